// Nominal (integer) masses of the element symbols that formulas may use: the
// mass number of each element's most abundant isotope, with the hydrogen
// isotopes D and T as symbols of their own. The exact-mass calculator keeps
// a separate table of its own.
#pragma once

#include <cstddef>

constexpr int kNominalMassRows = 106;

// Two parallel arrays in table order: symbol (one upper-case letter and an
// optional lower-case one) and nominal mass.
struct NominalMassTable {
  char symbol[kNominalMassRows][3];
  int mass[kNominalMassRows];
};

extern const NominalMassTable g_NominalMassTable;

// Row of the symbol given by its first `len` characters (exact, case-
// sensitive match), or -1 when it is not in the table. Constant time.
int find_nominal_mass_row(const char* symbol, size_t len);

// Nominal mass of the symbol given by its first `len` characters, 0 when it
// is not in the table. Writes no message.
int nominal_mass_of(const char* symbol, size_t len);

// Nominal mass of one zero-terminated symbol. An unknown symbol gives 0 and
// the error message "Element <symbol> not found in get_mw".
int get_mw(const char* symbol);
