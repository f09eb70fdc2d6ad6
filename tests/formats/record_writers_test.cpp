/*
 * Runs records through the MSP, SDFile and JCAMP writers and compares the text that lands in a
 * temporary file with the expected lines. A test fills a Record, chooses option words and peaks,
 * and calls write_msp, write_sdf or TextRecord::write, which open, write, close and read back the
 * file; SDFile text then usually goes through parse_sdf_items, which also checks its structure.
 * Settings and hooks are process globals, so the RecordWriters fixture puts them back after each
 * test. The last tests call the line counter, the sixteen-byte line converter and the fixed-point
 * formatter directly.
 */
#include "formats/record_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/record_writer_parts.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::split_lines;
using testing_support::TempDir;

// An OutputSpectrum on the heap, reset, released at the end.
struct Record {
  OutputSpectrumHolder holder;
  // Depends on holder being initialised first, so the order of these two members matters.
  OutputSpectrum* r = holder.get();
  OutputSpectrum* operator->() { return r; }
  void names(const std::string& text) { std::snprintf(r->szNames, sizeof r->szNames, "%s", text.c_str()); }
  void comment(const std::string& text) { std::snprintf(r->szComment, sizeof r->szComment, "%s", text.c_str()); }
  // Stores the value and marks the slot as filled: slot 1 sets mask bit 0x2. A value without its
  // mask bit would not count as present.
  void precursor_slot(int slot, double value) {
    r->specExtra.precursor_mz[slot] = value;
    r->specExtra.precursor_mask |= 1u << slot;
  }
  // The charge is kept as a signed byte in an unsigned field, so -2 is stored as 0xFE.
  void charge(int c) { r->abPrecState[3] = static_cast<uint8_t>(static_cast<int8_t>(c)); }
};

// NUL-separated texts closed by one more NUL, as the records hold them.
void set_blob(TextBlob* blob, const std::vector<std::string>& texts) {
  // {"SN1234", "UP2000"} becomes 7 + 7 + 1 = 15 bytes with nCount 2; an empty list becomes a
  // single NUL. pData is overwritten without a look at its old value, so call this on a blob that
  // is still empty.
  std::string bytes;
  for (const std::string& t : texts) bytes += t + '\0';
  bytes += '\0';
  blob->pData = static_cast<char*>(std::malloc(bytes.size()));
  std::memcpy(blob->pData, bytes.data(), bytes.size());
  blob->nSize = static_cast<int32_t>(bytes.size());
  blob->nCount = static_cast<int32_t>(texts.size());
}

// Owns one annotated peak list for the length of a test. Hand out p and do not copy the object,
// since both copies would free the same block.
struct Annotated {
  AccuratePeakText* p = nullptr;
  // A length_override of 0 means that none is given, so an empty list simply gets the length 0.
  explicit Annotated(const std::vector<std::string>& lines, int32_t length_override = 0) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + '\0';
    bytes += '\0';
    // The length counts the texts, not the closing NUL; a longer length
    // stands for a list padded with zero bytes.
    const int32_t length = length_override ? length_override : static_cast<int32_t>(bytes.size() - 1);
    p = accurate_peak_text_alloc(length + 1);
    // The block was asked for with length + 1 bytes, so an override must not be smaller than
    // bytes.size() - 1, or this copy would run past it.
    std::memcpy(p->achText, bytes.data(), bytes.size());
    p->nLength = length;
  }
  // Released with std::free, so accurate_peak_text_alloc has to hand out memory that free accepts.
  ~Annotated() { std::free(p); }
};

JobOptionWords words(uint32_t w0 = 0, uint32_t w1 = 0) { return JobOptionWords{{w0, w1}}; }

// Predictable peaks: m/z rises from 40 while the abundance falls from 999, so Peaks(3) is 40 999,
// 41 998, 42 997. Peaks(0) leaves both arrays empty.
struct Peaks {
  std::vector<int32_t> mz, abund;
  explicit Peaks(int n) {
    for (int i = 0; i < n; ++i) {
      mz.push_back(40 + i);
      abund.push_back(999 - i);
    }
  }
};

std::string write_msp(Record& rec, const JobOptionWords& w, const Peaks& peaks = Peaks(1), int32_t id = 0,
                      const AccuratePeakText* annotated = nullptr) {
  TempDir dir;
  TextFile* f = text_file_open(dir.file("out.msp").c_str(), "w");
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_EQ(write_msp_record(f, id, static_cast<int>(peaks.mz.size()), peaks.mz.data(), peaks.abund.data(), rec.r,
                             annotated, &w),
            1);
  // Closed before the file is read back, so that buffered text has reached the disk.
  text_file_close(f);
  return testing_support::read_file(dir.file("out.msp"));
}

std::string write_sdf(Record& rec, const JobOptionWords& w, const Peaks& peaks = Peaks(1), int32_t id = 0,
                      const AccuratePeakText* annotated = nullptr) {
  TempDir dir;
  TextFile* f = text_file_open(dir.file("out.sdf").c_str(), "w");
  // The two null arguments are the old record and the edit-log stream; without that stream the
  // writer makes no comparison.
  EXPECT_EQ(write_sdf_record(f, id, static_cast<int>(peaks.mz.size()), peaks.mz.data(), peaks.abund.data(), rec.r,
                             nullptr, nullptr, annotated, &w),
            1);
  text_file_close(f);
  return testing_support::read_file(dir.file("out.sdf"));
}

// The part of an MSP record before its CASNO line (names, formula, masses,
// compound items, precursor).
std::string msp_head(const std::string& text) { return text.substr(0, text.find("CASNO: ")); }

// Compares whole lines, so "ID: 9" is not found inside "COMPOUND_ID: 9" and "MW: 46" does not
// match "MW: 46.0419".
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : split_lines(text))
    if (l == line) return true;
  return false;
}

// Data items of an SDFile record, checked for their structure: each item is
// a header ">  <NAME>", its value lines and one empty line; "$$$$" ends the
// record and nothing follows it. Returns (name, value lines) pairs.
struct SdfItem {
  std::string name;
  std::vector<std::string> lines;
};
std::vector<SdfItem> parse_sdf_items(const std::string& text) {
  std::vector<SdfItem> items;
  EXPECT_TRUE(text.size() >= 5 && text.compare(text.size() - 5, 5, "$$$$\n") == 0) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const std::vector<std::string> lines = split_lines(text);
  size_t i = 0;
  while (i < lines.size() && lines[i] != "$$$$") {
    const std::string& h = lines[i];
    EXPECT_TRUE(h.size() > 5 && h.compare(0, 4, ">  <") == 0 && h.back() == '>') << "bad header: " << h << "\n"
                                                                                 << text;
    // Stops at a bad header, since the name is cut out below with h.size() - 5, which would wrap
    // around for a shorter line.
    if (!(h.size() > 5 && h.compare(0, 4, ">  <") == 0)) return items;
    // Drops the four characters ">  <" and the closing ">": for ">  <NAME>", nine characters long,
    // this takes four from position 4.
    SdfItem item{h.substr(4, h.size() - 5), {}};
    ++i;
    while (i < lines.size() && !lines[i].empty()) {
      // A header among the value lines means that the item before it was not closed by its empty
      // line.
      EXPECT_NE(lines[i].compare(0, 4, ">  <"), 0) << "header without an empty line before it\n" << text;
      item.lines.push_back(lines[i++]);
    }
    // Running off the end here means that the last item has no empty line after it.
    EXPECT_LT(i, lines.size()) << "item " << item.name << " not ended by an empty line";
    ++i;  // the empty line
    items.push_back(item);
  }
  // i must stand on "$$$$" and that must be the last line. If the loop ran out of lines instead, i
  // + 1 is one too many and the check fails as well.
  EXPECT_EQ(i + 1, lines.size()) << "text after $$$$ or no $$$$";
  return items;
}

// Returns the first item of that name, or null. The pointer leads into the vector, so the vector
// must outlive it; a temporary will not do.
const SdfItem* find_item(const std::vector<SdfItem>& items, const std::string& name) {
  for (const SdfItem& it : items)
    if (it.name == name) return &it;
  return nullptr;
}

// Keeps a test's changes to the process globals from reaching the next test. The two settings are
// saved and restored; the extra-data switch and the hooks simply go back to 0 and null, so a test
// that needs a hook has to install it itself.
class RecordWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_translate_ = g_bTranslateTextInput;
    saved_comment_len_ = g_nMaxCommentLen;
  }
  void TearDown() override {
    g_bTranslateTextInput = saved_translate_;
    g_nMaxCommentLen = saved_comment_len_;
    g_bRunIgnoresExtraData = 0;
    g_pfnMakeExtraComment = nullptr;
    g_pfnHashName = nullptr;
    g_pfnStripNamePunctuation = nullptr;
    g_pfnLogRecordEdit = nullptr;
  }
  // These initial values never reach the globals, since SetUp overwrites them before the test body
  // runs.
  int saved_translate_ = 1;
  int saved_comment_len_ = 1024;
};

// ---- name segments ------------------------------------------------------

