#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "engine/program_folders.h"
#include "formats/record_writers.h"

JobOptionWords build_option_words(const ConversionJob& j, bool text_written, bool library_written,
                                  bool no_eval_data, bool no_ridata) {
  uint32_t w0 = 0, w1 = 0;
  const uint32_t fl = j.nExactMzFlags;
  if (text_written && j.nTextType == kTextOutputMsp) w0 |= static_cast<uint32_t>(j.nMolLinkKind) & kW0MolLinkKindMask;
  if (j.bSdfRemAliases) w0 |= kW0SdfRemAliases;
  if (j.bCopySdf2Sdf) w0 |= kW0CopySdf2Sdf;
  if (j.bSdfSetKnownValences) w0 |= kW0SetValences;
  if (j.bSdfSetAllValences) w0 |= kW0SetValences | kW0ValenceAllAtoms;
  if (j.bSdfClearKnownValences) w0 |= kW0ClearValences;
  if (j.bSdfClearAllValences) w0 |= kW0ClearValences | kW0ValenceAllAtoms;
  if (j.bMwFromFormula) w0 |= kW0MwFromFormula;
  if (j.bKeepIds) w0 |= kW0KeepIds;
  if (j.bIncludeSynonyms) w0 |= kW0IncludeSynonyms;
  if (j.bMsmsIncNames) w0 |= kW0MsmsIncNames;
  if (j.bNewIds) w0 |= kW0NewIds;
  if (text_written && j.nTextType == kTextOutputSdf) w0 |= kW0SdfTextOutput;
  if (j.bKeepZeroAbund) w0 |= kW0KeepZeroAbund;
  if (j.bKeepHpAbund && !library_written) w0 |= kW0KeepHpAbundNoLibrary;
  if (fl & kExactMzText) w0 |= kW0ExactMzText;
  if (j.bAllowNoPeaks) w0 |= kW0AllowNoPeaks;
  if (j.bByPrecursorOrder) w0 |= kW0PrecursorOrder;
  if (fl & kExactMzPrecursorIndex) w0 |= kW0PrecursorIndex;
  if (fl & kExactMzShortBinary) w0 |= kW0ExactMzShortBinary;
  if (j.bMsmsSpectra) w0 |= kW0MsmsSpectra;
  if (fl & kExactMzPrecursorNonInteger) w0 |= kW0PrecursorNonInteger;
  if (fl & kExactMzPrecursorNonIntegerV2) w0 |= kW0PrecursorNonIntegerV2;
  if (fl & kExactMzSortByIntensity) w0 |= kW0ExactMzSortByIntensity;
  if (fl & kExactMzPrecursorNonIntegerV3) w0 |= kW0PrecursorNonIntegerV3;
  if (fl & kExactMzCompressText) w0 |= kW0ExactMzCompressText;
  if (fl & kExactMzMinimalSet) w0 |= kW0MinimalSet;
  if (j.bMsms2008Compat) w0 |= kW0Msms2008Compat;
  if (j.bCom2Tag) w0 |= kW0Com2Tag;
  if (j.bKeepAccuratePeakMz && (fl & kExactMzText)) w0 |= kW0KeepAccuratePeakMz;
  if (j.bPepIncNames) w0 |= kW0PepIncNames;

  if (j.bNoInChIKeys) w1 |= kW1NoInChIKeys;
  if (j.bTab4QC) w1 |= kW1Tab4QC;
  if (j.bIgnoreStatus || (j.nInputType == kInputUserLibrary && no_eval_data)) w1 |= kW1IgnoreStatus;
  if (j.bIgnoreRiData || (j.nInputType == kInputUserLibrary && no_ridata)) w1 |= kW1IgnoreRiData;
  if (j.bIsotopesInFormula) w1 |= kW1IsotopesInFormula;
  if (j.bNorm9999) w1 |= kW1Norm9999;
  if (j.nCompoundHash) w1 |= kW1CompoundHash;
  if (j.nCompoundLib) w1 |= kW1CompoundLib;
  if (j.nArchiveLib) w1 |= kW1ArchiveLib;
  if (j.bKeepStruct) w1 |= kW1KeepStruct;
  if (j.bToV2000 && !j.bCopySdf2Sdf) w1 |= kW1ToV2000;
  if (j.bNewRiLabel) w1 |= kW1NewRiLabel;
  if (j.bMultilineCommentSdf) w1 |= kW1MultilineCommentSdf;
  if (j.bGlycopep) w1 |= kW1Glycopep;
  if (j.bShortRiLabel) w1 |= kW1ShortRiLabel;
  return JobOptionWords{{w0, w1}};
}
