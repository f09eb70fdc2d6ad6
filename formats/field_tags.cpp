#include "formats/field_tags.h"

#include <cstring>

#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"

const FieldTagDef g_aFieldTags[kFieldTagCount + 1] = {
    {"NAME", 1},
    {"TITLE", 1},
    {"SYNONYMS", 2},
    {"NAMES", 2},
    {"FORMULA", 3},
    {"MOLFORM", 3},
    {"ms_FORMULA", 3},
    {"MW", 4},
    {"EXACT MASS", 5},
    {"MONOISOTOPIC MW", 5},
    {"MONOISOTOPIC MASS", 5},
    {"EXACT MW", 5},
    {"PRECURSOR M/Z", 6},
    {"PEPMASS", 6},
    {"CHARGE", 7},
    {"CASNO", 8},
    {"CAS NUMBER", 8},
    {"CAS REGISTRY NUMBER", 8},
    {"CASREGISTRYNO", 8},
    {"ms_CAS#", 8},
    {"CAS-RN", 8},
    {"VORNNO", 9},
    {"EPA#", 9},
    {"CAS/VORN", 10},
    {"ID", 11},
    {"COMMENT", 12},
    {"ORIGIN", 12},
    {"CONTRIBUTOR", 13},
    {"NUM PEAKS", 14},
    {"MASS SPECTRAL PEAKS", 15},
    {"MS SPECTRUM", 15},
    {"OWNER", 16},
    {"BOILING POINT", 17},
    {"BP", 17},
    {"MELTING POINT", 18},
    {"MP", 18},
    {"RETENTION INDEX", 19},
    {"RI", 19},
    {"RI_USER", 20},
    {"RIDATA_", 21},
    {"OLDSTATUS", 22},
    {"COMPOUND_ID", 23},
    {"COMPOUND_HASH", 24},
    {"COMPOUND_REP", 25},
    {"SOURCEREFERENCE", 27},
    {"$INPUTDATE", 28},
    {"$UPDATEDATE", 29},
    {"$ORIGINALNO", 30},
    {"MAX M/Z DECIMAL PLACES", 34},
    {"MOLFILE NAME", 35},
    {"", 0},
};

namespace {

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Equal length and letters equal without case.
bool same_nocase(const char* a, int a_len, const char* b) {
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
    if (a_end || b_end) return a_end && b_end ? 0 : 1;
    if (ascii::to_upper(a[i]) != ascii::to_upper(b[j])) return 1;
    ++i;
    ++j;
  }
}

int32_t classify_field_tag(const char* name, int length) {
  for (int r = 0; r < kFieldTagCount; ++r) {
    if (compare_ignoring_blanks(g_aFieldTags[r].name, name, length) != 0) continue;
    switch (g_aFieldTags[r].code) {
      case 6: return 0x50000;    // "$:04"
      case 7: return 0x160000;   // "$:21"
      case 19: return 0x1E0000;  // "$:29"
      default: return g_aFieldTags[r].code;
    }
  }
  return field_code_by_name(name, length);
}

const char* field_tag_name(int32_t code) {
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
  if (len >= 9 && ascii::starts_with_nocase(std::string_view(name, static_cast<size_t>(len)), "RIDATA_") &&
      ascii::is_digit(static_cast<unsigned char>(name[7])) && ascii::is_digit(static_cast<unsigned char>(name[8]))) {
    code = 21;
    if (out_ri_digits) {
      out_ri_digits[0] = name[7];
      out_ri_digits[1] = name[8];
      out_ri_digits[2] = '\0';
    }
  } else {
    code = classify_field_tag(name, len);
  }
  if (same_nocase(name, len, options.link_key_name)) code |= kItemLinkKey;
  if (same_nocase(name, len, options.formula_name)) code |= kItemSdfFormula;
  if (same_nocase(name, len, options.mw_name)) code |= kItemSdfMw;
  return code;
}
