// morvadel-gui as a program: a command line with inputs converts and ends
// by itself with the output, log and exit status of morvadel; background
// runs always end; without a display it says so.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "tests/ui/ui_test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct Result {
  int status = -1;
  QString err;
};

// Runs a program in `cwd` with its own user store; `display` false removes
// every display variable.
Result run(const char* program, const QStringList& args, const std::string& cwd, const std::string& config,
           bool display = true) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  if (display)
    env.insert("QT_QPA_PLATFORM", "offscreen");
  else
    env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QString::fromStdString(cwd));
  p.start(program, args);
  Result r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    r.err = "timed out";
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

std::string without_dates(const std::string& text) {
  QString t = QString::fromStdString(text);
  t.replace(QRegularExpression(R"(\d\d/\d\d/\d\d at \d\d:\d\d:\d\d)"), "DATE");
  return t.toStdString();
}

}  // namespace

class GuiProgramTest : public QObject {
  Q_OBJECT

 private slots:
  // The same command line in two folders of the same content, once for each
  // program.
  void batchRunMatchesTheCommandLineProgram_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("status");
    QTest::newRow("converted") << QStringList{"input.msp"} << 0;
    QTest::newRow("an input without spectra") << QStringList{"input.msp", "junk.msp"} << 1;
    QTest::newRow("an input that does not exist") << QStringList{"input.msp", "missing.msp"} << 1;
  }
  void batchRunMatchesTheCommandLineProgram() {
    QFETCH(QStringList, inputs);
    QFETCH(int, status);
    TempDir cli, gui, cli_config, gui_config;
    for (const TempDir* d : {&cli, &gui}) {
      write_file(d->file("input.msp"), ui_testing::msp_records(500));
      write_file(d->file("junk.msp"), "no spectrum here\n");
    }
    const QStringList args = QStringList{"-OUTMSP", "run.LOG", "out/"} + inputs;
    const Result a = run(MORVADEL_BIN, args, cli.path(), cli_config.path());
    const Result b = run(MORVADEL_GUI_BIN, args, gui.path(), gui_config.path());
    QCOMPARE(a.status, status);
    QCOMPARE(b.status, a.status);
    QCOMPARE(read_file(gui.file("out/input.MSP")), read_file(cli.file("out/input.MSP")));
    QCOMPARE(ui_testing::count_records(read_file(gui.file("out/input.MSP"))), 500);
    // The logs differ only in the folders and the times.
    std::string cli_log = without_dates(read_file(cli.file("run.LOG")));
    std::string gui_log = without_dates(read_file(gui.file("run.LOG")));
    QString c = QString::fromStdString(cli_log).replace(QString::fromStdString(cli.path()), "WORK");
    QString g = QString::fromStdString(gui_log).replace(QString::fromStdString(gui.path()), "WORK");
    QVERIFY(!c.isEmpty());
    QCOMPARE(g, c);
  }

  // Background mode never leaves an invisible program waiting: it ends with
  // the command-line program's exit status, also when no input could be
  // used and when there is no log (whose errors would otherwise wait in a
  // box nobody sees).
  void backgroundRunsEnd_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("converted") << QStringList{"-OUTMSP", "run.LOG", "out/", "input.msp"} << 0;
    QTest::newRow("no input exists") << QStringList{"-OUTMSP", "run.LOG", "out/", "missing.msp"} << 2;
    QTest::newRow("an input fails") << QStringList{"-OUTMSP", "run.LOG", "out/", "junk.msp"} << 1;
    QTest::newRow("an input fails, no log") << QStringList{"-OUTMSP", "logdir.LOG", "out/", "junk.msp"} << 1;
    QTest::newRow("no input named") << QStringList{"-OUTMSP"} << 2;
  }
  void backgroundRunsEnd() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    TempDir work, config;
    write_file(work.file("input.msp"), ui_testing::msp_records(50));
    write_file(work.file("junk.msp"), "no spectrum here\n");
    QDir().mkpath(QString::fromStdString(work.file("logdir.LOG")));
    const Result r = run(MORVADEL_GUI_BIN, QStringList{"-Background"} + args, work.path(), config.path());
    QCOMPARE(r.status, status);
    if (status == 0) QCOMPARE(ui_testing::count_records(read_file(work.file("out/input.MSP"))), 50);
  }

  // Started from a folder it cannot write (as a program started from the
  // desktop's menu is, in "/"), each program puts its log into the settings
  // folder and says so.
  void logGoesToTheSettingsFolderWhenTheCurrentFolderCannotBeWritten_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("log");
    QTest::newRow("morvadel") << MORVADEL_BIN << "morvadel.LOG";
    QTest::newRow("morvadel-gui") << MORVADEL_GUI_BIN << "morvadel-gui.LOG";
  }
  void logGoesToTheSettingsFolderWhenTheCurrentFolderCannotBeWritten() {
    QFETCH(QString, program);
    QFETCH(QString, log);
    TempDir work, config;
    write_file(work.file("input.msp"), ui_testing::msp_records(5));
    const Result r = run(qPrintable(program), {"-OUTMSP", QString::fromStdString(work.file("out/")),
                                               QString::fromStdString(work.file("input.msp"))},
                         "/proc", config.path());
    QCOMPARE(r.status, 0);
    const std::string path = config.file("VORN/" + log.toStdString());
    QVERIFY2(read_file(path).find("MORVADEL conversion finished") != std::string::npos, qPrintable(r.err));
    QVERIFY2(r.err.contains("the current folder cannot be written; the log is \"" + QString::fromStdString(path)),
             qPrintable(r.err));
  }

  void withoutADisplayItSaysSo() {
    TempDir work, config;
    write_file(work.file("input.msp"), ui_testing::msp_records(5));
    const Result r = run(MORVADEL_GUI_BIN, {"-OUTMSP", "input.msp"}, work.path(), config.path(), false);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("no display"), qPrintable(r.err));
    QVERIFY(!QFile::exists(QString::fromStdString(work.file("input.MSP"))));
  }
};

static ui_testing::SuiteRegistration registration("GuiProgramTest", [] { return new GuiProgramTest; });

#include "gui_program_test.moc"
