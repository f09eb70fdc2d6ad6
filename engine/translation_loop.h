// The per-input spectrum loop: reads the spectra of one input one by one,
// gives each its output ID, writes the text record (and, later, the library
// record), keeps the ID map, reports progress and honours cancel.
#pragma once

#include <cstdint>

struct ConversionJob;
struct OutputSpectrum;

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

// The instrument name of an instrument code in the decimal-places message
// ("None", "IT", "Qtof", "QqQ", "Hcd", "IT-FT", "Unk", "Missing", else "Err").
const char* instrument_name(int code);
// An MS1 spectrum of an MS/MS run: no precursor, a precursor from 0.75 to
// 0.99, or a precursor key in 0x3C000000..0x3FFFFFFF.
bool is_ms1(const OutputSpectrum& out);
