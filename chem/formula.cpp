#include "chem/formula.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/string_utils.h"
#include "platform/ascii.h"

namespace {

using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;

inline unsigned char byte_at(const char* s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Reads the decimal number starting at *pos (at least one digit there).
// Fails when the value exceeds `limit` instead of letting it wrap.
bool read_decimal(const char* s, size_t len, size_t* pos, int32_t limit, int32_t* out) {
  int64_t value = 0;
  size_t i = *pos;
  while (i < len && is_digit(byte_at(s, i))) {
    value = value * 10 + (s[i] - '0');
    if (value > limit) return false;
    ++i;
  }
  *pos = i;
  *out = static_cast<int32_t>(value);
  return true;
}

// Three passes: two lower-case letters side by side both become upper-case
// (so "oh" reads as O and H); the first character becomes upper-case; a
// lower-case letter that does not follow an upper-case one becomes upper-case.
void repair_case(char* s, size_t len) {
  for (size_t i = 0; i + 1 < len; ++i) {
    if (is_lower(byte_at(s, i)) && is_lower(byte_at(s, i + 1))) {
      s[i] = ascii::to_upper(s[i]);
      s[i + 1] = ascii::to_upper(s[i + 1]);
    }
  }
  s[0] = ascii::to_upper(s[0]);
  for (size_t i = 1; i < len; ++i)
    if (is_lower(byte_at(s, i)) && !is_upper(byte_at(s, i - 1))) s[i] = ascii::to_upper(s[i]);
}

bool is_carbon(const FormulaEntry& e) { return e.symbol[0] == 'C' && e.symbol[1] == '\0'; }

// Sort rank of the symbols that lead a Hill-like order; everything else
// shares the last rank and goes by byte order.
int lead_rank(const char* symbol, bool with_hydrogen_isotopes) {
  if (symbol[1] != '\0') return 4;
  switch (symbol[0]) {
    case 'C': return 0;
    case 'H': return 1;
    case 'D': return with_hydrogen_isotopes ? 2 : 4;
    case 'T': return with_hydrogen_isotopes ? 3 : 4;
    default: return 4;
  }
}

int compare_symbols_then_isotope(const FormulaEntry& a, const FormulaEntry& b) {
  const int c = std::strcmp(a.symbol, b.symbol);  // compares as unsigned bytes
  if (c != 0) return c;
  return static_cast<int>(a.isotope) - static_cast<int>(b.isotope);
}

int compare_ranked(const FormulaEntry& a, const FormulaEntry& b, bool with_hydrogen_isotopes) {
  const int ra = lead_rank(a.symbol, with_hydrogen_isotopes);
  const int rb = lead_rank(b.symbol, with_hydrogen_isotopes);
  if (ra != rb) return ra - rb;
  return compare_symbols_then_isotope(a, b);
}

// Appends the decimal digits of a positive value.
size_t append_decimal(char* out, size_t pos, int32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) out[pos++] = digits[--n];
  return pos;
}

}  // namespace

void copy_formula_text(char* target, const char* source) {
  if (target) copy_bounded(target, static_cast<size_t>(kMaxFormulaText) + 1, source);
}

int parse_formula_elements(char* segment, size_t len, FormulaEntry* entries, int count,
                           int keep_isotopes) {
  if (len == 0) return count;
  repair_case(segment, len);
  size_t i = 0;
  while (i < len) {
    int32_t isotope = 0;
    const bool labelled = segment[i] == '[';
    if (labelled) {
      ++i;
      if (i < len && is_digit(byte_at(segment, i)) &&
          !read_decimal(segment, len, &i, INT16_MAX, &isotope))
        return -1;
    }
    // Every term starts with the upper-case letter of its symbol; a stray
    // digit or bracket here cannot be given a meaning.
    if (i >= len || !is_upper(byte_at(segment, i))) return -1;

    const size_t start = i;
    char symbol[3] = {segment[i++], '\0', '\0'};
    if (i < len && is_lower(byte_at(segment, i))) {
      symbol[1] = segment[i++];
    } else if (!labelled && (start == 0 || is_digit(byte_at(segment, start - 1))) && i < len &&
               is_upper(byte_at(segment, i)) && (i + 1 == len || is_digit(byte_at(segment, i + 1)))) {
      // Capitals written for a two-letter symbol (CL2, NA): read the pair
      // as one symbol when that is an element and the split is not.
      const char pair[2] = {symbol[0], ascii::to_lower(segment[i])};
      if (find_nominal_mass_row(pair, 2) >= 0 &&
          (find_nominal_mass_row(symbol, 1) < 0 || find_nominal_mass_row(segment + i, 1) < 0)) {
        symbol[1] = pair[1];
        ++i;
      }
    }
    if (labelled && i < len && segment[i] == ']') ++i;

    int32_t atoms = 1;
    if (i < len && is_digit(byte_at(segment, i)) &&
        !read_decimal(segment, len, &i, INT32_MAX, &atoms))
      return -1;
    if (atoms == 0) continue;
    if (count >= kMaxFormulaEntries) return -1;

    FormulaEntry& e = entries[count++];
    e.count = atoms;
    std::memcpy(e.symbol, symbol, sizeof e.symbol);
    e.isotope = keep_isotopes ? static_cast<int16_t>(isotope) : int16_t{0};
  }
  return count;
}

