/*
 * Shows how far a run has got and answers the engine's requests while both share one thread.
 * Between begin_run and end_run, Cancel, Esc and the close button only raise flags, which request
 * reports back as 1; the window itself stays. Qt's events are handled in pump_events, so the
 * engine has to keep calling it for a click to arrive. In a background run messages go to stderr
 * and questions are answered with No, because a box would block.
 */
#include "ui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "core/messages.h"

namespace ui {

namespace {

// Pending events are handled at most this often while a run reports
// progress: often enough for the bar and the Cancel button, rarely enough
// that a run of many small spectra is not slowed down by the pumping.
constexpr std::chrono::milliseconds kPumpInterval{15};

}  // namespace

QString progress_label_text(const char* text) {
  if (!text) return QString();
  size_t n = std::strlen(text);
  // Bytes can be tested here because neither separator occurs inside a longer UTF-8 sequence. A
  // lone "/" becomes empty.
  if (n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\')) --n;
  return QString::fromUtf8(text, static_cast<qsizetype>(n));
}

const char* ProgressWindow::box_caption() { return "Dravik Converter"; }

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("progressWindow");
  setWindowTitle("Converting...");
  setModal(false);
  label_ = new QLabel(this);
  label_->setObjectName("progressLabel");
  label_->setMinimumWidth(360);
  label_->setTextFormat(Qt::PlainText);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progressBar");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  cancel_button_ = new QPushButton("Cancel", this);
  cancel_button_->setObjectName("cancelButton");
  // Keeps Enter from pressing Cancel by accident.
  cancel_button_->setAutoDefault(false);
  connect(cancel_button_, &QPushButton::clicked, this, &ProgressWindow::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
}

bool ProgressWindow::is_visible() const { return isVisible(); }

void ProgressWindow::pump_events() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_pump_ < kPumpInterval) return;
  // Noted before the events run, so that a call made from inside one of their handlers returns at
  // once within the interval.
  last_pump_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int ProgressWindow::request(int code, const char* text, int number) {
  switch (code) {
    case kProgressTitle:
      label_->setText(progress_label_text(text));
      bar_->setRange(0, 100);
      bar_->setValue(0);
      break;
    case kProgressClear:
      label_->clear();
      bar_->setValue(0);
      break;
    case kProgressPosition:
      // A negative position leaves the bar alone; 130 shows as a full bar.
      if (number >= 0) {
        bar_->setValue(number > 100 ? 100 : number);
        emit position_changed(number);
      }
      break;
    case kProgressMessage: {
      // A background run has nobody to click a box: the message goes to
      // stderr, as the command-line program's does.
      if (g_bBackground) {
        echo_error(text);
        break;
      }
      QMessageBox box(QMessageBox::NoIcon, box_caption(), QString::fromUtf8(text ? text : ""), QMessageBox::Ok,
                      this);
      box.setTextFormat(Qt::PlainText);
      emit box_opening(false);
      box.exec();
      break;
    }
    case kProgressQuestion: {
      if (g_bBackground) {  // answered No, as without a terminal
        std::fprintf(stderr, "%s [y/N] N\n", text ? text : "");
        return 0;
      }
      QMessageBox box(QMessageBox::Question, box_caption(), QString::fromUtf8(text ? text : ""),
                      QMessageBox::Yes | QMessageBox::No, this);
      box.setTextFormat(Qt::PlainText);
      box.setDefaultButton(QMessageBox::No);
      emit box_opening(true);
      // For a question the reply is the answer and not the cancel state; whatever closes the box
      // other than Yes counts as No.
      return box.exec() == QMessageBox::Yes ? 1 : 0;
    }
    case kProgressLabel:
      label_->setText(progress_label_text(text));
      break;
    default:
      break;
  }
  return (cancel_ || g_bCancelRequested) ? 1 : 0;
}

void ProgressWindow::echo_error(const char* text) {
  std::fprintf(stderr, "%s\n", text ? text : "");
  // After 25 errors the list holds the first 20 and the counter stands at 5, so memory stays
  // bounded.
  if (errors_.size() < kMaxErrorLines)
    errors_ << QString::fromUtf8(text ? text : "");
  else
    ++errors_left_out_;
}

void ProgressWindow::clear_errors() {
  errors_.clear();
  errors_left_out_ = 0;
}

void ProgressWindow::begin_run() {
  clear_errors();
  cancel_ = false;
  running_ = true;
  // Reset so that the first pump of this run does not wait out an interval left from the last one.
  last_pump_ = {};
}

void ProgressWindow::end_run() { running_ = false; }

void ProgressWindow::request_cancel() {
  cancel_ = true;
  g_bCancelRequested = 1;
}

void ProgressWindow::reject() {
  if (running_) {
    request_cancel();
    return;
  }
  QDialog::reject();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    request_cancel();
    // Without this Qt would close the window in the middle of the run.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ProgressWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shown outside a run (by the window system): hidden again.
  if (!running_) QTimer::singleShot(0, this, [this] {
      // Asked again, because a run may have begun before the timer fired.
      if (!running_) hide();
    });
}

}  // namespace ui
