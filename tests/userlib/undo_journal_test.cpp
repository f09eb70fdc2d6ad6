// The undo journal: rollbacks against a model of the library with the
// store's own tree check (name hashes added "if absent" among the keys, with
// the key thread and without), the input seek, and additions the journal
// cannot hold (no room, positions past 32 bits, wrong key lengths).
#include "userlib/undo_journal.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "core/text_file.h"
#include "tests/userlib/userlib_fixture.h"

using testing_support::write_file;
using namespace userlib;

namespace {

using Journal = UserLibTest;

// Key bytes (a string compares bytewise, as the index does).
using Key = std::string;

Key key_of(const std::vector<uint8_t>& bytes) { return Key(bytes.begin(), bytes.end()); }

// What the library should hold: per index its (stored key, position) pairs,
// per data file its records.
struct Model {
  std::map<int, std::set<std::pair<Key, int32_t>>> keys;
  std::map<int, std::map<int32_t, std::vector<uint8_t>>> records;
};

// The key as the index stores it: in an index with duplicates the last four
// bytes are the position, big-endian.
Key stored_key(int index, Key key, int32_t pos) {
  if (ctree_get_file_param(index, 3) == 1) {
    const size_t n = key.size();
    key[n - 4] = static_cast<char>(pos >> 24);
    key[n - 3] = static_cast<char>(pos >> 16);
    key[n - 2] = static_cast<char>(pos >> 8);
    key[n - 1] = static_cast<char>(pos);
  }
  return key;
}

// The indexes a spectrum writes to, with the data file their positions
// point into.
const std::map<int, int> kIndexData = {
    {kFileUserInu, kFileUserDbu},   {kFileFormInu, kFileUserDbu},    {kFileMwInu, kFileUserDbu},
    {kFileRegistryInu, kFileUserDbu}, {kFilePrecmzInu, kFileUserDbu}, {kFileInchikeyInu, kFileUserDbu},
    {kFileExactmwInu, kFileUserDbu}, {kFileMztxtInu, kFileMztxtDbu}, {kFileNameInu, kFileUserDbu}};

// Starts the store again with the key thread on or off (MORVADEL_KEY_THREAD
// is read when the store starts).
void restart_store(bool key_thread) {
  setenv("MORVADEL_KEY_THREAD", key_thread ? "1" : "0", 1);
  stop_database();
  ASSERT_EQ(start_database(), 1);
  unsetenv("MORVADEL_KEY_THREAD");
}

// Compares the open library with the model: every key in order, the store's
// tree check, no key pointing at a record that is gone, every record's bytes.
void expect_library_matches(const Model& m) {
  for (const auto& [index, data] : kIndexData) {
    SCOPED_TRACE("index " + std::to_string(index));
    char why[256] = "";
    EXPECT_EQ(ctree_check_index(index, why, sizeof why), 0) << why;
    const int len = ctree_get_file_param(index, 1);
    std::vector<std::pair<Key, int32_t>> walked;
    Key k(static_cast<size_t>(len), '\0');
    for (int32_t pos = ctree_first_key(index, k.data(), static_cast<int>(k.size())); pos != 0;
         pos = ctree_next_key(index, k.data(), static_cast<int>(k.size()))) {
      walked.emplace_back(k, pos);
      EXPECT_GT(ctree_get_var_length(data, pos), 0) << "key points at a released record";
    }
    const auto it = m.keys.find(index);
    const std::set<std::pair<Key, int32_t>> none;
    const auto& want = it == m.keys.end() ? none : it->second;
    using Entries = std::set<std::pair<Key, int32_t>>;
    EXPECT_EQ(Entries(walked.begin(), walked.end()), want);
    EXPECT_EQ(walked.size(), want.size());
    EXPECT_EQ(ctree_count_entries(index), static_cast<int32_t>(want.size()));
  }
  for (int data : {kFileUserDbu, kFileMztxtDbu}) {
    const auto it = m.records.find(data);
    const size_t count = it == m.records.end() ? 0 : it->second.size();
    EXPECT_EQ(ctree_count_entries(data), static_cast<int32_t>(count));
    if (it == m.records.end()) continue;
    for (const auto& [pos, bytes] : it->second) {
      std::vector<uint8_t> got(bytes.size());
      ASSERT_EQ(ctree_read_var_record(data, pos, got.data(), static_cast<int32_t>(got.size())), 0);
      EXPECT_EQ(got, bytes);
    }
  }
}

// One spectrum's additions, done one at a time so that a failure can be
// simulated after any of them.
struct Step {
  bool record;  // a record of `file`, else a key of `file`
  int file;       // NAME.INU keys are added "if absent"

