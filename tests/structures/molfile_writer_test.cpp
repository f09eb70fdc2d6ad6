// The MOLfile writer: the drawing form written back as V2000 text and read
// again; aromatic bonds made alternating (with its step cap), isotopes,
// charges with radicals, aliases, stereo wedges, glycans, and every molfile
// of the mcule set written with its formula and InChIKey unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../chem/structure_test_support.h"
#include "../test_support.h"
#include "chem/inchi_key.h"
#include "structures/molfile_record.h"
#include "structures/molfile_writer.h"

using namespace structure_test;
using testing_support::count_of;
using testing_support::LogCapture;

namespace {

// Checks the MOLfile writer by round trips: molfile text is read into a drawing record, written as
// V2000 text, and the outcome compared with what was read. write_again does this in one call and
// returns a Written holding both formulas, the text and the record the writer filled. Tests that
// must alter the record first, or that start from a glycan, call the writer directly, and the step
// cap is tried on mark_alternating_bonds itself. Structure is compared by formula and InChIKey,
// layout by exact lines and fixed columns. The tests share no state apart from the data directory
// named here.
const std::string kData = MORVADEL_TEST_DATA;

// A molfile read into the drawing form and written again.
struct Written {
  // Starts at a value that is neither the 0 of success nor the -1 expected for an impossible ring,
  // so a result that was never set matches neither.
  int result = -99;
  std::string text;
  std::string formula_in, formula_out;
  uint32_t checksum = 0;
  // Owned by Written and filled by the writer as its destination record. The unique_ptr makes
  // Written movable but not copyable.
  std::unique_ptr<chem::CtRecord> ct = std::make_unique<chem::CtRecord>();
};

// formula_in comes from reading the input, formula_out from the record the writer fills, so
// comparing them covers the writer's own work. A failed read is reported but does not stop the
// function; the writer is still called and the caller sees its result.
Written write_again(const std::string& molfile, long id = 0, unsigned long cas = 0, const char* names = "") {
  Written w;
  Converted c = convert_text(molfile);
  EXPECT_EQ(c.ct_result, 0) << molfile;
  w.formula_in = c.formula;
  LineList out;
  w.result = structures::structure_to_molfile(c.ct.get(), id, cas, names, "", &out, w.ct.get(), &w.checksum, 0, 5);
  w.text = list_text(out);
  w.formula_out = w.ct->szFormula;
  return w;
}

// Returns the bond block, one string per bond. The text is parsed again only to learn the atom and
// bond counts. Three header lines and the counts line come first, so atoms start at index 4 and
// bonds follow them: with benzene's 6 atoms the first bond is lines[10]. The text must be a
// complete molfile that can be read back.
std::vector<std::string> bond_lines(const std::string& text) {
  const auto lines = text_lines(text);
  Converted c = convert_text(text);
  std::vector<std::string> bonds;
  for (int i = 0; i < c.structure->nNumBonds; ++i) bonds.push_back(lines[4 + c.structure->nNumAtoms + i]);
  return bonds;
}

// A hexagon with sides of about 1.4 whose six bonds all have type 4, aromatic, so the writer has
// to choose where the double bonds go.
std::string benzene() {
  return molfile({{"C", 0, 1.4}, {"C", 1.21, 0.7}, {"C", 1.21, -0.7}, {"C", 0, -1.4}, {"C", -1.21, -0.7},
                  {"C", -1.21, 0.7}},
                 {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {6, 1, 4}});
}

TEST(MolfileWriter, BenzeneAromaticBondsBecomeAlternating) {
  const Written w = write_again(benzene(), 7, 71432, "Benzene $$ Benzol");
  ASSERT_EQ(w.result, 0) << w.text;
  EXPECT_EQ(w.formula_out, w.formula_in);
  EXPECT_EQ(w.formula_out, "C6H6");
  int doubles = 0, singles = 0;
  for (const std::string& b : bond_lines(w.text)) {
    // Bond lines have fixed columns of three: first atom at 0, second at 3, type at 6, stereo at
    // 9. Cutting by column also works for three-digit atom numbers, which leave no space between
    // fields.
    const int type = std::stoi(b.substr(6, 3));
    doubles += type == 2;
    singles += type == 1;
  }
  // Six ring carbons with one double bond at each carbon need 6 / 2 = 3 double bonds, which leaves
  // 3 single ones.
  EXPECT_EQ(doubles, 3);
  EXPECT_EQ(singles, 3);
  const auto lines = text_lines(w.text);
  // Of the names passed in, only the part before " $$ " becomes the title line.
  EXPECT_EQ(lines[0], "Benzene\n");
  // The whole line is compared, so nothing in it may depend on when the test runs.
  EXPECT_EQ(lines[1], "-MORVADEL-05049912252D 1   1.0         0.0         0\n");
  EXPECT_EQ(lines[2], "CAS rn = 71432, Spec ID = 7\n");
  EXPECT_EQ(lines[3], "  6  6  0  0  0  0  0  0  0  0  1 V2000\n");
  EXPECT_EQ(lines.back(), "$$$$\n");
  EXPECT_EQ(lines[lines.size() - 2], "M  END\n");
  // The checksum handed back must be the one computed from the destination record, not from the
  // record that was read.
  EXPECT_EQ(w.checksum, structures::structure_checksum(w.ct.get()));
}

// The atom block has a single code for charge and radical. It can hold +1 (code 3) or a lone
// doublet radical (code 4), but not both at once and not +4, so those cases need property lines.
// In the nitrogen line the later 4 is the valence: one bond and three hydrogens.
TEST(MolfileWriter, IsotopesChargesRadicalsAndAliases) {
  struct Case {
    const char* what;
    std::string molfile;
    std::vector<std::string> wanted;  // lines the text must hold
  };
  const Case cases[] = {
      {"deuterium: H with mass difference 1 and an ISO entry of 2",
       molfile({{"C"}, {"O", 1.3, 0.75}, {"H", 2.6, 0, 0, 0, 1}}, {{1, 2}, {2, 3}}),
       {" H   1  0  0     0  1  0  0  0  0\n", "M  ISO  1   3   2\n"}},
      {"charged radical carbon: charge code 0, CHG and RAD lines",
       molfile({{"C"}, {"C", 1.3, 0.75}}, {{1, 2}}, "M  CHG  1   2   1\nM  RAD  1   2   2\n"),
       {"M  CHG  1   2   1\n", "M  RAD  1   2   2\n"}},
      {"doublet radical alone: charge code 4", molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}}, "M  RAD  1   2   2\n"),
       {" O   0  4  0     0  1  0  0  0  0\n"}},
      {"charge +1 in the atom block", molfile({{"C"}, {"N", 1.3, 0.75, 3}}, {{1, 2}}),
       {" N   0  3  0     0  4  0  0  0  0\n"}},
      {"charge +4: property lines", molfile({{"C"}, {"C", 1.3, 0.75}}, {{1, 2}}, "M  CHG  1   2   4\n"),
       {"M  CHG  1   2   4\n"}},
  };
  for (const Case& c : cases) {
    const Written w = write_again(c.molfile);
    ASSERT_EQ(w.result, 0) << c.what << "\n" << w.text;
    EXPECT_EQ(w.formula_out, w.formula_in) << c.what;
    // Exactly one match is wanted: a missing line fails, and so does an entry written twice.
    for (const std::string& line : c.wanted) EXPECT_EQ(count_of(w.text, line), 1) << c.what << ": " << line << w.text;
  }
}

