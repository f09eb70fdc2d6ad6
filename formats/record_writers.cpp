#include "formats/record_writers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chem/mw_checks.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "formats/compound_names.h"
#include "formats/jcamp_dx_writer.h"
#include "formats/record_writer_parts.h"
#include "platform/ascii.h"

int g_bRunIgnoresExtraData = 0;


namespace {

static_assert(kNamesSeparatorLength == 4 && kNamesSeparator[0] == ' ' && kNamesSeparator[1] == '$' &&
              kNamesSeparator[2] == '$' && kNamesSeparator[3] == ' ');
// The names separator " $$ " starts at p (tested byte by byte, so that no
// byte after a NUL is read).
inline bool at_separator(const char* p) { return p[0] == ' ' && p[1] == '$' && p[2] == '$' && p[3] == ' '; }

}  // namespace

const char* next_name_segment(const char* text, int* length) {
  const char* p = text;
  for (;;) {
    if (at_separator(p)) {
      p += kNamesSeparatorLength;
    } else if (*p == ' ') {
      ++p;
    } else if (p > text && p[-1] == ' ' && p[0] == '$' && p[1] == '$' && (p[2] == ' ' || p[2] == '\0')) {
      // A separator sharing its blank with the one before (" $$ $$ ").
      p += p[2] ? 3 : 2;
    } else {
      break;
    }
  }
  // The segment ends at the next separator: found from its '$' signs (the
  // library search), else at the end of the text.
  const char* end = p;
  for (;;) {
    const char* q = std::strchr(end, '$');
    if (!q) {
      end += std::strlen(end);
      break;
    }
    if (q > p && at_separator(q - 1)) {
      end = q - 1;
      break;
    }
    end = q + 1;
  }
  while (end > p && end[-1] == ' ') --end;
  *length = static_cast<int>(end - p);
  return p;
}

void complete_compound_hash(char* hash, const char* names, uint32_t cas, HashNameFn hash_name,
                            StripNamePunctuationFn strip) {
  if (!hash) return;
  const size_t len = strnlen(hash, kCompoundHashSize);
  if (len == static_cast<size_t>(kCompoundHashSize - 1)) return;  // complete already
  if (len != static_cast<size_t>(kInchiKeyLength)) {
    std::memset(hash, ' ', kCompoundHashSize - 1);
    hash[kCompoundHashSize - 1] = '\0';
    return;
  }
  int name_length = 0;
  const char* name = next_name_segment(names ? names : "", &name_length);
  char first[kNameBufferSize];
  if (name_length > kNameMaxLength) name_length = kNameMaxLength;
  std::memcpy(first, name, static_cast<size_t>(name_length));
  first[name_length] = '\0';
  char form[kNameBufferSize];
  const char designator = split_isomer_designator(first, form, sizeof form);
  char suffix[24];
  if (cas > 49999 && !cas_is_negative(cas)) {
    std::snprintf(suffix, sizeof suffix, "-%c-C%010u", designator, cas);
  } else {
    if (!hash_name) return;
    for (char* p = form; *p; ++p) *p = ascii::to_upper(*p);
    if (strip) strip(form);
    std::snprintf(suffix, sizeof suffix, "-%c-X%010X", designator, hash_name(form));
  }
  // The suffix is 14 characters: with the key 41, as the buffer holds.
  std::memcpy(hash + len, suffix, kCompoundHashSize - 1 - len);
  hash[kCompoundHashSize - 1] = '\0';
}