  Key key;                   // for a key
  int key_of_record = -1;    // which record of this spectrum the key points at
  std::vector<uint8_t> body;  // for a record
};

std::vector<Step> plan_spectrum(std::mt19937& rng, uint32_t id, bool duplicate_id) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Step> steps;
  std::vector<uint8_t> body(static_cast<size_t>(20 + pick(300)));
  for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
  steps.push_back({true, kFileUserDbu, {}, -1, body});
  steps.push_back({false, kFileUserInu, key_of(id_key(duplicate_id ? 1 : id)), 0, {}});
  const int side[] = {kFileFormInu, kFileMwInu, kFileRegistryInu, kFilePrecmzInu, kFileInchikeyInu, kFileExactmwInu};
  std::set<std::pair<int, Key>> planned;  // one record never gets the same key twice
  for (int n = pick(8); n > 0; --n) {
    const int index = side[pick(6)];
    Key k(static_cast<size_t>(ctree_get_file_param(index, 1)), '\0');
    k[0] = static_cast<char>(pick(4));  // few distinct values: many equal keys
    k[1] = static_cast<char>(pick(3));
    if (planned.insert({index, k}).second) steps.push_back({false, index, k, 0, {}});
  }
  // Name hashes: few values, so that many are refused as equal to one of an
  // earlier record or of this one.
  for (int n = pick(4); n > 0; --n) {
    Key k(4, '\0');
    k[0] = static_cast<char>(pick(6));
    steps.push_back({false, kFileNameInu, k, 0, {}});
  }
  if (pick(2)) {
    std::vector<uint8_t> text(static_cast<size_t>(4 + pick(60)), 'm');
    steps.push_back({true, kFileMztxtDbu, {}, -1, text});
    steps.push_back({false, kFileMztxtInu, key_of(id_key(id)), static_cast<int>(steps.size() - 1), {}});
  }
  return steps;
}

// Stores the first `count` steps, journaling each addition. Returns false
// when a step failed (the duplicate ID key).
bool store_steps(const std::vector<Step>& steps, size_t count, std::vector<int32_t>* positions) {
  positions->assign(steps.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    if (s.record) {
      const int32_t pos = ctree_new_var_record(s.file, static_cast<int32_t>(s.body.size()));
      if (pos == 0) return false;
      if (journal_add_record(s.file, pos) != 0) return false;
      (*positions)[i] = pos;
      if (ctree_write_var_record(s.file, pos, s.body.data(), static_cast<int32_t>(s.body.size())) != 0) return false;
    } else {
      const int32_t pos = (*positions)[static_cast<size_t>(s.key_of_record)];
      const int length = static_cast<int>(s.key.size());
      if (s.file == kFileNameInu) {
        if (ctree_add_key_if_absent(s.file, s.key.data(), length, pos, 0) != 0) return false;
        if (journal_add_key_if_absent(s.file, pos, s.key.data(), length) != 0) return false;
        continue;
      }
      if (ctree_add_key(s.file, s.key.data(), length, pos, 0) != 0) return false;
      if (journal_add_key(s.file, pos, s.key.data(), length) != 0) return false;
    }
  }
  return true;
}

void commit(const std::vector<Step>& steps, const std::vector<int32_t>& positions, Model* m) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.record) {
      m->records[s.file][positions[i]] = s.body;
    } else {
      const int32_t pos = positions[static_cast<size_t>(s.key_of_record)];
      auto& held = m->keys[s.file];
      // A name hash goes in when no record holds it yet.
      if (s.file == kFileNameInu &&
          std::any_of(held.begin(), held.end(), [&](const auto& e) { return e.first == s.key; }))
        continue;
      held.insert({stored_key(s.file, s.key, pos), pos});
    }
  }
}

