// The stored form of one spectrum in USER.DBU (the LibraryRecord) and the one
// set of encoders and bounded decoders of its parts, shared by the record
// builder, the input-library reader and the library checker.
//
// Layout (docs/library-format.md, "The library record"; all numbers
// little-endian):
//   header      18 bytes: u16 ID low word, u32 CAS, u32 registry number,
//               u16 ID high word (4-byte-ID libraries, else 0), u16 0,
//               u16 nominal MW, u16 0
//   names       name, then " $$ " and each kept synonym, NUL
//   link block  optional: "@", structure number in decimal when above 0,
//               optionally "~" and tagged items, NUL
//   formula     at most 23 characters, NUL
//   peak count  u16, at most 800
//   peaks       packed m/z list, then packed abundances
//   comment     text, NUL
//   trailer     items 1-7, each a code byte and its value
//
// Every decoder is bounded by the end it is given: a damaged record gives a
// negative code (kRecord*), never a read past its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/mass_keys.h"

namespace userlib {

inline constexpr int kRecordHeaderSize = 18;
// Peaks and formula characters a record holds at most.
inline constexpr int kRecordMaxPeaks = 800;
inline constexpr int kRecordMaxFormula = 23;
// Largest abundance stored (the pair form holds up to 1274).
inline constexpr uint32_t kRecordMaxAbundance = 999;
// A record of this length or more is not stored: the peak-index build treats
// a record of 20000 bytes as fatal.
inline constexpr int kRecordRefusedLength = 20000;
inline bool library_record_storable(int length) { return length > 0 && length < kRecordRefusedLength; }
// Returned by the library writers when the store reports its size limit
// (error 39): the loop rolls the spectrum back and starts a new output part.
inline constexpr int kLibraryLimitCode = -987654321;
// Compound hash: a 27-character InChIKey and a 14-character suffix.
inline constexpr int kCompoundHashLength = 41;

// ---- decode results -------------------------------------------------------
enum RecordDecodeError : int {
  kRecordOk = 0,
  kRecordTooShort = -1,             // fewer than 18 header bytes
  kRecordNamesUnterminated = -2,    // no NUL after the names
  kRecordLinkBlockBad = -3,         // "@" block without NUL, bad number or stray bytes
  kRecordTaggedItemBad = -4,        // item cut short, or a masked byte that is not 0xFF
  kRecordFormulaUnterminated = -5,  // no NUL after the formula
  kRecordPeakCountMissing = -6,     // record ends before the u16 peak count
  kRecordTooManyPeaks = -7,         // peak count above what the caller accepts
  kRecordPeaksTruncated = -8,       // peak bytes run past the record's end
  kRecordPeakBytesBad = -9,         // unit run after an escape, run past the count, m/z past 32 bits
  kRecordCommentUnterminated = -10, // no NUL after the comment
  kRecordTrailerBad = -11,          // unknown trailer code, or an item cut short
};
// A short English description of a decode result ("ok" for 0).
const char* record_decode_error_text(int code);

// ---- header ---------------------------------------------------------------
struct LibraryRecordHeader {
  uint16_t id_low;        // bytes 0-1
  uint32_t cas;           // bytes 2-5, 0 = none
  uint32_t registry;      // bytes 6-9, 0 = none
  uint16_t id_high;       // bytes 10-11 (4-byte-ID libraries)
  uint32_t stored_word;   // bytes 10-13 as one word (the reader keeps it)
  uint16_t mw;            // bytes 14-15
  uint16_t tail_word;     // bytes 16-17 (written 0; readers take its low 9 bits)
};
// Writes the 18 header bytes; the ID's high word only with 4-byte IDs.
void put_record_header(uint8_t* out, uint32_t output_id, bool four_byte_ids, uint32_t cas, uint32_t registry,
                       uint16_t mw);
// Reads the header of a record of `length` bytes; kRecordTooShort when it has
// fewer than 18.
int get_record_header(const uint8_t* rec, int length, LibraryRecordHeader* out);

// ---- tagged items of the link block ---------------------------------------
// Integer item (5 bytes): head 0x10 * kind | mask, then the 4 value bytes
// least significant first, each zero byte stored as 0xFF with its bit set in
// the mask. Text item: head 0x40 | length (1-63), then the bytes. A head below
// 0x10 ends the items. No item holds a zero byte.
enum TaggedItemKind : int {
  kTaggedEnd = 0,
  kTaggedCompoundId = 1,  // integer kinds are 1-3
  kTaggedText = 4,        // every head from 0x40 up
};
inline constexpr int kTaggedIntSize = 5;
inline constexpr int kTaggedTextMax = 63;
// Writes an integer item of kind 1-3; returns 5.
int encode_tagged_int(uint8_t* out, int kind, uint32_t value);
// Writes a text item of 1-63 bytes, none of them zero; returns 1 + length, or
// -1 for another length or a zero byte.
int encode_tagged_text(uint8_t* out, const char* text, int length);
// Kind of an item head (kTaggedEnd, 1-3, kTaggedText); *size gets the item's
// whole length in bytes (0 for the end).
int decode_tagged_head(uint8_t head, int* size);
// Decode the item at p (before end): the bytes used, or kRecordTaggedItemBad
// when the item is cut short, is of the other sort, or (integers) has a masked
// byte that is not 0xFF.
int decode_tagged_int(const uint8_t* p, const uint8_t* end, int* kind, uint32_t* value);
int decode_tagged_text(const uint8_t* p, const uint8_t* end, const char** text, int* length);

// ---- packed peaks -----------------------------------------------------------
// Packs count peaks (m/z ascending, abundances at most 999; larger ones are
// stored as 999). With out null returns the bytes needed; else writes them
// and returns the count, or -1 when they do not fit into out_size bytes or
// the m/z values are not ascending.
int pack_peaks(int count, const uint32_t* mz, const uint32_t* abund, uint8_t* out, int out_size);
// Decodes count peaks from the avail bytes at p into mz and abund (count
// slots each): the bytes used, or kRecordPeaksTruncated / kRecordPeakBytesBad.
int decode_packed_peaks(const uint8_t* p, int avail, int count, uint32_t* mz, uint32_t* abund);

// ---- trailer items ----------------------------------------------------------
enum TrailerCode : int {
  kTrailerPrecursorCode = 1,   // i32: 100 x precursor m/z
  kTrailerExactPrecursor = 2,  // u32 MassKey of the exact precursor m/z
  kTrailerExactMass = 3,       // u32 MassKey of the compound's exact mass
  kTrailerChargeByte = 4,      // u8: byte 3 of the precursor block
  kTrailerInstrument = 5,      // u8: instrument code
  kTrailerNameKind = 6,        // u8: peptide name kind
  kTrailerStageBits = 7,       // u16: MS stage << 12 | precursor-type bits
};
struct RecordTrailer {
  uint32_t present;  // bit n set: item n is there
  int32_t precursor_code;
  MassKey exact_precursor_key;
  MassKey exact_mass_key;
  uint8_t charge_byte;
  uint8_t instrument;
  uint8_t name_kind;
  uint16_t stage_bits;
  bool has(int code) const { return (present >> code) & 1u; }
};
inline constexpr int kTrailerMaxSize = 5 + 5 + 5 + 2 + 2 + 2 + 3;
// Writes the present items in code order; returns the bytes written (at most
// kTrailerMaxSize).
int encode_trailer_items(const RecordTrailer& trailer, uint8_t* out);
// Decodes the items filling the avail bytes at p: 0, or kRecordTrailerBad
// (with the items before the bad one decoded and *bad_offset, when given,
// its offset).
int decode_trailer_items(const uint8_t* p, int avail, RecordTrailer* trailer, int* bad_offset = nullptr);

// ---- the whole record ---------------------------------------------------------
struct DecodedLibraryRecord {
  LibraryRecordHeader header;
  std::string_view names;          // name and synonyms, " $$ "-separated
  bool has_link;                   // the "@" block is there
  int32_t structure_number;        // 0 when none was written
  bool has_items;                  // "~" and tagged items follow the number
  bool has_compound_id;
  uint32_t compound_id;
  std::string_view compound_hash;  // empty when no text item
  std::string_view formula;
  int peak_count;                  // as stored
  int peaks_offset;                // first packed peak byte
  int peaks_length;                // packed bytes (after decode_library_record)
  int comment_offset;
  std::string_view comment;
  RecordTrailer trailer;
};

// Header, names, link block, formula and the stored peak count; sets
// peaks_offset. 0 or a negative kRecord* code (the fields before the damage
// are filled).
int decode_record_front(const uint8_t* rec, int length, DecodedLibraryRecord* out);
// Comment and trailer, starting at `offset` (the byte after the peaks).
int decode_record_tail(const uint8_t* rec, int length, int offset, DecodedLibraryRecord* out);
// The whole record: front, peaks (into mz and abund, max_peaks slots each;
// kRecordTooManyPeaks above that), comment and trailer.
int decode_library_record(const uint8_t* rec, int length, DecodedLibraryRecord* out, uint32_t* mz,
                          uint32_t* abund, int max_peaks);

// ---- texts read from records ----------------------------------------------------------
// Replaces the code-page 1252 curly double quotes 0x93 and 0x94 by "``" and
// "''" in place, while the text stays within size - 1 characters; a quote
// that no longer fits becomes a plain double quote, so the text never grows
// past its buffer and loses nothing. Returns the number of quotes replaced.
int replace_curly_quotes(char* text, size_t size);

}  // namespace userlib