TEST(NextNameSegment, SegmentsTable) {
  // Blanks around a segment are trimmed and empty segments are skipped. "$$" separates only with
  // blanks beside it, which is why "A$$B" stays one segment.
  struct Case {
    const char* text;
    std::vector<std::string> segments;
  } cases[] = {
      {"", {}},
      {"Ethanol", {"Ethanol"}},
      {"  Ethanol  ", {"Ethanol"}},
      {"A $$ B $$ C", {"A", "B", "C"}},
      {"A  $$  B", {"A", "B"}},
      {"A $$  $$ B", {"A", "B"}},
      {"A $$ $$ B", {"A", "B"}},
      {" $$ A", {"A"}},
      {"A $$ ", {"A"}},
      {"\tA\t $$ B", {"\tA\t", "B"}},  // tabs are kept
      {"A$$B $$ C", {"A$$B", "C"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    int n = 0;
    // The walk restarts right behind the segment just returned, so next_name_segment itself has to
    // skip the separator. It ends when the returned pointer stands on the closing NUL.
    for (const char* s = next_name_segment(c.text, &n); *s; s = next_name_segment(s + n, &n)) got.emplace_back(s, n);
    EXPECT_EQ(got, c.segments) << '"' << c.text << '"';
    const char* end = c.text;
    while (*end) ++end;
    // Starts at -1 so that the 0 expected below shows that the length was really written.
    int n_end = -1;
    // At the end of the text the function stays where it is with length 0. Loops like the one
    // above rely on this to stop.
    EXPECT_EQ(next_name_segment(end, &n_end), end);
    EXPECT_EQ(n_end, 0);
  }
}

// ---- MSP names ------------------------------------------------------------

TEST_F(RecordWriters, MspNamesTable) {
  struct Case {
    const char* names;
    uint32_t w0;
    // The text before the CASNO line, which these records have because a CAS number of 0 is
    // written as "CASNO: 0". Labelled values appear even with w0 at 0, while plain synonyms need
    // kW0IncludeSynonyms.
    const char* head;
  } cases[] = {
      {"Ethanol", 0, "Name: Ethanol\n"},
      {"", 0, "Name: \n"},
      {"Ethanol $$ Alcohol", 0, "Name: Ethanol\n"},
      {"Ethanol $$ Alcohol", kW0IncludeSynonyms, "Name: Ethanol\nSynon: Alcohol\n"},
      {"$:0535 eV $$ Ethanol", 0, "Name: [No name]\nCollision_energy: 35 eV\n"},
      {"$:0535 eV $$ Ethanol", kW0IncludeSynonyms, "Name: [No name]\nCollision_energy: 35 eV\nSynon: Ethanol\n"},
      {"Ethanol $$ $:0535 eV $$ $:11P", 0, "Name: Ethanol\nCollision_energy: 35 eV\nIon_mode: P\n"},
      // Raw-tag mode writes tagged synonyms whole, as synonyms.
      {"Ethanol $$ $:0535 eV", kW0Msms2008Compat, "Name: Ethanol\nSynon: $:0535 eV\n"},
      {"$:0535 eV", kW0Msms2008Compat, "Name: [No name]\nSynon: $:0535 eV\n"},
      // "$:34" is no tag: an ordinary synonym.
      {"Ethanol $$ $:34x", kW0IncludeSynonyms, "Name: Ethanol\nSynon: $:34x\n"},
      // A labelled value without the blanks after its tag (the reader drops
      // them); a tag again is written as the synonym the reader keeps it as.
      {"Ethanol $$ $:00 ms2", 0, "Name: Ethanol\nSpectrum_type: ms2\n"},
      {"Ethanol $$ $:00 ms2 $$ $:0535 $$ $:00in-source", kW0IncludeSynonyms,
       "Name: Ethanol\nSpectrum_type: ms2\nCollision_energy: 35\nSynon: $:00in-source\n"},
      {"Ethanol $$ $:00 ms2 $$ $:00in-source", 0, "Name: Ethanol\nSpectrum_type: ms2\n"},
      {"Ethanol $$ $:00 ms2 $$ $:00in-source", kW0Msms2008Compat,
       "Name: Ethanol\nSynon: $:00 ms2\nSynon: $:00in-source\n"},
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names(c.names);
    EXPECT_EQ(msp_head(write_msp(rec, words(c.w0))), c.head) << c.names;
  }
}

TEST_F(RecordWriters, MspPrecursorAndChargeSynonyms) {
  // The "$:04" value that is the record's preferred exact precursor is left
  // to the PrecursorMZ line.
  {
    Record rec;
    rec.names("Ethanol $$ $:04123.4");
    rec.precursor_slot(kPrecMzExact, 123.4);
    rec.precursor_slot(kPrecTagged, 123.4);
    rec->nPrecMz100 = 12340;
    // Set as well as the hundredths, because the tagged value is compared with the record's
    // precursor by key when there is one.
    rec->uPrecMzKey = mass_to_key(123.4);
    const std::string head = msp_head(write_msp(rec, words()));
    EXPECT_EQ(head, "Name: Ethanol\n") << head;  // slot 0 also makes the PrecursorMZ line go
  }
  // The tagged value that is the record's precursor is written as the
  // PrecursorMZ line in the names, and not again.
  {
    Record rec;
    rec.names("Ethanol $$ $:04123.4");
    rec.precursor_slot(kPrecTagged, 123.4);
    rec->nPrecMz100 = 12340;
    rec->uPrecMzKey = mass_to_key(123.4);
    EXPECT_EQ(msp_head(write_msp(rec, words())), "Name: Ethanol\nPrecursorMZ: 123.4\n");
  }
  // The same by the nominal value alone.
  {
    Record rec;
    rec.names("Ethanol $$ $:04123.45");
    rec.precursor_slot(kPrecTagged, 123.45);
    // The key is left unset here, so the match rests on 12345 hundredths alone.
    rec->nPrecMz100 = 12345;
    EXPECT_EQ(msp_head(write_msp(rec, words())), "Name: Ethanol\nPrecursorMZ: 123.45\n");
  }
  // A tagged value that differs keeps its label; the record's precursor
  // gets its own line.
  {
    Record rec;
    // "$:04200" is the tag "$:04" with the value 200, which is not the record's 123.45. Both must
    // therefore appear, under different labels.
    rec.names("Ethanol $$ $:04200");
    rec.precursor_slot(kPrecTagged, 200.0);
    rec->nPrecMz100 = 12345;
    EXPECT_EQ(msp_head(write_msp(rec, words())), "Name: Ethanol\nPrecursor_m/z: 200\nPrecursorMZ: 123.45\n");
  }
  // "$:21" goes when the name charge and the tagged charge are both there
  // and the name charge is the record's.
  struct ChargeCase {
    // 0x21 has both charge bits set, while 0x20 and 0x01 have one each. With one of them missing
    // the "$:21" line is written, whatever the charges are.
    uint32_t mask;
    int name_charge;
    int record_charge;
    bool written;
  } charges[] = {
      {0x21, 2, 2, false},
      {0x21, 2, 1, true},
      {0x20, 0, 0, true},
      {0x01, 2, 2, true},
  };
  for (const ChargeCase& c : charges) {
    Record rec;
    // "$:212" is the tag "$:21" with the value 2, so the line looked for below is "Charge: 2".
    rec.names("Pep/2 $$ $:212");
    rec->specExtra.charge_mask = c.mask;
    rec->specExtra.charge[kChargeName] = static_cast<int8_t>(c.name_charge);
    rec.charge(c.record_charge);
    EXPECT_EQ(has_line(write_msp(rec, words()), "Charge: 2"), c.written) << c.mask << " " << c.record_charge;
  }
}

// ---- MSP key lines --------------------------------------------------------

TEST_F(RecordWriters, MspKeyLinesTable) {
  // Each case changes one record and lists lines that must and must not be there. nCas is unsigned
  // but its top range stands for negative numbers: 0xFFFFFFFB is the bit pattern of -5 and
  // 0xFD050F80 that of -50000000, and both are written as COMPOUND_REP instead of CASNO.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work on
    // the record they are given.
    void (*set)(Record&);
    uint32_t w0;
    int32_t id;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no CAS number gives CASNO 0", [](Record&) {}, 0, 0, {"CASNO: 0"}, {"ID: 0", "VORNNO: 0"}},
      {"CAS", [](Record& r) { r->nCas = 64175; }, 0, 0, {"CASNO: 64175"}, {}},
      {"negative CAS range", [](Record& r) { r->nCas = 0xFFFFFFFBu; }, 0, 0, {"COMPOUND_REP: -5"}, {"CASNO: 0"}},
      {"lowest negative CAS", [](Record& r) { r->nCas = 0xFD050F80u; }, 0, 0, {"COMPOUND_REP: -50000000"}, {}},
      {"registry number", [](Record& r) { r->nRegNo = 12345; }, 0, 0, {"VORNNO: 12345"}, {}},
      {"nominal precursor", [](Record& r) { r->nPrecMz100 = 12345; }, 0, 0, {"PrecursorMZ: 123.45"}, {}},
      {"precursor of 1.00", [](Record& r) { r->nPrecMz100 = 100; }, 0, 0, {"PrecursorMZ: 1.00"}, {}},
      {"placeholder precursor", [](Record& r) { r->nPrecMz100 = 75; }, 0, 0, {}, {"PrecursorMZ: 0.75"}},
      {"precursor key",
       [](Record& r) {
         r->nPrecMz100 = 12346;
         // With a key present the line shows its decimals, 123.4567, and not the rounded 123.46 of
         // the hundredths.
         r->uPrecMzKey = mass_to_key(123.4567);
       },
       0, 0, {"PrecursorMZ: 123.4567"}, {}},
      {"precursor from an exact slot",
       [](Record& r) {
         r->nPrecMz100 = 12345;
         // A filled exact slot suppresses the PrecursorMZ line, although the value is the record's
         // own precursor.
         r.precursor_slot(kPrecMzExact, 123.45);
       },
       0, 0, {}, {"PrecursorMZ: 123.45"}},
      {"raw-tag mode, precursor slot 1",
       [](Record& r) {
         r->nPrecMz100 = 12345;
         // In raw-tag mode a filled slot 1 is enough to drop the line. The next case has the same
         // record without that mode and without a key, and there the line stays.
         r.precursor_slot(1, 123.45);
       },
       kW0Msms2008Compat, 0, {}, {"PrecursorMZ: 123.45"}},
      {"slot 1 outside raw-tag mode",
       [](Record& r) {
         r->nPrecMz100 = 12345;
         r.precursor_slot(1, 123.45);
       },
       0, 0, {"PrecursorMZ: 123.45"}, {}},
      // The comment's "Parent=" that is the record's precursor stays there
      // alone: read back as a PrecursorMZ line it would be printed again.
      {"slot 1 that is the record's precursor",
       [](Record& r) {
         r->nPrecMz100 = 77038;
         r->uPrecMzKey = mass_to_key(770.378967);
         r.precursor_slot(1, 770.378967);
       },
       0, 0, {}, {"PrecursorMZ: 770.378967"}},
      {"slot 1 beside another precursor",
       [](Record& r) {
         r->nPrecMz100 = 77040;
         // The key says 770.4 and slot 1 says 770.378967. They are different precursors, so the
         // line is written, in contrast to the case above where they agree.
         r->uPrecMzKey = mass_to_key(770.4);
         r.precursor_slot(1, 770.378967);
       },
       0, 0, {"PrecursorMZ: 770.4"}, {}},
      {"formula and MW",
       [](Record& r) {
         std::strcpy(r->szFormula, "C2H6O");
         r->nMw = 46;
       },
       0, 0, {"Formula: C2H6O", "MW: 46"}, {}},
      {"exact mass",
       [](Record& r) {
         r->nMw = 46;
         r->uExactMassKey = mass_to_key(46.0419);
       },
       0, 0, {"MW: 46", "ExactMass: 46.0419"}, {}},
      {"exact mass in raw-tag mode",
       [](Record& r) {
         r->nMw = 46;
         // In raw-tag mode the exact mass takes the place of the whole number on the MW line, so
         // neither "MW: 46" nor an ExactMass line may remain.
         r->uExactMassKey = mass_to_key(46.0419);
       },
       kW0Msms2008Compat, 0, {"MW: 46.0419"}, {"MW: 46", "ExactMass: 46.0419"}},
      {"exact-mass key of -1 is unset", [](Record& r) { r->uExactMassKey = 0xFFFFFFFFu; }, 0, 0, {}, {"MW: 0"}},
      {"compound items",
       [](Record& r) {
         r->COMPOUND_ID = 77;
         std::strcpy(r->COMPOUND_HASH, "ABC");
       },
       0, 0, {"COMPOUND_ID: 77", "COMPOUND_HASH: ABC"}, {}},
      {"ID with link mode 1", [](Record&) {}, 1, 9, {"ID: 9"}, {}},
      {"no ID with link mode 2", [](Record&) {}, 2, 9, {}, {"ID: 9"}},
      {"ID with link mode 3 and no CAS", [](Record&) {}, 3, 9, {"ID: 9"}, {}},
      {"no ID with link mode 3 and a CAS", [](Record& r) { r->nCas = 50000; }, 3, 9, {}, {"ID: 9"}},
      {"ID when keeping IDs", [](Record&) {}, kW0KeepIds, 9, {"ID: 9"}, {}},
      {"ID with new IDs", [](Record&) {}, kW0NewIds, 9, {"ID: 9"}, {}},
      {"no ID 0", [](Record&) {}, kW0KeepIds, 0, {}, {"ID: 0"}},
      {"BP, MP, RI, user RI",
       [](Record& r) {
         r->ri.dBP = 78.5;
         r->ri.dMP = -114.14;
         // Rounded to three decimals, which gives 1234.568, while 1500 below is written without a
         // decimal point.
         r->ri.dRI = 1234.5678;
         r->ri.dRI2 = 1500;
       },
       0, 0, {"BP: 78.5", "MP: -114.14", "RI: 1234.568", "RI_USER: 1500"}, {}},
      {"unset BP, MP and RI", [](Record&) {}, 0, 0, {}, {"BP: -300", "MP: -300", "RI: 0"}},
      {"comment", [](Record& r) { r.comment("from a test"); }, 0, 0, {"Comment: from a test"}, {}},
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names("X");
    c.set(rec);
    // The id goes in beside the option words because the ID line depends on both: the low values 1
    // to 3 of w0 are the link modes, and an id of 0 is not written in any mode.
    const std::string text = write_msp(rec, words(c.w0), Peaks(1), c.id);
    for (const std::string& l : c.present) EXPECT_TRUE(has_line(text, l)) << c.what << ": " << l << "\n" << text;
    for (const std::string& l : c.absent) EXPECT_FALSE(has_line(text, l)) << c.what << ": " << l << "\n" << text;
  }
}

TEST_F(RecordWriters, MspWholeRecordOrder) {
  Record rec;
  rec.names("Ethanol $$ Alcohol $$ $:0535");
  std::strcpy(rec->szFormula, "C2H6O");
  rec->nMw = 46;
  rec->nCas = 64175;
  rec->ri.dRI = 463;
  rec.comment("NIST");
  // The first two letters become part of the line's label and the rest its value, so "SN1234"
  // turns into "RIDATA_SN:1234".
  set_blob(&rec->ridata, {"SN1234", "UP2000"});
  // The byte 0x92 comes out as a plain apostrophe and the blanks at the end are cut, in the output
  // but not in the record.
  set_blob(&rec->statusLines, {"checked\x92s   ", "ok"});
  // The 1 added to the options is link mode 1, which brings the ID line. The collision energy
  // follows the synonym because labelled values keep their place among the names.
  const std::string text = write_msp(rec, words(kW0IncludeSynonyms | 1), Peaks(2), 7);
  EXPECT_EQ(text,
            "Name: Ethanol\n"
            "Synon: Alcohol\n"
            "Collision_energy: 35\n"
            "Formula: C2H6O\n"
            "MW: 46\n"
            "CASNO: 64175\n"
            "ID: 7\n"
            "RI: 463\n"
            "Comment: NIST\n"
            "RIDATA_SN:1234\n"
            "RIDATA_UP:2000\n"
            "OLDSTATUS:checked's\n"
            "OLDSTATUS:ok\n"
            "Num peaks: 2\n"
            "  40  999;  41  998;\n"
            "\n");
  // The stored status text keeps its blanks.
  EXPECT_STREQ(rec->statusLines.pData, "checked\x92s   ");

  // Same record with the two ignore bits in the second word: both groups of lines have to go,
  // although the blobs are still filled.
  const std::string quiet = write_msp(rec, words(kW0IncludeSynonyms, kW1IgnoreRiData | kW1IgnoreStatus), Peaks(2));
  EXPECT_EQ(quiet.find("RIDATA_"), std::string::npos);
  EXPECT_EQ(quiet.find("OLDSTATUS"), std::string::npos);
}

TEST_F(RecordWriters, MspPeakBlockTable) {
  struct Case {
    int peaks;
    // Peaks go five to a line, so the number of lines is the peak count divided by five and
    // rounded up: 6 peaks take 2 lines, 11 take 3, and 0 take none.
    int lines;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}};
  for (const Case& c : cases) {
    Record rec;
    rec.names("X");
    const std::string text = write_msp(rec, words(), Peaks(c.peaks));
    const size_t at = text.find("Num peaks: ");
    ASSERT_NE(at, std::string::npos);
    const std::vector<std::string> lines = split_lines(text.substr(at));
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.lines + 2)) << c.peaks << "\n" << text;  // count line, blank
    EXPECT_EQ(lines[0], "Num peaks: " + std::to_string(c.peaks));
    EXPECT_EQ(lines.back(), "");
    for (int i = 1; i <= c.lines; ++i) {
      const int groups = (i < c.lines || c.peaks % 5 == 0) ? 5 : c.peaks % 5;
      // A group is ten characters: four for the m/z, five for the abundance and the semicolon.
      EXPECT_EQ(lines[i].size(), static_cast<size_t>(groups * 10)) << lines[i];
    }
  }
  Record rec;
  rec.names("X");
  Peaks five(5);
  // Five digits fill more than the m/z column and 99999 fills the abundance column, so the two
  // numbers run together as "1234599999;".
  five.mz[4] = 12345;
  five.abund[4] = 99999;
  EXPECT_NE(write_msp(rec, words(), five).find("Num peaks: 5\n  40  999;  41  998;  42  997;  43  996;1234599999;\n\n"),
            std::string::npos);
}