TEST_F(Journal, RandomRollbacksLeaveExactlyTheCommittedSpectra) {
  const JobOptionWords w = option_words(0, 0);
  for (const auto& [seed, key_thread] : {std::pair{1u, true}, {7u, true}, {2024u, false}, {7u, false}}) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (key_thread ? ", key thread" : ", no key thread"));
    ASSERT_NO_FATAL_FAILURE(restart_store(key_thread));
    testing_support::TempDir dir;
    ASSERT_EQ(open_user_library(dir.path().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
    std::mt19937 rng(seed);
    Model m;
    int committed = 0, rolled_back = 0;
    for (uint32_t id = 1; id <= 400; ++id) {
      journal_begin_record(static_cast<uint16_t>(id >> 16), static_cast<uint16_t>(id));
      const bool duplicate = id > 1 && rng() % 10 == 0;  // refused by the ID index
      const std::vector<Step> steps = plan_spectrum(rng, id, duplicate);
      // Stop after a random step, as a later writer step failing would.
      const bool fail = duplicate || rng() % 3 == 0;
      const size_t count = fail && !duplicate ? rng() % steps.size() : steps.size();
      std::vector<int32_t> positions;
      const bool stored = store_steps(steps, count, &positions);
      if (!fail) {
        ASSERT_TRUE(stored);
      }
      if (fail) {
        EXPECT_EQ(journal_rollback(), 0);
        EXPECT_EQ(journal_get_saved_pos(), static_cast<int64_t>(id));
        ++rolled_back;
      } else {
        commit(steps, positions, &m);
        ++committed;
      }
      if (id % 100 == 0) expect_library_matches(m);
    }
    EXPECT_GT(committed, 100);
    EXPECT_GT(rolled_back, 50);
    expect_library_matches(m);
    // What was committed is what a reopened library holds.
    close_user_library(kCloseKeepNameSortTemps, &w, nullptr, nullptr);
    ASSERT_EQ(open_user_library(dir.path().c_str(), 1, 1, &w, nullptr, nullptr, nullptr), 1);
    expect_library_matches(m);
    close_user_library(kCloseKeepNameSortTemps, &w, nullptr, nullptr);
  }
}

class JournalOnLibrary : public UserLibTest {
 protected:
  void SetUp() override {
    UserLibTest::SetUp();
    ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w_, nullptr, nullptr, nullptr), 1);
  }
  void TearDown() override {
    close_user_library(kCloseKeepNameSortTemps, &w_, nullptr, nullptr);
    UserLibTest::TearDown();
  }
  // A record with its ID key and `formula_keys` FORM.INU keys, all journaled.
  int32_t add_spectrum(uint32_t id, int formula_keys) {
    const int32_t pos = ctree_new_var_record(kFileUserDbu, 30);
    EXPECT_EQ(journal_add_record(kFileUserDbu, pos), 0);
    EXPECT_EQ(ctree_add_key(kFileUserInu, id_key(id).data(), 4, pos, 1), 0);
    EXPECT_EQ(journal_add_key(kFileUserInu, pos, id_key(id).data(), 4), 0);
    for (int i = 0; i < formula_keys; ++i) {
      const uint8_t k[8] = {static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(ctree_add_key(kFileFormInu, k, sizeof k, pos, 0), 0);
      EXPECT_EQ(journal_add_key(kFileFormInu, pos, k, 8), 0);
    }
    return pos;
  }
  JobOptionWords w_ = option_words(0, 0);
};

TEST_F(JournalOnLibrary, RollbackTakesBackKeysAndRecordAndSeeksTheInputBack) {
  write_file(file("input.msp"), "Name: A\nNum Peaks: 0\n\nName: B\nNum Peaks: 0\n\n");
  TextFile* in = text_file_open(file("input.msp").c_str(), "r");
  ASSERT_NE(in, nullptr);
  char line[64];
  text_file_read_line(in, line, sizeof line);
  text_file_read_line(in, line, sizeof line);
  text_file_read_line(in, line, sizeof line);
  const int64_t start = text_file_tell(in);
  journal_begin_file(start, in);
  const int32_t pos = add_spectrum(1, 3);
  EXPECT_EQ(journal_entry_count(), 5u);
  text_file_read_line(in, line, sizeof line);  // the reader went on
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(text_file_tell(in), start);
  EXPECT_EQ(journal_get_saved_pos(), start);
  EXPECT_EQ(journal_entry_count(), 0u);
  EXPECT_EQ(ctree_count_entries(kFileUserInu), 0);
  EXPECT_EQ(ctree_count_entries(kFileFormInu), 0);
  EXPECT_EQ(ctree_get_var_length(kFileUserDbu, pos), 0);
  EXPECT_EQ(ctree_count_entries(kFileUserDbu), 0);
  // A second rollback has nothing left to take back and no stream to seek.
  text_file_read_line(in, line, sizeof line);
  const int64_t after = text_file_tell(in);
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(text_file_tell(in), after);
  text_file_close(in);
}

