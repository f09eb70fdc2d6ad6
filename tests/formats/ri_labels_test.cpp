/*
 * Checks the lookup of a one-letter class code from a label and back, then the operations on texts
 * of name=value items: reading the value of a class, moving items into a second buffer, and
 * rewriting their names. The last two write into caller buffers sized by kMovedItemsLimit and
 * kInsertedItemsLimit, and return the count of items taken, or its bitwise complement when some
 * item did not fit.
 */
#include "formats/ri_labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/comment_items.h"

namespace {

TEST(RiLabels, TableIsSortedAndComplete) {
  // Strict less-than also rules out a name listed twice.
  for (int i = 1; i < kRiLabelCount; ++i)
    EXPECT_LT(std::strcmp(g_aRiLabels[i - 1].name, g_aRiLabels[i].name), 0) << g_aRiLabels[i].name;
  for (const RiLabelDef& d : g_aRiLabels) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(ri_label_code(d.name, static_cast<int>(std::strlen(d.name))), d.code);
    EXPECT_NE(ri_label_name(d.code, 1), nullptr);
  }
}

TEST(RiLabels, CodeTable) {
  // Code 0 means no class. Letter case, hyphens, underscores and blanks do not matter ("std p"
  // gives 'P'), but a label with an extra letter, such as "stdx", is not accepted.
  struct Case {
    const char* name;
    char code;
  } cases[] = {
      {"SemiStdNP", 'M'}, {"semi-std-np", 'M'}, {"DB5", 'M'},   {"StdNP", 'N'},  {"StdPolar", 'P'},
      {"Any", 'S'},       {"User", 'U'},        {"AI_est", 'V'}, {"stdx", 0},     {"", 0},
      {"std p", 'P'},     {"Column", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ri_label_code(c.name, static_cast<int>(std::strlen(c.name))), c.code);
  }
  const std::string long_name = "semi" + std::string(300, '-');
  EXPECT_EQ(ri_label_code(long_name.c_str(), static_cast<int>(long_name.size())), 0);
}

TEST(RiLabels, ClassNames) {
  EXPECT_STREQ(ri_label_name('M', 1), "s");
  EXPECT_STREQ(ri_label_name('M', 0), "SemiStdNP");
  EXPECT_STREQ(ri_label_name('V', 0), "AI_est");
  EXPECT_EQ(ri_label_name('X', 0), nullptr);
}

TEST(RiLabels, ValueOfAClass) {
  const char* text = "StdNP=1234 SemiStdNP=1300 u=\"99.5\"";
  const int n = static_cast<int>(std::strlen(text));
  EXPECT_DOUBLE_EQ(ri_label_value(n, text, 'N'), 1234.0);
  EXPECT_DOUBLE_EQ(ri_label_value(n, text, 'M'), 1300.0);
  EXPECT_DOUBLE_EQ(ri_label_value(n, text, 'U'), 99.5);
  EXPECT_DOUBLE_EQ(ri_label_value(n, text, 'P'), 0.0);
  // The first 10 characters are just "StdNP=1234", so the 'M' item is not seen; a missing class
  // reads as 0.0.
  EXPECT_DOUBLE_EQ(ri_label_value(10, text, 'M'), 0.0);  // beyond the limit
}

TEST(RiLabels, ExtractTable) {
  struct Case {
    const char* text;
    const char* allowed;
    // When set, labelled items that were not taken are deleted too. "db5" is also class 'M', but
    // only the first item of a class moves, so it is dropped; "note=1" has no class and stays.
    int remove_others;
    int result;
    const char* ri;
    const char* rest;
  } cases[] = {
      {"q=1 StdNP=1234 x=2 SemiStdNP=1300", nullptr, 0, 2, "StdNP=1234 SemiStdNP=1300", "q=1 x=2"},
      {"a=1 any=2", nullptr, 0, 2, "a=1 any=2", ""},  // every item without an allowed-class string
      {"s=1300 n=1234 db5=1299", "M", 0, 1, "s=1300", "n=1234 db5=1299"},
      {"s=1300 n=1234 db5=1299", "M", 1, 1, "s=1300", ""},
      {"s=1300 n=1234 u=5", "MNPV", 0, 2, "s=1300 n=1234", "u=5"},
      {"note=1", "S", 1, 0, "", "note=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.text);
    char ri[kMovedItemsLimit] = "";
    EXPECT_EQ(extract_ri_labels(text, static_cast<int>(std::strlen(text)), ri, c.allowed, c.remove_others), c.result);
    EXPECT_STREQ(ri, c.ri);
    EXPECT_STREQ(text, c.rest);
  }
}

TEST(RiLabels, ExtractReportsItemsThatDoNotFit) {
  std::string text = "n=1 s=" + std::string(260, '9') + " p=3";
  std::string buf = text;
  char ri[kMovedItemsLimit] = "";
  const int r = extract_ri_labels(buf.data(), static_cast<int>(buf.size()), ri, nullptr, 0);
  // ~2 is -3: two items moved, including the one after the item that was too long.
  EXPECT_EQ(r, ~2);
  EXPECT_STREQ(ri, "n=1 p=3");
  EXPECT_EQ(std::string(buf.c_str()), "s=" + std::string(260, '9'));
}

TEST(RiLabels, ConvertNames) {
  char target[kInsertedItemsLimit] = "";
  EXPECT_EQ(convert_ri_labels("SemiStdNP=1300 stdp=2100 note=1 n=1234", target, kRiToShortNames), 3);
  EXPECT_STREQ(target, "s=1300 p=2100 n=1234");
  // Converted items are added behind text already in the target, so it must be a terminated string
  // on entry.
  char longer[kInsertedItemsLimit] = "x=1";
  EXPECT_EQ(convert_ri_labels("s=1300 stdp=2100 i=5", longer, kRiToLongNames), 3);
  EXPECT_STREQ(longer, "x=1 SemiStdNP=1300 stdp=2100 AI_est=5");
  char same[kInsertedItemsLimit] = "";
  EXPECT_EQ(convert_ri_labels("s=1300", same, 0), 1);
  EXPECT_STREQ(same, "s=1300");
  char full[kInsertedItemsLimit];
  std::memset(full, 'a', 500);
  full[500] = '\0';
  EXPECT_EQ(convert_ri_labels("s=1300 n=1", full, kRiToShortNames), ~1);
}

}  // namespace
