/*
 * Reads MSP text, from real files and from short strings written to a temporary directory, and
 * compares the records with what the text declares. Input opens a file as a line source, and
 * read_all calls read_text_spec until the result is no longer positive, copying each record out
 * because the next call refills the same one. Real files are checked against a separate, simpler
 * scan that does not use the reader. Log messages are part of the expected results, so a
 * LogCapture has to exist before the read whose messages are checked.
 */
#include "formats/msp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/text_spectra.h"
#include "platform/ascii.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using Peaks = std::vector<std::pair<int, int>>;

const std::string kData = MORVADEL_TEST_DATA;

using Record = InputSpectrumHolder;

// One record as read, for comparisons.
struct Got {
  // names is the whole names text: the compound name, then further entries, each introduced by "
  // $$ ".
  std::string names, formula, comment;
  uint32_t cas = 0, regno = 0, mw = 0;
  Peaks peaks;
};

// Cuts the names text at the first separator, so "ACar 4:0 $$ $:04232.1543" gives "ACar 4:0". A
// text without a separator is returned whole.
std::string first_name(const std::string& names) {
  const size_t at = names.find(" $$ ");
  return at == std::string::npos ? names : names.substr(0, at);
}

// An open file as a line source.
class Input {
 public:
  // Members are initialised in the order they are declared, so f_ has to stay above src_: the line
  // source is built from the file handle. A failed open leaves f_ null, which ok() reports; ask it
  // before reading.
  explicit Input(const std::string& path) : f_(text_file_open(path.c_str(), "r")), src_(line_source_from_file(f_)) {}
  ~Input() {
    if (f_) text_file_close(f_);
  }
  // The destructor closes f_, so a copy would close the same file a second time.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  bool ok() const { return f_ != nullptr; }
  LineSource* src() { return &src_; }
  int64_t tell() const { return text_file_tell(f_); }

 private:
  TextFile* f_;
  LineSource src_;
};

// Reads every record through the dispatcher. form: 0 detect.
std::vector<Got> read_all(const std::string& path, TextReadOptions opt = {}, int* form_out = nullptr,
                          int* rejected = nullptr, int expect_form = -1) {
  std::vector<Got> out;
  Input input(path);
  EXPECT_TRUE(input.ok()) << path;
  if (!input.ok()) return out;
  Record rec;
  // form and counter live outside the loop. The form recognised on the first record is passed back
  // in for the later ones, and the rejected records add up over the whole input.
  int form = 0, counter = 0, n;
  while ((n = read_text_spec(input.src(), rec.get(), &form, opt, &counter)) > 0) {
    // Everything is copied into the Got, since rec is filled again by the next call and its texts
    // would change under a pointer.
    Got g;
    g.names = rec->szNames;
    g.formula = rec->formula;
    g.comment = rec->v.n1.comment;
    g.cas = rec->casno;
    g.regno = rec->specno;
    g.mw = rec->mw;
    // The result of a successful read is the number of peaks stored, so the two must agree for
    // each record.
    EXPECT_EQ(static_cast<uint32_t>(n), rec->nPeaks);
    for (uint32_t i = 0; i < rec->nPeaks; ++i) g.peaks.emplace_back(rec->anMz[i], rec->anAbund[i]);
    out.push_back(std::move(g));
    // Ends the loop if a reader keeps returning records without reaching the end of the input;
    // otherwise such a fault would hang the test and fill the memory.
    if (out.size() > 100000) break;
  }
  if (form_out) *form_out = form;
  if (rejected) *rejected = counter;
  if (expect_form >= 0) {
    EXPECT_EQ(expect_form, form);
  }
  return out;
}

std::vector<Got> read_text(const std::string& text, TextReadOptions opt = {}, int* form_out = nullptr,
                           int* rejected = nullptr) {
  // The directory has to outlive the read. The records returned hold their own copies, so they
  // stay valid after it is gone.
  TempDir dir;
  testing_support::write_file(dir.file("in.msp"), text);
  return read_all(dir.file("in.msp"), opt, form_out, rejected);
}

// What an MSP file holds, found without the reader: each record's name and
// declared peak count.
struct Declared {
  std::string name;
  // -1 means that no "Num Peaks" line was seen after the name, which differs from a declared 0.
  long peaks = -1;
};
// Goes through the text line by line: a name line opens a new entry, and a peak count line fills
// the latest one. A count before the first name is ignored, and a second count for the same name
// replaces the first.
std::vector<Declared> declared_records(const std::string& path) {
  std::vector<Declared> recs;
  std::string text = testing_support::read_file(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // The last line may lack a newline. It then reaches to the end of the text, and at becomes
    // size + 1, which ends the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == '\r') line.erase(0, 1);
    // Keys match in any case, as files write both "Name:" and "NAME:". The 5 here and the 10
    // further down are the lengths of "name:" and "num peaks:".
    if (ascii::starts_with_nocase(line, "name:")) {
      std::string name = line.substr(5);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
      // An empty name takes the text the reader puts in its place, so that both sides compare
      // equal.
      recs.push_back({name.empty() ? "<No Name>" : name, -1});
    } else if (ascii::starts_with_nocase(line, "num peaks:") && !recs.empty()) {
      recs.back().peaks = std::strtol(line.c_str() + 10, nullptr, 10);
    }
  }
  return recs;
}

