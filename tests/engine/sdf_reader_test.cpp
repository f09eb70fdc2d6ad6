// The SDFile reader with the molfile reader and the item readers installed
// as a run installs them: records with items and peaks, damaged records that
// cost only themselves, values cut with a log line, and the auxiliary SDFile
// (key index, duplicate keys, lookups, a file too large to address).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/process_globals.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hooks.h"
#include "engine/per_spectrum.h"
#include "formats/aux_sdfile.h"
#include "formats/sdf_reader.h"
#include "platform/store/ctree.h"
#include "tests/test_support.h"

using testing_support::count_of;
using testing_support::InputRecord;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A two-atom V2000 molfile whose name line is `name`.
std::string molfile(const std::string& name, const char* second = "O") {
  // Eight lines: three of header, the counts, two atoms, one bond and "M  END". The line counts
  // expected below build on this. V2000 columns are fixed, so `second` has to be a single
  // character.
  return name + "\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
                "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
                "    1.3000    0.7500    0.0000 " + second + "   0  0  0  0  0  0  0  0  0  0  0  0\n"
                "  1  2  1  0  0  0  0\nM  END\n";
}

// A value may hold line breaks and then becomes a value of several lines. The empty line at the
// end closes the item, so a value of one line takes three lines.
std::string item(const std::string& name, const std::string& value) { return "> <" + name + ">\n" + value + "\n\n"; }

// The molfile's name line and the NAME item carry the same text, so these records do not show
// which of the two was used.
std::string record(const std::string& name, const std::string& items = "") {
  return molfile(name) + item("NAME", name) + items + "$$$$\n";
}

// Copies of the fields under test. The record they come from lives for one turn of the reading
// loop only.
struct ReadRecord {
  int result = 0;
  std::string names;
  uint32_t cas = 0;
  uint32_t peaks = 0;
  std::string key;
  std::string comment;
  size_t lines = 0;
};

// Installs the readers and starts the store before each test, and undoes both in reverse order
// afterwards.
class SdfReader : public ::testing::Test {
 protected:
  void SetUp() override {
    install_hooks();
    ASSERT_EQ(ctree_init(28, 42, 32), 0);
    ctx.words = JobOptionWords{{kW0IncludeSynonyms, 0}};
  }
  void TearDown() override {
    ctree_close_all();
    reset_hooks();
  }

  // Every record of the text, as the per-spectrum step reads them.
  std::vector<ReadRecord> read_all(const std::string& text, bool record_all = false) {
    write_file(dir.file("in.sdf"), text);
    TextFile* f = text_file_open(dir.file("in.sdf").c_str(), "r");
    // An EXPECT, because ASSERT needs a function that returns void. The loop condition tests `f`
    // again, so a failed open gives an empty result.
    EXPECT_NE(f, nullptr);
    std::vector<ReadRecord> out;
    SdfReadOptions opt = sdf_read_options(ctx);
    opt.bRecordAll = record_all;
    // Declared outside the loop because the reader carries it from one record to the next.
    int state = 0;
    // The limit turns a reader that never reports the end of input into a failed test instead of
    // an endless one. It also means that a text for this helper must have fewer than 100 records.
    for (int turn = 0; f && turn < 100; ++turn) {
      InputRecord in;
      init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
      LineList lines;
      // A new source for each record over the same open file, so reading continues where the last
      // record ended while `lines` starts empty.
      LineSource src = line_source_recording(f, &lines);
      auto ct = std::make_unique<chem::CtRecord>();
      SdfRecordInfo info;
      // `info` only borrows the structure; `ct` owns it and has to outlive the call.
      info.pCt = ct.get();
      ReadRecord r;
      r.result = read_sdf_record(&src, 0, in.get(), &state, opt, &info);
      // Only the end of input stops the loop. Any other non-zero result is stored like a record
      // and reading goes on, which the test of damaged records relies on.
      if (r.result == kEndOfInput) break;
      r.names = in->szNames;
      r.cas = in->casno;
      r.peaks = in->nPeaks;
      r.key = in->szMsOrSdfKeyValue;
      r.comment = in->v.n1.comment;
      r.lines = lines.size();
      out.push_back(r);
    }
    if (f) text_file_close(f);
    return out;
  }

  TempDir dir;
  SpectrumReadContext ctx;
};

