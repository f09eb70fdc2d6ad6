// Long random runs of index operations against an in-memory model. The model
// is a std::map from the key as stored (in an index with duplicates its last
// 4 bytes are the position) to the position, which orders exactly as the
// index must. After every phase the B+tree's own structure check runs.
#include <cstring>
#include <map>
#include <random>

#include "tests/platform/store/store_fixture.h"

namespace {

struct DiffCase {
  int key_length;
  int duplicates;
  size_t cache_budget;  // small budgets force pages out to the file
  int phases;
  int ops_per_phase;
};

void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << "key length " << c.key_length << (c.duplicates ? ", duplicates" : ", unique") << ", cache "
      << c.cache_budget << " bytes";
}

using Model = std::map<std::string, int32_t>;

std::string as_string(const std::vector<uint8_t>& k) { return std::string(k.begin(), k.end()); }

class IndexDifferential : public StoreTest, public ::testing::WithParamInterface<DiffCase> {
 protected:
  // A model-side cursor: the last key returned, or not started / at the end.
  struct ModelCursor {
    int state = 0;
    std::string key;
  };

  void SetUp() override {
    StoreTest::SetUp();
    const DiffCase& c = GetParam();
    klen_ = c.key_length;
    dups_ = c.duplicates;
    ctree_set_cache_budget(c.cache_budget);
    rng_.seed(static_cast<uint32_t>(klen_ * 131 + dups_ * 7 + c.cache_budget % 1000));
    ASSERT_EQ(ctree_create_index_file(3, path("diff.inu").c_str(), klen_, 0, dups_, 0, 0, 0), 0);
  }

