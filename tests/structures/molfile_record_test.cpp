// Molfile record reading and the rewriting of the recorded lines: V2000
// conversion, alias removal, the four valence switches, straightening,
// rescaling, the property lines made again, the reading positions and
// codes, and the line count of a molfile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../chem/structure_test_support.h"
#include "../test_support.h"
#include "core/text_file.h"
#include "formats/sdf_record_end.h"
#include "structures/molfile_record.h"
#include "userlib/edit_log.h"

using namespace structure_test;
using testing_support::count_of;
using testing_support::TempDir;

namespace {

// Option words of the command-line switches.
constexpr uint32_t kCopy = kW0CopySdf2Sdf;                       // -CopySdf2Sdf
constexpr uint32_t kRemAliases = kW0SdfRemAliases | kCopy;       // -SdfRemAliases
constexpr uint32_t kSetKnown = kCopy | 0x80;                     // -SdfSetKnownValences
constexpr uint32_t kSetAll = kCopy | 0xA0;                       // -SdfSetAllValences
constexpr uint32_t kClearKnown = kCopy | 0x40;                   // -SdfClearKnownValences
constexpr uint32_t kClearAll = kCopy | 0x60;                     // -SdfClearAllValences

struct Read {
  int64_t result = -1;
  int error = -1, kcf = -1, v2000 = -1;
  std::string text;  // the lines as rewritten
  std::unique_ptr<chem::CtRecord> ct = std::make_unique<chem::CtRecord>();
  char comment[81] = "", name[81] = "";
};

// Reads molfile text from a line list with the option words and returns the
// rewritten lines.
Read read_text(const std::string& text, uint32_t w0, uint32_t w1 = kW1NoInChIKeys, double bond_length = 0) {
  Read r;
  LineList list;
  fill_list(&list, text_lines(text));
  LineSource src = line_source_from_list(&list);
  const JobOptionWords words{{w0, w1}};
  r.result = structures::read_molfile_struct(&src, 0, r.ct.get(), r.comment, sizeof r.comment, r.name,
                                             sizeof r.name, &r.error, bond_length, 0, &words, &r.kcf, &r.v2000);
  r.text = list_text(list);
  return r;
}

std::vector<std::string> lines_of(const std::string& text) { return text_lines(text); }

// Ethanol whose oxygen is drawn as the alias "OH" on a carbon, with a
// charged nitrogen and a bond of type 0, in an atom block with trailing
// zero columns.
const char kAliasMolfile[] =
    "aliased\n"
    "  -TEST-  0101250000 2D\n"
    "\n"
    "  4  3  0  0  0  0  0  0  0  0999 V2000\n"
    "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "    1.3000    0.7500    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "    2.6000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "    1.3000    2.2500    0.0000 N   0  3  0  0  0  0  0  0  0  0  0  0\n"
    "  1  2  1  0  0  0  0\n"
    "  2  3  1  0  0  0  0\n"
    "  2  4  0  0  0  0  0\n"
    "A    3\n"
    "OH\n"
    "M  END\n";

TEST(MolfileRewrite, AliasRemovalWritesTheAliasIntoTheAtomLine) {
  const Read r = read_text(kAliasMolfile, kRemAliases);
  ASSERT_EQ(r.error, 0);
  const auto lines = lines_of(r.text);
  EXPECT_EQ(lines[3], "  4  3  0  0  0  0  0  0  0  0999 V2000\n");
  // Lines whose columns after 51 are blanks and zeros keep 51 characters.
  EXPECT_EQ(lines[4], "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0\n");
  EXPECT_EQ(lines[6], "    2.6000    0.0000    0.0000 O   0  0  0  0  0  0\n");
  // Bond lines keep their first 12 characters; type 0 becomes 1.
  EXPECT_EQ(lines[8], "  1  2  1  0\n");
  EXPECT_EQ(lines[10], "  2  4  1  0\n");
  // The alias lines go; the charge is stated again.
  EXPECT_EQ(count_of(r.text, "A    3"), 0);
  EXPECT_EQ(lines[11], "M  CHG  1   4   1\n");
  EXPECT_EQ(lines[12], "M  END\n");
  EXPECT_EQ(lines.size(), 13u);
}

TEST(MolfileRewrite, WithoutTheSwitchesTheLinesStayAsRead) {
  // -CopySdf2Sdf alone, and no switch at all, leave the text as read.
  for (uint32_t w0 : {0u, kCopy}) {
    const Read r = read_text(kAliasMolfile, w0);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.text, kAliasMolfile) << w0;
  }
}

