/*
 * Exercises the checks that compare a spectrum's chemical formula with its nominal mass, exact
 * mass, SDfile text and structure formula, and the packed keys made from a formula's exact mass
 * and isotope peaks. The checks report through the log and through values changed in place, so the
 * tests open a LogCapture before the call and then look at both. Option words decide whether a
 * differing mass is only logged or is overwritten from the formula. The key tests read the packed
 * bytes directly.
 */
#include "chem/mw_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "chem/chem_form.h"
#include "chem/exact_mass_keys.h"
#include "core/line_list.h"
#include "core/process_globals.h"
#include "core/spectrum_records.h"
#include "tests/test_support.h"

using testing_support::LogCapture;

namespace {

JobOptionWords words(uint32_t w0 = 0, uint32_t w1 = 0) { return JobOptionWords{{w0, w1}}; }

struct MwCase {
  const char* name;
  const char* formula;
  uint32_t mw;
  uint8_t decimals;
  // The fraction of the input mass as an integer, with decimals giving its width: 2 and 5 mean
  // .05, 4 and 634 mean .0634, so leading zeros are kept.
  int32_t digits;
  uint32_t w0;
  uint32_t mw_after;
  const char* log;  // a line the log must hold ("" for no message)
};

TEST(MwChecks, MwAgainstFormula) {
  // A mass of 0 takes the formula's value even without the replace flag, while a differing nonzero
  // mass needs the flag. The limit of 4000 holds with and without it: C416H8 gives 416 * 12 + 8 =
  // 5000 and ends as 0. A formula that does not parse leaves the mass alone although replacement
  // is on.
  const MwCase cases[] = {
      {"agrees", "C6H12O6", 180, 0, 0, 0, 180, ""},
      {"differs, kept", "C6H12O6", 181, 0, 0, 0, 181,
       "Input Nominal MW=181 differs from Nominal MW=180 from formula \"C6H12O6\""},
      {"differs, replaced", "C6H12O6", 181, 0, 0, kW0MwFromFormula, 180, ""},
      {"zero becomes the formula's", "C6H12O6", 0, 0, 0, 0, 180, ""},
      {"zero replaced", "C6H12O6", 0, 0, 0, kW0MwFromFormula, 180, ""},
      {"above the maximum", "C416H8", 5000, 0, 0, 0, 0,
       "Input MW=5000; MW from formula(C416H8)=5000; MW > 4000 is ignored and replaced with zero"},
      {"formula above the maximum, replaced", "C416H8", 4999, 0, 0, kW0MwFromFormula, 0,
       "Input MW=4999; replacement MW from formula(C416H8)=5000; MW > 4000 is ignored and replaced with zero"},
      {"decimals only", "C6H12O6", 180, 4, 634, 0, 180, ""},
      {"decimals and differs", "C6H12O6", 181, 2, 5, 0, 181,
       "Input Nominal MW=181.05 differs from Nominal MW=180 from formula \"C6H12O6\""},
      {"invalid formula", "C6H12Xx", 180, 0, 0, kW0MwFromFormula, 180, ""},
      {"formula normalised", "c6h12o6", 0, 0, 0, 0, 180, ""},
  };
  for (const MwCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(8);
    char formula[128];
    std::strcpy(formula, c.formula);
    uint32_t mw = c.mw;
    const JobOptionWords w = words(c.w0);
    check_mw_against_formula(formula, &mw, 0, &w, c.decimals, c.digits, nullptr);
    EXPECT_EQ(mw, c.mw_after);
    const std::string text = log.text();
    // An empty expectation rules out only messages containing "MW", so a complaint about the
    // formula itself would not fail the case.
    if (*c.log) EXPECT_NE(text.find(c.log), std::string::npos) << text;
    else EXPECT_EQ(text.find("MW"), std::string::npos) << text;
  }
}

TEST(MwChecks, ExactMassDifferenceIsLoggedFirst) {
  LogCapture log(8);
  char formula[128] = "C6H12O6";
  uint32_t mw = 181;
  const JobOptionWords w = words();
  // The key carries 181.0634 for the exact comparison, while 181 with 4 and 634 spells the same
  // value for the nominal one. Both are one unit above the formula, so both messages must appear.
  check_mw_against_formula(formula, &mw, mass_to_key(181.0634), &w, 4, 634, nullptr);
  const std::string text = log.text();
  const size_t exact = text.find("Input  MW=181.0634 differs from ExactMass=180.063388 from formula \"C6H12O6\"");
  const size_t nominal = text.find("Input Nominal MW=181.0634 differs from Nominal MW=180");
  ASSERT_NE(exact, std::string::npos) << text;
  ASSERT_NE(nominal, std::string::npos) << text;
  EXPECT_LT(exact, nominal);
}

TEST(MwChecks, TritiumIsLogged) {
  LogCapture log(8);
  char formula[128] = "CH3T";
  // Starting from 0 makes the check fill in the formula's mass: 12 + 3 * 1 + 3 = 18, with T
  // counted as 3.
  uint32_t mw = 0;
  const JobOptionWords w = words();
  check_mw_against_formula(formula, &mw, 0, &w, 0, 0, nullptr);
  EXPECT_EQ(mw, 18u);  // the nominal table knows T
  EXPECT_NE(log.text().find("tritium is not in the isotope table"), std::string::npos);
}

TEST(MwChecks, SdfTextMwIsMended) {
  LineList lines;
  for (const char* l : {"name", "  prog", "", "  2  1  0  0  0  0  0  0  0  0999 V2000", "atom", "atom", "bond",
                        "M  END", ">  <MW>", "181", "", "MW: 181"})
    lines.add_tail(l);
  // Each call mends one place: first the value under the MW data header (index 9), then the MW:
  // line (index 11). The third call finds no 181 left and returns 0, but equal old and new masses
  // count as success.
  EXPECT_EQ(replace_sdf_mw(&lines, 181, 0, 180), 1);
  EXPECT_EQ(lines.at(9)->text, "180\n");
  EXPECT_EQ(replace_sdf_mw(&lines, 181, 0, 180), 1);  // then the MW: line
  EXPECT_EQ(lines.at(11)->text, "MW: 180");
  EXPECT_EQ(replace_sdf_mw(&lines, 181, 0, 180), 0);
  EXPECT_EQ(replace_sdf_mw(&lines, 180, 0, 180), 1);  // nothing to do

  LogCapture log(8);
  char formula[128] = "C6H12O6";
  uint32_t mw = 180;
  const JobOptionWords w = words(kW0MwFromFormula | kW0SdfTextOutput);
  // The nominal masses agree at 180, yet the two decimals make the input 180.05, and that alone
  // brings on the SDfile replacement. Both places in the list already read 180 by now.
  check_mw_against_formula(formula, &mw, 0, &w, 2, 5, &lines);
  EXPECT_NE(log.text().find("L5: In SDfile, MW=180.05 differs from Nominal MW=180 from formula \"C6H12O6\"; "
                            "replacing MW in SDF succeeded"),
            std::string::npos)
      << log.text();
}

// The result grades the difference: 0 for none, 1 for the hydrogen count only, 2 for hydrogen
// isotopes only (H11D is still 12 hydrogens), 3 for anything else.
TEST(MwChecks, CompareFormulaH) {
  EXPECT_EQ(compare_formula_h("C6H12O6", "C6H12O6"), 0);
  EXPECT_EQ(compare_formula_h("C6H12O6", "C6H10O6"), 1);
  EXPECT_EQ(compare_formula_h("C6H12O6", "C6H11DO6"), 2);
  EXPECT_EQ(compare_formula_h("C6H12O6", "C6H12O5"), 3);
  EXPECT_EQ(compare_formula_h("Cl2Hg", "Cl2Hg2"), 3);  // no hydrogen span at all
  EXPECT_EQ(compare_formula_h("C2H6Hg", "C2H4Hg"), 1);  // Hg is not an H term
  EXPECT_EQ(compare_formula_h("C6H12[13C]O6", "C7H12O6"), 0);  // labels dropped first
}

struct Record {
  testing_support::OutputRecord out;
  // Taken from out, so out must stay declared first: members are initialised in declaration order.
  OutputSpectrum* r = out.get();
};

TEST(MwChecks, FormulaVsStructure) {
  Record rec;
  std::strcpy(rec.r->szFormula, "c6h12o6");
  JobOptionWords w = words();
  LogCapture log(8);
  EXPECT_EQ(check_formula_vs_structure(rec.r, &w, nullptr), 0);
  EXPECT_STREQ(rec.r->szFormula, "C6H12O6");
  EXPECT_EQ(rec.r->uExactMassKey, 0u);  // only with the replace setting

  // The same record goes on with its normalised formula. With the replace flag set, the key for
  // 200 is overwritten by the formula's exact mass.
  w = words(kW0MwFromFormula);
  rec.r->uExactMassKey = mass_to_key(200.0);
  EXPECT_EQ(check_formula_vs_structure(rec.r, &w, nullptr), 0);
  EXPECT_NEAR(key_to_mass(rec.r->uExactMassKey), 180.0633881, 1e-5);
  EXPECT_NE(log.text().find("replacing exact mw=200"), std::string::npos) << log.text();

  const struct {
    const char* structure;
    const char* words;
  } cases[] = {{"C6H10O6", "in num H only"}, {"C6H11DO6", "in isotopes H only"}, {"C6H12O5", "substantially"}};
  // The log keeps growing over the cases, so each search includes the structure formula to match
  // its own message. A mismatch still returns 0.
  for (const auto& c : cases) {
    const StructureFormula s{c.structure, 3, false};
    EXPECT_EQ(check_formula_vs_structure(rec.r, &w, &s), 0);
    EXPECT_NE(log.text().find(std::string("spectrum chem.form=C6H12O6 ") + c.words + " differs from struct chem.form=" +
                              c.structure),
              std::string::npos);
  }
  // A salt's structure formula carries the mark of a structure of several
  // parts: the comparison takes the formula after it, and no control byte
  // reaches the log.
  std::strcpy(rec.r->szFormula, "C2H8ClN");
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, C and 2
  // would become part of the escape.
  const StructureFormula salt{"\x03" "C2H8ClN", 3, false};
  // Earlier cases already logged "differs", so the search must start where the log ends now.
  const size_t before = log.text().size();
  check_formula_vs_structure(rec.r, &w, &salt);
  EXPECT_EQ(log.text().find("differs", before), std::string::npos) << log.text();
  const StructureFormula other{"\x03" "C2H8BrN", 3, false};
  check_formula_vs_structure(rec.r, &w, &other);
  EXPECT_NE(log.text().find("spectrum chem.form=C2H8ClN substantially differs from struct chem.form=C2H8BrN"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find('\x03'), std::string::npos);
  std::strcpy(rec.r->szFormula, "C6H12O6");

  const StructureFormula glycan{nullptr, 2, true};
  check_formula_vs_structure(rec.r, &w, &glycan);
  EXPECT_NE(log.text().find("chemical formula cannot be derived from the structure (Glycan)"), std::string::npos);

  std::strcpy(rec.r->szFormula, "C6H12Xx");
  // The unknown symbol Xx makes the formula itself invalid, and that shows in the return value
  // even with no structure to compare.
  EXPECT_EQ(check_formula_vs_structure(rec.r, &w, nullptr), 3);
}

// ---- exact-mass keys -------------------------------------------------------

MassKey key_of(const ExactMassKey& k) {
  // The mass key is stored with its highest byte first. Each cast comes before its shift, since a
  // byte of 0x80 or more would otherwise be shifted as an int into the sign bit.
  return static_cast<MassKey>(k.bytes[0]) << 24 | static_cast<MassKey>(k.bytes[1]) << 16 |
         static_cast<MassKey>(k.bytes[2]) << 8 | k.bytes[3];
}

TEST(ExactMassKeys, KeyBytes) {
  const ExactMassKey k = make_exact_mass_key(0x41234567u, 3, 54, -200);
  // After the four mass bytes come rank 3, percent 54 and the offset, held as a signed byte: -200
  // is clamped to -128 (0x80), and 300 below to 127. The remaining bytes are zero.
  const uint8_t want[kExactMassKeyBytes] = {0x41, 0x23, 0x45, 0x67, 3, 54, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(k.bytes, want, sizeof want), 0);
  EXPECT_EQ(static_cast<int8_t>(make_exact_mass_key(1, 1, 1, 300).bytes[6]), 127);
}

TEST(ExactMassKeys, GlucoseEnvelope) {
  ExactMassKeySet set;
  ASSERT_EQ(make_exact_mass_keys("C6H12O6", 0, 0, &set), 3);  // monoisotopic, M and M+1 (6.9 %: above 5 %)
  EXPECT_EQ(set.status, kExactKeysOk);
  EXPECT_TRUE(set.mono_from_formula);
  EXPECT_NEAR(key_to_mass(key_of(set.keys[0])), 180.0633881, 1e-5);
  // Rank 0 marks the monoisotopic entry, which stands ahead of the envelope peaks even when it is
  // also the most abundant one.
  EXPECT_EQ(set.keys[0].bytes[4], 0);
  EXPECT_EQ(set.keys[1].bytes[4], 1);    // rank 1: the most abundant peak
  EXPECT_EQ(set.keys[1].bytes[5], 100);  // percent
  EXPECT_EQ(set.keys[1].bytes[6], 0);
  EXPECT_EQ(set.keys[2].bytes[4], 2);
  EXPECT_EQ(set.keys[2].bytes[5], 7);
  EXPECT_EQ(set.keys[2].bytes[6], 1);
}

TEST(ExactMassKeys, ChlorineEnvelopeByFallingAbundance) {
  ExactMassKeySet set;
  make_exact_mass_keys("CCl4", mass_to_key(151.875), 0, &set);
  ASSERT_GE(set.count, 4);
  EXPECT_FALSE(set.mono_from_formula);
  EXPECT_EQ(key_of(set.keys[0]), mass_to_key(151.875));  // the given key first
  // M+2 (100 %), M (78 %), M+4 (48 %), M+6 (10 %)
  EXPECT_EQ(set.keys[1].bytes[6], 0);
  // Offsets count from the most abundant peak, not from the monoisotopic one: M+2 is at 0, so M is
  // at -2 and M+4 at 2.
  EXPECT_EQ(static_cast<int8_t>(set.keys[2].bytes[6]), -2);
  EXPECT_EQ(set.keys[2].bytes[5], 78);
  EXPECT_EQ(static_cast<int8_t>(set.keys[3].bytes[6]), 2);
  // Slot 0 holds the monoisotopic key, so rank and index agree from 1 on.
  for (int k = 1; k < set.count; ++k) EXPECT_EQ(set.keys[k].bytes[4], k);
}

TEST(ExactMassKeys, WholeFormulaIsUsed) {
  // 96 characters: a cut at 63 would drop the last terms.
  std::string formula;
  for (int k = 0; k < 16; ++k) formula += "C2H4O2";
  ASSERT_LE(formula.size(), 99u);
  ExactMassKeySet whole, cut;
  make_exact_mass_keys(formula.c_str(), 0, 0, &whole);
  // The first 63 characters are ten whole units and "C2H", which still reads as a formula
  // (C22H41O20), so only the mass can reveal a cut.
  make_exact_mass_keys(formula.substr(0, 63).c_str(), 0, 0, &cut);
  EXPECT_NE(whole.mono_mass, cut.mono_mass);
  CChemForm f;
  ElementCount list[kElementListSize];
  double mono = 0;
  ASSERT_GT(f.parse_formula(formula.c_str(), list, &mono, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(whole.mono_mass, mono);
}

TEST(ExactMassKeys, FailuresAreLogged) {
  LogCapture log(8);
  ExactMassKeySet set;
  EXPECT_EQ(make_exact_mass_keys("CH3T", mass_to_key(19.0), 0, &set), 1);  // the given key only
  EXPECT_EQ(set.status, kExactKeysIsocalcError);
  // Must run before the set is filled again, because the next call replaces its status and keys.
  log_exact_mass_key_problems(7, "CH3T", set);
  // No key is given here, so the single entry is the monoisotopic mass from the formula.
  EXPECT_EQ(make_exact_mass_keys("Sn10000", 0, 0, &set), 1);  // the envelope's top is out of the window
  EXPECT_EQ(set.status, kExactKeysNoMax);
  log_exact_mass_key_problems(8, "Sn10000", set);
  const std::string text = log.text();
  EXPECT_NE(text.find("Spec id=7 Isocalc err=-1, formula='CH3T'"), std::string::npos) << text;
  EXPECT_NE(text.find("Spec id=8, formula='Sn10000': isotopic envelope has no max, exact mass="), std::string::npos)
      << text;
}

}  // namespace
