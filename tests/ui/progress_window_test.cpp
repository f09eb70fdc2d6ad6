// The progress window as the engine's progress sink: its requests, its
// replies and the three ways of cancelling a run.
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "core/messages.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_dialog.h"
#include "ui/progress_window.h"

using ui::ProgressWindow;

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { g_bCancelRequested = 0; }
  void cleanup() { g_bCancelRequested = 0; }

  void captionAndControls() {
    ProgressWindow w;
    QCOMPARE(w.windowTitle(), QString("Converting..."));
    QCOMPARE(w.cancel_button()->text(), QString("Cancel"));
    QCOMPARE(w.bar()->minimum(), 0);
    QCOMPARE(w.bar()->maximum(), 100);
  }

  void requestsSetLabelAndBar() {
    ProgressWindow w;
    QCOMPARE(w.request(kProgressTitle, "/data/lib.msp/", 0), 0);
    QCOMPARE(w.label()->text(), QString("/data/lib.msp"));  // one trailing separator dropped
    QCOMPARE(w.bar()->value(), 0);
    w.request(kProgressPosition, nullptr, 40);
    QCOMPARE(w.bar()->value(), 40);
    w.request(kProgressPosition, nullptr, -1);  // leaves the bar where it is
    QCOMPARE(w.bar()->value(), 40);
    w.request(kProgressLabel, "Indexing\\", 0);
    QCOMPARE(w.label()->text(), QString("Indexing"));
    QCOMPARE(w.bar()->value(), 40);
    w.request(kProgressClear, nullptr, 0);
    QCOMPARE(w.label()->text(), QString());
    QCOMPARE(w.bar()->value(), 0);
    QCOMPARE(w.request(99, "ignored", 0), 0);
  }

  // After Cancel every reply is the cancel flag, except the answer of a
  // question.
  void cancelIsTheReplyOfEveryRequestButQuestions() {
    ProgressWindow w;
    w.begin_run();
    w.show();
    QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
    QVERIFY(w.cancel_requested());
    QCOMPARE(int(g_bCancelRequested), 1);
    QVERIFY(w.isVisible());  // the window stays until the run ends
    for (int code : {int(kProgressTitle), int(kProgressClear), int(kProgressPosition), int(kProgressLabel), 42})
      QCOMPARE(w.request(code, "x", 5), 1);
    {
      ui_testing::BoxAnswerer answer({QMessageBox::No});
      QCOMPARE(w.request(kProgressQuestion, "Continue?", 0), 0);
    }
    {
      ui_testing::BoxAnswerer answer({QMessageBox::Yes});
      QCOMPARE(w.request(kProgressQuestion, "Continue?", 0), 1);
    }
    {
      ui_testing::BoxAnswerer answer;
      QCOMPARE(w.request(kProgressMessage, "Something failed", 0), 1);
      QCOMPARE(answer.texts, QStringList{"Something failed"});
    }
    w.end_run();
  }

  void escapeAndCloseCancelDuringARun_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("window close") << "close";
  }
  void escapeAndCloseCancelDuringARun() {
    QFETCH(QString, how);
    ProgressWindow w;
    w.begin_run();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (how == "esc")
      QTest::keyClick(&w, Qt::Key_Escape);
    else
      w.close();
    QVERIFY(w.cancel_requested());
    QVERIFY(w.isVisible());
    QCOMPARE(w.request(kProgressPosition, nullptr, 10), 1);
    // A new run starts without the cancel of the last one.
    w.begin_run();
    g_bCancelRequested = 0;
    QCOMPARE(w.request(kProgressPosition, nullptr, 10), 0);
    w.end_run();
  }

  // Outside a run the window does not stay on the screen.
  // The errors of a run (echoed while it is logged) are kept for the
  // message at its end: the first twenty, and how many more there were; a
  // new run starts with none.
  void errorsOfARunAreKept() {
    ProgressWindow w;
    w.begin_run();
    for (int i = 1; i <= 23; ++i) w.echo_error(qPrintable(QString("error %1").arg(i)));
    QCOMPARE(w.error_lines().size(), 20);
    QCOMPARE(w.error_lines().front(), QString("error 1"));
    QCOMPARE(w.error_lines().back(), QString("error 20"));
    QCOMPARE(w.errors_left_out(), 3);
    const QString text = ui::run_failure_text(1, w.error_lines(), w.errors_left_out(), "/out", "/out/run.LOG");
    QVERIFY(text.startsWith("Not everything was converted (exit status 1).\n\nerror 1\nerror 2\n"));
    QVERIFY(text.endsWith("error 20\n(3 more in the log)\n\nOutput: /out\nLog: /out/run.LOG"));
    w.end_run();
    w.begin_run();
    QCOMPARE(w.error_lines(), QStringList());
    QCOMPARE(w.errors_left_out(), 0);
    QCOMPARE(ui::run_failure_text(2, {}, 0, "", "/run.LOG"),
             QString("Nothing was converted (exit status 2).\n\nThe reasons are in the log.\nLog: /run.LOG"));
  }

  void shownOutsideARunHidesAgain() {
    ProgressWindow w;
    w.show();
    QTRY_VERIFY(!w.isVisible());
  }
};

static ui_testing::SuiteRegistration registration("ProgressWindowTest", [] { return new ProgressWindowTest; });

#include "progress_window_test.moc"