// One record with each kind of item: names and synonyms are joined with " $$ ", and the CAS number
// loses its dashes, so 64-17-5 becomes 64175.
TEST_F(SdfReader, RecordGivesItsItemsAndPeaks) {
  const auto r = read_all(molfile("drawn") + item("NAME", "Ethanol") + item("SYNONYMS", "Alcohol\nEthyl alcohol") +
                          item("FORMULA", "C2H6O") + item("CASNO", "64-17-5") + item("NUM PEAKS", "2") +
                          "> <MASS SPECTRAL PEAKS>\n31 999\n46 300\n\n" + item("Unknown item", "kept out") + "$$$$\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].result, 0);
  EXPECT_EQ(r[0].names, "Ethanol $$ Alcohol $$ Ethyl alcohol");
  EXPECT_EQ(r[0].cas, 64175u);
  EXPECT_EQ(r[0].peaks, 2u);
  // The taken items leave the recorded lines; the molfile, the item that is
  // not taken and "$$$$" stay.
  EXPECT_EQ(r[0].lines, 8u + 3u + 1u);
  // Recording everything (an SDFile copy) keeps every line.
  EXPECT_EQ(read_all(molfile("drawn") + item("NAME", "Ethanol") + "$$$$\n", true)[0].lines, 8u + 3u + 1u);
}

// The two context fields replace the item names that are searched for, so "Brutto" fills the
// formula and "Weight" the molecular weight.
TEST_F(SdfReader, SdfFormulaAndSdfMwNameTheItemsOfFormulaAndMw) {
  ctx.pszSdfFormula = "Brutto";
  ctx.pszSdfMw = "Weight";
  write_file(dir.file("in.sdf"), record("A", item("Brutto", "C2H6O") + item("Weight", "46.07")));
  TextFile* f = text_file_open(dir.file("in.sdf").c_str(), "r");
  ASSERT_NE(f, nullptr);
  InputRecord in;
  // A source without recording; the lines of the record are not needed here.
  LineSource src = line_source_from_file(f);
  SdfRecordInfo info;
  int state = 0;
  EXPECT_EQ(read_sdf_record(&src, 0, in.get(), &state, sdf_read_options(ctx), &info), 0);
  text_file_close(f);
  EXPECT_STREQ(in->formula, "C2H6O");
  // The field holds whole numbers, so 46.07 is kept as 46.
  EXPECT_EQ(in->mw, 46u);
}

// A missing peak list is no error: the record comes back with its name, its CAS number and 0
// peaks.
TEST_F(SdfReader, RecordWithoutPeaksKeepsTheNamesOfItsItems) {
  const auto r = read_all(record("Caffeine", item("CASNO", "58-08-2")));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].names, "Caffeine");
  EXPECT_EQ(r[0].cas, 58082u);
  EXPECT_EQ(r[0].peaks, 0u);
}

// Quotes are removed only when they enclose the whole value as one text. The first value also
// starts and ends with a quote, and dropping just those two would leave a=1" "b=2.
TEST_F(SdfReader, ValuesOfSeveralQuotedTextsKeepTheirQuotes) {
  const auto r = read_all(record("A", item("COMMENT", "\"a=1\" \"b=2\"")) + record("B", item("COMMENT", "\"one text\"")));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].comment, "\"a=1\" \"b=2\"");
  EXPECT_EQ(r[1].comment, "one text");
}

// A damaged record costs that record only; the records around it are read.
TEST_F(SdfReader, DamagedRecordCostsThatRecordOnly) {
  struct Case {
    const char* what;
    std::string damaged;
    bool kept;  // the damaged record itself still gives a record
  };
  // The counts line promises three atoms and two bonds, but only one atom line follows.
  const std::string cut_molfile = "Cut\n  -TEST-\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
                                  "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n";
  // Two kinds of damage are told apart: rows with `kept` false must give one error, and the others
  // must still give a record. Where "$$$$" is missing, the reader has to notice the start of the
  // next record without using it up, or "After" would be lost as well.
  const std::vector<Case> cases = {
      {"no $$$$ before the next record", molfile("Lost") + item("NAME", "Lost"), false},
      {"no $$$$ before a record with an empty name line",
       molfile("Lost") + item("NAME", "Lost") + molfile("") + item("NAME", "Empty line") + "$$$$\n", false},
      {"a cut molfile", cut_molfile + "$$$$\n", false},
      {"a cut molfile without $$$$", cut_molfile, false},
      {"an item without its empty line before $$$$", molfile("Open") + "> <NAME>\nOpen\n$$$$\n", true},
      {"text between items", molfile("Junk") + item("NAME", "Junk") + "stray text\n\n" + "$$$$\n", false},
      {"a line longer than 4,096 characters", molfile("Long") + item("Not taken", std::string(5000, 'x')) + "$$$$\n",
       false},
      // A long value of an item that is taken is cut (with a log line).
      {"a long value", molfile("Long") + item("COMMENT", std::string(5000, 'x')) + "$$$$\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // The damaged text stands between two good records, so the check covers both what was read
    // before it and how reading recovers after it.
    const auto r = read_all(record("Before") + c.damaged + record("After"));
    std::vector<std::string> names;
    int errors = 0;
    for (const ReadRecord& x : r) {
      if (x.result == 0)
        names.push_back(x.names);
      else
        ++errors;
    }
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "Before");
    EXPECT_EQ(names.back(), "After");
    // A lost record has to show up as exactly one error, not as silence and not as a series of
    // them.
    EXPECT_EQ(errors, c.kept ? 0 : 1);
    if (c.kept) {
      EXPECT_EQ(names.size(), 3u);
    }
  }
  // The last record may end with the input instead of "$$$$".
  const auto last = read_all(record("First") + molfile("Last") + item("NAME", "Last"));
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].result, 0);
  EXPECT_EQ(last[1].names, "Last");
}

