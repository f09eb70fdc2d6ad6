/*
 * Checks subsets of keys, which decide which records are kept. A subset comes either as a text
 * list, held in memory as ranges, or from a key file, loaded into a temporary store index.
 * `create_subset` returns 1 for a list, 10, the store file number, for an index and -1 on failure.
 * A SubsetSpec needs its kind set before that call, is then asked through `in_subset` and is
 * released with `close_subset`, which also deletes the index file. The tests look at the answers,
 * the log text and the files left in the folder.
 */
#include "engine/subset.h"
#include "platform/safe_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/store/ctree.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::write_file;

// Names of the temporary subset indexes left in a folder.
std::vector<std::string> temp_indexes(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // A search from the end limited to position 0 is a test for the prefix. The extension is not
    // looked at, so "SBST.TXT" is listed too.
    if (name.rfind("SBST", 0) == 0) found.push_back(name);
  }
  return found;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One row of the parser table. `values` holds a range as its start followed by its end with a
// minus sign, so "1-5 7" becomes 1, -5, 7 and counts as 3 entries. A count of -1 marks text that
// has to be refused.
struct ParseCase {
  const char* text;
  int kind;
  int count;
  // 64 bits wide, because keys reach 4294967295 and range ends carry a sign.
  std::vector<int64_t> values;
  int64_t min, max;
};

// Entries keep the order of the text, and a range of one key, such as 5-5, shrinks to a single
// entry. Zero is refused for kind 1 but is a normal key for kinds 2 and 3.
TEST(ParseSubsetRanges, KeyLists) {
  const ParseCase cases[] = {
      {"1-5 7", 1, 3, {1, -5, 7}, 1, 7},
      {"  12\t3 - 9 ", 1, 3, {12, 3, -9}, 3, 12},
      {"5-5", 1, 1, {5}, 5, 5},
      {"0", 2, 1, {0}, 0, 0},            // CAS 0 is a key
      {"0-3", 3, 2, {0, -3}, 0, 3},
      {"4294967295", 2, 1, {4294967295ll}, 4294967295ll, 4294967295ll},
      {"2147483648-4294967295", 2, 2, {2147483648ll, -4294967295ll}, 2147483648ll, 4294967295ll},
      {"1\r\n2", 1, 2, {1, 2}, 1, 2},     // line ends are blanks
      {"", 1, 0, {}, 0, 0},
      {"   ", 2, 0, {}, 0, 0},
      {"5-1", 1, -1, {}, 0, 0},           // range backwards
      {"1, 2", 1, -1, {}, 0, 0},          // a comma is no separator
      {"0", 1, -1, {}, 0, 0},             // ID 0
      {"0-5", 1, -1, {}, 0, 0},
      {"-5", 2, -1, {}, 0, 0},            // negative
      {"1-5-7", 1, -1, {}, 0, 0},
      {"12a", 1, -1, {}, 0, 0},
      {"7-", 1, -1, {}, 0, 0},
      {"4294967296", 2, -1, {}, 0, 0},    // beyond 32 bits
      {"1-99999999999999999999999", 2, -1, {}, 0, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" kind " + std::to_string(c.kind));
    // With null outputs the parser only counts, and the count has to match that of the full call
    // below.
    EXPECT_EQ(parse_subset_ranges(nullptr, nullptr, nullptr, c.text, c.kind), c.count);
    // Old content in the outputs has to be replaced, not added to. For an empty list this means no
    // values and 0 for both bounds.
    std::vector<int64_t> values{99};
    int64_t lo = -7, hi = -7;
    ASSERT_EQ(parse_subset_ranges(&values, &lo, &hi, c.text, c.kind), c.count);
    // After an error the outputs are not checked.
    if (c.count < 0) continue;
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
  }
}

// Starts the store for each test, since a subset from a key file lives in a store index.
class SubsetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ctree_init(28, 42, 32), 0); }
  void TearDown() override { ctree_close_all(); }

  TempDir dir;
};

// One question to `in_subset`: the key, the kind it is asked as and the expected answer, 1 for
// keep.
struct KeepCase {
  uint32_t key;
  int kind;
  int keep;
};