// ---- every record of the real files ------------------------------------------

TEST(MspRealFiles, EveryNameRecordIsReadWithItsNameAndPeaks) {
  const char* files[] = {"Hydrogen_chloride.msp",
                         "MSDIAL-TandemMassSpectralAtlas-VS68-Neg-Test.msp",
                         "MSMS-Neg-Vaniya-Fiehn_Natural_Products_test.msp",
                         "MoNA-export-GC-MS-first10.msp",
                         "edge_golm.msp",
                         "first-export-LipidBlast.msp",
                         "golm.msp",
                         "massbank_five_spectra.msp",
                         "minimona.msp",
                         "msdial_pos.msp",
                         "multiline_semicolon.msp",
                         "rcx_gc-ei_ms_20201028_perylene.msp",
                         "riken_style_five_spectra.msp",
                         "small-export-LipidBlast.msp",
                         "test_gcms_metabolomics.msp",
                         "test_spectra_collection.msp"};
  LogCapture log(3);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = kData + "/msp/" + file;
    const std::vector<Declared> want = declared_records(path);
    // Without a declared record there would be nothing to compare, and the loop over the records
    // would pass without checking anything.
    ASSERT_FALSE(want.empty());
    int form = -1, rejected = -1;
    const std::vector<Got> got = read_all(path, {}, &form, &rejected);
    EXPECT_EQ(kTextFormMsp, form);
    // Records with "Num Peaks: 0" are read and dropped by the no-peak rule.
    std::vector<Declared> kept;
    int zero = 0;
    for (const Declared& d : want) {
      if (d.peaks == 0) ++zero;
      else kept.push_back(d);
    }
    // The rejected records must be exactly as many as those declared with 0 peaks. A record lost
    // for another reason shows up here or in the size check that follows.
    EXPECT_EQ(zero, rejected);
    // This has to stop the test on a mismatch, because the loop uses positions in got as indexes
    // into kept.
    ASSERT_EQ(kept.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(kept[i].name, first_name(got[i].names)) << "record " << i;
      EXPECT_GT(got[i].peaks.size(), 0u) << "record " << i;
      // Fewer peaks than declared are allowed, since pairs with zero abundance are dropped; more
      // are not. A name without a count line keeps -1 and fails here, so each kept record of these
      // files needs its count.
      EXPECT_LE(static_cast<long>(got[i].peaks.size()), kept[i].peaks) << "record " << i;
    }
  }
}

TEST(MspRealFiles, FieldsOfTheFiles) {
  {
    const auto got = read_all(kData + "/msp/edge_golm.msp");
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(55493919u, got[0].cas);
    EXPECT_EQ("C6H13NO3Si", got[0].formula);
    EXPECT_EQ(175u, got[0].mw);  // "175,258": the comma ends the token
    EXPECT_EQ(26u, got[0].peaks.size());
    EXPECT_EQ((std::pair<int, int>(85, 201)), got[0].peaks[0]);
    EXPECT_EQ((std::pair<int, int>(160, 999)), got[0].peaks[22]);
    EXPECT_NE(std::string::npos, got[0].comment.find("consensus spectrum of 2 spectra"));
  }
  {
    // Mixed line ends, a leading empty line and a final lone CR.
    const auto got = read_all(kData + "/msp/first-export-LipidBlast.msp");
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("ACar 4:0", first_name(got[0].names));
    // A tagged entry is "$:", two digits for the tag and then the value with nothing between them.
    // "$:04232.1543" is therefore tag 04 with the value 232.1543, and not a number starting with
    // 04232.
    EXPECT_NE(std::string::npos, got[0].names.find(" $$ $:04232.1543"));
    EXPECT_NE(std::string::npos, got[0].names.find(" $$ $:03[M]+"));
    EXPECT_NE(std::string::npos, got[0].names.find(" $$ $:28QWYFHHGCZUCMBN-UHFFFAOYSA-O"));
    EXPECT_EQ((Peaks{{85, 800}, {232, 999}}), got[0].peaks);
  }
  {
    // Keys written before the NAME line belong to the record.
    const auto got = read_all(kData + "/msp/riken_style_five_spectra.msp");
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ("ADP", first_name(got[0].names));
    EXPECT_EQ("C10H15N5O10P2", got[0].formula);
    EXPECT_NE(std::string::npos, got[0].names.find(" $$ $:28XTWYTFMLZFPYCI-UHFFFAOYSA-N"));
    EXPECT_NE(std::string::npos, got[0].names.find(" $$ $:04428.31"));
    EXPECT_EQ((Peaks{{135, 83}, {136, 999}}), got[0].peaks);
    EXPECT_EQ("C6H6O4", got[1].formula);
    EXPECT_NE(std::string::npos, got[1].names.find(" $$ $:03[M-H]-"));
  }
  {
    const auto got = read_all(kData + "/msp/multiline_semicolon.msp");
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ((std::pair<int, int>(25, 17)), got[0].peaks[0]);  // zero abundances dropped
    EXPECT_EQ(10u, got[1].peaks.size());
    EXPECT_EQ((std::pair<int, int>(40, 999)), got[1].peaks[0]);
  }
}