TEST(MolfileRewrite, TheFourValenceSwitches) {
  // Dimethyl sulfone (S of valence 6, the oxygens 2) and methylamine's N,
  // which the input gives a valence of 3.
  const std::string text = molfile({{"C"}, {"S", 1.3, 0.75}, {"C", 2.6, 0}, {"O", 1.3, 2.25}, {"O", 2.6, 1.5},
                                    {"N", -1.3, 0.75, 0, 3}},
                                   {{1, 2}, {2, 3}, {2, 4, 2}, {2, 5, 2}, {1, 6}});
  struct Case {
    const char* what;
    uint32_t w0;
    const char* c1;  // valence columns (49-51) of atoms 1, 2, 4, 6
    const char* s2;
    const char* o4;
    const char* n6;
  };
  const Case cases[] = {
      {"set known", kSetKnown, "  0", "  6", "  2", "  3"},
      {"set all", kSetAll, "  0", "  6", "  2", "  3"},
      {"clear known", kClearKnown, "  0", "  0", "  0", "  0"},
      {"clear all", kClearAll, "  0", "  0", "  0", "  0"},
  };
  for (const Case& c : cases) {
    const Read r = read_text(text, c.w0);
    ASSERT_EQ(r.error, 0) << c.what;
    const auto lines = lines_of(r.text);
    EXPECT_EQ(lines[4].substr(48, 3), c.c1) << c.what << "\n" << r.text;
    EXPECT_EQ(lines[5].substr(48, 3), c.s2) << c.what << "\n" << r.text;
    EXPECT_EQ(lines[7].substr(48, 3), c.o4) << c.what << "\n" << r.text;
    EXPECT_EQ(lines[9].substr(48, 3), c.n6) << c.what << "\n" << r.text;
    // The structure's formula is the same whatever the switch.
    Converted again = convert_text(r.text);
    EXPECT_EQ(again.formula, "C2H7NO2S") << c.what << "\n" << r.text;
  }
}

TEST(MolfileRewrite, AnOldMolfileIsConvertedToV2000) {
  // No version mark; the charge is in the atom block only; nothing follows.
  const std::string old =
      "old\n\n\n"
      "  2  1  0  0  0  0  0  0  0  0  0\n"
      "    0.0000    0.0000    0.0000 C   0  0\n"
      "    1.3000    0.7500    0.0000 O   0  5\n"
      "  1  2  1  0\n";
  const Read r = read_text(old, 0, kW1NoInChIKeys | kW1ToV2000);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.v2000, 0);
  const auto lines = lines_of(r.text);
  ASSERT_EQ(lines.size(), 9u) << r.text;
  EXPECT_EQ(lines[3], "  2  1  0  0  0  0  0  0  0  0999 V2000\n");
  EXPECT_EQ(lines[7], "M  CHG  1   2  -1\n");
  EXPECT_EQ(lines[8], "M  END\n");
  // Already V2000: no conversion; a standalone KCF glycan is never touched.
  const Read v = read_text(kAliasMolfile, 0, kW1NoInChIKeys | kW1ToV2000);
  EXPECT_EQ(v.v2000, 1);
  EXPECT_EQ(v.text, kAliasMolfile);
}

TEST(MolfileRewrite, NineChargesGiveTwoChargeLines) {
  std::string text = "ions\n\n\n  9  0  0  0  0  0  0  0  0  0  0\n";
  char line[96];
  for (int i = 0; i < 9; ++i) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f Cl  0  5\n", 2.0 * i, 0.0, 0.0);
    text += line;
  }
  const Read r = read_text(text, 0, kW1NoInChIKeys | kW1ToV2000);
  ASSERT_EQ(r.error, 0);
  const auto lines = lines_of(r.text);
  ASSERT_EQ(lines.size(), 16u) << r.text;
  EXPECT_EQ(lines[13], "M  CHG  8   1  -1   2  -1   3  -1   4  -1   5  -1   6  -1   7  -1   8  -1\n");
  EXPECT_EQ(lines[14], "M  CHG  1   9  -1\n");
  EXPECT_EQ(lines[15], "M  END\n");
}

