// The command line: switches (leading "-" or "/", matched without case in a
// fixed order, with optional ":" or "=" and Y, Yes, N or No) and plain
// tokens (an .INI settings file, a .LOG log file, an output folder ending in
// "/", "=name" for a single output, and input paths).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDravik32App;
enum class SwitchAction : int;  // what a row of the switch table does (command_line.cpp)

class CDravikCommandLineInfo {
 public:
  explicit CDravikCommandLineInfo(CDravik32App& app);
  virtual ~CDravikCommandLineInfo() = default;

  // One token, with its leading "-" or "/" already removed when is_switch.
  virtual void ParseParam(const char* token, bool is_switch, bool is_last);

  uint32_t nExactMzFlags = 0;
  int32_t bAllowNoPeaks = 0, nKeepZero = 0, bCom2Tag = 0, bCopySdf2Sdf = 0, bSdfRemAliases = 0,
          bSdfSetKnownValences = 0, bSdfSetAllValences = 0, bSdfClearKnownValences = 0,
          bSdfClearAllValences = 0, bLargeLib = 0, bLogIni = 0;
  int32_t nLogLevel = 5;  // the run's log level plus one; 0 = no log
  int32_t bNoExtra = 0, bKeepAbund = 0, bUseCurrentPath = 0, bNoAlias = 0;
  int32_t bOutLib = 0, bOutText = 0;
  int32_t nMsp2PepLib = -1;
  int32_t nTextType = 0;  // TextOutputKind (formats/record_writers.h)
  int32_t bMspLinkedByRn = 0;
  // OutputKind (engine/main_dialog_model.h): library, MSP, MSP + MOLfiles
  // by ID, by CAS, by CAS or ID, JCAMP, SDFile, MSP + MOLfiles by registry
  // number.
  int32_t nOutKind = 0;
  int32_t nUseSubset = -1, nIncludeSynonyms = -1, nCompoundHash = -1, nCompoundLib = -1,
          nArchiveLib = -1, nNoInChIKeys = -1, nIgnoreStatus = -1;
  int32_t bNoRiData = 0, bIsotopesInFormula = 0, bMsmsIncNames = 0, bPepIncNames = 0, bTab4QC = 0;
  uint8_t bNorm9999 = 0, bKeepStruct = 0, bNewRiLabel = 1, bToV2000 = 0, bGlycopep = 0,
          bShortRiLabel = 0, bMultilineCommentSdf = 0;
  int32_t bRebuildPeakIndices = 0;
  int32_t nMwFromFormula = -1, nKeepIds = -1, nAccuratePeakMz = -1, nMsmsOnly = -1,
          nMsms2008Compat = -1, nPeakMzDecPlaces = -1, nPrecurMzDecPlaces = -1;
  double dMzMultiplier = kRoundingNotGiven, dMzAddend = kRoundingNotGiven;
  double dBondLength = 0.0;
  int32_t nSubsetKind = -1, nSubsetFromFile = -1, nSubsetForAll = -1;
  uint8_t bDeleteIni = 0;
  // The MS/MS and peptide sets' comment and MW limits are in force: a switch
  // that chose one of the sets gave them and no later record limit replaced
  // either.
  int32_t bMsmsLimits = 0;

  // Linux additions: "--help" was given; a switch that no row took; a
  // known switch whose value its row does not accept ("1STID=x5").
  bool bHelp = false;
  int nFailedInputs = 0;  // inputs that did not exist
  // The output folder named on the command line cannot be used (it cannot be
  // created, a file is in the way, or its path is too long): a start-up error.
  bool bOutputFolderFailed = false;
  // A setting given on the command line cannot be used (a first output ID
  // past the largest, an m/z rounding that would leave no spectrum, an
  // auxiliary SDFile that does not exist): a start-up error, reported as a
  // Command Line Error.
  bool bSettingRefused = false;
  std::vector<std::string> lstUnknownSwitches;
  std::vector<std::string> lstRejectedValues;

  static constexpr double kRoundingNotGiven = 6.805646932770577e38;
  bool rounding_given() const {
    return dMzMultiplier < 3.4028234663852886e38 && dMzAddend < 3.4028234663852886e38;
  }

  // Whether a row of the switch table (or a record-limit, "StructSource=" or
  // "InpList=" prefix) would take this token, without acting on it.
  static bool switch_accepted(const char* token);

  // Warns about switches that do nothing without their partner: "MSKEY="
  // without "SDFKEY=", "SdfRemAliases" without "CopySdf2Sdf".
  void warn_about_unpaired_switches() const;

 private:
  CDravik32App* app_;
  void parse_switch(const char* token);
  void parse_plain(const char* token);
  bool apply_switch_row(SwitchAction action, const char* word, uint32_t bits, const char* token, int value);
  void set_output_folder(const std::string& folder);
};

// Switch matching: true when `word` is a case-insensitive prefix of `token`.
// The character after the prefix decides the value: end of token 1; ":" or
// "=" followed by exactly Y 1, Yes 3, N 0, No 2 (without case); ":" or "="
// followed by anything else is no match; any other character gives 0.
bool match_switch(const char* token, const char* word, int* value_out);
// The text after `word` when it is a case-insensitive prefix of `token`.
const char* match_switch_prefix(const char* token, const char* word, size_t* length_out);

// Adds one input to the application's list. 0 added; 1 it does not exist
// (logged as a command-line error, *failed_out = -1).
int add_input_path(const char* name, int use_current_path, CDravik32App& app, int* failed_out);

// Splits argv as the program does: "-" and "/" switches, "--" ends the
// switches, and a "/" token that names an existing file or folder (or whose
// name part holds a second "/") is a path.
void parse_command_line(int argc, const char* const* argv, CDravikCommandLineInfo& info);

// Command-line errors found before the log is open are kept and written to
// the log once it opens; every one also goes to stderr.
void command_line_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A command-line warning: reported the same way; the run goes on.
void command_line_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void flush_command_line_errors();
void discard_command_line_errors();

// Reports the result flag of open_log_file.
void report_log_folder_result(int result_flag);

const char* command_line_usage();

// The words of the switch table, in the order they are tried.
std::vector<std::string> switch_table_words();
