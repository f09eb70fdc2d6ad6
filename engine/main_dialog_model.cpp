/*
 * Keeps the main dialog's settings in step with the stored ones, letting values fixed on the
 * command line win through the bits of g_nOverrideMask. The initialize method runs the whole load:
 * folders first, then the output kind and options into the members, then resolve_output_kind to
 * bring the four output members into agreement with one row of the format table, and last the
 * settings record built from the result. Later changes go through the setters and
 * apply_output_format, which update the members and, where the mask permits, the store. Saving to
 * an INI file reads the store again through the application, so a value held only in a member does
 * not reach that file.
 */
#include "engine/main_dialog_model.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/application.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "engine/option_table.h"
#include "engine/program_folders.h"
#include "formats/record_writers.h"
#include "platform/ascii.h"
#include "platform/ini_store.h"
#include "platform/paths.h"

// The row index is the OutputKind value, so the order must match that enum. The numbers are db,
// text_output, text_file_type and link_molfile; apply_output_format copies them into the members
// and resolve_output_kind makes the reverse choice, so a changed row needs both to agree.
const OutputFormatRow g_aOutputFormatRows[kOutputKindCount] = {
    {"VORN MS Library", 1, 0, 0, 0},
    {"Text File (.MSP)", 0, 1, 0, 0},
    {"Text File (.MSP) + MOLfiles linked by IDs", 0, 1, 0, 1},
    {"Text File (.MSP) + MOLfiles linked by CAS", 0, 1, 0, 2},
    {"Text File (.MSP) + MOLfiles linked by BOTH", 0, 1, 0, 3},
    {"HP JCAMP File (.HPJ)", 0, 1, 1, 0},
    {"SDFile (.SDF)", 0, 1, 2, 0},
    {"Text File (.MSP) + MOLfiles linked by VORN#", 0, 1, 0, 4},
};

CDravik32Dlg::CDravik32Dlg(CDravik32App& app) : app_(app) {}

// A set bit means the command line fixed this value, so the stored one is left alone. Callers
// change the member themselves before or after, which means member and store may differ for the
// run.
void CDravik32Dlg::write_int(const char* section, const char* key, int value, uint32_t bit) const {
  if (g_nOverrideMask & bit) return;
  app_.WriteProfileInt(section, key, value);
}

bool CDravik32Dlg::command_line_gave_inputs() const { return !app_.lstInputs.empty(); }

// "<None>" is a real answer here, meaning no folder, and skips the search below. An empty,
// unusable or unsuitable stored folder leads to find_search_program_dir instead.
std::string CDravik32Dlg::get_library_dir_setting() const {
  if (g_nOverrideMask & kOverrideLibraryDir) return "<None>";
  std::string source;
  std::string dir = app_.GetProfileString("Directory", "VORN", "", &source);
  if (!dir.empty() && dir != "<None>") {
    if (const char* problem = stored_folder_problem(platform::to_slashes(dir))) {
      report_unusable_setting("Directory", "VORN", dir, source, problem);
      dir.clear();
    }
  }
  if (dir != "<None>" && !is_search_program_dir(dir)) dir = find_search_program_dir();
  return dir;
}

// The command line's folder comes first and is returned without the check that a stored one gets.
// A stored folder with a problem is reported and cleared, which makes it fall through to the
// current folder just like an empty setting.
std::string CDravik32Dlg::get_output_dir_setting() const {
  std::string dir = app_.strOutDir;
  if (dir.empty()) {
    std::string source;
    dir = app_.GetProfileString("Directory", "Output", "", &source);
    // A stored folder that is gone (or a damaged value) is not used.
    if (!dir.empty() && dir != "<None>") {
      if (const char* problem = stored_folder_problem(platform::to_slashes(dir))) {
        report_unusable_setting("Directory", "Output", dir, source, problem);
        dir.clear();
      }
    }
  }
  // With nothing stored the outputs go into the current folder (a program
  // installed on Linux cannot write beside itself).
  if (dir.empty() || dir == "<None>") dir = platform::current_folder();
  return platform::to_slashes(dir);
}