TEST_F(RecordWriters, MspAnnotatedPeaks) {
  // A third field is written in quotes after its leading blanks and tabs are dropped, but quotes
  // and blanks inside it are kept. That is how "  \t\"ion\" " comes out with doubled quotes.
  Annotated list({"41.0386\t120\tC3H5+", "43.0178\t999\t  \t\"ion\" ", "57.07", "58.1\t5"});
  Record rec;
  rec.names("X");
  // Four lines for four peaks: the list is written; the line without a
  // second field is left out, the count keeps it.
  std::string text = write_msp(rec, words(kW0ExactMzText), Peaks(4), 0, list.p);
  EXPECT_NE(text.find("Num peaks: 4\n41.0386 120 \"C3H5+\"\n43.0178 999 \"\"ion\" \"\n58.1 5\n\n"), std::string::npos)
      << text;
  // More peaks than lines: the peak pairs.
  text = write_msp(rec, words(kW0ExactMzText), Peaks(5), 0, list.p);
  EXPECT_NE(text.find("Num peaks: 5\n  40  999;"), std::string::npos) << text;
  // ...unless the list is long.
  Annotated long_list({"41.0386\t120"}, 93334);
  text = write_msp(rec, words(kW0ExactMzText), Peaks(5), 0, long_list.p);
  // The count is that of the list's lines, 1, and not the five peaks passed in.
  EXPECT_NE(text.find("Num peaks: 1\n41.0386 120\n\n"), std::string::npos) << text;
  // Without the exact-m/z bit: the pairs.
  text = write_msp(rec, words(), Peaks(4), 0, list.p);
  EXPECT_NE(text.find("Num peaks: 4\n  40  999;"), std::string::npos) << text;
}

