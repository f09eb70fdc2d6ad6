// The element and isotope tables of the exact-mass calculator: every value
// the converter states itself, pinned.
#include "chem/isotope_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One expected row, compared field by field with both tables at the same index. The offset is zero
// or negative and counts from the nominal mass to the mass at position 0. Lithium, nominal 7 with
// offset -1, therefore starts its positions at mass 6.
struct RowPin {
  const char* symbol;
  int nominal;
  double monoisotopic;
  int offset;
};

// All 105 rows in table order: symbol, nominal mass, monoisotopic mass,
// first-isotope offset.
const RowPin kRows[] = {
      {"H", 1, 1.00782503207, 0},
      {"D", 2, 2.0141017778, 0},
      {"He", 4, 4.00260325415, -1},
      {"Li", 7, 7.01600455, -1},
      {"Be", 9, 9.0121822, 0},
      {"B", 11, 11.0093054, -1},
      {"C", 12, 12.0, 0},
      {"N", 14, 14.0030740048, 0},
      {"O", 16, 15.99491461956, 0},
      {"F", 19, 18.99840322, 0},
      {"Ne", 20, 19.9924401754, 0},
      {"Na", 23, 22.9897692809, 0},
      {"Mg", 24, 23.9850417, 0},
      {"Al", 27, 26.98153863, 0},
      {"Si", 28, 27.9769265325, 0},
      {"P", 31, 30.97376163, 0},
      {"S", 32, 31.972071, 0},
      {"Cl", 35, 34.96885268, 0},
      {"Ar", 40, 39.9623831225, -4},
      {"K", 39, 38.96370668, 0},
      {"Ca", 40, 39.96259098, 0},
      {"Sc", 45, 44.9559119, 0},
      {"Ti", 48, 47.9479463, -2},
      {"V", 51, 50.9439595, -1},
      {"Cr", 52, 51.9405075, -2},
      {"Mn", 55, 54.9380451, 0},
      {"Fe", 56, 55.9349375, -2},
      {"Co", 59, 58.933195, 0},
      {"Ni", 58, 57.9353429, 0},
      {"Cu", 63, 62.9295975, 0},
      {"Zn", 64, 63.9291422, 0},
      {"Ga", 69, 68.9255736, 0},
      {"Ge", 74, 73.9211778, -4},
      {"As", 75, 74.9215965, 0},
      {"Se", 80, 79.9165213, -6},
      {"Br", 79, 78.9183371, 0},
      {"Kr", 84, 83.911507, -6},
      {"Rb", 85, 84.911789738, 0},
      {"Sr", 88, 87.9056121, -4},
      {"Y", 89, 88.9058483, 0},
      {"Zr", 90, 89.9047044, 0},
      {"Nb", 93, 92.9063781, 0},
      {"Mo", 98, 97.9054082, -6},
      {"Tc", 98, 97.907216, 0},
      {"Ru", 102, 101.9043493, -6},
      {"Rh", 103, 102.905504, 0},
      {"Pd", 106, 105.903486, -4},
      {"Ag", 107, 106.905097, 0},
      {"Cd", 114, 113.9033585, -8},
      {"In", 115, 114.903878, -2},
      {"Sn", 120, 119.9021947, -8},
      {"Sb", 121, 120.9038157, 0},
      {"Te", 130, 129.9062244, -10},
      {"I", 127, 126.904473, 0},
      {"Xe", 132, 131.9041535, -8},
      {"Cs", 133, 132.905451933, 0},
      {"Ba", 138, 137.9052472, -8},
      {"La", 139, 138.9063533, -1},
      {"Ce", 140, 139.9054387, -4},
      {"Pr", 141, 140.9076528, 0},
      {"Nd", 142, 141.9077233, 0},
      {"Pm", 145, 144.912749, 0},
      {"Sm", 152, 151.9197324, -8},
      {"Eu", 153, 152.9212303, -2},
      {"Gd", 158, 157.9241039, -6},
      {"Tb", 159, 158.9253468, 0},
      {"Dy", 164, 163.9291748, -8},
      {"Ho", 165, 164.9303221, 0},
      {"Er", 166, 165.9302931, -4},
      {"Tm", 169, 168.9342133, 0},
      {"Yb", 174, 173.9388621, -6},
      {"Lu", 175, 174.9407718, 0},
      {"Hf", 180, 179.94655, -6},
      {"Ta", 181, 180.9479958, -1},
      {"W", 184, 183.9509312, -4},
      {"Re", 187, 186.9557531, -2},
      {"Os", 192, 191.9614807, -8},
      {"Ir", 193, 192.9629264, -2},
      {"Pt", 195, 194.9647911, -5},
      {"Au", 197, 196.9665687, 0},
      {"Hg", 202, 201.970643, -6},
      {"Tl", 205, 204.9744275, -2},
      {"Pb", 208, 207.9766521, -4},
      {"Bi", 209, 208.9803987, 0},
      {"Po", 209, 208.9824304, 0},
      {"At", 210, 209.987148, 0},
      {"Rn", 222, 222.0175777, 0},
      {"Fr", 223, 223.0197359, 0},
      {"Ra", 226, 226.0254098, 0},
      {"Ac", 227, 227.0277521, 0},
      {"Th", 232, 232.0380553, 0},
      {"Pa", 231, 231.035884, 0},
      {"U", 238, 238.0507882, -4},
      {"Np", 237, 237.0481734, 0},
      {"Pu", 244, 244.064204, 0},
      {"Am", 243, 243.0613811, 0},
      {"Cm", 247, 247.070354, 0},
      {"Bk", 247, 247.070307, 0},
      {"Cf", 251, 251.079587, 0},
      {"Es", 252, 252.08298, 0},
      {"Fm", 257, 257.095105, 0},
      {"Md", 258, 258.098431, 0},
      {"No", 259, 259.10103, 0},
      {"Lr", 262, 262.10963, 0},
      {"Rf", 265, 265.1167, 0},};

