/*
 * Exercises reading and writing of text lines through a LineSource that stands on a file, on a
 * LineList, or on a file whose lines are also recorded into a list. The reading tests mostly write
 * exact bytes to a temporary file, open it, build a source over it and compare the lines that come
 * back, in several cases also with what the list recorded or replays. A source is built from an
 * already open TextFile, and the test closes that file itself once it has finished reading. Later
 * tests cover formatted output, two global hooks, offsets above 4 GiB and the TextFile calls on
 * their own.
 */
#include "core/line_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/large_file.h"

namespace {

// Googletest builds a new fixture object for each test, so the tests share neither the directory
// nor the list of files to delete.
class LineSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, and dir_ is
    // copied from it only afterwards.
    char tmpl[] = "/tmp/morvadel_lines_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir takes only an empty directory, so the files go first. A name written several times
    // stands in files_ several times; the later removals fail and their result is ignored.
    for (const auto& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  // Binary mode and the explicit size put the bytes on disk as given, CR and NUL included. Writing
  // the same name again replaces the earlier content.
  std::string write_file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // Registers a name for the cleanup without creating the file; the test does that itself.
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // Collects lines until read_source_line returns null. The sign of `length` has a meaning for the
  // reader, so it is passed on unchanged and only the buffer size uses its magnitude.
  static std::vector<std::string> read_all(LineSource* src, int length) {
    std::vector<std::string> lines;
    std::vector<char> buf(static_cast<size_t>(length < 0 ? -length : length));
    while (read_source_line(buf.data(), length, src)) lines.emplace_back(buf.data());
    return lines;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(LineSourceTest, LineEndsAreNormalised) {
  struct Case {
    // A std::string made with the s suffix keeps the bytes behind a NUL: "x\0y\nz\n"s has six
    // characters, while the plain literal would be cut to "x".
    std::string content;
    std::vector<std::string> lines;
  };
  using namespace std::string_literals;
  // After a NUL the rest of the line is skipped: x, NUL, y, LF, z, LF gives "x" without a line
  // end, then "z\n". Runs of 15, 16, 31 and 40 letters put the NUL on the last byte of the first
  // sixteen, on the first and the last byte of the second sixteen, and inside the third.
  const Case cases[] = {
      {"a\r\nb\r\nc\r", {"a\n", "b\n", "c"}},  // CR LF -> LF; a CR at the very end is dropped
      {"a\nb", {"a\n", "b"}},
      {"a\rb\n", {"a\rb\n"}},                  // a CR inside a line stays
      {"a\rb\r\nc\n", {"a\rb\n", "c\n"}},      // ...also when the line ends in CR LF
      {"x\0y\nz\n"s, {"x", "z\n"}},            // a line ends at a NUL byte
      // ...wherever it stands in a longer line (the NUL is looked for sixteen bytes a step)
      {std::string(15, 'a') + "\0"s + std::string(20, 'b') + "\nz\n", {std::string(15, 'a'), "z\n"}},
      {std::string(16, 'a') + "\0b\nz\n"s, {std::string(16, 'a'), "z\n"}},
      {std::string(31, 'a') + "\0\nz\n"s, {std::string(31, 'a'), "z\n"}},
      {std::string(40, 'a') + "\0\nz\n"s, {std::string(40, 'a'), "z\n"}},
      {std::string(40, 'a') + "\nz\n", {std::string(40, 'a') + "\n", "z\n"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::string p = write_file("ends.txt", c.content);
    TextFile* f = text_file_open(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    LineSource src = line_source_from_file(f);
    EXPECT_EQ(read_all(&src, 100), c.lines) << c.content;
    text_file_close(f);
  }
}

TEST_F(LineSourceTest, FileAndListGiveTheSameLines) {
  const std::string content = "Name: A\r\nNum Peaks: 2\n41 100\n43 999\n\nName: B\n";
  const std::string p = write_file("lib.msp", content);
  TextFile* f = text_file_open(p.c_str(), "r");
  LineList recorded;
  LineSource rec = line_source_recording(f, &recorded);
  // Reading is what fills the list: a line is added as it is read, with its CR LF already turned
  // into LF.
  const auto from_file = read_all(&rec, 256);
  text_file_close(f);
  ASSERT_EQ(from_file.size(), 6u);
  EXPECT_EQ(recorded.size(), 6u);

  LineSource replay = line_source_from_list(&recorded);
  EXPECT_EQ(read_all(&replay, 256), from_file);

  LineList supplied;
  for (const char* s : {"Name: A\n", "Num Peaks: 2\n", "41 100\n", "43 999\n", "\n", "Name: B\n"})
    supplied.add_tail(s);
  LineSource list = line_source_from_list(&supplied);
  EXPECT_EQ(read_all(&list, 256), from_file);

  // A list line longer than the buffer is cut; the buffer stays terminated.
  LineSource small = line_source_from_list(&supplied);
  // Room for four characters and the terminator. A new source starts at the head of the list,
  // though another one has already read that list to its end.
  char buf[5];
  ASSERT_NE(read_source_line(buf, sizeof buf, &small), nullptr);
  EXPECT_STREQ(buf, "Name");
}

TEST_F(LineSourceTest, TellReadSeekReReadsTheSameLines) {
  const std::string p = write_file("seek.txt", "one\ntwo\nthree\nfour\nfive\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineList list;
  LineSource src = line_source_recording(f, &list);
  char buf[32];
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  LineSourcePos saved;
  line_source_tell(&src, &saved);
  std::vector<std::string> first, again;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
    first.emplace_back(buf);
  }
  EXPECT_EQ(list.size(), 4u);
  // The seek has to undo the recording as well as move the file; otherwise the second pass would
  // append to the first and the list would end with 1 + 3 + 3 = 7 lines instead of 4.
  ASSERT_EQ(line_source_seek(&src, &saved), 0);
  ASSERT_EQ(list.size(), 1u);  // only the lines read before the tell
  EXPECT_EQ(list.head()->text, "one\n");
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
    again.emplace_back(buf);
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(first, (std::vector<std::string>{"two\n", "three\n", "four\n"}));
  EXPECT_EQ(list.size(), 4u);
  text_file_close(f);

  // Without a file the list position is restored.
  LineSource replay = line_source_from_list(&list);
  read_source_line(buf, sizeof buf, &replay);
  // "one" has been read at this point, so going back to the saved place gives "two" a second time.
  line_source_tell(&replay, &saved);
  read_source_line(buf, sizeof buf, &replay);
  EXPECT_STREQ(buf, "two\n");
  line_source_seek(&replay, &saved);
  read_source_line(buf, sizeof buf, &replay);
  EXPECT_STREQ(buf, "two\n");
}

// The CR LF pair must be recognised although only its first half fits: 8 bytes hold the seven
// characters "abcdef\r" and the terminator. The lengths are negative so that what does not fit
// stays for the next call.
TEST_F(LineSourceTest, CrAtTheEndOfTheBufferJoinsAFollowingLf) {
  // The line buffer ends on the CR; the LF is the next byte of the file.
  const std::string p = write_file("cr.txt", "abcdef\r\nnext\nabcdef\rX\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[8];
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "abcdef\n");
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "next\n");
  // A CR at the end of the buffer not followed by LF is dropped; the next
  // character is read again.
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "abcdef");
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "X\n");
  EXPECT_EQ(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  text_file_close(f);
}

// Of the two CRs only the one before the LF is dropped; the inner one is part of the line and must
// survive the joining.
TEST_F(LineSourceTest, CrEndingTheBufferAfterAnInnerCr) {
  const std::string p = write_file("cr2.txt", "a\rb\r\nc\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[5];  // "a\rb\r" fills it: the CR at its end meets the LF
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "a\rb\n");
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  EXPECT_STREQ(buf, "c\n");
  EXPECT_EQ(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  text_file_close(f);
}

TEST_F(LineSourceTest, CrLfSplitAcrossAFileBufferRefill) {
  // The CR is the last byte of the first file buffer, the LF the first of the next.
  const std::string head(kTextFileBuffer - 2, 'x');
  const std::string p = write_file("refill.txt", "\n" + head + "\r\nnext\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  std::vector<char> buf(kTextFileBuffer + 8);
  ASSERT_NE(read_source_line(buf.data(), static_cast<int>(buf.size()), &src), nullptr);
  // This length leaves room for the letters and one more character, the CR, so the LF lies behind
  // the end of the line buffer as well.
  ASSERT_NE(read_source_line(buf.data(), static_cast<int>(head.size() + 2), &src), nullptr);
  EXPECT_EQ(std::string(buf.data()), head + "\n");
  // This would be a lone "\n" if the LF had not been consumed together with the line before.
  ASSERT_NE(read_source_line(buf.data(), static_cast<int>(buf.size()), &src), nullptr);
  EXPECT_STREQ(buf.data(), "next\n");
  text_file_close(f);
}

// With a positive length the caller gets the first 99 characters and the rest of the line is
// skipped, so the next read gives "after"; the list still receives all 200 characters and one LF.
TEST_F(LineSourceTest, OverlongLineIsRecordedWhole) {
  const std::string longline(200, 'L');
  const std::string p = write_file("long.txt", longline + "\r\nafter\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineList list;
  LineSource src = line_source_recording(f, &list);
  char buf[100];
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_EQ(std::string(buf), longline.substr(0, 99));
  EXPECT_EQ(list.tail()->text, longline + "\n");
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "after\n");
  EXPECT_EQ(list.size(), 2u);
  text_file_close(f);

  // A negative length leaves the rest for the next call.
  f = text_file_open(p.c_str(), "r");
  src = line_source_from_file(f);
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  ASSERT_NE(read_source_line(buf, -static_cast<int>(sizeof buf), &src), nullptr);
  // The first call took characters 0 to 98 and this one 99 to 197, so two letters are still to be
  // read.
  EXPECT_EQ(std::string(buf), longline.substr(99, 99));
  text_file_close(f);
}

TEST_F(LineSourceTest, BufferIsZeroFilledAfterTheLine) {
  const std::string p = write_file("zero.txt", "a longer first line\r\nb\r\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[40];
  read_source_line(buf, sizeof buf, &src);
  read_source_line(buf, sizeof buf, &src);
  EXPECT_STREQ(buf, "b\n");
  // "b\n" takes indexes 0 and 1. Without the filling, remains of the 20-character first line would
  // still stand behind the terminator.
  for (size_t i = 2; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '\0') << i;
  text_file_close(f);
}

TEST_F(LineSourceTest, TextReadGivesTheSameLinesWithoutFillingTheBuffer) {
  // read_source_line_text returns the same lines (and records the same list)
  // as read_source_line, with their lengths; only the line and its NUL are
  // written into the buffer.
  using namespace std::string_literals;
  const std::string long_line(150, 'L');
  const std::string contents[] = {
      "a\r\nb\r\nc\r",
      "a\rb\r\nc\n",
      "x\0y\nz\n"s,
      long_line + "\r\nafter\n",
      "",
  };
  for (const std::string& content : contents) {
    for (const int length : {100, -100}) {
      const std::string p = write_file("text.txt", content);
      // Two handles on one file keep separate positions, so both readers can go through it in
      // step.
      TextFile* fa = text_file_open(p.c_str(), "r");
      TextFile* fb = text_file_open(p.c_str(), "r");
      LineList list_a, list_b;
      LineSource a = line_source_recording(fa, &list_a);
      LineSource b = line_source_recording(fb, &list_b);
      char zeroed[100];
      char text[100];
      for (;;) {
        std::memset(text, 'X', sizeof text);
        const char* got = read_source_line(zeroed, length, &a);
        const int n = read_source_line_text(text, length, &b);
        // The end of input shows as null from one function and as a negative number from the
        // other, and both must report it at the same call.
        ASSERT_EQ(got == nullptr, n < 0) << content;
        if (!got) {
          EXPECT_EQ(text[0], '\0');
          break;
        }
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(zeroed)) << content;
        EXPECT_STREQ(text, zeroed) << content;
        // A short line leaves the end of the buffer as it was (a CR LF
        // turned into LF may leave its old terminator behind the new one).
        if (n + 3 < static_cast<int>(sizeof text)) {
          EXPECT_EQ(text[sizeof text - 1], 'X') << content;
        }
      }
      ASSERT_EQ(list_a.size(), list_b.size());
      for (LineNode *x = list_a.head(), *y = list_b.head(); x && y; x = x->next, y = y->next) EXPECT_EQ(x->text, y->text);
      text_file_close(fa);
      text_file_close(fb);
    }
  }
  // From a list alone.
  LineList supplied;
  for (const char* s : {"one\n", "two\n"}) supplied.add_tail(s);
  LineSource src = line_source_from_list(&supplied);
  char buf[8];
  EXPECT_EQ(read_source_line_text(buf, sizeof buf, &src), 4);
  EXPECT_STREQ(buf, "one\n");
  EXPECT_EQ(read_source_line_text(buf, sizeof buf, &src), 4);
  EXPECT_EQ(read_source_line_text(buf, sizeof buf, &src), -1);
  EXPECT_STREQ(buf, "");
}

TEST_F(LineSourceTest, PrintfWritesToFileAndListAndMEndInsertion) {
  const std::string p = path("out.mol");
  TextFile* f = text_file_open(p.c_str(), "w");
  LineList list;
  LineSource src = line_source_recording(f, &list);
  EXPECT_EQ(line_source_printf(&src, "%3d%3d\n", 2, 1), 7);
  const std::string big(40000, 'b');
  EXPECT_EQ(line_source_printf(&src, "%s", big.c_str()), -1);  // above 31,871 characters: nothing written
  const std::string fits(31871, 'f');
  EXPECT_EQ(line_source_printf(&src, "%s", fits.c_str()), 31871);
  // The refused text reaches neither the list nor the file: two lines are recorded, and the file
  // measured below has 7 + 31871 = 31878 bytes.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(src.position, list.tail());
  text_file_close(f);
  FILE* in = std::fopen(p.c_str(), "rb");
  std::fseek(in, 0, SEEK_END);
  EXPECT_EQ(std::ftell(in), 7 + 31871);
  std::fclose(in);

  // "M  END" goes after the current position of a recording source.
  const std::string mol = write_file("in.mol", "a\nb\n");
  f = text_file_open(mol.c_str(), "r");
  LineList rec;
  LineSource r = line_source_recording(f, &rec);
  // The insertion needs a line already read from the recording source; once "a" has been read, the
  // new line goes right behind it.
  EXPECT_EQ(insert_m_end_line(&r), 0);  // no current position yet
  char buf[16];
  read_source_line(buf, sizeof buf, &r);
  EXPECT_EQ(insert_m_end_line(&r), 1);
  EXPECT_EQ(rec.head()->next->text, "M  END\n");
  LineSource list_only = line_source_from_list(&rec);
  EXPECT_EQ(insert_m_end_line(&list_only), 0);
  text_file_close(f);
}

// Translation hook of the test: 0xE9 reads as "e'".
int translate_e_acute(char* dst, int room, TextFile* stream) {
  // Returns the number of bytes put into dst, -1 when there is no room for the character and -2 at
  // the end of the stream.
  if (room <= 0) return -1;
  const int c = text_file_getc(stream);
  if (c < 0) return -2;
  if (c == 0xE9) {
    // The byte is put back so that a later call with more room reads it again; otherwise the
    // character would be lost.
    if (room < 2) {
      text_file_ungetc(c, stream);
      return -1;
    }
    std::memcpy(dst, "e'", 2);
    return 2;
  }
  *dst = static_cast<char>(c);
  return 1;
}

// Compares just the six characters at `text`, so more text may follow the entity. A match returns
// 1 with the replacement and its length; otherwise 0 comes back and both outputs stay untouched.
// The replacement is a string literal, so the pointer outlives the call.
int lookup_hex(const char* text, const char** replacement, int* length) {
  if (std::strncmp(text, "&0041;", 6) != 0) return 0;
  *replacement = "A";
  *length = 1;
  return 1;
}

TEST_F(LineSourceTest, TranslationAndEntityHooks) {
  // The single byte 0xE9 becomes two characters and "&0041;" becomes "A", while "&0042;", which
  // lookup_hex does not know, stays as it is.
  const std::string p = write_file("tr.txt", "caf\xE9 &0041;&0042;\r\nx\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  g_pfnReadTranslatedChar = translate_e_acute;
  g_pfnLookupHexEntity = lookup_hex;
  char buf[64];
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "cafe' A&0042;\n");
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "x\n");
  EXPECT_EQ(read_source_line(buf, sizeof buf, &src), nullptr);
  // The hooks are globals: left set, they would change what later tests in the same process read.
  g_pfnReadTranslatedChar = nullptr;
  g_pfnLookupHexEntity = nullptr;
  text_file_close(f);
}

TEST_F(LineSourceTest, SeekToTheLastByteOfAFileAbove4GiB) {
  const std::string p = path("sparse.bin");
  // The last byte is at offset 5368709122. Cut to 32 bits that would be 1073741826, a zero byte
  // inside the file, so a narrowed offset would not find the Z.
  const int64_t size = (int64_t{5} << 30) + 3;  // above 4 GiB, sparse
  const int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::pwrite(fd, "Z", 1, size - 1), 1);
  ::close(fd);

  TextFile* f = text_file_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(text_file_seek(f, -1, SEEK_END), 0);
  EXPECT_EQ(text_file_tell(f), size - 1);
  EXPECT_EQ(text_file_getc(f), 'Z');
  EXPECT_EQ(text_file_getc(f), -1);
  // Through a line source: tell and seek keep the 64-bit offset.
  LineSource src = line_source_from_file(f);
  LineSourcePos pos;
  pos.offset = size - 1;
  ASSERT_EQ(line_source_seek(&src, &pos), 0);
  char buf[8];
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "Z");
  text_file_close(f);

  FILE* sf = std::fopen(p.c_str(), "rb");
  ASSERT_NE(sf, nullptr);
  ASSERT_EQ(file_seek64(sf, -1, SEEK_END), 0);
  EXPECT_EQ(file_tell64(sf), size - 1);
  EXPECT_EQ(std::fgetc(sf), 'Z');
  std::fclose(sf);
}

TEST(TextFile, ReadWriteAndSeekInsideTheBuffer) {
  char tmpl[] = "/tmp/morvadel_tf_XXXXXX";
  // mkstemp creates the file and hands back an open descriptor; only the name is needed, so the
  // descriptor is closed before the file is opened again.
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  TextFile* f = text_file_open(tmpl, "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_file_write(f, "hello\nworld\n", 12), 12u);
  EXPECT_EQ(text_file_tell(f), 12);
  ASSERT_EQ(text_file_seek(f, 6, SEEK_SET), 0);
  char buf[16] = {};
  EXPECT_EQ(text_file_read_line(f, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "world\n");
  ASSERT_EQ(text_file_seek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(text_file_getc(f), 'h');
  EXPECT_EQ(text_file_ungetc('h', f), 'h');
  EXPECT_EQ(text_file_tell(f), 0);
  // The position is back at 0 here, so without this seek the "!" would overwrite the "h" and the
  // size would stay 12 instead of growing to 13.
  ASSERT_EQ(text_file_seek(f, 0, SEEK_END), 0);
  EXPECT_EQ(text_file_write(f, "!", 1), 1u);
  EXPECT_EQ(text_file_size(f), 13);
  EXPECT_EQ(text_file_close(f), 0);
  std::remove(tmpl);
  EXPECT_EQ(text_file_open("/nonexistent/dir/x", "r"), nullptr);
}

}  // namespace