TEST_F(RecordWriters, MspCommentWithExtraData) {
  g_pfnMakeExtraComment = [](const RiBpMpBlock* b, char* out, int size) -> int {
    if (b->dRI < 0) return -1;
    return std::snprintf(out, static_cast<size_t>(size), "|RI:%g|", b->dRI);
  };
  struct Case {
    const char* comment;
    double ri;
    // Goes into g_nMaxCommentLen and counts the closing NUL. A limit of 15 leaves 14 characters:
    // "|RI:1234|" takes 9 and a blank 1, so 4 of the 10 comment characters stay and 6 are reported
    // as cut.
    int limit;
    // 1 turns the extra data off even though the hook is installed, so the cases with it show the
    // plain cut of the comment.
    int ignore;
    const char* line;
    const char* log;
  } cases[] = {
      {"NIST", 1234, 1024, 0, "Comment: NIST |RI:1234|", nullptr},
      {"", 1234, 1024, 0, "Comment: |RI:1234|", nullptr},
      {"NIST", 1234, 1024, 1, "Comment: NIST", nullptr},
      {"abcdefghij", 1234, 15, 0, "Comment: abcd |RI:1234|",
       "6 last comment characters truncated to add extra data"},
      {"NIST", -1, 1024, 0, "Comment: NIST", "Cannot add extra data to comment."},
      // A cut is logged; the overflow tag of a rewritten peptide library
      // stays at the end.
      {"abcdefghij", 1234, 9, 1, "Comment: abcdefgh", "Comment truncated to 8 characters"},
      {"abcdefghij OverflowRec=1", 1234, 20, 1, "Comment: abcde OverflowRec=1", "Comment truncated to 19 characters"},
      {"abcdefghij OverflowRec=1", 1234, 29, 0, "Comment: abcd OverflowRec=1 |RI:1234|",
       "6 last comment characters truncated to add extra data"},
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    // With the overflow tag and a limit of 20 there is room for 19 characters: the tag takes 13
    // and a blank 1, so "abcde" is left of the text before it.
    g_nMaxCommentLen = c.limit;
    g_bRunIgnoresExtraData = c.ignore;
    Record rec;
    rec.names("X");
    rec.comment(c.comment);
    rec->ri.dRI = c.ri;
    const std::string text = write_msp(rec, words());
    EXPECT_TRUE(has_line(text, c.line)) << c.comment << "\n" << text;
    // Shortening and adding happen on the way out, so the record's own comment must still be
    // complete.
    EXPECT_STREQ(rec->szComment, c.comment);
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

// ---- values cut at 511 bytes ------------------------------------------------

TEST_F(RecordWriters, LongValuesAreCutAndLogged) {
  const std::string long_name(600, 'n');
  const std::string long_syn(520, 's');
  for (int sdf = 0; sdf <= 1; ++sdf) {
    LogCapture log(3);
    Record rec;
    // Three kinds of value in one record: the name, a plain synonym and a tagged value. The log
    // numbers them 0, 1 and 2 by their place, and the length given for the tagged one, 530, does
    // not include the four characters of its tag.
    rec.names(long_name + " $$ " + long_syn + " $$ $:17" + std::string(530, 't'));
    const JobOptionWords w = words(kW0IncludeSynonyms);
    const std::string text = sdf ? write_sdf(rec, w) : write_msp(rec, w);
    const std::string cut = std::string(511, 'n');
    // In an SDFile the value stands on its own line below the header, so a line break comes before
    // it where an MSP file has the label.
    EXPECT_NE(text.find((sdf ? "\n" : "Name: ") + cut + "\n"), std::string::npos);
    // A run of 512 would mean that the cut came one byte late. The 511 found above shows that it
    // did not come early.
    EXPECT_EQ(text.find(std::string(512, 'n')), std::string::npos);
    EXPECT_EQ(text.find(std::string(512, 's')), std::string::npos);
    EXPECT_NE(text.find(std::string(511, 's') + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(511, 't') + "\n"), std::string::npos);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("Synonym 0 len=600 truncated to 511 characters |" + cut + "|"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Synonym 1 len=520 truncated to 511 characters"), std::string::npos);
    EXPECT_NE(logged.find("Synonym 2 len=530 truncated to 511 characters"), std::string::npos);
  }
  // Below the message level nothing is logged, and a value of exactly 511
  // bytes is not cut.
  LogCapture quiet(2);
  Record rec;
  rec.names(std::string(511, 'n'));
  EXPECT_NE(write_msp(rec, words()).find(std::string(511, 'n') + "\n"), std::string::npos);
  EXPECT_EQ(quiet.text().find("truncated"), std::string::npos);
}

TEST_F(RecordWriters, GreekCodesSpelledWhenTextInputIsNotTranslated) {
  Record rec;
  // The second literal is split after the escape, because a hex escape takes in as many hex digits
  // as follow and would swallow the 9 of "9-THC".
  rec.names("\xE1-Ionone $$ \x7F" "9-THC $$ $:17\xE1 note");
  g_bTranslateTextInput = 0;
  std::string text = write_msp(rec, words(kW0IncludeSynonyms));
  EXPECT_TRUE(has_line(text, "Name: .beta.-Ionone")) << text;
  EXPECT_TRUE(has_line(text, "Synon: .DELTA.9-THC"));
  EXPECT_TRUE(has_line(text, "Notes: \xE1 note"));  // tagged values are written as they are
  const auto items = parse_sdf_items(write_sdf(rec, words(kW0IncludeSynonyms)));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].lines, std::vector<std::string>{".beta.-Ionone"});
  // With the setting on, the same byte goes out unchanged, so the spelling depends on the global
  // and not on the record.
  g_bTranslateTextInput = 1;
  text = write_msp(rec, words(kW0IncludeSynonyms));
  EXPECT_TRUE(has_line(text, "Name: \xE1-Ionone")) << text;
}

// ---- SDFile items -------------------------------------------------------------

TEST_F(RecordWriters, SdfNamesTable) {
  using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Case {
    const char* names;
    uint32_t w0;
    // An ordered list of pairs and not a map, because the order counts and SYNONYMS may occur
    // twice.
    Items items;
  } cases[] = {
      {"Ethanol", 0, {{"NAME", {"Ethanol"}}}},
      {"", 0, {{"NAME", {"[No name]"}}}},
      {"Ethanol $$ Alcohol", 0, {{"NAME", {"Ethanol"}}}},
      {"Ethanol $$ Alcohol $$ Spirit", kW0IncludeSynonyms, {{"NAME", {"Ethanol"}}, {"SYNONYMS", {"Alcohol", "Spirit"}}}},
      {"$:0535 $$ Ethanol", kW0IncludeSynonyms,
       {{"NAME", {"[No name]"}}, {"COLLISION ENERGY", {"35"}}, {"SYNONYMS", {"Ethanol"}}}},
      // A tagged item between synonyms opens a second SYNONYMS item.
      {"E $$ A $$ $:11P $$ B", kW0IncludeSynonyms,
       {{"NAME", {"E"}}, {"SYNONYMS", {"A"}}, {"ION MODE", {"P"}}, {"SYNONYMS", {"B"}}}},
      // Raw-tag mode: the tagged first segment is the name, the others are
      // synonyms.
      {"$:0535 $$ Ethanol $$ $:11P", kW0Msms2008Compat | kW0IncludeSynonyms,
       {{"NAME", {"$:0535"}}, {"SYNONYMS", {"Ethanol", "$:11P"}}}},
      {"Ethanol $$ $:11P", kW0Msms2008Compat, {{"NAME", {"Ethanol"}}, {"SYNONYMS", {"$:11P"}}}},
      {"X $$ $:32ok\x92s", 0, {{"NAME", {"X"}}, {"STATUS", {"ok's"}}}},
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names(c.names);
    const auto items = parse_sdf_items(write_sdf(rec, words(c.w0)));
    Items got;
    for (const SdfItem& it : items) {
      // Nothing else is set in these records, and a CAS number of 0 makes no item in an SDFile, so
      // NUM PEAKS is the first item behind the names.
      if (it.name == "NUM PEAKS") break;
      got.emplace_back(it.name, it.lines);
    }
    EXPECT_EQ(got, c.items) << c.names;
  }
}

TEST_F(RecordWriters, SdfPrecursorAndCharge) {
  struct Case {
    const char* what;
    const char* names;
    uint32_t w0;
    void (*set)(Record&);
    // The item from the record's own precursor and the one from the "$:04" tag have the same name
    // in the file. They are kept apart here so that a case can say which of them it expects.
    const char* precursor;  // PRECURSOR M/Z value, or null when absent
    const char* tagged;     // PRECURSOR M/Z item made from "$:04", or null
    const char* charge;     // CHARGE value, or null
    const char* synonym;    // a synonym line expected, or null
  } cases[] = {
      {"nominal precursor", "X", 0, [](Record& r) { r->nPrecMz100 = 12345; }, "123.45", nullptr, nullptr, nullptr},
      {"placeholder", "X", 0, [](Record& r) { r->nPrecMz100 = 75; }, nullptr, nullptr, nullptr, nullptr},
      {"tagged precursor is the record's", "X $$ $:04123.45", 0,
       [](Record& r) {
         r->nPrecMz100 = 12345;
         // The tagged value is the record's precursor, so it is written among the names and must
         // not come a second time from the record.
         r.precursor_slot(kPrecTagged, 123.45);
       },
       nullptr, "123.45", nullptr, nullptr},
      {"tagged precursor differs", "X $$ $:04200", 0,
       [](Record& r) {
         r->nPrecMz100 = 12345;
         // 200 is not the record's 123.45, so the record writes its own precursor item. Where the
         // tagged value goes is not checked in this case.
         r.precursor_slot(kPrecTagged, 200);
       },
       "123.45", nullptr, nullptr, nullptr},
      {"raw-tag mode writes the precursor item", "X $$ $:04123.45", kW0Msms2008Compat,
       [](Record& r) {
         r->nPrecMz100 = 12345;
         r.precursor_slot(kPrecTagged, 123.45);
       },
       "123.45", nullptr, nullptr, "$:04123.45"},
      {"charge item", "X", 0, [](Record& r) { r.charge(-2); }, nullptr, nullptr, "-2", nullptr},
      {"charge carried by $:21", "X $$ $:212", 0, [](Record& r) { r.charge(2); }, nullptr, nullptr, "2", nullptr},
      {"charge stated by the precursor type", "X", 0,
       [](Record& r) {
         r.charge(1);
         // Charge-mask bit 0x2 marks a charge that the precursor type already states, so no CHARGE
         // item may repeat it.
         r->specExtra.charge_mask = 0x2;
       },
       nullptr, nullptr, nullptr, nullptr},
      {"raw-tag mode adds a $:21 synonym", "X", kW0Msms2008Compat,
       [](Record& r) {
         r.charge(2);
         // The precursor decides the form in raw-tag mode: with one the charge becomes the synonym
         // "$:212", and without one, as in the next case, it is a CHARGE item.
         r->nPrecMz100 = 50000;
       },
       "500.00", nullptr, nullptr, "$:212"},
      {"raw-tag mode, no precursor: a CHARGE item", "X", kW0Msms2008Compat, [](Record& r) { r.charge(2); }, nullptr,
       nullptr, "2", nullptr},
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names(c.names);
    c.set(rec);
    const std::string text = write_sdf(rec, words(c.w0));
    const auto items = parse_sdf_items(text);
    const SdfItem* prec = nullptr;
    const SdfItem* tagged = nullptr;
    // The names part comes first: a PRECURSOR M/Z item before FORMULA..PEAKS
    // items is the tagged one.
    bool in_names = true;
    // Sorts the PRECURSOR M/Z items by place. in_names goes false at the first item of another
    // name and stays so, and from then on a precursor item counts as the record's own.
    for (const SdfItem& it : items) {
      if (it.name != "NAME" && it.name != "SYNONYMS" && it.name != "PRECURSOR M/Z") in_names = false;
      if (it.name == "PRECURSOR M/Z") {
        // Without an expected tagged value every precursor item goes to prec, so a case that
        // expects neither fails on any of them.
        const bool tagged_item = in_names && prec == nullptr && c.tagged != nullptr;
        (tagged_item ? tagged : prec) = &it;
      }
    }
    if (c.precursor) {
      ASSERT_TRUE(prec) << c.what << "\n" << text;
      EXPECT_EQ(prec->lines, std::vector<std::string>{c.precursor}) << c.what;
    } else {
      EXPECT_FALSE(prec) << c.what << "\n" << text;
    }
    if (c.tagged) {
      ASSERT_TRUE(tagged) << c.what << "\n" << text;
      EXPECT_EQ(tagged->lines, std::vector<std::string>{c.tagged});
    }
    const SdfItem* charge = find_item(items, "CHARGE");
    int charge_items = 0;
    for (const SdfItem& it : items) charge_items += it.name == "CHARGE";
    // A "$:21" tag and the record's charge can both ask for a CHARGE item, but the file may hold
    // one at most.
    EXPECT_LE(charge_items, 1) << c.what << "\n" << text;
    if (c.charge) {
      ASSERT_TRUE(charge) << c.what << "\n" << text;
      EXPECT_EQ(charge->lines, std::vector<std::string>{c.charge});
    } else {
      EXPECT_FALSE(charge) << c.what << "\n" << text;
    }
    if (c.synonym) {
      const SdfItem* syn = find_item(items, "SYNONYMS");
      ASSERT_TRUE(syn) << c.what << "\n" << text;
      // Raw-tag synonyms come last in the list, so the expected text is compared with the final
      // line.
      EXPECT_EQ(syn->lines.back(), c.synonym);
    }
  }
}

TEST_F(RecordWriters, SdfWholeRecordStructure) {
  Record rec;
  rec.names("Ethanol $$ Alcohol $$ $:0535 $$ Spirit");
  std::strcpy(rec->szFormula, "C2H6O");
  rec->nMw = 46;
  rec->uExactMassKey = mass_to_key(46.0419);
  rec->COMPOUND_ID = 5;
  std::strcpy(rec->COMPOUND_HASH, "HASH");
  rec->nCas = 64175;
  rec->nRegNo = 321;
  rec->ri.dBP = 78.3;
  rec->ri.dMP = -114;
  rec->ri.dRI = 463;
  rec->ri.dRI2 = 470.25;
  rec.comment("a comment");
  // The empty text in the middle makes no item and does not end the walk: RIDATA_UP still has to
  // follow RIDATA_SN.
  set_blob(&rec->ridata, {"SN1234", "", "UP2000"});
  // Split after the escape, since the "c" of "cond" is a hex digit and would otherwise become part
  // of it.
  set_blob(&rec->statusLines, {"first  ", "se\x92" "cond"});
  const std::string text = write_sdf(rec, words(kW0IncludeSynonyms | kW0KeepIds), Peaks(3), 12);
  const auto items = parse_sdf_items(text);
  std::vector<std::string> names;
  for (const SdfItem& it : items) names.push_back(it.name);
  // The names are compared in one go, which fixes the order and also shows that no other item was
  // written. The second SYNONYMS comes from "Spirit", which stands behind the tagged value.
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "SYNONYMS", "COLLISION ENERGY", "SYNONYMS", "FORMULA", "MW",
                                             "COMPOUND_ID", "COMPOUND_HASH", "EXACT MASS", "CASNO", "VORNNO", "ID",
                                             "BOILING POINT", "MELTING POINT", "RETENTION INDEX", "RI_USER",
                                             "COMMENT", "RIDATA_SN", "RIDATA_UP", "OLDSTATUS", "NUM PEAKS",
                                             "MASS SPECTRAL PEAKS"}))
      << text;
  // Uses the result of find_item without a null check, so ask it for names from the list above.
  auto value = [&](const char* name) { return find_item(items, name)->lines; };
  using V = std::vector<std::string>;
  EXPECT_EQ(value("EXACT MASS"), V{"46.0419"});
  EXPECT_EQ(value("CASNO"), V{"64175"});
  EXPECT_EQ(value("ID"), V{"12"});
  EXPECT_EQ(value("BOILING POINT"), V{"78.3"});
  EXPECT_EQ(value("MELTING POINT"), V{"-114"});
  EXPECT_EQ(value("RI_USER"), V{"470.25"});
  EXPECT_EQ(value("RIDATA_SN"), V{"1234"});
  // The status texts share one item with a line for each, unlike the index data, where each text
  // has an item of its own.
  EXPECT_EQ(value("OLDSTATUS"), (V{"first", "se'cond"}));
  EXPECT_EQ(value("NUM PEAKS"), V{"3"});
  EXPECT_EQ(value("MASS SPECTRAL PEAKS"), (V{"40 999", "41 998", "42 997"}));
  // Exact layout of the start and end: header with two blanks, value,
  // empty line, and "$$$$" after the peaks' empty line.
  EXPECT_EQ(text.compare(0, 25, ">  <NAME>\nEthanol\n\n>  <SY"), 0) << text;
  const std::string tail = "PEAKS>\n40 999\n41 998\n42 997\n\n$$$$\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  const auto quiet = parse_sdf_items(write_sdf(rec, words(0, kW1IgnoreRiData | kW1IgnoreStatus)));
  EXPECT_FALSE(find_item(quiet, "RIDATA_SN"));
  EXPECT_FALSE(find_item(quiet, "OLDSTATUS"));
}

