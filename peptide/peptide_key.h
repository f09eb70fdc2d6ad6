// The peptide key of a library record: the readable key text (sequence,
// charge, mods, precursor type, instrument, collision energy, precursor m/z)
// and its 30-byte binary form, which the library writer puts into the
// name-sort entry of a peptide spectrum.
#pragma once

#include <cstdint>

#include "core/pep_data.h"

namespace peptide {

// The precursor facts of a spectrum that the library writer collects from
// its tagged synonyms before it builds the key.
struct PeptidePrecursorData {
  char szType[128];      // precursor type text, at most 127 characters
  int32_t nTypeLength;   // its length
  uint16_t uTypeCrc;     // CRC-16 (crc16_ccitt) of the type text
  char szMzText[32];     // "P=" and the rounded precursor m/z, or empty
  uint8_t abMzKey[4];    // the precursor MassKey, big-endian
};

inline constexpr int kPeptideKeyTextSize = 512;   // 511 characters and the NUL
inline constexpr int kPeptideBinaryKeySize = 30;

// Builds the key text into text (kPeptideKeyTextSize bytes): the sequence,
// "/" and the charge; "_" and the mods; two blanks and the precursor type;
// two blanks and the instrument; two blanks and the collision energy (one
// decimal only when needed, its unit "V", "eV" or "%" kept); two blanks and
// the precursor m/z text. A part that would pass 511 characters ends the
// text (the sequence-charge part and the mods are cut instead). With binary
// given (kPeptideBinaryKeySize bytes) the binary key is written too and
// *key_length is 30, else 0. precursor may be null (no type, no m/z).
// Returns the text length.
int make_peptide_key_text(char* text, const PeptidePrecursorData* precursor, const PepData* pep,
                          uint8_t* binary, int* key_length);

}  // namespace peptide
