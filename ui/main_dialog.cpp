/*
 * Runs the main window on top of the CDravik32Dlg model: the model's values fill the controls, and
 * the handlers write the user's choices back. run() copies the selected inputs and the folders
 * into the model, calls OnConvert, which returns when the run is over, and then reads from the
 * model which inputs are left. Events still arrive meanwhile, so running_ guards against a second
 * run, closing and early hiding of the progress window. The engine reaches the dialog through
 * g_pRunDialog and two hooks that are set only around that call. A start from the command line
 * goes from showEvent through start_command_line to auto_convert, each step queued with a timer.
 */
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdio>

#include "core/messages.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "engine/application.h"
#include "engine/conversion_settings.h"
#include "engine/convert_handler.h"
#include "engine/hooks.h"
#include "engine/main_dialog_model.h"
#include "engine/program_folders.h"
#include "engine/startup.h"
#include "engine/subset.h"
#include "platform/paths.h"
#include "ui/folder_picker.h"
#include "ui/input_chooser.h"
#include "ui/options_dialog.h"
#include "ui/program_icon.h"
#include "ui/progress_window.h"
#include "ui/subset_dialog.h"

namespace ui {

namespace {

QString from_std(const std::string& s) { return QString::fromStdString(s); }

// Both parts are needed: a level other than 0 and the name of a log file. run() ends the program
// after a logged run, so this also decides whether the dialog stays open.
bool logging_is_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

// Return presses the focused button (each button is an auto-default one;
// Convert is the dialog's default).
QPushButton* make_button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(true);
  return b;
}

// A list that shows its focus mark also while it holds no entry.
class FocusMarkedList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QListWidget::paintEvent(event);
    // With entries the list marks its current one itself; the frame below is only for an empty
    // list that has the focus.
    if (count() > 0 || !hasFocus()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    // Some Qt styles draw the focus frame only when State_KeyboardFocusChange is set.
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
  void focusInEvent(QFocusEvent* event) override {
    QListWidget::focusInEvent(event);
    // The frame is painted on the viewport, so a change of focus has to repaint it; otherwise the
    // frame would appear late or stay behind.
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QListWidget::focusOutEvent(event);
    viewport()->update();
  }
};

// The dialog whose run is going on (the Convert handler's dialog steps
// reach it through the engine's hooks).
MainDialog* g_pRunDialog = nullptr;

QLabel* make_label(const char* text, QWidget* buddy, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setBuddy(buddy);
  return l;
}

}  // namespace

const char* MainDialog::caption() { return "Convert MS Libraries or Datafiles to VORN or HP JCAMP Format"; }

MainDialog::MainDialog(CDravik32Dlg& model, ProgramSession* session, QWidget* parent)
    : QDialog(parent), model_(model), session_(session) {
  setObjectName("mainDialog");
  setWindowTitle(caption());
  // The program's icon, on this window and on every other one.
  const QIcon icon = program_icon();
  setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  // The controls must exist before load_from_model fills them.
  build_controls();
  load_from_model();
  // The progress window lives as long as the dialog and receives the
  // engine's progress requests.
  progress_ = new ProgressWindow(this);
  // The sink is a global pointer to a child of this dialog, so the destructor has to take it out
  // again.
  set_progress_sink(progress_);
  // A command line that named inputs starts its run at the first show (an
  // input that does not exist leaves the input chooser to open instead); in
  // background mode the start always runs, so that the program ends even
  // when no input is usable.
  start_pending_ = session_ && (session_->command_line_named_inputs() || g_bBackground);
}

MainDialog::~MainDialog() {
  // Runs before Qt deletes the child windows, so the engine keeps no pointer to a dead progress
  // window. Both pointers are cleared only when they are this dialog's own.
  if (get_progress_sink() == progress_) set_progress_sink(nullptr);
  if (g_pRunDialog == this) g_pRunDialog = nullptr;
}