TEST_F(RecordWriters, SdfCasItems) {
  struct Case {
    uint32_t cas;
    const char* item;
    const char* value;
  } cases[] = {{0, nullptr, nullptr}, {50000, "CASNO", "50000"}, {0xFFFFFFFFu, "COMPOUND_REP", "-1"}};
  for (const Case& c : cases) {
    Record rec;
    rec.names("X");
    rec->nCas = c.cas;
    const auto items = parse_sdf_items(write_sdf(rec, words()));
    // c.item is tested first because a std::string must not be built from a null pointer. For a
    // CAS number of 0 neither item may appear, while an MSP record has "CASNO: 0".
    EXPECT_EQ(find_item(items, "CASNO") != nullptr, c.item && std::string(c.item) == "CASNO") << c.cas;
    EXPECT_EQ(find_item(items, "COMPOUND_REP") != nullptr, c.item && std::string(c.item) == "COMPOUND_REP");
    if (c.item) {
      EXPECT_EQ(find_item(items, c.item)->lines, std::vector<std::string>{c.value});
    }
  }
}

TEST_F(RecordWriters, SdfCommentCutToTheLimit) {
  g_nMaxCommentLen = 11;
  const std::pair<const char*, const char*> cases[] = {
      {"0123456789abcdef", "0123456789"},
      {"0123 OverflowRec=12 and more", "OverflowRec=12"},  // the tag alone fills the room
      {"01 OverflowRec=1", "0 OverflowRec=1"},
  };
  for (const auto& [comment, written] : cases) {
    LogCapture log(5);
    Record rec;
    rec.names("X");
    rec.comment(comment);
    // The comparison is one of pointers, which works because comment refers to the table entry
    // itself. The first case leaves room for 10 characters and the others for 15: "OverflowRec=12"
    // and its blank use up 15, while "OverflowRec=1" leaves one character of text.
    g_nMaxCommentLen = comment == cases[0].first ? 11 : 16;
    const auto items = parse_sdf_items(write_sdf(rec, words()));
    // Text behind the tag, such as " and more", is dropped as well, so the tag ends the comment.
    EXPECT_EQ(find_item(items, "COMMENT")->lines, std::vector<std::string>{written}) << comment;
    EXPECT_NE(log.text().find("Comment truncated to"), std::string::npos) << comment;
  }
}

