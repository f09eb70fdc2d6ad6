// Formula text and components of a structure's atom table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chem/atom_table.h"
#include "chem/element_valences.h"
#include "chem/formula.h"
#include "platform/ascii.h"

namespace chem {

namespace {

inline bool is_upper(char c) { return ascii::is_upper(static_cast<unsigned char>(c)); }
inline bool is_lower(char c) { return ascii::is_lower(static_cast<unsigned char>(c)); }
inline bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// The comparison stops at the field's width, so a name that fills the field needs no terminator;
// "C" does not match "Cl".
bool name_is(const CtAtom& a, const char* symbol) { return std::strncmp(a.name, symbol, sizeof a.name) == 0; }

// A carbon bound by a triple bond to an O that has no other neighbour, or to
// an N or P with one more (carbon monoxide, isocyanides): it takes no
// hydrogens.
bool is_terminal_divalent_carbon(const CtAtom* table, int num_atoms, const CtAtom& a) {
  if (!name_is(a, "C") || a.num_neighbours != 1 || atom_bond_order_sum(&a, nullptr, nullptr) != 3) return false;
  const int j = a.neighbour[0];
  if (j >= num_atoms) return false;
  const CtAtom& b = table[j];
  // Neighbour counts include the carbon itself, so an O with 1 has no other neighbour and an N or
  // P with 2 has exactly one more.
  return (name_is(b, "O") && b.num_neighbours == 1) ||
         ((name_is(b, "N") || name_is(b, "P")) && b.num_neighbours == 2);
}

// Counts the elements of a name that is not an element ("CO2", "Ph" does not
// read): capital, optional lower-case letter, optional count; '?' counts an
// unknown atom and '.' is skipped. Returns the atoms that count for no element.
int count_fragment(const char* name, int* counts) {
  int unknown = 0;
  for (size_t i = 0; name[i] != '\0';) {
    const char c = name[i];
    if (c == '.') {
      ++i;
      continue;
    }
    if (c == '?') {
      ++unknown;
      ++i;
      continue;
    }
    // Counts added before the unreadable character stay in the array, so a result above 0 means
    // the counts are incomplete.
    if (!is_upper(c)) return unknown + 1;  // the rest does not read
    char symbol[3] = {c, '\0', '\0'};
    ++i;
    if (is_lower(name[i])) symbol[1] = name[i++];
    int n = 0;
    bool digits = false;
    while (is_digit(name[i])) {
      // Clamping at each digit keeps a long number from overflowing: "12345" runs 1, 12, 123, 999,
      // 999.
      n = std::min(n * 10 + (name[i] - '0'), 999);
      digits = true;
      ++i;
    }
    // The flag tells a missing number from a written zero: "C" adds 1, "C0" adds 0.
    if (!digits) n = 1;
    const int row = get_atom_type_quiet(symbol);
    if (row >= kElementRows) {
      ++unknown;
      continue;
    }
    counts[row] += n;
  }
  return unknown;
}

// Number after the first "H" that is not followed by a lower-case letter (1
// without a number, 0 without such an "H"); *at and *len locate the "H" and
// its number.
int hydrogen_count(const std::string& formula, size_t* at, size_t* len) {
  // Symbols such as "Hg" or "He" are passed over. Without a match *at and *len stay untouched, so
  // callers set them first.
  for (size_t i = 0; i < formula.size(); ++i) {
    if (formula[i] != 'H' || (i + 1 < formula.size() && is_lower(formula[i + 1]))) continue;
    size_t j = i + 1;
    int n = 0;
    while (j < formula.size() && is_digit(formula[j])) n = std::min(n * 10 + (formula[j++] - '0'), 100000);
    if (at) *at = i;
    if (len) *len = j - i;
    return j == i + 1 ? 1 : n;
  }
  return 0;
}

// Normalises a formula held in a string (at most 99 characters).
int normalize(std::string& text) {
  if (text.size() > static_cast<size_t>(kMaxFormulaText)) return -1;
  char buffer[kMaxFormulaText + 1];
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  const int r = normalize_formula(buffer, 0, 0);
  // The work is done on a copy, so a failed normalisation leaves the caller's text as it was.
  if (r > 0) text = buffer;
  return r;
}

}  // namespace

// Writes the formula of one component, or of the whole table when labels is null. Returns -2 for a
// null text, -3 when atoms count for no element, and -100 minus the number of elements that did
// not fit. Otherwise it returns 0, or with labels the number of "?" atoms, which the caller must
// then take off the hydrogens itself. The text is empty on failure.
int ct_formula_text(char* text, int num_atoms, const CtAtom* table, const uint8_t* labels, int component) {
  if (!text) return -2;
  text[0] = '\0';
  int counts[kAtomTypeRows] = {};
  int hydrogens = 0, question = 0, unknown = 0;
  for (int i = 0; i < num_atoms; ++i) {
    if (labels && labels[i] != component) continue;
    const CtAtom& a = table[i];
    char name[7];
    std::memcpy(name, a.name, 6);
    name[6] = '\0';
    if (name[0] == '?') {
      ++question;  // stands for a hydrogen
      continue;
    }
    if (a.element_row < kElementRows) {
      ++counts[a.element_row];
      if (is_terminal_divalent_carbon(table, num_atoms, a))
        continue;
      // Hydrogens are derived from the free valence when neither a valence nor a hydrogen count is
      // given: a neutral carbon with one single bond gets 4 - 1 = 3. A valence with a zero count
      // adds none.
      if (a.valence == 0 && a.num_h == 0)
        hydrogens += atom_free_valence(name, atom_bond_order_sum(&a, nullptr, nullptr), a.charge, a.radical);
      else
        hydrogens += a.num_h;
      continue;
    }
    unknown += count_fragment(name, counts);
    hydrogens += a.num_h;
  }
  if (unknown > 0) return -3;
  if (!labels) {
    // Each "?" replaces one hydrogen of the whole structure; the difference stops at 0.
    hydrogens = question > hydrogens ? 0 : hydrogens - question;
  }
  // C, H, then the others in symbol order; without carbon H among them.
  counts[0] += hydrogens;
  std::vector<int> order;
  for (int row = 0; row < kElementRows; ++row)
    if (counts[row] > 0) order.push_back(row);
  // Row of "C" in g_aElementValences, as row 0 is "H"; both numbers depend on the order of that
  // table.
  const int carbon = 7;
  const bool has_carbon = counts[carbon] > 0;
  // With carbon, ranks 0, 1 and 2 give an order like C, H, Cl, O; without it plain symbol order
  // gives "ClH" and "H2O".
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (has_carbon) {
      const int ra = a == carbon ? 0 : a == 0 ? 1 : 2;
      const int rb = b == carbon ? 0 : b == 0 ? 1 : 2;
      if (ra != rb) return ra < rb;
    }
    return std::strcmp(g_aElementValences[a].symbol, g_aElementValences[b].symbol) < 0;
  });
  char built[kCtFormulaSize] = "";
  size_t used = 0;
  int misfits = 0;
  for (int row : order) {
    char part[16];
    const int n = counts[row];
    const int len = n > 1 ? std::snprintf(part, sizeof part, "%s%d", g_aElementValences[row].symbol, n)
                          : std::snprintf(part, sizeof part, "%s", g_aElementValences[row].symbol);
    // The >= keeps one byte for the terminator.
    if (used + static_cast<size_t>(len) >= sizeof built) {
      ++misfits;
      continue;
    }
    std::memcpy(built + used, part, static_cast<size_t>(len) + 1);
    used += static_cast<size_t>(len);
  }
  if (misfits > 0) return -100 - misfits;
  // The caller's buffer must hold kCtFormulaSize characters, the most that can be built here.
  std::memcpy(text, built, used + 1);
  return labels ? question : 0;
}

