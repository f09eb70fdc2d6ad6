#include "chem/mw_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chem/atom_table.h"
#include "chem/chem_form.h"
#include "chem/formula.h"
#include "core/line_list.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spectrum_records.h"
#include "platform/ascii.h"

namespace {

bool keeps_isotopes(const JobOptionWords* w) { return w && (w->nFlags[1] & kW1IsotopesInFormula) != 0; }
bool replaces_values(const JobOptionWords* w) { return w && (w->nFlags[0] & kW0MwFromFormula) != 0; }
bool writes_sdf_text(const JobOptionWords* w) { return w && (w->nFlags[0] & kW0SdfTextOutput) != 0; }

// An exact-mass key that holds a mass.
bool exact_key_valid(MassKey key) { return key > 0x3FFFFFFFu && key != 0xFFFFFFFFu; }

// Monoisotopic mass and uncertainty of a formula text (normalised into a
// copy first). False when the formula has no exact mass; with note_tritium,
// tritium (which the isotope tables do not list) is logged as the reason.
bool formula_exact_mass(const char* formula, int keep_isotopes, double* mono, double* uncertainty,
                        bool note_tritium) {
  if (std::strlen(formula) > static_cast<size_t>(kMaxFormulaText)) return false;
  char copy[kMaxFormulaText + 1];
  copy_formula_text(copy, formula);
  if (normalize_formula(copy, 0, keep_isotopes) < 1) return false;
  CChemForm form;
  ElementCount list[kElementListSize];
  if (form.parse_formula(copy, list, mono, uncertainty, nullptr, nullptr, keep_isotopes) > 0 && form.status >= 0)
    return true;
  if (note_tritium) note_missing_tritium(copy);
  return false;
}

// The H and D terms of a formula: their counts and the span of text they
// cover (from the H term to the end of the D term when both are present).
struct HydrogenSpan {
  bool found = false;
  size_t begin = 0, end = 0;
  long h = 0, d = 0;
};

// Finds the term of `symbol` (one letter not followed by a lower-case one).
bool find_term(const std::string& f, char symbol, size_t* begin, size_t* end, long* count) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != symbol || (i + 1 < f.size() && ascii::is_lower(static_cast<unsigned char>(f[i + 1])))) continue;
    if (i > 0 && f[i - 1] == '[') continue;  // a labelled term such as [2H]
    size_t j = i + 1;
    while (j < f.size() && ascii::is_digit(static_cast<unsigned char>(f[j]))) ++j;
    *begin = i;
    *end = j;
    *count = j > i + 1 ? std::strtol(f.c_str() + i + 1, nullptr, 10) : 1;
    return true;
  }
  return false;
}

HydrogenSpan hydrogen_span(const std::string& f) {
  HydrogenSpan s;
  size_t hb = 0, he = 0, db = 0, de = 0;
  const bool h = find_term(f, 'H', &hb, &he, &s.h);
  const bool d = find_term(f, 'D', &db, &de, &s.d);
  if (!h) s.h = 0;
  if (!d) s.d = 0;
  s.found = h || d;
  if (h && d) {
    s.begin = std::min(hb, db);
    s.end = std::max(he, de);
  } else if (h) {
    s.begin = hb;
    s.end = he;
  } else if (d) {
    s.begin = db;
    s.end = de;
  }
  return s;
}

}  // namespace

MassKey formula_exact_mass_key(const char* formula, int keep_isotopes) {
  double mono = 0, uncertainty = 0;
  if (!formula || !formula_exact_mass(formula, keep_isotopes, &mono, &uncertainty, false) || !(mono > 0) ||
      mono >= kMassKeyLimit)
    return 0;
  return mass_to_key(round_to_tolerance(mono, uncertainty));
}

