// The first peak and loss index letters filed while the spectra are stored
// give the library, byte for byte, and the log that pass 1 over USER.DBU
// gives: a plain library, spectra taken back by the journal, keys out of
// order, 2-byte IDs, IDs across segments, a merge of two sources and a
// temporary file that cannot grow. Each library is written twice, with the
// early filing on and off, and the two folders compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/messages.h"
#include "core/progress_sink.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "tests/userlib/userlib_fixture.h"
#include "userlib/library_writer.h"
#include "userlib/name_keys.h"
#include "userlib/peak_index.h"
#include "userlib/peak_index_internal.h"

using namespace userlib;
using testing_support::LogCapture;
using testing_support::OutputRecord;

namespace {

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = testing_support::read_file(entry.path().string());
  return files;
}

// What writing and indexing one library gave.
struct Built {
  std::string folder;
  std::map<std::string, std::string> files;
  std::string log;  // the folder's path read as "LIB"
  int indexed = -1;  // build_final_indexes
  bool early_used = false;
};

// Takes the progress requests and the errors' echo without a word.
class QuietSink : public ProgressSink {
 public:
  int request(int, const char*, int) override { return 0; }
  void echo_error(const char*) override {}
};

class EarlyIndexFiling : public UserLibTest {
 protected:
  void SetUp() override {
    UserLibTest::SetUp();
    set_progress_sink(&quiet_);
  }
  void TearDown() override {
    set_progress_sink(nullptr);
    set_early_index_filing(true);
    set_pass1_pipeline(kDefaultPass1BatchRecords, kDefaultPass1DecodeWorkers);
    hold_early_filing_setup_for_tests(false);
    set_index_thread_limit_for_tests(SIZE_MAX);
    set_most_entries_made_early(kDefaultMostEntriesMadeEarly);
    set_early_record_room(kDefaultEarlyRecordRoom);
    UserLibTest::TearDown();
  }

  // A new library in `name`, as a run writes it: spectra stored one by one
  // with the journal, then the sorted names, the close, the final indexing.
  void open(const std::string& name) {
    dir_now_ = file(name);
    std::filesystem::create_directory(dir_now_);
    ASSERT_EQ(open_user_library(dir_now_.c_str(), four_byte_ids_, 0, &words_, nullptr, nullptr, nullptr), 1);
  }
  // Stores spectrum `id` with `peaks` peaks (varied by the ID); the result
  // of add_spectrum_to_library.
  int store(uint32_t id, int peaks = 12) {
    journal_begin_file(-1, nullptr);
    OutputRecord r;
    std::snprintf(r->szNames, sizeof r->szNames, "Compound %u", static_cast<unsigned>(id));
    std::snprintf(r->szFormula, sizeof r->szFormula, "C%uH10", 5 + id % 20);
    r->nMw = static_cast<int32_t>(150 + id % 300);
    std::vector<int32_t> mz, ab;
    for (int i = 0; i < peaks; ++i) {
      mz.push_back(30 + i * 7 + static_cast<int32_t>(id % 5));
      ab.push_back(static_cast<int32_t>(10 + (id * 37 + static_cast<uint32_t>(i) * 101) % 990));
    }
    return add_spectrum_to_library(id, peaks, mz.data(), ab.data(), r.get(), nullptr, nullptr, nullptr, four_byte_ids_,
                                   0, words_);
  }
  // The end of the library as a run ends it: the records said to be done
  // (the filing ends and pass 2 begins while the names are sorted), or not.
  void finish() {
    journal_begin_file(-1, nullptr);
    if (records_done_) early_filing_records_done();
    ASSERT_GE(add_name_sort_keys(words_), 0);
    ASSERT_EQ(close_user_library(kCloseDeleteEmpty, &words_, nullptr, nullptr), 1);
    indexed_ = build_final_indexes(dir_now_.c_str(), words_);
  }

  // Writes the library by `write` (which opens, stores and finishes) with
  // the early filing on or off.
  Built build(bool early, const std::function<void()>& write) {
    set_early_index_filing(early);
    Built b;
    {
      LogCapture log;
      write();
      b.log = log.text();
    }
    b.indexed = indexed_;
    b.early_used = early_index_filing_used();
    for (size_t at = b.log.find(dir_now_); at != std::string::npos; at = b.log.find(dir_now_))
      b.log.replace(at, dir_now_.size(), "LIB");
    b.folder = dir_now_;
    b.files = folder_files(dir_now_);
    return b;
  }
  // The library written with the early filing and without: the same files,
  // byte for byte, and the same log. Returns the one written with it.
  Built expect_same(const std::function<void(const std::string&)>& write) {
    const Built off = build(false, [&] { write("off"); });
    const Built on = build(true, [&] { write("on"); });
    EXPECT_FALSE(off.early_used);
    EXPECT_EQ(on.indexed, off.indexed);
    EXPECT_EQ(on.log, off.log);
    EXPECT_EQ(on.files.size(), off.files.size());
    for (const auto& [file_name, bytes] : off.files) {
      const auto it = on.files.find(file_name);
      if (it == on.files.end())
        ADD_FAILURE() << file_name << " missing";
      else
        EXPECT_TRUE(it->second == bytes) << file_name << " differs";
    }
    if (on.indexed == 0) {
      const LibraryContents c = check_library(on.folder);
      EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    }
    return on;
  }