// Row order is part of what is pinned: the element table, the isotope table and the result of
// find_isotope_row share one index. Moving a row in one table alone would pair an element's mass
// with another element's isotopes.
TEST(IsotopeTable, RowsInOrderWithTheirMassesAndOffsets) {
  // An ASSERT, not an EXPECT, because the loops below take their bound from kIsotopeElements and
  // would read past kRows if it were the shorter one.
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], static_cast<size_t>(kIsotopeElements));
  for (int r = 0; r < kIsotopeElements; ++r) {
    SCOPED_TRACE(kRows[r].symbol);
    EXPECT_STREQ(g_aElementMassRows[r].symbol, kRows[r].symbol);
    EXPECT_EQ(g_aElementMassRows[r].nominal, kRows[r].nominal);
    // Compared for exact equality, with no tolerance, so a change in a late digit that alters the
    // stored double fails here.
    EXPECT_EQ(g_aElementMassRows[r].monoisotopic, kRows[r].monoisotopic);
    EXPECT_EQ(g_aIsotopeRows[r].offset, kRows[r].offset);
    // The round trip closes the loop: looking up the symbol must lead back to the row it came
    // from. The length is passed separately from the characters.
    EXPECT_EQ(find_isotope_row(kRows[r].symbol, std::strlen(kRows[r].symbol)), r);
  }
  // Every row is a distribution over its 13 positions with the nominal
  // isotope on top, and its main defect agrees with the monoisotopic mass.
  for (int r = 0; r < kIsotopeElements; ++r) {
    SCOPED_TRACE(kRows[r].symbol);
    const IsotopeRow& row = g_aIsotopeRows[r];
    // Negating the offset gives the index of the nominal isotope. Tin has offset -8, so mass 120
    // sits at position 8 and position 0 stands for mass 112.
    const int main = -row.offset;
    EXPECT_EQ(row.abundance[main], 1.0);
    // Abundances are relative to the nominal isotope's 1.0, so they are not fractions that add up
    // to one.
    for (double a : row.abundance) EXPECT_LE(a, 1.0);
    // A defect is the exact mass minus the whole mass number: for H, 1.00782503207 - 1 =
    // 0.00782503207. The small tolerance takes up the rounding of the subtraction.
    EXPECT_NEAR(row.defect[main], g_aElementMassRows[r].monoisotopic - g_aElementMassRows[r].nominal, 1e-11);
    EXPECT_GE(row.variance, 0.0);
  }
}

// The lookup is exact and case-sensitive, with -1 for no match. Because D occupies row 1, the row
// index equals the atomic number from He onwards, which is why chlorine is found at 17.
TEST(IsotopeTable, SymbolsOutsideTheTableAreNotFound) {
  EXPECT_EQ(find_isotope_row("T", 1), -1);  // tritium has no row
  EXPECT_EQ(find_isotope_row("Xx", 2), -1);
  EXPECT_EQ(find_isotope_row("c", 1), -1);
  EXPECT_EQ(find_isotope_row("CL", 2), -1);
  EXPECT_EQ(find_isotope_row("Cl", 2), 17);
}

