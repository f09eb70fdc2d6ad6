#include "engine/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "platform/ascii.h"
#include "platform/paths.h"

namespace {

enum RowKind { kYesNo, kOn, kPrefix, kExact };

struct SwitchRow {
  const char* word;
  RowKind kind;
};

// The switch table in the order it is tried; the first row that accepts a
// token acts and no later row is tried. Row numbers are 1-based indexes.
const SwitchRow kSwitchRows[] = {
    {"MspLinkedByVORNrn", kOn},                  // 1
    {"msp2peplib", kOn},                         // 2
    {"Background", kYesNo},                      // 3
    {"CheckEvalLibNameId", kYesNo},              // 4
    {"KeepStruct", kYesNo},                      // 5
    {"OldRI", kYesNo},                           // 6
    {"ToV2000", kYesNo},                         // 7
    {"Glycopep", kYesNo},                        // 8
    {"ShortRiLabel", kYesNo},                    // 9
    {"MlcSdf", kYesNo},                          // 10
    {"MultilineCommentSDF", kYesNo},             // 11
    {"TranslateTextInput", kYesNo},              // 12
    {"TranslateHexUnc=", kPrefix},               // 13
    {"OUTLIB", kExact},                          // 14
    {"OUTMSP", kExact},                          // 15
    {"OUTMSP_and_MOL_linked_by_VORNrn", kExact}, // 16
    {"OUTMSP_and_MOL_linked_by_ID", kExact},     // 17
    {"OUTMSP_and_MOL_linked_by_CASrn", kExact},  // 18
    {"OUTMSP_and_MOL_linked_by_CASrn_ID", kExact},  // 19
    {"OUTSDF", kExact},                          // 20
    {"OUTJCAMP", kExact},                        // 21
    {"IncludeSynonyms", kYesNo},                 // 22
    {"DeleteINI", kYesNo},                       // 23
    {"MsmsIncNames", kYesNo},                    // 24
    {"PepIncNames", kYesNo},                     // 25
    {"Tab4QC", kYesNo},                          // 26
    {"Norm9999", kYesNo},                        // 27
    {"RebuildPeakIndices", kYesNo},              // 28
    {"MakeInChIKeys", kYesNo},                   // 29
    {"CompoundHash", kYesNo},                    // 30
    {"cpd", kYesNo},                             // 31
    {"arc", kYesNo},                             // 32
    {"NoStatus", kYesNo},                        // 33
    {"Status", kYesNo},                          // 34
    {"NoRiData", kYesNo},                        // 35
    {"IsotopesInFormula", kOn},                  // 36
    {"MwFromFormula", kYesNo},                   // 37
    {"KeepIDs", kYesNo},                         // 38
    {"MsmsOnly", kYesNo},                        // 39
    {"Msms2008-Compat", kYesNo},                 // 40
    {"UseSubset", kYesNo},                       // 41
    {"Fsubset=", kPrefix},                       // 42
    {"Subset=", kPrefix},                        // 43
    {"zc", kOn},                                 // 44
    {"Z", kYesNo},                               // 45
    {"StdRounding", kExact},                     // 46
    {"Rounding=", kPrefix},                      // 47
    {"MINSET", kYesNo},                          // 48
    {"ExactMZ", kOn},                            // 49
    {"AccuratePeakMZ", kOn},                     // 50
    {"IndexPrecMZ", kOn},                        // 51
    {"P", kOn},                                  // 52
    {"PP", kOn},                                 // 53
    {"PP2", kOn},                                // 54
    {"PP3", kOn},                                // 55
    {"PPB", kOn},                                // 56
    {"PPB2", kOn},                               // 57
    {"PPB3", kOn},                               // 58
    {"PPB4", kOn},                               // 59
    {"PPB5", kOn},                               // 60
    {"NOALIAS", kOn},                            // 61
    {"L", kOn},                                  // 62
    {"COM2TAG", kOn},                            // 63
    {"CopySdf2Sdf", kOn},                        // 64
    {"SdfRemAliases", kOn},                      // 65
    {"ReplStruct", kOn},                         // 66
    {"SdfSetKnownValences", kOn},                // 67
    {"SdfSetAllValences", kOn},                  // 68
    {"SdfClearKnownValences", kOn},              // 69
    {"SdfClearAllValences", kOn},                // 70
    {"LOGINI", kOn},                             // 71
    {"AllowNoPeaks", kOn},                       // 72
    {"NOEXTRA", kOn},                            // 73
    {"UCP", kOn},                                // 74
    {"UseCurrentPathForInputData", kOn},         // 75
    {"KeepAbund", kOn},                          // 76
    {"LOG", kPrefix},                            // 77: one or two characters after it, or none
    {"BL=", kPrefix},                            // 78
    {"1STID=", kPrefix},                         // 79
    {"MSKEY=", kPrefix},                         // 80
    {"SDFKEY=", kPrefix},                        // 81
    {"SdfFormula=", kPrefix},                    // 82
    {"SdfMw=", kPrefix},                         // 83
    {"PeakMzDecPlaces=", kPrefix},               // 84
    {"PrecurMzDecPlaces=", kPrefix},             // 85
};
constexpr int kRowCount = static_cast<int>(sizeof kSwitchRows / sizeof kSwitchRows[0]);
constexpr int kRowLog = 77;
constexpr uint32_t kMaxFirstOutputId = 1048575;

// The first row that accepts `token`, with its match value; 0 when none.
int find_switch_row(const char* token, int* value_out) {
  for (int i = 0; i < kRowCount; ++i) {
    const SwitchRow& row = kSwitchRows[i];
    int v = 0;
    switch (row.kind) {
      case kYesNo:
        if (match_switch(token, row.word, &v)) {
          *value_out = v;
          return i + 1;
        }
        break;
      case kOn:
        if (match_switch(token, row.word, &v) && (v & 1)) {
          *value_out = v;
          return i + 1;
        }
        break;
      case kPrefix: {
        size_t len = 0;
        if (match_switch_prefix(token, row.word, &len)) {
          if (i + 1 == kRowLog && len > 2) break;  // "LOG" with three or more characters
          *value_out = 0;
          return i + 1;
        }
        break;
      }
      case kExact:
        if (ascii::equals_nocase(token, row.word)) {
          *value_out = 1;
          return i + 1;
        }
        break;
    }
  }
  return 0;
}

// Separators of the fields of "Subset=" and "Fsubset=".
bool is_subset_separator(char c) { return c == ' ' || c == ',' || c == ';'; }

// Reads a number with strtod; returns false when there is none.
bool read_number(const char*& p, double* out) {
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return false;
  *out = v;
  p = end;
  return true;
}

std::vector<std::string> g_lstPendingErrors;

std::string vformat(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  std::vsnprintf(s.data(), s.size() + 1, format, ap);
  return s;
}

bool logging_is_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

}  // namespace

