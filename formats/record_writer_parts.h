// Pieces shared by the MSP and SDFile record writers: the set tests of the
// record's values, the precursor comparison with the tagged "$:04" value,
// name values cut and spelled for output, the annotated-peak list and small
// unformatted writes into a TextFile.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/line_cleaning.h"
#include "formats/small_copy.h"

namespace record_writer {

// Longest name or synonym value written; a longer one is cut (and logged).
inline constexpr int kMaxValueLength = 511;
// Work room for a value with its Greek letter codes spelled out.
inline constexpr int kSpelledValueSize = 712;
// An annotated list longer than this many bytes is written even when it
// has fewer lines than the record has peaks.
inline constexpr int32_t kAnnotatedLengthAlways = 93333;

inline bool exact_mass_key_set(MassKey key) { return key != 0xFFFFFFFFu && key > 0x3FFFFFFFu; }
inline bool precursor_key_set(MassKey key) { return key != 0xFFFFFFFFu && key > 0x40000000u; }
inline int8_t record_charge(const OutputSpectrum* r) { return static_cast<int8_t>(r->abPrecState[3]); }
inline bool raw_tag_mode(const JobOptionWords* w) { return (w->nFlags[0] & kW0Msms2008Compat) != 0; }

// The record's precursor is the tagged "$:04" value (slot 3 present, and its
// key equals the record's key or the nominal value is 100 times it).
bool precursor_matches_tagged(const OutputSpectrum* r);
// Whether the output ID is written (ID line or item).
bool output_id_written(const JobOptionWords* w, int32_t output_id, uint32_t cas);
// std::to_chars of value in fixed notation with `precision` decimals (the
// text "%.*f" prints), quicker for the usual short values.
std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision);
// value with `decimals` places, trailing zeros and a trailing point dropped.
// Returns the length, 0 when it does not fit or is not a finite number.
int format_trimmed_double(char* buffer, int size, double value, int decimals);

// A name value ready for output: cut to 511 bytes (logged at level 3 with
// its segment number) and, for an untagged value while text input is not
// translated, with its Greek letter codes spelled out into work
// (kSpelledValueSize bytes). Returns the text and sets *out_length.
const char* prepare_name_value(const char* value, int length, bool untagged, int segment, char* work,
                               int* out_length);

// Number of lines of an annotated list (up to its empty line or its end).
int annotated_line_count(const AccuratePeakText* a);
// The annotated list is written in place of the peaks.
bool use_annotated_peaks(const JobOptionWords* w, const AccuratePeakText* a, int line_count, int peak_count);

inline void put(TextFile* f, const char* s, size_t n) {
  if (n) text_file_write(f, s, n);
}
inline void put(TextFile* f, const char* s) { put(f, s, std::strlen(s)); }
inline void put_char(TextFile* f, char c) { text_file_write(f, &c, 1); }

inline int decimal_digits(uint32_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}
// Decimal digits of v right-aligned in at least `width` characters ("%*u")
// into out (at least max(width, 10) bytes, not terminated); the count.
inline int format_uint_padded(char* out, uint32_t v, int width) {
  const int n = decimal_digits(v);
  const int total = n > width ? n : width;
  char* p = out + total;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (p > out) *--p = ' ';
  return total;
}
inline int format_uint(char* out, uint32_t v) { return format_uint_padded(out, v, 0); }
// label, the decimal digits of v ("%lld") and a LF.
void put_int_line(TextFile* f, const char* label, long long v);
// label, v with `decimals` places ("%.*f") and a LF.
void put_fixed_line(TextFile* f, const char* label, double v, int decimals);
// Characters from p up to the first NUL, or tab with kTab (or up to end).
// Eight bytes are tested at a time: a byte equal to 0 (or 9) shows in the
// word tests below, whose lowest hit is always the first such byte.
template <bool kTab>
inline size_t span_to_stop(const char* p, const char* end) {
  const char* s = p;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  while (end - s >= 8) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    uint64_t hit = (v - kOnes) & ~v;
    if constexpr (kTab) {
      const uint64_t t = v ^ (kOnes * '\t');
      hit |= (t - kOnes) & ~t;
    }
    hit &= kHigh;
    if (hit) return static_cast<size_t>(s - p) + static_cast<size_t>(__builtin_ctzll(hit) / 8);
    s += 8;
  }
