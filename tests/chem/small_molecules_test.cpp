// Small molecules through the whole road: molfile text, drawing form (the
// labels that carry hydrogens, charges and radicals) and atom table (element,
// hydrogens, charge, radical, valence, neighbours), with the formula.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/element_valences.h"
#include "tests/chem/structure_test_support.h"

namespace {

using structure_test::AtomSpec;
using structure_test::BondSpec;
using structure_test::convert_text;
using structure_test::molfile;

// Expected values for one atom, filled by position, so the order of the fields matters: {"O", 1,
// 0, 0, 2, 1} is an oxygen with one hydrogen, charge 0, radical 0, valence 2 and one neighbour.
struct Row {
  const char* name;
  // num_h leaves out hydrogens that are atoms of their own: the oxygen of water drawn with
  // explicit hydrogens has num_h 0 and two neighbours. radical uses the numbers of the M  RAD
  // line, 2 for the doublet and 3 for the triplet.
  int num_h, charge, radical, valence, neighbours;
};

// `text` goes in and the members after it are what must come out; `what` only names the case in
// failure messages.
struct Molecule {
  const char* what;
  std::string text;
  // Carbons drawn without a label are missing here, so labels and table rows cannot be matched by
  // index: ethanol has three atoms and the single label "OH".
  std::vector<std::string> labels;  // the drawing's labels, in order
  std::vector<Row> table;           // atom table, in point order
  // Carbon and hydrogen come first, then the other elements by alphabet; without carbon all are
  // alphabetical, as in "ClNa" and "H4N". Charges are not written: methylammonium gives "CH6N".
  const char* formula;              // kMultiComponentMark stripped
  // Zero for the cases drawn in one piece; the two separate ions of sodium chloride give 1002.
  int formula_result;
};

// Stops at the first NUL or after six characters, whichever comes first, so a fixed-size label or
// name that fills six bytes is read without needing a terminator.
std::string cut(const char* label) { return std::string(label, strnlen(label, 6)); }

// A failed ASSERT leaves the test function at once, so the molecules after it are not run, while a
// failed EXPECT lets the loop go on to the next check.
TEST(SmallMolecules, LabelsAtomTablesAndFormulas) {
  // Atoms are given as symbol, x, y, charge code, valence field and mass difference, bonds as two
  // atom numbers counted from 1 and a type. Charge code 3 stands for +1 and 5 for -1, which is why
  // sodium with code 3 is expected with charge 1 and chlorine with code 5 with charge -1.
  const std::vector<Molecule> molecules = {
      {"ethanol: implicit hydrogens, only the oxygen is labelled",
       molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}),
       {"OH"},
       {{"C", 3, 0, 0, 0, 1}, {"C", 2, 0, 0, 0, 2}, {"O", 1, 0, 0, 2, 1}},
       "C2H6O", 0},
      {"methylammonium: charge from the atom block",
       molfile({{"C", 0, 0}, {"N", 1.5, 0, 3}}, {{1, 2}}),
       {"NH3+"},
       {{"C", 3, 0, 0, 0, 1}, {"N", 3, 1, 0, 4, 1}},
       "CH6N", 0},
      {"acetate: charge from M  CHG, a double bond",
       molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"O", 1.3, 2.25}, {"O", 2.6, 0}}, {{1, 2}, {2, 3, 2}, {2, 4}},
               "M  CHG  1   4  -1\n"),
       {"O", "O-"},
       {{"C", 3, 0, 0, 0, 1}, {"C", 0, 0, 0, 4, 3}, {"O", 0, 0, 0, 2, 1}, {"O", 0, -1, 0, 1, 1}},
       "C2H3O2", 0},
      {"ethyl radical: doublet from M  RAD",
       molfile({{"C", 0, 0}, {"C", 1.5, 0}}, {{1, 2}}, "M  RAD  1   2   2\n"),
       {"CH2."},
       {{"C", 3, 0, 0, 0, 1}, {"C", 2, 0, 2, 3, 1}},
       "C2H5", 0},
      {"methylene: triplet radical on a lone carbon",
       molfile({{"C", 0, 0}}, {}, "M  RAD  1   1   3\n"),
       {"CH2.."},
       {{"C", 2, 0, 3, 2, 0}},
       "CH2", 0},
      {"methane drawn as one atom",
       molfile({{"C", 0, 0}}, {}),
       {"CH4"},
       {{"C", 4, 0, 0, 4, 0}},
       "CH4", 0},
      {"atomic carbon: valence field 15",
       molfile({{"C", 0, 0, 0, 15}}, {}),
       {"C"},
       {{"C", 0, 0, 0, 15, 0}},
       "C", 0},
      {"ammonium alone",
       molfile({{"N", 0, 0, 3}}, {}),
       {"NH4+"},
       {{"N", 4, 1, 0, 4, 0}},
       "H4N", 0},
      {"sodium chloride: two ions, two components",
       molfile({{"Na", 0, 0, 3}, {"Cl", 3, 0, 5}}, {}),
       {"Na+", "Cl-"},
       {{"Na", 0, 1, 0, 15, 0}, {"Cl", 0, -1, 0, 15, 0}},
       "ClNa", 1002},
      {"methylmercury chloride: a metal takes no hydrogens",
       molfile({{"C", 0, 0}, {"Hg", 1.5, 0}, {"Cl", 3, 0}}, {{1, 2}, {2, 3}}),
       {"Hg", "Cl"},
       {{"C", 3, 0, 0, 0, 1}, {"Hg", 0, 0, 0, 2, 2}, {"Cl", 0, 0, 0, 1, 1}},
       "CH3ClHg", 0},
      {"iron(II) chloride",
       molfile({{"Cl", 0, 0}, {"Fe", 1.5, 0}, {"Cl", 3, 0}}, {{1, 2}, {2, 3}}),
       {"Cl", "Fe", "Cl"},
       {{"Cl", 0, 0, 0, 1, 1}, {"Fe", 0, 0, 0, 2, 2}, {"Cl", 0, 0, 0, 1, 1}},
       "Cl2Fe", 0},
      {"water with explicit hydrogens",
       molfile({{"H", 0, 0}, {"O", 1, 0.5}, {"H", 2, 0}}, {{1, 2}, {2, 3}}),
       {"H", "O", "H"},
       {{"H", 0, 0, 0, 1, 1}, {"O", 0, 0, 0, 2, 2}, {"H", 0, 0, 0, 1, 1}},
       "H2O", 0},
      {"deuteromethane: hydrogen with a mass difference",
       molfile({{"C", 0, 0}, {"H", 1.5, 0, 0, 0, 1}}, {{1, 2}}),
       {"D"},
       {{"C", 3, 0, 0, 0, 1}, {"D", 0, 0, 0, 1, 1}},
       "CH3D", 0},
      {"benzene with aromatic bonds (type 4)",
       molfile({{"C", 0, 1.4}, {"C", 1.21, 0.7}, {"C", 1.21, -0.7}, {"C", 0, -1.4}, {"C", -1.21, -0.7},
                {"C", -1.21, 0.7}},
               {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {1, 6, 4}}),
       {},
       {{"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2},
        {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2}},
       "C6H6", 0},
      {"pyridine with aromatic bonds: the nitrogen takes no hydrogen",
       molfile({{"N", 0, 1.4}, {"C", 1.21, 0.7}, {"C", 1.21, -0.7}, {"C", 0, -1.4}, {"C", -1.21, -0.7},
                {"C", -1.21, 0.7}},
               {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {1, 6, 4}}),
       {"N"},
       {{"N", 0, 0, 0, 3, 2}, {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2},
        {"C", 1, 0, 0, 0, 2}, {"C", 1, 0, 0, 0, 2}},
       "C5H5N", 0},
      {"nitromethane, charges separated",
       molfile({{"C", 0, 0}, {"N", 1.5, 0, 3}, {"O", 2.25, 1.3}, {"O", 2.25, -1.3, 5}}, {{1, 2}, {2, 3, 2}, {2, 4}}),
       {"N+", "O", "O-"},
       {{"C", 3, 0, 0, 0, 1}, {"N", 0, 1, 0, 4, 3}, {"O", 0, 0, 0, 2, 1}, {"O", 0, -1, 0, 1, 1}},
       "CH3NO2", 0},
      {"carbon monoxide: the carbon takes no hydrogen",
       molfile({{"C", 0, 0}, {"O", 1.2, 0}}, {{1, 2, 3}}),
       {"O"},
       {{"C", 1, 0, 0, 0, 1}, {"O", 0, 0, 0, 3, 1}},
       "CO", 0},
      {"dimethyl sulfoxide: sulfur of valence 4",
       molfile({{"C", 0, 0}, {"S", 1.3, 0.75}, {"O", 1.3, 2.25}, {"C", 2.6, 0}}, {{1, 2}, {2, 3, 2}, {2, 4}}),
       {"S", "O"},
       {{"C", 3, 0, 0, 0, 1}, {"S", 0, 0, 0, 4, 3}, {"O", 0, 0, 0, 2, 1}, {"C", 3, 0, 0, 0, 1}},
       "C2H6OS", 0},
      {"methylamine with an alias NH2 on atom 2",
       molfile({{"C", 0, 0}, {"A", 1.5, 0}}, {{1, 2}}, "A    2\nNH2\n"),
       {"NH2"},
       {{"C", 3, 0, 0, 0, 1}, {"N", 2, 0, 0, 3, 1}},
       "CH5N", 0},
      {"acetic acid with an alias COOH: a formula fragment",
       molfile({{"C", 0, 0}, {"A", 1.5, 0}}, {{1, 2}}, "A    2\nCOOH\n"),
       {"COOH"},
       {{"C", 3, 0, 0, 0, 1}, {"COO", 1, 0, 0, 0, 1}},
       "C2H4O2", 0},
  };
  for (const Molecule& mol : molecules) {
    SCOPED_TRACE(mol.what);
    const auto c = convert_text(mol.text);
    // read_error and ct_result both start at -1 in Converted, and ct_result keeps that value if no
    // structure was read, so a zero shows that the step has run.
    ASSERT_EQ(c.read_error, 0);
    ASSERT_EQ(c.ct_result, 0);
    std::vector<std::string> labels;
    for (int k = 0; k < c.ct->nLabels; ++k) labels.push_back(cut(c.ct->aszLabel[k]));
    EXPECT_EQ(labels, mol.labels);
    // The loop below takes its indexes from the expected table, while c.table has kCtMaxPoints
    // entries whatever the molecule. Without this check missing atoms would be compared with
    // unused entries and surplus atoms would go unnoticed.
    ASSERT_EQ(c.num_atoms, static_cast<int>(mol.table.size()));
    for (size_t i = 0; i < mol.table.size(); ++i) {
      SCOPED_TRACE("atom " + std::to_string(i));
      const chem::CtAtom& a = c.table[i];
      const Row& want = mol.table[i];
      EXPECT_EQ(cut(a.name), want.name);
      EXPECT_EQ(a.num_h, want.num_h);
      EXPECT_EQ(a.charge, want.charge);
      EXPECT_EQ(a.radical, want.radical);
      EXPECT_EQ(a.valence, want.valence);
      EXPECT_EQ(a.num_neighbours, want.neighbours);
    }
    EXPECT_EQ(c.formula_result, mol.formula_result);
    // Takes off one leading mark character if there is one; the formula of a one-part molecule
    // passes unchanged.
    const std::string formula = !c.formula.empty() && c.formula[0] == chem::kMultiComponentMark
                                    ? c.formula.substr(1)
                                    : c.formula;
    EXPECT_EQ(formula, mol.formula);
  }
}

}  // namespace
