#include "formats/text_encoding.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/line_source.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/char_translation.h"
#include "formats/compound_names.h"

namespace {

// Code points of the Windows-1252 bytes 0x80-0x9F (0 where the byte has none).
constexpr uint16_t kWin1252Specials[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Greek letters of UTF-8 input and the dotted names of their single-byte
// codes (the codes that names keep).
struct GreekCodePoint {
  uint32_t code_point;
  const char* name;
};
constexpr GreekCodePoint kGreekCodePoints[] = {
    {0x03B1, ".alpha."}, {0x03B2, ".beta."},  {0x03D0, ".beta."},    {0x03B3, ".gamma."},
    {0x03B4, ".delta."}, {0x03B5, ".epsilon."}, {0x03F5, ".epsilon."}, {0x03B7, ".eta."},
    {0x03BC, ".mu."},    {0x03C0, ".pi."},    {0x03C3, ".sigma."},   {0x03C2, ".sigma."},
    {0x03C9, ".omega."}, {0x0394, ".DELTA."},
};

bool has_bom(const unsigned char* p, size_t n) { return n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF; }

// Offset of the first byte that may need more than a copy: LF, CR, 0x7F or
// any byte from 0x80 up; n when none.
inline size_t scan_plain(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i top = _mm_set1_epi8(0x7E);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                     _mm_cmpgt_epi8(v, top));  // signed: only 0x7F
    const int m = _mm_movemask_epi8(hit) | _mm_movemask_epi8(v);  // sign bits: 0x80 and up
    if (m) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char b = p[i];
    if (b == '\n' || b == '\r' || b >= 0x7F) break;
  }
  return i;
}

// The same when some bytes below 0x7F are translated too.
inline size_t scan_table(const unsigned char* p, size_t n, const CharTransView& v) {
  size_t i = 0;
  for (; i < n; ++i) {
    const unsigned char b = p[i];
    if (b == '\n' || b == '\r' || b >= 0x7F || v.cls[b]) break;
  }
  return i;
}

}  // namespace

int utf8_decode(const unsigned char* p, size_t n, uint32_t* cp) {
  if (n == 0) return -1;
  const unsigned char b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int len;
  uint32_t c;
  uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2; c = b & 0x1Fu; min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3; c = b & 0x0Fu; min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4; c = b & 0x07u; min = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= n) return -1;
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3Fu);
    // Overlong forms, surrogates and values above U+10FFFF show by the
    // second byte already.
    if (i == 1) {
      if (len == 3 && b == 0xE0 && p[1] < 0xA0) return 0;
      if (len == 3 && b == 0xED && p[1] >= 0xA0) return 0;
      if (len == 4 && b == 0xF0 && p[1] < 0x90) return 0;
      if (len == 4 && b == 0xF4 && p[1] >= 0x90) return 0;
    }
  }
  if (c < min) return 0;
  *cp = c;
  return len;
}

const GreekLetterCode* greek_letter_of(uint32_t cp) {
  if (cp < 0x0394 || cp > 0x03F5) return nullptr;
  for (const GreekCodePoint& g : kGreekCodePoints) {
    if (g.code_point != cp) continue;
    for (const GreekLetterCode& c : g_aGreekLetterCodes)
      if (std::strcmp(c.name, g.name) == 0) return &c;
  }
  return nullptr;
}

int code_point_to_byte(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  if (cp <= 0xFF) return -1;  // C1 controls
  for (int i = 0; i < 32; ++i)
    if (kWin1252Specials[i] == cp) return 0x80 + i;
  return -1;
}

namespace {

// UTF-16 without a mark: ASCII characters leave a NUL in one byte of each
// pair and none in the other. A sample of NUL bytes only (a device such as
// /dev/zero) is no text at all.
uint8_t detect_utf16_by_nuls(const unsigned char* data, size_t n) {
  const size_t pairs = n / 2;
  if (pairs < 2) return 0;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    even += data[i] == 0;
    odd += data[i + 1] == 0;
  }
  if (odd * 10 >= pairs * 3 && even * 20 <= pairs) return kEncodingUtf16Le;
  if (even * 10 >= pairs * 3 && odd * 20 <= pairs) return kEncodingUtf16Be;
  return 0;
}

}  // namespace

