/*
 * Reads and writes a file descriptor through one buffer that serves either direction, never both
 * at once. In read mode base is the file offset of the buffer's first byte, pos the next byte to
 * hand out and lim the end of the bytes read; in write mode wlen bytes wait to be written at base.
 * Switching to writing first moves the kernel position back over unread bytes, and switching to
 * reading first flushes. Errors are kept in the TextFile, and a watch callback can end reading,
 * which callers then see as end of file.
 */
#include "core/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {  // no progress: a device that takes nothing more
      errno = ENOSPC;
      return false;
    }
    // A write may take only part of the data: 60 of 100 bytes leaves 40 for the next round.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void note_error(TextFile* f) {
  // Only the first error's number is kept, as later failures are often its consequences.
  if (!f->error) f->error_number = errno ? errno : EIO;
  f->error = true;
}

// Asks the watch whether reading goes on; false once the run is to stop.
bool may_read(TextFile* f) {
  if (f->stopped) return false;
  // Once the watch has asked for a stop it is not called again; stopped answers for it.
  if (f->watch && f->watch(f, f->watch_arg)) f->stopped = true;
  return !f->stopped;
}

// Leaves read mode: the kernel position is moved back to the logical one.
void drop_read_buffer(TextFile* f) {
  // The kernel stands at base + lim, ahead of the reader. With base 0, lim 4096 and pos 100 it
  // goes back to 100, otherwise the next write would land at 4096.
  if (f->lim > 0 || f->pos > 0) {
    ::lseek(f->fd, static_cast<off_t>(f->base + static_cast<int64_t>(f->pos)), SEEK_SET);
    f->base += static_cast<int64_t>(f->pos);
  }
  f->pos = f->lim = 0;
}

}  // namespace

TextFile* text_file_open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  int flags = 0;
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return nullptr;
  }
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* f = new (std::nothrow) TextFile;
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(kTextFileBuffer));
  // Both allocations are checked together; delete and free accept null, so whichever succeeded is
  // released.
  if (!f || !buf) {
    delete f;
    std::free(buf);
    ::close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->buf = buf;
  f->cap = kTextFileBuffer;
  f->can_read = mode[0] == 'r' || plus;
  f->can_write = mode[0] != 'r' || plus;
  if (mode[0] == 'a') {
    // Appended bytes land at the end of the file, so the logical position starts there too; where
    // the descriptor cannot seek it starts at 0.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    f->base = end < 0 ? 0 : end;
  }
  return f;
}

int text_file_flush(TextFile* f) {
  if (!f) return -1;
  // With nothing pending the result still reports an error noted earlier.
  if (!f->writing || f->wlen == 0) return f->error ? -1 : 0;
  const bool ok = write_all(f->fd, f->buf, f->wlen);
  // The pending bytes are given up even when the write failed, so a later flush does not send a
  // part already written a second time.
  f->base += static_cast<int64_t>(f->wlen);
  f->wlen = 0;
  if (!ok) note_error(f);
  return ok ? 0 : -1;
}

int text_file_close(TextFile* f) {
  if (!f) return -1;
  int rc = text_file_flush(f);
  if (::close(f->fd) != 0) {
    if (rc == 0) note_error(f);
    rc = -1;
  }
  // The buffer and f are released on failure too, so f must not be used after any result.
  std::free(f->buf);
  delete f;
  return rc;
}

bool text_file_fill(TextFile* f) {
  if (!f->can_read) return false;
  if (f->writing) {
    if (text_file_flush(f) != 0) return false;
    f->writing = false;
  }
  // Everything buffered is dropped, so callers come here only when pos has reached lim. The new
  // base is the kernel position.
  f->base += static_cast<int64_t>(f->lim);
  f->pos = f->lim = 0;
  for (;;) {
    // The watch is asked before each read, also after an interrupted one, so a signal can lead to
    // a stop.
    if (!may_read(f)) {
      f->eof = true;
      return false;
    }
    const ssize_t n = ::read(f->fd, f->buf, f->cap);
    if (n < 0 && errno == EINTR) continue;  // a signal: the watch decides
    if (n <= 0) {
      if (n < 0) note_error(f);
      f->eof = true;
      return false;
    }
    f->lim = static_cast<size_t>(n);
    f->eof = false;
    return true;
  }
}

