// The two option words that the translation loop derives from a run's job
// and hands to every reader, writer and library routine: the only form in
// which those routines see the run's settings.
#pragma once

#include <cstdint>

struct JobOptionWords {
  uint32_t nFlags[2];
};

// Word 0.
enum OptionWord0 : uint32_t {
  kW0MolLinkKindMask = 0x7,          // 1..4: MOLfiles beside MSP text (ID, CAS, CAS or ID, registry no.)
  kW0SdfRemAliases = 0x8,
  kW0CopySdf2Sdf = 0x10,
  kW0ValenceAllAtoms = 0x20,         // with 0x40 or 0x80: all atoms, not only known ones
  kW0ClearValences = 0x40,
  kW0SetValences = 0x80,
  kW0MwFromFormula = 0x100,
  kW0KeepIds = 0x200,
  kW0IncludeSynonyms = 0x400,
  kW0MsmsIncNames = 0x800,
  kW0NewIds = 0x1000,
  kW0SdfTextOutput = 0x2000,
  kW0KeepZeroAbund = 0x4000,
  kW0KeepHpAbundNoLibrary = 0x8000,
  kW0ExactMzText = 0x10000,          // exact-m/z bit 0x01
  kW0AllowNoPeaks = 0x20000,
  kW0PrecursorOrder = 0x40000,       // input library read in precursor-m/z order
  kW0PrecursorIndex = 0x80000,       // exact-m/z bit 0x02
  kW0ExactMzShortBinary = 0x100000,  // exact-m/z bit 0x04
  kW0MsmsSpectra = 0x200000,
  kW0PrecursorNonInteger = 0x400000,    // exact-m/z bit 0x08
  kW0PrecursorNonIntegerV2 = 0x800000,  // exact-m/z bit 0x10
  kW0ExactMzSortByIntensity = 0x1000000,  // exact-m/z bit 0x40
  kW0PrecursorNonIntegerV3 = 0x2000000,   // exact-m/z bit 0x20
  kW0ExactMzCompressText = 0x4000000,     // exact-m/z bit 0x80
  kW0MinimalSet = 0x8000000,              // exact-m/z bit 0x100
  kW0Msms2008Compat = 0x10000000,
  kW0Com2Tag = 0x20000000,
  kW0KeepAccuratePeakMz = 0x40000000,     // with exact-m/z bit 0x01
  kW0PepIncNames = 0x80000000,
};

// Word 1.
enum OptionWord1 : uint32_t {
  kW1NoInChIKeys = 0x2,
  kW1Tab4QC = 0x4,
  kW1IgnoreStatus = 0x8,    // also: user-library input without evaluation data
  kW1IgnoreRiData = 0x10,   // also: user-library input without RIDATA
  kW1IsotopesInFormula = 0x20,
  kW1Norm9999 = 0x40,
  kW1CompoundHash = 0x80,
  kW1CompoundLib = 0x100,
  kW1ArchiveLib = 0x200,
  kW1KeepStruct = 0x400,
  kW1ToV2000 = 0x800,       // without the SDFile copy
  kW1NewRiLabel = 0x1000,
  kW1MultilineCommentSdf = 0x2000,
  kW1Glycopep = 0x4000,
  kW1ShortRiLabel = 0x8000,
};
