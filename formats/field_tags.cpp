/*
 * Translates field names into item codes and back through one table. For an SDFile header line,
 * parse_sdf_item_header finds the name, classify_sdf_item_header picks out numbered RIDATA_ items
 * itself and sends other names to classify_field_tag, then adds the bits of the run's options.
 * field_tag_name goes the other way, from code to name.
 */
#include "formats/field_tags.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"

// Row order matters: a lookup takes the first matching name, and the first row of a code supplies
// its output name, so kFieldExactMass is written as "EXACT MASS". Keep the end row last, as
// field_tag_name falls back on its empty name.
const FieldTagDef g_aFieldTags[kFieldTagCount + 1] = {
    {"NAME", kFieldName},
    {"TITLE", kFieldName},
    {"SYNONYMS", kFieldSynonyms},
    {"NAMES", kFieldSynonyms},
    {"FORMULA", kFieldFormula},
    {"MOLFORM", kFieldFormula},
    {"ms_FORMULA", kFieldFormula},
    {"MW", kFieldMw},
    {"EXACT MASS", kFieldExactMass},
    {"MONOISOTOPIC MW", kFieldExactMass},
    {"MONOISOTOPIC MASS", kFieldExactMass},
    {"EXACT MW", kFieldExactMass},
    {"PRECURSOR M/Z", kFieldPrecursorMz},
    {"PEPMASS", kFieldPrecursorMz},
    {"CHARGE", kFieldCharge},
    {"CASNO", kFieldCas},
    {"CAS NUMBER", kFieldCas},
    {"CAS REGISTRY NUMBER", kFieldCas},
    {"CASREGISTRYNO", kFieldCas},
    {"ms_CAS#", kFieldCas},
    {"CAS-RN", kFieldCas},
    {"VORNNO", kFieldRegistryNo},
    {"EPA#", kFieldRegistryNo},
    {"CAS/VORN", kFieldCasOrRegistry},
    {"ID", kFieldId},
    {"COMMENT", kFieldComment},
    {"ORIGIN", kFieldComment},
    {"CONTRIBUTOR", kFieldContributor},
    {"NUM PEAKS", kFieldNumPeaks},
    {"MASS SPECTRAL PEAKS", kFieldPeaks},
    {"MS SPECTRUM", kFieldPeaks},
    {"OWNER", kFieldOwner},
    {"BOILING POINT", kFieldBoilingPoint},
    {"BP", kFieldBoilingPoint},
    {"MELTING POINT", kFieldMeltingPoint},
    {"MP", kFieldMeltingPoint},
    {"RETENTION INDEX", kFieldRetentionIndex},
    {"RI", kFieldRetentionIndex},
    {"RI_USER", kFieldRiUser},
    {"RIDATA_", kFieldRiData},
    {"OLDSTATUS", kFieldOldStatus},
    {"COMPOUND_ID", kFieldCompoundId},
    {"COMPOUND_HASH", kFieldCompoundHash},
    {"COMPOUND_REP", kFieldCompoundRep},
    {"SOURCEREFERENCE", kFieldSourceReference},
    {"$INPUTDATE", kFieldInputDate},
    {"$UPDATEDATE", kFieldUpdateDate},
    {"$ORIGINALNO", kFieldOriginalNo},
    {"MAX M/Z DECIMAL PLACES", kFieldMzDecimalPlaces},
    {"MOLFILE NAME", kFieldMolfileName},
    {"", 0},
};

namespace {

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Equal length and letters equal without case.
bool same_nocase(const char* a, int a_len, const char* b) {
  // An option that is null or empty matches no item.
  if (!b || !*b) return false;
  return static_cast<int>(std::strlen(b)) == a_len && ascii::equals_nocase(std::string_view(a, static_cast<size_t>(a_len)), b);
}

}  // namespace

int compare_ignoring_blanks(const char* a, const char* b, int b_length) {
  int i = 0, j = 0;
  constexpr int kMaxA = 256;
  for (;;) {
    while (i < kMaxA && a[i] && is_white(static_cast<unsigned char>(a[i]))) ++i;
    while (j < b_length && b[j] && is_white(static_cast<unsigned char>(b[j]))) ++j;
    const bool a_end = i >= kMaxA || !a[i];
    const bool b_end = j >= b_length || !b[j];
    // Equal only when both texts run out together: "CAS NO" matches "CASNO", but "MWX" fails
    // against "MW".
    if (a_end || b_end) return a_end && b_end ? 0 : 1;
    if (ascii::to_upper(a[i]) != ascii::to_upper(b[j])) return 1;
    ++i;
    ++j;
  }
}

