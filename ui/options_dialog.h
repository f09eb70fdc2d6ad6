// The Options dialog: the m/z multiplier and addend of imported text
// spectra, synonyms, IDs, MW from the formula, MS/MS only and 2008 search
// compatibility. A value that the command line fixed (the override mask) is
// taken from the main dialog's state and written back there; every other
// value comes from and goes to the stored settings.
#pragma once

#include <QDialog>
#include <string>

class CDravik32Dlg;
class QCheckBox;
class QLineEdit;

namespace ui {

// A number text as the dialog shows it: leading blanks dropped; with a
// decimal point, trailing zeros and blanks of the number dropped and then a
// final point ("1.50000" -> "1.5", "2." -> "2"); without one, trailing blanks
// dropped; an exponent stays as it is ("1e-05", "1.500e-05" -> "1.5e-05");
// nothing left gives "0".
std::string trim_number_text(const std::string& text);

class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // Loads the values from `model` (overridden ones) and the stored settings.
  explicit OptionsDialog(CDravik32Dlg& model, QWidget* parent = nullptr);

  static const char* caption() { return "Options"; }

  QCheckBox* include_synonyms_check() const { return include_synonyms_; }
  QCheckBox* calc_mw_check() const { return calc_mw_; }
  QCheckBox* keep_ids_check() const { return keep_ids_; }
  QCheckBox* msms_check() const { return msms_; }
  QCheckBox* compat_2008_check() const { return compat_2008_; }
  QLineEdit* mz_multiplier_edit() const { return mz_multiplier_; }
  QLineEdit* mz_addend_edit() const { return mz_addend_; }

 public slots:
  // OK: the values go to the main dialog's state or the stored settings;
  // the main dialog then reloads its options.
  void accept() override;

 private:
  void build_controls();
  void load_values();
  // Leaving an m/z edit shows its text trimmed.
  void trim_edit(QLineEdit* edit);

  CDravik32Dlg& model_;
  QCheckBox* include_synonyms_ = nullptr;
  QCheckBox* calc_mw_ = nullptr;
  QCheckBox* keep_ids_ = nullptr;
  QCheckBox* msms_ = nullptr;
  QCheckBox* compat_2008_ = nullptr;
  QLineEdit* mz_multiplier_ = nullptr;
  QLineEdit* mz_addend_ = nullptr;
};

}  // namespace ui
