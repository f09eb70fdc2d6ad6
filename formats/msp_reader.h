// The MSP reader: one record of an MSP text library (a name line, key lines,
// a peak count line and the peak lines) from a LineSource into an
// InputSpectrum.
//
// Record layout as read:
//   - a name line: its first token begins with "NAME" (any letter case); the
//     rest of the line is the compound name ("<No Name>" when empty);
//   - key lines "key: value"; a line may carry several single-token keys
//     ("CAS#: 50-00-0; VORNNO: 12345"); "RI=" lines are key lines too;
//   - the peak count line ("Num Peaks: n") and the peak lines.
// A record ends after its peaks, or before a line whose first token is
// exactly "NAME" (that line begins the next record and is read again). The
// read position after a call is exactly where the next record begins: no
// line is held back between calls.
//
// Lines before the name line: key lines ("KEY: value", as some libraries
// write their records with the name further down) that lead up to the name
// line belong to the record and are read after the name; key lines that junk
// or an empty line separates from it (the rest of a broken record) are
// dropped with the junk; any other line is junk. While a known MSP input is
// read (resync on), junk is skipped up to the next name line and logged; while
// the form is still being detected (resync off), five junk lines mean that
// the input is not MSP.
#pragma once

#include <cstdint>

#include "chem/formula.h"
#include "core/line_source.h"
#include "core/spectrum_records.h"
#include "formats/peak_list.h"
#include "formats/read_results.h"
#include "formats/hooks.h"

// Line buffer of the MSP reader: lines of 2,097 characters and more are cut.
inline constexpr int kMspLineBuffer = 2098;


struct MspReaderOptions {
  double dMzMultiplier = 1.0;  // the factor itself (1.0 leaves m/z unchanged)
  double dMzAddend = 0.0;
  PeakListOptions peaks;       // handed to the peak-list parser
  int nPrecursorDecimals = -1; // decimals option of the "$:04" write-back
  bool bSynonyms = false;      // untagged synonyms are stored
  bool bRiData = false;        // RIDATA_nn keys are kept
  bool bStatus = false;        // OLDSTATUS keys are kept
  bool bCompound = false;      // COMPOUND_ID / COMPOUND_HASH keys are taken
  bool bCommentSpecials = false;  // name=value specials of the comment become tagged synonyms
  bool bZeroPeaks = false;     // a record without peaks gets one zero peak
  bool bIgnoreExtraData = false;  // "|RI:", "|BP:", "|MP:" stay in the comment
  FormulaNormalizer pfnNormalizeFormula = normalize_formula_noiso;
  int nFormulaOrder = 0;
  // Link-key item name ("MSKEY="); null: that of the record's tag
  // descriptor (aux_input_key_name).
  const char* pszLinkKeyName = nullptr;
  // Known MSP input: junk before a name line is skipped (and logged) up to
  // the next name line. Off while the form is detected.
  bool bResync = false;
};

// What one call leaves for its caller besides the record.
struct MspReaderState {
  int64_t llRecordPos = 0;    // input position where the record begins (its
                              // first key line before the name, else the name line)
  int nMzDecimalPlaces = 0;   // "Max_m/z_decimal_places" + 1 (0: not given)
  int nMaxMzDecimals = 0;     // largest m/z decimal count the peak parser found
  int nSkippedLines = 0;      // junk lines skipped before the name line
  bool bPeakCountSeen = false;
  bool bStructFileNamed = false;  // the link-key value names a structure file
};

// Reads one record. The record must have been reset by the caller
// (reset_input_spectrum or the keep-tag variant); the reader resets its
// RI/BP/MP block and the extra-data text limits itself.
// Returns:
//   n > 0                 the number of peaks read into in->anMz/anAbund
//                         (in->nPeaks == n);
//   kRecordRejected   a record was read but has no peaks (logged with its
//                         input position when its peak count line was
//                         missing); the next call reads the next record;
//   0                     no record: the end of the input (only blank or
//                         skipped lines were left), or, with resync off, no
//                         name line within the first six lines (not MSP).
int read_msp_spec(LineSource* src, InputSpectrum* in, const MspReaderOptions& opt, MspReaderState* state);

// 1 when the first token of the line (leading blanks, tabs and delimiters
// skipped) begins with "NAME" (letter case ignored).
int is_msp_name_start(const char* line);