TEST(MolfileWriter, AnAliasIsWrittenAsCarbonWithItsAliasLines) {
  // A drawing whose label "Ph" is no element.
  Converted c = convert_text(molfile({{"C"}, {"C", 1.3, 0.75}}, {{1, 2}}));
  ASSERT_EQ(c.ct_result, 0);
  chem::CtRecord& ct = *c.ct;
  // The label takes the coordinates and the index of point 1, the second carbon. Points count from
  // 0 and atoms in the text from 1, hence "A  2" below. nLabels is the free slot, so it is raised
  // only after the slot is filled.
  ct.anLabelX[ct.nLabels] = ct.anPointX[1];
  ct.anLabelY[ct.nLabels] = ct.anPointY[1];
  ct.abLabelPoint[ct.nLabels] = 1;
  // Three bytes: the two letters and the terminating zero.
  std::memcpy(ct.aszLabel[ct.nLabels], "Ph", 3);
  ++ct.nLabels;
  LineList out;
  auto dest = std::make_unique<chem::CtRecord>();
  LogCapture log(9);
  structures::structure_to_molfile(&ct, 0, 0, "", "", &out, dest.get(), nullptr, 0, 0);
  const std::string text = list_text(out);
  EXPECT_EQ(count_of(text, " C   0  0  0"), 2) << text;
  EXPECT_EQ(count_of(text, "A  2\nPh\n"), 1) << text;
  // The 3 before V2000 counts the property lines: "A  2", "Ph" and "M  END". Plain benzene has
  // only the last one and shows 1 there.
  EXPECT_EQ(count_of(text, "  2  1  0  0  0  0  0  0  0  0  3 V2000\n"), 1) << text;
}

