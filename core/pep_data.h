// Peptide facts of an output spectrum: preferred charge, name kind, the
// sequence-slash-charge name with its modifications, collision energy and
// instrument texts.
#pragma once

#include <cstdint>

struct PepData {
  int8_t charge;              // the record's preferred charge
  int16_t kind;               // 0 unset, 1 no peptide name, 2 from the comment/main name, 3 from "$:26"/"$:27"
  int32_t nSeqLength;         // residues (0 for kind 1)
  int32_t nNameLength;        // length of sequence/charge (position of the LF in szPepName)
  int32_t nModsLength;        // length of the mods text after the LF
  char szPepName[512];        // sequence "/" charge LF mods
  char szCollisionEnergy[64]; // e.g. "35eV"
  char szInstrument[64];
};