// ---------------------------------------------------------------- matching

bool match_switch(const char* token, const char* word, int* value_out) {
  const size_t n = std::strlen(word);
  if (!ascii::starts_with_nocase(token, word)) return false;
  const char* rest = token + n;
  int v = 0;
  if (*rest == '\0') {
    v = 1;
  } else if (*rest == ':' || *rest == '=') {
    const char* a = rest + 1;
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
    v = 0;
  }
  if (value_out) *value_out = v;
  return true;
}

const char* match_switch_prefix(const char* token, const char* word, size_t* length_out) {
  if (!ascii::starts_with_nocase(token, word)) return nullptr;
  const char* rest = token + std::strlen(word);
  if (length_out) *length_out = std::strlen(rest);
  return rest;
}

bool CDravikCommandLineInfo::switch_accepted(const char* token) {
  int v = 0;
  if (set_input_record_limit_matches(token)) return true;
  if (find_switch_row(token, &v) != 0) return true;
  return ascii::starts_with_nocase(token, "StructSource=") || ascii::starts_with_nocase(token, "InpList=");
}

// ---------------------------------------------------------------- errors

void command_line_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  std::string_view shown = ascii::trim_space(text);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(shown.size()), shown.data());
  if (logging_is_on())
    log_printf("%s", text.c_str());
  else
    g_lstPendingErrors.push_back(std::move(text));
}