TEST_F(RecordWriters, SdfValueLinesThatWouldEndOrSplitTheRecordAreGuarded) {
  LogCapture log(3);
  Record rec;
  // The first segment would end the record if it stood alone on a line, and the second starts like
  // an item header. A leading blank keeps both as plain values, and "Ok" needs none.
  rec.names("$$$$ $$ > <INJECTED> $$ Ok");
  rec.comment(">99% pure");
  const std::string text = write_sdf(rec, words(kW0IncludeSynonyms));
  // An unguarded line would fail already here, as an early "$$$$" or as a header without an empty
  // line before it.
  const auto items = parse_sdf_items(text);  // one record, every item whole
  ASSERT_NE(find_item(items, "NAME"), nullptr);
  EXPECT_EQ(find_item(items, "NAME")->lines, std::vector<std::string>{" $$$$"});
  EXPECT_EQ(find_item(items, "SYNONYMS")->lines, (std::vector<std::string>{" > <INJECTED>", "Ok"}));
  EXPECT_EQ(find_item(items, "COMMENT")->lines, std::vector<std::string>{" >99% pure"});
  const std::string logged = log.text();
  EXPECT_NE(logged.find("SDFile item <NAME>: the value line \"$$$$\" is written with a blank before it, so that it "
                        "is not read as the end of the record"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("SDFile item <COMMENT>: the value line \">99% pure\" is written with a blank before it, so "
                        "that it is not read as an item header"),
            std::string::npos);
}

TEST_F(RecordWriters, SdfAnnotatedPeaks) {
  // Two things differ from the MSP form: the blanks in front of the annotation are kept inside the
  // quotes, and the line with a single field is written and not left out.
  Annotated list({"41.0386\t120\t  C3H5+", "57.07", "58.1\t5"});
  Record rec;
  rec.names("X");
  const std::string text = write_sdf(rec, words(kW0ExactMzText), Peaks(3), 0, list.p);
  const auto items = parse_sdf_items(text);
  EXPECT_EQ(find_item(items, "NUM PEAKS")->lines, std::vector<std::string>{"3"});
  EXPECT_EQ(find_item(items, "MASS SPECTRAL PEAKS")->lines,
            (std::vector<std::string>{"41.0386 120 \"  C3H5+\"", "57.07", "58.1 5"}))
      << text;
  // An empty list with no peaks still gives a NUM PEAKS item of 0, but the item for the peaks
  // themselves is missing altogether.
  Annotated empty({});
  const auto none = parse_sdf_items(write_sdf(rec, words(kW0ExactMzText), Peaks(0), 0, empty.p));
  EXPECT_EQ(find_item(none, "NUM PEAKS")->lines, std::vector<std::string>{"0"});
  EXPECT_FALSE(find_item(none, "MASS SPECTRAL PEAKS"));
}

// ---- edit log ---------------------------------------------------------------

struct EditCalls {
  int calls = 0;
  int with_stream = 0;
  // Set by the test and not by the hook: this is the number of differences that the hook will
  // report.
  int differences = 0;
  uint32_t peaks = 0;
  uint32_t id = 0;
  uint32_t first_mz = 0;
  int acc_texts = 0;
  std::string names;
  const OutputSpectrum* old_record = nullptr;
};
// Global because the hook is a plain function pointer and has no other way to reach the test's
// data.
EditCalls g_edit;

// Takes the place of the real comparison and copies what it is given at once, because the record
// passed in may not outlive the call. It writes to the stream just when it gets one.
int fake_log_record_edit(OutputSpectrum* n, OutputSpectrum* o, TextFile* stream) {
  ++g_edit.calls;
  g_edit.peaks = n->nPeaks;
  g_edit.id = n->nId;
  // Guards against a record without a peak array, which would otherwise be read through a null
  // pointer.
  g_edit.first_mz = n->puMz ? n->puMz[0] : 0;
  g_edit.acc_texts = n->nAccTexts;
  g_edit.names = n->szNames;
  g_edit.old_record = o;
  if (stream) {
    ++g_edit.with_stream;
    text_file_puts(stream, "EDIT\n");
  }
  return g_edit.differences;
}

TEST_F(RecordWriters, SdfEditLogComparesTheWrittenRecord) {
  g_pfnLogRecordEdit = fake_log_record_edit;
  TempDir dir;
  for (int differences : {0, 3}) {
    g_edit = EditCalls{};
    g_edit.differences = differences;
    Record rec, old;
    rec.names("Ethanol $$ Alcohol");
    set_blob(&rec->ridata, {"SN1234"});
    TextFile* out = text_file_open(dir.file("out.sdf").c_str(), "w");
    TextFile* log = text_file_open(dir.file("log.txt").c_str(), "w");
    Peaks peaks(4);
    const JobOptionWords w = words(kW0IncludeSynonyms);
    ASSERT_EQ(write_sdf_record(out, 321, 4, peaks.mz.data(), peaks.abund.data(), rec.r, old.r, log, nullptr, &w), 1);
    text_file_close(out);
    text_file_close(log);
    // No differences means one call. With differences there are two, and one of them has the
    // stream, so the log receives text only when there is something to report.
    EXPECT_EQ(g_edit.calls, differences ? 2 : 1);
    EXPECT_EQ(g_edit.with_stream, differences ? 1 : 0);
    EXPECT_EQ(g_edit.peaks, 4u);
    // The record itself has no peak array, so 40 shows that the hook was given a copy with the
    // written peaks attached.
    EXPECT_EQ(g_edit.first_mz, 40u);
    EXPECT_EQ(g_edit.id, 321u);
    EXPECT_EQ(g_edit.names, "Ethanol $$ Alcohol");
    EXPECT_EQ(g_edit.old_record, old.r);
    EXPECT_EQ(testing_support::read_file(dir.file("log.txt")), differences ? "EDIT\n" : "");
    // The record itself is left as it was.
    EXPECT_EQ(rec->nPeaks, 0u);
    EXPECT_EQ(rec->puMz, nullptr);
    // ASSERT, because the next line reads through the pointer. Together they show that the copy
    // did not take the index data from the record or change its text.
    ASSERT_NE(rec->ridata.pData, nullptr);
    EXPECT_STREQ(rec->ridata.pData, "SN1234");
  }
  // Annotated peaks written: the copy carries them.
  g_edit = EditCalls{};
  Annotated list({"41.1\t5", "42.2\t9"});
  Record rec, old;
  rec.names("X");
  TextFile* out = text_file_open(dir.file("out2.sdf").c_str(), "w");
  TextFile* log = text_file_open(dir.file("log2.txt").c_str(), "w");
  Peaks peaks(2);
  const JobOptionWords w = words(kW0ExactMzText);
  write_sdf_record(out, 1, 2, peaks.mz.data(), peaks.abund.data(), rec.r, old.r, log, list.p, &w);
  text_file_close(out);
  text_file_close(log);
  // Two lines in the list, so the copy must report two texts.
  EXPECT_EQ(g_edit.acc_texts, 2);
  // Without an edit-log stream nothing is compared.
  g_edit = EditCalls{};
  out = text_file_open(dir.file("out3.sdf").c_str(), "w");
  write_sdf_record(out, 1, 2, peaks.mz.data(), peaks.abund.data(), rec.r, old.r, nullptr, nullptr, &w);
  text_file_close(out);
  EXPECT_EQ(g_edit.calls, 0);
}

// ---- write_text_record ------------------------------------------------------

class TextRecord : public RecordWriters {
 protected:
  // Writes the record with three fixed peaks through write_text_record and returns the file's
  // text. That function may change the record before writing, for example its formula, precursor
  // or hash, and the changes stay in rec, where some tests look for them.
  std::string write(int kind, Record& rec, const JobOptionWords& w, int* result = nullptr) {
    static const int32_t mz[3] = {50, 51, 52}, abund[3] = {100, 200, 300};
    TempDir dir;
    TextFile* f = text_file_open(dir.file("out.txt").c_str(), "w");
    const int r = write_text_record(kind, f, 4, 17, 3, mz, abund, rec.r, nullptr, nullptr, "input.msp", nullptr, &w);
    if (result) *result = r;
    text_file_close(f);
    return testing_support::read_file(dir.file("out.txt"));
  }
};

TEST_F(TextRecord, DispatchByKind) {
  Record rec;
  rec.names("X");
  // Neither of the values that are expected below, so a result that was never stored would be
  // noticed.
  int result = -1;
  std::string text = write(kTextOutputMsp, rec, words(), &result);
  EXPECT_EQ(result, 1);
  EXPECT_NE(text.find("Num peaks: 3\n  50  100;  51  200;  52  300;\n"), std::string::npos) << text;
  text = write(kTextOutputSdf, rec, words(), &result);
  EXPECT_EQ(result, 1);
  EXPECT_NE(text.find("50 100\n51 200\n52 300\n\n$$$$\n"), std::string::npos) << text;
  text = write(kTextOutputJcamp, rec, words(), &result);
  EXPECT_EQ(result, 1);
  // rfind with position 0 looks at the start of the text alone, which makes this a check for a
  // prefix.
  EXPECT_EQ(text.rfind("##TITLE=", 0), 0u) << text;
  EXPECT_NE(text.find("##NPOINTS= 3\n"), std::string::npos) << text;
  // Unknown kinds write nothing.
  for (int kind : {3, -1}) {
    text = write(kind, rec, words(), &result);
    EXPECT_EQ(result, 0) << kind;
    EXPECT_EQ(text, "");
  }
}

TEST_F(TextRecord, FormulaCheckRunsFirst) {
  // The check normalises the formula before the record is written.
  Record rec;
  rec.names("X");
  // The same atoms in another order. The writer must put out C2H6O, so the check has to run before
  // the formula line is written.
  std::strcpy(rec->szFormula, "OC2H6");
  const std::string text = write(kTextOutputMsp, rec, words());
  EXPECT_TRUE(has_line(text, "Formula: C2H6O")) << text;
}

TEST_F(TextRecord, PrecursorPlaceholderTable) {
  struct Case {
    // 75 hundredths, that is 0.75, is the placeholder for a precursor that is expected but not
    // known. The table gives the precursor, key and flags before the write and what they must be
    // afterwards.
    int32_t prec100;
    MassKey key;
    uint32_t w0;
    uint8_t flags;
    int32_t prec_after;
    MassKey key_after;
    // Bit 0x02 marks that a precursor is expected, so 0x04 becomes 0x06. A record that already
    // holds a precursor or the placeholder keeps its flags.
    uint8_t flags_after;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0},                                             // no reason to expect a precursor
      {0, 0, kW0KeepAccuratePeakMz, 0, 75, 0, 0x02},                     // the option asks for it
      {0, 0, 0, 0x04, 75, 0, 0x06},                                      // a stated spectrum kind
      {0, 0, 0, 0x01, 75, 0, 0x01},                                      // in-source: no "expected" bit
      {0, 0, 0, 0x40, 0, 0, 0x40},                                       // MSn bit alone does not count
      {74, 0x3BFFFFFFu, 0, 0x10, 75, 0, 0x12},                           // key below 0.75
      {74, 0x3C000000u, 0, 0x10, 74, 0x3C000000u, 0x10},                 // key of 0.75
      {75, 0, 0, 0x10, 75, 0, 0x10},                                     // already the placeholder
      {12345, 0, kW0KeepAccuratePeakMz, 0, 12345, 0, 0},                 // a real precursor
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names("X");
    rec->nPrecMz100 = c.prec100;
    rec->uPrecMzKey = c.key;
    rec->specExtra.spectrum_flags = c.flags;
    // The text is ignored here; the test is about what the call leaves in the record.
    write(kTextOutputMsp, rec, words(c.w0));
    EXPECT_EQ(rec->nPrecMz100, c.prec_after) << c.prec100 << " " << c.flags;
    // The key 0x3BFFFFFF lies one below that of 0.75, so it is cleared to 0 along with the
    // replaced precursor, while 0x3C000000 stays.
    EXPECT_EQ(rec->uPrecMzKey, c.key_after) << c.prec100 << " " << c.flags;
    EXPECT_EQ(rec->specExtra.spectrum_flags, c.flags_after) << c.prec100 << " " << c.flags;
  }
}

