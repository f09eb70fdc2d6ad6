// Which peaks of a library record go into each peak or loss index, and the
// stored form of one index entry.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/exact_decimal.h"
#include "core/zlib_binding.h"
#include "peptide/reporter_windows.h"
#include "userlib/byte_order.h"
#include "userlib/peak_index.h"

namespace userlib {

namespace {

constexpr double kElectronMass = 0.00054857990943;
constexpr double kProtonMass = 1.007276466879;
constexpr int kMaxRanked = 16;
constexpr int kMinAbundance = 5;

const PeakIndexModeInfo kModes[kIndexModeCount] = {
    {kIndexPeak, 'N', "PEAK", "PEAK.INU", "PEAK.DBU", 2000, CellLayout::a, IndexWriteKind::plain},
    {kIndexMaxMass, 'M', "MAXMASS", "MAXMASS.INU", "MAXMASS.DBU", 2000, CellLayout::a, IndexWriteKind::plain},
    {kIndexLoss, 'L', "NEUTRAL LOSS", "LOSS.INU", "LOSS.DBU", 65, CellLayout::a, IndexWriteKind::plain},
    {kIndexRank, 'R', "RANK", "PEAK_AM0.INU", "PEAK_AM0.DBU", 2000, CellLayout::a, IndexWriteKind::plain},
    {kIndexScaledRank, '2', "SCALED RANK", "PEAK_AM2.INU", "PEAK_AM2.DBU", 2000, CellLayout::a,
     IndexWriteKind::plain},
    {kIndexRankMsms, 'P', "RANK MS/MS", "PEAK_PM0.INU", "PEAK_PM0.DBU", 2000, CellLayout::a, IndexWriteKind::plain},
    {kIndexRankMsmsV1, 'Q', "RANK MS/MS v1", "PEAK_PM0.INU", "PEAK_PM0.DBU", 2000, CellLayout::a,
     IndexWriteKind::plain},
    {kIndexRankMsmsV2, 'U', "RANK MS/MS v2", "PEAK_PM0.INU", "PEAK_PM0.DBU", 2000, CellLayout::b,
     IndexWriteKind::merged},
    {kIndexRankMsmsV3, '4', "RANK MS/MS v3", "PEAK_PM0.INU", "PEAK_PM0.DBU", 2000, CellLayout::b,
     IndexWriteKind::merged},
    {kIndexRankAccuMz, 'H', "RANK ACCU m/z", "PEAK_EM0.INU", "PEAK_EM0.DBU", 4000, CellLayout::c,
     IndexWriteKind::exact},
    {kIndexAccurateMz, 'A', "ACCURATE m/z", "PEAK_EM1.INU", "PEAK_EM1.DBU", 4000, CellLayout::c,
     IndexWriteKind::exact},
    {kIndexAccurateLoss, 'D', "ACCURATE LOSS", "LOSS_EM1.INU", "LOSS_EM1.DBU", 4000, CellLayout::d,
     IndexWriteKind::exact},
    {kIndexRankAccuLoss, 'J', "RANK ACCU LOSS", "LOSS_EM0.INU", "LOSS_EM0.DBU", 4000, CellLayout::d,
     IndexWriteKind::exact},
    {kIndexScaledRankAccuMz, 'W', "SCALED RANK ACCU m/z", "PEAK_EM2.INU", "PEAK_EM2.DBU", 4000, CellLayout::c,
     IndexWriteKind::exact},
    {kIndexRankedLoss, 'V', "RANKED NEUTRAL LOSS", "LOSS_AM0.INU", "LOSS_AM0.DBU", 4000, CellLayout::b,
     IndexWriteKind::plain},
};

// The record's integer peaks, read in place as ints: m/z as stored, the
// abundance taken as 999 when larger (a pair-coded abundance can reach 1274).
struct PeakColumn {
  const uint32_t* values = nullptr;
  size_t count = 0;
  bool clamped = false;
  size_t size() const { return count; }
  int operator[](size_t i) const {
    const uint32_t v = values[i];
    return clamped && v > 999 ? 999 : static_cast<int>(v);
  }
};

// The record's fields every mode starts from.
struct Prepared {
  IndexEntry base;         // ID and segment filled in
  PeakColumn mz;           // integer peaks
  PeakColumn ab;           // 0-999
  double precursor = 0.0;  // P, 0 when none
  int precursor_hundredths = 0;
};

// One peak of the rank modes over accurate or integer peaks.
struct DefectPeak {
  int nominal;
  int8_t defect;
  double intensity;
};

// One candidate of the exact modes.
struct ExactPeak {
  MassKey key;
  double intensity;
  uint16_t extra;
};

// The abundance of the accurate-mass modes as it comes back from its 32-bit
// key (27 mantissa bits, so near-equal abundances become equal and rank by
// m/z), in tenths. Values outside the key's range are taken unchanged.
double keyed_abundance(double abundance) {
  if (abundance < 0.00390625 || abundance >= 16777216.0) return abundance * 0.1;
  return key_to_mass(mass_to_key(abundance)) * 0.1;
}

// Keeps the first `keep` elements in the order `before` (a strict total
// order), in that order, as a partial sort would. One pass that keeps the
// best so far in order at the front: most elements lose to the last kept one
// with a single comparison.
template <typename T, typename Before>
void keep_first(std::vector<T>& items, size_t keep, Before before) {
  size_t kept = 0;
  for (size_t i = 0; i < items.size() && keep > 0; ++i) {
    if (kept == keep && !before(items[i], items[kept - 1])) continue;
    const T item = items[i];
    size_t at = kept < keep ? kept++ : kept - 1;  // when full, the last kept one goes
    for (; at > 0 && before(item, items[at - 1]); --at) items[at] = items[at - 1];
    items[at] = item;
  }
  items.resize(kept);
}

// One peak of the integer rank modes.
struct Ranked {
  int mz;
  double intensity;
};

// The first `keep` peaks by intensity, descending; ties by higher m/z first
// (m/z values are distinct, so the order is total).
template <typename T>
void sort_by_intensity(std::vector<T>& peaks, size_t keep) {
  keep_first(peaks, keep, [](const T& x, const T& y) {
    if (x.intensity != y.intensity) return x.intensity > y.intensity;
    return x.mz > y.mz;
  });
}

void file_plain(std::vector<IndexEntry>* out, const IndexEntry& base, uint32_t cell) {
  IndexEntry e = base;
  e.cell = cell;
  out->push_back(e);
}

void select_peaks_mode(const Prepared& p, std::vector<IndexEntry>* out) {
  for (size_t i = 0; i < p.mz.size(); ++i)
    if (p.mz[i] < 2000 && p.ab[i] >= 10) file_plain(out, p.base, static_cast<uint32_t>(p.mz[i] * 100 + (p.ab[i] - 5) / 10));
}

void select_max_mass(const Prepared& p, int mw, std::vector<IndexEntry>* out) {
  int running = 0;
  bool reset = false;
  int anchor = -1;
  for (size_t k = p.mz.size(); k-- > 0;) {
    const int mz = p.mz[k];
    if (mz >= 2000) continue;
    if (!reset && mz <= mw) {
      running = 0;
      reset = true;
    }
    int a = p.ab[k];
    if (!(a > 2 && a >= running / 3)) continue;
    running = std::max(running, a);
    if (a < kMinAbundance) a = kMinAbundance;
    if (anchor >= 0) {
      if (mz < anchor - 3) break;
      if (a < running / 2) continue;
    }
    file_plain(out, p.base, static_cast<uint32_t>(mz * 100 + (a - 5) / 10));
    if (anchor < 0 && a > 100 && mz <= mw) anchor = mz;
  }
}

void select_losses(const Prepared& p, int mw, std::vector<IndexEntry>* out) {
  if (mw < 2) return;
  for (size_t i = 0; i < p.mz.size(); ++i) {
    const int loss = mw - p.mz[i];
    if (loss >= 0 && loss < 65 && p.ab[i] >= kMinAbundance)
      file_plain(out, p.base, static_cast<uint32_t>(loss * 100 + (p.ab[i] - 5) / 10));
  }
}

// The m/z of the 16 strongest peaks that `take` takes, strongest first (ties
// by the higher m/z), into ranked[]; returns how many. Each peak is ranked by
// its key, intensity x 4096 + m/z (m/z 0-4095; the intensities are whole
// numbers), so that the larger key is the stronger peak, ties by the higher
// m/z. The peaks are walked from the end, where the scaled intensities (and
// the larger keys of equal intensity) are, keeping the best so far in order:
// most peaks lose to the last kept one at once. With `abundances` (the
// intensities are abundances, 0-999) a first walk counts the peaks per step
// of 32: those below the step that the 16 strongest reach cannot be among
// them and are passed over, so that few peaks are ever kept and moved.
template <typename Take, typename Intensity>
size_t strongest_mz(const Prepared& p, Take take, Intensity intensity, int* ranked, bool abundances) {
  uint64_t best[kMaxRanked];
  size_t kept = 0;
  bool in_range = true;
  uint64_t lowest = 0;  // intensities below it are passed over
  if (abundances && p.mz.size() > kMaxRanked) {
    constexpr int kSteps = 32, kStepBits = 5;
    int per_step[kSteps] = {};
    for (size_t i = 0; i < p.mz.size(); ++i) {
      if (!take(i)) continue;
      const int mz = p.mz[i];
      in_range = in_range && mz >= 0 && mz <= 4095;
      ++per_step[std::min<uint64_t>(intensity(i), kSteps * (1u << kStepBits) - 1) >> kStepBits];
    }
    int step = kSteps - 1;
    for (int reached = 0; step > 0 && (reached += per_step[step]) < static_cast<int>(kMaxRanked);) --step;
    lowest = static_cast<uint64_t>(step) << kStepBits;
  }
  for (size_t i = p.mz.size(); i-- > 0 && in_range;) {
    if (!take(i)) continue;
    const int mz = p.mz[i];
    if (mz < 0 || mz > 4095) {
      in_range = false;  // a record no decoder gives
      break;
    }
    const uint64_t value = intensity(i);
    if (value < lowest) continue;
    const uint64_t k = value << 12 | static_cast<uint64_t>(mz);
    if (kept == kMaxRanked && k <= best[kept - 1]) continue;
    size_t at = kept < kMaxRanked ? kept++ : kept - 1;  // when full, the last kept one goes
    for (; at > 0 && k > best[at - 1]; --at) best[at] = best[at - 1];
    best[at] = k;
  }
  if (in_range) {
    for (size_t i = 0; i < kept; ++i) ranked[i] = static_cast<int>(best[i] & 4095);
    return kept;
  }
  // An m/z outside the key's range: ranked as (m/z, intensity) pairs.
  static thread_local std::vector<Ranked> peaks;
  peaks.clear();
  for (size_t i = 0; i < p.mz.size(); ++i)
    if (take(i)) peaks.push_back({p.mz[i], static_cast<double>(intensity(i))});
  sort_by_intensity(peaks, kMaxRanked);
  for (size_t i = 0; i < peaks.size(); ++i) ranked[i] = peaks[i].mz;
  return peaks.size();
}

void select_ranks(int mode, const Prepared& p, std::vector<IndexEntry>* out) {
  // Peaks at or past the limit rank last and are never filed: left out.
  const auto take = [&](size_t i) { return p.mz[i] < 2000; };
  const auto intensity = [&](size_t i) {
    const uint64_t a = static_cast<uint64_t>(p.ab[i]);
    const uint64_t mz = static_cast<uint64_t>(p.mz[i]);
    return mode == kIndexScaledRank ? a * mz * mz : a;
  };
  int ranked[kMaxRanked];
  const size_t n = strongest_mz(p, take, intensity, ranked, mode != kIndexScaledRank);
  IndexEntry base = p.base;
  if (mode == kIndexRankMsms) base.word = static_cast<uint16_t>((p.precursor_hundredths + 5) / 10);
  for (size_t rank = 0; rank < n; ++rank)
    file_plain(out, base, static_cast<uint32_t>(ranked[rank] * 100 + (16 - static_cast<int>(rank))));
}

void select_ranked_losses(const Prepared& p, int mw, std::vector<IndexEntry>* out) {
  if (mw <= 0 || mw >= 9999) return;
  // The peaks that can give a loss, then the strongest 16 of them.
  const auto take = [&](size_t i) {
    const int mz = p.mz[i];
    return !(mz == mw || p.ab[i] < kMinAbundance || mz >= 4000 || mw - mz < 1);
  };
  const auto intensity = [&](size_t i) { return static_cast<uint64_t>(p.ab[i]); };
  int ranked[kMaxRanked];
  const size_t n = strongest_mz(p, take, intensity, ranked, true);
  for (size_t k = 0; k < n; ++k) {
    const int loss = mw - ranked[k];
    IndexEntry e = p.base;
    e.tag = static_cast<uint8_t>(16 - k);
    e.cell = static_cast<uint32_t>((loss + 1) * 16 + (15 - static_cast<int>(k)));
    out->push_back(e);
  }
}

// The peaks of modes 7-9: accurate peaks split into nominal m/z and defect,
// or the integer peaks; equal pairs merged; the 16 strongest below m/z 2000
// by intensity, m/z, defect. The list is kept from record to record.
const std::vector<DefectPeak>& defect_peaks(const Prepared& p, std::span<const AccuratePeak> accurate) {
  static thread_local std::vector<DefectPeak> peaks;
  peaks.clear();
  if (!accurate.empty()) {
    for (const AccuratePeak& a : accurate) {
      uint16_t nominal = 0;
      int8_t defect = 0;
      if (split_mass_256(a.mz, &nominal, &defect) == 0) continue;
      const double v = std::floor(a.abundance * 20 + 0.1);
      if (v > 0) peaks.push_back({nominal, defect, v});
    }
  } else {
    for (size_t i = 0; i < p.mz.size(); ++i) peaks.push_back({p.mz[i], 0, p.ab[i] * 20.0});
  }
  // Accurate peaks come in m/z order, which is (nominal, defect) order. The
  // intensities are whole numbers, so the sums of equal pairs do not depend
  // on the order of their terms.
  const auto pair_order = [](const DefectPeak& x, const DefectPeak& y) {
    return x.nominal != y.nominal ? x.nominal < y.nominal : x.defect < y.defect;
  };
  if (!std::is_sorted(peaks.begin(), peaks.end(), pair_order)) std::sort(peaks.begin(), peaks.end(), pair_order);
  static thread_local std::vector<DefectPeak> merged;
  merged.clear();
  for (const DefectPeak& d : peaks) {
    if (!merged.empty() && merged.back().nominal == d.nominal && merged.back().defect == d.defect)
      merged.back().intensity += d.intensity;
    else
      merged.push_back(d);
  }
  // Only peaks below m/z 2000 are ranked. (nominal, defect) pairs are
  // distinct now and the intensities are sums of positive values, never NaN:
  // the order is total, and the 16 strongest are kept in it.
  std::erase_if(merged, [](const DefectPeak& d) { return d.nominal >= 2000; });
  keep_first(merged, kMaxRanked, [](const DefectPeak& x, const DefectPeak& y) {
    if (x.intensity != y.intensity) return x.intensity > y.intensity;
    if (x.nominal != y.nominal) return x.nominal > y.nominal;
    return x.defect > y.defect;
  });
  return merged;
}

void select_precursor_ranks(int mode, const Prepared& p, int charge, std::span<const AccuratePeak> accurate,
                            std::vector<IndexEntry>* out) {
  uint16_t precursor_nominal = 0;
  int8_t precursor_defect = 0;
  split_mass_256(p.precursor, &precursor_nominal, &precursor_defect);
  if (mode != kIndexRankMsmsV1 && (precursor_nominal == 0 || precursor_nominal >= 12500)) return;
  const std::vector<DefectPeak>& peaks = defect_peaks(p, accurate);
  IndexEntry base = p.base;
  base.precursor_defect = static_cast<uint8_t>(precursor_defect);
  int rank = 0;
  for (const DefectPeak& d : peaks) {
    if (rank >= kMaxRanked) break;
    if (d.nominal >= 2000) continue;
    IndexEntry e = base;
    e.peak_defect = static_cast<uint8_t>(d.defect);
    if (mode == kIndexRankMsmsV1) {
      e.word = precursor_nominal;
      e.cell = static_cast<uint32_t>(d.nominal * 100 + (16 - rank));
    } else {
      e.word = static_cast<uint16_t>(d.nominal);
      e.tag = static_cast<uint8_t>(mode == kIndexRankMsmsV2 ? 16 - rank : (15 - rank) + 16 * charge);
      const int cls = (precursor_defect * 15 + 1920) / 255;
      e.cell = static_cast<uint32_t>(precursor_nominal * 16 + cls);
    }
    out->push_back(e);
    ++rank;
  }
}

// Sorts the candidates by key, equal keys in the order they came, as
// std::stable_sort does. Accurate peaks come in m/z order, so their list is
// mostly in key order already, or (losses) in strictly falling order, which
// costs one pass either way.
void sort_by_key_stable(std::vector<ExactPeak>& list) {
  const auto by_key = [](const ExactPeak& x, const ExactPeak& y) { return x.key < y.key; };
  if (std::is_sorted(list.begin(), list.end(), by_key)) return;
  bool falling = true;
  for (size_t i = 1; i < list.size() && falling; ++i) falling = list[i].key < list[i - 1].key;
  if (falling)
    std::reverse(list.begin(), list.end());
  else
    std::stable_sort(list.begin(), list.end(), by_key);
}

// Fragment charge of a mode-13 peak from its annotation: "p..." the
// precursor's, "^n" n when 0 < n <= |z|, else 1.
int fragment_charge(std::string_view annotation, int abs_charge) {
  if (!annotation.empty() && annotation[0] == 'p') return abs_charge;
  const size_t caret = annotation.find('^');
  int n = 0;
  for (size_t k = caret == std::string_view::npos ? annotation.size() : caret + 1;
       k < annotation.size() && std::isdigit(static_cast<unsigned char>(annotation[k])) && n < 1000; ++k)
    n = n * 10 + (annotation[k] - '0');
  return n > 0 && n <= abs_charge ? n : 1;
}

// `accurate` empty: the integer peaks are taken.
void select_exact(int mode, const Prepared& p, int charge, std::span<const AccuratePeak> accurate,
                  std::vector<IndexEntry>* out) {
  const bool signed_mode = mode >= kIndexAccurateMz;
  const uint8_t sign = signed_mode && charge < 0 ? 0x80 : 0;
  double electron = 0.0;
  if (mode >= kIndexAccurateMz && mode <= kIndexRankAccuLoss && charge != 0)
    electron = charge > 0 ? kElectronMass : -kElectronMass;
  const double P = p.precursor;
  const bool window = mode >= kIndexAccurateMz && P > 1.0;
  const double lo = P - 0.5, hi = P + 1.5;
  const int abs_charge = charge < 0 ? -charge : charge;
  const bool from_text = !accurate.empty();
  static thread_local std::vector<AccuratePeak> integer_peaks;
  integer_peaks.clear();
  if (!from_text) {
    const double scale = mode == kIndexRankAccuMz ? 20.0 : 1000.0;
    for (size_t i = 0; i < p.mz.size(); ++i) integer_peaks.push_back({double(p.mz[i]), p.ab[i] * scale, {}});
  }
  const std::span<const AccuratePeak> peaks = from_text ? accurate : std::span<const AccuratePeak>(integer_peaks);
  static thread_local std::vector<ExactPeak> list;
  list.clear();
  for (const AccuratePeak& a : peaks) {
    if (a.mz < 1.0 || a.mz > 4000.0 || !(a.abundance > 0)) continue;
    const double mz = a.mz + electron;
    const bool inside = window && mz >= lo && mz <= hi;
    double intensity = mode == kIndexRankAccuMz ? a.abundance : keyed_abundance(a.abundance);
    if (mode == kIndexRankAccuMz) {
      if (from_text) intensity = std::floor(a.abundance * 20 + 0.1);
      list.push_back({mass_to_key(a.mz), intensity, 0});
    } else if (mode == kIndexAccurateMz || mode == kIndexScaledRankAccuMz) {
      if (inside) continue;
      const double m = mode == kIndexScaledRankAccuMz ? a.mz : mz;
      if (mode == kIndexScaledRankAccuMz) intensity *= m;
      list.push_back({mass_to_key(m), intensity, 0});
    } else if (mode == kIndexAccurateLoss) {
      if (inside || !window) continue;
      if (mz < lo) list.push_back({mass_to_key(P - mz), intensity, mass_to_key16(P * 0.000001)});
      // Peaks above the window would be gains: dropped.
    } else {  // kIndexRankAccuLoss
      if (inside) continue;
      if (peptide::find_reporter_window(mass_to_key(a.mz)) == 1) continue;
      const int c = from_text ? fragment_charge(a.annotation, abs_charge) : 1;
      const double whole = abs_charge * P, part = c * mz;
      double loss = whole - part + (charge > 0 ? -1 : 1) * (abs_charge - c) * kProtonMass;
      loss = round_to_tolerance(loss, 8e-9 * std::max(whole, part));
      if (loss <= 0.5) continue;
      list.push_back({mass_to_key(loss), intensity, static_cast<uint16_t>(c * 256 + abs_charge)});
    }
  }
  const MassKey low_key = mass_to_key(mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss ? 0.5 : 1.0);
  const MassKey high_key = mass_to_key(4000.0);
  std::erase_if(list, [&](const ExactPeak& e) { return e.key < low_key || e.key > high_key; });
  sort_by_key_stable(list);
  static thread_local std::vector<ExactPeak> merged;
  merged.clear();
  for (const ExactPeak& e : list) {
    if (!merged.empty() && merged.back().key == e.key)
      merged.back().intensity += e.intensity;
    else
      merged.push_back(e);
  }
  if (mode == kIndexScaledRankAccuMz)
    std::erase_if(merged, [](const ExactPeak& e) { return peptide::find_reporter_window(e.key) == 1; });
  const bool ranked = mode == kIndexRankAccuMz || mode == kIndexRankAccuLoss || mode == kIndexScaledRankAccuMz;
  const auto stronger = [](const ExactPeak& x, const ExactPeak& y) {
    if (x.intensity != y.intensity) return x.intensity > y.intensity;
    return x.key > y.key;
  };
  const auto dropped = [](const ExactPeak& e) { return e.extra == 0xFFFF || std::lround(e.intensity) == 0; };
  const bool losses = mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss;
  if (std::any_of(merged.begin(), merged.end(), [](const ExactPeak& e) { return std::isnan(e.intensity); })) {
    // No order is total with a NaN: the whole list is sorted as it always was.
    std::stable_sort(merged.begin(), merged.end(), stronger);
    if (merged.empty() || !(merged.front().intensity > 0)) return;
    const double scale = 99900.0 / merged.front().intensity;
    for (ExactPeak& e : merged) e.intensity *= scale;
    if (losses) std::erase_if(merged, dropped);
  } else {
    // The keys are distinct now, so the order is total. The strongest peak
    // gives the scale; the ranked modes keep their 16 strongest (chosen by the
    // intensities before scaling, which a scale of 0 would make equal), the
    // others file every peak, whose order does not matter: the index sorts
    // each cell by key and ID.
    if (merged.empty()) return;
    const double strongest =
        std::max_element(merged.begin(), merged.end(), [](const ExactPeak& x, const ExactPeak& y) {
          return x.intensity < y.intensity;
        })->intensity;
    if (!(strongest > 0)) return;
    const double scale = 99900.0 / strongest;
    if (losses)
      std::erase_if(merged, [&](const ExactPeak& e) {
        ExactPeak scaled = e;
        scaled.intensity *= scale;
        return dropped(scaled);
      });
    if (ranked) keep_first(merged, kMaxRanked, stronger);
    for (ExactPeak& e : merged) e.intensity *= scale;
  }
  int rank = 0;
  for (const ExactPeak& e : merged) {
    if (ranked && rank >= kMaxRanked) break;
    IndexEntry x = p.base;
    x.key = e.key;
    x.cell = e.key >> 16;
    x.extra = e.extra;
    const int cls = static_cast<int>((e.intensity + 500) / 1000);
    x.value = static_cast<uint8_t>((ranked ? 16 - rank : cls) | sign);
    out->push_back(x);
    ++rank;
  }
}

// The value and end that strtod gives, without its cost for the common
// form: optional blanks and sign, digits, an optional point and digits, no
// exponent, at most 19 digits whose integer stays below 2^53 with at most 22
// after the point. That integer divided by an exact power of ten is one
// correctly rounded division, the double strtod returns. Anything else goes
// to strtod itself.
double read_decimal(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;  // isspace in the C locale
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p >= '0' && *p <= '9') {
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    for (; *p >= '0' && *p <= '9' && digits < 20; ++p, ++digits) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    if (*p == '.') {
      ++p;
      for (; *p >= '0' && *p <= '9' && digits < 20; ++p, ++digits, ++fraction)
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    const char c = *p;
    const bool plain = !(c >= '0' && c <= '9') && c != 'e' && c != 'E' && c != 'x' && c != 'X' && c != '.';
    if (plain && digits <= 19 && mantissa < (uint64_t{1} << 53) && fraction <= kMaxExactPow10) {
      double v = static_cast<double>(mantissa);
      if (fraction > 0) v /= kExactPow10[fraction];
      *end = p;
      return negative ? -v : v;
    }
  }
  char* e = nullptr;
  const double v = std::strtod(text, &e);
  *end = e;
  return v;
}

}  // namespace

int index_kind_of_letter(char letter) {
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const PeakIndexModeInfo& m : kModes)
    if (m.letter == up) return m.mode;
  return 0;
}

