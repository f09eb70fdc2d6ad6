#include "core/zlib_binding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZlibBinding, RoundTripAndUnavailableLibrary) {
  const char text[] = "41 100\n43 999\n41 100\n43 999\n41 100\n43 999\n";
  unsigned char packed[256];
  unsigned long packed_len = sizeof packed;
  ASSERT_EQ(zlib_compress(packed, &packed_len, reinterpret_cast<const unsigned char*>(text), sizeof text), 0);
  unsigned char plain[256];
  unsigned long plain_len = sizeof plain;
  ASSERT_EQ(zlib_uncompress(plain, &plain_len, packed, packed_len), 0);
  ASSERT_EQ(plain_len, sizeof text);
  EXPECT_EQ(std::memcmp(plain, text, sizeof text), 0);
  EXPECT_NE(zlib_bind(), 0);

  // Without the library both wrappers give -999 and leave the lengths alone.
  EXPECT_EQ(zlib_unload(), 1);
  EXPECT_EQ(zlib_unload(), 0);  // nothing loaded
  zlib_set_unavailable_for_test(true);
  unsigned long len = sizeof packed;
  EXPECT_EQ(zlib_compress(packed, &len, reinterpret_cast<const unsigned char*>(text), sizeof text), -999);
  EXPECT_EQ(zlib_uncompress(plain, &len, packed, packed_len), -999);
  EXPECT_EQ(len, sizeof packed);
  EXPECT_EQ(zlib_load(), 0);
  // The library is looked for again at each call: once present, it binds.
  zlib_set_unavailable_for_test(false);
  plain_len = sizeof plain;
  EXPECT_EQ(zlib_uncompress(plain, &plain_len, packed, packed_len), 0);
  // A zlib error code passes through.
  plain_len = 4;
  EXPECT_EQ(zlib_uncompress(plain, &plain_len, packed, packed_len), -5);  // Z_BUF_ERROR
}

}  // namespace