TEST(MolfileWriter, NineChargesGiveTwoChargeLines) {
  // Eight chloride ions beside a charged radical carbon, which makes every
  // charge go into property lines: nine entries, 8 on the first line.
  std::string text = "ions\n  -TEST-\n\n 10  1  0  0  0  0  0  0  0  0999 V2000\n";
  char line[128];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f Cl  0  0  0  0  0  0\n", 2.0 * i, 0.0, 0.0);
    text += line;
  }
  // Atoms 9 and 10, the carbon pair; the chlorides are atoms 1 to 8. Atom 10 receives both the
  // charge and the radical.
  text += "    0.0000    3.0000    0.0000 C   0  0  0  0  0  0\n";
  text += "    1.3000    3.7500    0.0000 C   0  0  0  0  0  0\n";
  text += "  9 10  1  0\nM  CHG  8   1  -1   2  -1   3  -1   4  -1   5  -1   6  -1   7  -1   8  -1\n";
  text += "M  CHG  1  10   1\nM  RAD  1  10   2\nM  END\n";
  const Written w = write_again(text);
  ASSERT_EQ(w.result, 0) << w.text;
  const size_t first = w.text.find("M  CHG  8 ");
  ASSERT_NE(first, std::string::npos) << w.text;
  // The second charge line has to start right after the newline that ends the first, with no other
  // property line between them.
  EXPECT_EQ(w.text.find("M  CHG  1 "), w.text.find('\n', first) + 1) << w.text;
  EXPECT_EQ(count_of(w.text, "M  CHG"), 2);
  EXPECT_EQ(w.formula_out, w.formula_in);
}

TEST(MolfileWriter, WedgesStartAtTheirAtom) {
  // The wedge drawn from the higher-numbered atom to the carbon starts at
  // that atom again after writing; the InChIKey is unchanged.
  const std::string up =
      molfile({{"F", 1.3, 0.75}, {"Cl", -1.3, 0.75}, {"Br", 0, -1.5}, {"C"}}, {{4, 1}, {4, 2}, {4, 3, 1, 1}});
  const Written w = write_again(up);
  ASSERT_EQ(w.result, 0) << w.text;
  int wedges = 0;
  const auto lines = text_lines(w.text);
  for (const std::string& b : bond_lines(w.text)) {
    if (b.substr(9, 3) != "  1") continue;
    ++wedges;
    // Atom n stands at index 3 + n, because atom 1 is at index 4. The carbon is looked up by the
    // number in the bond line, so the test does not rely on the atoms keeping their input order.
    // Columns 31 to 33 hold the element symbol, after three coordinates of ten characters and a
    // space.
    const std::string& from = lines[3 + static_cast<size_t>(std::stoi(b.substr(0, 3)))];
    EXPECT_EQ(from.substr(31, 3), "C  ") << w.text;  // the wedge starts at the carbon
  }
  EXPECT_EQ(wedges, 1);
  // An InChIKey has 27 characters, plus one for the terminating zero.
  char k1[28], k2[28];
  chem::make_inchikey(k1, 28, up.c_str(), 0, nullptr, 0);
  chem::make_inchikey(k2, 28, w.text.c_str(), 0, nullptr, 0);
  EXPECT_STREQ(k1, k2);
}