const PeakIndexModeInfo* peak_index_mode(int mode) {
  return mode >= 1 && mode <= kIndexModeCount ? &kModes[mode - 1] : nullptr;
}

int peak_index_key_length(int mode, bool four_byte_ids) {
  int length = four_byte_ids || mode == kIndexRankMsmsV2 || mode == kIndexRankMsmsV3 ? 10 : 9;
  if (mode == kIndexRankAccuMz || mode == kIndexAccurateMz || mode == kIndexScaledRankAccuMz) length = 11;
  if (mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss) length = 13;
  if (mode >= kIndexRankMsms && mode <= kIndexScaledRankAccuMz) length += 4;
  return length;
}

int exact_first_cell(int mode) {
  return mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss ? 0x3800 : 0x4000;
}

std::string final_index_letters(const JobOptionWords& words) {
  const uint32_t w0 = words.nFlags[0];
  const bool archive = words.nFlags[1] & kW1ArchiveLib;
  std::string letters = "NMLR2V";
  if ((w0 & kW0ExactMzText) && !archive) letters += "HADJW";
  if ((w0 & kW0PrecursorNonIntegerV3) && !archive)
    letters += '4';
  else if ((w0 & kW0PrecursorNonIntegerV2) && !archive)
    letters += 'U';
  else if ((w0 & kW0PrecursorNonInteger) && !archive)
    letters += 'Q';
  else if (w0 & kW0PrecursorIndex)
    letters += 'P';
  return letters;
}

