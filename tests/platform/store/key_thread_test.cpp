// Indexes whose keys the key thread inserts: every file ends byte for byte as
// the same calls leave it without the thread, reads see every key queued
// before them, the size limit refuses the same key, keys added "if absent"
// and taken back "if present" end as the plain calls would leave them, and a
// failure of the thread stops its index and reaches the caller.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "tests/platform/store/store_fixture.h"
#include "tests/test_support.h"

namespace {

// Index 1 takes its keys on the key thread, index 2 the same keys directly.
constexpr int kDeferred = 1;
constexpr int kDirect = 2;

struct QueueCase {
  const char* name;
  int key_length;
  int keys;
  bool in_order;        // ascending keys with hint 1: the write-behind path
  size_t cache_budget;  // of it, half for the key thread
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class KeyThread : public StoreTest, public ::testing::WithParamInterface<QueueCase> {
 protected:
  void create_pair(int key_length) {
    ASSERT_EQ(ctree_create_index_file(kDeferred, path("deferred.inu").c_str(), key_length, 0, 1, 0, 0, 0), 0);
    ASSERT_EQ(ctree_create_index_file(kDirect, path("direct.inu").c_str(), key_length, 0, 1, 0, 0, 0), 0);
    ASSERT_EQ(ctree_defer_keys(kDeferred, true), 0);
  }
  // Both calls on both files; both must give `want`.
  void add_both(const std::vector<uint8_t>& k, int32_t pos, int hint, int want = kCtreeOk) {
    const int size = static_cast<int>(k.size());
    ASSERT_EQ(ctree_add_key(kDirect, k.data(), size, pos, hint), want);
    ASSERT_EQ(ctree_add_key(kDeferred, k.data(), size, pos, hint), want);
  }
  void delete_both(const std::vector<uint8_t>& k, int32_t pos) {
    const int size = static_cast<int>(k.size());
    ASSERT_EQ(ctree_delete_key(kDirect, k.data(), size, pos), 0);
    ASSERT_EQ(ctree_delete_key(kDeferred, k.data(), size, pos), 0);
  }
  void close_and_compare() {
    ASSERT_EQ(ctree_close_file(kDeferred, 0), 0);
    ASSERT_EQ(ctree_close_file(kDirect, 0), 0);
    const auto a = file_bytes(path("deferred.inu")), b = file_bytes(path("direct.inu"));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the index built on the key thread differs";
  }
};

// Random keys (many equal but for the position), spectra of keys taken back
// as the journal does, and reads between them: the reads see every key
// queued before them, and the files end identical.
TEST_P(KeyThread, EndsByteIdenticalAndReadsSeeEveryKeyQueuedBefore) {
  const QueueCase& c = GetParam();
  ctree_set_cache_budget(c.cache_budget, c.cache_budget / 2);
  ASSERT_NO_FATAL_FAILURE(create_pair(c.key_length));
  std::mt19937 rng(7);
  const size_t klen = static_cast<size_t>(c.key_length);
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> last_spectrum;
  int32_t position = 0;
  int32_t live = 0;
  const uint64_t waits_before = ctree_key_thread_waits();
  for (int i = 0; i < c.keys; ++i) {
    std::vector<uint8_t> k =
        c.in_order ? be_key(static_cast<uint64_t>(i) + 1, klen) : be_key(rng() % 5000 + 1, klen);
    if ((i % 4) == 0) {
      // A new spectrum; now and then the last one is taken back, newest key
      // first, and its position used again.
      if (!last_spectrum.empty() && rng() % 9 == 0) {
        for (auto it = last_spectrum.rbegin(); it != last_spectrum.rend(); ++it)
          ASSERT_NO_FATAL_FAILURE(delete_both(it->first, it->second));
        live -= static_cast<int32_t>(last_spectrum.size());
      } else {
        ++position;
      }
      last_spectrum.clear();
    }
    ASSERT_NO_FATAL_FAILURE(add_both(k, position * 4 + i % 4, c.in_order ? 1 : 0));
    last_spectrum.emplace_back(k, position * 4 + i % 4);
    ++live;
    if (i % 997 == 0) {
      // A find right behind its key's add: the wait hands over the queue.
      EXPECT_EQ(ctree_find_key_equal(kDeferred, k.data(), static_cast<int>(klen)),
                ctree_find_key_equal(kDirect, k.data(), static_cast<int>(klen)));
      EXPECT_NE(ctree_find_key_equal(kDeferred, k.data(), static_cast<int>(klen)), 0);
      ASSERT_EQ(ctree_count_entries(kDeferred), live);
    }
  }
  EXPECT_GT(ctree_key_thread_waits(), waits_before);
  char why[200];
  ASSERT_EQ(ctree_check_index(kDeferred, why, sizeof why), 0) << why;
  ASSERT_NO_FATAL_FAILURE(close_and_compare());
}

const QueueCase kQueueCases[] = {
    {"random8", 8, 20000, false, size_t{64} << 20},
    {"random31_smallcache", 31, 12000, false, 32 * 8192},  // pages go out and come back
    {"inorder8", 8, 40000, true, 64 * 8192},               // leaves written behind
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyThread, ::testing::ValuesIn(kQueueCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

class KeyThreadFiles : public KeyThread {};

// Near the size limit the keys go in at once: the key that would pass the
// limit is refused by its own call, as without the thread, and the files
// stay identical.
TEST_F(KeyThreadFiles, SizeLimitRefusesTheSameKeyAsWithoutTheThread) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "400000", 1);
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  ASSERT_NO_FATAL_FAILURE(create_pair(12));
  std::mt19937 rng(11);
  int added = 0;
  // Each spectrum adds a random key and a common one; when the common one
  // is refused, the random one is taken back.
  for (int i = 1;; ++i) {
    const auto k = be_key(rng(), 12), common = be_key(0, 12);
    const int rc = ctree_add_key(kDirect, k.data(), 12, i, 0);
    ASSERT_EQ(ctree_add_key(kDeferred, k.data(), 12, i, 0), rc) << "key " << i;
    if (rc != kCtreeOk) {
      EXPECT_EQ(rc, kCtreeErrSizeLimit);
      break;
    }
    const int rc2 = ctree_add_key(kDirect, common.data(), 12, i, 0);
    ASSERT_EQ(ctree_add_key(kDeferred, common.data(), 12, i, 0), rc2) << "key " << i;
    if (rc2 != kCtreeOk) {
      EXPECT_EQ(rc2, kCtreeErrSizeLimit);
      EXPECT_EQ(ctree_last_error(), kCtreeErrSizeLimit);
      ASSERT_NO_FATAL_FAILURE(delete_both(k, i));
      break;
    }
    added = i;
  }
  EXPECT_GT(added, 5000);
  EXPECT_EQ(ctree_count_entries(kDeferred), ctree_count_entries(kDirect));
  ASSERT_NO_FATAL_FAILURE(close_and_compare());
}

// Near the size limit a key is added by the caller itself; the batches of
// another deferred index handed over meanwhile must not take the bound back
// to before that key (the thread would then meet the limit on a key the
// caller queued, and refuse it where the direct index takes it).
TEST_F(KeyThreadFiles, SizeLimitHoldsWhileAnotherDeferredIndexHandsBatchesOver) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "400000", 1);
  constexpr int kOther = 3;
  struct Case {
    int key_length;
    int pairs;  // adds and deletes of the other index after some keys
    unsigned seed;
  };
  for (const Case& c : {Case{1020, 20, 4}, Case{1020, 20, 1}, Case{124, 300, 1}, Case{124, 300, 7}}) {
    SCOPED_TRACE(testing::Message() << "key length " << c.key_length << ", seed " << c.seed);
    ASSERT_EQ(ctree_init(28, 42, 32), 0);
    ASSERT_NO_FATAL_FAILURE(create_pair(c.key_length));
    ASSERT_EQ(ctree_create_index_file(kOther, path("other.inu").c_str(), 8, 0, 1, 0, 0, 0), 0);
    ASSERT_EQ(ctree_defer_keys(kOther, true), 0);
    std::mt19937_64 rng(c.seed);
    const auto other_key = be_key(42, 8);
    for (int i = 1;; ++i) {
      const auto k = be_key(rng(), static_cast<size_t>(c.key_length));
      const int rc = ctree_add_key(kDirect, k.data(), c.key_length, i, 0);
      ASSERT_EQ(ctree_add_key(kDeferred, k.data(), c.key_length, i, 0), rc) << "key " << i;
      if (rc != kCtreeOk) break;
      if (rng() % 100 < 10)
        for (int p = 0; p < c.pairs; ++p) {
          ASSERT_EQ(ctree_add_key(kOther, other_key.data(), 8, 1, 0), kCtreeOk);
          ASSERT_EQ(ctree_delete_key(kOther, other_key.data(), 8, 1), kCtreeOk);
        }
    }
    EXPECT_EQ(ctree_count_entries(kDeferred), ctree_count_entries(kDirect));
    ASSERT_EQ(ctree_close_file(kOther, 0), 0);
    ASSERT_NO_FATAL_FAILURE(close_and_compare());
  }
}

