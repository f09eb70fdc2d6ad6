#include "chem/nominal_masses.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chem/element_symbols.h"
#include "core/messages.h"

namespace {

constexpr NominalMassTable kTable = {
    {"C",  "H",  "O",  "N",  "S",  "F",  "Cl", "Br", "I",  "Si", "P",  "B",  "Ge", "Ac", "Al", "Am",
     "Sb", "Ar", "As", "At", "Ba", "Bk", "Be", "Bi", "Cd", "Ca", "Cf", "Ce", "Cs", "Cr", "Co", "Cu",
     "Cm", "Dy", "Es", "Er", "Eu", "Fm", "Fr", "Gd", "Ga", "Au", "Hf", "He", "Ho", "In", "Ir", "Fe",
     "Kr", "La", "Pb", "Li", "Lu", "Mg", "Mn", "Md", "Hg", "Mo", "Nd", "Ne", "Np", "Ni", "Nb", "No",
     "Os", "Pd", "Pt", "Pu", "Po", "K",  "Pr", "Pm", "Pa", "Ra", "Rn", "Re", "Rh", "Rb", "Ru", "Sm",
     "Sc", "Se", "Ag", "Na", "Sr", "Ta", "Tc", "Te", "Tb", "Tl", "Th", "Tm", "Sn", "Ti", "W",  "U",
     "V",  "Xe", "Y",  "Yb", "Zn", "Zr", "D",  "T",  "Rf", "Lr"},
    {12,  1,   16,  14,  32,  19,  35,  79,  127, 28,  31,  11,  74,  227, 27,  243,
     121, 40,  75,  210, 138, 247, 9,   209, 114, 40,  251, 140, 133, 52,  59,  63,
     247, 164, 252, 166, 153, 257, 223, 158, 69,  197, 180, 4,   165, 115, 193, 56,
     84,  139, 208, 7,   175, 24,  55,  258, 202, 98,  142, 20,  237, 58,  93,  259,
     192, 106, 195, 244, 209, 39,  141, 145, 231, 226, 222, 187, 103, 85,  102, 152,
     45,  80,  107, 23,  88,  181, 98,  130, 159, 205, 232, 169, 120, 48,  184, 238,
     51,  132, 89,  174, 64,  90,  2,   3,   265, 262},
};

// Every row has a symbol and a positive mass, so a row left out of either
// list fails the build instead of reading as mass 0.
constexpr bool table_is_complete() {
  for (int r = 0; r < kNominalMassRows; ++r)
    if (kTable.symbol[r][0] < 'A' || kTable.symbol[r][0] > 'Z' || kTable.mass[r] <= 0) return false;
  return true;
}
static_assert(table_is_complete(), "every nominal mass row needs a symbol and a mass");

// Every symbol is an upper-case letter and an optional lower-case letter, so
// a 26 x 27 grid (second index 0 for one-letter symbols) maps each possible
// symbol straight to its row. Formulas are normalised for every spectrum of
// a run, so the lookup must not cost a table walk per element.
struct SymbolIndex {
  uint8_t row_plus_one[kElementSymbolSlots];
};

constexpr SymbolIndex build_symbol_index() {
  SymbolIndex index{};
  for (int r = 0; r < kNominalMassRows; ++r) {
    const char* s = kTable.symbol[r];
    const int slot = element_symbol_slot(s, s[1] ? 2 : 1);
    // First row wins, as a walk in table order would find it.
    if (index.row_plus_one[slot] == 0) index.row_plus_one[slot] = static_cast<uint8_t>(r + 1);
  }
  return index;
}

constexpr SymbolIndex kSymbolIndex = build_symbol_index();

}  // namespace

const NominalMassTable g_NominalMassTable = kTable;

int find_nominal_mass_row(const char* symbol, size_t len) {
  const int slot = element_symbol_slot(symbol, len);
  return slot < 0 ? -1 : kSymbolIndex.row_plus_one[slot] - 1;
}

int nominal_mass_of(const char* symbol, size_t len) {
  const int row = find_nominal_mass_row(symbol, len);
  return row < 0 ? 0 : g_NominalMassTable.mass[row];
}

int get_mw(const char* symbol) {
  if (!symbol) symbol = "";
  const int row = find_nominal_mass_row(symbol, std::strlen(symbol));
  if (row >= 0) return g_NominalMassTable.mass[row];
  char message[160];
  std::snprintf(message, sizeof message, "Element %s not found in get_mw", symbol);
  show_error(message);
  return 0;
}
