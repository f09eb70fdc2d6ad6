// Ion formulas as JCAMP-DX files and SDFile items write them: "C6H5O-",
// "C7H7+", "Fe^3+", "CA.CL2" (JCAMP-DX also "C7 H8"). The charge is taken
// off and the text made readable for the formula normaliser.
#include <algorithm>
#include <cstring>
#include <string>

#include "chem/formula.h"
#include "formats/jcamp_dx_reader.h"

namespace {

constexpr int kMaxOtherCharacters = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }

// Written in one letter case, with groups of at most two letters that are
// separated from each other by '.' or, when `blanks` is set, blanks
// ("CA.CL2", "C CL4", "C7 H8").
bool is_separated_one_case(const std::string& s, bool blanks) {
  const auto is_group_separator = [blanks](char c) { return c == '.' || (blanks && c == ' '); };
  bool any_upper = false, any_lower = false;
  int groups = 0;
  bool separated = true;  // a separator since the last group
  for (size_t i = 0; i < s.size();) {
    if (is_letter(s[i])) {
      size_t j = i;
      while (j < s.size() && is_letter(s[j])) {
        any_upper |= is_upper(s[j]);
        any_lower |= is_lower(s[j]);
        ++j;
      }
      if (j - i > 2 || !separated) return false;
      ++groups;
      separated = false;
      i = j;
    } else {
      separated |= is_group_separator(s[i]);
      ++i;
    }
  }
  return groups > 1 && !(any_upper && any_lower);
}

// The repair; `blanks`: blanks separate the elements (JCAMP-DX formulas) and
// go, otherwise they stay (and the formula normaliser refuses them).
int extract_formula_charge(char* formula, bool blanks) {
  if (!formula || !*formula) return 0;
  std::string s(formula);
  bool seen[256] = {};
  int others = 0;
  int plus = 0, minus = 0;
  for (unsigned char c : s) {
    if (is_letter(static_cast<char>(c)) || is_digit(static_cast<char>(c))) continue;
    if (!seen[c]) {
      seen[c] = true;
      ++others;
    }
    plus += c == '+';
    minus += c == '-';
  }
  if (others > kMaxOtherCharacters) return 0;

  int charge = 0;
  if (plus == 1 || minus == 1) {
    // A single sign; when both occur once, the later one is the charge.
    const size_t p = plus == 1 ? s.find('+') : std::string::npos;
    const size_t m = minus == 1 ? s.find('-') : std::string::npos;
    size_t at = p == std::string::npos ? m : m == std::string::npos ? p : (p > m ? p : m);
    const bool negative = s[at] == '-';
    size_t end = at + 1;
    int n = 0;
    while (end < s.size() && is_digit(s[end]) && n < 1000) n = n * 10 + (s[end++] - '0');
    while (end < s.size() && is_digit(s[end])) ++end;
    if (end == at + 1) n = 1;
    charge = negative ? -n : n;
    s.erase(at, end - at);
  }
  std::string cleaned;
  cleaned.reserve(s.size());
  for (char c : s)
    if (c != '^' && c != '/') cleaned += c;

  if (is_separated_one_case(cleaned, blanks)) {
    std::string recased;
    bool second = false;
    for (char c : cleaned) {
      if (is_letter(c)) {
        recased += second ? static_cast<char>(c | 0x20) : static_cast<char>(c & ~0x20);
        second = !second;
      } else {
        second = false;
        if (is_digit(c) || c == '(' || c == ')') recased += c;
      }
    }
    cleaned = recased;
  }
  // Blanks between the elements, as JCAMP-DX writes formulas ("C7 H8").
  if (blanks) cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), ' '), cleaned.end());
  std::memcpy(formula, cleaned.c_str(), cleaned.size() + 1);
  return charge;
}

}  // namespace

int extract_ion_formula_charge(char* formula) { return extract_formula_charge(formula, true); }

int extract_item_formula_charge(char* formula) { return extract_formula_charge(formula, false); }

int32_t normalize_ion_formula(char* formula, int* charge, const JobOptionWords* words) {
  const int c = extract_ion_formula_charge(formula);
  if (charge) *charge = c;
  if (!formula || !*formula) return 0;
  if (std::strlen(formula) > static_cast<size_t>(kMaxFormulaText)) return -1;
  const int isotopes = words && (words->nFlags[1] & kW1IsotopesInFormula) ? 1 : 0;
  return normalize_formula(formula, 0, isotopes);
}
