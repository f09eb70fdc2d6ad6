// A buffered file with 64-bit positions: the stream of a LineSource. Reading
// fills a large buffer with read(2) and hands out bytes and lines straight
// from it (no per-character library calls); a seek that stays inside the
// buffered bytes only moves the read position, so re-reading after a saved
// position is cheap. Writing is buffered the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct TextFile;

// Watches the reading of a file (the run's input): called before each read
// from the system and when a blocked read is interrupted by a signal. It
// reports progress by position and returns true when the run is to stop; the
// file then reads as ended from that point on and `stopped` is set, so a
// reader anywhere inside a record, a long stretch of junk or an endless device
// returns at once.
using TextFileWatch = bool (*)(TextFile* f, void* arg);

struct TextFile {
  int fd = -1;
  unsigned char* buf = nullptr;
  size_t cap = 0;      // buffer size
  size_t pos = 0;      // next byte to read (read mode)
  size_t lim = 0;      // valid bytes in the buffer (read mode)
  size_t wlen = 0;     // pending bytes to write (write mode)
  int64_t base = 0;    // file offset of buf[0]
  bool writing = false;
  bool eof = false;
  bool error = false;
  bool can_read = false;
  bool can_write = false;
  bool stopped = false;      // the watch ended the reading
  int error_number = 0;      // errno of the first failed read or write
  TextFileWatch watch = nullptr;
  void* watch_arg = nullptr;
  // Text encoding of a text input, decided on its first line read (see
  // formats/text_encoding.h); 0 = not decided yet.
  uint8_t encoding = 0;
};

inline constexpr size_t kTextFileBuffer = 1 << 18;  // 256 KiB

// Modes as for fopen: "r", "r+", "w", "w+", "a", "a+" ("b" is ignored).
// Returns null when the file cannot be opened.
TextFile* text_file_open(const char* path, const char* mode);
// Flushes and closes; returns 0, or -1 when a pending write failed.
int text_file_close(TextFile* f);
int text_file_flush(TextFile* f);

// Refills the read buffer; returns false at the end of the file.
bool text_file_fill(TextFile* f);

// Next byte (0-255), or -1 at the end.
inline int text_file_getc(TextFile* f) {
  if (f->pos < f->lim) return f->buf[f->pos++];
  if (!text_file_fill(f)) return -1;
  return f->buf[f->pos++];
}
// Makes at least n bytes (n <= 16) available from the read position unless
// the file ends first, keeping the unread bytes; returns the bytes available.
size_t text_file_ensure(TextFile* f, size_t n);
// Puts back the byte just read; returns c, or -1 when it cannot.
int text_file_ungetc(int c, TextFile* f);

// Reads up to and including the next LF, at most max bytes, into dst (not
// terminated). Returns the number of bytes stored (0 at the end). When
// first_cr is given it receives the offset of the first CR stored, or -1.
size_t text_file_read_line(TextFile* f, char* dst, size_t max, long* first_cr = nullptr);
size_t text_file_read(TextFile* f, void* dst, size_t n);
// Returns n, or fewer on a write error.
size_t text_file_write_slow(TextFile* f, const void* data, size_t n);
inline size_t text_file_write(TextFile* f, const void* data, size_t n) {
  // The common case inline: in write mode with room in the buffer.
  if (f->writing && n <= f->cap - f->wlen) {
    std::memcpy(f->buf + f->wlen, data, n);
    f->wlen += n;
    return n;
  }
  return text_file_write_slow(f, data, n);
}
// Room for n bytes at the end of the write buffer (written out first when
// needed): the caller writes up to n bytes there and then commits the bytes
// written. Null when n exceeds the buffer or the file cannot be written.
char* text_file_reserve(TextFile* f, size_t n);
inline void text_file_commit(TextFile* f, size_t n) { f->wlen += n; }
// Formatted write; returns the number of bytes written, or -1.
int text_file_printf(TextFile* f, const char* format, ...) __attribute__((format(printf, 2, 3)));


inline int64_t text_file_tell(const TextFile* f) {
  return f->base + static_cast<int64_t>(f->writing ? f->wlen : f->pos);
}
// origin: SEEK_SET, SEEK_CUR or SEEK_END; 64-bit offsets (a seek of -1 from
// the end addresses the last byte of any file size). Returns 0 or -1.
int text_file_seek(TextFile* f, int64_t offset, int origin);
// Size of the file in bytes (pending writes included), or -1.
int64_t text_file_size(TextFile* f);
// Cuts the file to `size` bytes (pending writes are dropped) and positions it
// at the new end. Returns 0, or -1 with error_number set.
int text_file_truncate(TextFile* f, int64_t size);
inline bool text_file_eof(const TextFile* f) { return f->eof && f->pos >= f->lim; }

inline int text_file_puts(TextFile* f, const char* text) {
  const size_t n = std::strlen(text);
  return text_file_write(f, text, n) == n ? static_cast<int>(n) : -1;
}
