/*
 * Turns the argument list into settings, inputs and output targets. parse_command_line sorts the
 * tokens into switches and plain ones; most switches are looked up in one table and carried out by
 * apply_switch_row, while a plain token becomes an INI file, a log, an output folder, an output
 * name or an input. Tokens act at once, from left to right, on the info object, the application
 * object and process globals, so an earlier token can change what a later one does. Errors go to
 * stderr and to the log, or wait in pending lists until the log is open.
 */
#include "engine/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "engine/option_table.h"
#include "engine/program_folders.h"
#include "engine/subset.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "formats/record_writers.h"
#include "platform/ascii.h"
#include "platform/line_file.h"
#include "platform/paths.h"

// What a row of the switch table does when it takes a token. A row acts by
// its action, never by its place in the table, so rows can be added anywhere.
enum class SwitchAction : int {
  kOption,  // sets the field of its option row (engine/option_table.h)
  kMspLinkedByRn,
  kMsp2PepLib,
  kBackground,
  kCheckEvalLibNameId,
  kTranslateTextInput,
  kTranslateHexUnc,
  kOutLib,
  kOutMsp,
  kOutMspMolByRegistryNo,
  kOutMspMolById,
  kOutMspMolByCas,
  kOutMspMolByCasOrId,
  kOutSdf,
  kOutJcamp,
  kDeleteIni,
  kMsmsIncNames,
  kPepIncNames,
  kStatus,
  kKeepIds,
  kSubsetFile,
  kSubsetList,
  kCompressExactMz,
  kKeepZero,
  kStdRounding,
  kRounding,
  kMinimalSet,
  kExactMz,
  kIndexPrecursorMz,
  kPeptideSet,
  kNoAlias,
  kCopySdf2Sdf,
  kReplaceStructures,
  kSdfSetKnownValences,
  kSdfSetAllValences,
  kSdfClearKnownValences,
  kSdfClearAllValences,
  kLogIni,
  kUseCurrentPath,
  kLog,
  kBondLength,
  kFirstId,
  kMsKey,
  kSdfKey,
  kSdfFormula,
  kSdfMw,
  kPeakMzDecPlaces,
  kPrecurMzDecPlaces,
};

