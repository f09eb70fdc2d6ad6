// The extra data of a spectrum: precursor m/z and charge slots with their
// masks and priority orders, spectrum-kind and MS-stage bits and the peptide
// sequence and modification texts. One lives inside each spectrum record.
// This file holds the record, its initialisation, the slot setters and the
// pickers that choose the preferred precursor m/z and charge; the parsers
// that fill it from texts live with the formats (formats/spec_extra_text.h).
#pragma once

#include <cstdint>

#include "core/mass_keys.h"

inline constexpr int kPrecursorSlots = 7;
inline constexpr int kChargeSlots = 8;

// Precursor m/z slots.
enum PrecursorSlot : int {
  kPrecMzExact = 0,     // "Mz_exact=" of the comment
  kPrecParent = 1,      // "Parent=" of the comment
  kPrecStageText = 2,   // last precursor of an MS-stage text
  kPrecTagged = 3,      // "$:04" tagged synonym
  kPrecInputField = 4,  // the input format's own precursor field
  kPrecLibCode = 5,     // stored library precursor code / 100
  kPrecLibExact = 6,    // stored library exact precursor key
};

// Charge slots.
enum ChargeSlot : int {
  kChargeName = 0,       // peptide name
  kChargeComment = 1,    // "Charge=" of the comment
  kChargePrecType = 2,   // precursor type ("$:03")
  kChargeUnused = 3,     // never filled
  kChargePathway = 4,    // msN pathway ("$:30")
  kChargeTagged = 5,     // "$:21" or the SDFile CHARGE item
  kChargeFormula = 6,    // formula charge or stored library byte
  kChargeNameMods = 7,   // modification part of the peptide name
};

inline constexpr uint8_t kPrecDecimalsNotNumber = 254;

// The precursor placeholder. A spectrum that expects a precursor but has no
// usable m/z gets the precursor 0.75: the code (m/z x 100) 75 and no key.
// Codes 75-99 and keys from the key of 0.75 up to below the key of 1.0 stand
// for it and are never a precursor value; below 0.75 there is no precursor,
// and no slot value below 0.75 is ever preferred.
inline constexpr double kPrecursorPlaceholderMz = 0.75;
inline constexpr int32_t kPrecursorPlaceholderCode = 75;          // m/z x 100
inline constexpr MassKey kPrecursorPlaceholderKey = 0x3C000000u;  // mass_to_key(0.75)
inline constexpr int32_t kPrecursorCodeOfOne = 100;               // the first code of a value

// A code and key below the placeholder: no precursor of at least 0.75.
inline bool precursor_below_placeholder(int32_t code, MassKey key) {
  return code < kPrecursorPlaceholderCode && key < kPrecursorPlaceholderKey;
}
// A code of the placeholder (0.75-0.99). Takes a stored 32-bit word too.
inline bool is_placeholder_code(int64_t code) {
  return code >= kPrecursorPlaceholderCode && code < kPrecursorCodeOfOne;
}
// A key of the placeholder (0.75 up to below 1.0).
inline bool is_placeholder_key(MassKey key) { return key >= kPrecursorPlaceholderKey && key < kMassKeyOfOne; }

// spectrum_flags bits.
inline constexpr uint8_t kSpecFlagInSource = 0x01;  // in-source or accurate-mass spectrum
// The precursor is the placeholder of one that is expected: an MS/MS
// spectrum whose precursor m/z is unknown (set by mark_precursor_expected
// wherever the placeholder is given; the precursor-type interpretation runs
// on such a spectrum). An in-source spectrum gets the placeholder unmarked.
inline constexpr uint8_t kSpecFlagPrecursorExpected = 0x02;
inline constexpr uint8_t kSpecFlagMsn = 0x40;  // MSn spectrum
// The bits that state a kind of spectrum that expects a precursor (the MSn
// bit is not among them); kSpecFlagPrecursorExpected counts as one.
inline constexpr uint8_t kSpecFlagsKindStated = 0x37;
inline constexpr uint32_t kStageMask = 0xF000;  // MS stage << 12 inside stage_bits
inline constexpr int kStageShift = 12;

