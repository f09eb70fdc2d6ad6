#include "formats/text_encoding.h"

#include <gtest/gtest.h>

#include "tests/formats/translating_reader_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/line_source.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kData = MORVADEL_TEST_DATA;

class TextEncodingTest : public TranslatingReaderTest {
 protected:
  static std::vector<std::string> lines_of_file(const std::string& p, int length = 256) {
    TextFile* f = text_file_open(p.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    if (!f) return out;
    LineSource src = line_source_from_file(f);
    std::vector<char> buf(static_cast<size_t>(length < 0 ? -length : length));
    while (read_source_line(buf.data(), length, &src)) out.emplace_back(buf.data());
    text_file_close(f);
    return out;
  }
  std::vector<std::string> lines_of(const std::string& content, int length = 256) {
    const std::string p = dir_.file("in.txt");
    write_file(p, content);
    return lines_of_file(p, length);
  }
  TempDir dir_;
};

TEST(TextEncodingDetect, Samples) {
  struct Case {
    const char* data;
    bool complete;
    uint8_t enc;
  };
  const Case cases[] = {
      {"plain ascii\n", true, kEncodingSingleByte},
      {"\xEF\xBB\xBFplain", true, kEncodingUtf8 | kEncodingBom},
      {"caf\xC3\xA9\n", true, kEncodingUtf8},
      {"caf\xE9\n", true, kEncodingSingleByte},
      {"caf\xC3\xA9 and caf\xE9", true, kEncodingSingleByte},  // one bad byte decides
      {"\xC0\xAF", true, kEncodingSingleByte},                   // overlong form
      {"\xED\xA0\x80", true, kEncodingSingleByte},               // surrogate
      {"caf\xC3\xA9 \xE2\x82", false, kEncodingUtf8},           // cut by the sample's end
      {"caf\xC3\xA9 \xE2\x82", true, kEncodingSingleByte},      // cut by the file's end
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_text_encoding(reinterpret_cast<const unsigned char*>(c.data), std::strlen(c.data), c.complete),
              c.enc)
        << c.data;
}

TEST(TextEncodingDetect, CodePointsToBytes) {
  EXPECT_EQ(code_point_to_byte(0x41), 0x41);
  EXPECT_EQ(code_point_to_byte(0xE9), 0xE9);
  EXPECT_EQ(code_point_to_byte(0x20AC), 0x80);
  EXPECT_EQ(code_point_to_byte(0x2019), 0x92);
  EXPECT_EQ(code_point_to_byte(0x0178), 0x9F);
  EXPECT_EQ(code_point_to_byte(0x85), -1);    // C1 control
  EXPECT_EQ(code_point_to_byte(0x03B1), -1);  // not in Windows-1252
}

// The UTF-8 twin (with a byte-order mark) reads to the same lines as the
// Windows-1252 file, with translation on and off.
TEST_F(TextEncodingTest, Utf8TwinReadsLikeWindows1252) {
  const std::string a = kData + "/encoding/names_cp1252.msp";
  const std::string b = kData + "/encoding/names_utf8_bom.msp";
  for (int on : {1, 0}) {
    g_bTranslateTextInput = on;
    const auto la = lines_of_file(a);
    const auto lb = lines_of_file(b);
    ASSERT_GE(la.size(), 10u);
    EXPECT_EQ(la, lb) << "translation " << on;
    if (on) {
      EXPECT_EQ(lb[0], "Name: Cafe'ine me'tabolite\n");
      EXPECT_EQ(lb[3], "Comments: \"Price E=5 'quoted' *ug x 2\"\n");
    } else {
      EXPECT_EQ(lb[0], "Name: Caf\xE9ine m\xE9tabolite\n");
    }
  }
  EXPECT_EQ(g_anIgnoredChars[0xE2], 0);
}

TEST_F(TextEncodingTest, ByteOrderMarkIsDroppedAlsoAfterRewind) {
  const std::string p = dir_.file("bom.txt");
  write_file(p, "\xEF\xBB\xBFName: x\nline 2\n");
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[64];
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "Name: x\n");
  ASSERT_EQ(text_file_seek(f, 0, SEEK_SET), 0);
  ASSERT_NE(read_source_line(buf, sizeof buf, &src), nullptr);
  EXPECT_STREQ(buf, "Name: x\n");
  text_file_close(f);
  // A file of a mark alone has no lines.
  EXPECT_TRUE(lines_of("\xEF\xBB\xBF").empty());
}

