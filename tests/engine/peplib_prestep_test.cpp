// "-msp2peplib" through the program: the MSP peptide library is rewritten
// (sorted by precursor m/z, long comments cut with overflow records, sample
// names numbered) before it is converted into a peptide library, whose
// folder receives the work files. The library's spectra are read back by
// converting it into MSP text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::count_of;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

const std::string kPeaks = "Num peaks: 2\n100.1\t50\t\"b2/0.01\"\n200.2\t999\t\"y3/0.02\"\n\n";

class Msp2PepLib : public ::testing::Test {
 protected:
  // Converts the MSP text with -msp2peplib into the library out/peptides.
  testing_support::RunResult convert(const std::string& msp, std::vector<std::string> extra = {}) {
    write_file(dir_.file("peptides.msp"), msp);
    std::vector<std::string> args = {"-msp2peplib"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : {dir_.file("run.LOG"), dir_.file("out") + "/", dir_.file("peptides.msp")})
      args.push_back(a);
    return run_program(args, dir_.path(), config_.path());
  }
  // The library's spectra as MSP text, converted with the default options.
  std::string library_as_msp() {
    const auto r = run_program({"-OUTMSP", dir_.file("back.LOG"), dir_.file("back") + "/", out("peptides")},
                               dir_.path(), config_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir_.file("back/peptides.MSP"));
  }
  std::string out(const std::string& name) const { return dir_.file("out/" + name); }
  std::string log() const { return read_file(dir_.file("run.LOG")); }

  TempDir dir_, config_;
};

std::vector<std::string> lines_of(const std::string& text, const std::string& label) {
  std::vector<std::string> found;
  for (const std::string& l : split_lines(text))
    if (l.rfind(label, 0) == 0) found.push_back(l.substr(label.size()));
  return found;
}

TEST_F(Msp2PepLib, SortedShortenedAndConverted) {
  std::string long_comment = "Mods=0 Sample=2/run_b,1,1/run_a,2,2 Note=";
  while (long_comment.size() < 3000) long_comment += "abcdefghij";
  const std::string msp = "Name: NOPRECURSOR/2\nComment: Mods=0\n" + kPeaks +
                          "Name: HIGHK/2\nPrecursorMZ: 500.25\nComment: " + long_comment + "\n" + kPeaks +
                          "Name: LOWK/2\nComment: Mods=0 Parent=400.1\n" + kPeaks;
  const auto r = convert(msp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(log(), "not compatible"), 0);

  // The work files in the library's folder: the overflow record, the
  // references, the preprocessor's own log; the rewritten MSP is gone
  // after the run.
  EXPECT_EQ(read_file(out("peptides/overflow.txt")).rfind("OverflowRec=1 Comment: ", 0), 0u);
  EXPECT_EQ(read_file(out("peptides/references.txt")), "1:run_a\n2:run_b\n");
  const std::string work_log = read_file(out("peptides/__log.txt"));
  EXPECT_EQ(count_of(work_log, "Error: Spectrum ignored: No precursor m/z for spec offset=0\n"), 1);
  EXPECT_EQ(count_of(work_log, "Sorting 2 spectra by m/z...\n"), 1);
  EXPECT_EQ(count_of(work_log, "MSP file reading complete.\n"), 1);
  EXPECT_FALSE(exists(out("peptides/__temp.msp")));

  // The library: sorted by precursor m/z, the spectrum without one gone.
  // Read back with the default comment limit (1024) the long comment is cut
  // to 1023 characters, logged, and keeps its overflow tag at the end.
  const std::string text = library_as_msp();
  EXPECT_EQ(lines_of(text, "Name: "), (std::vector<std::string>{"LOWK/2", "HIGHK/2"}));
  const std::vector<std::string> comments = lines_of(text, "Comment: ");
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1].size(), 1023u);
  EXPECT_NE(comments[1].find("Sample=2/2,1,1/1,2,2"), std::string::npos);
  EXPECT_EQ(comments[1].substr(comments[1].size() - 14), " OverflowRec=1");
  EXPECT_EQ(count_of(read_file(dir_.file("back.LOG")), "Comment truncated to 1023 characters"), 1);
}

TEST_F(Msp2PepLib, OldWorkFilesAreReplaced) {
  write_file(out("peptides/references.txt"), "stale\n");
  write_file(out("peptides/__log.txt"), "stale\n");
  write_file(out("peptides/__temp.msp"), "stale\n");
  const auto r = convert("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0\n" + kPeaks);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(out("peptides/references.txt")));  // no sample names
  EXPECT_EQ(count_of(read_file(out("peptides/__log.txt")), "stale"), 0);
  EXPECT_EQ(read_file(out("peptides/overflow.txt")), "");
  EXPECT_FALSE(exists(out("peptides/__temp.msp")));
}

// A subset, or a text output in place of the library, rules the pre-step
// out: the message says so and the input is converted as it is (every
// spectrum, in its order), with no work files.
TEST_F(Msp2PepLib, NotTakenWithASubsetOrForATextOutput) {
  const std::string msp = "Name: B/2\nPrecursorMZ: 500\n" + kPeaks + "Name: A/2\nPrecursorMZ: 400\n" + kPeaks +
                          "Name: C/2\n" + kPeaks;
  const std::vector<std::vector<std::string>> cases = {{"-UseSubset:Yes", "-Subset=id,All,1-3"}, {"-OUTMSP"}};
  for (const std::vector<std::string>& extra : cases) {
    SCOPED_TRACE(extra[0]);
    std::remove(dir_.file("run.LOG").c_str());
    const auto r = convert(msp, extra);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(log(), "Command line option /msp2peplib is not compatible with other options."), 1);
    EXPECT_FALSE(exists(out("peptides/__log.txt")));
    EXPECT_FALSE(exists(out("__log.txt")));
    EXPECT_FALSE(exists(out("overflow.txt")));
  }
  EXPECT_EQ(lines_of(read_file(out("peptides.MSP")), "Name: "), (std::vector<std::string>{"B/2", "A/2", "C/2"}));
}

}  // namespace
