// Small text routines shared by every reader and writer: bounded copies,
// bounded substring searches, in-place replacement inside fixed buffers,
// Greek-letter spelling and blank squeezing of names, m/z key parsing, the
// CAS check digit, the no-name test and zeroed allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/mass_keys.h"

// Copies at most size - 1 characters and zero-fills the rest of the size
// bytes, so the destination is always terminated and fully defined.
// Returns 1, or 0 when a pointer is null or size is 0.
int copy_string_padded(char* dst, const char* src, size_t size);
// Copies at most size - 1 characters and a NUL (size must be at least 1);
// the bytes after the NUL are left as they are. A null src copies "".
// Returns the number of characters copied.
size_t copy_bounded(char* dst, size_t size, std::string_view src);
inline size_t copy_bounded(char* dst, size_t size, const char* src) {
  return copy_bounded(dst, size, src ? std::string_view(src, strnlen(src, size)) : std::string_view());
}

// Case-blind search (ASCII letters); an empty pattern matches at the start.
const char* str_icase_find(const char* text, const char* pattern);
// Matches that lie wholly within the first n characters only.
const char* strn_icase_find(const char* text, const char* pattern, size_t n);
const char* strn_find(const char* text, const char* pattern, size_t n);
inline char* str_icase_find(char* text, const char* pattern) {
  return const_cast<char*>(str_icase_find(static_cast<const char*>(text), pattern));
}
inline char* strn_icase_find(char* text, const char* pattern, size_t n) {
  return const_cast<char*>(strn_icase_find(static_cast<const char*>(text), pattern, n));
}
inline char* strn_find(char* text, const char* pattern, size_t n) {
  return const_cast<char*>(strn_find(static_cast<const char*>(text), pattern, n));
}

// Replaces old_len bytes at `at` (inside text, whose length is used) by
// new_text. Returns 0, or -1 (nothing changed) when the result would not fit
// into capacity - 1 characters.
int replace_in_buffer(char* text, int used, int capacity, char* at, int old_len, const char* new_text,
                      int new_len);

// Replaces every occurrence of find while the whole text stays shorter than
// limit; the first occurrence that would not fit ends the operation. The
// search continues after each inserted text. Returns the number replaced.
int replace_all_bounded(char* text, const char* find, const char* replacement, size_t limit);

// Spells the eleven Greek-letter bytes of a name (0xE0 ".alpha." ...).
void spell_greek_letters(char* name, size_t limit);

// A names text holds the main name, then each synonym after this separator.
inline constexpr char kNamesSeparator[] = " $$ ";
inline constexpr int kNamesSeparatorLength = 4;

// True at the end of the text, or at a blank that begins a run of blanks whose
// last blank starts " $$ ".
bool at_name_end(const char* p);
// Trims, squeezes white-space runs to one blank (two before a name-ending
// "#"); returns the new length.
int squeeze_name_spaces(char* name);

// Parses a number of at least 1 (below 2^24) holding a "." and stores its
// MassKey. Returns 1 when a key was stored, else 0.
int parse_mz_key_decimal(const char* text, MassKey* key);
// Same without the "." requirement.
int parse_mz_key(const char* text, MassKey* key);

// Non-zero when the CAS number's check digit is wrong (0 passes).
int is_bad_cas(uint32_t cas);
// True for an empty name and for "<No Name>" / "[No name]" in any letter case.
bool is_no_name(const char* name);

// count * size zeroed bytes (null on overflow or failure); free with free().
void* alloc_zeroed(size_t count, size_t size);
// size bytes, not filled (null on failure); free with free().
void* alloc_bytes(size_t size);

// Test seam: the next `n` allocations through alloc_zeroed/alloc_bytes succeed
// and the one after fails (once). A negative n switches the seam off.
void alloc_fail_after_for_test(int n);