  QuietSink quiet_;
  JobOptionWords words_{};
  int four_byte_ids_ = 1;
  bool records_done_ = true;
  int indexed_ = -1;
  std::string dir_now_;
};

}  // namespace

// Several full batches filed while storing and a last part at the close;
// a spectrum without peaks gives its line of pass 1 in the same place of
// the log. In batches of one record and with no decode workers too.
TEST_F(EarlyIndexFiling, APlainLibraryIsTheSame) {
  // Batch size, decode workers, the records said to be done (the filing
  // then ends while the names are sorted), the most entries made early.
  for (const auto& [batch, workers, done, made_early] : std::vector<std::tuple<size_t, size_t, bool, uint64_t>>{
           {kDefaultPass1BatchRecords, kDefaultPass1DecodeWorkers, true, kDefaultMostEntriesMadeEarly},
           {kDefaultPass1BatchRecords, kDefaultPass1DecodeWorkers, true, 0},
           {kDefaultPass1BatchRecords, kDefaultPass1DecodeWorkers, false, kDefaultMostEntriesMadeEarly},
           {1, 0, true, kDefaultMostEntriesMadeEarly},
           {7, 2, false, 0}}) {
    SCOPED_TRACE("batches of " + std::to_string(batch) + ", workers " + std::to_string(workers) +
                 (done ? ", records said to be done" : "") + (made_early ? "" : ", nothing made early"));
    set_pass1_pipeline(batch, workers);
    set_most_entries_made_early(made_early);
    records_done_ = done;
    const Built on = expect_same([&](const std::string& name) {
      open(name);
      for (uint32_t id = 1; id <= 1300; ++id) ASSERT_EQ(store(id, id == 700 ? 0 : 12), kAddStored) << id;
      finish();
    });
    EXPECT_TRUE(on.early_used);
    EXPECT_EQ(on.indexed, 0);
    EXPECT_NE(on.log.find("For species 700, numpeaks=0"), std::string::npos) << on.log;
  }
}

// Slots reached while their room (1 MiB a batch of 64 records here) is
// still being made: the records stored while the filing is set up are filed
// at once when it is ready, and each slot's room waits 30 ms after the slot
// is taken, so the filling comes to the slots while they are being made and
// waits for each until its room is done (and says so: else the run hangs);
// every record is filed as without the early filing.
TEST_F(EarlyIndexFiling, RecordsStoredWhileTheirRoomIsMade) {
  set_pass1_pipeline(64, 1);
  set_early_record_room(size_t{16} << 10, 30);
  const Built on = expect_same([&](const std::string& name) {
    const bool early = name == "on";
    if (early) hold_early_filing_setup_for_tests(true);
    open(name);
    for (uint32_t id = 1; id <= 700; ++id) {
      if (id == 600 && early) hold_early_filing_setup_for_tests(false);
      ASSERT_EQ(store(id, 5 + id % 20), kAddStored) << id;
    }
    finish();
  });
  EXPECT_TRUE(on.early_used);
  EXPECT_EQ(on.indexed, 0);
}

// Spectra taken back whole by the journal after their record was written
// (the run refused them later), and a duplicate ID refused by the writer:
// neither is filed, and the early filing still stands for pass 1.
TEST_F(EarlyIndexFiling, SpectraTakenBackAreNotFiled) {
  const Built on = expect_same([&](const std::string& name) {
    open(name);
    for (uint32_t id = 1; id <= 900; ++id) {
      ASSERT_EQ(store(id), kAddStored);
      if (id % 100 == 0) {
        ASSERT_EQ(journal_rollback(), 0);  // the spectrum goes again
        ASSERT_NE(store(id - 1), kAddStored);  // a duplicate ID
        journal_rollback();
        ASSERT_EQ(store(id), kAddStored);
      }
      if (id == 512) {
        ASSERT_EQ(journal_rollback(), 0);  // at a batch's end
      }
    }
    ASSERT_EQ(store(901), kAddStored);  // the last one
    ASSERT_EQ(journal_rollback(), 0);
    finish();
  });
  EXPECT_TRUE(on.early_used);
  EXPECT_EQ(on.indexed, 0);
}

