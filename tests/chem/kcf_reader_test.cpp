/*
 * Checks how KEGG glycan entries are read, whether they stand alone or sit inside the skip block
 * of a molfile. Text goes through a LineSource, backed by a file or a line list, into
 * read_structure; the resulting MolStruct is then turned into a CtRecord by molfile_to_ct, from
 * which e_extract_ct takes the atoms. The line parsers are also called on their own, and damaged
 * copies of one small glycan pin the error code of each failure. The allocation tests switch on a
 * failure hook that has to be switched off again before other code allocates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/atom_table.h"
#include "chem/element_valences.h"
#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "tests/chem/structure_test_support.h"
#include "tests/test_support.h"

namespace {

using chem::MolStruct;
using structure_test::fill_list;
using structure_test::StructurePtr;
using structure_test::text_lines;

// Nine lines, and the tests below rely on both the count and the places: 0 ENTRY, 1 NODE, 2 to 4
// the nodes, 5 EDGE, 6 and 7 the edges, 8 the terminator. Adding a line here shifts the indexes
// given to with_line and first_lines, as well as the budgets and skip counts.
const std::string kGlycan =
    "ENTRY       G00001                      Glycan\n"
    "NODE        3\n"
    "            1   GlcNAc     0     0\n"
    "            2   Gal      -10     2\n"
    "            3   Fuc      -10    -2\n"
    "EDGE        2\n"
    "            1     2:b1    1:4\n"
    "            2     3:a1    1:3\n"
    "///\n";

// The length is bounded at 6 so that the read does not depend on a terminator when a name such as
// GalNAc uses all six characters.
std::string name_of(const chem::MolAtom& a) { return std::string(a.szSymbol, strnlen(a.szSymbol, 6)); }

TEST(KcfReader, KeggEntryFileReadsWithItsNodesAndEdges) {
  // A KEGG glycan entry: ENTRY, other sections, NODE, EDGE, "///".
  const std::string path = std::string(MORVADEL_TEST_DATA) + "/kcf/G00024.glycan";
  const std::string text = testing_support::read_file(path);
  TextFile* f = text_file_open(path.c_str(), "r");
  ASSERT_TRUE(f);
  LineSource src = line_source_from_file(f);
  auto ct = std::make_unique<chem::CtRecord>();
  int error = -1, kcf = 0;
  StructurePtr m(chem::read_structure(&src, nullptr, ct.get(), &error, &kcf));
  ASSERT_TRUE(m) << error;
  // Set to 1 for an entry that stands alone; a glycan inside a molfile leaves it at 0.
  EXPECT_EQ(kcf, 1);
  EXPECT_STREQ(m->szTitle, "G00024");
  EXPECT_STREQ(m->szComment, chem::kGlycanComment);
  // Lines and bytes cover the whole entry, including the sections that add nothing to the
  // structure, so both must match the file's totals.
  EXPECT_EQ(m->nKcfLines, static_cast<int>(text_lines(text).size()));
  EXPECT_EQ(m->nKcfBytes, static_cast<int>(text.size()));
  EXPECT_EQ(m->KcfStart.offset, 0);
  EXPECT_EQ(m->bGlycanInSkp, 0);

  // NODE        3
  //             1   Ser/Thr     8     0
  //             2   GalNAc     -1     0
  //             3   Gal        -9     0
  ASSERT_EQ(m->nNumAtoms, 3);
  EXPECT_EQ(name_of(m->pAtoms[0]), "Ser/Th");  // the first 6 characters
  EXPECT_EQ(name_of(m->pAtoms[1]), "GalNAc");
  EXPECT_EQ(name_of(m->pAtoms[2]), "Gal");
  EXPECT_DOUBLE_EQ(m->pAtoms[0].fX, 8);
  EXPECT_DOUBLE_EQ(m->pAtoms[1].fX, -1);
  EXPECT_DOUBLE_EQ(m->pAtoms[2].fX, -9);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(m->pAtoms[i].fY, 0);
  // The whole residue names, in slots of 254 / 3 = 84 labels each.
  EXPECT_EQ(ct->bResidueSlots, 84);
  // Residue k starts at label k * 84, hence 0, 84 and 168, and its name is read as one string from
  // there. This keeps "Ser/Thr" whole although the atom's symbol holds just "Ser/Th".
  EXPECT_STREQ(&ct->aszLabel[0][0], "Ser/Thr");
  EXPECT_STREQ(&ct->aszLabel[84][0], "GalNAc");
  EXPECT_STREQ(&ct->aszLabel[168][0], "Gal");

  // EDGE        2
  //             1     2:a1    1
  //             2     3:b1    2:3
  ASSERT_EQ(m->nNumBonds, 2);
  // Nodes become bonds in the order the edge line names them, so "2:a1 1" runs from atom 2 to atom
  // 1, counted from 1.
  EXPECT_EQ(m->pBonds[0].nAtom1, 2);
  EXPECT_EQ(m->pBonds[0].nAtom2, 1);
  EXPECT_EQ(m->pBonds[0].cType, 1);  // 'a'
  // The stereo byte packs the two linkage positions, the first in the high four bits and the
  // second in the low four. "2:a1 1" gives 1 and none, 0x10; "3:b1 2:3" gives 1 and 3, 0x13. The
  // cast keeps the comparison unsigned.
  EXPECT_EQ(static_cast<uint8_t>(m->pBonds[0].cStereo), 0x10);
  EXPECT_EQ(m->pBonds[1].nAtom1, 3);
  EXPECT_EQ(m->pBonds[1].nAtom2, 2);
  EXPECT_EQ(m->pBonds[1].cType, 2);  // 'b'
  EXPECT_EQ(static_cast<uint8_t>(m->pBonds[1].cStereo), 0x13);
  text_file_close(f);

  // In the drawing: two segments carrying anomer and positions, three
  // residue labels, glycan flags and the KCF line count as scale code.
  char comment[81], title[81];
  JobOptionWords words{};
  ASSERT_EQ(chem::molfile_to_ct(ct.get(), comment, sizeof comment, title, sizeof title, m.get(), 5, &words), 0);
  EXPECT_STREQ(title, "G00024");
  EXPECT_EQ(ct->bKindFlags, chem::kCtGlycan);
  EXPECT_EQ(ct->uScaleCode, m->nKcfLines);
  // Two segments with two ends each make four entries, so the shared middle residue is counted
  // twice here.
  EXPECT_EQ(ct->nSegPoints, 4);
  EXPECT_EQ(ct->nPoints, 4);
  EXPECT_EQ(ct->abSegType[0], 1);
  EXPECT_EQ(static_cast<uint8_t>(ct->acSegStereo[1]), 0x13);
  EXPECT_EQ(ct->nLabels, 3);
  // Points are numbered as the bonds first mention their atoms. Bond 2-1 places GalNAc as point 0
  // and Ser/Thr as point 1, then bond 3-2 adds Gal as point 2.
  EXPECT_EQ(ct->abLabelPoint[0], 1);  // Ser/Thr is first placed as point 1
  EXPECT_EQ(ct->abLabelPoint[1], 0);
  EXPECT_EQ(ct->abLabelPoint[2], 2);

  // Extraction follows point order, so entry 0 is GalNAc, the middle residue with two neighbours,
  // and not the first node of the file. The table has room for 8, and the return value is the
  // number filled.
  std::vector<chem::CtAtom> table(8);
  EXPECT_EQ(chem::e_extract_ct(ct.get(), table.data(), 8), 3);
  EXPECT_EQ(std::string(table[0].name, 6), std::string("GalNAc"));
  EXPECT_EQ(table[0].element_row, chem::kNoAtomType);
  EXPECT_EQ(table[0].num_neighbours, 2);
}

TEST(KcfReader, LineForms) {
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY       G00024                      Glycan"), 1);
  // The closing word matches in either case and may be followed by white space and line ends. It
  // must be a whole word, which is why "Glycans" and "xGlycan" fail below.
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY  G1  GLYCAN \r\n"), 1);
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY  G1  Glycans"), 0);
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY  G1 xGlycan"), 0);
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY Glycan"), 0);  // no white space in column 7
  EXPECT_EQ(chem::is_kcf_entry_header("ENTRY"), 0);

  long n = 0;
  EXPECT_EQ(chem::is_kcf_node_header("NODE        3", &n), 2);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(chem::is_kcf_node_header("NODE\t12  \n", &n), 2);
  EXPECT_EQ(n, 12);
  // A header needs a positive count and nothing after it. The output pointer may be left out, as
  // here.
  EXPECT_EQ(chem::is_kcf_node_header("NODE 0"), 0);
  EXPECT_EQ(chem::is_kcf_node_header("NODE 3 x"), 0);
  EXPECT_EQ(chem::is_kcf_node_header("NODES 3"), 0);
  EXPECT_EQ(chem::is_kcf_edge_header("EDGE 2", &n), 8);
  EXPECT_EQ(chem::is_kcf_edge_header("NODE 2"), 0);
  EXPECT_EQ(chem::is_kcf_terminator("///  \r\n"), 32);
  EXPECT_EQ(chem::is_kcf_terminator("//"), 0);
  EXPECT_EQ(chem::is_kcf_terminator("/// x"), 0);

  chem::KcfNode node;
  EXPECT_EQ(chem::parse_kcf_node_line("   1   Ser/Thr     8.5   -0.25", &node), 4);
  EXPECT_EQ(node.number, 1);
  EXPECT_STREQ(node.name, "Ser/Thr");
  EXPECT_DOUBLE_EQ(node.x, 8.5);
  EXPECT_DOUBLE_EQ(node.y, -0.25);
  EXPECT_EQ(chem::parse_kcf_node_line("   1   8   0"), 0);  // no residue name
  EXPECT_EQ(chem::parse_kcf_node_line("1   Glc   8   0"), 0);  // no white space first
  EXPECT_EQ(chem::parse_kcf_node_line("   0   Glc   8   0"), 0);
  EXPECT_EQ(chem::parse_kcf_node_line("   1   Glc   8"), 0);
  // strtod would accept "nan", so a coordinate needs more than a successful conversion to pass.
  EXPECT_EQ(chem::parse_kcf_node_line("   1   Glc   nan   0"), 0);
  EXPECT_EQ(chem::parse_kcf_node_line("   1   Glc   8   0  x"), 0);

  chem::KcfEdge edge;
  // Each end is a node number with an optional colon part. The anomer is 1 for 'a', 2 for 'b' and
  // 0 when absent, and a position that is not given is also 0.
  EXPECT_EQ(chem::parse_kcf_edge_line("   1     3:b1    2:3", &edge), 16);
  EXPECT_EQ(edge.node1, 3);
  EXPECT_EQ(edge.anomer, 2);
  EXPECT_EQ(edge.position1, 1);
  EXPECT_EQ(edge.node2, 2);
  EXPECT_EQ(edge.position2, 3);
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     3    2", &edge), 16);
  EXPECT_EQ(edge.anomer, 0);
  EXPECT_EQ(edge.position1, 0);
  // A colon with nothing behind it is accepted. The lines below are refused for a position of two
  // digits, node 0, a capital anomer letter and a character that is neither anomer nor digit.
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     3:    2:", &edge), 16);
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     3:a12 2"), 0);
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     0     2"), 0);
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     3:A1  2"), 0);
  EXPECT_EQ(chem::parse_kcf_edge_line("   2     3     2:-"), 0);
}

// Replaces the text of line k (0-based) of the glycan.
std::string with_line(size_t k, const std::string& line) {
  // The split lines keep their newlines, since they are joined again without a separator. A
  // replacement line must therefore bring its own.
  auto lines = text_lines(kGlycan);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += i == k ? line : lines[i];
  return text;
}

// Cuts the glycan after n lines to imitate input that ends early; an n beyond the nine lines gives
// the whole text.
std::string first_lines(size_t n) {
  auto lines = text_lines(kGlycan);
  std::string text;
  for (size_t i = 0; i < n && i < lines.size(); ++i) text += lines[i];
  return text;
}

// Returns 0 when a structure is read, otherwise the reader's code. The error starts at -1, so a
// failure that sets no code would show up as -1 and not pass for success.
int read_error(const std::string& text) {
  LineList list;
  fill_list(&list, text_lines(text));
  LineSource src = line_source_from_list(&list);
  int error = -1;
  StructurePtr m(chem::read_structure(&src, nullptr, nullptr, &error, nullptr));
  return m ? 0 : error;
}

TEST(KcfReader, DamagedGlycansGiveTheirCodes) {
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  // Each case changes one thing, so the code can be traced to it. Input that ends early has a code
  // apart from a line that is present but wrong: 206 against 207 for nodes, 213 against 214 for
  // edges, 217 against 218 for the terminator. Repeated numbers give 200 for nodes and edges
  // alike. The count 40000 exceeds 32767, the largest signed 16-bit value.
  const std::vector<Case> cases = {
      {"a node line missing", first_lines(4), 206},
      {"a node line without residue name", with_line(3, "            2   -10     2\n"), 207},
      {"a node number above the count", with_line(3, "            4   Gal      -10     2\n"), 208},
      {"a node defined twice", with_line(3, "            1   Gal      -10     2\n"), 200},
      {"no EDGE header", first_lines(5), 210},
      {"EDGE count 0", with_line(5, "EDGE        0\n"), 211},
      {"no EDGE section", with_line(5, "///\n"), 211},
      {"an edge line missing", first_lines(7), 213},
      {"an edge line malformed", with_line(7, "            2     3:a1    x\n"), 214},
      {"an edge number above the count", with_line(7, "            3     3:a1    1:3\n"), 215},
      {"an edge to a node that is not there", with_line(7, "            2     5:a1    1:3\n"), 216},
      {"an edge to a node above the count", with_line(7, "            2     3:a1    4\n"), 216},
      {"an edge defined twice", with_line(7, "            1     3:a1    1:3\n"), 200},
      {"no terminator", first_lines(8), 217},
      {"a wrong terminator", with_line(8, "//\n"), 218},
      {"a node count beyond 16 bits", with_line(1, "NODE        40000\n"), 204},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.code) << c.what;
  // The undamaged text must read without error, or the codes above would say nothing about the
  // damage.
  EXPECT_EQ(read_error(kGlycan), 0);
}

TEST(KcfReader, StepsBudgetAndAllocation) {
  // Calls the glycan reader directly, so the line budget and the storing switch can be set. The
  // arrays it allocates belong to the caller and are released with free, which also accepts null.
  auto run = [](const std::string& text, int budget, bool storing, int* lines) {
    LineList list;
    fill_list(&list, text_lines(text));
    LineSource src = line_source_from_list(&list);
    MolStruct m{};
    const int r = chem::read_kcf_glycan(&src, &m, nullptr, storing, lines, budget);
    std::free(m.pAtoms);
    std::free(m.pBonds);
    return r;
  };
  int lines = 0;
  EXPECT_EQ(run("", 999, true, &lines), 201);
  EXPECT_EQ(run("NODE 1\n", 999, true, &lines), 202);
  EXPECT_EQ(run(first_lines(1), 999, true, &lines), 203);
  EXPECT_EQ(run(first_lines(1) + "NODE x\n", 999, true, &lines), 204);
  EXPECT_EQ(run(first_lines(1) + "12345\n", 999, true, &lines), 204);
  // The budget is a number of lines. Nine is just enough for this glycan; with eight the reader
  // stops before the terminator, and the count still reports the eight lines it used.
  EXPECT_EQ(run(kGlycan, 9, true, &lines), 0);
  EXPECT_EQ(lines, 9);
  EXPECT_EQ(run(kGlycan, 8, true, &lines), 667);  // budget used up before "///"
  EXPECT_EQ(lines, 8);
  EXPECT_EQ(run(kGlycan, 9, false, &lines), 0);
  // The argument is how many allocations succeed before one fails: 0 hits the nodes, 1 lets the
  // nodes through and hits the edges. The -1 at the end turns the hook off for the tests that
  // follow.
  alloc_fail_after_for_test(0);
  EXPECT_EQ(run(kGlycan, 99, true, &lines), 205);
  alloc_fail_after_for_test(1);
  EXPECT_EQ(run(kGlycan, 99, true, &lines), 212);
  alloc_fail_after_for_test(-1);
}

// The count in the skip line is set apart from the nine lines the glycan really has, so blocks
// that are too long or too short can be built. The padding keeps the number right-aligned in three
// columns.
std::string skp_molfile(int count, const std::string& extra = "") {
  return "Glycan\n  -TEST-\n\n  0  0  0  0  0  0  0  0  0  0999 V2000\nS  SKP" +
         std::string(count < 10 ? "  " : " ") + std::to_string(count) + "\n" + kGlycan + extra + "M  END\n";
}

TEST(KcfReader, GlycanInsideAMolfile) {
  LineList list;
  fill_list(&list, text_lines(skp_molfile(9)));
  LineSource src = line_source_from_list(&list);
  auto ct = std::make_unique<chem::CtRecord>();
  int error = -1, kcf = 0;
  StructurePtr m(chem::read_structure(&src, nullptr, ct.get(), &error, &kcf));
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(kcf, 0);
  EXPECT_EQ(m->bGlycanInSkp, 1);
  EXPECT_EQ(m->nKcfLines, 9);
  // Here the field holds the negated line count, whereas the entry read from a file gave its size
  // in bytes.
  EXPECT_EQ(m->nKcfBytes, -9);
  // The title comes from the molfile's header, not from the glycan's own "G00001", while the atoms
  // and bonds come from the glycan although the counts line says 0.
  EXPECT_STREQ(m->szTitle, "Glycan");
  EXPECT_STREQ(m->szComment, chem::kGlycanComment);
  EXPECT_EQ(m->nNumAtoms, 3);
  EXPECT_EQ(m->nNumBonds, 2);
  char comment[81], title[81];
  JobOptionWords words{};
  ASSERT_EQ(chem::molfile_to_ct(ct.get(), comment, sizeof comment, title, sizeof title, m.get(), 5, &words), 0);
  EXPECT_EQ(ct->bKindFlags, chem::kCtGlycan | chem::kCtGlycanInSkp);

  // Other property lines beside the glycan.
  int e = -1;
  LineList other;
  fill_list(&other, text_lines(skp_molfile(9, "M  ZZZ  1\n")));
  LineSource src2 = line_source_from_list(&other);
  EXPECT_EQ(chem::read_structure(&src2, nullptr, nullptr, &e, nullptr), nullptr);
  EXPECT_EQ(e, 65);

  // A block longer than the glycan: the rest is passed over. A block too
  // short for it: no glycan, an empty structure.
  LineList longer;
  // Eleven is the nine glycan lines plus the two junk lines, which must lie inside the block.
  fill_list(&longer, text_lines(skp_molfile(11, "junk\njunk\n")));
  LineSource src3 = line_source_from_list(&longer);
  m.reset(chem::read_structure(&src3, nullptr, nullptr, &e, nullptr));
  ASSERT_TRUE(m) << e;
  EXPECT_EQ(m->nNumAtoms, 3);
  LineList shorter;
  // Six lines reach only to the EDGE header, so the two edge lines and the "///" fall outside the
  // block and are passed over among the property lines.
  fill_list(&shorter, text_lines(skp_molfile(6)));
  LineSource src4 = line_source_from_list(&shorter);
  m.reset(chem::read_structure(&src4, nullptr, nullptr, &e, nullptr));
  ASSERT_TRUE(m) << e;
  EXPECT_EQ(m->nNumAtoms, 0);
  EXPECT_EQ(m->bGlycanInSkp, 0);
}

}  // namespace
