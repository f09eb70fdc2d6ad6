// The m/z of a precursor ion from the compound's formula and the precursor
// type text ("[M+H]+", "[2M+Na]+", "[M-H2O+H]+", "[M+H+i1]+" ...): the type
// is repaired where it is plainly mistyped, read term by term into the ion's
// element list, and the ion's mass is divided by its charge.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "chem/chem_form.h"
#include "chem/isotope_table.h"
#include "platform/ascii.h"

namespace {

using ascii::is_alpha;
using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;

inline bool digit_at(const std::string& s, size_t i) {
  return i < s.size() && is_digit(static_cast<unsigned char>(s[i]));
}
inline bool is_sign(char c) { return c == '+' || c == '-'; }

// Reads decimal digits at s[*i]; false when there are none or the value
// does not fit `limit`.
bool read_number(const std::string& s, size_t* i, int64_t limit, int64_t* out) {
  if (!digit_at(s, *i)) return false;
  int64_t v = 0;
  while (digit_at(s, *i)) {
    v = v * 10 + (s[*i] - '0');
    if (v > limit) return false;
    ++*i;
  }
  *out = v;
  return true;
}

// Puts brackets round a type written without them: "M+H+" -> "[M+H]+".
// Returns a PrecursorMzCode (0 when done).
int bracket_type(std::string& t) {
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
  if (t.empty() || !is_sign(t.back())) return kPrecMzNoSign;
  size_t j = t.size() - 1;
  while (j > 0 && digit_at(t, j - 1)) --j;
  t.insert(j, "]");
  t.insert(0, "[");
  return kPrecMzOk;
}

// The repairs of a type text, each counted. Returns a PrecursorMzCode.
int repair_type(std::string& t, int* edits) {
  const size_t close = t.find(']');
  // "Mi" -> "M+i" (the isotope term written without its sign).
  for (size_t i = 0; i + 1 < t.size() && i < close; ++i) {
    if (t[i] == 'M' && t[i + 1] == 'i') {
      if (t.size() >= 99) return kPrecMzTooLong;
      t.insert(i + 1, "+");
      ++*edits;
      break;
    }
  }
  // Dots: before "]" removed; between digits kept (an m/z value); before a
  // letter or digit they join terms ("+"); a trailing dot is dropped.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '.') continue;
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (next == ']') {
      t.erase(i--, 1);
      ++*edits;
    } else if (i > 0 && digit_at(t, i - 1) && digit_at(t, i + 1)) {
      continue;
    } else if (is_alpha(static_cast<unsigned char>(next)) || is_digit(static_cast<unsigned char>(next))) {
      t[i] = '+';
      ++*edits;
    } else if (i + 1 == t.size()) {
      t.erase(i--, 1);
      ++*edits;
    }
  }
  // "]++" -> "]2+" (two to nine equal signs after the bracket).
  const size_t b = t.find(']');
  if (b != std::string::npos && b + 1 < t.size()) {
    size_t k = b + 1;
    while (k < t.size() && t[k] == t[b + 1] && is_sign(t[k])) ++k;
    const size_t run = k - (b + 1);
    if (run >= 2 && run <= 9 && k == t.size()) {
      const char sign = t[b + 1];
      t.replace(b + 1, run, std::string(1, static_cast<char>('0' + run)) + sign);
      ++*edits;
    }
  }
  // "[M+]" -> "[M]+": a sign just inside the bracket and no charge after it.
  const size_t b2 = t.find(']');
  if (b2 != std::string::npos && b2 >= 2 && is_sign(t[b2 - 1]) && t.find_first_not_of(' ', b2 + 1) == std::string::npos &&
      t[b2 - 2] == 'M') {
    const char sign = t[b2 - 1];
    t.erase(b2 - 1, 1);
    t.insert(b2, 1, sign);
    ++*edits;
  }
  // "H20" standing alone is water.
  for (size_t i = t.find("H20"); i != std::string::npos; i = t.find("H20", i + 1)) {
    const bool before = i > 0 && (is_sign(t[i - 1]) || digit_at(t, i - 1));
    const bool after = i + 3 >= t.size() || is_sign(t[i + 3]) || t[i + 3] == ']';
    if (before && after) {
      t[i + 2] = 'O';
      ++*edits;
    }
  }
  // "--" -> "-".
  for (size_t i = t.find("--"); i != std::string::npos; i = t.find("--", i)) {
    t.erase(i, 1);
    ++*edits;
  }
  return kPrecMzOk;
}

