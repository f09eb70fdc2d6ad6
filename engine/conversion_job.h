// The conversion driver's per-input copy of the run's settings, with the
// input's type, its open files, the subset, the ID counters and the output
// part state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/option_words.h"
#include "platform/paths.h"

struct AuxKeyDef;
struct HpLibrary;
struct MergeState;
struct SubsetSpec;
struct TextFile;
namespace userlib {
struct InputLibrary;
}

struct ConversionJob {
  int32_t nInputType;
  // Copied from the settings record.
  int32_t nLibFormat, bMsmsSpectra, bMspLinkedByRn, bMsms2008Compat, nPeakMzDecPlaces,
      nPrecurMzDecPlaces, bKeepZeroAbund, bCom2Tag, bCopySdf2Sdf, bSdfRemAliases, bSdfSetKnownValences,
      bSdfSetAllValences, bSdfClearKnownValences, bSdfClearAllValences;
  uint32_t nExactMzFlags;
  int32_t bAllowNoPeaks, bMwFromFormula, bKeepIds, bKeepAccuratePeakMz, bNewIds, bIncludeSynonyms,
      nCompoundHash, nCompoundLib, nArchiveLib, bNoInChIKeys, bIgnoreStatus, bIgnoreRiData,
      bIsotopesInFormula, bMsmsIncNames, bPepIncNames, bTab4QC;
  uint8_t bNorm9999, bKeepStruct, bNewRiLabel, bToV2000, bGlycopep, bShortRiLabel,
      bMultilineCommentSdf, bKeepHpAbund;
  int32_t bByPrecursorOrder;
  SubsetSpec* pSubset;  // null when no subset is used
  // Open streams.
  TextFile* pInputFile;
  HpLibrary* pHpLibrary;  // the open HP/Agilent library folder (input type 1)
  TextFile* pOutputText;
  int32_t bTextWriteFailed;  // a write to pOutputText failed
  char szOutputTextPath[platform::kMaxPath + 1];  // the text output's final name (for messages)
  char szInputMolDir[platform::kMaxPath + 1];
  char szOutputMolDir[platform::kMaxPath + 1];
  AuxKeyDef* pAuxKeyDef;  // link keys and the auxiliary SDFile, or null
  char szInputPath[platform::kMaxPath + 1];
  // The library is written in a folder beside its own (NAME.part) and put in
  // place of NAME when it is whole (engine/library_output.h).
  char szOutLibDir[platform::kMaxPath + 1];   // the folder written, with "/"; empty: no library output
  char szOutLibName[platform::kMaxPath + 1];  // the library's own folder, without "/" (for messages)
  int32_t bLibraryWhole;                      // the loop closed and indexed the library of a whole input
  int32_t nMolLinkKind;                      // 0 unless the text type is MSP
  int32_t nTextType;
  // Input user library.
  userlib::InputLibrary* pInputLibrary;  // the open input library (input type 5)
  // Edit logs.
  FILE* pInputEditLog;
  TextFile* pOutputEditLog;
  TextFile* pTempEditLog;
  int32_t nEditLogFlags;  // bit 0 output log open, bit 1 temporary log open
  int32_t bInputEditLogOpen;
  // Output IDs and merging.
  int32_t nFirstIdFlag, nNextOutputId, nSourceWord, nSources;
  const char* pszInputName;
  // Structure linking.
  const char* pszInputKey;
  const char* pszAuxKey;
  int32_t nAuxIndexFile;
  double dBondLength, dMzMultiplierExcess, dMzAddend;
  // Output parts.
  int64_t llResumePos;
  int32_t nPartCount;
  // The run's merge state, owned by the Convert handler; null for a loop
  // run on its own (one input, nothing carried to another).
  MergeState* pMerge;
};

// The words of one input. text_written and library_written say which
// outputs the run writes; no_eval_data and no_ridata describe a user-library
// input that lacks those side files.
JobOptionWords build_option_words(const ConversionJob& job, bool text_written, bool library_written,
                                  bool no_eval_data, bool no_ridata);