bool final_indexing_reads_mz_text(const JobOptionWords& words) {
  for (char c : final_index_letters(words))
    if (index_mode_reads_mz_text(index_kind_of_letter(c))) return true;
  return false;
}

void varying_entry_bytes(int mode, int* first, int* end) {
  const PeakIndexModeInfo* info = peak_index_mode(mode);
  *first = 0;
  *end = info && info->layout == CellLayout::d ? 10 : 8;
  switch (mode) {
    case kIndexPeak:
    case kIndexMaxMass:
    case kIndexLoss:
    case kIndexRank:
    case kIndexScaledRank:  // ID and segment (file_plain of the record's base)
      *first = 2;
      *end = 5;
      break;
    case kIndexRankMsms:  // and the word (precursor in tenths)
      *end = 5;
      break;
    case kIndexRankedLoss:  // ID, segment and tag (the rank)
      *first = 2;
      *end = 6;
      break;
    default: break;
  }
}

std::vector<AccuratePeak> parse_accurate_peaks(const char* text, int length) {
  std::vector<AccuratePeak> peaks;
  parse_accurate_peaks(text, length, &peaks);
  return peaks;
}

void parse_accurate_peaks(const char* text, int length, std::vector<AccuratePeak>* out) {
  int i = 0;
  while (i < length && text[i] != '\0') {
    const char* line = text + i;
    const void* nul = std::memchr(line, '\0', static_cast<size_t>(length - i));
    if (!nul) break;  // a line without its NUL is not read past the text
    const int line_length = static_cast<int>(static_cast<const char*>(nul) - line);
    i += line_length + 1;
    const char* end = nullptr;
    const double mz = read_decimal(line, &end);
    if (end == line) continue;
    const char* end2 = nullptr;
    const double ab = read_decimal(end, &end2);
    if (end2 == end) continue;
    AccuratePeak p{mz, ab, {}};
    const void* tab = std::memchr(line, '\t', static_cast<size_t>(line_length));
    if (tab) {
      const char* t = static_cast<const char*>(tab) + 1;
      p.annotation = std::string_view(t, static_cast<size_t>(line + line_length - t));
    }
    out->push_back(p);
  }
}

