// Runs the built program the way a user does and reads its log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Starts the program on a small input file and checks its exit status, console text, log lines and
// written files. The fixture gives each test one folder for input, log and output and another for
// stored settings, and hands both paths to every run. Logs are compared as lists of lines after
// their dates are replaced by a fixed word, so expected lines can be built from the fixture's own
// paths. Some tests compare the whole log in order, others only look for single lines.
std::string without_dates(const std::string& text) {
  // Static, so the pattern is compiled once. It needs two digits in every field: "01/02/03 at
  // 04:05:06" becomes "DATE", while a one-digit hour would stay and break the exact comparisons.
  static const std::regex date(R"(\d\d/\d\d/\d\d at \d\d:\d\d:\d\d)");
  return std::regex_replace(text, date, "DATE");
}

class ProgramTest : public ::testing::Test {
 protected:
  // The record deliberately has no ID or CAS number; the text run checks what the output puts in
  // their place.
  void SetUp() override { write_file(input(), "Name: Methane\nNum Peaks: 1\n16 999\n"); }
  std::string input() const { return work.file("IN.msp"); }
  std::vector<std::string> log_lines(const std::string& name = "RUN.LOG") {
    return split_lines(without_dates(read_file(work.file(name))));
  }
  // A test that writes nothing into config runs with the built-in defaults, which kDefaultDump
  // relies on.
  TempDir work, config;
};

// Order matters: these lines are compared as one block within the full log, so a setting added to
// the dump or moved in it must be changed here too.
const std::vector<std::string> kDefaultDump = {
    "Logging level = 4",
    "Input data type: ASCII MS Data",
    "-----   Conversion Settings   ----",
    "MW from chemical formula: Y",
    "Keep output IDs same as input IDs: Y",
    "MS Querrin 2008 MS/MS Compatibility: Y",
    "Keep zero abundances: N",
    "Add or Replace InChIKeys: Y",
    "Include synonyms: Y",
    "Ignore extra data in comments (RI,BP,MP): N",
    "----- Conversion Settings End ----",
};

}  // namespace

