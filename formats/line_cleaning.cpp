#include "formats/line_cleaning.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVADEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVADEL_ADDRESS_SANITIZER 1
#endif
// The block reads below may pass the text's end within its aligned block,
// which the address sanitizer reports: its builds take the bytewise way.
#if defined(__SSE2__) && !defined(MORVADEL_ADDRESS_SANITIZER)
#define MORVADEL_BLOCK_SCAN 1
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/string_utils.h"
#include "formats/char_translation.h"

namespace {

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the run of printable ASCII characters (0x20-0x7E) at text.
// Sixteen bytes are tested at a time while none of them is the NUL or
// another byte outside the run; a block is read only after the previous one
// held no NUL, and never past the 16-byte-aligned block holding the NUL, so
// no read leaves the text's memory page.
size_t printable_ascii_prefix(const char* text) {
  size_t n = 0;
#if defined(MORVADEL_BLOCK_SCAN)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i top = _mm_set1_epi8(0x7E);
  // Up to the first 16-byte boundary byte by byte, then aligned blocks.
  while ((reinterpret_cast<uintptr_t>(text + n) & 15) != 0) {
    const unsigned char c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c > 0x7E) return n;
    ++n;
  }
  for (;;) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(text + n));
    // As signed bytes, those below 0x20 (0x80 and up among them, and the
    // NUL) and 0x7F are outside the run.
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, top)));
    if (m) return n + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    n += 16;
  }
#else
  for (;; ++n) {
    const unsigned char c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c > 0x7E) return n;
  }
#endif
}

int pack_list(TextBlob* blob, const std::vector<std::string>& list) {
  int count = 0;
  size_t total = 0;
  for (const std::string& e : list) {
    const size_t len = std::strlen(e.c_str());  // an entry ends at its first NUL
    if (len == 0) continue;
    ++count;
    total += len;
  }
  const size_t size = total + static_cast<size_t>(count) + 1;
  char* block = static_cast<char*>(alloc_bytes(size));
  if (!block) return count;
  size_t at = 0;
  for (const std::string& e : list) {
    const size_t len = std::strlen(e.c_str());
    if (len == 0) continue;
    std::memcpy(block + at, e.c_str(), len + 1);
    at += len + 1;
  }
  block[at] = '\0';
  std::free(blob->pData);
  blob->pData = block;
  blob->nSize = static_cast<int32_t>(size);
  blob->nCount = count;
  return count;
}

}  // namespace

int clean_text(char* text, int keep_tabs) {
  // Printable ASCII stays where it is: the loop below starts at the first
  // byte that is not (usually the line end).
  int n = static_cast<int>(printable_ascii_prefix(text));
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + n; *p; ++p) {
    const unsigned char c = *p;
    if ((c >= 0x20 && c <= 0x7E) || is_name_letter_byte(c)) {
      text[n++] = static_cast<char>(c);
    } else if (c == '\r' || c == '\n') {
      continue;
    } else if (c == '\t') {
      text[n++] = keep_tabs ? '\t' : ' ';
    } else if (c == '\v' || c == '\f') {
      text[n++] = ' ';
    } else {
      ++g_anIgnoredChars[c];
    }
  }
  text[n] = '\0';
  return n;
}

int clean_line_keep_tabs(char* buffer, int size, LineSource* src, int keep_tabs) {
  if (!buffer || size <= 1 || !read_source_line(buffer, size, src)) return 0;
  clean_text(buffer, keep_tabs);
  return 1;
}

int clean_line(char* buffer, int size, LineSource* src) { return clean_line_keep_tabs(buffer, size, src, 0); }

int trim_trailing_blanks(char* text) {
  int n = static_cast<int>(std::strlen(text));
  while (n > 0 && is_white(static_cast<unsigned char>(text[n - 1]))) --n;
  text[n] = '\0';
  return n;
}

void tabs_to_blanks(char* buffer, int length) {
  if (length <= 0) return;
  const size_t n = strnlen(buffer, static_cast<size_t>(length));
  for (char* p = buffer; (p = static_cast<char*>(std::memchr(p, '\t', n - static_cast<size_t>(p - buffer))));)
    *p++ = ' ';
}

int next_token_value(char* out, const char* delimiters, int size) {
  if (!out || size <= 0) return 0;
  char* t = std::strtok(nullptr, delimiters);
  if (t) {
    while (*t == ' ' || *t == '\t') ++t;
  }
  if (!t || !*t) {
    out[0] = '\0';
    return 0;
  }
  copy_string_padded(out, t, static_cast<size_t>(size));
  return 1;
}

uint32_t parse_registry_number(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '-' || *p == '\t') ++p;
  uint64_t value = 0;
  for (; *p; ++p) {
    if (*p == '-') continue;
    if (*p < '0' || *p > '9') break;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) {
      log_message(2, "Registry number \"%.40s\" is too large; ignored\n", text);
      return 0;
    }
  }
  return static_cast<uint32_t>(value);
}

char* read_line_cr_aware(char* buffer, int length, LineSource* src) {
  if (!buffer || !src || length == 0) return nullptr;
  const int size = length < 0 ? -length : length;
  TextFile* f = src->stream;
  int64_t resume = -1;
  if (f) {
    // Look at the raw line first: a CR not followed by LF ends it. A CR is
    // never translated, so the first CR of the raw line is the first CR of
    // the line as read.
    const int64_t start = text_file_tell(f);
    int c;
    while ((c = text_file_getc(f)) >= 0 && c != '\r' && c != '\n') {
    }
    if (c == '\r') {
      const int64_t after_cr = text_file_tell(f);
      int nuls = 0;
      while ((c = text_file_getc(f)) == 0) ++nuls;
      if (c != '\n') resume = after_cr;
      else if (nuls > 0) resume = text_file_tell(f);
    }
    if (text_file_seek(f, start, SEEK_SET) != 0) return nullptr;
  }
  if (!read_source_line(buffer, length, src)) return nullptr;
  if (resume < 0) return buffer;
  // The line ends at that CR (normalisation may already have dropped it when
  // NUL bytes followed it).
  char* cr = std::strchr(buffer, '\r');
  size_t keep = cr ? static_cast<size_t>(cr - buffer) : std::strlen(buffer);
  if (keep + 1 < static_cast<size_t>(size)) {
    buffer[keep++] = '\n';
  }
  std::memset(buffer + keep, 0, static_cast<size_t>(size) - keep);
  text_file_seek(f, resume, SEEK_SET);
  if (src->list && src->position) src->position->text.assign(buffer, keep);
  return buffer;
}

int store_string_list(InputSpectrum* in, const std::vector<std::string>& list) { return pack_list(&in->ridata, list); }

int store_string_list2(InputSpectrum* in, const std::vector<std::string>& list) { return pack_list(&in->statusLines, list); }