namespace record_writer {

bool precursor_matches_tagged(const OutputSpectrum* r) {
  const SpecExtra& e = r->specExtra;
  if (!has_precursor_slot(&e, kPrecTagged)) return false;
  const double tagged = e.precursor_mz[kPrecTagged];
  if (precursor_key_set(r->uPrecMzKey) && r->uPrecMzKey == mass_to_key(tagged)) return true;
  return r->nPrecMz100 > 99 && std::fabs(static_cast<double>(r->nPrecMz100) - 100.0 * tagged) <= 0.0001;
}

bool output_id_written(const JobOptionWords* w, int32_t output_id, uint32_t cas) {
  if (output_id == 0) return false;
  const uint32_t link = w->nFlags[0] & kW0MolLinkKindMask;
  return link == 1 || (link == 3 && cas == 0) || (w->nFlags[0] & (kW0KeepIds | kW0NewIds)) != 0;
}

std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision) {
  // |value| x 10^precision rounded to a whole number gives the digits, unless
  // the product lies so near a half that its own rounding could have moved
  // it across (or is a tie): those, large values and any other precision get
  // the general formatting. The sign stays for a value that rounds to zero,
  // as "%.*f" keeps it.
  static constexpr double kScale[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (precision >= 0 && precision <= 9 && last - first >= 32) {
    const double scaled = std::fabs(value) * kScale[precision];
    if (scaled < 1e15) {  // also false for NaN
      const uint64_t whole = static_cast<uint64_t>(scaled);
      const double fraction = scaled - static_cast<double>(whole);
      if (std::fabs(fraction - 0.5) > scaled * 0x1p-50 + 0x1p-60) {
        uint64_t digits = whole + (fraction > 0.5 ? 1 : 0);
        char text[24];
        int n = 0;
        do {
          text[n++] = static_cast<char>('0' + digits % 10);
          digits /= 10;
        } while (digits);
        while (n <= precision) text[n++] = '0';
        char* p = first;
        if (std::signbit(value)) *p++ = '-';
        while (n > precision) *p++ = text[--n];
        if (precision > 0) {
          *p++ = '.';
          while (n > 0) *p++ = text[--n];
        }
        return {p, std::errc()};
      }
    }
  }
  return std::to_chars(first, last, value, std::chars_format::fixed, precision);
}

int format_trimmed_double(char* buffer, int size, double value, int decimals) {
  if (size <= 0 || !std::isfinite(value)) return 0;
  // The same text as "%.*f", without the formatter.
  const std::to_chars_result r = to_chars_fixed(buffer, buffer + size - 1, value, decimals < 0 ? 6 : decimals);
  const int n = static_cast<int>(r.ptr - buffer);
  if (r.ec != std::errc() || n <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  int end = n;
  if (std::memchr(buffer, '.', static_cast<size_t>(n))) {
    while (end > 0 && buffer[end - 1] == '0') --end;
    if (end > 0 && buffer[end - 1] == '.') --end;
  }
  buffer[end] = '\0';
  return end;
}

const char* prepare_name_value(const char* value, int length, bool untagged, int segment, char* work,
                               int* out_length) {
  if (length > kMaxValueLength) {
    log_message(3, "Synonym %d len=%d truncated to %d characters |%.*s|\n", segment, length, kMaxValueLength,
                kMaxValueLength, value);
    length = kMaxValueLength;
  }
  *out_length = length;
  if (!untagged || g_bTranslateTextInput) return value;
  bool coded = false;
  for (int i = 0; i < length && !coded; ++i) coded = static_cast<unsigned char>(value[i]) >= 0x7F;
  if (!coded) return value;
  std::memcpy(work, value, static_cast<size_t>(length));
  work[length] = '\0';
  expand_greek_codes(work, kSpelledValueSize);
  *out_length = static_cast<int>(std::strlen(work));
  return work;
}

namespace {

// Bits set in a 16-bit mask (without a library call where the processor
// has no instruction for it).
inline int bits_set16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

#if defined(__SSE2__)
// The sum of the two 64-bit lanes of counts.
inline int sum_of_lanes(__m128i sums) {
  return static_cast<int>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

}  // namespace

namespace {

// Lines of the annotated list in text[0..length) (see annotated_line_count).
int count_annotated_lines(const char* chars, size_t length) {
  if (length == 0) return 0;
  // Every line ends with a NUL; the list ends at an empty line (a NUL right
  // after a line's NUL, or one at the start) or at a line without its NUL.
  // So the count is the number of NULs up to the first one that the end or
  // another NUL follows.
  const unsigned char* const text = reinterpret_cast<const unsigned char*>(chars);
  if (text[0] == 0) return 0;
  int count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the NULs of a block and those one byte on. The
  // NULs are summed as bytes of one (psadbw) in two 64-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i sums = zero;
  for (; i + 17 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
    const __m128i is_nul = _mm_cmpeq_epi8(v, zero);
    const unsigned pair = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(is_nul, _mm_cmpeq_epi8(w, zero))));
    if (pair) {
      // The list ends in this block: its NULs up to the first of the pair.
      const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(is_nul));
      const unsigned upto = (2u << __builtin_ctz(pair)) - 1u;
      return sum_of_lanes(sums) + bits_set16(nul & upto);
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(is_nul, one), zero));
  }
  count = sum_of_lanes(sums);
#endif
  for (; i < length; ++i) {
    if (text[i] != 0) continue;
    ++count;
    if (i + 1 >= length || text[i + 1] == 0) break;
  }
  return count;
}

}  // namespace

