// The main dialog: its controls and texts, its stored settings, and real
// runs started from it with the progress window: to the end, cancelled,
// with the Overwrite question, and with Convert pressed again during a run.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <QWindow>

#include "core/messages.h"
#include "core/process_globals.h"
#include "engine/application.h"
#include "engine/conversion_settings.h"
#include "engine/convert_handler.h"
#include "engine/main_dialog_model.h"
#include "platform/ini_store.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_dialog.h"
#include "ui/progress_window.h"

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::write_file;
using ui::MainDialog;
using ui_testing::count_records;
using ui_testing::child;
using ui_testing::label_texts;
using ui_testing::ModelFixture;
using ui_testing::stored;
using ui_testing::TextRun;

class MainDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    g_bBackground = 0;
    g_bCancelRequested = 0;
  }

  void controlsAndTexts() {
    ModelFixture f;
    MainDialog dialog(f.make_model());
    QCOMPARE(dialog.windowTitle(), QString("Convert MS Libraries or Datafiles to VORN or HP JCAMP Format"));
    const struct {
      const char* name;
      const char* text;
    } buttons[] = {
        {"libraryDirButton", "..."},   {"convertButton", "Convert"}, {"addInputButton", "Add Input Libraries/Files"},
        {"outputDirButton", "..."},    {"defineSubsetButton", "Define Subset"},
        {"optionsButton", "Options"},  {"exitButton", "Exit"},
    };
    for (const auto& b : buttons) QCOMPARE(child<QPushButton>(dialog, b.name)->text(), QString(b.text));
    QCOMPARE(child<QCheckBox>(dialog, "useSubsetCheck")->text(), QString("Use subset"));
    for (const char* label : {"VORN Library Path", "VORN MS User Libraries", "Input Libraries or Text Files", "Output Path"})
      QVERIFY2(label_texts(dialog).contains(label), label);
    const QStringList rows = {
        "VORN MS Library",
        "Text File (.MSP)",
        "Text File (.MSP) + MOLfiles linked by IDs",
        "Text File (.MSP) + MOLfiles linked by CAS",
        "Text File (.MSP) + MOLfiles linked by BOTH",
        "HP JCAMP File (.HPJ)",
        "SDFile (.SDF)",
    };
    auto* combo = child<QComboBox>(dialog, "outputFormatCombo");
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    QCOMPARE(shown, rows);
    QCOMPARE(combo->currentIndex(), 0);  // nothing stored: the library
    QCOMPARE(child<QListWidget>(dialog, "libraryList")->count(), 0);
    auto* inputs = child<QListWidget>(dialog, "inputList");
    QCOMPARE(inputs->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(child<QLineEdit>(dialog, "outputDirEdit")->text(), QDir::currentPath());
    // Convert needs a selected input.
    auto* convert = child<QPushButton>(dialog, "convertButton");
    QVERIFY(!convert->isEnabled());
    dialog.add_input("/data/a.msp", false);
    QVERIFY(!convert->isEnabled());
    inputs->item(0)->setSelected(true);
    QVERIFY(convert->isEnabled());
    // The subset check is usable only with a usable stored subset.
    QVERIFY(!child<QCheckBox>(dialog, "useSubsetCheck")->isEnabled());
  }

  void registryNumberRowOnlyWithItsSwitch() {
    ModelFixture f;
    f.store("Output", "DB", "0");
    f.store("Output", "Text", "1");
    f.store("Output", "LinkMOLfile", "4");
    {
      MainDialog dialog(f.make_model());
      auto* combo = child<QComboBox>(dialog, "outputFormatCombo");
      QCOMPARE(combo->count(), 7);
      QCOMPARE(combo->currentIndex(), 1);  // the stored registry-number row is the plain MSP row
    }
    CDravik32Dlg& model = f.make_model();
    model.m_bRow7Present = true;
    model.m_nLinkMolfile = 4;
    model.resolve_output_kind();
    MainDialog dialog(model);
    auto* combo = child<QComboBox>(dialog, "outputFormatCombo");
    QCOMPARE(combo->count(), 8);
    QCOMPARE(combo->itemText(7), QString("Text File (.MSP) + MOLfiles linked by VORN#"));
    QCOMPARE(combo->currentIndex(), 7);
  }

  // A chosen row is stored; with the output kind fixed by the command line
  // the run changes but the stored settings do not.
  void outputFormatIsStoredUnlessOverridden() {
    ModelFixture f;
    {
      MainDialog dialog(f.make_model());
      emit child<QComboBox>(dialog, "outputFormatCombo")->activated(6);
      QCOMPARE(dialog.model().m_nText, 1);
      QCOMPARE(stored("Output", "DB"), std::string("0"));
      QCOMPARE(stored("Output", "Text"), std::string("1"));
      QCOMPARE(stored("Output", "TextFileType"), std::string("2"));
    }
    g_nOverrideMask = kOverrideOutputKind | kOverrideLinkMolfileFormat;
    MainDialog dialog(f.make_model());
    emit child<QComboBox>(dialog, "outputFormatCombo")->activated(2);
    QCOMPARE(dialog.model().m_nLinkMolfile, 1);
    QCOMPARE(dialog.model().m_nTextFileType, 0);
    QCOMPARE(stored("Output", "TextFileType"), std::string("2"));
    QCOMPARE(stored("Output", "LinkMOLfile"), std::string("0"));
  }

  // A whole run from the Convert button: the progress window shows, its bar
  // reaches 100, the converted input leaves the list and, the run being
  // logged, the dialog closes.
  void convertRunsToTheEnd() {
    TextRun f;
    LogCapture log;
    const std::string input = f.input(3000);
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui_testing::save_screenshot(&dialog, "main_dialog");

    int highest = -1;
    bool shown_during_run = false, screenshot_taken = false;
    ui::ProgressWindow* progress = dialog.progress_window();
    connect(progress, &ui::ProgressWindow::position_changed, this, [&](int percent) {
      highest = std::max(highest, percent);
      shown_during_run = shown_during_run || progress->isVisible();
      if (percent >= 50 && !screenshot_taken) {
        screenshot_taken = true;
        ui_testing::save_screenshot(progress, "progress_window");
      }
    });
    QTest::mouseClick(child<QPushButton>(dialog, "convertButton"), Qt::LeftButton);

    QCOMPARE(highest, 100);
    QCOMPARE(progress->bar()->value(), 100);
    QVERIFY(shown_during_run);
    QVERIFY(screenshot_taken);
    QCOMPARE(dialog.exit_status(), int(kConvertAllDone));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!progress->isVisible());
    QCOMPARE(dialog.input_texts(), QStringList());
    QCOMPARE(count_records(read_file(f.work.file("IN.MSP"))), 3000);
    const std::string text = log.text();
    QVERIFY(text.find("MORVADEL conversion into text file started") != std::string::npos);
    QVERIFY(text.find("MORVADEL conversion finished") != std::string::npos);
  }

  // Cancel, Esc and the window's close button end the run as Ctrl-C does
  // for morvadel: the spectra written so far are kept whole.
  void cancelEndsTheRun_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("window close") << "close";
  }
  void cancelEndsTheRun() {
    QFETCH(QString, how);
    TextRun f;
    LogCapture log;
    const int total = 60000;
    const std::string input = f.input(total, "big.msp");
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    dialog.show();
    ui::ProgressWindow* progress = dialog.progress_window();
    bool pressed = false;
    int highest = -1;
    connect(progress, &ui::ProgressWindow::position_changed, this, [&](int percent) {
      highest = std::max(highest, percent);
      if (percent < 5 || pressed) return;
      pressed = true;
      // As a user would: through the event queue, reached by the run's own
      // event pumping.
      QTimer::singleShot(0, progress, [&] {
        if (how == "button")
          QTest::mouseClick(progress->cancel_button(), Qt::LeftButton);
        else if (how == "esc")
          QTest::keyClick(progress, Qt::Key_Escape);
        else
          progress->close();
      });
    });
    dialog.on_convert();

    QVERIFY(pressed);
    QVERIFY(highest < 100);
    QCOMPARE(dialog.exit_status(), int(kConvertCancelled));
    const std::string text = log.text();
    QVERIFY2(text.find("Conversion of " + input + " terminated.") != std::string::npos, text.c_str());
    QVERIFY(text.find("MORVADEL conversion terminated") != std::string::npos);
    QVERIFY(text.find("MORVADEL conversion finished") == std::string::npos);
    // A cancelled run leaves the dialog open with its input still selected.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.selected_input_texts(), QStringList{QString::fromStdString(input)});
    QTRY_VERIFY(!progress->isVisible());
    const std::string out = read_file(f.work.file("big.MSP"));
    QVERIFY(!out.empty());
    QCOMPARE(out.substr(out.size() - 2), std::string("\n\n"));
    QVERIFY(count_records(out) < total);
  }

  // Without a log the question reaches the user; the test answers it.
  void overwriteQuestionAnswered_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
  }
  void overwriteQuestionAnswered() {
    QFETCH(bool, yes);
    TextRun f;
    g_nLogLevel = 0;
    g_szLogFile[0] = '\0';
    const std::string input = f.input(3);
    const std::string output = f.work.file("IN.MSP");
    write_file(output, "OLD");
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    dialog.show();
    ui_testing::BoxAnswerer answerer({yes ? QMessageBox::Yes : QMessageBox::No});
    dialog.on_convert();

    QCOMPARE(answerer.questions.size(), 1);
    QVERIFY(answerer.questions[0].contains(QString::fromStdString(output)));
    QVERIFY(answerer.questions[0].endsWith("already exist. Overwrite?"));
    // Without a log the dialog stays open after the run.
    QVERIFY(dialog.isVisible());
    if (yes) {
      QCOMPARE(count_records(read_file(output)), 3);
      QCOMPARE(dialog.exit_status(), int(kConvertAllDone));
      QCOMPARE(dialog.input_texts(), QStringList());
    } else {
      QCOMPARE(read_file(output), std::string("OLD"));
      QCOMPARE(dialog.exit_status(), int(kConvertInputFailed));
      // The refusal is reported in a box, and the input stays for another try.
      QVERIFY(answerer.texts.size() >= 2);
      QVERIFY(answerer.texts[1].startsWith("Could not create output text file"));
      QCOMPARE(dialog.selected_input_texts(), QStringList{QString::fromStdString(input)});
    }
  }

  // During a run: a second Convert is ignored, and Esc and the close button
  // leave the main dialog open.
  void duringARunTheDialogIgnoresConvertEscAndClose() {
    TextRun f;
    LogCapture log;
    const std::string input = f.input(20000);
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    bool tried = false, visible_after = false, convert_enabled = true, exit_enabled = true;
    connect(dialog.progress_window(), &ui::ProgressWindow::position_changed, this, [&](int percent) {
      if (percent < 10 || tried) return;
      tried = true;
      QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        convert_enabled = child<QPushButton>(dialog, "convertButton")->isEnabled();
        exit_enabled = child<QPushButton>(dialog, "exitButton")->isEnabled();
        dialog.on_convert();  // as a queued automatic start would
        visible_after = dialog.isVisible() && dialog.running();
      });
    });
    dialog.on_convert();

    QVERIFY(tried);
    QVERIFY(visible_after);
    QVERIFY(!convert_enabled);
    QVERIFY(!exit_enabled);
    QCOMPARE(dialog.exit_status(), int(kConvertAllDone));
    const std::string text = log.text();
    QCOMPARE(testing_support::count_of(text, "MORVADEL conversion into text file started"), 1);
    QCOMPARE(testing_support::count_of(text, "MORVADEL conversion finished"), 1);
    QCOMPARE(count_records(read_file(f.work.file("IN.MSP"))), 20000);
  }

  // During a run the Output Path shows the text file or library being
  // written, and the title bar's close button is greyed; afterwards both
  // are as before.
  void duringARunTheOutputPathShowsWhatIsWritten_data() {
    QTest::addColumn<bool>("library");
    QTest::addColumn<QString>("written");
    QTest::newRow("text file") << false << "IN.MSP";
    QTest::newRow("library") << true << "IN";
  }
  void duringARunTheOutputPathShowsWhatIsWritten() {
    QFETCH(bool, library);
    QFETCH(QString, written);
    TextRun f;
    if (library) {
      f.store("Output", "DB", "1");
      f.store("Output", "Text", "0");
    }
    LogCapture log;
    const std::string input = f.input(500);
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* output = child<QLineEdit>(dialog, "outputDirEdit");
    const QString folder = output->text();
    QVERIFY(dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint));
    QString shown;
    bool close_button = true;
    connect(dialog.progress_window(), &ui::ProgressWindow::position_changed, this, [&] {
      if (!shown.isEmpty()) return;
      shown = output->text();
      close_button = dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint) ||
                     dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint);
    });
    dialog.on_convert();
    QCOMPARE(dialog.exit_status(), int(kConvertAllDone));
    QCOMPARE(shown, folder + "/" + written);
    QVERIFY(!close_button);
    QCOMPARE(output->text(), folder);
    QVERIFY(dialog.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint));
  }

  // Return presses the focused button; in an edit or a list it presses
  // Convert, the default, when Convert can be pressed.
  void returnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("pressed");
    QTest::newRow("library folder") << "libraryDirButton" << "Select VORN Directory";
    QTest::newRow("output folder") << "outputDirButton" << "Select Output Directory";
    QTest::newRow("add inputs") << "addInputButton" << "chooser";
    QTest::newRow("options") << "optionsButton" << "options";
    QTest::newRow("define subset") << "defineSubsetButton" << "subset";
    QTest::newRow("exit") << "exitButton" << "exit";
    QTest::newRow("convert") << "convertButton" << "convert";
    QTest::newRow("output path edit") << "outputDirEdit" << "convert";
    QTest::newRow("input list") << "inputList" << "convert";
  }
  void returnPressesTheFocusedButton() {
    QFETCH(QString, focused);
    QFETCH(QString, pressed);
    TextRun f;
    struct Recorder : MainDialog {
      using MainDialog::MainDialog;
      QStringList pressed;
      bool choose_folder(std::string&, const QString& title) override {
        pressed << title;
        return false;
      }
      bool choose_inputs(std::string&, int&, QStringList&) override {
        pressed << "chooser";
        return false;
      }
      bool run_options_dialog() override {
        pressed << "options";
        return false;
      }
      bool edit_subset(ConversionSettings&, const QString&, int) override {
        pressed << "subset";
        return false;
      }
    };
    Recorder dialog(f.make_model());
    connect(&dialog, &MainDialog::run_started, this, [&] { dialog.pressed << "convert"; });
    connect(&dialog, &QDialog::rejected, this, [&] { dialog.pressed << "exit"; });
    dialog.add_input(QString::fromStdString(f.input(3)), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* w = child<QWidget>(dialog, qPrintable(focused));
    w->setFocus(Qt::TabFocusReason);
    QVERIFY(w->hasFocus());
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(dialog.pressed, QStringList{pressed});
  }

  // With Convert disabled (no input), Return in an edit presses nothing.
  void returnWithoutAnInputPressesNothing() {
    ModelFixture f;
    MainDialog dialog(f.make_model());
    bool started = false;
    connect(&dialog, &MainDialog::run_started, this, [&] { started = true; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* edit = child<QLineEdit>(dialog, "outputDirEdit");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!started);
    QVERIFY(dialog.isVisible());
  }

  // Tab walks the controls top to bottom, left to right.
  void tabWalksTopToBottomLeftToRight() {
    ModelFixture f;
    f.store("Subset", "Type", "1");
    f.store("Subset", "IdStr", "1-3");  // a usable subset: "Use subset" takes the focus
    MainDialog dialog(f.make_model());
    dialog.add_input("/data/a.msp", true);  // Convert can be pressed
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    child<QLineEdit>(dialog, "libraryDirEdit")->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 13; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, QStringList({"libraryDirEdit", "libraryDirButton", "libraryList", "inputList", "addInputButton",
                                  "outputDirEdit", "outputDirButton", "outputFormatCombo", "optionsButton",
                                  "useSubsetCheck", "defineSubsetButton", "convertButton", "exitButton",
                                  "libraryDirEdit"}));
  }

  // An empty list shows that it has the focus.
  void emptyListsShowAFocusMark() {
    ModelFixture f;
    MainDialog dialog(f.make_model());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    for (const char* name : {"libraryList", "inputList"}) {
      auto* list = child<QListWidget>(dialog, name);
      QCOMPARE(list->count(), 0);
      child<QPushButton>(dialog, "exitButton")->setFocus(Qt::TabFocusReason);
      const QImage without = list->viewport()->grab().toImage();
      list->setFocus(Qt::TabFocusReason);
      QVERIFY(list->hasFocus());
      QVERIFY2(list->viewport()->grab().toImage() != without, name);
    }
  }

  // A typed output folder is made as morvadel makes the command line's: a
  // missing one is created (text output too), "~/" is the home folder, and
  // it is stored as a picked one is; a folder that cannot be made is
  // refused with a message and the dialog stays for another.
  void typedOutputFolderIsMadeAsMorvadelMakesIt_data() {
    QTest::addColumn<QString>("typed");   // WORK and HOME stand for those folders
    QTest::addColumn<QString>("folder");  // the folder written into, "" when refused
    QTest::newRow("missing, for a text file") << "WORK/new/deeper" << "WORK/new/deeper";
    QTest::newRow("in the home folder") << "~/made" << "HOME/made";
    QTest::newRow("a file in the way") << "WORK/file/out" << "";
  }
  void typedOutputFolderIsMadeAsMorvadelMakesIt() {
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    TextRun f;
    testing_support::TempDir home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    auto expand = [&](QString t) {
      return t.replace("WORK", QString::fromStdString(f.work.path())).replace("HOME", QString::fromStdString(home.path()));
    };
    write_file(f.work.file("file"), "x");
    LogCapture log;
    const std::string input = f.input(3);
    MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(input), true);
    child<QLineEdit>(dialog, "outputDirEdit")->setText(expand(typed));
    dialog.show();
    ui_testing::BoxAnswerer answerer;
    dialog.on_convert();
    qputenv("HOME", old_home);
    if (folder.isEmpty()) {
      QCOMPARE(answerer.texts.size(), 1);
      QVERIFY2(answerer.texts[0].contains("Cannot create output folder \"" + expand("WORK/file/out") +
                                          "\": a file is in the way"),
               qPrintable(answerer.texts[0]));
      QVERIFY(dialog.isVisible());
      QCOMPARE(dialog.selected_input_texts(), QStringList{QString::fromStdString(input)});
      QCOMPARE(stored("Directory", "Output"), f.work.path());
      return;
    }
    const std::string made = expand(folder).toStdString();
    QCOMPARE(dialog.exit_status(), int(kConvertAllDone));
    QCOMPARE(count_records(read_file(made + "/IN.MSP")), 3);
    QCOMPARE(stored("Directory", "Output"), made);
    QCOMPARE(answerer.texts, QStringList());
  }

  // Add Input: the chosen files join the list (once), and the chooser's
  // folder and mode are stored.
  void addInputStoresTheChoosersFolder() {
    ModelFixture f;
    struct Chooser : MainDialog {
      using MainDialog::MainDialog;
      QStringList chosen;
      std::string asked_folder;
      bool choose_inputs(std::string& folder, int& type, QStringList& out) override {
        asked_folder = folder;
        folder = "/data/spectra";
        type = 1;
        out = chosen;
        return true;
      }
    };
    f.store("Directory", "HP", "/data/before");
    Chooser dialog(f.make_model());
    dialog.chosen = {"/data/spectra/a.jdx", "/data/spectra/b.jdx"};
    dialog.on_add_input();
    dialog.on_add_input();
    QCOMPARE(dialog.asked_folder, std::string("/data/spectra"));
    QCOMPARE(dialog.input_texts(), dialog.chosen);
    QCOMPARE(dialog.selected_input_texts(), dialog.chosen);
    QCOMPARE(stored("Directory", "HP"), std::string("/data/spectra"));
    QCOMPARE(stored("Directory", "Type"), std::string("1"));
  }
};

static ui_testing::SuiteRegistration registration("MainDialogTest", [] { return new MainDialogTest; });

#include "main_dialog_test.moc"
