// Name keys of a user library: the 4-byte name hash of NAME.INU, the 40-byte
// name key with its word key, the temporary name-sort entries (NAMESORT.DB$
// records keyed in NAMESORT.IN$) written with each spectrum, the precursor
// descriptor that sorts MS/MS spectra of one compound, and the final build of
// the sorted name indexes ALNUMNAM.INU and ALPHANAM.INU with their
// NAMESORT.DBU records. Key layouts: docs/library-format.md.
#pragma once

#include <cstdint>

#include "core/mass_keys.h"
#include "core/option_words.h"
#include "core/pep_data.h"
#include "peptide/peptide_key.h"

namespace userlib {

// ---- name hash --------------------------------------------------------------
// CRC-32 (IEEE 802.3, as zlib's crc32) of the name's bytes up to its NUL.
// Stored little-endian in NAME.INU and FORM.INU.
uint32_t hash_name(const char* name);
// Removes "[", "]", "(", ")", "-", blanks and every comma that does not stand
// between two digits, in place. Returns the new length.
int strip_name_punctuation(char* name);

// ---- name key -----------------------------------------------------------------
inline constexpr int kNameKeySize = 40;
inline constexpr int kWordKeyMax = 18;      // letters of the word key
inline constexpr int kNameKeyTextMax = 516; // characters of a text a key is made from
// Modes of make_name_key: the name; a synonym (with the tag check).
inline constexpr int kNameKeyName = 3;
inline constexpr int kNameKeyTagCheck = 0x100;
inline constexpr int kNameKeySynonym = kNameKeyName | kNameKeyTagCheck;

// The 40-byte blank-filled key of a name or synonym: its letters and digits
// upper-cased (Greek letter codes and dotted Greek names as their words),
// cut to leave room, a blank, the word key (up to 18 upper-case letters from
// the first significant word on: words of one letter, dotted Greek words and
// prefixes such as cis, tert, iso are skipped; with none left, the last
// skipped word), a blank. A trailing " (Related)", " (Salt/Mix)" or " (CAS)"
// plays no part. With the tag check a text beginning with a double quote or
// one of ! # $ % & followed by its end, ":" or "=" gets no key. Returns the
// used length (the rest is blanks), 0 when there is no key.
int make_name_key(const char* text, int mode, uint8_t* key);

// ---- precursor descriptor -------------------------------------------------------
inline constexpr int kPrecursorDescriptorSize = 21;
// What the peptide key text reads of a record's precursor.
using PeptidePrecursorData = peptide::PeptidePrecursorData;
// The readable form of the descriptor (type, instrument, energy, m/z).
inline constexpr int kPrecursorTextMax = 160;

// From the tagged synonyms of the names text ("$:30" pathway: the type after
// its last arrow, its charge and stage; "$:03" type; "$:00" spectrum type,
// "in-source" and "msN"; "$:05" collision energy; "$:04" m/z, else
// precursor_key), the instrument code and the record's charge: the precursor
// data of a peptide key, the readable text (text_size bytes) and, for a
// record that is not a peptide record (kind below 2), the 21-byte
// descriptor. Returns true when the descriptor was built. With placeholder
// the precursor m/z is unknown (no m/z part, key 0).
bool collect_precursor_info(const char* names, const PepData* pep, PeptidePrecursorData* data, int instrument,
                            int charge, char* text, int text_size, int* text_length, uint8_t* descriptor,
                            int* descriptor_length, bool placeholder, MassKey precursor_key);

// ---- the keys of one stored spectrum -----------------------------------------------
// The two extended name-sort forms (word 0 bit 11 or bit 31, each with a bit
// of 20-24) and the length of the name-sort keys they give: 70 bytes, else
// the 40-byte name key alone.
bool name_sort_first_form(const JobOptionWords& words);
bool name_sort_second_form(const JobOptionWords& words);
int name_sort_key_length(const JobOptionWords& words);

struct NameKeyInput {
  uint32_t output_id = 0;
  int32_t record_position = 0;        // the spectrum's USER.DBU record
  const char* names = nullptr;        // the stored names (as build_library_record left them)
  const PepData* pep = nullptr;       // may be null
  const uint8_t* precursor_block = nullptr;  // 8 bytes; byte 2 is 5 for a peptide record of kind 2
  bool precursor_present = false;     // a precursor m/z (not a placeholder)
  bool precursor_placeholder = false; // a precursor without a usable m/z
  const uint8_t* descriptor = nullptr;        // the 21-byte descriptor, null when not built
  const char* precursor_text = nullptr;       // readable precursor text (may be null)
  const PeptidePrecursorData* peptide_precursor = nullptr;  // for the peptide key text (may be null)
  JobOptionWords words{};
};

// For the name and every synonym: the NAME.INU hash key (a second equal hash
// is not added; other refusals are ignored) and a name-sort entry
// (name_sort_spool.h: its sort key, and its record of the u32 output ID and
// the key text), each journaled; nothing in a reduced set. Returns 1, 0
// after a reported failure (a full disk names the file), or
// kLibraryLimitCode when the store reached its size limit.
int add_record_name_keys(const NameKeyInput& in);

// After the last source: walks the name-sort entries in key order and, for
// each, writes a NAMESORT.DBU copy of its record keyed by the alphanumeric
// part in ALNUMNAM.INU and by the word key in ALPHANAM.INU. Returns the
// number of entries walked, 0 for a reduced set, -1 when the user cancels,
// -2 after a reported full disk (or size limit) that ended the walk.
int add_name_sort_keys(const JobOptionWords& words);

}  // namespace userlib
