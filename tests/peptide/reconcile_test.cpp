// Peptide names, synonyms and " Mods=" reconciled: first through the whole
// program (MSP text in, MSP text out), then the PepData and flags that the
// library writer takes, on records read by the MSP reader.
#include "peptide/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_file.h"
#include "formats/hooks.h"
#include "formats/text_spectra.h"
#include "peptide/peptide_hooks.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

// The switch is given explicitly in each case of the table, so that no expectation depends on the
// program's default for it.
constexpr const char* kNoCompat = "-Msms2008-Compat:No";
constexpr const char* kCompat = "-Msms2008-Compat";

// One run of the program: the record it reads, the switches it gets, and what the written record
// and the run log must show. Unlisted lines are tolerated, so a case states only what it is about.
struct ConversionCase {
  const char* what;
  std::string msp;
  std::vector<std::string> args;
  std::vector<std::string> lines;    // lines of the written record, in this order
  std::vector<std::string> absent;   // lines (or line starts ending in ": ") it must not hold
  std::vector<std::string> log;      // texts of the run log
};

// Lines of the written MSP record before its peaks.
std::vector<std::string> head_lines(const std::string& msp) {
  // Stops at the peak count so that peak lines can't satisfy or break an expectation. The
  // comparison is case-sensitive and matches "Num peaks:" only at the start of a line; without
  // such a line the whole text would count as head.
  std::vector<std::string> head;
  for (const std::string& line : split_lines(msp)) {
    if (line.rfind("Num peaks:", 0) == 0) break;
    head.push_back(line);
  }
  return head;
}

// Ends every test record. The count must match the two peak lines, and the final empty line closes
// the record.
const std::string kPeaks = "Num Peaks: 2\n100.1\t50\t\"b2/0.01\"\n200.2\t999\t\"y3/0.02\"\n\n";

