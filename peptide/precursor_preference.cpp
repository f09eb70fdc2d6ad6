/*
 * Settles which precursor m/z and charge a record carries and reports the slots that contradict
 * the choice. Both checks run alike: ask for the preferred slot, walk the present slots, gather
 * the differing values into one log line, then write the preferred value. A disagreement does not
 * hold back that write.
 */
#include "peptide/precursor_preference.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/messages.h"

namespace peptide {

// The array position is the slot number, so this order must follow the slot constants or the log
// names the wrong source.
const char* const g_apszPrecursorSlotNames[kPrecursorSlots] = {
    "Mz_exact in comment", "Parent in comment",         "Xcalubur filter",
    "TextInfo/Synonym",    "PrecursorMZ line",          "100*Precursor m/z integer",
    "Library record 10 ppb accuracy"};

const char* const g_apszChargeSlotNames[kChargeSlots] = {
    "Name=Peptide sequence/charge", "Charge in comment",  "Precursor type/Synonym", "Precursor type/Synonym_bad",
    "MSN Pathway/Synonym",          "Charge/Synonym",     "Library record",         "Name=Peptide sequence/charge_Mods"};

namespace {

int mz_decimals(MassKey key) {
  const int d = key_decimals(key);
  return d > 2 ? d : 2;
}

// The separate declaration carries the printf attribute, which lets the compiler check the
// arguments against the format.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
  char part[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(part, sizeof part, format, ap);
  va_end(ap);
  out += part;
}

}  // namespace

int check_preferred_precursor_mz(const SpecExtra* extra, MassKey* key, int32_t* mz100) {
  if (!extra || extra->precursor_mask == 0) return 0;
  MassKey preferred_key = 0;
  const int preferred = get_preferred_precursor_key(extra, &preferred_key);
  // Without a preferred value (every present slot below 0.75) the record's
  // precursor stays as the reader left it and nothing is compared.
  if (preferred == 0) return 0;
  // The result is the slot number plus one, which leaves 0 free for "no preference".
  const int preferred_slot = preferred - 1;
  const double p = key_to_mass(preferred_key);
  std::string report;
  int count = 0;
  for (int slot = 0; slot < kPrecursorSlots; ++slot) {
    if (!has_precursor_slot(extra, slot) || slot == kPrecStageText) continue;
    const double value = extra->precursor_mz[slot];
    // A value outside the key range gets key 0 without being converted; the distance tests below
    // still use the value itself.
    const MassKey own = value > 0 && value < kMassKeyLimit ? mass_to_key(value) : 0;
    if (own == preferred_key) continue;
    const double diff = std::fabs(p - value);
    // With 500.2505 preferred, a value of 500.2500 differs by 0.0005 and passes.
    if (slot == kPrecParent && diff < 0.00051) continue;
    if ((slot == kPrecLibCode || preferred_slot == kPrecLibCode) && diff < 0.0051) continue;
    append_format(report, "%s %.*f(%s)", count ? "," : "", mz_decimals(own), value, g_apszPrecursorSlotNames[slot]);
    ++count;
  }
  if (count)
    log_message(2, "Preferred Precursor m/z=%.*f(%s) not equal to%s", mz_decimals(preferred_key), p,
                g_apszPrecursorSlotNames[preferred_slot], report.c_str());
  if (key) *key = preferred_key;
  // An m/z of 500.256 gives floor(50026.1) = 50026.
  if (mz100) *mz100 = static_cast<int32_t>(std::floor(p * 100.0 + 0.5));
  return count;
}

int check_preferred_precursor_charge(const SpecExtra* extra, uint8_t* charge_byte) {
  if (!extra || extra->charge_mask == 0) return 0;
  int charge = 0;
  const int preferred = get_preferred_charge(extra, &charge);
  std::string report;
  int count = 0;
  // Without a preferred slot nothing is compared, but charge_byte is still written below.
  for (int slot = 0; slot < kChargeSlots && preferred > 0; ++slot) {
    if (!has_charge_slot(extra, slot) || slot == kChargePathway || extra->charge[slot] == charge) continue;
    append_format(report, "%s %+d(%s)", count ? "," : "", extra->charge[slot], g_apszChargeSlotNames[slot]);
    ++count;
  }
  if (count)
    log_message(2, "Preferred Precursor Charge=%+d(%s) not equal to%s", charge,
                g_apszChargeSlotNames[preferred - 1], report.c_str());
  // A negative charge is kept as its two's complement byte, -2 as 254, and has to be read back
  // through int8_t.
  if (charge_byte) *charge_byte = static_cast<uint8_t>(static_cast<int8_t>(charge));
  return count;
}

}  // namespace peptide