struct SpecExtra {
  double precursor_mz[7];           // precursor m/z slots
  uint8_t precursor_decimals[7];    // decimals of each slot's text (254 = not a number)
  uint8_t precursor_length[7];      // length of each slot's number text
  uint32_t precursor_mask;          // bit i: slot i holds a value
  int16_t precursor_priority[7];    // slot numbers in order of preference
  int8_t charge[8];                 // charge slots
  uint8_t spectrum_flags;           // 0x01 in-source/accurate, 0x02 placeholder precursor expected, 0x40 MSn
  uint32_t charge_mask;             // bit i: charge slot i holds a value
  int16_t charge_priority[8];       // charge slot numbers in order of preference
  uint32_t stage_bits;              // MS stage << 12 | precursor-type bits
  uint32_t stage_bits_copy;         // MS stage << 12 | bits of the first pathway step
  uint8_t has_pathway;              // 1 when a "$:30" pathway was applied
  char peptide_sequence[256];       // "$:26"
  char peptide_mods[256];           // "$:27"
  int32_t peptide_sequence_limit;   // capacity of peptide_sequence (256)
  int32_t peptide_mods_limit;       // capacity of peptide_mods (256)
};

// Default priority orders by input kind.
extern const int16_t g_anPrecOrderSdf[kPrecursorSlots];      // SDFile and JCAMP-DX readers
extern const int16_t g_anChargeOrderSdf[kChargeSlots];
extern const int16_t g_anPrecOrderText[kPrecursorSlots];     // MSP and the other text forms
extern const int16_t g_anChargeOrderText[kChargeSlots];
extern const int16_t g_anPrecOrderLibrary[kPrecursorSlots];  // user-library input and index build
extern const int16_t g_anChargeOrderLibrary[kChargeSlots];

// Marks the placeholder precursor of a spectrum as an expected one, unless
// the spectrum is in-source. (Of the bits that state a kind only the
// in-source bit and this mark are ever set, so "unless a kind is stated"
// marks the same spectra.)
inline void mark_precursor_expected(SpecExtra* extra) {
  if (!(extra->spectrum_flags & kSpecFlagInSource)) extra->spectrum_flags |= kSpecFlagPrecursorExpected;
}
// Gives a spectrum that expects a precursor but has none the placeholder:
// code 75, no key, marked as expected.
inline void give_precursor_placeholder(int32_t* code, MassKey* key, SpecExtra* extra) {
  *code = kPrecursorPlaceholderCode;
  *key = 0;
  mark_precursor_expected(extra);
}

// Sets both text capacities to 256.
void init_spec_extra_limits(SpecExtra* extra);
// Clears the whole record, copies the two priority orders and sets the text
// capacities.
void init_spec_extra(SpecExtra* extra, const int16_t* precursor_priority, const int16_t* charge_priority);

// Slot setters: value, decimals and length (lengths above 255 are kept as
// 255) and the mask bit. Slot numbers outside the range are ignored.
void set_precursor_slot(SpecExtra* extra, int slot, double value, int decimals, int length);
void clear_precursor_slot(SpecExtra* extra, int slot);
void set_charge_slot(SpecExtra* extra, int slot, int charge);
void clear_charge_slot(SpecExtra* extra, int slot);
inline bool has_precursor_slot(const SpecExtra* e, int slot) { return (e->precursor_mask >> slot) & 1u; }
inline bool has_charge_slot(const SpecExtra* e, int slot) { return (e->charge_mask >> slot) & 1u; }
// The charge of an ion formula (slot 6).
void set_formula_charge(SpecExtra* extra, int charge);

// Walks precursor_priority: the first filled slot whose value is at least
// the placeholder (0.75) wins. Returns slot + 1 (0 none) and the value.
int pick_precursor_by_priority(const SpecExtra* extra, double* value);
// The preferred precursor m/z as floor(m/z x 100 + 0.499999) and as a
// MassKey; slot + 1 (0 none, both outputs 0).
int get_preferred_precursor_mz(const SpecExtra* extra, int32_t* mz100, MassKey* key);
int get_preferred_precursor_key(const SpecExtra* extra, MassKey* key);
// Walks charge_priority: the first filled non-zero slot wins, except that a
// winning formula charge that is the positive opposite of a negative name
// charge yields the name charge (result 1). Returns slot + 1 (0 none).
int pick_charge_by_priority(const SpecExtra* extra, int* charge);
int get_preferred_charge(const SpecExtra* extra, int* charge);
