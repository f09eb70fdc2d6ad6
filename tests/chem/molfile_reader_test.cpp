/*
 * Feeds molfile text to read_structure and checks the header, atoms, bonds and property lines that
 * arrive in the MolStruct. A failure gives no structure and a code that tells which section broke
 * and how. The line at which the source stands afterwards matters as well, because the records and
 * data items of an SDFile are read from the same source in turn. Later tests cover property lines
 * that override the atom block, labels that replace an atom's symbol, and a mode that fills just
 * the header. The allocation failure hook has to be reset after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/mol_struct.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "tests/chem/structure_test_support.h"
#include "tests/test_support.h"

namespace {

using chem::MolAtom;
using chem::MolStruct;
using structure_test::fill_list;
using structure_test::StructurePtr;
using structure_test::text_lines;
using testing_support::LogCapture;

// Reads one structure from text held in a line list; *next receives the
// next line the source would hand out (empty at the end).
StructurePtr read(const std::string& text, int* error, std::string* next = nullptr, int* kcf = nullptr) {
  // List and source are local and end with this call, so whatever the source would deliver next
  // has to be fetched here, before returning.
  LineList list;
  fill_list(&list, text_lines(text));
  LineSource src = line_source_from_list(&list);
  // Takes the glycan flag when the caller does not ask for it.
  int flag = 0;
  StructurePtr m(chem::read_structure(&src, nullptr, nullptr, error, kcf ? kcf : &flag));
  if (next) {
    char line[256];
    *next = read_source_line(line, sizeof line, &src) ? line : "";
  }
  return m;
}

// Exactly three lines, the last one blank, so whatever a test appends begins with the counts line.
const std::string kHeader = "title\n  -TEST-  0101250000 2D\n\n";

// The second header line is cut by column, not by spaces: initials 2, program 8, date and time 10,
// dimension 2, scaling factors 2 and 10, energy 12, registry number 6. Only the columns can part
// "-12.34568123456" into the energy -12.34568 and the number 123456.
TEST(MolfileReader, HeaderCountsAtomsAndBonds) {
  const std::string text =
      "  Caffeine, sort of   \n"
      "JSChemDraw03132514253D 2   1.50000   -12.34568123456\n"
      "a comment\n"
      "  3  2  0  0  1  0  0  0  0  0999 V2000\n"
      "    1.2500   -0.5000    0.2500 CL  1  4  2  0  0  3  0  0  0  0  0  0\n"
      "    0.0000    0.0000    0.0000 N   0  3  0  0  0  0  0  0  0  0  0  0\n"
      "    2.0000    1.0000    0.0000 C   0 13  0  0  0 15  0  0  0  0  0  0\n"
      "  1  2  1  1  0  0  0\n"
      "  2  3  2  0  0  0  0\n"
      "M  END\n";
  int error = -1;
  auto m = read(text, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(m->szTitle, "Caffeine, sort of");
  EXPECT_STREQ(m->szUserInitials, "JS");
  EXPECT_STREQ(m->szProgramName, "ChemDraw");
  EXPECT_EQ(m->cMonth, 3);
  EXPECT_EQ(m->cDay, 13);
  EXPECT_EQ(m->cYear, 25);
  EXPECT_EQ(m->cHour, 14);
  EXPECT_EQ(m->cMinute, 25);
  EXPECT_STREQ(m->szDimensionalCode, "3D");
  EXPECT_EQ(m->nScalingFactor1, 2);
  EXPECT_DOUBLE_EQ(m->dScalingFactor2, 1.5);
  EXPECT_DOUBLE_EQ(m->dEnergy, -12.34568);
  EXPECT_EQ(m->lRegistryNumber, 123456);
  EXPECT_STREQ(m->szComment, "a comment");
  EXPECT_EQ(m->nNumAtoms, 3);
  EXPECT_EQ(m->nNumBonds, 2);
  EXPECT_EQ(m->cChiralFlag, 1);
  EXPECT_EQ(m->nNumPropertyLines, 999);
  EXPECT_STREQ(m->szVersion, "V2000");

  const MolAtom& cl = m->pAtoms[0];
  EXPECT_DOUBLE_EQ(cl.fX, 1.25);
  EXPECT_DOUBLE_EQ(cl.fY, -0.5);
  EXPECT_DOUBLE_EQ(cl.fZ, 0.25);
  EXPECT_STREQ(cl.szSymbol, "Cl");  // second letter lowered
  EXPECT_EQ(cl.cMassDiff, 1);
  EXPECT_EQ(cl.cCharge, 0);         // charge code 4: doublet radical
  EXPECT_EQ(cl.cRadical, 2);
  EXPECT_EQ(cl.cStereoParity, 2);
  EXPECT_EQ(cl.cValence, 3);
  // The charge column holds a code, so 3 means +1 here. Code 13 lies outside the codes that stand
  // for a charge and leaves the atom neutral.
  EXPECT_EQ(m->pAtoms[1].cCharge, 1);   // code 3
  EXPECT_EQ(m->pAtoms[2].cCharge, 0);   // code 13: none
  EXPECT_EQ(m->pAtoms[2].cValence, 15);

  // Bonds keep the file's atom numbers, which start at 1, whereas pAtoms is indexed from 0.
  EXPECT_EQ(m->pBonds[0].nAtom1, 1);
  EXPECT_EQ(m->pBonds[0].nAtom2, 2);
  EXPECT_EQ(m->pBonds[0].cType, 1);
  EXPECT_EQ(m->pBonds[0].cStereo, 1);
  EXPECT_EQ(m->pBonds[1].cType, 2);
}

TEST(MolfileReader, ChargeCodes) {
  // For codes 1 to 7 the charge is 4 minus the code: 1 gives 3 and 7 gives -3. Code 4 comes out as
  // 0 because it marks a radical, and codes outside that range give 0 as well.
  const int want[] = {0, 3, 2, 1, 0, -1, -2, -3, 0, 0, 0, 0};
  for (int code = 0; code <= 11; ++code) EXPECT_EQ(chem::charge_from_code(code), want[code]) << code;
  EXPECT_EQ(chem::charge_from_code(-1), 0);
  EXPECT_EQ(chem::charge_from_code(12), 0);
}

// The codes run in groups by section: counts in the 20s, atoms in the 30s, bonds in the 40s, stext
// in the 50s, properties in the 60s. Within the first three groups, a missing line, a line that is
// too long and a malformed one are told apart, as in 32, 33 and 34.
TEST(MolfileReader, DamagedInputGivesItsCode) {
  // Promises two atoms and one bond, so a case that leaves one out runs into a missing line.
  const std::string counts = "  2  1  0  0  0  0  0  0  0  0999 V2000\n";
  const std::string atoms =
      "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
      "    1.5000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n";
  const std::string bond = "  1  2  1  0  0  0  0\n";
  // 81 blanks, one character more than an 80-column line holds.
  const std::string too_long = std::string(81, ' ') + "\n";
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  // The cut at 70 characters keeps exactly the first atom line, 69 characters and its newline, so
  // it is the second atom that is missing. Bond ends must lie between 1 and the atom count, which
  // rules out 0, 3, -1 and a blank field here.
  const std::vector<Case> cases = {
      {"empty input", "", 11},
      {"one line", "title\n", 13},
      {"two lines", "title\nprogram\n", 17},
      {"item header of a mass spectrum", "> <MASS SPECTRUM>\n\n\n" + counts, 19},
      {"no counts line", kHeader, 21},
      {"counts line too long", kHeader + "  2  1" + too_long, 22},
      {"counts line malformed", kHeader + "  a  1  0\n", 23},
      {"negative atom count", kHeader + " -2  1  0  0  0  0  0  0  0  0999 V2000\n", 23},
      {"negative bond count", kHeader + "  2 -1  0  0  0  0  0  0  0  0999 V2000\n", 23},
      {"negative stext count", kHeader + "  2  1  0  0  0 -1  0  0  0  0999 V2000\n", 23},
      {"atom line missing", kHeader + counts + atoms.substr(0, 70), 32},
      {"atom line too long", kHeader + counts + too_long, 33},
      {"atom coordinate malformed", kHeader + counts + "    0.00x0    0.0000    0.0000 C   0  0\n", 34},
      {"atom without symbol", kHeader + counts + "    0.0000    0.0000    0.0000     0  0\n", 34},
      {"bond line missing", kHeader + counts + atoms, 42},
      {"bond line too long", kHeader + counts + atoms + too_long, 43},
      {"bond field malformed", kHeader + counts + atoms + "  1  x  1  0\n", 44},
      {"bond to atom 0", kHeader + counts + atoms + "  0  2  1  0\n", 44},
      {"bond to atom above the count", kHeader + counts + atoms + "  1  3  1  0\n", 44},
      {"bond to a negative atom", kHeader + counts + atoms + " -1  2  1  0\n", 44},
      {"bond with blank atom", kHeader + counts + atoms + "     2  1  0\n", 44},
      {"stext line missing", kHeader + "  2  1  0  0  0  1  0  0  0  0999 V2000\n" + atoms + bond + "stext\n", 51},
      {"stext line too long", kHeader + "  2  1  0  0  0  1  0  0  0  0999 V2000\n" + atoms + bond + too_long, 52},
      {"input ends before M  END", kHeader + counts + atoms + bond + "M  CHG  1   1   1\n", 62},
      {"property line too long", kHeader + counts + atoms + bond + "M  ZZZ" + too_long, 63},
  };
  for (const Case& c : cases) {
    int error = -1;
    auto m = read(c.text, &error);
    EXPECT_FALSE(m) << c.what;
    EXPECT_EQ(error, c.code) << c.what;
  }
}

TEST(MolfileReader, RecordEndIsNotReadAcross) {
  // A molfile cut short inside an SDFile: the reader stops at "$$$$" and
  // leaves it (and the next record) to the record reader.
  const std::string next_record = "$$$$\nnext\n  -TEST-\n\n  0  0  0  0  0  0  0  0  0  0999 V2000\nM  END\n";
  const std::string counts = "  2  1  0  0  0  0  0  0  0  0999 V2000\n";
  const std::string atom = "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n";
  struct Case {
    std::string text;
    int code;
  };
  // The record is cut in turn before the counts, an atom, a bond and "M  END", and the codes equal
  // those for input that simply ends there. In the last case the skip line asks for five lines but
  // two are left; counting on blindly would swallow the "$$$$" and two lines of the next record.
  for (const Case& c : std::vector<Case>{
           {kHeader + next_record, 21},
           {kHeader + counts + atom + next_record, 32},
           {kHeader + counts + atom + atom + next_record, 42},
           {kHeader + counts + atom + atom + "  1  2  1  0\n> <NAME>\nx\n\n" + next_record, 62},
           {kHeader + counts + atom + atom + "  1  2  1  0\nS  SKP  5\nA\nB\n" + next_record, 62},
       }) {
    int error = -1;
    std::string next;
    auto m = read(c.text, &error, &next);
    EXPECT_FALSE(m);
    EXPECT_EQ(error, c.code);
    // The delimiter must still be the next line delivered, or the record reader would miss where
    // the next molfile begins.
    EXPECT_EQ(next, "$$$$\n");
  }

  // The same from a file whose lines are recorded: the "$$$$" line is not
  // kept among the molfile's lines and is read again.
  testing_support::TempDir dir;
  const std::string path = dir.file("cut.sdf");
  testing_support::write_file(path, kHeader + counts + atom + next_record);
  TextFile* f = text_file_open(path.c_str(), "r");
  ASSERT_TRUE(f);
  LineList recorded;
  LineSource src = line_source_recording(f, &recorded);
  int error = 0;
  EXPECT_EQ(chem::read_structure(&src, nullptr, nullptr, &error, nullptr), nullptr);
  EXPECT_EQ(error, 32);
  // Three header lines, the counts line and one atom line; the delimiter that stopped the reader
  // is not among them.
  EXPECT_EQ(recorded.size(), 5u);
  char line[84];
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  EXPECT_STREQ(line, "$$$$\n");
  text_file_close(f);
}

TEST(MolfileReader, AllocationFailuresGiveTheirCodes) {
  // One atom and no bonds. Code 3 is expected all the same, so the bond array is allocated even
  // for a count of 0.
  const std::string text = kHeader + "  1  0  0  0  0  0  0  0  0  0999 V2000\n" +
                           "    0.0000    0.0000    0.0000 C   0  0\nM  END\n";
  for (int n = 0; n < 3; ++n) {
    // The hook is set before read() fills its line list, so the expected codes also rely on that
    // filling not using up a counted allocation.
    alloc_fail_after_for_test(n);
    int error = -1;
    auto m = read(text, &error);
    // Switched off before the checks, so that nothing after the read is affected by the hook.
    alloc_fail_after_for_test(-1);
    EXPECT_FALSE(m);
    EXPECT_EQ(error, n + 1);  // record, atoms, bonds
  }
}

TEST(MolfileReader, OldFileReadsItsPropertyCountOfLines) {
  // No version: the property line count says how many lines follow; no
  // "M  END" is needed.
  const std::string text = kHeader + "  1  0  0  0  0  0  0  0  0  0  0\n" +
                           "    0.0000    0.0000    0.0000 C   0  0\n" + "> <NAME>\n";
  // With a property count of 0, reading ends after the atom line and the item header stays in the
  // source. In the second text the count is 1, so exactly the charge line is read.
  int error = -1;
  std::string next;
  auto m = read(text, &error, &next);
  ASSERT_TRUE(m);
  EXPECT_STREQ(m->szVersion, "");
  EXPECT_EQ(next, "> <NAME>\n");

  const std::string with_charge = kHeader + "  1  0  0  0  0  0  0  0  0  0  1\n" +
                                  "    0.0000    0.0000    0.0000 N   0  0\n" + "M  CHG  1   1   1\n" + "> <NAME>\n";
  m = read(with_charge, &error, &next);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pAtoms[0].cCharge, 1);
  EXPECT_EQ(next, "> <NAME>\n");
}

TEST(MolfileReader, LongTitleIsCutAndReadingGoesOn) {
  // The title is 100 characters long and 80 are kept. The remaining 20 must be dropped with the
  // line, or they would be taken for the program line and shift everything after them.
  const std::string text = std::string(100, 'T') + "\n  -TEST-\n" + std::string(90, 'c') + "\n" +
                           "  0  0  0  0  0  0  0  0  0  0999 V2000\nM  END\n";
  int error = -1;
  auto m = read(text, &error);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(m->szTitle), std::string(80, 'T'));
  EXPECT_EQ(std::string(m->szComment), std::string(80, 'c'));
}

TEST(MolfileReader, EndLineWithTrailingTextIsRewritten) {
  const std::string text = kHeader + "  0  0  0  0  0  0  0  0  0  0999 V2000\nM  END   \n";
  LogCapture log(11);
  LineList list;
  fill_list(&list, text_lines(text));
  LineSource src = line_source_from_list(&list);
  int error = -1;
  StructurePtr m(chem::read_structure(&src, nullptr, nullptr, &error, nullptr));
  ASSERT_TRUE(m);
  // The correction is made in the list's stored line, so later users of the list see the short
  // form too.
  EXPECT_EQ(list.tail()->text, "M  END\n");
  EXPECT_NE(log.text().find("MOLfile line 'M  END   ' replaced with 'M  END'"), std::string::npos);
}

std::string two_atoms(const std::string& properties) {
  // Builds five atoms, C, C, N, D and O, with no bonds. The first carries charge code 3, that is
  // +1, so a test can see whether a property line has cleared the charges of the atom block.
  return kHeader + "  5  0  0  0  0  0  0  0  0  0999 V2000\n" +
         "    0.0000    0.0000    0.0000 C   0  3  0  0  0  0  0  0  0  0  0  0\n"
         "    1.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
         "    2.0000    0.0000    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0\n"
         "    3.0000    0.0000    0.0000 D   0  0  0  0  0  0  0  0  0  0  0  0\n"
         "    4.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n" +
         properties + "M  END\n";
}

TEST(MolfileReader, ChargeRadicalAndIsotopeLines) {
  int error = -1;
  // An entry for atom 9 of 5 makes the whole line count for nothing.
  auto m = read(two_atoms("M  CHG  2   2   1   9   1\n"), &error);
  ASSERT_TRUE(m);
  // The valid entry for atom 2 is dropped along with the bad one, and the refused line does not
  // clear the atom block either: atom 1 keeps its +1.
  EXPECT_EQ(m->pAtoms[0].cCharge, 1);
  EXPECT_EQ(m->pAtoms[1].cCharge, 0);

  // The first accepted line clears the atom block's charges once.
  m = read(two_atoms("M  CHG  1   2  -2\nM  CHG  1   3   1\nM  RAD  1   5   3\n"), &error);
  ASSERT_TRUE(m);
  // Atom 1 loses its +1 to the first line. Atom 2 keeps -2 through the second CHG line and the RAD
  // line, which shows that the clearing is not repeated.
  EXPECT_EQ(m->pAtoms[0].cCharge, 0);
  EXPECT_EQ(m->pAtoms[1].cCharge, -2);
  EXPECT_EQ(m->pAtoms[2].cCharge, 1);
  EXPECT_EQ(m->pAtoms[4].cRadical, 3);

  // Out-of-range values and bad counts are ignored.
  m = read(two_atoms("M  CHG  1   2  16\nM  RAD  1   2   4\nM  CHG  9   1   1\nM  CHG  0\nM  CHG  1   x   1\n"),
           &error);
  ASSERT_TRUE(m);
  // None of the five lines is accepted, so the +1 from the atom block survives; a line has to be
  // checked before it may clear anything.
  EXPECT_EQ(m->pAtoms[0].cCharge, 1);
  EXPECT_EQ(m->pAtoms[1].cCharge, 0);
  EXPECT_EQ(m->pAtoms[1].cRadical, 0);

  // Isotopes: within 19 of the nominal mass; D and T keep 0.
  m = read(two_atoms("M  ISO  3   1  13   2 200   4   2\nM  ISO  1   3  15\n"), &error);
  ASSERT_TRUE(m);
  // Stored as the difference from the nominal mass: 13 - 12 = 1 for carbon and 15 - 14 = 1 for
  // nitrogen. Mass 200 on carbon is too far off and stays 0, but unlike a wrong atom number it
  // does not void the rest of its line.
  EXPECT_EQ(m->pAtoms[0].cMassDiff, 1);
  EXPECT_EQ(m->pAtoms[1].cMassDiff, 0);
  EXPECT_EQ(m->pAtoms[2].cMassDiff, 1);
  EXPECT_EQ(m->pAtoms[3].cMassDiff, 0);
}

TEST(MolfileReader, AliasesGroupsAndSkippedLines) {
  LogCapture log(9);
  int error = -1;
  const std::string props =
      "A    3\n NH2+ \n"       // applied to atom 3
      "A    5\nCH3CH2\n"       // too long: logged, not applied
      "A    9\nnot an atom\n"  // atom 9 of 5: the next line is passed over
      "G    1\nM  CHG  1   1  -1\n"  // a group line takes the next line with it
      "V    1 text\n"
      "S  SKP  2\nM  CHG  1   2   2\nM  END\n"  // two lines passed over
      "M  RAD  1   2   2\n";
  auto m = read(two_atoms(props), &error);
  ASSERT_TRUE(m) << error;
  const MolAtom& n = m->pAtoms[2];
  // The alias is read without its surrounding blanks and split into symbol, hydrogen count and
  // charge.
  EXPECT_STREQ(n.szSymbol, "N");
  EXPECT_EQ(n.cNumH, 2);
  // This +1 comes from the alias and outlasts the later RAD line, which does clear the atom
  // block's charge on atom 1.
  EXPECT_EQ(n.cCharge, 1);
  EXPECT_EQ(n.cAliasCount, 1);
  EXPECT_EQ(n.uFlags, chem::kAtomAliasRecognised);
  EXPECT_STREQ(m->pAtoms[4].szSymbol, "O");
  EXPECT_EQ(m->pAtoms[4].cAliasCount, 0);
  // A value of -1 here would mean that the line after "G" had been read as a charge line.
  EXPECT_EQ(m->pAtoms[0].cCharge, 0);  // cleared by the RAD line
  EXPECT_EQ(m->pAtoms[1].cCharge, 0);
  // The RAD line stands after the skipped "M  END", so its effect proves that an end line inside a
  // skip block does not finish the molfile.
  EXPECT_EQ(m->pAtoms[1].cRadical, 2);
  EXPECT_NE(log.text().find("MOLfile atom alias 'CH3CH2' is too long"), std::string::npos);
}

// In the result, bit 0 means the label was resolved to an element and bit 1 that it is too long to
// be taken over. A label with neither, such as "Ph", is kept as the symbol without being
// recognised.
TEST(MolfileReader, AliasMarks) {
  struct Case {
    const char* text;
    const char* symbol;
    int num_h, charge, radical, mass_diff, result;
  };
  // Charge marks add up: "N+-2" is +1 and -2, giving -1. "+2" holds no symbol, so the charge is
  // set but the label is not recognised. D and T turn into H with a mass difference of 1 and 2,
  // and "Hg" is matched as a whole, not as H with something behind it.
  const std::vector<Case> cases = {
      {"NH2+", "N", 2, 1, 0, 0, 1},
      {"H2N", "N", 2, 0, 0, 0, 1},
      {"CH3", "C", 3, 0, 0, 0, 1},
      {"OH", "O", 1, 0, 0, 0, 1},
      {"HO-", "O", 1, -1, 0, 0, 1},
      {"+2", "", 0, 2, 0, 0, 0},
      {"N++", "N", 0, 2, 0, 0, 1},
      {"N+-2", "N", 0, -1, 0, 0, 1},
      {"O.", "O", 0, 0, 2, 0, 1},
      {"C^^", "C", 0, 0, 3, 0, 1},
      {"N:", "N", 0, 0, 1, 0, 1},
      {"D", "H", 0, 0, 0, 1, 1},
      {"T", "H", 0, 0, 0, 2, 1},
      {"H", "H", 0, 0, 0, 0, 1},
      {"Hg", "Hg", 0, 0, 0, 0, 1},
      {"Ph", "Ph", 0, 0, 0, 0, 0},
      {"CO2Et", "CO2Et", 0, 0, 0, 0, 0},
      {"COOH", "COOH", 0, 0, 0, 0, 0},
      {"Xx", "Xx", 0, 0, 0, 0, 0},
      {"CH2CH3", "CH2CH3", 0, 0, 0, 0, 2},  // 6 characters: bit 1
  };
  for (const Case& c : cases) {
    MolAtom a{};
    // Starts with a symbol that no case expects, so a label that failed to replace it would be
    // noticed. Two bytes include the terminator.
    std::memcpy(a.szSymbol, "A", 2);
    const int r = chem::parse_atom_label_marks(c.text, &a);
    EXPECT_EQ(std::string(a.szSymbol, strnlen(a.szSymbol, 6)), c.symbol) << c.text;
    EXPECT_EQ(a.cNumH, c.num_h) << c.text;
    EXPECT_EQ(a.cCharge, c.charge) << c.text;
    EXPECT_EQ(a.cRadical, c.radical) << c.text;
    EXPECT_EQ(a.cMassDiff, c.mass_diff) << c.text;
    EXPECT_EQ(a.cAliasCount, 1) << c.text;
    EXPECT_EQ(r, c.result) << c.text;
    // The flag on the atom must agree with bit 0 of the result for every label.
    EXPECT_EQ((a.uFlags & chem::kAtomAliasRecognised) != 0, (c.result & 1) != 0) << c.text;
  }
}

TEST(MolfileReader, HeaderOnlyReadsLinesWithoutStoring) {
  const std::string text = two_atoms("A    3\nNH2\nM  CHG  1   1   1\n") + "> <NAME>\n";
  LineList list;
  fill_list(&list, text_lines(text));
  LineSource src = line_source_from_list(&list);
  MolStruct header;
  int error = -1;
  // The caller's own record is filled and its address returned. It lives on the stack, so the
  // result is not handed to a StructurePtr, which would try to release it.
  EXPECT_EQ(chem::read_structure(&src, &header, nullptr, &error, nullptr), &header);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(header.nNumAtoms, 5);
  // Atoms are counted but not stored, so the header needs no arrays.
  EXPECT_EQ(header.pAtoms, nullptr);
  EXPECT_EQ(header.pBonds, nullptr);
  char line[84];
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  // All lines up to "M  END" are still consumed, including the one that belongs to the alias, so
  // the source stands at the first data item just as after a full read.
  EXPECT_STREQ(line, "> <NAME>\n");
}

}  // namespace
