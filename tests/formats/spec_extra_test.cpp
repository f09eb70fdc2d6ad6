/*
 * Checks how precursor m/z and charge values from several sources are collected for one spectrum,
 * and how the preferred ones are written into its names text as tagged synonyms. Parsers fill
 * numbered slots of a SpecExtra, and a bit in precursor_mask or charge_mask marks each filled
 * slot. The pickers walk a priority order set by init_spec_extra() and return the slot number plus
 * one, or 0 for none. The synonym writers take that result, so the order is init, fill, pick,
 * write. Instrument codes, found in names and comment, are tested last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "chem/precursor_type.h"
#include "core/spec_extra.h"
#include "core/spectrum_records.h"
#include "formats/spec_extra_synonyms.h"
#include "formats/spec_extra_text.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;

using SpecPtr = InputSpectrumHolder;

// The name count is 1 for any non-empty text, however many " $$ " parts it has.
SpecPtr new_spectrum(const char* names = "") {
  SpecPtr in;
  std::snprintf(in->szNames, sizeof in->szNames, "%s", names);
  in->nNames = names[0] ? 1 : 0;
  return in;
}

SpecExtra text_extra() {
  SpecExtra e;
  init_spec_extra(&e, g_anPrecOrderText, g_anChargeOrderText);
  return e;
}

int parse(const char* text, SpecExtra* e) {
  // This buffer is for a single number, not for the text: the FTMS case below is 68 characters
  // long and still parses.
  char work[64];
  return parse_precursor_fields(text, static_cast<int>(std::strlen(text)), e, work, sizeof work);
}

TEST(SpecExtraInit, ClearsAndTakesTheOrders) {
  SpecExtra e;
  // Filled with junk first, so that the zeros checked below can only come from init_spec_extra().
  std::memset(&e, 0x5A, sizeof e);
  init_spec_extra(&e, g_anPrecOrderLibrary, g_anChargeOrderSdf);
  EXPECT_EQ(e.precursor_mask, 0u);
  EXPECT_EQ(e.charge_mask, 0u);
  EXPECT_EQ(e.peptide_sequence[0], '\0');
  // The priority arrays hold slot numbers, the most preferred first; the library order starts with
  // slot 6.
  EXPECT_EQ(e.precursor_priority[0], 6);
  EXPECT_EQ(e.charge_priority[7], 4);
  EXPECT_EQ(e.peptide_sequence_limit, 256);
  EXPECT_EQ(e.peptide_mods_limit, 256);
}

// Comment precursor fields: which slot the text-input order prefers.
TEST(SpecExtraComment, PrecursorFieldsTable) {
  struct Case {
    const char* text;
    // Bit 1 means a precursor was taken and bit 2 a charge, so the text with both gives 3.
    int bits;
    int preferred;  // slot + 1
    double mz;
    int charge_slot_set;  // 1 when "Charge=" was taken
    int charge;
  } cases[] = {
      {"Mz_exact=445.1201 Parent=445.12", 1, 1, 445.1201, 0, 0},
      {"Parent=445.12 Mz_exact=445.1201", 1, 1, 445.1201, 0, 0},
      {"xMz_exact=445.1201 Parent=445.12", 1, 2, 445.12, 0, 0},  // glued: only Parent counts
      {"xMz_exact=445.1201", 0, 0, 0, 0, 0},
      {"Mz_exact=445.12;x", 0, 0, 0, 0, 0},                     // the number must end at a blank
      {"Mz_exact=abc Mz_exact=300.5", 1, 1, 300.5, 0, 0},       // the first one followed by a number
      {"Mz_exact=0.9", 0, 0, 0, 0, 0},                          // not above 1
      {"\tMz_exact=200.25\tCharge=2", 3, 1, 200.25, 1, 2},
      {"Charge=-3", 2, 0, 0, 1, -3},
      {"Charge=0", 0, 0, 0, 0, 0},
      {"Charge=127", 0, 0, 0, 0, 0},
      {"Charge=-127", 2, 0, 0, 1, -127},
      {"XCharge=2", 0, 0, 0, 0, 0},
      {"FTMS + p ESI Full ms3 445.12@cid35.00 301.05@cid35.00 [80.00-500.00]", 1, 3, 301.05, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpecExtra e = text_extra();
    EXPECT_EQ(parse(c.text, &e), c.bits);
    double mz = 0;
    EXPECT_EQ(pick_precursor_by_priority(&e, &mz), c.preferred);
    EXPECT_DOUBLE_EQ(mz, c.mz);
    EXPECT_EQ(has_charge_slot(&e, kChargeComment) ? 1 : 0, c.charge_slot_set);
    // Checked for refused charges as well: "Charge=127" must leave the value at 0, not only the
    // mask bit clear.
    EXPECT_EQ(e.charge[kChargeComment], c.charge);
  }
}

TEST(SpecExtraComment, SlotKeepsDecimalsAndLength) {
  SpecExtra e = text_extra();
  parse("Parent=445.120", &e);
  // Both numbers describe the text as written, with its trailing zero: "445.120" has 3 decimals
  // and 7 characters, which the double alone could not tell.
  EXPECT_EQ(e.precursor_decimals[kPrecParent], 3);
  EXPECT_EQ(e.precursor_length[kPrecParent], 7);
}

TEST(SpecExtraComment, NumberLongerThanWorkBufferIsNotTaken) {
  SpecExtra e = text_extra();
  // The number has 13 characters and the buffer 8 bytes. It must be refused whole, because a
  // shortened number would pass for a real but less exact m/z.
  char work[8];
  const char* text = "Mz_exact=445.120000001";
  EXPECT_EQ(parse_precursor_fields(text, static_cast<int>(std::strlen(text)), &e, work, sizeof work), 0);
  EXPECT_EQ(e.precursor_mask, 0u);
}

TEST(SpecExtraComment, LengthBoundsTheText) {
  SpecExtra e = text_extra();
  const char* text = "Parent=445.12 Mz_exact=300.1";
  char work[32];
  // 13 is the length of "Parent=445.12". The number may end at the limit instead of at a blank,
  // and the Mz_exact field beyond it is not seen.
  EXPECT_EQ(parse_precursor_fields(text, 13, &e, work, sizeof work), 1);
  EXPECT_EQ(e.precursor_mask, 1u << kPrecParent);
}

TEST(SpecExtraStage, StageTextTable) {
  // A stage of n needs n - 1 values, and the last one is returned: ms3 with 445.12 and 301.05
  // gives 301.05. Decimals and length cover the number alone, without the "@cid35.00" part. Stage
  // 1 and stage 17 are refused, the latter even with all its 16 values present.
  struct Case {
    const char* text;
    int stage;
    double mz;
    int decimals;
    int length;
  } cases[] = {
      {"Full ms3 445.12@cid35.00 301.05@cid35.00 [100-500]", 3, 301.05, 2, 6},
      {"Full ms3 445.12@cid35.00 [100-500]", 0, 0, 0, 0},  // one value for stage 3
      {"Full ms2 445.1201@hcd30.5@etd10 [100-500]", 2, 445.1201, 4, 8},
      {"Full ms2 445.12", 2, 445.12, 2, 6},
      {"Full ms1 445.12", 0, 0, 0, 0},
      {"Full ms17 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", 0, 0, 0, 0},
      {"Full ms2 445.12@xyz35", 0, 0, 0, 0},      // unknown activation
      {"Full ms2 -445.12", 0, 0, 0, 0},           // negative
      {"Full ms2x 1 ms2 200.5@cid3", 2, 200.5, 1, 5},  // first breaks, second counts
      {"ms2 445.12", 0, 0, 0, 0},                 // no blank before "ms"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at -1 shows that a failed search sets the m/z to 0 instead of leaving it alone.
    double mz = -1;
    int d = -1, n = -1;
    EXPECT_EQ(find_ms_stage(c.text, static_cast<int>(std::strlen(c.text)), &mz, &d, &n), c.stage);
    EXPECT_DOUBLE_EQ(mz, c.mz);
    if (c.stage) {
      EXPECT_EQ(d, c.decimals);
      EXPECT_EQ(n, c.length);
    }
  }
}

TEST(SpecExtraStage, EnergyOfAtMost62Characters) {
  const std::string ok = " ms2 100.5@cid" + std::string(62, '1');
  // One character more in the energy makes the whole stage fail; it is not cut to 62.
  const std::string too_long = " ms2 100.5@cid" + std::string(63, '1');
  double mz = 0;
  int d = 0, n = 0;
  EXPECT_EQ(find_ms_stage(ok.c_str(), static_cast<int>(ok.size()), &mz, &d, &n), 2);
  EXPECT_EQ(find_ms_stage(too_long.c_str(), static_cast<int>(too_long.size()), &mz, &d, &n), 0);
}

TEST(SpecExtraPrecursorType, ChargeTable) {
  // The sign must come after the bracket, so "[M+H]" has no charge, and a sign without digits
  // counts as 1. Blanks and dots at the end are passed over, but an asterisk is not.
  struct Case {
    const char* text;
    int charge;
  } cases[] = {
      {"[M+2H]2+", 2}, {"[M-H]-", -1}, {"[M+H]+", 1},  {"[M+H]", 0},    {"[M-2H]2- . ", -2},
      {"[M]+.", 1},    {"", 0},        {"+", 1},       {"[M+3H]3+ ", 3}, {"[M+H]+*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(charge_from_precursor_type(c.text, -1), c.charge);
  }
}

// Tagged synonyms: result byte and the slot they fill.
TEST(SpecExtraTagged, ApplyTable) {
  struct Case {
    const char* synonym;
    // 0x40 says the tag is known, even if its value was of no use. Added to it are 0x01 for a
    // precursor slot, 0x02 for a charge slot, 0x04 for the peptide sequence and 0x08 for the
    // peptide modifications.
    int result;
    uint32_t precursor_mask;
    uint32_t charge_mask;
    // A tag is exactly two digits, so "$:212" is tag 21 with value 2. The minus may stand before
    // or after the number, but a plus after it is refused. A "$:30" text gives the charge of its
    // first part, and only if an arrow follows.
    int charge;  // of the charge slot set (0: none)
  } cases[] = {
      {"$:21 2-", 0x42, 0, 1u << 5, -2},
      {"$:212", 0x42, 0, 1u << 5, 2},
      {"$:21-3", 0x42, 0, 1u << 5, -3},
      {"$:212+", 0x40, 0, 0, 0},
      {"$:210", 0x40, 0, 0, 0},
      {"$:21200", 0x40, 0, 0, 0},
      {"$:212 $$ next", 0x42, 0, 1u << 5, 2},
      {"$:03[M+2H]2+", 0x42, 0, 1u << 2, 2},
      {"$:03[M+H]", 0x40, 0, 0, 0},
      {"$:04445.12", 0x41, 1u << 3, 0, 0},
      {"$:04 300.1, 445.12", 0x41, 1u << 3, 0, 0},
      {"$:04300.1;0.5", 0x40, 0, 0, 0},
      {"$:04abc", 0x40, 0, 0, 0},
      {"$:30[M+H]+ -> 300.1 -> 200", 0x42, 0, 1u << 4, 1},
      {"$:30[M+H]+", 0x40, 0, 0, 0},
      {" $$ $:212", 0x42, 0, 1u << 5, 2},
      {"$:10ESI", 0x40, 0, 0, 0},
      {"$:34x", 0, 0, 0, 0},
      {"plain", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synonym);
    SpecExtra e = text_extra();
    EXPECT_EQ(apply_tagged_synonym(c.synonym, &e), c.result);
    EXPECT_EQ(e.precursor_mask, c.precursor_mask);
    EXPECT_EQ(e.charge_mask, c.charge_mask);
    // __builtin_ctz() is undefined for 0, hence the test. For a mask of 1u << 5 it gives slot 5.
    if (c.charge_mask) {
      const int slot = __builtin_ctz(c.charge_mask);
      EXPECT_EQ(e.charge[slot], c.charge);
    }
  }
}

TEST(SpecExtraTagged, ListValueTakesItsLastNumber) {
  SpecExtra e = text_extra();
  apply_tagged_synonym("$:04 300.1, 445.125", &e);
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecTagged], 445.125);
  EXPECT_EQ(e.precursor_decimals[kPrecTagged], 3);
  EXPECT_EQ(e.precursor_length[kPrecTagged], 7);
}

TEST(SpecExtraTagged, PrecursorTypeWithoutChargeIsLogged) {
  LogCapture log(7);
  SpecExtra e = text_extra();
  apply_tagged_synonym("$:03[M+H] $$ other", &e);
  // The quoted text stops before " $$ ", so only this synonym's own value is reported.
  EXPECT_NE(log.text().find("Wrong precursor type - no charge: \"[M+H]\"\n"), std::string::npos);
}

TEST(SpecExtraTagged, SpectrumTypeStageAndFlags) {
  struct Case {
    const char* synonym;
    uint8_t flags;
    // The stage is the number after "MS", or 1 without a number, and larger ones are held at 15,
    // as "MS40" shows.
    uint32_t stage;
  } cases[] = {
      {"$:00MS2", kSpecFlagMsn, 2},         {"$:00 in-source CID", kSpecFlagInSource, 1},
      {"$:00Accurate mass", kSpecFlagInSource, 1}, {"$:00MS", kSpecFlagMsn, 1},
      {"$:00MS40", kSpecFlagMsn, 15},       {"$:00ms3", kSpecFlagMsn, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synonym);
    SpecExtra e = text_extra();
    e.stage_bits = 0x3;  // precursor-type bits stay
    EXPECT_EQ(apply_tagged_synonym(c.synonym, &e), 0x40);
    EXPECT_EQ(e.spectrum_flags, c.flags);
    // The stage sits from bit 12 up, above the precursor-type bits: MS2 gives 0x2003 here. The
    // copy had no low bits set, so it holds just the stage.
    EXPECT_EQ(e.stage_bits, (c.stage << 12) | 0x3u);
    EXPECT_EQ(e.stage_bits_copy, c.stage << 12);
  }
}

TEST(SpecExtraTagged, PeptideTextsOnlyWhenEmpty) {
  SpecExtra e = text_extra();
  // The value ends at " $$ " and loses its trailing blanks. Only the first synonym of the text is
  // applied: the "$:27x" behind it would have added 0x08.
  EXPECT_EQ(apply_tagged_synonym("$:26PEPTIDEK  $$ $:27x", &e), 0x44);
  EXPECT_STREQ(e.peptide_sequence, "PEPTIDEK");
  EXPECT_EQ(apply_tagged_synonym("$:26OTHER", &e), 0x40);
  EXPECT_STREQ(e.peptide_sequence, "PEPTIDEK");
  const std::string long_mods = "$:27" + std::string(400, 'M');
  EXPECT_EQ(apply_tagged_synonym(long_mods.c_str(), &e), 0x48);
  // The limit of 256 includes the terminator, so a longer text is cut to 255 characters.
  EXPECT_EQ(std::strlen(e.peptide_mods), 255u);
}

TEST(SpecExtraTagged, PathwayAndPrecursorTypeMask) {
  SpecExtra e = text_extra();
  apply_tagged_synonym("$:03[M+Na]+", &e);
  apply_tagged_synonym("$:30[M+H]+ => 200.1", &e);
  // The "$:03" type goes to stage_bits and the first part of the "$:30" pathway to
  // stage_bits_copy, so sodium and hydrogen are not mixed in one mask.
  EXPECT_EQ(e.stage_bits, static_cast<uint32_t>(kPtOneM | kPtSodium));
  EXPECT_EQ(e.stage_bits_copy, static_cast<uint32_t>(kPtOneM | kPtHydrogen));
  EXPECT_EQ(e.has_pathway, 1);
  // A text that is not a precursor type gives no bits.
  SpecExtra f = text_extra();
  apply_tagged_synonym("$:03sodium adduct", &f);
  EXPECT_EQ(f.stage_bits, 0u);
}

TEST(SpecExtraArrows, FindArrowAndLastPart) {
  const char* t = "[M+H]+ -> 300 => 200";
  EXPECT_EQ(find_arrow(t, static_cast<int>(std::strlen(t))), 7);
  // Without an arrow the result is the length of the text, so the characters before the result are
  // the first part in either case.
  EXPECT_EQ(find_arrow("abc", 3), 3);
  const char* part = nullptr;
  int len = 0;
  // The result is the number of arrows passed, with "->" and "=>" counted alike. The part found
  // keeps its leading blank.
  EXPECT_EQ(find_last_arrow_part(t, static_cast<int>(std::strlen(t)), &part, &len), 2);
  EXPECT_EQ(std::string(part, static_cast<size_t>(len)), " 200");
  EXPECT_EQ(find_last_arrow_part("abc", 3, &part, &len), 0);
  EXPECT_EQ(std::string(part, static_cast<size_t>(len)), "abc");
}

TEST(SpecExtraPrecursorType, FindInComment) {
  struct Case {
    const char* text;
    // Quotes let a value contain blanks and are not part of it. A quote that is never closed runs
    // to the end of the text.
    const char* value;  // null: none
  } cases[] = {
      {"Precursor_type=[M+H]+ CE=35", "[M+H]+"},
      {"x Precursor_type=\"[M+H]+ H2O\" y", "[M+H]+ H2O"},
      {"xPrecursor_type=[M+H]+", nullptr},
      {"Precursor_type=\"open", "open"},
      {"CE=35\tPrecursor_type=[M+H]+", nullptr},  // blanks alone delimit the field
      {"precursor_type=[M+H]+", nullptr},         // the key's letter case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int len = -1;
    const char* v = find_precursor_type(c.text, &len);
    if (!c.value) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    // The pointer leads into the comment itself, where more text may follow, so the value is valid
    // only together with its length.
    EXPECT_EQ(std::string(v, static_cast<size_t>(len)), c.value);
  }
}

TEST(SpecExtraPickers, PrecursorPriorityAndThreshold) {
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecTagged, 0.5, 1, 3);
  double mz = 0;
  EXPECT_EQ(pick_precursor_by_priority(&e, &mz), 0);  // 0.5 is never preferred
  set_precursor_slot(&e, kPrecParent, 0.9, 1, 3);
  EXPECT_EQ(pick_precursor_by_priority(&e, &mz), kPrecParent + 1);  // 0.9 is
  EXPECT_DOUBLE_EQ(mz, 0.9);
  set_precursor_slot(&e, kPrecInputField, 445.1201, 4, 8);
  int32_t mz100 = 0;
  MassKey key = 0;
  EXPECT_EQ(get_preferred_precursor_mz(&e, &mz100, &key), kPrecInputField + 1);
  // The m/z in hundredths as a whole number: 445.1201 gives 44512.
  EXPECT_EQ(mz100, 44512);
  EXPECT_EQ(key, mass_to_key(445.1201));
  // A bad entry at the head of the order costs only its own place; the walk goes on to the next
  // one.
  e.precursor_priority[0] = 9;  // out-of-range slot numbers are skipped
  EXPECT_EQ(get_preferred_precursor_key(&e, &key), kPrecInputField + 1);
}

TEST(SpecExtraPickers, ChargeTable) {
  struct Case {
    const char* what;
    int name, formula, tagged;  // 0: slot empty
    // The result is slot plus one: 1 is the name, 6 the tagged synonym and 7 the formula.
    int result, charge;
  } cases[] = {
      {"formula +1 against name -1", -1, 1, 0, 1, -1},
      {"formula +2 against name -1", -1, 2, 0, 1, -1},  // the name slot comes before the formula in this order
      {"only formula", 0, 1, 0, 7, 1},
      {"tagged before name", -1, 1, 3, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpecExtra e = text_extra();
    if (c.name) set_charge_slot(&e, kChargeName, c.name);
    if (c.formula) set_formula_charge(&e, c.formula);
    if (c.tagged) set_charge_slot(&e, kChargeTagged, c.tagged);
    int charge = 0;
    EXPECT_EQ(pick_charge_by_priority(&e, &charge), c.result);
    EXPECT_EQ(charge, c.charge);
  }
}

TEST(SpecExtraPickers, FormulaWinsOverNameOnlyThroughTheException) {
  // The library order puts the formula slot first.
  SpecExtra e;
  init_spec_extra(&e, g_anPrecOrderLibrary, g_anChargeOrderLibrary);
  set_charge_slot(&e, kChargeName, -1);
  set_formula_charge(&e, 1);
  int charge = 0;
  // +1 and -1 are exact opposites, and in that case the name's charge is taken although the
  // formula comes first in this order.
  EXPECT_EQ(get_preferred_charge(&e, &charge), 1);
  EXPECT_EQ(charge, -1);
  set_formula_charge(&e, 2);  // not the exact opposite: the formula stays
  EXPECT_EQ(get_preferred_charge(&e, &charge), kChargeFormula + 1);
  EXPECT_EQ(charge, 2);
  // The mask bit is still set here, so the picker has to look at the value as well as the mask.
  e.charge[kChargeFormula] = 0;  // a zero charge is skipped
  EXPECT_EQ(get_preferred_charge(&e, &charge), kChargeName + 1);
}

TEST(SpecExtraFormat, MzTrimmedTable) {
  // Never more decimals than the value's mass key carries.
  struct Case {
    double value;
    // Trailing zeros are removed down to min decimals, so 445.0 prints as "445" with min 0 and as
    // "445.0" with min 2. max cuts the other end: 445.12345 with max 2 gives "445.12".
    int min, max;
    const char* text;
  } cases[] = {
      {445.12, 0, 4, "445.12"},   {445.1, 2, 4, "445.1"},     {445.0, 0, 4, "445"},
      {445.0, 2, 4, "445.0"},    {445.12345, 0, 2, "445.12"}, {445.1201, 4, 4, "445.1201"},
      {300.5, 0, 0, "300"},       {0.9, 0, 4, "0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    EXPECT_EQ(format_mz_trimmed(buf, sizeof buf, c.value, c.min, c.max), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
  char small[4];
  // A number that does not fit gives 0 instead of a shortened text.
  EXPECT_EQ(format_mz_trimmed(small, sizeof small, 445.12, 0, 4), 0);
  char buf[64];
  // Zero and 2e7 are both outside the range that gets printed.
  EXPECT_EQ(format_mz_trimmed(buf, sizeof buf, 0.0, 0, 4), 0);
  EXPECT_EQ(format_mz_trimmed(buf, sizeof buf, 2e7, 0, 4), 0);
}

TEST(SpecExtraSynonyms, PrecursorAddedWhenNoStatedSlot) {
  auto in = new_spectrum("Caffeine");
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecInputField, 195.08765, 5, 9);
  const int pref = pick_precursor_by_priority(&e, nullptr);
  // Returns 1 when a synonym was appended, 2 when an existing one was rewritten, 0 when nothing
  // was done, and -1 when the names text has no room. The last argument is the number of decimals.
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), pref, 2), 1);
  EXPECT_STREQ(in->szNames, "Caffeine $$ $:04195.09");
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecInputField], 195.09);  // rounded back into the slot
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecTagged], 195.09);
  EXPECT_EQ(e.precursor_decimals[kPrecTagged], 2);
  EXPECT_EQ(e.precursor_length[kPrecTagged], 6);
  EXPECT_EQ(in->nSynonyms, 1);
}

TEST(SpecExtraSynonyms, NamelessRecordGetsNoName) {
  auto in = new_spectrum("");
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecInputField, 300.0, 0, 3);
  // -1 leaves the number of decimals to be worked out from the spectrum's peaks.
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecInputField + 1, -1), 1);
  // Peaks without decimals keep up to two decimals; the mass key of 300
  // carries one, so one is printed.
  EXPECT_STREQ(in->szNames, "<No Name> $$ $:04300.0");
}

TEST(SpecExtraSynonyms, AccuratePeakDecimalsDropTheMinimum) {
  auto in = new_spectrum("X");
  static const char kPeaks[] = "100.25\t999\0";
  in->pAccPeaks = accurate_peak_text_alloc(static_cast<int32_t>(sizeof kPeaks));
  // The literal ends in a written zero byte and the implied one. sizeof counts both, so 12 bytes
  // are stored.
  in->pAccPeaks->nLength = static_cast<int32_t>(sizeof kPeaks);
  std::memcpy(in->pAccPeaks->achText, kPeaks, sizeof kPeaks);
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecInputField, 300.0, 0, 3);
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecInputField + 1, -1), 1);
  EXPECT_STREQ(in->szNames, "X $$ $:04300");
}

TEST(SpecExtraSynonyms, PreferredButBelowOneGivesNoSynonym) {
  auto in = new_spectrum("X");
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecInputField, 0.9, 1, 3);
  const int pref = pick_precursor_by_priority(&e, nullptr);
  EXPECT_EQ(pref, kPrecInputField + 1);
  // The picker accepts 0.9 but the writer does not, so a preferred slot is no promise that a
  // synonym follows.
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), pref, -1), 0);
  EXPECT_STREQ(in->szNames, "X");
}

TEST(SpecExtraSynonyms, CommentSlotsSuppressTheSynonym) {
  auto in = new_spectrum("X");
  SpecExtra e = text_extra();
  parse("Mz_exact=445.1201", &e);
  // The comment already states this precursor, so a "$:04" synonym would only repeat it.
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecMzExact + 1, -1), 0);
  EXPECT_STREQ(in->szNames, "X");
}

TEST(SpecExtraSynonyms, StoredListValueIsRewritten) {
  auto in = new_spectrum("X $$ $:04 300.1, 445.1 $$ Y");
  SpecExtra e;
  init_spec_extra(&e, g_anPrecOrderSdf, g_anChargeOrderSdf);
  apply_tagged_synonym("$:04 300.1, 445.1", &e);
  set_precursor_slot(&e, kPrecInputField, 445.1234, 4, 8);
  // Only the last number of the list is replaced, the one the tagged slot was filled from; "300.1,
  // " stays as it was. Both slots then take the printed value, which keeps them equal to the names
  // text.
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecInputField + 1, 3), 2);
  EXPECT_STREQ(in->szNames, "X $$ $:04 300.1, 445.123 $$ Y");
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecTagged], 445.123);
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecInputField], 445.123);
}

TEST(SpecExtraSynonyms, LibraryDecimals) {
  struct Case {
    // The slot decides the decimals under kPrecDecimalsLibrary: kPrecLibCode prints two, while
    // kPrecLibExact prints as many as the value needs, up to the six shown here.
    int slot;
    double value;
    const char* names;
  } cases[] = {
      {kPrecLibCode, 445.1234, "X $$ $:04445.12"},
      {kPrecLibExact, 445.1, "X $$ $:04445.1"},
      {kPrecLibExact, 445.123456, "X $$ $:04445.123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    auto in = new_spectrum("X");
    SpecExtra e;
    init_spec_extra(&e, g_anPrecOrderLibrary, g_anChargeOrderLibrary);
    set_precursor_slot(&e, c.slot, c.value, kPrecDecimalsNotNumber, 0);
    EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), c.slot + 1, kPrecDecimalsLibrary), 1);
    EXPECT_STREQ(in->szNames, c.names);
  }
  // The library's own "$:04" as the preferred slot is left alone.
  auto in = new_spectrum("X $$ $:04445.1");
  SpecExtra e;
  init_spec_extra(&e, g_anPrecOrderLibrary, g_anChargeOrderLibrary);
  apply_tagged_synonym("$:04445.1", &e);
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecTagged + 1, kPrecDecimalsLibrary), 0);
}

TEST(SpecExtraSynonyms, FullNamesTextRefusesTheSynonym) {
  LogCapture log(2);
  auto in = new_spectrum("");
  // This leaves 8 bytes, one of them for the terminator. The shorter synonym needs 9 characters
  // with its separator (" $$ $:212"), so neither fits.
  std::memset(in->szNames, 'a', kNamesSize - 8);
  in->szNames[kNamesSize - 8] = '\0';
  SpecExtra e = text_extra();
  set_precursor_slot(&e, kPrecInputField, 445.12, 2, 6);
  set_charge_slot(&e, kChargeFormula, 2);
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecInputField + 1, 4), -1);
  EXPECT_EQ(add_charge_synonym(&e, in.get(), kChargeFormula + 1), -1);
  EXPECT_EQ(std::strlen(in->szNames), static_cast<size_t>(kNamesSize - 8));
  // A refused synonym must leave its tagged slot empty too, or the record would claim a value its
  // names text does not have.
  EXPECT_FALSE(has_precursor_slot(&e, kPrecTagged));
  EXPECT_FALSE(has_charge_slot(&e, kChargeTagged));
  const std::string text = log.text();
  EXPECT_NE(text.find("Names text is full; \"$:04445.12\" dropped"), std::string::npos);
  EXPECT_NE(text.find("Names text is full; \"$:212\" dropped"), std::string::npos);
}

TEST(SpecExtraSynonyms, RewriteThatDoesNotFitIsRefused) {
  LogCapture log(2);
  auto in = new_spectrum("");
  std::string names = "X $$ $:04445.1 $$ ";
  // The text is padded until it is completely full, so going from "445.1" to "445.1234" lacks
  // three bytes.
  names += std::string(kNamesSize - 1 - names.size(), 'b');
  std::memcpy(in->szNames, names.c_str(), names.size() + 1);
  SpecExtra e = text_extra();
  apply_tagged_synonym("$:04445.1", &e);
  set_precursor_slot(&e, kPrecInputField, 445.1234, 4, 8);
  EXPECT_EQ(add_precursor_mz_synonym(&e, in.get(), kPrecInputField + 1, 4), -1);
  EXPECT_EQ(std::string(in->szNames), names);
  // The slot keeps the old value, matching the names text that was not changed.
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecTagged], 445.1);
  EXPECT_NE(log.text().find("Names text is full; \"445.1234\" dropped"), std::string::npos);
}

TEST(SpecExtraSynonyms, ChargeSynonymTable) {
  struct Case {
    const char* what;
    const char* names;
    uint32_t mask_slots;  // slots to fill with their charge below
    // Indexed by charge slot: 0 is the name, 2 the precursor type, 4 the pathway, 5 the tagged
    // synonym and 6 the formula. preferred is one higher than the slot it means.
    int charges[8];
    int preferred;
    int result;
    const char* after;
  } cases[] = {
      {"formula charge appended", "X", 1u << 6, {0, 0, 0, 0, 0, 0, -1, 0}, 7, 1, "X $$ $:21-1"},
      {"pathway charge appended", "X", 1u << 4, {0, 0, 0, 0, 2, 0, 0, 0}, 5, 1, "X $$ $:212"},
      {"stated name charge: nothing", "X", 1u << 0 | 1u << 6, {2, 0, 0, 0, 0, 0, 2, 0}, 1, 0, "X"},
      {"type and tagged differ: rewritten", "X $$ $:211 $$ Y", 1u << 2 | 1u << 5, {0, 0, 2, 0, 0, 1, 0, 0}, 3, 2,
       "X $$ $:212 $$ Y"},
      {"type and tagged equal: nothing", "X $$ $:212", 1u << 2 | 1u << 5, {0, 0, 2, 0, 0, 2, 0, 0}, 3, 0,
       "X $$ $:212"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = new_spectrum(c.names);
    SpecExtra e = text_extra();
    for (int s = 0; s < 8; ++s)
      if (c.mask_slots & (1u << s)) set_charge_slot(&e, s, c.charges[s]);
    EXPECT_EQ(add_charge_synonym(&e, in.get(), c.preferred), c.result);
    EXPECT_STREQ(in->szNames, c.after);
    if (c.result) {
      EXPECT_TRUE(has_charge_slot(&e, kChargeTagged));
    }
  }
}

TEST(SpecExtraSynonyms, RewrittenTaggedChargeBecomesRecordCharge) {
  auto in = new_spectrum("X $$ $:21-1");
  SpecExtra e = text_extra();
  set_charge_slot(&e, kChargePrecType, 2);
  set_charge_slot(&e, kChargeTagged, -1);
  // The tagged slot is the preferred one, yet the charge of the precursor type is written: where
  // the two differ, the type wins.
  EXPECT_EQ(add_charge_synonym(&e, in.get(), kChargeTagged + 1), 2);
  EXPECT_STREQ(in->szNames, "X $$ $:212");
  // The record's charge is kept in one byte and has to be read as signed.
  EXPECT_EQ(static_cast<int8_t>(in->abPrecState[3]), 2);
  EXPECT_EQ(e.charge[kChargeTagged], 2);
}

TEST(SpecExtraSynonyms, StripChargeSynonym) {
  struct Case {
    const char* names;
    // The new length of the text when a synonym was removed, 0 when there was none, and -1 when it
    // is the first part, which is never removed. "X$:212" does not count because the tag must
    // begin a part.
    int result;
    const char* after;
  } cases[] = {
      {"X $$ $:212 $$ Y", 6, "X $$ Y"},
      {"X $$ Y $$ $:212", 6, "X $$ Y"},
      {"X $$ Y", 0, "X $$ Y"},
      {"$:212 $$ Y", -1, "$:212 $$ Y"},
      {"X$:212", 0, "X$:212"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    char names[64];
    std::snprintf(names, sizeof names, "%s", c.names);
    EXPECT_EQ(strip_charge_synonym(names), c.result);
    EXPECT_STREQ(names, c.after);
  }
  char names[64] = "X $$ $:212";
  SpecExtra e = text_extra();
  set_charge_slot(&e, kChargePrecType, 1);
  set_charge_slot(&e, kChargeTagged, 2);
  EXPECT_EQ(strip_record_charge_synonym(names, &e), 0);  // different charges: kept
  EXPECT_STREQ(names, "X $$ $:212");
  set_charge_slot(&e, kChargePrecType, 2);
  // With equal charges the synonym adds nothing to the precursor type, so it leaves the names text
  // and its slot is cleared with it.
  EXPECT_EQ(strip_record_charge_synonym(names, &e), 1);
  EXPECT_STREQ(names, "X");
  EXPECT_FALSE(has_charge_slot(&e, kChargeTagged));
}

TEST(SpecExtraSynonyms, FindTaggedSynonym) {
  const char* names = "$:00MS2 $$ X$:04 $$ $:04445.1 $$ Y";
  int span = 0;
  // A length of 0 means the whole text. The span of 7 covers "$:00MS2" up to the separator.
  EXPECT_EQ(find_tagged_synonym(names, 0, "$:00", &span), names);
  EXPECT_EQ(span, 7);
  // "X$:04" is passed over because its tag does not begin the part.
  const char* p = find_tagged_synonym(names, 0, "$:04", &span);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(span)), "$:04445.1");
  // "$:04445.1" begins at offset 20, so a length of 20 stops just short of it.
  EXPECT_EQ(find_tagged_synonym(names, 20, "$:04", &span), nullptr);  // beyond the length given
}

TEST(SpecExtraInstrument, CodesTable) {
  struct Case {
    const char* names;
    const char* comment;
    // The code already in the record. 32 is replaced by 0 when nothing is found, while 3 is kept.
    int stored;
    // A "$:06" name comes before the comment, and the first of two such names counts. Text that is
    // present but not recognised, or empty, gives 31. Without an "inst=" field, an "HCD=" field in
    // the comment still gives 4.
    int code;
  } cases[] = {
      {"X $$ $:06HCD", "", 32, 4},
      {"X $$ $:06", "", 32, 31},
      {"X $$ $:06Orbitrap", "", 32, 31},
      {"X $$ $:06IT-FT/ion trap with FTMS", "", 32, 5},
      {"X $$ $:06qqq/triple quadrupole", "", 32, 3},
      {"X $$ $:06Q-TOF $$ $:06HCD", "", 32, 2},
      {"$:06HCD $$ X", "", 32, 0},  // the first name is not looked at
      {"X $$ $:06HCD", "inst=qtof", 32, 4},
      {"X", "a inst=qtof b", 32, 2},
      {"X", "inst=\"LTQ it\"", 32, 1},
      {"X", "inst= x", 32, 31},
      {"X", "xinst=qtof", 32, 0},
      {"X", "INST=QTOF", 32, 2},  // the key's letter case does not count here
      {"X", "CE=35 HCD=30", 32, 4},
      {"X", "", 32, 0},
      {"X", "", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " | " + c.comment);
    auto in = new_spectrum(c.names);
    std::snprintf(in->v.n1.comment, sizeof in->v.n1.comment, "%s", c.comment);
    in->bInstrument = static_cast<uint8_t>(c.stored);
    EXPECT_EQ(set_instrument_code(in.get()), c.code != 0 ? 1 : 0);
    EXPECT_EQ(in->bInstrument, c.code);
  }
}

TEST(SpecExtraInstrument, OutputRecord) {
  OutputSpectrumHolder out;
  std::snprintf(out->szNames, sizeof out->szNames, "X $$ $:06QqLIT");
  // Output records have their own function; "QqLIT" gets the same code as "LTQ it" in the table
  // above.
  EXPECT_EQ(set_record_instrument_code(out.get()), 1);
  EXPECT_EQ(out->bInstrument, 1);
}

}  // namespace
