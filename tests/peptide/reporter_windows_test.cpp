// Reporter-ion windows (built before main) and the isotope-envelope check of
// the annotations collected while a record is built: the missing members it
// logs and the envelope index it writes into the packed words.
#include "peptide/reporter_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/mass_keys.h"
#include "peptide/peak_annotations.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::count_of;
using testing_support::LogCapture;

TEST(ReporterWindows, BuiltBeforeMainAndMerged) {
  // The 19 masses give 14 windows; the table is ready without a call.
  EXPECT_EQ(g_nReporterWindows, 14);
  EXPECT_NEAR(key_to_mass(g_aReporterWindows[0].low_key), 113.103888, 2e-6);
  EXPECT_NEAR(key_to_mass(g_aReporterWindows[0].high_key), 113.110762, 2e-6);
  // The window that holds both 127 masses.
  EXPECT_NEAR(key_to_mass(g_aReporterWindows[9].low_key), 127.120665, 2e-6);
  EXPECT_NEAR(key_to_mass(g_aReporterWindows[9].high_key), 127.135175, 2e-6);
  for (int i = 1; i < g_nReporterWindows; ++i) EXPECT_GT(g_aReporterWindows[i].low_key, g_aReporterWindows[i - 1].high_key);
}

TEST(ReporterWindows, Lookup) {
  struct Case {
    double mz;
    int result;
  } cases[] = {{127.128, 1}, {125.0, 0}, {200.0, -1}, {113.107325, 1}, {113.1039, 1},
               {113.1038, 0}, {100.0, 0}, {131.144495, 1}, {131.2, -1}, {126.127725, 1}};
  for (const Case& c : cases) EXPECT_EQ(find_reporter_window(mass_to_key(c.mz)), c.result) << c.mz;
}

TEST(ReporterWindows, RebuildingGivesTheSameTable) {
  const auto before = g_aReporterWindows[13];
  EXPECT_EQ(build_reporter_ion_windows(), 14);
  EXPECT_EQ(g_aReporterWindows[13].low_key, before.low_key);
  EXPECT_EQ(g_aReporterWindows[13].high_key, before.high_key);
}

// Peaks of one record: lines read and packed as the record builder does
// (extended mode, position 0), every peak added to the set.
class Envelope {
 public:
  explicit Envelope(const std::vector<std::string>& annotations) : set_(new_annotation_set()) {
    lines_.reserve(annotations.size());
    items_.reserve(annotations.size());
    double mz = 400.0;
    for (const std::string& text : annotations) {
      char line[200];
      std::snprintf(line, sizeof line, "%.4f\t100\t%s", mz, text.c_str());
      lines_.push_back(line);
      mz += 0.5;
      PeakAnnotation a{};
      int offset = -1;
      read_peak_annotation(lines_.back().c_str(), "PEPTIDEK", 8, &a, 2, 800.0, 1, &offset);
      PeakAnnotation packed = a;
      packed.position = 0;
      items_.push_back({});
      uint8_t* cursor = items_.back().data();
      pack_peak_annotation(&packed, &cursor, kItemsExtended);
      annotation_set_add(set_, lines_.back().c_str(), offset, a.position, a.isotope, items_.back().data());
    }
  }
  void check() { check_isotope_envelopes(set_); }
  // Envelope index in bits 6-7 of peak i's annotation word.
  int envelope(size_t i) const { return static_cast<int>((get_u32(items_[i].data() + 4) >> 6) & 3); }
  uint32_t word(size_t i) const { return get_u32(items_[i].data() + 4); }

 private:
  AnnotationSet* set_;
  std::vector<std::string> lines_;
  std::vector<std::array<uint8_t, 8>> items_;
};

TEST(IsotopeEnvelopes, MissingMembersAreLogged) {
  struct Case {
    const char* what;
    std::vector<std::string> annotations;
    std::vector<std::string> messages;  // whole log lines after the indent
  } cases[] = {
      {"a gap inside the envelope",
       {"{HexNAc}/0.01", "{HexNAc}+1i/0.01", "{HexNAc}+3i/0.01"},
       {"Missing {HexNAc}+2i before m/z=401.0000; 3 peaks in the envelope"}},
      {"one isotope peak without its monoisotopic peak",
       {"{Hex}+1i"},
       {"Missing {Hex} monoiso before m/z=400.0000; 1 peak in the envelope"}},
      {"a complete envelope", {"{Hex}/0.01", "{Hex}+1i/0.01", "{Hex}+2i/0.01"}, {}},
      {"first peak the second isotope", {"{Fuc}+2i"}, {"Missing {Fuc} monoiso,+i before m/z=400.0000; 1 peak in the envelope"}},
      {"an unknown composition", {"?{C2H4}", "?{C2H4}+2i"}, {"Missing ?{C2H4}+i before m/z=400.5000; 2 peaks in the envelope"}},
      {"intact glycopeptide", {"Y1", "Y1+2i"}, {"Missing Y1+i before m/z=400.5000; 2 peaks in the envelope"}},
      {"a code that falls back", {"{X}", "{X}+2i", "{X}+1i"},
       {"Missing {X}+i before m/z=400.5000; 3 peaks in the envelope",
        "Missing {X} before m/z=401.0000; 3 peaks in the envelope"}},
      {"no group name", {"y3'+1i"}, {"idSeq=1 before m/z=400.0000; 1 peak in the envelope"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log(3);
    Envelope e(c.annotations);
    e.check();
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "\n"), static_cast<int>(c.messages.size())) << text;
    for (const std::string& m : c.messages) EXPECT_EQ(count_of(text, m + "\n"), 1) << text;
  }
}

TEST(IsotopeEnvelopes, EnvelopeIndexesCycleOverTheGroups) {
  LogCapture log(3);
  // Groups {A}, {B}, {C}, {D} in order of first appearance.
  Envelope e({"{A}", "{A}+1i", "{B}+1i", "{C}", "{D}", "{D}+1i"});
  const uint32_t family_before = e.word(0);
  e.check();
  EXPECT_EQ(e.word(0), family_before | 1u << 6);  // a family member: ORed into its word
  EXPECT_EQ(e.envelope(1), 1);
  EXPECT_EQ(e.envelope(2), 2);
  EXPECT_EQ(e.envelope(3), 3);
  EXPECT_EQ(e.envelope(4), 1);  // the fourth group starts the cycle again
  EXPECT_EQ(e.envelope(5), 1);
}

TEST(IsotopeEnvelopes, UncheckedSetIsReleased) {
  AnnotationSet* set = new_annotation_set();
  ASSERT_NE(set, nullptr);
  uint8_t item[8] = {};
  annotation_set_add(set, "x\t1\t{A}", 4, 3, 8, item);
  EXPECT_EQ(set->groups.size(), 1u);
  delete_annotation_set(set);
  EXPECT_EQ(check_isotope_envelopes(nullptr), 0);
}

}  // namespace