void MainDialog::build_controls() {
  library_dir_edit_ = new QLineEdit(this);
  library_dir_edit_->setObjectName("libraryDirEdit");
  library_dir_button_ = make_button("...", "libraryDirButton", this);
  library_list_ = new FocusMarkedList(this);
  library_list_->setObjectName("libraryList");
  input_list_ = new FocusMarkedList(this);
  input_list_->setObjectName("inputList");
  // Several inputs can be selected at once; the selection, not the whole list, is what a run
  // converts.
  input_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  convert_button_ = make_button("Convert", "convertButton", this);
  convert_button_->setDefault(true);
  add_input_button_ = make_button("Add Input Libraries/Files", "addInputButton", this);
  output_dir_button_ = make_button("...", "outputDirButton", this);
  output_dir_edit_ = new QLineEdit(this);
  output_dir_edit_->setObjectName("outputDirEdit");
  use_subset_check_ = new QCheckBox("Use subset", this);
  use_subset_check_->setObjectName("useSubsetCheck");
  define_subset_button_ = make_button("Define Subset", "defineSubsetButton", this);
  output_format_combo_ = new QComboBox(this);
  output_format_combo_->setObjectName("outputFormatCombo");
  // The combo box may be narrower than its longest row.
  output_format_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The width follows this number of characters and not the longest row.
  output_format_combo_->setMinimumContentsLength(16);
  options_button_ = make_button("Options", "optionsButton", this);
  exit_button_ = make_button("Exit", "exitButton", this);

  // The dialog can be resized; the two lists take the extra room.
  library_list_->setMinimumSize(120, 72);
  input_list_->setMinimumSize(200, 72);
  output_dir_button_->setFixedWidth(32);
  library_dir_button_->setFixedWidth(32);

  auto* grid = new QGridLayout;
  grid->addWidget(make_label("VORN Library Path", library_dir_edit_, this), 0, 0, 1, 3);
  grid->addWidget(library_dir_edit_, 1, 0, 1, 2);
  grid->addWidget(library_dir_button_, 1, 2);
  grid->addWidget(make_label("VORN MS User Libraries", library_list_, this), 2, 0);
  grid->addWidget(make_label("Input Libraries or Text Files", input_list_, this), 2, 1, 1, 2);
  grid->addWidget(library_list_, 3, 0);
  grid->addWidget(input_list_, 3, 1, 1, 2);
  auto* add_row = new QHBoxLayout;
  add_row->addStretch(1);
  add_row->addWidget(add_input_button_);
  grid->addLayout(add_row, 4, 1, 1, 2);
  grid->addWidget(make_label("Output Path", output_dir_edit_, this), 5, 0, 1, 3);
  grid->addWidget(output_dir_edit_, 6, 0, 1, 2);
  grid->addWidget(output_dir_button_, 6, 2);
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 3);
  grid->setRowStretch(3, 1);

  auto* options_row = new QHBoxLayout;
  options_row->addWidget(output_format_combo_, 1);
  options_row->addWidget(options_button_);
  options_row->addSpacing(12);
  options_row->addWidget(use_subset_check_);
  options_row->addWidget(define_subset_button_);
  auto* run_row = new QHBoxLayout;
  run_row->addStretch(1);
  run_row->addWidget(convert_button_);
  run_row->addWidget(exit_button_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addSpacing(6);
  layout->addLayout(options_row);
  layout->addSpacing(6);
  layout->addLayout(run_row);

  // Tab walks the controls top to bottom, left to right.
  QWidget* const order[] = {library_dir_edit_,      library_dir_button_, library_list_,   input_list_,
                            add_input_button_,      output_dir_edit_,    output_dir_button_, output_format_combo_,
                            options_button_,        use_subset_check_,   define_subset_button_, convert_button_,
                            exit_button_};
  // setTabOrder links one pair at a time, so the pairs are set from first to last to form one
  // chain.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // A first size that fits the screen (with room for the window's frame).
  const QSize roomy(760, 480);
  QSize first = sizeHint().expandedTo(roomy);
  // The steps must keep this order. With a size hint below 760 x 480 and 800 x 480 free on the
  // screen, the size is first 760 x 480, then 760 x 432 (480 - 48). The minimum applied last wins
  // even over the screen.
  if (QScreen* s = screen()) first = first.boundedTo(s->availableGeometry().size() - QSize(16, 48));
  resize(first.expandedTo(minimumSizeHint()));

  connect(library_dir_button_, &QPushButton::clicked, this, &MainDialog::on_browse_library_dir);
  connect(output_dir_button_, &QPushButton::clicked, this, &MainDialog::on_browse_output_dir);
  connect(convert_button_, &QPushButton::clicked, this, &MainDialog::on_convert);
  connect(add_input_button_, &QPushButton::clicked, this, &MainDialog::on_add_input);
  connect(input_list_, &QListWidget::itemSelectionChanged, this, &MainDialog::update_convert_button);
  // clicked and activated report only what the user does. Code can therefore set the check box or
  // the format row without the handlers changing the model or the stored settings.
  connect(use_subset_check_, &QCheckBox::clicked, this, &MainDialog::on_use_subset);
  connect(define_subset_button_, &QPushButton::clicked, this, &MainDialog::on_define_subset);
  connect(options_button_, &QPushButton::clicked, this, &MainDialog::on_options);
  connect(output_format_combo_, &QComboBox::activated, this, &MainDialog::on_output_format);
  // Exit takes the same way as Escape and the window's close button, so the test in reject() holds
  // for all three.
  connect(exit_button_, &QPushButton::clicked, this, &MainDialog::reject);
}

