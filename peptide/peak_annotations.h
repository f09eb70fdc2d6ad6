// Peak annotations of peptide spectra. A peak line is m/z, a TAB, the
// intensity and optionally a TAB and an annotation text ("y7^2/0.01",
// "b5-H2O/0.02", "Int/PK/0.01", "{HexNAc}+2i", "?"). The parser turns the
// annotation into a PeakAnnotation (ion family, number, charge, isotope,
// loss flags) and the packer writes the peak with it as the 6- or 8-byte
// item of an m/z-and-annotation record. Also here: the comment-value lookup
// those records use, the peptide classes of " Pep=" and the order of packed
// peaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peptide {

// One parsed peak. Field order as stored while a record is built.
struct PeakAnnotation {
  double mz;
  double intensity;
  int16_t number;     // ion number; y ions: sequence length - number; Y and G: their class
  char ion;           // ion letter (kIonLetters), 0 when unrecognised
  uint8_t basic;      // 1: the fragment holds R, K or H (simple mode only)
  int8_t charge;      // default 1
  uint8_t flags;      // kAnn* bits
  uint8_t isotope;    // 8 + signed isotope number, 1..31; 0 none
  uint8_t position;   // offset in the annotation where its ion part (or the isotope mark) begins/ends
};

// Ion letters; the ion code of a letter is its position here plus one
// (y 1, b 2, a 3, i 4, * 5, p 6, ? 7, l 8, M 9, F 10, q 11, G 12, g 13, Y 14).
inline constexpr char kIonLetters[] = "ybai*p?lMFqGgY";
int ion_code(char ion);

// PeakAnnotation::flags bits.
enum AnnotationFlags : uint8_t {
  kAnnPrime = 0x01,         // prime mark, or an isotope variant
  kAnnBraceLoss = 0x02,     // a loss in braces other than {G}/{G2}
  kAnnConfirmedA = 0x04,    // extended mode: a, b, y confirmed
  kAnnConfirmedB = 0x08,
  kAnnConfirmedY = 0x0C,
  kAnnUnconfirmed = 0x10,   // a {G}/{G2} loss, or an a, b, y ion not confirmed
  kAnnFormula = 0x20,       // a composition written as a formula without braces
};

// Isotope code of the monoisotopic peak; code = 8 + the signed isotope number.
inline constexpr int kMonoisotopicCode = 8;
// An ion part of this many characters or more is refused.
inline constexpr int kMaxAnnotationIonPart = 255;

// Item kinds of an m/z-and-annotation record (its first u16).
enum MzbinItemKind : int {
  kItemsPlain = 1,           // 6-byte items (not a peptide)
  kItemsAnnotated = 2,       // 8-byte items
  kItemsPlainSorted = 3,     // kind 1 after sort_packed_peaks
  kItemsAnnotatedSorted = 4, // kind 2 after sort_packed_peaks
  kItemsExtended = 6,        // 8-byte items with the extended annotation fields
};
inline constexpr int kPlainItemSize = 6;
inline constexpr int kAnnotatedItemSize = 8;
// Item size of a kind (6 or 8), 0 for an unknown kind.
int packed_item_size(int kind);

// Packing range: peaks outside it are left out of a record.
inline constexpr double kMinPackedMz = 0.0039062500291038305;
inline constexpr double kMaxPackedMz = 16777215.9375;
inline constexpr double kMinPackedIntensity = 0.0156402587890625;
inline constexpr double kMaxPackedIntensity = 999.0;

// Reads a peak line: m/z, a TAB (or blanks), the intensity; with a further
// TAB and text the text is the annotation (surrounding double quotes are
// skipped). The annotation is parsed when seq_length is not 0; an
// unrecognised one is logged at level 10 ("Unrecognized peak annotation").
// *text_offset receives the offset of the annotation in the line, -1 when
// there is none. Returns 1 when the line holds m/z >= 1 and intensity > 0,
// else 0 (annotation then untouched beyond m/z and intensity).
int read_peak_annotation(const char* line, const char* sequence, int seq_length, PeakAnnotation* annotation,
                         int precursor_charge, double precursor_mz, int extended, int* text_offset);

// Parses the annotation text[0, length) (length < 0: up to the NUL) of a
// peak whose m/z and intensity are already in *annotation. Simple mode
// (extended 0) recognises sequence, precursor, internal, immonium and
// reporter ions; extended mode also glycan compositions, intact-glycopeptide
// ions and the isotope codes and loss flags of the extended record.
// Returns 1 recognised, 0 not (ion may still be 'i' or '?' for the forms
// that simple mode keeps as such).
int parse_peak_annotation(const char* text, int length, const char* sequence, int seq_length,
                          PeakAnnotation* annotation, int precursor_charge, double precursor_mz, int extended);

// Packs the peak at *cursor as an item of the kind (kItemsPlain,
// kItemsAnnotated or kItemsExtended) and advances the cursor. Returns 1
// packed, 0 out of the packing range (nothing written), -1 unknown kind.
int pack_peak_annotation(const PeakAnnotation* annotation, uint8_t** cursor, int kind);

// Value of a comment item: the key (with its leading blank, " Pep=") is
// found without regard to case, also at the comment's start without the
// blank; blanks and TABs after it are skipped; a value in double quotes
// runs to the closing quote (blanks inside trimmed at both ends), else to the
// next blank or TAB. Returns the value start and *length, or null when the
// key is absent or its value empty.
const char* get_comment_key_value(const char* comment, const char* key, int key_length, int* length);

// Code of a " Pep=" value: 3..26 for the peptide classes (case-blind), 27
// for exactly "Specific", 1 for any other value.
int peptide_class_code(const char* value, int length);

// Orders packed items by intensity key (its two low bits ignored),
// descending, then m/z key ascending (qsort comparators).
int compare_packed_peaks6(const void* a, const void* b);
int compare_packed_peaks8(const void* a, const void* b);
// Sorts count items of the kind in place; returns the kind after sorting
// (1 becomes 3, 2 becomes 4, others stay), or -1 for an unknown kind.
int sort_packed_peaks(uint8_t* items, int count, int kind);

// Little-endian access to packed records.
inline void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v);
  put_u16(p + 2, v >> 16);
}
inline uint32_t get_u16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t get_u32(const uint8_t* p) { return get_u16(p) | get_u16(p + 2) << 16; }

}  // namespace peptide
