// The spectrum loop of an HP/Agilent library folder: the folder's spectra
// are read by the loop itself, spectrum number by spectrum number (directory
// entry, peak record, normalisation, header record), and written to the
// text output. Such an input has no output parts: any writer error ends it.
#pragma once

#include <cstdint>

#include "core/option_words.h"

struct ConversionJob;
struct SpectrumIds;

// Reads the open folder of job.pHpLibrary. text_kind is the text writer's
// kind, progress_flags the loop's progress flags. *text_count and
// *library_count receive the number of records written to the text output
// and stored in the open output library, *last_output_id the last output ID.
// Returns 0 when the input ended, -1 when its spectrum count is refused
// (nothing was read) and -4 after a stop (cancel, a damaged directory, a
// write error; a spectrum the library refused is taken back whole).
int translate_hp_spectra(ConversionJob& job, const JobOptionWords& words, SpectrumIds& ids, int text_kind,
                         uint32_t progress_flags, int32_t* text_count, int32_t* library_count,
                         int32_t* last_output_id);
