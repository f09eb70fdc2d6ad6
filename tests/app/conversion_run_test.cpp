// Whole conversions of text inputs into MSP and SDFile text, run as a user
// runs the program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <regex>
#include <thread>

#include "platform/ascii.h"
#include "tests/fixture_sweep.h"
#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The trailing slash is part of the value: callers append a bare file name to it.
const std::string kMspData = std::string(MORVADEL_TEST_DATA) + "/msp/";
const std::string kTextData = std::string(MORVADEL_TEST_DATA) + "/text/";

// Sorted because readdir gives names in no fixed order. A folder that cannot be opened gives an
// empty list rather than an error, so tests that depend on the fixtures check how many there are.
std::vector<std::string> msp_fixtures(const std::string& folder = kMspData) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (ascii::ends_with_nocase(e->d_name, ".msp")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts lines that begin with the prefix, ignoring case; the same text further along a line does
// not count. Callers choose how strict to be: "name:" also matches an input line with no space
// after the colon, while "Name: " does not.
int count_prefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : split_lines(text)) n += ascii::starts_with_nocase(line, prefix) ? 1 : 0;
  return n;
}

// Records of an MSP input that have peaks: "Name" lines less the records
// that declare no peaks.
int expected_records(const std::string& text) {
  // The whole line must match, so "Num Peaks: 0" counts as empty and "Num Peaks: 10" does not.
  // Static, so the pattern is compiled once for the whole sweep.
  static const std::regex none(R"(^num peaks:\s*0\s*$)", std::regex::icase);
  int empty = 0;
  for (const std::string& line : split_lines(text)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (std::regex_match(l, none)) ++empty;
  }
  // Relies on one "Name" line for each record. Four such lines and one "Num Peaks: 0" give 4 - 1 =
  // 3 expected spectra.
  return count_prefix(text, "name:") - empty;
}

// Cuts at the last dot only: "a.b.msp" gives "a.b". Without a dot, rfind returns npos and the
// whole name comes back.
std::string platform_stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Takes the number from the first matching line of the log. The result is -1 when there is no such
// line, so a missing report cannot pass for a conversion of 0 spectra.
int converted_count(const std::string& log) {
  static const std::regex converted(R"(Converted (\d+) spectr(?:um|a) from)");
  std::smatch m;
  return std::regex_search(log, m, converted) ? std::stoi(m[1]) : -1;
}

// Runs the program with `work` as its folder for inputs, outputs and log, and with `config` apart
// from it for stored settings. gtest builds a new fixture object for each test, but several runs
// within one test share both folders, so a later run meets the files of an earlier one.
class ConversionTest : public ::testing::Test {
 protected:
  testing_support::RunResult run(std::vector<std::string> args) {
    return run_program(args, work.path(), config.path());
  }
  // Reads the file again on each call, so it must be called after the run whose messages are
  // wanted.
  std::string log() { return read_file(work.file("RUN.LOG")); }
  // Converts input into MSP text in once/, that text again into twice/, with
  // the switches: the second text equals the first, which is returned.
  std::string expect_msp_fixed_point(const std::string& input, const std::string& stem,
                                     const std::vector<std::string>& switches = {}) {
    // `stem` must be the input's file name without folder and extension, because the output is
    // looked up as stem plus ".MSP". The second pass reads the first one's output, which has the
    // same stem, so both results differ only in their folder.
    const std::string once = work.file("once/" + stem + ".MSP");
    const std::string twice = work.file("twice/" + stem + ".MSP");
    for (const auto& [from, into] : {std::pair{input, std::string("once")}, std::pair{once, std::string("twice")}}) {
      std::vector<std::string> args = {"-OUTMSP"};
      args.insert(args.end(), switches.begin(), switches.end());
      args.insert(args.end(), {work.file("RUN.LOG"), work.file(into) + "/", from});
      // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and do not compile in
      // a function that returns a string.
      EXPECT_EQ(run(args).status, 0);
    }
    const std::string first = read_file(once);
    EXPECT_EQ(first, read_file(twice));
    // Equality alone says nothing about how much was converted, so the text goes back to the
    // caller, who counts its records.
    return first;
  }
  TempDir work, config;
};

