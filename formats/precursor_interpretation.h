// The check of an MS/MS spectrum's stated precursor m/z against the m/z
// computed from its formula and precursor type, with the classification of
// the outcome in the run log and one tab-separated quality-control line
// ("TAB4QC:") per spectrum.
#pragma once

#include <string>

#include "core/option_words.h"

struct OutputSpectrum;

// Columns of the quality-control table.
inline constexpr int kQcColumns = 37;

struct QcRow {
  std::string column[kQcColumns];
  int mz_decimals = 0;  // decimals of the stated precursor m/z text
};

void qc_row_init(QcRow* row);
void qc_row_free(QcRow* row);
// The columns taken from the record itself.
void fill_qc_row(QcRow* row, const OutputSpectrum* record);

// The value of the first tag (such as "$:03") that stands right after
// " $$ " in the names text, and its length up to the next " $$ " or the end.
// Null (length 0) when there is none.
const char* find_comment_tag(const char* tag, int* length, const char* names);
// The same value as a string (empty when absent).
std::string get_comment_tag(const char* tag, const char* names);

// Checks the precursor of one output record and logs the outcome and its
// QC line. has_structure_source: the spectrum came with a structure.
int interpret_precursor_type(OutputSpectrum* record, int has_structure_source, const JobOptionWords* words);

// What the class of an outcome depends on.
struct PrecursorOutcome {
  bool has_stated = false;          // a stated precursor m/z
  bool stated_integer = false;      // it is a whole number
  bool nominal_whole = false;       // the nominal m/z prints without decimals
  double stated = 0;
  double nominal_mz = 0;            // the ion's nominal mass over the charge
  bool unknown_loss = false;        // the type has a numeric (nominal) term
  double d = 0;                     // |stated - calculated| (0 when they agree at 4 decimals)
  bool charge_not_in_type = false;  // the structure's charge is not reflected
  const char* type = "";            // the type text as given
  int parts = 0;                    // structure parts
  bool glycan = false;
};
// The class: "no_precursor_mz", "nominal_eql", "nominal_diff", "unknown_loss",
// "exact_diff_small", "exact_diff_med", "exact_diff_big",
// "struct_charge_not_in_precur_type", "suspicious_precur_type",
// "exact_eql_interp" or "disconnected".
const char* precursor_outcome_class(const PrecursorOutcome& o);

// The QC header is written once per run; a new run starts it again.
void reset_qc_table();
