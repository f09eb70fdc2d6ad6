#include "chem/molfile_to_ct.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/chem/structure_test_support.h"
#include "tests/test_support.h"

namespace {

using structure_test::AtomSpec;
using structure_test::BondSpec;
using structure_test::Converted;
using structure_test::convert_text;
using structure_test::molfile;
using testing_support::LogCapture;

// Reads a molfile and converts it with messages at level 1 (so 1, 4, 7).
struct Logged {
  Converted c;
  int result = -1;
  std::string log;
};

Logged convert_logged(const std::string& text, uint32_t word0 = 0) {
  Logged out;
  LogCapture log(9);
  LineList list;
  structure_test::fill_list(&list, structure_test::text_lines(text));
  LineSource src = line_source_from_list(&list);
  out.c.structure.reset(chem::read_structure(&src, nullptr, out.c.ct.get(), &out.c.read_error, nullptr));
  if (!out.c.structure) return out;
  JobOptionWords words{{word0, 0}};
  char comment[8], title[8];
  out.result = chem::molfile_to_ct(out.c.ct.get(), comment, sizeof comment, title, sizeof title,
                                   out.c.structure.get(), 1, &words);
  out.log = log.text();
  return out;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(MolfileToCt, ChecksAreLogged) {
  // Bond 5 runs from atom 3 to itself; atoms 4 and 5 lie on each other; atom
  // 6 has no bond; atom 1 has a single aromatic bond; one zero-order bond.
  const auto r = convert_logged(molfile({{"C", 0, 0}, {"C", 1.5, 0}, {"O", 3, 0}, {"N", 4.5, 0}, {"N", 4.5, 0},
                                         {"S", 9, 9}, {"C", 4.55, 0.05}},
                                        {{1, 2, 4}, {2, 3}, {3, 4}, {4, 5}, {3, 3}, {2, 7, 0}}));
  ASSERT_EQ(r.result, 0) << r.c.read_error;
  EXPECT_TRUE(has(r.log, "Bond #5 connects atom 'O', #3 to itself."));
  EXPECT_TRUE(has(r.log, "Bond #4, type=1 connects overlapping atoms 'N', #4 and 'N', #5."));
  EXPECT_TRUE(has(r.log, "Overlapping atoms 'N', #4 and 'N', #5."));
  EXPECT_TRUE(has(r.log, "Structure has a disconnected atom 'S', #6"));
  EXPECT_TRUE(has(r.log, "Atom 'C' has 1 aromatic bond\n"));
  EXPECT_TRUE(has(r.log, "Structure has 1 zero-order bond\n"));
  EXPECT_TRUE(has(r.log, "Structure has overlapping atoms N and N: dx=0.0 dy=0.0 (assuming avg. bond length=10.0)"));
  EXPECT_TRUE(has(r.log, "Structure has almost overlapping atoms N and C: dx=0.4 dy=-0.4"));
  // The texts out are cut to their size.
  LogCapture quiet(9);
  char comment[4], title[4];
  JobOptionWords words{};
  auto c = convert_text(molfile({{"C", 0, 0}}, {}, "", "a long title"));
  *c.ct = chem::CtRecord{};
  chem::molfile_to_ct(c.ct.get(), comment, sizeof comment, title, sizeof title, c.structure.get(), 0, &words);
  EXPECT_STREQ(title, "a l");
  EXPECT_EQ(quiet.text(), "");  // level 0: nothing logged
}

TEST(MolfileToCt, SegmentsPointsAndLabels) {
  // Ethanol, bonds given from the higher atom with a wedge: the segment runs
  // from the lower atom and its stereo mark is negated.
  auto c = convert_text(molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{2, 1, 1, 1}, {3, 2}}));
  ASSERT_EQ(c.ct_result, 0);
  EXPECT_EQ(c.ct->nSegPoints, 4);
  EXPECT_EQ(c.ct->nPoints, 4);
  EXPECT_EQ(c.ct->acSegStereo[0], -1);
  EXPECT_EQ(c.ct->acSegStereo[1], 0);
  EXPECT_EQ(c.ct->nLabels, 1);
  EXPECT_STREQ(c.ct->aszLabel[0], "OH");
  EXPECT_EQ(c.ct->abLabelPoint[0], 3);
  EXPECT_EQ(c.structure->nCtAtoms, 3);
  EXPECT_EQ(c.structure->nCtBonds, 2);
  // Grid: y grows downwards, the lowest x and the highest y at 0.
  EXPECT_EQ(c.ct->anPointX[0], 0);
  EXPECT_EQ(c.ct->anPointY[1], 0);
  EXPECT_LT(c.ct->dYScale, 0);
}