void check_mw_against_formula(char* formula, uint32_t* mw, MassKey exact_key, const JobOptionWords* words,
                              uint8_t mw_decimals, int32_t mw_digits, LineList* sdf_lines) {
  if (!formula || !mw) return;
  const int iso = keeps_isotopes(words) ? 1 : 0;
  // 1. Exact mass of the formula.
  double mono = 0, uncertainty = 0;
  const bool parsed = formula_exact_mass(formula, iso, &mono, &uncertainty, true);
  // 2. The formula itself, normalised in place: its nominal mass.
  char text[kMaxFormulaText + 1];
  copy_formula_text(text, formula);
  const int32_t f = normalize_formula(text, 0, iso);
  if (f > 0) std::memcpy(formula, text, std::strlen(text) + 1);

  // 3. Whether the MW differs, and its decimals as a text.
  const int32_t given = static_cast<int32_t>(*mw);
  const bool differs = f > 0 && given != f;
  // The readers keep at most 9 decimals.
  char fraction[16] = "";
  if (mw_decimals > 0)
    std::snprintf(fraction, sizeof fraction, ".%0*ld", std::min(static_cast<int>(mw_decimals), 9),
                  static_cast<long>(mw_digits % 1000000000));

  // 4. The stated exact mass against the formula's.
  bool exact_differs = false;
  double key_mass = 0;
  if (exact_key > 0x40000000u && exact_key != 0xFFFFFFFFu && parsed && mw_decimals > 0) {
    key_mass = key_to_mass(exact_key);
    const int n = std::min(key_decimals(exact_key), static_cast<int>(mw_decimals));
    exact_differs = std::fabs(key_mass - mono) > 2 * std::pow(0.1, n) + uncertainty;
  }

  const bool replace = replaces_values(words);
  const int32_t max_mw = g_nMaxMw;
  // 5. Nothing to mend, or no usable formula mass.
  if ((!differs && mw_decimals == 0) || f <= 0 || f > max_mw) {
    if ((replace && differs && f > max_mw) || (!replace && given > max_mw)) {
      log_message(3, "Input MW=%d%s; %sMW from formula(%s)=%d; MW > %d is ignored and replaced with zero\n", given,
                  fraction, replace ? "replacement " : "", formula, f, max_mw);
      *mw = 0;
    }
    return;
  }
  // 6. The MW differs or has decimals, and the formula's mass is usable.
  if (writes_sdf_text(words) && replace) {
    if (sdf_lines) {
      const bool ok = replace_sdf_mw(sdf_lines, *mw, mw_decimals, static_cast<uint32_t>(f)) != 0;
      log_message(ok ? 6 : 3, "In SDfile, MW=%d%s differs from Nominal MW=%d from formula \"%s\"; replacing MW in SDF %s\n",
                  given, fraction, f, formula, ok ? "succeeded" : "FAILED");
    }
    *mw = static_cast<uint32_t>(f);
  } else if (!replace) {
    if (given == 0) {
      *mw = static_cast<uint32_t>(f);
    } else if (differs) {
      if (exact_differs)
        log_message(3, "Input  MW=%d%s differs from ExactMass=%.6f from formula \"%s\"\n", given, fraction, mono,
                    formula);
      log_message(3, "Input Nominal MW=%d%s differs from Nominal MW=%d from formula \"%s\"\n", given, fraction, f,
                  formula);
    }
  } else {
    *mw = static_cast<uint32_t>(f);
  }
}

int check_spectrum_mw(OutputSpectrum* record, const JobOptionWords* words, LineList* sdf_lines) {
  if (!record) return 0;
  check_mw_against_formula(record->szFormula, &record->nMw, record->uExactMassKey, words, record->nMwDecimals,
                           record->nMwDigits, sdf_lines);
  return 0;
}

int check_spectrum_mw_nolist(OutputSpectrum* record, const JobOptionWords* words) {
  return check_spectrum_mw(record, words, nullptr);
}

int replace_sdf_mw(LineList* lines, uint32_t old_mw, int decimals, uint32_t new_mw) {
  if (old_mw == new_mw && decimals == 0) return 1;
  if (!lines) return 0;
  LineNode* node = lines->head();
  // Three header lines, the counts line, then its atom and bond lines.
  for (int k = 0; k < 3 && node; ++k) node = node->next;
  if (!node) return 0;
  const long atoms = std::strtol(node->text.substr(0, 3).c_str(), nullptr, 10);
  const long bonds = node->text.size() > 3 ? std::strtol(node->text.substr(3, 3).c_str(), nullptr, 10) : 0;
  node = node->next;
  for (long k = 0; k < atoms + bonds && node; ++k) node = node->next;
  char number[16];
  for (; node; node = node->next) {
    std::string& t = node->text;
    if (t.size() > 4 && t.compare(0, 3, "MW:") == 0) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(t.c_str() + 3, &end, 10);
      if (v == old_mw) {
        std::snprintf(number, sizeof number, " %u", new_mw);
        // The old number (with its decimals) gives way to the new one.
        size_t stop = static_cast<size_t>(end - t.c_str());
        if (stop < t.size() && t[stop] == '.') {
          ++stop;
          while (stop < t.size() && ascii::is_digit(static_cast<unsigned char>(t[stop]))) ++stop;
        }
        t.replace(3, stop - 3, number);
        return 1;
      }
    } else if (!t.empty() && t[0] == '>' && node->next) {
      const size_t open = t.find('<');
      const bool blanks_only = open != std::string::npos && t.find_first_not_of(' ', 1) == open;
      if (blanks_only && t.compare(open, 4, "<MW>") == 0 &&
          std::strtoul(node->next->text.c_str(), nullptr, 10) == old_mw) {
        std::snprintf(number, sizeof number, "%u\n", new_mw);
        node->next->text = number;
        return 1;
      }
    }
  }
  return 0;
}

