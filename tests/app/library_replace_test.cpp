// A library written over an existing one, run as a user runs the program:
// the new library is built beside the old one and takes its place only when
// it is whole, so a run that fails, is cancelled or is killed at any moment
// leaves the old library as it was; nothing of an older library survives in
// the new one; a symbolic link or another's files are never written through
// or deleted; a library converted into its own folder keeps working.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;

using testing_support::contains;

namespace {

bool exists(const std::string& path) { return testing_support::path_exists(path); }

// n records "<stem> i" with three peaks.
std::string compounds(int n, const std::string& stem = "Compound") {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "Name: " + stem + " " + std::to_string(i) + "\nFormula: C4H10\nNum Peaks: 3\n41 100; 43 999; 58 250\n\n";
  return text;
}

// The stored names of a library by ID, for records "<stem> i" written in
// order.
std::map<uint32_t, std::string> names_of(int n, const std::string& stem = "Compound") {
  std::map<uint32_t, std::string> names;
  for (int i = 0; i < n; ++i) names[static_cast<uint32_t>(i + 1)] = stem + " " + std::to_string(i);
  return names;
}

class LibraryReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  void TearDown() override { userlib::stop_database(); }
  testing_support::RunResult run(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return run_program(args, work.path(), config.path(), options);
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }
  // Converts `input` (a file of the work folder) into the library out/lib.
  testing_support::RunResult convert(const std::string& input, std::vector<std::string> switches = {},
                                     const ProgramOptions& options = {}) {
    switches.insert(switches.end(), {work.file("RUN.LOG"), work.file("out") + "/", "=lib", work.file(input)});
    return run(switches, options);
  }
  // The library out/lib: whole (to the checker and to morvadel-libcheck),
  // with these names.
  void expect_library(const std::map<uint32_t, std::string>& names, const std::string& folder = "out/lib") {
    const LibraryContents c = check_library(work.file(folder));
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_EQ(c.names, names);
    const std::string command = std::string(MORVADEL_LIBCHECK_BIN) + " '" + work.file(folder) + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << folder;
  }
  TempDir work, config;
};

}  // namespace

