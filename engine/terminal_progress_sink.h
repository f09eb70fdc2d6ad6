// The command-line program's progress sink and its signal handlers.
#pragma once

#include "core/progress_sink.h"

// Installs the SIGINT and SIGTERM handlers: the first sets the cancel flag,
// a second SIGINT ends the program at once with status 130.
void install_cancel_signal_handlers();

// The terminal sink: a progress bar on stderr when stderr is a terminal,
// messages on stderr, questions at a [y/N] prompt when stdin is a terminal.
class TerminalProgressSink : public ProgressSink {
 public:
  TerminalProgressSink();
  ~TerminalProgressSink() override;
  // A background run shows no progress.
  bool is_visible() const override;
  int request(int code, const char* text, int number) override;
  void echo_error(const char* text) override;

 private:
  void draw_bar();
  void clear_bar();
  bool tty_;
  bool bar_shown_ = false;
  int percent_ = -1;
  char label_[128] = {0};
};
