// Helpers of the dialog program's tests: the suites of the test program, a
// fresh user store and dialog state per test, message boxes answered by the
// test, screenshots.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_support.h"

class CDravik32Dlg;
class ProgramSession;

namespace ui_testing {

// Registers a suite of the test program under its name.
struct SuiteRegistration {
  SuiteRegistration(const char* name, std::function<QObject*()> make);
};

// A fresh user store (XDG_CONFIG_HOME), no override mask, no background
// mode and a work folder; the dialog's state is made by `make_model`, after
// the stored settings were written.
class ModelFixture {
 public:
  ModelFixture();
  ~ModelFixture();
  // Stores a setting in the user store.
  void store(const char* section, const char* key, const std::string& value);
  // The dialog's state, initialised from the stored settings.
  CDravik32Dlg& make_model();
  testing_support::TempDir config, work;

 private:
  std::unique_ptr<CDravik32Dlg> model_;
};

// A fixture with MSP text output into the work folder.
struct TextRun : ModelFixture {
  TextRun();
  // Writes an MSP input of `records` spectra into the work folder.
  std::string input(int records, const char* name = "IN.msp");
};

// A run of three MSP inputs (a.msp, b.msp, c.msp in the work folder, six
// spectra each, numbered 1 to 6 and named "Compound 0" to "Compound 5")
// with the subset "1-2" of IDs stored for the first input only and in use.
struct ThreeInputSubsetRun : TextRun {
  ThreeInputSubsetRun();
  std::vector<std::string> inputs;
};

// The texts of the widget's labels.
QStringList label_texts(QWidget& w);
// A value of the user store, "<none>" when it holds none.
std::string stored(const char* section, const char* key);

// A child widget by its object name (the test stops when there is none).
template <typename T>
T* child(QWidget& parent, const char* name) {
  T* w = parent.findChild<T*>(name);
  if (!w) qFatal("no child %s", name);
  return w;
}

// Presses OK of a dialog's button box (object name "buttons").
void press_ok(QWidget& dialog);

// Runs `action` on the next modal window of type T once it shows (for
// dialogs that their caller runs with exec()). Gives up after 20 seconds.
template <typename T>
void on_next_modal(std::function<void(T*)> action) {
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, action] {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    const bool found = w && w->isVisible();
    if (!found && clock->elapsed() < 20000) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (found) action(w);
  });
  timer->start(20);
}

// A user library folder: USER.DBU and an ID index USER.INU with `ids` keys,
// the names spelt as given.
void make_user_library(const std::string& folder, int ids, const char* inu = "USER.INU", const char* dbu = "USER.DBU");

// An MSP text of `count` small spectra.
std::string msp_records(int count);
int count_records(const std::string& msp_text);

// Answers the message boxes that open while it lives: each question with the
// next of `answers` (No when they run out), each message with OK. Records
// their texts.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers = {});
  QStringList texts;
  QStringList questions;

 private:
  void poll();
  std::vector<QMessageBox::StandardButton> answers_;
  QTimer timer_;
};

// Writes the widget's picture into build/screenshots/NAME.png; the path.
QString save_screenshot(QWidget* widget, const QString& name);
// Writes the picture of the whole screen (a real window system's) into
// build/screenshots/NAME.png; the path.
QString save_screen_picture(const QString& name);

// The dialog program's start in this process, as morvadel-gui makes it:
// the command line `args` (after the program's name) parsed and applied,
// the main dialog's state initialised. Its end stops the store, which is
// started again for the tests that follow, and the log it opened is closed.
class GuiSession {
 public:
  explicit GuiSession(const std::vector<std::string>& args);
  ~GuiSession();
  ProgramSession& session() { return *session_; }
  CDravik32Dlg& model();

 private:
  std::unique_ptr<ProgramSession> session_;
};

}  // namespace ui_testing
