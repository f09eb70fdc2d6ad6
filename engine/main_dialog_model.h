// The state of the main dialog without any window: the output kind, the
// options, the folders and the subset, read from and written to the stored
// settings unless the command line fixed them (the override mask). The
// command-line program drives it directly; the dialog program shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/conversion_settings.h"
#include "engine/option_table.h"

class CDravik32App;

// The output kinds: the rows of the output-format list, and the kind the
// command line selects (CDravikCommandLineInfo::nOutKind).
enum OutputKind : int {
  kOutputKindLibrary = 0,
  kOutputKindMsp = 1,
  kOutputKindMspMolById = 2,
  kOutputKindMspMolByCas = 3,
  kOutputKindMspMolByCasOrId = 4,
  kOutputKindJcamp = 5,
  kOutputKindSdf = 6,
  kOutputKindMspMolByRegistryNo = 7,
};
inline constexpr int kOutputKindCount = 8;

// One row of the output-format list.
struct OutputFormatRow {
  const char* text;
  int db, text_output, text_file_type, link_molfile;
};
extern const OutputFormatRow g_aOutputFormatRows[kOutputKindCount];

class CDravik32Dlg {
 public:
  explicit CDravik32Dlg(CDravik32App& app);

  // ---- output kind ----
  int m_nDb = 1;            // "Output"/"DB"
  int m_nText = 0;          // "Output"/"Text"
  int m_nTextFileType = 0;  // TextOutputKind (formats/record_writers.h)
  int m_nLinkMolfile = 0;   // 0 none, 1 IDs, 2 CAS, 3 both, 4 registry number
  int m_nOutputRow = 0;     // selected row of the output-format list
  bool m_bRow7Present = false;  // "MspLinkedByVORNrn" was given

  // ---- options (load_options) ----
  int m_nKeepIds = 0;
  int m_nCalcMw = 1;
  int m_nMsms = 0;
  int m_nMsms2008Compat = 1;
  int m_nIncludeSynonyms = 1;
  double m_dMzMultiplierOffset = 0.0;  // multiplier minus 1
  double m_dMzAddend = 0.0;
  int m_nUseSubset = 0;  // "Output"/"NeedSubset"

  // ---- values taken from the command line only ----
  uint32_t m_nExactMzFlags = 0;
  int m_bAllowNoPeaks = 0;
  int m_bLargeLib = 0;
  int m_bKeepHpAbund = 0;
  int m_nKeepZero = 0;  // bit 0 keep zero abundances, bit 1 turned off
  int m_bCom2Tag = 0, m_bCopySdf2Sdf = 0, m_bSdfRemAliases = 0, m_bSdfSetKnownValences = 0,
      m_bSdfSetAllValences = 0, m_bSdfClearKnownValences = 0, m_bSdfClearAllValences = 0;
  uint8_t m_bNorm9999 = 0, m_bKeepStruct = 0, m_bNewRiLabel = 1, m_bToV2000 = 0,
          m_bGlycopep = 0, m_bShortRiLabel = 0, m_bMultilineCommentSdf = 0;
  int m_nNoInChIKeys = -1, m_nCompoundHash = -1, m_nCompoundLib = -1, m_nArchiveLib = -1,
      m_nIgnoreStatus = -1;
  int m_bNoRiData = 0, m_bIsotopesInFormula = 0, m_bMsmsIncNames = 0, m_bPepIncNames = 0,
      m_bTab4QC = 0, m_bRebuildPeakIndices = 0;
  double m_dBondLength = 0.0;
  int m_nMsp2PepLib = -1;
  int m_bMspLinkedByRn = 0;
  int m_bIgnoreExtraData = 0;
  int m_nAccuratePeakMz = 0;
  int m_nPeakMzDecPlaces = -1, m_nPrecurMzDecPlaces = -1;
  // Subset given on the command line (all -1 when not given).
  int m_nSubsetKind = -1, m_nSubsetFromFile = -1, m_nSubsetForAll = -1;
  std::string m_strSubset;
  // Input record limits shown in the dialog.
  int m_nMaxRecLen = 5200, m_nMaxSynonLen = 4600, m_nMaxCommentLen = 1024, m_nMaxMw = 4000;
  // The comment and MW limits are the MS/MS set's, chosen on the command
  // line (whatever changes the two limits clears it).
  int m_bMsmsLimits = 0;

  // ---- folders ----
  std::string m_strLibraryDir;  // "VORN Library Path"
  std::string m_strOutputDir;   // "Output Path"
  // The output folder named on the command line is stored as the default
  // only once a run converts with it (a run without a usable input, such as
  // an input library named with a trailing "/", stores none).
  bool m_bOutputDirToStore = false;

  // The run's settings record.
  ConversionSettings m_settings{};

  // Inputs of the list, in order (all selected in a command-line run).
  std::vector<std::string> m_lstInputs;

  // ---- operations ----
  // Reads the folders, the output kind and the options from the stored
  // settings (each unless overridden) and builds the settings record.
  void initialize();
  void load_options();
  // The options of the option table stored as integers of this kind, each
  // unless the command line gave it.
  void load_stored_ints(Stored kind);
  void resolve_output_kind();
  void apply_output_format(int row);
  std::string get_library_dir_setting() const;
  std::string get_output_dir_setting() const;
  void set_library_dir(const std::string& dir);
  void set_output_dir(const std::string& dir);
  // The output folder as typed into the dialog, made ready as the command
  // line's is: a leading "~" stands for the home folder, a relative folder
  // is taken from the current folder, a missing one is created with its
  // parents. It then becomes the output folder and is stored as a chosen
  // one is (unless the command line fixed it); an empty text is the current
  // folder and is not stored. False, with the reason in `error`, when the
  // folder cannot be used.
  bool use_typed_output_dir(const std::string& text, std::string& error);
  // Stores the command line's output folder when it is still to be stored.
  void store_command_line_output_dir();
  bool command_line_gave_inputs() const;

  // INI files.
  std::string make_ini_path(const std::string& name) const;
  // Writes every stored setting into the INI file `name`, replacing it only
  // when the new file is complete; false with the reason in *why (may be null).
  bool write_settings_ini(const std::string& name, std::string* why = nullptr) const;
  // "/LOGINI": the settings into "MorvadelSaved.INI" in the current folder; a
  // failure is reported.
  bool dump_settings_ini() const;
  void finish_ini_file() const;

  CDravik32App& app() const { return app_; }

 private:
  CDravik32App& app_;
  // Stored-settings helpers that respect the override mask.
  void write_int(const char* section, const char* key, int value, uint32_t bit) const;
};
