// Inserts that skip the descent (a key past the last one into the last
// leaf, a key near the last insert into that insert's leaf) must leave the
// index exactly as the descent does: the same answers, the same file bytes.
#include <algorithm>
#include <random>

#include "tests/platform/store/store_fixture.h"

namespace {

struct InsertCase {
  const char* name;
  int key_length;
  int duplicates;
  int keys;
  const char* order;  // "ascending", "descending", "random", "wrapping", "clustered"
};

// Key number i of the case's order, as a value for be_key. Some orders
// repeat values: an index without duplicates must refuse the same ones
// either way.
uint64_t key_value(const InsertCase& c, int i, std::mt19937& rng, uint64_t& base) {
  const std::string order = c.order;
  if (order == "ascending") return static_cast<uint64_t>(i) * 3;
  if (order == "descending") return static_cast<uint64_t>(c.keys - i) * 3;
  // Little-endian counters in the first two bytes with a running class, as
  // the plain peak indexes' keys: the low byte cycles, so keys jump about
  // and come back near their neighbours.
  if (order == "wrapping") {
    const uint64_t mz = static_cast<uint64_t>(i / 7), cls = static_cast<uint64_t>(i % 7);
    return ((mz & 0xFF) << 56) | ((mz >> 8) << 48) | (cls << 40) | static_cast<uint64_t>(i);
  }
  // Runs of ascending keys that start anywhere, sometimes on a key there.
  if (order == "clustered") {
    if (i % 23 == 0) base = rng() % 100000;
    return base + static_cast<uint64_t>(i % 23) * (i % 2 ? 1 : 2);
  }
  return rng() % (static_cast<uint64_t>(c.keys) * 2);
}

class InsertShortcuts : public StoreTest, public ::testing::WithParamInterface<InsertCase> {
 protected:
  void TearDown() override {
    ctree_set_insert_shortcuts(true);
    StoreTest::TearDown();
  }

  // Inserts the case's keys into a new index (a few deleted on the way) and
  // returns every call's result.
  std::vector<int> build(const std::string& file, bool shortcuts) {
    EXPECT_EQ(ctree_init(28, 42, 32), 0);
    ctree_set_insert_shortcuts(shortcuts);
    const InsertCase& c = GetParam();
    EXPECT_EQ(ctree_create_index_file(1, path(file.c_str()).c_str(), c.key_length, 0, c.duplicates, 0, 0, 0), 0);
    std::mt19937 rng(7);
    uint64_t base = 0;
    std::vector<int> results;
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> added;
    for (int i = 0; i < c.keys; ++i) {
      const auto key = be_key(key_value(c, i, rng, base), static_cast<size_t>(c.key_length));
      const int32_t position = i + 1;
      const int rc = ctree_add_key(1, key.data(), c.key_length, position, i % 2);
      results.push_back(rc);
      if (rc == 0) added.emplace_back(key, position);
      // Now and again a key goes again: deletes leave the tree's shape.
      if (i % 97 == 50 && !added.empty()) {
        const auto& [k, p] = added[static_cast<size_t>(rng()) % added.size()];
        results.push_back(ctree_delete_key(1, k.data(), c.key_length, p));
      }
    }
    char why[200] = "";
    EXPECT_EQ(ctree_check_index(1, why, sizeof why), 0) << why;
    results.push_back(ctree_count_entries(1));
    EXPECT_EQ(ctree_close_file(1, 0), 0);
    return results;
  }
};

TEST_P(InsertShortcuts, LeaveTheIndexByteForByteAsTheDescent) {
  const std::vector<int> slow = build("descent.inu", false);
  const std::vector<int> fast = build("shortcut.inu", true);
  EXPECT_EQ(fast, slow);
  const auto a = file_bytes(path("descent.inu")), b = file_bytes(path("shortcut.inu"));
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the index files differ";
  // Long keys: a few entries per page, so pages split at every level.
  const InsertCase& c = GetParam();
  if (c.key_length >= 1000) {
    EXPECT_GT(a.size(), 250u * 8192);
  }
  if (!c.duplicates && std::string(c.order) != "ascending") {
    EXPECT_NE(std::count(slow.begin(), slow.end(), kCtreeErrDuplicateKey), 0) << "no refused equal key";
  }
}

const InsertCase kInsertCases[] = {
    {"Ascending8", 8, 1, 20000, "ascending"},
    {"Descending8", 8, 1, 5000, "descending"},
    {"Random4Unique", 4, 0, 20000, "random"},
    {"Random14", 14, 1, 20000, "random"},
    {"Wrapping14", 14, 1, 30000, "wrapping"},
    {"Clustered12Unique", 12, 0, 20000, "clustered"},
    {"Clustered22", 22, 1, 20000, "clustered"},
    {"LongKeysAscending", 1024, 1, 2000, "ascending"},
    {"LongKeysRandomUnique", 1024, 0, 2000, "random"},
    {"LongKeysWrapping", 1000, 1, 2000, "wrapping"},
};

INSTANTIATE_TEST_SUITE_P(Orders, InsertShortcuts, ::testing::ValuesIn(kInsertCases),
                         [](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

}  // namespace
