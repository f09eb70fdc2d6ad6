// The MW checks and the precursor-type interpretation in whole runs of the
// program on small MSP files (tests/data/checks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::count_of;
using testing_support::TempDir;

namespace {

const std::string kChecks = std::string(MORVADEL_TEST_DATA) + "/checks/";

class ChecksRun : public ::testing::Test {
 protected:
  // Converts `input` into OUT.MSP with the switches; returns the log text.
  std::string run(const std::string& input, std::vector<std::string> switches) {
    switches.insert(switches.begin(), "-OUTMSP");
    switches.push_back(work.file("RUN.LOG"));
    switches.push_back(work.file("OUT") + "/");
    switches.push_back(kChecks + input);
    const auto r = run_program(switches, work.path(), config.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(work.file("RUN.LOG"));
  }
  std::string output(const std::string& name) { return read_file(work.file("OUT/" + name)); }
  TempDir work, config;
};

TEST_F(ChecksRun, MwAgainstFormulaIsLogged) {
  const std::string log = run("mw_checks.msp", {"-MwFromFormula:N"});
  EXPECT_NE(log.find("  L2: Input Nominal MW=181 differs from Nominal MW=180 from formula \"C6H12O6\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  L2: Input MW=5000; MW from formula(C416H8)=5000; MW > 4000 is ignored and replaced with "
                     "zero\n"),
            std::string::npos)
      << log;
  const std::string msp = output("mw_checks.MSP");
  EXPECT_NE(msp.find("Name: Glucose, MW one too high\nFormula: C6H12O6\nMW: 181\n"), std::string::npos) << msp;
  EXPECT_NE(msp.find("Name: Heavy formula\nFormula: C416H8\nCASNO: 0\n"), std::string::npos) << msp;
  EXPECT_NE(msp.find("Name: Glucose without MW\nFormula: C6H12O6\nMW: 180\n"), std::string::npos) << msp;
}

TEST_F(ChecksRun, MwFromFormulaReplacesTheMw) {
  // The formula also gives the exact mass: written after the nominal MW...
  const std::string log = run("mw_checks.msp", {"-MwFromFormula:Y", "-Msms2008-Compat:N"});
  EXPECT_EQ(log.find("differs from Nominal MW"), std::string::npos) << log;
  const std::string msp = output("mw_checks.MSP");
  EXPECT_NE(msp.find("Name: Glucose, MW one too high\nFormula: C6H12O6\nMW: 180\nExactMass: 180.063388\n"),
            std::string::npos)
      << msp;
  // ...or in its place in the MS/MS 2008 compatible layout.
  run("mw_checks.msp", {"-MwFromFormula:Y", "-Msms2008-Compat:Y"});
  const std::string compat = output("mw_checks.MSP");
  EXPECT_NE(compat.find("Name: Glucose, MW one too high\nFormula: C6H12O6\nMW: 180.063388\n"), std::string::npos)
      << compat;
}

TEST_F(ChecksRun, PrecursorTypesAndTheQcTable) {
  const std::string log = run("precursor_types.msp", {"-PPB", "-Tab4QC:Y"});
  EXPECT_EQ(count_of(log, "L2: TAB4QC:CAS r.n.\tVORN.r.n\tInp.Lib.ID\tName\t"), 1) << log;
  EXPECT_EQ(count_of(log, "L2: TAB4QC:0\t0\t"), 9) << log;
  // Repaired type, and the only precursor that disagrees with its type.
  EXPECT_NE(log.find("L2: Precursor type interpretation all: formula (0 parts), ion type, interpreted as, compound "
                     "type: \"C6H12O6\"|M+H+|[M+H]+|Unknown compound type\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(count_of(log, "Input precursor ("), 1) << log;
  EXPECT_NE(log.find("L2: Input precursor (exact_diff_small) (0 parts) m/z = 203.2 differs from calculated = "
                     "203.0526 (nom.=203) by 0.1474: C6H12O6|[M+Na]+|same|Unknown compound type\n"),
            std::string::npos)
      << log;
  // Calculated m/z of each type (Calc.prec.m/z) and the ion's formula.
  for (const char* row : {"\t181.0707\t181\t181.0707\t", "\t203.0526\t203\t203.0526\t", "\t182.0741\t182\t182.0741\t",
                          "\t361.1341\t361\t361.1341\t", "\t91.039\t91\t91.0390\t", "\t179.0561\t179\t179.0561\t",
                          "\t563.1794\t563\t563.1794\t", "\tC18H36O18Na\t"})
    EXPECT_NE(log.find(row), std::string::npos) << row;
}

TEST_F(ChecksRun, NoQcTableWithoutTheSetting) {
  const std::string log = run("precursor_types.msp", {"-PPB"});
  // Only the marked spectra get rows, after one header.
  EXPECT_EQ(count_of(log, "TAB4QC:CAS r.n."), 1) << log;
  EXPECT_EQ(count_of(log, "L2: TAB4QC:0\t0\t"), 1) << log;
}

}  // namespace
