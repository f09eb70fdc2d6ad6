// Memory for large working buffers (the store's page cache, sort runs, the
// sort spaces of the index build): mapped from the system on its own and
// given back to it whole when freed, so that a buffer freed in one phase of
// a run leaves nothing behind in the allocator for the next. Only the pages
// written are ever resident, and a new buffer reads as zeros (no clearing
// needed). Aligned to 2 MiB; with `huge_pages` offered to the system as huge
// pages where it allows, so that a buffer costs a few page faults instead of
// one per 4 KiB (every touched 2 MiB is then resident); without, kept from
// huge pages even where the system would give them unasked, so that a sparse
// buffer touched here and there costs neither 2 MiB of clearing per touch
// nor the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace platform {

// Makes the allocator (glibc's; others, and sanitizer builds, are left as
// they are) map every block of 128 KiB or more on its own and unmap it when
// it is freed. Left to itself, the allocator raises that
// bound to the size of each large block freed, up to 32 MiB: the large
// blocks of a long run's later phases then come from its heaps and stay
// resident after they are freed (a run that fills two libraries of a
// million spectra held 9 MiB more while writing the second).
void map_large_blocks_apart();
// Gives the system the free memory inside the allocator's heaps (glibc's).
void release_free_heap_memory();

// `bytes` of memory that reads as zeros, null when there is none.
void* allocate_large(size_t bytes, bool huge_pages = true);
// Frees what allocate_large gave for the same `bytes` (null is ignored).
void free_large(void* p, size_t bytes);

// One such buffer, owned: given back when replaced, reset or destroyed.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { reset(); }
  LargeBuffer(LargeBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // A new buffer of `bytes` in place of the old one (whose contents are
  // gone); false, and no buffer, when there is no memory.
  bool allocate(size_t bytes, bool huge_pages = true) {
    reset();
    data_ = static_cast<uint8_t*>(allocate_large(bytes, huge_pages));
    size_ = data_ ? bytes : 0;
    return data_ != nullptr;
  }
  void reset() {
    free_large(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Writes a zero into each 4 KiB page of `bytes` at `p`, so that the system
// gives the memory its pages now, on the calling thread: a buffer made ready
// on a helper thread then costs the thread that fills it no page faults.
inline void touch_pages(uint8_t* p, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 4096) p[at] = 0;
}

// An allocator for containers of large working buffers (reserved whole at
// their size): the same memory as LargeBuffer's.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* p = allocate_large(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { free_large(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace platform