bool unpack_mz_text_record(const uint8_t* record, int length, std::string* text) {
  text->clear();
  if (length <= 0) return false;
  if (record[0] == 2 && length > 4) {
    const unsigned long size = get_le32(record) >> 8;
    if (size == 0 || size > (1u << 24)) return false;
    std::string plain(size, '\0');
    unsigned long got = size;
    if (zlib_uncompress(reinterpret_cast<unsigned char*>(plain.data()), &got, record + 4,
                        static_cast<unsigned long>(length - 4)) != 0 ||
        got != size)
      return false;
    *text = std::move(plain);
    return true;
  }
  text->assign(reinterpret_cast<const char*>(record), static_cast<size_t>(length));
  return true;
}

std::vector<std::vector<MergedItemRef>> cut_merged_records(const std::vector<std::vector<uint32_t>>& lists) {
  constexpr size_t kMaxItems = kMergedRecordMaxItems;
  constexpr uint32_t kRunLimit = 0x4000, kNarrowSpan = 256, kWidenSpan = 511;
  constexpr size_t kWidenBytes = 1985, kItemBytes = 8, kWidenMinTotal = 447;
  const size_t n_lists = lists.size();
  std::vector<size_t> head(n_lists, 0);
  std::vector<std::vector<MergedItemRef>> records;
  std::vector<size_t> ends(n_lists);
  for (size_t l = 0; l < n_lists; ++l) ends[l] = lists[l].size();
  // Among lists [first_list, last_list), the one whose next item (at[l], before
  // to[l]) has the smallest value, the lower list on ties; -1 when none is left.
  const auto pick = [&](const std::vector<size_t>& at, const std::vector<size_t>& to, size_t first_list,
                        size_t last_list) {
    int best = -1;
    uint32_t best_value = 0;
    for (size_t l = first_list; l < last_list; ++l)
      if (at[l] < to[l] && (best < 0 || lists[l][at[l]] < best_value)) {
        best = static_cast<int>(l);
        best_value = lists[l][at[l]];
      }
    return best;
  };
  const auto smallest = [&](const std::vector<size_t>& at) { return pick(at, ends, 0, n_lists); };
  // Items of the given list ranges [from, to) in merge order.
  const auto merge_ranges = [&](const std::vector<size_t>& from, const std::vector<size_t>& to, size_t first_list,
                                size_t last_list) {
    std::vector<size_t> at = from;
    std::vector<MergedItemRef> out;
    for (int l; (l = pick(at, to, first_list, last_list)) >= 0;)
      out.push_back({l, static_cast<int>(at[static_cast<size_t>(l)]++)});
    return out;
  };
  for (;;) {
    const int first = smallest(head);
    if (first < 0) break;
    const uint32_t start = lists[static_cast<size_t>(first)][head[static_cast<size_t>(first)]];
    // The plain pass: up to 249 items within the run limit.
    std::vector<size_t> at = head;
    std::vector<MergedItemRef> record;
    while (record.size() < kMaxItems) {
      const int l = smallest(at);
      if (l < 0) break;
      const size_t li = static_cast<size_t>(l);
      if (lists[li][at[li]] > start + kRunLimit) break;
      record.push_back({l, static_cast<int>(at[li]++)});
    }
    const uint32_t last = lists[static_cast<size_t>(record.back().list)][static_cast<size_t>(record.back().index)];
    if (record.size() == kMaxItems && last - start <= kNarrowSpan) {
      // A dense stretch: widen every list and share the items out by whole lists.
      std::vector<size_t> to = head;
      size_t total = 0;
      for (size_t l = 0; l < n_lists; ++l) {
        while (to[l] < lists[l].size() && (to[l] - head[l] + 1) * kItemBytes < kWidenBytes &&
               lists[l][to[l]] <= start + kWidenSpan)
          ++to[l];
        total += to[l] - head[l];
      }
      if (total > kWidenMinTotal) {
        const size_t parts = (total + kMaxItems - 1) / kMaxItems;
        const size_t per = std::min(kMaxItems, (total + parts - 1) / parts);
        const size_t cap = std::min(kMaxItems, per + per / 2);
        size_t group_first = 0, group_items = 0, done = 0, closed = 0;
        for (size_t l = 0; l < n_lists; ++l) {
          const size_t count = to[l] - head[l];
          if (group_items > 0 && group_items + count > cap) {
            records.push_back(merge_ranges(head, to, group_first, l));
            ++closed;
            group_first = l;
            group_items = 0;
          }
          group_items += count;
          done += count;
          // Its share: the records closed so far and this one take their part of the total.
          if (group_items > 0 && done * parts >= (closed + 1) * total && 2 * group_items >= per) {
            records.push_back(merge_ranges(head, to, group_first, l + 1));
            ++closed;
            group_first = l + 1;
            group_items = 0;
          }
        }
        if (group_items > 0) records.push_back(merge_ranges(head, to, group_first, n_lists));
        head = to;
        continue;
      }
    }
    records.push_back(std::move(record));
    head = at;
  }
  return records;
}

