/*
 * Checks how single INI keys are looked up and rewritten, on real files in a temporary folder that
 * each test makes for itself. A test writes raw text, calls ini_read or ini_write, and compares
 * the value found or the whole file afterwards. Two pieces of state that outlast a call are
 * checked as well: a running count of file reads, which shows whether a lookup was answered from
 * memory, and the last error text, which tells a refused file from a key that is simply absent.
 */
#include "platform/ini_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(IniStore, ReadsWithProfileRules) {
  TempDir dir;
  const std::string f = dir.file("a.ini");
  write_file(f,
             "; settings\r\n[output]\r\nDB = 1 \r\nText=0\r\ntext=9\r\n[Output]\r\nCalcMW=7\r\n"
             "[Subset]\r\nIdStr= 1-5 7\r\n;Type=3\r\n");
  // The line is "DB = 1 " with CR LF, so the blanks around key and value and the CR must all go.
  // The blank inside "1-5 7" below has to stay.
  EXPECT_EQ(platform::ini_read(f, "Output", "DB"), "1");
  EXPECT_EQ(platform::ini_read(f, "OUTPUT", "TEXT"), "0");  // first occurrence wins
  EXPECT_EQ(platform::ini_read(f, "Output", "CalcMW"), std::nullopt);  // only the first section counts
  EXPECT_EQ(platform::ini_read(f, "subset", "idstr"), "1-5 7");
  EXPECT_EQ(platform::ini_read(f, "Subset", "Type"), std::nullopt);  // commented out
  EXPECT_EQ(platform::ini_read(f, "Nothing", "DB"), std::nullopt);
  EXPECT_EQ(platform::ini_read(dir.file("missing.ini"), "Output", "DB"), std::nullopt);
}