int merge_formula_elements(FormulaEntry* entries, int count) {
  for (int i = 0; i < count; ++i) {
    if (entries[i].count == 0) continue;
    int64_t total = entries[i].count;
    for (int j = i + 1; j < count; ++j) {
      if (entries[j].count != 0 && entries[j].isotope == entries[i].isotope &&
          std::strcmp(entries[j].symbol, entries[i].symbol) == 0) {
        total += entries[j].count;
        if (total > INT32_MAX) return -1;
        entries[j].count = 0;
      }
    }
    entries[i].count = static_cast<int32_t>(total);
  }
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (entries[i].count > 0) entries[kept++] = entries[i];
  return kept;
}

int cmp_formula_element_hill(const FormulaEntry& a, const FormulaEntry& b) {
  return compare_ranked(a, b, false);
}

int cmp_formula_element_hill2(const FormulaEntry& a, const FormulaEntry& b) {
  return compare_ranked(a, b, true);
}

int cmp_formula_element_alpha(const FormulaEntry& a, const FormulaEntry& b) {
  return compare_symbols_then_isotope(a, b);
}

namespace {

int32_t normalize_formula_text(char* text, int order_flag, int keep_isotopes) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;

  // Only letters, digits, parentheses and well-formed [mass] labels.
  bool in_label = false;
  for (const char* q = p; *q; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (ascii::is_alnum(c) || c == '(' || c == ')') continue;
    if (c == '[') {
      if (in_label) return -1;
      in_label = true;
    } else if (c == ']') {
      if (!in_label) return -1;
      in_label = false;
    } else {
      return -1;
    }
  }
  if (in_label) return -1;

  char work[kMaxFormulaText + 1];
  copy_formula_text(work, p);
  const size_t len = std::strlen(work);

  // Parentheses: each level remembers how many terms existed at its "(",
  // so its multiplier reaches exactly the terms read inside it.
  FormulaEntry entries[kMaxFormulaEntries];
  int count = 0;
  int opened_at[kMaxFormulaDepth];
  int depth = 0;
  size_t segment = 0;
  size_t i = 0;
  while (i < len) {
    const char c = work[i];
    if (c == '(') {
      if (depth == kMaxFormulaDepth) return -1;
      count = parse_formula_elements(work + segment, i - segment, entries, count, keep_isotopes);
      if (count < 0) return -1;
      opened_at[depth++] = count;
      segment = ++i;
    } else if (c == ')') {
      if (depth == 0) return -1;
      count = parse_formula_elements(work + segment, i - segment, entries, count, keep_isotopes);
      if (count < 0) return -1;
      ++i;
      if (i < len && is_digit(byte_at(work, i))) {
        int32_t multiplier = 0;
        if (!read_decimal(work, len, &i, INT32_MAX, &multiplier)) return -1;
        for (int k = opened_at[depth - 1]; k < count; ++k) {
          const int64_t product = static_cast<int64_t>(entries[k].count) * multiplier;
          if (product > INT32_MAX) return -1;
          entries[k].count = static_cast<int32_t>(product);
        }
      }
      --depth;
      segment = i;
    } else {
      ++i;
    }
  }
  if (depth != 0) return -1;
  count = parse_formula_elements(work + segment, len - segment, entries, count, keep_isotopes);
  if (count < 0) return -1;

