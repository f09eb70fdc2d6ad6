// Writers of one converted spectrum as text: an MSP record, the data items
// of an SDFile record, or (through the same entry) a JCAMP-DX block.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "formats/hooks.h"

struct TextFile;

enum TextOutputKind { kTextOutputMsp = 0, kTextOutputJcamp = 1, kTextOutputSdf = 2 };

// Writes one record with its peak_count peaks (m/z and abundance arrays, as
// the library writer takes them). Returns 1 when written, 0 when not.
int write_text_record(int kind, TextFile* stream, int32_t output_id, int32_t jcamp_entry, int peak_count,
                      const int32_t* mz, const int32_t* abund, OutputSpectrum* record, OutputSpectrum* edit_record,
                      TextFile* edit_log, const char* jcamp_name, const AccuratePeakText* annotated,
                      const JobOptionWords* words);

// The two record writers behind write_text_record (which first settles the
// precursor placeholder and the compound hash). The peaks are given as
// arrays; annotated may be null. Return 1 when written, 0 when the stream is
// missing or a write failed.
int write_msp_record(TextFile* stream, int32_t output_id, int peak_count, const int32_t* mz,
                     const int32_t* abund, const OutputSpectrum* record, const AccuratePeakText* annotated,
                     const JobOptionWords* words);
// The data items of an SDFile record, through "$$$$". With an edit-log
// record and stream the written record is compared with the edit-log record
// and a difference is logged. The record's comment is cut to the comment
// length limit less one.
int write_sdf_record(TextFile* stream, int32_t output_id, int peak_count, const int32_t* mz,
                     const int32_t* abund, OutputSpectrum* record, OutputSpectrum* edit_record,
                     TextFile* edit_log, const AccuratePeakText* annotated, const JobOptionWords* words);

// Start of the next " $$ "-separated segment of a names text at or after
// text, with its leading and trailing blanks skipped (tabs and other bytes
// below 30 are kept), and its length; empty segments are stepped over. At
// the end it returns the terminating NUL (length 0). Continue from the
// returned pointer plus the length.
const char* next_name_segment(const char* text, int* length);

// Compound hash text (kCompoundHashSize bytes) of a record: a 27-character
// InChIKey gets a 14-character suffix, "-c-Cnnnnnnnnnn" with the isomer
// designator c of the first name and a CAS number of 50000 up to the
// negative range, else "-c-Xhhhhhhhhhh" with hash_name of the name's
// comparison form (upper-cased, stripped by strip when given; without
// hash_name the key stays as it is). A complete 41-character hash stays; any
// other text becomes 41 blanks.
inline constexpr int kCompoundHashSize = 42;
void complete_compound_hash(char* hash, const char* names, uint32_t cas, HashNameFn hash_name,
                            StripNamePunctuationFn strip);

// Set when the run ignores extra data (RI, BP, MP) in comments; the
// conversion driver sets it for each run.
extern int g_bRunIgnoresExtraData;  // read: per-spectrum step, HP/Agilent reader, MSP writer, record builder