TEST(MolfileWriter, TwoFragmentsAreReported) {
  LogCapture log(9);
  const Written w = write_again(molfile({{"C"}, {"O", 1.3, 0.75}, {"Na", 4, 0}}, {{1, 2}}));
  // Disconnected parts cause a log message, not a failure: the result stays 0 and both parts are
  // written.
  ASSERT_EQ(w.result, 0);
  EXPECT_EQ(w.ct->nComponents, 2);
  EXPECT_NE(log.text().find("Structure is made out of 2 disconnected parts\n"), std::string::npos) << log.text();
}

TEST(MolfileWriter, AlternatingBondsGiveUpAtTheStepCapOrWhenImpossible) {
  // Naphthalene needs a few steps; a cap of 2 stops the search.
  Converted c = convert_text(molfile({{"C", 0, 1.4},  {"C", 1.21, 0.7}, {"C", 1.21, -0.7}, {"C", 0, -1.4},
                                      {"C", -1.21, -0.7}, {"C", -1.21, 0.7}, {"C", 2.42, 1.4}, {"C", 3.63, 0.7},
                                      {"C", 3.63, -0.7}, {"C", 2.42, -1.4}},
                                     {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {6, 1, 4}, {2, 7, 4},
                                      {7, 8, 4}, {8, 9, 4}, {9, 10, 4}, {10, 3, 4}}));
  ASSERT_EQ(c.formula, "C10H8");
  // A working copy of the used table entries, with a second copy kept to show whether the failed
  // search changed anything.
  std::vector<chem::CtAtom> table(c.table.begin(), c.table.begin() + c.num_atoms);
  const std::vector<chem::CtAtom> before = table;
  {
    LogCapture log(9);
    EXPECT_EQ(structures::mark_alternating_bonds(table.data(), c.num_atoms, 2), 0);
    EXPECT_NE(log.text().find("mark_alternating_bonds: Cannot make alt path."), std::string::npos);
    EXPECT_NE(log.text().find("mark_alternating_bonds: Could not set alternating bonds."), std::string::npos);
    EXPECT_EQ(std::memcmp(table.data(), before.data(), table.size() * sizeof(chem::CtAtom)), 0);
  }
  // Runs on the same table as the capped call, without passing a cap. It can succeed only because
  // the failed attempt left the aromatic bonds as they were.
  EXPECT_EQ(structures::mark_alternating_bonds(table.data(), c.num_atoms), 1);

  // A large system that has no assignment at all (a ring of 125 aromatic
  // carbons) ends at once.
  std::vector<AtomSpec> ring;
  std::vector<BondSpec> bonds;
  // The count must be odd. A double bond uses up two carbons, so 62 of them cover 124 and one
  // carbon is left over, whatever the search tries. The radius of 30 gives sides of about 1.5.
  const int n = 125;
  for (int i = 0; i < n; ++i) ring.push_back({"C", 30 * std::cos(6.283185307 * i / n), 30 * std::sin(6.283185307 * i / n)});
  // The remainder closes the ring: for i = 124 the bond runs from atom 125 back to atom 1.
  for (int i = 0; i < n; ++i) bonds.push_back({i + 1, (i + 1) % n + 1, 4});
  std::string big = "ring\n  -TEST-\n\n";
  char line[128];
  // With n = 125 the two counts fill their columns and print as "125125"; the reader has to split
  // them by width.
  std::snprintf(line, sizeof line, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", n, n);
  big += line;
  for (const AtomSpec& a : ring) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f C   0  0  0  0  0  0\n", a.x, a.y, 0.0);
    big += line;
  }
  for (const BondSpec& b : bonds) {
    std::snprintf(line, sizeof line, "%3d%3d%3d  0\n", b.a, b.b, b.type);
    big += line;
  }
  big += "M  END\n";
  LogCapture log(9);
  const Written w = write_again(big);
  // write_again also expects the read to succeed, so this -1 comes from the writer and not from a
  // rejected input.
  EXPECT_EQ(w.result, -1);
  EXPECT_NE(log.text().find("Cannot make alt path."), std::string::npos);
}