// The state that the start-up read from the stored settings and the command
// line, into the controls.
void MainDialog::load_from_model() {
  library_dir_edit_->setText(from_std(model_.m_strLibraryDir));
  output_dir_edit_->setText(from_std(model_.m_strOutputDir));
  // The registry-number row only with its command-line switch.
  const int rows = model_.m_bRow7Present ? kOutputKindCount : kOutputKindMspMolByRegistryNo;
  // Without the switch the number of the registry-number row serves as the count, so the rows
  // before it are listed and it is not. Row numbers are what on_output_format passes to the model.
  for (int row = 0; row < rows; ++row) output_format_combo_->addItem(QString::fromUtf8(g_aOutputFormatRows[row].text));
  // A row outside the list, such as the registry-number row without its switch, is not selected.
  if (model_.m_nOutputRow >= 0 && model_.m_nOutputRow < rows) output_format_combo_->setCurrentIndex(model_.m_nOutputRow);
  // Added unselected: the user, or start_command_line, selects what is to run.
  for (const std::string& input : model_.m_lstInputs) add_input(from_std(input), false);
  update_convert_button();
  fill_library_list();
  update_use_subset_check();
}

QStringList MainDialog::input_texts() const {
  QStringList texts;
  for (int i = 0; i < input_list_->count(); ++i) texts << input_list_->item(i)->text();
  return texts;
}

QStringList MainDialog::selected_input_texts() const {
  QStringList texts;
  // The texts come in list order, which becomes the order of the inputs in the model.
  for (int i = 0; i < input_list_->count(); ++i)
    if (input_list_->item(i)->isSelected()) texts << input_list_->item(i)->text();
  return texts;
}

void MainDialog::add_input(const QString& path, bool select) {
  // A path already in the list is not added again, and its entry keeps its selection whatever
  // "select" says. The texts must be exactly the same.
  for (int i = 0; i < input_list_->count(); ++i)
    if (input_list_->item(i)->text() == path) return;
  // The constructor puts the item into the list, which then owns it. It must be in the list before
  // it can be selected.
  auto* item = new QListWidgetItem(path, input_list_);
  item->setSelected(select);
}

void MainDialog::update_convert_button() {
  // Convert needs some output, a selected input and no run in progress. Whoever changes one of
  // these has to call this method again.
  const bool output = model_.m_nDb == 1 || model_.m_nText == 1;
  convert_button_->setEnabled(!running_ && output && !input_list_->selectedItems().isEmpty());
}

// The search program's libraries are not listed: the list stays empty.
void MainDialog::fill_library_list() { library_list_->clear(); }

void MainDialog::update_use_subset_check() {
  // The settings are built into a local variable only to learn whether they are usable;
  // on_define_subset is the one that fills the model's own.
  ConversionSettings settings{};
  const bool usable = build_conversion_settings(model_, settings) == 1;
  use_subset_check_->setEnabled(usable && !running_);
  // When no subset is usable the box shows unchecked, but m_nUseSubset keeps the user's choice,
  // and the mark returns once the settings are usable again.
  use_subset_check_->setChecked(usable && model_.m_nUseSubset != 0);
}

