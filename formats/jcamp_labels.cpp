/*
 * Turns one line of JCAMP-DX text into a numeric code and a pointer to its value, and looks up a
 * label's text by its code. Both directions walk the same constant table from the top until the
 * row with code -1. Label matching goes through one comparison that skips separators and folds
 * case, so spelling variants reach the same row. Nothing is copied: the value pointer points into
 * the caller's line.
 */
#include "formats/jcamp_labels.h"

#include <cstring>

// Row order matters, because the first row that compares equal wins. "##JCAMP-DX=5.00" gives 2,
// not 3, since "JCAMPDX" stands earlier and the hyphen is skipped. Row 0 holds only a separator,
// so it matches an empty label such as "##=".
const JcampLabelRow g_aJcampLabels[kJcampLabelCount + 1] = {
    {" ", 0, 1, 0},
    {"TITLE", 1, 1, 0},
    {"JCAMPDX", 2, 1, 0},
    {"JCAMP-DX", 3, 1, 0},
    {"JCAMP-CS", 4, 1, 0},
    {"DATA TYPE", 5, 1, 0},
    {"DATE TYPE", 6, 1, 0},
    {"DATA CLASS", 7, 1, 0},
    {"APPLICATION", 8, 1, 0},
    {"DICTIONARY", 9, 1, 0},
    {"BLOCKS", 10, 1, 0},
    {"BLOCK_ID", 11, 1, 0},
    {"END", 12, 1, 0},
    {"XYDATA", 13, 1, 0},
    {"PEAKTABLE", 14, 1, 0},
    {"XYPOINTS", 15, 1, 0},
    {"PEAK ASSIGNMENTS", 16, 1, 0},
    {"DATA TABLE", 17, 1, 0},
    {"NTUPLES", 18, 1, 0},
    {"PAGE", 19, 1, 0},
    {"SCAN_NUMBER", 20, 1, 0},
    {"END_NTUPLES", 21, 1, 0},
    {"NPOINTS", 22, 1, 0},
    {"XUNITS", 23, 1, 0},
    {"YUNITS", 24, 1, 0},
    {"XFACTOR", 25, 1, 0},
    {"YFACTOR", 26, 1, 0},
    {"FIRSTX", 27, 1, 0},
    {"LASTX", 28, 1, 0},
    {"FIRSTY", 29, 1, 0},
    {"ORIGIN", 30, 1, 0},
    {"OWNER", 31, 1, 0},
    {"SAMPLE DESCRIPTION", 32, 1, 0},
    {"CAS NAME", 33, 1, 0},
    {"NAMES", 34, 1, 0},
    {"NAME", 35, 1, 0},
    {"MOLFORM", 36, 1, 0},
    {"CAS REGISTRY NO", 37, 1, 0},
    {"MW", 38, 1, 0},
    {".MONOISOTOPIC MASS", 39, 1, 0},
    {"BP", 40, 1, 0},
    {"MP", 41, 1, 0},
    {"RETENTION TIME", 42, 1, 0},
    {"Library_RT", 43, 1, 0},
    {".RETENTION TIME", 44, 1, 0},
    {"Library_RI", 45, 1, 0},
    {"$RETENTION INDEX", 46, 1, 0},
    {".RETENTION INDEX", 47, 1, 0},
    {"SPECTROMETER TYPE", 48, 1, 0},
    {".NOMINAL MASS", 49, 1, 0},
    {".IONIZATION ENERGY", 50, 1, 0},
    {"$SYNONYM", 51, 1, 0},
    {"$SPECIAL$LINK$ID$", 52, 1, 0},
    {"", -1, 0, 0},
};

namespace {

// '.' and '$' are not separators, so ".RETENTION TIME" and "RETENTION TIME" stay different labels.
bool is_separator(char c) { return c == ' ' || c == '-' || c == '_' || c == '\\' || c == '/' || c == '\t'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

const char* jcamp_label_by_code(int code) {
  for (const JcampLabelRow* r = g_aJcampLabels; r->nCode != -1; ++r)
    if (r->nCode == code) return r->pszLabel;
  return nullptr;
}

int compare_jcamp_words(const char* text, const char* label, bool stop_at_equals) {
  if (!text || !label) return 1;
  const char* a = text;
  const char* b = label;
  for (;;) {
    while (*a && !(stop_at_equals && *a == '=') && is_separator(*a)) ++a;
    while (*b && is_separator(*b)) ++b;
    const bool a_end = *a == '\0' || (stop_at_equals && *a == '=');
    const bool b_end = *b == '\0';
    // Both texts must end together, so "NAME" does not match "NAMES". Trailing separators are
    // already skipped here, which lets "NPOINTS =" match.
    if (a_end || b_end) return (a_end && b_end) ? 0 : 1;
    if (fold(*a) != fold(*b)) return 1;
    ++a;
    ++b;
  }
}

int parse_jcamp_label_line(const char* line, const char** value, const char* link_key_name, int* link_code) {
  if (value) *value = line;
  if (!line) return -1;
  auto value_after = [&](const char* from) {
    const char* eq = std::strchr(from, '=');
    if (!eq) {
      if (value) *value = from + std::strlen(from);
      return false;
    }
    const char* v = eq + 1;
    while (*v == ' ' || *v == '\t') ++v;
    if (value) *value = v;
    return true;
  };
  if (line[0] == '$' && line[1] == '$') {
    const bool has_eq = value_after(line + 2);
    // Gives the same code as the "##" spelling of this label in the table.
    if (has_eq && compare_jcamp_words(line + 2, ".MONOISOTOPIC MASS", true) == 0) return 39;
    return -3;
  }
  if (line[0] != '#' || line[1] != '#') return -1;
  const char* label = line + 2;
  if (!value_after(label)) return -2;
  for (const JcampLabelRow* r = g_aJcampLabels; r->nCode != -1; ++r) {
    if (compare_jcamp_words(label, r->pszLabel, true) != 0) continue;
    // *link_code is written only on this path, so the caller must set it beforehand to detect a
    // match.
    if (link_key_name && link_key_name[0] && link_code && compare_jcamp_words(label, link_key_name, true) == 0)
      *link_code = r->nCode;
    return r->nCode;
  }
  if (link_key_name && link_key_name[0] && compare_jcamp_words(label, link_key_name, true) == 0)
    return kJcampLinkKeyCode;
  return -2;
}
