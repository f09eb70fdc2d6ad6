// The name-sort entries: the walk's order across the runs of the work file
// and the entries still in memory, entries taken back wherever they are, the
// store's size limit over their lengths, a work file that cannot be written,
// and the entries of a merge kept from one source to the next.
#include "userlib/name_sort_spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/userlib/userlib_fixture.h"
#include "userlib/library_files.h"
#include "userlib/name_keys.h"

using testing_support::LogCapture;
using namespace userlib;

namespace {

constexpr int kKeyLength = 40;

class NameSortSpool : public UserLibTest {
 protected:
  void TearDown() override {
    name_sort_discard();
    name_sort_set_budget_for_tests(0);
    unsetenv("MORVADEL_STORE_SIZE_LIMIT");
    UserLibTest::TearDown();
  }
  // An entry whose key is `name` blank-padded and whose record is the text
  // "#<number>"; its sequence number, or the error.
  static int add(const std::string& name, int number, uint64_t* sequence = nullptr) {
    std::string key = name;
    key.resize(kKeyLength, ' ');
    const std::string record = "#" + std::to_string(number);
    uint64_t s = 0;
    const int rc = name_sort_add(reinterpret_cast<const uint8_t*>(key.data()),
                                 reinterpret_cast<const uint8_t*>(record.data()), static_cast<int>(record.size()), &s);
    if (sequence) *sequence = s;
    return rc;
  }
  // The walk as "name#number" strings.
  static std::vector<std::string> walk() {
    std::vector<std::string> out;
    EXPECT_EQ(name_sort_walk([&](const uint8_t* key, const uint8_t* record, int length) {
                std::string name(reinterpret_cast<const char*>(key), kKeyLength);
                name.erase(name.find_last_not_of(' ') + 1);
                out.push_back(name + std::string(reinterpret_cast<const char*>(record), static_cast<size_t>(length)));
                return 0;
              }),
              0);
    return out;
  }
};

// Keys in byte order, equal keys in the order they were added, whether they
// went to the work file in one of many runs or stayed in memory; the work
// file has no name in the folder.
TEST_F(NameSortSpool, WalkGivesKeyOrderThenTheOrderAddedAcrossRuns) {
  name_sort_set_budget_for_tests(4096);  // a run every few dozen entries
  name_sort_begin(folder(), kKeyLength);
  std::mt19937 rng(11);
  // Among them keys that differ only past their first eight bytes, as far as
  // the last byte, and in bytes from 0x80 up.
  const std::vector<std::string> names = {"ETHANOL", "ETHANOL ETHANOL", "2PROPANOL PROPANOL", "A", "AB", "B",
                                          "CAFFEINE CAFFEINE", "Z", "ETHANOL ETHANOM", "ETHANOL ETHANOL\xC9",
                                          std::string(20, 'T') + "A", std::string(20, 'T') + "\xFF",
                                          std::string(20, 'T') + "\x01", std::string(39, 'Q') + "B",
                                          std::string(39, 'Q') + "\x80", std::string(39, 'Q')};
  std::vector<std::pair<std::string, int>> model;
  for (int i = 0; i < 2000; ++i) {
    const std::string& name = names[rng() % names.size()];
    ASSERT_EQ(add(name, i), 0);
    model.emplace_back(name, i);
  }
  EXPECT_EQ(folder_names(folder()), std::vector<std::string>{});
  std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
    std::string x = a.first, y = b.first;
    x.resize(kKeyLength, ' ');
    y.resize(kKeyLength, ' ');
    return x < y;
  });
  std::vector<std::string> want;
  for (const auto& [name, i] : model) want.push_back(name + "#" + std::to_string(i));
  EXPECT_EQ(name_sort_count(), 2000u);
  EXPECT_EQ(walk(), want);
}

// Entries larger than the memory budget's arena, among small ones: each goes
// whole into an arena made for it, and the arenas that swap at every run
// are each filled only to their own size.
TEST_F(NameSortSpool, EntriesLargerThanTheArenaKeepTheirBytes) {
  name_sort_set_budget_for_tests(256);  // an arena of 192 bytes
  name_sort_begin(folder(), kKeyLength);
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "N" + std::to_string(100 + i);
    std::string key = name;
    key.resize(kKeyLength, ' ');
    const std::string record = "#" + std::string(i % 3 == 0 ? 1000 + 37 * i : 3, static_cast<char>('a' + i % 26));
    uint64_t s = 0;
    ASSERT_EQ(name_sort_add(reinterpret_cast<const uint8_t*>(key.data()),
                            reinterpret_cast<const uint8_t*>(record.data()), static_cast<int>(record.size()), &s),
              0);
    want.push_back(name + record);
  }
  EXPECT_EQ(walk(), want);
}

