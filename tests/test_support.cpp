#include "tests/test_support.h"

#include <dirent.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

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
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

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

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  if (what.empty()) return 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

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
  close_log_file();
  return read_file(path_);
}

RunResult run_program(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& config_home) {
  RunResult r;
  TempDir capture;
  const std::string out_path = capture.file("out"), err_path = capture.file("err");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(127);
    if (!freopen("/dev/null", "r", stdin)) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MORVADEL_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MORVADEL_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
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
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
