/*
 * Fills the precursor m/z and charge slots of a SpecExtra by hand and checks which value is
 * preferred and which other slots are reported as disagreeing with it. A LogCapture is opened
 * before the check runs; afterwards the return value, the output arguments and the logged "L1: "
 * line are compared. The return value counts the disagreeing slots, and when no slot gives a
 * preferred value the outputs must keep what the caller stored in them.
 */
#include "peptide/precursor_preference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::LogCapture;

SpecExtra text_extra() {
  SpecExtra e;
  init_spec_extra(&e, g_anPrecOrderText, g_anChargeOrderText);
  return e;
}

// Every line of the log that holds the text.
std::string report(LogCapture& log, const char* text) {
  // Returns at the first hit. The empty string stands for "nothing was reported", which the cases
  // with a null line compare against.
  for (const std::string& line : log.lines())
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// The first entry of slots must be the one expected to win, because the test derives the expected
// key from slots[0].
struct MzCase {
  const char* what;
  std::vector<std::pair<int, double>> slots;
  int disagreeing;
  const char* line;  // the report after "L1: ", or null
};

TEST(CheckPreferredPrecursorMz, ReportsDisagreeingSlotsWithTheirTolerances) {
  const MzCase cases[] = {
      {"Parent= within 0.00051 of Mz_exact=", {{kPrecMzExact, 500.25}, {kPrecParent, 500.2503}}, 0, nullptr},
      {"Parent= 0.01 off",
       {{kPrecMzExact, 500.25}, {kPrecParent, 500.26}},
       1,
       "Preferred Precursor m/z=500.25(Mz_exact in comment) not equal to 500.26(Parent in comment)"},
      {"the MS-stage value is never reported", {{kPrecMzExact, 500.25}, {kPrecStageText, 400.1}}, 0, nullptr},
      {"the stored library code within 0.0051",
       {{kPrecMzExact, 500.25}, {kPrecLibCode, 500.254}},
       0,
       nullptr},
      {"two slots off, comma-separated",
       {{kPrecMzExact, 500.2512}, {kPrecParent, 501.0}, {kPrecTagged, 502.5}},
       2,
       "Preferred Precursor m/z=500.2512(Mz_exact in comment) not equal to 501.00(Parent in comment), "
       "502.50(TextInfo/Synonym)"},
      {"when the library code is preferred every slot gets 0.0051",
       {{kPrecLibCode, 500.25}, {kPrecLibExact, 500.254}},
       0,
       nullptr},
  };
  for (const MzCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log(5);
    SpecExtra e = text_extra();
    // The case is picked by the wording of its description, so rewording that text in the table
    // would silently run it with the text order instead.
    if (std::string(c.what).find("library code is preferred") != std::string::npos)
      init_spec_extra(&e, g_anPrecOrderLibrary, g_anChargeOrderLibrary);
    for (const auto& [slot, value] : c.slots) set_precursor_slot(&e, slot, value, 4, 8);
    if (std::string(c.what).find("library code is preferred") != std::string::npos) {
      // The library order prefers slot 6; take it away to prefer slot 5.
      e.precursor_priority[0] = kPrecLibCode;
      e.precursor_priority[5] = kPrecLibExact;
    }
    MassKey key = 0;
    int32_t mz100 = 0;
    EXPECT_EQ(check_preferred_precursor_mz(&e, &key, &mz100), c.disagreeing);
    EXPECT_EQ(key, mass_to_key(c.slots[0].second));
    // The expected value is hundredths rounded to nearest, taken from the key and not from the
    // input: about 500.2512 gives floor(50025.12 + 0.5) = 50025.
    EXPECT_EQ(mz100, static_cast<int32_t>(std::floor(key_to_mass(key) * 100 + 0.5)));
    const std::string line = report(log, "Preferred Precursor m/z=");
    if (c.line)
      EXPECT_NE(line.find(std::string("L1: ") + c.line), std::string::npos) << line;
    else
      EXPECT_EQ(line, "");
  }
}

TEST(CheckPreferredPrecursorMz, LeavesTheOutputsWithoutAPreferredValue) {
  LogCapture log(5);
  SpecExtra e = text_extra();
  // Arbitrary start values that no slot here could produce, so that any write to the outputs shows
  // up.
  MassKey key = 77;
  int32_t mz100 = 75;
  EXPECT_EQ(check_preferred_precursor_mz(&e, &key, &mz100), 0);
  set_precursor_slot(&e, kPrecParent, 0.5, 1, 3);  // below 0.75: never preferred
  set_precursor_slot(&e, kPrecMzExact, 0.6, 1, 3);
  EXPECT_EQ(check_preferred_precursor_mz(&e, &key, &mz100), 0);
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(mz100, 75);
  EXPECT_EQ(log.text().find("Preferred"), std::string::npos);
}

TEST(CheckPreferredPrecursorCharge, ReportsDifferingSlotsButNotThePathway) {
  LogCapture log(5);
  SpecExtra e = text_extra();
  // A marker value: it must survive the first call, made before any charge slot is set.
  uint8_t charge = 0xEE;
  EXPECT_EQ(check_preferred_precursor_charge(&e, &charge), 0);
  EXPECT_EQ(charge, 0xEE);  // no charge slot: untouched

  set_charge_slot(&e, kChargeName, 2);
  set_charge_slot(&e, kChargeTagged, 3);
  set_charge_slot(&e, kChargePathway, 1);
  set_charge_slot(&e, kChargeComment, -2);
  // Text order: 3, 2, 1, 5, 0, 6, 7, 4: "Charge=" (slot 1) wins.
  EXPECT_EQ(check_preferred_precursor_charge(&e, &charge), 2);
  // The charge travels in an unsigned byte, so -2 is held as 254 and has to be cast back before
  // comparing.
  EXPECT_EQ(static_cast<int8_t>(charge), -2);
  EXPECT_NE(log.text().find("L1: Preferred Precursor Charge=-2(Charge in comment) not equal to "
                            "+2(Name=Peptide sequence/charge), +3(Charge/Synonym)"),
            std::string::npos)
      << log.text();
}

}  // namespace
