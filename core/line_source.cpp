#include "core/line_source.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/string_utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


int line_source_seek(LineSource* src, const LineSourcePos* pos) {
  if (src->stream) {
    if (text_file_seek(src->stream, pos->offset, SEEK_SET) != 0) return -1;
    if (src->list) {
      // The lines read after the save are forgotten: they will be read again.
      src->position = pos->position;
      src->list->remove_after(pos->position);
    }
    return 0;
  }
  src->position = pos->position;
  return 0;
}

namespace {

// Replaces every entity that `lookup` knows, starting at `lead`, skipping a
// replacement that would overflow the buffer.
void expand_entities(char* buffer, int size, char lead, int entity_len, LookupEntityFn lookup) {
  int used = static_cast<int>(std::strlen(buffer));
  char* p = buffer;
  while ((p = std::strchr(p, lead)) != nullptr) {
    const char* text = nullptr;
    int len = 0;
    const int room_left = used - static_cast<int>(p - buffer);
    if (room_left >= entity_len && lookup(p, &text, &len) == 1 && text && len >= 0 &&
        replace_in_buffer(buffer, used, size, p, entity_len, text, len) == 0) {
      used += len - entity_len;
      p += len;
    } else {
      ++p;
    }
  }
}

inline long find_cr(const char* text, size_t len) {
  const void* cr = std::memchr(text, '\r', len);
  return cr ? static_cast<long>(static_cast<const char*>(cr) - text) : -1;
}

// normalize_line_end on a text whose length is known; first_cr is -1 when
// the text holds no CR (nothing to do). Only the CR that ends the text
// matters: CR LF becomes LF, a CR at the end of the buffer is joined with a
// following LF or dropped, and a CR inside the line stays. Returns the new
// length.
size_t normalize_known(char* text, size_t len, long first_cr, TextFile* file) {
  if (first_cr < 0 || len == 0) return len;
  if (len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') {
    text[len - 2] = '\n';
    text[len - 1] = '\0';
    return len - 1;
  }
  if (text[len - 1] != '\r') return len;
  const int next = file ? text_file_getc(file) : -1;
  if (next == '\n') {
    text[len - 1] = '\n';
    return len;
  }
  text[len - 1] = '\0';
  if (next >= 0) text_file_ungetc(next, file);
  return len - 1;
}

// After normalisation: the line holds a LF (then it is its last character)
// or a CR.
inline bool holds_line_end(const char* text, size_t len, long first_cr) {
  if (len > 0 && text[len - 1] == '\n') return true;
  if (first_cr >= 0 && static_cast<size_t>(first_cr) < len) return true;
  return std::memchr(text, '\n', len) != nullptr;
}

// strnlen for the short texts of lines, without a library call: sixteen
// bytes a step (the last step overlaps the one before).
inline size_t text_length(const char* text, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0;; i += 16) {
      if (i + 16 > n) i = n - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
      if (m) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
      if (i + 16 >= n) return n;
    }
  }
#endif
  size_t i = 0;
  while (i < n && text[i] != '\0') ++i;
  return i;
}

// A line is text: it ends at its first NUL byte. The bytes after it up to
// the line end were read with it and are dropped; `ended` says whether the
// text as read held its line end, so that the next line is not taken for the
// rest of an overlong one.
int cut_at_nul(char* buffer, int n, long* first_cr, bool* ended) {
  *ended = holds_line_end(buffer, static_cast<size_t>(n), *first_cr);
  const int text_len = static_cast<int>(text_length(buffer, static_cast<size_t>(n)));
  if (text_len < n) {
    std::memset(buffer + text_len, 0, static_cast<size_t>(n - text_len));
    n = text_len;
    *first_cr = find_cr(buffer, static_cast<size_t>(n));
  } else {
    *ended = false;  // decided after normalisation, as for any line
  }
  return n;
}

// Reads one line: returns its length, or -1 at the end (nothing read).
// first_cr receives the offset of the first CR of the line, or -1.
int read_file_line_len(char* buffer, int size, TextFile* file, long* first_cr, bool* ended) {
  *first_cr = -1;
  *ended = false;
  if (size <= 1 || !file) return -1;
  int n;
  if (g_pfnReadTextLine) {
    n = g_pfnReadTextLine(buffer, size - 1, file, first_cr);
    if (n < 0) return -1;
    buffer[n] = '\0';
  } else if (!g_pfnReadTranslatedChar) {
    n = static_cast<int>(text_file_read_line(file, buffer, static_cast<size_t>(size - 1), first_cr));
    if (n == 0) return -1;
    buffer[n] = '\0';

  } else {
    n = 0;
    bool any = false;
    while (n < size - 1) {
      const int r = g_pfnReadTranslatedChar(buffer + n, size - 1 - n, file);
      if (r < 0) break;
      any = true;
      const bool lf = std::memchr(buffer + n, '\n', static_cast<size_t>(r)) != nullptr;
      n += r;
      if (lf) break;
    }
    if (!any) return -1;
    buffer[n] = '\0';
    *first_cr = find_cr(buffer, static_cast<size_t>(n));
  }
  if (g_pfnLookupHexEntity || g_pfnLookupLetterEntity) {
    if (g_pfnLookupHexEntity) expand_entities(buffer, size, '&', 6, g_pfnLookupHexEntity);
    if (g_pfnLookupLetterEntity) expand_entities(buffer, size, '$', 2, g_pfnLookupLetterEntity);
    n = static_cast<int>(std::strlen(buffer));
    *first_cr = find_cr(buffer, static_cast<size_t>(n));
  }
  n = cut_at_nul(buffer, n, first_cr, ended);
  return n;
}


}  // namespace

