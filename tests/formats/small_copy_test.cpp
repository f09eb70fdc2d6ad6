#include "formats/small_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SmallCopy, CopiesExactlyTheBytesAskedForAtEverySize) {
  // Each size of the word-pair paths and past them: the copied bytes match
  // and not one byte before or after the target range changes.
  std::string source;
  for (int i = 0; i < 64; ++i) source += static_cast<char>('A' + i % 26);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t offset : {0u, 1u, 3u, 7u}) {
      std::string target(64, '#');
      copy_small(&target[4], source.data() + offset, n);
      EXPECT_EQ(target.substr(0, 4), "####") << n;
      EXPECT_EQ(target.substr(4, n), source.substr(offset, n)) << n;
      EXPECT_EQ(target.substr(4 + n), std::string(60 - n, '#')) << n;
    }
  }
}

}  // namespace
