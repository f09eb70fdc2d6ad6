// Conversions into a user library, the default output, run as a user runs
// the program: every MSP fixture, duplicate and large IDs, output parts at
// the size limit, a full disk, and two runs on one library. Each library is
// read back whole by the library checker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/fixture_sweep.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::RunningProgram;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int count_lines_with_prefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : split_lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// The first name of a stored names text.
std::string first_name(const std::string& names) { return names.substr(0, names.find(" $$ ")); }

// n records "Compound i" with three peaks and, with `padding`, a comment of
// that many characters.
std::string compounds(int n, int padding = 0, int first = 0) {
  std::string text;
  for (int i = first; i < first + n; ++i) {
    text += "Name: Compound " + std::to_string(i) + "\nFormula: C4H10\n";
    if (padding > 0) text += "Comments: " + std::string(static_cast<size_t>(padding), 'x') + "\n";
    text += "Num Peaks: 3\n41 100; 43 999; 58 250\n\n";
  }
  return text;
}

class LibraryOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  // The store's page cache is given back with it.
  void TearDown() override { userlib::stop_database(); }
  testing_support::RunResult run(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return run_program(args, work.path(), config.path(), options);
  }
  std::string log(const std::string& name = "RUN.LOG") { return read_file(work.file(name)); }
  TempDir work, config;
};

}  // namespace

// A plain run writes a library; it reopens, its files pass the store's checks
// and it holds one spectrum for every record that the MSP output writes.
class LibraryOutputSweep : public LibraryOutputTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LibraryOutputSweep, MspFixtureConvertsIntoALibraryThatReopensWhole) {
  const std::string& name = GetParam();
  const std::string input = std::string(MORVADEL_TEST_DATA) + "/msp/" + name;
  const std::string stem = name.substr(0, name.rfind('.'));
  auto lib = run({work.file("lib.LOG"), work.path() + "/lib/", input});
  ASSERT_EQ(lib.status, 0) << lib.err;
  auto text = run({"-OUTMSP", work.file("text.LOG"), work.path() + "/text/", input});
  ASSERT_EQ(text.status, 0) << text.err;
  const int written = count_lines_with_prefix(read_file(work.file("text/" + stem + ".MSP")), "Name: ");

  const LibraryContents c = check_library(work.file("lib/" + stem));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(static_cast<int>(c.names.size()), written);
  EXPECT_TRUE(contains(log("lib.LOG"), "Converted " + std::to_string(written) + " spectr")) << log("lib.LOG");
  // The temporary name-sort files are gone; the sorted name indexes hold
  // an entry for every name with a key.
  EXPECT_FALSE(exists(work.file("lib/" + stem + "/NAMESORT.IN$")));
  EXPECT_GT(c.entries.at("ALNUMNAM.INU"), 0);
}
INSTANTIATE_FOR_EVERY_MSP_FIXTURE(LibraryOutputSweep);