void MainDialog::enable_controls(bool on) {
  // The two path edits are not in this list. After switching on, Convert and "Use subset" are
  // enabled regardless of their own conditions, so run() calls their update methods next.
  for (QWidget* w : std::initializer_list<QWidget*>{library_list_, input_list_, library_dir_button_, output_dir_button_,
                                                    add_input_button_, convert_button_, exit_button_, options_button_,
                                                    use_subset_check_, define_subset_button_, output_format_combo_})
    w->setEnabled(on);
  set_close_button(on);
}

// The window system is told without the window being made anew (which
// setWindowFlags would do, hiding it).
void MainDialog::set_close_button(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowCloseButtonHint, on);
  // Nothing is sent to the window system when the flag already has the wanted state.
  if (flags == windowFlags()) return;
  overrideWindowFlags(flags);
  // overrideWindowFlags changes only Qt's own record, so the native window gets the flags
  // separately. There is none before the dialog is first shown.
  if (QWindow* window = windowHandle()) window->setFlags(flags);
}

void MainDialog::hide_progress() {
  // The call was queued at the end of a run; if another run has begun since, its progress window
  // must stay.
  if (running_) return;
  progress_->hide();
  exit_button_->setFocus();
}

// ---------------------------------------------------------------- the run

QString run_failure_text(int status, const QStringList& errors, int errors_left_out, const QString& output,
                         const QString& log) {
  // Only kConvertNoInput means that nothing was converted; every other status passed here gets the
  // wording for a partial result.
  QString text = status == kConvertNoInput
                     ? QString("Nothing was converted (exit status %1).").arg(status)
                     : QString("Not everything was converted (exit status %1).").arg(status);
  if (errors.isEmpty()) {
    text += "\n\nThe reasons are in the log.";
  } else {
    text += "\n\n" + errors.join('\n');
    // The count covers errors that are not in the list: with 3 left out the line reads "(3 more in
    // the log)".
    if (errors_left_out > 0) text += QString("\n(%1 more in the log)").arg(errors_left_out);
  }
  // An empty text drops its line; run() passes no output when the output folder itself was
  // refused.
  if (!output.isEmpty()) text += "\n\nOutput: " + output;
  if (!log.isEmpty()) text += "\nLog: " + log;
  return text;
}

// A run started by the user may show a failure box and keeps the status that OnConvert returns; an
// automated one does neither.
void MainDialog::on_convert() { run(false); }