// Three small EI records without IDs of their own.
const char* const kThree =
    "Name: Methane\nFormula: CH4\nNum Peaks: 2\n15 100; 16 999\n\n"
    "Name: Ethane\nFormula: C2H6\nNum Peaks: 3\n26 200; 28 999; 30 300\n\n"
    "Name: Propane\nFormula: C3H8\nNum Peaks: 2\n29 999; 44 300\n";

}  // namespace

// The parameter is a bare file name in the msp folder, unlike that of LabelledTagsSweep, which
// carries its folder.
class ConversionSweep : public ConversionTest, public ::testing::WithParamInterface<std::string> {};

// Compares three counts for each fixture: the records with peaks in the input, the number the log
// reports and the names in the output. A record lost between counting and writing shows as a
// difference between the last two.
TEST_P(ConversionSweep, RealMspFileConvertsEveryRecord) {
  // Guards the sweep itself: fewer than ten fixtures means the test data is incomplete, and the
  // remaining files passing would prove little.
  ASSERT_GE(msp_fixtures().size(), 10u);
  const std::string& name = GetParam();
  const std::string input = kMspData + name;
  std::remove(work.file("RUN.LOG").c_str());
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("OUT") + "/", input});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  const int expected = expected_records(read_file(input));
  EXPECT_EQ(converted_count(text), expected);
  EXPECT_NE(text.find("MORVADEL conversion finished"), std::string::npos);
  EXPECT_NE(text.find("----- Conversion Settings End ----"), std::string::npos);
  const std::string out = read_file(work.file("OUT/" + platform_stem(name) + ".MSP"));
  EXPECT_EQ(count_prefix(out, "Name: "), expected);
}

TEST_P(ConversionSweep, MspOutputIsAFixedPointAndSdfHasOneRecordEach) {
  const std::string& name = GetParam();
  const std::string input = kMspData + name;
  const std::string once = expect_msp_fixed_point(input, platform_stem(name));
  ASSERT_EQ(run({"-OUTSDF", work.file("RUN.LOG"), work.file("sdf") + "/", input}).status, 0);
  const std::string sdf = read_file(work.file("sdf/" + platform_stem(name) + ".SDF"));
  // "$$$$" ends a record in an SDFile, so its count is the number of records. It is compared with
  // the MSP output, not the input, since both outputs leave out the same records.
  EXPECT_EQ(count_prefix(sdf, "$$$$"), count_prefix(once, "Name: "));
}
INSTANTIATE_FOR_EVERY_MSP_FIXTURE(ConversionSweep);

// The MSP files of the test data: the fixtures and the text and check
// inputs, as paths below tests/data.
std::vector<std::string> every_msp_file() {
  // The folder stays in each path, so files of the same name in two folders remain separate cases.
  std::vector<std::string> files;
  for (const char* folder : {"msp", "text", "checks"})
    for (const std::string& name : msp_fixtures(std::string(MORVADEL_TEST_DATA) + "/" + folder + "/"))
      files.push_back(std::string(folder) + "/" + name);
  return files;
}

class LabelledTagsSweep : public ConversionTest, public ::testing::WithParamInterface<std::string> {};

