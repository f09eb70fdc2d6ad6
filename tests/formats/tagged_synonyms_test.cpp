/*
 * Checks the tables that turn field names, "$:" tags, instrument types and SDF item headers into
 * codes, and the name normalisation behind them. One test walks the synonym table and reaches each
 * row again through its tag, label, title, key and code; the others pass sample names to the
 * lookup functions. The key column and normalize_field_name depend on each other, so a change to
 * either has to be carried over to the other.
 */
#include "formats/tagged_synonyms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/field_tags.h"

namespace {

TEST(TaggedSynonymTable, SortedByKeyAndRowOfCodeInvertsCode) {
  // Strictly less, so a duplicate key fails as well as a misplaced one.
  for (int r = 1; r < kTaggedSynonymCount; ++r)
    EXPECT_LT(std::strcmp(g_aTaggedSynonymDefs[r - 1].key, g_aTaggedSynonymDefs[r].key), 0) << r;
  for (int r = 0; r < kTaggedSynonymCount; ++r) {
    const TaggedSynonymDef& d = g_aTaggedSynonymDefs[r];
    // The row_of_code in row r belongs to code r, not to that row's own key: it names the row
    // whose code is r. As this holds for each r, the codes are exactly 0 to kTaggedSynonymCount -
    // 1, and inserting a row means renumbering the column.
    EXPECT_EQ(g_aTaggedSynonymDefs[d.row_of_code].code, r) << r;
    EXPECT_EQ(parse_tag_code(d.tag), d.code);
    // Every key is the normalised form of its label and of its title.
    char key[64];
    normalize_field_name(d.label, -1, key, sizeof key, 0);
    EXPECT_STREQ(key, d.key) << d.label;
    normalize_field_name(d.title, -1, key, sizeof key, 0);
    EXPECT_STREQ(key, d.key) << d.title;
    EXPECT_EQ(find_tagged_synonym_key(d.key), r);
    // Compares addresses: the result has to point into the table itself.
    EXPECT_EQ(tag_def_of_code(d.code), &d);
  }
  for (int r = 1; r < kInstrumentTypeCount; ++r)
    EXPECT_LT(std::strcmp(g_aInstrumentTypes[r - 1].type, g_aInstrumentTypes[r].type), 0) << r;
}

TEST(TaggedSynonymTable, TagCodes) {
  // Two digits after "$:" form the code and the text behind them is ignored. Code 0 is valid, so
  // failure is -1.
  EXPECT_EQ(parse_tag_code("$:00MS2"), 0);
  EXPECT_EQ(parse_tag_code("$:33x"), 33);
  EXPECT_EQ(parse_tag_code("$:34x"), -1);  // outside 0-33: untagged
  EXPECT_EQ(parse_tag_code("$:4"), -1);
  EXPECT_EQ(parse_tag_code("$ :04"), -1);
  EXPECT_EQ(tag_def_of_code(34), nullptr);
}

TEST(TaggedSynonymTable, FieldNameNormalisation) {
  struct Case {
    const char* name;
    // With 0 the result starts with "$", added only if the name has none; with 1 nothing is added.
    int keep;
    const char* out;
  };
  const Case cases[] = {
      {"Precursor_m/z", 0, "$precursormz"},
      {"Related CASNO", 0, "$relatedcas"},
      {"$Related_CAS#", 0, "$relatedcas"},
      {"Collision energy", 0, "$collisionenergy"},
      {"In-source voltage", 0, "$insourcevoltage"},
      {"Name", 1, "name"},
      {"cas#", 0, "$cas"},    // longer than 4 characters with the "$"
      {"casno", 1, "casno"},  // exactly 5: not folded
      {"A.B(C)", 0, "$a.b(c)"},
  };
  for (const Case& c : cases) {
    char out[64];
    const int n = normalize_field_name(c.name, -1, out, sizeof out, c.keep);
    EXPECT_STREQ(out, c.out) << c.name;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
  }
  char small[5];
  // Five bytes hold "$pre" and the terminator; the result is the length written, not the length
  // needed.
  EXPECT_EQ(normalize_field_name("Precursor", -1, small, sizeof small, 0), 4);
  EXPECT_STREQ(small, "$pre");
  char folded[32];
  EXPECT_STREQ(fold_field_key("Ms_CAS# x-1", 0, folded), "mscas#x1");
}

TEST(TaggedSynonymTable, FieldCodesByName) {
  // Field codes start at bit 16, leaving 0 for an unknown name. They differ from tag codes:
  // collision energy has tag code 5 below, but field code 0x60000 (6 << 16) in ItemHeaders.
  EXPECT_EQ(field_code_by_name("PRECURSOR_MZ", -1), 0x50000);
  EXPECT_EQ(field_code_by_name("Cone voltage", -1), 0x110000);
  EXPECT_EQ(field_code_by_name("AUX", -1), 0x120000);
  EXPECT_EQ(field_code_by_name("RI", -1), 0x1E0000);
  EXPECT_EQ(field_code_by_name("Spectrum_type", -1), 0x10000);
  EXPECT_EQ(field_code_by_name("Unknown field", -1), 0);
  int code = -1;
  EXPECT_STREQ(lookup_comment_field("Collision_energy", -1, &code), "$:05");
  EXPECT_EQ(code, 5);
  EXPECT_EQ(lookup_comment_field("Nothing", -1, &code), nullptr);
}

TEST(TaggedSynonymTable, InstrumentTypes) {
  const char *instrument, *ionization, *inlet;
  ASSERT_EQ(lookup_instrument_type("lc-esi-qft", &instrument, &ionization, &inlet), 1);
  EXPECT_STREQ(instrument, "HCD");
  EXPECT_STREQ(ionization, "ESI");
  EXPECT_STREQ(inlet, "LC");
  ASSERT_EQ(lookup_instrument_type("EI-QTOF", &instrument, &ionization, &inlet), 1);
  EXPECT_EQ(inlet, nullptr);
  for (const auto& row : g_aInstrumentTypes)
    EXPECT_EQ(lookup_instrument_type(row.type, &instrument, &ionization, &inlet), 1) << row.type;
  // A mere prefix of LC-ESI-QFT must not match, and a failed lookup resets the pointers left by
  // the loop above.
  EXPECT_EQ(lookup_instrument_type("LC-ESI-Q", &instrument, &ionization, &inlet), 0);
  EXPECT_EQ(instrument, nullptr);
}

TEST(FieldTagTable, RowsAndNames) {
  // The row after the last counted one is a terminator with an empty name and code 0.
  EXPECT_STREQ(g_aFieldTags[kFieldTagCount].name, "");
  EXPECT_EQ(g_aFieldTags[kFieldTagCount].code, 0);
  EXPECT_STREQ(field_tag_name(1), "NAME");
  EXPECT_STREQ(field_tag_name(8), "CASNO");
  EXPECT_STREQ(field_tag_name(35), "MOLFILE NAME");
  EXPECT_STREQ(field_tag_name(26), "");
}

TEST(FieldTagTable, ItemHeaders) {
  struct Case {
    const char* line;
    int32_t code;
  };
  SdfItemOptions none;
  const Case cases[] = {
      {"> <PRECURSOR M/Z>", 0x50000},
      {">  <PEPMASS>", 0x50000},
      {"> <PRECURSOR_MZ>", 0x50000},  // not a field-tag name: the key search
      {"> < Cas Number >", 8},
      {"> <casregistryno>", 8},
      {"> <CHARGE>", 0x160000},
      {"> <RI>", 0x1E0000},
      {"> <RIDATA_07>", 21},
      {"> <RIDATA_7>", 0},
      {"> <CAS/VORN>", 10},
      {"> <Collision energy>", 0x60000},
      {"> <>", 0},
      {"><NAME>", 1},
      {"> NAME", 0},
      {" > <NAME>", 0},
      {"> <NAME", 0},
  };
  for (const Case& c : cases) {
    // Room for the two digits of a RIDATA_nn name and the terminator; a single digit is no match.
    char digits[3] = {};
    EXPECT_EQ(classify_sdf_item_header(c.line, digits, none), c.code) << c.line;
    if (c.code == 21) {
      EXPECT_STREQ(digits, "07");
    }
  }
  SdfItemOptions opts;
  opts.link_key_name = "msKey";
  opts.formula_name = "MY FORMULA";
  opts.mw_name = "MolWt";
  // Names set in the options match whole and without regard to case, and the digits buffer may be
  // null.
  EXPECT_EQ(classify_sdf_item_header("> <MSKEY>", nullptr, opts), 0x100);
  EXPECT_EQ(classify_sdf_item_header("> <my formula>", nullptr, opts), 0x200);
  EXPECT_EQ(classify_sdf_item_header("> <MOLWT>", nullptr, opts), 0x400);
  EXPECT_EQ(classify_sdf_item_header("> <MOLWT2>", nullptr, opts), 0);
  EXPECT_EQ(compare_ignoring_blanks("NUM PEAKS", " num\tpeaks ", 11), 0);
  EXPECT_EQ(compare_ignoring_blanks("NUM PEAKS", "num peaksx", 9), 0);  // b looked at for b_length only
  EXPECT_EQ(compare_ignoring_blanks("NUM PEAKS", "num pea", 7), 1);
}

}  // namespace