TEST(MolfileToCt, ScaleCode) {
  // One bond of length 1 and a lone atom: the x range sets the scale, so the
  // bond is 256 / range grid units long.
  auto c = convert_text(molfile({{"C", 0, 0}, {"C", 1, 0}, {"N", 256.0 / 12, 0}}, {{1, 2}}));
  EXPECT_EQ(c.ct->uScaleCode, 6);  // 12 units: half, rounded
  EXPECT_EQ(c.ct->anPointX[1], 12);
  c = convert_text(molfile({{"C", 0, 0}, {"C", 1, 0}, {"N", 6.4, 0}}, {{1, 2}}));
  EXPECT_EQ(c.ct->uScaleCode, 10);  // 40 units: brought down to 20
  EXPECT_EQ(c.ct->anPointX[1], 20);
  EXPECT_EQ(c.ct->anPointX[2], 128);
  EXPECT_DOUBLE_EQ(c.ct->dXScale, 20);
}

std::string chain(int bonds) {
  std::string text = "chain\n  -TEST-\n\n";
  char line[96];
  std::snprintf(line, sizeof line, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", bonds + 1, bonds);
  text += line;
  for (int i = 0; i <= bonds; ++i) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f    0.0000 C   0  0\n", 1.3 * i, 0.75 * (i % 2));
    text += line;
  }
  for (int i = 1; i <= bonds; ++i) {
    std::snprintf(line, sizeof line, "%3d%3d  1  0\n", i, i + 1);
    text += line;
  }
  return text + "M  END\n";
}

