#include "platform/large_buffer.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

namespace platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;

size_t mapped_size(size_t bytes) { return bytes == 0 ? kHugePage : (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void map_large_blocks_apart() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void* allocate_large(size_t bytes, bool huge_pages) {
  const size_t size = mapped_size(bytes);
  if (size < bytes) return nullptr;  // the rounding overflowed
  // Mapped with room to align, then the unaligned ends given back.
  const size_t span = size + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t tail = start + span - (aligned + size); tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* p = reinterpret_cast<void*>(aligned);
  // Advice only: the memory is used as it is when the system ignores it.
  madvise(p, size, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return p;
}

void free_large(void* p, size_t bytes) {
  if (p) munmap(p, mapped_size(bytes));
}

}  // namespace platform
