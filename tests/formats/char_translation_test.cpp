/*
 * Checks how high bytes and entities in text input are replaced while lines are read. Byte
 * replacements come from the process-wide table g_apszCharTrans, which a table file can change;
 * entities such as "&03B1;" and "$a" come from two dictionaries loaded from one file. Most tests
 * write a small file and read it back through a LineSource, so the translation is seen where a
 * reader of lines sees it. The last test compares the fast line reader with the character path.
 */
#include "formats/char_translation.h"

#include <gtest/gtest.h>

#include "tests/formats/translating_reader_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/line_source.h"
#include "core/process_globals.h"
#include "formats/text_encoding.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

class CharTranslationTest : public TranslatingReaderTest {
 protected:
  std::vector<std::string> lines_of(const std::string& content, int length = 256) {
    const std::string p = dir_.file("in.txt");
    write_file(p, content);
    return lines_of_file(p, length);
  }
  static std::vector<std::string> lines_of_file(const std::string& p, int length = 256) {
    TextFile* f = text_file_open(p.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    if (!f) return out;
    LineSource src = line_source_from_file(f);
    // A negative length is handed on to the reader as it is; the buffer needs its absolute value.
    std::vector<char> buf(static_cast<size_t>(length < 0 ? -length : length));
    while (read_source_line(buf.data(), length, &src)) out.emplace_back(buf.data());
    text_file_close(f);
    return out;
  }
  TempDir dir_;
};

TEST_F(CharTranslationTest, BuiltInEntriesTranslateHighBytes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The literal with \xAD is split because the following b is a hex digit and would otherwise
  // become part of the escape.
  const Case cases[] = {
      {"caf\xE9\n", "cafe'\n"},
      {"\xC0\xE0\xC8\n", "A`a`E`\n"},
      {"x\x7Fy\n", "x.DELTA.y\n"},
      {"a\x81\x8D\xAD" "b\n", "ab\n"},           // empty texts drop the byte
      {"\xB1 \xA0|\xA6\n", ".+/-.  ||\n"},
      {"\x89\xFF\x9F\n", "%%y%Y%\n"},
      {"plain ASCII only\n", "plain ASCII only\n"},
  };
  for (const Case& c : cases) {
    const auto lines = lines_of(c.in);
    // Stops before lines[0] is read from an empty list.
    ASSERT_EQ(lines.size(), 1u) << c.in;
    EXPECT_EQ(lines[0], c.out);
  }
}

TEST_F(CharTranslationTest, TranslateTextAndReadTranslatedChar) {
  // Room for 7 characters and the NUL. After "abcde" the 7 characters of ".DELTA." cannot fit, so
  // none of them is written.
  char out[8];
  translate_text(out, "\xE9t\xE9", sizeof out);
  EXPECT_STREQ(out, "e'te'");
  // A replacement that does not fit whole ends the copy; the rest is zero.
  translate_text(out, "abcde\x7F", sizeof out);
  EXPECT_STREQ(out, "abcde");
  for (size_t i = 5; i < sizeof out; ++i) EXPECT_EQ(out[i], 0);

  const std::string p = dir_.file("c.txt");
  write_file(p, "\xE9z");
  TextFile* f = text_file_open(p.c_str(), "r");
  char d[4] = {};
  // The calls depend on each other through the file position. Without room for the whole
  // replacement the result is -1 and the byte stays unread, so the third call still finds it and
  // returns the 2 characters written. At the end of the file the result is -2.
  EXPECT_EQ(read_translated_char(d, 0, f), -1);
  EXPECT_EQ(read_translated_char(d, 1, f), -1);  // "e'" does not fit: put back
  EXPECT_EQ(read_translated_char(d, 2, f), 2);
  EXPECT_EQ(std::string(d, 2), "e'");
  g_bTranslateTextInput = 0;
  EXPECT_EQ(read_translated_char(d, 2, f), 1);
  EXPECT_EQ(d[0], 'z');
  EXPECT_EQ(read_translated_char(d, 2, f), -2);
  text_file_close(f);
}

TEST_F(CharTranslationTest, TableFileChangesEntries) {
  const std::string tbl = dir_.file("Vrantab.tbl");
  write_file(tbl,
             "; comment line\n"
             "E9 {e}\n"
             "41 {}\n"
             "1F {x}\n"          // below 32: skipped
             "100 {x}\n"         // 256: skipped
             "E8 no braces\n"
             "FC {u}\r\n"
             "C9 {E'}\n");       // same as built-in: nothing to load
  // The three are E9, 41 and FC; an empty text counts as an entry.
  EXPECT_EQ(load_char_table_from(tbl.c_str()), 3);
  EXPECT_STREQ(g_apszCharTrans[0xE9], "e");
  EXPECT_STREQ(g_apszCharTrans[0x41], "");
  EXPECT_EQ(g_apszCharTrans[0x1F], nullptr);
  EXPECT_STREQ(g_apszCharTrans[0xE8], "e`");
  EXPECT_STREQ(g_apszCharTrans[0xFC], "u");
  // Byte 41 is "A", which now has an empty text, so "BAR" becomes "BR".
  EXPECT_EQ(lines_of("Caf\xE9 BAR \xFC\xE8\n")[0], "Cafe BR ue`\n");

  // Releasing the loaded texts lets those bytes pass unchanged.
  free_char_table();
  EXPECT_EQ(g_apszCharTrans[0xE9], nullptr);
  EXPECT_EQ(g_apszCharTrans[0x41], nullptr);
  EXPECT_STREQ(g_apszCharTrans[0xE8], "e`");
  EXPECT_EQ(lines_of("A\xE9\n")[0], "A\xE9\n");
}

TEST_F(CharTranslationTest, TranslationOffPassesBytesUnchanged) {
  g_bTranslateTextInput = 0;
  EXPECT_EQ(lines_of("caf\xE9 \x7F\x81\n")[0], "caf\xE9 \x7F\x81\n");
}

TEST_F(CharTranslationTest, EntityDictionaries) {
  const std::string dict = dir_.file("entities.txt");
  write_file(dict,
             "&03B1;  \"alpha\"\n"
             "&03b2; \"beta\" trailing \"quoted\"\n"  // text runs to the last quote
             "&03B3; \"gamma\"\n"
             "&03B3; \"GAMMA\"\n"                    // a later line replaces
             "&03B4; \"\n"                           // one quote only: skipped
             "&3B5; \"bad\"\n"                       // three digits: skipped
             "$a \"alpha\"\n"
             "$1 \"one\"\n"                          // not a letter: skipped
             "other line\n");
  // Five lines are accepted but four entries counted, since the second 03B3 line replaces the
  // first.
  EXPECT_EQ(load_char_entities(dict.c_str()), 4);
  EXPECT_EQ(g_nHexUncEntries, 3);
  EXPECT_EQ(g_nGreekEntries, 1);
  const char* t = nullptr;
  int len = 0;
  ASSERT_EQ(lookup_hex_entity("&03B2;x", &t, &len), 1);
  // The text is returned as a pointer with a length, so the length decides where it ends.
  EXPECT_EQ(std::string(t, static_cast<size_t>(len)), "beta\" trailing \"quoted");
  ASSERT_EQ(lookup_hex_entity("&03b1;", &t, &len), 1);  // lower-case digits: same code
  EXPECT_EQ(std::string(t, static_cast<size_t>(len)), "alpha");
  ASSERT_EQ(lookup_hex_entity("&03B3;", &t, &len), 1);
  EXPECT_EQ(std::string(t, static_cast<size_t>(len)), "GAMMA");
  EXPECT_EQ(lookup_hex_entity("&03B4;", &t, &len), 0);
  EXPECT_EQ(lookup_hex_entity("&03B1", &t, &len), 0);
  EXPECT_EQ(lookup_letter_entity("$a", &t, &len), 1);
  EXPECT_EQ(lookup_letter_entity("$b", &t, &len), 0);
  EXPECT_EQ(lookup_letter_entity("$:04", &t, &len), 0);

  // Entities without an entry pass through unchanged.
  EXPECT_EQ(lines_of("&03B1;-$a &03B4; $$ $:00\n")[0], "alpha-alpha &03B4; $$ $:00\n");

  // A file that cannot be opened leaves both dictionaries empty.
  EXPECT_EQ(load_char_entities(dir_.file("missing.txt").c_str()), 0);
  EXPECT_EQ(load_entity_dictionary(dir_.file("missing.txt").c_str()), -1);
  EXPECT_EQ(g_nHexUncEntries + g_nGreekEntries, 0);
  EXPECT_EQ(lookup_hex_entity("&03B1;", &t, &len), 0);
}

// On success a parser moves the pointer past the entity, so the caller goes on with the text
// behind it. A digit that is not hexadecimal gives 0.
TEST_F(CharTranslationTest, EntityParsers) {
  const char* p = "&00e9;rest";
  EXPECT_EQ(parse_hex_entity(&p), 0xE9);
  EXPECT_STREQ(p, "rest");
  p = "&00G9;";
  EXPECT_EQ(parse_hex_entity(&p), 0);
  p = "$qz";
  EXPECT_EQ(parse_letter_entity(&p), 'q');
  EXPECT_STREQ(p, "z");
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('G'), -1);
}

// The translating reader must give the same lines as the plain
// character-by-character path, also for lines longer than the buffer and
// replacements that straddle its end.
TEST_F(CharTranslationTest, LineReaderMatchesCharacterPath) {
  std::string content;
  for (int i = 0; i < 300; ++i) {
    content += "line " + std::to_string(i) + " caf\xE9 \x7F";
    // The changing padding moves the line ends, so that with the short buffers the cuts fall at
    // different places, also within ".DELTA.". With 256 every line fits whole.
    content.append(static_cast<size_t>(i % 90), 'x');
    content += (i % 7 == 0) ? "\xB1\r\n" : "\xE6\n";
  }
  const std::string p = dir_.file("long.txt");
  write_file(p, content);
  for (int length : {256, 40, -40, 9}) {
    const auto fast = lines_of_file(p, length);
    // With the hook null the reader falls back to single characters. It is installed again before
    // the next length, or both runs would take the slow path and agree trivially.
    g_pfnReadTextLine = nullptr;  // the per-character hook alone
    const auto slow = lines_of_file(p, length);
    install_text_input_reading();
    EXPECT_EQ(fast, slow) << length;
  }
}

}  // namespace