namespace {

// How a row accepts a token: kYesNo takes the word alone or with a Y/N value, kOn takes it only
// when the result is "on", kPrefix takes the word followed by free text, and kExact takes the word
// and nothing else. All four ignore case.
enum RowKind { kYesNo, kOn, kPrefix, kExact };


// For a kPrefix row the word includes its "=" where the switch has one, because the value is taken
// to begin right after the word. kOption rows also use the word as the key into the option table,
// so the spelling must be one that option_by_switch finds.
struct SwitchRow {
  const char* word;
  RowKind kind;
  SwitchAction action;
  uint32_t bits = 0;  // the exact-m/z flags of a peptide set
};

// The switch table in the order it is tried; the first row that accepts a
// token acts and no later row is tried.
const SwitchRow kSwitchRows[] = {
    {"MspLinkedByVORNrn", kOn, SwitchAction::kMspLinkedByRn},
    {"msp2peplib", kOn, SwitchAction::kMsp2PepLib},
    {"Background", kYesNo, SwitchAction::kBackground},
    {"CheckEvalLibNameId", kYesNo, SwitchAction::kCheckEvalLibNameId},
    {"KeepStruct", kYesNo, SwitchAction::kOption},
    {"OldRI", kYesNo, SwitchAction::kOption},
    {"ToV2000", kYesNo, SwitchAction::kOption},
    {"Glycopep", kYesNo, SwitchAction::kOption},
    {"ShortRiLabel", kYesNo, SwitchAction::kOption},
    {"MlcSdf", kYesNo, SwitchAction::kOption},
    {"MultilineCommentSDF", kYesNo, SwitchAction::kOption},
    {"TranslateTextInput", kYesNo, SwitchAction::kTranslateTextInput},
    {"TranslateHexUnc=", kPrefix, SwitchAction::kTranslateHexUnc},
    {"OUTLIB", kExact, SwitchAction::kOutLib},
    {"OUTMSP", kExact, SwitchAction::kOutMsp},
    {"OUTMSP_and_MOL_linked_by_VORNrn", kExact, SwitchAction::kOutMspMolByRegistryNo},
    {"OUTMSP_and_MOL_linked_by_ID", kExact, SwitchAction::kOutMspMolById},
    {"OUTMSP_and_MOL_linked_by_CASrn", kExact, SwitchAction::kOutMspMolByCas},
    {"OUTMSP_and_MOL_linked_by_CASrn_ID", kExact, SwitchAction::kOutMspMolByCasOrId},
    {"OUTSDF", kExact, SwitchAction::kOutSdf},
    {"OUTJCAMP", kExact, SwitchAction::kOutJcamp},
    {"IncludeSynonyms", kYesNo, SwitchAction::kOption},
    {"DeleteINI", kYesNo, SwitchAction::kDeleteIni},
    {"MsmsIncNames", kYesNo, SwitchAction::kMsmsIncNames},
    {"PepIncNames", kYesNo, SwitchAction::kPepIncNames},
    {"Tab4QC", kYesNo, SwitchAction::kOption},
    {"Norm9999", kYesNo, SwitchAction::kOption},
    {"RebuildPeakIndices", kYesNo, SwitchAction::kOption},
    {"MakeInChIKeys", kYesNo, SwitchAction::kOption},
    {"CompoundHash", kYesNo, SwitchAction::kOption},
    {"cpd", kYesNo, SwitchAction::kOption},
    {"arc", kYesNo, SwitchAction::kOption},
    {"NoStatus", kYesNo, SwitchAction::kOption},
    {"Status", kYesNo, SwitchAction::kStatus},
    {"NoRiData", kYesNo, SwitchAction::kOption},
    {"IsotopesInFormula", kOn, SwitchAction::kOption},
    {"MwFromFormula", kYesNo, SwitchAction::kOption},
    {"KeepIDs", kYesNo, SwitchAction::kKeepIds},
    {"MsmsOnly", kYesNo, SwitchAction::kOption},
    {"Msms2008-Compat", kYesNo, SwitchAction::kOption},
    {"UseSubset", kYesNo, SwitchAction::kOption},
    {"Fsubset=", kPrefix, SwitchAction::kSubsetFile},
    {"Subset=", kPrefix, SwitchAction::kSubsetList},
    {"zc", kOn, SwitchAction::kCompressExactMz},
    {"Z", kYesNo, SwitchAction::kKeepZero},
    {"StdRounding", kExact, SwitchAction::kStdRounding},
    {"Rounding=", kPrefix, SwitchAction::kRounding},
    {"MINSET", kYesNo, SwitchAction::kMinimalSet},
    {"ExactMZ", kOn, SwitchAction::kExactMz},
    {"AccuratePeakMZ", kOn, SwitchAction::kOption},
    {"IndexPrecMZ", kOn, SwitchAction::kIndexPrecursorMz},
    {"P", kOn, SwitchAction::kPeptideSet, 0x01},
    {"PP", kOn, SwitchAction::kPeptideSet, 0x03},
    {"PP2", kOn, SwitchAction::kPeptideSet, 0x0B},
    {"PP3", kOn, SwitchAction::kPeptideSet, 0x1B},
    {"PPB", kOn, SwitchAction::kPeptideSet, 0x07},
    {"PPB2", kOn, SwitchAction::kPeptideSet, 0x0F},
    {"PPB3", kOn, SwitchAction::kPeptideSet, 0x1F},
    {"PPB4", kOn, SwitchAction::kPeptideSet, 0x5F},
    {"PPB5", kOn, SwitchAction::kPeptideSet, 0x7F},
    {"NOALIAS", kOn, SwitchAction::kNoAlias},
    {"L", kOn, SwitchAction::kOption},
    {"COM2TAG", kOn, SwitchAction::kOption},
    {"CopySdf2Sdf", kOn, SwitchAction::kCopySdf2Sdf},
    {"SdfRemAliases", kOn, SwitchAction::kOption},
    {"ReplStruct", kOn, SwitchAction::kReplaceStructures},
    {"SdfSetKnownValences", kOn, SwitchAction::kSdfSetKnownValences},
    {"SdfSetAllValences", kOn, SwitchAction::kSdfSetAllValences},
    {"SdfClearKnownValences", kOn, SwitchAction::kSdfClearKnownValences},
    {"SdfClearAllValences", kOn, SwitchAction::kSdfClearAllValences},
    {"LOGINI", kOn, SwitchAction::kLogIni},
    {"AllowNoPeaks", kOn, SwitchAction::kOption},
    {"NOEXTRA", kOn, SwitchAction::kOption},
    {"UCP", kOn, SwitchAction::kUseCurrentPath},
    {"UseCurrentPathForInputData", kOn, SwitchAction::kUseCurrentPath},
    {"KeepAbund", kOn, SwitchAction::kOption},
    {"LOG", kPrefix, SwitchAction::kLog},  // one or two characters after it, or none
    {"BL=", kPrefix, SwitchAction::kBondLength},
    {"1STID=", kPrefix, SwitchAction::kFirstId},
    {"MSKEY=", kPrefix, SwitchAction::kMsKey},
    {"SDFKEY=", kPrefix, SwitchAction::kSdfKey},
    {"SdfFormula=", kPrefix, SwitchAction::kSdfFormula},
    {"SdfMw=", kPrefix, SwitchAction::kSdfMw},
    {"PeakMzDecPlaces=", kPrefix, SwitchAction::kPeakMzDecPlaces},
    {"PrecurMzDecPlaces=", kPrefix, SwitchAction::kPrecurMzDecPlaces},
};
// 2^20 - 1. The limit itself is accepted by "1STID=", 1048576 is refused.
constexpr uint32_t kMaxFirstOutputId = 1048575;
// Longest line of an input list ("InpList="): one path.
constexpr size_t kMaxListLine = platform::kMaxPath;

// The first row that accepts `token`, with its match value; null when none.
const SwitchRow* find_switch_row(const char* token, int* value_out) {
  // Order decides between words that begin alike. "zc" stands before "Z" because the Y/N row "Z"
  // also matches "zc", with value 0, and would take it as "Z:N". The kOn rows have no such
  // conflict: "P" does not take "PP2", so their order among themselves is free.
  for (const SwitchRow& row : kSwitchRows) {
    int v = 0;
    switch (row.kind) {
      case kYesNo:
        if (match_switch(token, row.word, &v)) {
          *value_out = v;
          return &row;
        }
        break;
      case kOn:
        // Bit 0 is the on bit. "L:N" (0) and "L:No" (2) match the word but are refused here, and
        // so is a longer word such as "PP" tried against "P", which also gives 0. The search then
        // goes on with the later rows.
        if (match_switch(token, row.word, &v) && (v & 1)) {
          *value_out = v;
          return &row;
        }
        break;
      case kPrefix: {
        size_t len = 0;
        if (match_switch_prefix(token, row.word, &len)) {
          // Two characters are enough for the levels 0 to 99. The limit also keeps longer words
          // that begin with "LOG" from being taken as a log level.
          if (row.action == SwitchAction::kLog && len > 2) break;  // "LOG" with three or more characters
          *value_out = 0;
          return &row;
        }
        break;
      }
      case kExact:
        // The whole token must equal the word, so "OUTMSP" does not take
        // "OUTMSP_and_MOL_linked_by_ID", although it stands first.
        if (ascii::equals_nocase(token, row.word)) {
          *value_out = 1;
          return &row;
        }
        break;
    }
  }
  return nullptr;
}

// A token that no row took but that begins with the word of a row and gives
// it a value (":" or "=" after the word, or the text after a prefix word):
// the switch is known, its value is not accepted.
bool is_known_switch_with_value(const char* token) {
  // Called only for tokens that were not handled, to choose between the two lists of complaints.
  // "Z:maybe" and "OUTLIB=Y" are known switches with a refused value; "Foo=1" fits no row and is
  // unknown.
  for (const SwitchRow& row : kSwitchRows) {
    if (!ascii::starts_with_nocase(token, row.word)) continue;
    const char* rest = token + std::strlen(row.word);
    if (row.kind == kPrefix) {
      // "LOG" takes digits only: "LOGx..." is another word.
      if (row.action == SwitchAction::kLog && !ascii::is_digit(static_cast<unsigned char>(*rest))) continue;
      // A prefix word already ends where its value starts, so reaching this point means that the
      // value was the problem: "Rounding=abc" or "LOG123".
      return true;
    }
    if (*rest == ':' || *rest == '=') return true;
  }
  return false;
}

// Separators of the fields of "Subset=" and "Fsubset=".
bool is_subset_separator(char c) { return c == ' ' || c == ',' || c == ';'; }

// Reads a number with strtod; returns false when there is none.
bool read_number(const char*& p, double* out) {
  // On success p moves behind the number so that the caller can check what follows; on failure p
  // and *out keep their values. strtod skips leading blanks itself.
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return false;
  *out = v;
  p = end;
  return true;
}

// Errors reported before the log is open. They have already been printed to stderr; the copies
// wait here until flush_command_line_errors or discard_command_line_errors empties both lists.
std::vector<std::string> g_lstPendingErrors;
// Warnings about the command line (the run goes on), kept the same way.
std::vector<std::string> g_lstPendingWarnings;

// Formats in two passes: the first vsnprintf only measures, the second writes. Returns an empty
// string when the format cannot be carried out.
std::string vformat(const char* format, va_list ap) {
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
  // second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // The string has n characters plus its own terminator, which is why the second pass may be given
  // size() + 1: the final zero lands on the terminator.
  std::string s(static_cast<size_t>(n), '\0');
  std::vsnprintf(s.data(), s.size() + 1, format, ap);
  return s;
}

// Both are needed: a level other than 0 and a log file name. While either is missing, messages are
// kept in the pending lists.
bool logging_is_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

}  // namespace

