// The per-input spectrum loop: reads the spectra of one input one by one,
// gives each its output ID, writes the text record (and, later, the library
// record), keeps the ID map, reports progress and honours cancel.
#pragma once

#include <cstdint>

struct ConversionJob;
struct OutputSpectrum;

// Result of translate_spectra for an input from which not a single spectrum
// could be read (empty, junk, no text): the input fails, but the later inputs
// of a merge are still converted.
inline constexpr int kNoSpectrumRead = -5;

// The second sentence of the messages that refuse output IDs above 65,535 in
// a library without the large format.
inline constexpr const char* kLargeLibraryHint =
    "IDs above 65,535 need the large library: convert again with -L to take these spectra.";

// 0 when the input ended, was cut at a limit or produced nothing (its spectra
// were all left out by the subset or a filter); -1 when the input cannot be
// converted at all; -4 after a stop (cancel, a write error, a read error, the
// rest of the input ignored at an error or at the ID limit of a library
// without the large format), logged as "Conversion of %s terminated."; a
// stopped input's library is not finished (the driver drops it).
// kNoSpectrumRead when no spectrum
// could be read from it. A failed write of the text output is reported with
// the system's reason and sets job.bTextWriteFailed; the spectra of this
// input then count as not converted (the driver takes them out of the file).
// The run's totals and the merge library's continuation go into the run's
// merge state, job.pMerge (engine/merge_state.h).
int translate_spectra(ConversionJob& job);

// The instrument name of an instrument code in the decimal-places message
// ("None", "IT", "Qtof", "QqQ", "Hcd", "IT-FT", "Unk", "Missing", else "Err").
const char* instrument_name(int code);
// An MS1 spectrum of an MS/MS run: no precursor, a precursor from 0.75 to
// 0.99, or a precursor key in 0x3C000000..0x3FFFFFFF.
bool is_ms1(const OutputSpectrum& out);