int annotated_line_count(const AccuratePeakText* a) {
  if (!a || a->nLength <= 0) return 0;
  return count_annotated_lines(a->achText, static_cast<size_t>(a->nLength));
}

size_t convert_plain_peak_lines(char* out, const char* text, size_t length, int max_lines, int* lines,
                                size_t* stop) {
  size_t i = 0;
  int count = 0;
#if defined(__SSE2__)
  // Tabs and NULs alternate, starting with a tab, exactly when every line
  // has one tab. The running parity of these bytes (a prefix XOR of their
  // mask, flipped when an odd number came before) is 1 at a tab and 0 at a
  // NUL of well-formed lines. A tab becomes a blank (+23), a NUL a LF (+10).
  const __m128i zero = _mm_setzero_si128();
  const __m128i tab_byte = _mm_set1_epi8('\t');
  const __m128i tab_step = _mm_set1_epi8(' ' - '\t');
  const __m128i nul_step = _mm_set1_epi8('\n');
  const __m128i one = _mm_set1_epi8(1);
  __m128i sums = zero;  // NULs of the blocks converted, in two 64-bit lanes
  unsigned parity = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i is_nul = _mm_cmpeq_epi8(v, zero);
    const __m128i is_tab = _mm_cmpeq_epi8(v, tab_byte);
    const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(is_nul));
    const unsigned tab = static_cast<unsigned>(_mm_movemask_epi8(is_tab));
    const unsigned special = nul | tab;
    unsigned x = special;
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x = (x ^ (0u - parity)) & 0xFFFFu;
    if ((x & special) != tab) break;
    const __m128i step = _mm_or_si128(_mm_and_si128(is_tab, tab_step), _mm_and_si128(is_nul, nul_step));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(v, step));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(is_nul, one), zero));
    parity = x >> 15;
  }
  count = sum_of_lanes(sums);
#endif
  *stop = i + 16 < length ? i + 16 : length;
  // The converted lines end at the last NUL of the blocks, or at the NUL of
  // line max_lines when there are more.
  size_t converted = 0;
  if (count > max_lines) {
    count = max_lines < 0 ? 0 : max_lines;
    for (int n = 0; n < count; ++n)
      converted += static_cast<size_t>(static_cast<const char*>(std::memchr(text + converted, 0, i - converted)) -
                                       (text + converted)) + 1;
  } else if (count > 0) {
    converted = static_cast<size_t>(static_cast<const char*>(memrchr(text, 0, i)) - text) + 1;
  }
  *lines = count;
  return converted;
}