// A large settings file is read once for any number of keys, and again
// only when it has changed (written here, or replaced by another program).
TEST(IniStore, AFileIsReadOnceUntilItChanges) {
  TempDir dir;
  const std::string f = dir.file("big.ini");
  std::string text = "[Output]\n";
  for (int i = 0; i < 3000; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
  write_file(f, text);
  // The count is compared by difference, so reads made by earlier tests in the same process do not
  // matter.
  const long before = platform::ini_file_reads();
  for (int i = 0; i < 3000; i += 7) EXPECT_EQ(platform::ini_read(f, "output", "key" + std::to_string(i)), std::to_string(i * 7));
  EXPECT_EQ(platform::ini_read(f, "Output", "Key99999"), std::nullopt);
  // The 429 lookups above (keys 0, 7, ... 2996) and the miss on Key99999 cost one read together:
  // an absent key must not send the store back to the file.
  EXPECT_EQ(platform::ini_file_reads() - before, 1);
  // Its own writes need no new read.
  ASSERT_TRUE(platform::ini_write(f, "Output", "Key5", "new"));
  EXPECT_EQ(platform::ini_read(f, "Output", "Key5"), "new");
  EXPECT_EQ(platform::ini_file_reads() - before, 1);
  // Replaced by another program: read again.
  write_file(dir.file("other.ini"), "[Output]\nKey5=edited\n");
  ASSERT_EQ(std::rename(dir.file("other.ini").c_str(), f.c_str()), 0);
  EXPECT_EQ(platform::ini_read(f, "Output", "Key5"), "edited");
  // Key6 was in the old content only. Its absence shows that the kept keys are replaced by those
  // of the new file, not merged with them.
  EXPECT_EQ(platform::ini_read(f, "Output", "Key6"), std::nullopt);
  EXPECT_EQ(platform::ini_file_reads() - before, 2);
  std::remove(f.c_str());
  // A deleted file must not go on answering from what was kept of it.
  EXPECT_EQ(platform::ini_read(f, "Output", "Key5"), std::nullopt);
}

TEST(IniStore, WriteKeepsEveryOtherLine) {
  TempDir dir;
  const std::string f = dir.file("hand.ini");
  const std::string original =
      "; written by hand\n[Directory]\nOutput=/data/out\n\n; the kinds\n[Output]\nDB=1\nText=0\n\n[Other]\nX=1\n";
  write_file(f, original);
  ASSERT_TRUE(platform::ini_write(f, "output", "text", "1"));     // in place
  ASSERT_TRUE(platform::ini_write(f, "Output", "CalcMW", "0"));  // appended to its section
  ASSERT_TRUE(platform::ini_write(f, "Subset", "Type", "2"));     // new section at the end
  // The replaced line takes the caller's spelling (text for Text), while the section header keeps
  // its own. CalcMW goes directly after the last key, before the blank line that parts the section
  // from [Other], and the new section is set off by a blank line.
  EXPECT_EQ(read_file(f),
            "; written by hand\n[Directory]\nOutput=/data/out\n\n; the kinds\n[Output]\nDB=1\ntext=1\nCalcMW=0\n\n"
            "[Other]\nX=1\n\n[Subset]\nType=2\n");
}

TEST(IniStore, WriteKeepsCrLfAndBackslashes) {
  TempDir dir;
  const std::string f = dir.file("crlf.ini");
  write_file(f, "[Directory]\r\nHP=C:\\data\\in\\\r\n");
  ASSERT_TRUE(platform::ini_write(f, "Directory", "VORN", "D:\\lib\\"));
  // The added line ends in CR LF like the rest of the file. A backslash right before the line end
  // is plain text, neither an escape nor a continuation, so HP does not swallow the line after it.
  EXPECT_EQ(read_file(f), "[Directory]\r\nHP=C:\\data\\in\\\r\nVORN=D:\\lib\\\r\n");
  EXPECT_EQ(platform::ini_read(f, "Directory", "HP"), "C:\\data\\in\\");
}

TEST(IniStore, WriteIntoAMissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(platform::ini_write(dir.file("nofolder/x.ini"), "A", "B", "2"));
  struct stat st;
  // The failed write must not have created the folder on its way.
  EXPECT_NE(stat(dir.file("nofolder").c_str(), &st), 0);
}

TEST(UserStore, LivesUnderTheConfigHome) {
  TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(platform::user_store_path(), dir.path() + "/VORN/Dravik Converter.ini");
  EXPECT_EQ(platform::user_store_read("Output", "DB"), std::nullopt);
  // Nothing in the test makes the folder VORN, so the store has to provide it, whereas a plain
  // ini_write into a missing folder fails.
  ASSERT_TRUE(platform::user_store_write("Output", "DB", "0"));
  EXPECT_EQ(platform::user_store_read("output", "db"), "0");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(IniStore, FileWithoutLineBreaksOrWithAnOverlongLineIsRefused) {
  TempDir dir;
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"[Output]\nDB=1\nText=" + std::string(9000, '1') + "\n", "line 3 is longer than 8192 characters"},
      {std::string(600000, '\0'), "no line end within the first 524288 bytes of line 1 (no text file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string f = dir.file("bad.ini");
    write_file(f, c.text);
    EXPECT_EQ(platform::ini_read(f, "Output", "DB"), std::nullopt);
    EXPECT_EQ(platform::ini_last_error(), c.why);
    // Not rewritten from what could be read of it.
    EXPECT_FALSE(platform::ini_write(f, "Output", "DB", "0"));
    EXPECT_EQ(platform::ini_last_error(), c.why);
    EXPECT_EQ(read_file(f), c.text);
  }
  // A missing key or file is no fault.
  write_file(dir.file("good.ini"), "[Output]\nDB=1\n");
  EXPECT_EQ(platform::ini_read(dir.file("good.ini"), "Output", "Text"), std::nullopt);
  // The loop above ended with an error text set, so a lookup that merely finds nothing has to
  // clear it.
  EXPECT_EQ(platform::ini_last_error(), "");
  EXPECT_EQ(platform::ini_read(dir.file("none.ini"), "Output", "Text"), std::nullopt);
  EXPECT_EQ(platform::ini_last_error(), "");
}

TEST(IniStore, FullDiskLeavesTheOldFile) {
  TempDir dir;
  const std::string f = dir.file("s.ini");
  const std::string original = "[Output]\nDB=1\n; " + std::string(3000, 'c') + "\n";
  write_file(f, original);
  // In a child whose files cannot grow past 1 KiB.
  EXPECT_TRUE(testing_support::in_child_with_file_size_limit(1024, [&] {
    // The rewritten text would again be 3017 bytes, as only one digit changes, so it cannot fit
    // under the limit of 1024. The message is the system's own text for EFBIG.
    return !platform::ini_write(f, "Output", "DB", "0") && platform::ini_last_error() == "File too large";
  }));
  EXPECT_EQ(read_file(f), original);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}
