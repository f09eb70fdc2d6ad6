#include "core/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct Watcher {
  std::vector<int64_t> positions;
  size_t stop_at = SIZE_MAX;  // the call that asks to stop
  static bool call(TextFile* f, void* arg) {
    auto* w = static_cast<Watcher*>(arg);
    w->positions.push_back(text_file_tell(f));
    return w->positions.size() >= w->stop_at;
  }
};

}  // namespace

TEST(TextFileWatch, EachReadIsAnnouncedAndAStopEndsTheFile) {
  TempDir dir;
  const std::string p = dir.file("long.txt");
  write_file(p, std::string(3 * kTextFileBuffer + 100, 'j'));
  TextFile* f = text_file_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Watcher w;
  f->watch = Watcher::call;
  f->watch_arg = &w;
  char buf[4096];
  size_t total = 0;
  while (size_t n = text_file_read_line(f, buf, sizeof buf)) total += n;
  EXPECT_EQ(total, 3 * kTextFileBuffer + 100);
  // One call before each read from the system, with the position reached
  // (the reads that find the end come last).
  const std::vector<int64_t> expected = {0, static_cast<int64_t>(kTextFileBuffer),
                                         static_cast<int64_t>(2 * kTextFileBuffer),
                                         static_cast<int64_t>(3 * kTextFileBuffer),
                                         static_cast<int64_t>(3 * kTextFileBuffer + 100)};
  ASSERT_GE(w.positions.size(), expected.size());
  EXPECT_EQ(std::vector<int64_t>(w.positions.begin(), w.positions.begin() + 5), expected);
  for (size_t i = 5; i < w.positions.size(); ++i) EXPECT_EQ(w.positions[i], expected.back());
  EXPECT_FALSE(f->stopped);
  text_file_close(f);

  // Asked to stop at the second read: the file ends there for every reader.
  f = text_file_open(p.c_str(), "r");
  Watcher stop;
  stop.stop_at = 2;
  f->watch = Watcher::call;
  f->watch_arg = &stop;
  total = 0;
  while (size_t n = text_file_read_line(f, buf, sizeof buf)) total += n;
  EXPECT_EQ(total, kTextFileBuffer);
  EXPECT_TRUE(f->stopped);
  EXPECT_TRUE(text_file_eof(f));
  EXPECT_EQ(text_file_getc(f), -1);
  EXPECT_EQ(text_file_ensure(f, 4), 0u);
  EXPECT_EQ(stop.positions.size(), 2u);  // not asked again
  text_file_close(f);
}

TEST(TextFileWrite, FailedWriteKeepsItsReasonAndTheFileCanBeCutBack) {
  TempDir dir;
  const std::string p = dir.file("out.txt");
  // In a child whose files cannot grow past 64 KiB (a full disk).
  EXPECT_TRUE(testing_support::in_child_with_file_size_limit(65536, [&] {
    TextFile* f = text_file_open(p.c_str(), "w");
    if (!f) return false;
    const std::string block(1000, 'r');
    text_file_write(f, "kept\n", 5);
    if (text_file_flush(f) != 0) return false;
    for (int i = 0; i < 100; ++i) text_file_write(f, block.data(), block.size());
    const bool failed = text_file_flush(f) != 0 && f->error && f->error_number == EFBIG;
    // Cut back to what was there before the failed writes.
    const bool cut = text_file_truncate(f, 5) == 0 && text_file_size(f) == 5;
    text_file_close(f);
    return failed && cut;
  }));
  EXPECT_EQ(read_file(p), "kept\n");
}