// "Cat" and "An" placeholders (with an optional multiplier before them)
// become "M"; their numbers are counted.
void take_placeholders(std::string& t, PrecursorIon* out) {
  const size_t close = std::min(t.find(']'), t.size());
  for (size_t i = 1; i < close; ++i) {
    int which = 0;
    size_t len = 0;
    if (t.compare(i, 3, "Cat") == 0) {
      which = 1;
      len = 3;
    } else if (t.compare(i, 2, "An") == 0) {
      which = 2;
      len = 2;
    } else {
      continue;
    }
    if (i + len < t.size() && is_lower(static_cast<unsigned char>(t[i + len]))) continue;
    size_t start = i;
    while (start > 1 && digit_at(t, start - 1)) --start;
    if (start > 0 && !(t[start - 1] == '[' || is_sign(t[start - 1]))) continue;
    int64_t number = 1;
    if (start < i) {
      size_t k = start;
      if (!read_number(t, &k, 1000, &number)) number = 1;
    }
    (which == 1 ? out->unknown_cations : out->unknown_anions) += static_cast<int>(number);
    t.replace(start, i + len - start, "M");
    return;
  }
}

// Charge after the closing bracket: digits and a sign, or a sign and
// digits; a bare sign is 1. 0 when absent or malformed.
int read_charge(const std::string& t, size_t i) {
  int64_t digits = 0;
  bool have_digits = false;
  char sign = 0;
  if (read_number(t, &i, 127, &digits)) have_digits = true;
  if (i < t.size() && is_sign(t[i])) sign = t[i++];
  if (!have_digits && sign && read_number(t, &i, 127, &digits)) have_digits = true;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i != t.size() || !sign) return 0;
  const int z = have_digits ? static_cast<int>(digits) : 1;
  return sign == '-' ? -z : z;
}

int list_size(const ElementCount* list) {
  int n = 0;
  while (n < kElementListSize && list[n].symbol[0]) ++n;
  return n;
}

// Adds o times the adduct's entries to the ion's list; entries that fall
// to 0 are removed. False when the list would pass 20 entries or a count
// would overflow.
bool add_adduct(ElementCount* ion, const ElementCount* adduct, int64_t o, int* code) {
  int n = list_size(ion);
  for (int j = 0; adduct[j].symbol[0]; ++j) {
    const int64_t delta = o * adduct[j].count;
    int i = 0;
    while (i < n && !(ion[i].element == adduct[j].element && ion[i].isotope == adduct[j].isotope)) ++i;
    if (i == n) {
      if (n >= kMaxElementEntries) {
        *code = kPrecMzTooManyElements;
        return false;
      }
      ion[n] = adduct[j];
      ion[n].count = 0;
      ion[++n].symbol[0] = '\0';
    }
    const int64_t total = ion[i].count + delta;
    if (total > INT32_MAX || total < INT32_MIN) {
      *code = kPrecMzNegativeCount;
      return false;
    }
    ion[i].count = static_cast<int32_t>(total);
  }
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (ion[i].count != 0) ion[kept++] = ion[i];
  ion[kept].symbol[0] = '\0';
  return true;
}

// The charge an adduct term brings when it is one of the known ions:
// *known false otherwise. `first_h` tells whether no H term came before.
int adduct_charge(const ElementCount* adduct, int64_t o, bool first_h, bool* known) {
  int n = 0, atoms = 0;
  int h = 0, o_count = 0, n_count = 0, c = 0, cl = 0, f = 0, k = 0, s = 0;
  const char* single = nullptr;
  for (; adduct[n].symbol[0]; ++n) {
    const char* sym = adduct[n].symbol;
    const int cnt = adduct[n].count;
    atoms += cnt;
    single = sym;
    if (adduct[n].isotope != 0) {
      *known = false;
      return 0;
    }
    if (!std::strcmp(sym, "H")) h = cnt;
    else if (!std::strcmp(sym, "O")) o_count = cnt;
    else if (!std::strcmp(sym, "N")) n_count = cnt;
    else if (!std::strcmp(sym, "C")) c = cnt;
    else if (!std::strcmp(sym, "Cl")) cl = cnt;
    else if (!std::strcmp(sym, "F")) f = cnt;
    else if (!std::strcmp(sym, "K")) k = cnt;
    else if (!std::strcmp(sym, "S")) s = cnt;
  }
  const int z = static_cast<int>(o);
  *known = true;
  if (n == 1 && atoms == 1) {
    auto is = [&](const char* a) { return std::strcmp(single, a) == 0; };
    if (is("H")) {
      if (first_h) return z;
    } else if (is("K") || is("Na") || is("Li")) {
      if (o > 0) return z;
    } else if (is("Cl") || is("Br") || is("I") || is("F")) {
      if (o > 0) return -z;
    } else if (is("Fe") || is("Ni") || is("Co") || is("Ba")) {
      if (o > 0) return 2 * z;
    }
    *known = false;
    return 0;
  }
  if (o > 0) {
    if (n == 2 && h == 1 && o_count == 1) return -z;                                   // hydroxide
    if (n == 2 && cl == 1 && (o_count == 3 || o_count == 4)) return -z;               // chlorate, perchlorate
    if (n == 2 && n_count == 1 && o_count == 3) return -z;                            // nitrate
    if (n == 2 && h == 4 && n_count == 1) return z;                                    // ammonium
    if (n == 3 && c == 1 && h == 1 && o_count == 2) return -z;                        // formate
    if (n == 3 && k == 1 && o_count == 4 && s == 1) return -z;
    if (n == 3 && c == 2 && o_count == 2 && (h == 3 || f == 3)) return -z;            // acetate, trifluoroacetate
  }
  *known = false;
  return 0;
}