TEST_F(SubsetTest, KeyListSelectsListedKeysOnly) {
  SubsetSpec spec;
  spec.nKind = kSubsetIds;
  std::string path = "unchanged";
  // The first argument 0 says that the text is the list itself; 1 would make it the name of a key
  // file.
  ASSERT_EQ(create_subset(0, "1-5 7", dir.path().c_str(), &spec, &path), 1);
  // A list needs no file, so the path is cleared and the index number stays at -1.
  EXPECT_EQ(path, "");
  EXPECT_EQ(spec.nIndexFile, -1);
  EXPECT_EQ(spec.nRanges, 3);
  int64_t lo = 0, hi = 0;
  // The smallest and largest listed ID bound the reading. The gap at 6 remains for `in_subset` to
  // sort out.
  EXPECT_EQ(get_subset_range(&spec, &lo, &hi), 1);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 7);

  const KeepCase cases[] = {
      {0, 1, 1},  // an ID of 0 is always kept
      {1, 1, 1}, {3, 1, 1}, {5, 1, 1}, {6, 1, 0}, {7, 1, 1}, {8, 1, 0},
      {4294967295u, 1, 0},
      {6, 2, 1},  // a spec of another kind keeps everything
      {6, 3, 1},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(in_subset(&spec, c.key, c.kind), c.keep);
  }
  // No subset at all keeps everything.
  EXPECT_EQ(in_subset(nullptr, 6, 1), 1);

  close_subset(&spec, path);
  EXPECT_EQ(spec.nRanges, 0);
  EXPECT_TRUE(spec.pnRanges.empty());
  // Closing sets the bounds to the full 64-bit range, so the closed subset no longer limits
  // anything.
  EXPECT_EQ(spec.nMin, INT64_MIN);
  EXPECT_EQ(spec.nMax, INT64_MAX);
  EXPECT_EQ(get_subset_range(&spec, &lo, &hi), 0);
  close_subset(&spec, path);  // twice is harmless
}

TEST_F(SubsetTest, CasListHoldsNumbersAboveTheSigned32BitRange) {
  SubsetSpec spec;
  spec.nKind = kSubsetCas;
  // A list needs neither a folder nor a place for the path, so both may be null.
  ASSERT_EQ(create_subset(0, "0 50000 3000000000-3000000010 4294967295", nullptr, &spec, nullptr), 1);
  // Asks on both sides of each edge: 2999999999 is out, 3000000000 and 3000000010 are in,
  // 3000000011 is out. With signed 32-bit comparison these keys would turn negative.
  const KeepCase cases[] = {
      {0, 2, 1},  // CAS 0 listed
      {50000, 2, 1},  {50001, 2, 0},
      {2999999999u, 2, 0}, {3000000000u, 2, 1}, {3000000010u, 2, 1}, {3000000011u, 2, 0},
      {4294967295u, 2, 1}, {4294967294u, 2, 0},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    EXPECT_EQ(in_subset(&spec, c.key, c.kind), c.keep);
  }
  // Only ID subsets bound the reading range.
  EXPECT_EQ(get_subset_range(&spec, nullptr, nullptr), 0);
  close_subset(&spec, "");

  spec.nKind = kSubsetCas;
  ASSERT_EQ(create_subset(0, "64175", nullptr, &spec, nullptr), 1);
  EXPECT_EQ(in_subset(&spec, 0, 2), 0);  // no CAS number is not CAS 0
  close_subset(&spec, "");
}

