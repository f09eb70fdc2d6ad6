/*
 * Checks how names_insert_at puts the first line of a text into a list of names joined by a
 * separator, inside a fixed buffer. A table walks through the positions without consuming, so each
 * case also expects the text to stay as it was. The other tests cover consuming and the size
 * limit, where a refusal must leave the list untouched.
 */
#include "formats/names_insert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/spectrum_records.h"

namespace {

struct InsertCase {
  const char* names;
  int k;
  const char* text;
  const char* separator;
  int result;
  const char* after;
};

TEST(NamesInsertAt, TableOfPositions) {
  const InsertCase cases[] = {
      {"A $$ B", 0, "X", " $$ ", 1, "X $$ A $$ B"},
      {"", 0, "X", " $$ ", 1, "X"},
      {"A $$ B", 1, "X", " $$ ", 1, "A $$ X $$ B"},
      {"A $$ B", 2, "X", " $$ ", 1, "A $$ B $$ X"},  // exactly k - 1 separators: the end
      {"A $$ B $$ C", 2, "X", " $$ ", 1, "A $$ B $$ X $$ C"},
      {"A", 3, "X", " $$ ", 0, "A"},                  // fewer than k - 1 separators
      {"A", 1, "X", "", 0, "A"},                       // no separator for k > 0
      {"A", 0, "", " $$ ", 0, "A"},                    // an empty line
      {"A", 1, "X\nY", " $$ ", 1, "A $$ X"},           // the text up to its line feed
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " / " + std::to_string(c.k));
    // The buffer takes 65,536 bytes, so it is static rather than on the stack; strcpy sets it anew
    // for each case.
    static char names[kNamesSize];
    std::strcpy(names, c.names);
    char text[32];
    std::strcpy(text, c.text);
    EXPECT_EQ(names_insert_at(names, c.k, text, c.separator, 0), c.result);
    EXPECT_STREQ(names, c.after);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(NamesInsertAt, ConsumeTakesTheLineOffTheText) {
  char names[32] = "A";
  char text[] = "X\nY\nZ";
  EXPECT_EQ(names_insert_at(names, 1, text, " $$ ", 1), 1);
  EXPECT_STREQ(names, "A $$ X");
  EXPECT_STREQ(text, "Y\nZ");
}

TEST(NamesInsertAt, RefusesToReach65536Bytes) {
  char* names = static_cast<char*>(std::calloc(kNamesSize, 1));
  // calloc has zeroed the block, so the six bytes left over end the string. The 4-byte separator
  // and X then make 65,530 + 5 = 65,535, and the NUL takes the last byte.
  std::memset(names, 'n', kNamesSize - 6);  // 65,530 characters
  char text[] = "X";
  EXPECT_EQ(names_insert_at(names, 1, text, " $$ ", 0), 1);  // 65,535: fits
  EXPECT_EQ(std::strlen(names), static_cast<size_t>(kNamesSize - 1));
  EXPECT_EQ(names_insert_at(names, 0, text, "", 0), 0);      // 65,536 would not
  EXPECT_EQ(std::strlen(names), static_cast<size_t>(kNamesSize - 1));
  std::free(names);
}

}  // namespace