int ct_to_atom_table(const CtRecord* ct, CtAtom* table, int capacity, int* num_atoms, char* formula,
                     int* num_components, int* total_charge) {
  // These outputs are set before the first return, so they are defined on failure too; *num_atoms
  // is written once atoms have been extracted.
  if (num_components) *num_components = -1;
  if (formula) formula[0] = '\0';
  if (total_charge) *total_charge = 0;
  if (!ct) return -1;
  CtAtom* owned = nullptr;
  // Without a caller's table a temporary one is used, with at least one entry. Both branches hand
  // a zeroed table to e_extract_ct.
  if (!table || capacity <= 0) {
    capacity = ct->nPoints > 0 ? std::min<int>(ct->nPoints, kCtMaxPoints) : 1;
    owned = static_cast<CtAtom*>(std::calloc(static_cast<size_t>(capacity), sizeof(CtAtom)));
    if (!owned) return -1;
    table = owned;
  } else {
    std::memset(table, 0, static_cast<size_t>(capacity) * sizeof(CtAtom));
  }
  // Frees the temporary table on every later return; with the caller's table the pointer is null
  // and nothing is freed.
  struct Release {
    CtAtom* p;
    ~Release() { std::free(p); }
  } release{owned};

  const int n = e_extract_ct(ct, table, capacity);
  if (n <= 0) return n - 2;
  if (num_atoms) *num_atoms = n;
  int charge = 0;
  for (int i = 0; i < n; ++i) charge += table[i].charge;
  if (total_charge) *total_charge = charge;

  std::vector<uint8_t> labels(static_cast<size_t>(n));
  const int c = label_components(n, table, labels.data());
  if (num_components) *num_components = c;
  if (c <= 0) return -5;

  std::string merged;
  int result = -4;
  // A lone component must have no "?" atom; one or more makes the call above 0 and leaves the
  // result at -4.
  if (c == 1) {
    char text[kCtFormulaSize];
    if (ct_formula_text(text, n, table, labels.data(), 1) == 0) {
      merged = text;
      normalize(merged);
      if (merged.size() < static_cast<size_t>(kCtFormulaSize)) result = 0;
    }
  } else {
    int main_parts = 0, side_parts = 0, other_parts = 0, h_sum = 0, s = 0;
    for (int i = 1; i <= c; ++i) {
      char text[kCtFormulaSize];
      const int e = ct_formula_text(text, n, table, labels.data(), i);
      if (e < 0) return -4;
      // Here e is the number of "?" atoms in the component: none makes it a main part, one a side
      // part.
      if (e == 0) {
        ++main_parts;
        h_sum += hydrogen_count(text, nullptr, nullptr);
      } else if (e == 1) {
        ++side_parts;
      } else {
        ++other_parts;
      }
      // The parts are merged as they come, so that the text stays short.
      if (merged.size() + std::strlen(text) > static_cast<size_t>(kMaxFormulaText) && normalize(merged) <= 0)
        return -4;
      merged += text;
      if (merged.size() > static_cast<size_t>(kMaxFormulaText)) return -996;
      s += e;
    }
    if (normalize(merged) <= 0) return -4;
    if (s > 0) {
      size_t at = 0, len = 0;
      const int h = hydrogen_count(merged, &at, &len);
      // A merged formula without hydrogen gives h = 0 and leaves here, so the edit below has a
      // valid position.
      if (h - s < 0) return -998;
      if (h == s)
        merged.erase(at, len);
      else
        merged.replace(at, len, h - s == 1 ? std::string("H") : "H" + std::to_string(h - s));
    }
    // One main part with a hydrogen for each side part counts as a single structure, result 0.
    // Anything else is marked as multi-component: two main parts give 1002.
    if (main_parts == 1 && side_parts == c - 1 && other_parts == 0 && h_sum >= c - 1) {
      result = 0;
    } else {
      merged.insert(merged.begin(), kMultiComponentMark);
      result = c + 1000;
    }
    if (merged.size() >= static_cast<size_t>(kCtFormulaSize)) result = -4;
  }
  if (result != -4 && formula) std::memcpy(formula, merged.c_str(), merged.size() + 1);
  if (merged.empty() && result == 0) result = -4;
  return result;
}

int count_struct_components(CtRecord* ct, int* num_atoms, char* formula, int* num_components) {
  int components = -1, charge = 0;
  const int r = ct_to_atom_table(ct, nullptr, 0, num_atoms, formula, &components, &charge);
  // Written on failure as well: the component count is then -1 if the atoms could not be
  // extracted.
  if (ct) {
    ct->nComponents = components;
    ct->nTotalCharge = charge;
  }
  if (num_components) *num_components = components;
  return r;
}

}  // namespace chem
