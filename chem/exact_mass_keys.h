// The keys of a formula in the exact-mass index of a user library: the
// monoisotopic mass key and up to 16 keys of the isotope envelope. This is
// the computation only; the library's add-spectrum step writes the keys (in
// order) into its index, journals them and logs its own write errors.
#pragma once

#include <cstdint>

#include "core/mass_keys.h"

inline constexpr int kExactMassKeyBytes = 11;
inline constexpr int kMaxEnvelopeKeys = 16;

struct ExactMassKey {
  uint8_t bytes[kExactMassKeyBytes];
};

// What make_exact_mass_keys found.
enum ExactMassKeysStatus : int {
  kExactKeysOk = 0,
  kExactKeysIsocalcError = 1,  // the isotope pattern failed (pattern_result < 1)
  kExactKeysNoMax = 2,         // the envelope's top listed peak is below 0.999999999
};

struct ExactMassKeySet {
  ExactMassKey keys[1 + kMaxEnvelopeKeys];  // [0] monoisotopic (when made), then the envelope
  int count = 0;
  int status = kExactKeysOk;
  bool mono_from_formula = false;  // the monoisotopic key was made here, not given
  int pattern_result = 0;          // result of the isotope pattern
  double mono_mass = 0;            // monoisotopic mass of the formula (pattern)
  double masses[1 + kMaxEnvelopeKeys] = {};  // the mass behind each key
};

// One key: the MassKey big-endian, rank (0 monoisotopic, 1-16 by falling
// abundance), abundance percent, signed distance from the most abundant
// peak (clamped to -128..127), four zero bytes.
ExactMassKey make_exact_mass_key(MassKey key, int rank, int percent, int distance);

// The keys of `formula` (up to its first 99 characters). A valid given key
// (0x40000000..0xFFFFFFFE) is the monoisotopic key; otherwise it is made
// from the formula. Returns out->count.
int make_exact_mass_keys(const char* formula, MassKey given_key, int keep_isotopes, ExactMassKeySet* out);

// Logs the problems of the computation (not the library's write errors):
// "Isocalc err" and "isotopic envelope has no max".
void log_exact_mass_key_problems(long spectrum_id, const char* formula, const ExactMassKeySet& keys);
