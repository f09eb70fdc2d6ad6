// Writers of one converted spectrum as text: an MSP record, the data items
// of an SDFile record, or (through the same entry) a JCAMP-DX block.
#pragma once

#include <cstdint>

#include "engine/option_words.h"
#include "engine/spectrum_records.h"

struct TextFile;

enum TextOutputKind { kTextOutputMsp = 0, kTextOutputJcamp = 1, kTextOutputSdf = 2 };

// Writes one record; the peaks are the run's peak arrays (peak_count of
// them). Returns 1 when written, 0 when not.
int write_text_record(int kind, TextFile* stream, int32_t output_id, int32_t jcamp_entry, int peak_count,
                      OutputSpectrum* record, OutputSpectrum* edit_record, TextFile* edit_log,
                      const char* jcamp_name, const AccuratePeakText* annotated, const JobOptionWords* words);