bool write_annotated_in_place(TextFile* f, const AccuratePeakText* a, const JobOptionWords* w, int peak_count,
                              PeakHeaderWriter header, PeakLinesWriter convert, int* lines) {
  if (!a || a->nLength <= 0 || !(w->nFlags[0] & kW0ExactMzText)) return false;
  const size_t length = static_cast<size_t>(a->nLength);
  // A counted line holds a byte besides its NUL, so there are at most
  // length / 2 lines, each growing by up to two bytes; the header takes less
  // than 128.
  constexpr size_t kHeaderRoom = 128;
  const size_t room = kHeaderRoom + 2 * length + 32;
  if (room > kTextFileBuffer) return false;
  char* const out = text_file_reserve(f, room);
  if (!out) return false;
  char head[kHeaderRoom];
  const size_t predicted = header(head, peak_count);
  char* const body = out + predicted;
  const char* const text = a->achText;
  int count = 0;
  const size_t m = convert(body, text, text + length, a->nLength, &count);
  if (count <= 0 || !use_annotated_peaks(w, a, count, peak_count)) return false;
  const size_t h = header(head, count);
  if (h != predicted) std::memmove(out + h, body, m);
  std::memcpy(out, head, h);
  text_file_commit(f, h + m);
  *lines = count;
  return true;
}

void put_int_line(TextFile* f, const char* label, long long v) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v);
  *r.ptr = '\n';
  put(f, label);
  put(f, text, static_cast<size_t>(r.ptr + 1 - text));
}

void put_fixed_line(TextFile* f, const char* label, double v, int decimals) {
  // The same text as "%.*f", without the formatter.
  char text[400];
  const std::to_chars_result r = to_chars_fixed(text, text + sizeof text - 1, v, decimals < 0 ? 6 : decimals);
  if (r.ec != std::errc()) {
    const int n = std::snprintf(text, sizeof text, "%.*f\n", decimals, v);
    put(f, label);
    put(f, text, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1));
    return;
  }
  *r.ptr = '\n';
  put(f, label);
  put(f, text, static_cast<size_t>(r.ptr + 1 - text));
}

bool use_annotated_peaks(const JobOptionWords* w, const AccuratePeakText* a, int line_count, int peak_count) {
  if (!(w->nFlags[0] & kW0ExactMzText) || !a) return false;
  return line_count >= peak_count || a->nLength > kAnnotatedLengthAlways;
}

void put_status_text(TextFile* f, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) == 0x92) {
      put(f, s + from, i - from);
      put_char(f, '\'');
      from = i + 1;
    }
  }
  put(f, s + from, n - from);
}

}  // namespace record_writer

int write_text_record(int kind, TextFile* stream, int32_t output_id, int32_t jcamp_entry, int peak_count,
                      const int32_t* mz, const int32_t* abund, OutputSpectrum* record, OutputSpectrum* edit_record,
                      TextFile* edit_log, const char* jcamp_name, const AccuratePeakText* annotated,
                      const JobOptionWords* words) {
  if (!record || !words) return 0;
  check_formula_vs_record_structure(record, words);

  // A precursor that is expected but has no usable value becomes the 0.75
  // placeholder, so that the record still counts as a product-ion spectrum.
  if (precursor_below_placeholder(record->nPrecMz100, record->uPrecMzKey) &&
      ((words->nFlags[0] & kW0KeepAccuratePeakMz) || (record->specExtra.spectrum_flags & kSpecFlagsKindStated)))
    give_precursor_placeholder(&record->nPrecMz100, &record->uPrecMzKey, &record->specExtra);

  if (words->nFlags[1] & kW1CompoundHash)
    complete_compound_hash(record->COMPOUND_HASH, record->szNames, record->nCas, g_pfnHashName,
                           g_pfnStripNamePunctuation);

  if (peak_count < 0) peak_count = 0;
  if (peak_count > kMaxPeaks) peak_count = kMaxPeaks;
  switch (kind) {
    case kTextOutputMsp:
      return write_msp_record(stream, output_id, peak_count, mz, abund, record, annotated, words);
    case kTextOutputJcamp:
      return write_jacamp_dx_spec(stream, jcamp_entry, peak_count, mz, abund, record, jcamp_name, annotated, words);
    case kTextOutputSdf:
      return write_sdf_record(stream, output_id, peak_count, mz, abund, record, edit_record, edit_log, annotated,
                              words);
    default:
      return 0;
  }
}
