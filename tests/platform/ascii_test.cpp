#include "platform/ascii.h"

#include <gtest/gtest.h>

TEST(Ascii, CaseHelpersIgnoreBytesAbove127) {
  EXPECT_TRUE(ascii::equals_nocase("Output", "oUTPUT"));
  EXPECT_FALSE(ascii::equals_nocase("\xc9", "\xe9"));  // no locale folding
  EXPECT_EQ(ascii::upper("ab\xe9z"), "AB\xe9Z");
  EXPECT_TRUE(ascii::starts_with_nocase("KeepIDs:Yes", "keepids"));
  EXPECT_TRUE(ascii::ends_with_nocase("lib.MSP", ".msp"));
}

TEST(Ascii, ShownValueIsCutAndEscaped) {
  const struct {
    std::string value;
    size_t max;
    std::string shown;
  } cases[] = {
      {"/data/out", 200, "/data/out"},
      {"a\tb\x01\x7F", 200, "a\\x09b\\x01\\x7F"},
      {"caf\xC3\xA9", 200, "caf\xC3\xA9"},            // valid UTF-8 stays
      {"caf\xE9", 200, "caf\\xE9"},                   // any other byte above 0x7F is escaped
      {std::string(10, 'x'), 4, "xxxx... (10 bytes)"},
      {"ab\xC3\xA9" "cd", 3, "ab... (6 bytes)"},  // a character cut at the end is left out whole
  };
  for (const auto& c : cases) EXPECT_EQ(ascii::shown_value(c.value, c.max), c.shown) << c.value;
}