TEST_F(JournalOnLibrary, BeginningDropsTheEntriesOfTheSpectrumBefore) {
  write_file(file("input.msp"), "Name: A\n");
  TextFile* in = text_file_open(file("input.msp").c_str(), "r");
  journal_begin_file(0, in);
  add_spectrum(1, 1);
  // The next spectrum: a negative offset remembers no stream.
  journal_begin_file(-1, in);
  EXPECT_EQ(journal_entry_count(), 0u);
  add_spectrum(2, 2);
  char line[64];
  text_file_read_line(in, line, sizeof line);
  const int64_t after = text_file_tell(in);
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(text_file_tell(in), after);  // no seek
  EXPECT_EQ(journal_get_saved_pos(), -1);
  EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);  // spectrum 1 stays
  EXPECT_EQ(ctree_count_entries(kFileFormInu), 1);
  EXPECT_NE(ctree_find_key_equal(kFileUserInu, id_key(1).data(), 4), 0);
  text_file_close(in);

  // A library input remembers its record's ID key halves.
  journal_begin_record(0x0001, 0x0002);
  EXPECT_EQ(journal_get_saved_pos(), 0x10002);
}

TEST_F(JournalOnLibrary, AJournalThatCannotGrowFailsTheSpectrumAndLeavesNothingOfIt) {
  add_spectrum(1, 1);  // an earlier spectrum
  journal_begin_record(0, 2);
  struct Case {
    const char* what;
    size_t entries, key_bytes;
  } cases[] = {{"entries full", 2, 0}, {"key store full", 0, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_set_limits_for_tests(c.entries, c.key_bytes);
    journal_begin_record(0, 2);
    const int32_t pos = ctree_new_var_record(kFileUserDbu, 30);
    ASSERT_EQ(journal_add_record(kFileUserDbu, pos), 0);
    ASSERT_EQ(ctree_add_key(kFileUserInu, id_key(2).data(), 4, pos, 1), 0);
    ASSERT_EQ(journal_add_key(kFileUserInu, pos, id_key(2).data(), 4), 0);
    const uint8_t k[8] = {9, 9, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(ctree_add_key(kFileFormInu, k, sizeof k, pos, 0), 0);
    EXPECT_EQ(journal_add_key(kFileFormInu, pos, k, 8), kCtreeErrNoMemory);
    EXPECT_TRUE(journal_incomplete());
    EXPECT_EQ(ctree_find_key_equal(kFileFormInu, k, sizeof k), 0);  // undone at once
    EXPECT_EQ(journal_rollback(), 0);
    EXPECT_FALSE(journal_incomplete());
    EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);
    EXPECT_EQ(ctree_count_entries(kFileFormInu), 1);
    EXPECT_EQ(ctree_count_entries(kFileUserDbu), 1);
    journal_set_limits_for_tests(0, 0);
  }
  // A record that cannot be entered is released at once.
  journal_set_limits_for_tests(1, 0);
  journal_begin_record(0, 3);
  const int32_t first = ctree_new_var_record(kFileUserDbu, 10);
  ASSERT_EQ(journal_add_record(kFileUserDbu, first), 0);
  const int32_t second = ctree_new_var_record(kFileMztxtDbu, 10);
  EXPECT_EQ(journal_add_record(kFileMztxtDbu, second), kCtreeErrNoMemory);
  EXPECT_EQ(ctree_get_var_length(kFileMztxtDbu, second), 0);
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(ctree_count_entries(kFileUserDbu), 1);
  EXPECT_EQ(ctree_count_entries(kFileMztxtDbu), 0);
}

// Name hashes are journaled whether they went in or not, and taken back
// only where they point at the spectrum's record: a hash that an earlier
// record owns stays, one the spectrum asked for twice goes, and a later
// record at the same position gets it again; a journal that cannot grow
// takes a hash back at once the same way. With the key thread and without.
TEST_F(JournalOnLibrary, NameHashesAreTakenBackOnlyWhereTheyPointAtTheSpectrum) {
  using Hash = std::array<uint8_t, 4>;
  const Hash a{1, 0, 0, 0}, b{2, 0, 0, 0}, c{3, 0, 0, 0};
  auto ask = [](const Hash& h, int32_t pos) {
    ASSERT_EQ(ctree_add_key_if_absent(kFileNameInu, h.data(), 4, pos, 0), 0);
    ASSERT_EQ(journal_add_key_if_absent(kFileNameInu, pos, h.data(), 4), 0);
  };
  auto owner = [](const Hash& h) { return ctree_find_key_equal(kFileNameInu, h.data(), 4); };
  for (bool key_thread : {true, false}) {
    SCOPED_TRACE(key_thread ? "key thread" : "no key thread");
    close_user_library(kCloseKeepNameSortTemps, &w_, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(restart_store(key_thread));
    ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w_, nullptr, nullptr, nullptr), 1);

    journal_begin_record(0, 1);
    const int32_t first = add_spectrum(1, 0);
    ASSERT_NO_FATAL_FAILURE(ask(a, first));
    // Refused: a by the first spectrum, the second b by this one's own.
    journal_begin_record(0, 2);
    const int32_t second = add_spectrum(2, 0);
    for (const Hash& h : {a, b, b}) ASSERT_NO_FATAL_FAILURE(ask(h, second));
    EXPECT_EQ(journal_rollback(), 0);
    EXPECT_EQ(owner(a), first);
    EXPECT_EQ(owner(b), 0);
    // The record's place is used again: the next spectrum gets b.
    journal_begin_record(0, 3);
    const int32_t third = add_spectrum(3, 0);
    EXPECT_EQ(third, second);
    for (const Hash& h : {b, a}) ASSERT_NO_FATAL_FAILURE(ask(h, third));
    EXPECT_EQ(owner(a), first);
    EXPECT_EQ(owner(b), third);

    // A journal without room for the hash: taken back at once, and only
    // when it went in.
    for (const Hash& h : {a, b, c}) {
      journal_set_limits_for_tests(2, 0);
      journal_begin_record(0, 4);
      const int32_t fourth = add_spectrum(4, 0);
      ASSERT_EQ(ctree_add_key_if_absent(kFileNameInu, h.data(), 4, fourth, 0), 0);
      EXPECT_EQ(journal_add_key_if_absent(kFileNameInu, fourth, h.data(), 4), kCtreeErrNoMemory);
      EXPECT_TRUE(journal_incomplete());
      EXPECT_EQ(journal_rollback(), 0);
      journal_set_limits_for_tests(0, 0);
      EXPECT_EQ(owner(a), first);
      EXPECT_EQ(owner(b), third);
      EXPECT_EQ(owner(c), 0);
      EXPECT_EQ(ctree_count_entries(kFileNameInu), 2);
    }
    EXPECT_EQ(ctree_count_entries(kFileUserDbu), 2);
  }
}

