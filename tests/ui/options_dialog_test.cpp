// The Options dialog: its controls and texts, number texts trimmed for
// display, values from and to the stored settings or (when the command line
// fixed them) the main dialog, and options chosen in it reaching a real run's
// settings dump.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/process_globals.h"
#include "engine/main_dialog_model.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_dialog.h"
#include "ui/options_dialog.h"

using testing_support::LogCapture;
using ui::OptionsDialog;
using ui_testing::child;
using ui_testing::press_ok;
using ui_testing::ModelFixture;
using ui_testing::stored;

namespace {

// The lines of the log's settings dump.
QStringList settings_dump(const std::string& log) {
  // The dump is what lies between the header and footer lines. An absent marker gives -1: a lost
  // header is caught by the first test below, and a lost footer by the second, as -1 is less than
  // any found position. Either way the result is an empty list, which fails the callers'
  // comparison.
  const QString text = QString::fromStdString(log);
  const qsizetype begin = text.indexOf("-----   Conversion Settings   ----\n");
  const qsizetype end = text.indexOf("----- Conversion Settings End ----");
  if (begin < 0 || end < begin) return {};
  // The header literal includes its line break, so the text starts with the first setting.
  // Skipping empty parts drops the piece after the last line break.
  const qsizetype first = begin + qsizetype(std::strlen("-----   Conversion Settings   ----\n"));
  return text.mid(first, end - first).split('\n', Qt::SkipEmptyParts);
}

// Runs a conversion from the main dialog after the options dialog was
// handled by `choose`; the settings dump of its log.
QStringList dump_after_options(const std::function<void(OptionsDialog*)>& choose) {
  // Declared before the dialog, so that the fixture and its model outlive it.
  ui_testing::TextRun f;
  LogCapture log;
  const std::string input = f.input(5);
  ui::MainDialog dialog(f.make_model());
  // Must be set up before the click: the click returns only once the modal dialog has been closed,
  // which happens in this handler.
  ui_testing::on_next_modal<OptionsDialog>([&](OptionsDialog* options) {
    choose(options);
    press_ok(*options);
  });
  // The options are confirmed before the conversion starts, so the dump shows whether they reached
  // the run.
  QTest::mouseClick(child<QPushButton>(dialog, "optionsButton"), Qt::LeftButton);
  dialog.add_input(QString::fromStdString(input), true);
  dialog.on_convert();
  // Only a warning: this helper returns a list and cannot fail the test itself. The caller's
  // comparison of the dump decides.
  if (dialog.exit_status() != 0) qWarning("the run ended with %d", dialog.exit_status());
  return settings_dump(log.text());
}

}  // namespace