// The member is updated even when the override bit keeps the store unchanged. Since initialize
// passes its result through here, a folder found by searching becomes the stored one.
void CDravik32Dlg::set_library_dir(const std::string& dir) {
  m_strLibraryDir = dir;
  if (!(g_nOverrideMask & kOverrideLibraryDir)) app_.WriteProfileString("Directory", "VORN", dir.c_str());
}

void CDravik32Dlg::set_output_dir(const std::string& dir) {
  m_strOutputDir = dir;
  m_bOutputDirToStore = false;  // a folder chosen now replaces the command line's
  if (!(g_nOverrideMask & kOverrideOutputDir)) app_.WriteProfileString("Directory", "Output", dir.c_str());
}

bool CDravik32Dlg::use_typed_output_dir(const std::string& text, std::string& error) {
  std::string folder = platform::to_slashes(text);
  // Returns before set_output_dir, so the stored folder survives; only the member becomes empty.
  if (folder.empty()) {
    m_strOutputDir.clear();
    return true;
  }
  // Only "~" alone or "~/" is expanded: with home "/home/u", "~/data" becomes "/home/u/data",
  // because substr(1) keeps the slash. "~name" stays an ordinary relative name, as does "~" when
  // no home folder is known.
  if (folder == "~" || folder.rfind("~/", 0) == 0) {
    const std::string home = platform::home_folder();
    if (!home.empty()) folder = home + folder.substr(1);
  }
  std::optional<std::string> full = platform::full_path(folder);
  if (!full) {
    error = "Output folder path is too long: \"" + ascii::shown_value(folder) + "\"";
    return false;
  }
  while (full->size() > 1 && full->back() == '/') full->pop_back();
  // A null result means the folder is ready. Creation comes before set_output_dir so that a folder
  // that cannot be made is neither selected nor stored.
  if (const char* problem = make_output_folder(*full)) {
    error = "Cannot create output folder \"" + ascii::shown_value(*full) + "\": " + problem;
    return false;
  }
  set_output_dir(*full);
  return true;
}

// The flag makes this a one-time step: a second call does nothing, nor does a call after
// set_output_dir has chosen another folder.
void CDravik32Dlg::store_command_line_output_dir() {
  if (!m_bOutputDirToStore) return;
  m_bOutputDirToStore = false;
  set_output_dir(platform::to_slashes(app_.strOutDir));
}

// Walks the option table, so a new integer option needs only a row there. Each row's setter writes
// into this object, and a missing setting takes the row's stored_default.
void CDravik32Dlg::load_stored_ints(Stored kind) {
  for (const OptionRow& row : option_rows())
    if (row.stored == kind && !(g_nOverrideMask & row.override_bit))
      row.dialog.set(*this, app_.GetProfileInt(kOptionSection, row.stored_key, row.stored_default));
}

void CDravik32Dlg::load_options() {
  load_stored_ints(Stored::option);
  // This option is not read from the store, so it goes back to 0 on each load unless the command
  // line set it.
  if (!(g_nOverrideMask & kOverrideAccuratePeakMz)) m_nAccuratePeakMz = 0;
  if (!(g_nOverrideMask & kOverrideMzMpy)) {
    std::string source;
    const std::string mpy = app_.GetProfileString("Output", "MzMpy", "1", &source);
    // The member holds the multiplier minus 1: a stored "1.0005" gives an offset of about 0.0005,
    // and "1" gives 0, meaning no change.
    const double m = std::strtod(mpy.c_str(), nullptr);
    // Anything else multiplies by 1 (a blank field of the Options dialog is
    // stored as 0); a value that is not 0 is named.
    m_dMzMultiplierOffset = mz_multiplier_usable(m) ? m - 1.0 : 0.0;
    if (!mz_multiplier_usable(m) && m != 0.0)
      report_unusable_setting("Output", "MzMpy", mpy, source, "is not a number from 0.5 to 2 (1 is used)");
  }
  if (!(g_nOverrideMask & kOverrideMzAdd)) {
    const std::string add = app_.GetProfileString("Output", "MzAdd", "0");
    m_dMzAddend = std::strtod(add.c_str(), nullptr);
  }
}

