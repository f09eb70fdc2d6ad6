/*
 * Edits the conversion options, each of which lives in one of two places: a bit set in
 * g_nOverrideMask ties an option to a field of model_, a clear bit to the "Output" section of the
 * stored settings. The constructor builds the widgets before it loads them, because load_values
 * writes through the widget pointers. On OK, accept sends the values back by the same mask test,
 * except that two of the check boxes reach model_ in either case. Cancel goes to the inherited
 * reject, so nothing is written. The m/z texts pass through trim_number_text on loading, on
 * leaving an edit and on OK.
 */
#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "core/process_globals.h"
#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "platform/ascii.h"

namespace ui {

namespace {

bool overridden(uint32_t bit) { return (g_nOverrideMask & bit) != 0; }

// Fixed notation with eight decimals, so no exponent appears and trim_number_text can cut the
// padding: 1.00002 becomes "1.00002000" and is shown as "1.00002".
std::string fixed8(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", value);
  return buf;
}

// The parent owns the new box, so nothing here deletes it.
QCheckBox* make_check(const char* text, const char* name, QWidget* parent) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(name);
  return c;
}

QLineEdit* make_edit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

}  // namespace

std::string trim_number_text(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && ascii::is_space(text[begin])) ++begin;
  // For blank text begin equals the size, which substr accepts; the empty result ends as "0"
  // below.
  std::string t = text.substr(begin);
  // The exponent is no part of the fraction: its zeros stay.
  const size_t e = t.find_first_of("eE");
  std::string exponent = e == std::string::npos ? std::string() : t.substr(e);
  std::string mantissa = e == std::string::npos ? t : t.substr(0, e);
  while (!exponent.empty() && ascii::is_space(exponent.back())) exponent.pop_back();
  // Without a point the zeros carry value: "100" must stay "100".
  if (mantissa.find('.') == std::string::npos) {
    while (!mantissa.empty() && ascii::is_space(mantissa.back())) mantissa.pop_back();
  } else {
    while (!mantissa.empty() && (mantissa.back() == '0' || ascii::is_space(mantissa.back()))) mantissa.pop_back();
    // The point has stopped the zero loop, so the zeros before it survive: "100.00" becomes "100."
    // and then "100".
    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  t = mantissa + exponent;
  // Empty text and ".0" both arrive here with nothing left.
  return t.empty() ? "0" : t;
}

OptionsDialog::OptionsDialog(CDravik32Dlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("optionsDialog");
  setWindowTitle(caption());
  build_controls();
  load_values();
}