TEST_F(ProgramTest, TextRunLogsHeaderAndSettingsDump) {
  auto r = run_program({"-OUTMSP", work.file("RUN.LOG"), work.file("OUT") + "/", input()}, work.path(),
                       config.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {
      "",
      "MORVADEL conversion into text file started DATE",
      "Input:  \"" + input() + "\"",
      "Output: \"" + work.file("OUT/IN.MSP") + "\"",
      "Output type: ASCII MS Data (text file)",
  };
  // The dump belongs between the header and the closing lines. The whole list is compared, so an
  // extra, missing or reordered log line fails the test.
  expected.insert(expected.end(), kDefaultDump.begin(), kDefaultDump.end());
  expected.push_back("L3: Text input encoding: single-byte (Windows-1252)");
  expected.push_back("Converted 1 spectrum from \"" + input() + "\" into the text file.");
  expected.push_back("MORVADEL conversion finished DATE");
  EXPECT_EQ(log_lines(), expected);
  EXPECT_EQ(read_file(work.file("OUT/IN.MSP")), "Name: Methane\nCASNO: 0\nID: 1\nNum peaks: 1\n16 999\n\n");
}

TEST_F(ProgramTest, SwitchesShowInTheDump) {
  // One run per case. For example, -Rounding=1.0005,0.3 must be logged as the part above 1,
  // 0.000500, and the addend 0.300000.
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> lines;  // each must appear in the dump
    std::vector<std::string> absent;
  } cases[] = {
      {{"-LOG3"}, {"Logging level = 3"}, {"Logging level = 4"}},
      {{"-MAXMW=5000"}, {"Max MS Lib MW = 5000"}, {}},
      {{"-Rounding=1.0005,0.3"},
       {"Input text file m/z rounding: multiply by (1.0 + 0.000500), add 0.300000 and round to nearest integer"},
       {}},
      {{"-OUTMSP_and_MOL_linked_by_CASrn"}, {"Link to output structures: CAS"}, {}},
      {{"-KeepIDs:N"}, {"Keep output IDs same as input IDs: N"}, {}},
      {{"-MspLinkedByVORNrn"}, {"Output type: ASCII MS Data (text file)", "Link to output structures: Unrecognized"}, {}},
      {{"-Z"}, {"Keep zero abundances: Y"}, {}},
      {{"-MsmsOnly", "-Msms2008-Compat:N"},
       {"MS/MS spectra: Y", "Keep zero abundances: Y"},
       {"Ignore extra data in comments (RI,BP,MP): N"}},
      {{"-Subset=id,All,1-5 7", "-UseSubset"}, {"Subset contains: IDs", "Subset (for all) is \"1-5 7\""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.front());
    // All cases share one log path, so a line left by an earlier case could otherwise satisfy this
    // one. On the first pass there is no file and the failed removal is ignored.
    std::remove(work.file("RUN.LOG").c_str());
    std::vector<std::string> args = {"-OUTMSP"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {work.file("RUN.LOG"), work.file("OUT") + "/", input()});
    auto r = run_program(args, work.path(), config.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = log_lines();
    // Whole lines are compared, so a longer line that merely contains the wanted text does not
    // count.
    for (const std::string& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    for (const std::string& not_want : c.absent)
      EXPECT_EQ(std::find(lines.begin(), lines.end(), not_want), lines.end()) << not_want;
  }
}

TEST_F(ProgramTest, MissingInputIsACommandLineError) {
  const std::string missing = work.file("NOPE.msp");
  auto r = run_program({missing, "-OUTMSP", work.file("RUN.LOG")}, work.path(), config.path());
  EXPECT_EQ(r.status, 2);
  const std::string line = "Command Line Error: Input \"" + missing + "\" does not exist.";
  EXPECT_NE(r.err.find(line), std::string::npos);
  // Found before the log was named, written to it once it opened.
  const std::vector<std::string> lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "--- DATE " + line);
}

TEST_F(ProgramTest, SomeInputsMissingFailsTheRun) {
  auto r = run_program({"-OUTMSP", work.file("RUN.LOG"), input(), work.file("NOPE.msp")}, work.path(),
                       config.path());
  // One input exists, so the status is 1, unlike the 2 expected when the only input is missing.
  EXPECT_EQ(r.status, 1);
}

TEST_F(ProgramTest, DefaultLogInTheCurrentFolder) {
  // With no log named, the log is expected in the working folder under the program's own name.
  auto r = run_program({"-OUTMSP", input()}, work.path(), config.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines("morvadel.LOG");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "MORVADEL conversion into text file started DATE");
}

TEST_F(ProgramTest, HelpAndNoArguments) {
  // Requested help goes to standard output with status 0; the same usage text after an empty
  // command line goes to standard error with status 2.
  auto help = run_program({"--help"}, work.path(), config.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: morvadel"), std::string::npos);
  auto none = run_program({}, work.path(), config.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage: morvadel"), std::string::npos);
}

TEST_F(ProgramTest, StoredSettingsApplyUnlessTheCommandLineGivesThem) {
  // Stored: text output, SDFile type, keep IDs off.
  const std::string store_dir = config.file("VORN");
  ASSERT_EQ(mkdir(store_dir.c_str(), 0755), 0);
  // Text=1 with DB=0 selects text output, so the run below needs no -OUTMSP; TextFileType=2 gives
  // the SDfile type and the .SDF extension.
  write_file(store_dir + "/Dravik Converter.ini", "[output]\nDB=0\nText=1\nTextFileType=2\nKeepIDs=0\nCalcMW=0\n");
  // Only -MwFromFormula contradicts the store (CalcMW=0). No output folder is given, so IN.SDF is
  // expected directly in the work folder.
  auto r = run_program({work.file("RUN.LOG"), input(), "-MwFromFormula"}, work.path(), config.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = log_lines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("Output type: SDfile (text file)"));
  EXPECT_TRUE(has("Output: \"" + work.path() + "/IN.SDF\""));
  EXPECT_TRUE(has("Keep output IDs same as input IDs: N"));
  EXPECT_TRUE(has("MW from chemical formula: Y"));  // the command line wins
  // The command line's value was not written back into the store.
  EXPECT_NE(read_file(store_dir + "/Dravik Converter.ini").find("CalcMW=0"), std::string::npos);
}
