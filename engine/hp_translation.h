// The spectrum loop of an HP/Agilent library folder: the folder's spectra
// are read by the loop itself, spectrum number by spectrum number (directory
// entry, peak record, normalisation, header record), and written to the
// text output (with the structure of its CAS number as MOL file or SDFile
// molfile block) and the library (with its structure in the library's
// structure files). Such an input has no output parts: any writer error
// ends it.
#pragma once

#include <cstdint>

#include "core/option_words.h"

struct ConversionJob;
struct SpectrumIds;

struct HpFileHeader;

// The spectrum count of the open folder of job.pHpLibrary, read from its
// FULL.D header (into *header when given): -1 after "Too many/few spectra"
// (none, more than 1,048,560, or a header that cannot be read) or, for a
// library without the large format, "Too many spectra" (more than 65,534
// with the next output ID, without a subset). The loop asks before it
// creates the output library, so that a refused folder leaves none.
int64_t check_hp_spectrum_count(ConversionJob& job, HpFileHeader* header = nullptr);

// What the loop did with the folder's spectra.
struct HpReadCounts {
  int32_t text = 0;            // records written to the text output
  int32_t library = 0;         // spectra stored in the output library
  int32_t last_output_id = 0;  // the last output ID given
  int64_t visited = 0;         // spectra whose records were read (not left out by an ID subset)
  int64_t unreadable = 0;      // of those, spectra whose peak or header record could not be read
};

// Reads the open folder of job.pHpLibrary. text_kind is the text writer's
// kind, progress_flags the loop's progress flags; *counts receives what was
// read and written. Returns 0 when the input ended, -1 when its spectrum
// count is refused (nothing was read) and -4 after a stop (cancel, a damaged
// directory, a write error; a spectrum the library refused is taken back
// whole).
int translate_hp_spectra(ConversionJob& job, const JobOptionWords& words, SpectrumIds& ids, int text_kind,
                         uint32_t progress_flags, HpReadCounts* counts);
