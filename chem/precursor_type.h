// The bit mask of a precursor-type text ("[M+H]+" gives 0x3): what kind of
// ion the type describes, read from its terms. The extra-data parsers store
// it with the MS stage; the precursor pickers and the index builder test it.
#pragma once

#include <cstdint>

// PrecursorTypeMask bits.
enum PrecursorTypeBits : uint32_t {
  kPtOneM = 0x1,          // exactly one M (or one "Cat"/"An" placeholder)
  kPtHydrogen = 0x2,      // an H term (added or lost), or a placeholder
  kPtSodium = 0x4,
  kPtPotassium = 0x8,
  kPtWaterLoss = 0x10,    // loss of H2O (or multiples)
  kPtAmmoniaLoss = 0x20,  // loss of NH3 (or multiples)
  kPtIsotope = 0x40,      // an isotope term ("i")
  kPtOther = 0x80,        // a multimer (2M ...) or an unrecognised term
  kPtChloride = 0x100,    // Cl added
  kPtFormate = 0x200,     // a formate group added
};

// The mask of the first `length` characters of `text`; 0 for a text that is
// not a bracketed precursor type.
uint32_t classify_precursor_type(const char* text, int length);
