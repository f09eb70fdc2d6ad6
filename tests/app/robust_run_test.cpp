// Runs of the program as an unlucky or hostile user makes them: a full disk,
// a killed run, two runs on one output, an endless device as input, damaged
// settings, outputs that cannot be created, inputs without any spectrum.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <regex>
#include <thread>

#include "platform/ascii.h"
#include "tests/test_support.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::RunningProgram;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::wait_until;
using testing_support::write_file;

namespace {

const char* const kThree =
    "Name: Methane\nFormula: CH4\nNum Peaks: 2\n15 100; 16 999\n\n"
    "Name: Ethane\nFormula: C2H6\nNum Peaks: 3\n26 200; 28 999; 30 300\n\n"
    "Name: Propane\nFormula: C3H8\nNum Peaks: 2\n29 999; 44 300\n";

std::string many_records(int n, int first = 0) {
  std::string text;
  for (int i = first; i < first + n; ++i)
    text += "Name: Compound " + std::to_string(i) + "\nNum Peaks: 3\n41 100; 43 999; 57 250\n\n";
  return text;
}

int count_prefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : split_lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> names_in(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (ascii::starts_with_nocase(e->d_name, prefix)) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

// A named pipe as an input: the program reads what the test writes and then
// waits for more, so a run can be caught in the middle.
class Pipe {
 public:
  explicit Pipe(const std::string& path) {
    // Opened for reading and writing, it never blocks; not inherited by the
    // program, so closing it here ends the program's input.
    if (mkfifo(path.c_str(), 0644) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  }
  ~Pipe() { close(); }
  bool ok() const { return fd_ >= 0; }
  // Writes in the background (the pipe holds only 64 KiB at a time) until
  // everything is read or the pipe is closed.
  void feed(std::string text) {
    join();
    writer_ = std::thread([this, t = std::move(text)] {
      size_t done = 0;
      while (done < t.size() && !closing_) {
        const ssize_t w = ::write(fd_, t.data() + done, t.size() - done);
        if (w > 0) {
          done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
          pollfd p{fd_, POLLOUT, 0};
          ::poll(&p, 1, 20);
        } else {
          break;
        }
      }
    });
  }
  void join() {
    if (writer_.joinable()) writer_.join();
  }
  // The end of the input (what was not read by now is given up).
  void close() {
    closing_ = true;
    join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Waits until everything fed has been taken by the reader.
  void drain() { join(); }

 private:
  int fd_ = -1;
  std::atomic<bool> closing_{false};
  std::thread writer_;
};

class RobustRunTest : public ::testing::Test {
 protected:
  testing_support::RunResult run(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return run_program(args, work.path(), config.path(), options);
  }
  std::string log(const std::string& name = "RUN.LOG") { return read_file(work.file(name)); }
  TempDir work, config;
};

constexpr long long kSmallDisk = 64 * 1024;

}  // namespace

// A full disk, or a file-size limit (ulimit -f, which by default would
// end the program with SIGXFSZ and no word).
TEST_F(RobustRunTest, FullDiskStopsAtTheFirstFailedWriteAndKeepsTheEarlierFile) {
  write_file(work.file("big.msp"), many_records(20000));
  const std::string out = work.file("big.MSP");
  for (const bool default_signal : {false, true}) {
    SCOPED_TRACE(default_signal ? "file-size signal at its default" : "file-size signal ignored");
    write_file(out, "an earlier complete output\n");
    std::remove(work.file("RUN.LOG").c_str());
    ProgramOptions small_disk;
    small_disk.file_size_limit = kSmallDisk;
    small_disk.default_file_size_signal = default_signal;
    auto r = run({"-OUTMSP", "-LOG1", work.file("RUN.LOG"), work.file("big.msp")}, small_disk);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Could not write output text file \"" + out + "\": File too large")) << text;
    EXPECT_TRUE(contains(text, "Conversion of " + work.file("big.msp") + " terminated.")) << text;
    EXPECT_TRUE(contains(text, "Converted 0 spectra from")) << text;
    EXPECT_TRUE(contains(r.err, "File too large"));
    // Nothing cut under the output's name, no temporary file left.
    EXPECT_EQ(read_file(out), "an earlier complete output\n");
    EXPECT_FALSE(exists(out + ".part"));
  }
}

TEST_F(RobustRunTest, FullDiskDuringAMergeKeepsTheEarlierInputs) {
  write_file(work.file("a.msp"), kThree);
  write_file(work.file("big.msp"), many_records(20000));
  // What the first input alone gives.
  ASSERT_EQ(run({"-OUTMSP", work.file("ref.LOG"), work.file("ref") + "/", work.file("a.msp")}).status, 0);
  ProgramOptions small_disk;
  small_disk.file_size_limit = kSmallDisk;
  auto r = run({"-OUTMSP", "-LOG1", work.path() + "/", "=all", work.file("RUN.LOG"), work.file("a.msp"),
                work.file("big.msp")},
               small_disk);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(work.file("all.MSP")), read_file(work.file("ref/a.MSP")));
  EXPECT_FALSE(exists(work.file("all.MSP.part")));
  EXPECT_TRUE(contains(log(), "The output text file \"" + work.file("all.MSP") +
                                  "\" keeps the spectra converted before \"" + work.file("big.msp") + "\"."))
      << log();
}