// The parser returns 0 for an empty list and -1 for a bad one. `create_subset` turns both into -1,
// and the log text alone tells them apart.
TEST_F(SubsetTest, EmptyOrBadListIsReportedAndFails) {
  const struct {
    const char* text;
    int kind;
    const char* logged;
  } cases[] = {
      {"", 1, "Subset is empty"},
      {"  ", 2, "Subset is empty"},
      {"5-1", 1, "Subset is incorrect: \"5-1\""},
      {"0", 1, "Subset is incorrect: \"0\""},
      {"4294967296", 2, "Subset is incorrect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = c.kind;
    EXPECT_EQ(create_subset(0, c.text, dir.path().c_str(), &spec, nullptr), -1);
    // A failed call leaves the specification empty, with no ranges and no index number.
    EXPECT_EQ(spec.nRanges, 0);
    EXPECT_EQ(spec.nIndexFile, -1);
    EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
  }
}

TEST_F(SubsetTest, KeyFileLoadsDigitsOfEachToken) {
  const std::string keys = dir.file("keys.txt");
  // Tokens split at blanks and punctuation; each keeps only its digits. The
  // long line holds a key far beyond 259 characters from its start.
  write_file(keys,
             "50-00-0\n"
             "CAS: 64-17-5\r\n"
             "(7732-18-5); [123]{9}\r"
             "4294967295,4294967296\n"
             "50000\n" +
                 std::string(240, ' ') + "3000000000\n");
  LogCapture log(9);
  SubsetSpec spec;
  spec.nKind = kSubsetCas;
  std::string path;
  ASSERT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), 10);
  EXPECT_EQ(spec.nIndexFile, kSubsetIndexFile);
  // The folder was empty of indexes, so the first number is taken.
  EXPECT_EQ(path, dir.path() + "/SBST0000.TMP");
  EXPECT_EQ(spec.nMin, 9);
  EXPECT_EQ(spec.nMax, 4294967295ll);
  // Seven distinct keys: the plain 50000 repeats 50-00-0, "CAS" has no digits and 4294967296 does
  // not fit into 32 bits.
  EXPECT_EQ(ctree_count_entries(kSubsetIndexFile), 7);

  // 64 and 17 are asked because they would be present if dashes split 64-17-5 into separate keys.
  const KeepCase cases[] = {
      {50000, 2, 1}, {64175, 2, 1}, {7732185, 2, 1}, {123, 2, 1}, {9, 2, 1},
      {3000000000u, 2, 1}, {4294967295u, 2, 1},
      {0, 2, 0}, {64, 2, 0}, {17, 2, 0}, {50001, 2, 0},
      {1, 1, 1},  // other kind
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    EXPECT_EQ(in_subset(&spec, c.key, c.kind), c.keep);
  }
  EXPECT_EQ(find_subset_key(&spec, 64175), 1);
  EXPECT_EQ(find_subset_key(&spec, 64176), 0);
  // The index sorts the keys numerically, those above 2^31 included.
  std::vector<uint32_t> walked;
  uint32_t key = 0;
  // `first` is 1 for the call that goes to the smallest key and 0 for those that step on. A result
  // of 0 ends the walk.
  for (int first = 1; next_subset_key(&spec, first, &key); first = 0) walked.push_back(key);
  EXPECT_EQ(walked, (std::vector<uint32_t>{9, 123, 50000, 64175, 7732185, 3000000000u, 4294967295u}));

  const std::string text = log.text();
  // A bad token is logged and skipped; the rest of the file still loads.
  EXPECT_TRUE(contains(text, "L0: Subset key has a wrong value: CAS. Ignored.\n")) << text;
  EXPECT_TRUE(contains(text, "L0: Subset key has a wrong value: 4294967296. Ignored.\n")) << text;
  EXPECT_TRUE(contains(text, "L6: Duplicated subset key: 50000\n")) << text;

  // Needs the path from `create_subset`, since closing also deletes that file.
  close_subset(&spec, path);
  EXPECT_EQ(spec.nIndexFile, -1);
  EXPECT_TRUE(temp_indexes(dir.path()).empty());
  // After closing, lookup and walk answer 0 instead of reaching for the index.
  EXPECT_EQ(find_subset_key(&spec, 64175), 0);
  EXPECT_EQ(next_subset_key(&spec, 1, &key), 0);
}