// Makes n bytes available in one piece from pos and returns how many there are, fewer at the end
// of the file. n must not exceed cap: a full buffer leaves a read of 0 bytes, which counts as end
// of file. Pointers into the buffer taken before the call may be stale after it.
size_t text_file_ensure(TextFile* f, size_t n) {
  if (f->lim - f->pos >= n || !f->can_read) return f->lim - f->pos;
  if (f->writing) {
    if (text_file_flush(f) != 0) return 0;
    f->writing = false;
  }
  // The unread tail moves to the front and more is read behind it.
  const size_t keep = f->lim - f->pos;
  // With pos 4000 and lim 4096 the 96 unread bytes move to offset 0 and base grows by 4000, so the
  // logical position stays the same.
  std::memmove(f->buf, f->buf + f->pos, keep);
  f->base += static_cast<int64_t>(f->pos);
  f->pos = 0;
  f->lim = keep;
  while (f->lim < n) {
    if (!may_read(f)) {
      f->eof = true;
      break;
    }
    const ssize_t r = ::read(f->fd, f->buf + f->lim, f->cap - f->lim);
    if (r < 0 && errno == EINTR) continue;  // a signal: the watch decides
    if (r <= 0) {
      if (r < 0) note_error(f);
      f->eof = true;
      break;
    }
    f->lim += static_cast<size_t>(r);
    f->eof = false;
  }
  return f->lim - f->pos;
}

int text_file_ungetc(int c, TextFile* f) {
  // There is room only for a byte already consumed from this buffer; right after a fill pos is 0
  // and the call is refused.
  if (c < 0 || f->writing || f->pos == 0) return -1;
  f->buf[--f->pos] = static_cast<unsigned char>(c);
  return c;
}

namespace {

// Offset of the first LF or CR in p[0..n), or n. Sixteen bytes per step with
// SSE2 (eight with a word-wide test elsewhere), so a typical short line is
// found in one step.
inline size_t find_line_break(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first break.
    if (m) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  // A byte equal to LF or CR becomes a zero byte after the XOR; the lowest
  // zero byte of a word is found exactly by the borrow test.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t a = w ^ (kOnes * '\n');
    const uint64_t b = w ^ (kOnes * '\r');
    // A borrow can also flag a byte above a real match, such as 0x0B right after an LF, but never
    // one below it. Taking the lowest flag is therefore exact; bit 23 gives byte 2.
    const uint64_t m = ((a - kOnes) & ~a & kHigh) | ((b - kOnes) & ~b & kHigh);
    if (m) return i + static_cast<size_t>(__builtin_ctzll(m) >> 3);
  }
  for (; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') return i;
  return n;
}

}  // namespace

// The LF and any CR are stored and counted, and no NUL is added: "ab\r\n" returns 4 with first_cr
// 2. A line longer than max comes in pieces, recognisable by the missing LF, and 0 means nothing
// more could be read.
size_t text_file_read_line(TextFile* f, char* dst, size_t max, long* first_cr) {
  size_t n = 0;
  long cr = -1;
  while (n < max) {
    if (f->pos >= f->lim && !text_file_fill(f)) break;
    const unsigned char* src = f->buf + f->pos;
    size_t avail = f->lim - f->pos;
    if (avail > max - n) avail = max - n;
    size_t at = 0;
    bool lf = false;
    while (at < avail) {
      at += find_line_break(src + at, avail - at);
      if (at == avail) break;
      if (src[at] == '\n') {
        lf = true;
        ++at;
        break;
      }
      if (cr < 0) cr = static_cast<long>(n + at);  // a CR: note it and go on to the LF
      ++at;
    }
    std::memcpy(dst + n, src, at);
    f->pos += at;
    n += at;
    if (lf) break;
  }
  if (first_cr) *first_cr = cr;
  return n;
}

