/*
 * Lets the user edit six subset texts, one for each pair of key type and source, through a single
 * line. The texts lie at type * 2 + source; changing a radio button puts the line away in the old
 * slot and loads the new one, and browsing fills the current slot. OK trims the line, has it
 * checked and stores it only when it is accepted. Since switching and browsing write to the texts
 * at once, they are the user's final choice only after the dialog was accepted.
 */
#include "ui/subset_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/conversion_settings.h"
#include "engine/subset.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "ui/progress_window.h"

namespace ui {

namespace {

// The longest subset text the settings record holds (bytes).
constexpr size_t kMaxSubsetText = 260;

QString too_long_message() { return QString("Subset is too long (at most %1 bytes)").arg(kMaxSubsetText); }

// `id` becomes the button's number in the group; checkedId hands it back as the type or source
// that indexes the texts.
QRadioButton* make_radio(const char* text, const char* name, QButtonGroup* group, int id, QWidget* parent) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(name);
  group->addButton(r, id);
  return r;
}

QCheckBox* make_check(const char* text, const char* name, QWidget* parent) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(name);
  return c;
}

}  // namespace

// Tries each prefix that ends with an item and does not stop at the first failure, since a longer
// prefix may read again. If "x5" is no key, "3-10 x5 7" has "3-10" as its longest good prefix and
// gives {5, 2}. With no good prefix the first item is returned.
std::pair<int, int> bad_subset_part(const std::string& text, int kind) {
  if (parse_subset_ranges(nullptr, nullptr, nullptr, text.c_str(), kind) >= 0) return {0, 0};
  // The longest part that ends an item and reads as a key list.
  size_t good = 0;
  for (size_t end = 1; end <= text.size(); ++end) {
    // True on the last byte of an item, so the parser runs once per item and not once per byte.
    const bool item_end = !ascii::is_space(text[end - 1]) && (end == text.size() || ascii::is_space(text[end]));
    if (item_end && parse_subset_ranges(nullptr, nullptr, nullptr, text.substr(0, end).c_str(), kind) >= 0)
      good = end;
  }
  size_t start = good;
  while (start < text.size() && ascii::is_space(text[start])) ++start;
  size_t stop = start;
  while (stop < text.size() && !ascii::is_space(text[stop])) ++stop;
  return {static_cast<int>(start), static_cast<int>(stop - start)};
}

QString SubsetDialog::group_title(int type, int source) {
  return QString(source == kSubsetFromFile ? "File with" : "List of") + "  " +
         (type == 1 ? "CAS reg. nos." : "Spectra IDs");
}

// An unknown type or source falls back to 0 so that the slot index stays within the six texts. The
// controls must exist before the text, caption and title are set.
SubsetDialog::SubsetDialog(int type, int source, int same_for_all, const std::array<std::string, 6>& texts, int mode,
                           QWidget* parent)
    : QDialog(parent),
      type_(is_subset_kind(kSubsetIds + type) ? type : 0),
      source_(source == kSubsetFromFile ? kSubsetFromFile : kSubsetAsEntered),
      same_for_all_(same_for_all > 0 ? 1 : 0),
      mode_(mode),
      texts_(texts) {
  setObjectName("subsetDialog");
  setWindowTitle(caption());
  build_controls();
  // The text of the current type and source, the check box by the mode,
  // the group's title and Browse.
  edit_->setText(QString::fromStdString(text()));
  // same_for_all_ keeps the caller's value here, because a hidden box cannot be clicked.
  if (mode_ == kSubsetCheckHidden) {
    same_for_all_check_->hide();
    same_for_all_check_->setEnabled(false);
  } else {
    same_for_all_check_->setText(mode_ == kSubsetSameForTheRest ? "Same for the rest" : "Same for all");
  }
  update_group();
}

void SubsetDialog::build_controls() {
  types_ = new QButtonGroup(this);
  sources_ = new QButtonGroup(this);
  auto* type_box = new QGroupBox("Type", this);
  type_box->setObjectName("typeGroup");
  auto* type_layout = new QVBoxLayout(type_box);
  type_layout->addWidget(make_radio("ID numbers", "idRadio", types_, 0, type_box));
  type_layout->addWidget(make_radio("CAS reg. numbers", "casRadio", types_, 1, type_box));
  type_layout->addWidget(make_radio("VORN reg. numbers", "vornRadio", types_, 2, type_box));
  auto* source_box = new QGroupBox("Source", this);
  source_box->setObjectName("sourceGroup");
  auto* source_layout = new QVBoxLayout(source_box);
  source_layout->addWidget(make_radio("As Entered ( Example: 3-10 15)", "enteredRadio", sources_, 0, source_box));
  source_layout->addWidget(make_radio("From File", "fileRadio", sources_, 1, source_box));
  types_->button(type_)->setChecked(true);
  sources_->button(source_)->setChecked(true);

  group_ = new QGroupBox(this);
  group_->setObjectName("textGroup");
  edit_ = new QLineEdit(group_);
  edit_->setObjectName("subsetEdit");
  // This limit counts UTF-16 units, the record's counts bytes: 200 two-byte letters fit the line
  // but take 400 bytes, so accept measures again.
  edit_->setMaxLength(static_cast<int>(kMaxSubsetText));
  edit_->setMinimumWidth(360);
  browse_button_ = new QPushButton("Browse...", group_);
  browse_button_->setObjectName("browseButton");
  browse_button_->setAutoDefault(false);
  auto* text_layout = new QHBoxLayout(group_);
  text_layout->addWidget(edit_, 1);
  text_layout->addWidget(browse_button_);

  input_edit_ = new QLineEdit(this);
  input_edit_->setObjectName("inputEdit");
  input_edit_->setReadOnly(true);
  // Tab passes over the line, yet its text can still be selected with the mouse.
  input_edit_->setFocusPolicy(Qt::ClickFocus);
  auto* input_label = new QLabel("Input", this);
  input_label->setBuddy(input_edit_);
  auto* input_row = new QHBoxLayout;
  input_row->addWidget(input_label);
  input_row->addWidget(input_edit_, 1);

  same_for_all_check_ = make_check("Same for all", "sameForAllCheck", this);
  same_for_all_check_->setChecked(same_for_all_ != 0);
  keep_text_check_ = make_check("Do not change the line while selecting subset type and source", "keepTextCheck", this);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &SubsetDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SubsetDialog::reject);

  auto* choices = new QHBoxLayout;
  choices->addWidget(type_box);
  choices->addWidget(source_box);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(input_row);
  layout->addLayout(choices);
  layout->addWidget(group_);
  layout->addWidget(same_for_all_check_);
  layout->addWidget(keep_text_check_);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The clicked signals come from clicks and not from setChecked, so setting a button in code
  // leaves the texts untouched.
  connect(types_, &QButtonGroup::idClicked, this, &SubsetDialog::on_type_or_source);
  connect(sources_, &QButtonGroup::idClicked, this, &SubsetDialog::on_type_or_source);
  connect(same_for_all_check_, &QCheckBox::clicked, this, &SubsetDialog::on_check_box);
  connect(keep_text_check_, &QCheckBox::clicked, this, &SubsetDialog::on_check_box);
  connect(browse_button_, &QPushButton::clicked, this, &SubsetDialog::on_browse);
}