// Covers the rules from the outside: which of name, synonyms and comment ends up holding the
// sequence and the mods, and what is logged when they disagree. Several inputs appear in pairs
// that differ only in the compatibility switch, since the same facts are then written in other
// places.
TEST(ReconcileConversion, TableOfCases) {
  const ConversionCase cases[] = {
      {"collision energy after the mods of a generated name",
       "Name: PEPTIDEK/2_1/3,C,CAM_35 eV\nComment: Mods=1/3,C,CAM Parent=500.25\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2_1/3,C,CAM 35 eV", "Comment: Mods=1/3,C,CAM Parent=500.25"},
       {},
       {}},
      {"the same under the compatibility switch",
       "Name: PEPTIDEK/2_1/3,C,CAM_35 eV\nComment: Mods=1/3,C,CAM Parent=500.25\n" + kPeaks,
       {kCompat},
       {"Name: PEPTIDEK/2_1/3,C,CAM 35 eV", "Comment: Mods=1/3,C,CAM Parent=500.25"},
       {},
       {}},
      {"\"?\" with a sequence, a charge and Mods=0",
       "Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=0\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2_0", "Peptide_sequence: PEPTIDEK", "Peptide_mods: 0", "Charge: 2"},
       {"Comment: "},
       {"Moved Mods from comment to synonym"}},
      {"the same with -Msms2008-Compat -IncludeSynonyms",
       "Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=0\n" + kPeaks,
       {kCompat, "-IncludeSynonyms"},
       {"Name: PEPTIDEK/2", "Synon: PEPTIDEK/2_0", "Comment: Mods=0"},
       {"Synon: $:26PEPTIDEK", "Synon: $:270", "Peptide_mods: "},
       {}},
      {"compatibility with the sequence and mods synonyms: Mods= goes into the comment",
       "Name: ?\nSynon: $:26PEPTIDEK\nSynon: $:27 1(3,C,CAM)\nSynon: $:212\n" + kPeaks,
       {kCompat, "-IncludeSynonyms"},
       {"Name: PEPTIDEK/2", "Synon: PEPTIDEK/2_1/3,C,CAM", "Comment: Mods=1/3,C,CAM"},
       {"Synon: $:26PEPTIDEK"},
       {}},
      {"parenthesised mods synonym becomes the slash form",
       "Name: PEPTIDEK/2\nPeptide_mods: 2(3,C,CAM)(5,M,Oxidation)\nComment: Parent=500.25\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2", "Peptide_mods: 2/3,C,CAM/5,M,Oxidation"},
       {},
       {}},
      {"parenthesised Mods= of the comment becomes the slash form",
       "Name: PEPTIDEK/2\nComment: Mods=2(3,C,CAM)(5,K,Label:13C(6)15N(2)) Parent=500.25\n" + kPeaks,
       {kNoCompat},
       {"Comment: Mods=2/3,C,CAM/5,K,Label:13C(6)15N(2) Parent=500.25"},
       {},
       {}},
      {"Mods= without its closing quote: removed, nothing after it lost, mods become 0",
       "Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=\"1/3,C,CAM Parent=500.25 NCE=30\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2_0", "Peptide_mods: 0", "Comment: Parent=500.25 NCE=30"},
       {},
       {"Missing closing quote in Comment <Mods=\"1/3,C,CAM>. Mods have been removed from Comment.",
        "Replaced missing Mods with '0'"}},
      {"Mods= without its closing quote at the end of the comment",
       "Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: NCE=30 Mods=\"1/3,C,CAM\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2_0", "Peptide_mods: 0", "Comment: NCE=30"},
       {},
       {"Missing closing quote in Comment <Mods=\"1/3,C,CAM>."}},
      {"Mods= differing from the mods synonym leaves the comment",
       "Name: PEPTIDEK/2_1/3,C,CAM\nPeptide_sequence: PEPTIDER\nPeptide_mods: 1/3,C,CAM\nCharge: 2\n"
       "Comment: Mods=0 Parent=500.25\n" +
           kPeaks,
       {kNoCompat},
       {"Name: PEPTIDER/2_1/3,C,CAM", "Peptide_sequence: PEPTIDER", "Peptide_mods: 1/3,C,CAM",
        "Comment: Parent=500.25"},
       {},
       {"Comment contains Mods=\"0\" different from synonym: \"1/3,C,CAM\". Mods have been removed from Comment.",
        "Name=\"PEPTIDEK/2_1/3,C,CAM\" differs from Seq=\"PEPTIDER\" Charge=+2 Mods=\"1/3,C,CAM\"",
        "Name has been replaced with \"PEPTIDER/2_1/3,C,CAM\""}},
      {"the same Mods in comment and synonym: the synonym is made again from the comment",
       "Name: ?\nPeptide_sequence: PEPTIDEK\nPeptide_mods: 1/3,C,CAM\nCharge: 2\nComment: Mods=1/3,C,CAM X=1\n" +
           kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2_1/3,C,CAM", "Peptide_mods: 1/3,C,CAM", "Comment: X=1"},
       {},
       {"Comment contains the same Mods as synonym: \"1/3,C,CAM\". The synonym has been removed.",
        "Moved Mods from comment to synonym"}},
      {"a name that holds the sequence drops the sequence synonym",
       "Name: PEPTIDEK/2\nSynon: $:26PEPTIDEK\nComment: Mods=0 Parent=500.25\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2", "Comment: Mods=0 Parent=500.25"},
       {"Peptide_sequence: "},
       {"Name contains the same sequence as synonym: \"PEPTIDEK\". The synonym has been removed."}},
      {"disagreeing charges and precursors are reported",
       "Name: PEPTIDEK/2\nCharge: 3\nPrecursorMZ: 500.26\nComment: Mods=0 Parent=500.25\n" + kPeaks,
       {kNoCompat},
       {"Name: PEPTIDEK/2", "Charge: 3"},
       {},
       {"Preferred Precursor Charge=+3(Charge/Synonym) not equal to +2(Name=Peptide sequence/charge)",
        "Preferred Precursor m/z=500.26(TextInfo/Synonym) not equal to 500.25(Parent in comment)"}},
      {"a record without peptide facts is left alone",
       "Name: Caffeine\nFormula: C8H10N4O2\nComment: Mods=1/3,C,CAM\n" + kPeaks,
       {kNoCompat},
       {"Name: Caffeine", "Formula: C8H10N4O2", "Comment: Mods=1/3,C,CAM"},
       {"Peptide_mods: "},
       {}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh directories for each case keep the output, the log and the configuration of one run
    // out of the next.
    TempDir work, config;
    write_file(work.file("in.msp"), c.msp);
    std::vector<std::string> args = {"-OUTMSP", "-LOG9", work.file("RUN.LOG"), work.file("out") + "/",
                                     work.file("in.msp")};
    // The switches of the case go in front of -OUTMSP, ahead of the file arguments, which have to
    // stay together and in their order: log, output folder, input.
    args.insert(args.begin(), c.args.begin(), c.args.end());
    const auto r = run_program(args, work.path(), config.path());
    // A failed run ends the whole table here, as there would be no output to compare; the trace
    // names the case.
    ASSERT_EQ(r.status, 0) << r.err;
    // The output takes the stem of the input with the extension in capitals, inside the folder
    // given with a trailing slash.
    const std::vector<std::string> head = head_lines(read_file(work.file("out/in.MSP")));
    // The search position only moves forward, which is what enforces the order of the expected
    // lines while letting others stand between them.
    auto at = head.begin();
    for (const std::string& line : c.lines) {
      const auto hit = std::find(at, head.end(), line);
      EXPECT_NE(hit, head.end()) << "missing or out of order: " << line << "\n" << testing::PrintToString(head);
      // After a miss the position stays where it was, so one absent line doesn't make all the
      // following ones fail too.
      if (hit != head.end()) at = hit + 1;
    }
    // These texts are compared as line starts: "Peptide_mods: " rules out that field with any
    // value, and "Synon: $:270" also rules out longer lines that begin so.
    for (const std::string& text : c.absent)
      for (const std::string& line : head) EXPECT_NE(line.rfind(text, 0), 0u) << line;
    const std::string log = read_file(work.file("RUN.LOG"));
    // The log is searched as one text, so the expected messages may come in any order and inside
    // longer lines.
    for (const std::string& text : c.log) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

// ---- PepData and flags of records read by the MSP reader ------------------------

class ReconcileRecord : public ::testing::Test {
 protected:
  // The reader reaches the peptide code through global function pointers. They have to be
  // installed before a record is read, and TearDown clears them so that later tests in the same
  // process don't run with them.
  void SetUp() override { install_peptide_hooks(); }
  void TearDown() override {
    g_pfnRewritePeptideMods = nullptr;
    g_pfnParsePeptideName = nullptr;
  }
  // Reads the first record of the MSP text and reconciles it.
  void read_and_reconcile(const std::string& msp, uint32_t word0 = 0) {
    // The record passes through a real file because the reader works on a LineSource. A failing
    // ASSERT in this helper returns from the helper only; the calling test goes on with whatever
    // in and pep hold at that point.
    TempDir dir;
    write_file(dir.file("in.msp"), msp);
    TextFile* f = text_file_open(dir.file("in.msp").c_str(), "r");
    ASSERT_NE(f, nullptr);
    LineSource src = line_source_from_file(f);
    TextReadOptions opt;
    // Turned on because the synonyms of the record carry the sequence, mods and charge that are to
    // be reconciled.
    opt.msp.bSynonyms = true;
    int form = 0;
    const int n = read_text_spec(&src, in.get(), &form, opt, nullptr);
    // Closed before the result is checked, since a failing ASSERT would return and leave the file
    // open.
    text_file_close(f);
    ASSERT_GT(n, 0);
    // Clears the result of an earlier call, as one test reads two records in a row.
    pep = PepData{};
    // word0 carries the option bits. With its default of 0 the compatibility bit is off; tests
    // pass kW0Msms2008Compat to set it.
    const JobOptionWords words{{word0, 0}};
    EXPECT_EQ(reconcile_peptide_names(in.get(), &pep, &words), 0);
  }
  // Byte 2 of abPrecState holds the kPepFlag bits, and byte 3 the signed charge.
  uint8_t flags() { return in->abPrecState[2]; }
  testing_support::InputRecord in;
  PepData pep{};
};

// Shows how the parts of a generated name are split: szPepName holds name and mods with a line
// feed between them, and the energy goes to a field of its own. The name length of 10 is the 8
// residues plus "/2", without the line feed; the 9 mods characters are "1/3,C,CAM".
TEST_F(ReconcileRecord, GeneratedNameWithEnergy) {
  LogCapture log(9);
  read_and_reconcile("Name: PEPTIDEK/2_1/3,C,CAM_35 eV\nComment: Mods=1/3,C,CAM Parent=500.25\n" + kPeaks);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_EQ(pep.charge, 2);
  EXPECT_EQ(std::string(pep.szPepName), "PEPTIDEK/2\n1/3,C,CAM");
  EXPECT_EQ(pep.nSeqLength, 8);
  EXPECT_EQ(pep.nNameLength, 10);
  EXPECT_EQ(pep.nModsLength, 9);
  // The field drops the blank of "35 eV", while the name in the record keeps it and loses only the
  // underscore before it.
  EXPECT_STREQ(pep.szCollisionEnergy, "35eV");
  EXPECT_STREQ(in->szNames, "PEPTIDEK/2_1/3,C,CAM 35 eV");
  EXPECT_EQ(flags(), kPepFlagSequenceName | kPepFlagGeneratedName);
  EXPECT_EQ(static_cast<int8_t>(in->abPrecState[3]), 2);
}

// A "?" name is built from the other facts. Mods=0 leaves the comment, which ends up empty, and
// becomes the synonym "$:270", that is the prefix "$:27" followed by the mods "0". In the same way
// "$:212" is "$:21" followed by the charge 2.
TEST_F(ReconcileRecord, QuestionMarkNameFromSequenceAndComment) {
  LogCapture log(9);
  read_and_reconcile("Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=0\n" + kPeaks);
  EXPECT_EQ(pep.kind, 3);
  EXPECT_EQ(std::string(pep.szPepName), "PEPTIDEK/2\n0");
  EXPECT_EQ(pep.nNameLength, 10);
  EXPECT_EQ(pep.nModsLength, 1);
  // The mods synonym is the third name; the counts follow.
  EXPECT_STREQ(in->szNames, "PEPTIDEK/2_0 $$ $:26PEPTIDEK $$ $:270 $$ $:212");
  // nNames counts the main name as well, nSynonyms doesn't: 4 against 3.
  EXPECT_EQ(in->nNames, 4);
  EXPECT_EQ(in->nSynonyms, 3);
  EXPECT_STREQ(in->v.n1.comment, "");
  EXPECT_EQ(flags(), kPepFlagSequenceTaken | kPepFlagGeneratedName);
}

// The same record as in the test before, with the compatibility bit set. The sequence and mods
// synonyms are gone, the full generated name becomes a synonym, the main name is cut to sequence
// and charge, and Mods= stays in the comment.
TEST_F(ReconcileRecord, QuestionMarkNameUnderCompatibility) {
  read_and_reconcile("Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=0\n" + kPeaks, kW0Msms2008Compat);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_EQ(std::string(pep.szPepName), "PEPTIDEK/2\n0");
  EXPECT_STREQ(in->szNames, "PEPTIDEK/2 $$ PEPTIDEK/2_0 $$ $:212");
  EXPECT_EQ(in->nNames, 3);
  EXPECT_STREQ(in->v.n1.comment, "Mods=0");
}

TEST_F(ReconcileRecord, CompatibilityRemovesTheModsOfAGeneratedName) {
  LogCapture log(9);
  read_and_reconcile("Name: PEPTIDEK/2_1/3,C,CAM\nSynon: $:26PEPTIDER\nSynon: $:271/3,C,CAM\nSynon: $:212\n" + kPeaks,
                     kW0Msms2008Compat);
  // The generated name disagrees with the sequence and is replaced; then the
  // underscore and the mods go, so that the main name is S/charge.
  EXPECT_NE(log.text().find("Name has been replaced with \"PEPTIDER/2_1/3,C,CAM\""), std::string::npos);
  // Unlike a name made from "?", the replaced name with its mods is not kept as a synonym, so only
  // the main name and the charge remain.
  EXPECT_STREQ(in->szNames, "PEPTIDER/2 $$ $:212");
  EXPECT_EQ(in->nNames, 2);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_STREQ(in->v.n1.comment, "Mods=1/3,C,CAM");
  EXPECT_FALSE(has_charge_slot(&in->specExtra, kChargeNameMods));  // the generated mark goes
}

// The output of an earlier conversion (a name generated from the sequence,
// charge and modification synonyms, which it keeps) reads back to the same
// peptide data: the synonyms stay, no "0" takes the place of its mods.
TEST_F(ReconcileRecord, GeneratedNameWithItsSynonymsIsAnEarlierOutput) {
  LogCapture log(9);
  read_and_reconcile("Name: PEPCIDEK/2_1/3,C,CAM\nPeptide_sequence: PEPCIDEK\nPeptide_mods: 1/3,C,CAM\nCharge: 2\n"
                     "PrecursorMZ: 467.2063\nComment: Parent=467.2063\n" +
                     kPeaks);
  // Kind 3 goes with the sequence and mods being kept as synonyms; the second record below has no
  // mods synonym, so its sequence synonym is dropped and it gets kind 2.
  EXPECT_EQ(pep.kind, 3);
  EXPECT_EQ(std::string(pep.szPepName), "PEPCIDEK/2\n1/3,C,CAM");
  EXPECT_EQ(pep.nSeqLength, 8);
  EXPECT_STREQ(in->szNames, "PEPCIDEK/2_1/3,C,CAM $$ $:26PEPCIDEK $$ $:271/3,C,CAM $$ $:212 $$ $:04467.2063");
  EXPECT_EQ(flags(), kPepFlagSequenceName | kPepFlagSequenceTaken | kPepFlagGeneratedName);
  EXPECT_EQ(log.text().find("The synonym has been removed"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("Missing Mods"), std::string::npos) << log.text();
  // Without the mods synonym the name is read for itself, as before.
  read_and_reconcile("Name: PEPCIDEK/2_1/3,C,CAM\nPeptide_sequence: PEPCIDEK\nCharge: 2\n"
                     "Comment: Mods=1/3,C,CAM Parent=467.2063\n" +
                     kPeaks);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_NE(log.text().find("Name contains the same sequence as synonym"), std::string::npos);
}

// A blank would end an unquoted value, so mods that contain one are quoted when they move into the
// comment. They go in front of the text already there.
TEST_F(ReconcileRecord, QuotedModsWithABlankUnderCompatibility) {
  read_and_reconcile("Name: ?\nSynon: $:26PEPTIDEK\nSynon: $:271/3,C,My mod\nSynon: $:212\nComment: X=1\n" + kPeaks,
                     kW0Msms2008Compat);
  EXPECT_STREQ(in->v.n1.comment, "Mods=\"1/3,C,My mod\" X=1");
}

// Without the closing quote the value ends at the first blank, so the mods are still "1/3,C,CAM".
// The comment stays as it was, in contrast to the "?" records of the table, where the broken item
// is removed and the mods become 0.
TEST_F(ReconcileRecord, UnclosedQuoteOfANamedPeptideKeepsTheComment) {
  LogCapture log(5);
  read_and_reconcile("Name: PEPTIDEK/2\nComment: Mods=\"1/3,C,CAM Parent=500.25 NCE=30\n" + kPeaks);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_EQ(std::string(pep.szPepName), "PEPTIDEK/2\n1/3,C,CAM");
  EXPECT_STREQ(in->v.n1.comment, "Mods=\"1/3,C,CAM Parent=500.25 NCE=30");
  EXPECT_NE(log.text().find("Missing closing quote in Mods=\"1/3,C,CAM"), std::string::npos) << log.text();
}

// The "0" is filled in for the peptide data, because a name and its mods are stored as a pair
// there; the log tells that the record itself had none.
TEST_F(ReconcileRecord, NamedPeptideWithoutModsGetsZero) {
  LogCapture log(5);
  read_and_reconcile("Name: PEPTIDEK/2\nComment: Parent=500.25\n" + kPeaks);
  EXPECT_EQ(pep.kind, 2);
  EXPECT_EQ(std::string(pep.szPepName), "PEPTIDEK/2\n0");
  EXPECT_NE(log.text().find("Missing Mods in comment replaced with '0'"), std::string::npos);
}

// This record differs from other named peptides here by having no Parent= value, and that alone
// leaves kind and flags at 0. The "?" records above get their kind from the sequence synonym and
// need no precursor.
TEST_F(ReconcileRecord, NoPrecursorNoPeptideData) {
  read_and_reconcile("Name: PEPTIDEK/2\nComment: Mods=0\n" + kPeaks);
  EXPECT_EQ(pep.kind, 0);
  EXPECT_EQ(flags(), 0);
}

// Long texts: every copy into the 512-byte name and the mods fields is cut
// with a log line.
TEST_F(ReconcileRecord, LongModsFromTheCommentAreCutToTheSynonymField) {
  LogCapture log(9);
  // 6 + 400 = 406 characters, more than the 255 that fit the synonym field with its terminator.
  const std::string mods = "1/3,C," + std::string(400, 'X');
  read_and_reconcile("Name: ?\nPeptide_sequence: PEPTIDEK\nCharge: 2\nComment: Mods=" + mods + "\n" + kPeaks);
  EXPECT_EQ(std::strlen(in->specExtra.peptide_mods), 255u);
  EXPECT_NE(log.text().find("Truncating to 255 chars too long Mods=\"" + mods + "\""), std::string::npos);
  // Cut, the item stays in the comment.
  EXPECT_NE(log.text().find("Copied Mods from comment to synonym"), std::string::npos);
  // Only a complete copy may replace the original. As the synonym lost its tail, the comment has
  // to keep the full text, hence "Copied" and not "Moved" in the log.
  EXPECT_EQ(std::string(in->v.n1.comment), "Mods=" + mods);
}

// Both parts are 255 characters long, each at the limit of its own field, but together they exceed
// the name buffer. The sequence is kept whole and the mods give way.
TEST_F(ReconcileRecord, LongSequenceAndModsFitTheNameBuffer) {
  LogCapture log(5);
  const std::string seq(255, 'K');
  const std::string mods = "1/3,C," + std::string(249, 'X');
  read_and_reconcile("Name: ?\nSynon: $:26" + seq + "\nSynon: $:27" + mods + "\nSynon: $:212\n" + kPeaks);
  ASSERT_EQ(pep.kind, 3);
  EXPECT_LE(std::strlen(pep.szPepName), 511u);
  // The room for the mods is the buffer size less the sequence and 7 more bytes: 512 - 7 - 255 =
  // 250. With the 257 characters of sequence and "/2" and the line feed this makes 508, within the
  // limit of 511.
  EXPECT_EQ(pep.nModsLength, 512 - 7 - 255);
  EXPECT_EQ(pep.nNameLength, 257);
  EXPECT_EQ(std::string(pep.szPepName), seq + "/2\n" + mods.substr(0, 250));
  EXPECT_NE(log.text().find("Truncating to 250 chars too long Mods="), std::string::npos);
}

// For a peptide taken from its name the limit follows from the name length: 510 - 10 = 500 of the
// 706 characters are kept. Name, line feed and mods then fill 10 + 1 + 500 = 511, leaving one byte
// for the terminator.
TEST_F(ReconcileRecord, LongModsOfANamedPeptideAreCut) {
  LogCapture log(5);
  const std::string mods = "1/3,C," + std::string(700, 'X');
  read_and_reconcile("Name: PEPTIDEK/2\nComment: Parent=500.25 Mods=" + mods + "\n" + kPeaks);
  EXPECT_EQ(pep.nModsLength, 500);  // 510 - 10
  EXPECT_EQ(std::strlen(pep.szPepName), 511u);
  EXPECT_NE(log.text().find("Truncating to 500 chars too long Mods=1/3,C,XXX"), std::string::npos);
}

TEST_F(ReconcileRecord, NoPeptideFirstNameIsKindOneAndCut) {
  LogCapture log(5);
  // A record whose name charge was stored but whose first name is no
  // peptide name (as after the names clean-up): kind 1 with the name.
  std::snprintf(in->szNames, kNamesSize, "%s", std::string(600, 'n').c_str());
  // The slots are set by hand because no text is read here: the charge marks the record as a
  // peptide although its name doesn't parse as one, and the precursor keeps it from ending as kind
  // 0.
  set_charge_slot(&in->specExtra, kChargeName, 2);
  set_precursor_slot(&in->specExtra, kPrecParent, 500.25, 2, 6);
  const JobOptionWords words{{0, 0}};
  reconcile_peptide_names(in.get(), &pep, &words);
  EXPECT_EQ(pep.kind, 1);
  // The 600-character name is cut to the 512-byte buffer less its terminator, and no mods are
  // appended.
  EXPECT_EQ(pep.nNameLength, 511);
  EXPECT_EQ(std::strlen(pep.szPepName), 511u);
  EXPECT_EQ(flags(), kPepFlagSequenceName | kPepFlagSequenceTaken);
  EXPECT_NE(log.text().find("Truncating to 511 chars too long name"), std::string::npos);
}

}  // namespace
