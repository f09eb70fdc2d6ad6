#include "platform/ascii.h"

#include <gtest/gtest.h>

TEST(Ascii, CaseHelpersIgnoreBytesAbove127) {
  EXPECT_TRUE(ascii::equals_nocase("Output", "oUTPUT"));
  EXPECT_FALSE(ascii::equals_nocase("\xc9", "\xe9"));  // no locale folding
  EXPECT_EQ(ascii::upper("ab\xe9z"), "AB\xe9Z");
  EXPECT_TRUE(ascii::starts_with_nocase("KeepIDs:Yes", "keepids"));
  EXPECT_TRUE(ascii::ends_with_nocase("lib.MSP", ".msp"));
}
