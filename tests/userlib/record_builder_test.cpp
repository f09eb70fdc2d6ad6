// The record builder: peaks reduced to 800, a record exactly at its capacity,
// the synonym walk with its limits and messages, the formula, comment and
// extra text, the compound hash, link block and trailer items. Each record
// built here is read back with the shared decoder.
#include "userlib/record_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/process_globals.h"
#include "formats/record_writers.h"
#include "formats/ri_labels.h"
#include "tests/test_support.h"
#include "userlib/library_record.h"

using testing_support::LogCapture;
using namespace userlib;

namespace {

// An output record on the heap (it is too large for the stack).
class Record {
 public:
  // The memory is zeroed before reset_output_spectrum sees it, so the reset starts from null
  // pointers and zero counts rather than from whatever the heap held.
  Record() : r_(static_cast<OutputSpectrum*>(std::calloc(1, sizeof(OutputSpectrum)))) { reset_output_spectrum(r_); }
  // Resets the record while its memory still exists and only then frees it; the reverse order
  // would hand freed memory to reset_output_spectrum.
  ~Record() {
    reset_output_spectrum(r_);
    std::free(r_);
  }
  // A copy would hold the same pointer, and the second destructor would reset and free the memory
  // again.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  OutputSpectrum* operator->() { return r_; }
  OutputSpectrum* get() { return r_; }

  // Text longer than the field is cut by snprintf and still ends in a zero byte, so a test that
  // wants the builder to do the cutting must stay within the field's size.
  void names(const std::string& s) { std::snprintf(r_->szNames, sizeof r_->szNames, "%s", s.c_str()); }
  void comment(const std::string& s) { std::snprintf(r_->szComment, sizeof r_->szComment, "%s", s.c_str()); }
  // Goes through signed copies because set_output_peaks is given int32_t data. The count comes
  // from mz alone, so ab must have at least as many entries.
  void peaks(const std::vector<uint32_t>& mz, const std::vector<uint32_t>& ab) {
    std::vector<int32_t> m(mz.begin(), mz.end()), a(ab.begin(), ab.end());
    set_output_peaks(r_, nullptr, static_cast<uint32_t>(mz.size()), m.data(), a.data());
  }

