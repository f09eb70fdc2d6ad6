/*
 * Checks the string, key-parsing and allocation helpers on fixed inputs, without a shared fixture.
 * Buffers are prefilled with 'x' and keys with 77, so a write outside the allowed range or after a
 * refused parse shows up as a changed value. Tables pair an input with its expected result and
 * print the input when a row fails. The allocation test arms a failure seam and uses it up itself,
 * so later tests start with a working allocator.
 */
#include "core/string_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(StringUtils, CopyStringPaddedTerminatesAndZeroFills) {
  char dst[12];
  std::memset(dst, 'x', sizeof dst);
  // Size 8 leaves room for 7 characters and the terminator. The result is 1 although the text was
  // cut: 0 is for null or zero-size arguments, not for truncation.
  EXPECT_EQ(copy_string_padded(dst, "0123456789", 8), 1);
  EXPECT_STREQ(dst, "0123456");
  EXPECT_EQ(dst[7], '\0');
  EXPECT_EQ(dst[8], 'x');  // never writes past size
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(copy_string_padded(dst, "ab", sizeof dst), 1);
  // Starts at 2, right after "ab", so the terminator and the nine padding bytes are checked
  // together.
  for (size_t i = 2; i < sizeof dst; ++i) EXPECT_EQ(dst[i], '\0');
  EXPECT_EQ(copy_string_padded(dst, nullptr, 4), 0);
  EXPECT_EQ(copy_string_padded(nullptr, "a", 4), 0);
  EXPECT_EQ(copy_string_padded(dst, "a", 0), 0);
}

TEST(StringUtils, CopyBoundedCutsAndTerminatesOnly) {
  char dst[10];
  std::memset(dst, 'x', sizeof dst);
  // The result counts the characters stored (7), not the length of the source (10).
  EXPECT_EQ(copy_bounded(dst, 8, "0123456789"), 7u);
  EXPECT_STREQ(dst, "0123456");
  EXPECT_EQ(dst[8], 'x');  // never writes past size
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(copy_bounded(dst, sizeof dst, std::string("ab")), 2u);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(dst[3], 'x');  // the rest is left alone
  // A null source still empties the buffer, so the caller never sees the old "ab".
  EXPECT_EQ(copy_bounded(dst, sizeof dst, static_cast<const char*>(nullptr)), 0u);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(copy_bounded(dst, 1, "abc"), 0u);
  EXPECT_EQ(dst[0], '\0');
}

TEST(StringUtils, BoundedSearches) {
  const char* text = "Name: Caffeine";
  EXPECT_EQ(str_icase_find(text, "CAFF"), text + 6);
  EXPECT_EQ(str_icase_find(text, ""), text);
  EXPECT_EQ(str_icase_find(text, "tea"), nullptr);
  EXPECT_EQ(strn_icase_find(text, "caff", 10), text + 6);  // 6 + 4 = 10 fits
  EXPECT_EQ(strn_icase_find(text, "caff", 9), nullptr);    // would end past 9
  EXPECT_EQ(strn_find(text, "Caff", 10), text + 6);
  EXPECT_EQ(strn_find(text, "caff", 20), nullptr);         // case-sensitive
  EXPECT_EQ(strn_find("ab", "abc", 100), nullptr);         // never reads past the text
}

TEST(StringUtils, ReplaceInBufferRefusesToOverflow) {
  char buf[12] = "abcXYZdef";
  // The arguments 9 and 12 are the text length without its terminator and the buffer size; the new
  // length is 9 - 3 + 2 = 8.
  EXPECT_EQ(replace_in_buffer(buf, 9, sizeof buf, buf + 3, 3, "12", 2), 0);
  EXPECT_STREQ(buf, "abc12def");
  EXPECT_EQ(replace_in_buffer(buf, 8, sizeof buf, buf + 3, 2, "123", 3), 0);
  EXPECT_STREQ(buf, "abc123def");  // 9 + 2 > 11 would not fit, 9 does
  EXPECT_EQ(replace_in_buffer(buf, 9, sizeof buf, buf + 3, 3, "123456", 6), -1);  // 12 characters > 11
  EXPECT_STREQ(buf, "abc123def");
}