  // Random keys from a narrow alphabet so that equal keys and equal prefixes
  // are common; every few keys a run in ascending order (right-edge pages).
  std::vector<uint8_t> random_key() {
    std::vector<uint8_t> k(static_cast<size_t>(klen_));
    if (std::uniform_int_distribution<int>(0, 3)(rng_) == 0) {
      k = be_key(++ascending_, static_cast<size_t>(klen_));
      if (klen_ > 8) k[static_cast<size_t>(klen_) - 5] = 0xEE;
      return k;
    }
    std::uniform_int_distribution<int> small(0, 3), any(0, 255);
    for (int i = 0; i < klen_; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>(i < 2 ? small(rng_) : any(rng_));
    if (klen_ > 3 && std::uniform_int_distribution<int>(0, 1)(rng_)) {
      // Many keys share a short prefix and differ late.
      for (int i = 2; i < klen_ - 1; ++i) k[static_cast<size_t>(i)] = 0x41;
    }
    return k;
  }

  int32_t random_position() { return std::uniform_int_distribution<int32_t>(1, 5000)(rng_); }

  std::string stored(std::vector<uint8_t> k, int32_t pos) const {
    if (dups_) {
      const size_t n = k.size();
      k[n - 4] = static_cast<uint8_t>(pos >> 24);
      k[n - 3] = static_cast<uint8_t>(pos >> 16);
      k[n - 2] = static_cast<uint8_t>(pos >> 8);
      k[n - 1] = static_cast<uint8_t>(pos);
    }
    return as_string(k);
  }

  // A model entry near a random key (or the first), end() when empty.
  Model::iterator some_entry() {
    if (model_.empty()) return model_.end();
    auto it = model_.lower_bound(as_string(random_key()));
    return it == model_.end() ? model_.begin() : it;
  }

  void expect_entry(int32_t got, const std::vector<uint8_t>& key_out, Model::const_iterator want, const char* what) {
    if (want == model_.end()) {
      ASSERT_EQ(got, 0) << what;
      return;
    }
    ASSERT_EQ(got, want->second) << what;
    ASSERT_EQ(as_string(key_out), want->first) << what;
  }

  // Next of a model cursor: the first key above the last one returned.
  Model::const_iterator model_next(ModelCursor& c) {
    Model::const_iterator it;
    if (c.state == 2) return model_.end();
    it = c.state == 0 ? model_.cbegin() : model_.upper_bound(c.key);
    if (it == model_.end()) {
      c.state = 2;
    } else {
      c.state = 1;
      c.key = it->first;
    }
    return it;
  }

  void check_whole_index() {
    char why[200];
    ASSERT_EQ(ctree_check_index(3, why, sizeof why), 0) << why;
    ASSERT_EQ(ctree_count_entries(3), static_cast<int32_t>(model_.size()));
    // A full walk with the first pair matches the model in order. The walk
    // uses the second pair so the first keeps its place in the run.
    std::vector<uint8_t> k(static_cast<size_t>(klen_));
    int32_t pos = ctree_first_key2(3, k.data(), static_cast<int>(k.size()));
    for (const auto& [key, want] : model_) {
      ASSERT_EQ(pos, want);
      ASSERT_EQ(as_string(k), key);
      pos = ctree_next_key2(3, k.data(), static_cast<int>(k.size()));
    }
    ASSERT_EQ(pos, 0);
    cursor_[1] = ModelCursor{2, {}};
  }

  void run_op() {
    std::vector<uint8_t> key_out(static_cast<size_t>(klen_));
    const int op = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (op < 40) {  // add
      std::vector<uint8_t> k = random_key();
      int32_t pos = random_position();
      if (!dups_ && !model_.empty() && std::uniform_int_distribution<int>(0, 9)(rng_) == 0) {
        auto repeat = some_entry();
        k.assign(repeat->first.begin(), repeat->first.end());
      }
      const std::string s = stored(k, pos);
      const bool present = model_.count(s) != 0;
      const int rc = ctree_add_key(3, k.data(), static_cast<int>(k.size()), pos, 0);
      if (present) {
        ASSERT_EQ(rc, kCtreeErrDuplicateKey);
      } else {
        ASSERT_EQ(rc, 0);
        model_.emplace(s, pos);
      }
    } else if (op < 55) {  // delete an entry, or one that is not there
      auto it = some_entry();
      if (it != model_.end() && std::uniform_int_distribution<int>(0, 4)(rng_) != 0) {
        std::vector<uint8_t> k(it->first.begin(), it->first.end());
        if (!dups_) {
          ASSERT_EQ(ctree_delete_key(3, k.data(), static_cast<int>(k.size()), it->second + 1), kCtreeErrNotFound);
        }
        ASSERT_EQ(ctree_delete_key(3, k.data(), static_cast<int>(k.size()), it->second), 0);
        model_.erase(it);
      } else {
        std::vector<uint8_t> k = random_key();
        const int32_t pos = random_position();
        auto m = model_.find(stored(k, pos));
        const bool present = m != model_.end() && m->second == pos;
        ASSERT_EQ(ctree_delete_key(3, k.data(), static_cast<int>(k.size()), pos), present ? 0 : kCtreeErrNotFound);
        if (present) model_.erase(m);
      }
    } else if (op < 65) {  // find equal: the first entry of the key
      std::vector<uint8_t> k = random_key();
      auto some = some_entry();
      if (some != model_.end() && std::uniform_int_distribution<int>(0, 1)(rng_))
        k.assign(some->first.begin(), some->first.end());
      int32_t want = 0;
      if (dups_) {
        std::string lo = stored(k, 0);
        auto it = model_.lower_bound(lo);
        const size_t n = static_cast<size_t>(klen_ - 4);
        if (it != model_.end() && it->first.compare(0, n, lo, 0, n) == 0) want = it->second;
      } else {
        auto it = model_.find(as_string(k));
        if (it != model_.end()) want = it->second;
      }
      ASSERT_EQ(ctree_find_key_equal(3, k.data(), static_cast<int>(k.size())), want);
    } else if (op < 73) {  // find greater or equal: also places the second pair
      std::vector<uint8_t> k = random_key();
      auto it = model_.lower_bound(as_string(k));
      expect_entry(ctree_find_key_ge(3, k.data(), key_out.data(), static_cast<int>(key_out.size())),
                   key_out, it, "find_key_ge");
      cursor_[1] = it == model_.end() ? ModelCursor{2, {}} : ModelCursor{1, it->first};
    } else if (op < 98) {  // first / next on either pair
      const int which = std::uniform_int_distribution<int>(0, 1)(rng_);
      const bool first = std::uniform_int_distribution<int>(0, 15)(rng_) == 0;
      if (first) cursor_[which] = ModelCursor{};
      auto want = model_next(cursor_[which]);
      int32_t got;
      if (which == 0)
        got = first ? ctree_first_key(3, key_out.data(), static_cast<int>(key_out.size()))
                    : ctree_next_key(3, key_out.data(), static_cast<int>(key_out.size()));
      else
        got = first ? ctree_first_key2(3, key_out.data(), static_cast<int>(key_out.size()))
                    : ctree_next_key2(3, key_out.data(), static_cast<int>(key_out.size()));
      expect_entry(got, key_out, want, which == 0 ? "next_key" : "next_key2");
    } else {  // close and reopen: cursors start again
      ASSERT_EQ(ctree_close_file(3, 0), 0);
      ASSERT_EQ(ctree_open_file(3, path("diff.inu").c_str(), 0), 0);
      cursor_[0] = ModelCursor{};
      cursor_[1] = ModelCursor{};
    }
    ASSERT_EQ(ctree_count_entries(3), static_cast<int32_t>(model_.size()));
  }

  int klen_ = 8;
  int dups_ = 0;
  uint64_t ascending_ = 0;
  std::mt19937 rng_;
  Model model_;
  ModelCursor cursor_[2];
};

TEST_P(IndexDifferential, MatchesModelThroughRandomOperations) {
  const DiffCase& c = GetParam();
  for (int phase = 0; phase < c.phases; ++phase) {
    for (int i = 0; i < c.ops_per_phase; ++i) {
      ASSERT_NO_FATAL_FAILURE(run_op()) << "phase " << phase << " op " << i;
    }
    ASSERT_NO_FATAL_FAILURE(check_whole_index()) << "phase " << phase;
    if (phase % 3 == 2) {  // the checks hold for the file as reopened too
      ASSERT_EQ(ctree_close_file(3, 0), 0);
      ASSERT_EQ(ctree_open_file(3, path("diff.inu").c_str(), phase % 2 ? 0 : 6), 0);
      cursor_[0] = ModelCursor{};
      ASSERT_NO_FATAL_FAILURE(check_whole_index()) << "phase " << phase << " reopened";
    }
  }
  EXPECT_GT(model_.size(), 1000u);
}

const DiffCase kDiffCases[] = {
    {8, 0, size_t{64} << 20, 6, 4000},
    {8, 1, size_t{64} << 20, 6, 4000},
    {4, 0, size_t{64} << 20, 4, 4000},
    {4, 1, size_t{64} << 20, 4, 3000},  // keys made of the position only
    {13, 1, 16 * 8192, 6, 4000},       // eviction through a tiny cache
    {45, 0, 16 * 8192, 6, 4000},
    {254, 0, size_t{64} << 20, 6, 3000},  // few keys a page: deep trees
    {1024, 1, 24 * 8192, 6, 2500},        // 7 keys a page
};

INSTANTIATE_TEST_SUITE_P(KeyLengths, IndexDifferential, ::testing::ValuesIn(kDiffCases),
                         [](const ::testing::TestParamInfo<DiffCase>& info) {
                           return "len" + std::to_string(info.param.key_length) +
                                  (info.param.duplicates ? "_dups" : "_unique") +
                                  (info.param.cache_budget < (size_t{1} << 20) ? "_smallcache" : "");
                         });

}  // namespace
