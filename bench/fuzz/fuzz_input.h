// Shared parts of the libFuzzer targets: the input bytes as a file (an
// in-memory file under /proc/self/fd) and a progress sink that keeps errors
// in the log, so that the fuzzer's output stays readable.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/messages.h"
#include "core/progress_sink.h"

class QuietSink : public ProgressSink {
 public:
  bool is_visible() const override { return false; }
  int request(int, const char*, int) override { return 0; }
  void echo_error(const char*) override {}
};

struct FuzzInputFile {
  int fd = -1;
  char path[64] = "";

  // Creates the file on first use.
  void open() {
    if (fd >= 0) return;
    fd = memfd_create("fuzz_input", 0);
    if (fd < 0) std::abort();
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  // The file holds exactly these bytes.
  void write(const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  }
};

// Every message is formatted and written (into /dev/null), and errors reach
// the quiet sink instead of the terminal.
inline void log_quietly(QuietSink* sink) {
  set_progress_sink(sink);
  g_bBackground = 1;
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
}
