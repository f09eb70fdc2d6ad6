/*
 * Gives the tests temporary folders, whole-file reading and writing, capture of the log, and runs
 * of the real program. A run forks in the RunningProgram constructor and sends the child's output
 * to files in a capture folder; wait() polls until the child ends or its time is up and only then
 * reads those files back. The log capture works through process-wide settings, so one capture at a
 * time can be active.
 */
#include "tests/test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/messages.h"

namespace testing_support {

TempDir::TempDir() {
  char templ[] = "/tmp/morvadel-test-XXXXXX";
  const char* p = mkdtemp(templ);
  path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  // If no folder could be made, the path is the shared /tmp itself, which must not be deleted. The
  // error code form of remove_all reports a failure without throwing from the destructor.
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Looks at the name itself without following links, so a dangling symbolic link counts as
// existing.
bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  if (what.empty()) return 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Line ends are dropped and empty lines kept: "a\n\nb" gives "a", "" and "b". A final line end
// adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

LogCapture::LogCapture(int level) : path_(dir_.file("test.LOG")) {
  close_log_file();
  g_nLogLevel = level;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", path_.c_str());
  reset_spectrum_context();
}

LogCapture::~LogCapture() {
  close_log_file();
  g_nLogLevel = 0;
  g_szLogFile[0] = '\0';
  reset_spectrum_context();
}

std::string LogCapture::text() {
  // Closing writes out what is still buffered, so the file is complete when it is read.
  close_log_file();
  return read_file(path_);
}

namespace {

// A full disk for this process: writes past the limit fail with EFBIG
// instead of raising SIGXFSZ.
bool limit_file_size(long long bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this may be
  // called only in a child.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

// Only the result of the body comes back, as exit status 0 or 1; changes it makes in memory stay
// in the child. A child killed by a signal counts as false. _exit skips the parent's exit handlers
// and buffers.
bool in_child_with_file_size_limit(long long limit, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(limit_file_size(limit) && body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& config_home, const ProgramOptions& options)
    : options_(options) {
  const std::string out_path = capture_.file("out"), err_path = capture_.file("err");
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    // The size limit is set after this, but it covers the captured output files as well. Status
    // 127 marks a failed setup or execv.
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(127);
    if (!freopen("/dev/null", "r", stdin)) _exit(127);
    if (options.file_size_limit >= 0 && !limit_file_size(options.file_size_limit)) _exit(127);
    // An ignored signal stays ignored across execv, so the default has to be restored for a
    // program that is to be killed by it.
    if (options.default_file_size_signal) ::signal(SIGXFSZ, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MORVADEL_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MORVADEL_BIN, argv.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  // A child already waited for must be left alone, since its process number may belong to another
  // process by now.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw_status_, 0);
  }
}

void RunningProgram::signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

bool RunningProgram::running() {
  if (pid_ <= 0 || reaped_) return false;
  // This call also collects the exit status, which can be done only once; the flag keeps later
  // calls from trying again.
  if (waitpid(pid_, &raw_status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

RunResult RunningProgram::wait() {
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_seconds);
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asks once more, so a program that ended just at the deadline is not reported as timed out.
  if (running()) {
    r.timed_out = true;
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw_status_, 0);
    reaped_ = true;
  }
  // Death by a signal is given as in a shell: SIGKILL, number 9, becomes 137.
  r.status = WIFEXITED(raw_status_) ? WEXITSTATUS(raw_status_) : 128 + WTERMSIG(raw_status_);
  r.out = read_file(capture_.file("out"));
  r.err = read_file(capture_.file("err"));
  return r;
}

RunResult run_program(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& config_home, const ProgramOptions& options) {
  RunningProgram program(args, cwd, config_home, options);
  return program.wait();
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    // A last check at the deadline catches a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> msp_fixture_names() {
  std::vector<std::string> names;
  if (DIR* d = opendir((std::string(MORVADEL_TEST_DATA) + "/msp").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".msp") == 0) names.push_back(name);
    }
    closedir(d);
  }
  // The order in which a folder is read is not defined, so sorting makes the list the same on each
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
