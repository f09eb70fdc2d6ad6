#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* allocate_large(size_t bytes) {
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, size == 0 ? kHugePage : size);
  // Advice only: without huge pages the memory is used as it is.
  if (p) madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void free_large(void* p) { std::free(p); }

}  // namespace platform
