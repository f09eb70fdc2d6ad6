// Building the LibraryRecord of one output spectrum (userlib/library_record.h
// gives the layout): the compound-hash suffix, the name, structure link block,
// formula, packed peaks (at most 800), comment with its "|BP:..|MP:..|RI:..|"
// extra text, trailer items, and the synonyms, tagged ones first, as many as
// the record and the synonym limit hold.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/spectrum_records.h"

namespace userlib {

// What build_library_record reads; record_build_input fills it from an
// OutputSpectrum.
struct RecordBuildInput {
  // Peaks: m/z ascending (sorted here when they are not), abundances at most 999.
  int peak_count = 0;
  const uint32_t* mz = nullptr;
  const uint32_t* abund = nullptr;
  // Names text (kNamesSize bytes): rewritten to the stored names.
  char* names = nullptr;
  const char* formula = "";
  int32_t compound_id = 0;
  // Compound hash (42 bytes, may be null): with kW1CompoundHash a 27-character
  // InChIKey gets its 14-character suffix, a 41-character hash stays, any
  // other text becomes 41 blanks.
  char* compound_hash = nullptr;
  // Comment (kCommentSize bytes): cut to the comment limit less one.
  char* comment = nullptr;
  const RiBpMpBlock* ri = nullptr;  // null: no extra text
  int32_t structure_number = 0;
  JobOptionWords words{};
  int32_t precursor_code = 0;         // 100 x precursor m/z
  MassKey exact_precursor_key = 0;
  MassKey exact_mass_key = 0;
  const uint8_t* precursor_block = nullptr;  // 8 bytes; byte 3 the charge byte (may be null)
  uint8_t instrument = 32;            // 32: none
  PepData* pep = nullptr;             // charge 0: reset to zeros with kind 1 (may be null)
  const SpecExtra* extra = nullptr;   // may be null
  int capacity = 0;                   // longest record; 0: g_nMaxRecLen
};

struct RecordBuildResult {
  int length = 0;          // record bytes
  int packed_peaks = 0;    // peaks stored (at most 800)
  int names_count = 0;     // the name and every synonym kept
  int comment_offset = 0;  // the comment inside the record
};

// The build input of an output record: its peaks, names, formula, compound
// id and hash, comment, RI/BP/MP block, precursor and exact-mass keys,
// precursor block, instrument code, peptide data and extra data.
RecordBuildInput record_build_input(OutputSpectrum* record, const JobOptionWords& words, int32_t structure_number);

// Builds the record into out (capacity + 1 bytes), whose first 18 bytes are
// the header the caller wrote (put_record_header). Returns the record length,
// or -2 when it does not fit (logged: "Data record for ... is too long") or
// the peaks cannot be reduced.
int build_library_record(const RecordBuildInput& in, uint8_t* out, RecordBuildResult* result = nullptr);

// Keeps the `keep` most abundant of count peaks, in place and in m/z order:
// the abundance of rank `keep` is the threshold; every peak above it stays,
// and of the peaks equal to it those nearest the high-m/z end. Returns the
// new count (count when it is not above keep), or -1 when no work room could
// be had.
int reduce_peaks(int count, uint32_t* mz, uint32_t* abund, int keep);

// "|BP:v|MP:v|RI:v|" of the set values (BP and MP with 2 decimals, RI with 3,
// trailing zeros dropped) into out (out_size bytes, terminated): its length,
// 0 when no value is set, or -1 when an item does not fit. The RI/BP/MP hook
// of the MSP writer (g_pfnMakeExtraComment).
int make_extra_comment(const RiBpMpBlock* block, char* out, int out_size);
// Appends "|" (unless the text ends with one), label and value to the text of
// `length` characters in out: the new length, or -1 when it does not fit.
int append_number_text(char* out, int out_size, int length, const char* label, double value, int decimals);
// Appends extra (extra_length) to the comment (length characters, buffer of
// at least limit + 1 bytes) so that the result has at most limit characters:
// after a blank unless the comment ends with one, the comment's end cut to
// make room (*cut gets the characters cut). Returns the new length, or -1
// when the extra text alone is longer than limit.
int append_extra_text(char* comment, int length, const char* extra, int extra_length, int limit, int* cut);

// The retention-index items of a "$:29" value (length bytes): the items of
// label class "S", else of "MNPV", else of "U" (one per class), written with
// their label names converted (convert_ri_labels direction) into out
// (out_size bytes). The rest of the value goes into ignored (ignored_size
// bytes, may be null). Returns the number of items, 0 when none was found.
int parse_ri_values(const char* value, int length, int direction, char* out, int out_size, char* ignored,
                    int ignored_size);

}  // namespace userlib
