#include "chem/precursor_type.h"

#include <cstring>

#include "platform/ascii.h"

namespace {

using ascii::is_alnum;
using ascii::is_alpha;
using ascii::is_digit;
using ascii::is_lower;

inline unsigned char at(const char* s, int i, int n) { return i < n ? static_cast<unsigned char>(s[i]) : 0; }

// Reads decimal digits at s[*i]; the value saturates instead of wrapping.
int read_decimal(const char* s, int* i, int n) {
  int v = 0;
  while (is_digit(at(s, *i, n))) {
    if (v < 100000) v = v * 10 + (s[*i] - '0');
    ++*i;
  }
  return v;
}

bool term_end(unsigned char c) { return c == 0 || c == ' ' || c == '+' || c == '-' || c == ']'; }

// Counts of the letters H, N, O and C with their numbers from s[i] up to a
// blank, a sign or "]". False when another character comes first.
bool count_hnoc(const char* s, int i, int n, int* h, int* nn, int* o, int* c) {
  *h = *nn = *o = *c = 0;
  while (!term_end(at(s, i, n))) {
    int* slot = nullptr;
    switch (at(s, i, n)) {
      case 'H': slot = h; break;
      case 'N': slot = nn; break;
      case 'O': slot = o; break;
      case 'C': slot = c; break;
      default: return false;
    }
    ++i;
    if (is_lower(at(s, i, n))) return false;  // Na, Cl, Co ... are other elements
    *slot += is_digit(at(s, i, n)) ? read_decimal(s, &i, n) : 1;
  }
  return true;
}

// A formate group: one C, one H, two O and no N, in any order.
bool match_formate(const char* s, int i, int n) {
  int h, nn, o, c;
  return count_hnoc(s, i, n, &h, &nn, &o, &c) && h == 1 && o == 2 && c == 1 && nn == 0;
}

// A lost hydride: H2O or NH3 (H = 2 x O + 3 x N, only one of O and N).
// Returns kPtWaterLoss, kPtAmmoniaLoss or 0.
uint32_t match_hydride_loss(const char* s, int i, int n) {
  int h, nn, o, c;
  if (!count_hnoc(s, i, n, &h, &nn, &o, &c) || c != 0) return 0;
  if ((o > 0) == (nn > 0)) return 0;
  if (h != 2 * o + 3 * nn) return 0;
  return o > 0 ? kPtWaterLoss : kPtAmmoniaLoss;
}

// Whether the symbol at s[i] (of `len` letters) stands alone: no letter or
// digit follows it.
bool alone(const char* s, int i, int len, int n) { return !is_alnum(at(s, i + len, n)); }

// "M", "Cat" or "An" at s[i], not followed by a letter or digit other than
// "i" (the isotope term written against M). Returns the length, 0 if none.
int placeholder_at(const char* s, int i, int n, bool* is_placeholder) {
  int len = 0;
  *is_placeholder = false;
  if (at(s, i, n) == 'M') {
    len = 1;
  } else if (at(s, i, n) == 'C' && at(s, i + 1, n) == 'a' && at(s, i + 2, n) == 't') {
    len = 3;
    *is_placeholder = true;
  } else if (at(s, i, n) == 'A' && at(s, i + 1, n) == 'n') {
    len = 2;
    *is_placeholder = true;
  } else {
    return 0;
  }
  const unsigned char next = at(s, i + len, n);
  if (is_alnum(next) && next != 'i') return 0;
  return len;
}

}  // namespace