void flush_command_line_errors() {
  if (logging_is_on())
    for (const std::string& e : g_lstPendingErrors) log_printf("%s", e.c_str());
  g_lstPendingErrors.clear();
}

void discard_command_line_errors() { g_lstPendingErrors.clear(); }

void report_log_folder_result(int result_flag) {
  if (result_flag == -1)
    show_error("ERROR: Cannot create .log file folder");
  else if (result_flag == 1)
    log_info("Created new folder for the .log file");
}

// ---------------------------------------------------------------- inputs

int add_input_path(const char* name_in, int use_current_path, CDravik32App& app, int* failed_out) {
  std::string name = platform::to_slashes(name_in ? name_in : "");
  std::string path;
  if (use_current_path || name.find('/') != std::string::npos) {
    path = name;
  } else {
    // A bare name: in the output folder given earlier, else in the last
    // input folder of the stored settings, else in the current folder.
    std::string folder;
    if (!app.strOutDir.empty() && platform::file_kind(app.strOutDir) == platform::FileKind::folder)
      folder = app.strOutDir;
    else
      folder = platform::to_slashes(app.GetProfileString("Directory", "HP", ""));
    path = folder.empty() ? name : platform::join_path(folder, name);
  }
  auto resolve = [](const std::string& p) {
    std::optional<std::string> f = platform::full_path(p);
    if (f && f->size() > 1 && f->back() == '/') f->pop_back();
    return f;
  };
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
    if (app.strFileName.empty()) app.strFileName = app.lstInputs.front();
    return 0;
  }
  if (!full && path.size() > platform::kMaxPath)
    command_line_error("\n--- %s Command Line Error: Input path is too long: \"%s\".\n",
                       make_date_time_text(), path.c_str());
  else
    command_line_error("\n--- %s Command Line Error: Input \"%s\" does not exist.\n",
                       make_date_time_text(), name.c_str());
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
  if (set_input_record_limit(token) == 1) return;
  int v = 0;
  const int row = find_switch_row(token, &v);
  bool handled = row != 0 && apply_switch_row(row, token, v);

  if (ascii::starts_with_nocase(token, "StructSource=")) {
    handled = true;
    std::string value = platform::to_slashes(token + std::strlen("StructSource="));
    if (!ascii::trim_blanks(value).empty()) {
      if (platform::file_kind(value) == platform::FileKind::file)
        app_->strStructSource = value;
      else
        command_line_error("\n--- %s Command Line Error: StructSource=\"%s\" does not exist.\n",
                           make_date_time_text(), value.c_str());
    }
  } else if (ascii::starts_with_nocase(token, "InpList=")) {
    handled = true;
    const std::string list = platform::to_slashes(token + std::strlen("InpList="));
    std::ifstream in(list, std::ios::binary);
    if (!in || platform::file_kind(list) != platform::FileKind::file) {
      command_line_error("\n--- %s Command Line Error: InpList=\"%s\" does not exist.\n",
                         make_date_time_text(), list.c_str());
    } else {
      std::string line;
      while (std::getline(in, line)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view t = ascii::trim_blanks(line);
        if (t.empty() || line[0] == ';') continue;
        std::string entry(line);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
          entry = entry.substr(1, entry.size() - 2);
        int failed = 0;
        if (add_input_path(entry.c_str(), bUseCurrentPath, *app_, &failed) != 0) {
          ++nFailedInputs;
          break;
        }
      }
    }
  }
  if (!handled) lstUnknownSwitches.push_back(token);
}

