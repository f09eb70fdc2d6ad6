// A temporary folder and a freshly set-up store for each store test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/store/ctree.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvadel-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(ctree_init(28, 42, 32), 0);
    ctree_clear_error();
  }
  void TearDown() override {
    ctree_close_all();
    ctree_set_deferred_sync_folder(nullptr);
    unsetenv("MORVADEL_STORE_SIZE_LIMIT");
    ctree_set_cache_budget(kCtreeDefaultCacheBudget);
    ctree_init(28, 42, 32);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  static std::vector<char> file_bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

// A key of `length` bytes whose first min(8, length) bytes hold the low bytes
// of `v` big-endian, the rest zero.
inline std::vector<uint8_t> be_key(uint64_t v, size_t length) {
  std::vector<uint8_t> k(length, 0);
  const size_t n = length < 8 ? length : 8;
  for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return k;
}
