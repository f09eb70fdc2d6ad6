// Normalisation of nominal peak tables: cut, rescale to the maximum
// abundance, merge equal m/z and keep the 2000 most abundant peaks.
#include <algorithm>
#include <cmath>

#include "formats/peak_list.h"

namespace {

bool by_mz_then_abund_desc(const PeakWorkItem& a, const PeakWorkItem& b) {
  if (a.mz != b.mz) return a.mz < b.mz;
  return a.abundance > b.abundance;
}

// Sorts by m/z, then falling abundance. Peak lists mostly come in m/z order:
// a list that is in order already is left as it is, which is what the sort
// gives too (entries that compare equal have equal m/z and abundance, and
// their final abundance is either derived from those or set afterwards).
void sort_by_mz_then_abund_desc(PeakWorkItem* items, int count) {
  const auto less = [](const PeakWorkItem& a, const PeakWorkItem& b) { return by_mz_then_abund_desc(a, b); };
  if (std::is_sorted(items, items + count, less)) return;
  std::sort(items, items + count, less);
}

// Drops entries with m/z 0 and turns non-finite abundances into 0 (they
// cannot be scaled and must never reach an integer conversion).
int drop_unusable(PeakWorkItem* items, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (items[i].mz == 0) continue;
    items[n] = items[i];
    if (!std::isfinite(items[n].abundance)) items[n].abundance = 0.0;
    ++n;
  }
  return n;
}

// floor(x): for 0 < x < 2^63 the truncating conversion gives the same whole
// number without a library call; other values go to floor itself.
inline double fast_floor(double x) {
  if (x > 0.0 && x < 9223372036854775808.0) return static_cast<double>(static_cast<long long>(x));
  return std::floor(x);
}

double largest_abundance(const PeakWorkItem* items, int count) {
  double g = 0.0;
  for (int i = 0; i < count; ++i)
    if (items[i].abundance > g) g = items[i].abundance;
  return g;
}

// Keeps the `keep` most abundant entries, sorted by m/z. Equal final
// abundances are ranked by the abundance before rounding, then lower m/z.
int keep_most_abundant(PeakWorkItem* items, int count, int keep) {
  if (count <= keep) return count;
  std::sort(items, items + count, [](const PeakWorkItem& a, const PeakWorkItem& b) {
    if (a.nFinal != b.nFinal) return a.nFinal > b.nFinal;
    if (a.abundance != b.abundance) return a.abundance > b.abundance;
    return a.mz < b.mz;
  });
  std::sort(items, items + keep, [](const PeakWorkItem& a, const PeakWorkItem& b) {
    if (a.mz != b.mz) return a.mz < b.mz;
    return a.nFinal > b.nFinal;
  });
  return keep;
}

}  // namespace

int merge_peaks_to_tenths(PeakWorkItem* items, int count) {
  if (!items || count <= 0) return 0;
  sort_by_mz_then_abund_desc(items, count);
  int start = 0;
  while (start < count && items[start].mz == 0) ++start;
  int n = 0;
  for (int i = start; i < count; ++i) {
    if (n > 0 && items[n - 1].mz == items[i].mz) continue;  // the first is the largest
    items[n++] = items[i];
  }
  for (int i = 0; i < n; ++i) {
    const double x = items[i].abundance;
    double v;
    if (!(x >= 0.0)) v = 0.0;  // negative (or not a number)
    else if (x >= 9990.0) v = 999.0;
    else v = std::floor(x / 10.0 + 0.5);
    items[i].abundance = v;
    items[i].nFinal = static_cast<int32_t>(v);
  }
  return n;
}

int normalize_peak_list(PeakWorkItem* items, int count, int max_abundance, double cut_fraction, bool keep_zero,
                        bool sum_equal_mz, bool tenths_scale) {
  if (!items || count <= 0) return 0;
  int n = drop_unusable(items, count);
  const double maxab = static_cast<double>(max_abundance);

  // 1. Cut below a fraction of the largest abundance.
  if (cut_fraction > 0.0 && n > 0) {
    const double limit = cut_fraction * largest_abundance(items, n);
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (!(items[i].abundance < limit)) items[m++] = items[i];
    n = m;
  }
  if (n == 0) return 0;

  const bool tenths = tenths_scale && max_abundance == 999;
  if (sum_equal_mz) {
    // 2. Sum mode: scale to the maximum first, then add up equal m/z.
    const double g = largest_abundance(items, n);
    if (!tenths) {
      for (int i = 0; i < n; ++i) {
        double& a = items[i].abundance;
        if (a > 0.0) a = fast_floor(maxab * a / g * 100.0 + 0.5) / 100.0;
      }
      sort_by_mz_then_abund_desc(items, n);
    } else {
      n = merge_peaks_to_tenths(items, n);
    }
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const double a = items[i].abundance > 0.0 ? items[i].abundance : 0.0;
      if (m > 0 && items[m - 1].mz == items[i].mz) {
        items[m - 1].abundance += a;
      } else {
        items[m] = items[i];
        items[m].abundance = a;
        ++m;
      }
    }
    n = 0;
    double o = 0.0;
    for (int i = 0; i < m; ++i) {
      if (items[i].abundance <= 0.0 && !keep_zero) continue;
      if (items[i].abundance > o) o = items[i].abundance;
      items[n++] = items[i];
    }
    if (!(o > 0.0)) return 0;
    for (int i = 0; i < n; ++i) {
      const double a = items[i].abundance;
      double v = tenths ? std::trunc(a * maxab / o) : fast_floor(a * maxab / o + 0.5);
      if (a > 0.0 && v < 1.0) v = 1.0;
      items[i].nFinal = static_cast<int32_t>(v);
    }
  } else {
    // 3. Max mode: scale each peak, keep the largest of equal m/z.
    const double g = largest_abundance(items, n);
    if (!(g > 0.0)) return 0;
    if (!tenths) {
      int m = 0;
      for (int i = 0; i < n; ++i) {
        const double a = items[i].abundance > 0.0 ? items[i].abundance : 0.0;
        const double v = fast_floor(maxab * a / g + 0.5);
        if (v <= 0.0 && !keep_zero) continue;
        items[m] = items[i];
        items[m].nFinal = static_cast<int32_t>(v);
        ++m;
      }
      sort_by_mz_then_abund_desc(items, m);
      n = 0;
      for (int i = 0; i < m; ++i)
        if (n == 0 || items[n - 1].mz != items[i].mz) items[n++] = items[i];
    } else {
      const int t = merge_peaks_to_tenths(items, n);
      n = 0;
      for (int i = 0; i < t; ++i) {
        if (items[i].nFinal <= 0 && !keep_zero) continue;
        items[n++] = items[i];
      }
    }
  }
  // 4. At most 2000 peaks: the most abundant.
  return keep_most_abundant(items, n, kMaxPeaks);
}
