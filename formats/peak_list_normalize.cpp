// Normalisation of nominal peak tables: cut, rescale to the maximum
// abundance, merge equal m/z and keep the 2000 most abundant peaks.
#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Follows a list entry by entry: whether it is in the order of
// by_mz_then_abund_desc (no sort needed), whether its m/z never fall (only
// runs of equal m/z may be out of order) and whether they rise strictly (no
// equal m/z to merge either).
struct OrderCheck {
  bool sorted = true;
  bool mz_in_order = true;
  bool rising = true;
  void step(const PeakWorkItem& prev, const PeakWorkItem& cur) {
    if (cur.mz > prev.mz) return;
    rising = false;
    if (cur.mz < prev.mz) mz_in_order = false;
    if (by_mz_then_abund_desc(cur, prev)) sorted = false;
  }
  // Sorts the list when it is not in order yet (the result of
  // sort_by_mz_then_abund_desc: any sort gives it, see there). With the m/z
  // in order only the short runs of equal m/z move, which an insertion sort
  // does in about one pass. Long runs out of order (a list of one m/z with
  // rising abundances) would make it quadratic: past a budget of moves the
  // general sort finishes the work.
  void sort(PeakWorkItem* items, int count) const {
    if (sorted) return;
    const auto less = [](const PeakWorkItem& a, const PeakWorkItem& b) { return by_mz_then_abund_desc(a, b); };
    if (!mz_in_order) {
      std::sort(items, items + count, less);
      return;
    }
    int64_t budget = 4 * static_cast<int64_t>(count) + 64;
    for (int i = 1; i < count; ++i) {
      if (!by_mz_then_abund_desc(items[i], items[i - 1])) continue;
      const PeakWorkItem x = items[i];
      int j = i;
      do {
        items[j] = items[j - 1];
        --j;
      } while (j > 0 && by_mz_then_abund_desc(x, items[j - 1]));
      items[j] = x;
      budget -= i - j;
      if (budget < 0) {
        std::sort(items, items + count, less);
        return;
      }
    }
  }
};

// Drops entries with m/z 0 and turns non-finite abundances into 0 (they
// cannot be scaled and must never reach an integer conversion). *largest
// receives the largest abundance left (0 when none is above it).
int drop_unusable(PeakWorkItem* items, int count, double* largest) {
  int n = 0;
  double g = 0.0;
  for (int i = 0; i < count; ++i) {
    if (items[i].mz == 0) continue;
    items[n] = items[i];
    if (!std::isfinite(items[n].abundance)) items[n].abundance = 0.0;
    if (items[n].abundance > g) g = items[n].abundance;
    ++n;
  }
  *largest = g;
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
  double g;  // the largest abundance
  int n = drop_unusable(items, count, &g);
  const double maxab = static_cast<double>(max_abundance);

  // 1. Cut below a fraction of the largest abundance.
  if (cut_fraction > 0.0 && n > 0) {
    const double limit = cut_fraction * g;
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (!(items[i].abundance < limit)) items[m++] = items[i];
    n = m;
    g = largest_abundance(items, n);
  }
  if (n == 0) return 0;

  // Lists mostly come in m/z order: the scaling passes check it on the way,
  // so that a sort runs only when needed, and a merge only when some m/z
  // repeats.
  const bool tenths = tenths_scale && max_abundance == 999;
  if (sum_equal_mz) {
    // 2. Sum mode: scale to the maximum first, then add up equal m/z.
    OrderCheck order;
    if (!tenths) {
      for (int i = 0; i < n; ++i) {
        double& a = items[i].abundance;
        if (a > 0.0) a = fast_floor(maxab * a / g * 100.0 + 0.5) / 100.0;
        if (i > 0) order.step(items[i - 1], items[i]);
      }
      order.sort(items, n);
    } else {
      n = merge_peaks_to_tenths(items, n);
    }
    // Add up equal m/z (negative abundances count as 0) and drop the sums
    // of 0 unless they are kept, in one pass: a run of equal m/z is judged
    // when the next one starts. o is the largest sum.
    int m = 0;
    double o = 0.0;
    const auto close_run = [&m, &o, items, keep_zero]() {
      const double s = items[m - 1].abundance;
      if (s <= 0.0 && !keep_zero) --m;
      else if (s > o) o = s;
    };
    for (int i = 0; i < n; ++i) {
      const double a = items[i].abundance > 0.0 ? items[i].abundance : 0.0;
      if (m > 0 && items[m - 1].mz == items[i].mz) {
        items[m - 1].abundance += a;
        continue;
      }
      if (m > 0) close_run();
      items[m] = items[i];
      items[m].abundance = a;
      ++m;
    }
    if (m > 0) close_run();
    n = m;
    if (!(o > 0.0)) return 0;
    for (int i = 0; i < n; ++i) {
      const double a = items[i].abundance;
      double v = tenths ? std::trunc(a * maxab / o) : fast_floor(a * maxab / o + 0.5);
      if (a > 0.0 && v < 1.0) v = 1.0;
      items[i].nFinal = static_cast<int32_t>(v);
    }
  } else {
    // 3. Max mode: scale each peak, keep the largest of equal m/z.
    if (!(g > 0.0)) return 0;
    if (!tenths) {
      int m = 0;
      OrderCheck order;
      for (int i = 0; i < n; ++i) {
        const double a = items[i].abundance > 0.0 ? items[i].abundance : 0.0;
        const double v = fast_floor(maxab * a / g + 0.5);
        if (v <= 0.0 && !keep_zero) continue;
        items[m] = items[i];
        items[m].nFinal = static_cast<int32_t>(v);
        if (m > 0) order.step(items[m - 1], items[m]);
        ++m;
      }
      n = m;
      if (!order.rising) {
        order.sort(items, m);
        n = 0;
        for (int i = 0; i < m; ++i)
          if (n == 0 || items[n - 1].mz != items[i].mz) items[n++] = items[i];
      }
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