void OptionsDialog::build_controls() {
  include_synonyms_ = make_check("Include Synonyms", "includeSynonymsCheck", this);
  calc_mw_ = make_check("MW from chem. formula", "calcMwCheck", this);
  keep_ids_ = make_check("Keep IDs unchanged", "keepIdsCheck", this);
  msms_ = make_check("MS/MS spectra only", "msmsCheck", this);
  compat_2008_ = make_check("2008 MS Querrin compatible", "compat2008Check", this);
  mz_multiplier_ = make_edit("mzMultiplierEdit", this);
  mz_addend_ = make_edit("mzAddendEdit", this);

  auto* rounding = new QFormLayout;
  rounding->addRow("m/z multiplier", mz_multiplier_);
  rounding->addRow("m/z addend", mz_addend_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  for (QCheckBox* c : {include_synonyms_, calc_mw_, keep_ids_, msms_, compat_2008_}) layout->addWidget(c);
  layout->addSpacing(6);
  layout->addLayout(rounding);
  layout->addWidget(buttons);
  // Keeps the dialog at the size its layout asks for; the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // editingFinished comes from Return or loss of focus, not from setText, so the trimming does not
  // trigger itself again.
  connect(mz_multiplier_, &QLineEdit::editingFinished, this, [this] { trim_edit(mz_multiplier_); });
  connect(mz_addend_, &QLineEdit::editingFinished, this, [this] { trim_edit(mz_addend_); });
}

// Each value: the main dialog's when the command line fixed it, else the
// stored one. The 2008 compatibility shows unchecked when nothing is stored
// (a run then uses it: its default there is on).
void OptionsDialog::load_values() {
  const CDravik32App& app = model_.app();
  // `def` counts only when the bit is clear and the key is not stored.
  auto value = [&](uint32_t bit, int current, const char* key, int def) {
    return overridden(bit) ? current : app.GetProfileInt("Output", key, def);
  };
  keep_ids_->setChecked(value(kOverrideKeepIds, model_.m_nKeepIds, "KeepIDs", 0) != 0);
  calc_mw_->setChecked(value(kOverrideCalcMw, model_.m_nCalcMw, "CalcMW", 1) != 0);
  include_synonyms_->setChecked(value(kOverrideIncludeSynonyms, model_.m_nIncludeSynonyms, "IncludeSynonyms", 1) != 0);
  msms_->setChecked(value(kOverrideMsms, model_.m_nMsms, "MS_MS", 0) != 0);
  compat_2008_->setChecked(value(kOverrideMsms2008, model_.m_nMsms2008Compat, "VORN08_Compat", 0) != 0);
  // The model keeps the multiplier less 1, the stored setting the whole number: an offset of
  // 0.00002 is shown as "1.00002".
  const std::string multiplier = overridden(kOverrideMzMpy) ? fixed8(model_.m_dMzMultiplierOffset + 1.0)
                                                            : app.GetProfileString("Output", "MzMpy", "1");
  const std::string addend =
      overridden(kOverrideMzAdd) ? fixed8(model_.m_dMzAddend) : app.GetProfileString("Output", "MzAdd", "0");
  mz_multiplier_->setText(QString::fromStdString(trim_number_text(multiplier)));
  mz_addend_->setText(QString::fromStdString(trim_number_text(addend)));
}

void OptionsDialog::trim_edit(QLineEdit* edit) {
  edit->setText(QString::fromStdString(trim_number_text(edit->text().toStdString())));
}

void OptionsDialog::accept() {
  const CDravik32App& app = model_.app();
  // IDs, MW and synonyms: to the main dialog when fixed there, else stored.
  auto put = [&](uint32_t bit, int& current, const char* key, const QCheckBox* check) {
    // Loading checks a box for any value but 0, and OK writes 1 for it, so a stored 2 comes back
    // as 1.
    const int v = check->isChecked() ? 1 : 0;
    // A value that is not fixed goes only to the store here; the field of model_ keeps its old
    // value.
    if (overridden(bit))
      current = v;
    else
      app.WriteProfileInt("Output", key, v);
  };
  put(kOverrideKeepIds, model_.m_nKeepIds, "KeepIDs", keep_ids_);
  put(kOverrideCalcMw, model_.m_nCalcMw, "CalcMW", calc_mw_);
  put(kOverrideIncludeSynonyms, model_.m_nIncludeSynonyms, "IncludeSynonyms", include_synonyms_);
  // MS/MS and the 2008 compatibility: stored unless fixed, and always the
  // main dialog's.
  for (auto [bit, current, key, check] :
       {std::tuple{kOverrideMsms, &model_.m_nMsms, "MS_MS", msms_},
        std::tuple{kOverrideMsms2008, &model_.m_nMsms2008Compat, "VORN08_Compat", compat_2008_}}) {
    const int v = check->isChecked() ? 1 : 0;
    if (!overridden(bit)) app.WriteProfileInt("Output", key, v);
    *current = v;
  }
  // The m/z texts, trimmed.
  trim_edit(mz_multiplier_);
  trim_edit(mz_addend_);
  // Read after the trimming, so that what is stored equals what the edit shows.
  const std::string multiplier = mz_multiplier_->text().toStdString();
  const std::string addend = mz_addend_->text().toStdString();
  if (overridden(kOverrideMzMpy)) {
    const double m = std::strtod(multiplier.c_str(), nullptr);
    // Both bounds are included: 2 gives 1.0 and 0.5 gives -0.5. A number outside them, such as 3,
    // or text that strtod reads as 0, gives offset 0.0, a multiplier of 1.
    model_.m_dMzMultiplierOffset = (m >= 0.5 && m <= 2.0) ? m - 1.0 : 0.0;
  } else {
    app.WriteProfileString("Output", "MzMpy", multiplier.c_str());
  }
  // The addend has no range test; text without a leading number becomes 0 in the model.
  if (overridden(kOverrideMzAdd))
    model_.m_dMzAddend = std::strtod(addend.c_str(), nullptr);
  else
    app.WriteProfileString("Output", "MzAdd", addend.c_str());
  // Comes last, so the values are in place when the dialog reports that it was accepted.
  QDialog::accept();
}

}  // namespace ui
