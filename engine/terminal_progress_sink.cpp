/*
 * Draws a one-line progress bar on stderr and passes cancel requests and answers back to the
 * caller. request keeps the label and percentage and redraws the bar from them; messages,
 * questions and errors wipe the bar first so their text starts on an empty line. The signal
 * handler sets g_bCancelRequested, which request reports as 1.
 */
#include "engine/terminal_progress_sink.h"

#include "core/messages.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void on_cancel_signal(int sig) {
  // Tested before the flag is set, so the first SIGINT only requests a cancel. After a SIGTERM,
  // one SIGINT is enough to exit.
  if (sig == SIGINT && g_bCancelRequested) _exit(130);
  g_bCancelRequested = 1;
}

}  // namespace

void install_cancel_signal_handlers() {
  struct sigaction sa;
  // The flags stay 0, without SA_RESTART, so a signal can interrupt a blocking read.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_cancel_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

TerminalProgressSink::TerminalProgressSink() : tty_(isatty(STDERR_FILENO) == 1) {}

TerminalProgressSink::~TerminalProgressSink() { clear_bar(); }

bool TerminalProgressSink::is_visible() const { return !g_bBackground; }

void TerminalProgressSink::clear_bar() {
  if (bar_shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    bar_shown_ = false;
  }
}

void TerminalProgressSink::draw_bar() {
  if (!tty_) return;
  constexpr int kWidth = 30;
  const int pct = percent_ < 0 ? 0 : (percent_ > 100 ? 100 : percent_);
  char bar[kWidth + 1];
  // Rounds down: 50% fills 15 cells, 99% fills 29, and only 100% fills all 30.
  const int filled = pct * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r\033[K[%s] %3d%% %.60s", bar, pct, label_);
  std::fflush(stderr);
  bar_shown_ = true;
}

int TerminalProgressSink::request(int code, const char* text, int number) {
  switch (code) {
    case kProgressTitle:
    case kProgressLabel: {
      const char* t = text ? text : "";
      size_t n = std::strlen(t);
      if (n > 0 && (t[n - 1] == '\\' || t[n - 1] == '/')) --n;  // trailing separator dropped
      if (n >= sizeof label_) n = sizeof label_ - 1;
      std::memcpy(label_, t, n);
      label_[n] = '\0';
      if (code == kProgressTitle) percent_ = 0;
      draw_bar();
      break;
    }
    case kProgressClear:
      label_[0] = '\0';
      percent_ = 0;
      draw_bar();
      break;
    case kProgressPosition:
      // An unchanged or negative position causes no redraw.
      if (number >= 0 && number != percent_) {
        percent_ = number;
        draw_bar();
      }
      break;
    case kProgressMessage:
      clear_bar();
      std::fprintf(stderr, "%s\n", text ? text : "");
      break;
    case kProgressQuestion: {
      clear_bar();
      std::fprintf(stderr, "%s [y/N] ", text ? text : "");
      int answer = 0;
      // Without a terminal on stdin the answer is no, and nothing waits for input.
      if (isatty(STDIN_FILENO) == 1) {
        char line[64];
        if (std::fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y')) answer = 1;
      } else {
        std::fputs("N\n", stderr);
      }
      std::fflush(stderr);
      return answer;
    }
    default:
      break;
  }
  return g_bCancelRequested ? 1 : 0;
}

void TerminalProgressSink::echo_error(const char* text) {
  clear_bar();
  std::fprintf(stderr, "%s\n", text ? text : "");
  // percent_ is -1 until progress is first set, so an early error brings up no bar.
  if (tty_ && percent_ >= 0) draw_bar();
}
