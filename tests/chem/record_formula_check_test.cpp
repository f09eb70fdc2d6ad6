// The writers' formula check: the spectrum formula against the formula that
// the structure outputs left in the record, and the switch that turns the
// check off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chem/mw_checks.h"
#include "core/option_words.h"
#include "core/process_globals.h"
#include "core/spectrum_records.h"
#include "tests/test_support.h"

using testing_support::LogCapture;

namespace {

class RecordFormulaCheck : public ::testing::Test {
 protected:
  void TearDown() override { g_bNoStructFormulaCheck = 0; }
  // Runs the check on a record with the spectrum formula and the
  // structure formula (its first byte the status); the log at level 8.
  std::string check(const char* formula, const char* structure, bool glycan = false) {
    OutputSpectrumHolder holder;
    OutputSpectrum* out = holder.get();
    std::strcpy(out->szFormula, formula);
    if (structure) {
      std::strcpy(out->szStructFormula, structure);
      out->bStructGlycan = glycan ? 1 : 0;
    } else {
      clear_structure_formula(out);
    }
    const JobOptionWords words{{0, 0}};
    LogCapture log(8);
    check_formula_vs_record_structure(out, &words);
    return log.text();
  }
};

TEST_F(RecordFormulaCheck, ComparesWithTheRecordsStructureFormula) {
  const struct {
    const char* formula;
    const char* structure;
    bool glycan;
    const char* message;  // "" for none
  } cases[] = {
      {"C2H6O", "C2H6O", false, ""},
      {"C2H4O", "C2H6O", false, "spectrum chem.form=C2H4O in num H only differs from struct chem.form=C2H6O"},
      {"C3H8O", "C2H6O", false, "spectrum chem.form=C3H8O substantially differs from struct chem.form=C2H6O"},
      {"C2H5DO", "C2H6O", false, "spectrum chem.form=C2H5DO in isotopes H only differs from struct chem.form=C2H6O"},
      // The spectrum formula is normalised before the comparison.
      {"OC2H6", "C2H6O", false, ""},
      {"C2H6O", nullptr, false, ""},
      {"C2H6O", "\x02", false, "chemical formula cannot be derived from the structure"},
      {"C2H6O", "\x02", true, "chemical formula cannot be derived from the structure (Glycan)"},
  };
  for (const auto& c : cases) {
    const std::string log = check(c.formula, c.structure, c.glycan);
    SCOPED_TRACE(std::string(c.formula) + " / " + (c.structure ? c.structure : "(none)"));
    if (*c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("chem.form"), std::string::npos) << log;
      EXPECT_EQ(log.find("cannot be derived"), std::string::npos) << log;
    }
  }
}

TEST_F(RecordFormulaCheck, TheSwitchSilencesTheComparison) {
  g_bNoStructFormulaCheck = 1;
  EXPECT_EQ(check("C3H8O", "C2H6O").find("differs"), std::string::npos);
  EXPECT_EQ(check("C2H6O", "\x02").find("cannot be derived"), std::string::npos);
}

}  // namespace