// ---------------------------------------------------------------- matching

bool match_switch(const char* token, const char* word, int* value_out) {
  // Compares a token with a switch word and its optional Y/N value. The result has two bits: bit 0
  // says on or off, bit 1 says that the long form was used. So Y is 1, Yes is 3, N is 0 and No is
  // 2, and the word alone counts as Y. Most callers test only bit 0; "KeepIDs" tells 1 from 3.
  const size_t n = std::strlen(word);
  if (!ascii::starts_with_nocase(token, word)) return false;
  const char* rest = token + n;
  int v = 0;
  if (*rest == '\0') {
    v = 1;
  } else if (*rest == ':' || *rest == '=') {
    const char* a = rest + 1;
    // A value other than these four makes the match fail altogether, so "Status=1" is not taken by
    // its row and ends up among the rejected values.
    if (ascii::equals_nocase(a, "Y"))
      v = 1;
    else if (ascii::equals_nocase(a, "Yes"))
      v = 3;
    else if (ascii::equals_nocase(a, "N"))
      v = 0;
    else if (ascii::equals_nocase(a, "No"))
      v = 2;
    else
      return false;
  } else {
    // Text that runs on directly after the word is still a match, with value 0. kOn rows refuse it
    // because bit 0 is clear; kYesNo rows take it as N. A new Y/N word therefore has to stand
    // behind longer words that begin with it.
    v = 0;
  }
  if (value_out) *value_out = v;
  return true;
}

const char* match_switch_prefix(const char* token, const char* word, size_t* length_out) {
  // The returned pointer points into the token and is valid only as long as the token is. An empty
  // value is a match with length 0, so callers must test for it where it matters.
  if (!ascii::starts_with_nocase(token, word)) return nullptr;
  const char* rest = token + std::strlen(word);
  if (length_out) *length_out = std::strlen(rest);
  return rest;
}

// Tells whether a token would find a taker, without acting on it. parse_command_line needs this to
// decide whether "/name" is a switch or a path. The three sources must be the same as in
// parse_switch: the record limits, the table, and the two switches handled outside the table. A
// switch added to only one of the two places would be read differently after "/".
bool CDravikCommandLineInfo::switch_accepted(const char* token) {
  int v = 0;
  if (set_input_record_limit_matches(token)) return true;
  if (find_switch_row(token, &v)) return true;
  return ascii::starts_with_nocase(token, "StructSource=") || ascii::starts_with_nocase(token, "InpList=");
}

// ---------------------------------------------------------------- errors

// Writes one error into the log: the log adds the line end that the text's
// own final line end stood for, so no blank line follows it.
void log_command_line_error(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The text goes through "%s" because it contains user input: a percent sign in a file name must
  // not be read as a format directive.
  log_printf("%s", text.c_str());
}

// To stderr, and into the log (or `pending` until the log opens).
void report_command_line_text(std::vector<std::string>* pending, const char* format, va_list ap) {
  std::string text = vformat(format, ap);
  // The trimmed view drops the line breaks around the message for stderr. It points into text, so
  // it has to be printed before text is moved away below.
  std::string_view shown = ascii::trim_space(text);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(shown.size()), shown.data());
  if (logging_is_on())
    log_command_line_error(std::move(text));
  else
    pending->push_back(std::move(text));
}

// Reports a problem at once on stderr and returns; parsing goes on. Whether the run may start is
// decided by the flags and counters that the callers set beside the message.
void command_line_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report_command_line_text(&g_lstPendingErrors, format, ap);
  va_end(ap);
}

void command_line_warning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report_command_line_text(&g_lstPendingWarnings, format, ap);
  va_end(ap);
}

void flush_command_line_errors() {
  // Call this once the log has been opened. Errors are written before warnings, whatever order
  // they came in. When logging is off the lists are emptied all the same, as the user has already
  // seen the texts on stderr.
  if (logging_is_on()) {
    for (const std::string& e : g_lstPendingErrors) log_command_line_error(e);
    for (const std::string& w : g_lstPendingWarnings) log_command_line_error(w);
  }
  g_lstPendingErrors.clear();
  g_lstPendingWarnings.clear();
}

void discard_command_line_errors() {
  g_lstPendingErrors.clear();
  g_lstPendingWarnings.clear();
}

// Tells the outcome of creating the log's folder: -1 is a failure, 1 a newly created folder. Other
// values need no message.
void report_log_folder_result(int result_flag) {
  if (result_flag == -1)
    show_error("ERROR: Cannot create .log file folder");
  else if (result_flag == 1)
    log_info("Created new folder for the .log file");
}

// ---------------------------------------------------------------- inputs

int add_input_path(const char* name_in, int use_current_path, CDravik32App& app, int* failed_out) {
  // Finds the file or folder a name stands for and appends its full path to app.lstInputs. Returns
  // 0 on success; otherwise it reports the error, returns 1 and sets *failed_out to -1 when that
  // is given. Names are not compared with earlier ones, so an input given twice is listed twice.
  std::string name = platform::to_slashes(name_in ? name_in : "");
  std::string path;
  // A name with a slash, or any name after -UCP, is taken as it stands. The folder search below is
  // for bare names alone.
  if (use_current_path || name.find('/') != std::string::npos) {
    path = name;
  } else {
    // A bare name: in the output folder given earlier, else in the last
    // input folder of the stored settings, else in the current folder.
    std::string folder;
    // The output folder counts only if it was given earlier on the line: with "out/ a.msp" the
    // name is first tried as "out/a.msp", with "a.msp out/" strOutDir is still empty here.
    if (!app.strOutDir.empty() && platform::file_kind(app.strOutDir) == platform::FileKind::folder) {
      folder = app.strOutDir;
    } else {
      std::string source;
      // The same holds for the INI file: strIniFile decides where this setting is read, so an INI
      // token after the input comes too late for it.
      folder = platform::to_slashes(app.GetProfileString("Directory", "HP", "", &source));
      if (const char* problem = folder.empty() ? nullptr : stored_folder_problem(folder)) {
        // The message names the key as it appears in the file the value came from: "Input" in the
        // INI file, "HP" in the user store. The bad folder is then dropped and the bare name is
        // tried in the current folder.
        report_unusable_setting("Directory", source == app.strIniFile ? "Input" : "HP", folder, source, problem);
        folder.clear();
      }
    }
    path = folder.empty() ? name : platform::join_path(folder, name);
  }
  auto resolve = [](const std::string& p) {
    std::optional<std::string> f = platform::full_path(p);
    // A trailing slash is removed so that "lib.L/" and "lib.L" give the same path. The root "/" is
    // one character long and keeps its slash.
    if (f && f->size() > 1 && f->back() == '/') f->pop_back();
    return f;
  };
  // An input is usable when it is an existing folder or a file that can be read. A path that could
  // not be resolved is not.
  auto usable = [](const std::optional<std::string>& f) {
    return f && (platform::file_kind(*f) == platform::FileKind::folder || platform::can_read_file(*f));
  };
  std::optional<std::string> full = resolve(path);
  // A bare name that is not in the output folder or the last input folder
  // is looked for in the current folder, as a user on the command line
  // expects.
  if (!usable(full) && path != name && name.find('/') == std::string::npos) {
    std::optional<std::string> here = resolve(name);
    if (usable(here)) full = here;
  }
  if (usable(full)) {
    app.lstInputs.push_back(*full);
    // Only the first input on the line sets this name, and only while it is still empty.
    if (app.strFileName.empty()) app.strFileName = app.lstInputs.front();
    return 0;
  }
  // Two causes are told apart: a path that could not be resolved and exceeds the limit is reported
  // as too long, the rest as missing. The first message shows the joined path, since its length is
  // the problem; the second shows the name as the user gave it, apart from the slashes.
  if (!full && path.size() > platform::kMaxPath)
    command_line_error("\n--- %s Command Line Error: Input path is too long: \"%s\".\n",
                       make_date_time_text(), ascii::shown_value(path).c_str());
  else
    command_line_error("\n--- %s Command Line Error: Input \"%s\" does not exist.\n",
                       make_date_time_text(), ascii::shown_value(name, platform::kMaxPath).c_str());
  if (failed_out) *failed_out = -1;
  return 1;
}

