// The extra data of a spectrum: precursor m/z and charge slots with their
// masks and priority orders, spectrum-kind and MS-stage bits and the peptide
// sequence and modification texts. One lives inside each spectrum record.
// The parsers and pickers that fill and read it live with the formats.
#pragma once

#include <cstdint>

struct SpecExtra {
  double precursor_mz[7];           // precursor m/z slots
  uint8_t precursor_decimals[7];    // decimals of each slot's text (254 = not a number)
  uint8_t precursor_length[7];      // length of each slot's number text
  uint32_t precursor_mask;          // bit i: slot i holds a value
  int16_t precursor_priority[7];    // slot numbers in order of preference
  int8_t charge[8];                 // charge slots
  uint8_t spectrum_flags;           // 0x01 in-source/accurate, 0x02 kind expected, 0x40 MSn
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

// Sets both text capacities to 256.
void init_spec_extra_limits(SpecExtra* extra);