void SubsetDialog::set_input_text(const QString& input) {
  input_edit_->setText(input);
  // Shows the end of a long path, where the file name stands.
  input_edit_->setCursorPosition(static_cast<int>(input.size()));
}

QAbstractButton* SubsetDialog::type_button(int type) const { return types_->button(type); }

QAbstractButton* SubsetDialog::source_button(int source) const { return sources_->button(source); }

void SubsetDialog::update_group() {
  group_->setTitle(group_title(type_, source_));
  browse_button_->setEnabled(source_ == kSubsetFromFile);
}

// Another type or source: the text typed so far stays with the one before,
// and the new one's text comes up, unless the line is to be kept.
void SubsetDialog::on_type_or_source() {
  const bool keep = keep_text_check_->isChecked();
  // Must run before type_ and source_ change, as they still name the old slot: going from CAS
  // entered to CAS file stores slot 2 and loads slot 3. With the line kept, neither happens.
  if (!keep) texts_[type_ * 2 + source_] = edit_->text().toStdString();
  type_ = types_->checkedId();
  source_ = sources_->checkedId();
  if (!keep) edit_->setText(QString::fromStdString(text()));
  update_group();
}

// Serves both check boxes; the other one needs no field, as on_type_or_source reads it directly.
void SubsetDialog::on_check_box() { same_for_all_ = same_for_all_check_->isChecked() ? 1 : 0; }

void SubsetDialog::on_browse() {
  const std::string current = platform::to_slashes(edit_->text().toStdString());
  QString folder;
  // Only an absolute path gives a starting folder; a relative one passes on just its file name.
  if (platform::is_absolute(current)) folder = QString::fromStdString(platform::folder_of(current));
  const QString chosen = choose_file(folder, QString::fromStdString(std::string(platform::file_name_of(current))));
  if (chosen.isEmpty()) return;
  // Checked before setText, which would cut a longer path to the line's limit without a word.
  if (chosen.toStdString().size() > kMaxSubsetText) {
    show_message(too_long_message());
    return;
  }
  edit_->setText(chosen);
  texts_[type_ * 2 + source_] = chosen.toStdString();
}

QString SubsetDialog::choose_file(const QString& folder, const QString& name) {
  QFileDialog dialog(this, QString(), folder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!name.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

void SubsetDialog::show_message(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, ProgressWindow::box_caption(), text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void SubsetDialog::accept() {
  // The text without trailing blanks, and without leading ones unless it
  // names a file.
  std::string text = edit_->text().toStdString();
  while (!text.empty() && ascii::is_space(text.back())) text.pop_back();
  if (source_ != kSubsetFromFile) {
    size_t begin = 0;
    while (begin < text.size() && ascii::is_space(text[begin])) ++begin;
    text.erase(0, begin);
  }
  // The line must match the trimmed text, or the offsets found below would select the wrong part.
  edit_->setText(QString::fromStdString(text));
  // A text the run's settings cannot hold whole is refused, never cut.
  if (text.size() > kMaxSubsetText) {
    show_message(too_long_message());
    return;
  }
  const char* message = nullptr;
  // 0 refuses the text and keeps the dialog open; a negative result shows its message and still
  // accepts; a positive one accepts silently.
  const int result = check_subset(text.c_str(), source_, kSubsetIds + type_, &message);
  if (result == 0) {
    show_message(QString::fromUtf8(message ? message : ""));
    if (source_ == kSubsetAsEntered) {
      const auto [start, length] = bad_subset_part(text, kSubsetIds + type_);
      // Offsets come in bytes but the selection wants characters, so both pieces are decoded and
      // measured: the three bytes of "é " count as two.
      const QString before = QString::fromStdString(text.substr(0, static_cast<size_t>(start)));
      const QString part = QString::fromStdString(text.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
      edit_->setSelection(static_cast<int>(before.size()), static_cast<int>(part.size()));
    }
    edit_->setFocus();
    return;
  }
  // An empty subset is taken after its message.
  if (result < 0) show_message(QString::fromUtf8(message ? message : ""));
  // Stored before closing, so that whoever hears the accepted signal finds it.
  texts_[type_ * 2 + source_] = text;
  QDialog::accept();
}

}  // namespace ui
