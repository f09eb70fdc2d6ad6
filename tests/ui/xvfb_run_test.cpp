// In a real X window system (run through run_under_xvfb.sh): the main
// dialog in a window of its own, an input added through the input chooser by
// clicking its entry and Open, converted with Convert; the output equals
// that of the command-line program.
#include <QGuiApplication>
#include <QPushButton>
#include <QtTest>

#include "tests/ui/ui_test_support.h"
#include "ui/drawn_lists.h"
#include "ui/input_chooser.h"
#include "ui/main_dialog.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ui_testing::child;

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

    QTest::mouseClick(child<QPushButton>(dialog, "convertButton"), Qt::LeftButton);
    QCOMPARE(dialog.exit_status(), 0);
    QTRY_VERIFY(!dialog.isVisible());  // a logged run ends the program

    TempDir cli, cli_config;
    write_file(cli.file("mona.msp"), fixture);
    const testing_support::RunResult r =
        testing_support::run_program({"-OUTMSP", "RUN.LOG", "out/", "mona.msp"}, cli.path(), cli_config.path());
    QCOMPARE(r.status, 0);
    const std::string from_dialog = read_file(f.work.file("mona.MSP"));
    QCOMPARE(ui_testing::count_records(from_dialog), 10);
    QCOMPARE(from_dialog, read_file(cli.file("out/mona.MSP")));
    QVERIFY(!QFile::exists(QString::fromStdString(f.work.file("other.MSP"))));
  }
};

static ui_testing::SuiteRegistration registration("XvfbRunTest", [] { return new XvfbRunTest; });

#include "xvfb_run_test.moc"