char* read_file_line(char* buffer, int size, TextFile* file) {
  long cr;
  bool ended;
  return read_file_line_len(buffer, size, file, &cr, &ended) < 0 ? nullptr : buffer;
}

void normalize_line_end(char* text, TextFile* file) {
  if (!text) return;
  const size_t len = std::strlen(text);
  normalize_known(text, len, find_cr(text, len), file);
}

namespace {

// The work of read_source_line and read_source_line_text: the next line into
// buffer (|length| bytes), or -1 at the end. With zero_tail the whole buffer
// after the line is zero-filled; without it only the terminating NUL is
// written after the line (the bytes behind it keep whatever they held).
int read_line_into(char* buffer, int length, LineSource* src, bool zero_tail) {
  if (!buffer || !src || length == 0) return -1;
  const int size = length < 0 ? -length : length;
  if (!src->stream) {
    if (zero_tail) std::memset(buffer, 0, static_cast<size_t>(size));
    if (!src->list || !src->position) {
      if (!zero_tail) buffer[0] = '\0';
      return -1;
    }
    const std::string& line = src->position->text;
    const size_t n = line.size() < static_cast<size_t>(size - 1) ? line.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    src->position = src->position->next;
    // A list line holding a NUL ends there, as it would in a zeroed buffer.
    return static_cast<int>(strnlen(buffer, n));
  }
  // Zero-filling the part after the line gives the same buffer as filling
  // the whole of it first, at a fraction of the cost for short lines.
  const bool direct =
      (g_pfnReadTextLine || !g_pfnReadTranslatedChar) && !g_pfnLookupHexEntity && !g_pfnLookupLetterEntity;
  if (!direct) std::memset(buffer, 0, static_cast<size_t>(size));
  long cr;
  int n;
  bool ended = false;  // a line cut at a NUL held its line end
  if (direct) {
    // Straight from the file buffer (through the line hook when one is set).
    if (size <= 1) {
      n = -1;
    } else if (g_pfnReadTextLine) {
      n = g_pfnReadTextLine(buffer, size - 1, src->stream, &cr);
    } else {
      n = static_cast<int>(text_file_read_line(src->stream, buffer, static_cast<size_t>(size - 1), &cr));
      if (n == 0) n = -1;
    }
  } else {
    n = read_file_line_len(buffer, size, src->stream, &cr, &ended);
  }
  if (n < 0) {
    if (direct) {
      if (zero_tail)
        std::memset(buffer, 0, static_cast<size_t>(size));
      else
        buffer[0] = '\0';
    }
    return -1;
  }
  if (direct) {
    n = cut_at_nul(buffer, n, &cr, &ended);
    if (zero_tail)
      std::memset(buffer + n, 0, static_cast<size_t>(size - n));
    else
      buffer[n] = '\0';
  }
  const size_t len = normalize_known(buffer, static_cast<size_t>(n), cr, src->stream);
  if (src->list) src->position = src->list->add_tail(std::string_view(buffer, len));
  if (length > 0 && !ended && !holds_line_end(buffer, len, cr)) {
    // Overlong line: the rest is read in pieces; the list keeps it whole.
    char piece[64];
    for (;;) {
      std::memset(piece, 0, sizeof piece);
      long pcr;
      bool piece_ended;
      const int m = read_file_line_len(piece, static_cast<int>(sizeof piece), src->stream, &pcr, &piece_ended);
      if (m < 0) break;
      const size_t plen = normalize_known(piece, static_cast<size_t>(m), pcr, src->stream);
      if (src->list && src->position) src->position->text.append(piece, plen);
      if (piece_ended || holds_line_end(piece, plen, pcr)) break;
    }
  }
  return static_cast<int>(len);
}

}  // namespace

char* read_source_line(char* buffer, int length, LineSource* src) {
  return read_line_into(buffer, length, src, true) < 0 ? nullptr : buffer;
}

int read_source_line_text(char* buffer, int length, LineSource* src) {
  return read_line_into(buffer, length, src, false);
}

int insert_m_end_line(LineSource* src) {
  if (!src || !src->stream || !src->list || !src->position) return 0;
  src->list->insert_after(src->position, "M  END\n");
  return 1;
}

int line_source_printf(LineSource* src, const char* format, ...) {
  // The text is formatted into a heap buffer that may grow to 31,872 bytes.
  constexpr int kMaxBuffer = 31872;
  int size = 128;
  char* text = static_cast<char*>(alloc_zeroed(static_cast<size_t>(size), 1));
  if (!text) return -1;
  int len;
  for (;;) {
    va_list ap;
    va_start(ap, format);
    len = std::vsnprintf(text, static_cast<size_t>(size), format, ap);
    va_end(ap);
    if (len < 0) {
      std::free(text);
      return -1;
    }
    if (len < size) break;
    if (len + 1 > kMaxBuffer) {
      std::free(text);
      return -1;
    }
    size = (len + 1 + 127) / 128 * 128;  // the size the 128-byte steps reach
    std::free(text);
    text = static_cast<char*>(alloc_zeroed(static_cast<size_t>(size), 1));
    if (!text) return -1;
  }
  int rc = len;
  if (src->stream && text_file_write(src->stream, text, static_cast<size_t>(len)) != static_cast<size_t>(len))
    rc = -1;
  if (rc >= 0 && src->list) src->position = src->list->add_tail(std::string_view(text, static_cast<size_t>(len)));
  std::free(text);
  return rc;
}
