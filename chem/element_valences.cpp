#include "chem/element_valences.h"

#include <cstdint>
#include <cstring>

#include "core/messages.h"

namespace chem {

// Lowest and highest valence and the valence changes for charges +1 and -1.
// Transition metals, lanthanides and actinides carry their common valences
// and no ion changes.
const ElementValenceRow g_aElementValences[kAtomTypeRows] = {
    {"H", 1, 1, 0, 0},   {"D", 1, 1, 0, 0},   {"T", 1, 1, 0, 0},   {"He", 0, 0, 0, 0},
    {"Li", 1, 1, 0, 0},  {"Be", 2, 2, -1, 0}, {"B", 3, 3, -1, 1},  {"C", 4, 4, -1, -1},
    {"N", 3, 5, 1, -1},  {"O", 2, 2, 1, -1},  {"F", 1, 1, 1, 0},   {"Ne", 0, 0, 0, 0},
    {"Na", 1, 1, 0, 0},  {"Mg", 2, 2, -1, 0}, {"Al", 3, 3, -1, 1}, {"Si", 4, 4, -1, -1},
    {"P", 3, 5, 1, -1},  {"S", 2, 6, 1, -1},  {"Cl", 1, 7, 1, 0},  {"Ar", 0, 0, 0, 0},
    {"K", 1, 1, 0, 0},   {"Ca", 2, 2, -1, 0}, {"Sc", 3, 3, 0, 0},  {"Ti", 2, 4, 0, 0},
    {"V", 2, 5, 0, 0},   {"Cr", 2, 6, 0, 0},  {"Mn", 2, 7, 0, 0},  {"Fe", 2, 6, 0, 0},
    {"Co", 2, 3, 0, 0},  {"Ni", 2, 3, 0, 0},  {"Cu", 1, 2, 0, 0},  {"Zn", 2, 2, 0, 0},
    {"Ga", 3, 3, 0, 1},  {"Ge", 4, 4, -1, -1}, {"As", 3, 5, 1, -1}, {"Se", 2, 6, 1, -1},
    {"Br", 1, 7, 1, 0},  {"Kr", 0, 0, 0, 0},  {"Rb", 1, 1, 0, 0},  {"Sr", 2, 2, -1, 0},
    {"Y", 3, 3, 0, 0},   {"Zr", 4, 4, 0, 0},  {"Nb", 3, 5, 0, 0},  {"Mo", 3, 6, 0, 0},
    {"Tc", 4, 7, 0, 0},  {"Ru", 2, 8, 0, 0},  {"Rh", 3, 4, 0, 0},  {"Pd", 2, 4, 0, 0},
    {"Ag", 1, 1, 0, 0},  {"Cd", 2, 2, 0, 0},  {"In", 3, 3, 0, -1}, {"Sn", 2, 4, 1, 1},
    {"Sb", 3, 5, 1, -1}, {"Te", 2, 6, 1, -1}, {"I", 1, 7, 1, 0},   {"Xe", 0, 0, 0, 0},
    {"Cs", 1, 1, 0, 0},  {"Ba", 2, 2, -1, 0}, {"La", 3, 3, 0, 0},  {"Ce", 3, 4, 0, 0},
    {"Pr", 3, 4, 0, 0},  {"Nd", 3, 3, 0, 0},  {"Pm", 3, 3, 0, 0},  {"Sm", 2, 3, 0, 0},
    {"Eu", 2, 3, 0, 0},  {"Gd", 3, 3, 0, 0},  {"Tb", 3, 4, 0, 0},  {"Dy", 3, 3, 0, 0},
    {"Ho", 3, 3, 0, 0},  {"Er", 3, 3, 0, 0},  {"Tm", 2, 3, 0, 0},  {"Yb", 2, 3, 0, 0},
    {"Lu", 3, 3, 0, 0},  {"Hf", 4, 4, 0, 0},  {"Ta", 5, 5, 0, 0},  {"W", 6, 6, 0, 0},
    {"Re", 4, 7, 0, 0},  {"Os", 2, 8, 0, 0},  {"Ir", 3, 4, 0, 0},  {"Pt", 2, 4, 0, 0},
    {"Au", 1, 3, 0, 0},  {"Hg", 1, 2, 0, 0},  {"Tl", 1, 3, 0, 1},  {"Pb", 2, 4, 1, 1},
    {"Bi", 3, 5, -1, -1}, {"Po", 2, 6, 1, -1}, {"At", 1, 7, 1, 0}, {"Rn", 0, 0, 0, 0},
    {"Fr", 1, 1, 0, 0},  {"Ra", 2, 2, -1, 0}, {"Ac", 3, 3, 0, 0},  {"Th", 4, 4, 0, 0},
    {"Pa", 5, 5, 0, 0},  {"U", 2, 6, 0, 0},   {"Np", 3, 6, 0, 0},  {"Pu", 3, 6, 0, 0},
    {"Am", 3, 6, 0, 0},  {"Cm", 3, 4, 0, 0},  {"Bk", 3, 4, 0, 0},  {"Cf", 3, 3, 0, 0},
    {"Es", 3, 3, 0, 0},  {"Fm", 3, 3, 0, 0},  {"Md", 3, 3, 0, 0},  {"No", 2, 3, 0, 0},
    {"Lr", 3, 3, 0, 0},  {"Rf", 1, 1, 0, 0},
    // Pseudo-atoms.
    {"?", 1, 1, 0, 0},   {".", 1, 1, 0, 0},   {"+", 1, 1, 0, 0},   {"-", 1, 1, 0, 0},
    {":", 1, 1, 0, 0},
};

namespace {

// Higher valences by charge: neutral, -1, +1 (zero-terminated lists).
struct HigherValences {
  char symbol[3];
  uint8_t neutral[5];
  uint8_t minus[5];
  uint8_t plus[5];
};

const HigherValences kHigherValences[] = {
    {"B", {3}, {4}, {2}},
    {"Al", {3}, {4}, {2}},
    {"C", {4}, {3}, {3}},
    {"N", {3, 5}, {2}, {4}},
    {"O", {2}, {1}, {3, 5}},
    {"F", {}, {1}, {2}},
    {"Si", {4}, {3, 5}, {3}},
    {"P", {3, 5}, {2, 4, 6}, {4}},
    {"S", {2, 4, 6}, {1, 3, 5, 7}, {3, 5}},
    {"Cl", {1, 3, 5, 7}, {}, {2, 4, 6}},
    {"Ge", {4}, {3, 5}, {3}},
    {"As", {3, 5}, {2, 4, 6}, {4}},
    {"Se", {2, 4, 6}, {1, 3, 5, 7}, {3, 5}},
    {"Br", {1, 3, 5, 7}, {}, {2, 4, 6}},
    {"Sb", {3, 5}, {2, 4, 6}, {2, 4}},
    {"Te", {2, 4, 6}, {1, 3, 5, 7}, {3, 5}},
    {"I", {1, 3, 5, 7}, {}, {2, 4, 6}},
};

const char* const kHydrogenTaking[] = {"H",  "D",  "T",  "He", "B",  "C",  "N",  "O",  "F",
                                       "Ne", "Si", "P",  "S",  "Cl", "Ar", "Ge", "As", "Se",
                                       "Br", "Kr", "Te", "I",  "Xe", "At", "Rn"};

// The symbol as a terminated text of at most 6 characters.
void symbol_text(const char* symbol, char out[7]) {
  const size_t n = strnlen(symbol, 6);
  std::memcpy(out, symbol, n);
  out[n] = '\0';
}

}  // namespace

// The row of each one- or two-character symbol, by its two bytes (the
// second 0 for one character): the first row of the table that spells it,
// as a search from the top finds it, without comparing texts per atom.
static_assert(kAtomTypeRows <= 127);
struct SymbolRows {
  int8_t row[128][128];
  SymbolRows() {
    std::memset(row, -1, sizeof row);
    for (int r = kAtomTypeRows - 1; r >= 0; --r) {
      const unsigned char* s = reinterpret_cast<const unsigned char*>(g_aElementValences[r].symbol);
      if (s[0] != 0 && s[0] < 128 && s[1] < 128 && (s[1] == 0 || s[2] == 0)) row[s[0]][s[1]] = static_cast<int8_t>(r);
    }
  }
};

int get_atom_type3(const char* symbol, bool quiet) {
  if (!symbol) return kNoAtomType;
  char text[7];
  symbol_text(symbol, text);
  static const SymbolRows rows;
  const unsigned char c0 = static_cast<unsigned char>(text[0]), c1 = static_cast<unsigned char>(text[1]);
  if (c0 != 0 && c0 < 128 && c1 < 128 && (c1 == 0 || text[2] == '\0')) {
    const int row = rows.row[c0][c1];
    if (row >= 0) return row;
  }
  if (!quiet) log_message(4, "get_atom_type3: Element name, \"%.*s\", not recognized", 6, text);
  return kNoAtomType;
}

bool is_hydrogen_symbol(const char* symbol) {
  return symbol && (symbol[0] == 'H' || symbol[0] == 'D' || symbol[0] == 'T') && symbol[1] == '\0';
}

// The hydrogen-taking symbols by their two bytes, as SymbolRows.
struct HydrogenTakingSymbols {
  bool taking[128][128] = {};
  HydrogenTakingSymbols() {
    for (const char* s : kHydrogenTaking) taking[static_cast<unsigned char>(s[0])][static_cast<unsigned char>(s[1])] = true;
  }
};

bool is_hydrogen_taking(const char* symbol) {
  if (!symbol) return false;
  static const HydrogenTakingSymbols symbols;
  const unsigned char c0 = static_cast<unsigned char>(symbol[0]);
  const unsigned char c1 = c0 ? static_cast<unsigned char>(symbol[1]) : 0;
  return c0 != 0 && c0 < 128 && c1 < 128 && (c1 == 0 || symbol[2] == '\0') && symbols.taking[c0][c1];
}

int atom_valence(const char* symbol, int row, int order_sum, int aromatic_count, int charge, int radical) {
  if (!symbol) return 0;
  char text[7];
  symbol_text(symbol, text);
  if (is_hydrogen_symbol(text)) return charge == 0 && radical == 0 && order_sum <= 1 ? 1 : 0;
  if (!is_hydrogen_taking(text) && order_sum <= 0) return 0;
  if (row < 0) row = get_atom_type_quiet(text);
  if (row < 0 || row >= kElementRows || charge < -1 || charge > 1) return 0;
  const ElementValenceRow& e = g_aElementValences[row];
  int v = e.lowest_valence;
  if (charge != 0) {
    const int change = charge > 0 ? e.change_plus : e.change_minus;
    if (change == 0) return 0;
    v += change;
  }
  if (radical == 1 || radical == 3) v -= 2;
  if (radical == 2) v -= 1;
  if (v >= order_sum) return v;
  if (radical != 0) return 0;
  if (charge == 0 && aromatic_count >= 2) {
    // An aromatic ring atom with a bond besides its ring bonds takes no
    // hydrogens: nitrogen (N-methylpyrrole) and its heavier neighbours of
    // the group (a phosphole's phosphorus). Oxygen (furan) and its heavier
    // neighbours (thiophene's sulfur, also as an S-oxide) take none either:
    // the higher valences of the table do not apply to a ring atom.
    const auto is = [&text](const char* symbol) { return std::strcmp(text, symbol) == 0; };
    if ((is("N") || is("P") || is("As")) && order_sum == 4) return 0;
    if (is("O") && (order_sum == 3 || order_sum == 4)) return 0;
    if ((is("S") || is("Se") || is("Te")) && order_sum >= 3 && order_sum <= 5) return 0;
  }
  for (const HigherValences& h : kHigherValences) {
    if (std::strcmp(h.symbol, text) != 0) continue;
    const uint8_t* list = charge == 0 ? h.neutral : charge < 0 ? h.minus : h.plus;
    for (int i = 0; i < 5 && list[i] != 0; ++i)
      if (list[i] >= order_sum) return list[i];
    return 0;
  }
  return 0;
}

int atom_free_valence(const char* symbol, int order_sum, int charge, int radical) {
  if (!is_hydrogen_taking(symbol)) return 0;
  const int v = atom_valence(symbol, -1, order_sum, 0, charge, radical);
  return v > order_sum ? v - order_sum : 0;
}

}  // namespace chem