void MainDialog::run(bool automated) {
  // A run is going on: its own progress calls let events in, and a second
  // Convert (a queued start, a key) must not start a run inside the run.
  if (running_) return;
  const QStringList selected = selected_input_texts();
  if (selected.isEmpty()) return;

  // A typed output folder is made ready as the command line's is; one that
  // cannot be used leaves the dialog open for another.
  progress_->clear_errors();
  std::string why;
  // Comes before any other change to the model or the controls, so a refusal needs nothing undone.
  // The errors were cleared above so that the failure box does not quote those of an earlier run.
  if (!model_.use_typed_output_dir(output_dir_edit_->text().toStdString(), why)) {
    show_error(why.c_str());
    if (logging_is_on())
      show_failure(run_failure_text(kConvertNoInput, progress_->error_lines(), progress_->errors_left_out(),
                                    QString(), QString::fromUtf8(g_szLogFile)));
    return;
  }
  // Shows the folder as the model now holds it, which may differ from what was typed.
  output_dir_edit_->setText(from_std(model_.m_strOutputDir));

  // The model gets the selected inputs only. What it still holds after OnConvert counts as not
  // converted.
  model_.m_lstInputs.clear();
  for (const QString& s : selected) model_.m_lstInputs.push_back(s.toStdString());
  model_.m_strLibraryDir = library_dir_edit_->text().toStdString();

  if (g_bBackground)
    hide();
  else
    exit_button_->setFocus();
  // Set before the progress window can let events in, because reject(), changeEvent and a second
  // run() all test it.
  running_ = true;
  progress_->begin_run();
  if (!g_bBackground && !isMinimized()) {
    progress_->show();
    progress_->raise();
  }
  enable_controls(false);
  emit run_started();

  // The hooks are plain function pointers to static methods, so this pointer tells them which
  // dialog to use. It must be set before OnConvert can call them.
  g_pRunDialog = this;
  g_pfnShowRunOutput = &MainDialog::show_run_output;
  g_pfnEditInputSubset = &MainDialog::edit_input_subset;
  int status = OnConvert(model_);
  // Cleared as soon as the engine returns, so that no later call can reach a dialog that has been
  // closed.
  g_pfnShowRunOutput = nullptr;
  g_pfnEditInputSubset = nullptr;
  g_pRunDialog = nullptr;
  // Only for the inputs of the command line does the session turn the result into the final
  // status.
  if (automated && session_) status = session_->run_status(status);

  // Converted inputs leave the list; the others stay selected for another try.
  QStringList remaining;
  for (const std::string& s : model_.m_lstInputs) remaining << from_std(s);
  // Goes from the end because takeItem moves up the items behind it. With A, B and C selected and
  // only B left in the model, C and then A are removed and B stays selected.
  for (int i = input_list_->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = input_list_->item(i);
    // Unselected items had no part in the run and stay. takeItem gives up ownership, so the item
    // has to be deleted here.
    if (item->isSelected() && !remaining.contains(item->text())) delete input_list_->takeItem(i);
  }
  output_dir_edit_->setText(from_std(model_.m_strOutputDir));
  // Must come before the updates below, which keep Convert and "Use subset" disabled while it is
  // true. enable_controls(true) comes before them as well, because it would undo their result.
  running_ = false;
  progress_->end_run();
  enable_controls(true);
  update_convert_button();
  fill_library_list();
  update_use_subset_check();
  // Stored before the signal and before the dialog can close, since the program reads
  // exit_status() once exec() has returned.
  exit_status_ = status;
  emit run_finished(status);

  if (logging_is_on() && status != kConvertCancelled) {
    // A logged run that was not cancelled ends the program; one that did
    // not convert everything says why first, unless nobody is there to
    // read it (the run of the command line's inputs).
    progress_->hide();
    if (status != kConvertAllDone && !automated && !g_bBackground)
      show_failure(run_failure_text(status, progress_->error_lines(), progress_->errors_left_out(),
                                    from_std(model_.m_strOutputDir), QString::fromUtf8(g_szLogFile)));
    // Ends the dialog directly with the stored status in place; the result code Rejected does not
    // stand for a failure.
    QDialog::done(QDialog::Rejected);
  } else {
    // Without a log, or after a cancel, the dialog stays open. The progress window is hidden only
    // when control is back in the event loop.
    QTimer::singleShot(0, this, &MainDialog::hide_progress);
  }
}

void MainDialog::show_run_output(const char* path) {
  // Called by the engine during a run; a null path leaves the text as it was.
  if (g_pRunDialog && path) g_pRunDialog->output_dir_edit_->setText(QString::fromUtf8(path));
}

int MainDialog::edit_input_subset(CDravik32Dlg&, ConversionSettings& s, const char* input, bool last) {
  // Nobody can answer for an invisible program.
  if (!g_pRunDialog || g_bBackground) return -1;
  // The engine gets 1 for OK, 0 for a cancelled dialog and -1, above, when no dialog can be shown.
  // After the last input there is no rest to apply the choice to, so the check box is hidden.
  return g_pRunDialog->edit_subset(s, QString::fromUtf8(input ? input : ""),
                                   last ? kSubsetCheckHidden : kSubsetSameForTheRest)
             ? 1
             : 0;
}

void MainDialog::auto_convert() {
  run(true);
  // run() closes the dialog only after a logged run that was not cancelled; in background mode it
  // must end in the other cases too, or an invisible program would stay.
  if (g_bBackground) end_background_run(exit_status_);
}

void MainDialog::end_background_run(int status) {
  // The status has to be in place before done() lets exec() return.
  exit_status_ = status;
  progress_->hide();
  QDialog::done(QDialog::Rejected);
}