// A key the thread cannot add (the file may not grow: RLIMIT_FSIZE in a
// child): nothing more goes into that index, the next call on another
// deferred index returns the failure naming the index, every call on the
// index fails, and its close leaves it not clean.
TEST_F(KeyThreadFiles, FailureOfTheThreadStopsItsIndexAndReachesTheCaller) {
  // Each check that fails names itself on stderr; the child then fails.
  const auto failed = [](int check) {
    std::fprintf(stderr, "check %d failed\n", check);
    return false;
  };
  EXPECT_TRUE(testing_support::in_child_with_file_size_limit(128 * 1024, [&] {
    ctree_init(28, 42, 32);
    if (ctree_create_index_file(3, path("other.inu").c_str(), 8, 0, 1, 0, 0, 0) != 0) return failed(10);
    if (ctree_create_index_file(kDeferred, path("deferred.inu").c_str(), 8, 0, 1, 0, 0, 0) != 0) return failed(11);
    if (ctree_defer_keys(kDeferred, true) != 0 || ctree_defer_keys(3, true) != 0) return failed(12);
    std::mt19937 rng(3);
    int rc = kCtreeOk;
    for (int i = 1; i <= 30000 && rc == kCtreeOk; ++i) {
      const auto k = be_key(rng(), 8);
      rc = ctree_add_key(kDeferred, k.data(), 8, i, 0);  // may meet the failure itself
    }
    const auto k = be_key(1, 8);
    if (rc == kCtreeOk) {
      // Else the first call on any deferred index that waits meets it.
      rc = ctree_count_entries(3) < 0 ? ctree_last_error() : kCtreeOk;
      if (ctree_add_key(3, k.data(), 8, 1, 0) != kCtreeOk) return failed(19);
    } else if (ctree_add_key(3, k.data(), 8, 1, 0) != kCtreeOk) {
      return failed(18);
    }
    if (rc != kCtreeErrNoSpace) return failed(20);
    if (ctree_last_error_file() != kDeferred || ctree_last_system_error() != EFBIG) return failed(21);
    // Returned once for the other index; always for the failed one.
    if (ctree_count_entries(3) != 1) return failed(22);
    if (ctree_count_entries(kDeferred) != -1 || ctree_last_error() != kCtreeErrNoSpace) return failed(23);
    if (ctree_add_key(kDeferred, k.data(), 8, 1, 0) != kCtreeErrNoSpace) return failed(24);
    if (ctree_close_file(kDeferred, 0) != kCtreeErrNoSpace) return failed(25);
    if (ctree_close_file(3, 0) != 0) return failed(26);
    if (ctree_open_file(kDeferred, path("deferred.inu").c_str(), 8) != kCtreeErrNotClean) return failed(27);
    return true;
  }));
}