// The journal takes a spectrum's entries back, those still in memory and
// those a run took to the work file in the middle of the spectrum.
TEST_F(NameSortSpool, TakenBackEntriesAreLeftOutOfTheWalk) {
  name_sort_set_budget_for_tests(512);
  name_sort_begin(folder(), kKeyLength);
  ASSERT_EQ(add("KEPT", 1), 0);
  for (int spectrum = 0; spectrum < 3; ++spectrum) {
    journal_begin_file(-1, nullptr);
    for (int i = 0; i < 12; ++i) {
      uint64_t s = 0;
      ASSERT_EQ(add("GONE", i, &s), 0);
      ASSERT_EQ(journal_add_name_sort(s, 2 + (i >= 10 ? 1 : 0)), 0);
    }
    EXPECT_EQ(journal_rollback(), 0);
  }
  ASSERT_EQ(add("ALSO KEPT", 2), 0);
  EXPECT_EQ(name_sort_count(), 2u);
  EXPECT_EQ(walk(), (std::vector<std::string>{"ALSO KEPT#2", "KEPT#1"}));
}

// The entries count against the store's size limit as records of a data
// file would (a 24-byte header each after the 8 KiB header page): the entry
// that would reach the limit is refused, and taking entries back makes room.
TEST_F(NameSortSpool, SizeLimitOverTheRecordLengths) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "20000", 1);
  ASSERT_EQ(start_database(), 1);
  name_sort_begin(folder(), kKeyLength);
  // "#100" on: records of 4 bytes, 28 bytes each with the header.
  int accepted = 0;
  uint64_t last = 0;
  while (add("X", 100 + accepted, &last) == 0) ++accepted;
  EXPECT_EQ(accepted, (20000 - 8192 - 1) / 28);
  EXPECT_EQ(add("X", 100, nullptr), kCtreeErrSizeLimit);
  name_sort_take_back(last, 4);
  EXPECT_EQ(add("X", 100, nullptr), 0);
}

// A run that the writer thread cannot write (the work file may not grow:
// RLIMIT_FSIZE in a child) stops a later entry or the walk with the store's
// I/O error and the message that names the work file: the walk never goes
// on without it.
TEST_F(NameSortSpool, RunThatCannotBeWrittenStopsALaterEntryOrTheWalk) {
  name_sort_set_budget_for_tests(4096);  // a run every few dozen entries
  EXPECT_TRUE(testing_support::in_child_with_file_size_limit(16 * 1024, [&] {
    LogCapture log;
    name_sort_begin(folder(), kKeyLength);
    int rc = 0;
    for (int i = 0; i < 2000 && rc == 0; ++i) rc = add("NAME" + std::to_string(i % 97), i);
    if (rc == 0) rc = name_sort_walk([](const uint8_t*, const uint8_t*, int) { return 0; });
    const bool reported =
        rc == kCtreeErrIo &&
        log.text().find("Could not write library file \"" + folder() + "/NAMESORT.TMP\"") != std::string::npos;
    // The lost run stays lost: a caller that goes on gets the error again
    // from every entry and from the walk, never a walk without that run.
    const bool stays = reported && add("LATER", 1) == kCtreeErrIo &&
                       name_sort_walk([](const uint8_t*, const uint8_t*, int) { return 0; }) == kCtreeErrIo;
    name_sort_discard();
    return stays;
  }));
}

// A work file that cannot be made stops the entry with the store's I/O
// error and the message that names it.
TEST_F(NameSortSpool, WorkFileThatCannotBeWrittenIsReported) {
  name_sort_set_budget_for_tests(256);
  const std::string gone = folder() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  name_sort_begin(gone, kKeyLength);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  LogCapture log;
  int rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) rc = add("NAME", i);
  EXPECT_EQ(rc, kCtreeErrIo);
  EXPECT_NE(log.text().find("Could not write library file \"" + gone + "/NAMESORT.TMP\""), std::string::npos)
      << log.text();
}

// A merge closes the library between its sources keeping the entries; the
// next source reopens it and adds to them; a new library starts afresh.
TEST_F(NameSortSpool, AMergeKeepsTheEntriesOfItsEarlierSources) {
  const JobOptionWords w = option_words(0, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(add("FIRST SOURCE", 1), 0);
  ASSERT_EQ(close_user_library(kCloseKeepNameSortTemps, &w, nullptr, nullptr), 1);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 1, &w, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(add("SECOND SOURCE", 2), 0);
  EXPECT_EQ(walk(), (std::vector<std::string>{"FIRST SOURCE#1", "SECOND SOURCE#2"}));
  ASSERT_EQ(close_user_library(0, &w, nullptr, nullptr), 1);
  EXPECT_FALSE(name_sort_held_for(folder()));

  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(name_sort_count(), 0u);
  close_user_library(0, &w, nullptr, nullptr);
}

}  // namespace
