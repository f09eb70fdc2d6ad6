// Tagged synonyms: a synonym text that begins with "$:" and a two-digit code
// 00-33 naming a typed fact (spectrum type, precursor m/z, instrument...),
// followed directly by its value. The table of the 34 tags, the
// normalisation of free field names to its keys, the lookups by key and by
// code, and the instrument-type table.
#pragma once

#include <cstdint>

struct TaggedSynonymDef {
  const char* tag;    // "$:NN"
  const char* key;    // normalised field name; the table is sorted by it
  const char* label;  // MSP field name
  const char* title;  // name used in messages
  int16_t code;       // NN
  int16_t row_of_code;  // row whose code is this row's number
};

// The tag codes NN of "$:NN".
enum TagCode : int {
  kTagSpectrumType = 0,
  kTagCompoundType = 1,
  kTagIonName = 2,
  kTagPrecursorType = 3,
  kTagPrecursorMz = 4,
  kTagCollisionEnergy = 5,
  kTagInstrumentType = 6,
  kTagInstrument = 7,
  kTagSpecialFragmentation = 8,
  kTagSampleInlet = 9,
  kTagIonization = 10,
  kTagIonMode = 11,
  kTagCollisionGas = 12,
  kTagPressure = 13,
  kTagMassRange = 14,
  kTagMaximumIntensity = 15,
  kTagInSourceVoltage = 16,
  kTagNotes = 17,
  kTagLink = 18,
  kTagIonFormula = 19,
  kTagIonMw = 20,
  kTagCharge = 21,
  kTagSalt = 22,
  kTagKnownImpurity = 23,
  kTagRelatedCas = 24,
  kTagSaltMixCas = 25,
  kTagPeptideSequence = 26,
  kTagPeptideMods = 27,
  kTagInChIKey = 28,
  kTagRetentionIndex = 29,
  kTagMsnPathway = 30,
  kTagInfo = 31,
  kTagStatus = 32,
  kTagSpectrumLink = 33,
};

inline constexpr int kTaggedSynonymCount = 34;
inline constexpr int kTagLength = 4;  // "$:NN"
extern const TaggedSynonymDef g_aTaggedSynonymDefs[kTaggedSynonymCount];

// NN when the text begins with "$:" and two digits forming 0-33; else -1.
int parse_tag_code(const char* text);
// The row of a tag code (null outside 0-33).
const TaggedSynonymDef* tag_def_of_code(int code);

// Field-name normalisation: "$" first (unless keep_as_is or already there),
// letters, digits and punctuation other than "_", "/", "\" and "-" kept,
// lower-cased, "cas#" / "casno" endings folded to "cas". A negative length
// means up to the NUL. Returns the output length (at most out_size - 1).
int normalize_field_name(const char* name, int length, char* out, int out_size, int keep_as_is);
// Lower-cased copy keeping only letters, digits and "#" (length 0: up to
// the NUL). out must hold the result and its NUL.
char* fold_field_key(const char* text, int length, char* out);
// Row of a normalised key (binary search), or -1.
int find_tagged_synonym_key(const char* key);
// An item code (formats/field_tags.h) of a field that is read as a tagged
// synonym carries the tag code + 1 in bits 16-23.
inline constexpr int32_t tagged_item_code(int tag) { return static_cast<int32_t>(tag + 1) << 16; }
inline int item_tag_code(int32_t item) { return ((item >> 16) & 0xFF) - 1; }

// Item code of a field name: tagged_item_code of a tag key (and of
// "$conevoltage", "$aux", "$ri"); 0 when not found.
int32_t field_code_by_name(const char* name, int length);

// MSP key lines: when the name resolves to a tag, returns its tag ("$:NN")
// and sets *out_code to the tag code; else null.
const char* lookup_comment_field(const char* name, int length, int* out_code);

struct InstrumentTypeDef {
  const char* type;
  const char* instrument;
  const char* ionization;
  const char* inlet;  // may be null
};
inline constexpr int kInstrumentTypeCount = 12;
extern const InstrumentTypeDef g_aInstrumentTypes[kInstrumentTypeCount];
// 1 with the three texts set (inlet possibly null), or 0 with all null.
int lookup_instrument_type(const char* type, const char** instrument, const char** ionization,
                           const char** inlet);
