// The programs' start-up, shared by the command-line program and the dialog
// program: hooks, the store, the command line, the character table, the
// main dialog's state from the command line and the stored settings, the
// log; and the end of the program.
#pragma once

#include <memory>

class CDravikCommandLineInfo;
class CDravik32Dlg;

class ProgramSession {
 public:
  // `program_name` names the program in the messages on stderr.
  explicit ProgramSession(const char* program_name);
  // Ends what begin() started (the store, the INI file's wait, the log).
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  enum class Start {
    ready,       // the dialog's state is set up; a run may follow
    help_shown,  // "--help": the usage went to stdout, nothing else to do
    failed,      // the store could not be started
  };
  // Installs the hooks, starts the store, parses the command line (unknown
  // switches and refused values are reported on stderr), loads the character
  // table, copies the command line into the dialog's state with the override
  // mask, writes "MorvadelSaved.INI" on "-LOGINI" and opens the log. The
  // caller installs its progress sink first.
  Start begin(int argc, char** argv);

  CDravikCommandLineInfo& command_line();
  CDravik32Dlg& dialog();

  // The output folder named on the command line cannot be used: nothing is
  // converted (exit status 2).
  bool output_folder_failed() const;
  // The command line named inputs, usable or not (one that does not exist
  // was logged and left out).
  bool command_line_named_inputs() const;
  // A setting given on the command line cannot be used (reported as a
  // Command Line Error): nothing is converted (exit status 2).
  bool setting_refused() const;
  // Puts the command-line inputs into the dialog's input list (a bare name
  // is looked for in the last input folder; one that does not exist is
  // logged). Returns how many were added; the command-line list is emptied
  // when any was.
  int add_command_line_inputs();
  // The exit status of a run of the command-line inputs (ConvertResult):
  // inputs that did not exist count as failed inputs.
  int run_status(int convert_status) const;

  // Stops the store; after a start that went through, waits for the INI
  // file on "DeleteINI" and closes the log. Runs once; the destructor calls
  // it when the caller did not.
  void end();

 private:
  const char* program_name_;
  std::unique_ptr<CDravikCommandLineInfo> command_line_;
  std::unique_ptr<CDravik32Dlg> dialog_;
  bool store_started_ = false;
  bool ready_ = false;  // begin() went through
  bool ended_ = false;
};

// Copies the command line into the main dialog's state and marks every
// setting it gave in the override mask, so that the stored settings neither
// supply nor receive it during this run.
void apply_command_line(const CDravikCommandLineInfo& c, CDravik32Dlg& d);

// The command-line program: start-up, the conversion of the command-line
// inputs, the end. Returns the process exit status.
int run_morvadel(int argc, char** argv);
