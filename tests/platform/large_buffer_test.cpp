// Large working buffers: aligned, usable over their whole length, zeroed, and given
// back to the system when freed, so that the buffers of one phase of a run
// (the page cache of a library being written, the sort spaces of the index
// build) do not stay resident through the next.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/large_buffer.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// True when every page of [p, p + bytes) is mapped.
bool mapped(const void* p, size_t bytes) {
  std::vector<unsigned char> pages((bytes + 4095) / 4096);
  return mincore(const_cast<void*>(p), bytes, pages.data()) == 0;
}

}  // namespace

TEST(LargeBuffer, UsableAlignedAndGivenBackWhenFreed) {
  struct Case {
    size_t bytes;
    bool huge_pages;
  } cases[] = {{1, true}, {2 * kMiB, true}, {5 * kMiB + 1, true}, {4 * kMiB, false}, {3 * kMiB, false}};
  // Twice each: a second buffer of a size freed before must go back as well.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.bytes << " bytes, huge pages " << c.huge_pages << ", round " << round);
      auto* p = static_cast<uint8_t*>(platform::allocate_large(c.bytes, c.huge_pages));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
      // Read as zeros, also where the buffer freed before held other bytes:
      // the index build counts in such buffers without clearing them.
      EXPECT_TRUE(std::all_of(p, p + c.bytes, [](uint8_t b) { return b == 0; }));
      p[0] = 1;
      p[c.bytes - 1] = 2;
      std::memset(p, 7, c.bytes);
      EXPECT_EQ(p[c.bytes - 1], 7);
      ASSERT_TRUE(mapped(p, c.bytes));
      platform::free_large(p, c.bytes);
      EXPECT_FALSE(mapped(p, c.bytes)) << "still mapped after it was freed";
    }
  }
}

TEST(LargeBuffer, OwnerGivesItsBufferBackWhenReplacedOrReset) {
  platform::LargeBuffer a;
  EXPECT_FALSE(a);
  ASSERT_TRUE(a.allocate(3 * kMiB, false));
  std::memset(a.get(), 1, a.size());
  ASSERT_TRUE(a.allocate(5 * kMiB, false));  // in place of the first (which may reuse its addresses)
  EXPECT_EQ(a.size(), 5 * kMiB);
  std::memset(a.get(), 2, a.size());
  platform::LargeBuffer b(std::move(a));
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  uint8_t* second = b.get();
  b.reset();
  EXPECT_FALSE(b);
  EXPECT_FALSE(mapped(second, 5 * kMiB));
  // A size that cannot be mapped gives no buffer, and no crash.
  EXPECT_FALSE(b.allocate(~size_t{0} - 4096, false));
  EXPECT_FALSE(b);
}
