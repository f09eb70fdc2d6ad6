/*
 * Checks the precursor m/z stated in a spectrum record against the one calculated from its formula
 * and precursor type, and logs the result as messages and as rows of a tab-separated table.
 * interpret_precursor_type drives the work: it fills a QcRow from the record, runs the
 * calculation, adds charges and differences, classes the outcome and writes the row. Text values
 * come from the record's names field, where tagged entries are set apart by a separator. The
 * header flag outlives a single record, so reset_qc_table has to run before a new table that needs
 * its own header.
 */
#include "formats/precursor_interpretation.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chem/chem_form.h"
#include "chem/formula.h"
#include "chem/precursor_type.h"
#include "core/messages.h"
#include "core/spectrum_records.h"
#include "formats/record_writer_parts.h"
#include "formats/spec_extra_text.h"
#include "platform/ascii.h"

namespace {

using record_writer::exact_mass_key_set;
using record_writer::precursor_key_set;
using record_writer::record_charge;

constexpr char kSeparator[] = " $$ ";
// Must equal the length of kSeparator, because find_comment_tag adds it to step from a separator
// to the entry behind it.
constexpr int kSeparatorLength = 4;

// Shared by all calls: the first row written sets it, and only reset_qc_table clears it.
bool g_bQcHeaderWritten = false;

// Column numbers, in the order of the header line.
enum QcColumn : int {
  // The values index QcRow::column and the row is printed in index order, so a new column needs
  // its title at the same place in kQcHeader.
  kQcCas, kQcRegNo, kQcInputId, kQcName, kQcStructParts, kQcStructCharge, kQcSpecCharge, kQcDiffCharge,
  kQcChargeFinal, kQcTypeCharge, kQcMw, kQcSpecMz, kQcCalcNominal, kQcCalcMz, kQcDiffNominal, kQcDiffExact,
  kQcAbsDiffExact, kQcDiffMass, kQcFormula, kQcIonMode, kQcIonModeErr, kQcSpecType, kQcPrecType, kQcStdPrecType,
  kQcPathway, kQcStdPrecTypePathway, kQcInterpAs, kQcInterpErr, kQcUnknownLoss, kQcCatAnMatch, kQcCompoundType,
  kQcEnergy, kQcInstrType, kQcInstr, kQcComment, kQcIonFormula, kQcCharge,
};

// Starts with the same TAB4QC: mark as the rows, so header and rows can be picked out of the log
// together.
constexpr char kQcHeader[] =
    "TAB4QC:CAS r.n.\tVORN.r.n\tInp.Lib.ID\tName\t#struct\tStuct.Charge\tSpec.Charge\tDiff.charge\tCharge.Final\t"
    "Charge[Prec.type]\tMW\tSpec.prec.m/z\tCalc.nom.m/z\tCalc.prec.m/z\tDiff.nom\tDiff.exact\tabs(Diff.exact)\t"
    "Diffmass\tFormula\tIonMode\tIonMode.err\tSpec.type\tPrecursor.type\tStdPrecType\tMsnPathway\tStdPrecTypeMsnPW\t"
    "Interp.as\tInterp.err\tUnk.loss\tCatAn.MatchStructCharge\tCompound type\tEnergy\tinstr.type\tinstr\tcomment\t"
    "Spec.prec.form\tCharge";

std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Meant for short numeric fields: a result longer than 127 characters is cut, and a formatting
// error gives an empty string.
std::string printf_string(const char* format, ...) {
  char buffer[128];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would need, not what it stored, so the count is
  // capped to stay inside the buffer.
  return std::string(buffer, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// The table is tab-separated: tabs and line ends inside a value become
// blanks.
std::string qc_value(const std::string& text) {
  std::string v = text;
  for (char& c : v)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return v;
}

// Decimals of a number text: the digits after its point; 0 without a point
// or when a comma stands after it (a list).
int text_decimals(const std::string& text) {
  // For example, "121.05" gives 2, "121" gives 0, and "121.05,150.1" gives 0 because of the comma
  // behind the first point.
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.find(',', dot) != std::string::npos) return 0;
  size_t k = dot + 1;
  while (k < text.size() && ascii::is_digit(static_cast<unsigned char>(text[k]))) ++k;
  // With "121.05" the point is at 3 and the scan stops at 6, so 6 - 3 - 1 = 2.
  return static_cast<int>(k - dot - 1);
}

// Decimals to print a nominal mass divided by the charge with: 0, 1, 3 or
// 5 as the division leaves no remainder, a half, a quarter, or less.
int nominal_decimals(int32_t nominal, int abs_charge) {
  // Charge 0 means unknown; the caller then leaves the nominal mass undivided, so it prints whole
  // as for charge 1.
  if (abs_charge <= 1) return 0;
  // The % operator keeps the sign of the dividend, so the charge is added and reduced again to
  // bring the remainder into 0 to abs_charge - 1.
  const int r = static_cast<int>(((nominal % abs_charge) + abs_charge) % abs_charge);
  if (r == 0) return 0;
  // Integer tests avoid rounding trouble: 501 at charge 2 leaves 1, so 250.5 prints with one
  // decimal, while 500 at charge 3 leaves 2 and prints as 166.66667.
  if (2 * r == abs_charge) return 1;
  if (4 * r == abs_charge || 4 * r == 3 * abs_charge) return 3;
  return 5;
}

// The tolerance is relative, about 1.5e-8 of the value, which absorbs floating-point noise from
// decoding a mass; at 500 it allows about 7.5e-6.
bool is_integer_value(double x) {
  const double r = std::round(x);
  return std::fabs(x - r) <= std::fabs(x) * 0x1p-26;
}

double round4(double x) { return std::round(x * 10000) / 10000; }

}  // namespace

// Returns a pointer into names, not a terminated copy, so the value ends only where length says.
// An entry that is present but empty gives a non-null pointer with length 0; a missing one gives
// null. Text before the first separator is never matched.
const char* find_comment_tag(const char* tag, int* length, const char* names) {
  if (length) *length = 0;
  if (!tag || !names) return nullptr;
  const size_t tag_len = std::strlen(tag);
  // The search moves on by one character, not four, because the closing blank of one separator can
  // be the opening blank of the next.
  for (const char* p = std::strstr(names, kSeparator); p; p = std::strstr(p + 1, kSeparator)) {
    const char* value = p + kSeparatorLength;
    // This is a prefix test, so callers must pass the whole tag; a shortened one would match the
    // first longer tag that begins with it.
    if (std::strncmp(value, tag, tag_len) != 0) continue;
    value += tag_len;
    const char* end = std::strstr(value, kSeparator);
    if (length) *length = static_cast<int>(end ? end - value : static_cast<ptrdiff_t>(std::strlen(value)));
    return value;
  }
  return nullptr;
}

// A missing tag and an empty value both come back as an empty string; use find_comment_tag to tell
// them apart.
std::string get_comment_tag(const char* tag, const char* names) {
  int length = 0;
  const char* value = find_comment_tag(tag, &length, names);
  return value ? std::string(value, static_cast<size_t>(length)) : std::string();
}

void qc_row_init(QcRow* row) {
  if (!row) return;
  for (std::string& c : row->column) c.clear();
  row->mz_decimals = 0;
}

// Swapping with a temporary gives the string memory back, whereas the clear in qc_row_init may
// keep the capacity for reuse.
void qc_row_free(QcRow* row) {
  if (!row) return;
  for (std::string& c : row->column) std::string().swap(c);
  row->mz_decimals = 0;
}

void reset_qc_table() { g_bQcHeaderWritten = false; }

// The first matching test decides, so the order is part of the result: an unknown loss, for
// instance, hides the size of the difference, and a difference hides a charge mismatch.
const char* precursor_outcome_class(const PrecursorOutcome& o) {
  const char* type = o.type ? o.type : "";
  if (!o.has_stated) return "no_precursor_mz";
  // Whole numbers are compared only with whole numbers. A stated 250 against a nominal 250.5 skips
  // this test and is judged by the exact difference below.
  if (o.stated_integer && o.nominal_whole) return std::fabs(o.stated - o.nominal_mz) < 1e-9 ? "nominal_eql" : "nominal_diff";
  if (o.unknown_loss) return "unknown_loss";
  // Values of d up to 6e-5 count as agreement and fall through to the later tests; the three
  // ranges join without gaps, each upper limit belonging to the lower class.
  if (o.d > 6e-5 && o.d <= 0.15) return "exact_diff_small";
  if (o.d > 0.15 && o.d <= 0.6) return "exact_diff_med";
  if (o.d > 0.6) return "exact_diff_big";
  if (o.charge_not_in_type) return "struct_charge_not_in_precur_type";
  // Six characters are compared, so anything may follow the closing sign; both types pair a proton
  // gain or loss with the opposite charge.
  if (std::strncmp(type, "[M+H]-", 6) == 0 || std::strncmp(type, "[M-H]+", 6) == 0) return "suspicious_precur_type";
  if (o.parts < 2 || o.glycan) return "exact_eql_interp";
  return "disconnected";
}

// Fills only what the record itself supplies; the calculated columns are left to
// interpret_precursor_type. Columns without a value are not cleared here, so the row must have
// gone through qc_row_init first.
void fill_qc_row(QcRow* row, const OutputSpectrum* r) {
  if (!row || !r) return;
  std::string* c = row->column;
  c[kQcCas] = printf_string("%lu", static_cast<unsigned long>(r->nCas));
  c[kQcRegNo] = printf_string("%ld", static_cast<long>(r->nRegNo));
  c[kQcInputId] = printf_string("%ld", static_cast<long>(r->nId));
  // The name proper is the text before the first separator, or the whole field if there is none.
  const char* sep = std::strstr(r->szNames, kSeparator);
  c[kQcName].assign(r->szNames, sep ? static_cast<size_t>(sep - r->szNames) : std::strlen(r->szNames));
  c[kQcStructParts] = "0";
  c[kQcStructCharge] = "0";
  int charge = 0;
  // The column stays blank when no charge is found, which keeps an unknown charge distinct from a
  // stated zero.
  if (pick_charge_by_priority(&r->specExtra, &charge) > 0) c[kQcSpecCharge] = printf_string("%+d", charge);
  c[kQcCharge] = printf_string("%+d", static_cast<int>(record_charge(r)));
  // An exact mass prints with the decimals its key carries; otherwise the integer weight is used.
  if (exact_mass_key_set(r->uExactMassKey))
    c[kQcMw] = printf_string("%.*f", key_decimals(r->uExactMassKey), key_to_mass(r->uExactMassKey));
  else
    c[kQcMw] = printf_string("%d", static_cast<int>(r->nMw));
  c[kQcSpecMz] = get_comment_tag("$:04", r->szNames);
  // Counted from the text as written, so that trailing zeros of the stated m/z are kept as
  // precision.
  row->mz_decimals = text_decimals(c[kQcSpecMz]);
  c[kQcFormula] = r->szFormula;
  c[kQcIonMode] = get_comment_tag("$:11", r->szNames);
  c[kQcSpecType] = get_comment_tag("$:00", r->szNames);
  c[kQcPrecType] = get_comment_tag("$:03", r->szNames);
  c[kQcStdPrecType] = printf_string("0x%4.4x", r->specExtra.stage_bits);
  c[kQcPathway] = get_comment_tag("$:30", r->szNames);
  c[kQcStdPrecTypePathway] = printf_string("0x%4.4x", r->specExtra.stage_bits_copy);
  c[kQcCompoundType] = get_comment_tag("$:01", r->szNames);
  c[kQcEnergy] = get_comment_tag("$:05", r->szNames);
  c[kQcInstrType] = get_comment_tag("$:06", r->szNames);
  c[kQcInstr] = get_comment_tag("$:07", r->szNames);
  c[kQcComment] = r->szComment;
}

// Returns 0 on every path; results show only in the log. A record without a formula, or with
// neither a precursor key nor the flag that expects one, is passed over silently.
int interpret_precursor_type(OutputSpectrum* r, int has_structure_source, const JobOptionWords* words) {
  (void)has_structure_source;  // structure parts and charges come with the structure code
  if (!r || !r->szFormula[0]) return 0;
  const bool has_key = precursor_key_set(r->uPrecMzKey);
  if (!has_key && !(r->specExtra.spectrum_flags & kSpecFlagPrecursorExpected)) return 0;
  // The 0.0 is only a filler, so has_key must be tested before the value is treated as a stated
  // m/z.
  const double stated = has_key ? key_to_mass(r->uPrecMzKey) : 0.0;

  QcRow row;
  qc_row_init(&row);
  fill_qc_row(&row, r);
  std::string* col = row.column;
  // The decimals of the text win over those of the key, so messages repeat the m/z with the
  // precision it was given in.
  const int stated_decimals =
      !col[kQcSpecMz].empty() ? row.mz_decimals : (has_key ? key_decimals(r->uPrecMzKey) : 0);

  // 2. The type, the compound type, the stage and the ionisation.
  std::string type = col[kQcPrecType];
  // Without a tagged type, the free comment is searched for one.
  if (type.empty()) {
    int length = 0;
    if (const char* t = find_precursor_type(r->szComment, &length)) type.assign(t, static_cast<size_t>(length));
  }
  std::string compound = col[kQcCompoundType];
  if (compound.empty()) compound = "Unknown compound type";
  const std::string ionization = get_comment_tag("$:10", r->szNames);
  const int parts = 0;

  // 3. The calculation.
  CChemForm form;
  form.resolution = 100;
  form.abundance_floor = 1e-8;
  const FormulaNormalizer normalize =
      (words && (words->nFlags[1] & kW1IsotopesInFormula)) ? normalize_formula_iso : normalize_formula_noiso;
  PrecursorIon ion;
  const int code = form.calc_precursor_mz(r->szFormula, type.c_str(), static_cast<int>(type.size()), normalize, &ion);
  // From here on, calculated values are used only when this is false; later steps still run so
  // that a failed record gets its row.
  const bool failed = code != kPrecMzOk;
  // Set by any anomaly found below; it forces a table row even when the table option is off.
  bool marked = false;
  if (failed) {
    log_message(3,
                "Program error %d in calculating precursor m/z = %.*f from formula (%d parts), ion type, compound "
                "type: \"%s\"|%.*s|%.*s\n",
                code, stated_decimals, stated, parts, r->szFormula, static_cast<int>(type.size()), type.c_str(),
                static_cast<int>(compound.size()), compound.c_str());
    note_missing_tritium(r->szFormula);
    col[kQcInterpErr] = "*err*";
    marked = true;
  }

  // 4. Charges of the type, the spectrum and the ion mode.
  const int z = failed ? charge_from_precursor_type(type.c_str(), static_cast<int>(type.size())) : ion.charge;
  const int abs_z = z < 0 ? -z : z;
  const int derived = ion.expected_charge;  // the structure adds nothing yet (no structure parts)
  col[kQcTypeCharge] = printf_string("%+d", derived);
  col[kQcChargeFinal] = printf_string("%+d", z != 0 ? z : static_cast<int>(record_charge(r)));
  int spec_charge = 0;
  // A conflict is reported only when both charges are known.
  if (pick_charge_by_priority(&r->specExtra, &spec_charge) > 0 && z != 0 && spec_charge != z) {
    col[kQcDiffCharge] = "yes";
    marked = true;
  }
  const std::string& mode = col[kQcIonMode];
  if (!mode.empty()) {
    const char m = ascii::to_upper(mode[0]);
    // Only the first letter counts, in either case. P contradicts a negative charge and N a
    // positive one, any other letter is an error, and an unknown charge of 0 passes with P or N.
    if ((m == 'P' && z < 0) || (m == 'N' && z > 0) || (m != 'P' && m != 'N')) {
      col[kQcIonModeErr] = "yes";
      marked = true;
    }
  }
  bool charge_not_in_type = false;
  if (!ion.mz_value && !type.empty()) {
    // EI and PI are held to charge +1, while CI, alone or followed by a blank and more text, may
    // also give -1.
    if (ionization == "EI" || ionization == "PI") charge_not_in_type = z != 1;
    else if (ionization == "CI" || ionization.rfind("CI ", 0) == 0) charge_not_in_type = z != 1 && z != -1;
  }
  if (charge_not_in_type) {
    col[kQcCatAnMatch] = "*no*";
    marked = true;
  }
  const bool repaired = !failed && ion.edits > 0;
  col[kQcInterpAs] = repaired ? std::string(ion.type_text) : std::string("same");
  if (repaired)
    log_message(3,
                "Precursor type interpretation all: formula (%d parts), ion type, interpreted as, compound type: "
                "\"%s\"|%.*s|%s|%.*s\n",
                parts, r->szFormula, static_cast<int>(type.size()), type.c_str(), ion.type_text,
                static_cast<int>(compound.size()), compound.c_str());
  const bool unknown_loss = !failed && ion.nominal_shift != 0;
  if (unknown_loss) {
    col[kQcUnknownLoss] = "yes";
    marked = true;
  }

  // 5. Differences.
  const double calc = failed ? 0.0 : ion.mz;
  // Values equal at four decimals count as identical: 285.07601 and 285.07598 both round to
  // 285.0760. Close values can still straddle a rounding step, as 285.07604 and 285.07606 do,
  // which is why the later tests tolerate up to 6e-5.
  const double d = (failed || round4(stated) == round4(calc)) ? 0.0 : std::fabs(stated - calc);
  const int nom_decimals = nominal_decimals(ion.nominal, abs_z);
  // For example, nominal 501 at charge 2 gives 250.5; an unknown charge leaves the mass undivided.
  const double nominal_mz = abs_z > 0 ? static_cast<double>(ion.nominal) / abs_z : ion.nominal;
  if (!failed) {
    col[kQcCalcNominal] = printf_string("%.*f", nom_decimals, nominal_mz);
    col[kQcCalcMz] = printf_string("%.*f", 4, calc);
    col[kQcIonFormula] = ion.ion_formula;
  }
  // Taken from d so that differences rounded away above print as zero; the sign is positive when
  // the stated value is the larger.
  const double diff_exact = d == 0 ? 0.0 : stated - calc;
  col[kQcDiffExact] = printf_string("%.*f", 4, diff_exact);
  col[kQcAbsDiffExact] = printf_string("%.*f", 4, std::fabs(diff_exact));
  if (!failed && has_key) {
    // Uses the finer of the two precisions: a stated 251 against 250.5 needs one decimal to show
    // 0.5.
    const int dec = std::max(stated_decimals, nom_decimals);
    const double diff_nominal = stated - nominal_mz;
    const int charge = record_charge(r) != 0 ? record_charge(r) : z;
    col[kQcDiffNominal] = printf_string("%.*f", dec, diff_nominal);
    // Multiplying by the charge turns the m/z difference into a mass: 0.5 at charge 2 gives 1.0,
    // and a negative charge flips the sign.
    col[kQcDiffMass] = printf_string("%.*f", dec, diff_nominal * charge);
  }

  // 6. The class of the outcome.
  const bool stated_integer = has_key && is_integer_value(stated);
  const bool integer_peaks = r->pAccPeaks == nullptr;
  const char* interp = repaired ? ion.type_text : "same";
  bool class_line = false;
  // Catches a stated value that is really the nominal mass: 285 against a calculated 285.0757
  // differs by 0.0757 yet matches nominal 285. Such a case gets a level 7 message in place of a
  // class line, so by itself it does not force a table row.
  if (!failed && has_key && (stated_integer || unknown_loss || integer_peaks) &&
      std::fabs(stated * abs_z - ion.nominal) < 1e-6 * ion.nominal + 1e-9 && d > 6e-5 && d < 0.5) {
    log_message(7,
                "Integer values: Input precursor m/z=%.*f (%s) Integer Loss = %d (%s) Integer peaks (%s) Calculated "
                "precursor m/z=%.*f (diff=%.*f): %s|%.*s|%s|%.*s\n",
                stated_decimals, stated, stated_integer ? "Y" : "N", ion.nominal_shift, unknown_loss ? "Y" : "N",
                integer_peaks ? "Y" : "N", 4, calc, 4, d, r->szFormula, static_cast<int>(type.size()), type.c_str(),
                interp, static_cast<int>(compound.size()), compound.c_str());
  } else if (!failed) {
    PrecursorOutcome o;
    o.has_stated = has_key;
    o.stated_integer = stated_integer;
    o.nominal_whole = nom_decimals == 0;
    o.stated = stated;
    o.nominal_mz = nominal_mz;
    o.unknown_loss = unknown_loss;
    o.d = d;
    o.charge_not_in_type = charge_not_in_type;
    o.type = type.c_str();
    o.parts = parts;
    const char* cls = precursor_outcome_class(o);
    // Agreement is not logged, nor is an absent m/z unless something else was marked.
    const bool quiet = std::strcmp(cls, "exact_eql_interp") == 0 ||
                       (std::strcmp(cls, "no_precursor_mz") == 0 && !marked);
    if (!quiet) {
      class_line = true;
      log_message(3,
                  "Input precursor (%s%s) (%d parts) m/z = %.*f differs from calculated = %.*f (nom.=%.*f) by %.*f: "
                  "%s|%.*s|%s|%.*s\n",
                  cls, unknown_loss ? "_ul" : "", parts, stated_decimals, stated, 4, calc, nom_decimals, nominal_mz, 4,
                  d, r->szFormula, static_cast<int>(type.size()), type.c_str(), interp,
                  static_cast<int>(compound.size()), compound.c_str());
    }
  }

  // 8. The QC line.
  const bool table = words && (words->nFlags[1] & kW1Tab4QC) && g_nLogLevel > 2;
  // With the table option on and the log level above 2, each record reaching this point gets a
  // row; otherwise only those with a class line or a mark do.
  if (table || class_line || marked) {
    if (!g_bQcHeaderWritten) {
      log_message(3, "%s\n", kQcHeader);
      g_bQcHeaderWritten = true;
    }
    std::string line;
    for (int k = 0; k < kQcColumns; ++k) {
      if (k) line += '\t';
      line += qc_value(col[k]);
    }
    // The decimals count follows the last column as an extra field that has no title in the
    // header.
    log_message(3, "TAB4QC:%s\t%d\n", line.c_str(), row.mz_decimals);
  }
  qc_row_free(&row);
  return 0;
}
