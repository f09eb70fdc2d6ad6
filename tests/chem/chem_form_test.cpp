/*
 * Checks the formula code in three layers: text parsed into an element list with mass sums,
 * isotope patterns built from such formulas, and the m/z of ions written as a bracketed type. The
 * tables drive one loop each, and a fresh CChemForm per row keeps the status left by one formula
 * out of the next. Expected masses are literals or sums written out in place, so a change in the
 * isotope table shows up here as well as a change in the arithmetic. The log tests create their
 * LogCapture before the calls whose messages they read.
 */
#include "chem/chem_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/test_support.h"

using testing_support::LogCapture;

namespace {

// One row of the parse table. The mass fields are compared only when atoms is above 0, but status
// is compared for failing rows too, so a failed parse must leave it at 0.
struct ParseCase {
  const char* formula;
  int keep_isotopes;
  int atoms;       // 0: the parse fails
  double mono;
  int32_t nominal;
  int32_t status;  // after the parse
};

// Status -1 does not mean failure: an oversized count still returns atoms and masses. The clamp
// applies to each number as it is read, so the twenty-digit count becomes 10001, while C6000C5000
// merges to 11000 unclamped and gives 11000 * 12 = 132000.
TEST(ChemForm, ParseFormula) {
  const ParseCase cases[] = {
      {"C", 1, 1, 12.0, 12, 0},
      {"H2O", 1, 3, 18.0105646837, 18, 0},
      {"C6H12O6", 1, 24, 180.0633881022, 180, 0},
      {"[13C]", 1, 1, 13.0033548378, 13, 0},
      {"C5[13C]H12O6", 1, 24, 181.06674294, 181, 0},
      {"CD4", 1, 5, 20.0564071112, 20, 0},
      {"C0", 1, 1, 12.0, 12, 0},        // a count of 0 counts as 1 here
      {"CH2CH2", 1, 6, 28.0313001284, 28, 0},  // repeats merge
      {"C10001", 1, 10001, 120012.0, 120012, -1},
      {"C99999999999999999999", 1, 10001, 120012.0, 120012, -1},  // saturates, never wraps
      {"C6000C5000", 1, 11000, 132000.0, 132000, -1},              // merged past the limit
      {"[13C]", 0, 0, 0, 0, 0},          // labels need keep_isotopes
      {"[25C]", 1, 0, 0, 0, 0},          // outside the 13 listed mass numbers
      {"[14C]", 1, 0, 0, 0, 0},          // listed position but no such isotope in the table
      {"[3H]", 1, 0, 0, 0, 0},           // tritium
      {"CH3T", 1, 0, 0, 0, 0},
      {"[C", 1, 0, 0, 0, 0},
      {"[99999999999C]", 1, 0, 0, 0, 0}, // isotope number overflow
      {"Xx", 1, 0, 0, 0, 0},
      {"c6h6", 1, 0, 0, 0, 0},
      {"C6H6+", 1, 0, 0, 0, 0},
      {"", 1, 0, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.formula);
    CChemForm f;
    ElementCount list[kElementListSize];
    double mono = 0, unc = -1, width = -1;
    int32_t nominal = 0;
    const int atoms = f.parse_formula(c.formula, list, &mono, &unc, &width, &nominal, c.keep_isotopes);
    EXPECT_EQ(atoms, c.atoms);
    EXPECT_EQ(f.status, c.status);
    if (atoms > 0) {
      EXPECT_NEAR(mono, c.mono, 1e-8);
      EXPECT_EQ(nominal, c.nominal);
    }
  }
}

TEST(ChemForm, TwentyOneDistinctElementsFail) {
  // No symbol has a count, so the 20 returned is both the number of atoms and the number of
  // distinct elements. One more element makes the parse return 0 rather than drop the extra.
  const std::string twenty = "CHNOSPFClBrISiNaKFeCuZnSnHgPtSe";  // 20 elements
  CChemForm f;
  ElementCount list[kElementListSize];
  EXPECT_EQ(f.parse_formula(twenty.c_str(), list, nullptr, nullptr, nullptr, nullptr, 1), 20);
  EXPECT_EQ(f.parse_formula((twenty + "Ni").c_str(), list, nullptr, nullptr, nullptr, nullptr, 1), 0);
}

TEST(ChemForm, UncertaintyAndWidth) {
  CChemForm f;
  ElementCount list[kElementListSize];
  double mono, unc, width;
  int32_t nominal;
  ASSERT_EQ(f.parse_formula("H2O", list, &mono, &unc, &width, &nominal, 1), 3);
  // The two spreads scale differently. Mass uncertainty is multiplied by the count before
  // squaring, since every H shares the same error: sqrt(2.0^2 + 1.6^2) * 1e-10, about 2.56e-10.
  // The width adds one variance per atom, so the count stays outside the square: sqrt(0.00023 +
  // 0.00856), about 0.0938.
  EXPECT_NEAR(unc, std::sqrt(std::pow(2 * 1e-10, 2) + std::pow(1.6e-10, 2)), 1e-16);
  EXPECT_NEAR(width, std::sqrt(2 * 0.000114986775 + 0.0085599296), 1e-12);
}

TEST(ChemForm, ListGivenWithoutText) {
  CChemForm f;
  ElementCount list[kElementListSize] = {};
  std::strcpy(list[0].symbol, "C");
  list[0].count = 2;
  std::strcpy(list[1].symbol, "H");
  list[1].count = 6;
  std::strcpy(list[2].symbol, "C");  // a repeat, merged
  list[2].count = 1;
  double mono;
  int32_t nominal;
  // With a null text the list is both input and output. The second C folds into the first, 2 + 1 =
  // 3, and its slot is emptied; the total is 3 + 6 = 9 atoms and 3 * 12 + 6 = 42 nominal. The
  // zeroed array leaves the unused slots with empty symbols.
  EXPECT_EQ(f.parse_formula(nullptr, list, &mono, nullptr, nullptr, &nominal, 1), 9);
  EXPECT_EQ(nominal, 42);
  EXPECT_STREQ(list[0].symbol, "C");
  EXPECT_EQ(list[0].count, 3);
  EXPECT_EQ(list[2].symbol[0], '\0');
}

TEST(ChemForm, DifferenceListsGiveSignedWidth) {
  ElementCount list[kElementListSize] = {};
  int32_t status = 0;
  // The return value here counts list entries, H and O, not the three atoms.
  ASSERT_EQ(parse_element_list(&status, "H2O", list), 2);
  list[0].count = -2;
  list[1].count = -1;
  double mono, width;
  int32_t nominal;
  // Mass and nominal mass follow the sign of the counts, but the returned atom total is 3, not -3.
  // The width is a square root and has no sign of its own, so the negative value marks a net loss.
  EXPECT_EQ(sum_element_masses(list, &mono, nullptr, &width, &nominal), 3);
  EXPECT_NEAR(mono, -18.0105646837, 1e-9);
  EXPECT_EQ(nominal, -18);
  EXPECT_LT(width, 0);
}

TEST(ChemForm, MaxIndex) {
  const double v[] = {1, 3, 3, 2, 5};
  EXPECT_EQ(max_index(v, 0, 3, 5), 1);   // the first of equal values
  EXPECT_EQ(max_index(v, -4, 9, 5), 4);  // range clipped
  // An empty range gives 0, which a caller cannot tell from a maximum at index 0.
  EXPECT_EQ(max_index(v, 3, 2, 5), 0);   // empty range
}

TEST(ChemForm, IsotopePatternOfC100) {
  CChemForm f;
  IsotopePattern p;
  const int n = f.isotope_pattern(nullptr, "C100", 1, &p);
  ASSERT_GT(n, 3);
  EXPECT_EQ(p.nominal_mass, 1200);
  EXPECT_NEAR(p.abundance[0], 0.9246, 5e-5);
  // Abundances are relative to the tallest peak, here the one with a single 13C. At about 1.07 %
  // 13C its ratio to the all-12C peak is 100 * 0.0107 / 0.9893 = 1.08, hence 0.9246 in slot 0.
  EXPECT_EQ(p.abundance[1], 1.0);
  EXPECT_NEAR(p.abundance[2], 0.5354, 5e-5);
  EXPECT_EQ(p.mass[0], 1200.0);
  EXPECT_NEAR(p.mass[1], 1201.00335484, 1e-8);
  // peak lists slot numbers and is not sorted by height: slot 0 comes first although slot 1 is
  // taller.
  EXPECT_EQ(p.peak[0], 0);
}

TEST(ChemForm, IronPatternStartsTwoBelowTheNominalMass) {
  CChemForm f;
  IsotopePattern p;
  ASSERT_GT(f.isotope_pattern(nullptr, "FeCl3", 1, &p), 3);
  // nominal_mass belongs to slot 0, the lightest combination with 54Fe. The main isotope 56Fe
  // would give 56 + 105 = 161; offset_sum carries the difference, 161 - 2 = 159.
  EXPECT_EQ(p.nominal_mass, 54 + 3 * 35);
  EXPECT_EQ(p.offset_sum, -2);
  EXPECT_NEAR(p.mass[0], 53.9396148 + 3 * 34.96885268, 1e-6);
}

TEST(ChemForm, HugeFormulasStayFinite) {
  CChemForm f;
  IsotopePattern p;
  // 3^10000 would overflow a double without the scaling of the running
  // distribution. The envelope is wider than the 150 output positions,
  // which start at its first significant one, so its top lies beyond them.
  ASSERT_GT(f.isotope_pattern(nullptr, "Sn10000", 1, &p), 10);
  // A strict bound below 1.0 confirms that the top peak, which would be exactly 1.0, is not among
  // the stored slots.
  for (int k = 0; k < kMaxPatternPeaks; ++k) ASSERT_TRUE(std::isfinite(p.abundance[k]) && p.abundance[k] < 1.0);
  EXPECT_NEAR(p.mean_mass, 10000 * 118.71, 10000 * 0.01);
  // The count limit is per element: 30000 atoms pass here because no single element exceeds 10000.
  ASSERT_GT(f.isotope_pattern(nullptr, "C10000H10000Br10000", 1, &p), 10);
}

TEST(ChemForm, PatternFailuresGoToTheRunLog) {
  LogCapture log(5);
  CChemForm f;
  IsotopePattern p;
  // Parsing alone accepts C10001 with status -1, but the pattern call refuses it.
  EXPECT_EQ(f.isotope_pattern(nullptr, "C10001", 1, &p), -1);
  EXPECT_EQ(f.isotope_pattern(nullptr, "", 1, &p), -1);
  const std::string text = log.text();
  EXPECT_NE(text.find("Cannot parse formula"), std::string::npos) << text;
  EXPECT_NE(text.find("End program"), std::string::npos) << text;
}

// One row of the ion table. For a nonzero code only the code is compared; mz, charge and repaired
// are then ignored.
struct PrecursorCase {
  const char* formula;
  const char* type;
  int code;
  double mz;
  int charge;
  const char* repaired;  // "" when the type needed no repair
};

TEST(ChemForm, PrecursorMz) {
  // The m/z is the neutral sum less one electron mass per positive charge, divided by the charge:
  // (180.0633881 + 1.0078250 - 0.0005486) / 1 = 181.0706645. A bare number such as [123.4]2+ is
  // only divided, giving 61.7. A loss written as 18 subtracts exactly 18, while H2O subtracts
  // 18.0105647, so those two rows differ in the second decimal.
  const PrecursorCase cases[] = {
      {"C6H12O6", "[M+H]+", 0, 181.0706645, 1, ""},
      {"C6H12O6", "[M+Na]+", 0, 203.0526088, 1, ""},
      {"C6H12O6", "[M+H+i1]+", 0, 182.0741117, 1, ""},
      {"C6H12O6", "[Mi1+H]+", 0, 182.0741117, 1, "[M+i1+H]+"},
      {"C6H12O6", "M+H+", 0, 181.0706645, 1, "[M+H]+"},
      {"C6H12O6", "[M+H]++", 0, 90.5350580, 2, "[M+H]2+"},
      {"C6H12O6", "[M+]", 0, 180.0628395, 1, "[M]+"},
      {"C6H12O6", "[M-H]-", 0, 179.0561117, -1, ""},
      {"C6H12O6", "[2M+H]+", 0, 361.1340527, 1, ""},
      {"C6H12O6", "[3M+Na]+", 0, 3 * 180.0633881022 + 22.9897692809 - kElectronMass, 1, ""},
      {"C6H12O6", "[M+2H]2+", 0, 91.0389705, 2, ""},
      {"C6H12O6", "[M-2H]2-", 0, (180.0633881022 - 2 * 1.00782503207 + 2 * kElectronMass) / 2, -2, ""},
      {"C6H12O6", "[M-H2O+H]+", 0, 163.0600999, 1, ""},
      {"C6H12O6", "[M+H-H20]+", 0, 163.0600999, 1, "[M+H-H2O]+"},
      {"C6H12O6", "[M+HCOO]-", 0, 225.0615910, -1, ""},
      {"C6H12O6", "[M+H-18]+", 0, 163.0706645, 1, ""},
      {"C6H12O6", "[123.4]2+", 0, 61.7, 2, ""},
      {"C6H12O6", "", kPrecMzMissing, 0, 0, ""},
      {"C6H12O6", "M+H", kPrecMzNoSign, 0, 0, ""},
      {"C6H12O6", "[M+H+", kPrecMzNoBracket, 0, 0, ""},
      {"C6H12O6", "[M+H]", kPrecMzBadCharge, 0, 0, ""},
      {"C6H12O6", "[M+H]+x", kPrecMzBadCharge, 0, 0, ""},
      {"C6H12O6", "[M*H]+", kPrecMzBadTerm, 0, 1, ""},
      {"C6H12O6", "[M+Xx]+", kPrecMzBadAdduct, 0, 1, ""},
      {"C6H12O6", "[M-C7]+", kPrecMzNegativeCount, 0, 1, ""},
      {"C6H12O6", "[M-C6H12O6]+", kPrecMzEmptyIon, 0, 1, ""},
      {"C6H12O6", "[99999999999M+H]+", kPrecMzBadTerm, 0, 1, ""},
      {"C6H12O6", "[M+H+i1+i2]+", kPrecMzIsotopeFailed, 0, 1, ""},
      {"Xx", "[M+H]+", kPrecMzBadFormula, 0, 1, ""},
      {"CH3T", "[M+H]+", kPrecMzBadElements, 0, 1, ""},
  };
  for (const PrecursorCase& c : cases) {
    SCOPED_TRACE(std::string(c.formula) + " " + c.type);
    CChemForm f;
    PrecursorIon ion;
    const int code = f.calc_precursor_mz(c.formula, c.type, static_cast<int>(std::strlen(c.type)),
                                         normalize_formula_noiso, &ion);
    EXPECT_EQ(code, c.code);
    if (code == 0) {
      EXPECT_NEAR(ion.mz, c.mz, 1e-7);
      EXPECT_EQ(ion.charge, c.charge);
      EXPECT_STREQ(ion.type_text, c.repaired);
    }
  }
}

TEST(ChemForm, PrecursorIonDetails) {
  CChemForm f;
  PrecursorIon ion;
  // The third argument is the length of the type text, counted by hand in this test; it must
  // change together with the literal.
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+H]+", 6, normalize_formula_noiso, &ion), 0);
  EXPECT_STREQ(ion.ion_formula, "C6H13O6");
  EXPECT_EQ(ion.nominal, 181);
  EXPECT_EQ(ion.expected_charge, 1);
  EXPECT_EQ(ion.unknown_adducts, 0);

  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "", 0, normalize_formula_noiso, &ion), kPrecMzMissing);
  // The type text is filled in even though the call fails.
  EXPECT_STREQ(ion.type_text, "*missing*");

  // Expected charges of the known adducts; others count as unknown.
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+NH4]+", 8, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.expected_charge, 1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+Cl]-", 7, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.expected_charge, -1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+Fe]2+", 8, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.expected_charge, 2);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+CH3COO]-", 11, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.expected_charge, -1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+H-H2O]+", 10, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.expected_charge, 1);
  // The water loss is counted as unknown and adds nothing to the expected charge, which stays at
  // the +1 of the H.
  EXPECT_EQ(ion.unknown_adducts, 1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M-e]+", 6, normalize_formula_noiso, &ion), 0);
  // Losing an electron raises the expected charge by one.
  EXPECT_EQ(ion.expected_charge, 1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[Cat]+", 6, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.unknown_cations, 1);
  ASSERT_EQ(f.calc_precursor_mz("C6H12O6", "[M+H-44]+", 9, normalize_formula_noiso, &ion), 0);
  EXPECT_EQ(ion.nominal_shift, -44);
  EXPECT_EQ(ion.nominal, 137);
  // A loss given only as a whole number leaves the exact mass open, so the uncertainty rises to
  // half a unit; the nominal mass is 181 - 44 = 137.
  EXPECT_NEAR(ion.uncertainty, 0.5, 1e-6);
  // Labels are kept with the isotope setting.
  ASSERT_EQ(f.calc_precursor_mz("[13C]C5H12O6", "[M+H]+", 6, normalize_formula_iso, &ion), 0);
  // The labelled atom replaces one of the six carbons, so the ion moves by the 13C - 12C
  // difference only.
  EXPECT_NEAR(ion.mz, 181.0706645 + 1.0033548378, 1e-7);
}

TEST(ChemForm, Tritium) {
  EXPECT_TRUE(formula_has_tritium("CH3T"));
  EXPECT_TRUE(formula_has_tritium("C[3H]H3"));
  // A T followed by a lowercase letter belongs to another symbol, as in Te, Ti and Tc, and must
  // not count as tritium.
  EXPECT_FALSE(formula_has_tritium("C2H6Te"));
  EXPECT_FALSE(formula_has_tritium("CTiTc"));
  LogCapture log(5);
  EXPECT_TRUE(note_missing_tritium("CH3T"));
  EXPECT_FALSE(note_missing_tritium("CH4"));
  EXPECT_NE(log.text().find("No exact mass for formula \"CH3T\": tritium is not in the isotope table"),
            std::string::npos);
}

}  // namespace