TEST(MolfileRewrite, NearlyLinearAtomsAreStraightenedWhenKeysAreMade) {
  // C-C=C-C drawn on a line with the two middle atoms off it to either side
  // (1% of the bond length from the line through their neighbours): put on
  // the line when keys are made; at 3% left alone.
  for (const auto& [offset, moves] : {std::pair{0.02, true}, std::pair{0.06, false}}) {
    const std::string text = molfile({{"C", 0, 0}, {"C", 1.5, offset}, {"C", 3.0, -offset}, {"C", 4.5, 0}},
                                     {{1, 2}, {2, 3, 2}, {3, 4}});
    const Read keys = read_text(text, 0, 0);
    ASSERT_EQ(keys.error, 0);
    const auto lines = lines_of(keys.text);
    if (moves) {
      EXPECT_EQ(lines[5].substr(0, 20), "    1.5000    0.0000") << keys.text;
      EXPECT_EQ(lines[6].substr(0, 20), "    3.0000    0.0000") << keys.text;
    } else {
      EXPECT_EQ(keys.text, text);
    }
    // Without keys nothing moves.
    EXPECT_EQ(read_text(text, 0, kW1NoInChIKeys).text, text);
    // A compound hash is a key too.
    EXPECT_EQ(read_text(text, 0, kW1NoInChIKeys | kW1CompoundHash).text == text, !moves);
  }
}

TEST(MolfileRewrite, RescalingToTheRequestedBondLength) {
  // Average bond length 1.5 away from the origin: the coordinates are
  // shifted by the sums of the bonds' end points over the bond count (twice
  // the centre); near the origin the lines stay as read.
  const std::string far = molfile({{"C", 10, 10}, {"C", 11.5, 10}, {"O", 11.5, 11.5}}, {{1, 2}, {2, 3}});
  const Read r = read_text(far, 0, kW1NoInChIKeys, 1.5);
  ASSERT_EQ(r.error, 0);
  EXPECT_DOUBLE_EQ(r.ct->dAvgBondLength, 1.5);
  EXPECT_NE(r.text, far);
  const auto lines = lines_of(r.text);
  EXPECT_EQ(lines[4].substr(0, 20), "  -12.2500  -10.7500") << r.text;
  const std::string near = molfile({{"C", -0.75, 0}, {"C", 0.75, 0}, {"O", 0.75, 1.5}}, {{1, 2}, {2, 3}});
  EXPECT_EQ(read_text(near, 0, kW1NoInChIKeys, 1.5).text, near);
  // Another length scales the bonds.
  const Read half = read_text(near, 0, kW1NoInChIKeys, 0.75);
  EXPECT_EQ(lines_of(half.text)[4].substr(0, 20), "   -0.7500   -0.3750") << half.text;
  EXPECT_EQ(lines_of(half.text)[5].substr(0, 20), "    0.0000   -0.3750") << half.text;
}

TEST(MolfileRead, PositionsCodesAndTheEndOfTheInput) {
  TempDir dir;
  const std::string path = dir.file("two.sdf");
  const std::string first = molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}}, "", "methanol");
  testing_support::write_file(path, first + "> <ID>\n1\n\n$$$$\n> <MASS SPECTRUM>\n$$$$\n");
  TextFile* f = text_file_open(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  LineList list;
  LineSource src = line_source_recording(f, &list);
  auto ct = std::make_unique<chem::CtRecord>();
  const JobOptionWords words{{0, kW1NoInChIKeys}};
  int error = -1, kcf = -1;
  char name[81];
  int64_t r = structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, name, sizeof name, &error, 0, 5, &words,
                                              &kcf, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(name, "methanol");
  EXPECT_EQ(r, static_cast<int64_t>(first.size()) + 1);
  EXPECT_EQ(list.size(), text_lines(first).size());
  EXPECT_GT(ct->nPoints, 0);
  // The data part ends at "$$$$".
  EXPECT_EQ(check_sdf_record_end(&src), kSdfEndOk);
  // A "<MASS SPECTRUM>" item header is no molfile: the source stays before it.
  list.clear();
  src.position = nullptr;
  const int64_t at = text_file_tell(f);
  r = structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, nullptr, 0, &error, 0, 5, &words, &kcf, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(error, structures::kMolErrTagLine);
  EXPECT_EQ(text_file_tell(f), at);
  EXPECT_EQ(ct->nPoints, 0);
  // Read again from a position: the same structure.
  r = structures::read_molfile_struct(&src, 1, ct.get(), nullptr, 0, nullptr, 0, &error, 0, 5, &words, &kcf, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(r, static_cast<int64_t>(first.size()) + 1);
  // At the end of the input nothing is read and nothing is wrong.
  text_file_seek(f, 0, SEEK_END);
  r = structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, nullptr, 0, &error, 0, 5, &words, &kcf, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(error, 0);
  text_file_close(f);
}

TEST(MolfileRead, ErrorsZeroTheRecordAndTheRecordEndIsChecked) {
  // An atom line with a malformed field, and a molfile followed by text that
  // is no data item.
  const Read bad = read_text("bad\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n    x.0000    0.0000    0.0000 C\nM  END\n",
                             0);
  EXPECT_EQ(bad.error, 34);
  EXPECT_EQ(bad.ct->nPoints, 0);
  LineList list;
  fill_list(&list, text_lines(molfile({{"C"}, {"O", 1, 1}}, {{1, 2}}) + "stray text\n$$$$\n"));
  LineSource src = line_source_from_list(&list);
  auto ct = std::make_unique<chem::CtRecord>();
  char comment[81];
  EXPECT_EQ(structures::read_molfile_record(&src, 0, ct.get(), comment, sizeof comment, 0),
            structures::kMolErrRecordEndBase + kSdfEndUnexpected);
  EXPECT_EQ(ct->nPoints, 0);
}

// The edit log's old-structure cache gets the lines of a structure read
// from an input, but not those the system reads back from its own text.
TEST(MolfileRead, TheStructureAsReadGoesToTheEditLogCache) {
  userlib::cache_old_structure_lines(userlib::kCacheOn);
  userlib::cache_old_structure_lines(userlib::kCacheEmpty);
  const std::string text = molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}});
  read_text(text, 0);
  const LineList* cached = userlib::cache_old_structure_lines(userlib::kCacheGet);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(list_text(*cached), text);
  userlib::cache_old_structure_lines(userlib::kCacheEmpty);
  LineList list;
  fill_list(&list, text_lines(text + "$$$$\n"));
  LineSource src = line_source_from_list(&list);
  auto ct = std::make_unique<chem::CtRecord>();
  EXPECT_EQ(structures::read_molfile_record(&src, 0, ct.get(), nullptr, 0, 0), 0);
  EXPECT_EQ(cached->size(), 0u);
  userlib::cache_old_structure_lines(userlib::kCacheOff);
}