TEST_F(TextRecord, CompoundHashSuffixTable) {
  const std::string key = "LFQSCWFLJHTTHZ-UHFFFAOYSA-N";
  // A complete hash is this key plus 14 more characters, "-0-C" or "-0-X" and ten digits, which
  // makes 41. The blank results in the table have the same width.
  ASSERT_EQ(key.size(), 27u);
  g_pfnHashName = [](const char* name) -> uint32_t {
    uint32_t h = 0;
    // The sum wraps at 32 bits, which is well defined for an unsigned type and does no harm in a
    // hash.
    for (const char* p = name; *p; ++p) h = h * 31 + static_cast<unsigned char>(*p);
    return h == 0 ? 0xABCu : h;  // a fixed value for an empty name
  };
  // Works in place: o never gets ahead of p, so a character is read before its position can be
  // overwritten. "(+)-Carveol" becomes "+Carveol", and the new length is returned.
  g_pfnStripNamePunctuation = [](char* name) -> int {
    char* o = name;
    for (const char* p = name; *p; ++p)
      if (!std::strchr("[]()- ", *p)) *o++ = *p;
    *o = '\0';
    return static_cast<int>(o - name);
  };
  const std::string complete = key + "-1-C0000000050";
  auto hash_of = [&](const char* text) {
    char buf[16];
    // Ten hex digits with leading zeros, the same width as the ten decimal digits of a CAS number.
    // The empty name hashes to 0xABC and so gives 0000000ABC.
    std::snprintf(buf, sizeof buf, "%010X", g_pfnHashName(text));
    return std::string(buf);
  };
  struct Case {
    const char* hash;
    const char* names;
    uint32_t cas;
    uint32_t w1;
    // The number at the end of a name goes into the middle part, so "Carveol 2" gives "-2-" and is
    // hashed as "CARVEOL". CAS 64175 and 99999 are used as "C" and ten digits; 49999, 0 and the
    // negative range fall back to "X" and the hash of the capitalised name.
    std::string expected;
  } cases[] = {
      {key.c_str(), "Ethanol", 64175, kW1CompoundHash, key + "-0-C0000064175"},
      {key.c_str(), "Carveol 2", 99999, kW1CompoundHash, key + "-2-C0000099999"},
      {key.c_str(), "Carveol 2", 49999, kW1CompoundHash, key + "-2-X" + hash_of("CARVEOL")},
      {key.c_str(), "(+)-Carveol", 0, kW1CompoundHash, key + "-0-X" + hash_of("+CARVEOL")},
      {key.c_str(), "Ethanol", 0xFD050F80u, kW1CompoundHash, key + "-0-X" + hash_of("ETHANOL")},
      {key.c_str(), "", 0, kW1CompoundHash, key + "-0-X" + hash_of("")},
      {complete.c_str(), "Ethanol", 64175, kW1CompoundHash, complete},  // a complete hash stays
      {"SHORT", "Ethanol", 64175, kW1CompoundHash, std::string(41, ' ')},
      {"", "Ethanol", 64175, kW1CompoundHash, std::string(41, ' ')},
      {key.c_str(), "Ethanol", 64175, 0, key},  // option off
  };
  for (const Case& c : cases) {
    Record rec;
    rec.names(c.names);
    rec->nCas = c.cas;
    std::snprintf(rec->COMPOUND_HASH, sizeof rec->COMPOUND_HASH, "%s", c.hash);
    const std::string text = write(kTextOutputMsp, rec, words(0, c.w1));
    // Read from the record and not from the file, since the completed hash is stored there before
    // it is written.
    EXPECT_EQ(std::string(rec->COMPOUND_HASH), c.expected) << c.names << " " << c.cas;
    EXPECT_TRUE(has_line(text, "COMPOUND_HASH: " + c.expected)) << text;
  }
  // Without the hash routine the name-hash suffix is not added.
  g_pfnHashName = nullptr;
  Record rec;
  rec.names("Ethanol");
  // No CAS number is set, so the suffix would need the name hash. Without the routine the key must
  // stay as it is, neither completed nor blanked.
  std::strcpy(rec->COMPOUND_HASH, key.c_str());
  write(kTextOutputMsp, rec, words(0, kW1CompoundHash));
  EXPECT_EQ(std::string(rec->COMPOUND_HASH), key);
}

TEST_F(RecordWriters, MissingStreamOrPeakArrays) {
  Record rec;
  rec.names("X");
  const JobOptionWords w = words();
  // Without a stream the writers return 0, where a written record returns 1.
  EXPECT_EQ(write_msp_record(nullptr, 0, 0, nullptr, nullptr, rec.r, nullptr, &w), 0);
  EXPECT_EQ(write_sdf_record(nullptr, 0, 0, nullptr, nullptr, rec.r, nullptr, nullptr, nullptr, &w), 0);
  // No peak arrays: the record is written without peaks.
  TempDir dir;
  TextFile* f = text_file_open(dir.file("o.msp").c_str(), "w");
  // The count says 5 but there are no arrays, so the writer must treat the record as one with 0
  // peaks instead of reading through null.
  EXPECT_EQ(write_text_record(kTextOutputMsp, f, 1, 0, 5, nullptr, nullptr, rec.r, nullptr, nullptr, "", nullptr, &w),
            1);
  text_file_close(f);
  EXPECT_NE(testing_support::read_file(dir.file("o.msp")).find("Num peaks: 0\n\n"), std::string::npos);
}

}  // namespace

namespace {

// A text record from raw bytes (its length is the byte count).
struct RawText {
  std::vector<char> bytes;
  // Lays out the length and then the text as in AccuratePeakText, with nothing behind the last
  // byte. A list without its closing NUL thus really ends at the end of the block.
  explicit RawText(const std::string& text) : bytes(sizeof(int32_t) + text.size()) {
    // Counts a closing NUL if the text has one, where Annotated leaves it out of the length.
    const int32_t length = static_cast<int32_t>(text.size());
    std::memcpy(bytes.data(), &length, sizeof length);
    std::memcpy(bytes.data() + sizeof length, text.data(), text.size());
  }
  // The result points into bytes, so the RawText object has to outlive it.
  const AccuratePeakText* get() const { return reinterpret_cast<const AccuratePeakText*>(bytes.data()); }
};

// n lines "41\t9" (5 bytes each with the NUL).
std::string short_lines(int n) {
  std::string s;
  // The NUL is added as a character, because a string built from a literal would end before it.
  for (int i = 0; i < n; ++i) s += std::string("41\t9") + '\0';
  return s;
}

}  // namespace

TEST(AnnotatedLineCount, EndsAtAnEmptyLineOrALineWithoutItsNulTable) {
  using std::string;
  // Built with a count, since a string made from the literal "\0" would be empty.
  const string nul(1, '\0');
  struct Case {
    // Five bytes per short line do not divide sixteen, so with 40 of them the line ends fall at
    // changing places within the steps.
    string text;
    int lines;
  };
  const Case cases[] = {
      {nul, 0},
      {"41\t9", 0},                                    // no NUL ends the only line
      {"41\t9" + nul, 1},                              // the end follows the NUL
      {"41\t9" + nul + nul, 1},
      {short_lines(3) + nul, 3},
      {short_lines(3) + "50\t1", 3},                   // the last line has no NUL
      {short_lines(3) + nul + short_lines(2) + nul, 3}, // lines after the empty one are not counted
      // The empty line right at, before and after the 16-byte steps.
      {short_lines(3) + nul + string(40, 'x') + nul + nul, 3},  // 15 bytes, then the empty line
      {string(15, 'x') + nul + nul + short_lines(4) + nul, 1},  // pair at bytes 15 and 16
      {string(16, 'x') + nul + nul + short_lines(4) + nul, 1},  // pair at bytes 16 and 17
      {string(14, 'x') + nul + nul + short_lines(4) + nul, 1},  // pair at bytes 14 and 15
      {short_lines(40) + nul, 40},
      {short_lines(40) + "50\t1", 40},
      {short_lines(40), 40},
  };
  for (const Case& c : cases) {
    const RawText raw(c.text);
    EXPECT_EQ(record_writer::annotated_line_count(raw.get()), c.lines) << c.text.size() << " bytes";
  }
  // A missing list counts as one without lines.
  EXPECT_EQ(record_writer::annotated_line_count(nullptr), 0);
}

