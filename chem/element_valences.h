// Element knowledge shared by the structure code: the element valence table
// (106 element rows, then 5 pseudo-atom rows), the table of higher valences
// and the standard-valence rules that give an atom its implied hydrogens.
#pragma once

#include <cstdint>

namespace chem {

// Rows 0..105 are elements (H, D, T, He, Li, ...), rows 106..110 the
// pseudo-atoms "?", ".", "+", "-", ":".
inline constexpr int kElementRows = 106;
inline constexpr int kAtomTypeRows = 111;
inline constexpr int kNoAtomType = 255;

struct ElementValenceRow {
  char symbol[3];
  uint8_t lowest_valence;
  uint8_t highest_valence;
  int8_t change_plus;   // valence change for charge +1 (0: that ion takes no hydrogens)
  int8_t change_minus;  // valence change for charge -1 (0: likewise)
};

extern const ElementValenceRow g_aElementValences[kAtomTypeRows];

// Row of a symbol (compared exactly, letter case included, at most 6
// characters), or kNoAtomType. Unless quiet, an unknown symbol logs at level
// 4 "get_atom_type3: Element name, "<symbol>", not recognized".
int get_atom_type3(const char* symbol, bool quiet);
inline int get_atom_type(const char* symbol) { return get_atom_type3(symbol, false); }
inline int get_atom_type_quiet(const char* symbol) { return get_atom_type3(symbol, true); }

// "H", "D" or "T".
bool is_hydrogen_symbol(const char* symbol);
// Symbols for which hydrogens are implied (H, D, T, B, C, N, O, the halogens,
// Si, P, S, Ge, As, Se, Te and the noble gases).
bool is_hydrogen_taking(const char* symbol);

// Standard valence of an atom: the lowest valence of its row, changed for a
// charge of +1 or -1 and lowered for a radical; when the bonds need more, the
// next higher valence of its charge (0 when there is none). `row` -1 looks
// the symbol up. 0 means the atom takes no hydrogens.
int atom_valence(const char* symbol, int row, int order_sum, int aromatic_count, int charge, int radical);
// Hydrogens that the standard valence leaves beside the bonds (0 for symbols
// that take no hydrogens).
int atom_free_valence(const char* symbol, int order_sum, int charge, int radical);

}  // namespace chem
