// The connection table of a drawing (CtRecord) as rows of atoms: atoms at the
// segment end points, neighbours and bond types from the segments, and the
// labels parsed into element, hydrogens, charge and radical; with the formula
// text and the connected components of a structure.
#pragma once

#include <cstdint>

#include "chem/ct_record.h"

namespace chem {

inline constexpr int kMaxNeighbours = 20;
// Neighbours an atom may have; one more fails the extraction.
inline constexpr int kNeighbourLimit = 19;
// Size of the formula text of a structure.
inline constexpr int kCtFormulaSize = 64;
// First byte of a formula text made of several main components.
inline constexpr char kMultiComponentMark = '\x03';

struct CtAtom {
  char name[6];           // element part of the label ("C" for an unlabelled vertex)
  char symbol[6];         // "C" for an unlabelled vertex
  uint8_t neighbour[kMaxNeighbours];  // atom indices
  uint8_t bond_type[kMaxNeighbours];  // 1 single, 2 double, 3 triple, 4 aromatic
  int8_t segment_ref[kMaxNeighbours]; // segment + 1; -(segment + 1) - 1 at the segment's first point
  uint8_t element_row;    // ElementValenceRow number, 255 for a glycan residue
  uint8_t num_neighbours;
  uint8_t valence;        // order sum plus hydrogens; 15 for none
  uint8_t num_h;
  uint8_t reserved[2];
  int8_t charge;
  uint8_t radical;        // 1 singlet, 2 doublet, 3 triplet
  int32_t x, y;           // grid units of the CtRecord
};

// Sum of the bond orders of an atom: types 1-3 count their order, other
// types 1 (they are "odd"), and aromatic bonds their count plus 1 when there
// are any. *odd_count is complemented (~) when the aromatic count is 1 or
// above 3.
int atom_bond_order_sum(const CtAtom* atom, int* aromatic_count, int* odd_count);

// Removes every "H", "D" or "T" (not followed by a lower-case letter) with its
// count from an element text; returns the H total and adds the D and T totals
// to isotope_counts[0] and [1] (when given).
int strip_hydrogen_counts(char* text, int* isotope_counts);

// Splits an atom label into its element text (element_size bytes, at most
// max_len - 1 characters) and its marks: hydrogens ("NH2"), charge ("+",
// "-2"), radical ("." doublet, ".." triplet, ":" singlet). With keep_h every
// "H" stays in the element text. Returns 0, or the label's length when the
// element text was cut.
int parse_atom_label(bool keep_h, const char* label, int max_len, char* element, int* radical, int* charge,
                     int* num_h);

// Fills `table` (capacity rows) from the drawing; returns the atom count, or
// -1 (more atoms than the capacity, or an atom with too many neighbours).
int e_extract_ct(const CtRecord* ct, CtAtom* table, int capacity);

// Numbers the connected components (1, 2, ...) into labels[atom]; returns
// their count, -2 above 254 components, -1 on a conflicting label.
int label_components(int num_atoms, const CtAtom* table, uint8_t* labels);

// The formula text (64 bytes) of the atoms of component `component` (all
// atoms when labels is null): C, H, then the other elements in symbol order.
// Returns 0 (or, with labels, the number of "?" atoms of the component), -2
// without a text, -3 (empty text) when atoms count for no element, -100 less
// the number of parts that did not fit (empty text).
int ct_formula_text(char* text, int num_atoms, const CtAtom* table, const uint8_t* labels, int component);

// Extracts the atom table (into `table` when given with a capacity, else a
// table of its own) and makes the structure's formula text (64 bytes,
// normalised; kMultiComponentMark first when it is made of several main
// components). Returns 0 when the formula text was made, c + 1000 for c
// components marked as above, or a negative code: -1 no memory, n - 2 when
// the extraction gave n <= 0 atoms, -4 no formula, -5 the components could
// not be numbered, -996 and -998 from the merging of components. The outs
// that are given receive the atom count, the component count (-1 when no
// numbering took place) and the sum of the atoms' charges.
int ct_to_atom_table(const CtRecord* ct, CtAtom* table, int capacity, int* num_atoms, char* formula,
                     int* num_components, int* total_charge);

// ct_to_atom_table without a table of its own: the component count and the
// total charge go into the ct's fields too.
int count_struct_components(CtRecord* ct, int* num_atoms, char* formula, int* num_components);

}  // namespace chem
