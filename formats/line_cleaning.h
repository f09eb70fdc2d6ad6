// Small line routines shared by the text readers: reading and cleaning a
// line, trailing-blank trimming, tab replacement, the next token of a
// tokenised line, registry-number parsing, the JCAMP-DX line reader that
// treats a lone carriage return as a line end, and the packing of the two
// string lists of a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/line_source.h"

struct InputSpectrum;

// The eleven Latin-1 letters that names keep besides printable ASCII
// (0xE0 alpha ... 0xFC eta; see spell_greek_letters).
inline bool is_name_letter_byte(unsigned char c) {
  switch (c) {
    case 0xE0: case 0xE1: case 0xE3: case 0xE5: case 0xE6: case 0xE7:
    case 0xEA: case 0xEB: case 0xEE: case 0xF1: case 0xFC:
      return true;
    default:
      return false;
  }
}

// Reads the next line of src into buffer (size bytes) and cleans it:
// printable ASCII and the eleven Latin-1 name letters stay, CR and LF are
// dropped, a tab stays when keep_tabs is set (else it becomes a blank), other
// white space becomes a blank, every other byte is dropped and counted in
// g_anIgnoredChars. Returns 1 when a line was read, 0 at the end.
int clean_line_keep_tabs(char* buffer, int size, LineSource* src, int keep_tabs);
int clean_line(char* buffer, int size, LineSource* src);
// Cleans a text in place as above; returns its new length.
int clean_text(char* text, int keep_tabs);

// Removes trailing white space; returns the new length.
int trim_trailing_blanks(char* text);
// Turns every tab of the first length bytes into a blank.
void tabs_to_blanks(char* buffer, int length);
// Continues the caller's strtok tokenisation of a line: the next token up to
// the delimiters, leading blanks and tabs skipped, into out (at most
// size - 1 characters); returns 1, or empties out and returns 0.
int next_token_value(char* out, const char* delimiters, int size);

// Skips leading blanks, "-" and tabs, keeps the following digits (dropping
// "-" between them) up to the first other character, and returns their
// decimal value ("50-00-0" gives 50000). A value above 4,294,967,295 is
// logged and treated as absent (0).
uint32_t parse_registry_number(const char* text);
// CAS numbers -50,000,000 to -1 are stored as the unsigned values from
// kFirstNegativeCas (0xFD050F80) up; they carry no check digit.
inline constexpr uint32_t kMaxNegativeCas = 50000000;  // the largest n of a CAS number -n
inline constexpr uint32_t kFirstNegativeCas = 0u - kMaxNegativeCas;
static_assert(kFirstNegativeCas == 0xFD050F80u);
inline bool cas_is_negative(uint32_t cas) { return cas >= kFirstNegativeCas; }

// One line of a JCAMP-DX file: a carriage return that is not followed by a
// line feed ends the line (it is cut there, ending in LF) and the file is
// repositioned just after it (and after a line feed that follows a run of
// NUL bytes). Returns buffer, or null at the end.
char* read_line_cr_aware(char* buffer, int length, LineSource* src);

// Pack the non-empty entries of a list into the record's RIDATA block /
// status block (each entry with its NUL, then one more NUL). Return the
// number of non-empty entries; the record is unchanged when allocation fails.
int store_string_list(InputSpectrum* in, const std::vector<std::string>& list);
int store_string_list2(InputSpectrum* in, const std::vector<std::string>& list);