void MainDialog::start_command_line() {
  int added = 0;
  if (session_ && model_.m_settings.pszInputName && model_.m_settings.pszInputName[0] &&
      model_.command_line_gave_inputs()) {
    // The model's list is made equal to the visible one first. The session then appends to it, so
    // the entries from "before" on are exactly the new ones: with 2 shown and 3 added, indexes 2
    // to 4.
    model_.m_lstInputs.clear();
    for (const QString& s : input_texts()) model_.m_lstInputs.push_back(s.toStdString());
    const size_t before = model_.m_lstInputs.size();
    added = session_->add_command_line_inputs();
    // Selected, because run() takes only selected inputs.
    for (size_t i = before; i < model_.m_lstInputs.size(); ++i) add_input(from_std(model_.m_lstInputs[i]), true);
  }
  if (added > 0) {
    update_convert_button();
    // Queued, so that this method has returned before the run begins.
    QTimer::singleShot(0, this, &MainDialog::auto_convert);
    return;
  }
  if (g_bBackground) {
    // Nobody can choose inputs for an invisible program: it ends as the
    // command-line program does without a usable input.
    std::fputs("morvadel-gui: no usable input.\n", stderr);
    // kConvertNoInput becomes the exit status of the program.
    end_background_run(kConvertNoInput);
    return;
  }
  // With no usable input and a visible window the user is asked for some; a minimized window opens
  // no dialog.
  if (!isMinimized()) on_add_input();
}

// ---------------------------------------------------------------- events

void MainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (start_pending_) {
    // Cleared at once, as the dialog can be shown again later and the start must happen only once.
    start_pending_ = false;
    // Queued, so that the window is shown before a run or the input chooser takes over.
    QTimer::singleShot(0, this, &MainDialog::start_command_line);
  }
}

void MainDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Restored while a run is going on: the progress window comes back.
  if (event->type() == QEvent::WindowStateChange && running_ && !g_bBackground && !isMinimized()) {
    // run() does not open the progress window for a minimized dialog, so this may be the first
    // time it appears in the run.
    progress_->show();
    progress_->raise();
    progress_->activateWindow();
  }
}

void MainDialog::reject() {
  // Escape, Exit and the close button end here; closing during a run would destroy the dialog
  // while OnConvert still uses it.
  if (running_) return;
  QDialog::reject();
}

// ---------------------------------------------------------------- buttons

void MainDialog::on_browse_library_dir() {
  std::string folder = library_dir_edit_->text().toStdString();
  if (!choose_folder(folder, "Select VORN Directory")) return;
  // A folder that does not look like the search program's is taken only if the user agrees; on No
  // the model and the edit keep their values.
  if (!is_search_program_dir(folder) && !ask("Cannot verify path\nContinue?")) return;
  model_.set_library_dir(folder);
  library_dir_edit_->setText(from_std(folder));
  fill_library_list();
}

void MainDialog::on_browse_output_dir() {
  std::string folder = output_dir_edit_->text().toStdString();
  if (!choose_folder(folder, "Select Output Directory")) return;
  // A picked folder goes to the model at once, while a typed one is taken only when run() starts.
  model_.set_output_dir(folder);
  output_dir_edit_->setText(from_std(folder));
}

void MainDialog::on_add_input() {
  CDravik32App& app = model_.app();
  // The chooser opens at the folder and with the filter of the last accepted choice.
  std::string folder = platform::to_slashes(app.GetProfileString("Directory", "HP", ""));
  // Any stored value other than 1 counts as 0, so the chooser gets a valid row.
  int type = app.GetProfileInt("Directory", "Type", 0) == 1 ? 1 : 0;
  QStringList chosen;
  if (!choose_inputs(folder, type, chosen)) return;
  for (const QString& path : chosen) add_input(path, true);
  // Reached only after Open, with the folder and filter the chooser ended on; a cancel leaves the
  // stored ones alone.
  app.WriteProfileString("Directory", "HP", folder.c_str());
  app.WriteProfileInt("Directory", "Type", type);
  update_convert_button();
}

void MainDialog::on_use_subset(bool checked) {
  model_.m_nUseSubset = checked ? 1 : 0;
  // While the mask has kOverrideNeedSubset, the choice changes the model but is not written to the
  // stored settings.
  if (!(g_nOverrideMask & kOverrideNeedSubset)) model_.app().WriteProfileInt("Output", "NeedSubset", model_.m_nUseSubset);
}

