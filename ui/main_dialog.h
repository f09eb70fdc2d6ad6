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
struct ConversionSettings;

namespace ui {

class ProgressWindow;

// The text of the message that ends a run whose exit status is not 0:
// what happened, the run's errors (`errors`, and how many more the log
// holds), the output folder and the log.
QString run_failure_text(int status, const QStringList& errors, int errors_left_out, const QString& output,
                         const QString& log);

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // `model` holds the dialog's state (already initialised from the stored
  // settings and the command line). `session`, when given, is the
  // program's start: a command line that named inputs (usable or not), or
  // background mode, starts its run when the dialog is first shown.
  explicit MainDialog(CDravik32Dlg& model, ProgramSession* session = nullptr, QWidget* parent = nullptr);
  ~MainDialog() override;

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
  // The subset dialog over the stored subset texts for the settings record
  // `s`, naming `input`, with its check box in `mode` (SubsetCheckMode).
  // On OK (true) the chosen subset is stored and becomes the record's; on
  // Cancel (false) the record's for-all field receives the dialog's check
  // negated.
  virtual bool edit_subset(ConversionSettings& s, const QString& input, int mode);
  // A folder for a "..." button; false when none was chosen.
  virtual bool choose_folder(std::string& folder, const QString& title);
  // A Yes/No question of the dialog itself.
  virtual bool ask(const QString& text);
  // The message of a run that did not convert everything, or of a typed
  // output folder that cannot be used; it waits for OK.
  virtual void show_failure(const QString& text);

 private:
  void build_controls();
  void load_from_model();
  void enable_controls(bool on);
  void update_convert_button();
  void fill_library_list();
  void update_use_subset_check();
  void hide_progress();
  // One run of the selected inputs; `automated` for the run of the command
  // line's inputs, which never waits for a message at its end.
  void run(bool automated);
  void auto_convert();
  // The end of a run that the command line started in background mode:
  // the program ends with the command-line program's exit status.
  void end_background_run(int status);
  void on_browse_library_dir();
  void on_browse_output_dir();
  void on_use_subset(bool checked);
  void on_output_format(int row);
  // The title bar's close button, greyed during a run.
  void set_close_button(bool on);

  // The Convert handler's dialog steps during this dialog's run.
  static void show_run_output(const char* path);
  static int edit_input_subset(CDravik32Dlg& model, ConversionSettings& s, const char* input, bool last);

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
