// Small helpers shared by the tests: temporary folders, file contents, a log
// captured into a temporary file, and running the built program.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/spectrum_records.h"

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
std::vector<std::string> split_lines(const std::string& text);
// How often `what` occurs in `text`.
int count_of(const std::string& text, const std::string& what);
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Whether an entry of that name exists (a symbolic link is not followed).
bool path_exists(const std::string& path);

// Points the run log at a temporary file for the lifetime of the object and
// restores the log state afterwards.
class LogCapture {
 public:
  explicit LogCapture(int level = 5);
  ~LogCapture();
  std::string text();
  std::vector<std::string> lines() { return split_lines(text()); }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// Runs the built morvadel with the arguments in `cwd`, with the user store
// under `config_home`. stdout and stderr are captured. status is the exit
// status (128 + the signal when a signal ended it); a run that outlives the
// timeout is killed and marked timed_out. The timeout only ends a hung run:
// far above what a sanitizer build takes on a machine loaded with other work.
struct RunResult {
  int status = -1;
  bool timed_out = false;
  std::string out, err;
};
struct ProgramOptions {
  int timeout_seconds = 600;
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); -1 none
  bool default_file_size_signal = false;  // with the limit: SIGXFSZ left at its default, as a shell leaves it
  std::vector<std::pair<std::string, std::string>> environment;  // set in the program's environment
};
RunResult run_program(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& config_home, const ProgramOptions& options = {});

// The same, started in the background: for tests that signal, kill or race
// the running program. A program not waited for is killed at destruction.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& args, const std::string& cwd, const std::string& config_home,
                 const ProgramOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  int pid() const { return pid_; }
  void signal(int sig);
  // Whether it has not ended yet (it is reaped when it has).
  bool running();
  // Waits for the end (up to the timeout) and collects the result.
  RunResult wait();

 private:
  TempDir capture_;
  int pid_ = -1;
  int raw_status_ = 0;
  bool reaped_ = false;
  ProgramOptions options_;
};

// Runs `body` in a forked child whose files cannot grow past `limit` bytes
// (a full disk: writes past it fail with EFBIG); true when it returned true.
bool in_child_with_file_size_limit(long long limit, const std::function<bool()>& body);

// Polls `condition` every 10 ms for up to `seconds`; its last value.
bool wait_until(const std::function<bool()>& condition, double seconds = 120);

// The names of the MSP fixtures in tests/data/msp (".msp" in any case),
// sorted.
std::vector<std::string> msp_fixture_names();

// The tests' name for a held InputSpectrum (core/spectrum_records.h).
using InputRecord = InputSpectrumHolder;

// A reset OutputSpectrum on the heap, released with its owned blocks.
class OutputRecord {
 public:
  OutputRecord() : out_(static_cast<OutputSpectrum*>(std::calloc(1, sizeof(OutputSpectrum)))) {
    reset_output_spectrum(out_);
  }
  ~OutputRecord() {
    reset_output_spectrum(out_);
    std::free(out_);
  }
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;
  OutputSpectrum* operator->() { return out_; }
  OutputSpectrum* get() { return out_; }

 private:
  OutputSpectrum* out_;
};

}  // namespace testing_support
