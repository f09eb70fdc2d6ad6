// The settings record of one conversion run and its dump into the run log.
#pragma once

#include <cstdint>

#include "core/spectrum_records.h"

// The fields keep their fixed order; the record is never written to a file,
// so it keeps natural alignment (its fields can be passed by reference).
struct ConversionSettings {
  int32_t nInputType;          // InputType of the current input (engine/program_folders.h)
  int32_t nLibFormat;          // bit 0 large library, bit 1 MS/MS library
  int32_t bMsmsSpectra;
  int32_t bMsp2PepLib;
  int32_t bMspLinkedByRn;
  int32_t bMsms2008Compat;
  int32_t nPeakMzDecPlaces;    // 0..7; -1 not given; -2 "keep"
  int32_t nPrecurMzDecPlaces;
  int32_t bKeepZeroAbund;
  int32_t bCom2Tag;
  int32_t bCopySdf2Sdf;
  int32_t bSdfRemAliases;
  int32_t bSdfSetKnownValences;
  int32_t bSdfSetAllValences;
  int32_t bSdfClearKnownValences;
  int32_t bSdfClearAllValences;
  uint32_t nExactMzFlags;      // ExactMz bits below
  int32_t bAllowNoPeaks;
  int32_t bKeepHpAbund;
  int32_t bMwFromFormula;
  int32_t nMolLinkKind;        // 0 none, 1 ID, 2 CAS, 3 CAS or ID, 4 registry number
  int32_t bKeepIds;
  int32_t bKeepAccuratePeakMz;
  int32_t bSavedKeepIds;
  int32_t bUseSubset;
  int32_t nSubsetKind;         // a SubsetKind (engine/subset.h)
  int32_t bSubsetFromFile;
  int32_t bSubsetForAll;       // negative: subset off for this input
  int32_t bIncludeSynonyms;
  int32_t nCompoundHash;
  int32_t nCompoundLib;
  int32_t nArchiveLib;
  int32_t bNoInChIKeys;
  int32_t bIgnoreStatus;
  int32_t bIgnoreRiData;
  int32_t bIsotopesInFormula;
  int32_t bMsmsIncNames;
  int32_t bPepIncNames;
  int32_t bTab4QC;
  uint8_t bNorm9999;
  uint8_t bKeepStruct;
  uint8_t bNewRiLabel;
  uint8_t bToV2000;
  uint8_t bGlycopep;
  uint8_t bShortRiLabel;
  uint8_t bMultilineCommentSdf;
  int32_t bRebuildPeakIndices;
  int32_t bIgnoreExtraData;
  int32_t nSourceWord;         // merge source number; kSourceLast on the last source
  int32_t nSources;
  int32_t bRenumberFromFirstId;
  int32_t nFirstOutputId;
  int32_t bNewIds;
  char szSubset[261];
  char szInputKey[kKeyFieldSize];
  char szAuxKey[kKeyFieldSize];
  const char* pszAuxSdfPath;
  const char* pszInputName;
  int32_t nTextType;           // TextOutputKind (formats/record_writers.h)
  double dBondLength;
  double dMzMultiplierExcess;  // m/z rounding factor minus 1
  double dMzAddend;
  int64_t llResumePos;         // -1 none
  int32_t nPartCount;
  char* pszTempMspPath;
  // The MS/MS set's comment and MW limits are in force because the set was
  // chosen (the MS/MS setting, or a switch of the MS/MS and peptide sets),
  // not merely because the limits have its values.
  int32_t bMsmsLimits;
};
static_assert(sizeof(ConversionSettings) <= 1056, "the settings record stays small");

// The input record limits of MS/MS libraries.
inline constexpr int kMsmsMaxCommentLen = 2048, kMsmsMaxMw = 65535;

// nSourceWord (also in the conversion job): the number of the source of a
// merging run (1, 2, ...; 0 when the run does not merge) and a bit on its
// last source.
inline constexpr int32_t kSourceNumberMask = 0xFFF;
inline constexpr int32_t kSourceLast = 0x4000;

// nExactMzFlags bits.
enum ExactMzBits : uint32_t {
  kExactMzText = 0x01,
  kExactMzPrecursorIndex = 0x02,
  kExactMzShortBinary = 0x04,
  kExactMzPrecursorNonInteger = 0x08,
  kExactMzPrecursorNonIntegerV2 = 0x10,
  kExactMzPrecursorNonIntegerV3 = 0x20,
  kExactMzSortByIntensity = 0x40,
  kExactMzCompressText = 0x80,
  kExactMzMinimalSet = 0x100,
};

// The m/z rounding of text inputs (multiply, add, round) that a run takes:
// a multiplier from 0.5 to 2 (the Options dialog's range) and an addend from
// -1 to 1. Any other pair, or one that is not a number, would move every
// peak out of place or out of range, so that no spectrum is converted.
inline constexpr double kMinMzMultiplier = 0.5, kMaxMzMultiplier = 2.0, kMaxMzAddend = 1.0;
inline bool mz_multiplier_usable(double m) { return m >= kMinMzMultiplier && m <= kMaxMzMultiplier; }
inline bool mz_addend_usable(double a) { return a >= -kMaxMzAddend && a <= kMaxMzAddend; }

class CDravik32Dlg;

// Rebuilds every field that the run's settings take from the main dialog's
// state; returns check_subset of the subset text (1 usable, 0 bad, -1 empty).
int build_conversion_settings(const CDravik32Dlg& dialog, ConversionSettings& settings);
// The "Conversion Settings" block of the run log.
void log_conversion_settings(const ConversionSettings& settings, int to_library);
const char* input_type_name(const ConversionSettings& settings);
// 1 usable, 0 bad, -1 empty; *message (when given) says why.
int check_subset(const char* text, int from_file, int kind, const char** message);
// The stored-settings key of a subset text ("IdStr", "CasFile", ... or "Error").
const char* subset_key_name(int kind, int from_file);