// An index without duplicates whose keys are added "if absent" and taken
// back "if present" (the name hashes): on the key thread, directly, and with
// the plain calls, journaling only the keys that went in, all leave the same
// file. Many hashes are equal (within a record too), records are taken back
// and their position used again, and with a small size limit the key that
// would pass it is refused by its own call in all three.
TEST_F(KeyThreadFiles, KeysAddedIfAbsentEndAsThePlainCallsKeepingWhatWentIn) {
  constexpr int kPlain = 3;
  for (const char* limit : {static_cast<const char*>(nullptr), "160000"}) {
    SCOPED_TRACE(limit ? limit : "no size limit");
    if (limit) setenv("MORVADEL_STORE_SIZE_LIMIT", limit, 1);
    ASSERT_EQ(ctree_init(28, 42, 32), 0);
    for (int f : {kDeferred, kDirect, kPlain}) {
      const std::string name = "hash" + std::to_string(f) + ".inu";
      ASSERT_EQ(ctree_create_index_file(f, path(name.c_str()).c_str(), 4, 0, 0, 0, 0, 0), 0);
    }
    ASSERT_EQ(ctree_defer_keys(kDeferred, true), 0);
    std::mt19937 rng(13);
    int32_t position = 0;
    bool reuse = false, at_limit = false;
    int refused = 0, taken_back = 0;
    for (int spectrum = 0; spectrum < 20000 && !at_limit; ++spectrum) {
      if (!reuse) ++position;
      std::vector<std::vector<uint8_t>> asked, went_in;
      for (int n = 1 + static_cast<int>(rng() % 5); n > 0; --n) {
        auto k = be_key(rng() % 2 ? rng() % 400 : rng(), 4);
        if (!asked.empty() && rng() % 6 == 0) k = asked.back();
        const int plain = ctree_add_key(kPlain, k.data(), 4, position, 0);
        const int direct = ctree_add_key_if_absent(kDirect, k.data(), 4, position, 0);
        const int deferred = ctree_add_key_if_absent(kDeferred, k.data(), 4, position, 0);
        if (plain == kCtreeErrSizeLimit) {
          ASSERT_EQ(direct, plain);
          ASSERT_EQ(deferred, plain) << "spectrum " << spectrum;
          at_limit = true;
          break;
        }
        ASSERT_TRUE(plain == kCtreeOk || plain == kCtreeErrDuplicateKey) << plain;
        ASSERT_EQ(direct, kCtreeOk);
        ASSERT_EQ(deferred, kCtreeOk);
        refused += plain != kCtreeOk;
        asked.push_back(k);
        if (plain == kCtreeOk) went_in.push_back(k);
      }
      // Taken back newest first: every key asked for "if present", the
      // plain way only those that went in.
      reuse = at_limit || rng() % 5 == 0;
      if (reuse) {
        ++taken_back;
        for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
          ASSERT_EQ(ctree_delete_key_if_present(kDirect, it->data(), 4, position), kCtreeOk);
          ASSERT_EQ(ctree_delete_key_if_present(kDeferred, it->data(), 4, position), kCtreeOk);
        }
        for (auto it = went_in.rbegin(); it != went_in.rend(); ++it)
          ASSERT_EQ(ctree_delete_key(kPlain, it->data(), 4, position), kCtreeOk);
      }
      if (spectrum % 509 == 0 && !asked.empty()) {
        const auto& k = asked.front();
        EXPECT_EQ(ctree_find_key_equal(kDeferred, k.data(), 4), ctree_find_key_equal(kPlain, k.data(), 4));
        ASSERT_EQ(ctree_count_entries(kDeferred), ctree_count_entries(kPlain));
      }
    }
    EXPECT_EQ(at_limit, limit != nullptr);
    EXPECT_GT(refused, 1000);
    EXPECT_GT(taken_back, 100);
    EXPECT_EQ(ctree_last_error_file(), -1);
    for (int f : {kDeferred, kDirect, kPlain}) ASSERT_EQ(ctree_close_file(f, 0), 0) << f;
    const auto plain = file_bytes(path("hash3.inu"));
    EXPECT_GT(plain.size(), 8u * 8192);
    EXPECT_TRUE(file_bytes(path("hash1.inu")) == plain) << "on the key thread";
    EXPECT_TRUE(file_bytes(path("hash2.inu")) == plain) << "directly";
  }
}

