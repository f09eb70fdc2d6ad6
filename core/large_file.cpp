/*
 * Keeps stdio positioning in 64 bits through fseeko and ftello, and reads checked ranges with
 * pread, which leaves the descriptor's own offset unmoved.
 */
#include "core/large_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

int file_seek64(FILE* f, int64_t offset, int origin) {
  if (!f) return -1;
  return fseeko(f, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t file_tell64(FILE* f) {
  if (!f) return -1;
  return static_cast<int64_t>(ftello(f));
}

bool read_file_range(int fd, int64_t file_size, int64_t pos, void* dst, size_t n) {
  // Subtracting once pos <= file_size is known cannot overflow, as pos + n could.
  if (fd < 0 || pos < 0 || pos > file_size || static_cast<uint64_t>(file_size - pos) < n) return false;
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    // A 0 here means the file ends before file_size.
    if (got <= 0) return false;
    out += got;
    pos += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}
