// Packed structure records: the compact binary drawings that HP/Agilent
// structure libraries ("*.sdb") store, decoded into the drawing form
// chem::CtRecord from which the MOLfile writer produces text.
//
// A record, little-endian, at the offset its library's index gives:
//   u16 length            bytes that follow (the record proper), above 0
//   F, A, R               free, attached and referenced segments (F+A+R <= 300)
//   label count, free-mark count
//   segment types         2 bits per segment, four to a byte, lowest bits first
//   F x 2 points          both ends given by coordinates
//   A x (point, u8 ref)   one new point and the index of an earlier point
//   R x (u8, u8)          both ends indices of earlier points
//   labels                point byte (255: two coordinates follow, the label
//                         gets a point of its own; else a segment point index),
//                         then a code below 22 (a predefined text) or a
//                         zero-terminated printable text (6 characters kept)
//   free marks            two coordinates each
//   optional trailer      a count m; with m >= 2 the first segment of a block
//                         of 2m - 2 stereo nibbles (low nibble first); then a
//                         kind byte (kind 2: an item of at least six bytes,
//                         not decoded)
// A coordinate is a signed byte; a run of 127 or -127 is summed and the next
// byte added to the sum.
//
// Every read is bounded by the record's length: a record that ends before
// its counts say fails with kPackedEndsEarly, never reads past its end.
// Entries that do not fit the CtRecord's tables (127 segment types, 254
// points, labels and free marks) are dropped and flagged with kCtOverflow.
#pragma once

#include <cstdint>
#include <string>

#include "chem/ct_record.h"

namespace structures {

// Results of decode_ct_record and read_ct_record.
inline constexpr int kPackedOk = 0;
inline constexpr int kPackedTooManySegments = -1;  // F + A + R above 300
inline constexpr int kPackedShortRead = -1;        // the record does not lie inside its file
inline constexpr int kPackedEndsEarly = -2;        // the record ends before its contents do
inline constexpr int kPackedBadLength = -4;        // a record length of 0
inline constexpr int kPackedBadReference = -8;     // bad point reference or non-printable label text
inline constexpr int kPackedShortTrailer = -9;     // a kind-2 trailer item shorter than six bytes
inline constexpr int kPackedNoMemory = 10006;

inline constexpr int kMaxPackedSegments = 300;
// Number of predefined label texts.
inline constexpr int kPackedLabelCodes = 22;
// Grid units of a bond after the drawing form's rescale (scale code 10).
inline constexpr double kGridBondLength = 20.0;
// Bond length of a decoded structure when the run asks for none.
inline constexpr double kDefaultBondLength = 0.812;

// CtRecord status flag: an entry did not fit the record's tables.
inline constexpr uint16_t kCtOverflow = 0x1;

// The predefined label text of a code below kPackedLabelCodes.
const char* packed_label_text(int code);

// Decodes one record (its bytes after the length word) into ct, which is
// zeroed first. Returns kPackedOk or a negative code above.
int decode_ct_record(const uint8_t* record, int length, chem::CtRecord* ct);

// A structure library file open for reading, with its size.
struct StructLibraryFile {
  int fd = -1;
  int64_t size = 0;
  std::string path;
};

// Reads the length word at `offset`, then the record, and decodes it. A
// record that does not lie wholly inside the file gives kPackedShortRead.
int read_ct_record(const StructLibraryFile& file, int64_t offset, chem::CtRecord* ct);

// Zeroes ct, reads and decodes the record and sets the transform so that the
// structure is written with an average bond length of bond_length (0.812
// when its size is 0.001 or below): with A the average segment length in
// grid units, x scale A / d, y scale -A / d, offsets 0, average bond length
// A. A drawing without segments takes the grid's standard bond length for A.
int load_ct_structure(const StructLibraryFile& file, int64_t offset, chem::CtRecord* ct, double bond_length);

// A short description of a result code for messages ("record ends early").
const char* packed_struct_error_text(int code);

}  // namespace structures
