// The per-input spectrum loop: reads the spectra of one input one by one,
// gives each its output ID, writes the text record (and, later, the library
// record), keeps the ID map, reports progress and honours cancel.
#pragma once

#include <cstdint>

struct ConversionJob;

// 0 when the input ended, was cut at a limit or produced nothing; -1 when
// the input cannot be converted at all; -4 after a stop (cancel, a write
// error), logged as "Conversion of %s terminated.".
int translate_spectra(ConversionJob& job);

// Totals of a run (several inputs of a merge add up).
struct RunTotals {
  int32_t nTextCount = 0;
  int32_t nLibraryCount = 0;
  int32_t nMaxOutputId = 0;
};
extern RunTotals g_runTotals;