// The aromatic-ring fixture (tests/data/sdf/make_aromatic_rings.sh names the
// commands): per aromatic record, the formula that Open Babel gives the
// molecule with single and double bonds, its InChIKey from inchi_main, and
// inchi_main's key of the aromatic record itself ("-": none).
struct AromaticRing {
  std::string text;
  std::string formula, kekule_key, aromatic_key;
};
// Pairs the two fixture files by position: line i of the text file describes record i of the SDF
// file, so both must keep the same order. The text of a record is cut after "M  END", which drops
// the SDF data fields.
std::vector<AromaticRing> aromatic_rings() {
  std::vector<AromaticRing> rings;
  for (const auto& record : read_sdf_records(kData + "/sdf/aromatic_rings.sdf")) {
    AromaticRing r;
    for (const std::string& l : record) {
      r.text += l;
      if (l.compare(0, 6, "M  END") == 0) break;
    }
    rings.push_back(r);
  }
  size_t i = 0;
  for (const std::string& line : text_lines(testing_support::read_file(kData + "/sdf/aromatic_rings.txt"))) {
    char formula[64], smiles[128], kekule[64], aromatic[64];
    // The leading number is skipped and not counted, so a complete line gives 4. The SMILES is
    // read only to reach the keys behind it. The widths keep one byte of each buffer for the
    // terminating zero.
    if (i < rings.size() && std::sscanf(line.c_str(), "%*d %63s %127s %63s %63s", formula, smiles, kekule, aromatic) == 4) {
      rings[i].formula = formula;
      rings[i].kekule_key = kekule;
      rings[i].aromatic_key = aromatic;
    }
    // Also advances past a line that did not parse, so later lines stay with their records. The
    // skipped record keeps an empty formula, which the test refuses.
    ++i;
  }
  return rings;
}

// Aromatic bonds written as single and double bonds give the molecule
// that was read: the same formula and the InChIKey of the molecule drawn
// with single and double bonds, every atom keeping its hydrogens (furan's
// oxygen, thiophene's sulfur, a ring carbonyl, an N-methyl or N-H nitrogen).
// A ring whose pyrrole-type nitrogen has no hydrogen atom is ambiguous:
// no assignment keeps it, and the writer says so instead of writing another
// compound.
TEST(MolfileWriter, AromaticRingsAreWrittenAsTheMoleculesRead) {
  const std::vector<AromaticRing> rings = aromatic_rings();
  ASSERT_EQ(rings.size(), 26u);
  for (size_t i = 0; i < rings.size(); ++i) {
    const AromaticRing& r = rings[i];
    SCOPED_TRACE(text_lines(r.text)[0] + " (record " + std::to_string(i + 1) + ")");
    ASSERT_FALSE(r.formula.empty());
    const Written w = write_again(r.text);
    // Records marked this way must be refused by the writer, so there is no text to compare.
    if (r.aromatic_key == "-") {
      EXPECT_NE(w.result, 0);
      continue;
    }
    ASSERT_EQ(w.result, 0) << w.text;
    EXPECT_EQ(w.formula_out, r.formula);
    // No bond of type 4 may remain; a ring copied through as aromatic would otherwise go unnoticed
    // by the formula check.
    for (const std::string& bond : bond_lines(w.text)) EXPECT_NE(bond.substr(6, 3), "  4") << bond;
    char key[chem::kInchiKeySize];
    chem::make_inchikey(key, sizeof key, w.text.c_str(), chem::kStereoNone, nullptr, 0);
    EXPECT_EQ(std::string(key), r.kekule_key) << w.text;
  }
}