// Acts on one row of the switch table; false when the row took the token
// but found nothing usable in it (the token then counts as unknown).
bool CDravikCommandLineInfo::apply_switch_row(int row, const char* token, int v) {
  const int on = v & 1;
  auto limits = [] {
    g_nMaxCommentLen = 2048;
    g_nMaxMw = 65535;
  };
  auto peptide_set = [&](uint32_t bits) {
    nExactMzFlags |= bits;
    limits();
    bLargeLib = 1;
    nKeepZero |= 1;
    bNoExtra = 1;
  };
  auto as_msp = [&](int kind) {
    bOutText = 1;
    bOutLib = 0;
    nTextType = 0;
    nOutKind = kind;
  };
  const char* rest = token + std::strlen(kSwitchRows[row - 1].word);
  switch (row) {
    case 1: bMspLinkedByRn = 1; nOutKind = 7; break;
    case 2:
      nMsp2PepLib = 1;
      bOutLib = 1;
      bOutText = 0;
      nOutKind = 0;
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
    case 3: g_bBackground = on; break;
    case 4: g_bCheckEvalLibNameId = on; break;
    case 5: bKeepStruct = static_cast<uint8_t>(on); break;
    case 6: bNewRiLabel = static_cast<uint8_t>(!on); break;
    case 7: bToV2000 = static_cast<uint8_t>(on); break;
    case 8: bGlycopep = static_cast<uint8_t>(on); break;
    case 9: bShortRiLabel = static_cast<uint8_t>(on); break;
    case 10:
    case 11: bMultilineCommentSdf = static_cast<uint8_t>(on); break;
    case 12: g_bTranslateTextInput = on; break;
    case 13: load_entity_dictionary(platform::to_slashes(rest).c_str()); break;
    case 14: bOutLib = 1; bOutText = 0; nOutKind = 0; break;
    case 15: as_msp(1); break;
    case 16: as_msp(7); bMspLinkedByRn = 1; break;
    case 17: as_msp(2); break;
    case 18: as_msp(3); break;
    case 19: as_msp(4); break;
    case 20: bOutText = 1; bOutLib = 0; nTextType = 2; nOutKind = 6; break;
    case 21:
      bOutText = 1;
      bOutLib = 0;
      nTextType = 1;
      nOutKind = 5;
      nCompoundHash = nCompoundLib = nArchiveLib = 0;
      nNoInChIKeys = nIgnoreStatus = 1;
      bNoRiData = 1;
      break;
    case 22: nIncludeSynonyms = on; break;
    case 23: bDeleteIni = static_cast<uint8_t>(on); app_->bDeleteIni = bDeleteIni; break;
    case 24:
      if (on) { bMsmsIncNames = 1; bPepIncNames = 0; } else { bMsmsIncNames = 0; }
      break;
    case 25:
      if (on) { bPepIncNames = 1; bMsmsIncNames = 0; } else { bPepIncNames = 0; }
      break;
    case 26: bTab4QC = on; break;
    case 27: bNorm9999 = static_cast<uint8_t>(on); break;
    case 28: bRebuildPeakIndices = on; break;
    case 29: nNoInChIKeys = !on; break;
    case 30: nCompoundHash = on; break;
    case 31: nCompoundLib = on; break;
    case 32: nArchiveLib = on; break;
    case 33: nIgnoreStatus = on; break;
    case 34: nIgnoreStatus = !on; break;
    case 35: bNoRiData = on; break;
    case 36: bIsotopesInFormula = 1; break;
    case 37: nMwFromFormula = on; break;
    case 38: nKeepIds = v == 1 ? 1 : (v == 3 ? 3 : 0); break;
    case 39: nMsmsOnly = on; break;
    case 40: nMsms2008Compat = on; break;
    case 41: nUseSubset = on; break;
    case 42:
    case 43: {
      const char* p = rest;
      while (*p == ' ') ++p;
      auto field = [&p]() {
        const char* b = p;
        while (*p && !is_subset_separator(*p)) ++p;
        std::string f(b, static_cast<size_t>(p - b));
        while (*p && is_subset_separator(*p)) ++p;
        return f;
      };
      const std::string kind = field();
      const std::string scope = field();
      int k = ascii::equals_nocase(kind, "id") ? 1
              : ascii::equals_nocase(kind, "CASrn") ? 2
              : ascii::equals_nocase(kind, "VORNrn") ? 3 : 0;
      int all = ascii::equals_nocase(scope, "All") ? 1 : ascii::equals_nocase(scope, "First") ? 0 : -1;
      if (k == 0 || all < 0) return false;
      nSubsetKind = k;
      nSubsetFromFile = row == 42 ? 1 : 0;
      nSubsetForAll = all;
      app_->strSubset = row == 42 ? platform::to_slashes(p) : std::string(p);
      break;
    }
    case 44: nExactMzFlags |= 0x80; break;
    case 45: nKeepZero |= on ? 1 : 2; break;
    case 46: dMzMultiplier = 1.0; dMzAddend = 0.0; break;
    case 47: {
      const char* p = rest;
      double m = 0, a = 0;
      if (!read_number(p, &m)) return false;
      while (*p == ' ') ++p;
      if (*p != ',') return false;
      ++p;
      if (!read_number(p, &a)) return false;
      while (*p == ' ') ++p;
      if (*p != '\0') return false;
      if (m > 0) {
        dMzMultiplier = m;
        dMzAddend = a;
      }
      break;
    }
    case 48: if (on) nExactMzFlags |= 0x100; break;
    case 49: nExactMzFlags |= 0x01; limits(); break;
    case 50: nAccuratePeakMz = 1; break;
    case 51: nExactMzFlags |= 0x02; limits(); break;
    case 52: peptide_set(0x01); break;
    case 53: peptide_set(0x03); break;
    case 54: peptide_set(0x0B); break;
    case 55: peptide_set(0x1B); break;
    case 56: peptide_set(0x07); break;
    case 57: peptide_set(0x0F); break;
    case 58: peptide_set(0x1F); break;
    case 59: peptide_set(0x5F); break;
    case 60: peptide_set(0x7F); break;
    case 61: bNoAlias = 1; break;
    case 62: bLargeLib = 1; break;
    case 63: bCom2Tag = 1; break;
    case 64: bCopySdf2Sdf = 1; bAllowNoPeaks = 1; break;
    case 65: bSdfRemAliases = 1; break;
    case 66: g_bReplaceStructures = 1; break;
    case 67:
    case 68:
    case 69:
    case 70:
      bSdfSetKnownValences = row == 67;
      bSdfSetAllValences = row == 68;
      bSdfClearKnownValences = row == 69;
      bSdfClearAllValences = row == 70;
      break;
    case 71: bLogIni = 1; break;
    case 72: bAllowNoPeaks = 1; break;
    case 73: bNoExtra = 1; break;
    case 74:
    case 75: bUseCurrentPath = 1; break;
    case 76: bKeepAbund = 1; break;
    case 77: {
      if (*rest == '\0') {
        nLogLevel = 1;
        break;
      }
      for (const char* q = rest; *q; ++q)
        if (!ascii::is_digit(static_cast<unsigned char>(*q))) return false;
      nLogLevel = std::atoi(rest) + 1;
      break;
    }
    case 78: {
      const char* p = rest;
      double b = 0;
      if (read_number(p, &b) && std::fabs(b) > 0.01) dBondLength = b;
      break;
    }
    case 79: {
      if (!ascii::is_digit(static_cast<unsigned char>(*rest))) return false;
      errno = 0;
      char* end = nullptr;
      unsigned long long id = std::strtoull(rest, &end, 10);
      if (errno == ERANGE || id > kMaxFirstOutputId) {
        command_line_error("\n--- %s Command Line Error: 1STID=%s is above the largest output ID %u.\n",
                           make_date_time_text(), rest, kMaxFirstOutputId);
        break;
      }
      app_->nFirstOutputId = static_cast<uint32_t>(id);
      break;
    }
    case 80: app_->strMsKey = rest; break;
    case 81: app_->strSdfKey = rest; break;
    case 82: app_->strSdfFormula = rest; break;
    case 83: app_->strSdfMw = rest; break;
    case 84:
    case 85: {
      int places;
      if (ascii::equals_nocase(rest, "keep"))
        places = -2;
      else if (rest[0] >= '0' && rest[0] <= '7' && rest[1] == '\0')
        places = rest[0] - '0';
      else
        return false;
      (row == 84 ? nPeakMzDecPlaces : nPrecurMzDecPlaces) = places;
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
  std::optional<std::string> full = platform::full_path(folder);
  if (!full) {
    command_line_error("\n--- %s Command Line Error: Output folder path is too long: \"%s\".\n",
                       make_date_time_text(), folder.c_str());
    return;
  }
  if (platform::file_kind(*full) == platform::FileKind::missing) create_folder_path(full->c_str());
  if (platform::file_kind(*full) == platform::FileKind::folder)
    app_->strOutDir = *full;
  else
    command_line_error("\n--- %s Command Line Error: Cannot create output folder \"%s\".\n",
                       make_date_time_text(), full->c_str());
}

void CDravikCommandLineInfo::parse_plain(const char* token_in) {
  const std::string token = platform::to_slashes(token_in);
  const std::string_view ext = platform::extension_of(token);
  if (token.size() > 2 && ascii::equals_nocase(ext, ".INI")) {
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
    open_log_file(nLogLevel, token.c_str(), &flag);
    report_log_folder_result(flag);
    return;
  }
  if (token.size() >= 2 && token.back() == '/') {
    set_output_folder(token);
    return;
  }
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
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash + 1 < name.size()) {
      app_->strOutName = name.substr(slash + 1);
      set_output_folder(name.substr(0, slash + 1));
    } else if (slash == std::string::npos) {
      app_->strOutName = name;
    }
    return;
  }
  int failed = 0;
  if (add_input_path(token.c_str(), bUseCurrentPath, *app_, &failed) != 0) ++nFailedInputs;
}