// ---------------------------------------------------------------- parsing

CDravikCommandLineInfo::CDravikCommandLineInfo(CDravik32App& app) : app_(&app) {}

void CDravikCommandLineInfo::ParseParam(const char* token, bool is_switch, bool /*is_last*/) {
  if (is_switch)
    parse_switch(token);
  else
    parse_plain(token);
}

void CDravikCommandLineInfo::parse_switch(const char* token) {
  // Kept from before the call because set_input_record_limit writes these globals itself;
  // comparing afterwards shows whether this token changed one of them.
  const int comment_len = g_nMaxCommentLen, max_mw = g_nMaxMw;
  if (set_input_record_limit(token) == 1) {
    // A record limit that replaces the MS/MS set's comment or MW limit ends it.
    if (g_nMaxCommentLen != comment_len || g_nMaxMw != max_mw) bMsmsLimits = 0;
    return;
  }
  int v = 0;
  const SwitchRow* row = find_switch_row(token, &v);
  // A row may match and still refuse its value, so handled needs both. "Subset=foo" finds its row,
  // but apply_switch_row returns false and the token is listed as rejected below.
  bool handled = row && apply_switch_row(row->action, row->word, row->bits, token, v);

  if (ascii::starts_with_nocase(token, "StructSource=")) {
    handled = true;
    std::string value = platform::to_slashes(token + std::strlen("StructSource="));
    // An empty "StructSource=" is accepted and changes nothing; a path set earlier stays in force.
    if (!ascii::trim_blanks(value).empty()) {
      if (platform::file_kind(value) == platform::FileKind::file)
        app_->strStructSource = value;
      else {
        command_line_error("\n--- %s Command Line Error: StructSource=\"%s\" does not exist.\n",
                           make_date_time_text(), value.c_str());
        bSettingRefused = true;  // the structures asked for would silently be missing
      }
    }
  } else if (ascii::starts_with_nocase(token, "InpList=")) {
    handled = true;
    const std::string list = platform::to_slashes(token + std::strlen("InpList="));
    // One input per line, at most kMaxListLine characters.
    platform::LineFile in(kMaxListLine);
    // The kind is checked before opening so that a folder is reported as a missing list. A list
    // that cannot be used counts as one failed input, however many names it would have held.
    if (platform::file_kind(list) != platform::FileKind::file || !in.open(list)) {
      command_line_error("\n--- %s Command Line Error: InpList=\"%s\" does not exist.\n",
                         make_date_time_text(), ascii::shown_value(list).c_str());
      // Its inputs are missing from the run, as a list that cannot be read.
      ++nFailedInputs;
    } else {
      std::string line;
      for (;;) {
        const platform::LineFile::Status status = in.next(line);
        if (status == platform::LineFile::Status::end) break;
        // A status other than line or end stops the reading. The inputs taken from earlier lines
        // stay in the list, and the rest counts as one failed input.
        if (status != platform::LineFile::Status::line) {
          command_line_error("\n--- %s Command Line Error: InpList=\"%s\": %s.\n", make_date_time_text(),
                             ascii::shown_value(list).c_str(), platform::line_file_problem(in, status).c_str());
          ++nFailedInputs;
          break;
        }
        std::string_view t = ascii::trim_blanks(line);
        // The blank test comes first, so line[0] is read only when the line has text. A ";" marks
        // a comment only as the very first character of the line.
        if (t.empty() || line[0] == ';') continue;
        std::string entry(line);
        // The size test keeps a line that is a single quote character from being treated as both
        // the opening and the closing quote.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
          entry = entry.substr(1, entry.size() - 2);
        int failed = 0;
        // Each entry follows the same search rules as an input on the command line, with the -UCP
        // state and folders known at this point. The first one that fails ends the list, so later
        // names are not tried and nFailedInputs grows by one.
        if (add_input_path(entry.c_str(), bUseCurrentPath, *app_, &failed) != 0) {
          ++nFailedInputs;
          break;
        }
      }
    }
  }
  if (handled) return;
  // Neither list acts here; the tokens are only collected. The stored text has no leading "-" or
  // "/", since the caller removed it.
  if (is_known_switch_with_value(token))
    lstRejectedValues.push_back(token);
  else
    lstUnknownSwitches.push_back(token);
}