// A record whose key is below the one before drops the early filing (pass
// 1 reads the records in key order); a library of 2-byte IDs and one whose
// IDs cross a segment (an ID at 64K left out with its warning) keep it.
TEST_F(EarlyIndexFiling, KeyOrderIdLengthAndSegments) {
  const struct {
    const char* label;
    int four_byte_ids;
    std::vector<uint32_t> ids;
    bool early;
  } cases[] = {
      {"a key out of order", 1, {1, 2, 3, 10, 5, 11}, false},
      {"2-byte IDs", 0, {1, 2, 3, 600, 601, 65535}, true},
      {"IDs across a segment", 1, {65534, 65535, 65536, 65537, 131071, 196609}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    four_byte_ids_ = c.four_byte_ids;
    set_pass1_pipeline(2, 1);
    const Built on = expect_same([&](const std::string& name) {
      open(std::string(c.label).substr(0, 3) + name);
      for (const uint32_t id : c.ids) ASSERT_EQ(store(id), kAddStored) << id;
      finish();
    });
    EXPECT_EQ(on.early_used, c.early);
    EXPECT_EQ(on.indexed, 0);
    if (c.ids[2] == 65536) {
      EXPECT_NE(on.log.find("ID=65536 = 64K x 1 ignored"), std::string::npos) << on.log;
    }
  }
}

// A spectrum stored after the records were said to be done (nothing a run
// does; a caller's mistake) is not in the filing: it is dropped, and pass 1
// reads the records as before.
TEST_F(EarlyIndexFiling, ARecordAfterTheEndDropsTheFiling) {
  const Built on = expect_same([&](const std::string& name) {
    open(name);
    for (uint32_t id = 1; id <= 300; ++id) ASSERT_EQ(store(id), kAddStored);
    early_filing_records_done();
    ASSERT_EQ(store(301), kAddStored);
    records_done_ = false;
    finish();
    records_done_ = true;
  });
  EXPECT_FALSE(on.early_used);
  EXPECT_EQ(on.indexed, 0);
}

// Spectra stored while the filing is still being set up wait for it, taken
// back ones too; when the set-up fails (no threads), the filing goes and
// pass 1 reads the records as before.
TEST_F(EarlyIndexFiling, SpectraStoredWhileTheFilingIsSetUp) {
  for (const bool set_up_fails : {false, true}) {
    SCOPED_TRACE(set_up_fails ? "the set-up fails" : "the set-up succeeds");
    set_pass1_pipeline(5, 1);
    const Built on = expect_same([&](const std::string& name) {
      const bool early = name == "on";
      if (early) {
        hold_early_filing_setup_for_tests(true);
        if (set_up_fails) set_index_thread_limit_for_tests(0);
      }
      open(name);
      for (uint32_t id = 1; id <= 40; ++id) {
        ASSERT_EQ(store(id), kAddStored);
        if (id % 10 == 3) {
          ASSERT_EQ(journal_rollback(), 0);
        }
      }
      journal_begin_file(-1, nullptr);
      if (early) hold_early_filing_setup_for_tests(false);
      for (uint32_t id = 41; id <= 60; ++id) ASSERT_EQ(store(id), kAddStored);
      // The set-up is over once the records are said to be done.
      journal_begin_file(-1, nullptr);
      early_filing_records_done();
      set_index_thread_limit_for_tests(SIZE_MAX);
      finish();
    });
    EXPECT_EQ(on.early_used, !set_up_fails);
    EXPECT_EQ(on.indexed, 0);
  }
}

// A merge closes the library after its first source and reopens it for the
// next: what was filed early is no longer all the library holds.
TEST_F(EarlyIndexFiling, AMergeOfTwoSourcesIndexesAsBefore) {
  const Built on = expect_same([&](const std::string& name) {
    open(name);
    for (uint32_t id = 1; id <= 300; ++id) ASSERT_EQ(store(id), kAddStored);
    ASSERT_EQ(close_user_library(kCloseKeepNameSortTemps, &words_, nullptr, nullptr), 1);
    ASSERT_EQ(open_user_library(dir_now_.c_str(), four_byte_ids_, 1, &words_, nullptr, nullptr, nullptr), 1);
    for (uint32_t id = 301; id <= 600; ++id) ASSERT_EQ(store(id), kAddStored);
    finish();
  });
  EXPECT_FALSE(on.early_used);
  EXPECT_EQ(on.indexed, 0);
}

// A temporary file that cannot grow (a full disk): the filing while storing
// fails, is dropped, and pass 1 over the records reports the failure as it
// always has: the same message, the same files left.
TEST_F(EarlyIndexFiling, ATemporaryFileThatCannotGrowIsReportedAsBefore) {
  std::map<bool, Built> built;
  for (const bool early : {false, true}) {
    const std::string name = early ? "on" : "off";
    const std::string log_copy = file(name + ".LOG");
    ASSERT_TRUE(testing_support::in_child_with_file_size_limit(2 << 20, [&] {
      const Built b = build(early, [&] {
        open(name);
        for (uint32_t id = 1; id <= 400; ++id)
          if (store(id, kRecordMaxPeaks - 100) != kAddStored) return;
        finish();
      });
      // The early filing is not used: the log's first line says so.
      const std::string first_line = std::to_string(b.indexed) + (b.early_used ? " early" : "");
      testing_support::write_file(log_copy, first_line + "\n" + b.log);
      return true;
    }));
    built[early].log = testing_support::read_file(log_copy);
    built[early].files = folder_files(file(name));
  }
  const std::string& log = built[false].log;
  EXPECT_EQ(log.substr(0, 2), std::to_string(kIndexPass1Failed) + "\n");
  EXPECT_NE(log.find("to a temp. file"), std::string::npos) << log;
  EXPECT_EQ(built[true].log, log);
  EXPECT_EQ(built[true].files, built[false].files);
}