uint8_t detect_text_encoding(const unsigned char* data, size_t n, bool complete) {
  if (has_bom(data, n)) return kEncodingUtf8 | kEncodingBom;
  const bool nul = std::memchr(data, 0, n) != nullptr;
  // FF FE 00 00 marks UTF-32, which is not read.
  if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE && !(n >= 4 && data[2] == 0 && data[3] == 0))
    return kEncodingUtf16Le | kEncodingBom;
  if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF) return kEncodingUtf16Be | kEncodingBom;
  if (nul) {
    const uint8_t utf16 = detect_utf16_by_nuls(data, n);
    return utf16 ? utf16 : static_cast<uint8_t>(kEncodingSingleByte | kEncodingHasNul);
  }
  bool multi = false;
  size_t i = 0;
  while (i < n) {
    const size_t run = scan_plain(data + i, n - i);
    i += run;
    if (i >= n) break;
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    const int len = utf8_decode(data + i, n - i, &cp);
    if (len < 0) return (complete || !multi) ? kEncodingSingleByte : kEncodingUtf8;
    if (len == 0) return kEncodingSingleByte;
    multi = true;
    i += static_cast<size_t>(len);
  }
  return multi ? kEncodingUtf8 : kEncodingSingleByte;
}

bool has_cr_line_ends(const unsigned char* data, size_t n) {
  return n > 0 && std::memchr(data, '\r', n) != nullptr && std::memchr(data, '\n', n) == nullptr;
}

void decide_text_encoding(TextFile* f, bool quiet) {
  if (!f || f->encoding != kEncodingUndecided) return;
  uint8_t enc = kEncodingSingleByte;
  unsigned char* sample = static_cast<unsigned char*>(std::malloc(kEncodingSample));
  if (sample) {
    size_t got = 0;
    while (got < kEncodingSample) {
      const ssize_t r = ::pread(f->fd, sample + got, kEncodingSample - got, static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    enc = detect_text_encoding(sample, got, got < kEncodingSample);
    if (has_cr_line_ends(sample, got)) enc |= kEncodingCrLines;
    std::free(sample);
  }
  f->encoding = enc;
  if (quiet) return;
  const uint8_t form = enc & kEncodingForm;
  const char* name = form == kEncodingUtf8      ? "UTF-8"
                     : form == kEncodingUtf16Le ? "UTF-16 little-endian"
                     : form == kEncodingUtf16Be ? "UTF-16 big-endian"
                                                : "single-byte (Windows-1252)";
  log_message(4, "Text input encoding: %s%s\n", name, (enc & kEncodingBom) ? " (byte-order mark)" : "");
  if (enc & kEncodingCrLines) log_message(4, "Text input line ends: CR alone\n");
}

namespace {

// Stores one character read: its replacement text (len bytes) or, without
// one, the byte itself. A text that does not fit is left for the next read
// (false), except at the start of a line, where as much as fits is stored so
// that reading always moves on.
bool store_character(char* dst, size_t room, size_t* n, const char* text, int len, int byte) {
  size_t out = static_cast<size_t>(len);
  if (out > room - *n) {
    if (*n > 0) return false;
    out = room;
  }
  if (text)
    std::memcpy(dst + *n, text, out);
  else
    dst[*n] = static_cast<char>(byte);
  *n += out;
  return true;
}

// The UTF-8 lead byte of a code point: dropped characters are counted under
// it, as a UTF-8 file counts them.
unsigned char utf8_lead_byte(uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp < 0x800) return static_cast<unsigned char>(0xC0 | (cp >> 6));
  if (cp < 0x10000) return static_cast<unsigned char>(0xE0 | (cp >> 12));
  return static_cast<unsigned char>(0xF0 | (cp >> 18));
}

// One line of a UTF-16 file: code units decoded (surrogate pairs joined,
// unpaired ones dropped), CR LF read as LF, every character then handled as
// a decoded UTF-8 character is. Positions stay byte offsets of the file.
int read_utf16_line(char* dst, int max, TextFile* f, long* first_cr) {
  const bool big_endian = (f->encoding & kEncodingForm) == kEncodingUtf16Be;
  auto unit_at = [big_endian](const unsigned char* p) {
    return big_endian ? static_cast<uint32_t>(p[0] << 8 | p[1]) : static_cast<uint32_t>(p[1] << 8 | p[0]);
  };
  if ((f->encoding & kEncodingBom) && text_file_tell(f) == 0 && text_file_ensure(f, 2) >= 2 &&
      unit_at(f->buf + f->pos) == 0xFEFF)
    f->pos += 2;
  const bool translate = g_bTranslateTextInput != 0;
  const CharTransView& view = char_trans_view();
  const size_t room = static_cast<size_t>(max);
  size_t n = 0;
  bool consumed = false;
  while (n < room) {
    const size_t have = text_file_ensure(f, 4);
    if (have < 2) {
      if (have == 1) {  // an odd byte at the end is no character
        ++f->pos;
        consumed = true;
      }
      break;
    }
    const unsigned char* p = f->buf + f->pos;
    uint32_t cp = unit_at(p);
    size_t seq = 2;
    if (cp >= 0xD800 && cp <= 0xDBFF && have >= 4 && unit_at(p + 2) >= 0xDC00 && unit_at(p + 2) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit_at(p + 2) - 0xDC00);
      seq = 4;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      f->pos += seq;  // an unpaired surrogate
      consumed = true;
      continue;
    }
    if (cp == '\n' || cp == '\r') {
      consumed = true;
      if (cp == '\r' && have >= 4 && unit_at(p + 2) == '\n') {
        dst[n++] = '\n';
        f->pos += 4;
        break;
      }
      if (cp == '\r' && *first_cr < 0) *first_cr = static_cast<long>(n);
      dst[n++] = static_cast<char>(cp);
      f->pos += 2;
      if (cp == '\n') break;
      continue;
    }
    int byte = code_point_to_byte(cp);
    const char* text = nullptr;
    int len = 1;
    if (byte < 0) {
      text = hex_entity_text(cp, &len);
      if (!text) {
        ++g_anIgnoredChars[utf8_lead_byte(cp)];
        f->pos += seq;
        consumed = true;
        continue;
      }
    } else if (translate && view.cls[byte]) {
      text = view.text[byte];
      len = view.len[byte];
    }
    if (!store_character(dst, room, &n, text, len, byte)) break;
    f->pos += seq;
    consumed = true;
  }
  return consumed ? static_cast<int>(n) : -1;
}

}  // namespace

