/*
 * Reads small files through LineFile and checks the status that comes with each line. The
 * constructor takes the longest line allowed; next then gives a line, a too_long mark after which
 * reading goes on, or a status that ends it. line_file_problem words such a status with the
 * reader's current line number, so it is asked before reading further.
 */
#include "platform/line_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

using platform::LineFile;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Every line and status of a file until the reading ends.
std::vector<std::pair<LineFile::Status, std::string>> read_all(const std::string& path, size_t max) {
  LineFile in(max);
  EXPECT_TRUE(in.open(path));
  std::vector<std::pair<LineFile::Status, std::string>> out;
  std::string line;
  // The limit of 100 calls keeps a reader that never reports an end from hanging the test.
  for (int i = 0; i < 100; ++i) {
    const LineFile::Status s = in.next(line);
    // Stored before the check below, so the closing status is the last entry of the result.
    out.emplace_back(s, line);
    if (s != LineFile::Status::line && s != LineFile::Status::too_long) break;
  }
  return out;
}

}  // namespace

TEST(LineFile, LinesOfEveryEndingAndTheBound) {
  using S = LineFile::Status;
  TempDir dir;
  const struct {
    std::string text;
    std::vector<std::pair<S, std::string>> expected;
  } cases[] = {
      {"a\nb\r\nc\rd", {{S::line, "a"}, {S::line, "b"}, {S::line, "c"}, {S::line, "d"}, {S::end, ""}}},
      {"", {{S::end, ""}}},
      {"\n\n", {{S::line, ""}, {S::line, ""}, {S::end, ""}}},
      {"12345\n123456\nok\n", {{S::line, "12345"}, {S::too_long, ""}, {S::line, "ok"}, {S::end, ""}}},
      {"123456", {{S::too_long, ""}, {S::end, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.file("f"), c.text);
    // With a bound of 5, "12345" fits and "123456" does not; the line end is not counted. The
    // overlong line gives empty text and the next call starts at "ok".
    EXPECT_EQ(read_all(dir.file("f"), 5), c.expected);
  }
}

TEST(LineFile, NoLineEndStopsTheReadingWithItsPlace) {
  TempDir dir;
  write_file(dir.file("f"), "first\n" + std::string(200000, '\0'));
  LineFile in(10);
  ASSERT_TRUE(in.open(dir.file("f")));
  std::string line;
  EXPECT_EQ(in.next(line), LineFile::Status::line);
  // The bound is 10, yet a run of 200000 bytes without a line end is no_end, not too_long: there
  // is no next line to go on from.
  EXPECT_EQ(in.next(line), LineFile::Status::no_end);
  EXPECT_EQ(in.next(line), LineFile::Status::no_end);  // and stays so
  EXPECT_EQ(platform::line_file_problem(in, LineFile::Status::no_end),
            "no line end within the first 65536 bytes of line 2 (no text file)");
  // An endless device ends the same way.
  ASSERT_TRUE(in.open("/dev/zero"));
  EXPECT_EQ(in.next(line), LineFile::Status::no_end);
  // A folder is no file.
  EXPECT_FALSE(in.open(dir.path()));
}

TEST(LineFile, TooLongLineIsNamedByItsNumber) {
  TempDir dir;
  write_file(dir.file("f"), "ok\n" + std::string(300, 'k') + "\n");
  LineFile in(259);
  ASSERT_TRUE(in.open(dir.file("f")));
  std::string line;
  ASSERT_EQ(in.next(line), LineFile::Status::line);
  const LineFile::Status s = in.next(line);
  EXPECT_EQ(s, LineFile::Status::too_long);
  EXPECT_EQ(platform::line_file_problem(in, s), "line 2 is longer than 259 characters");
}