// Acts on the row of the switch table that took the token (its action, word
// and peptide-set bits); false when the row found nothing usable in the
// token (the token then counts as unknown).
bool CDravikCommandLineInfo::apply_switch_row(SwitchAction action, const char* word, uint32_t bits, const char* token,
                                              int v) {
  // For kPrefix rows v is 0 and for kExact rows it is 1, so on has a meaning only for the Y/N
  // rows. "Yes" (3) and "Y" (1) both give 1.
  const int on = v & 1;
  // The comment and MW limits of the MS/MS and peptide sets, marked as chosen.
  auto limits = [this] {
    g_nMaxCommentLen = kMsmsMaxCommentLen;
    g_nMaxMw = kMsmsMaxMw;
    bMsmsLimits = 1;
  };
  // The bits are added to those already set, so several peptide switches combine and a smaller set
  // does not undo a larger one: "PPB" (0x07) followed by "P" (0x01) stays 0x07.
  auto peptide_set = [&] {
    nExactMzFlags |= bits;
    limits();
    bLargeLib = 1;
    nKeepZero |= 1;
    bNoExtra = 1;
  };
  // Text and library output exclude each other. Each output switch sets both flags, so the last
  // one on the line decides.
  auto as_msp = [&](OutputKind kind) {
    bOutText = 1;
    bOutLib = 0;
    nTextType = kTextOutputMsp;
    nOutKind = kind;
  };
  const char* rest = token + std::strlen(word);
  switch (action) {
    case SwitchAction::kOption: {
      // The word leads to the option row, which knows the field to set. Without a row, or when the
      // row does not let the switch set its field, the token counts as not handled. For an
      // inverted row the field gets the opposite value, so the switch given alone stores 0.
      const OptionRow* option = option_by_switch(word);
      if (!option || !option->switch_sets_field) return false;
      option->command_line.set(*this, option->switch_inverted ? !on : on);
      break;
    }
    // Sets the link and the output kind but, unlike OUTMSP_and_MOL_linked_by_VORNrn, leaves the
    // text and library flags as they are.
    case SwitchAction::kMspLinkedByRn: bMspLinkedByRn = 1; nOutKind = kOutputKindMspMolByRegistryNo; break;
    // Sets a whole group of fields for the peptide library. It is no lock: a switch that comes
    // later on the line can still change any of them, and one that came earlier is overwritten.
    case SwitchAction::kMsp2PepLib:
      nMsp2PepLib = 1;
      bOutLib = 1;
      bOutText = 0;
      nOutKind = kOutputKindLibrary;
      nIncludeSynonyms = 1;
      nMsmsOnly = 1;
      nMsms2008Compat = 0;
      nUseSubset = 0;
      dMzMultiplier = 1.0;
      dMzAddend = 0.0;
      nMwFromFormula = 0;
      nKeepIds = 0;
      bLargeLib = 1;
      nKeepZero |= 1;
      bNoExtra = 1;
      break;
    case SwitchAction::kBackground: g_bBackground = on; break;
    case SwitchAction::kCheckEvalLibNameId: g_bCheckEvalLibNameId = on; break;
    case SwitchAction::kTranslateTextInput: g_bTranslateTextInput = on; break;
    // The dictionary is loaded right here, while the line is still being read, and not when the
    // run starts.
    case SwitchAction::kTranslateHexUnc: load_entity_dictionary(platform::to_slashes(rest).c_str()); break;
    case SwitchAction::kOutLib: bOutLib = 1; bOutText = 0; nOutKind = kOutputKindLibrary; break;
    case SwitchAction::kOutMsp: as_msp(kOutputKindMsp); break;
    case SwitchAction::kOutMspMolByRegistryNo: as_msp(kOutputKindMspMolByRegistryNo); bMspLinkedByRn = 1; break;
    case SwitchAction::kOutMspMolById: as_msp(kOutputKindMspMolById); break;
    case SwitchAction::kOutMspMolByCas: as_msp(kOutputKindMspMolByCas); break;
    case SwitchAction::kOutMspMolByCasOrId: as_msp(kOutputKindMspMolByCasOrId); break;
    case SwitchAction::kOutSdf:
      bOutText = 1;
      bOutLib = 0;
      nTextType = kTextOutputSdf;
      nOutKind = kOutputKindSdf;
      break;
    case SwitchAction::kOutJcamp:
      bOutText = 1;
      bOutLib = 0;
      nTextType = kTextOutputJcamp;
      nOutKind = kOutputKindJcamp;
      // These fields are overwritten at this point only. A later switch wins: "-OUTJCAMP -Status"
      // leaves nIgnoreStatus at 0.
      nCompoundHash = nCompoundLib = nArchiveLib = 0;
      nNoInChIKeys = nIgnoreStatus = 1;
      bNoRiData = 1;
      break;
    // Kept in both objects, so that code holding only the application object can see it as well.
    case SwitchAction::kDeleteIni: bDeleteIni = static_cast<uint8_t>(on); app_->bDeleteIni = bDeleteIni; break;
    case SwitchAction::kMsmsIncNames:
      // At most one of the two name styles is on. Turning one on turns the other off, but turning
      // one off leaves the other alone.
      if (on) { bMsmsIncNames = 1; bPepIncNames = 0; } else { bMsmsIncNames = 0; }
      break;
    case SwitchAction::kPepIncNames:
      if (on) { bPepIncNames = 1; bMsmsIncNames = 0; } else { bPepIncNames = 0; }
      break;
    case SwitchAction::kStatus: nIgnoreStatus = !on; break;
    // The one switch that tells the short from the long answer: alone or with Y it gives 1, with
    // Yes 3, and with N or No 0.
    case SwitchAction::kKeepIds: nKeepIds = v == 1 ? 1 : (v == 3 ? 3 : 0); break;
    case SwitchAction::kSubsetFile:
    case SwitchAction::kSubsetList: {
      const char* p = rest;
      while (*p == ' ') ++p;
      // Cuts the next field off at p and moves p past the separators behind it, so a run such as
      // ", " counts as one. For "id, All; 1-5,9" the first call gives "id", the second "All", and
      // p is left at "1-5,9", which is kept whole as the list.
      auto field = [&p]() {
        const char* b = p;
        while (*p && !is_subset_separator(*p)) ++p;
        std::string f(b, static_cast<size_t>(p - b));
        while (*p && is_subset_separator(*p)) ++p;
        return f;
      };
      const std::string kind = field();
      const std::string scope = field();
      int k = ascii::equals_nocase(kind, "id") ? kSubsetIds
              : ascii::equals_nocase(kind, "CASrn") ? kSubsetCas
              : ascii::equals_nocase(kind, "VORNrn") ? kSubsetRegistry : 0;
      int all = ascii::equals_nocase(scope, "All") ? 1 : ascii::equals_nocase(scope, "First") ? 0 : -1;
      // Checked before anything is stored, so a wrong kind or scope leaves an earlier subset
      // intact.
      if (k == 0 || all < 0) return false;
      nSubsetKind = k;
      nSubsetFromFile = action == SwitchAction::kSubsetFile ? 1 : 0;
      nSubsetForAll = all;
      // Only a file name has its separators converted; a key list is stored exactly as typed.
      app_->strSubset = action == SwitchAction::kSubsetFile ? platform::to_slashes(p) : std::string(p);
      break;
    }
    case SwitchAction::kCompressExactMz: nExactMzFlags |= kExactMzCompressText; break;
    // Y adds bit 1 and N adds bit 2, and neither clears the other. After "-Z -Z:N" the value holds
    // both bits, 3, so readers must look at the bits and not compare the whole value.
    case SwitchAction::kKeepZero: nKeepZero |= on ? 1 : 2; break;
    case SwitchAction::kStdRounding: dMzMultiplier = 1.0; dMzAddend = 0.0; break;
    case SwitchAction::kRounding: {
      const char* p = rest;
      double m = 0, a = 0;
      // The form is M,A with blanks allowed around the comma, as in "0.9994 , 0.02". A missing
      // number, a missing comma or text behind the second number refuses the token before either
      // value is stored.
      if (!read_number(p, &m)) return false;
      while (*p == ' ') ++p;
      if (*p != ',') return false;
      ++p;
      if (!read_number(p, &a)) return false;
      while (*p == ' ') ++p;
      if (*p != '\0') return false;
      // Well formed but out of range is another case than malformed: the error is reported here
      // and the token counts as handled, so it is not listed a second time as rejected. The
      // multiplier and addend keep their earlier values, and bSettingRefused records the refusal.
      if (!mz_multiplier_usable(m) || !mz_addend_usable(a)) {
        command_line_error("\n--- %s Command Line Error: %s: the m/z multiplier must be from %g to %g and the addend "
                           "from %g to %g.\n",
                           make_date_time_text(), token, kMinMzMultiplier, kMaxMzMultiplier, -kMaxMzAddend,
                           kMaxMzAddend);
        bSettingRefused = true;
        break;
      }
      dMzMultiplier = m;
      dMzAddend = a;
      break;
    }
    // N does not clear the flag; it only avoids setting it.
    case SwitchAction::kMinimalSet: if (on) nExactMzFlags |= kExactMzMinimalSet; break;
    case SwitchAction::kExactMz: nExactMzFlags |= kExactMzText; limits(); break;
    case SwitchAction::kIndexPrecursorMz: nExactMzFlags |= kExactMzPrecursorIndex; limits(); break;
    case SwitchAction::kPeptideSet: peptide_set(); break;
    case SwitchAction::kNoAlias: bNoAlias = 1; break;
    case SwitchAction::kCopySdf2Sdf: bCopySdf2Sdf = 1; bAllowNoPeaks = 1; break;
    case SwitchAction::kReplaceStructures: g_bReplaceStructures = 1; break;
    case SwitchAction::kSdfSetKnownValences:
    case SwitchAction::kSdfSetAllValences:
    case SwitchAction::kSdfClearKnownValences:
    case SwitchAction::kSdfClearAllValences:
      // All four flags are written each time, so exactly one is on afterwards and the last of
      // these switches on the line wins.
      bSdfSetKnownValences = action == SwitchAction::kSdfSetKnownValences;
      bSdfSetAllValences = action == SwitchAction::kSdfSetAllValences;
      bSdfClearKnownValences = action == SwitchAction::kSdfClearKnownValences;
      bSdfClearAllValences = action == SwitchAction::kSdfClearAllValences;
      break;
    case SwitchAction::kLogIni: bLogIni = 1; break;
    case SwitchAction::kUseCurrentPath: bUseCurrentPath = 1; break;
    case SwitchAction::kLog: {
      // The stored level is the typed one plus 1, because 0 stands for no logging. "LOG" and
      // "LOG0" both give 1, "LOG4" gives 5 and "LOG99" gives 100.
      if (*rest == '\0') {
        nLogLevel = 1;
        break;
      }
      for (const char* q = rest; *q; ++q)
        if (!ascii::is_digit(static_cast<unsigned char>(*q))) return false;
      // find_switch_row lets at most two characters through and the loop has checked that they are
      // digits, so atoi cannot overflow here.
      nLogLevel = std::atoi(rest) + 1;
      break;
    }
    case SwitchAction::kBondLength: {
      const char* p = rest;
      double b = 0;
      // A value that is unreadable or no larger than 0.01 in size is passed over without a
      // message, and the earlier bond length stays. The token still counts as handled.
      if (read_number(p, &b) && std::fabs(b) > 0.01) dBondLength = b;
      break;
    }
    case SwitchAction::kFirstId: {
      // Requires a digit first because strtoull also accepts a sign, and would turn "-1" into a
      // huge positive number, as well as leading blanks.
      if (!ascii::is_digit(static_cast<unsigned char>(*rest))) return false;
      errno = 0;
      char* end = nullptr;
      unsigned long long id = std::strtoull(rest, &end, 10);
      // ERANGE covers numbers too large even for unsigned long long. An ID of 0 passes and is
      // stored, which is the same as giving none.
      if (errno == ERANGE || id > kMaxFirstOutputId) {
        command_line_error("\n--- %s Command Line Error: 1STID=%s is above the largest output ID %u.\n",
                           make_date_time_text(), rest, kMaxFirstOutputId);
        bSettingRefused = true;
        break;
      }
      app_->nFirstOutputId = static_cast<uint32_t>(id);
      break;
    }
    case SwitchAction::kMsKey: app_->strMsKey = rest; break;
    case SwitchAction::kSdfKey: app_->strSdfKey = rest; break;
    case SwitchAction::kSdfFormula: app_->strSdfFormula = rest; break;
    case SwitchAction::kSdfMw: app_->strSdfMw = rest; break;
    case SwitchAction::kPeakMzDecPlaces:
    case SwitchAction::kPrecurMzDecPlaces: {
      int places;
      // Accepts "keep", stored as -2, or a single digit from 0 to 7. "8" and "10" are refused and
      // end up among the rejected values.
      if (ascii::equals_nocase(rest, "keep"))
        places = -2;
      else if (rest[0] >= '0' && rest[0] <= '7' && rest[1] == '\0')
        places = rest[0] - '0';
      else
        return false;
      (action == SwitchAction::kPeakMzDecPlaces ? nPeakMzDecPlaces : nPrecurMzDecPlaces) = places;
      break;
    }
    default:
      return false;
  }
  return true;
}