TEST(MolfileWriter, AGlycanIsWrittenAsKcfInAPseudoMolfile) {
  LineList in;
  fill_list(&in, text_lines(testing_support::read_file(kData + "/kcf/G00024.glycan")));
  LineSource src = line_source_from_list(&in);
  auto ct = std::make_unique<chem::CtRecord>();
  // error starts at -1 and kcf at 0, the opposite of what is expected, so a read that sets neither
  // fails.
  int error = -1, kcf = 0;
  const JobOptionWords words{{0, 0}};
  structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, nullptr, 0, &error, 0, 0, &words, &kcf, nullptr);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(kcf, 1);
  LineList out;
  auto dest = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(structures::structure_to_molfile(ct.get(), 0, 0, "G00024", "", &out, dest.get(), nullptr, 0, 0), 0);
  const auto lines = text_lines(list_text(out));
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0], "G00024\n");
  EXPECT_EQ(lines[1], "  -VORNMS-12099911132D 1   1.0         0.0          \n");
  // No atoms and no bonds: the glycan is carried entirely by the skipped lines that follow.
  EXPECT_EQ(lines[3], "  0  0  0  0  0  0  0  0  0  0999 V2000\n");
  // An edge takes two segment points, hence the division by 2.
  const int residues = ct->nLabels, edges = ct->nSegPoints / 2;
  // The number after SKP is how many lines follow as KCF text: one per residue, one per edge, and
  // four for ENTRY, NODE, EDGE and "///". It is padded to three columns; 5 residues and 4 edges
  // give 13, written "S  SKP 13".
  EXPECT_EQ(lines[4], "S  SKP" + std::string(residues + edges + 4 < 10 ? "  " : " ") +
                          std::to_string(residues + edges + 4) + "\n");
  EXPECT_EQ(lines[5], "ENTRY \tG00024 \tGlycan\n");
  EXPECT_EQ(lines[6], "NODE  \t" + std::to_string(residues) + "\n");
  EXPECT_EQ(lines[lines.size() - 3], "///\n");
  EXPECT_EQ(lines[lines.size() - 2], "M  END\n");
  // The pseudo-MOLfile reads back as the same glycan.
  LineSource back = line_source_from_list(&out);
  auto again = std::make_unique<chem::CtRecord>();
  structures::read_molfile_struct(&back, 0, again.get(), nullptr, 0, nullptr, 0, &error, 0, 0, &words, &kcf, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(again->nLabels, residues);
  EXPECT_EQ(again->nSegPoints, ct->nSegPoints);
}

// Counts matches and collects differences in one report instead of stopping at the first, so a
// single run names the records that changed. A record that could not be written is left out of the
// formula and key comparison, which is why those totals are measured against written, and written
// against 2000.
TEST(MolfileWriter, EveryMculeMolfileKeepsItsFormulaAndInchiKey) {
  const auto records = read_sdf_records(kData + "/sdf/mcule.sdf.gz");
  ASSERT_EQ(records.size(), 2000u);
  int written = 0, same_formula = 0, same_key = 0;
  std::string report;
  for (const auto& record : records) {
    std::string molfile;
    for (const std::string& l : record) {
      molfile += l;
      if (l.compare(0, 6, "M  END") == 0) break;
    }
    Written w = write_again(molfile);
    if (w.result != 0) {
      report += "not written: " + record[0];
      continue;
    }
    ++written;
    if (w.formula_out == w.formula_in) ++same_formula;
    char k1[28], k2[28];
    chem::make_inchikey(k1, 28, molfile.c_str(), 0, nullptr, 0);
    chem::make_inchikey(k2, 28, w.text.c_str(), 0, nullptr, 0);
    if (std::strcmp(k1, k2) == 0)
      ++same_key;
    else
      report += std::string(k1) + " -> " + k2 + "\n";
  }
  EXPECT_EQ(written, 2000) << report;
  EXPECT_EQ(same_formula, written);
  EXPECT_EQ(same_key, written) << report;
}

}  // namespace
