// Field tags: the names of SDFile data items (and of fields of the other
// text forms) and their item codes, and the classification of an SDFile
// data-item header line ("> <NAME>").
#pragma once

#include <cstdint>

struct FieldTagDef {
  const char* name;
  int32_t code;
};

// Field-tag codes: what an SDFile data item (or a field of the other text
// forms) holds. Several names share a code; the first row of a code names it
// in output.
enum FieldCode : int32_t {
  kFieldName = 1,
  kFieldSynonyms = 2,         // one per line
  kFieldFormula = 3,
  kFieldMw = 4,               // nominal molecular weight
  kFieldExactMass = 5,
  kFieldPrecursorMz = 6,      // read as "$:04"
  kFieldCharge = 7,           // read as "$:21"
  kFieldCas = 8,
  kFieldRegistryNo = 9,
  kFieldCasOrRegistry = 10,   // a registry number when the value begins with "-"
  kFieldId = 11,
  kFieldComment = 12,
  kFieldContributor = 13,
  kFieldNumPeaks = 14,        // declared number of peaks
  kFieldPeaks = 15,
  kFieldOwner = 16,           // value not taken
  kFieldBoilingPoint = 17,
  kFieldMeltingPoint = 18,
  kFieldRetentionIndex = 19,  // read as "$:29"
  kFieldRiUser = 20,          // second retention index
  kFieldRiData = 21,          // "RIDATA_" and two digits
  kFieldOldStatus = 22,       // status lines
  kFieldCompoundId = 23,
  kFieldCompoundHash = 24,
  kFieldCompoundRep = 25,     // compound representative: a negative CAS number
  kFieldSourceReference = 27, // value not taken
  kFieldInputDate = 28,       // value not taken
  kFieldUpdateDate = 29,      // value not taken
  kFieldOriginalNo = 30,      // value not taken
  kFieldMzDecimalPlaces = 34, // m/z decimal places of the peaks
  kFieldMolfileName = 35,     // name of the structure file (link key)
};

inline constexpr int kFieldTagCount = 50;
// 50 rows and an end row (empty name, code 0).
extern const FieldTagDef g_aFieldTags[kFieldTagCount + 1];

// Item-code bits above the field-tag code (bits 0-7).
inline constexpr int32_t kItemLinkKey = 0x100;     // the link-key item of the input
inline constexpr int32_t kItemSdfFormula = 0x200;  // the "SdfFormula=" item
inline constexpr int32_t kItemSdfMw = 0x400;       // the "SdfMw=" item
// Bits 16-23: the tag code + 1 of an item read as a tagged synonym
// (tagged_item_code, item_tag_code).
inline constexpr int32_t kItemFieldMask = 0xFF;  // bits 0-7: the field code

// 0 when the texts are equal after removing white space and ignoring letter
// case (a is looked at for at most 256 characters, b for b_length), else 1.
int compare_ignoring_blanks(const char* a, const char* b, int b_length);
// Item code of a field name: the first matching row (precursor m/z, charge
// and retention index read as the tagged synonyms "$:04", "$:21" and
// "$:29"); else the code of the
// tag key search (field_code_by_name).
int32_t classify_field_tag(const char* name, int length);
// Name of the first row with the code ("" when none).
const char* field_tag_name(int32_t code);

// ">" , optional white space, "<", a name of at least one character, ">".
// Returns 1 with the name's start and length, else 0.
int parse_sdf_item_header(const char* line, const char** out_name, int* out_length);

// The option values the classification compares item names with.
struct SdfItemOptions {
  const char* link_key_name = nullptr;  // "MSKEY=" / "SDFKEY=" value, as the caller decides
  const char* formula_name = nullptr;   // "SdfFormula="
  const char* mw_name = nullptr;        // "SdfMw="
};
// Item code of a header line (0 = no data-item header). For "RIDATA_nn" the
// code is kFieldRiData and the two digits are handed back in out_ri_digits (3 bytes).
int32_t classify_sdf_item_header(const char* line, char* out_ri_digits, const SdfItemOptions& options);
