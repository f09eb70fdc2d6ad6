// Formula normalisation: every chemical formula the converter reads passes
// through normalize_formula, which checks the text, expands parentheses,
// repairs letter case, merges repeated elements, sorts the elements into a
// Hill-like order, rewrites the formula in place and returns its nominal mass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chem/nominal_masses.h"

// Longest formula text handled (the caller's buffer holds at least this many
// characters plus the terminating zero).
constexpr int kMaxFormulaText = 99;
// Longest working list of element terms.
constexpr int kMaxFormulaEntries = 100;
// Deepest nesting of parentheses accepted.
constexpr int kMaxFormulaDepth = 14;

// One parsed element term.
struct FormulaEntry {
  int32_t count;     // atoms; 0 marks a term merged away
  char symbol[3];    // one or two letters and a terminating zero
  int16_t isotope;   // mass number of an explicit label ([13C]), 0 = natural
};

// Rewrites `text` (a writable buffer of at least 100 characters) into its
// normal form and returns its nominal mass (> 0). Returns 0 for an empty
// formula, -1 for a refused one; in both cases `text` is left unchanged.
// order_flag 1: C, H, then the rest in byte order; 0: C, H, D, T first.
// keep_isotopes 1 keeps [13C]-style labels and counts their mass numbers;
// 0 reads them and counts the element as natural.
// Counts, parenthesis multipliers, label mass numbers and the mass sum that
// do not fit their types refuse the formula.
int32_t normalize_formula(char* text, int order_flag, int keep_isotopes);
int32_t normalize_formula_iso(char* text, int order_flag);    // keep_isotopes 1
int32_t normalize_formula_noiso(char* text, int order_flag);  // keep_isotopes 0

// The two forms above, for callers that pick one by the isotope setting.
using FormulaNormalizer = int32_t (*)(char* text, int order_flag);

// Copies at most 99 characters and a terminating zero. A null source gives
// an empty text; a null target does nothing.
void copy_formula_text(char* target, const char* source);

// Tokenises `len` characters of `segment` (case repaired in place) into
// element terms appended to `entries`, which holds `count` terms. Returns
// the new count, or -1 when the segment is refused.
int parse_formula_elements(char* segment, size_t len, FormulaEntry* entries, int count,
                           int keep_isotopes);

// Adds the counts of later terms with the same symbol and isotope into the
// first one and drops terms whose count is 0. Returns the new count, or -1
// when a merged count overflows.
int merge_formula_elements(FormulaEntry* entries, int count);

// Orders for the sort (<0, 0, >0); equal symbols go by ascending isotope.
int cmp_formula_element_hill(const FormulaEntry& a, const FormulaEntry& b);   // C, H, rest
int cmp_formula_element_hill2(const FormulaEntry& a, const FormulaEntry& b);  // C, H, D, T, rest
int cmp_formula_element_alpha(const FormulaEntry& a, const FormulaEntry& b);  // byte order