TEST_F(JournalOnLibrary, PositionsPast32BitsAndWrongKeyLengthsAreRefused) {
  // A key of another spectrum at position 5 must survive a rollback of an
  // entry whose position would wrap to 5.
  const uint8_t k[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  ASSERT_EQ(ctree_add_key(kFileFormInu, k, sizeof k, 5, 0), 0);
  journal_begin_record(0, 1);
  EXPECT_EQ(journal_add_key(kFileFormInu, (int64_t{1} << 32) + 5, k, 8), kCtreeErrBadPosition);
  EXPECT_TRUE(journal_incomplete());
  EXPECT_EQ(journal_add_record(kFileUserDbu, int64_t{0x80000000}), kCtreeErrBadPosition);
  EXPECT_EQ(journal_add_record(kFileUserDbu, 0), kCtreeErrBadPosition);
  EXPECT_EQ(journal_add_key(kFileFormInu, -3, k, 8), kCtreeErrBadPosition);
  // The index holds 8-byte keys: a shorter entry would be read past its end.
  EXPECT_EQ(journal_add_key(kFileFormInu, 5, k, 4), kCtreeErrBadArgument);
  EXPECT_EQ(journal_add_key(kFileFormInu, 5, nullptr, 8), kCtreeErrBadArgument);
  EXPECT_EQ(journal_entry_count(), 0u);
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(ctree_find_key_equal(kFileFormInu, k, sizeof k), 5);
  // The largest position is taken.
  journal_begin_record(0, 1);
  EXPECT_EQ(journal_add_key(kFileFormInu, 0x7FFFFFFF, k, 8), 0);
  EXPECT_FALSE(journal_incomplete());
  journal_reset();
}

}  // namespace