// Two records with one ID while IDs are kept: the second is refused with
// its message, the input stops, and a library of that input is not put in
// place: the library of the run before stays as it was.
TEST_F(LibraryOutputTest, DuplicateIdStopsTheInputAndKeepsTheLibraryBefore) {
  write_file(work.file("dup.msp"), "Name: Earlier\nID: 9\nNum Peaks: 1\n41 999\n");
  ASSERT_EQ(run({"-KeepIDs:Y", work.file("RUN.LOG"), work.path() + "/out/", work.file("dup.msp")}).status, 0);
  write_file(work.file("dup.msp"),
             "Name: Alpha\nID: 5\nCAS#: 64-17-5\nFormula: C2H6O\nNum Peaks: 2\n31 999; 46 200\n\n"
             "Name: Beta $$ Beta synonym\nID: 5\nCAS#: 67-56-1\nFormula: CH4O\nNum Peaks: 2\n31 999; 32 700\n\n"
             "Name: Gamma\nID: 6\nNum Peaks: 1\n41 999\n");
  auto r = run({"-KeepIDs:Y", work.file("RUN.LOG"), work.path() + "/out/", work.file("dup.msp")});
  EXPECT_EQ(r.status, 1);
  const std::string text = log();
  EXPECT_TRUE(contains(text, "ERROR(2): ID number 5 (segment 0) assigned to --Beta-- already in use.\n"
                             "Each spectrum MUST have a unique ID number.  SPECTRUM NOT ADDED"))
      << text;
  EXPECT_TRUE(contains(text, "Write to library error. Input stopped.")) << text;
  EXPECT_TRUE(contains(text, "The library \"" + work.file("out/dup") + "\" is left as it was before this run.")) << text;
  EXPECT_TRUE(contains(r.err, "Write to library error. Input stopped."));
  const LibraryContents c = check_library(work.file("out/dup"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names, (std::map<uint32_t, std::string>{{9, "Earlier"}}));
  EXPECT_FALSE(exists(work.file("out/dup.part")));
}

// Keeping IDs in a large library: an ID that is a multiple of 65,536 is
// stored with a warning, the next one as usual.
TEST_F(LibraryOutputTest, IdOfAMultipleOf65536IsStoredWithAWarning) {
  write_file(work.file("big.msp"), "Name: Alpha\nID: 65536\nNum Peaks: 2\n41 100; 43 999\n\n"
                                   "Name: Beta\nID: 65537\nNum Peaks: 2\n41 100; 43 999\n");
  auto r = run({"-KeepIDs:Y", "-L", work.file("RUN.LOG"), work.path() + "/out/", work.file("big.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(log(), "Spectrum with id=65536 will not be found in User Spectrum search.")) << log();
  EXPECT_FALSE(contains(log(), "id=65537 will not be found"));
  const LibraryContents c = check_library(work.file("out/big"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names, (std::map<uint32_t, std::string>{{65536, "Alpha"}, {65537, "Beta"}}));
}

// With the store's size limit lowered, USER.DBU fills after some 30 records
// of about 1 KB: the spectrum that does not fit is taken back and the input
// goes on in a second output part; the parts hold every record once.
TEST_F(LibraryOutputTest, SizeLimitStartsASecondPartAndThePartsHoldEveryRecordOnce) {
  write_file(work.file("big.msp"), compounds(40, 900));
  ProgramOptions small_store;
  small_store.environment = {{"MORVADEL_STORE_SIZE_LIMIT", "40000"}};
  auto r = run({work.file("RUN.LOG"), work.path() + "/out/", work.file("big.msp")}, small_store);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  EXPECT_EQ(testing_support::count_of(text, "Write to library: reached 2GB limit."), 1) << text;
  EXPECT_TRUE(contains(text, "Output: \"" + work.file("out/big#2") + "\" (Part 2)")) << text;
  EXPECT_FALSE(exists(work.file("out/big#3")));

  std::multiset<std::string> names;
  size_t in_first = 0;
  for (const char* part : {"out/big", "out/big#2"}) {
    SCOPED_TRACE(part);
    const LibraryContents c = check_library(work.file(part));
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_FALSE(c.names.empty());
    if (in_first == 0) in_first = c.names.size();
    for (const auto& [id, stored] : c.names) names.insert(first_name(stored));
  }
  EXPECT_EQ(names.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(names.count("Compound " + std::to_string(i)), 1u) << i;
  EXPECT_TRUE(contains(text, "Converted " + std::to_string(in_first) + " spectra from \"" + work.file("big.msp") +
                                 "\" into library \"" + work.file("out/big") + "\""))
      << text;
}

// A full disk while a library is rebuilt: the input stops with a message
// naming the file, exit status 1, and the library of the run before stays
// whole under its name; nothing of the new one is left.
TEST_F(LibraryOutputTest, FullDiskStopsTheInputAndKeepsTheLibraryBefore) {
  write_file(work.file("big.msp"), compounds(2));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("big.msp")}).status, 0);
  write_file(work.file("big.msp"), compounds(3000, 60));
  ProgramOptions small_disk;
  small_disk.file_size_limit = 64 * 1024;
  auto r = run({"-LOG1", work.file("RUN.LOG"), work.path() + "/out/", work.file("big.msp")}, small_disk);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string text = log();
  EXPECT_TRUE(contains(text, "Could not write library file \"" + work.file("out/big.part/"))) << text;
  EXPECT_TRUE(contains(text, "\": File too large")) << text;
  EXPECT_TRUE(contains(text, "Write to library error. Input stopped.")) << text;
  EXPECT_TRUE(contains(text, "Conversion of " + work.file("big.msp") + " terminated.")) << text;
  EXPECT_TRUE(contains(r.err, "File too large"));

  const LibraryContents c = check_library(work.file("out/big"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names, (std::map<uint32_t, std::string>{{1, "Compound 0"}, {2, "Compound 1"}}));
  EXPECT_FALSE(exists(work.file("out/big.part")));
}

// A second run into a library folder that a first run is writing stops at
// once; the first run's library is not touched.
TEST_F(LibraryOutputTest, SecondRunIntoTheSameLibraryStopsWhileTheFirstWrites) {
  const std::string fifo = work.file("pipe.msp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the pipe never blocks the test, and
  // the program waits for more input until it is closed.
  const int pipe_fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(pipe_fd, 0);
  const std::string records = compounds(3);
  ASSERT_EQ(::write(pipe_fd, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  RunningProgram first({work.file("first.LOG"), work.path() + "/out/", fifo}, work.path(), config.path());
  // The first run holds the library once it has created its files (beside
  // the library's own folder until it is whole).
  ASSERT_TRUE(wait_until([&] { return exists(work.file("out/pipe.part/USER.DBU")); })) << "the first run opens no library";

  ASSERT_EQ(mkdir(work.file("src").c_str(), 0755), 0);
  write_file(work.file("src/pipe.msp"), compounds(5, 0, 100));
  auto second = run({work.file("second.LOG"), work.path() + "/out/", work.file("src/pipe.msp")});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(contains(second.err, "Output library \"" + work.file("out/pipe") + "\" is being written by another run"))
      << second.err;

  // The end of the first run's input.
  ::close(pipe_fd);
  const auto r = first.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  const LibraryContents c = check_library(work.file("out/pipe"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names, (std::map<uint32_t, std::string>{{1, "Compound 0"}, {2, "Compound 1"}, {3, "Compound 2"}}));
}

// Several inputs merged into one library: the first is copied, the others
// are added, the library is finished after the last.
TEST_F(LibraryOutputTest, InputsMergeIntoOneLibrary) {
  write_file(work.file("a.msp"), compounds(3));
  write_file(work.file("b.msp"), compounds(2, 0, 10));
  auto r = run({work.file("RUN.LOG"), work.path() + "/out/", "=all", work.file("a.msp"), work.file("b.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  const std::string lib = work.file("out/all");
  EXPECT_TRUE(contains(text, "Copied 3 spectra from \"" + work.file("a.msp") + "\" to the library \"" + lib +
                                 "\"; total 3 spectra."))
      << text;
  EXPECT_TRUE(contains(text, "Added 2 spectra from \"" + work.file("b.msp") + "\" to the library \"" + lib +
                                 "\"; total 5 spectra."))
      << text;
  EXPECT_TRUE(contains(text, "Output: \"" + lib + "\" (Append)")) << text;
  EXPECT_TRUE(contains(text, "Converted 5 spectra from 2 sources into library \"" + lib + "\"")) << text;
  EXPECT_EQ(testing_support::count_of(text, "Starting final indexing"), 1);
  const LibraryContents c = check_library(lib);
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names, (std::map<uint32_t, std::string>{{1, "Compound 0"},
                                                      {2, "Compound 1"},
                                                      {3, "Compound 2"},
                                                      {4, "Compound 10"},
                                                      {5, "Compound 11"}}));
  EXPECT_EQ(c.entries.at("ALNUMNAM.INU"), 5);
  EXPECT_FALSE(exists(lib + "/NAMESORT.IN$"));
}

// A merge that stops at an input that cannot be read still finishes the
// library of the inputs before it.
TEST_F(LibraryOutputTest, MergeStoppedEarlyFinishesTheLibraryOfTheInputsBefore) {
  write_file(work.file("a.msp"), compounds(3));
  write_file(work.file("b.msp"), compounds(2, 0, 10));
  // A folder given as a text input cannot be opened.
  ASSERT_EQ(mkdir(work.file("folder").c_str(), 0755), 0);
  auto r = run({work.file("RUN.LOG"), work.path() + "/out/", "=all", work.file("a.msp"), work.file("folder"),
                work.file("b.msp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(log(), "Merge stopped at \"" + work.file("folder") + "\"")) << log();
  const LibraryContents c = check_library(work.file("out/all"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.size(), 3u);
  EXPECT_EQ(c.entries.at("ALNUMNAM.INU"), 3);
  EXPECT_FALSE(exists(work.file("out/all/NAMESORT.IN$")));
}

// The ID limits of libraries: 16-bit IDs without the large format, at most
// 1,048,575 with it. An input cut at a limit has failed (the message of the
// small format says that -L takes the spectra): its library is not put in
// place.
TEST_F(LibraryOutputTest, IdLimitsFailTheInputAndLeaveNoLibrary) {
  struct Case {
    std::vector<std::string> switches;
    const char* big_id;
    const char* message;
  };
  const Case cases[] = {
      {{"-KeepIDs:Y"}, "70000",
       "Too large id=2 cas=0. The rest of the input will be ignored. IDs above 65,535 need the large library: "
       "convert again with -L to take these spectra."},
      {{"-KeepIDs:Y", "-L"}, "1048576", "Write to library error: Too many spectra."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.big_id);
    write_file(work.file("ids.msp"), std::string("Name: Alpha\nID: 7\nNum Peaks: 1\n41 999\n\n") + "Name: Beta\nID: " +
                                         c.big_id + "\nNum Peaks: 1\n41 999\n\nName: Gamma\nID: 8\nNum Peaks: 1\n41 999\n");
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {work.file("RUN.LOG"), work.path() + "/out/", work.file("ids.msp")});
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(log(), c.message)) << log();
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(exists(work.file("out/ids")));
    EXPECT_FALSE(exists(work.file("out/ids.part")));
  }
}

// A CAS subset with a detailed log lists the keys that no spectrum of the
// library carried.
TEST_F(LibraryOutputTest, CasSubsetKeysNotFoundAreListed) {
  write_file(work.file("cas.msp"), "Name: Ethanol\nCAS#: 64-17-5\nNum Peaks: 1\n31 999\n\n"
                                   "Name: Methanol\nCAS#: 67-56-1\nNum Peaks: 1\n31 999\n");
  auto r = run({"-LOG6", "-UseSubset", "-Subset=CASrn All 64175 50000 7732185", work.file("RUN.LOG"),
                work.path() + "/out/", work.file("cas.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  EXPECT_TRUE(contains(text, "Not Found Subset Key(s) (CAS r.n.):\n    50000\n    7732185\n")) << text;
  EXPECT_TRUE(contains(text, "Total Not Found Subset Keys (CAS r.n.): 2 out of 3")) << text;
  const LibraryContents c = check_library(work.file("out/cas"));
  EXPECT_EQ(c.names.size(), 1u);
}