// An equal key and a missing entry are no failure only when the call says
// so: with and without the key thread, in an index without duplicates and
// in one with them. A plain add to a deferred index without duplicates is
// refused at once.
TEST_F(KeyThreadFiles, EqualKeysAndMissingEntriesAreNoFailureOnlyWhenAskedSo) {
  constexpr int kUnique = 1, kWithDuplicates = 3;
  for (bool defer : {true, false}) {
    SCOPED_TRACE(defer ? "key thread" : "direct");
    ASSERT_EQ(ctree_init(28, 42, 32), 0);
    ASSERT_EQ(ctree_create_index_file(kUnique, path("unique.inu").c_str(), 4, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(ctree_create_index_file(kWithDuplicates, path("dup.inu").c_str(), 8, 0, 1, 0, 0, 0), 0);
    if (defer) {
      ASSERT_EQ(ctree_defer_keys(kUnique, true), 0);
      ASSERT_EQ(ctree_defer_keys(kWithDuplicates, true), 0);
    }
    const auto k = be_key(7, 4), d = be_key(5, 8);
    ctree_clear_error();
    EXPECT_EQ(ctree_add_key_if_absent(kUnique, k.data(), 4, 10, 0), kCtreeOk);
    EXPECT_EQ(ctree_add_key_if_absent(kUnique, k.data(), 4, 11, 0), kCtreeOk);
    EXPECT_EQ(ctree_add_key_if_absent(kWithDuplicates, d.data(), 8, 3, 0), kCtreeOk);
    EXPECT_EQ(ctree_add_key_if_absent(kWithDuplicates, d.data(), 8, 3, 0), kCtreeOk);
    // Entries that are not there: the key points at 10, not 11; nothing
    // points at 4 or 0.
    EXPECT_EQ(ctree_delete_key_if_present(kUnique, k.data(), 4, 11), kCtreeOk);
    EXPECT_EQ(ctree_delete_key_if_present(kWithDuplicates, d.data(), 8, 4), kCtreeOk);
    EXPECT_EQ(ctree_delete_key_if_present(kUnique, be_key(8, 4).data(), 4, 10), kCtreeOk);
    EXPECT_EQ(ctree_delete_key_if_present(kUnique, k.data(), 4, 0), kCtreeOk);
    EXPECT_EQ(ctree_last_error(), kCtreeOk);
    // The plain calls hear of both at once.
    EXPECT_EQ(ctree_add_key(kUnique, k.data(), 4, 12, 0), kCtreeErrDuplicateKey);
    EXPECT_EQ(ctree_last_error(), kCtreeErrDuplicateKey);
    if (!defer) {
      EXPECT_EQ(ctree_delete_key(kUnique, k.data(), 4, 11), kCtreeErrNotFound);
    }
    // Nothing stopped either index: the reads see one entry each, the
    // entry of 10 goes "if present", and both close clean.
    EXPECT_EQ(ctree_find_key_equal(kUnique, k.data(), 4), 10);
    EXPECT_EQ(ctree_count_entries(kWithDuplicates), 1);
    EXPECT_EQ(ctree_delete_key_if_present(kUnique, k.data(), 4, 10), kCtreeOk);
    EXPECT_EQ(ctree_delete_key_if_present(kWithDuplicates, d.data(), 8, 3), kCtreeOk);
    EXPECT_EQ(ctree_count_entries(kUnique), 0);
    EXPECT_EQ(ctree_count_entries(kWithDuplicates), 0);
    EXPECT_EQ(ctree_close_file(kUnique, 0), kCtreeOk);
    EXPECT_EQ(ctree_close_file(kWithDuplicates, 0), kCtreeOk);
  }
}

// Calls that are not about keys wait too: the cache's budget and trim, the
// close of every file.
TEST_F(KeyThreadFiles, CacheCallsAndCloseAllWaitForTheThread) {
  ASSERT_NO_FATAL_FAILURE(create_pair(8));
  std::mt19937 rng(5);
  for (int i = 1; i <= 5000; ++i) ASSERT_NO_FATAL_FAILURE(add_both(be_key(rng(), 8), i, 0));
  const uint64_t waits = ctree_key_thread_waits();
  ctree_set_cache_budget(16 * 8192, 8 * 8192);
  ctree_trim_cache();
  EXPECT_EQ(ctree_key_thread_waits(), waits + 2);
  for (int i = 5001; i <= 9000; ++i) ASSERT_NO_FATAL_FAILURE(add_both(be_key(rng(), 8), i, 0));
  ASSERT_EQ(ctree_close_all(), 0);
  const auto a = file_bytes(path("deferred.inu")), b = file_bytes(path("direct.inu"));
  EXPECT_TRUE(a == b);
  EXPECT_GT(a.size(), 8u * 8192);
}

// Indexes of several kinds (keys of different lengths, with and without
// duplicates, in order and in any order) take keys, some taken back, in one
// interleaved stream, once with the key thread off and once on 1 to 4 lanes
// with small caches (pages go out and come back in every lane): every file
// ends byte for byte the same. With a queued key made to fail, only its
// index stops: the call that meets the failure names it, its close fails,
// and the indexes of the other lanes end as without the thread.
class KeyLanes : public StoreTest {
 protected:
  struct Index {
    int key_length;
    int duplicates;
    bool in_order;
  };
  static constexpr Index kIndexes[] = {{8, 1, false}, {4, 0, false}, {6, 1, false}, {31, 1, false},
                                       {12, 1, true}, {45, 1, false}, {8, 1, false}};
  static constexpr int kFirst = 3;  // file number of the first index
  static constexpr int kCount = static_cast<int>(std::size(kIndexes));

  // Builds the indexes in `folder` (made here); returns the error of the
  // first call that failed (0 when none) and the file it named.
  std::pair<int, int> build(const std::string& folder, bool thread, int lanes, const char* fail_at) {
    std::filesystem::create_directories(folder);
    setenv("MORVADEL_KEY_THREAD", thread ? "1" : "0", 1);
    setenv("MORVADEL_KEY_LANES", std::to_string(lanes).c_str(), 1);
    if (fail_at) setenv("MORVADEL_KEY_THREAD_FAIL_AT", fail_at, 1);
    const int init = ctree_init(28, 42, 32);
    unsetenv("MORVADEL_KEY_THREAD");
    unsetenv("MORVADEL_KEY_LANES");
    unsetenv("MORVADEL_KEY_THREAD_FAIL_AT");
    EXPECT_EQ(init, 0);
    ctree_set_cache_budget(48 * 8192, 32 * 8192);
    for (int i = 0; i < kCount; ++i) {
      const Index& x = kIndexes[i];
      const std::string name = folder + "/" + std::to_string(i) + ".inu";
      EXPECT_EQ(ctree_create_index_file(kFirst + i, name.c_str(), x.key_length, 0, x.duplicates, 0, 0, 0), 0);
      EXPECT_EQ(ctree_defer_keys(kFirst + i, true), 0);
    }
    std::mt19937 rng(17);
    std::vector<std::vector<std::pair<int, std::vector<uint8_t>>>> spectra;
    for (int32_t position = 1; position <= 20000; ++position) {
      std::vector<std::pair<int, std::vector<uint8_t>>> keys;
      for (int i = 0; i < kCount; ++i) {
        const Index& x = kIndexes[i];
        const uint64_t v = x.in_order ? static_cast<uint64_t>(position) : rng() % (x.duplicates ? 3000 : 100000);
        keys.emplace_back(i, be_key(v, static_cast<size_t>(x.key_length)));
      }
      for (const auto& [i, k] : keys) {
        const int file = kFirst + i;
        const int size = static_cast<int>(k.size());
        const int rc = kIndexes[i].duplicates ? ctree_add_key(file, k.data(), size, position, kIndexes[i].in_order)
                                              : ctree_add_key_if_absent(file, k.data(), size, position, 0);
        if (rc != kCtreeOk) return {rc, ctree_last_error_file()};
      }
      // Now and then the spectrum before is taken back, newest key first.
      if (rng() % 7 == 0 && !spectra.empty()) {
        const int32_t before = position - 1;
        for (auto it = spectra.back().rbegin(); it != spectra.back().rend(); ++it) {
          const int file = kFirst + it->first;
          const int rc = ctree_delete_key_if_present(file, it->second.data(), static_cast<int>(it->second.size()), before);
          if (rc != kCtreeOk) return {rc, ctree_last_error_file()};
        }
        spectra.pop_back();
      }
      spectra.push_back(std::move(keys));
      if (position % 4999 == 0) {
        // A read waits for every lane.
        for (int i = 0; i < kCount; ++i)
          if (ctree_count_entries(kFirst + i) < 0) return {ctree_last_error(), ctree_last_error_file()};
      }
    }
    return {kCtreeOk, -1};
  }
  std::vector<char> index_bytes(const std::string& folder, int i) const {
    return file_bytes(folder + "/" + std::to_string(i) + ".inu");
  }
};

TEST_F(KeyLanes, EveryIndexEndsAsWithoutTheThreadOnAnyNumberOfLanes) {
  const std::string direct = path("direct");
  ASSERT_EQ(build(direct, false, 1, nullptr).first, 0);
  ASSERT_EQ(ctree_close_all(), 0);
  for (int i = 0; i < kCount; ++i) ASSERT_GT(index_bytes(direct, i).size(), 20u * 8192) << i;  // more than a lane's cache
  for (int lanes = 1; lanes <= 4; ++lanes) {
    SCOPED_TRACE(testing::Message() << lanes << " lanes");
    const std::string folder = path(("lanes" + std::to_string(lanes)).c_str());
    ASSERT_EQ(build(folder, true, lanes, nullptr).first, 0);
    char why[200];
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(ctree_check_index(kFirst + i, why, sizeof why), 0) << why;
    ASSERT_EQ(ctree_close_all(), 0);
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(index_bytes(folder, i) == index_bytes(direct, i)) << "index " << i;
  }
}

TEST_F(KeyLanes, AFailedKeyStopsOnlyItsIndex) {
  // The 3rd key queued is the first spectrum's key of index 2, whichever
  // lane applies it and whenever the failure surfaces.
  const std::string folder = path("failing");
  const auto [rc, named] = build(folder, true, 4, "3");
  ASSERT_EQ(rc, kCtreeErrIo);
  EXPECT_EQ(named, kFirst + 2);
  EXPECT_EQ(ctree_last_system_error(), EIO);
  char why[200];
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(testing::Message() << "index " << i);
    if (i == 2) {
      EXPECT_EQ(ctree_count_entries(kFirst + i), -1);
      EXPECT_EQ(ctree_close_file(kFirst + i, 0), kCtreeErrIo);
      continue;
    }
    EXPECT_EQ(ctree_check_index(kFirst + i, why, sizeof why), 0) << why;
    EXPECT_GT(ctree_count_entries(kFirst + i), 0);
    EXPECT_EQ(ctree_close_file(kFirst + i, 0), 0);
  }
  EXPECT_EQ(ctree_open_file(kFirst + 2, (folder + "/2.inu").c_str(), 8), kCtreeErrNotClean);
}

}  // namespace
