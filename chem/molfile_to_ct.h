// Conversion of a structure read from a molfile (MolStruct) into the drawing
// form (CtRecord), with the checks that are reported on the way: bonds to
// the same atom, overlapping atoms, aromatic bond counts, disconnected atoms
// and zero-order bonds.
#pragma once

#include <cstddef>

#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "core/option_words.h"

namespace chem {

// Results of molfile_to_ct.
inline constexpr int kCtNoMemory = 1;
inline constexpr int kCtTooManySegments = 2;
inline constexpr int kCtTooManyPoints = 3;
inline constexpr int kCtTooManyLabels = 4;

// Molfiles with more bonds than this give an empty drawing.
inline constexpr int kCtMaxBonds = 254;

// Valence editing of the structure options (the SDFile copy with "set" or
// "clear" valences).
enum class ValenceMode { kNone, kSetKnown, kSetAll, kClearKnown, kClearAll };

struct StructureOptions {
  bool remove_aliases = false;
  ValenceMode valences = ValenceMode::kNone;
};

// The switches from the run's option words: alias removal needs word 0 bits
// 0x08 and 0x10; valence editing word 0 bit 0x10 with 0x80 (set) or 0x40
// (clear), bit 0x20 for all atoms rather than those of known valence.
StructureOptions structure_options(const JobOptionWords* words);

// Converts `m` into `ct`, which the caller passes zero-filled (apart from the
// residue names that the KCF reader stored). comment_out and title_out
// receive header lines 3 and 1, cut to their sizes less one. Messages go to
// the log at `level`, level + 3 and level + 6 (level 0: none). Returns 0, or
// kCtNoMemory, kCtTooManySegments, kCtTooManyPoints, kCtTooManyLabels.
// Nothing is converted (result 0, ct left empty) without atoms or bonds
// arrays or atoms; a structure of more than kCtMaxBonds bonds is reported in
// the log and left empty with the ct's kCtTooBig status flag set.
// Each atom's hydrogen count is set in its cNumH, its label mark in
// cNodeDefined and, with valence editing, its valence field in cValence.
int molfile_to_ct(CtRecord* ct, char* comment_out, size_t comment_size, char* title_out, size_t title_size,
                  MolStruct* m, int level, const JobOptionWords* words);

// 1 when the bond's first atom is the higher-numbered one.
int order_bond_atoms(const MolBond* bond, int* low, int* high);
// Orders bonds by (lower atom, higher atom): <0, 0, >0.
int cmp_bonds_by_atoms(const MolBond* a, const MolBond* b);

// Bond summary of one atom (1-based) over the bonds that touch it: order
// sum, bonds, zero-order bonds and aromatic bonds. Returns the aromatic count
// when it is suspicious (1, or 4 and more), else 0.
int atom_bond_summary(const MolBond* bonds, int num_bonds, int atom, int* order_sum, int* bond_count,
                      int* zero_order, int* aromatic);

// Default valence of a one- or two-character symbol less the order sum (not
// below 0); 0 for a symbol not in the table.
int default_hydrogen_count(const char* symbol, int order_sum);

}  // namespace chem