// An overwrite with a smaller file set: no file of the old library is left
// with keys into the new one, in any letter case.
TEST_F(LibraryReplaceTest, OverwriteWithASmallerSetLeavesNoFileOfTheOldLibrary) {
  const std::string data = std::string(MORVADEL_TEST_DATA) + "/msp/";
  for (const std::vector<std::string>& second : {std::vector<std::string>{}, std::vector<std::string>{"-MINSET"}}) {
    SCOPED_TRACE(second.empty() ? "default set" : "minimal set");
    auto r = run({"-Msms2008-Compat:N", "-CompoundHash:Y", work.file("RUN.LOG"), work.file("out") + "/", "=lib",
                  data + "massbank_five_spectra.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists(work.file("out/lib/exactmw.inu")));
    ASSERT_TRUE(exists(work.file("out/lib/cpdhash.inu")));
    // A file of the old library written in another letter case.
    ASSERT_EQ(std::rename(work.file("out/lib/exactmw.inu").c_str(), work.file("out/lib/EXACTMW.INU").c_str()), 0);
    std::vector<std::string> args = second;
    args.insert(args.end(), {work.file("RUN.LOG"), work.file("out") + "/", "=lib", data + "Hydrogen_chloride.msp"});
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> gone = {"EXACTMW.INU", "exactmw.inu", "cpdhash.inu"};
    if (!second.empty())
      gone.insert(gone.end(), {"NAME.INU", "FORM.INU", "MW.INU", "REGISTRY.INU", "inchikey.inu", "ALNUMNAM.INU",
                               "ALPHANAM.INU", "NAMESORT.DBU", "PEAK.INU", "LOSS.DBU"});
    for (const std::string& name : gone) EXPECT_FALSE(exists(work.file("out/lib/" + name))) << name;
    const LibraryContents c = check_library(work.file("out/lib"));
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_EQ(c.names.size(), 1u);
    EXPECT_FALSE(exists(work.file("out/lib.part")));
  }
}

// A run that fails on its input, and a cancelled run, leave the library of
// the run before as it was; nothing of the new one is left beside it.
TEST_F(LibraryReplaceTest, FailedAndCancelledRunsKeepTheOldLibrary) {
  write_file(work.file("in.msp"), compounds(3, "Old"));
  ASSERT_EQ(convert("in.msp").status, 0);
  // An input of no spectrum.
  write_file(work.file("in.msp"), "no spectrum here\n");
  auto r = convert("in.msp");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(log(), "The library \"" + work.file("out/lib") + "\" is left as it was before this run.")) << log();
  expect_library(names_of(3, "Old"));
  EXPECT_FALSE(exists(work.file("out/lib.part")));

  // Cancelled while the new library is written: the input is a pipe that
  // the program waits on after the first records.
  const std::string fifo = work.file("in.msp");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int pipe_fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(pipe_fd, 0);
  const std::string records = compounds(5, "New");
  ASSERT_EQ(::write(pipe_fd, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  RunningProgram running({work.file("RUN.LOG"), work.file("out") + "/", "=lib", fifo}, work.path(), config.path());
  ASSERT_TRUE(wait_until([&] { return exists(work.file("out/lib.part/USER.DBU")); }));
  running.signal(SIGTERM);
  EXPECT_EQ(running.wait().status, 130);
  ::close(pipe_fd);
  expect_library(names_of(3, "Old"));
  EXPECT_FALSE(exists(work.file("out/lib.part")));
}

// Killed (kill -9) at points across the phases of a rebuild: the library
// under its name opens and is whole every time (the old one, or the new one
// once it has taken the name); the next run clears what the killed one left.
TEST_F(LibraryReplaceTest, KilledRebuildLeavesAWholeLibraryUnderItsName) {
  write_file(work.file("old.msp"), compounds(4, "Old"));
  ASSERT_EQ(convert("old.msp").status, 0);
  const int kNew = 1500;
  write_file(work.file("new.msp"), compounds(kNew, "New"));
  const std::map<uint32_t, std::string> old_names = names_of(4, "Old"), new_names = names_of(kNew, "New");

  struct KillPoint {
    const char* phase;
    bool through_pipe;                         // the input is a pipe the run waits on
    std::function<bool()> reached;             // when to kill
  };
  const std::string log_path = work.file("RUN.LOG");
  const KillPoint points[] = {
      {"at start", false, [] { return true; }},
      {"writing spectra", true, [&] { return exists(work.file("out/lib.part/USER.DBU")); }},
      {"final indexing", false, [&] { return contains(read_file(log_path), "Starting final indexing"); }},
      {"after the summary", false, [&] { return contains(read_file(log_path), "into library"); }},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.phase);
    std::remove(log_path.c_str());
    std::string input = work.file("new.msp");
    int pipe_fd = -1;
    if (point.through_pipe) {
      input = work.file("pipe.msp");
      std::remove(input.c_str());
      ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
      pipe_fd = ::open(input.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
      ASSERT_GE(pipe_fd, 0);
      const std::string records = compounds(20, "New");
      ASSERT_EQ(::write(pipe_fd, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    }
    RunningProgram running({log_path, work.file("out") + "/", "=lib", input}, work.path(), config.path());
    wait_until([&] { return point.reached() || !running.running(); });
    running.signal(SIGKILL);
    running.wait();
    if (pipe_fd >= 0) ::close(pipe_fd);
    // The old library, or the whole new one.
    const LibraryContents c = check_library(work.file("out/lib"));
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_TRUE(c.names == old_names || c.names == new_names) << c.names.size();
    const std::string command = std::string(MORVADEL_LIBCHECK_BIN) + " '" + work.file("out/lib") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // The next run takes over from whatever the killed ones left.
  auto r = convert("new.msp");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_library(new_names);
  EXPECT_FALSE(exists(work.file("out/lib.part")));
}

// What a run killed while it replaced the old folder leaves: the old library
// beside the new one (with a file of the user's not yet moved over), or, on a
// file system that cannot swap folders, the old library stepped aside. The
// next run finishes the move, or puts the old library back.
TEST_F(LibraryReplaceTest, NextRunFinishesAReplacementThatWasKilled) {
  write_file(work.file("old.msp"), compounds(2, "Old"));
  write_file(work.file("new.msp"), compounds(3, "New"));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.file("out") + "/", "=old", work.file("old.msp")}).status, 0);
  ASSERT_EQ(convert("new.msp").status, 0);
  // Killed after the swap: the old folder sits beside the new library.
  ASSERT_EQ(std::rename(work.file("out/old").c_str(), work.file("out/lib.part").c_str()), 0);
  write_file(work.file("out/lib.part/notes.txt"), "mine");
  auto r = convert("new.msp");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_library(names_of(3, "New"));
  EXPECT_EQ(read_file(work.file("out/lib/notes.txt")), "mine");
  EXPECT_FALSE(exists(work.file("out/lib.part")));

  // Killed between the two renames of a file system that cannot swap: the
  // library's own name is free and the old library stands aside. A run that
  // then fails puts it back.
  ASSERT_EQ(std::rename(work.file("out/lib").c_str(), work.file("out/lib.part.old").c_str()), 0);
  write_file(work.file("empty.msp"), "");
  r = convert("empty.msp");
  EXPECT_EQ(r.status, 1) << r.err;
  expect_library(names_of(3, "New"));
  EXPECT_FALSE(exists(work.file("out/lib.part.old")));

  // A folder of another's files in the way is left alone and named.
  ASSERT_EQ(mkdir(work.file("out/lib.part").c_str(), 0755), 0);
  write_file(work.file("out/lib.part/notes.txt"), "other");
  r = convert("new.msp");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "\"" + work.file("out/lib.part") + "\" is in the way of the output library \"" +
                                  work.file("out/lib") + "\": it holds \"notes.txt\", which this program did not write"))
      << r.err;
  EXPECT_EQ(read_file(work.file("out/lib.part/notes.txt")), "other");
  expect_library(names_of(3, "New"));
}

// A library folder that is a symbolic link is refused: nothing where it
// points is deleted or written.
TEST_F(LibraryReplaceTest, SymbolicLinkOutputFolderIsRefused) {
  ASSERT_EQ(mkdir(work.file("target").c_str(), 0755), 0);
  write_file(work.file("target/logfile.txt"), "someone's log");
  write_file(work.file("target/user.dbu"), "someone's data");
  ASSERT_EQ(mkdir(work.file("out").c_str(), 0755), 0);
  ASSERT_EQ(symlink(work.file("target").c_str(), work.file("out/lib").c_str()), 0);
  write_file(work.file("in.msp"), compounds(2));
  auto r = convert("in.msp");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Output library folder \"" + work.file("out/lib") + "\" is a symbolic link")) << r.err;
  EXPECT_EQ(read_file(work.file("target/logfile.txt")), "someone's log");
  EXPECT_EQ(read_file(work.file("target/user.dbu")), "someone's data");
  for (const char* name : {"USER.DBU", "USER.INU", "USERID.NUM"}) EXPECT_FALSE(exists(work.file("target/") + name));
  EXPECT_FALSE(exists(work.file("out/lib.part")));
}