// The same file is loaded twice with different kinds. "0" and "00" are both refused as IDs, which
// leaves 12 alone, while a registry subset takes zero as a key.
TEST_F(SubsetTest, KeyFileZeroIsAnIdErrorButACasKey) {
  const std::string keys = dir.file("keys.txt");
  write_file(keys, "0 00 12\n");
  {
    // The block closes the first subset before the second is created, since both use the same
    // store file number.
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = kSubsetIds;
    std::string path;
    ASSERT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), 10);
    EXPECT_EQ(in_subset(&spec, 12, 1), 1);
    EXPECT_EQ(spec.nMin, 12);
    EXPECT_EQ(ctree_count_entries(spec.nIndexFile), 1);
    // The message shows the token as it stands in the file, not its value.
    EXPECT_TRUE(contains(log.text(), "Subset key has a wrong value: 00. Ignored."));
    int64_t lo = 0, hi = 0;
    EXPECT_EQ(get_subset_range(&spec, &lo, &hi), 1);
    EXPECT_EQ(lo, 12);
    EXPECT_EQ(hi, 12);
    close_subset(&spec, path);
  }
  SubsetSpec spec;
  spec.nKind = kSubsetRegistry;
  std::string path;
  ASSERT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), 10);
  EXPECT_EQ(in_subset(&spec, 0, 3), 1);
  EXPECT_EQ(in_subset(&spec, 5, 3), 0);
  close_subset(&spec, path);
  EXPECT_TRUE(temp_indexes(dir.path()).empty());
}

// Two ways to fail: a file that opens but gives no key, and one that cannot be opened. Either way
// the path is cleared and neither an index file nor an open file number is left.
TEST_F(SubsetTest, KeyFileWithoutAUsableKeyFailsAndLeavesNoIndex) {
  const std::string bad = dir.file("bad.txt");
  // Words and punctuation without a single digit, so each token is dropped.
  write_file(bad, "CAS; name: abc\n-- ()\n");
  const std::string empty = dir.file("empty.txt");
  write_file(empty, "");
  const struct {
    std::string file;
    const char* logged;
  } cases[] = {
      {bad, "holds no usable key"},
      {empty, "holds no usable key"},
      {dir.file("missing.txt"), "Cannot open subset key file"},
      {"", "Cannot open subset key file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = kSubsetCas;
    // Holds some text first, to show that a failed call clears it.
    std::string path = "x";
    EXPECT_EQ(create_subset(1, c.file.c_str(), dir.path().c_str(), &spec, &path), -1);
    EXPECT_EQ(path, "");
    EXPECT_EQ(spec.nIndexFile, -1);
    EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
    EXPECT_TRUE(temp_indexes(dir.path()).empty());
    // File number 10 is free again.
    EXPECT_EQ(ctree_count_entries(kSubsetIndexFile), -1);
  }
}

TEST_F(SubsetTest, IndexTakesTheFirstFreeNameAndRemovesOnlyIndexesNobodyHolds) {
  // SBST0000.TMP is held by a running run; SBST0001.TMP was left by a killed
  // one.
  write_file(dir.file("SBST0000.TMP"), "someone else's");
  // Stays locked until the end of the test and so plays the part of the other run throughout.
  platform::PathLock other_run;
  ASSERT_EQ(other_run.lock_file(dir.file("SBST0000.TMP"), platform::PathLock::Open::existing),
            platform::LockResult::locked);
  write_file(dir.file("SBST0001.TMP"), "left by a killed run");
  // Has the prefix of an index but not its extension, so the clean-up must leave it alone.
  write_file(dir.file("SBST.TXT"), "not an index");
  const std::string keys = dir.file("keys.txt");
  write_file(keys, "7\n");
  SubsetSpec spec;
  spec.nKind = kSubsetIds;
  std::string path;
  // The folder may be given with a trailing separator of either kind.
  const std::string folder = dir.path() + "\\";
  // Number 0000 is held and is passed over. Number 0001 has no holder, so the old file gives way
  // and its name is used again.
  ASSERT_EQ(create_subset(1, keys.c_str(), folder.c_str(), &spec, &path), 10);
  EXPECT_EQ(path, dir.path() + "/SBST0001.TMP");
  // While this run uses its index, nobody else removes it.
  EXPECT_EQ(platform::remove_unheld_files(dir.path(), "SBST", ".TMP"), 0);
  close_subset(&spec, path);
  std::vector<std::string> left = temp_indexes(dir.path());
  // A folder is listed in no fixed order. After sorting, "SBST.TXT" comes first because a dot
  // sorts before a digit.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"SBST.TXT", "SBST0000.TMP"}));
  EXPECT_EQ(testing_support::read_file(dir.file("SBST0000.TMP")), "someone else's");
}

TEST_F(SubsetTest, KeyFileWithAnOverlongLineOrNoLineBreaksIsRefused) {
  const struct {
    std::string text;
    const char* logged;
  } cases[] = {
      {"12\n" + std::string(300, '1') + "\n", "line 2 is longer than 259 characters"},
      {std::string(70000, '\0'), "no line end within the first 65536 bytes of line 1 (no text file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    const std::string keys = dir.file("keys.txt");
    write_file(keys, c.text);
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = kSubsetIds;
    std::string path;
    EXPECT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), -1);
    EXPECT_TRUE(contains(log.text(), "Subset key file \"" + keys + "\": " + c.logged)) << log.text();
    // The first file had already given a key when it was refused, and still no index may be left.
    EXPECT_TRUE(temp_indexes(dir.path()).empty());
  }
}