int32_t classify_field_tag(const char* name, int length) {
  // Stops before the end row, whose empty name would match an all-blank name and bypass the search
  // below.
  for (int r = 0; r < kFieldTagCount; ++r) {
    if (compare_ignoring_blanks(g_aFieldTags[r].name, name, length) != 0) continue;
    switch (g_aFieldTags[r].code) {
      case kFieldPrecursorMz: return tagged_item_code(kTagPrecursorMz);
      case kFieldCharge: return tagged_item_code(kTagCharge);
      case kFieldRetentionIndex: return tagged_item_code(kTagRetentionIndex);
      default: return g_aFieldTags[r].code;
    }
  }
  return field_code_by_name(name, length);
}

const char* field_tag_name(int32_t code) {
  // The first row of each small code, looked up once: the writers ask for a
  // name per item of every record.
  constexpr int kIndexed = 64;
  static const auto first_row = [] {
    std::array<uint8_t, kIndexed> rows{};
    // Codes without a row point at the end row and so give "".
    rows.fill(static_cast<uint8_t>(kFieldTagCount));
    // Runs backwards so that the earliest row is stored last and wins: for code 1, "TITLE" (row 1)
    // is overwritten by "NAME" (row 0).
    for (int r = kFieldTagCount - 1; r >= 0; --r) {
      const int32_t c = g_aFieldTags[r].code;
      if (c >= 0 && c < kIndexed) rows[static_cast<size_t>(c)] = static_cast<uint8_t>(r);
    }
    return rows;
  }();
  if (code >= 0 && code < kIndexed) return g_aFieldTags[first_row[code]].name;
  // Other codes are searched for in full. Option bits must be masked off first: 0x108 matches no
  // row, so r stops at the end row and the result is "".
  int r = 0;
  for (; r < kFieldTagCount; ++r)
    if (g_aFieldTags[r].code == code) break;
  return g_aFieldTags[r].name;
}

int parse_sdf_item_header(const char* line, const char** out_name, int* out_length) {
  if (!line || line[0] != '>') return 0;
  const char* p = line + 1;
  while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
  if (*p != '<') return 0;
  // The name stays inside the caller's line without a terminator, hence the separate length. It
  // ends at the first '>', and "<>" is refused.
  const char* name = p + 1;
  const char* end = std::strchr(name, '>');
  if (!end || end == name) return 0;
  *out_name = name;
  *out_length = static_cast<int>(end - name);
  return 1;
}

int32_t classify_sdf_item_header(const char* line, char* out_ri_digits, const SdfItemOptions& options) {
  const char* name = nullptr;
  int len = 0;
  if (!parse_sdf_item_header(line, &name, &len)) return 0;
  int32_t code;
  // "RIDATA_" has seven characters, so a length of at least 9 keeps name[7] and name[8] inside the
  // name. Without two digits the name takes the table route and out_ri_digits stays untouched.
  if (len >= 9 && ascii::starts_with_nocase(std::string_view(name, static_cast<size_t>(len)), "RIDATA_") &&
      ascii::is_digit(static_cast<unsigned char>(name[7])) && ascii::is_digit(static_cast<unsigned char>(name[8]))) {
    code = kFieldRiData;
    if (out_ri_digits) {
      out_ri_digits[0] = name[7];
      out_ri_digits[1] = name[8];
      out_ri_digits[2] = '\0';
    }
  } else {
    code = classify_field_tag(name, len);
  }
  // These bits add to the field code, so one item can carry several, and a name with code 0 still
  // gives a non-zero result. Unlike in the table search, blanks count here.
  if (same_nocase(name, len, options.link_key_name)) code |= kItemLinkKey;
  if (same_nocase(name, len, options.formula_name)) code |= kItemSdfFormula;
  if (same_nocase(name, len, options.mw_name)) code |= kItemSdfMw;
  return code;
}
