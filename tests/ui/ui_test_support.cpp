/*
 * Gives the suites of the test program their shared ground: a registry filled before main runs, a
 * clean user store and process state for each test, small input files and libraries, and answers
 * to modal boxes. Settings go into the store first, and the dialog's state is then built from them
 * on demand. Much of what the program uses is process-wide (theApp, the override mask, the log
 * settings, the store), so the fixtures' destructors put it back for the next test in the same
 * process.
 */
#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QTest>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/messages.h"
#include "core/process_globals.h"
#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "engine/startup.h"
#include "userlib/file_set.h"
#include "platform/ini_store.h"
#include "platform/store/ctree.h"

namespace ui_testing {

// The map is a local static, built on the first call, because registrations in other source files
// run before main in no fixed order. Being a sorted map, it makes main run the suites in name
// order.
std::map<std::string, std::function<QObject*()>>& suites() {
  static std::map<std::string, std::function<QObject*()>> all;
  return all;
}

// A second registration under the same name replaces the first.
SuiteRegistration::SuiteRegistration(const char* name, std::function<QObject*()> make) {
  suites()[name] = std::move(make);
}

ModelFixture::ModelFixture() {
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  theApp.reset();
  g_nOverrideMask = 0;
  g_bBackground = 0;
  g_bCancelRequested = 0;
}

ModelFixture::~ModelFixture() {
  // The model was built on theApp, so it goes before theApp is reset; left to the member's own
  // destruction it would go after.
  model_.reset();
  theApp.reset();
  g_nOverrideMask = 0;
}

void ModelFixture::store(const char* section, const char* key, const std::string& value) {
  theApp.WriteProfileString(section, key, value.c_str());
}

// A second call replaces the model, and the reference returned earlier is then dangling.
CDravik32Dlg& ModelFixture::make_model() {
  model_ = std::make_unique<CDravik32Dlg>(theApp);
  model_->initialize();
  return *model_;
}

QStringList label_texts(QWidget& w) {
  QStringList texts;
  for (QLabel* l : w.findChildren<QLabel*>()) texts << l->text();
  return texts;
}

// A setting stored as empty text comes back empty, which keeps it distinct from one that is
// absent.
std::string stored(const char* section, const char* key) {
  return platform::user_store_read(section, key).value_or("<none>");
}

void press_ok(QWidget& dialog) {
  QTest::mouseClick(child<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

TextRun::TextRun() {
  store("Output", "DB", "0");
  store("Output", "Text", "1");
  store("Directory", "Output", work.path());
}

std::string TextRun::input(int records, const char* name) {
  testing_support::write_file(work.file(name), msp_records(records));
  return work.file(name);
}

ThreeInputSubsetRun::ThreeInputSubsetRun() {
  store("Output", "KeepIDs", "1");
  store("Output", "NeedSubset", "1");
  store("Subset", "Type", "1");
  store("Subset", "ForAll", "0");
  store("Subset", "IdStr", "1-2");
  for (const char* name : {"a.msp", "b.msp", "c.msp"}) inputs.push_back(input(6, name));
}

void make_user_library(const std::string& folder, int ids, const char* inu, const char* dbu) {
  QDir().mkpath(QString::fromStdString(folder));
  const std::string inu_path = folder + "/" + inu;
  if (ctree_create_index_file(1, inu_path.c_str(), 4, 0, 0, 0, 0, 0) != 0) qFatal("cannot create %s", inu_path.c_str());
  for (int i = 1; i <= ids; ++i) {
    // The ID is written high byte first and only the last byte is filled, so `ids` must not exceed
    // 255: ID 3 becomes 00 00 00 03.
    const unsigned char key[4] = {0, 0, 0, static_cast<unsigned char>(i)};
    ctree_add_key(1, key, sizeof key, i, 1);
  }
  ctree_close_file(1, 0);
  const std::string dbu_path = folder + "/" + dbu;
  // The data file is created and closed with no record added; only the index has entries.
  if (ctree_create_data_file(0, dbu_path.c_str(), 18, 0, 6) != 0) qFatal("cannot create %s", dbu_path.c_str());
  ctree_close_file(0, 0);
}

std::string msp_records(int count) {
  std::string text;
  // A record with a one-digit number takes 54 bytes, so 64 leaves room for the ten digits of the
  // largest int.
  text.reserve(static_cast<size_t>(count) * 64);
  for (int i = 0; i < count; ++i)
    text += "Name: Compound " + std::to_string(i) + "\nNum Peaks: 3\n41 100; 43 999; 57 250\n\n";
  return text;
}

int count_records(const std::string& msp_text) { return testing_support::count_of(msp_text, "Name: "); }

BoxAnswerer::BoxAnswerer(std::vector<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
  connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
  timer_.start(20);
}

// Runs from the event loop that a modal box spins while its caller waits, and handles one box per
// tick. A Yes button marks a question: with answers {Yes} and two questions, the first gets Yes
// and the second No.
void BoxAnswerer::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return;
  texts << box->text();
  QMessageBox::StandardButton answer = QMessageBox::Ok;
  if (box->button(QMessageBox::Yes)) {
    questions << box->text();
    answer = QMessageBox::No;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.erase(answers_.begin());
    }
  }
  // The answer must be a button the box has; otherwise nothing is clicked and the box stays open.
  if (QAbstractButton* b = box->button(answer)) b->click();
}

QString save_screenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(MORVADEL_SCREENSHOTS);
  const QString path = QString(MORVADEL_SCREENSHOTS) + "/" + name + ".png";
  widget->grab().save(path);
  return path;
}

QString save_screen_picture(const QString& name) {
  QDir().mkpath(MORVADEL_SCREENSHOTS);
  const QString path = QString(MORVADEL_SCREENSHOTS) + "/" + name + ".png";
  // Every window painted now and the window system caught up, so that the
  // picture shows what the windows hold at this moment.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) w->repaint();
  QGuiApplication::sync();
  if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(path);
  return path;
}

GuiSession::GuiSession(const std::vector<std::string>& args) : session_(std::make_unique<ProgramSession>("morvadel-gui")) {
  std::vector<std::string> words{"morvadel-gui"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, so they are taken only once it is complete; growing it later
  // could move the strings. Two arguments give a count of 3 and four entries, the last null.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (session_->begin(static_cast<int>(words.size()), argv.data()) != ProgramSession::Start::ready)
    qFatal("the program's start failed");
  session_->dialog().initialize();
}

GuiSession::~GuiSession() {
  // Ended here by hand: left to member destruction, the session would end after the restart below
  // and stop the store again.
  session_.reset();
  close_log_file();
  g_nLogLevel = 0;
  g_szLogFile[0] = '\0';
  std::strcpy(g_szMessageSeparator, "\n");
  // The session's end stopped the store that the other tests use.
  userlib::start_database();
}

CDravik32Dlg& GuiSession::model() { return session_->dialog(); }

}  // namespace ui_testing