TEST_F(TextEncodingTest, OtherCodePointsUseTheDictionaryOrAreCounted) {
  // theta (no Greek code), arrow, emoji, e-acute
  const std::string content = "a\xCE\xB8 b\xE2\x86\x92 c\xF0\x9F\x98\x80 \xC3\xA9\n";
  auto lines = lines_of(content);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "a b c e'\n");
  // Counted by their code points, not by their first bytes.
  EXPECT_EQ(g_anIgnoredChars[0xCE], 0);
  EXPECT_EQ(g_anIgnoredChars[0xE2], 0);
  EXPECT_EQ(g_anIgnoredChars[0xF0], 0);
  EXPECT_EQ(take_ignored_code_points(),
            (std::vector<std::pair<uint32_t, int>>{{0x03B8, 1}, {0x2192, 1}, {0x1F600, 1}}));
  EXPECT_TRUE(take_ignored_code_points().empty());

  const std::string dict = dir_.file("dict.txt");
  write_file(dict, "&03B8; \".theta.\"\n");
  ASSERT_EQ(load_char_entities(dict.c_str()), 1);
  lines = lines_of(content);
  EXPECT_EQ(lines[0], "a.theta. b c e'\n");
}

// Greek letters of UTF-8 input become the single-byte Greek codes that names
// keep (not the Latin letters that share their bytes) with translation off,
// and those codes' dotted names with translation on.
TEST_F(TextEncodingTest, GreekLettersBecomeTheirCodes) {
  const std::string content =
      "Name: \xCE\xB1-Pinene \xCE\xB2 \xCE\xB3 \xCE\xB4 \xCE\xB5 \xCE\xB7 \xCE\xBC \xCF\x80 \xCF\x83 "
      "\xCF\x89 \xCE\x94 \xC3\xA0\n";
  g_bTranslateTextInput = 1;
  auto lines = lines_of(content);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Name: .alpha.-Pinene .beta. .gamma. .delta. .epsilon. .eta. .mu. .pi. .sigma. .omega. .DELTA. a`\n");
  g_bTranslateTextInput = 0;
  lines = lines_of(content);
  EXPECT_EQ(lines[0], "Name: \xE0-Pinene \xE1 \xE7 \xEB \xEE \xFC \xE6 \xE3 \xE5 \xEA \x7F \xE0\n");
  EXPECT_TRUE(take_ignored_code_points().empty());
}

// Old Mac text ends its lines with CR alone: read as lines, whatever the
// encoding and translation.
TEST_F(TextEncodingTest, CrOnlyLineEndsReadAsLines) {
  for (int on : {1, 0}) {
    g_bTranslateTextInput = on;
    const auto lines = lines_of("Name: A\rNum Peaks: 1\r57 100\r\rName: B\r");
    EXPECT_EQ(lines, (std::vector<std::string>{"Name: A\n", "Num Peaks: 1\n", "57 100\n", "\n", "Name: B\n"}))
        << "translation " << on;
    EXPECT_EQ(lines_of("caf\xC3\xA9\rx\r"), (std::vector<std::string>{on ? "cafe'\n" : "caf\xE9\n", "x\n"}));
  }
  // A CR inside a file with LF line ends stays a character of its line.
  EXPECT_EQ(lines_of("a\rb\nc\n")[0], "a\rb\n");
}

TEST_F(TextEncodingTest, InvalidBytesInAUtf8FileReadAsSingleBytes) {
  // Valid UTF-8 within the sample; a stray Windows-1252 byte after it.
  std::string content = "caf\xC3\xA9\n";
  content.append(70000, 'x');
  content += "\nna\xEFve\n";
  const auto lines = lines_of(content, 80000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "cafe'\n");
  EXPECT_EQ(lines[2], "nai%ve\n");
}

TEST_F(TextEncodingTest, SequencesAcrossBufferRefillsAndLineBuffers) {
  // Multi-byte sequences at every offset around the 256 KiB file buffer.
  std::string line = "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
  std::string content;
  while (content.size() < (1u << 18) + 4096) content += line + "ab\n";
  const auto lines = lines_of(content, -5);  // replacements also straddle the line buffer
  std::string joined;
  for (const auto& l : lines) joined += l;
  std::string expect;
  while (expect.size() < joined.size()) expect += "e'E=ab\n";
  EXPECT_EQ(joined, expect);
}

// The same text in UTF-16, with or without a byte-order mark.
std::string to_utf16(const std::string& utf8, bool big_endian, bool mark) {
  std::string out;
  auto unit = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  if (mark) unit(0xFEFF);
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0;
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    const int len = utf8_decode(p + i, utf8.size() - i, &cp);
    EXPECT_GT(len, 0);
    if (len <= 0) break;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

TEST(TextEncodingDetect, Utf16ByItsMarkOrItsNulBytes) {
  const struct {
    std::string data;
    uint8_t enc;
  } cases[] = {
      {std::string("\xFF\xFEN\0a\0", 6), kEncodingUtf16Le | kEncodingBom},
      {std::string("\xFE\xFF\0N\0a", 6), kEncodingUtf16Be | kEncodingBom},
      {std::string("N\0a\0m\0e\0", 8), kEncodingUtf16Le},
      {std::string("\0N\0a\0m\0e", 8), kEncodingUtf16Be},
      {std::string("\xFF\xFE\0\0N\0\0\0", 8), kEncodingSingleByte | kEncodingHasNul},  // UTF-32
      {std::string(64, '\0'), kEncodingSingleByte | kEncodingHasNul},                      // /dev/zero
      {std::string("Name: x\0\0\0\0\0\0\0\0", 15), kEncodingSingleByte | kEncodingHasNul},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_text_encoding(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), true), c.enc)
        << testing::PrintToString(c.data);
}

TEST_F(TextEncodingTest, Utf16ReadsLikeUtf8) {
  const std::string utf8 = testing_support::read_file(kData + "/encoding/names_utf8_bom.msp");
  const auto expected = lines_of(utf8);
  ASSERT_GE(expected.size(), 10u);
  for (const bool big_endian : {false, true}) {
    for (const bool mark : {true, false}) {
      SCOPED_TRACE(std::string(big_endian ? "big" : "little") + (mark ? " with mark" : " without mark"));
      EXPECT_EQ(lines_of(to_utf16(utf8, big_endian, mark)), expected);
    }
  }
  // CR LF, a lone CR, a character beyond U+FFFF (dropped and counted) and an
  // unpaired surrogate (dropped).
  std::string text = to_utf16("a\r\nb\rc \xF0\x9F\x98\x80!\n", false, true);
  text += std::string("\x00\xD8", 2) + to_utf16("z\n", false, false);
  EXPECT_EQ(lines_of(text), (std::vector<std::string>{"a\n", "b\rc !\n", "z\n"}));
  EXPECT_EQ(g_anIgnoredChars[0xF0], 1);
}

TEST_F(TextEncodingTest, EncodingIsLoggedOncePerInput) {
  LogCapture log(4);
  lines_of("caf\xC3\xA9\nna\xC3\xAFve\n");
  lines_of("caf\xE9\n");
  const std::string text = log.text();
  EXPECT_NE(text.find("Text input encoding: UTF-8\n"), std::string::npos);
  EXPECT_NE(text.find("Text input encoding: single-byte (Windows-1252)\n"), std::string::npos);
  EXPECT_EQ(text.find("UTF-8"), text.rfind("UTF-8"));
}

}  // namespace