// Expected values are kept as text because the number of digits written decides how closely
// expect_pinned compares them. Abundances left out at the end of a list are compared with "0",
// while defects left out are not compared.
struct TellingRow {
  const char* symbol;
  const char* uncertainty;  // null: not stated
  std::vector<const char*> abundance;
  std::vector<const char*> defect;
  const char* variance;  // null: not stated
};

// A value stated to its last digit holds to half a unit of that digit.
void expect_pinned(double actual, const char* stated, const char* what) {
  // Example: "5.439e-5" has the mantissa "5.439" with 3 decimals, and the exponent -5 raises that
  // to 8, so the value may differ by 0.5e-8. Without an exponent, substr takes the whole text, and
  // "0.00011501" also comes to 8 decimals.
  const std::string text(stated);
  const size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const size_t dot = mantissa.find('.');
  int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  if (e != std::string::npos) decimals -= std::atoi(text.c_str() + e + 1);
  // The extra 1e-15 keeps a value lying exactly half a unit away from failing through
  // floating-point rounding alone.
  EXPECT_NEAR(actual, std::strtod(stated, nullptr), 0.5 * std::pow(10.0, -decimals) + 1e-15) << what << " " << stated;
}

TEST(IsotopeTable, TellingRows) {
  // Columns are symbol, uncertainty, abundances from position 0 upwards, defects for the same
  // positions, and variance. Fe and U start below their nominal mass, so their 1.0 stands at
  // position 2 and position 4.
  const TellingRow rows[] = {
      {"H", "1e-10", {"1.0", "0.00011501"}, {"0.00782503", "0.01410178"}, "0.000114986775"},
      {"D", "4e-10", {"1.0"}, {"0.01410178"}, "0"},
      {"C", "0", {"1.0", "0.01081573"}, {"0", "0.00335484"}, "0.01058551"},
      {"N", "6e-10", {"1.0", "0.0036533"}, {"0.003074", "0.0001089"}, "0.0036267504"},
      {"O", "1.6e-10", {"1.0", "0.00038093", "0.00205499"}, {"-0.00508538", "-0.0008683", "-0.000839"}, "0.0085599296"},
      {"S", "1.5e-7", {"1.0", "0.00789557", "0.04474155", "0", "0.00010527"}, {}, "0.17046959"},
      {"Cl", "4e-8", {"1.0", "0", "0.31995776"}, {}, "0.73456896"},
      {"Br", nullptr, {"1.0", "0", "0.9727757"}, {}, nullptr},
      {"Fe", nullptr, {"0.06370294", "0", "1.0", "0.02309436", "0.00307344"}, {}, nullptr},
      {"U", nullptr, {"5.439e-5", "0.00725667", "0", "0", "1.0"}, {}, nullptr},
      {"F", nullptr, {"1.0"}, {}, "0"},
      {"Na", nullptr, {"1.0"}, {}, "0"},
      {"P", nullptr, {"1.0"}, {}, "0"},
      {"I", nullptr, {"1.0"}, {}, "0"},
  };
  for (const TellingRow& t : rows) {
    SCOPED_TRACE(t.symbol);
    const int r = find_isotope_row(t.symbol, std::strlen(t.symbol));
    // Stops the test on a missing symbol, since -1 would index in front of the tables.
    ASSERT_GE(r, 0);
    const IsotopeRow& row = g_aIsotopeRows[r];
    if (t.uncertainty) {
      EXPECT_EQ(g_aElementMassRows[r].uncertainty, std::strtod(t.uncertainty, nullptr));
    }
    // Runs over the full width of the row, not just the stated entries, so the positions after the
    // last listed isotope are compared too.
    for (size_t k = 0; k < kIsotopePositions; ++k)
      expect_pinned(row.abundance[k], k < t.abundance.size() ? t.abundance[k] : "0", "abundance");
    for (size_t k = 0; k < t.defect.size(); ++k) expect_pinned(row.defect[k], t.defect[k], "defect");
    // The stated variances are those of the mass number once the abundances are scaled to add up
    // to one. For Cl the heavier share is 0.31995776 / 1.31995776 = 0.2424, two units away, giving
    // 4 * 0.2424 * 0.7576 = 0.73456896.
    if (t.variance) {
      expect_pinned(row.variance, t.variance, "variance");
    }
  }
  // Sn: 120, offset -8, ten isotopes over its 13 positions.
  const IsotopeRow& sn = g_aIsotopeRows[find_isotope_row("Sn", 2)];
  int listed = 0;
  // Each comparison adds 0 or 1. The positions run from mass 112 to 124, and tin has no stable
  // isotope at 113, 121 or 123, which leaves ten.
  for (double a : sn.abundance) listed += a > 0;
  EXPECT_EQ(listed, 10);
}

}  // namespace
