// The JCAMP-DX reader: one mass-spectrum block (or one page or scan of an
// NTUPLES block) per call into an InputSpectrum, with the names, formula,
// masses, CAS number, retention data and precursor data of its labels.
//
// The reader keeps the labels of the block being read between calls: the
// header of an NTUPLES block stays for its later pages and scans. That state
// belongs to one input and is released by release_jcamp_reader (or a call
// with a null stream) when the input is closed.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "formats/read_results.h"

struct TextFile;

struct JcampReadOptions {
  double dMzMultiplier = 1.0;    // m/z factor (the factor itself: 1.0 leaves m/z unchanged)
  double dMzAddend = 0.0;
  int nMzDecimals = -1;          // most decimals of the m/z texts of the accurate-peak text (negative: 4)
  int nPrecursorDecimals = -1;   // decimals of a written "$:04" synonym (negative: 4)
  const char* pszLinkKeyName = nullptr;  // label naming the link key, or null
  bool bIgnoreExtraData = false;  // RI/BP/MP items stay in the comment
};

// Results of read_jacamp_dx_block besides a peak count above 0.
inline constexpr int kJcampError = -1;

// Reads the next block. The record's ident holds the running number on
// entry (it names a block without any name: "MASS SPECTRUM #n"). Returns the
// number of peaks (above 0); 0 for a block whose values left no peak, and
// for a release call (null stream); kJcampError after an error or for a
// block that ended without a peak table; kEndOfInput when nothing is
// left (skipped blocks, which are logged, leave nothing).
int read_jacamp_dx_block(TextFile* stream, InputSpectrum* record, const JcampReadOptions& options,
                         const JobOptionWords* words);
// Releases the labels and peaks kept between calls.
void release_jcamp_reader();

// The ion-formula repair of formula texts: takes a single "+" or "-" charge
// (with the number after it, 1 when none) off the text and returns it
// (0 none); removes "^" and "/"; re-cases a formula written in one letter
// case with its element groups separated by "." or blanks ("CA.CL2" gives
// "CaCl2", "C CL4" gives "CCl4"); removes blanks ("C7 H8" gives "C7H8").
// A text with more than 16 different characters other than letters and
// digits is left alone. The formula is changed in place.
int extract_ion_formula_charge(char* formula);
// The same for the formula item of an SDFile: blanks are no separators
// there and stay, so that the normaliser refuses "C6 H6".
int extract_item_formula_charge(char* formula);
// The repair above followed by formula normalisation (the isotope setting
// of the words); the charge goes to *charge. Returns the nominal mass (> 0),
// 0 for an empty formula, -1 for a refused one (the formula is then left as
// repaired).
int32_t normalize_ion_formula(char* formula, int* charge, const JobOptionWords* words);