TEST(StringUtils, ReplaceAllBoundedAndGreekLetters) {
  char text[64] = "a-b-c";
  EXPECT_EQ(replace_all_bounded(text, "-", "--", 7), 1);  // the second would reach 7
  EXPECT_STREQ(text, "a--b-c");
  char grow[64] = "aaa";
  // The scan has to go on behind the inserted text; rescanning it would find "a" again until the
  // buffer was full.
  EXPECT_EQ(replace_all_bounded(grow, "a", "aa", 64), 3);  // a replacement holding the find text
  EXPECT_STREQ(grow, "aaaaaa");
  char empty[4] = "";
  EXPECT_EQ(replace_all_bounded(empty, "a", "b", 4), 0);

  char name[64] = "\xE0-pinene \xE1\xE1";
  spell_greek_letters(name, sizeof name);
  EXPECT_STREQ(name, ".alpha.-pinene .beta..beta.");
  char tight[16] = "\xE0\xE6";
  spell_greek_letters(tight, 12);  // ".alpha." fits (8 < 12), ".mu." would make 11 (fits), not more
  EXPECT_STREQ(tight, ".alpha..mu.");
}

TEST(StringUtils, SqueezeNameSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  Caffeine   ", "Caffeine"},
      {"a \t b", "a b"},
      {"     ", ""},
      {"Peak  #", "Peak  #"},                // two blanks kept before a name-ending "#"
      {"Peak \t \t#", "Peak  #"},
      {"Peak #", "Peak #"},                  // a single blank stays single
      {"Peak   # $$ syn", "Peak  # $$ syn"},   // "#" before the separator ends the name
      {"Peak   #2", "Peak #2"},              // "#" that does not end the name
      {"\xE0  x", "\xE0 x"},                 // Greek bytes are letters
      {"a b c  d", "a b c d"},               // single blanks first, then a run
      {"a b\tc", "a b c"},                   // a tab after single blanks
      {"one two  #", "one two  #"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    // Works in place and returns the new length, so the longest row must fit buf with its
    // terminator.
    const int len = squeeze_name_spaces(buf);
    EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.out)));
  }
  EXPECT_TRUE(at_name_end(""));
  EXPECT_TRUE(at_name_end("   $$ x"));
  EXPECT_FALSE(at_name_end("  x"));
}

TEST(StringUtils, ParseMzKeys) {
  struct Case {
    const char* text;
    int decimal_ok;
    int plain_ok;
  };
  // The decimal parser needs a point, so "100" passes only the plain one; "1." is enough for both.
  const Case cases[] = {
      {"100.5", 1, 1}, {"100", 0, 1},  {"0.5", 0, 0},  {"1.", 1, 1},
      {"abc", 0, 0},   {"16777215.5", 1, 1},
      {"16777216.0", 0, 0},  // 2^24 and above would wrap: no key
      {"5e9", 0, 0},
  };
  for (const auto& c : cases) {
    MassKey key = 77;
    EXPECT_EQ(parse_mz_key_decimal(c.text, &key), c.decimal_ok) << c.text;
    if (c.decimal_ok) {
      EXPECT_EQ(key, mass_to_key(std::strtod(c.text, nullptr)));
    } else {
      EXPECT_EQ(key, 77u) << c.text;
    }
    // Set again because a successful first parse has overwritten it.
    key = 77;
    EXPECT_EQ(parse_mz_key(c.text, &key), c.plain_ok) << c.text;
    if (!c.plain_ok) {
      EXPECT_EQ(key, 77u) << c.text;
    }
  }
}

TEST(StringUtils, CasCheckDigitAndNoName) {
  struct Cas {
    uint32_t n;
    bool bad;
  };
  // The last digit is the check digit: 58082 has the body 5808, and 8*1 + 0*2 + 8*3 + 5*4 = 52
  // ends in 2. Zero is not reported as bad.
  const Cas cas[] = {{0, false}, {50000, false}, {50001, true}, {58082, false}, {7732185, false}, {7732186, true}};
  for (const auto& c : cas) EXPECT_EQ(is_bad_cas(c.n) != 0, c.bad) << c.n;

  EXPECT_TRUE(is_no_name(""));
  EXPECT_TRUE(is_no_name("<no name>"));
  EXPECT_TRUE(is_no_name("[NO NAME]"));
  EXPECT_FALSE(is_no_name("No Name"));
  EXPECT_FALSE(is_no_name("Caffeine"));
}

TEST(StringUtils, AllocZeroedRejectsOverflowingProducts) {
  // This product wraps to exactly 0, so an unchecked multiplication would ask for an empty block
  // and could succeed.
  EXPECT_EQ(alloc_zeroed(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(alloc_zeroed(SIZE_MAX, SIZE_MAX), nullptr);
  auto* p = static_cast<unsigned char*>(alloc_zeroed(16, 4));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  std::free(p);
  // With 0 the very next allocation fails.
  alloc_fail_after_for_test(0);
  EXPECT_EQ(alloc_bytes(8), nullptr);
  void* q = alloc_bytes(8);  // the seam fails once
  EXPECT_NE(q, nullptr);
  std::free(q);
}

}  // namespace
