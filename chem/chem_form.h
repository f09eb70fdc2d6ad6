// CChemForm, the exact-mass calculator: monoisotopic and nominal masses of a
// formula with their uncertainty and the width of the isotope distribution;
// the isotope pattern of a formula (up to 150 unit-mass peaks with their
// exact masses and relative abundances); and the m/z and charge of a
// precursor ion given as a formula and a type text such as "[M+H]+". It
// works over the tables of chem/isotope_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chem/formula.h"

// Distinct entries of an element list (the list ends with an entry whose
// symbol is empty, so a list array holds one entry more).
inline constexpr int kMaxElementEntries = 20;
inline constexpr int kElementListSize = kMaxElementEntries + 1;
// Peaks of an isotope pattern.
inline constexpr int kMaxPatternPeaks = 150;
// Atom counts above this mark a formula as too large (status -1).
inline constexpr int32_t kMaxAtomCount = 10000;
// Electron mass, u.
inline constexpr double kElectronMass = 0.00054857990943;
// Result of calc_isotopes that stands for a failure.
inline constexpr int kIsotopeCalcFailed = 999999;
// Longest distribution held while isotopes are combined.
inline constexpr int kMaxIsotopeBuffer = 1024;

// One element of a formula.
struct ElementCount {
  char symbol[3];    // empty: end of the list
  uint8_t element;   // row in the isotope tables
  int32_t count;     // atoms; negative only in difference lists
  int16_t isotope;   // mass number of an explicit label, 0 = natural
};

// The isotope pattern of a formula.
struct IsotopePattern {
  double abundance[kMaxPatternPeaks];  // relative to the most abundant position
  double mass[kMaxPatternPeaks];       // exact mass of each position with abundance > 0
  int32_t peak[kMaxPatternPeaks];      // positions whose abundance passes the cut-off
  int32_t offset_sum;     // sum of count x first-isotope offset (natural entries)
  int32_t low_shift;      // positions cut below the first output position
  int32_t nominal_mass;   // nominal mass of position 0
  double mean_defect;     // abundance-weighted mean mass defect
  double uncertainty;     // of the monoisotopic mass
  double mean_mass;       // abundance-weighted mean mass
  double width;           // standard deviation of the pattern, u
};

// What calc_precursor_mz gives besides its result code.
struct PrecursorIon {
  double mz;                 // m/z of the ion (the numeric value for an m/z type)
  int32_t nominal;           // nominal mass of the ion (of its isotope peak with an "i" term), not
                             // divided by the charge
  double uncertainty;        // of mz
  int charge;                // signed charge of the type
  int edits;                 // repairs made to the type text
  char type_text[100];       // the repaired type (when edits > 0), or "*missing*"
  char ion_formula[100];     // the ion's formula, when it fits
  int unknown_cations;       // "Cat" placeholders
  int unknown_anions;        // "An" placeholders
  int unknown_adducts;       // adduct terms without a known charge
  int expected_charge;       // charge the recognised adducts and electrons give
  int nominal_shift;         // sum of the numeric (nominal mass) terms
  int isotope_peak;          // n of an "i" n term, -1 without one
  bool mz_value;             // the type was a bare m/z value ("[123.4]+")
};

// Result codes of calc_precursor_mz.
enum PrecursorMzCode : int {
  kPrecMzOk = 0,
  kPrecMzBadTerm = 3,        // a character other than a sign between terms
  kPrecMzBadAdduct = 4,      // an adduct formula too long or not readable
  kPrecMzBadFormula = 5,     // the formula does not normalise
  kPrecMzBadElements = 6,    // the formula's element list cannot be read
  kPrecMzTooManyElements = 7,
  kPrecMzEmptyIon = 8,
  kPrecMzNoBracket = 9,
  kPrecMzBadCharge = 10,
  kPrecMzNegativeCount = 11, // an element count of the ion below 1 (or too large)
  kPrecMzMassFailed = 12,
  kPrecMzTooLong = 13,
  kPrecMzNoSign = 14,
  kPrecMzMissing = 15,
  kPrecMzIsotopeFailed = 17,
};

class CChemForm {
 public:
  int32_t status = 0;             // -1 after a count above kMaxAtomCount
  double abundance_floor = 1e-8;  // percent; the cut-off when resolution < 0
  double resolution = 100;        // >= 0: the cut-off is 0.5 / (resolution x 100)

  // Parses `text` into `list` (with a null text, completes the given list:
  // rows looked up, repeats merged). Each output may be null. Returns the
  // number of atoms, 0 on failure. keep_isotopes: "[13C]" labels are read.
  int parse_formula(const char* text, ElementCount* list, double* monoisotopic, double* uncertainty,
                    double* width, int32_t* nominal, int keep_isotopes);

  // Combines the isotopes of every entry of `list` into `abundance` and
  // `mass_sums` (abundance-weighted defects), each of buffer_length doubles.
  // *low_shift receives the positions cut at the low end, *length the
  // positions used. Returns the sum of count x first-isotope offset, or
  // kIsotopeCalcFailed.
  int calc_isotopes(double* abundance, double* mass_sums, int* low_shift, int* length, const ElementCount* list,
                    int buffer_length);

  // The isotope pattern of `text` (or, with a null text, of `list`).
  // Returns the number of listed peaks, -1 on failure (logged).
  int isotope_pattern(const ElementCount* list, const char* text, int keep_isotopes, IsotopePattern* out);

  // The m/z of the ion that the type text (type_length characters) makes
  // from the formula, normalised by `normalize`. Returns a PrecursorMzCode.
  int calc_precursor_mz(const char* formula, const char* type, int type_length, FormulaNormalizer normalize,
                        PrecursorIon* out);
};

// Plain symbol-and-count text (labels allowed, no parentheses) into `list`;
// the number of entries, 0 on failure. Counts above kMaxAtomCount set
// *status to -1.
int parse_element_list(int32_t* status, const char* text, ElementCount* list);

// Sums over `list`: monoisotopic mass, uncertainty, signed width (sign of s
// times sqrt|s|, s the sum of count x variance), nominal mass. Returns the
// sum of absolute counts (0 for an empty or unreadable list). Outputs may be
// null.
int sum_element_masses(const ElementCount* list, double* monoisotopic, double* uncertainty, double* width,
                       int32_t* nominal);

// Index of the largest value among positions from..to (inclusive, clipped to
// 0..length-1); position 0 is the first best, a later one wins only when it
// is strictly larger. 0 for an empty range.
int max_index(const double* values, int from, int to, int length);

// Whether a formula text holds tritium (the symbol T or a [3H] label), which
// the isotope tables do not list.
bool formula_has_tritium(const char* formula);
// Logs (level 4) that the formula has no exact mass because of its tritium;
// nothing when it has none. Returns whether it logged.
bool note_missing_tritium(const char* formula);
