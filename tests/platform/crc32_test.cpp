// The IEEE CRC-32 of the store and the name hashes: the same value as zlib's
// for every length and alignment, and when continued over pieces.
#include "platform/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(Crc32, SameAsZlibForEveryLengthAlignmentAndSplit) {
  EXPECT_EQ(platform::crc32_ieee("123456789", 9), 0xCBF43926u);
  std::vector<unsigned char> bytes(1200);
  std::mt19937 rng(5);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 1000; length += length < 300 ? 1 : 37) {
      const unsigned char* p = bytes.data() + offset;
      const uint32_t want = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(length)));
      ASSERT_EQ(platform::crc32_ieee(p, length), want) << "offset " << offset << " length " << length;
      const size_t split = length / 3;
      ASSERT_EQ(platform::crc32_ieee(p + split, length - split, platform::crc32_ieee(p, split)), want)
          << "offset " << offset << " length " << length;
    }
  }
}

}  // namespace