int select_index_entries(int mode, const IndexRecordSource& r, std::vector<IndexEntry>* out) {
  if ((r.id & 0xFFFF) == 0) return kSelectSkipped;
  if (r.peak_count <= 0) return kSelectNoPeaks;
  Prepared p;
  p.base.id_low = static_cast<uint16_t>(r.id & 0xFFFF);
  p.base.segment = static_cast<uint8_t>(r.id >> 16);
  p.mz = PeakColumn{r.mz, static_cast<size_t>(r.peak_count), false};
  p.ab = PeakColumn{r.abund, static_cast<size_t>(r.peak_count), true};
  if (r.exact_precursor_key != 0) {
    p.precursor = key_to_mass(r.exact_precursor_key);
    p.precursor_hundredths = static_cast<int>(std::lround(p.precursor * 100));
  } else if (r.precursor_code >= 100) {
    p.precursor = r.precursor_code * 0.01;
    p.precursor_hundredths = r.precursor_code;
  }
  const bool precursor_mode = (mode >= kIndexRankMsms && mode <= kIndexRankMsmsV3) ||
                              mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss;
  if (precursor_mode && p.precursor < 1.0) return kSelectSkipped;
  int charge = 0;
  if (r.has_charge) {
    const int c = r.charge;
    if (mode == kIndexAccurateMz || mode == kIndexAccurateLoss)
      charge = c == 0 ? 1 : (c == 127 || c == -128) ? 0 : (std::abs(c) < 16 ? c : 0);
    else
      charge = std::abs(c) < 16 ? c : 0;
  }
  if ((mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss) && charge == 0) charge = 1;
  if (mode == kIndexAccurateLoss && charge != 1 && charge != -1) return kSelectSkipped;
  // The accurate peaks replace the integer ones in the modes that read them;
  // a record whose m/z text gives none keeps its integer peaks.
  std::span<const AccuratePeak> accurate;
  if (index_mode_reads_mz_text(mode)) {
    if (r.accurate_parsed) {
      accurate = std::span<const AccuratePeak>(r.accurate, static_cast<size_t>(std::max(0, r.accurate_count)));
    } else if (r.mz_text && r.mz_text_length > 0) {
      static thread_local std::vector<AccuratePeak> parsed;
      parsed.clear();
      parse_accurate_peaks(r.mz_text, r.mz_text_length, &parsed);
      accurate = parsed;
    }
  }
  const size_t before = out->size();
  switch (mode) {
    case kIndexPeak: select_peaks_mode(p, out); break;
    case kIndexMaxMass: select_max_mass(p, r.mw, out); break;
    case kIndexLoss: select_losses(p, r.mw, out); break;
    case kIndexRank:
    case kIndexScaledRank:
    case kIndexRankMsms: select_ranks(mode, p, out); break;
    case kIndexRankMsmsV1:
    case kIndexRankMsmsV2:
    case kIndexRankMsmsV3: select_precursor_ranks(mode, p, charge, accurate, out); break;
    case kIndexRankedLoss: select_ranked_losses(p, r.mw, out); break;
    default: select_exact(mode, p, charge, accurate, out); break;
  }
  return out->size() > before ? kSelectFiled : kSelectSkipped;
}

}  // namespace userlib