void CDravikCommandLineInfo::set_output_folder(const std::string& folder_in) {
  std::string folder = folder_in;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Works on a path without trailing slashes, except that the root keeps its one. The result is
  // absolute, so later code does not depend on how the user wrote the folder.
  std::optional<std::string> full = platform::full_path(folder);
  if (!full) {
    command_line_error("\n--- %s Command Line Error: Output folder path is too long: \"%s\".\n",
                       make_date_time_text(), ascii::shown_value(folder).c_str());
    bOutputFolderFailed = true;
    return;
  }
  // The folder is created now, during parsing, because bare input names further along the line are
  // looked up in it. strOutDir is set only after this has worked; on failure an earlier folder
  // stays there and bOutputFolderFailed is set.
  const char* problem = make_output_folder(*full);
  if (!problem) {
    app_->strOutDir = *full;
    return;
  }
  // The outputs must not go anywhere else: the run stops at start-up.
  command_line_error("\n--- %s Command Line Error: Cannot create output folder \"%s\": %s.\n",
                     make_date_time_text(), ascii::shown_value(*full).c_str(), problem);
  bOutputFolderFailed = true;
}

void CDravikCommandLineInfo::parse_plain(const char* token_in) {
  // Decides by form what a token is, in a fixed order: an INI or LOG extension first, then a
  // trailing slash, then a leading "=", and an input if none applies. An existing folder given
  // without a trailing slash is therefore an input, not the output folder.
  const std::string token = platform::to_slashes(token_in);
  const std::string_view ext = platform::extension_of(token);
  if (token.size() > 2 && ascii::equals_nocase(ext, ".INI")) {
    // A temporary dialog model, needed only to work out the INI path and to write a first settings
    // file. A file that already exists is used without being written; a missing one is created
    // from this model. If that fails, strIniFile keeps its value.
    CDravik32Dlg scratch(*app_);
    const std::string path = scratch.make_ini_path(token);
    if (path.empty()) {
      command_line_error("\n--- %s Command Line Error: Wrong INI filename \"%s\". May write to the Windows Registry.\n",
                         make_date_time_text(), token.c_str());
    } else if (platform::file_kind(path) == platform::FileKind::file || scratch.write_settings_ini(path)) {
      app_->strIniFile = path;
    } else {
      command_line_error("\n--- %s Command Line Error: Cannot create INI file \"%s\". May write to the Windows Registry.\n",
                         make_date_time_text(), path.c_str());
    }
    return;
  }
  if (token.size() > 2 && ascii::equals_nocase(ext, ".LOG")) {
    int flag = 0;
    // Opens with the level known so far, so "-LOG2 run.LOG" passes that level on while "run.LOG
    // -LOG2" passes the one in force before it.
    open_log_file(nLogLevel, token.c_str(), &flag);
    report_log_folder_result(flag);
    return;
  }
  if (token.size() >= 2 && token.back() == '/') {
    set_output_folder(token);
    return;
  }
  // A lone "=" or one followed by a blank is not an output name and is tried as an input.
  if (token.size() >= 2 && token[0] == '=' && !ascii::is_blank(static_cast<unsigned char>(token[1]))) {
    std::string name;
    const char* p = token.c_str() + 1;
    // "?" characters and repeated separators at the start are skipped; an
    // absolute path keeps its root.
    while (*p == '?') ++p;
    if (*p == '/') {
      name += '/';
      while (*p == '/' || *p == '?') ++p;
    }
    for (; *p; ++p) {
      if (*p == '/' && !name.empty() && name.back() == '/') continue;  // doubled separators
      name += *p;
    }
    // Splits at the last slash: "/out/a.msp" gives the name "a.msp" and the folder "/out/", which
    // is created like any other output folder. Without a slash only the name is set and the folder
    // stays as it was.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size()) {
      app_->strOutName = name.substr(slash + 1);
      set_output_folder(name.substr(0, slash + 1));
    } else if (slash == std::string::npos) {
      app_->strOutName = name;
    }
    return;
  }
  // Only counted here; add_input_path has already reported the reason, and parsing goes on with
  // the next token.
  int failed = 0;
  if (add_input_path(token.c_str(), bUseCurrentPath, *app_, &failed) != 0) ++nFailedInputs;
}