// ---- edge cases of the MSP form -------------------------------------------------

TEST(MspEdgeCases, NamesKeysAndValues) {
  struct Case {
    const char* what;
    const char* text;
    const char* names;    // expected names text ("" = not checked)
    const char* formula;  // expected formula (null = not checked)
    uint32_t cas, regno;  // expected (0xFFFFFFFF = not checked)
  };
  // CAS numbers compare as integers without their hyphens, so 50-00-0 is 50000. COMPOUND_REP 7 is
  // stored negated in the same unsigned field, as 0u - 7u = 4294967289. kAny equals 0u - 1u, so a
  // case expecting compound number 1 would not be checked at all.
  constexpr uint32_t kAny = 0xFFFFFFFF;
  const Case cases[] = {
      {"empty name", "Name:\nNum Peaks: 1\n57 100\n", "<No Name>", nullptr, kAny, kAny},
      {"NAMES is a key of no row", "Name: A\nNAMES: B\nNum Peaks: 1\n57 100\n", "A", nullptr, kAny, kAny},
      {"two keys on one line", "Name: A\nCAS#: 50-00-0; VORNNO: 12345\nNum Peaks: 1\n57 100\n", "A", nullptr,
       50000, 12345},
      {"formula", "Name: A\nFormula: C2H6O\nNum Peaks: 1\n57 100\n", "A", "C2H6O", kAny, kAny},
      {"formula cut at a parenthesis", "Name: A\nFormula: C6H5(CH3)\nNum Peaks: 1\n57 100\n", "A", "C6H5", kAny,
       kAny},
      {"tagged keys", "Name: A\nPrecursor_type: [M+H]+\nPrecursorMZ: 100.5\nRI=1234\nNum Peaks: 1\n57 100\n",
       "A $$ $:03[M+H]+ $$ $:04100.5 $$ $:291234", nullptr, kAny, kAny},
      {"duplicate tagged key dropped", "Name: A\nRI: 1\nRI: 2\nNum Peaks: 1\n57 100\n", "A $$ $:291", nullptr,
       kAny, kAny},
      {"negative CAS is a compound number", "Name: A\nCOMPOUND_REP: 7\nNum Peaks: 1\n57 100\n", "A", nullptr,
       0u - 7u, kAny},
      {"blank name padding", "NAME:   Methane  \nNum Peaks: 1\n16 100\n", "Methane", nullptr, kAny, kAny},
  };
  LogCapture log(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = read_text(c.text);
    ASSERT_EQ(1u, got.size());
    // An empty names text switches the check off, while the formula uses null for that, so a case
    // can still expect an empty formula.
    if (*c.names) {
      EXPECT_EQ(c.names, got[0].names);
    }
    if (c.formula) {
      EXPECT_EQ(c.formula, got[0].formula);
    }
    if (c.cas != kAny) {
      EXPECT_EQ(c.cas, got[0].cas);
    }
    if (c.regno != kAny) {
      EXPECT_EQ(c.regno, got[0].regno);
    }
  }
}

