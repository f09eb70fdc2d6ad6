// The preferred precursor m/z and charge of a spectrum, checked against
// every other value the record states; disagreeing values are logged.
#pragma once

#include <cstdint>

#include "core/mass_keys.h"
#include "core/spec_extra.h"

namespace peptide {

// Names of the precursor m/z slots and of the charge slots, in slot order.
extern const char* const g_apszPrecursorSlotNames[kPrecursorSlots];
extern const char* const g_apszChargeSlotNames[kChargeSlots];

// Picks the preferred precursor m/z and logs at level 2 the present slots
// whose value disagrees with it (the MS-stage text never; "Parent=" within
// 0.00051; the stored library code, and every slot when that code is
// preferred, within 0.0051). Sets *key and *mz100 (floor(m/z x 100 + 0.5)).
// Returns the number of disagreeing values; 0 with the outputs untouched
// when no slot is present or none can be preferred.
int check_preferred_precursor_mz(const SpecExtra* extra, MassKey* key, int32_t* mz100);

// Picks the preferred charge into *charge_byte and logs at level 2 the
// present slots (the msN pathway excepted) whose charge differs. Returns
// the number of disagreeing values; 0 with the output untouched when no
// charge slot is present.
int check_preferred_precursor_charge(const SpecExtra* extra, uint8_t* charge_byte);

}  // namespace peptide
