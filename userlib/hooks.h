// Process-wide hooks of the user-library layer: steps that another module
// provides (installed by start-up, replaced by the tests of the name keys). Each is null until start-up installs it
// (install_hooks in engine/hooks.h); a null hook skips its step as said with
// it.
#pragma once

#include <cstdint>

#include "peptide/peptide_key.h"

struct PepData;

namespace userlib {

// The peptide key text of a peptide record (sequence "/" charge, "_" and the
// modifications, then the precursor type, instrument, collision energy and
// m/z parts) into out (512 bytes), and, when binary_key is given, its 30-byte
// binary key (*key_length 30). Returns the text length. Provided by the
// peptide names; while it is null a peptide record's name is keyed by its
// stored text and the second extended name-sort form has no peptide key.
using MakePeptideKeyTextFn = int (*)(char* out, const peptide::PeptidePrecursorData* precursor, const PepData* pep,
                                     uint8_t* binary_key, int* key_length);
extern MakePeptideKeyTextFn g_pfnMakePeptideKeyText;

// Sets every hook of this layer back to null (tests).
void reset_userlib_hooks();

}  // namespace userlib