TEST_F(RobustRunTest, KilledRunLeavesNoCutFileAndTheNextRunTakesOver) {
  Pipe pipe(work.file("pipe.msp"));
  ASSERT_TRUE(pipe.ok());
  const std::string out = work.file("pipe.MSP");
  write_file(out, "an earlier complete output\n");
  RunningProgram killed({"-OUTMSP", work.file("RUN.LOG"), work.file("pipe.msp")}, work.path(), config.path());
  // More than the output buffer: part of the output reaches the disk.
  pipe.feed(many_records(6000));
  ASSERT_TRUE(wait_until([&] { return read_file(out + ".part").size() > 0; })) << "the run writes no output";
  killed.signal(SIGKILL);
  EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
  pipe.close();
  EXPECT_EQ(read_file(out), "an earlier complete output\n");

  // The next run of the same output replaces the earlier file whole.
  ASSERT_EQ(mkdir(work.file("src").c_str(), 0755), 0);
  write_file(work.file("src/pipe.msp"), kThree);
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.path() + "/", work.file("src/pipe.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_prefix(read_file(out), "Name: "), 3);
  EXPECT_FALSE(exists(out + ".part"));
}

TEST_F(RobustRunTest, SecondRunOnTheSameOutputStopsWhileTheFirstWrites) {
  Pipe pipe(work.file("pipe.msp"));
  ASSERT_TRUE(pipe.ok());
  const std::string out = work.file("pipe.MSP");
  RunningProgram first({"-OUTMSP", work.file("RUN.LOG"), work.file("pipe.msp")}, work.path(), config.path());
  ASSERT_TRUE(wait_until([&] { return exists(out + ".part"); })) << "the first run opens no output";

  ASSERT_EQ(mkdir(work.file("src").c_str(), 0755), 0);
  write_file(work.file("src/pipe.msp"), many_records(50));
  auto second = run({"-OUTMSP", work.file("second.LOG"), work.path() + "/", work.file("src/pipe.msp")});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(contains(second.err, "Output file \"" + out + "\" is being written by another run")) << second.err;

  pipe.feed(kThree);
  pipe.drain();
  pipe.close();
  const auto r = first.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string written = read_file(out);
  EXPECT_EQ(count_prefix(written, "Name: "), 3);
  EXPECT_FALSE(contains(written, "Compound"));
}

TEST_F(RobustRunTest, FirstInterruptEndsARunOnAnEndlessDevice) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::remove(work.file("RUN.LOG").c_str());
    ProgramOptions options;
    options.timeout_seconds = 120;
    RunningProgram program({"-OUTMSP", work.file("RUN.LOG"), "/dev/zero"}, work.path(), config.path(), options);
    ASSERT_TRUE(wait_until([&] { return contains(log(), "Conversion Settings End"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    program.signal(sig);
    const auto r = program.wait();
    EXPECT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(contains(log(), "Conversion of /dev/zero terminated.")) << log();
    EXPECT_TRUE(contains(log(), "MORVADEL conversion terminated"));
    EXPECT_TRUE(names_in(work.path(), "zero.MSP").empty());
  }
}

TEST_F(RobustRunTest, SubsetIndexOfAKilledRunIsRemovedByTheNextRun) {
  write_file(work.file("keys.txt"), "1 3\n");
  Pipe pipe(work.file("pipe.msp"));
  ASSERT_TRUE(pipe.ok());
  RunningProgram killed({"-OUTMSP", "-UseSubset", "-Fsubset=id,All," + work.file("keys.txt"), work.file("RUN.LOG"),
                         work.file("pipe.msp")},
                        work.path(), config.path());
  ASSERT_TRUE(wait_until([&] { return !names_in(work.path(), "SBST").empty(); }));
  killed.signal(SIGKILL);
  killed.wait();
  pipe.close();
  ASSERT_EQ(names_in(work.path(), "SBST"), std::vector<std::string>{"SBST0000.TMP"});

  write_file(work.file("three.msp"), kThree);
  auto r = run({"-OUTMSP", "-UseSubset", "-Fsubset=id,All," + work.file("keys.txt"), work.file("RUN.LOG"),
                work.file("three.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_prefix(read_file(work.file("three.MSP")), "Name: "), 2);
  EXPECT_TRUE(names_in(work.path(), "SBST").empty());
}

TEST_F(RobustRunTest, OutputFolderThatCannotBeCreatedIsAStartUpError) {
  write_file(work.file("three.msp"), kThree);
  write_file(work.file("afile"), "a file in the way\n");
  const struct {
    std::string token;
    const char* reason;
  } cases[] = {
      {work.file("afile/sub") + "/", "a file is in the way"},
      {"/proc/no-such-folder/sub/", "Cannot create output folder"},
      {std::string(5000, 'd') + "/", "Output folder path is too long"},
      {"=" + work.file("afile/sub/name"), "a file is in the way"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 60));
    auto r = run({"-OUTMSP", work.file("RUN.LOG"), c.token, work.file("three.msp")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    EXPECT_LT(r.err.size(), 2000u);  // a long path is not echoed whole
    EXPECT_FALSE(exists(work.file("three.MSP")));
    EXPECT_FALSE(exists(work.file("name.MSP")));
  }
}

TEST_F(RobustRunTest, UnreadableInputsFailButAnEmptySubsetDoesNot) {
  std::string utf32 = std::string("\xFF\xFE\0\0", 4);
  for (char c : std::string("Name: A\nNum Peaks: 1\n16 999\n")) utf32 += std::string(1, c) + std::string(3, '\0');
  const struct {
    const char* name;
    std::string content;
    const char* why;
  } cases[] = {
      {"junk.msp", "not a spectrum\nat all\n", "it holds no spectrum in a form this program reads"},
      {"empty.msp", "", "the file is empty"},
      {"blank.msp", "\n\n  \n\n", "it holds no spectrum in a form this program reads"},
      {"utf32.msp", utf32, "it is no text, or text in an encoding this program does not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work.file(c.name), c.content);
    auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file(c.name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(log(), "No spectrum could be read from \"" + work.file(c.name) + "\": " + c.why)) << log();
  }
  // A read error is no end of the input (reading the program's own memory
  // at address 0 fails with EIO).
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), "/proc/self/mem"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(log(), "Could not read input file \"/proc/self/mem\": Input/output error")) << log();
  // Spectra that a subset leaves out were read: the run succeeds.
  write_file(work.file("three.msp"), kThree);
  r = run({"-OUTMSP", "-UseSubset", "-Subset=id All 50-60", work.file("RUN.LOG"), work.file("three.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  // In a merge the input fails and the others are still converted.
  write_file(work.file("three2.msp"), kThree);
  r = run({"-OUTMSP", "=all", work.file("RUN.LOG"), work.file("three.msp"), work.file("junk.msp"),
           work.file("empty.msp"), work.file("three2.msp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_prefix(read_file(work.file("all.MSP")), "Name: "), 6);
}

// Settings that would leave a run nothing to convert (an m/z rounding that
// moves every peak out of range, an output kind that names no output) and a
// first output ID past the largest stop the run at start-up with a message
// naming the setting: exit status 2, no output.
TEST_F(RobustRunTest, SettingsThatWouldConvertNothingStopTheRunAtStartUp) {
  write_file(work.file("three.msp"), kThree);
  ASSERT_EQ(mkdir(config.file("VORN").c_str(), 0755), 0);
  const std::string store = config.file("VORN/Dravik Converter.ini");
  const struct {
    const char* stored;
    std::vector<std::string> switches;
    std::string message;
  } cases[] = {
      {"[Output]\nMzAdd=nan\n", {"-OUTMSP"}, "Stored setting [Output] MzAdd=\"nan\" in \"" + store + "\" cannot be used"},
      {"[Output]\nMzAdd=1e308\n", {"-OUTMSP"}, "Stored setting [Output] MzAdd=\"1e308\""},
      {"[Output]\nMzAdd=1e12\n", {}, "Stored setting [Output] MzAdd=\"1e12\""},
      {"", {"-OUTMSP", "-Rounding=1,1e12"}, "Command Line Error: Rounding=1,1e12: the m/z multiplier must be from 0.5"},
      {"", {"-OUTMSP", "-Rounding=1e308,0"}, "Command Line Error: Rounding=1e308,0:"},
      {"", {"-OUTMSP", "-Rounding=nan,0"}, "Command Line Error: Rounding=nan,0:"},
      {"", {"-OUTMSP", "-1STID=4294967296"}, "Command Line Error: 1STID=4294967296 is above the largest output ID"},
      {"", {"-OUTMSP", "-StructSource=/no/such/structures.sdf"},
       "Command Line Error: StructSource=\"/no/such/structures.sdf\" does not exist."},
      {"[Output]\nText=-1\nDB=0\n", {}, "Stored settings [Output] DB=\"0\" and Text=\"-1\" in \"" + store +
                                              "\" name no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(store, c.stored);
    std::remove(work.file("RUN.LOG").c_str());
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {work.file("RUN.LOG"), work.file("out") + "/", work.file("three.msp")});
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(log(), c.message)) << log();
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(exists(work.file("out/three.MSP")));
    EXPECT_FALSE(exists(work.file("out/three")));
  }
  // A stored multiplier out of range multiplies by 1, as the Options dialog
  // reads it, and is named.
  write_file(store, "[Output]\nMzMpy=1e308\n");
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("out") + "/", work.file("three.msp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Stored setting [Output] MzMpy=\"1e308\" in \"" + store +
                                  "\" is not a number from 0.5 to 2 (1 is used)"))
      << r.err;
  EXPECT_EQ(count_prefix(read_file(work.file("out/three.MSP")), "Name: "), 3);
}

// An input library named with the "/" that shell completion adds is taken
// as the output folder: with no input the run says so, and it stores no
// output folder, so the next run does not write into the library.
TEST_F(RobustRunTest, LibraryNamedWithATrailingSlashIsNotStoredAsTheOutputFolder) {
  write_file(work.file("three.msp"), kThree);
  ASSERT_EQ(run({work.file("RUN.LOG"), work.file("libs") + "/", work.file("three.msp")}).status, 0);
  ASSERT_EQ(mkdir(work.file("mb.L").c_str(), 0755), 0);
  write_file(work.file("mb.L/FULL.D"), std::string(512, '\0'));
  for (const std::string& library : {work.file("mb.L"), work.file("libs/three")}) {
    SCOPED_TRACE(library);
    auto r = run({"-OUTMSP", work.file("RUN.LOG"), library + "/"});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string message =
        "\"" + library + "/\" ends with / and was taken as the output folder; name an input library without the "
        "trailing /";
    EXPECT_TRUE(contains(r.err, message)) << r.err;
    EXPECT_TRUE(contains(log(), message)) << log();
    // The next run without an output folder writes into the folder stored
    // before (that of the first run), not into the library.
    r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(work.file("libs/three.MSP")));
    EXPECT_FALSE(exists(library + "/three.MSP"));
    std::remove(work.file("libs/three.MSP").c_str());
  }
  // A run that converts stores its output folder for the next.
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("out") + "/", work.file("three.msp")}).status, 0);
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")}).status, 0);
  EXPECT_FALSE(exists(work.file("three.MSP")));
  EXPECT_EQ(count_prefix(read_file(work.file("out/three.MSP")), "Name: "), 3);
}

TEST_F(RobustRunTest, StoredFoldersThatCannotBeUsedAreIgnoredWithAShortMessage) {
  write_file(work.file("three.msp"), kThree);
  ASSERT_EQ(mkdir(config.file("VORN").c_str(), 0755), 0);
  const std::string store = config.file("VORN/Dravik Converter.ini");
  const struct {
    std::string value;
    std::string shown;  // how the message shows it
    const char* problem;
  } cases[] = {
      {"/no/such/folder", "\"/no/such/folder\"", "is not an existing folder"},
      {"\x01" + std::string(6000, 'x'), "\"\\x01" + std::string(199, 'x') + "... (6001 bytes)\"",
       "is too long for a folder path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    write_file(store, "[Directory]\nOutput=" + c.value + "\n");
    std::remove(work.file("three.MSP").c_str());
    auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The outputs go into the current folder.
    EXPECT_EQ(count_prefix(read_file(work.file("three.MSP")), "Name: "), 3);
    const std::string message =
        "Stored setting [Directory] Output=" + c.shown + " in \"" + store + "\" " + c.problem + "; it is ignored";
    EXPECT_TRUE(contains(log(), message)) << log().substr(0, 3000);
    EXPECT_TRUE(contains(r.err, message));
    EXPECT_LT(r.err.size(), 1000u);
  }
}

TEST_F(RobustRunTest, FilesWithoutLineBreaksAreRefusedNotReadWhole) {
  write_file(work.file("three.msp"), kThree);
  // The user's settings file is a long run of bytes without a line break.
  ASSERT_EQ(mkdir(config.file("VORN").c_str(), 0755), 0);
  const std::string store = config.file("VORN/Dravik Converter.ini");
  write_file(store, std::string(600000, 'x'));
  ProgramOptions options;
  options.timeout_seconds = 120;
  auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("three.msp")}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Settings file \"" + store + "\" cannot be read (no line end within the first"));
  EXPECT_EQ(count_prefix(r.err, "Settings file \"" + store + "\" cannot be read"), 1) << r.err;  // once
  EXPECT_EQ(read_file(store), std::string(600000, 'x'));  // not replaced
  std::remove(store.c_str());

  // An INI file, an input list and a subset key file that are an endless
  // device.
  ASSERT_EQ(symlink("/dev/zero", work.file("zero.INI").c_str()), 0);
  r = run({"-OUTMSP", work.file("zero.INI"), work.file("RUN.LOG"), work.file("three.msp")}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Settings file \"" + work.file("zero.INI") + "\" cannot be read")) << r.err;

  r = run({"-OUTMSP", "-InpList=/dev/zero", work.file("RUN.LOG"), work.file("three.msp")}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "InpList=\"/dev/zero\": no line end within the first")) << r.err;
  // A list that does not exist leaves its inputs out of the run the same way.
  r = run({"-OUTMSP", "-InpList=" + work.file("no_list.txt"), work.file("RUN.LOG"), work.file("three.msp")}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "InpList=\"" + work.file("no_list.txt") + "\" does not exist.")) << r.err;

  r = run({"-OUTMSP", "-UseSubset", "-Fsubset=id,All,/dev/zero", work.file("RUN.LOG"), work.file("three.msp")},
          options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(log(), "Subset key file \"/dev/zero\": no line end within the first")) << log();
}

TEST_F(RobustRunTest, SettingsThatCannotBeSavedAreReportedAndTheOldFileStays) {
  const std::string one = "Name: M\nNum Peaks: 1\n16 999\n";
  write_file(work.file("one.msp"), one);
  ASSERT_EQ(mkdir(config.file("VORN").c_str(), 0755), 0);
  const std::string store = config.file("VORN/Dravik Converter.ini");
  // Larger than the disk allows, and so is the copy that "-LOGINI" makes.
  const std::string padded =
      "[Directory]\nOutput=" + work.path() + "\n[Subset]\nIdStr=" + std::string(2500, '7') + "\n";
  write_file(store, padded);
  write_file(work.file("MorvadelSaved.INI"), "[Old]\nKept=1\n");
  ProgramOptions small_disk;
  small_disk.file_size_limit = 2048;
  auto r = run({"-OUTMSP", "-LOG1", "-LOGINI", work.file("RUN.LOG"), work.file("one.msp")}, small_disk);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Settings file \"" + store + "\" cannot be saved (File too large); it is left as it was"))
      << r.err;
  EXPECT_EQ(read_file(store), padded);
  // "-LOGINI" writes into the current folder; a file that cannot be written
  // does not cost the earlier one.
  const std::string saved = work.file("MorvadelSaved.INI");
  EXPECT_TRUE(contains(r.err, "Settings file \"" + saved + "\" cannot be saved (File too large)")) << r.err;
  EXPECT_EQ(read_file(saved), "[Old]\nKept=1\n");
  EXPECT_TRUE(names_in(work.path(), "MorvadelSaved.INI.").empty());
  EXPECT_EQ(count_prefix(read_file(work.file("one.MSP")), "Name: "), 1);
}
