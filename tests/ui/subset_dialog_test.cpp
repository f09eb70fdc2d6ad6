// The Define Subset dialog: its controls and texts, the six texts kept while
// type and source change, the checks on OK with their messages, Browse; the
// main dialog's Define Subset over the stored settings, and a subset defined
// in the dialog selecting the same spectra as the same subset given on the
// command line.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>

#include "engine/main_dialog_model.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_dialog.h"
#include "ui/subset_dialog.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ui::SubsetDialog;
using ui_testing::child;
using ui_testing::press_ok;
using ui_testing::stored;

namespace {

using Texts = std::array<std::string, 6>;

// The dialog with its messages and its file question answered by the test.
class TestSubsetDialog : public SubsetDialog {
 public:
  using SubsetDialog::SubsetDialog;
  QStringList messages;
  QString file_answer;
  QStringList file_questions;

 protected:
  void show_message(const QString& text) override { messages << text; }
  QString choose_file(const QString& folder, const QString& name) override {
    file_questions << folder << name;
    return file_answer;
  }
};

// Ten EI spectra with CAS numbers; without IDs of their own they are
// numbered 1 to 10.
std::string cas_records() {
  static const char* const kCompounds[][2] = {
      {"Methane", "74-82-8"}, {"Ethane", "74-84-0"},  {"Propane", "74-98-6"}, {"Butane", "106-97-8"},
      {"Benzene", "71-43-2"}, {"Water", "7732-18-5"}, {"Ethanol", "64-17-5"}, {"Methanol", "67-56-1"},
      {"Acetone", "67-64-1"}, {"Toluene", "108-88-3"},
  };
  std::string text;
  for (const auto& c : kCompounds)
    text += std::string("Name: ") + c[0] + "\nCAS#: " + c[1] + "\nNum Peaks: 3\n15 100; 16 999; 17 20\n\n";
  return text;
}

}  // namespace

class SubsetDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsAndTexts() {
    TestSubsetDialog dialog(0, 0, 0, Texts{"1-5 7"}, ui::kSubsetSameForAll);
    QCOMPARE(dialog.windowTitle(), QString("Define Subset"));
    QCOMPARE(dialog.type_button(0)->text(), QString("ID numbers"));
    QCOMPARE(dialog.type_button(1)->text(), QString("CAS reg. numbers"));
    QCOMPARE(dialog.type_button(2)->text(), QString("VORN reg. numbers"));
    QCOMPARE(dialog.source_button(0)->text(), QString("As Entered ( Example: 3-10 15)"));
    QCOMPARE(dialog.source_button(1)->text(), QString("From File"));
    QCOMPARE(dialog.keep_text_check()->text(), QString("Do not change the line while selecting subset type and source"));
    QCOMPARE(dialog.browse_button()->text(), QString("Browse..."));
    QVERIFY(dialog.type_button(0)->isChecked());
    QVERIFY(dialog.source_button(0)->isChecked());
    QCOMPARE(dialog.subset_edit()->text(), QString("1-5 7"));
    QCOMPARE(dialog.subset_edit()->maxLength(), 260);
    QCOMPARE(dialog.text_group()->title(), QString("List of  Spectra IDs"));
    QVERIFY(!dialog.browse_button()->isEnabled());
    // The second text: the input the subset is for, not to be edited.
    QVERIFY(dialog.input_edit()->isReadOnly());
    QCOMPARE(dialog.input_edit()->text(), QString());
    dialog.set_input_text("/data/b.msp");
    QCOMPARE(dialog.input_edit()->text(), QString("/data/b.msp"));
    QVERIFY(ui_testing::label_texts(dialog).contains("Input"));
    auto* buttons = child<QDialogButtonBox>(dialog, "buttons");
    QVERIFY(buttons->button(QDialogButtonBox::Ok) && buttons->button(QDialogButtonBox::Cancel));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(QFile::exists(ui_testing::save_screenshot(&dialog, "subset_dialog")));
  }

  void groupTitles_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("title");
    QTest::newRow("ID list") << 0 << 0 << "List of  Spectra IDs";
    QTest::newRow("CAS list") << 1 << 0 << "List of  CAS reg. nos.";
    QTest::newRow("CAS file") << 1 << 1 << "File with  CAS reg. nos.";
    QTest::newRow("registry file") << 2 << 1 << "File with  Spectra IDs";
  }
  void groupTitles() {
    QFETCH(int, type);
    QFETCH(int, source);
    QFETCH(QString, title);
    TestSubsetDialog dialog(type, source, 0, Texts{}, ui::kSubsetSameForAll);
    QCOMPARE(dialog.text_group()->title(), title);
    QCOMPARE(dialog.browse_button()->isEnabled(), source == 1);
  }

  void checkBoxFollowsTheMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::newRow("same for the rest") << 0 << "Same for the rest";
    QTest::newRow("hidden") << 1 << "";
    QTest::newRow("same for all") << 2 << "Same for all";
  }
  void checkBoxFollowsTheMode() {
    QFETCH(int, mode);
    QFETCH(QString, caption);
    TestSubsetDialog dialog(0, 0, 1, Texts{}, mode);
    dialog.show();
    QCheckBox* check = dialog.same_for_all_check();
    QCOMPARE(check->isVisible(), !caption.isEmpty());
    QCOMPARE(check->isEnabled(), !caption.isEmpty());
    if (!caption.isEmpty()) QCOMPARE(check->text(), caption);
    QVERIFY(check->isChecked());
    QCOMPARE(dialog.same_for_all(), 1);
    if (check->isEnabled()) {
      check->click();
      QCOMPARE(dialog.same_for_all(), 0);
    }
  }

  // Each type and source keeps its own text; the keep-text box keeps the
  // line as it is instead.
  void typeAndSourceKeepTheirTexts() {
    TestSubsetDialog dialog(0, 0, 0, Texts{"1-5", "/keys/ids.txt", "50-00-0", "", "", ""}, ui::kSubsetSameForAll);
    dialog.subset_edit()->setText("2-9 11");
    dialog.type_button(1)->click();
    QCOMPARE(dialog.subset_edit()->text(), QString("50-00-0"));
    QCOMPARE(dialog.text_group()->title(), QString("List of  CAS reg. nos."));
    dialog.type_button(0)->click();
    QCOMPARE(dialog.subset_edit()->text(), QString("2-9 11"));
    dialog.source_button(1)->click();
    QCOMPARE(dialog.subset_edit()->text(), QString("/keys/ids.txt"));
    QVERIFY(dialog.browse_button()->isEnabled());
    QCOMPARE(dialog.text_group()->title(), QString("File with  Spectra IDs"));
    dialog.source_button(0)->click();
    QVERIFY(!dialog.browse_button()->isEnabled());
    // Kept line: the edit does not change and no text is saved.
    dialog.keep_text_check()->click();
    dialog.type_button(2)->click();
    QCOMPARE(dialog.subset_edit()->text(), QString("2-9 11"));
    QCOMPARE(dialog.type(), 2);
    QCOMPARE(dialog.texts()[4], std::string(""));
    QCOMPARE(dialog.texts()[0], std::string("2-9 11"));
  }

  // OK checks the trimmed text: a usable subset closes the dialog quietly,
  // an empty one after its message, a bad one stays open with its message
  // and the bad part of a key list selected.
  void okChecksTheSubset_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("shown");     // the edit's text afterwards
    QTest::addColumn<QString>("selected");  // the bad part
    QTest::newRow("usable list, trimmed") << 0 << 0 << "  3-10 15  " << "" << true << "3-10 15" << "";
    QTest::newRow("empty list") << 0 << 0 << "" << "Subset is empty" << true << "" << "";
    QTest::newRow("blank list") << 1 << 0 << " \t " << "Subset is empty" << true << "" << "";
    QTest::newRow("empty file name") << 0 << 1 << "" << "Subset file name is empty" << true << "" << "";
    QTest::newRow("missing file") << 0 << 1 << "/no/such/keys.txt " << "Subset file does not exist" << false
                                  << "/no/such/keys.txt" << "";
    QTest::newRow("comma in a list") << 0 << 0 << "1-5 7, 9" << "Subset is incorrect" << false << "1-5 7, 9"
                                     << "7,";
    QTest::newRow("range downwards") << 2 << 0 << "12 5-1 7" << "Subset is incorrect" << false << "12 5-1 7"
                                     << "5-1";
    QTest::newRow("ID 0") << 0 << 0 << "0" << "Subset is incorrect" << false << "0" << "0";
    QTest::newRow("CAS 0") << 1 << 0 << "0" << "" << true << "0" << "";
    QTest::newRow("letters") << 0 << 0 << "3 - 10 abc" << "Subset is incorrect" << false << "3 - 10 abc" << "abc";
    QTest::newRow("too long for the settings") << 0 << 1 << QString(200, QChar(0xE9))
                                               << "Subset is too long (at most 260 bytes)" << false
                                               << QString(200, QChar(0xE9)) << "";
  }
  void okChecksTheSubset() {
    QFETCH(int, type);
    QFETCH(int, source);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, closes);
    QFETCH(QString, shown);
    QFETCH(QString, selected);
    TestSubsetDialog dialog(type, source, 0, Texts{}, ui::kSubsetSameForAll);
    dialog.subset_edit()->setText(text);
    press_ok(dialog);
    QCOMPARE(dialog.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(dialog.result() == QDialog::Accepted, closes);
    QCOMPARE(dialog.subset_edit()->text(), shown);
    QCOMPARE(dialog.subset_edit()->selectedText(), selected);
    QCOMPARE(QString::fromStdString(dialog.text()), closes ? shown : QString());
  }

  void usableKeyFileCloses() {
    TempDir dir;
    write_file(dir.file("keys.txt"), "3\n");
    TestSubsetDialog dialog(0, 1, 0, Texts{}, ui::kSubsetSameForAll);
    dialog.subset_edit()->setText(QString::fromStdString(dir.file("keys.txt") + "  "));
    press_ok(dialog);
    QVERIFY(dialog.messages.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.texts()[1], dir.file("keys.txt"));
  }

  // Browse starts at the text's folder and file; the chosen file becomes
  // the text of the current type and source.
  void browseTakesTheChosenFile() {
    TestSubsetDialog dialog(1, 1, 0, Texts{"", "", "", "\\keys\\cas.txt"}, ui::kSubsetSameForAll);
    dialog.file_answer = "/data/cas list.txt";
    QTest::mouseClick(dialog.browse_button(), Qt::LeftButton);
    QCOMPARE(dialog.file_questions, QStringList({"/keys", "cas.txt"}));
    QCOMPARE(dialog.subset_edit()->text(), QString("/data/cas list.txt"));
    QCOMPARE(dialog.texts()[3], std::string("/data/cas list.txt"));
    // A name without a folder starts in the current folder; no choice
    // leaves the text.
    dialog.subset_edit()->setText("cas.txt");
    dialog.file_questions.clear();
    dialog.file_answer.clear();
    QTest::mouseClick(dialog.browse_button(), Qt::LeftButton);
    QCOMPARE(dialog.file_questions, QStringList({"", "cas.txt"}));
    QCOMPARE(dialog.subset_edit()->text(), QString("cas.txt"));
    // A path the settings cannot hold whole is not taken.
    dialog.file_answer = "/" + QString(300, 'k');
    QTest::mouseClick(dialog.browse_button(), Qt::LeftButton);
    QCOMPARE(dialog.messages, QStringList{"Subset is too long (at most 260 bytes)"});
    QCOMPARE(dialog.subset_edit()->text(), QString("cas.txt"));
    QCOMPARE(dialog.texts()[3], std::string("/data/cas list.txt"));
  }

  // Define Subset of the main dialog: the stored texts come up for the
  // stored type and source; OK stores the choice and the chosen text and
  // makes "Use subset" usable; Cancel stores nothing.
  void defineSubsetOfTheMainDialog() {
    ui_testing::ModelFixture f;
    f.store("Subset", "Type", "1");
    f.store("Subset", "FromFile", "0");
    f.store("Subset", "IdStr", "1-3");
    f.store("Subset", "CasStr", "74-82-8");
    ui::MainDialog dialog(f.make_model());
    dialog.add_input("/data/first.msp", true);
    dialog.add_input("/data/second.msp", true);
    auto* use_subset = child<QCheckBox>(dialog, "useSubsetCheck");
    QVERIFY(use_subset->isEnabled());  // "1-3" is usable
    QString first_text, after_switch, named_input;
    ui_testing::on_next_modal<SubsetDialog>([&](SubsetDialog* d) {
      named_input = d->input_edit()->text();
      first_text = d->subset_edit()->text();
      d->type_button(1)->click();
      after_switch = d->subset_edit()->text();
      d->subset_edit()->setText("x");
      d->reject();
    });
    QTest::mouseClick(child<QPushButton>(dialog, "defineSubsetButton"), Qt::LeftButton);
    QCOMPARE(named_input, QString("/data/first.msp"));  // the subset of the first input
    QCOMPARE(first_text, QString("1-3"));
    QCOMPARE(after_switch, QString("74-82-8"));
    QCOMPARE(stored("Subset", "Type"), std::string("1"));
    QCOMPARE(stored("Subset", "CasStr"), std::string("74-82-8"));

    ui_testing::BoxAnswerer answerer;
    ui_testing::on_next_modal<SubsetDialog>([&](SubsetDialog* d) {
      d->type_button(2)->click();
      d->source_button(0)->click();
      d->same_for_all_check()->click();
      d->subset_edit()->setText("abc");  // bad: the dialog stays until it is mended
      press_ok(*d);
      d->subset_edit()->setText("100-200 350");
      press_ok(*d);
    });
    QTest::mouseClick(child<QPushButton>(dialog, "defineSubsetButton"), Qt::LeftButton);
    QCOMPARE(answerer.texts, QStringList{"Subset is incorrect"});
    QCOMPARE(stored("Subset", "Type"), std::string("3"));
    QCOMPARE(stored("Subset", "FromFile"), std::string("0"));
    QCOMPARE(stored("Subset", "ForAll"), std::string("1"));
    QCOMPARE(stored("Subset", "VornRnStr"), std::string("100-200 350"));
    QCOMPARE(stored("Subset", "IdStr"), std::string("1-3"));
    QCOMPARE(std::string(dialog.model().m_settings.szSubset), std::string("100-200 350"));
    QVERIFY(use_subset->isEnabled());
  }

  // A run of three inputs whose subset is for the first input only: the
  // later inputs ask for theirs. OK with "Same for the rest" keeps the
  // subset for the rest; Cancel with it checked turns the subset off for
  // the rest; Cancel without it keeps the subset before for this input and
  // asks again at the next. (OK on each input: tests/ui/xvfb_run_test.cpp.)
  void laterInputsAskForTheirSubset_data() {
    QTest::addColumn<QStringList>("answers");  // per question: "ok TEXT", "ok-rest TEXT", "cancel", "cancel-rest"
    QTest::addColumn<QStringList>("outputs");  // the compounds (numbers) of the three outputs
    QTest::newRow("OK for the rest") << QStringList{"ok-rest 3-4"} << QStringList{"01", "23", "23"};
    QTest::newRow("Cancel for the rest") << QStringList{"cancel-rest"} << QStringList{"01", "012345", "012345"};
    QTest::newRow("Cancel, then OK") << QStringList{"cancel", "ok 6"} << QStringList{"01", "01", "5"};
  }
  void laterInputsAskForTheirSubset() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, outputs);
    ui_testing::ThreeInputSubsetRun f;
    testing_support::LogCapture log;
    ui::MainDialog dialog(f.make_model());
    for (const std::string& in : f.inputs) dialog.add_input(QString::fromStdString(in), true);
    int asked = 0;
    std::function<void(SubsetDialog*)> answer = [&](SubsetDialog* d) {
      const QString a = answers.value(asked++);
      if (a.contains("rest")) d->same_for_all_check()->click();
      if (a.startsWith("ok")) {
        d->subset_edit()->setText(a.section(' ', 1));
        press_ok(*d);
      } else {
        d->reject();
      }
      if (asked < answers.size()) ui_testing::on_next_modal<SubsetDialog>(answer);
    };
    ui_testing::on_next_modal<SubsetDialog>(answer);
    dialog.on_convert();
    QCOMPARE(dialog.exit_status(), 0);
    QCOMPARE(asked, answers.size());
    QStringList written;
    for (const char* name : {"a.MSP", "b.MSP", "c.MSP"}) {
      const std::string text = read_file(f.work.file(name));
      QString numbers;
      for (int i = 0; i < 6; ++i)
        if (text.find("Compound " + std::to_string(i) + "\n") != std::string::npos) numbers += QString::number(i);
      written << numbers;
    }
    QCOMPARE(written, outputs);
  }

  // The same subset, once defined in the dialog for a run from the main
  // dialog and once given on the command line, selects the same spectra.
  void dialogSubsetSelectsAsTheCommandLine_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("keys");  // the list, or the key file's text
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("selected");
    QTest::newRow("ID list") << 0 << 0 << "2-4 7" << "-Subset=id,All,2-4 7" << 4;
    QTest::newRow("CAS key file") << 1 << 1 << "74-84-0\n64-17-5\n108-88-3\n" << "-Fsubset=CASrn,All,KEYS" << 3;
  }
  void dialogSubsetSelectsAsTheCommandLine() {
    QFETCH(int, type);
    QFETCH(int, source);
    QFETCH(QString, keys);
    QFETCH(QString, option);
    QFETCH(int, selected);
    TempDir cli, cli_config;
    ui_testing::TextRun f;
    f.store("Output", "KeepIDs", "1");  // as -OUTMSP does
    testing_support::LogCapture log;
    write_file(f.work.file("in.msp"), cas_records());
    write_file(cli.file("in.msp"), cas_records());
    std::string text = keys.toStdString();
    if (source == 1) {
      write_file(f.work.file("keys.txt"), text);
      write_file(cli.file("keys.txt"), text);
      text = f.work.file("keys.txt");
    }

    ui::MainDialog dialog(f.make_model());
    ui_testing::on_next_modal<SubsetDialog>([&](SubsetDialog* d) {
      d->type_button(type)->click();
      d->source_button(source)->click();
      d->same_for_all_check()->click();
      d->subset_edit()->setText(QString::fromStdString(text));
      press_ok(*d);
    });
    QTest::mouseClick(child<QPushButton>(dialog, "defineSubsetButton"), Qt::LeftButton);
    auto* use_subset = child<QCheckBox>(dialog, "useSubsetCheck");
    QVERIFY(use_subset->isEnabled());
    QTest::mouseClick(use_subset, Qt::LeftButton);
    QVERIFY(use_subset->isChecked());
    dialog.add_input(QString::fromStdString(f.work.file("in.msp")), true);
    dialog.on_convert();
    QCOMPARE(dialog.exit_status(), 0);

    option.replace("KEYS", QString::fromStdString(cli.file("keys.txt")));
    const testing_support::RunResult r = testing_support::run_program(
        {"-OUTMSP", "-UseSubset", option.toStdString(), "RUN.LOG", "in.msp"}, cli.path(), cli_config.path());
    QCOMPARE(r.status, 0);
    const std::string from_dialog = read_file(f.work.file("in.MSP"));
    QCOMPARE(ui_testing::count_records(from_dialog), selected);
    QCOMPARE(from_dialog, read_file(cli.file("in.MSP")));
    QVERIFY(log.text().find("Subset contains: ") != std::string::npos);
  }
};

static ui_testing::SuiteRegistration registration("SubsetDialogTest", [] { return new SubsetDialogTest; });

#include "subset_dialog_test.moc"