// Runs of plain lines are converted sixteen bytes at a time, any other line
// one by one: the output is the same wherever a run starts or stops.
TEST_F(RecordWriters, AnnotatedPeaksAcrossPlainRunsTable) {
  using std::string;
  const string nul(1, '\0');
  // One input line with its two expected forms. msp includes the line break so that a line that is
  // left out can be an empty string; sdf does not, and the break is added when the texts are put
  // together.
  struct Line {
    string in;   // the line's text (its NUL follows)
    string msp;  // as the MSP writer puts it ("" = left out)
    string sdf;  // as the SDFile writer puts it
  };
  const Line plain{"41\t9", "41 9\n", "41 9"};
  const Line wide{"123.4567\t9999.5", "123.4567 9999.5\n", "123.4567 9999.5"};
  // The blank and the tab before "ion" are dropped by the MSP writer and kept inside the quotes by
  // the SDFile writer.
  const Line noted{"43.0178\t999\t \tion", "43.0178 999 \"ion\"\n", "43.0178 999 \" \tion\""};
  // Has no second field: the MSP writer leaves it out, the SDFile writer puts it out as it stands,
  // and both count it.
  const Line bare{"57.07", "", "57.07"};
  // The first field is empty, so the tab at the start becomes a leading blank and the line still
  // counts as one with two fields.
  const Line empty_field{"\t7", " 7\n", " 7"};
  auto repeat = [](const Line& l, int n) { return std::vector<Line>(static_cast<size_t>(n), l); };
  auto join = [](std::initializer_list<std::vector<Line>> parts) {
    std::vector<Line> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    std::vector<Line> lines;
    // Decides how the list ends: a NUL makes an empty line, no bytes at all leave the end to the
    // length, and text without a NUL is a last line that is not counted.
    string tail;  // bytes after the counted lines
  };
  std::vector<Case> cases = {
      {repeat(plain, 40), nul},
      {repeat(wide, 9), ""},
      {join({repeat(plain, 3), {plain}}), "50\t1"},                       // the last line has no NUL
      {join({repeat(plain, 10), repeat(noted, 3), repeat(plain, 20)}), nul},  // annotated lines, then plain again
      {join({repeat(plain, 7), {bare}, repeat(plain, 9), {bare, bare}, repeat(wide, 4)}), nul},
      {join({repeat(empty_field, 12), {noted}, repeat(empty_field, 12)}), nul},
      {repeat(plain, 12), nul + short_lines(8) + nul},  // the lines after the empty one are not written
      // The list ends at an empty line or at a line without its NUL after
      // lines taken one by one, too.
      {repeat(noted, 3), nul + short_lines(8) + nul},
      {join({{plain}, repeat(noted, 2)}), "50\t1\tion"},
      {repeat(noted, 2), "50\t1"},
      {repeat(noted, 2), "57.07"},
      {join({repeat(noted, 2), {bare}}), "5"},
  };
  // One annotated or bare line at every offset within the sixteen-byte steps.
  for (int n = 0; n < 18; ++n) {
    // A plain line takes 5 bytes with its NUL, and 5 and 16 have no common factor, so the first
    // sixteen values of n put the annotated line at sixteen different offsets within a step.
    cases.push_back({join({repeat(plain, n), {noted}, repeat(plain, 8)}), nul});
    // A wide line is exactly 16 bytes with its NUL, so here the bare line follows n full steps.
    cases.push_back({join({repeat(wide, n), {bare}, repeat(plain, 8)}), nul});
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    string text, msp, sdf;
    for (const Line& l : cases[c].lines) {
      text += l.in + nul;
      msp += l.msp;
      sdf += l.sdf + "\n";
    }
    const RawText raw(text + cases[c].tail);
    // Counts the bare lines too, although the MSP text does not contain them.
    const string count = std::to_string(cases[c].lines.size());
    Record rec;
    rec.names("X");
    const AccuratePeakText* list = raw.get();
    // One peak, so that the list never has fewer lines than there are peaks and is the one chosen.
    const string msp_text = write_msp(rec, words(kW0ExactMzText), Peaks(1), 0, list);
    // The extra line break at the end is the record's blank line. Matching it right after the
    // expected lines shows that nothing from the tail was written.
    EXPECT_NE(msp_text.find("Num peaks: " + count + "\n" + msp + "\n"), string::npos)
        << "case " << c << "\n" << msp_text;
    const string sdf_text = write_sdf(rec, words(kW0ExactMzText), Peaks(1), 0, list);
    EXPECT_NE(sdf_text.find(">  <NUM PEAKS>\n" + count + "\n\n>  <MASS SPECTRAL PEAKS>\n" + sdf + "\n$$$$\n"),
              string::npos)
        << "case " << c << "\n" << sdf_text;
  }
  // A long list is written even with fewer lines than peaks: its count has
  // fewer digits than the peak count; beyond the file buffer's size the
  // list goes through a section buffer.
  for (int32_t length : {93334, 300000}) {
    Annotated long_list({"41.0386\t120", "42\t7"}, length);
    Record rec;
    rec.names("X");
    // Two lines against twelve peaks would normally select the peak pairs; the length of the list
    // overrides that.
    const string msp_text = write_msp(rec, words(kW0ExactMzText), Peaks(12), 0, long_list.p);
    EXPECT_NE(msp_text.find("Num peaks: 2\n41.0386 120\n42 7\n\n"), string::npos) << length;
    const string sdf_text = write_sdf(rec, words(kW0ExactMzText), Peaks(12), 0, long_list.p);
    EXPECT_NE(sdf_text.find(">  <NUM PEAKS>\n2\n\n>  <MASS SPECTRAL PEAKS>\n41.0386 120\n42 7\n\n$$$$\n"),
              string::npos)
        << length;
  }
  // The sixteen-byte path itself stops at whole lines and at the line limit.
  const string text = short_lines(10);
  for (int limit : {0, 3, 4, 10}) {
    // Ten converted lines need 50 bytes, so there is room left for a sixteen-byte store that
    // reaches past the last line.
    char out[64];
    int lines = -1;
    size_t stop = 0;
    const size_t n = record_writer::convert_plain_peak_lines(out, text.data(), text.size(), limit, &lines, &stop);
    // The converter may stop before the limit and leave the rest to the line-by-line path. The
    // text expected below is therefore built from the number of lines it reports.
    EXPECT_LE(lines, limit);
    // "41 9" and its line break are five characters, so any other size would mean that a line was
    // cut in the middle.
    EXPECT_EQ(n, static_cast<size_t>(lines) * 5) << limit;
    string expected;
    for (int i = 0; i < lines; ++i) expected += "41 9\n";
    EXPECT_EQ(string(out, n), expected) << limit;
  }
}

// Fixed-point numbers go through a quick path for the usual values; every
// value must print as "%.*f" prints it, most of all near the halves where the
// quick path hands over to the general one.
TEST(ToCharsFixed, SameTextAsTheFormatter) {
  // Hand-picked values: exact ties such as 0.125 at two places, decimals such as 2.675 that binary
  // cannot hold exactly, negative values that round to zero but keep their sign, carries such as
  // 999.9995, and very large and very small numbers.
  std::vector<std::pair<double, int>> cases = {
      {0.125, 2},   {0.375, 2},        {2.675, 2},  {1.005, 2},    {0.5, 0},       {1.5, 0},
      {2.5, 0},     {-2.5, 0},         {-0.0, 2},   {-0.001, 2},   {0.0, 0},       {-0.4, 0},
      {999.9995, 3}, {999999.9999996, 6}, {9.5, 0}, {99.95, 1},    {1e15, 0},      {999999999999999.0, 0},
      {1e14 + 0.5, 1}, {4503599627370495.5, 0}, {1e-300, 9}, {5e-324, 3}, {123456.789, 9}, {0.1, 9},
      {292.5, 2},   {2770.0, 3},       {435.253534, 6}, {-300.0, 2}, {1e20, 2},     {0.05, 1},
  };
  // Values of every size with few decimals (as read from texts) and exact
  // halves of the last place, each at every precision.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainders are taken.
    return seed >> 11;
  };
  for (int i = 0; i < 20000; ++i) {
    const int places = static_cast<int>(next() % 10);
    // From 0.001 to 100000000, so that the values spread over many sizes.
    const double scale = std::pow(10.0, static_cast<double>(next() % 12) - 3);
    double v = static_cast<double>(next() % 2000000) / std::pow(10.0, places) * scale;
    // 1.234 becomes 123.5 / 100 = 1.235, which is a half when printed with two decimals.
    if (next() % 3 == 0) v = (std::floor(v * 100) + 0.5) / 100;  // a half of the second place
    if (next() % 2) v = -v;
    // The precision is drawn apart from the number of places in the value, so some texts are
    // rounded and others filled up with zeros.
    cases.emplace_back(v, static_cast<int>(next() % 10));
  }
  for (const auto& [value, decimals] : cases) {
    char expected[512];
    // The C library's own text is the reference, so the test needs no results worked out by hand.
    std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
    char text[512];
    const std::to_chars_result r = record_writer::to_chars_fixed(text, text + sizeof text, value, decimals);
    // ASSERT stops at the first bad value instead of reporting thousands of them.
    ASSERT_EQ(r.ec, std::errc());
    // to_chars writes no closing NUL, so the text is taken up to r.ptr.
    ASSERT_EQ(std::string(text, r.ptr), expected) << value << " with " << decimals;
  }
}
