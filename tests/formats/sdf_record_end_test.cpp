/*
 * Checks how dollar_line_ends_record() tells a "$$$$" line that closes a record from one that is
 * part of a value. The dollar line must already have been read, so that the source stands on the
 * line after it. One test runs over a line list and compares the node position, the other over a
 * file and compares the next line read.
 */
#include "formats/sdf_record_end.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/line_list.h"
#include "core/line_source.h"
#include "tests/test_support.h"

namespace {

// Whether a "$$$$" line among value lines ends the record, by what follows
// it; the lines after it are looked at and not read away.
TEST(SdfRecordEnd, DollarLineAmongValues) {
  const std::string molfile = "next\n  -TEST-\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
                              "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\nM  END\n";
  // An empty line followed by an item header or another "$$$$" means the value's real end is still
  // ahead, so the answer is false. End of input, the start of a molfile, or a header with no empty
  // line before it gives true.
  const struct {
    const char* what;
    std::string after;
    bool ends;
  } cases[] = {
      {"another item follows", "\n> <NAME>\nx\n\n$$$$\n", false},
      {"the record end follows", "\n$$$$\n", false},
      {"the value goes on", "more\n\n> <NAME>\nx\n\n$$$$\n", false},
      {"end of input", "", true},
      {"empty lines to the end", "\n\n", true},
      {"next record", molfile + "> <NAME>\nx\n\n$$$$\n", true},
      {"next record, no empty header line", "next\n  -TEST-\ncomment\n" + molfile.substr(molfile.find("  1  0")) +
                                                "> <NAME>\nx\n\n$$$$\n",
       true},
      {"item header without the empty line", "> <NAME>\nx\n\n$$$$\n", true},
      {"text after the empty line", "\nplain text\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineList list;
    list.add_tail("$$$$\n");
    // There is no check for a missing newline: every non-empty text in the table ends with one,
    // and a new case must do the same.
    for (size_t at = 0; at < c.after.size();) {
      const size_t nl = c.after.find('\n', at);
      list.add_tail(std::string_view(c.after).substr(at, nl - at + 1));
      at = nl + 1;
    }
    LineSource src = line_source_from_list(&list);
    char line[64];
    ASSERT_TRUE(read_source_line(line, sizeof line, &src));
    const LineNode* next = src.position;
    EXPECT_EQ(dollar_line_ends_record(&src), c.ends);
    EXPECT_EQ(src.position, next);
  }
}

// The same on a file: its position is put back.
TEST(SdfRecordEnd, DollarLineLooksAheadInAFile) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("a.sdf"), "$$$$\n\n> <NAME>\nx\n\n$$$$\n");
  TextFile* f = text_file_open(dir.file("a.sdf").c_str(), "r");
  ASSERT_NE(f, nullptr);
  LineSource src = line_source_from_file(f);
  char line[64];
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  EXPECT_FALSE(dollar_line_ends_record(&src));
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  EXPECT_STREQ(line, "\n");
  text_file_close(f);
}

}  // namespace