// An unknown row changes nothing. When the command line gave inputs, only the selected row is
// remembered and the four output members keep their values. Otherwise row 3, for example, sets db
// 0, text 1, file type 0 and link 2, and stores each one not overridden.
void CDravik32Dlg::apply_output_format(int row) {
  const bool known = row >= 0 && row < kOutputKindCount;
  if (known) m_nOutputRow = row;
  if (command_line_gave_inputs() || !known) return;
  const OutputFormatRow& r = g_aOutputFormatRows[row];
  m_nDb = r.db;
  m_nText = r.text_output;
  m_nTextFileType = r.text_file_type;
  m_nLinkMolfile = r.link_molfile;
  write_int("Output", "DB", m_nDb, kOverrideDb);
  write_int("Output", "Text", m_nText, kOverrideText);
  write_int("Output", "TextFileType", m_nTextFileType, kOverrideTextFileType);
  write_int("Output", "LinkMOLfile", m_nLinkMolfile, kOverrideLinkMolfileFormat);
}

// Turns the four output members into one row. The library wins over text, and with neither chosen
// the library is switched on. DB 0, Text 1, TextFileType 0 and link 3 select row 4, whose values
// apply_output_format then writes back.
void CDravik32Dlg::resolve_output_kind() {
  int row = kOutputKindLibrary;
  // The list offers library or text, not both, so the text output is dropped here. With
  // command-line inputs both stay on, since apply_output_format then leaves the members alone too.
  if (m_nDb == 1 && m_nText == 1 && !command_line_gave_inputs()) {
    m_nText = 0;
    write_int("Output", "Text", 0, kOverrideText);
  }
  if (m_nDb == 1) {
    row = kOutputKindLibrary;
  } else if (m_nText == 0) {
    m_nDb = 1;
    write_int("Output", "DB", 1, kOverrideDb);
    row = kOutputKindLibrary;
  } else if (m_nTextFileType == kTextOutputJcamp) {
    row = kOutputKindJcamp;
  } else if (m_nTextFileType == kTextOutputSdf) {
    row = kOutputKindSdf;
  } else {
    row = m_nLinkMolfile == 1   ? kOutputKindMspMolById
          : m_nLinkMolfile == 2 ? kOutputKindMspMolByCas
          : m_nLinkMolfile == 3 ? kOutputKindMspMolByCasOrId
          : m_nLinkMolfile == 4 ? kOutputKindMspMolByRegistryNo
                                : kOutputKindMsp;
  }
  apply_output_format(row);
}

void CDravik32Dlg::initialize() {
  // Library folder of the search program.
  set_library_dir(get_library_dir_setting());
  // Output folder; one named on the command line is stored when a run
  // converts with it.
  if (app_.strOutDir.empty()) {
    // This writes the resolved folder back, so a run that fell back to the current folder stores
    // that folder as the setting, unless it is overridden.
    set_output_dir(get_output_dir_setting());
  } else {
    m_strOutputDir = get_output_dir_setting();
    m_bOutputDirToStore = true;
  }
  // Output kind and options.
  if (!(g_nOverrideMask & kOverrideDb)) m_nDb = app_.GetProfileInt("Output", "DB", 1);
  if (!(g_nOverrideMask & kOverrideText)) m_nText = app_.GetProfileInt("Output", "Text", 0);
  if (!(g_nOverrideMask & kOverrideTextFileType)) m_nTextFileType = app_.GetProfileInt("Output", "TextFileType", 0);
  load_stored_ints(Stored::at_start);
  load_options();
  // The registry-number row exists only with its command-line switch; a
  // stored choice of it becomes the plain MSP row.
  if (!m_bRow7Present && m_nDb != 1 && m_nText == 1 && m_nTextFileType == kTextOutputMsp && m_nLinkMolfile == 4)
    m_nLinkMolfile = 0;
  // Has to follow the loading and the link reset above, or the hidden registry-number row could be
  // selected. The settings record is built afterwards because it takes its values from the
  // resolved members.
  resolve_output_kind();
  build_conversion_settings(*this, m_settings);
}

// ---------------------------------------------------------------- INI files