int compare_formula_h(const char* a, const char* b) {
  char fa[kMaxFormulaText + 1], fb[kMaxFormulaText + 1];
  copy_formula_text(fa, a);
  copy_formula_text(fb, b);
  if (std::strchr(fa, '[')) normalize_formula(fa, 0, 0);
  if (std::strchr(fb, '[')) normalize_formula(fb, 0, 0);
  if (std::strcmp(fa, fb) == 0) return 0;
  const std::string sa(fa), sb(fb);
  const HydrogenSpan ha = hydrogen_span(sa), hb = hydrogen_span(sb);
  if (!ha.found && !hb.found) return 3;
  const std::string rest_a = ha.found ? sa.substr(0, ha.begin) + sa.substr(ha.end) : sa;
  const std::string rest_b = hb.found ? sb.substr(0, hb.begin) + sb.substr(hb.end) : sb;
  if (rest_a != rest_b) return 3;
  if (ha.h + ha.d != hb.h + hb.d) return 1;
  if (ha.h != hb.h) return 2;
  return 0;
}

int check_formula_vs_structure(OutputSpectrum* record, const JobOptionWords* words,
                               const StructureFormula* structure) {
  // The check switched off: nothing is done.
  if (!record || g_bNoStructFormulaCheck) return 0;
  const int iso = keeps_isotopes(words) ? 1 : 0;
  // 2. The spectrum's formula, normalised in place.
  char text[kMaxFormulaText + 1];
  copy_formula_text(text, record->szFormula);
  if (normalize_formula(text, 0, iso) < 1) return 3;
  std::memcpy(record->szFormula, text, std::strlen(text) + 1);
  // 3. Its exact-mass key.
  const MassKey key = formula_exact_mass_key(text, iso);
  // 4. Against the structure's formula.
  if (structure) {
    if (structure->status == 2) {
      if (structure->glycan) log_message(8, "chemical formula cannot be derived from the structure%s", " (Glycan)");
      else log_message(2, "chemical formula cannot be derived from the structure%s", "");
    } else if (structure->status >= 3 && structure->formula) {
      // A structure of several parts (a salt, a mixture) marks its formula
      // with a first byte of its own; the formula follows it.
      const char* derived = structure->formula;
      if (*derived == chem::kMultiComponentMark) ++derived;
      if (std::strcmp(derived, text) != 0) {
        static const char* const kHow[] = {nullptr, "in num H only", "in isotopes H only", "substantially"};
        const int how = compare_formula_h(text, derived);
        if (how > 0) log_message(2, "spectrum chem.form=%s %s differs from struct chem.form=%s", text, kHow[how],
                                 derived);
      }
    }
  }
  // 5. The record's exact-mass key from the formula.
  if (key != 0 && replaces_values(words)) {
    const MassKey old = record->uExactMassKey;
    if (exact_key_valid(old) && old != key && std::fabs(key_to_mass(old) - key_to_mass(key)) > 0.001)
      log_message(3, "replacing exact mw=%.*f with %.*f", key_decimals(old), key_to_mass(old), key_decimals(key),
                  key_to_mass(key));
    record->uExactMassKey = key;
  }
  return 0;
}

int check_formula_vs_record_structure(OutputSpectrum* record, const JobOptionWords* words) {
  if (!record) return 0;
  const uint8_t status = static_cast<uint8_t>(record->szStructFormula[0]);
  if (status <= 1) return check_formula_vs_structure(record, words, nullptr);
  record->szStructFormula[sizeof record->szStructFormula - 1] = '\0';
  const StructureFormula structure{record->szStructFormula, status, record->bStructGlycan != 0};
  return check_formula_vs_structure(record, words, &structure);
}
