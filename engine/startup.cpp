#include "engine/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "engine/application.h"
#include "engine/command_line.h"
#include "engine/convert_handler.h"
#include "engine/hooks.h"
#include "engine/main_dialog_model.h"
#include "engine/option_table.h"
#include "engine/program_folders.h"
#include "core/messages.h"
#include "engine/terminal_progress_sink.h"
#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "platform/ini_store.h"
#include "platform/large_buffer.h"
#include "platform/paths.h"
#include "userlib/file_set.h"

void apply_command_line(const CDravikCommandLineInfo& c, CDravik32Dlg& d) {
  uint32_t mask = 0;
  copy_command_line_options(c, d, &mask);
  d.m_nExactMzFlags = c.nExactMzFlags;
  d.m_dBondLength = c.dBondLength;
  d.m_bRow7Present = c.bMspLinkedByRn != 0;
  if (c.nKeepIds != -1) { d.m_nKeepIds = (c.nKeepIds == 1 || c.nKeepIds == 3) ? 1 : 0; mask |= kOverrideKeepIds; }
  if (c.rounding_given()) {
    d.m_dMzMultiplierOffset = c.dMzMultiplier - 1.0;
    d.m_dMzAddend = c.dMzAddend;
    mask |= kOverrideMzMpy | kOverrideMzAdd;
  }
  if (c.nExactMzFlags & kExactMzMinimalSet) mask |= kOverrideLibraryDir | kOverrideOutputDir;
  if (c.bNoAlias) mask |= kOverrideLibraryDir;
  if (c.nSubsetKind != -1 && c.nSubsetFromFile != -1 && c.nSubsetForAll != -1 && !d.app().strSubset.empty()) {
    d.m_nSubsetKind = c.nSubsetKind;
    d.m_nSubsetFromFile = c.nSubsetFromFile;
    d.m_nSubsetForAll = c.nSubsetForAll;
    d.m_strSubset = d.app().strSubset;
  }

  // Output kind.
  if (c.bOutLib) {
    d.m_nDb = 1;
    d.m_nText = 0;
    mask |= kOverrideOutputKind;
    if (c.bLargeLib) {
      mask |= kOverrideKeepIds;
      d.m_nKeepIds = c.nKeepIds == 3 ? 1 : 0;
    }
  } else if (c.bOutText || c.nOutKind == kOutputKindMspMolByRegistryNo) {
    // ("MspLinkedByVORNrn" alone is MSP output too.)
    d.m_nDb = 0;
    d.m_nText = 1;
    d.m_nTextFileType = c.nTextType;
    // The MOLfile link of the kind's row of the output-format list.
    const bool known_kind = c.nOutKind >= 0 && c.nOutKind < kOutputKindCount;
    d.m_nLinkMolfile = known_kind ? g_aOutputFormatRows[c.nOutKind].link_molfile : 0;
    d.m_nKeepIds = c.nKeepIds == 0 ? 0 : 1;
    mask |= kOverrideOutputKind | kOverrideKeepIds;
  }
  d.m_nMaxRecLen = g_nMaxRecLen;
  d.m_nMaxSynonLen = g_nMaxSynonLen;
  d.m_nMaxCommentLen = g_nMaxCommentLen;
  d.m_nMaxMw = g_nMaxMw;
  d.m_bMsmsLimits = c.bMsmsLimits;
  g_nOverrideMask |= mask;
}

namespace {

// Whether lines can be appended to `path`: the file is opened for appending
// (a file made for the test is removed again).
bool can_append_to(const char* path) {
  const bool existed = platform::file_kind(path) != platform::FileKind::missing;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  ::close(fd);
  if (!existed) ::unlink(path);
  return true;
}

// No input was given and the output folder named on the command line is a
// library: its name was meant as the input, with the "/" that shell
// completion adds. Said so.
void report_library_taken_as_output_folder() {
  const std::string folder = platform::to_slashes(theApp.strOutDir);
  std::string redirected;
  if (folder.empty() || (!is_hp_library_dir(folder) && !is_user_library_dir(folder, &redirected))) return;
  show_error(("\"" + folder + "/\" ends with / and was taken as the output folder; name an input library without "
              "the trailing /")
                 .c_str());
}

}  // namespace

ProgramSession::ProgramSession(const char* program_name)
    : program_name_(program_name),
      command_line_(std::make_unique<CDravikCommandLineInfo>(theApp)),
      dialog_(std::make_unique<CDravik32Dlg>(theApp)) {}

ProgramSession::~ProgramSession() { end(); }

CDravikCommandLineInfo& ProgramSession::command_line() { return *command_line_; }
CDravik32Dlg& ProgramSession::dialog() { return *dialog_; }

