// The Define Subset dialog: which input spectra a run converts, by ID
// numbers, CAS numbers or registry numbers, typed in as a key list or named
// as a key file, with one text for each of the six type and source
// combinations.
#pragma once

#include <QDialog>
#include <array>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace ui {

// Where the subset's keys come from.
enum SubsetSource : int {
  kSubsetAsEntered = 0,
  kSubsetFromFile = 1,
};

// The "same for all" check box: its caption, or hidden.
enum SubsetCheckMode : int {
  kSubsetSameForTheRest = 0,
  kSubsetCheckHidden = 1,
  kSubsetSameForAll = 2,
};

// The part of a key list that makes it bad: the first item after the
// longest part that reads as a key list. {start, length} in bytes; {0, 0}
// when the whole list is good.
std::pair<int, int> bad_subset_part(const std::string& text, int kind);

class SubsetDialog : public QDialog {
  Q_OBJECT

 public:
  // `type`: the subset kind's place among the kinds (kind - kSubsetIds: 0 ID
  // numbers, 1 CAS numbers, 2 registry numbers); `texts` by type * 2 + source.
  SubsetDialog(int type, int source, int same_for_all, const std::array<std::string, 6>& texts, int mode,
               QWidget* parent = nullptr);

  static const char* caption() { return "Define Subset"; }
  // The title of the text's group: "List of" or "File with", two blanks,
  // then what the keys are.
  static QString group_title(int type, int source);

  int type() const { return type_; }
  int source() const { return source_; }
  int same_for_all() const { return same_for_all_; }
  const std::array<std::string, 6>& texts() const { return texts_; }
  // The text of the current type and source.
  const std::string& text() const { return texts_[type_ * 2 + source_]; }

  // The second text: the input the subset is for (read-only).
  void set_input_text(const QString& input);
  QLineEdit* input_edit() const { return input_edit_; }

  QLineEdit* subset_edit() const { return edit_; }
  QAbstractButton* type_button(int type) const;
  QAbstractButton* source_button(int source) const;
  QCheckBox* same_for_all_check() const { return same_for_all_check_; }
  QCheckBox* keep_text_check() const { return keep_text_check_; }
  QGroupBox* text_group() const { return group_; }
  QPushButton* browse_button() const { return browse_button_; }

 public slots:
  // OK: the text is trimmed and checked; a usable or empty subset closes
  // the dialog (an empty one after its message), a bad one stays with its
  // message and, in a key list, its bad part selected.
  void accept() override;

 protected:
  // Asks for an existing key file starting at `folder` with `name`; the
  // chosen path, or "" when none.
  virtual QString choose_file(const QString& folder, const QString& name);
  // A message of the dialog (a check's result).
  virtual void show_message(const QString& text);

 private:
  void build_controls();
  void on_type_or_source();
  void on_check_box();
  void on_browse();
  void update_group();

  int type_;
  int source_;
  int same_for_all_;
  int mode_;
  std::array<std::string, 6> texts_;
  QLineEdit* edit_ = nullptr;
  QLineEdit* input_edit_ = nullptr;
  QButtonGroup* types_ = nullptr;
  QButtonGroup* sources_ = nullptr;
  QCheckBox* same_for_all_check_ = nullptr;
  QCheckBox* keep_text_check_ = nullptr;
  QGroupBox* group_ = nullptr;
  QPushButton* browse_button_ = nullptr;
};

}  // namespace ui
