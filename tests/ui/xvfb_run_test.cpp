// In a real X window system (run through run_under_xvfb.sh): the main
// dialog in a window of its own. An input added through the input chooser by
// clicking its entry and Open, converted with Convert, equals the output of
// the command-line program; a command line whose input does not exist opens
// the input chooser; a run that fails says why before the program ends
// (a run of the command line's inputs does not wait); three inputs each get
// their own subset during the run; the dialog fits the screen and can be
// resized (ui.XvfbScaleTest repeats that at twice the scale). Pictures of
// the screen go to build/screenshots.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <functional>

#include "core/messages.h"
#include "engine/convert_handler.h"
#include "engine/main_dialog_model.h"
#include "tests/ui/ui_test_support.h"
#include "ui/drawn_lists.h"
#include "ui/input_chooser.h"
#include "ui/main_dialog.h"
#include "ui/subset_dialog.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ui_testing::child;
using ui_testing::count_records;

namespace {

// The screen's size and scale, for the names of the pictures.
QString screen_tag() {
  const QScreen* s = QGuiApplication::primaryScreen();
  const QSize pixels = s->geometry().size() * s->devicePixelRatio();
  return QString("%1x%2").arg(pixels.width()).arg(pixels.height()) +
         (s->devicePixelRatio() > 1 ? QString("_scale%1").arg(s->devicePixelRatio()) : QString());
}

// The main dialog on the screen: it fits the screen's room, so does its
// smallest size, and a larger window gives the extra room to the two lists.
void check_dialog_fits_and_grows() {
  ui_testing::ModelFixture f;
  ui::MainDialog dialog(f.make_model());
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  const QRect room = dialog.screen()->availableGeometry();
  QVERIFY2(room.contains(dialog.frameGeometry()),
           qPrintable(QString("%1x%2 on %3x%4")
                          .arg(dialog.frameGeometry().width())
                          .arg(dialog.frameGeometry().height())
                          .arg(room.width())
                          .arg(room.height())));
  // Its smallest size fits the room too (run at 1280x800 pixels, the
  // room is that of such a screen at scale 1).
  QVERIFY(dialog.minimumSizeHint().width() <= room.width());
  QVERIFY(dialog.minimumSizeHint().height() <= room.height());

  auto* inputs = child<QListWidget>(dialog, "inputList");
  auto* libraries = child<QListWidget>(dialog, "libraryList");
  const QSize inputs_before = inputs->size(), libraries_before = libraries->size();
  // Smallest first, then the whole room.
  dialog.resize(dialog.minimumSizeHint());
  QTRY_COMPARE(dialog.size(), dialog.minimumSizeHint());
  const QSize inputs_small = inputs->size();
  dialog.resize(room.size());
  QTRY_COMPARE(dialog.size(), room.size());
  QVERIFY(inputs->width() > inputs_small.width() && inputs->height() > inputs_small.height());
  QVERIFY(inputs->width() >= inputs_before.width() && inputs->height() >= inputs_before.height());
  QVERIFY(libraries->width() >= libraries_before.width() && libraries->height() >= libraries_before.height());
  ui_testing::save_screen_picture("xvfb_main_dialog_grown_" + screen_tag());
}

}  // namespace

class XvfbRunTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
      QSKIP("needs a real X display: run through tests/ui/run_under_xvfb.sh");
  }

  void inputChosenAndConvertedInARealWindow() {
    const std::string fixture = read_file(std::string(MORVADEL_TEST_DATA) + "/msp/MoNA-export-GC-MS-first10.msp");
    QVERIFY(!fixture.empty());
    ui_testing::TextRun f;
    f.store("Output", "KeepIDs", "1");  // as -OUTMSP does
    f.store("Directory", "HP", f.work.path());
    write_file(f.work.file("mona.msp"), fixture);
    write_file(f.work.file("other.msp"), ui_testing::msp_records(3));
    testing_support::LogCapture log;

    ui::MainDialog dialog(f.make_model());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.windowHandle() && dialog.windowHandle()->handle());  // a window of the X server

    bool chooser_exposed = false;
    ui_testing::on_next_modal<ui::InputChooser>([&](ui::InputChooser* chooser) {
      chooser_exposed = QTest::qWaitForWindowExposed(chooser);
      ui::DrawnListBox* list = chooser->file_list();
      QListWidgetItem* item = chooser->entry("mona.msp");
      if (item) QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
      QTest::mouseClick(chooser->open_button(), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(dialog, "addInputButton"), Qt::LeftButton);
    QVERIFY(chooser_exposed);
    const QString input = QString::fromStdString(f.work.file("mona.msp"));
    QCOMPARE(dialog.selected_input_texts(), QStringList{input});
    QTRY_VERIFY(!QApplication::activeModalWidget());
    ui_testing::save_screen_picture("xvfb_main_dialog_" + screen_tag());

    QTest::mouseClick(child<QPushButton>(dialog, "convertButton"), Qt::LeftButton);
    QCOMPARE(dialog.exit_status(), 0);
    QTRY_VERIFY(!dialog.isVisible());  // a logged run ends the program

    TempDir cli, cli_config;
    write_file(cli.file("mona.msp"), fixture);
    const testing_support::RunResult r =
        testing_support::run_program({"-OUTMSP", "RUN.LOG", "out/", "mona.msp"}, cli.path(), cli_config.path());
    QCOMPARE(r.status, 0);
    const std::string from_dialog = read_file(f.work.file("mona.MSP"));
    QCOMPARE(count_records(from_dialog), 10);
    QCOMPARE(from_dialog, read_file(cli.file("out/mona.MSP")));
    QVERIFY(!QFile::exists(QString::fromStdString(f.work.file("other.MSP"))));
  }

  // A command line whose only input does not exist: the input is logged and
  // the input chooser opens instead of a run.
  void missingCommandLineInputOpensTheChooser() {
    ui_testing::TextRun f;
    const std::string log = f.work.file("run.LOG");
    ui_testing::GuiSession start({"-OUTMSP", log, f.work.file("does-not-exist.msp")});
    ui::MainDialog dialog(start.model(), &start.session());
    bool chooser_opened = false;
    ui_testing::on_next_modal<ui::InputChooser>([&](ui::InputChooser* chooser) {
      chooser_opened = QTest::qWaitForWindowExposed(chooser);
      chooser->reject();
    });
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(chooser_opened, 20000);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.input_texts(), QStringList());
    QVERIFY(read_file(log).find("does-not-exist.msp\" does not exist.") != std::string::npos);
  }

  // A logged run from the Convert button that fails: one message with the
  // run's errors, the output folder and the log, then the program ends.
  void failedRunSaysWhyBeforeTheProgramEnds() {
    ui_testing::TextRun f;
    testing_support::LogCapture log;
    write_file(f.work.file("junk.msp"), "no spectrum here\n");
    ui::MainDialog dialog(f.make_model());
    dialog.add_input(QString::fromStdString(f.work.file("junk.msp")), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QString message;
    bool still_open_under_it = false;
    ui_testing::on_next_modal<QMessageBox>([&](QMessageBox* box) {
      if (!QTest::qWaitForWindowExposed(box)) qWarning("the message was not shown");
      message = box->text();
      still_open_under_it = dialog.isVisible();
      ui_testing::save_screen_picture("xvfb_run_failure_message_" + screen_tag());
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(dialog, "convertButton"), Qt::LeftButton);
    QVERIFY(still_open_under_it);
    QVERIFY2(message.startsWith("Not everything was converted (exit status 1)."), qPrintable(message));
    QVERIFY2(message.contains("have been converted"), qPrintable(message));  // the run's own error line
    QVERIFY(message.contains("Output: " + QString::fromStdString(f.work.path())));
    QVERIFY(message.contains("Log: " + QString::fromStdString(log.path())));
    QCOMPARE(dialog.exit_status(), int(kConvertInputFailed));
    QTRY_VERIFY(!dialog.isVisible());
  }

  // The run of the command line's inputs ends the program without waiting
  // for anyone, with morvadel's exit status.
  void automatedRunEndsWithoutAMessage() {
    ui_testing::TextRun f;
    write_file(f.work.file("junk.msp"), "no spectrum here\n");
    ui_testing::GuiSession start({"-OUTMSP", f.work.file("run.LOG"), f.work.file("junk.msp")});
    ui::MainDialog dialog(start.model(), &start.session());
    ui_testing::BoxAnswerer answerer;
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(dialog.exit_status(), int(kConvertInputFailed));
  }

  // Three inputs, the subset of the first for it only: the second and the
  // third ask for their own during the run.
  void threeInputsEachWithItsOwnSubset() {
    ui_testing::ThreeInputSubsetRun f;
    testing_support::LogCapture log;
    const std::vector<std::string>& inputs = f.inputs;
    ui::MainDialog dialog(f.make_model());
    for (const std::string& in : inputs) dialog.add_input(QString::fromStdString(in), true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(child<QCheckBox>(dialog, "useSubsetCheck")->isChecked());

    QStringList asked_for, check_boxes;
    std::function<void(ui::SubsetDialog*)> answer = [&](ui::SubsetDialog* d) {
      if (!QTest::qWaitForWindowExposed(d)) qWarning("the subset dialog was not shown");
      asked_for << d->input_edit()->text();
      check_boxes << (d->same_for_all_check()->isVisible() ? d->same_for_all_check()->text() : "hidden");
      if (asked_for.size() == 1) ui_testing::save_screen_picture("xvfb_subset_dialog_" + screen_tag());
      d->subset_edit()->setText(asked_for.size() == 1 ? "3-4" : "5");
      ui_testing::press_ok(*d);
      if (asked_for.size() == 1) ui_testing::on_next_modal<ui::SubsetDialog>(answer);
    };
    ui_testing::on_next_modal<ui::SubsetDialog>(answer);
    QTest::mouseClick(child<QPushButton>(dialog, "convertButton"), Qt::LeftButton);

    QCOMPARE(dialog.exit_status(), 0);
    QCOMPARE(asked_for, QStringList({QString::fromStdString(inputs[1]), QString::fromStdString(inputs[2])}));
    QCOMPARE(check_boxes, QStringList({"Same for the rest", "hidden"}));
    const std::string a = read_file(f.work.file("a.MSP")), b = read_file(f.work.file("b.MSP")),
                      c = read_file(f.work.file("c.MSP"));
    QCOMPARE(count_records(a), 2);
    QVERIFY(a.find("Compound 0\n") != std::string::npos && a.find("Compound 1\n") != std::string::npos);
    QCOMPARE(count_records(b), 2);
    QVERIFY(b.find("Compound 2\n") != std::string::npos && b.find("Compound 3\n") != std::string::npos);
    QCOMPARE(count_records(c), 1);
    QVERIFY(c.find("Compound 4\n") != std::string::npos);
  }

  void dialogFitsTheScreenAndGrows() { check_dialog_fits_and_grows(); }
};

// The same dialog at twice the scale (QT_SCALE_FACTOR=2, a screen of
// 1280x1024 pixels).
class XvfbScaleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
      QSKIP("needs a real X display: run through tests/ui/run_under_xvfb.sh");
  }

  void dialogFitsTheScreenAndGrows() { check_dialog_fits_and_grows(); }
};

static ui_testing::SuiteRegistration registration("XvfbRunTest", [] { return new XvfbRunTest; });
static ui_testing::SuiteRegistration scale_registration("XvfbScaleTest", [] { return new XvfbScaleTest; });

#include "xvfb_run_test.moc"