int read_text_line(char* dst, int max, TextFile* f, long* first_cr) {
  *first_cr = -1;
  if (!f || max <= 0) return -1;
  if (f->encoding == kEncodingUndecided) decide_text_encoding(f);
  const uint8_t form = f->encoding & kEncodingForm;
  if (form == kEncodingUtf16Le || form == kEncodingUtf16Be) return read_utf16_line(dst, max, f, first_cr);
  const bool utf8 = form == kEncodingUtf8;
  // The mark is dropped wherever the file is read from its start.
  if ((f->encoding & kEncodingBom) && text_file_tell(f) == 0 && text_file_ensure(f, 3) >= 3 &&
      has_bom(f->buf + f->pos, 3))
    f->pos += 3;

  const bool cr_lines = (f->encoding & kEncodingCrLines) != 0;
  const bool translate = g_bTranslateTextInput != 0;
  const CharTransView& view = char_trans_view();
  const bool plain_scan = !translate || view.low_plain;
  if (!translate && !utf8 && !cr_lines) {
    // Bytes pass unchanged: straight from the file buffer.
    const size_t n = text_file_read_line(f, dst, static_cast<size_t>(max), first_cr);
    return n == 0 ? -1 : static_cast<int>(n);
  }

  const size_t room = static_cast<size_t>(max);
  size_t n = 0;
  bool consumed = false;
  while (n < room) {
    if (f->pos >= f->lim && !text_file_fill(f)) break;
    const unsigned char* p = f->buf + f->pos;
    const size_t avail = f->lim - f->pos;
    const size_t want = avail < room - n ? avail : room - n;
    // Runs of bytes that pass unchanged are copied whole.
    const size_t run = plain_scan ? scan_plain(p, want) : scan_table(p, want, view);
    if (run > 0) {
      std::memcpy(dst + n, p, run);
      n += run;
      f->pos += run;
      consumed = true;
      continue;
    }
    const unsigned char b = *p;
    if (b == '\r' && cr_lines) {
      // A lone CR ends the line (a LF right after it belongs to the same end).
      ++f->pos;
      if (text_file_ensure(f, 1) >= 1 && f->buf[f->pos] == '\n') ++f->pos;
      dst[n++] = '\n';
      consumed = true;
      break;
    }
    if (b == '\n' || b == '\r') {
      if (b == '\r' && *first_cr < 0) *first_cr = static_cast<long>(n);
      dst[n++] = static_cast<char>(b);
      ++f->pos;
      consumed = true;
      if (b == '\n') break;
      continue;
    }
    // One character: a byte, or a UTF-8 sequence.
    size_t seq = 1;
    int byte = b;
    const char* text = nullptr;
    int len = 1;
    if (utf8 && b >= 0x80) {
      size_t have = avail;
      if (have < 4) {
        have = text_file_ensure(f, 4);
        p = f->buf + f->pos;
      }
      uint32_t cp;
      const int sl = utf8_decode(p, have, &cp);
      if (sl > 0) {
        seq = static_cast<size_t>(sl);
        byte = code_point_to_byte(cp);
        if (byte < 0) {
          text = hex_entity_text(cp, &len);
          if (!text) {
            // A Greek letter: with translation its dotted name (the record
            // stays ASCII), else its single-byte code, which names keep as
            // it stands (not as the Windows-1252 letter of that byte).
            if (const GreekLetterCode* g = greek_letter_of(cp)) {
              if (translate) {
                text = g->name;
                len = static_cast<int>(std::strlen(g->name));
              } else {
                byte = g->code;
              }
            }
          }
          if (!text && byte < 0) {
            // Neither a byte, a dictionary entry nor a Greek letter: dropped
            // and counted by its code point.
            count_ignored_code_point(cp);
            f->pos += seq;
            consumed = true;
            continue;
          }
        }
      }
      // An invalid or cut sequence: the lead byte is read as a single byte.
    }
    if (byte >= 0) {
      if (translate && view.cls[byte]) {
        text = view.text[byte];
        len = view.len[byte];
      } else {
        text = nullptr;
        len = 1;
      }
    }
    if (!store_character(dst, room, &n, text, len, byte)) break;
    f->pos += seq;
    consumed = true;
  }
  if (!consumed) return -1;
  return static_cast<int>(n);
}

