// Helpers of the dialog program's tests: the suites of the test program, a
// fresh user store and dialog state per test, message boxes answered by the
// test, screenshots.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_support.h"

class CDravik32Dlg;
class QWidget;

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

}  // namespace ui_testing
