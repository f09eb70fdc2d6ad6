// Every structure of two real SDFiles goes from molfile text to a connection
// table whose formula equals the one Open Babel computes for the same record
// (tests/data/sdf/*.formulas.txt, made by tests/data/sdf/make_formulas.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/chem/structure_test_support.h"

namespace {

using structure_test::convert_lines;
using structure_test::read_sdf_records;

// Record number -> formula; "-" when Open Babel could not read the record.
// Lines beginning with "#" are comments.
std::map<int, std::string> read_formulas(const std::string& path) {
  std::map<int, std::string> formulas;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int n;
    std::string formula;
    if (fields >> n >> formula) formulas[n] = formula;
  }
  return formulas;
}

// Open Babel writes the charge behind the formula ("C2H2BF6-"): the element
// part is compared.
std::string elements_of(std::string formula) {
  while (!formula.empty() && (formula.back() == '+' || formula.back() == '-')) formula.pop_back();
  return formula;
}

// The formula text of a structure of several main parts begins with a mark.
std::string plain(const std::string& formula) {
  return !formula.empty() && formula[0] == chem::kMultiComponentMark ? formula.substr(1) : formula;
}

// `corrections` (optional) replaces Open Babel's formula where it is wrong.
void check_file(const std::string& sdf, const std::string& formulas, const std::string& corrections = "") {
  const std::string dir = std::string(MORVADEL_TEST_DATA) + "/sdf/";
  const auto records = read_sdf_records(dir + sdf);
  auto expected = read_formulas(dir + formulas);
  if (!corrections.empty())
    for (const auto& [n, formula] : read_formulas(dir + corrections)) expected[n] = formula;
  ASSERT_EQ(records.size(), expected.size());
  int compared = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& want = expected.at(number);
    const auto c = convert_lines(records[i]);
    if (want == "-") {
      // Open Babel cannot read it either: a clear code, no structure.
      EXPECT_NE(c.read_error, 0) << sdf << " record " << number;
      continue;
    }
    ASSERT_EQ(c.read_error, 0) << sdf << " record " << number;
    EXPECT_EQ(c.ct_result, 0) << sdf << " record " << number;
    EXPECT_TRUE(c.formula_result == 0 || c.formula_result > 1000) << sdf << " record " << number << " result "
                                                                  << c.formula_result;
    EXPECT_EQ(plain(c.formula), elements_of(want)) << sdf << " record " << number;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST(StructureFormula, MculeRecordsMatchOpenBabel) { 
  check_file("mcule.sdf.gz", "mcule.formulas.txt", "mcule.formula_corrections.txt");
 }

TEST(StructureFormula, Test2RecordsMatchOpenBabel) { check_file("test2.sdf", "test2.formulas.txt"); }

}  // namespace
