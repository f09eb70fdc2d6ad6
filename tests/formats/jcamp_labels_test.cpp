/*
 * Checks the JCAMP label table and the line classifier that uses it. A line starting with ## or
 * "$$." splits into a label code and a value; -1 marks a line without a label, -2 an unknown label
 * or one without "=", and -3 a plain $$ comment. Case, blanks, hyphens and underscores do not
 * count when labels are compared.
 */
#include "formats/jcamp_labels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JcampLabels, TableRows) {
  for (int i = 0; i < kJcampLabelCount; ++i) EXPECT_EQ(g_aJcampLabels[i].nCode, i);
  // One extra row follows the last label, with code -1 and empty text, so the array has
  // kJcampLabelCount + 1 rows.
  EXPECT_EQ(g_aJcampLabels[kJcampLabelCount].nCode, -1);
  EXPECT_STREQ(g_aJcampLabels[kJcampLabelCount].pszLabel, "");
  EXPECT_STREQ(jcamp_label_by_code(37), "CAS REGISTRY NO");
  EXPECT_STREQ(jcamp_label_by_code(0), " ");
  EXPECT_STREQ(jcamp_label_by_code(52), "$SPECIAL$LINK$ID$");
  EXPECT_EQ(jcamp_label_by_code(53), nullptr);
  EXPECT_EQ(jcamp_label_by_code(-1), nullptr);
}

TEST(JcampLabels, ClassifiesLines) {
  struct Case {
    const char* line;
    const char* link_key;
    int code;
    const char* value;
  } cases[] = {
      {"##TITLE= Caffeine", nullptr, 1, "Caffeine"},
      {"##CAS REGISTRY NO=58-08-2", nullptr, 37, "58-08-2"},
      {"##Cas_Registry-No=58-08-2", nullptr, 37, "58-08-2"},
      {"##casregistryno=1", nullptr, 37, "1"},
      {"##NAME=x", nullptr, 35, "x"},
      {"##NAMES=x", nullptr, 34, "x"},
      {"##JCAMP-DX=4.24", nullptr, 2, "4.24"},  // separators ignored: the JCAMPDX row comes first
      {"##END=", nullptr, 12, ""},
      {"##END_NTUPLES=MASS SPECTRUM", nullptr, 21, "MASS SPECTRUM"},
      {"##.MONOISOTOPIC MASS=194.08", nullptr, 39, "194.08"},
      {"##FOO=1", nullptr, -2, "1"},
      {"##TITLE", nullptr, -2, ""},
      {"$$.MONOISOTOPIC MASS= 194.08", nullptr, 39, "194.08"},
      {"$$ a comment", nullptr, -3, ""},
      {"41 100", nullptr, -1, "41 100"},
      {"#TITLE=x", nullptr, -1, "#TITLE=x"},
      {"##MSKEY=123", "MSKEY", 52, "123"},
      {"##MS_KEY=123", "mskey", 52, "123"},
      {"##FOO=1", "MSKEY", -2, "1"},
  };
  for (const Case& c : cases) {
    const char* value = nullptr;
    // -7 is none of the codes expected here, so finding it unchanged shows that link was not
    // written.
    int link = -7;
    EXPECT_EQ(parse_jcamp_label_line(c.line, &value, c.link_key, &link), c.code) << c.line;
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value) << c.line;
    EXPECT_EQ(link, -7) << c.line;  // only a table label sets the link code
  }
  // A link key that is itself a table label keeps its ordinary code, 35 for NAME, and link
  // receives it too. The value pointer may be null.
  int link = -7;
  EXPECT_EQ(parse_jcamp_label_line("##Name=abc", nullptr, "NAME", &link), 35);
  EXPECT_EQ(link, 35);
}

TEST(JcampLabels, CompareWords) {
  EXPECT_EQ(compare_jcamp_words("scan number", "SCAN_NUMBER", false), 0);
  EXPECT_EQ(compare_jcamp_words("S/C\\A N-N_U\tMBER=5", "SCANNUMBER", true), 0);
  EXPECT_NE(compare_jcamp_words("SCAN NUMBERS", "SCAN_NUMBER", false), 0);
  EXPECT_NE(compare_jcamp_words("SCAN=x", "SCAN_NUMBER", true), 0);
}

}  // namespace