// With MS/MS switches that write tagged synonyms as labelled lines the MSP
// output converts to itself too, for every MSP file of the test data.
TEST_P(LabelledTagsSweep, MspOutputIsAFixedPoint) {
  const std::vector<std::string> switches = {"-MsmsOnly:Y", "-Msms2008-Compat:N"};
  const std::string& path = GetParam();
  // The output is named after the file alone, so the folder has to go: "text/greek_utf8.msp"
  // becomes "greek_utf8.msp", with the stem "greek_utf8".
  const std::string name = path.substr(path.rfind('/') + 1);
  // At least one record is required because two outputs without any would also be equal.
  EXPECT_GT(count_prefix(expect_msp_fixed_point(std::string(MORVADEL_TEST_DATA) + "/" + path, platform_stem(name),
                                                switches),
                         "Name: "),
            0);
}
INSTANTIATE_TEST_SUITE_P(TestData, LabelledTagsSweep, ::testing::ValuesIn(every_msp_file()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest accepts only letters, digits and underscores in these names,
                           // and they must be unique; the paths hold slashes and dots.
                           return testing_support::fixture_test_name(info.param);
                         });

// The output lands beside the input as three.MSP. Only the case of the extension keeps the two
// apart, so these tests need a file system that distinguishes case.
TEST_F(ConversionTest, FirstIdSkipsTheMultipleOf65536) {
  write_file(work.file("three.msp"), kThree);
  auto r = run({"-OUTMSP", "-1STID=65535", work.file("RUN.LOG"), work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_file(work.file("three.MSP"));
  std::vector<std::string> ids;
  for (const std::string& line : split_lines(out))
    if (line.rfind("ID: ", 0) == 0) ids.push_back(line.substr(4));
  // Numbering starts at 65535; the next number, 65536, is passed over, so the second and third
  // records get 65537 and 65538.
  EXPECT_EQ(ids, (std::vector<std::string>{"65535", "65537", "65538"}));
  EXPECT_NE(log().find("(ini/Registry setting was overridden by the command line entry /1STID=xxx)"),
            std::string::npos);
}

// The records have no IDs of their own, so the subset applies to their running numbers: 2-3 keeps
// Ethane and Propane and drops Methane, and the key file with 3 keeps one record.
TEST_F(ConversionTest, SubsetKeepsOnlyItsIdsAndLeavesNoIndex) {
  write_file(work.file("three.msp"), kThree);
  auto r = run({"-OUTMSP", "-UseSubset", "-Subset=id All 2-3", work.file("RUN.LOG"), work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_file(work.file("three.MSP"));
  EXPECT_EQ(count_prefix(out, "Name: "), 2);
  EXPECT_EQ(out.find("Methane"), std::string::npos);
  // A key file: loaded into a temporary index that is gone after the run,
  // also when the run fails.
  write_file(work.file("keys.txt"), "3\n");
  r = run({"-OUTMSP", "-UseSubset", "-Fsubset=id,All," + work.file("keys.txt"), work.file("RUN.LOG"),
           work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_prefix(read_file(work.file("three.MSP")), "Name: "), 1);
  write_file(work.file("bad.txt"), "CAS only words\n");
  r = run({"-OUTMSP", "-UseSubset", "-Fsubset=id,All," + work.file("bad.txt"), work.file("RUN.LOG"),
           work.file("three.msp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(log().find("Incorrect Subset. Fix the Subset and try again."), std::string::npos);
  // The scan comes after the failing run, so it covers what either key file run could have left
  // behind.
  DIR* d = opendir(work.path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_FALSE(ascii::starts_with_nocase(e->d_name, "SBST")) << e->d_name;
  closedir(d);
}

TEST_F(ConversionTest, MergeAppendsLaterInputsToOneFile) {
  write_file(work.file("a.msp"), kThree);
  write_file(work.file("empty.msp"), "Name: nothing\nNum Peaks: 0\n");
  write_file(work.file("b.msp"), "Name: Butane\nNum Peaks: 1\n43 999\n");
  // The first input gives nothing: the second still opens the shared file.
  auto r = run({"-OUTMSP", "=all", work.file("RUN.LOG"), work.file("empty.msp"), work.file("a.msp"),
                work.file("b.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_file(work.file("all.MSP"));
  // None from empty.msp, three from a.msp and one from b.msp.
  EXPECT_EQ(count_prefix(out, "Name: "), 4);
  const std::string text = log();
  EXPECT_NE(text.find("Output: \"" + work.file("all.MSP") + "\" (Append)"), std::string::npos);
  EXPECT_NE(text.find("(Out of total 4 spectra converted into the text file)."), std::string::npos);
  // Counts the closing line, resuming one character past each hit. Three inputs merged into one
  // file are still one conversion, so it must appear once.
  size_t finished = 0;
  for (size_t p = text.find("MORVADEL conversion finished"); p != std::string::npos;
       p = text.find("MORVADEL conversion finished", p + 1))
    ++finished;
  EXPECT_EQ(finished, 1u);
}

TEST_F(ConversionTest, SecondRunAnswersTheOverwriteQuestionInTheLog) {
  write_file(work.file("three.msp"), kThree);
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")}).status, 0);
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")}).status, 0);
  EXPECT_NE(log().find("Output file \"" + work.file("three.MSP") + "\" already exist. Overwrite? Y"),
            std::string::npos);
  // Three records and not six: the second run replaced the file instead of adding to it.
  EXPECT_EQ(count_prefix(read_file(work.file("three.MSP")), "Name: "), 3);
}

TEST_F(ConversionTest, BadInputsAreReportedNotConverted) {
  // A folder that is neither library kind is refused, whatever its name says.
  for (const char* folder : {"folder.msp", "plain", "nolibrary.L", "spectra.jdx", "data.sdf"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(mkdir(work.file(folder).c_str(), 0755), 0);
    // The folder holds a file with three good spectra, so the refusal cannot come from there being
    // nothing to convert.
    write_file(work.file(folder) + "/inside.msp", kThree);
    auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file(folder)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("Input \"" + work.file(folder) +
                         "\" is a folder that holds neither an HP/Agilent library (NAME.L with FULL.D) nor a VORN "
                         "MS user library (USER.INU and USER.DBU); it is not converted"),
              std::string::npos)
        << log();
  }
  EXPECT_EQ(testing_support::count_of(log(), "Converted "), 0);
  testing_support::RunResult r;
  // Converting a file onto itself is refused.
  write_file(work.file("self.MSP"), kThree);
  // The upper-case extension matters: the output for self.MSP would be self.MSP itself, whereas
  // self.msp would give a different file.
  r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("self.MSP")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(log().find("Cannot convert file \"" + work.file("self.MSP") + "\" in-place"), std::string::npos);
  // The input must be unchanged to the byte, which shows it was not opened for writing before the
  // refusal.
  EXPECT_EQ(read_file(work.file("self.MSP")), kThree);
  // Nothing usable: reported, and no empty output left behind.
  write_file(work.file("junk.msp"), "not a spectrum\nat all\n");
  r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("junk.msp")});
  EXPECT_NE(log().find("No spectra from \"" + work.file("junk.msp") + "\" have been converted"), std::string::npos);
  struct stat st;
  // stat fails when the file does not exist. The input junk.msp is still there; only the output
  // junk.MSP must be missing.
  EXPECT_NE(stat(work.file("junk.MSP").c_str(), &st), 0);
  // Into a library: no library, and no word of indexes it would lack.
  r = run({work.file("RUN.LOG"), work.file("out") + "/", work.file("junk.msp")});
  EXPECT_NE(log().find("No spectra from \"" + work.file("junk.msp") + "\" have been converted"), std::string::npos);
  EXPECT_EQ(r.err.find("was not finished"), std::string::npos) << r.err;
  EXPECT_NE(stat(work.file("out/junk").c_str(), &st), 0);
}

TEST_F(ConversionTest, InterruptStopsOnAWholeRecord) {
  // Large enough that the run is still going when the signal comes.
  std::string big;
  // Reserves 40 MB up front to avoid regrowing the string. A record takes at most 59 bytes, so
  // 300000 of them need under 18 MB.
  big.reserve(40 << 20);
  // The first record logs a message: its context line shows that the run has
  // begun converting spectra.
  big += "Name: Compound X\nFormula: C6H6Xq\nNum Peaks: 1\n41 100\n\n";
  for (int i = 0; i < 300000; ++i)
    big += "Name: Compound " + std::to_string(i) + "\nNum Peaks: 3\n41 100; 43 999; 57 250\n\n";
  write_file(work.file("big.msp"), big);
  const std::string log_path = work.file("RUN.LOG");
  // Forks directly instead of using run_program, because the test needs the process ID to send the
  // signal while the conversion is still going.
  pid_t pid = fork();
  // The child leaves through _exit so that it does not run the exit handlers or flush the buffers
  // it copied from the test process. Status 127 marks a failed setup or exec and cannot be taken
  // for the 130 expected below.
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(127);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "r", stdin)) _exit(127);
    // execl returns only on failure. The cast is needed because the argument list is variadic and
    // must end in a null of pointer type.
    execl(MORVADEL_BIN, MORVADEL_BIN, "-OUTMSP", log_path.c_str(), work.file("big.msp").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until spectra are being converted, then interrupt.
  for (int i = 0; i < 500 && read_file(log_path).find("ID=") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait gives up after 500 tries of 10 ms, a little over five seconds, and the signal is sent
  // in either case.
  kill(pid, SIGINT);
  int status = 0;
  // Blocks until the child has ended, so the log and the output are final when they are read.
  waitpid(pid, &status, 0);
  // The program must catch the signal and exit by itself; a process killed by SIGINT would not
  // count as exited. The status 130 is 128 plus 2, the number of SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string text = read_file(log_path);
  EXPECT_NE(text.find("Conversion of " + work.file("big.msp") + " terminated."), std::string::npos);
  EXPECT_NE(text.find("MORVADEL conversion terminated"), std::string::npos);
  const std::string out = read_file(work.file("big.MSP"));
  // Must stop the test here: on an empty string size() - 2 wraps round to a huge position and
  // substr throws.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");  // the last record is whole
  // A full run would write 300001 records, counting Compound X, so a smaller number shows the run
  // was cut short.
  EXPECT_LT(count_prefix(out, "Name: "), 300000);
}

TEST_F(ConversionTest, LogIniWritesTheSettingsIntoTheCurrentFolder) {
  write_file(work.file("three.msp"), kThree);
  auto r = run({"-OUTMSP", "-LOGINI", work.file("RUN.LOG"), work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The file is looked for in `work`, the folder the program runs in, and not in the settings
  // folder `config`.
  const std::string ini = read_file(work.file("MorvadelSaved.INI"));
  EXPECT_NE(ini.find("[Output]"), std::string::npos);
  EXPECT_NE(ini.find("Msms2008-Compat="), std::string::npos);
}

TEST_F(ConversionTest, InputsWithoutConvertibleSpectra) {
  // Eluent data is recognised but holds no spectra to convert: the input
  // fails.
  write_file(work.file("run.ELU"), "anything\n");
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("run.ELU")});
  // The run fails although the log also carries a regular "Converted 0 spectra" line, so the
  // status has to be checked apart from the log.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(log().find("No spectrum could be read from \"" + work.file("run.ELU") +
                       "\": eluent data holds no spectra to convert"),
            std::string::npos);
  EXPECT_NE(log().find("L0: No spectra from \"" + work.file("run.ELU") + "\" have been converted"),
            std::string::npos);
  EXPECT_NE(log().find("Converted 0 spectra from \"" + work.file("run.ELU") + "\" into the text file."),
            std::string::npos);
}

TEST_F(ConversionTest, RejectedRecordIsLoggedUnderItsOwnNumber) {
  write_file(work.file("four.msp"),
             "Name: A\nNum Peaks: 1\n10 999\n\nName: B\nNum Peaks: 0\n\n"
             "Name: C\nNum Peaks: 1\n12 999\n\nName: D\nNum Peaks: 1\n13 999\n");
  auto r = run({"-OUTMSP", "-KeepIDs:N", work.file("RUN.LOG"), work.file("four.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  // B is the second record read and is logged as 2 although it is rejected. The IDs written count
  // only converted records: C, read third, gets 2, and D gets 3.
  EXPECT_NE(text.find("ID=2 CAS=0 Form:\"\", Name:\"B\""), std::string::npos) << text;
  std::vector<std::string> ids;
  for (const std::string& line : split_lines(read_file(work.file("four.MSP"))))
    if (line.rfind("ID: ", 0) == 0) ids.push_back(line.substr(4));
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
}

// The made fixtures of faults found on real files: every record is read
// (also from a file with CR line ends), and the MSP output converts to
// itself.
TEST_F(ConversionTest, MadeFixturesConvertWholeAndToAFixedPoint) {
  const std::vector<std::pair<std::string, int>> files = {
      {"charge_and_precursor_type.msp", 3}, {"greek_utf8.msp", 2}, {"old_mac_cr.msp", 3}};
  // Ties the table to the folder: a file added to the text data without its record count here
  // fails the test.
  ASSERT_EQ(msp_fixtures(kTextData).size(), files.size());
  for (const auto& [name, records] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count_prefix(expect_msp_fixed_point(kTextData + name, platform_stem(name)), "Name: "), records);
  }
  // The charge that the precursor type overrules is not written.
  EXPECT_EQ(read_file(work.file("once/charge_and_precursor_type.MSP")).find("$:21"), std::string::npos);
}

// Greek letters of UTF-8 names are kept; other dropped characters are
// reported by their code points.
TEST_F(ConversionTest, GreekLettersAreKeptOtherCharactersReportedByCodePoint) {
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("out") + "/", kTextData + "greek_utf8.msp"}).status, 0);
  const std::string out = read_file(work.file("out/greek_utf8.MSP"));
  EXPECT_NE(out.find("Name: .alpha.-Pinene\nSynon: .beta.-Pinene\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Name: .gamma.-Terpinene\n"), std::string::npos);
  // Alpha, beta and gamma come out spelled between dots; U+03B8 (theta) and U+2192 (an arrow) are
  // dropped and counted, one of each.
  EXPECT_NE(log().find("Warning: The following characters ignored in the input: (U+03B8 x 1) (U+2192 x 1)\n"),
            std::string::npos)
      << log();
}

// A reader's messages stand under the context line of the spectrum they
// concern; a spectrum without messages gets no context line.
TEST_F(ConversionTest, ReaderMessagesStandUnderTheirSpectrum) {
  write_file(work.file("two.msp"),
             "Name: Fine\nNum Peaks: 1\n57 100\n\n"
             "Name: Faulty\nFormula: C6H6Xq\nCAS#: 50-00-1\nNum Peaks: 1\n57 100\n");
  // The log level is raised to 9 because one of the expected messages is of level 7.
  ASSERT_EQ(run({"-OUTMSP", "-LOG9", work.file("RUN.LOG"), work.file("two.msp")}).status, 0);
  const std::vector<std::string> lines = split_lines(log());
  // Finds the first context line of the log. That it belongs to ID=2 proves that the first
  // spectrum, which has no messages, got none.
  const auto context = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ID=", 0) == 0; });
  ASSERT_NE(context, lines.end());
  // The formula is empty because the wrong one was dropped. The CAS number is shown without
  // hyphens and kept although its check digit is wrong: for 50-00 the digit is 5 x 4 = 20, modulo
  // 10, so 0 and not 1.
  EXPECT_EQ(*context, "ID=2 CAS=50001 Form:\"\", Name:\"Faulty\", Comment:\"\":");
  // Must hold before context[1] and context[2] are read, or they would lie past the end of the
  // vector.
  ASSERT_LT(context + 2, lines.end());
  EXPECT_EQ(context[1], "  L1: Error: Wrong chemical formula=\"C6H6Xq\" ignored");
  EXPECT_EQ(context[2], "  L7: CAS=50001 is invalid");
}

// A failed input of a merge ends the run; the inputs left are named in the
// log and on stderr.
TEST_F(ConversionTest, FailedMergeInputNamesTheInputsLeft) {
  write_file(work.file("a.msp"), kThree);
  write_file(work.file("c.msp"), kThree);
  write_file(work.file("d.msp"), kThree);
  // A folder in place of the second input makes that input fail. By then a.msp has been dealt
  // with, so only c.msp and d.msp are left to name.
  ASSERT_EQ(mkdir(work.file("b.msp").c_str(), 0755), 0);
  auto r = run({"-OUTMSP", "=all", work.file("RUN.LOG"), work.file("a.msp"), work.file("b.msp"), work.file("c.msp"),
                work.file("d.msp")});
  EXPECT_EQ(r.status, 1);
  const std::string line = "Merge stopped at \"" + work.file("b.msp") + "\"; not converted: \"" + work.file("c.msp") +
                           "\" \"" + work.file("d.msp") + "\"";
  EXPECT_NE(log().find("L0: " + line + "\n"), std::string::npos) << log();
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

TEST_F(ConversionTest, SwitchValueNotAcceptedIsReportedAsSuch) {
  write_file(work.file("three.msp"), kThree);
  auto r = run({"-OUTMSP", "-1STID=x5", "-Rounding=1.5,0.25x", "-NoSuchSwitch", work.file("RUN.LOG"),
                work.file("three.msp")});
  // Switches that are not accepted do not fail the run: each is reported on stderr and the
  // conversion goes on without it.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("switch \"1STID=x5\": value not accepted; ignored."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("switch \"Rounding=1.5,0.25x\": value not accepted; ignored."), std::string::npos);
  EXPECT_NE(r.err.find("switch \"NoSuchSwitch\" is not known; ignored."), std::string::npos);
  // A known switch with a bad value must not also be reported as unknown.
  EXPECT_EQ(r.err.find("\"1STID=x5\" is not known"), std::string::npos);
}

// The demonstration run of scripts/run.sh keeps its settings to itself: the
// user's stored settings are neither read nor written.
TEST_F(ConversionTest, SampleRunLeavesTheUsersSettingsAlone) {
  const std::string store_dir = config.file("VORN");
  ASSERT_EQ(mkdir(store_dir.c_str(), 0755), 0);
  const std::string store = store_dir + "/Dravik Converter.ini";
  // Both values would show if they were read: CalcMW=0 would turn the logged setting to N, and the
  // output folder would lead away from the one the test reads.
  const std::string stored = "[Output]\nCalcMW=0\n[Directory]\nOutput=/somewhere/else\n";
  write_file(store, stored);
  const std::string out = work.file("sample-output");
  // XDG_CONFIG_HOME points at the folder with the planted settings, so the script's run would find
  // them if it looked there. The paths are in single quotes to get through the shell with spaces
  // in them.
  const std::string command = "XDG_CONFIG_HOME='" + config.path() + "' bash '" MORVADEL_SCRIPTS "/run_sample.sh' '" +
                              std::string(MORVADEL_BIN) + "' '" + out + "' '" + kTextData +
                              "old_mac_cr.msp' >/dev/null 2>&1";
  // Runs twice, so that the second run meets the output folder and files of the first and must
  // still succeed.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(store), stored);
  EXPECT_EQ(count_prefix(read_file(out + "/old_mac_cr.MSP"), "Name: "), 3);
  // The stored "MW from chemical formula: N" was not read either.
  EXPECT_NE(read_file(out + "/morvadel.LOG").find("MW from chemical formula: Y"), std::string::npos);
}
