#include "formats/line_cleaning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A cleaned line keeps printable ASCII in place, turns tabs into blanks
// (unless kept) and drops line ends and control bytes. The lines below put
// the first byte to clean at every offset and every alignment, so that both
// the block scan over the printable start and the bytewise rest are crossed.
TEST(LineCleaning, CleanTextAtEveryOffsetAndAlignment) {
  struct Case {
    char byte;
    int keep_tabs;
    const char* becomes;
  };
  const Case cases[] = {
      {'\t', 0, " "}, {'\t', 1, "\t"}, {'\r', 0, ""}, {'\n', 0, ""}, {'\x01', 0, ""}, {'\x7F', 0, ""},
      {'\v', 0, " "},
  };
  alignas(16) char buffer[128];
  for (const Case& c : cases) {
    for (int shift = 0; shift < 16; ++shift) {
      for (int at = 0; at < 40; ++at) {
        std::string line(static_cast<size_t>(at), 'a');
        line += c.byte;
        line += "b c";
        const std::string expected = std::string(static_cast<size_t>(at), 'a') + c.becomes + "b c";
        std::memcpy(buffer + shift, line.c_str(), line.size() + 1);
        const int n = clean_text(buffer + shift, c.keep_tabs);
        EXPECT_EQ(expected, std::string(buffer + shift)) << "byte " << int(c.byte) << " at " << at;
        EXPECT_EQ(static_cast<int>(expected.size()), n);
      }
    }
  }
  // A line of printable characters only, of every length and alignment.
  for (int shift = 0; shift < 16; ++shift) {
    for (int len = 0; len < 40; ++len) {
      const std::string line(static_cast<size_t>(len), 'z');
      std::memcpy(buffer + shift, line.c_str(), line.size() + 1);
      EXPECT_EQ(len, clean_text(buffer + shift, 0));
      EXPECT_EQ(line, std::string(buffer + shift));
    }
  }
}

TEST(LineCleaning, TabsToBlanksStopsAtTheLengthAndTheEnd) {
  char text[] = "a\tb\t\tc\0\td";
  tabs_to_blanks(text, 4);
  EXPECT_EQ(0, std::memcmp(text, "a b \tc\0\td", 10));
  tabs_to_blanks(text, static_cast<int>(sizeof text));
  EXPECT_EQ(0, std::memcmp(text, "a b  c\0\td", 10));  // nothing after the NUL
}

}  // namespace
