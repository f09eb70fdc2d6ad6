// Checks of a spectrum's molecular weight and formula before it is written:
// the MW against the formula's nominal and exact mass (mending the MW where
// the settings ask for it), the formula against the one derived from the
// structure, and the exact-mass key of the record. All messages go to the
// run log.
#pragma once

#include <cstdint>

#include "core/mass_keys.h"
#include "core/option_words.h"

class LineList;
struct OutputSpectrum;

// Checks the MW against the formula (normalised in place). `mw` may be
// rewritten: to the formula's nominal mass, or to 0 when it passes the
// maximum MW. sdf_lines (or null): the record's SDFile text, whose MW the
// check mends when the run writes SDFile text and takes values from the
// formula.
void check_mw_against_formula(char* formula, uint32_t* mw, MassKey exact_key, const JobOptionWords* words,
                              uint8_t mw_decimals, int32_t mw_digits, LineList* sdf_lines);

// The same on an output record (the form the per-spectrum step calls).
int check_spectrum_mw(OutputSpectrum* record, const JobOptionWords* words, LineList* sdf_lines);
int check_spectrum_mw_nolist(OutputSpectrum* record, const JobOptionWords* words);

// Replaces the MW of an SDFile text: the "MW:" line of the molfile's data
// part or the line after a "<MW>" item header, when its number equals
// old_mw. Returns 1 when replaced (or nothing needed replacing), 0 when no
// such line was found.
int replace_sdf_mw(LineList* lines, uint32_t old_mw, int decimals, uint32_t new_mw);

// How two formulas differ: 0 equal, 1 only in the number of hydrogens (H
// and D together), 2 only in how the hydrogens split between H and D,
// 3 otherwise.
int compare_formula_h(const char* a, const char* b);

// The formula derived from a structure, for check_formula_vs_structure.
struct StructureFormula {
  const char* formula;  // the derived formula (status 3 or a letter)
  uint8_t status;       // 0 or 1 nothing derived, 2 not derivable, 3 or a letter: derived
  bool glycan;
};

// Normalises the record's formula, compares it with the structure's (when
// given) and, when the run takes values from the formula, sets the record's
// exact-mass key from the formula. Returns 0, or 3 when the record's formula
// is not a valid formula.
int check_formula_vs_structure(OutputSpectrum* record, const JobOptionWords* words,
                               const StructureFormula* structure);

// The writers' formula check: check_formula_vs_structure with the structure
// formula that the structure outputs left in the record (szStructFormula,
// its first byte the status), or none. Returns as that.
int check_formula_vs_record_structure(OutputSpectrum* record, const JobOptionWords* words);

// The exact-mass key of a formula: its monoisotopic mass rounded to the
// precision of its uncertainty. 0 when the formula has no exact mass.
MassKey formula_exact_mass_key(const char* formula, int keep_isotopes);