std::vector<std::string> switch_table_words() {
  std::vector<std::string> words;
  // Words come in table order. The record limits, "StructSource=" and "InpList=" are matched
  // outside the table and are not among them.
  for (const SwitchRow& row : kSwitchRows) words.emplace_back(row.word);
  return words;
}

// ---------------------------------------------------------------- argv

void parse_command_line(int argc, const char* const* argv, CDravikCommandLineInfo& info) {
  // Once "--" has been seen every later token is plain, which is the way to name an input that
  // begins with "-". A second "--" is then a plain token too.
  bool switches_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* token = argv[i];
    const bool last = i == argc - 1;
    if (!switches_ended) {
      if (std::strcmp(token, "--") == 0) {
        switches_ended = true;
        continue;
      }
      if (std::strcmp(token, "--help") == 0) {
        // Only noted; the remaining tokens are still parsed and acted on.
        info.bHelp = true;
        continue;
      }
      // A lone "-" is no switch and is passed on as a plain token. Only one dash is removed, so
      // "--Z" looks for a switch named "-Z" and is unknown.
      if (token[0] == '-' && token[1] != '\0') {
        info.ParseParam(token + 1, true, last);
        continue;
      }
      if (token[0] == '/' && token[1] != '\0') {
        // "/name..." is a switch unless it looks like or names a path.
        const char* body = token + 1;
        // Only the part before "=" or ":" is searched for a second slash, so that a path given as
        // a value does not count. "/InpList=/tmp/list" is a switch, while "/tmp/list" has its
        // second slash in the name and is a path.
        const size_t name_len = std::strcspn(body, "=:");
        const bool second_slash = std::memchr(body, '/', name_len) != nullptr;
        // With no second slash, a known switch wins over a file of the same name. Otherwise the
        // token is an input if something by that name exists; if nothing does, it is treated as a
        // switch, so a mistyped "/Foo" is listed as unknown rather than as a missing input.
        if (!second_slash &&
            (CDravikCommandLineInfo::switch_accepted(body) ||
             platform::file_kind(token) == platform::FileKind::missing)) {
          info.ParseParam(body, true, last);
          continue;
        }
      }
    }
    info.ParseParam(token, false, last);
  }
  // Comes after the loop because the two switches of a pair may stand in either order.
  info.warn_about_unpaired_switches();
}

// Covers switches that have no effect without a partner. These are warnings only: no flag or
// counter changes, and the settings stay as given.
void CDravikCommandLineInfo::warn_about_unpaired_switches() const {
  if (!app_->strMsKey.empty() && app_->strSdfKey.empty())
    command_line_warning(
        "\n--- %s Command Line Warning: MSKEY=%s is given without SDFKEY=; no structure is linked by key.\n",
        make_date_time_text(), app_->strMsKey.c_str());
  if (bSdfRemAliases && !bCopySdf2Sdf)
    command_line_warning(
        "\n--- %s Command Line Warning: SdfRemAliases is given without CopySdf2Sdf; atom aliases are removed "
        "only when an SDFile is copied into an SDFile.\n",
        make_date_time_text());
}