#endif
  while (s < end && *s && (!kTab || *s != '\t')) ++s;
  return static_cast<size_t>(s - p);
}
inline size_t span_to_tab_or_nul(const char* p, const char* end) { return span_to_stop<true>(p, end); }
inline size_t span_to_nul(const char* p, const char* end) { return span_to_stop<false>(p, end); }
// Copies the text at p up to its NUL (or tab with kTab) to w and moves both
// past it, p to the NUL or tab; false when end comes first.
template <bool kTab>
inline bool copy_to_stop(char*& w, const char*& p, const char* end) {
  const size_t k = span_to_stop<kTab>(p, end);
  if (p + k >= end) return false;
  copy_small(w, p, k);
  w += k;
  p += k;
  return true;
}

// Converts whole plain lines "mz\tabund\0" at the start of text (length
// bytes) into "mz abund\n" in out, sixteen bytes at a time: such lines keep
// their length. It stops before the first line that is not of this form (no
// tab, a second tab, an empty line) or not wholly inside text, and after at
// most max_lines lines. Returns the bytes converted (a whole number of lines,
// as many written); *lines gets their count and *stop the offset up to which
// the text was looked at (where a retry is useless). out must hold length
// bytes.
size_t convert_plain_peak_lines(char* out, const char* text, size_t length, int max_lines, int* lines,
                                size_t* stop);

// The annotated lines from text to end converted into out: runs of plain
// lines by convert_plain_peak_lines, any other line by one_line(w, p), which
// converts the line at p into w, moves both past it and returns false (its
// bytes then are dropped) for a line without its NUL. The list ends after
// `lines` lines, at an empty line, at the end or at a line without its NUL;
// *counted (when given) gets the lines taken, as annotated_line_count counts
// them. Returns the bytes written.
template <class OneLine>
size_t convert_peak_lines(char* out, const char* text, const char* end, int lines, OneLine one_line,
                          int* counted = nullptr) {
  char* w = out;
  const char* p = text;
  const char* retry = text;  // where the sixteen-byte path is tried next
  int misses = 0;
  int i = 0;
  for (; i < lines && p < end && *p; ++i) {
    if (p >= retry) {
      int done = 0;
      size_t stop = 0;
      const size_t n = convert_plain_peak_lines(w, p, static_cast<size_t>(end - p), lines - i, &done, &stop);
      // After a miss the next try comes a block later; after two misses in
      // a row (a list of annotated lines) the lines go one by one.
      misses = n > 0 ? 0 : misses + 1;
      retry = misses >= 2 ? end : p + stop + 16;
      w += n;
      p += n;
      i += done;
      if (i >= lines || p >= end || !*p) break;
    }
    char* const line_start = w;
    if (!one_line(w, p)) {
      w = line_start;
      break;
    }
  }
  if (counted) *counted = i;
  return static_cast<size_t>(w - out);
}

// Writes the annotated peak section of a record straight into the file's
// buffer when the list is to be written (use_annotated_peaks): the header
// for its line count (header(out, lines) puts it and returns its length) and
// the converted lines (convert(out, text, end, lines, counted), as
// convert_peak_lines, with any closing bytes). The lines are converted and
// counted in one pass behind a header of the length it has for peak_count
// lines, which is moved when the count has more or fewer digits. Returns false, having
// written nothing, when the list is not written, is empty or is too large
// for the buffer; *lines then gets nothing.
using PeakHeaderWriter = size_t (*)(char* out, int lines);
using PeakLinesWriter = size_t (*)(char* out, const char* text, const char* end, int lines, int* counted);
bool write_annotated_in_place(TextFile* f, const AccuratePeakText* a, const JobOptionWords* w, int peak_count,
                              PeakHeaderWriter header, PeakLinesWriter convert, int* lines);

// A status line: each 0x92 as "'", trailing blanks left out.
void put_status_text(TextFile* f, const char* s);

}  // namespace record_writer