// Works at two levels: some tests build an OptionsDialog directly on a model and read its
// controls, others open it from a MainDialog and check the stored settings, the model or the log
// of a run afterwards.
class OptionsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after every test function and data row, also after a failed check. Without
  // it the mask set by one test would make later dialogs treat their values as fixed by the
  // command line.
  void cleanup() { g_nOverrideMask = 0; }

  void trimNumberText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("trailing zeros") << "1.50000" << "1.5";
    QTest::newRow("final point") << "2." << "2";
    QTest::newRow("blanks only") << "   " << "0";
    QTest::newRow("empty") << "" << "0";
    QTest::newRow("blanks around") << "  3.25 \t" << "3.25";
    // Zeros and blanks have to come off the end in any mixture; stripping first one kind and then
    // the other would stop at "1.50 0" or "1.50".
    QTest::newRow("zeros and blanks mixed") << "1.50 0 " << "1.5";
    // Zeros may go only after a decimal point, otherwise 100 would turn into 1.
    QTest::newRow("no point keeps its zeros") << " 100 " << "100";
    QTest::newRow("only zeros after the point") << "0.000" << "0";
    // Nothing is left once the zeros and the point are gone, so "0" stands in, as for an empty
    // text.
    QTest::newRow("point and zeros only") << ".000" << "0";
    QTest::newRow("exponent") << "1e-05" << "1e-05";
    // The zeros to drop are those of the mantissa. The exponent's own zero must stay, or 1e-10
    // would become 1e-1.
    QTest::newRow("exponent ending in zero") << "1.0e-10" << "1e-10";
    QTest::newRow("zeros before an exponent") << "1.500E+02 " << "1.5E+02";
    QTest::newRow("fixed notation of an override") << "1.25000000" << "1.25";
  }
  void trimNumberText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ui::trim_number_text(text.toStdString())), shown);
  }

  // Nothing stored: the defaults of a run, but the 2008 compatibility
  // shows unchecked although a run uses it.
  void controlsTextsAndDefaults() {
    ModelFixture f;
    CDravik32Dlg& model = f.make_model();
    QCOMPARE(model.m_nMsms2008Compat, 1);  // what a run uses
    OptionsDialog dialog(model);
    QCOMPARE(dialog.windowTitle(), QString("Options"));
    const struct {
      QCheckBox* check;
      const char* text;
      bool checked;
    } checks[] = {
        {dialog.include_synonyms_check(), "Include Synonyms", true},
        {dialog.calc_mw_check(), "MW from chem. formula", true},
        {dialog.keep_ids_check(), "Keep IDs unchanged", false},
        {dialog.msms_check(), "MS/MS spectra only", false},
        {dialog.compat_2008_check(), "2008 MS Querrin compatible", false},
    };
    for (const auto& c : checks) {
      QCOMPARE(c.check->text(), QString(c.text));
      QVERIFY2(c.check->isChecked() == c.checked, c.text);
    }
    QCOMPARE(dialog.mz_multiplier_edit()->text(), QString("1"));
    QCOMPARE(dialog.mz_addend_edit()->text(), QString("0"));
    const QStringList labels = ui_testing::label_texts(dialog);
    QVERIFY(labels.contains("m/z multiplier"));
    QVERIFY(labels.contains("m/z addend"));
    auto* buttons = child<QDialogButtonBox>(dialog, "buttons");
    // button() returns null for a standard button the box does not have, so this checks that it is
    // present.
    QVERIFY(buttons->button(QDialogButtonBox::Ok));
    QVERIFY(buttons->button(QDialogButtonBox::Cancel));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(QFile::exists(ui_testing::save_screenshot(&dialog, "options_dialog")));
  }

  // Stored values are shown trimmed; leaving an m/z edit trims its text;
  // OK stores every value and the main dialog takes them.
  void storedValuesShownAndStored() {
    // CalcMW and MS_MS are left out of the store on purpose: their checks must show the defaults,
    // on and off.
    ModelFixture f;
    f.store("Output", "IncludeSynonyms", "0");
    f.store("Output", "KeepIDs", "1");
    f.store("Output", "VORN08_Compat", "0");
    f.store("Output", "MzMpy", "1.50000");
    f.store("Output", "MzAdd", " 0.2500 ");
    ui::MainDialog main(f.make_model());
    QStringList shown, trimmed;
    // The values are collected here and compared after the dialog has closed. A failing QCOMPARE
    // in the handler would return from the lambda alone, before OK is pressed.
    ui_testing::on_next_modal<OptionsDialog>([&](OptionsDialog* d) {
      for (const QCheckBox* c : {d->include_synonyms_check(), d->calc_mw_check(), d->keep_ids_check(),
                                 d->msms_check(), d->compat_2008_check()})
        shown << (c->isChecked() ? "on" : "off");
      shown << d->mz_multiplier_edit()->text() << d->mz_addend_edit()->text();
      d->calc_mw_check()->setChecked(false);
      d->msms_check()->setChecked(true);
      d->compat_2008_check()->setChecked(true);
      d->mz_multiplier_edit()->setFocus();
      d->mz_multiplier_edit()->setText("  1.2500 ");
      // setText() does not emit editingFinished, so the signal is sent by hand.
      emit d->mz_multiplier_edit()->editingFinished();  // as leaving the edit does
      trimmed << d->mz_multiplier_edit()->text();
      // No editingFinished follows for this edit, so the stored "1e-10" shows that OK trims the
      // text as well.
      d->mz_addend_edit()->setText("1.0e-10");
      press_ok(*d);
    });
    main.on_options();
    QCOMPARE(shown, QStringList({"off", "on", "on", "off", "off", "1.5", "0.25"}));
    QCOMPARE(trimmed, QStringList{"1.25"});
    // The first element spells out std::pair, which fixes the type for the bare braces after it.
    // Values not touched in the dialog are stored too.
    for (const auto& [key, value] : {std::pair{"IncludeSynonyms", "0"}, {"CalcMW", "0"}, {"KeepIDs", "1"},
                                     {"MS_MS", "1"}, {"VORN08_Compat", "1"}, {"MzMpy", "1.25"}, {"MzAdd", "1e-10"}})
      QCOMPARE(stored("Output", key), std::string(value));
    CDravik32Dlg& model = main.model();
    QCOMPARE(model.m_nCalcMw, 0);
    QCOMPARE(model.m_nMsms, 1);
    // The model keeps the multiplier as its distance from 1: 1.25 in the edit is 0.25 here.
    QCOMPARE(model.m_dMzMultiplierOffset, 0.25);
    QCOMPARE(model.m_dMzAddend, 1e-10);
    // Cancel changes nothing.
    ui_testing::on_next_modal<OptionsDialog>([&](OptionsDialog* d) {
      d->calc_mw_check()->setChecked(true);
      d->reject();
    });
    main.on_options();
    QCOMPARE(stored("Output", "CalcMW"), std::string("0"));
  }

  // Values that the command line fixed come from the main dialog and go back
  // there; the stored settings keep theirs.
  void overriddenValuesStayWithTheMainDialog() {
    ModelFixture f;
    f.store("Output", "MzMpy", "1.5");
    CDravik32Dlg& model = f.make_model();
    // The mask and the model's values must be in place before the dialog is built, as it fills its
    // controls from them.
    g_nOverrideMask = kOverrideKeepIds | kOverrideCalcMw | kOverrideIncludeSynonyms | kOverrideMsms |
                      kOverrideMsms2008 | kOverrideMzMpy | kOverrideMzAdd;
    model.m_nKeepIds = 1;
    model.m_nCalcMw = 0;
    model.m_nIncludeSynonyms = 0;
    model.m_nMsms = 1;
    model.m_nMsms2008Compat = 0;
    // Shown as 1 + 0.125 = 1.125. The stored 1.5 differs, so the text in the edit tells which
    // source was used.
    model.m_dMzMultiplierOffset = 0.125;
    model.m_dMzAddend = -0.5;
    OptionsDialog dialog(model);
    QVERIFY(dialog.keep_ids_check()->isChecked());
    QVERIFY(!dialog.calc_mw_check()->isChecked());
    QVERIFY(!dialog.include_synonyms_check()->isChecked());
    QVERIFY(dialog.msms_check()->isChecked());
    QVERIFY(!dialog.compat_2008_check()->isChecked());
    QCOMPARE(dialog.mz_multiplier_edit()->text(), QString("1.125"));
    QCOMPARE(dialog.mz_addend_edit()->text(), QString("-0.5"));
    dialog.keep_ids_check()->setChecked(false);
    dialog.include_synonyms_check()->setChecked(true);
    dialog.compat_2008_check()->setChecked(true);
    dialog.mz_multiplier_edit()->setText("3");  // outside 0.5..2: no rounding factor
    dialog.mz_addend_edit()->setText("0.75");
    press_ok(dialog);
    QCOMPARE(model.m_nKeepIds, 0);
    QCOMPARE(model.m_nIncludeSynonyms, 1);
    QCOMPARE(model.m_nMsms2008Compat, 1);
    QCOMPARE(model.m_dMzMultiplierOffset, 0.0);
    QCOMPARE(model.m_dMzAddend, 0.75);
    for (const char* key : {"KeepIDs", "CalcMW", "IncludeSynonyms", "MS_MS", "VORN08_Compat", "MzAdd"})
      QCOMPARE(stored("Output", key), std::string("<none>"));
    // Still the value set at the start, neither the 1.125 shown nor the 3 typed.
    QCOMPARE(stored("Output", "MzMpy"), std::string("1.5"));
  }

  // OK on the untouched dialog stores what it shows: the 2008
  // compatibility, unchecked when nothing was stored, is then off for a run.
  void untouchedOptionsStoreWhatTheyShow() {
    const QStringList dump = dump_after_options([](OptionsDialog*) {});
    // The whole list is compared in order, so an extra line, such as one for MS/MS or m/z
    // rounding, would fail the test too.
    QCOMPARE(dump, QStringList({"MW from chemical formula: Y", "Keep output IDs same as input IDs: N",
                                "Keep zero abundances: N",
                                "Add or Replace InChIKeys: Y", "Include synonyms: Y",
                                "Ignore extra data in comments (RI,BP,MP): N"}));
  }

  // Each control is set to a definite state, not toggled, so the expected dump does not depend on
  // the defaults.
  void chosenOptionsReachTheSettingsDump() {
    const QStringList dump = dump_after_options([](OptionsDialog* d) {
      d->include_synonyms_check()->setChecked(false);
      d->calc_mw_check()->setChecked(false);
      d->keep_ids_check()->setChecked(true);
      d->msms_check()->setChecked(true);
      d->compat_2008_check()->setChecked(false);
      d->mz_multiplier_edit()->setText("1.5");
      d->mz_addend_edit()->setText("0.25");
    });
    // The multiplier is written as its distance from 1, so 1.5 appears as 1.0 + 0.500000.
    QCOMPARE(dump, QStringList({"MW from chemical formula: N", "Keep output IDs same as input IDs: Y",
                                "MS/MS spectra: Y", "Keep zero abundances: Y", "Add or Replace InChIKeys: Y",
                                "Input text file m/z rounding: multiply by (1.0 + 0.500000), add 0.250000 and "
                                "round to nearest integer",
                                "Include synonyms: N"}));
  }
};

// A static object, so the suite is registered during program start-up; the test object is created
// only when the factory is called.
static ui_testing::SuiteRegistration registration("OptionsDialogTest", [] { return new OptionsDialogTest; });

#include "options_dialog_test.moc"