  count = merge_formula_elements(entries, count);
  if (count < 0) return -1;
  if (count == 0) return 0;

  const bool has_carbon =
      std::any_of(entries, entries + count, [](const FormulaEntry& e) { return is_carbon(e); });
  int (*compare)(const FormulaEntry&, const FormulaEntry&) =
      !has_carbon ? cmp_formula_element_alpha
                  : (order_flag ? cmp_formula_element_hill : cmp_formula_element_hill2);
  std::sort(entries, entries + count,
            [compare](const FormulaEntry& a, const FormulaEntry& b) { return compare(a, b) < 0; });

  // One term is at most "[32767Xx]" and ten digits, so the slack past the
  // limit holds the term that crosses it.
  char out[kMaxFormulaText + 1 + 32];
  size_t pos = 0;
  int64_t mass = 0;
  for (int k = 0; k < count; ++k) {
    const FormulaEntry& e = entries[k];
    const size_t symbol_len = e.symbol[1] ? 2 : 1;
    const int nominal = nominal_mass_of(e.symbol, symbol_len);
    if (nominal == 0) return -1;
    if (e.isotope != 0) {
      out[pos++] = '[';
      pos = append_decimal(out, pos, e.isotope);
      std::memcpy(out + pos, e.symbol, symbol_len);
      pos += symbol_len;
      out[pos++] = ']';
      mass += static_cast<int64_t>(e.count) * e.isotope;
    } else {
      std::memcpy(out + pos, e.symbol, symbol_len);
      pos += symbol_len;
      mass += static_cast<int64_t>(e.count) * nominal;
    }
    if (e.count > 1) pos = append_decimal(out, pos, e.count);
    if (pos > static_cast<size_t>(kMaxFormulaText)) return -1;
  }
  out[pos] = '\0';

  // The nominal mass is a signed 32-bit result; a larger sum cannot be
  // reported and refuses the formula.
  if (mass > INT32_MAX) return -1;
  if (mass <= 0) return 0;
  std::memcpy(text, out, pos + 1);
  return static_cast<int32_t>(mass);
}

// One spectrum's formula is normalised several times on its way (the reader,
// the MW check, the structure check), each time from the same text or from
// the text the previous call wrote. The last few results are remembered per
// thread, keyed by the text as given and the two flags.
struct FormulaMemo {
  static constexpr size_t kMaxKey = 127;
  struct Entry {
    char key[kMaxKey + 1];
    size_t key_len = SIZE_MAX;  // SIZE_MAX: empty
    int order_flag = 0;
    int keep_isotopes = 0;
    int32_t result = 0;
    char out[kMaxFormulaText + 1];
  };
  Entry entries[4];
  unsigned next = 0;
};
thread_local FormulaMemo t_formula_memo;

}  // namespace

int32_t normalize_formula(char* text, int order_flag, int keep_isotopes) {
  if (!text) return 0;
  const size_t len = strnlen(text, FormulaMemo::kMaxKey + 1);
  if (len > FormulaMemo::kMaxKey) return normalize_formula_text(text, order_flag, keep_isotopes);
  FormulaMemo& memo = t_formula_memo;
  for (const FormulaMemo::Entry& e : memo.entries) {
    if (e.key_len != len || e.order_flag != order_flag || e.keep_isotopes != keep_isotopes ||
        std::memcmp(e.key, text, len) != 0)
      continue;
    if (e.result > 0) std::memcpy(text, e.out, std::strlen(e.out) + 1);
    return e.result;
  }
  FormulaMemo::Entry& e = memo.entries[memo.next++ % 4];
  std::memcpy(e.key, text, len);
  e.key[len] = '\0';
  const int32_t result = normalize_formula_text(text, order_flag, keep_isotopes);
  e.key_len = len;
  e.order_flag = order_flag;
  e.keep_isotopes = keep_isotopes;
  e.result = result;
  // A result above 0 replaced the text, which fits the formula limit then.
  if (result > 0) copy_bounded(e.out, sizeof e.out, text);
  else e.out[0] = '\0';
  return result;
}

int32_t normalize_formula_iso(char* text, int order_flag) { return normalize_formula(text, order_flag, 1); }

int32_t normalize_formula_noiso(char* text, int order_flag) { return normalize_formula(text, order_flag, 0); }