ProgramSession::Start ProgramSession::begin(int argc, char** argv) {
  // A file-size limit (ulimit -f) makes the write that passes it fail with
  // EFBIG, reported like a full disk, instead of ending the program without
  // a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Large blocks go back to the system when freed, so that a run's memory
  // stays what one library needs however many it writes.
  platform::map_large_blocks_apart();
  install_hooks();
  CDravik32App& app = theApp;
  // The record-and-index store lives for the whole run.
  if (!userlib::start_database()) return Start::failed;
  store_started_ = true;
  app.nFirstOutputId = 0;
  set_input_record_limit(nullptr);

  CDravikCommandLineInfo& cmd = *command_line_;
  parse_command_line(argc, argv, cmd);
  if (cmd.bHelp) {
    std::fputs(command_line_usage(), stdout);
    discard_command_line_errors();
    return Start::help_shown;
  }
  for (const std::string& unknown : cmd.lstUnknownSwitches)
    std::fprintf(stderr, "%s: switch \"%s\" is not known; ignored.\n", program_name_, unknown.c_str());
  for (const std::string& rejected : cmd.lstRejectedValues)
    std::fprintf(stderr, "%s: switch \"%s\": value not accepted; ignored.\n", program_name_, rejected.c_str());
  // The character table of text inputs ("Vrantab.tbl" when there is one).
  load_char_table();

  CDravik32Dlg& dialog = *dialog_;
  apply_command_line(cmd, dialog);
  if (cmd.bLogIni) dialog.dump_settings_ini();
  dialog.m_settings.pszInputName = app.strFileName.empty() ? nullptr : app.strFileName.c_str();

  if (cmd.nLogLevel != 0) {
    int flag = 0;
    const bool default_log = g_szLogFile[0] == '\0';  // no ".LOG" token named one
    int level = open_log_file(cmd.nLogLevel, nullptr, &flag);
    report_log_folder_result(flag);
    // A current folder that cannot be written (a program started from the
    // desktop's menu runs in "/"): the log goes into the settings folder.
    if (default_log && level != 0 && !can_append_to(g_szLogFile)) {
      const std::string fallback = platform::join_path(platform::folder_of(platform::user_store_path()),
                                                       platform::file_name_of(g_szLogFile));
      g_szLogFile[0] = '\0';
      flag = 0;
      level = open_log_file(cmd.nLogLevel, fallback.c_str(), &flag);
      report_log_folder_result(flag);
      if (level != 0)
        std::fprintf(stderr, "%s: the current folder cannot be written; the log is \"%s\".\n", program_name_,
                     g_szLogFile);
    }
    g_nLogLevel = level;
    if (g_nLogLevel != 0) std::strcpy(g_szMessageSeparator, " ");
  }
  flush_command_line_errors();
  ready_ = true;
  return Start::ready;
}

bool ProgramSession::output_folder_failed() const { return command_line_->bOutputFolderFailed; }
bool ProgramSession::setting_refused() const { return command_line_->bSettingRefused; }

bool ProgramSession::command_line_named_inputs() const {
  return !dialog_->app().lstInputs.empty() || command_line_->nFailedInputs > 0;
}

int ProgramSession::add_command_line_inputs() {
  CDravik32Dlg& d = *dialog_;
  CDravik32App& app = d.app();
  int added = 0;
  for (const std::string& name : app.lstInputs) {
    std::string path = platform::to_slashes(name);
    if (path.find('/') == std::string::npos) {
      const std::string hp = platform::to_slashes(app.GetProfileString("Directory", "HP", ""));
      if (!hp.empty()) path = platform::join_path(hp, path);
    }
    if (platform::file_kind(path) == platform::FileKind::missing) {
      log_printf("Input data \"%s\" does not exist.\n", path.c_str());
      continue;
    }
    bool present = false;
    for (const std::string& e : d.m_lstInputs) present = present || e == path;
    if (!present) {
      d.m_lstInputs.push_back(path);
      ++added;
    }
  }
  if (added) app.lstInputs.clear();
  return added;
}


int ProgramSession::run_status(int convert_status) const {
  if (convert_status == kConvertAllDone && command_line_->nFailedInputs > 0) return kConvertInputFailed;
  return convert_status;
}

void ProgramSession::end() {
  if (ended_) return;
  ended_ = true;
  if (store_started_) userlib::stop_database();
  store_started_ = false;
  if (!ready_) return;
  dialog_->finish_ini_file();
  close_log_file();
}

int run_morvadel(int argc, char** argv) {
  TerminalProgressSink terminal;
  set_progress_sink(&terminal);
  install_cancel_signal_handlers();

  int status = kConvertNoInput;
  {
    ProgramSession session("morvadel");
    const ProgramSession::Start start = session.begin(argc, argv);
    if (start == ProgramSession::Start::help_shown) {
      status = 0;
    } else if (start == ProgramSession::Start::ready) {
      CDravik32Dlg& dialog = session.dialog();
      if (session.output_folder_failed()) {
        // The outputs have nowhere to go: nothing is converted anywhere else.
        std::fputs("morvadel: the output folder cannot be used.\n", stderr);
      } else if (session.setting_refused()) {
        std::fputs("morvadel: a setting on the command line cannot be used; nothing is converted.\n", stderr);
      } else {
        dialog.initialize();
        if (theApp.lstInputs.empty() && dialog.m_lstInputs.empty()) {
          if (argc <= 1) {
            std::fputs(command_line_usage(), stderr);
          } else {
            report_library_taken_as_output_folder();
            std::fputs("morvadel: no usable input.\n", stderr);
          }
        } else if (session.add_command_line_inputs() == 0) {
          std::fputs("morvadel: no usable input.\n", stderr);
        } else {
          status = session.run_status(OnConvert(dialog));
        }
      }
    }
  }
  set_progress_sink(nullptr);
  return status;
}
