/*
 * Condenses a job's settings into two 32-bit flag words, where some bits also depend on which
 * outputs are written, on the input type or on a second setting.
 */
#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "engine/option_table.h"
#include "engine/program_folders.h"
#include "formats/record_writers.h"

JobOptionWords build_option_words(const ConversionJob& j, bool text_written, bool library_written,
                                  bool no_eval_data, bool no_ridata) {
  // The bits of plain options, then those with conditions of their own.
  uint32_t words[2] = {0, 0};
  set_option_word_bits(j, words);
  uint32_t &w0 = words[0], &w1 = words[1];
  const uint32_t fl = j.nExactMzFlags;
  // The link kind is a small number, not a flag; the mask keeps it from spilling into neighbouring
  // bits, and without MSP text it adds nothing.
  if (text_written && j.nTextType == kTextOutputMsp) w0 |= static_cast<uint32_t>(j.nMolLinkKind) & kW0MolLinkKindMask;
  if (j.bNewIds) w0 |= kW0NewIds;
  if (text_written && j.nTextType == kTextOutputSdf) w0 |= kW0SdfTextOutput;
  // One set of words serves both outputs, so a run that writes a library and a text drops this
  // option for the text too.
  if (j.bKeepHpAbund && !library_written) w0 |= kW0KeepHpAbundNoLibrary;
  if (fl & kExactMzText) w0 |= kW0ExactMzText;
  if (j.bByPrecursorOrder) w0 |= kW0PrecursorOrder;
  if (fl & kExactMzPrecursorIndex) w0 |= kW0PrecursorIndex;
  if (fl & kExactMzShortBinary) w0 |= kW0ExactMzShortBinary;
  if (fl & kExactMzPrecursorNonInteger) w0 |= kW0PrecursorNonInteger;
  if (fl & kExactMzPrecursorNonIntegerV2) w0 |= kW0PrecursorNonIntegerV2;
  if (fl & kExactMzSortByIntensity) w0 |= kW0ExactMzSortByIntensity;
  if (fl & kExactMzPrecursorNonIntegerV3) w0 |= kW0PrecursorNonIntegerV3;
  if (fl & kExactMzCompressText) w0 |= kW0ExactMzCompressText;
  if (fl & kExactMzMinimalSet) w0 |= kW0MinimalSet;
  if (j.bKeepAccuratePeakMz && (fl & kExactMzText)) w0 |= kW0KeepAccuratePeakMz;

  // The caller's no_eval_data and no_ridata count only for user library input; for other inputs
  // the job's own settings decide.
  if (j.bIgnoreStatus || (j.nInputType == kInputUserLibrary && no_eval_data)) w1 |= kW1IgnoreStatus;
  if (j.bIgnoreRiData || (j.nInputType == kInputUserLibrary && no_ridata)) w1 |= kW1IgnoreRiData;
  // Copying SDF to SDF takes precedence: with both settings on, the V2000 bit stays clear.
  if (j.bToV2000 && !j.bCopySdf2Sdf) w1 |= kW1ToV2000;
  return JobOptionWords{{w0, w1}};
}
