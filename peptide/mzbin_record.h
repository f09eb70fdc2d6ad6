// The m/z-and-annotation record ("mzbin") of a library spectrum: every peak
// as a packed 6- or 8-byte item (with its parsed annotation for peptides),
// the peptide name with its modifications (or the compound name), the
// formula with a few tagged items, and optional fields taken from the
// comment. The library writer stores it in mzbin.dbu; the library-search
// program reads it. Layout (little-endian):
//
//   0  u16 item kind (MzbinItemKind)      16 u32 precursor m/z key
//   2  u16 replicates (0xFFFF none)        20 u32 exact-mass key
//   4  u32 library record ID               24 u32 lengths and presence bits
//   8  8 bytes given by the writer         28 u32 bytes of the peak items
//                                          32 u32 key of Tfratio= / Pfin=
//   36 peak items; name-and-mods text, NUL; formula area (formula, NUL,
//      tagged items); optional fields in the order of the presence bits;
//      after the flags word the chemical name and the "$:30"/"$:05" texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mass_keys.h"
#include "core/pep_data.h"

namespace peptide {

inline constexpr int kMzbinHeaderSize = 36;
inline constexpr int kMaxNameAndMods = 1023;
inline constexpr int kMaxFormulaArea = 63;
// Room of the chemical name: this minus the name-and-mods length.
inline constexpr int kChemicalNameRoom = 509;

// Bits of the u32 at offset 24 (above the three lengths).
inline constexpr uint32_t kMzbinNameLengthMask = 0x3FF;     // bits 0-9
inline constexpr int kMzbinResiduesShift = 10;              // bits 10-19
inline constexpr int kMzbinFormulaAreaShift = 20;           // bits 20-25
inline constexpr uint32_t kMzbinHasProteinChecksum = 1u << 26;
inline constexpr uint32_t kMzbinHasPeptideClass = 1u << 27;
inline constexpr uint32_t kMzbinHasFlanking = 1u << 28;
inline constexpr uint32_t kMzbinHasCharge = 1u << 29;
inline constexpr uint32_t kMzbinHasReplicates = 1u << 30;
inline constexpr uint32_t kMzbinHasFlags = 1u << 31;

// Bits of the flags word.
inline constexpr uint32_t kMzbinOptionBitsMask = 0x1F;       // the writer's option bits
inline constexpr int kMzbinNameKindShift = 5;                // bits 5-6
inline constexpr uint32_t kMzbinChemicalName = 0x80;
inline constexpr uint32_t kMzbinMsnPathway = 0x100;          // "$:30" (else "$:03") text
inline constexpr uint32_t kMzbinCollisionEnergy = 0x200;     // "$:05" text or CE=/HCD=
inline constexpr uint32_t kMzbinCompressedName = 0x8000;     // in the stored name length

// Tags of the formula area.
enum MzbinTag : uint8_t {
  kTagConversion = 1,         // + the row of the " Conv=" value
  kTagConversionUnknown = 2,  // + 1: a " Conv=" value not in the list
  kTagWriterValue = 3,        // + u16
  kTagWriterId = 4,           // + u32
};

// What the library writer hands over for one spectrum.
struct MzbinInput {
  const char* peak_lines = nullptr;  // NUL-separated peak lines (m/z TAB intensity [TAB annotation])
  int peak_lines_length = 0;         // bytes of peak_lines
  int peak_count = 0;                // lines to read (reading also stops at an empty line)
  int32_t precursor_mz100 = 0;       // precursor m/z x 100
  MassKey precursor_key = 0;
  MassKey exact_mass_key = 0;
  uint32_t option_bits = 0;          // low 5 bits go into the flags word
  const char* names = nullptr;       // main name and synonyms, " $$ "-separated
  uint32_t id = 0;                   // library record ID
  const uint8_t* value8 = nullptr;   // 8 bytes copied into the header (null: zeros)
  const char* formula = nullptr;
  const char* comment = nullptr;
  const PepData* pep = nullptr;      // a peptide when it has a residue count
  int precursor_charge = 0;          // the spectrum's charge (0: the PepData charge)
  uint16_t tag3_value = 0;           // tag 3 when not 0
  int extended = 0;                  // kind 6 items and the isotope-envelope check (glycopeptides)
  int32_t tag4_id = 0;               // tag 4 when positive or tag4_flag is set
  int tag4_flag = 0;
};

// The " Protein=" value of the comment, for the writer's protein-name
// records: the value, its length, its CRC-32 and the record offset of the
// u32 checksum slot (-1 when the record has none).
struct MzbinProteinInfo {
  const char* text = nullptr;
  int length = 0;
  uint32_t crc = 0;
  int slot_offset = -1;
};

// Builds the record into a malloc'ed buffer (*record; the caller frees it
// after storing it). Returns its length in bytes, or 0 (no record) when
// memory is short or the record came out inconsistent (both logged).
int build_mzbin_record(const MzbinInput& in, uint8_t** record, MzbinProteinInfo* protein);

// Sorts the record's peak items by intensity, then m/z (the library option
// for sorted items); the item kind 1 becomes 3, 2 becomes 4. Returns 1, or 0
// for a record too short or of an unknown kind.
int sort_mzbin_record_peaks(uint8_t* record, int length);

}  // namespace peptide