// ---------------------------------------------------------------- argv

void parse_command_line(int argc, const char* const* argv, CDravikCommandLineInfo& info) {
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
        info.bHelp = true;
        continue;
      }
      if (token[0] == '-' && token[1] != '\0') {
        info.ParseParam(token + 1, true, last);
        continue;
      }
      if (token[0] == '/' && token[1] != '\0') {
        // "/name..." is a switch unless it looks like or names a path.
        const char* body = token + 1;
        const size_t name_len = std::strcspn(body, "=:");
        const bool second_slash = std::memchr(body, '/', name_len) != nullptr;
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
}

const char* command_line_usage() {
  return
      "Usage: morvadel [switches] [settings.INI] [run.LOG] [output-folder/] [=output-name] inputs...\n"
      "\n"
      "Converts mass-spectral libraries and data files. Inputs are MSP and other text\n"
      "spectra, SDFiles, JCAMP-DX files, HP/Agilent library folders (*.L) and VORN MS\n"
      "user library folders. Switches begin with \"-\" or \"/\"; \"--\" ends them.\n"
      "\n"
      "Output kind:\n"
      "  -OUTLIB                 VORN MS user library (default)\n"
      "  -OUTMSP                 MSP text file\n"
      "  -OUTMSP_and_MOL_linked_by_ID | _CASrn | _CASrn_ID | _VORNrn\n"
      "                          MSP text file with one MOLfile per spectrum\n"
      "  -OUTSDF                 SDFile\n"
      "  -OUTJCAMP               JCAMP-DX text file\n"
      "Log:\n"
      "  -LOGn                   log level n (default 4); a NAME.LOG token names the log\n"
      "                          (default: morvadel.LOG in the current folder)\n"
      "Options (Y/N switches take :Y, :Yes, :N or :No):\n"
      "  -KeepIDs -MwFromFormula -IncludeSynonyms -MsmsOnly -Msms2008-Compat -UseSubset\n"
      "  -Subset=id|CASrn|VORNrn,All|First,LIST   -Fsubset=KIND,SCOPE,FILE\n"
      "  -Rounding=MULTIPLIER,ADDEND   -StdRounding   -Z   -zc   -L   -1STID=N\n"
      "  -MAXRECLEN= -MAXSYNLEN= -MAXCOMLEN= -MAXMW=   -InpList=FILE   -StructSource=FILE\n"
      "  -MSKEY=KEY -SDFKEY=KEY  -AllowNoPeaks  -NOEXTRA  -LOGINI  -Background\n"
      "  --help                  this text\n"
      "\n"
      "Exit status: 0 all inputs converted, 1 an input failed, 2 no usable input or\n"
      "start-up failure, 130 cancelled.\n";
}