TEST(MolfileToCt, StructuresTooBigForTheDrawing) {
  // 130 bonds need 260 points.
  auto c = convert_text(chain(130));
  EXPECT_EQ(c.ct_result, chem::kCtTooManyPoints);
  // More bonds than the drawing form holds: an empty drawing that says so.
  std::string text = "many bonds\n  -TEST-\n\n  2255  0  0  0  0  0  0  0  0999 V2000\n"
                     "    0.0000    0.0000    0.0000 C   0  0\n    1.5000    0.0000    0.0000 C   0  0\n";
  for (int i = 0; i < 255; ++i) text += "  1  2  1  0\n";
  const auto r = convert_logged(text + "M  END\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.c.ct->nPoints, 0);
  EXPECT_EQ(r.c.ct->uStatusFlags, chem::kCtTooBig);
  EXPECT_TRUE(has(r.log, "Structure has 255 bonds, more than the 254 that a stored structure can hold"));
  // No atoms: nothing converted.
  c = convert_text(molfile({}, {}));
  EXPECT_EQ(c.ct_result, 0);
  EXPECT_EQ(c.ct->nPoints, 0);
  EXPECT_EQ(c.ct->uStatusFlags, 0);
}

TEST(MolfileToCt, AtomsOnOneGridPointStayApart) {
  // Two fluorines drawn on the same spot, and a 3D structure whose two
  // hydrogens lie above each other: every atom stays an atom.
  auto c = convert_text(molfile({{"S", 0, 0}, {"F", 1.5, 0}, {"F", 1.5, 0}, {"O", -1.5, 0}}, {{1, 2}, {1, 3}, {1, 4, 2}}));
  EXPECT_EQ(c.num_atoms, 4);
  EXPECT_EQ(c.formula, "F2OS");
  std::string methane_3d = "methane\n  -TEST-  0101250000 3D\n\n  5  4  0  0  0  0  0  0  0  0999 V2000\n"
                           "    0.0000    0.0000    0.0000 C   0  0\n"
                           "    0.6291    0.6291    0.6291 H   0  0\n"
                           "   -0.6291   -0.6291    0.6291 H   0  0\n"
                           "   -0.6291    0.6291   -0.6291 H   0  0\n"
                           "    0.6291    0.6291   -0.6291 H   0  0\n"
                           "  1  2  1  0\n  1  3  1  0\n  1  4  1  0\n  1  5  1  0\nM  END\n";
  c = convert_text(methane_3d);
  EXPECT_EQ(c.num_atoms, 5);
  EXPECT_EQ(c.formula, "CH4");
}

TEST(MolfileToCt, ValenceEditing) {
  const uint32_t set_known = kW0CopySdf2Sdf | kW0SetValences;
  const uint32_t clear_all = kW0CopySdf2Sdf | kW0ClearValences | kW0ValenceAllAtoms;
  // Ethane carbon and a nitrogen with two single bonds.
  const std::string text = molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"N", 2.6, 0}, {"C", 3.9, 0.75}},
                                   {{1, 2}, {2, 3}, {3, 4}});
  auto c = convert_text(text, set_known);
  EXPECT_EQ(c.structure->pAtoms[0].cValence, 0);
  EXPECT_EQ(c.structure->pAtoms[0].cNumH, 3);
  EXPECT_EQ(c.structure->pAtoms[2].cValence, 3);
  EXPECT_EQ(c.structure->pAtoms[2].cNumH, 1);
  // Clear all: valence fields go, hydrogens of the standard valence stay.
  const std::string with_fields = molfile({{"C", 0, 0, 0, 4}, {"N", 1.3, 0.75, 0, 3}}, {{1, 2}});
  c = convert_text(with_fields, clear_all);
  EXPECT_EQ(c.structure->pAtoms[0].cValence, 0);
  EXPECT_EQ(c.structure->pAtoms[0].cNumH, 3);
  EXPECT_EQ(c.structure->pAtoms[1].cValence, 0);
  EXPECT_EQ(c.structure->pAtoms[1].cNumH, 2);
  // Without editing a valence field sets the hydrogens: N with valence 4
  // and one bond has 3.
  c = convert_text(molfile({{"C", 0, 0}, {"N", 1.3, 0.75, 0, 4}}, {{1, 2}}));
  EXPECT_EQ(c.structure->pAtoms[1].cNumH, 3);
  EXPECT_EQ(c.formula, "CH6N");

  const chem::StructureOptions none = chem::structure_options(nullptr);
  EXPECT_FALSE(none.remove_aliases);
  JobOptionWords words{{kW0SdfRemAliases, 0}};
  EXPECT_FALSE(chem::structure_options(&words).remove_aliases);  // only with the SDFile copy
  words.nFlags[0] = kW0SdfRemAliases | kW0CopySdf2Sdf | kW0ClearValences;
  EXPECT_TRUE(chem::structure_options(&words).remove_aliases);
  EXPECT_EQ(chem::structure_options(&words).valences, chem::ValenceMode::kClearKnown);
}

TEST(MolfileToCt, BondSummaryAndDefaultHydrogens) {
  const chem::MolBond bonds[] = {{1, 2, 4, 0}, {1, 3, 4, 0}, {1, 4, 0, 0}, {5, 1, 7, 0}};
  int sum, count, zero, aromatic;
  EXPECT_EQ(chem::atom_bond_summary(bonds, 4, 1, &sum, &count, &zero, &aromatic), 0);
  EXPECT_EQ(sum, 4);  // two aromatic bonds count 3, the odd type 1
  EXPECT_EQ(count, 4);
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(aromatic, 2);
  EXPECT_EQ(chem::atom_bond_summary(bonds, 4, 2, &sum, &count, &zero, &aromatic), 1);  // one aromatic bond
  EXPECT_EQ(chem::default_hydrogen_count("C", 1), 3);
  EXPECT_EQ(chem::default_hydrogen_count("Co", 2), 3);
  EXPECT_EQ(chem::default_hydrogen_count("O", 3), 0);
  EXPECT_EQ(chem::default_hydrogen_count("Xe", 0), 0);
  EXPECT_EQ(chem::default_hydrogen_count("Cl3", 0), 0);
  const chem::MolBond up{4, 2, 1, 0};
  int low, high;
  EXPECT_EQ(chem::order_bond_atoms(&up, &low, &high), 1);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 4);
  EXPECT_LT(chem::cmp_bonds_by_atoms(&bonds[0], &up), 0);
}

}  // namespace
