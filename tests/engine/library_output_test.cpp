// The alias file through which the library-search program finds a library
// kept outside its own folder.
#include "engine/library_output.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/progress_sink.h"
#include "tests/test_support.h"
#include "userlib/file_set.h"
#include "userlib/library_writer.h"
#include "userlib/undo_journal.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(AliasFile, WrittenForALibraryElsewhereAndRemovedForOneInTheBaseFolder) {
  TempDir dir;
  const std::string base = dir.file("search");
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  // No base folder: nothing to do.
  for (const char* none : {"", "/", "<None>/"}) EXPECT_EQ(write_alias_file(none, dir.file("libs/mylib/")), 1) << none;

  // A library elsewhere: base/<name>/alias.msd holds its folder.
  EXPECT_EQ(write_alias_file(base + "/", dir.file("libs/mylib/")), 1);
  EXPECT_EQ(read_file(base + "/mylib/alias.msd"), dir.file("libs/mylib") + "\n");
  EXPECT_FALSE(exists(base + "/mylib/alias.msd.part"));

  // A library in the base folder needs none: a stale alias of it (in any
  // letter case) goes.
  write_file(base + "/mylib/ALIAS.MSD", "/old/place\n");
  std::remove((base + "/mylib/alias.msd").c_str());
  EXPECT_EQ(write_alias_file(base + "/", base + "/mylib/"), 1);
  EXPECT_FALSE(exists(base + "/mylib/ALIAS.MSD"));

  // A folder in the way of the alias folder: 0.
  write_file(dir.file("blocked"), "a file");
  EXPECT_EQ(write_alias_file(dir.file("blocked") + "/", dir.file("libs/other/")), 0);
}

namespace {

// Cancels at the first position reported after the `after_labels`-th phase
// label of the final indexing.
class CancellingSink : public ProgressSink {
 public:
  explicit CancellingSink(int after_labels) : after_labels_(after_labels) {}
  int request(int code, const char*, int) override {
    if (code == kProgressLabel) ++labels_;
    return code == kProgressPosition && labels_ >= after_labels_ ? 1 : 0;
  }
  void echo_error(const char* text) override { echoed.push_back(text); }
  std::vector<std::string> echoed;

 private:
  int labels_ = 0;
  int after_labels_;
};

}  // namespace

// The end of a library cancelled while its indexes are written: the log and
// stderr say that it was not finished and name every index it lacks, the
// letter cut half-way included.
TEST(FinishLibrary, ACancelledIndexingNamesTheIndexesTheLibraryLacks) {
  TempDir dir;
  testing_support::LogCapture log;
  ASSERT_EQ(userlib::start_database(), 1);
  const JobOptionWords words{};
  ASSERT_EQ(userlib::open_user_library(dir.path().c_str(), 1, 0, &words, nullptr, nullptr, nullptr), 1);
  const int32_t mz[] = {41, 43, 58}, abund[] = {100, 999, 250};
  for (uint32_t id = 1; id <= 3; ++id) {
    testing_support::OutputRecord r;
    std::snprintf(r->szNames, sizeof r->szNames, "Compound %u", id);
    r->nMw = 58;
    userlib::journal_begin_file(-1, nullptr);
    ASSERT_EQ(userlib::add_spectrum_to_library(id, 3, mz, abund, r.get(), nullptr, nullptr, nullptr, 1, 0, words),
              userlib::kAddStored);
  }
  CancellingSink sink(3);  // the first letter's pass 2 is written, the second cut
  set_progress_sink(&sink);
  EXPECT_EQ(finish_library(dir.path().c_str(), words, 3), -4);
  set_progress_sink(nullptr);
  g_bCancelRequested = 0;
  userlib::stop_database();
  const std::string message = "The library \"" + dir.path() +
                              "\" was not finished: it lacks the peak and loss indexes MAXMASS, LOSS, PEAK_AM0, "
                              "PEAK_AM2, LOSS_AM0";
  EXPECT_EQ(testing_support::count_of(log.text(), message), 1) << log.text();
  ASSERT_EQ(sink.echoed.size(), 1u);
  EXPECT_EQ(sink.echoed[0], message);
  EXPECT_TRUE(exists(dir.file("PEAK.INU")));
  EXPECT_FALSE(exists(dir.file("MAXMASS.INU")));
}