int take_printable_line(char* dst, int max, TextFile* f) {
  const uint8_t form = f->encoding & kEncodingForm;
  if ((form != kEncodingSingleByte && form != kEncodingUtf8) || max <= 0) return -1;
  if ((f->encoding & kEncodingBom) && text_file_tell(f) == 0) return -1;  // the mark is dropped there
  if (g_bTranslateTextInput && !char_trans_view().low_plain) return -1;
  const unsigned char* p = f->buf + f->pos;
  size_t avail = f->lim - f->pos;
  if (avail > static_cast<size_t>(max)) avail = static_cast<size_t>(max);
  // One pass finds the first byte that is not printable and copies the ones
  // before it.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i top = _mm_set1_epi8(0x7E);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i tab_to_blank = _mm_set1_epi8('\t' ^ ' ');
  for (; i + 16 <= avail; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i tabs = _mm_cmpeq_epi8(v, tab);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(v, _mm_and_si128(tabs, tab_to_blank)));
    // As signed bytes, 0x80 and up are below 0x20 too.
    const __m128i other = _mm_andnot_si128(tabs, _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, top)));
    const int m = _mm_movemask_epi8(other);
    if (m) {
      i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
      break;
    }
  }
#endif
  for (; i < avail; ++i) {
    const unsigned char c = p[i];
    if (c == '\t') {
      dst[i] = ' ';
      continue;
    }
    if (c < 0x20 || c > 0x7E) break;
    dst[i] = static_cast<char>(c);
  }
  if (i >= avail || p[i] != '\n') return -1;
  dst[i] = '\0';
  f->pos += i + 1;
  return static_cast<int>(i);
}

void install_text_input_reading() {
  g_pfnReadTextLine = read_text_line;
  g_pfnReadTranslatedChar = read_translated_char;
}

void remove_text_input_reading() {
  g_pfnReadTextLine = nullptr;
  g_pfnReadTranslatedChar = nullptr;
}