std::string CDravik32Dlg::make_ini_path(const std::string& name) const {
  // An empty name means the program's own name with ".INI" in its own folder: "/opt/x/tool" gives
  // "/opt/x/tool.INI". An empty result means no usable path.
  std::string n = name;
  if (n.empty()) {
    const std::string program = platform::program_file_path();
    if (program.empty()) return {};
    n = platform::join_path(platform::folder_of(program), platform::stem_of(program) + ".INI");
  }
  std::optional<std::string> full = platform::full_path(n);
  if (!full) return {};
  const platform::FileKind kind = platform::file_kind(*full);
  // A missing file is accepted because it can still be created; a folder or a read-only file is
  // refused by the empty result below.
  if (kind == platform::FileKind::missing) return *full;
  if (kind == platform::FileKind::file && !platform::is_read_only(*full)) return *full;
  return {};
}

bool CDravik32Dlg::write_settings_ini(const std::string& name, std::string* why) const {
  const std::string path = platform::to_slashes(name);
  // The settings go into a fresh file beside the target, which replaces the
  // target only when it is complete: a file that cannot be written (a full
  // disk) leaves the old one as it was.
  const std::string fresh = path + ".tmp" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  // Settings are read through the application (the INI file in use or the
  // user store) and written into this file.
  bool ok = true;
  // Once one write fails, later calls do nothing, so *why keeps the reason of the first failure.
  auto put = [&](const char* section, const char* key, const std::string& value) {
    if (!ok) return;  // the first failure ends the writing
    ok = platform::ini_write(fresh, section, key, value);
    if (!ok && why) *why = platform::ini_last_error();
  };
  // A setting that is not stored is written as a single blank, so its key is still passed on to
  // the file.
  auto copy_text = [&](const char* section, const char* from_key, const char* to_key) {
    put(section, to_key, app_.GetProfileString(section, from_key, " "));
  };
  auto copy_int = [&](const char* section, const char* from_key, const char* to_key, int def) {
    put(section, to_key, std::to_string(app_.GetProfileInt(section, from_key, def)));
  };
  copy_text("Directory", "HP", "Input");
  copy_text("Directory", "Output", "Output");
  copy_text("Directory", "VORN", "VORN");
  copy_int("Output", "Text", "Text", 0);
  copy_int("Output", "TextFileType", "TextFileType", 0);
  {
    // With both outputs off, DB is written as 1, the same fallback to the library that
    // resolve_output_kind makes.
    const int db = app_.GetProfileInt("Output", "DB", 1);
    const int text = app_.GetProfileInt("Output", "Text", 0);
    put("Output", "DB", std::to_string(db == 0 && text == 0 ? 1 : db));
  }
  for (const OptionRow& row : option_rows()) {
    if (row.stored == Stored::none) continue;
    // Some options are saved under another key than the one they are stored under; without a
    // saved_key the stored key serves for both.
    const char* to_key = row.saved_key ? row.saved_key : row.stored_key;
    if (row.stored == Stored::text)
      copy_text(kOptionSection, row.stored_key, to_key);
    else
      copy_int(kOptionSection, row.stored_key, to_key, row.stored_default);
  }
  copy_int("Subset", "Type", "Type", 0);
  copy_int("Subset", "ForAll", "ForAll", 1);
  copy_int("Subset", "FromFile", "FromFile", 0);
  for (const char* key : {"IdFile", "CasFile", "VornRnFile", "IdStr", "CasStr", "VornRnStr"})
    copy_text("Subset", key, key);
  // The rename is skipped after any failed write, so an incomplete file never replaces the target.
  // Both names lie in the same folder, which lets rename swap the file in one step.
  if (ok && std::rename(fresh.c_str(), path.c_str()) != 0) {
    ok = false;
    if (why) *why = std::strerror(errno);
  }
  if (!ok) ::unlink(fresh.c_str());
  return ok;
}

// Into the current folder: the program's own folder is not writable on Linux.
bool CDravik32Dlg::dump_settings_ini() const {
  const std::string path = platform::join_path(platform::current_folder(), "MorvadelSaved.INI");
  std::string why;
  if (write_settings_ini(path, &why)) return true;
  show_error(("Settings file \"" + ascii::shown_value(path) + "\" cannot be saved (" + why +
              "); it is left as it was")
                 .c_str());
  return false;
}

// Pauses for one second when an INI file was named, bDeleteIni is set and the path can be
// resolved; otherwise it returns at once.
void CDravik32Dlg::finish_ini_file() const {
  if (app_.strIniFile.empty() || !app_.bDeleteIni) return;
  if (platform::full_path(app_.strIniFile)) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}
