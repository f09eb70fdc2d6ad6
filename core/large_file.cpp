#include "core/large_file.h"

#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

int file_seek64(FILE* f, int64_t offset, int origin) {
  if (!f) return -1;
  return fseeko(f, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t file_tell64(FILE* f) {
  if (!f) return -1;
  return static_cast<int64_t>(ftello(f));
}