// Writes the ion's list as text (symbol and count above 1).
void write_ion_formula(const ElementCount* ion, char* out, size_t size) {
  std::string text;
  char num[16];
  for (int i = 0; ion[i].symbol[0]; ++i) {
    if (ion[i].isotope != 0) {
      std::snprintf(num, sizeof num, "[%d", ion[i].isotope);
      text += num;
      text += ion[i].symbol;
      text += ']';
    } else {
      text += ion[i].symbol;
    }
    if (ion[i].count > 1) {
      std::snprintf(num, sizeof num, "%d", ion[i].count);
      text += num;
    }
  }
  if (text.size() < size) std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

int CChemForm::calc_precursor_mz(const char* formula, const char* type, int type_length, FormulaNormalizer normalize,
                                 PrecursorIon* out) {
  if (!out) return kPrecMzMissing;
  std::memset(out, 0, sizeof *out);
  out->isotope_peak = -1;

  // 1. The type text.
  std::string t;
  if (type && type_length > 0) t.assign(type, strnlen(type, static_cast<size_t>(type_length)));
  const size_t lead = t.find_first_not_of(' ');
  t.erase(0, lead == std::string::npos ? t.size() : lead);
  if (t.empty()) {
    std::strcpy(out->type_text, "*missing*");
    return kPrecMzMissing;
  }
  if (t.size() > 97) return kPrecMzTooLong;

  // 2.-4. Brackets, repairs and placeholders.
  int edits = 0;
  if (t[0] != '[') {
    if (const int code = bracket_type(t)) return code;
    ++edits;
  }
  if (const int code = repair_type(t, &edits)) return code;
  out->edits = edits;
  if (edits > 0 && t.size() < sizeof out->type_text) std::memcpy(out->type_text, t.c_str(), t.size() + 1);
  take_placeholders(t, out);

  const size_t close = t.find(']');
  if (close == std::string::npos) return kPrecMzNoBracket;
  const int charge = read_charge(t, close + 1);
  if (charge == 0) return kPrecMzBadCharge;
  out->charge = charge;
  const int abs_charge = charge < 0 ? -charge : charge;

  // A bare m/z value written as the type: "[123.4]+".
  {
    size_t i = 1;
    while (i < close && (digit_at(t, i) || t[i] == '.')) ++i;
    const std::string inner = t.substr(1, close - 1);
    if (i == close && inner.find('.') != std::string::npos && digit_at(t, 1)) {
      const double value = std::strtod(inner.c_str(), nullptr);
      if (!(value >= 1)) return kPrecMzNoSign;
      out->mz_value = true;
      out->mz = value / abs_charge;
      out->nominal = static_cast<int32_t>(std::lround(out->mz));
      return kPrecMzOk;
    }
  }

  // 5. The compound's formula.
  char text[kMaxFormulaText + 1];
  copy_formula_text(text, formula);
  if (!normalize || normalize(text, 0) < 1) return kPrecMzBadFormula;
  ElementCount ion[kElementListSize];
  int32_t ignored = 0;
  if (parse_element_list(&ignored, text, ion) == 0) return kPrecMzBadElements;

  // 6. "[", the multiplier of M, "M" and its count.
  size_t i = 1;
  while (i < close && t[i] == ' ') ++i;
  int64_t multiplier = 1, m_count = 1;
  if (digit_at(t, i) && !read_number(t, &i, 1000, &multiplier)) return kPrecMzBadTerm;
  if (i >= close || t[i] != 'M') return kPrecMzBadTerm;
  ++i;
  if (digit_at(t, i) && !read_number(t, &i, 1000, &m_count)) return kPrecMzBadTerm;
  const int64_t factor = multiplier * m_count;
  for (int e = 0; ion[e].symbol[0]; ++e) {
    const int64_t c = ion[e].count * factor;
    if (c > INT32_MAX) return kPrecMzNegativeCount;
    ion[e].count = static_cast<int32_t>(c);
  }

  // The terms up to "]".
  bool first_h = true;
  while (i < close) {
    if (t[i] == ' ') {
      ++i;
      continue;
    }
    if (!is_sign(t[i])) return kPrecMzBadTerm;
    const int64_t sign = t[i++] == '-' ? -1 : 1;
    int64_t count = 1;
    const size_t digits_at = i;
    if (digit_at(t, i) && !read_number(t, &i, 100000, &count)) return kPrecMzBadTerm;
    if (i == close || is_sign(t[i]) || t[i] == ' ') {
      // A number alone: a nominal mass shift (an unknown loss or gain).
      if (i == digits_at) return kPrecMzBadTerm;
      out->nominal_shift += static_cast<int>(sign * count);
      continue;
    }
    const int64_t o = sign * count;
    if (t[i] == 'i' && digit_at(t, i + 1)) {
      ++i;
      int64_t n = 0;
      if (!read_number(t, &i, 1000, &n) || out->isotope_peak >= 0 || sign < 0) return kPrecMzIsotopeFailed;
      out->isotope_peak = static_cast<int>(n * count);
      continue;
    }
    if (t[i] == 'e' && (i + 1 >= close || !is_alpha(static_cast<unsigned char>(t[i + 1])))) {
      ++i;
      out->expected_charge -= static_cast<int>(o);
      continue;
    }
    // An adduct formula.
    const size_t start = i;
    while (i < close && !is_sign(t[i]) && t[i] != ' ') ++i;
    if (i - start > static_cast<size_t>(kMaxFormulaText)) return kPrecMzBadAdduct;
    char adduct_text[kMaxFormulaText + 1];
    std::memcpy(adduct_text, t.data() + start, i - start);
    adduct_text[i - start] = '\0';
    ElementCount adduct[kElementListSize];
    if (!is_upper(static_cast<unsigned char>(adduct_text[0])) && adduct_text[0] != '[') return kPrecMzBadTerm;
    if (normalize(adduct_text, 0) < 1 || parse_element_list(&ignored, adduct_text, adduct) == 0)
      return kPrecMzBadAdduct;
    bool known = false;
    const int z = adduct_charge(adduct, o, first_h, &known);
    if (adduct[0].symbol[0] && !adduct[1].symbol[0] && adduct[0].count == 1 && !std::strcmp(adduct[0].symbol, "H"))
      first_h = false;
    if (known) out->expected_charge += z;
    else ++out->unknown_adducts;
    int code = kPrecMzOk;
    if (!add_adduct(ion, adduct, o, &code)) return code;
  }
  if (ion[0].symbol[0] == '\0') return kPrecMzEmptyIon;

  // 8. The ion's formula.
  for (int e = 0; ion[e].symbol[0]; ++e)
    if (ion[e].count < 1 || ion[e].count > kMaxAtomCount) return kPrecMzNegativeCount;
  write_ion_formula(ion, out->ion_formula, sizeof out->ion_formula);

  // 9. Mass.
  double mass = 0, uncertainty = 0;
  int32_t nominal = 0;
  if (sum_element_masses(ion, &mass, &uncertainty, nullptr, &nominal) == 0) return kPrecMzMassFailed;
  if (out->isotope_peak >= 0) {
    IsotopePattern pattern;
    if (isotope_pattern(ion, nullptr, 1, &pattern) < 1) return kPrecMzIsotopeFailed;
    const int k = nominal + out->isotope_peak - pattern.nominal_mass;
    if (k < 0 || k >= kMaxPatternPeaks || !(pattern.abundance[k] > 0)) return kPrecMzIsotopeFailed;
    mass = pattern.mass[k];
    nominal += out->isotope_peak;  // the nominal mass of that peak
  }
  mass -= kElectronMass * charge;
  if (out->nominal_shift != 0) {
    mass += out->nominal_shift;
    nominal += out->nominal_shift;
    uncertainty += 0.5;
  }
  out->mz = mass / abs_charge;
  out->uncertainty = uncertainty / abs_charge;
  out->nominal = nominal;
  return kPrecMzOk;
}