TEST_F(SubsetTest, NoIndexFolderOrBusyFileNumberFails) {
  const std::string keys = dir.file("keys.txt");
  write_file(keys, "7\n");
  {
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = kSubsetIds;
    const std::string missing = dir.file("no/such/folder");
    // A missing folder is not created; the call fails when it tries to make the index there.
    EXPECT_EQ(create_subset(1, keys.c_str(), missing.c_str(), &spec, nullptr), -1);
    EXPECT_TRUE(contains(log.text(), "Cannot create a temporary subset index")) << log.text();
  }
  // A subset still open holds file 10: a second one fails at once and the
  // first keeps working.
  SubsetSpec first;
  first.nKind = kSubsetIds;
  std::string first_path;
  ASSERT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &first, &first_path), 10);
  SubsetSpec second;
  second.nKind = kSubsetIds;
  std::string second_path;
  // Fails although the folder and the key file are good, because there is one store file number
  // for subset indexes and `first` holds it.
  EXPECT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &second, &second_path), -1);
  EXPECT_EQ(second_path, "");
  // The failed second call must not have closed or emptied the index of the first.
  EXPECT_EQ(in_subset(&first, 7, 1), 1);
  EXPECT_EQ(in_subset(&first, 8, 1), 0);
  close_subset(&first, first_path);
  EXPECT_TRUE(temp_indexes(dir.path()).empty());
}

TEST_F(SubsetTest, IndexErrorDuringLoadFailsAndDeletesTheIndex) {
  // A store size limit of a little over two pages makes the index fail once
  // its first leaf is full.
  setenv("MORVADEL_STORE_SIZE_LIMIT", "20000", 1);
  // The store is started again after the variable has changed, here and after it is removed, so
  // that the new limit applies.
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  std::string text;
  // 5000 different keys, far more than the limited index can take, so the error comes in the
  // middle of loading.
  for (int i = 1; i <= 5000; ++i) text += std::to_string(i) + "\n";
  const std::string keys = dir.file("keys.txt");
  write_file(keys, text);
  {
    LogCapture log(1);
    SubsetSpec spec;
    spec.nKind = kSubsetIds;
    std::string path;
    EXPECT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), -1);
    // Keys already stored do not count: the number is given back, the path is cleared and the
    // partly filled file is deleted.
    EXPECT_EQ(spec.nIndexFile, -1);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(contains(log.text(), "L0: Subset index file creation error 39\n")) << log.text();
    EXPECT_TRUE(temp_indexes(dir.path()).empty());
  }
  unsetenv("MORVADEL_STORE_SIZE_LIMIT");
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  // Without the limit the same file loads.
  SubsetSpec spec;
  spec.nKind = kSubsetIds;
  std::string path;
  // The same key file now loads in full, so the failure above came from the limit and not from the
  // keys.
  ASSERT_EQ(create_subset(1, keys.c_str(), dir.path().c_str(), &spec, &path), 10);
  EXPECT_EQ(ctree_count_entries(spec.nIndexFile), 5000);
  // 4999 lies near the end of the file and 5001 just past its last key, so the answers show that
  // loading reached the end.
  EXPECT_EQ(in_subset(&spec, 4999, 1), 1);
  EXPECT_EQ(in_subset(&spec, 5001, 1), 0);
  close_subset(&spec, path);
  EXPECT_TRUE(temp_indexes(dir.path()).empty());
}

}  // namespace