// Three values that are too long in three ways: the link key for its field, the comment for the
// configured limit and the synonym for a single value line. The record itself is still read with
// result 0.
TEST_F(SdfReader, ValuesLongerThanTheirFieldsAreCutWithALogLine) {
  AuxKeyDef def;
  std::snprintf(def.szAuxKey, sizeof def.szAuxKey, "%s", "KEY");
  const std::string key(300, 'k');
  const int saved = g_nMaxCommentLen;
  // Lowered so that a comment of 150 characters is already too long.
  g_nMaxCommentLen = 100;
  LogCapture log(11);
  write_file(dir.file("in.sdf"), record("A", item("KEY", key) + item("COMMENT", std::string(150, 'c')) +
                                                 item("SYNONYMS", std::string(3000, 's'))));
  TextFile* f = text_file_open(dir.file("in.sdf").c_str(), "r");
  ASSERT_NE(f, nullptr);
  InputRecord in;
  LineSource src = line_source_from_file(f);
  SdfReadOptions opt = sdf_read_options(ctx);
  // With a key definition the reader also looks for the item KEY and puts its value into the
  // record as the link key.
  opt.pKeyDef = &def;
  SdfRecordInfo info;
  int state = 0;
  EXPECT_EQ(read_sdf_record(&src, 0, in.get(), &state, opt, &info), 0);
  text_file_close(f);
  g_nMaxCommentLen = saved;
  // 253 of the 300 characters are kept, and the log line below names both numbers.
  EXPECT_EQ(std::string(in->szMsOrSdfKeyValue), key.substr(0, 253));
  EXPECT_EQ(std::strlen(in->v.n1.comment), 100u);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "Data item <link key>: value of 300 characters cut to 253"), 1) << text;
  EXPECT_EQ(count_of(text, "Data item <COMMENT>: value of 150 characters cut to 100"), 1) << text;
  // Only the 3000 characters of SYNONYMS exceed the line limit. The lines of 300 and 150 do not,
  // so the message must appear once.
  EXPECT_EQ(count_of(text, "Data item value line longer than 2097 characters cut"), 1) << text;
}

// Adds an auxiliary SDFile to the reader fixture. `def` holds its open stream, its key names and
// its index from the call of `index` until the file is closed.
class AuxSdfile : public SdfReader {
 protected:
  // Opens the text as the auxiliary SDFile keyed by `key_item` and indexes it.
  int index(const std::string& text, const char* key_item = "KEY") {
    write_file(dir.file("aux.sdf"), text);
    std::snprintf(def.szInputKey, sizeof def.szInputKey, "%s", "LINK");
    std::snprintf(def.szAuxKey, sizeof def.szAuxKey, "%s", key_item);
    def.pStream = text_file_open(dir.file("aux.sdf").c_str(), "r");
    def.strPath = dir.file("aux.sdf");
    def.options = sdf_read_options(ctx);
    // Returns 0 on success. The folder is given with its separator, and the index file is created
    // there.
    return index_aux_sdfile(&def, dir.path() + "/", 0);
  }
  void TearDown() override {
    // Before the base class closes the whole store, since the index is one of its files. It also
    // runs after a test that has closed the file itself or whose file was refused.
    close_aux_sdfile(&def);
    // The override hides the base version, so the store and the hooks are released only through
    // this call.
    SdfReader::TearDown();
  }
  AuxKeyDef def;
};

