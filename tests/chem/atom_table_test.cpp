#include "chem/atom_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chem/element_valences.h"
#include "tests/chem/structure_test_support.h"
#include "tests/test_support.h"

namespace {

using chem::CtAtom;
using chem::CtRecord;
using testing_support::LogCapture;

TEST(AtomTable, LabelsSplitIntoElementAndMarks) {
  struct Case {
    const char* label;
    bool keep_h;
    const char* element;
    int radical, charge, num_h, result;
  };
  const std::vector<Case> cases = {
      {"Hg", false, "Hg", 0, 0, 0, 0},
      {"H2", false, "H2", 0, 0, 0, 0},  // hydrogen alone: the element text
      {"H", false, "H", 0, 0, 0, 0},
      {"HH", false, "H2", 0, 0, 0, 0},
      {"C..", false, "C", 3, 0, 0, 0},
      {"C...", false, "C", 3, 0, 0, 0},
      {"C.", false, "C", 2, 0, 0, 0},
      {"N:", false, "N", 1, 0, 0, 0},
      {"C..:", false, "C", 1, 0, 0, 0},
      {"C...:", false, "C", 3, 0, 0, 0},  // three dots outweigh the singlet mark
      {"O-2", false, "O", 0, -2, 0, 0},
      {"NH4+", false, "N", 0, 1, 4, 0},
      {"OH", false, "O", 0, 0, 1, 0},
      {"H2N", false, "N", 0, 0, 2, 0},
      {"NH0", false, "N", 0, 0, 1, 0},  // a zero counts as one
      {"^Cl", false, "Cl", 0, 0, 0, 0},
      {"Fe+3", false, "Fe", 0, 3, 0, 0},
      {"+", false, "", 0, 1, 0, 0},
      {"-", false, "", 0, -1, 0, 0},
      {".", false, "", 2, 0, 0, 0},
      {":", false, "", 1, 0, 0, 0},
      {"^", false, "", 0, 0, 0, 0},
      {"?", false, "?", 0, 0, 0, 0},
      {"N", false, "N", 0, 0, 0, 0},
      {"", false, "", 0, 0, 0, 0},
      {"NH2", true, "NH2", 0, 0, 0, 0},  // keep-H: every H stays
      {"CH3CH2", false, "CC", 0, 0, 5, 0},
  };
  for (const Case& c : cases) {
    char element[20];
    int radical = -1, charge = -1, num_h = -1;
    const int r = chem::parse_atom_label(c.keep_h, c.label, 20, element, &radical, &charge, &num_h);
    EXPECT_STREQ(element, c.element) << c.label;
    EXPECT_EQ(radical, c.radical) << c.label;
    EXPECT_EQ(charge, c.charge) << c.label;
    EXPECT_EQ(num_h, c.num_h) << c.label;
    EXPECT_EQ(r, c.result) << c.label;
  }
  // An element text that reaches the maximum is cut to one less.
  char element[10];
  int radical, charge, num_h;
  EXPECT_EQ(chem::parse_atom_label(false, "ABCDEFGHIJKL", 10, element, &radical, &charge, &num_h), 12);
  EXPECT_STREQ(element, "ABCDEFGIJ");
}

TEST(AtomTable, HydrogenCountsStripped) {
  char text[] = "NH2D3TGe";
  int iso[2] = {0, 0};
  EXPECT_EQ(chem::strip_hydrogen_counts(text, iso), 2);
  EXPECT_STREQ(text, "NGe");
  EXPECT_EQ(iso[0], 3);
  EXPECT_EQ(iso[1], 1);
  char hg[] = "HgTe";
  EXPECT_EQ(chem::strip_hydrogen_counts(hg, nullptr), 0);
  EXPECT_STREQ(hg, "HgTe");
}

// A drawing built point by point.
struct Drawing {
  std::unique_ptr<CtRecord> ct = std::make_unique<CtRecord>();
  int segment(int x1, int y1, int x2, int y2, int type = chem::kSegSingle) {
    const int k = ct->nSegPoints / 2;
    set_point(ct->nSegPoints, x1, y1);
    set_point(ct->nSegPoints + 1, x2, y2);
    ct->nSegPoints = static_cast<int16_t>(ct->nSegPoints + 2);
    ct->nPoints = ct->nSegPoints;
    ct->abSegType[k] = static_cast<uint8_t>(type);
    return k;
  }
  int lone(int x, int y) {
    const int p = ct->nPoints;
    set_point(p, x, y);
    ct->nPoints = static_cast<int16_t>(p + 1);
    return p;
  }
  void label(int point, const char* text) {
    const int k = ct->nLabels++;
    ct->abLabelPoint[k] = static_cast<uint8_t>(point);
    std::memcpy(ct->aszLabel[k], text, strnlen(text, chem::kCtLabelSize));
  }
  void set_point(int p, int x, int y) {
    ct->anPointX[p] = static_cast<int16_t>(x);
    ct->anPointY[p] = static_cast<int16_t>(y);
  }
};

TEST(AtomTable, SegmentsBecomeBondsAndLabelsBecomeAtoms) {
  LogCapture log(4);
  Drawing d;
  d.segment(0, 0, 20, 0);                       // C-C
  d.segment(20, 0, 30, 17, chem::kSegDouble);  // C=O
  d.label(3, "O");
  d.segment(0, 0, 20, 0, chem::kSegDouble);    // the first bond drawn again, double
  d.segment(30, 17, 30, 17);                    // a segment that is a point
  std::vector<CtAtom> table(10);
  ASSERT_EQ(chem::e_extract_ct(d.ct.get(), table.data(), 10), 3);
  EXPECT_EQ(table[0].num_neighbours, 1);
  EXPECT_EQ(table[0].bond_type[0], 2);  // the larger of the two
  EXPECT_EQ(table[0].segment_ref[0], -2);
  EXPECT_EQ(table[1].segment_ref[0], 1);
  EXPECT_EQ(table[1].num_neighbours, 2);
  EXPECT_STREQ(table[2].name, "O");
  EXPECT_EQ(table[2].element_row, 9);
  EXPECT_EQ(table[2].valence, 2);
  EXPECT_EQ(table[0].num_h, 2);  // carbon: the free valence of CH2= ...
  EXPECT_EQ(table[1].num_h, 0);  // ... and of =C(=O)-
  EXPECT_EQ(table[0].valence, 0);
  EXPECT_EQ(table[1].valence, 4);
  const std::string text = log.text();
  EXPECT_NE(text.find("e_extract_ct 3: sum.bond_type=1+2, replaced with 2 (atoms 0, 1 connected by 2 bonds)."),
            std::string::npos);
  EXPECT_NE(text.find("e_extract_ct 0: bond (xl[6,7]=30,yl[]=17,type=1) is a point. \"O\" j-valence=1: ignored"),
            std::string::npos);
}

TEST(AtomTable, SecondLabelsAndLonePoints) {
  LogCapture log(4);
  Drawing d;
  d.segment(0, 0, 20, 0);
  d.label(0, "N");
  d.label(0, "O");      // a second, different name: replaced
  d.label(1, "Cl");
  d.label(1, "Cl");     // identical: ignored
  const int p = d.lone(20, 0);  // at the place of the chlorine
  d.label(p, "+");
  d.lone(50, 50);       // an atom without bonds
  std::vector<CtAtom> table(10);
  ASSERT_EQ(chem::e_extract_ct(d.ct.get(), table.data(), 10), 3);
  EXPECT_STREQ(table[0].name, "O");
  EXPECT_STREQ(table[1].name, "Cl");
  EXPECT_EQ(table[1].charge, 1);
  EXPECT_STREQ(table[2].name, "C");
  EXPECT_EQ(table[2].num_h, 4);   // an unlabelled vertex takes its free valence
  EXPECT_EQ(table[2].valence, 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("e_extract_ct 6:two diferent names for an atom"), std::string::npos);
  EXPECT_NE(text.find("e_extract_ct 7:two identical names for an atom"), std::string::npos);
  EXPECT_NE(text.find("e_extract_ct 16: 'isolated' atom without name 1 time(s)"), std::string::npos);
}

TEST(AtomTable, ExtractionLimits) {
  LogCapture log(4);
  Drawing d;
  d.segment(0, 0, 20, 0);
  std::vector<CtAtom> table(2);
  EXPECT_EQ(chem::e_extract_ct(d.ct.get(), table.data(), 1), -1);
  EXPECT_NE(log.text().find("e_extract_ct 5: too many atoms. Ret=-1"), std::string::npos);

  // Twenty neighbours for one atom are one too many.
  Drawing star;
  for (int i = 0; i < 20; ++i) star.segment(0, 0, 100 + i, 50);
  std::vector<CtAtom> big(30);
  EXPECT_EQ(chem::e_extract_ct(star.ct.get(), big.data(), 30), -1);
  EXPECT_NE(log.text().find("e_extract_ct 1: \"\" j-valence=20 > 19. Ret=-1"), std::string::npos);
}

TEST(AtomTable, Components) {
  std::vector<CtAtom> table(4);
  auto bond = [&](int i, int j) {
    table[i].neighbour[table[i].num_neighbours++] = static_cast<uint8_t>(j);
    table[j].neighbour[table[j].num_neighbours++] = static_cast<uint8_t>(i);
  };
  bond(0, 2);
  bond(1, 3);
  uint8_t labels[4];
  EXPECT_EQ(chem::label_components(4, table.data(), labels), 2);
  EXPECT_EQ(labels[0], 1);
  EXPECT_EQ(labels[1], 2);
  EXPECT_EQ(labels[2], 1);
  EXPECT_EQ(labels[3], 2);
  // A neighbour list that names an atom outside the table.
  table[3].neighbour[table[3].num_neighbours++] = 9;
  EXPECT_EQ(chem::label_components(4, table.data(), labels), -1);

  std::vector<CtAtom> lone(255);
  std::vector<uint8_t> many(255);
  EXPECT_EQ(chem::label_components(255, lone.data(), many.data()), -2);
}

CtAtom element_atom(const char* name, int h = 0) {
  CtAtom a{};
  std::memcpy(a.name, name, strnlen(name, sizeof a.name));
  a.element_row = static_cast<uint8_t>(chem::get_atom_type_quiet(name));
  a.num_h = static_cast<uint8_t>(h);
  a.valence = 15;
  return a;
}

TEST(AtomTable, FormulaText) {
  char text[chem::kCtFormulaSize];
  // C, H, then the others in symbol order; without carbon H among them.
  std::vector<CtAtom> t = {element_atom("O", 1), element_atom("C", 3), element_atom("Br"), element_atom("C", 2)};
  EXPECT_EQ(chem::ct_formula_text(text, 4, t.data(), nullptr, 0), 0);
  EXPECT_STREQ(text, "C2H6BrO");
  t = {element_atom("O", 1), element_atom("Br"), element_atom("Na")};
  EXPECT_EQ(chem::ct_formula_text(text, 3, t.data(), nullptr, 0), 0);
  EXPECT_STREQ(text, "BrHNaO");
  // A label that is a formula fragment counts its elements; one that does
  // not read counts for no element.
  t = {element_atom("C", 3), element_atom("COO", 1)};
  t[1].element_row = chem::kNoAtomType;
  EXPECT_EQ(chem::ct_formula_text(text, 2, t.data(), nullptr, 0), 0);
  EXPECT_STREQ(text, "C2H4O2");
  t[1] = element_atom("Ph");
  t[1].element_row = chem::kNoAtomType;
  EXPECT_EQ(chem::ct_formula_text(text, 2, t.data(), nullptr, 0), -3);
  EXPECT_STREQ(text, "");
  // "?" atoms stand for hydrogens: without labels they take hydrogens away.
  t = {element_atom("N", 3), element_atom("?")};
  EXPECT_EQ(chem::ct_formula_text(text, 2, t.data(), nullptr, 0), 0);
  EXPECT_STREQ(text, "H2N");
  const uint8_t labels[2] = {1, 2};
  EXPECT_EQ(chem::ct_formula_text(text, 2, t.data(), labels, 2), 1);
  EXPECT_EQ(chem::ct_formula_text(nullptr, 2, t.data(), labels, 2), -2);
  // More parts than 64 bytes hold.
  std::vector<CtAtom> wide;
  for (const char* s : {"Li", "Be", "Na", "Mg", "Al", "Si", "Ca", "Sc", "Ti", "Cr", "Mn", "Fe", "Co", "Ni", "Cu",
                        "Zn", "Ga", "Ge", "As", "Se", "Rb", "Sr", "Zr", "Nb", "Mo"})
    for (int k = 0; k < 10; ++k) wide.push_back(element_atom(s));
  const int r = chem::ct_formula_text(text, static_cast<int>(wide.size()), wide.data(), nullptr, 0);
  EXPECT_LT(r, -100);
  EXPECT_STREQ(text, "");
}

using structure_test::AtomSpec;
using structure_test::BondSpec;
using structure_test::convert_text;
using structure_test::molfile;

TEST(AtomTable, FormulaOfSeveralComponents) {
  // Two main fragments: the merged formula behind the mark.
  auto c = convert_text(molfile({{"C", 0, 0}, {"O", 1.5, 0}, {"N", 5, 0}}, {{1, 2}}));
  EXPECT_EQ(c.formula_result, 1002);
  EXPECT_EQ(c.formula, "\x03" "CH7NO");
  EXPECT_EQ(c.num_components, 2);

  // A main fragment with hydrogens beside a "?" atom: one hydrogen less, no mark.
  c = convert_text(molfile({{"C", 0, 0}, {"O", 1.5, 0}, {"A", 5, 0}}, {{1, 2}}, "A    3\n?\n"));
  EXPECT_EQ(c.formula_result, 0);
  EXPECT_EQ(c.formula, "CH3O");

  // Twenty fragments: their formulas, one after another, are longer than a
  // formula may be; they are merged as they come.
  std::string text = "20 ethanols\n  -TEST-\n\n 60 40  0  0  0  0  0  0  0  0999 V2000\n";
  char line[128];
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 3; ++k) {
      std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f %-3s 0  0  0  0  0  0  0  0  0  0  0  0\n", 1.3 * k,
                    4.0 * i + 0.75 * (k % 2), 0.0, k == 2 ? "O" : "C");
      text += line;
    }
  for (int i = 0; i < 20; ++i) {
    std::snprintf(line, sizeof line, "%3d%3d  1  0  0  0  0\n%3d%3d  1  0  0  0  0\n", 3 * i + 1, 3 * i + 2,
                  3 * i + 2, 3 * i + 3);
    text += line;
  }
  c = convert_text(text + "M  END\n");
  EXPECT_EQ(c.formula_result, 1020);
  EXPECT_EQ(c.formula, "\x03" "C40H120O20");
}

}  // namespace
