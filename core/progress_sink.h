// Where progress, message boxes and questions go: the progress window of the
// dialogs, the terminal, or a test double.
#pragma once

#include <csignal>

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Whether the sink is shown at all (background runs hide it).
  virtual bool is_visible() const { return true; }
  // Lets the user interface handle pending events before a request.
  virtual void pump_events() {}
  // One request (codes 1 to 6 of send_progress_request). The reply to code 5
  // is the answer (1 yes, 0 no); every other reply is the cancel flag.
  virtual int request(int code, const char* text, int number) = 0;
  // An error that was written to the log is also shown here (the terminal
  // prints it on stderr).
  virtual void echo_error(const char* text) = 0;
};

// Set by SIGINT or SIGTERM (and by a Cancel button): the run stops at the
// next progress report. Read by the loop, driver, Convert handler and the long library steps.
extern volatile std::sig_atomic_t g_bCancelRequested;
