// The main dialog of the dialog program: the library and output folders,
// the input list, the output format, options and subset, Convert and Exit.
// Its state is the engine's CDravik32Dlg (stored settings through the same
// INI store as the command-line program, the override mask of the command
// line); the run itself is the engine's Convert handler, on this dialog's
// thread, with the progress window as the progress sink.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>

class CDravik32Dlg;
class ProgramSession;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {

class ProgressWindow;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // `model` holds the dialog's state (already initialised from the stored
  // settings and the command line). `session`, when given, supplies the
  // command-line inputs of a start with inputs.
  explicit MainDialog(CDravik32Dlg& model, ProgramSession* session = nullptr, QWidget* parent = nullptr);
  ~MainDialog() override;

  // The dialog starts the command-line run at its first show.
  void set_start_pending(bool pending) { start_pending_ = pending; }
  // The exit status of the program: that of the last run (ConvertResult),
  // 0 when there was none.
  int exit_status() const { return exit_status_; }
  bool running() const { return running_; }
  ProgressWindow* progress_window() const { return progress_; }
  CDravik32Dlg& model() const { return model_; }

  // The inputs of the list, in order, and the selected ones.
  QStringList input_texts() const;
  QStringList selected_input_texts() const;
  // Adds an input (selected) unless the list has it already.
  void add_input(const QString& path, bool select);

  // The dialog's caption and the texts of its output-format rows.
  static const char* caption();

 public slots:
  // The Convert handler: converts the selected inputs. A call while a run
  // is going on is ignored.
  void on_convert();
  // Adds the command-line inputs and starts their run (or, with none left,
  // the input chooser).
  void start_command_line();
  void on_add_input();
  void on_options();
  void on_define_subset();
  // Esc, the window's close button (QDialog closes through reject) and
  // Exit: ignored while a run is going on.
  void reject() override;

 signals:
  // A run is about to call the engine (the progress window is shown).
  void run_started();
  void run_finished(int status);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

  // The dialogs that the buttons open.
  // The input chooser: true on Open, with the chosen inputs in `chosen`;
  // `folder` and `type` (0 libraries and text, 1 JCAMP-DX) start it and
  // receive its last state.
  virtual bool choose_inputs(std::string& folder, int& type, QStringList& chosen);
  // The options dialog; true on OK (the options then changed).
  virtual bool run_options_dialog();
  // The subset dialog over the stored subset texts; true on OK (the stored
  // subset and the run's subset text then changed).
  virtual bool run_subset_dialog();
  // A folder for a "..." button; false when none was chosen.
  virtual bool choose_folder(std::string& folder, const QString& title);
  // A Yes/No question of the dialog itself.
  virtual bool ask(const QString& text);

 private:
  void build_controls();
  void load_from_model();
  void enable_controls(bool on);
  void update_convert_button();
  void fill_library_list();
  void update_use_subset_check();
  void hide_progress();
  void auto_convert();
  // The end of a run that the command line started in background mode:
  // the program ends with the command-line program's exit status.
  void end_background_run(int status);
  void on_browse_library_dir();
  void on_browse_output_dir();
  void on_use_subset(bool checked);
  void on_output_format(int row);

  CDravik32Dlg& model_;
  ProgramSession* session_;
  ProgressWindow* progress_ = nullptr;
  QLineEdit* library_dir_edit_ = nullptr;
  QPushButton* library_dir_button_ = nullptr;
  QListWidget* library_list_ = nullptr;
  QListWidget* input_list_ = nullptr;
  QPushButton* convert_button_ = nullptr;
  QPushButton* add_input_button_ = nullptr;
  QPushButton* output_dir_button_ = nullptr;
  QLineEdit* output_dir_edit_ = nullptr;
  QCheckBox* use_subset_check_ = nullptr;
  QPushButton* define_subset_button_ = nullptr;
  QComboBox* output_format_combo_ = nullptr;
  QPushButton* options_button_ = nullptr;
  QPushButton* exit_button_ = nullptr;
  bool start_pending_ = false;
  bool running_ = false;
  int exit_status_ = 0;
};

}  // namespace ui