size_t text_file_read(TextFile* f, void* dst, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (f->pos >= f->lim && !text_file_fill(f)) break;
    size_t take = f->lim - f->pos;
    if (take > n - done) take = n - done;
    std::memcpy(out + done, f->buf + f->pos, take);
    f->pos += take;
    done += take;
  }
  return done;
}

namespace {

// Switches to write mode; false when the file cannot be written.
bool start_writing(TextFile* f) {
  if (!f->can_write) return false;
  if (!f->writing) {
    // This must come before the first byte is stored, since the write data reuses the read buffer.
    drop_read_buffer(f);
    f->writing = true;
    f->wlen = 0;
  }
  return true;
}

}  // namespace

// wlen is not advanced here: the caller fills at most n bytes at the returned place and then has
// to count them in, or they are not written.
char* text_file_reserve(TextFile* f, size_t n) {
  if (!start_writing(f) || n > f->cap) return nullptr;
  if (n > f->cap - f->wlen && text_file_flush(f) != 0) return nullptr;
  return reinterpret_cast<char*>(f->buf + f->wlen);
}

size_t text_file_write_slow(TextFile* f, const void* data, size_t n) {
  if (!start_writing(f)) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (f->wlen + n > f->cap) {
    if (text_file_flush(f) != 0) return 0;
    // A block of cap bytes or more goes straight to the descriptor. The flush before it keeps the
    // bytes in order.
    if (n >= f->cap) {
      if (!write_all(f->fd, p, n)) {
        note_error(f);
        return 0;
      }
      f->base += static_cast<int64_t>(n);
      return n;
    }
  }
  std::memcpy(f->buf + f->wlen, p, n);
  f->wlen += n;
  return n;
}

int64_t text_file_size(TextFile* f) {
  // fstat knows nothing of bytes still in the buffer, so they are written first.
  if (f->writing && text_file_flush(f) != 0) return -1;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int text_file_truncate(TextFile* f, int64_t size) {
  if (!f || size < 0) return -1;
  f->wlen = 0;  // pending bytes lie behind the cut or are given up with it
  f->writing = false;
  f->pos = f->lim = 0;
  // ftruncate leaves the kernel position alone; without the seek a write after a cut would leave a
  // gap of zero bytes.
  if (::ftruncate(f->fd, static_cast<off_t>(size)) != 0 || ::lseek(f->fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    note_error(f);
    return -1;
  }
  f->base = size;
  f->eof = false;
  return 0;
}

int text_file_seek(TextFile* f, int64_t offset, int origin) {
  int64_t target;
  if (origin == SEEK_SET) {
    target = offset;
  } else if (origin == SEEK_CUR) {
    target = text_file_tell(f) + offset;
  } else if (origin == SEEK_END) {
    const int64_t size = text_file_size(f);
    if (size < 0) return -1;
    target = size + offset;  // 64-bit: -1 is the last byte of any size
  } else {
    return -1;
  }
  if (target < 0) return -1;
  if (f->writing) {
    if (text_file_flush(f) != 0) return -1;
    // The upper end is included: with base 4096 and lim 4096, target 8192 sets pos to lim, and the
    // next read fills from there.
    f->writing = false;
  } else if (target >= f->base && target <= f->base + static_cast<int64_t>(f->lim)) {
    // Inside the buffered bytes: only the read position moves.
    f->pos = static_cast<size_t>(target - f->base);
    f->eof = false;
    return 0;
  }
  if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return -1;
  f->base = target;
  f->pos = f->lim = 0;
  f->eof = false;
  return 0;
}

int text_file_printf(TextFile* f, const char* format, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  // n leaves out the NUL, so 1023 characters still fit and 1024 take the heap path.
  if (static_cast<size_t>(n) < sizeof small)
    return text_file_write(f, small, static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
  std::vector<char> big(static_cast<size_t>(n) + 1);
  // The first vsnprintf used up the argument list, so it is started afresh.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  return text_file_write(f, big.data(), static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
}