TEST(MspEdgeCases, PeakLineForms) {
  struct Case {
    const char* what;
    const char* peaks;
    // Abundances are scaled so that the largest becomes 999 and then rounded: with 100 as the
    // largest, 50 gives 50 * 999 / 100 = 499.5, stored as 500.
    Peaks want;
  };
  const Case cases[] = {
      {"blank pairs", "57 100\n58 50\n", {{57, 999}, {58, 500}}},
      {"colon pairs", "57:100 58:50\n", {{57, 999}, {58, 500}}},
      {"parenthesised pairs", "(57 100) (58 50)\n", {{57, 999}, {58, 500}}},
      {"semicolon-ended pairs", "57 100; 58 50;\n", {{57, 999}, {58, 500}}},
      {"quoted annotations", "57\t100\t\"a b\"\n58\t50\t\"c\"\n", {{57, 999}, {58, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A second record follows each list to show that reading the pairs stops in time, whatever
    // their layout, and leaves the next name line unread.
    const auto got = read_text(std::string("Name: A\nNum Peaks: 2\n") + c.peaks + "Name: B\nNum Peaks: 1\n1 1\n");
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(c.want, got[0].peaks);
    EXPECT_EQ("B", got[1].names);
  }
}

TEST(MspEdgeCases, DeclaredCountDiffersFromPairs) {
  LogCapture log(3);
  // Ten peaks are declared but only eight lines stand before "Name: B". The name line has to end
  // the list; otherwise B would be lost in the search for the two others.
  const auto got = read_text(
      "Name: A\nNum Peaks: 10\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\nName: B\nNum Peaks: 1\n9 9\n");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(8u, got[0].peaks.size());
  EXPECT_EQ("B", got[1].names);
  EXPECT_NE(std::string::npos, log.text().find("Found 8 peaks instead of Num peaks = 10"));
}

TEST(MspEdgeCases, NegativePeakCountIsReportedAsWritten) {
  LogCapture log(3);
  const auto got = read_text("Name: A\nNum Peaks: -5\n1 1\n2 2\n\nName: B\nNum Peaks: 1\n9 9\n");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(2u, got[0].peaks.size());  // read as a list without a declared count
  EXPECT_NE(std::string::npos, log.text().find("Unacceptable number of peaks=-5 ignored")) << log.text();
  // The number must be reported with its sign; a message about 5 peaks would mean that the minus
  // was dropped on the way.
  EXPECT_EQ(std::string::npos, log.text().find("Num peaks = 5"));
}

TEST(MspEdgeCases, RecordsWithoutPeaks) {
  // End of input before the peak count line: the record is rejected with its
  // position, and only then does the input end.
  {
    LogCapture log(3);
    TempDir dir;
    testing_support::write_file(dir.file("a.msp"), "Name: A\nNum Peaks: 1\n57 100\nName: B\nFormula: CH4\n");
    Input in(dir.file("a.msp"));
    Record rec;
    MspReaderOptions opt;
    opt.bResync = true;
    // The state is handed to each of the three calls, and after a rejection it holds the position
    // where the rejected record begins.
    MspReaderState st;
    EXPECT_EQ(1, read_msp_spec(in.src(), rec.get(), opt, &st));
    // read_msp_spec is called directly here, so the test empties the record between calls. The
    // tests that go through read_text_spec pass the same record again without doing so.
    reset_input_spectrum(rec.get());
    EXPECT_EQ(kRecordRejected, read_msp_spec(in.src(), rec.get(), opt, &st));
    // The first record takes 8 + 13 + 7 = 28 bytes with its line ends, so "Name: B" begins at
    // offset 28.
    EXPECT_EQ(28, st.llRecordPos);
    reset_input_spectrum(rec.get());
    EXPECT_EQ(0, read_msp_spec(in.src(), rec.get(), opt, &st));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("MSP record \"B\" at input position 28 has no \"Num Peaks\" line: the input ends"));
    EXPECT_NE(std::string::npos, text.find("Spectrum has no peaks. Spectrum ignored."));
  }
  // A peak count of 0: rejected, or one zero peak with the zero-peaks switch.
  {
    const std::string text = "Name: A\nNum Peaks: 0\n\nName: B\nNum Peaks: 1\n57 100\n";
    int rejected = 0;
    auto got = read_text(text, {}, nullptr, &rejected);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("B", got[0].names);
    EXPECT_EQ(1, rejected);
    TextReadOptions zero;
    zero.msp.bZeroPeaks = true;
    got = read_text(text, zero, nullptr, &rejected);
    ASSERT_EQ(2u, got.size());
    // The single peak at 0 with abundance 0 makes the result 1. A result of 0 would mean the end
    // of the input, and read_all would stop before B.
    EXPECT_EQ((Peaks{{0, 0}}), got[0].peaks);
  }
  // Without retry the rejected record is handed to the caller.
  {
    TempDir dir;
    testing_support::write_file(dir.file("a.msp"), "Name: A\nNum Peaks: 0\nName: B\nNum Peaks: 1\n57 100\n");
    Input in(dir.file("a.msp"));
    Record rec;
    TextReadOptions opt;
    // By default the dispatcher counts a rejected record and goes on to the next one. With the
    // switch off it returns kRecordRejected, and the following call continues with B. The counter
    // may be null.
    opt.bRetryRejected = false;
    int form = kTextFormMsp;
    EXPECT_EQ(kRecordRejected, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
    EXPECT_EQ(1, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
    EXPECT_STREQ("B", rec->szNames);
    EXPECT_EQ(0, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
  }
}

TEST(MspEdgeCases, FourEmptyLinesEndTheRecordNotTheInput) {
  LogCapture log(3);
  int rejected = 0;
  // Of the five newlines after CH4, the first ends the formula line and the other four are the
  // empty lines. A is given up there for lack of a peak count, but reading goes on and finds B.
  const auto got = read_text("Name: A\nFormula: CH4\n\n\n\n\nName: B\nNum Peaks: 1\n57 100\n", {}, nullptr, &rejected);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("B", got[0].names);
  EXPECT_EQ(1, rejected);
  EXPECT_NE(std::string::npos, log.text().find("four empty lines follow"));
}

TEST(MspEdgeCases, ReadPositionEndsWhereTheNextRecordBegins) {
  TempDir dir;
  const std::string text = "Name: A\nNum Peaks: 2\n57 100\n58 50\n\nName: B\nComment: x\nNum Peaks: 1\n57 100\n";
  testing_support::write_file(dir.file("a.msp"), text);
  Input in(dir.file("a.msp"));
  Record rec;
  int form = 0;
  TextReadOptions opt;
  ASSERT_EQ(2, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
  // The reader stops as soon as the two declared pairs are read: 8 + 13 + 7 + 6 = 34 bytes. That
  // is the start of the empty line, whose newline is the one found by the search for "\nName: B".
  EXPECT_EQ(static_cast<int64_t>(text.find("\nName: B")), in.tell());
  // Reading again from a saved position gives the same record.
  LineSourcePos pos;
  line_source_tell(in.src(), &pos);
  ASSERT_EQ(1, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
  EXPECT_STREQ("B", rec->szNames);
  // Seeking returns 0 on success. The form found earlier stays in use, so the second read of B
  // starts from the same conditions as the first.
  ASSERT_EQ(0, line_source_seek(in.src(), &pos));
  ASSERT_EQ(1, read_text_spec(in.src(), rec.get(), &form, opt, nullptr));
  EXPECT_STREQ("B", rec->szNames);
  EXPECT_STREQ("x", rec->v.n1.comment);
}

// ---- a record reused after a large one ------------------------------------------

// Everything a record holds, as bytes: the fixed part with the owned pointers
// left out, the names past their terminator left out (they are a text) and
// the peak table past its count left out (only nPeaks entries are read),
// followed by the contents of the owned blocks.
std::string record_contents(const InputSpectrum* in) {
  // The copy is plain memory filled by memcpy, so no constructor or destructor runs on it, and
  // freeing it leaves the owned blocks with the original record. The bytes are compared as they
  // are, so fields the tests do not name are covered too.
  InputSpectrum* copy = static_cast<InputSpectrum*>(std::malloc(sizeof(InputSpectrum)));
  std::memcpy(static_cast<void*>(copy), in, sizeof *in);
  const size_t names = strnlen(copy->szNames, sizeof copy->szNames);
  std::memset(copy->szNames + names, 0, sizeof copy->szNames - names);
  // The count is limited to the table size, so that a wrong nPeaks cannot make the fills start
  // beyond the end of the arrays.
  const size_t peaks = std::min<size_t>(copy->nPeaks, kMaxPeaks);
  std::fill(copy->anMz + peaks, copy->anMz + kMaxPeaks, 0);
  std::fill(copy->anAbund + peaks, copy->anAbund + kMaxPeaks, 0);
  // Two equal records own different blocks, so their addresses would never match. The pointers are
  // cleared in the copy, and the contents of the blocks are appended from the original instead.
  copy->pAccPeaks = nullptr;
  copy->ridata.pData = nullptr;
  copy->statusLines.pData = nullptr;
  std::string out(reinterpret_cast<const char*>(copy), sizeof *copy);
  std::free(copy);
  if (in->pAccPeaks) out.append(in->pAccPeaks->achText, static_cast<size_t>(in->pAccPeaks->nLength));
  if (in->ridata.pData) out.append(in->ridata.pData, static_cast<size_t>(in->ridata.nSize));
  if (in->statusLines.pData) out.append(in->statusLines.pData, static_cast<size_t>(in->statusLines.nSize));
  return out;
}

TEST(MspRecordReuse, RecordAfterALargeRecordReadsLikeAFreshOne) {
  // The large record fills most of the names text (long synonyms), the
  // comment and the peak table, and has tagged synonyms that are rewritten in
  // place; the small ones are read into the same record afterwards.
  std::string large = "Name: " + std::string(3000, 'L') + "\n";
  // The runs of 's' alone come to 200 * 250 = 50000 characters; with the name and the numbering,
  // the names text passes the size asserted below.
  for (int i = 0; i < 200; ++i) large += "Synonym: synonym " + std::to_string(i) + " " + std::string(250, 's') + "\n";
  large += "Precursor_type: [M+2H]2+\nCharge: 2\nPrecursorMZ: 512.2500\nFormula: C30H50N2O5\nMW: 530\n";
  large += "CAS#: 50-00-0; VORNNO: 777\nComments: " + std::string(1900, 'c') + " |RI:1234 |BP:99.5\n";
  large += "Num Peaks: 2000\n";
  // Each peak has its own whole mass, from 40 to 2039, and a four-digit fraction, from 1000 to
  // 2999. The abundances run from 1 to 997 and start over, so none is zero and dropped for that.
  for (int i = 0; i < 2000; ++i)
    large += std::to_string(40 + i) + "." + std::to_string(1000 + i % 9000) + " " + std::to_string(1 + i % 997) +
             " \"ann " + std::to_string(i) + "\"\n";
  large += "\n";
  const std::string smalls[] = {
      "Name: A\nNum Peaks: 2\n57 100\n58 50\n\n",
      "Name: B\nSynonym: b1\nFormula: CH4\nComments: x\nNum Peaks: 3\n41.0100 10 \"f\"\n43.0200 30\n57 99\n\n",
      "Name: C\nPrecursor_type: [M+H]+\nPrecursorMZ: 101.1\nNum Peaks: 1\n57.5 100\n\n",
  };
  TextReadOptions opt;
  // The synonyms have to be kept here: they make up most of the names text whose length is
  // asserted after the first read.
  opt.msp.bSynonyms = true;
  for (const std::string& small : smalls) {
    TempDir dir;
    testing_support::write_file(dir.file("reused.msp"), large + small);
    testing_support::write_file(dir.file("fresh.msp"), small);
    Input reused_in(dir.file("reused.msp"));
    Input fresh_in(dir.file("fresh.msp"));
    Record reused, fresh;
    int form_reused = 0, form_fresh = 0;
    // These two checks prove that the record really was large. If the first read stored little,
    // nothing could be left over and the comparison would pass without testing anything.
    ASSERT_GT(read_text_spec(reused_in.src(), reused.get(), &form_reused, opt, nullptr), 1000);
    ASSERT_GT(std::strlen(reused->szNames), 50000u);
    const int n = read_text_spec(reused_in.src(), reused.get(), &form_reused, opt, nullptr);
    ASSERT_GT(n, 0);
    ASSERT_EQ(n, read_text_spec(fresh_in.src(), fresh.get(), &form_fresh, opt, nullptr));
    EXPECT_STREQ(fresh->szNames, reused->szNames);
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints the small record's text
    // and not the raw bytes of both records.
    EXPECT_TRUE(record_contents(fresh.get()) == record_contents(reused.get())) << small;

    // The same holds for the output record the input is copied into.
    OutputSpectrumHolder out_reused_holder, out_fresh_holder;
    OutputSpectrum* out_reused = out_reused_holder.get();
    OutputSpectrum* out_fresh = out_fresh_holder.get();
    Record big;
    // szNames has to hold 60001 bytes for this copy, terminator included. The long text goes
    // through out_reused first, so that anything a reset leaves behind would show in the next
    // copy.
    std::strcpy(big->szNames, std::string(60000, 'n').c_str());
    reset_output_spectrum(out_reused);
    copy_spectrum_record(out_reused, big.get(), nullptr, 1, 0, nullptr, 1, 1);
    reset_output_spectrum(out_reused);
    copy_spectrum_record(out_reused, reused.get(), nullptr, 1, 0, nullptr, 1, 1);
    reset_output_spectrum(out_fresh);
    copy_spectrum_record(out_fresh, fresh.get(), nullptr, 1, 0, nullptr, 1, 1);
    // The whole array is compared, past the terminator as well. This is stricter than the check on
    // the input record, which leaves those bytes out, so no trace of the 60000 characters may
    // remain in the output.
    EXPECT_EQ(0, std::memcmp(out_fresh->szNames, out_reused->szNames, sizeof out_fresh->szNames));
    EXPECT_EQ(out_fresh->nPeaks, out_reused->nPeaks);
  }
}

// ---- damaged input ---------------------------------------------------------------

TEST(MspDamagedInput, ThousandRecordsWithThreeDamaged) {
  TempDir dir;
  std::string text;
  // Records are numbered from 1, so the vector has one element more and starts[0] is not used.
  std::vector<int64_t> starts(1001);
  for (int i = 1; i <= 1000; ++i) {
    if (i == 500)
      for (int j = 0; j < 8; ++j) text += "junk line " + std::to_string(j) + " ~~~~\n";
    // Taken after the junk lines are added, so starts[500] is the offset of the name line itself,
    // which is the position the log message gives.
    starts[i] = static_cast<int64_t>(text.size());
    text += "Name: Compound " + std::to_string(i) + "\n";
    text += "Formula: C" + std::to_string(i % 30 + 2) + "H4\n";
    if (i == 10) text += "Comment: " + std::string(5000, 'c') + "\n";
    else text += "Comment: record " + std::to_string(i) + "\n";
    // Record 990 gets no peak count and only one empty line, so the name line of record 991 is
    // what shows that it is incomplete. It is the only one missing from the result: 999 of 1000.
    if (i == 990) {
      text += "MW: 16\n\n";
      continue;
    }
    text += "Num Peaks: 3\n";
    // The third pair shares a line with the second, after a semicolon. For record 1 the pairs are
    // 11 100, 12 50 and 13 25, which scale to 999, 500 and 250.
    text += std::to_string(i % 50 + 10) + " 100\n" + std::to_string(i % 50 + 11) + " 50; " +
            std::to_string(i % 50 + 12) + " 25\n\n";
  }
  testing_support::write_file(dir.file("big.msp"), text);

  LogCapture log(3);
  int rejected = 0;
  const auto got = read_all(dir.file("big.msp"), {}, nullptr, &rejected);
  ASSERT_EQ(999u, got.size());
  EXPECT_EQ(1, rejected);
  // k counts the records read and i those written. They part after 990, so record 991 is found at
  // index 989.
  size_t k = 0;
  for (int i = 1; i <= 1000; ++i) {
    if (i == 990) continue;
    SCOPED_TRACE(i);
    const Got& g = got[k++];
    EXPECT_EQ("Compound " + std::to_string(i), g.names);
    EXPECT_EQ("C" + std::to_string(i % 30 + 2) + "H4", g.formula);
    EXPECT_EQ((Peaks{{i % 50 + 10, 999}, {i % 50 + 11, 500}, {i % 50 + 12, 250}}), g.peaks);
    // The line of record 10 is cut to 2096 characters, which leaves 2096 - 9 = 2087 for the
    // comment after its key. The expected text holds as long as g_nMaxCommentLen is not above
    // that.
    const std::string comment =
        i == 10 ? std::string(static_cast<size_t>(g_nMaxCommentLen), 'c') : "record " + std::to_string(i);
    EXPECT_EQ(comment, g.comment);
  }
  const std::string logged = log.text();
  const int64_t long_line = starts[10] + static_cast<int64_t>(std::string("Name: Compound 10\nFormula: C11H4\n").size());
  EXPECT_NE(std::string::npos, logged.find("MSP line at input position " + std::to_string(long_line) +
                                           " is longer than 2096 characters; it was cut"));
  EXPECT_NE(std::string::npos, logged.find("MSP input: 8 line(s) before the name line at input position " +
                                           std::to_string(starts[500]) + " were skipped"));
  EXPECT_NE(std::string::npos, logged.find("junk line 0 ~~~~"));
  EXPECT_NE(std::string::npos, logged.find("MSP record \"Compound 990\" at input position " +
                                           std::to_string(starts[990]) + " has no \"Num Peaks\" line"));
}

TEST(MspDamagedInput, JunkBeforeTheFirstNameDuringDetection) {
  // Up to five junk lines still let the form be recognised; six do not.
  const std::string rec = "Name: A\nNum Peaks: 1\n57 100\n";
  std::string five, six;
  for (int i = 0; i < 5; ++i) five += "## junk\n";
  six = five + "## junk\n";
  int form = -1;
  EXPECT_EQ(1u, read_text(five + rec, {}, &form).size());
  EXPECT_EQ(kTextFormMsp, form);
  EXPECT_EQ(0u, read_text(six + rec, {}, &form).size());
  // When no form is recognised, the form stays at the detect value and no record comes back.
  EXPECT_EQ(kTextFormDetect, form);
}

TEST(MspDamagedInput, JunkAtTheEndIsLoggedAndEndsTheInput) {
  LogCapture log(3);
  const auto got = read_text("Name: A\nNum Peaks: 1\n57 100\n\n%% trailing garbage\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_NE(std::string::npos, log.text().find("to the end of the input were skipped: \"%% trailing garbage\""));
}

// ---- faults found on real files and hostile input --------------------------------

// The key lines of a record that is rejected (broken by empty lines) do not
// carry over to the next compound; key lines right before a name line stay
// with that record.
TEST(MspDamagedInput, KeysOfABrokenRecordStayWithIt) {
  LogCapture log(3);
  int rejected = 0;
  const std::string text =
      "Name: Good\nNum Peaks: 1\n57 100\n\n"
      "Name: Broken\n\n\n\n\nMW: 300\nCAS#: 50-00-0\nComments: of the broken record\nNum Peaks: 2\n10 100\n20 200\n\n"
      "Name: Next\nNum Peaks: 1\n30 999\n\n"
      "Name: Broken too\n\n\n\n\nMW: 400\nComments: of the second broken record\n\n"
      "CAS#: 71-43-2\nMW: 78\nName: Benzene\nNum Peaks: 1\n78 999\n";
  // Six lines of the first broken record stand before "Name: Next": its MW, CAS and comment, the
  // peak count and two pairs. The empty line after them is not part of the count in the log
  // message.
  const auto got = read_text(text, {}, nullptr, &rejected);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(2, rejected);
  EXPECT_EQ("Next", got[1].names);
  EXPECT_EQ(0u, got[1].mw);
  EXPECT_EQ(0u, got[1].cas);
  EXPECT_EQ("", got[1].comment);
  EXPECT_EQ("Benzene", got[2].names);
  // An empty line parts the leftovers of "Broken too" from the keys of Benzene. MW 400 and the
  // comment above it are dropped, while the CAS number and MW 78 directly before the name line are
  // kept.
  EXPECT_EQ(78u, got[2].mw);
  EXPECT_EQ(71432u, got[2].cas);
  EXPECT_EQ("", got[2].comment);
  // The dropped lines are reported with the junk they stood with.
  EXPECT_NE(std::string::npos,
            log.text().find("MSP input: 6 line(s) before the name line at input position " +
                            std::to_string(text.find("Name: Next")) + " were skipped, from position " +
                            std::to_string(text.find("MW: 300")) + ": \"MW: 300\""))
      << log.text();
}

// A rejected record is reported at the position where it begins: its first
// key line when its name comes later.
TEST(MspDamagedInput, RejectedRecordPositionIsWhereItBegins) {
  LogCapture log(3);
  const std::string text = "NAME: A\nNUM PEAKS: 1\n57 100\n\nINCHIKEY: X\nFORMULA: CH4\nNAME: B\nNUM PEAKS: 0\n\n"
                           "NAME: C\nNUM PEAKS: 1\n57 100\n";
  // A and C are returned; B is rejected for its peak count of 0, and its first key line stands two
  // lines above its name.
  ASSERT_EQ(2u, read_text(text).size());
  EXPECT_NE(std::string::npos,
            log.text().find("Spectrum at input position " + std::to_string(text.find("INCHIKEY")) + " rejected"));
}

// While the form is being detected, lines that MSP does not take are no loss
// (another form reads them): nothing is logged about them.
TEST(MspDamagedInput, DetectionOfAnotherFormLogsNoSkippedLines) {
  LogCapture log(3);
  std::string cards;
  for (int k = 0; k < 13; ++k) cards += k < 2 ? (k == 0 ? "057999" : "058500") : "000000";
  int form = 0;
  const auto got = read_text("Sample compound\n" + cards + "01\n", {}, &form);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kTextFormCards, form);
  EXPECT_EQ(std::string::npos, log.text().find("were skipped"));
}

TEST(MspEdgeCases, EmptyTaggedKeysAreSkipped) {
  Record rec;
  TempDir dir;
  testing_support::write_file(dir.file("a.msp"),
                              "Name: A\nInstrument_type:\nCollision_energy:   \nInstrument: \nNum Peaks: 1\n57 100\n");
  Input in(dir.file("a.msp"));
  int form = 0;
  ASSERT_EQ(1, read_text_spec(in.src(), rec.get(), &form, {}, nullptr));
  // A key with no value, or with blanks only, must not leave a bare tag in the names text.
  EXPECT_STREQ("A", rec->szNames);
  EXPECT_EQ(0, rec->bInstrument);  // none, not "stated but unknown"
}

TEST(MspEdgeCases, FormulaTooLongIsRefusedWithItsReason) {
  LogCapture log(3);
  // A formula over the limit is refused as a whole and not cut, as a shortened formula would
  // describe another compound. The rest of the record is still read.
  const std::string formula = "C" + std::string(100, '1');  // 101 characters
  const auto got = read_text("Name: A\nFormula: " + formula + "\nNum Peaks: 1\n57 100\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("", got[0].formula);
  EXPECT_NE(std::string::npos, log.text().find("Error: Wrong chemical formula=\"" + formula +
                                               "\" ignored: longer than 99 characters"));
}

TEST(MspEdgeCases, CommentCutToItsLimitIsLogged) {
  LogCapture log(4);
  const int saved = g_nMaxCommentLen;
  g_nMaxCommentLen = 20;
  const auto got = read_text("Name: A\nComments: " + std::string(30, 'c') + "  \nNum Peaks: 1\n57 100\n");
  // The limit is a global, so it is restored before the first assertion: a failed ASSERT returns
  // at once and would leave 20 in force for the tests that follow.
  g_nMaxCommentLen = saved;
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(std::string(20, 'c'), got[0].comment);
  // The two blanks at the end of the line do not count: the length reported is 30, not 32.
  EXPECT_NE(std::string::npos, log.text().find("Comment len=30 truncated to 20 characters"));
}

// A "$:21" charge that the precursor type overrules is not written back into
// the names: the record's output reads to itself again.
TEST(MspEdgeCases, ChargeRewrittenToThePrecursorTypeIsDropped) {
  // The charge comes before the precursor type here and after it in the next case, so the result
  // must not depend on the order of the two keys.
  const auto got = read_text("Name: X\ncharge: 1\nPrecursor_type: [M-H]-\nPrecursorMZ: 200.1\nNum Peaks: 1\n57 100\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("X $$ $:03[M-H]- $$ $:04200.1", got[0].names);
  // Agreeing charges were always dropped; a lone charge stays.
  EXPECT_EQ("X $$ $:03[M+H]+",
            read_text("Name: X\nPrecursor_type: [M+H]+\ncharge: 1\nNum Peaks: 1\n57 100\n")[0].names);
  // Tag 21 followed by the value 2; without a precursor type there is nothing to overrule it.
  EXPECT_EQ("X $$ $:212", read_text("Name: X\ncharge: 2\nNum Peaks: 1\n57 100\n")[0].names);
}

// A damaged peak line inside the declared count is skipped with its position;
// the good lines after it stay in the record, and the next record is read.
TEST(MspDamagedInput, DamagedPeakLineInsideTheCountIsSkipped) {
  LogCapture log(3);
  std::string text = "Name: A\nNum Peaks: 6\n41.0 10\n61.028145d 0.726\n43.0 30\n57.0 20abc\n58 40\n59 50\n60 60\n";
  text += "Name: B\nNum Peaks: 1\n57 100\n";
  const auto got = read_text(text);
  ASSERT_EQ(2u, got.size());
  // The largest abundance left is 60, so 10 gives 10 * 999 / 60 = 166.5, stored as 167, and 40
  // gives 666. The line with "20abc" is dropped whole, although its m/z and the digits before the
  // letters could be read.
  EXPECT_EQ((Peaks{{41, 167}, {43, 500}, {58, 666}, {59, 833}, {60, 999}}), got[0].peaks);
  EXPECT_EQ("B", got[1].names);
  const std::string logged = log.text();
  EXPECT_NE(std::string::npos, logged.find("Not found m/z in line <61.028145d 0.726> at input position " +
                                           std::to_string(text.find("61.028145d")) + ". Line ignored."));
  EXPECT_NE(std::string::npos, logged.find("====>Instead of abundance found \"abc\" in <57.0 20abc> at input position " +
                                           std::to_string(text.find("57.0 20abc")) + ". Line ignored."));
}

}  // namespace
