#include "chem/chem_form.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "chem/element_symbols.h"
#include "chem/isotope_table.h"
#include "core/messages.h"
#include "platform/ascii.h"
#include "platform/thread_work.h"

namespace {

using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;

// Rows of the isotope tables by symbol slot (row + 1; 0 for no element).
struct IsotopeSymbolIndex {
  uint8_t row_plus_one[kElementSymbolSlots];
};

IsotopeSymbolIndex build_symbol_index() {
  IsotopeSymbolIndex index{};
  for (int r = 0; r < kIsotopeElements; ++r) {
    const char* s = g_aElementMassRows[r].symbol;
    index.row_plus_one[element_symbol_slot(s, s[1] ? 2 : 1)] = static_cast<uint8_t>(r + 1);
  }
  return index;
}

const IsotopeSymbolIndex& symbol_index() {
  static const IsotopeSymbolIndex index = build_symbol_index();
  return index;
}

// The listed isotope of a label: its position in the element's row, or -1
// when the mass number lies outside the 13 listed ones or in a gap of the
// row (a gap has no mass: [14C] or [3H] would come out as whole numbers).
int label_position(int row, int mass_number) {
  const int k = mass_number - g_aElementMassRows[row].nominal - g_aIsotopeRows[row].offset;
  if (k < 0 || k >= kIsotopePositions) return -1;
  return g_aIsotopeRows[row].abundance[k] > 0 ? k : -1;
}

// Mass, nominal mass and variance of one atom of an entry.
double entry_exact_mass(const ElementCount& e) {
  if (e.isotope == 0) return g_aElementMassRows[e.element].monoisotopic;
  const int k = label_position(e.element, e.isotope);
  return e.isotope + g_aIsotopeRows[e.element].defect[k];
}

int32_t entry_nominal(const ElementCount& e) {
  return e.isotope == 0 ? g_aElementMassRows[e.element].nominal : e.isotope;
}

double entry_variance(const ElementCount& e) { return e.isotope == 0 ? g_aIsotopeRows[e.element].variance : 0.0; }

int list_length(const ElementCount* list) {
  int n = 0;
  while (n <= kMaxElementEntries && list[n].symbol[0] != '\0') ++n;
  return n;
}

// Reads a decimal number at *p; values above `limit` saturate at limit + 1
// (so a caller's range test sees them) instead of wrapping.
int64_t read_count(const char*& p, int64_t limit) {
  int64_t v = 0;
  while (is_digit(static_cast<unsigned char>(*p))) {
    if (v <= limit) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > limit ? limit + 1 : v;
}

// Adds one term to the list: merged into an entry with the same symbol and
// label, else appended. False when a 21st distinct entry would be needed.
bool add_term(ElementCount* list, int* n, int row, int32_t count, int16_t isotope) {
  for (int i = 0; i < *n; ++i) {
    if (list[i].element == row && list[i].isotope == isotope) {
      const int64_t total = static_cast<int64_t>(list[i].count) + count;
      list[i].count = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
      return true;
    }
  }
  if (*n >= kMaxElementEntries) return false;
  ElementCount& e = list[(*n)++];
  std::memcpy(e.symbol, g_aElementMassRows[row].symbol, sizeof e.symbol);
  e.element = static_cast<uint8_t>(row);
  e.count = count;
  e.isotope = isotope;
  list[*n].symbol[0] = '\0';
  return true;
}

// Term-by-term reading shared by parse_formula and parse_element_list.
// Returns the number of entries, 0 on failure.
int read_terms(int32_t* status, const char* text, ElementCount* list, int keep_isotopes) {
  int n = 0;
  list[0].symbol[0] = '\0';
  const char* p = text;
  if (*p == '\0') return 0;
  while (*p) {
    int16_t isotope = 0;
    const bool labelled = keep_isotopes && p[0] == '[' && is_digit(static_cast<unsigned char>(p[1]));
    if (labelled) {
      ++p;
      const int64_t a = read_count(p, 999);  // no listed isotope has a mass number above 999
      if (a > 999) return 0;
      isotope = static_cast<int16_t>(a);
    }
    if (!is_upper(static_cast<unsigned char>(*p))) return 0;
    size_t len = 1;
    if (is_lower(static_cast<unsigned char>(p[1]))) len = 2;
    const int row = find_isotope_row(p, len);
    if (row < 0) return 0;
    p += len;
    if (labelled) {
      if (*p == ']') ++p;
      if (label_position(row, isotope) < 0) return 0;
    }
    int64_t count = 1;
    if (is_digit(static_cast<unsigned char>(*p))) {
      count = read_count(p, kMaxAtomCount);
      if (count == 0) count = 1;
      if (count > kMaxAtomCount) *status = -1;
    }
    if (!add_term(list, &n, row, static_cast<int32_t>(count), isotope)) return 0;
  }
  // Terms of one element that add up past the limit make it too large too.
  for (int i = 0; i < n; ++i)
    if (list[i].count > kMaxAtomCount) *status = -1;
  return n;
}

// ---- Combining isotopes -------------------------------------------------

// A distribution over consecutive mass numbers: abundance and the
// abundance-weighted mass defect of each position; `shift` counts the
// positions cut at its low end.
struct Distribution {
  double a[kMaxIsotopeBuffer];
  double w[kMaxIsotopeBuffer];
  int len;
  int shift;
};

void copy_distribution(Distribution& to, const Distribution& from) {
  std::memcpy(to.a, from.a, sizeof(double) * static_cast<size_t>(from.len));
  std::memcpy(to.w, from.w, sizeof(double) * static_cast<size_t>(from.len));
  to.len = from.len;
  to.shift = from.shift;
}

constexpr double kScaleLimit = 0x1p500;
constexpr double kScaleDown = 0x1p-500;

void scale_if_large(Distribution& d) {
  for (;;) {
    double top = 0;
    for (int k = 0; k < d.len; ++k) top = std::max(top, d.a[k]);
    if (!(top > kScaleLimit)) return;
    for (int k = 0; k < d.len; ++k) {
      d.a[k] *= kScaleDown;
      d.w[k] *= kScaleDown;
    }
  }
}

// The position of the peak: the largest value within 4 positions of the
// rounded mean position.
int peak_position(const Distribution& d) {
  double sum = 0, moment = 0;
  for (int k = 0; k < d.len; ++k) {
    sum += d.a[k];
    moment += k * d.a[k];
  }
  const int mean = sum > 0 ? static_cast<int>(std::lround(moment / sum)) : 0;
  return max_index(d.a, mean - 4, mean + 4, d.len);
}

// out = x * y, keeping at most `limit` positions around the two peaks.
void convolve(const Distribution& x, const Distribution& y, Distribution& out, int limit) {
  const int full = x.len + y.len - 1;
  int start = 0;
  if (full > limit) start = std::max(0, peak_position(x) + peak_position(y) - limit / 2);
  const int len = std::min(limit, full - start);
  std::fill(out.a, out.a + len, 0.0);
  std::fill(out.w, out.w + len, 0.0);
  // Only positions with a positive abundance take part. Values more than
  // 1e-20 below their factor's peak are passed over too: they move no
  // position by more than 1e-20 of the peak, while the pattern keeps
  // abundances from 5e-8 on; long tails (H100 has 101 positions) then cost
  // no time.
  double x_top = 0, y_top = 0;
  for (int i = 0; i < x.len; ++i) x_top = std::max(x_top, x.a[i]);
  for (int j = 0; j < y.len; ++j) y_top = std::max(y_top, y.a[j]);
  const double x_floor = x_top * 1e-20, y_floor = y_top * 1e-20;
  int ny = 0;
  int yi[kMaxIsotopeBuffer];
  for (int j = 0; j < y.len; ++j)
    if (y.a[j] > y_floor) yi[ny++] = j;
  for (int i = 0; i < x.len; ++i) {
    const double ax = x.a[i];
    if (!(ax > x_floor)) continue;
    const double wx = x.w[i];
    for (int t = 0; t < ny; ++t) {
      const int k = i + yi[t] - start;
      if (k < 0) continue;
      if (k >= len) break;
      const double by = y.a[yi[t]];
      out.a[k] += ax * by;
      out.w[k] += wx * by + ax * y.w[yi[t]];
    }
  }
  out.len = len;
  out.shift = x.shift + y.shift + start;
}

// Raises one atom's distribution to the power `count` by binary powering
// and folds it into `running`. Returns the positions cut at the low end of
// the result so far, negative on failure.
int binomial_dm(Distribution& running, const Distribution& atom, int32_t count, int limit) {
  if (count < 1 || limit < 1 || limit > kMaxIsotopeBuffer) return -1;
  // Three buffers of 16 KiB: the power, a product, and the spare one.
  struct PowerWork {
    Distribution buffers[3];
  };
  Distribution* const buffers = platform::thread_work<PowerWork>().buffers;
  Distribution* power = &buffers[0];
  Distribution* product = &buffers[1];
  copy_distribution(*power, atom);
  for (uint32_t n = static_cast<uint32_t>(count);;) {
    if (n & 1u) {
      scale_if_large(running);
      scale_if_large(*power);
      convolve(running, *power, *product, limit);
      copy_distribution(running, *product);
    }
    n >>= 1;
    if (n == 0) break;
    scale_if_large(*power);
    convolve(*power, *power, *product, limit);
    std::swap(power, product);
  }
  return running.shift;
}

}  // namespace

int find_isotope_row(const char* symbol, size_t len) {
  const int slot = element_symbol_slot(symbol, len);
  return slot < 0 ? -1 : symbol_index().row_plus_one[slot] - 1;
}

int max_index(const double* values, int from, int to, int length) {
  if (from < 0) from = 0;
  if (to > length - 1) to = length - 1;
  int best = 0;
  if (from > to) return best;
  best = from;
  for (int k = from + 1; k <= to; ++k)
    if (values[k] > values[best]) best = k;
  return best;
}

bool formula_has_tritium(const char* formula) {
  if (!formula) return false;
  for (const char* p = formula; *p; ++p) {
    if (*p == 'T' && !is_lower(static_cast<unsigned char>(p[1]))) return true;  // not Tc, Te, Ti ...
    if (p[0] == '[' && p[1] == '3' && p[2] == 'H' && !is_lower(static_cast<unsigned char>(p[3]))) return true;
  }
  return false;
}

bool note_missing_tritium(const char* formula) {
  if (!formula_has_tritium(formula)) return false;
  log_message(4, "No exact mass for formula \"%s\": tritium is not in the isotope table\n", formula);
  return true;
}

int parse_element_list(int32_t* status, const char* text, ElementCount* list) {
  int32_t ignored = 0;
  if (!text || !list) return 0;
  return read_terms(status ? status : &ignored, text, list, 1);
}

int sum_element_masses(const ElementCount* list, double* monoisotopic, double* uncertainty, double* width,
                       int32_t* nominal) {
  double mono = 0, unc2 = 0, var = 0;
  int64_t nom = 0, atoms = 0;
  const int n = list ? list_length(list) : 0;
  for (int i = 0; i < n; ++i) {
    const ElementCount& e = list[i];
    if (e.element >= kIsotopeElements) return 0;
    if (e.isotope != 0 && label_position(e.element, e.isotope) < 0) return 0;
    mono += e.count * entry_exact_mass(e);
    const double u = e.count * g_aElementMassRows[e.element].uncertainty;
    unc2 += u * u;
    var += e.count * entry_variance(e);
    nom += static_cast<int64_t>(e.count) * entry_nominal(e);
    atoms += e.count < 0 ? -static_cast<int64_t>(e.count) : e.count;
  }
  if (monoisotopic) *monoisotopic = mono;
  if (uncertainty) *uncertainty = std::sqrt(unc2);
  if (width) *width = var < 0 ? -std::sqrt(-var) : std::sqrt(var);
  if (nominal) *nominal = static_cast<int32_t>(std::clamp<int64_t>(nom, INT32_MIN, INT32_MAX));
  return static_cast<int>(std::min<int64_t>(atoms, INT32_MAX));
}

int CChemForm::parse_formula(const char* text, ElementCount* list, double* monoisotopic, double* uncertainty,
                             double* width, int32_t* nominal, int keep_isotopes) {
  if (!list) return 0;
  if (text) {
    if (read_terms(&status, text, list, keep_isotopes) == 0) return 0;
  } else {
    // A given list: rows looked up, repeats merged.
    ElementCount given[kElementListSize];
    const int n = list_length(list);
    if (n > kMaxElementEntries) return 0;
    std::memcpy(given, list, sizeof(ElementCount) * static_cast<size_t>(n));
    int m = 0;
    list[0].symbol[0] = '\0';
    for (int i = 0; i < n; ++i) {
      const int row = find_isotope_row(given[i].symbol, given[i].symbol[1] ? 2 : 1);
      if (row < 0) return 0;
      if (given[i].isotope != 0 && (!keep_isotopes || label_position(row, given[i].isotope) < 0)) return 0;
      if (given[i].count > kMaxAtomCount) status = -1;
      if (!add_term(list, &m, row, given[i].count, given[i].isotope)) return 0;
    }
    if (m == 0) return 0;
  }
  double w = 0;
  const int atoms = sum_element_masses(list, monoisotopic, uncertainty, &w, nominal);
  if (width) *width = w;
  return atoms;
}

int CChemForm::calc_isotopes(double* abundance, double* mass_sums, int* low_shift, int* length,
                             const ElementCount* list, int buffer_length) {
  if (!abundance || !mass_sums || !list || buffer_length < 1 || buffer_length > kMaxIsotopeBuffer)
    return kIsotopeCalcFailed;
  struct IsotopeWork {
    Distribution running, atom;
  };
  IsotopeWork& work = platform::thread_work<IsotopeWork>();
  Distribution& running = work.running;
  Distribution& atom = work.atom;
  running.a[0] = 1.0;
  running.w[0] = 0.0;
  running.len = 1;
  running.shift = 0;
  int64_t offsets = 0;
  const int n = list_length(list);
  for (int i = 0; i < n; ++i) {
    const ElementCount& e = list[i];
    const IsotopeRow& row = g_aIsotopeRows[e.element];
    if (e.isotope != 0) {
      const int k = label_position(e.element, e.isotope);
      if (k < 0) return kIsotopeCalcFailed;
      atom.a[0] = 1.0;
      atom.w[0] = row.defect[k];
      atom.len = 1;
    } else {
      int last = kIsotopePositions;
      while (last > 1 && row.abundance[last - 1] == 0) --last;
      for (int k = 0; k < last; ++k) {
        atom.a[k] = row.abundance[k];
        atom.w[k] = row.abundance[k] * row.defect[k];
      }
      atom.len = last;
      offsets += static_cast<int64_t>(e.count) * row.offset;
    }
    atom.shift = 0;
    if (binomial_dm(running, atom, e.count, buffer_length) < 0) {
      log_message(3, "CChemForm::calc_isotopes: binomial_dm failed\n");
      return kIsotopeCalcFailed;
    }
  }
  std::fill(abundance, abundance + buffer_length, 0.0);
  std::fill(mass_sums, mass_sums + buffer_length, 0.0);
  std::memcpy(abundance, running.a, sizeof(double) * static_cast<size_t>(running.len));
  std::memcpy(mass_sums, running.w, sizeof(double) * static_cast<size_t>(running.len));
  if (low_shift) *low_shift = running.shift;
  if (length) *length = running.len;
  return static_cast<int>(offsets);
}

int CChemForm::isotope_pattern(const ElementCount* list, const char* text, int keep_isotopes, IsotopePattern* out) {
  if (!out) return -1;
  status = 0;
  ElementCount work[kElementListSize];
  work[0].symbol[0] = '\0';
  const bool from_list = list && !text;
  if (from_list) {
    const int n = list_length(list);
    if (n > kMaxElementEntries) {
      log_message(3, "Too long el_inp array\n");
      return -1;
    }
    std::memcpy(work, list, sizeof(ElementCount) * static_cast<size_t>(n));
    work[n].symbol[0] = '\0';
  }
  double width = 0, uncertainty = 0;
  int32_t nominal = 0;
  if (parse_formula(from_list ? nullptr : text, work, nullptr, &uncertainty, &width, &nominal, keep_isotopes) == 0 ||
      status < 0) {
    log_message(3, (text && *text) || from_list ? "Cannot parse formula\n" : "End program\n");
    return -1;
  }
  const int length = std::clamp(static_cast<int>(16 * width), kMaxPatternPeaks, kMaxIsotopeBuffer);
  double a[kMaxIsotopeBuffer], w[kMaxIsotopeBuffer];
  int low_shift = 0, used = 0;
  const int offsets = calc_isotopes(a, w, &low_shift, &used, work, length);
  if (offsets == kIsotopeCalcFailed) return -1;

  // Relative abundances and mean defects per position.
  const int top = max_index(a, 0, used - 1, used);
  const double peak = a[top];
  double sum_a = 0, sum_w = 0, moment = 0;
  for (int k = 0; k < used; ++k) {
    sum_a += a[k];
    sum_w += w[k];
    moment += k * a[k];
  }
  double mean_defect = sum_a > 0 ? sum_w / sum_a : 0;
  double mean_position = sum_a > 0 ? moment / sum_a : 0;
  if (peak != 0) {
    for (int k = 0; k < used; ++k) {
      if (a[k] > 0) {
        w[k] /= a[k];
        a[k] /= peak;
      }
    }
  }

  // Cut-off, then the output window of 150 positions.
  double f = resolution >= 0 ? 0.5 / (resolution * 100) : abundance_floor / 100;
  f = std::min(f, 5e-8);
  int start = 0;
  while (start < used && !(a[start] >= f)) ++start;
  if (start == used) start = 0;
  low_shift += start;
  mean_position -= start;
  const int32_t first_nominal = low_shift + offsets + nominal;
  int listed = 0;
  for (int k = 0; k < kMaxPatternPeaks; ++k) {
    const int src = start + k;
    const double ak = src < used ? a[src] : 0.0;
    out->abundance[k] = ak;
    out->mass[k] = ak > 0 ? first_nominal + k + w[src] : 0.0;
    out->peak[k] = 0;
    if (ak > f) out->peak[listed++] = k;
  }
  out->offset_sum = offsets;
  out->low_shift = low_shift;
  out->nominal_mass = first_nominal;
  out->mean_defect = mean_defect;
  out->uncertainty = uncertainty;
  out->mean_mass = first_nominal + mean_defect + mean_position;
  out->width = width;
  return listed;
}
