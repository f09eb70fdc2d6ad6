/*
 * Turns a formula into index keys: an optional monoisotopic key followed by the strongest peaks of
 * its isotope pattern. make_exact_mass_keys fills the caller's set step by step, appending to keys
 * and masses in parallel and advancing count once per pair. An early return therefore leaves a
 * usable, shorter set plus a status, which log_exact_mass_key_problems later turns into messages.
 */
#include "chem/exact_mass_keys.h"

#include <algorithm>

#include "chem/chem_form.h"
#include "chem/formula.h"
#include "core/messages.h"

namespace {

bool key_valid(MassKey key) { return key >= 0x40000000u && key != 0xFFFFFFFFu; }

}  // namespace

// Storing the high byte first makes bytewise order equal numeric key order. A distance of -1 is
// stored as 0xFF.
ExactMassKey make_exact_mass_key(MassKey key, int rank, int percent, int distance) {
  ExactMassKey k{};
  k.bytes[0] = static_cast<uint8_t>(key >> 24);
  k.bytes[1] = static_cast<uint8_t>(key >> 16);
  k.bytes[2] = static_cast<uint8_t>(key >> 8);
  k.bytes[3] = static_cast<uint8_t>(key);
  k.bytes[4] = static_cast<uint8_t>(rank);
  k.bytes[5] = static_cast<uint8_t>(percent);
  k.bytes[6] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(distance, -128, 127)));
  return k;
}

int make_exact_mass_keys(const char* formula, MassKey given_key, int keep_isotopes, ExactMassKeySet* out) {
  if (!out) return 0;
  *out = ExactMassKeySet{};
  // 1. A given monoisotopic key goes first.
  if (key_valid(given_key)) {
    out->keys[out->count] = make_exact_mass_key(given_key, 0, 0, 0);
    out->masses[out->count++] = key_to_mass(given_key);
  }
  if (!formula || !formula[0]) return out->count;

  // 2. The isotope pattern of the whole formula.
  char text[kMaxFormulaText + 1];
  copy_formula_text(text, formula);
  CChemForm form;
  form.resolution = 100;
  form.abundance_floor = 1e-8;
  static thread_local IsotopePattern pattern;
  out->pattern_result = form.isotope_pattern(nullptr, text, keep_isotopes, &pattern);
  // A given key stays in the set on failure, so count can be 1 here. Past this point n is at least
  // 1, which makes order[0] readable.
  if (out->pattern_result < 1) {
    out->status = kExactKeysIsocalcError;
    return out->count;
  }
  ElementCount list[kElementListSize];
  double mono = 0;
  form.parse_formula(text, list, &mono, nullptr, nullptr, nullptr, keep_isotopes);
  out->mono_mass = mono;

  // 3. Listed peaks by falling abundance, ties by position.
  int order[kMaxPatternPeaks];
  const int n = out->pattern_result;
  // The peak entries are indices into the abundance and mass arrays, so sorting order leaves the
  // pattern itself untouched.
  std::copy(pattern.peak, pattern.peak + n, order);
  std::stable_sort(order, order + n, [&](int a, int b) {
    if (pattern.abundance[a] != pattern.abundance[b]) return pattern.abundance[a] > pattern.abundance[b];
    return a < b;
  });

  // 4. The monoisotopic key from the formula when none was given.
  if (!key_valid(given_key)) {
    // Only the key uses the rounded mass; masses keeps the unrounded one.
    const MassKey key = mass_to_key(round_to_tolerance(mono, pattern.uncertainty));
    out->mono_from_formula = true;
    out->keys[out->count] = make_exact_mass_key(key, 0, 0, 0);
    out->masses[out->count++] = mono;
  }

  // 5. Up to 16 envelope keys, while their abundance is above 0.04999.
  const int top = order[0];
  if (pattern.abundance[top] < 0.999999999) {
    out->status = kExactKeysNoMax;
    return out->count;
  }
  // Abundances fall along order, so the first one too small ends the loop. With the top at index
  // 1, a peak at index 2 of abundance 0.324 gets percent 32 and distance 1.
  for (int r = 0; r < n && r < kMaxEnvelopeKeys; ++r) {
    const int k = order[r];
    const double a = pattern.abundance[k];
    if (!(a > 0.04999)) break;
    const int percent = static_cast<int>(a * 100 + 0.5);
    out->keys[out->count] = make_exact_mass_key(mass_to_key(pattern.mass[k]), r + 1, percent, k - top);
    out->masses[out->count++] = pattern.mass[k];
  }
  return out->count;
}

void log_exact_mass_key_problems(long spectrum_id, const char* formula, const ExactMassKeySet& keys) {
  if (keys.status == kExactKeysIsocalcError) {
    log_message(3, "Spec id=%ld Isocalc err=%d, formula='%s'\n", spectrum_id, keys.pattern_result, formula);
    note_missing_tritium(formula);
  } else if (keys.status == kExactKeysNoMax) {
    log_message(3, "Spec id=%ld, formula='%s': isotopic envelope has no max, exact mass=%.5f\n", spectrum_id, formula,
                keys.mono_mass);
  }
}
