// The IEEE CRC-32 of the store and the name hashes: the same value as zlib's
// for every length and alignment, and when continued over pieces; on the
// processor's carry-less multiply path and on the portable one.
#include "platform/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iterator>
#include <random>
#include <vector>

namespace {

// Gives back the processor's choice of path when a test ends.
struct ClmulChoice {
  explicit ClmulChoice(bool allowed) { platform::set_crc32_carryless_allowed(allowed); }
  ~ClmulChoice() { platform::set_crc32_carryless_allowed(true); }
};

constexpr size_t kMaxLength = 4096;
constexpr size_t kAlignments = 16;  // every offset against a 16-byte load

// Starting checksums: every bit clear or set, one bit only at either end,
// and mixed ones (the running register enters the first four bytes, which
// a length that is not a multiple of 16 splits).
constexpr uint32_t kStarts[] = {0x00000000u, 0xFFFFFFFFu, 0x00000001u, 0x80000000u, 0x12345678u, 0xCBF43926u, 0x0F0F00F0u};

// Every length 0..4096 at every alignment: from the start (crc 0), from
// another starting checksum, and continued from a first piece.
void expect_same_as_zlib(const std::vector<unsigned char>& bytes, const char* what) {
  size_t case_number = 0;
  for (size_t offset = 0; offset < kAlignments; ++offset) {
    const unsigned char* p = bytes.data() + offset;
    for (size_t length = 0; length <= kMaxLength; ++length) {
      const uint32_t want = static_cast<uint32_t>(crc32_z(0L, p, length));
      ASSERT_EQ(platform::crc32_ieee(p, length), want) << what << " offset " << offset << " length " << length;
      const uint32_t start = kStarts[case_number++ % std::size(kStarts)];
      ASSERT_EQ(platform::crc32_ieee(p, length, start), static_cast<uint32_t>(crc32_z(start, p, length)))
          << what << " offset " << offset << " length " << length << " start " << std::hex << start;
      const size_t split = length / 3 + (offset & 7);
      if (split > length) continue;
      ASSERT_EQ(platform::crc32_ieee(p + split, length - split, platform::crc32_ieee(p, split)), want)
          << what << " offset " << offset << " length " << length << " split " << split;
    }
  }
}

void expect_every_pattern_same_as_zlib() {
  EXPECT_EQ(platform::crc32_ieee("123456789", 9), 0xCBF43926u);
  std::vector<unsigned char> bytes(kMaxLength + kAlignments);
  std::mt19937 rng(5);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  expect_same_as_zlib(bytes, "random");
  std::fill(bytes.begin(), bytes.end(), 0x00);
  expect_same_as_zlib(bytes, "all 00");
  std::fill(bytes.begin(), bytes.end(), 0xFF);
  expect_same_as_zlib(bytes, "all FF");
}

TEST(Crc32, SameAsZlibForEveryLengthAlignmentAndSplit) {
  ClmulChoice choice(true);
  expect_every_pattern_same_as_zlib();
}

TEST(Crc32, PortablePathSameAsZlibForEveryLengthAlignmentAndSplit) {
  ClmulChoice choice(false);
  ASSERT_FALSE(platform::crc32_uses_carryless());
  expect_every_pattern_same_as_zlib();
}

// A block of a megabyte and more, continued from a checksum that is not
// zero, as the store's records are.
TEST(Crc32, LongBlockContinuedSameAsZlib) {
  std::vector<unsigned char> bytes((1u << 20) + 77);
  std::mt19937 rng(9);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    const uint32_t want = static_cast<uint32_t>(crc32_z(start, bytes.data() + 3, bytes.size() - 3));
    EXPECT_EQ(platform::crc32_ieee(bytes.data() + 3, bytes.size() - 3, start), want) << start;
  }
}

}  // namespace