// One string literal, kept by hand. Nothing in it comes from kSwitchRows or the limits, so a new
// switch, another path length or another log default has to be written here as well. The "level 0"
// of -LOG alone is the typed level, stored as 1.
const char* command_line_usage() {
  return
      "Usage: morvadel [switches] [settings.INI] [run.LOG] [output-folder/] [=output-name] inputs...\n"
      "\n"
      "Converts mass-spectral libraries and data files. Inputs are MSP and other text\n"
      "spectra, SDFiles, JCAMP-DX files, HP/Agilent library folders (*.L) and VORN MS\n"
      "user library folders. Switches begin with \"-\" or \"/\" and are matched without\n"
      "regard to case; \"--\" ends them.\n"
      "\n"
      "Y/N switches take \":\" or \"=\" followed by Y, Yes, N or No (-KeepIDs:No,\n"
      "-IncludeSynonyms=Y); alone they mean Y. Switches marked [on] only turn a\n"
      "setting on.\n"
      "\n"
      "Tokens that are not switches:\n"
      "  settings.INI            stored settings read from and written to this file\n"
      "  run.LOG                 the run log (default: morvadel.LOG in the current folder)\n"
      "  folder/                 the output folder (created when missing)\n"
      "  =name, =folder/name     one output for all inputs (a merge)\n"
      "  input                   a file or folder to convert. A bare name (no \"/\") is\n"
      "                          looked for in the output folder given earlier on the\n"
      "                          line, then in the stored input folder, then in the\n"
      "                          current folder.\n"
      "\n"
      "Output kind:\n"
      "  -OUTLIB                 VORN MS user library (default)\n"
      "  -OUTMSP                 MSP text file\n"
      "  -OUTMSP_and_MOL_linked_by_ID      MSP text and one MOLfile per spectrum, named by ID\n"
      "  -OUTMSP_and_MOL_linked_by_CASrn   ... named by CAS number\n"
      "  -OUTMSP_and_MOL_linked_by_CASrn_ID  ... by CAS number, else by ID\n"
      "  -OUTMSP_and_MOL_linked_by_VORNrn  ... by VORN registry number\n"
      "  -MspLinkedByVORNrn      [on] the same as the last one\n"
      "  -OUTSDF                 SDFile\n"
      "  -OUTJCAMP               JCAMP-DX text file\n"
      "  -msp2peplib             [on] rewrite an MSP peptide library and convert it into\n"
      "                          a peptide library\n"
      "\n"
      "Names, IDs and record contents:\n"
      "  -IncludeSynonyms        Y/N keep synonyms\n"
      "  -KeepIDs                Y/N keep the input IDs as output IDs\n"
      "  -1STID=N                renumber the output from ID N\n"
      "  -MwFromFormula          Y/N molecular weight from the formula\n"
      "  -IsotopesInFormula      [on] keep isotope labels ([13C]) in formulas\n"
      "  -MakeInChIKeys          Y/N add or replace InChIKeys\n"
      "  -CompoundHash           Y/N add compound hashes\n"
      "  -cpd                    Y/N compound library\n"
      "  -arc                    Y/N archive library\n"
      "  -NoStatus               Y/N ignore status data\n"
      "  -Status                 Y/N keep status data\n"
      "  -NoRiData               Y/N leave out retention-index data\n"
      "  -OldRI                  Y/N old retention-index labels\n"
      "  -ShortRiLabel           Y/N short retention-index labels\n"
      "  -NOEXTRA                [on] leave RI, BP and MP in the comments\n"
      "  -COM2TAG                [on] name=value items of comments become tagged synonyms\n"
      "  -MsmsIncNames           Y/N MS/MS names with precursor data\n"
      "  -PepIncNames            Y/N peptide names with precursor data\n"
      "  -Glycopep               Y/N glycopeptide names\n"
      "  -CheckEvalLibNameId     Y/N check names and IDs of evaluation libraries\n"
      "  -Tab4QC                 Y/N quality-control table of precursor types in the log\n"
      "  -AllowNoPeaks           [on] keep spectra without peaks\n"
      "  -MAXRECLEN=N -MAXSYNLEN=N -MAXCOMLEN=N -MAXMW=N\n"
      "                          input record limits (record, synonyms, comment, MW)\n"
      "\n"
      "Peaks and m/z:\n"
      "  -Z                      Y/N keep zero abundances\n"
      "  -KeepAbund              [on] keep the abundances of HP/Agilent input\n"
      "  -Norm9999               Y/N abundances scaled to 9999 read in tenths\n"
      "  -StdRounding            m/z rounded to the nearest integer\n"
      "  -Rounding=M,A           nominal m/z = M x m/z + A, rounded\n"
      "  -ExactMZ                [on] keep exact peak m/z\n"
      "  -AccuratePeakMZ         [on] keep accurate peak m/z texts\n"
      "  -IndexPrecMZ            [on] index precursor m/z\n"
      "  -zc                     [on] compress exact m/z texts\n"
      "  -MINSET                 Y/N write a minimal file set for further conversion\n"
      "  -P -PP -PP2 -PP3 -PPB -PPB2 -PPB3 -PPB4 -PPB5\n"
      "                          [on] exact-m/z sets of MS/MS and peptide libraries\n"
      "                          (large library, zero abundances kept, no extra data)\n"
      "  -PeakMzDecPlaces=N      0-7 or keep: decimal places of peak m/z\n"
      "  -PrecurMzDecPlaces=N    0-7 or keep: decimal places of precursor m/z\n"
      "  -MsmsOnly               Y/N MS/MS spectra\n"
      "  -Msms2008-Compat        Y/N MS/MS 2008 compatibility\n"
      "\n"
      "Library:\n"
      "  -L                      [on] large library\n"
      "  -NOALIAS                [on] write no alias file\n"
      "  -RebuildPeakIndices     Y/N rebuild the peak indexes\n"
      "  -DeleteINI              Y/N delete the INI file named on the line after the run\n"
      "\n"
      "Structures:\n"
      "  -StructSource=FILE      auxiliary SDFile with structures\n"
      "  -MSKEY=KEY -SDFKEY=KEY  link keys of the input and of the auxiliary SDFile\n"
      "  -SdfFormula=ITEM -SdfMw=ITEM  SDFile items holding formula and MW\n"
      "  -KeepStruct             Y/N keep structures\n"
      "  -ReplStruct             [on] replace structures\n"
      "  -ToV2000                Y/N write V2000 molfiles\n"
      "  -BL=X                   bond length of written molfiles\n"
      "  -CopySdf2Sdf            [on] copy SDFile records (also keeps spectra without peaks)\n"
      "  -SdfRemAliases          [on] remove atom aliases\n"
      "  -SdfSetKnownValences -SdfSetAllValences -SdfClearKnownValences -SdfClearAllValences\n"
      "                          [on] set or clear atom valences (known atoms or all)\n"
      "  -MlcSdf, -MultilineCommentSDF  Y/N multi-line comments in SDFiles\n"
      "\n"
      "Subset (only with -UseSubset):\n"
      "  -UseSubset              Y/N convert only the subset\n"
      "  -Subset=KIND,SCOPE,LIST   -Fsubset=KIND,SCOPE,FILE\n"
      "                          KIND id, CASrn or VORNrn; SCOPE All or First; the keys\n"
      "                          (ranges as 1-5) in LIST or in FILE. They take effect only\n"
      "                          with -UseSubset.\n"
      "\n"
      "Input text:\n"
      "  -TranslateTextInput     Y/N character translation of text input (default Y)\n"
      "  -TranslateHexUnc=FILE   \"&XXXX;\" and \"$c\" entity dictionary\n"
      "  -InpList=FILE           inputs listed in FILE, one per line (at most 259\n"
      "                          characters); blank lines and lines beginning with \";\"\n"
      "                          are skipped, a name in double quotes loses them, and the\n"
      "                          first input that does not exist ends the list\n"
      "  -UCP, -UseCurrentPathForInputData  [on] input names relative to the current folder\n"
      "\n"
      "Run:\n"
      "  -LOGn                   log level n (0-99; default 4); -LOG alone: level 0\n"
      "  -LOGINI                 [on] write the settings of the run into MorvadelSaved.INI\n"
      "                          in the current folder\n"
      "  -Background             Y/N run without showing progress\n"
      "  --help                  this text\n"
      "\n"
      "Exit status: 0 all inputs converted, 1 an input failed, 2 no usable input or\n"
      "start-up failure, 130 cancelled.\n";
}
