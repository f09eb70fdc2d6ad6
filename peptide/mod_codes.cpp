/*
 * Turns the name of a peptide modification into a short code. lookup_mod_code first handles names
 * made of "Unknown_#" and digits, then searches the common names listed here and, failing that,
 * the Unimod table. Both searches are binary and ignore case, so the rows of each table must stay
 * sorted by their lower-cased bytes.
 */
#include "peptide/mod_codes.h"

#include <cstring>

#include "platform/ascii.h"

namespace peptide {

// Common names and their codes: "u" and the Unimod record number, "n" for
// the codes of this converter's own non-Unimod names.
const ModCodeRow g_aCommonModCodes[56] = {
    {"AB_old_ICATd0", "u13"},
    {"AB_old_ICATd8", "u12"},
    {"Acetyl", "u1"},
    {"CAM", "u4"},
    {"Carbamidomethyl", "u4"},
    {"Carbamyl", "u5"},
    {"Carboxymethyl", "u6"},
    {"Cation:Na", "u30"},
    {"Deamidated", "u7"},
    {"Deamidation", "u7"},
    {"Dehydrated", "u23"},
    {"Dehydro", "u23"},
    {"di-Methylation", "u36"},
    {"dihydroxy", "u425"},
    {"Dimethyl", "u36"},
    {"Dioxidation", "u425"},
    {"formylkynurenin", "u425"},
    {"Gln->pyro-Glu", "u28"},
    {"Glu->pyro-Glu", "u27"},
    {"Heme", "u390"},
    {"HMVK", "u371"},
    {"HMVK86", "u371"},
    {"hydroxykynurenin", "u350"},
    {"Hydroxylation", "u35a"},
    {"ICAT-C", "u105"},
    {"ICAT-C:13C(9)", "u106"},
    {"ICAT-D", "u13"},
    {"ICAT-D:2H(8)", "u12"},
    {"ICAT_cl_hi", "u106"},
    {"ICAT_cl_lo", "u105"},
    {"ICAT_heavy", "u106"},
    {"ICAT_light", "u105"},
    {"ICAT_uc_hi", "u12"},
    {"ICAT_uc_lo", "u13"},
    {"kynurenin", "u351"},
    {"Methyl", "u34"},
    {"Methylation", "u34"},
    {"NIPCAM", "u17"},
    {"None", "n0"},
    {"Nterm_70", "n1"},
    {"Nterm_70_any", "n2"},
    {"Oxidation", "u35"},
    {"Phospho", "u21"},
    {"Phospho+PL", "u23"},
    {"Pyridoxal-phos", "u46"},
    {"PyridoxalPhosphate", "u46"},
    {"Pyridylethyl", "u31"},
    {"Pyro-carbamidomethyl", "u26"},
    {"Pyro-cmC", "u26"},
    {"Pyro-glu", "u28"},
    {"Pyro_glu", "u27"},
    {"S-pyridylethyl", "u31"},
    {"Sodiated", "u30"},
    {"Sodiated_any", "n3"},
    {"Trp->Hydroxykynurenin", "u350"},
    {"Trp->Kynurenin", "u351"},
};
// Must equal the number of rows, since the search takes its upper bound from it. In the sort order
// "-" comes before "_", so "Pyro-glu" stands ahead of "Pyro_glu".
const int g_nCommonModCodes = 56;

namespace {

// Case-blind comparison of name[0, length) with a NUL-terminated row name,
// by lower-cased bytes (the order of both tables).
int compare_blind(const char* name, int length, const char* row) {
  // The name has no terminator of its own, and a row's NUL ends the loop. "acet" against "Acetyl"
  // matches four letters and gives -1, because a prefix sorts first.
  for (int i = 0; i < length; ++i) {
    const unsigned char a = static_cast<unsigned char>(ascii::to_lower(name[i]));
    const unsigned char b = static_cast<unsigned char>(ascii::to_lower(row[i]));
    if (b == 0 || a != b) return a < b ? -1 : 1;
  }
  return row[length] == '\0' ? 0 : -1;
}

const ModCodeRow* find_row(const ModCodeRow* rows, int count, const char* name, int length) {
  int lo = 0, hi = count - 1;
  // Both bounds are inclusive; a count of 0 skips the loop and finds nothing.
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = compare_blind(name, length, rows[mid].name);
    if (c == 0) return &rows[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace

// Expects the name by length, without a need for a NUL. The result is not the caller's to free,
// and code_length is written only when a code is found.
const char* lookup_mod_code(const char* name, int* length, int* code_length) {
  if (!name || !length || *length <= 0) return nullptr;
  const int n = *length;
  // "Unknown_#" and digits only: "v" and the digits.
  static constexpr char kUnknown[] = "Unknown_#";
  constexpr int kUnknownLength = sizeof kUnknown - 1;
  auto digits_only = [&] {
    for (int i = kUnknownLength; i < n; ++i)
      if (!ascii::is_digit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  };
  // At most 31 digits, so "v", the digits and the NUL take 33 of the 34 bytes. Any other ending
  // falls through to the tables.
  if (n > kUnknownLength && n - kUnknownLength < 32 && compare_blind(name, kUnknownLength, kUnknown) == 0 &&
      digits_only()) {
    // Overwritten by the next such name on the same thread, so a caller that keeps the code has to
    // copy it. "Unknown_#12" gives "v12" with length 3.
    static thread_local char code[34];
    code[0] = 'v';
    std::memcpy(code + 1, name + kUnknownLength, static_cast<size_t>(n - kUnknownLength));
    code[n - kUnknownLength + 1] = '\0';
    if (code_length) *code_length = n - kUnknownLength + 1;
    return code;
  }
  const ModCodeRow* row = find_row(g_aCommonModCodes, g_nCommonModCodes, name, n);
  // The common table wins over the Unimod table, and a row without a code counts as not found.
  if (!row || !row->code) row = find_row(g_aUnimodModCodes, g_nUnimodModCodes, name, n);
  if (!row || !row->code) return nullptr;
  if (code_length) *code_length = static_cast<int>(std::strlen(row->code));
  return row->code;
}

}  // namespace peptide
