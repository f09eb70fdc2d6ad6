// Reconciling the peptide facts of a spectrum just read: the preferred
// precursor m/z and charge, the name, the "$:26" sequence and "$:27"
// modification synonyms and the " Mods=" comment item are brought in line
// (each fix logged) and the spectrum's PepData is filled.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/pep_data.h"
#include "core/spectrum_records.h"

namespace peptide {

// Bits of the record's peptide flags byte (abPrecState[2]).
inline constexpr uint8_t kPepFlagSequenceName = 0x01;   // sequence/charge name seen or classified
inline constexpr uint8_t kPepFlagSequenceTaken = 0x02;  // a "$:26" sequence handled, or no peptide name
inline constexpr uint8_t kPepFlagGeneratedName = 0x04;  // the first name is sequence/charge_mods

// Runs on a spectrum just read, before it is copied into the output record:
// precursor m/z and charge preference (into the record's preferred key,
// m/z x 100 and charge byte), then names, synonyms, " Mods=" and PepData
// (pep may be null: then only the input record changes). Under the
// compatibility bit 0x10000000 of word 0 the peptide facts go to the main
// name and the comment instead of the synonyms. Returns 0.
int reconcile_peptide_names(InputSpectrum* in, PepData* pep, const JobOptionWords* words);

}  // namespace peptide
