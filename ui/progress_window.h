// The progress window of a run: a label, a bar from 0 to 100 and Cancel. It
// is the dialog program's progress sink: the engine's requests (title,
// clear, position, message box, question, label) arrive here, and the reply
// carries the user's cancel request. The run stays on the dialog's thread:
// every request first lets Qt handle the pending events, so that Cancel, the
// window's close button and Esc reach the window while the engine works.
#pragma once

#include <QDialog>
#include <QStringList>
#include <chrono>

#include "core/progress_sink.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class ProgressWindow : public QDialog, public ProgressSink {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent = nullptr);

  // ---- ProgressSink ----
  bool is_visible() const override;
  void pump_events() override;
  int request(int code, const char* text, int number) override;
  // An error that went into the log is also printed on stderr, as the
  // command-line program does: a box would stop an unattended run.
  void echo_error(const char* text) override;

  // The errors echoed since the last clear_errors (or the start of a run):
  // the first kMaxErrorLines, and how many more there were.
  static constexpr int kMaxErrorLines = 20;
  const QStringList& error_lines() const { return errors_; }
  int errors_left_out() const { return errors_left_out_; }
  void clear_errors();

  // The Convert handler marks the length of a run: the cancel flag and the
  // errors are cleared at its start.
  void begin_run();
  void end_run();
  bool running() const { return running_; }
  bool cancel_requested() const { return cancel_; }

  QLabel* label() const { return label_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancel_button() const { return cancel_button_; }

  // The caption of the engine's message and question boxes.
  static const char* box_caption();

 signals:
  // The bar moved to `percent` (position requests only).
  void position_changed(int percent);
  // A message box (`question` false) or a Yes/No question is about to open.
  void box_opening(bool question);

 public slots:
  // Esc and Cancel: the run is asked to stop; the window stays open until
  // the run ends. Outside a run the window is hidden.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void request_cancel();
  QLabel* label_;
  QProgressBar* bar_;
  QPushButton* cancel_button_;
  bool cancel_ = false;
  bool running_ = false;
  QStringList errors_;
  int errors_left_out_ = 0;
  std::chrono::steady_clock::time_point last_pump_{};
};

// The label text of a title or label request: one trailing path separator
// is dropped.
QString progress_label_text(const char* text);

}  // namespace ui