TEST(MolfileLines, CountOfTheMolfileAtTheHeadOfAList) {
  struct Case {
    const char* what;
    std::string text;
    int count;
  };
  const Case cases[] = {
      {"V2000 up to M  END", molfile({{"C"}, {"O", 1, 1}}, {{1, 2}}, "M  CHG  1   2  -1\n") + "> <ID>\n1\n", 9},
      {"m  end in lower case", "a\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n    0.0000    0.0000    0.0000 C   0  0\nm  end\n", 6},
      {"old molfile before an item", "a\n\n\n  1  0  0  0  0  0  0  0  0  0  0\n    0.0000    0.0000    0.0000 C   0  0\n> <ID>\n", 5},
      {"old molfile at the end", "a\n\n\n  1  0  0  0  0  0  0  0  0  0  0\n    0.0000    0.0000    0.0000 C   0  0\n", 5},
      {"old molfile before text", "a\n\n\n  1  0  0  0  0  0  0  0  0  0  0\n    0.0000    0.0000    0.0000 C   0  0\nxx\n", -1},
      {"bad counts line", "a\n\n\n  x  0\n", -1},
      {"no M  END", "a\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n    0.0000    0.0000    0.0000 C   0  0\n", -2},
      {"ends in the atoms", "a\n\n\n  2  0  0  0  0  0  0  0  0  0999 V2000\n    0.0000    0.0000    0.0000 C   0  0\n", -2},
  };
  for (const Case& c : cases) {
    LineList list;
    fill_list(&list, text_lines(c.text));
    EXPECT_EQ(structures::count_molfile_lines(&list), c.count) << c.what;
  }
}

TEST(MolfileLines, FieldOperations) {
  std::string line = "  1  2  1  0  0  0  0\n";
  structures::trim_zero_fields(line, 12);
  EXPECT_EQ(line, "  1  2  1  0\n");
  std::string kept = "  1  2  1  0  0  1  0\n";
  structures::trim_zero_fields(kept, 12);
  EXPECT_EQ(kept, "  1  2  1  0  0  1  0\n");
  std::string shortline = "ab\n";
  structures::put_field_at_column(shortline, "7", 5, 3, true);
  EXPECT_EQ(shortline, "ab     7\n");
  structures::put_field_at_column(shortline, "N", 2, 3, false);
  EXPECT_EQ(shortline, "abN    7\n");
  const int atoms[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, values[9] = {-1, -1, -1, -1, -1, -1, -1, -1, 2};
  EXPECT_EQ(structures::format_property_lines("CHG", atoms, values, 9),
            "M  CHG  8   1  -1   2  -1   3  -1   4  -1   5  -1   6  -1   7  -1   8  -1\nM  CHG  1   9   2\n");
  EXPECT_DOUBLE_EQ(structures::perp_offset_factor(0, 0, 1, 0, 0.5, 0.01), -0.01);
}

}  // namespace