void MainDialog::on_define_subset() {
  // The subset of the first selected input (of every input with "Same for
  // all").
  ConversionSettings& s = model_.m_settings;
  // Fills the model's own settings through the reference, so the subset dialog starts from the
  // current state and its result stays in the model.
  build_conversion_settings(model_, s);
  const QStringList selected = selected_input_texts();
  edit_subset(s, selected.isEmpty() ? QString() : selected.front(), kSubsetSameForAll);
  // Needed after OK and Cancel alike, because edit_subset writes to the settings in both cases.
  update_use_subset_check();
}

void MainDialog::on_options() {
  // The options are read into the model again only after OK.
  if (run_options_dialog()) model_.load_options();
}

void MainDialog::on_output_format(int row) {
  model_.apply_output_format(row);
  // The button depends on m_nDb and m_nText, so it is checked again after the format has been
  // applied.
  update_convert_button();
}

// ---------------------------------------------------------------- dialogs

bool MainDialog::choose_inputs(std::string& folder, int& type, QStringList& chosen) {
  InputChooser chooser(folder, type, this);
  if (chooser.exec() != QDialog::Accepted) return false;
  // The caller's variables are written only after Open; a cancel leaves all three unchanged.
  folder = chooser.get_folder();
  type = chooser.filter();
  chosen = chooser.chosen_paths();
  return true;
}

bool MainDialog::run_options_dialog() {
  OptionsDialog dialog(model_, this);
  return dialog.exec() == QDialog::Accepted;
}

bool MainDialog::edit_subset(ConversionSettings& s, const QString& input, int mode) {
  CDravik32App& app = model_.app();
  // A kind out of range is brought to the nearest valid one, because its distance from kSubsetIds
  // is handed to the dialog as a row.
  const int kind = std::clamp(s.nSubsetKind, int(kSubsetIds), int(kSubsetRegistry));
  std::array<std::string, 6> texts;
  // Two texts for each kind, typed and from a file, in one array: the first kind has indexes 0 and
  // 1, the third 2*2 + 0 = 4 and 2*2 + 1 = 5. The dialog gets them in this order.
  for (int k = kSubsetIds; k <= kSubsetRegistry; ++k)
    for (int from_file = 0; from_file <= 1; ++from_file)
      texts[(k - kSubsetIds) * 2 + from_file] = app.GetProfileString("Subset", subset_key_name(k, from_file), "");
  SubsetDialog dialog(kind - kSubsetIds, s.bSubsetFromFile, s.bSubsetForAll, texts, mode, this);
  dialog.set_input_text(input);
  if (dialog.exec() != QDialog::Accepted) {
    // The minus sign marks a cancel: a checked box (1) is stored as -1, an unchecked one as 0.
    // Nothing is written to the stored settings.
    s.bSubsetForAll = -dialog.same_for_all();
    return false;
  }
  // Turns the dialog's row, counted from 0, back into a subset kind.
  s.nSubsetKind = kSubsetIds + dialog.type();
  s.bSubsetFromFile = dialog.source();
  s.bSubsetForAll = dialog.same_for_all();
  app.WriteProfileInt("Subset", "Type", s.nSubsetKind);
  app.WriteProfileInt("Subset", "FromFile", s.bSubsetFromFile);
  app.WriteProfileInt("Subset", "ForAll", s.bSubsetForAll);
  // The text is fitted to the fixed buffer first, so the stored setting below is the same text
  // that the run will use.
  copy_bounded(s.szSubset, sizeof s.szSubset, dialog.text());
  // Only the text of the chosen kind and source is stored; the other five keep their stored
  // values.
  app.WriteProfileString("Subset", subset_key_name(s.nSubsetKind, s.bSubsetFromFile), s.szSubset);
  return true;
}

bool MainDialog::choose_folder(std::string& folder, const QString& title) { return pick_directory(this, folder, title); }

void MainDialog::show_failure(const QString& text) {
  QMessageBox box(QMessageBox::Warning, ProgressWindow::box_caption(), text, QMessageBox::Ok, this);
  // Paths and error texts may hold characters such as "<", which Qt could otherwise take for rich
  // text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool MainDialog::ask(const QString& text) {
  // No is the default button, so pressing Return by habit does not confirm.
  return QMessageBox::question(this, ProgressWindow::box_caption(), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace ui
