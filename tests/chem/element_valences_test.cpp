#include "chem/element_valences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using chem::atom_free_valence;
using chem::atom_valence;
using chem::get_atom_type3;

TEST(ElementValences, RowsAndLookup) {
  EXPECT_EQ(get_atom_type3("H", true), 0);
  EXPECT_EQ(get_atom_type3("D", true), 1);
  EXPECT_EQ(get_atom_type3("C", true), 7);
  EXPECT_EQ(get_atom_type3("Cl", true), 18);
  EXPECT_EQ(get_atom_type3("Rf", true), 105);
  EXPECT_EQ(get_atom_type3("?", true), 106);
  EXPECT_EQ(get_atom_type3(":", true), 110);
  EXPECT_EQ(std::string(chem::g_aElementValences[chem::kAtomTypeRows - 1].symbol), ":");
  testing_support::LogCapture log(4);
  EXPECT_EQ(get_atom_type3("CL", true), chem::kNoAtomType);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(chem::get_atom_type("CL"), chem::kNoAtomType);
  EXPECT_NE(log.text().find("get_atom_type3: Element name, \"CL\", not recognized"), std::string::npos);
  // A symbol field of 6 characters without terminator is read as 6.
  const char field[6] = {'C', 'l', 0, 0, 0, 0};
  EXPECT_EQ(get_atom_type3(field, true), 18);
  // Every element row has a symbol of its own.
  for (int i = 0; i < chem::kAtomTypeRows; ++i)
    EXPECT_EQ(get_atom_type3(chem::g_aElementValences[i].symbol, true), i) << i;
}

TEST(ElementValences, StandardValence) {
  struct Case {
    const char* symbol;
    int order_sum, aromatic, charge, radical;
    int valence;
  };
  const std::vector<Case> cases = {
      {"N", 4, 0, 1, 0, 4},   // N+: 3 + 1
      {"S", 3, 0, 0, 0, 4},   // from the higher list 2, 4, 6
      {"S", 5, 0, 0, 0, 6},
      {"N", 6, 0, 0, 0, 0},   // nothing high enough
      {"N", 4, 2, 0, 0, 0},   // aromatic N with order sum 4
      {"O", 3, 2, 0, 0, 0},
      {"S", 3, 2, 0, 0, 0},   // thiophene's sulfur: no hydrogen from the higher valence 4
      {"Se", 3, 2, 0, 0, 0},
      {"S", 5, 2, 0, 0, 0},   // a thiophene S-oxide
      {"S", 3, 1, 0, 0, 4},
      {"P", 4, 2, 0, 0, 0},   // a phosphole's phosphorus with its substituent (or H atom)
      {"P", 3, 2, 0, 0, 3},   // a phosphinine's
      {"N", 4, 0, 0, 0, 5},
      {"C", 0, 0, 0, 0, 4},
      {"C", 1, 0, 1, 0, 3},   // C+: 4 - 1
      {"C", 1, 0, -1, 0, 3},
      {"C", 1, 0, 0, 2, 3},   // doublet: one less
      {"C", 1, 0, 0, 3, 2},   // triplet: two less
      {"C", 4, 0, 0, 2, 0},   // radical with too many bonds
      {"O", 1, 0, -1, 0, 1},
      {"O", 3, 0, 1, 0, 3},
      {"B", 4, 0, -1, 0, 4},
      {"F", 2, 0, 1, 0, 2},
      {"Cl", 3, 0, 0, 0, 3},
      {"H", 1, 0, 0, 0, 1},
      {"H", 2, 0, 0, 0, 0},
      {"D", 0, 0, 1, 0, 0},   // charged hydrogen
      {"He", 0, 0, 0, 0, 0},
      {"Ne", 0, 0, 1, 0, 0},  // a change of 0: no hydrogens
      {"Na", 0, 0, 1, 0, 0},  // takes no hydrogens and has no bonds
      {"Na", 1, 0, 0, 0, 1},
      {"Fe", 2, 0, 0, 0, 2},
      {"Fe", 3, 0, 0, 0, 0},
      {"Fe", 2, 0, 1, 0, 0},
      {"N", 3, 0, 2, 0, 0},   // charges beyond one
      {"Ph", 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(atom_valence(c.symbol, -1, c.order_sum, c.aromatic, c.charge, c.radical), c.valence)
        << c.symbol << " sum " << c.order_sum << " arom " << c.aromatic << " charge " << c.charge << " rad "
        << c.radical;
  EXPECT_EQ(atom_free_valence("C", 3, 0, 0), 1);
  EXPECT_EQ(atom_free_valence("N", 0, 1, 0), 4);
  EXPECT_EQ(atom_free_valence("O", 2, 0, 0), 0);
  EXPECT_EQ(atom_free_valence("Fe", 0, 0, 0), 0);  // not a hydrogen-taking symbol
  EXPECT_EQ(atom_free_valence("S", 3, 0, 0), 1);
  EXPECT_TRUE(chem::is_hydrogen_symbol("T"));
  EXPECT_FALSE(chem::is_hydrogen_symbol("Hg"));
}

}  // namespace
