// Filling the spectrum extra data from texts: precursor fields of comments
// ("Mz_exact=", "Parent=", "Charge=", MS-stage texts), tagged synonyms
// ("$:00", "$:03", "$:04", "$:21", "$:26", "$:27", "$:30"), precursor-type
// charges, arrows of msN pathways, and the trimmed printing of an m/z.
#pragma once

#include <cstdint>

#include "core/spec_extra.h"

// Results of apply_tagged_synonym.
inline constexpr int kTagApplied = 0x40;        // a tagged synonym, nothing taken
inline constexpr int kTagTookPrecursor = 0x41;
inline constexpr int kTagTookCharge = 0x42;
inline constexpr int kTagTookSequence = 0x44;
inline constexpr int kTagTookMods = 0x48;

// Precursor fields of a comment-like text of `length` characters: bit 1 when
// a precursor m/z slot (0-2) was filled, bit 2 when the "Charge=" slot was
// set. Number texts are copied into the work buffer (a number that does not
// fit is not taken).
int parse_precursor_fields(const char* text, int length, SpecExtra* extra, char* work, int work_size);

// The trailing "n+" / "n-" of a precursor type (blanks and points after it
// ignored); a bare sign means 1; no sign gives 0. length < 0: up to the NUL.
int charge_from_precursor_type(const char* text, int length);

// Applies one tagged synonym (a leading " $$ " is skipped; the value ends at
// the next " $$ " or the NUL). 0 when the text is not a tagged synonym.
int apply_tagged_synonym(const char* synonym, SpecExtra* extra);
// The same for a tag code and the value that follows the tag.
int apply_tagged_value(int code, const char* value, SpecExtra* extra);

// The stage N (2-16) of the first valid " msN" text with its N - 1 precursor
// values; the last value's m/z, decimals and text length go out. 0 when
// there is none (m/z 0).
int find_ms_stage(const char* text, int length, double* mz, int* decimals, int* mz_length);

// Position of the first "=>" or "->", or length when there is none.
int find_arrow(const char* text, int length);
// Number of arrows; the text after the last arrow (the whole text when none).
int find_last_arrow_part(const char* text, int length, const char** part, int* part_length);

// The value of the first "key=" field of a comment whose key stands at the
// text start or after a blank: a quoted value without its quotes (to the
// closing quote, or the end), else up to the next blank. Both fields that
// are read this way ("Precursor_type=" and "inst=") are delimited by blanks
// alone: comments reach them with their tabs already turned into blanks.
// ignore_case: the key is matched without regard to letter case. Null when
// there is no such field.
const char* find_comment_field_value(const char* text, const char* key, bool ignore_case, int* length);
// The value of "Precursor_type=" (letter case as written).
const char* find_precursor_type(const char* text, int* length);

// The tagged synonym with this tag at the start of the names text or right
// after " $$ " (length 0: up to the NUL); span_length runs to the next " $$ "
// or the end. Null when there is none.
const char* find_tagged_synonym(const char* names, int length, const char* tag, int* span_length);
inline char* find_tagged_synonym(char* names, int length, const char* tag, int* span_length) {
  return const_cast<char*>(find_tagged_synonym(static_cast<const char*>(names), length, tag, span_length));
}

// Prints value with at most min(max_decimals, key_decimals of its MassKey)
// decimals, then drops trailing zeros while more than min_decimals remain
// and a trailing point. Returns the text length, 0 when it does not fit or
// the value has no MassKey (not above 0, or 2^24 and more).
int format_mz_trimmed(char* buffer, int size, double value, int min_decimals, int max_decimals);

// A number text made of digits and points: its value, decimals (digits after
// the first point) and length. 0 when the text does not start with such a
// number; the number ends at the first other character.
int scan_mz_number(const char* text, int length, double* value, int* decimals);
