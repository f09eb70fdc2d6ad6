// Process-wide hooks of the user-library layer: steps that another module
// provides (installed by start-up, replaced by the tests of the name keys). Each is null until start-up installs it
// (install_hooks in engine/hooks.h); a null hook skips its step as said with
// it.
#pragma once

#include <cstdint>

#include "core/mass_keys.h"
#include "core/option_words.h"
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

// ---- m/z-and-annotation records ----------------------------------------------
// What the library writer hands to the builder of a spectrum's
// m/z-and-annotation record (mzbin.dbu).
struct MzbinBuildRequest {
  const char* peak_lines = nullptr;  // the m/z text lines, NUL-separated, ended by an empty one (may be null)
  int peak_count = 0;                // lines of peak_lines
  int32_t precursor_mz100 = 0;       // 100 x precursor m/z
  MassKey precursor_key = 0;
  MassKey exact_mass_key = 0;
  const char* names = nullptr;       // the stored names
  uint32_t id = 0;                   // the library record ID (the output ID)
  uint8_t header_value[8] = {};      // bytes 8-15 of the record header (written 0)
  const char* formula = "";
  const char* comment = "";
  const PepData* pep = nullptr;
  uint16_t tag3_value = 0;           // 0: no tag-3 item
  uint32_t tag4_id = 0;
  bool tag4 = false;                 // write the tag-4 item even for a non-positive ID
  bool sort_items = false;           // word 0 kW0ExactMzSortByIntensity: the packed peaks sorted
  JobOptionWords words{};            // word 1 kW1Glycopep: the extended (isotope-envelope) form
};
// The " Protein=" value of the comment that the record refers to.
struct MzbinProteinInfo {
  const char* text = nullptr;  // null: none (points into the request's comment)
  int length = 0;
  uint32_t crc = 0;            // CRC-32 of the text: the key of mzbinpr.inu
  int slot_offset = -1;        // byte offset of the u32 protein slot in the record, -1 none
};
// Builds the record: its length in bytes (0: none, nothing allocated) and in
// *record a malloc'ed buffer that the caller frees. Provided by the peptide
// layer's m/z-and-annotation record builder; while it is null no mzbin
// record is stored (the mzbin files stay empty and are removed on closing).
using BuildMzbinRecordFn = int (*)(const MzbinBuildRequest& request, uint8_t** record, MzbinProteinInfo* protein);
extern BuildMzbinRecordFn g_pfnBuildMzbinRecord;

// Sets every hook of this layer back to null (tests).
void reset_userlib_hooks();

}  // namespace userlib