uint32_t classify_precursor_type(const char* text, int length) {
  if (!text || length <= 0) return 0;
  int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  int i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (at(text, i, n) != '[') return 0;
  const char* close = static_cast<const char*>(std::memchr(text + i, ']', static_cast<size_t>(n - i)));
  if (!close) return 0;
  n = static_cast<int>(close - text);  // the terms end at "]"
  ++i;
  while (at(text, i, n) == ' ') ++i;

  uint32_t mask = 0;
  int m_count = 0, h_count = 0, h_terms = 0, k_count = 0, na_count = 0, cl_count = 0, isotope = 0;
  bool placeholder = false, other = false, formate = false;

  // An optional multiplier, then M (or a placeholder).
  const int mult_at = i;
  int multiplier = is_digit(at(text, i, n)) ? read_decimal(text, &i, n) : 1;
  bool is_placeholder = false;
  if (const int len = placeholder_at(text, i, n, &is_placeholder)) {
    m_count = multiplier;
    placeholder = is_placeholder;
    i += len;
  } else {
    i = mult_at;  // no M: the digits start the first term
  }

  bool first = m_count == 0;
  while (i < n) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    int sign = 1;
    if (text[i] == '+' || text[i] == '-') {
      sign = text[i] == '-' ? -1 : 1;
      ++i;
    } else if (!first && !(text[i] == 'i' && i > 0 && text[i - 1] == 'M')) {
      other = true;  // a term without its sign ("Mi" joins the isotope term to M)
    }
    first = false;
    const int count = sign * (is_digit(at(text, i, n)) ? read_decimal(text, &i, n) : 1);
    const unsigned char c = at(text, i, n);
    const int term = i;
    bool recognised = true;
    if (c == 'C' && at(text, i + 1, n) == 'l' && alone(text, i, 2, n) && count > 0) {
      cl_count += count;
      i += 2;
    } else if (c == 'C' && count > 0 && !(at(text, i + 1, n) == 'O' && at(text, i + 2, n) == '2')) {
      recognised = match_formate(text, i, n);
      formate |= recognised;
    } else if (c == 'H' && alone(text, i, 1, n)) {
      if (h_terms++ == 0) h_count += count;
      ++i;
    } else if (c == 'H') {
      if (count > 0) {
        const bool water = std::strncmp(text + i, "H2O", 3) == 0 && alone(text, i, 3, n);
        recognised = !water && match_formate(text, i, n);
        formate |= recognised;
      } else {
        const uint32_t loss = match_hydride_loss(text, i, n);
        recognised = loss != 0;
        mask |= loss;
      }
    } else if (c == 'K' && alone(text, i, 1, n)) {
      k_count += count;
      ++i;
    } else if (c == 'N' && at(text, i + 1, n) == 'a' && alone(text, i, 2, n)) {
      na_count += count;
      i += 2;
    } else if (c == 'N' && count < 0) {
      const uint32_t loss = match_hydride_loss(text, i, n);
      recognised = loss != 0;
      mask |= loss;
    } else if (c == 'O') {
      if (count < 0) {
        const uint32_t loss = match_hydride_loss(text, i, n);
        recognised = loss != 0;
        mask |= loss;
      } else {
        recognised = match_formate(text, i, n);
        formate |= recognised;
      }
    } else if (c == 'e' && alone(text, i, 1, n)) {
      ++i;
    } else if (c == 'i' && (is_digit(at(text, i + 1, n)) || alone(text, i, 1, n))) {
      ++i;
      isotope += count * (is_digit(at(text, i, n)) ? read_decimal(text, &i, n) : 1);
      if (isotope == 0) isotope = 1;
    } else {
      recognised = false;
    }
    if (!recognised) other = true;
    // Whatever the term was, its letters and digits are passed over.
    if (i == term && !is_alnum(at(text, i, n)) && !(at(text, i, n) == '+' || at(text, i, n) == '-')) ++i;
    while (is_alnum(at(text, i, n)) || at(text, i, n) == '(' || at(text, i, n) == ')') ++i;
  }

  if (other || m_count > 1) mask |= kPtOther;
  if (m_count == 1) mask |= kPtOneM;
  if (isotope != 0) mask |= kPtIsotope;
  if (k_count != 0) mask |= kPtPotassium;
  if (na_count != 0) mask |= kPtSodium;
  if (h_count != 0 || placeholder) mask |= kPtHydrogen;
  if (formate) mask |= kPtFormate;
  if (cl_count != 0) mask |= kPtChloride;
  return mask;
}