 private:
  OutputSpectrum* r_;
};

// What one build produced: the return code, the builder's own result and, if rc is positive, the
// record's bytes and what the decoder read from them. After a failed build d stays zeroed and mz
// and ab stay empty, so tests check rc first where they rely on the rest.
struct Built {
  int rc = 0;
  RecordBuildResult result;
  std::vector<uint8_t> bytes;
  DecodedLibraryRecord d{};
  std::vector<uint32_t> mz, ab;
  std::string names() const { return std::string(d.names); }
};

// Builds a record from r and reads it back. A capacity of 0 stands for g_nMaxRecLen when the
// buffer is sized, but is handed to the builder as 0, so that the builder's own default is
// exercised too. The builder may change r: several tests look at its names, comment or hash
// afterwards.
Built build(Record& r, JobOptionWords words = {{kW0IncludeSynonyms, 0}}, int capacity = 0, int32_t structure = 0) {
  Built b;
  const int cap = capacity > 0 ? capacity : g_nMaxRecLen;
  // One byte more than the capacity, filled with 0xEE rather than zeros, so a byte the builder
  // fails to write does not pass for a terminator or an empty field.
  b.bytes.assign(static_cast<size_t>(cap) + 1, 0xEE);
  // The header goes in before the body is built, because the decoder below reads header and body
  // as one record from the same buffer.
  put_record_header(b.bytes.data(), 77, false, r->nCas, r->nRegNo, static_cast<uint16_t>(r->nMw));
  RecordBuildInput in = record_build_input(r.get(), words, structure);
  in.capacity = capacity;
  b.rc = build_library_record(in, b.bytes.data(), &b.result);
  if (b.rc <= 0) return b;
  // Cut to the record's length so that the decoder gets no spare bytes behind the end; with a
  // memory checker, reading past the record then has a chance to show up.
  b.bytes.resize(static_cast<size_t>(b.rc));
  b.bytes.shrink_to_fit();
  // Room for 2000 peaks, well above the 800 a record keeps, so a failed reduction would show as a
  // wrong count and not as a lack of space here.
  b.mz.assign(2000, 0);
  b.ab.assign(2000, 0);
  const int dec = decode_library_record(b.bytes.data(), b.rc, &b.d, b.mz.data(), b.ab.data(), 2000);
  // EXPECT and not ASSERT, since GoogleTest's fatal assertions work only in functions returning
  // void. After a decoding error the function therefore goes on and returns what was decoded.
  EXPECT_EQ(dec, kRecordOk) << record_decode_error_text(dec);
  b.mz.resize(static_cast<size_t>(b.d.peak_count));
  b.ab.resize(static_cast<size_t>(b.d.peak_count));
  return b;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RecordBuilder : public ::testing::Test {
 protected:
  // The record limit and the extra-data switch are process-wide, so they are put back around each
  // test; a switch left on by one test would make the builder drop the extra text in the next.
  void SetUp() override { set_input_record_limit(nullptr); }
  void TearDown() override {
    set_input_record_limit(nullptr);
    g_bRunIgnoresExtraData = 0;
  }
};

}  // namespace

TEST_F(RecordBuilder, KeepsThe800MostAbundantOf801Peaks) {
  Record r;
  r.names("Many peaks");
  std::vector<uint32_t> mz, ab;
  for (uint32_t i = 0; i < 801; ++i) {
    mz.push_back(50 + i);
    // 37 and 801 have no common factor, so i * 37 runs through every remainder exactly once: i = 0
    // gives 1, i = 1 gives 38, i = 22 gives 814 % 801 + 1 = 14. Without ties there is just one
    // right choice of 800 peaks.
    ab.push_back((i * 37) % 801 + 1);  // 1..801, each once
  }
  r.peaks(mz, ab);
  const Built b = build(r);
  ASSERT_GT(b.rc, 0);
  EXPECT_EQ(b.result.packed_peaks, 800);
  ASSERT_EQ(b.d.peak_count, 800);
  // The least abundant peak (abundance 1, at i = 0) is the one left out; the
  // abundances above 999 are none here, so every kept one is stored as given.
  std::vector<uint32_t> want_mz(mz.begin() + 1, mz.end()), want_ab(ab.begin() + 1, ab.end());
  EXPECT_EQ(b.mz, want_mz);
  EXPECT_EQ(b.ab, want_ab);
}

TEST_F(RecordBuilder, ReductionTakesTiesFromTheHighMzEnd) {
  uint32_t mz[6] = {10, 20, 30, 40, 50, 60};
  uint32_t ab[6] = {5, 3, 9, 3, 3, 1};
  // The reduction works in place and keeps m/z order. Of the six peaks, 9 and 5 are certain; the
  // third place is contested by the peaks of abundance 3 at 20, 40 and 50, and the one at 50 wins.
  EXPECT_EQ(reduce_peaks(6, mz, ab, 3), 3);
  EXPECT_EQ(std::vector<uint32_t>(mz, mz + 3), (std::vector<uint32_t>{10, 30, 50}));
  EXPECT_EQ(std::vector<uint32_t>(ab, ab + 3), (std::vector<uint32_t>{5, 9, 3}));
  // The arrays now start with the three kept peaks; a limit above the count removes nothing and
  // returns the count.
  EXPECT_EQ(reduce_peaks(3, mz, ab, 800), 3);
}

TEST_F(RecordBuilder, PeaksOutOfOrderAreStoredInMzOrder) {
  Record r;
  r.names("Unsorted");
  // Each abundance must move with its m/z: 100 came second with abundance 2, so 2 has to come
  // first after sorting.
  r.peaks({300, 100, 200}, {1, 2, 3});
  const Built b = build(r);
  EXPECT_EQ(b.mz, (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_EQ(b.ab, (std::vector<uint32_t>{2, 3, 1}));
}

// A record exactly at its capacity is built; one byte less fails with the
// record message, or, where synonyms make the difference, leaves out the last
// synonym and names it.
TEST_F(RecordBuilder, RecordExactlyAtCapacity) {
  int full = 0;
  {
    Record r;
    r.names("Benzene");
    r.comment("a comment");
    r.peaks({51, 77, 78}, {10, 20, 999});
    // Built with the default capacity to learn the record's exact length, which the next two
    // blocks use as the limit and as the limit plus one.
    full = build(r).rc;
    ASSERT_GT(full, 0);
  }
  {
    Record r;
    r.names("Benzene");
    r.comment("a comment");
    r.peaks({51, 77, 78}, {10, 20, 999});
    const Built b = build(r, {{kW0IncludeSynonyms, 0}}, full);
    EXPECT_EQ(b.rc, full);
    EXPECT_EQ(b.d.comment, "a comment");
  }
  {
    LogCapture log;
    Record r;
    r.names("Benzene");
    r.comment("a comment");
    r.peaks({51, 77, 78}, {10, 20, 999});
    // There are no synonyms to drop here, so a single missing byte makes the whole build fail with
    // -2. The message quotes full, which is one more than the capacity passed in.
    EXPECT_EQ(build(r, {{kW0IncludeSynonyms, 0}}, full - 1).rc, -2);
    EXPECT_TRUE(contains(log.text(), "Data record for Benzene \n is too long (>" + std::to_string(full) +
                                         ") to be processed"))
        << log.text();
  }
  int with_synonyms = 0;
  {
    Record r;
    r.names("Benzene $$ Cyclohexatriene $$ Phene");
    r.peaks({51, 77, 78}, {10, 20, 999});
    const Built b = build(r);
    with_synonyms = b.rc;
    // names_count includes the main name: one name and two synonyms make 3.
    EXPECT_EQ(b.result.names_count, 3);
  }
  {
    Record r;
    r.names("Benzene $$ Cyclohexatriene $$ Phene");
    r.peaks({51, 77, 78}, {10, 20, 999});
    const Built b = build(r, {{kW0IncludeSynonyms, 0}}, with_synonyms);
    EXPECT_EQ(b.rc, with_synonyms);
    EXPECT_EQ(b.names(), "Benzene $$ Cyclohexatriene $$ Phene");
  }
  {
    LogCapture log;
    Record r;
    r.names("Benzene $$ Cyclohexatriene $$ Phene");
    r.peaks({51, 77, 78}, {10, 20, 999});
    // One byte short costs a whole synonym, as synonyms are not cut to fit: the separator of 4
    // characters and "Phene" with 5 make the record 9 bytes shorter.
    const Built b = build(r, {{kW0IncludeSynonyms, 0}}, with_synonyms - 1);
    EXPECT_EQ(b.rc, with_synonyms - 9);  // " $$ Phene" left out
    EXPECT_EQ(b.names(), "Benzene $$ Cyclohexatriene");
    // The caller's names are shortened as well, so they agree with what was stored.
    EXPECT_EQ(std::string(r->szNames), "Benzene $$ Cyclohexatriene");
    EXPECT_EQ(b.result.names_count, 2);
    // The message counts synonyms without the main name, hence 1 here against a names_count of 2.
    EXPECT_TRUE(contains(log.text(), "1 synonyms converted for \"Benzene\", form:\"\", the rest starting from "
                                     "\"Phene\" ignored to avoid MS library record overflow."))
        << log.text();
  }
}

TEST_F(RecordBuilder, SynonymLimitNamesTheFirstSynonymLeftOut) {
  LogCapture log;
  // The three names that are kept take 7 + 4 + 13 + 4 + 13 = 41 characters with their separators,
  // which is within 45; " $$ Alcohol" would bring them to 52.
  g_nMaxSynonLen = 45;
  Record r;
  // Tagged synonyms go first, so the plain "Alcohol" is the first left out.
  r.names("Ethanol $$ Ethyl alcohol $$ Alcohol $$ $:00in-source $$ Spirit");
  std::snprintf(r->szFormula, sizeof r->szFormula, "C2H6O");
  r.peaks({31, 45, 46}, {999, 500, 200});
  const Built b = build(r);
  ASSERT_GT(b.rc, 0);
  // "$:00in-source" was given fourth but is stored second, and "Spirit" is dropped along with
  // "Alcohol": the walk ends at the first synonym that does not fit.
  EXPECT_EQ(b.names(), "Ethanol $$ $:00in-source $$ Ethyl alcohol");
  EXPECT_EQ(b.result.names_count, 3);
  EXPECT_TRUE(contains(log.text(), "2 synonyms converted for \"Ethanol\", form:\"C2H6O\", the rest starting from "
                                   "\"Alcohol\" ignored"))
      << log.text();
}

TEST_F(RecordBuilder, SynonymWalk) {
  // A null logged means that the log is not checked for that case.
  struct Case {
    const char* what;
    std::string names;
    uint32_t word0;
    std::string stored;
    const char* logged;
  };
  const std::string long_synonym(600, 'x');
  // Tag and text make 4 + 507 = 511 characters, just at the limit, so it is the spelling out that
  // makes this synonym too long and not its length as given.
  const std::string greek_tagged = "$:07" + std::string(507, '\xE0');
  const std::vector<Case> cases = {
      {"tagged first, empty segments stepped over", "A $$ plain $$  $$ $:05 35 $$ $:21 2", kW0IncludeSynonyms,
       "A $$ $:05 35 $$ $:21 2 $$ plain", nullptr},
      {"without synonyms only tagged ones", "A $$ plain $$ $:05 35", 0, "A $$ $:05 35", nullptr},
      {"tags above 33 are never stored", "A $$ $:34x $$ $:99y $$ $:33z", kW0IncludeSynonyms, "A $$ $:33z", nullptr},
      {"plain synonyms get Greek codes, tagged ones spelled names", "A $$ .alpha.-Pinene $$ $:07\xE1-x",
       kW0IncludeSynonyms, "A $$ $:07.beta.-x $$ \xE0-Pinene", nullptr},
      {"a retention index keeps its recognised items", "A $$ $:29s=1300 u=9 junk", kW0IncludeSynonyms,
       "A $$ $:29SemiStdNP=1300", "Saved RI=\"SemiStdNP=1300\", Ignored RI=\"u=9 junk\""},
      {"a retention index without items stays", "A $$ $:291234", kW0IncludeSynonyms, "A $$ $:291234", nullptr},
      {"an empty retention index is dropped", "A $$ $:29", kW0IncludeSynonyms, "A", nullptr},
      {"a synonym over 511 characters is cut", "A $$ " + long_synonym, kW0IncludeSynonyms,
       "A $$ " + std::string(511, 'x'), "Synonym 1 len=600 truncated to 511 characters |"},
      {"spelling a tagged synonym stays within 511 characters", "A $$ " + greek_tagged, kW0IncludeSynonyms,
       "A $$ $:07" + [] {
         std::string s;
         // Spelled out in full the text would be 507 * 7 = 3549 characters. The 507 that remain
         // beside the tag are 72 whole ".alpha." and then ".al", so the cut may fall inside a
         // spelled name.
         for (int i = 0; i < 507; ++i) s += ".alpha.";
         return s.substr(0, 507);
       }(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Record r;
    r.names(c.names);
    r.peaks({10}, {1});
    const Built b = build(r, {{c.word0, 0}});
    ASSERT_GT(b.rc, 0);
    EXPECT_EQ(b.names(), c.stored);
    // The caller's names are rewritten to the stored form, in the new order and with dropped
    // synonyms gone.
    EXPECT_EQ(std::string(r->szNames), c.stored);
    if (c.logged) {
      EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
    }
  }
}

// "$:21" and "$:04" are left out when the trailer and extra data already say
// what they say.
TEST_F(RecordBuilder, RedundantChargeAndPrecursorSynonymsAreLeftOut) {
  Record r;
  r.names("A $$ $:21 2 $$ $:04445.12");
  r.peaks({10}, {1});
  SpecExtra& e = r->specExtra;
  // Both charges are 2, the same as in "$:21 2", and the precursor is given as 445.12, as a key
  // and as 44512 hundredths. The two synonyms add nothing to that, so both must go.
  e.charge_mask = 0x20 | 0x04;
  e.charge[kChargeTagged] = 2;
  e.charge[kChargePrecType] = 2;
  e.precursor_mask = 0x01;
  e.precursor_mz[kPrecMzExact] = 445.12;
  r->uPrecMzKey = mass_to_key(445.12);
  r->nPrecMz100 = 44512;
  Built b = build(r);
  EXPECT_EQ(b.names(), "A");
  EXPECT_EQ(b.d.trailer.exact_precursor_key, mass_to_key(445.12));

  // No precursor fields are set in this record, so "$:04445.12" is the only place that holds the
  // value and has to stay as well.
  Record s;
  s.names("A $$ $:21 2 $$ $:04445.12");
  s.peaks({10}, {1});
  s->specExtra.charge_mask = 0x20 | 0x04;
  s->specExtra.charge[kChargeTagged] = 2;
  s->specExtra.charge[kChargePrecType] = 1;  // the type says 1: the synonym says more
  b = build(s);
  EXPECT_EQ(b.names(), "A $$ $:21 2 $$ $:04445.12");
}

TEST_F(RecordBuilder, NameFormulaAndComment) {
  {
    LogCapture log;
    Record r;
    r.names("  5.beta.-Cholestane $$ x");
    std::snprintf(r->szFormula, sizeof r->szFormula, "%s", "C27H48ABCDEFGHIJKLMNOPQR");  // 24 characters
    r.comment(std::string(1500, 'c'));
    r.peaks({10}, {1});
    const Built b = build(r);
    // The leading blanks are gone and ".beta." has become the single byte 0xE1, so the main name
    // is treated like a plain synonym.
    EXPECT_EQ(b.names(), "5\xE1-Cholestane $$ x");
    EXPECT_EQ(b.d.formula, "C27H48ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(b.d.comment.size(), 1023u);
    EXPECT_EQ(std::strlen(r->szComment), 1023u);  // the caller's comment is cut too
    const std::string t = log.text();
    EXPECT_TRUE(contains(t, "Formula truncated to 23 characters")) << t;
    EXPECT_TRUE(contains(t, "Comment truncated to 1023 characters")) << t;
  }
  {
    // The overflow tag of a rewritten peptide library stays at the end.
    Record r;
    r.names("PEPTIDEK/2");
    // The tag with its blank is 14 characters, which leaves 1023 - 14 = 1009 for the text before
    // it. A plain cut at 1023 would lose the tag.
    r.comment(std::string(1500, 'c') + " OverflowRec=3");
    r.peaks({10}, {1});
    const Built b = build(r);
    EXPECT_EQ(b.d.comment, std::string(1009, 'c') + " OverflowRec=3");
  }
  {
    Record r;
    r.names(".Delta.9-THC");
    r.peaks({10}, {1});
    // ".Delta." is not replaced by a one-byte code; it stays spelled out, in capitals.
    EXPECT_EQ(build(r).names(), ".DELTA.9-THC");
  }
  {
    Record r;
    r.names(std::string(600, 'n'));
    r.peaks({10}, {1});
    EXPECT_EQ(build(r).names(), std::string(511, 'n'));
  }
}

// The extra text follows the comment (after a blank) unless the run ignores
// extra data; the comment's end gives way to it at the limit.
TEST_F(RecordBuilder, ExtraTextBehindTheComment) {
  // A bp or mp of -300 and an ri of 0 count as not given and add no piece to the text.
  struct Case {
    const char* comment;
    double bp, mp, ri;
    int ignore;
    std::string stored;
    const char* logged;
  };
  const std::string at_limit(1023, 'c');
  // Numbers are written without trailing zeros, and 1234.5678 is rounded to 1234.568. In the last
  // case a blank and "|RI:12|" need 8 characters, so a comment already at 1023 keeps its first
  // 1015.
  const std::vector<Case> cases = {
      {"abc def", -300, -300, 1234.5, 0, "abc def |RI:1234.5|", nullptr},
      {"abc ", 100, -20.5, 0, 0, "abc |BP:100|MP:-20.5|", nullptr},
      {"", -300, -300, 1234.5678, 0, "|RI:1234.568|", nullptr},
      {"abc", -300, -300, 1234.5, 1, "abc", nullptr},
      {"abc", -300, -300, 0, 0, "abc", nullptr},
      {at_limit.c_str(), -300, -300, 12, 0, std::string(1015, 'c') + " |RI:12|",
       "8 last comment characters truncated to add extra data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    LogCapture log;
    // Set before the build, which reads it; TearDown puts it back to 0 after the last case.
    g_bRunIgnoresExtraData = c.ignore;
    Record r;
    r.names("A");
    r.comment(c.comment);
    r->ri.dBP = c.bp;
    r->ri.dMP = c.mp;
    r->ri.dRI = c.ri;
    r.peaks({10}, {1});
    const Built b = build(r);
    EXPECT_EQ(std::string(b.d.comment), c.stored);
    // Reads the comment straight from the record's bytes, which checks comment_offset
    // independently of the decoder.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes.data()) + b.result.comment_offset), c.stored);
    if (c.logged) {
      EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
    }
  }
}

TEST_F(RecordBuilder, ExtraTextPieces) {
  char out[64];
  RiBpMpBlock block{-300, -300, 0, 0};
  // With no value given the result is 0, not an error; -1 is kept for a text that does not fit.
  EXPECT_EQ(make_extra_comment(&block, out, sizeof out), 0);
  block = {-300, 55.25, 1000, 0};
  EXPECT_EQ(make_extra_comment(&block, out, sizeof out), 18);
  EXPECT_STREQ(out, "|MP:55.25|RI:1000|");
  EXPECT_EQ(make_extra_comment(&block, out, 12), -1);  // "|MP:55.25|RI" does not fit

  struct Append {
    std::string comment;
    std::string extra;
    int limit;
    int result;
    std::string text;
    int cut;
  };
  // The extra text has priority and the comment gives way. At limit 10, "|RI:1|" takes 6 and the
  // blank 1, which leaves 3 characters of "abcdef". At limit 6 the comment goes entirely, and the
  // blank with it. At limit 5 even the extra text does not fit, so the comment stays untouched.
  const std::vector<Append> cases = {
      {"abc", "|RI:1|", 20, 10, "abc |RI:1|", 0},
      {"abc ", "|RI:1|", 20, 10, "abc |RI:1|", 0},
      {"abcdef", "|RI:1|", 10, 10, "abc |RI:1|", 3},
      {"abcdef", "|RI:1|", 6, 6, "|RI:1|", 6},
      {"abcdef", "|RI:1|", 5, -1, "abcdef", 0},
  };
  for (const Append& a : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", a.comment.c_str());
    // Starts at -1, so an expected 0 proves that the function set it, even when it fails.
    int cut = -1;
    EXPECT_EQ(append_extra_text(text, static_cast<int>(a.comment.size()), a.extra.c_str(),
                                static_cast<int>(a.extra.size()), a.limit, &cut),
              a.result)
        << a.comment << " " << a.limit;
    EXPECT_EQ(std::string(text), a.text);
    EXPECT_EQ(cut, a.cut);
  }
}

// Items of class "S" first, else one per class of "MNPV", else of "U"; the
// one-letter labels written long (or the long ones short).
TEST_F(RecordBuilder, RetentionIndexValues) {
  struct Case {
    const char* value;
    int direction;
    int count;
    const char* saved;
    const char* ignored;
  };
  // Of two items in the same class the first wins: "n" and "stdnp" are the short and long label of
  // one class, so 1210 is ignored. A bare "1234" is no item and is reported neither as saved nor
  // as ignored, in line with the synonym walk, which stores "$:291234" unchanged.
  const std::vector<Case> cases = {
      {"n=1200 s=1300 p=2000", kRiToLongNames, 3, "StdNP=1200 SemiStdNP=1300 StdPolar=2000", ""},
      {"std=1250 n=1200", kRiToLongNames, 1, "std=1250", "n=1200"},
      {"n=1200 stdnp=1210", kRiToLongNames, 1, "StdNP=1200", "stdnp=1210"},
      {"SemiStdNP=1300", kRiToShortNames, 1, "s=1300", ""},
      {"u=9 junk", kRiToLongNames, 1, "User=9", "junk"},
      {"1234", kRiToLongNames, 0, "", ""},
  };
  for (const Case& c : cases) {
    char out[512], ignored[512];
    EXPECT_EQ(parse_ri_values(c.value, static_cast<int>(std::strlen(c.value)), c.direction, out, sizeof out, ignored,
                              sizeof ignored),
              c.count)
        << c.value;
    EXPECT_STREQ(out, c.saved) << c.value;
    EXPECT_STREQ(ignored, c.ignored) << c.value;
  }
}

// The compound hash: an InChIKey gets its 14-character suffix (CAS number or
// name hash), a complete 41-character hash stays, anything else becomes 41
// blanks; archive libraries always carry the id and a hash text.
TEST_F(RecordBuilder, CompoundHashAndLinkBlock) {
  // 27 characters, so the suffix of 14 brings it to the complete length of 41.
  const char* key = "BAAAAAAAAAAAAA-UHFFFAOYSA-N";
  struct Case {
    const char* what;
    std::string names;
    uint32_t cas;
    std::string hash;
    uint32_t word1;
    int32_t compound_id;
    std::string stored_hash;
  };
  // The suffix is a dash, one character, a dash, then C with the CAS number padded to ten digits,
  // or X with the name hash. The 2 in the middle comes from the end of "Carveol 2"; a name without
  // such a number gets 0. 0xFD050F80 is negative as a signed value and gives the same suffix as no
  // CAS number.
  const std::vector<Case> cases = {
      {"CAS number", "Ethanol", 64175, key, kW1CompoundHash, 0, std::string(key) + "-0-C0000064175"},
      {"name hash with designator", "Carveol 2", 0, key, kW1CompoundHash, 0, std::string(key) + "-2-X00FEE4B4DC"},
      {"negative CAS range uses the name", "Carveol 2", 0xFD050F80u, key, kW1CompoundHash, 5,
       std::string(key) + "-2-X00FEE4B4DC"},
      {"a complete hash stays", "Ethanol", 64175, std::string(key) + "-0-C0000064175", kW1CompoundHash, 0,
       std::string(key) + "-0-C0000064175"},
      {"other lengths become blanks", "Ethanol", 64175, "SHORT", kW1CompoundHash, 0, std::string(41, ' ')},
      {"without the switch the text is kept", "Ethanol", 64175, "SHORT", 0, 0, "SHORT"},
      {"archive library without hash", "Ethanol", 64175, "", kW1ArchiveLib, 0, std::string(41, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    r.names(c.names);
    r->nCas = c.cas;
    r->COMPOUND_ID = c.compound_id;
    std::snprintf(r->COMPOUND_HASH, sizeof r->COMPOUND_HASH, "%s", c.hash.c_str());
    r.peaks({10}, {1});
    const Built b = build(r, {{0, c.word1}});
    ASSERT_GT(b.rc, 0);
    EXPECT_EQ(std::string(b.d.compound_hash), c.stored_hash);
    if (c.word1 & kW1CompoundHash) {
      EXPECT_EQ(std::string(r->COMPOUND_HASH), c.stored_hash);  // the caller's text is completed too
    }
    // An archive library stores the id even when it is 0, so presence and value are checked
    // separately.
    EXPECT_EQ(b.d.has_compound_id, c.compound_id != 0 || (c.word1 & kW1ArchiveLib));
    EXPECT_EQ(b.d.compound_id, static_cast<uint32_t>(c.compound_id));
  }
  // Link block with a structure number only; none at all.
  Record r;
  r.names("A");
  r.peaks({10}, {1});
  // The structure number alone is enough for a link block, but without an id or a hash the block
  // has no items.
  Built b = build(r, {{0, 0}}, 0, 12);
  EXPECT_TRUE(b.d.has_link);
  EXPECT_EQ(b.d.structure_number, 12);
  EXPECT_FALSE(b.d.has_items);
  b = build(r, {{0, 0}}, 0, 0);
  EXPECT_FALSE(b.d.has_link);
}

TEST_F(RecordBuilder, TrailerItemsFromTheRecord) {
  struct Case {
    const char* what;
    int32_t code;
    int16_t pep_kind;
    int8_t pep_charge;
    uint32_t charge_mask;
    uint8_t instrument;
    uint32_t present;
    uint8_t name_kind;
  };
  // One bit for each trailer item, so a case compares the complete set and an unexpected item
  // fails it too.
  const uint32_t p1 = 1u << kTrailerPrecursorCode, p5 = 1u << kTrailerInstrument, p6 = 1u << kTrailerNameKind,
                 p7 = 1u << kTrailerStageBits;
  // Instrument 32 leaves the instrument item out, while 4 stores it. Charge mask 0x80 marks a
  // generated name: it turns the name kind from 1 into 5 for kind 2 and gives 6 for kind 3, but a
  // peptide without charge still gets 3.
  const std::vector<Case> cases = {
      {"no precursor", 0, 2, 2, 0, 32, 0, 0},
      {"placeholder, kind 1", 75, 1, 2, 0, 32, p1 | p6 | p7, 3},
      {"kind 2", 44512, 2, 2, 0, 4, p1 | p5 | p6 | p7, 1},
      {"kind 2 with a generated name", 44512, 2, 2, 0x80, 32, p1 | p6 | p7, 5},
      {"kind 3 with a generated name", 44512, 3, 2, 0x80, 32, p1 | p6 | p7, 6},
      {"a peptide without charge counts as kind 1", 44512, 3, 0, 0x80, 32, p1 | p6 | p7, 3},
      {"no peptide data: kind 1", 44512, 0, 0, 0, 32, p1 | p6 | p7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    r.names("A");
    r.peaks({10}, {1});
    r->nPrecMz100 = c.code;
    r->pepData.kind = c.pep_kind;
    r->pepData.charge = c.pep_charge;
    r->specExtra.charge_mask = c.charge_mask;
    // Set in every case, also in the one without a precursor, which expects no items at all: the
    // stage bits are stored only along with a precursor.
    r->specExtra.stage_bits = 0x2003;
    r->bInstrument = c.instrument;
    const Built b = build(r);
    EXPECT_EQ(b.d.trailer.present, c.present);
    EXPECT_EQ(b.d.trailer.name_kind, c.name_kind);
    if (c.present & p7) {
      EXPECT_EQ(b.d.trailer.stage_bits, 0x2003);
    }
    if (c.pep_charge == 0) {
      // The build corrects the caller's record too, so later code sees the kind that was stored.
      EXPECT_EQ(r->pepData.kind, 1);
    }
  }
  // Keys, the charge byte and the pathway's stage bits.
  Record r;
  r.names("A");
  r.peaks({10}, {1});
  r->nPrecMz100 = 44512;
  r->uPrecMzKey = mass_to_key(445.12);
  r->uExactMassKey = mass_to_key(444.11);
  r->abPrecState[3] = 0xFE;
  r->specExtra.has_pathway = 1;
  // With has_pathway set, the stage bits come from this copy. Of 0x13005 only the low 16 bits
  // arrive in the trailer, as 0x3005.
  r->specExtra.stage_bits_copy = 0x13005;
  const Built b = build(r);
  EXPECT_EQ(b.d.trailer.exact_precursor_key, mass_to_key(445.12));
  EXPECT_EQ(b.d.trailer.exact_mass_key, mass_to_key(444.11));
  EXPECT_EQ(b.d.trailer.charge_byte, 0xFE);
  EXPECT_EQ(b.d.trailer.stage_bits, 0x3005);
  // Keys below 1.0 and the unset key are not stored.
  r->uPrecMzKey = 0xFFFFFFFFu;
  r->uExactMassKey = 0x3FFFFFFF;
  // The same record is built again with its precursor code still set, so other items remain
  // present; the mask picks out just the two keys.
  EXPECT_EQ(build(r).d.trailer.present & ((1u << kTrailerExactPrecursor) | (1u << kTrailerExactMass)), 0u);
}