// Files that are not the program's in a library folder (and in an existing
// folder that holds no library) stay when the library is written there.
TEST_F(LibraryReplaceTest, OthersFilesInTheFolderStay) {
  write_file(work.file("in.msp"), compounds(2));
  ASSERT_EQ(mkdir(work.file("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.file("out/lib").c_str(), 0755), 0);
  write_file(work.file("out/lib/readme.txt"), "kept");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "folder without a library" : "folder of a library");
    auto r = convert("in.msp");
    EXPECT_EQ(r.status, 0) << r.err;
    expect_library(names_of(2));
    EXPECT_EQ(read_file(work.file("out/lib/readme.txt")), "kept");
  }
}

// A library converted into its own folder: the input moves aside to
// "NAME.001" and the new library takes the name; when the conversion fails
// the input gets its name back.
TEST_F(LibraryReplaceTest, LibraryConvertedIntoItsOwnFolder) {
  write_file(work.file("in.msp"), "Name: Alpha\nID: 7\nNum Peaks: 1\n41 999\n\nName: Beta\nID: 70000\nNum Peaks: 1\n43 999\n");
  ASSERT_EQ(convert("in.msp", {"-L", "-KeepIDs:Y"}).status, 0);
  const std::map<uint32_t, std::string> names = {{7, "Alpha"}, {70000, "Beta"}};
  auto r = run({"-L", "-KeepIDs:Y", work.file("RUN.LOG"), work.file("out") + "/", work.file("out/lib")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(log(), "Input directory renamed to \"" + work.file("out/lib.001") + "/\"")) << log();
  expect_library(names);
  expect_library(names, "out/lib.001");

  // Without the large format the ID 70000 stops the conversion: the input is
  // back under its name.
  const std::string command = "rm -rf '" + work.file("out/lib.001") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  r = run({"-KeepIDs:Y", work.file("RUN.LOG"), work.file("out") + "/", work.file("out/lib")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(log(), "Input directory renamed back to \"" + work.file("out/lib") + "\"")) << log();
  expect_library(names);
  EXPECT_FALSE(exists(work.file("out/lib.001")));
  EXPECT_FALSE(exists(work.file("out/lib.part")));
}