TEST_F(AuxSdfile, FirstRecordOfADuplicatedKeyIsUsedAndBothPositionsLogged) {
  // Kept as separate strings because their lengths give the byte positions expected later.
  const std::string first = record("First", item("KEY", "K1"));
  const std::string second = record("Second", item("KEY", "K2"));
  LogCapture log(7);
  ASSERT_EQ(index(first + second + record("Third", item("KEY", "K1"))), 0);
  const std::string text = log.text();
  // The third record starts where the first two end, so its position is the sum of their lengths.
  EXPECT_EQ(count_of(text, "Auxiliary  SDFile indexing: duplicated key 'K1', record @" +
                               std::to_string(first.size() + second.size()) + " byte ignored. Record @0 byte will be used."),
            1)
      << text;
  EXPECT_EQ(count_of(text, "Auxiliary  SDFile indexing completed. 2 keys saved, 1 records with dupl. keys ignored."), 1)
      << text;
  // The index lives in the given folder while the file is in use.
  EXPECT_EQ(access(dir.file("SDFINDEX.IN$").c_str(), F_OK), 0);

  // Positions are returned as offset plus one, because 0 means "not found". The record at byte 0
  // therefore gives 1.
  const int32_t pos = find_aux_sdf_key(&def, "K1", false);
  EXPECT_EQ(pos, 1);
  InputRecord rec;
  LineList lines;
  auto ct = std::make_unique<chem::CtRecord>();
  int state = 0;
  // Takes the position just as the lookup returned it, with the one still added.
  ASSERT_EQ(read_aux_sdf_record(&def, pos, rec.get(), &state, true, ct.get(), &lines), 0);
  EXPECT_EQ(std::string(rec->szNames), "First");
  // Points or labels in the structure show that the molfile was read along with the items.
  EXPECT_EQ(ct->nPoints + ct->nLabels > 0, true);
  EXPECT_EQ(find_aux_sdf_key(&def, "K2", false), static_cast<int32_t>(first.size() + 1));
  EXPECT_EQ(find_aux_sdf_key(&def, "K3", false), 0);
  EXPECT_EQ(count_of(log.text(), "Link Key 'K3' not found in the auxiliary SDFile"), 1);
  close_aux_sdfile(&def);
  // Closing also deletes the index file.
  EXPECT_NE(access(dir.file("SDFINDEX.IN$").c_str(), F_OK), 0);
}

// Both keys have 251 characters and differ in the last one only. The second counts as a duplicate,
// so looking it up finds the first record.
TEST_F(AuxSdfile, KeysThatDifferAfterTheir250thByteAreOneKey) {
  const std::string a = std::string(250, 'k') + "A", b = std::string(250, 'k') + "B";
  LogCapture log;
  ASSERT_EQ(index(record("One", item("KEY", a)) + record("Two", item("KEY", b))), 0);
  EXPECT_EQ(count_of(log.text(), "1 keys saved, 1 records with dupl. keys ignored."), 1);
  EXPECT_EQ(find_aux_sdf_key(&def, b.c_str(), false), 1);
}

// The record has an ID item but no NAME item, so the key comes from the first line of the molfile.
TEST_F(AuxSdfile, NameKeyFallsBackToTheMolfileNameLine) {
  ASSERT_EQ(index(molfile("Drawn name") + item("ID", "7") + "$$$$\n", "NAME"), 0);
  EXPECT_EQ(find_aux_sdf_key(&def, "Drawn name", false), 1);
}

TEST_F(AuxSdfile, FileLargerThanTheStoreAddressesIsRefused) {
  // A sparse file just past the largest position the index can store.
  write_file(dir.file("big.sdf"), record("A", item("KEY", "K1")));
  // Extends the file to 2147483648 bytes without writing them. Since positions are stored plus
  // one, the largest value 2147483647 stands for offset 2147483646, the number in the message.
  ASSERT_EQ(truncate(dir.file("big.sdf").c_str(), kMaxAuxPosition + 1), 0);
  // Filled in by hand, because `index` would write a small file of its own.
  std::snprintf(def.szAuxKey, sizeof def.szAuxKey, "%s", "KEY");
  def.pStream = text_file_open(dir.file("big.sdf").c_str(), "r");
  def.strPath = dir.file("big.sdf");
  LogCapture log;
  EXPECT_EQ(index_aux_sdfile(&def, dir.path() + "/", 0), -1);
  // After a refusal the stream is gone and no index number is set, so a later lookup can tell that
  // there is nothing to search.
  EXPECT_EQ(def.pStream, nullptr);
  EXPECT_LT(def.nIndexFile, 0);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "has 2147483648 bytes; record positions past 2147483646 bytes cannot be indexed"), 1) << text;
  EXPECT_EQ(count_of(text, "Cannot index the auxiliary SDFile. File will be ignored."), 1) << text;
  // Without an index the lookup answers "not found".
  EXPECT_EQ(find_aux_sdf_key(&def, "K1", true), 0);
}

// The comparison ignores case, but a name that is added keeps its own spelling. The result is the
// number of names added: one of the three here.
TEST(AuxSynonyms, NamesPresentInAnotherCaseAreNotAddedAgain) {
  char names[kNamesSize] = "Ethanol $$ Alcohol";
  EXPECT_EQ(add_aux_synonyms(names, "ETHANOL $$ ethyl alcohol $$ alcohol", -1), 1);
  EXPECT_STREQ(names, "Ethanol $$ Alcohol $$ ethyl alcohol");
  char empty[kNamesSize] = "";
  // With an empty list the first name goes in without a separator before it.
  EXPECT_EQ(add_aux_synonyms(empty, "First $$ Second", -1), 2);
  EXPECT_STREQ(empty, "First $$ Second");
}

}  // namespace
