/*
 * Keeps competing precursor m/z and charge values in numbered slots and picks one of each by the
 * record's own priority order. A mask bit tells a filled slot from an empty one, so setters and
 * clearers change value and mask together. The orders must be set before a pick: in a zeroed
 * record every position names slot 0, and no other slot is ever looked at.
 */
#include "core/spec_extra.h"

#include <cmath>
#include <cstring>

const int16_t g_anPrecOrderSdf[kPrecursorSlots] = {4, 0, 3, 1, 5, 2, 6};
const int16_t g_anChargeOrderSdf[kChargeSlots] = {3, 2, 5, 1, 0, 6, 7, 4};
const int16_t g_anPrecOrderText[kPrecursorSlots] = {0, 4, 3, 1, 5, 2, 6};
const int16_t g_anChargeOrderText[kChargeSlots] = {3, 2, 1, 5, 0, 6, 7, 4};
const int16_t g_anPrecOrderLibrary[kPrecursorSlots] = {6, 0, 3, 1, 4, 5, 2};
const int16_t g_anChargeOrderLibrary[kChargeSlots] = {6, 1, 3, 2, 0, 5, 7, 4};

void init_spec_extra_limits(SpecExtra* extra) {
  extra->peptide_sequence_limit = 256;
  extra->peptide_mods_limit = 256;
}

void init_spec_extra(SpecExtra* extra, const int16_t* precursor_priority, const int16_t* charge_priority) {
  std::memset(static_cast<void*>(extra), 0, sizeof *extra);
  if (precursor_priority) std::memcpy(extra->precursor_priority, precursor_priority, sizeof extra->precursor_priority);
  if (charge_priority) std::memcpy(extra->charge_priority, charge_priority, sizeof extra->charge_priority);
  init_spec_extra_limits(extra);
}

void set_precursor_slot(SpecExtra* extra, int slot, double value, int decimals, int length) {
  if (slot < 0 || slot >= kPrecursorSlots) return;
  extra->precursor_mz[slot] = value;
  // Clamped to what a byte holds: 300 becomes 255 instead of wrapping to 44.
  extra->precursor_decimals[slot] = static_cast<uint8_t>(decimals < 0 ? 0 : decimals > 255 ? 255 : decimals);
  extra->precursor_length[slot] = static_cast<uint8_t>(length < 0 ? 0 : length > 255 ? 255 : length);
  extra->precursor_mask |= 1u << slot;
}

void clear_precursor_slot(SpecExtra* extra, int slot) {
  if (slot < 0 || slot >= kPrecursorSlots) return;
  extra->precursor_mz[slot] = 0.0;
  extra->precursor_decimals[slot] = 0;
  extra->precursor_length[slot] = 0;
  extra->precursor_mask &= ~(1u << slot);
}

void set_charge_slot(SpecExtra* extra, int slot, int charge) {
  if (slot < 0 || slot >= kChargeSlots) return;
  extra->charge[slot] = static_cast<int8_t>(charge);
  extra->charge_mask |= 1u << slot;
}

void clear_charge_slot(SpecExtra* extra, int slot) {
  if (slot < 0 || slot >= kChargeSlots) return;
  extra->charge[slot] = 0;
  extra->charge_mask &= ~(1u << slot);
}

void set_formula_charge(SpecExtra* extra, int charge) {
  // A refused charge leaves the slot as it was, including a value set earlier.
  if (charge == 0 || charge < -127 || charge > 126) return;
  set_charge_slot(extra, kChargeFormula, charge);
}

int pick_precursor_by_priority(const SpecExtra* extra, double* value) {
  for (int i = 0; i < kPrecursorSlots; ++i) {
    const int slot = extra->precursor_priority[i];
    if (slot < 0 || slot >= kPrecursorSlots || !has_precursor_slot(extra, slot)) continue;
    // A filled slot below the placeholder is passed over, and the walk goes on to the next in
    // order.
    if (extra->precursor_mz[slot] >= kPrecursorPlaceholderMz) {
      if (value) *value = extra->precursor_mz[slot];
      // One-based, so that 0 can mean that no slot qualified.
      return slot + 1;
    }
  }
  if (value) *value = 0.0;
  return 0;
}

int get_preferred_precursor_mz(const SpecExtra* extra, int32_t* mz100, MassKey* key) {
  double mz = 0.0;
  const int r = pick_precursor_by_priority(extra, &mz);
  // Only the winner is tested against the upper limit. When it is too large the result is none;
  // slots of lower priority are not tried instead.
  const bool usable = r != 0 && mz < kMassKeyLimit;
  // 500.256 gives floor(50026.099999) = 50026. An exact half goes down: 500.125 gives
  // floor(50012.999999) = 50012.
  if (mz100) *mz100 = usable ? static_cast<int32_t>(std::floor(mz * 100.0 + 0.499999)) : 0;
  if (key) *key = usable ? mass_to_key(mz) : 0;
  return usable ? r : 0;
}

int get_preferred_precursor_key(const SpecExtra* extra, MassKey* key) {
  return get_preferred_precursor_mz(extra, nullptr, key);
}

int pick_charge_by_priority(const SpecExtra* extra, int* charge) {
  for (int i = 0; i < kChargeSlots; ++i) {
    const int slot = extra->charge_priority[i];
    if (slot < 0 || slot >= kChargeSlots || !has_charge_slot(extra, slot) || extra->charge[slot] == 0) continue;
    const int c = extra->charge[slot];
    if (slot == kChargeFormula && has_charge_slot(extra, kChargeName)) {
      // A formula written without its sign of a negative ion: the name wins.
      const int name_charge = extra->charge[kChargeName];
      // A formula charge of 2 with a name charge of -2 yields -2; with a name charge of -1 the
      // formula's 2 stands.
      if (name_charge < 0 && c > 0 && c == -name_charge) {
        if (charge) *charge = name_charge;
        return kChargeName + 1;
      }
    }
    if (charge) *charge = c;
    return slot + 1;
  }
  if (charge) *charge = 0;
  return 0;
}

int get_preferred_charge(const SpecExtra* extra, int* charge) { return pick_charge_by_priority(extra, charge); }
