#include "formats/jcamp_dx_points.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "formats/peak_list.h"

namespace jcamp_detail {

namespace {

constexpr double kNominalScale = 999.0;
// Nominal m/z below this are kept by index (every real mass spectrum);
// higher ones as pairs.
constexpr int32_t kNearLimit = 65536;
// Pairs of higher m/z added before they are compacted to one per m/z.
constexpr size_t kFarBatch = 4096;

// value printed as "%.*f" with trailing zeros and a trailing point removed,
// into out (at least 64 bytes); the length, 0 when it does not fit. Values
// whose scaled form is exact in a double and is no tie are formatted with
// integer arithmetic (the same digits as printf); others through printf.
int format_trimmed(char* out, double v, int decimals) {
  static const double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  // A whole number (the common m/z of unit-resolution spectra) has no
  // decimals left once its zeros are dropped.
  if (v >= 0 && v < 1e15 && v == std::floor(v)) decimals = 0;
  const double t = v * kScale[decimals];
  int n;
  if (v >= 0 && t < 4503599627370496.0 && t - std::floor(t) != 0.5) {
    uint64_t scaled = static_cast<uint64_t>(std::floor(t + 0.5));
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + scaled % 10);
      scaled /= 10;
    } while (scaled);
    while (k <= decimals) digits[k++] = '0';  // at least one digit before the point
    n = 0;
    for (int i = k - 1; i >= decimals; --i) out[n++] = digits[i];
    if (decimals > 0) {
      out[n++] = '.';
      for (int i = decimals - 1; i >= 0; --i) out[n++] = digits[i];
    }
  } else {
    n = std::snprintf(out, 64, "%.*f", decimals, v);
    if (n <= 0 || n >= 64) return 0;
  }
  if (decimals > 0) {
    while (n > 0 && out[n - 1] == '0') --n;
    if (n > 0 && out[n - 1] == '.') --n;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

void BlockPoints::start(const PointRules& rules) {
  rules_ = rules;
  pairs_ = 0;
  // The by-index table stays for the next table (only its used entries are
  // cleared); pairs of high m/z, which may have been many, give back their
  // room.
  for (int32_t m : near_used_) near_[static_cast<size_t>(m)] = 0;
  near_used_.clear();
  if (far_.capacity() > 4 * kFarBatch) std::vector<NominalPeak>().swap(far_);
  far_.clear();
  far_compacted_ = 0;
  largest_nominal_ = 0;
  best_.clear();
  best_is_heap_ = false;
  exact_points_ = 0;
  largest_exact_ = 0;
}

void BlockPoints::release() {
  start(PointRules());
  std::vector<double>().swap(near_);
  std::vector<int32_t>().swap(near_used_);
  std::vector<NominalPeak>().swap(far_);
  std::vector<ExactPoint>().swap(best_);
  std::vector<NominalPeak>().swap(peaks_);
  std::string().swap(text_);
  std::vector<size_t>().swap(starts_);
  std::vector<double>().swap(scaled_);
}

void BlockPoints::add(double x, double y) {
  const int64_t index = pairs_++;
  x *= rules_.x_factor;

  // The nominal peak: m/z = floor(factor x m/z + addend + 0.5), a positive
  // intensity.
  if (!std::isnan(x) && y > 0) {
    const double m = std::floor(rules_.mz_multiplier * x + rules_.mz_addend + 0.5);
    if (m > 0 && m <= static_cast<double>(INT32_MAX)) add_nominal(static_cast<int32_t>(m), y);
  }

  if (!rules_.exact) return;
  if (x >= 0.5 && y > largest_exact_) largest_exact_ = y;
  if (!(x >= 0.5) || !(x < kMassKeyLimit) || std::isnan(y) || (y <= 0 && !rules_.keep_zero)) return;
  ++exact_points_;
  // The most intense first, of equal ones the first read: the order in
  // which a text that cannot hold every point takes them.
  auto stronger = [](const ExactPoint& a, const ExactPoint& b) {
    return a.y != b.y ? a.y > b.y : a.index < b.index;
  };
  const ExactPoint p{x, y, index};
  if (best_.size() < static_cast<size_t>(kMaxAccuratePeaks)) {
    best_.push_back(p);
    return;
  }
  if (!best_is_heap_) {
    std::make_heap(best_.begin(), best_.end(), stronger);
    best_is_heap_ = true;
  }
  if (!stronger(p, best_.front())) return;
  std::pop_heap(best_.begin(), best_.end(), stronger);
  best_.back() = p;
  std::push_heap(best_.begin(), best_.end(), stronger);
}

void BlockPoints::add_nominal(int32_t mz, double y) {
  if (y > largest_nominal_) largest_nominal_ = y;
  if (mz < kNearLimit) {
    if (near_.empty()) near_.assign(static_cast<size_t>(kNearLimit), 0.0);
    double& at = near_[static_cast<size_t>(mz)];
    if (at == 0) near_used_.push_back(mz);
    if (y > at) at = y;
    return;
  }
  far_.push_back({mz, y});
  if (far_.size() >= 2 * far_compacted_ + kFarBatch) compact_far_peaks();
}

// The higher m/z sorted, one pair per m/z with its largest intensity.
void BlockPoints::compact_far_peaks() {
  std::sort(far_.begin(), far_.end(), [](const NominalPeak& a, const NominalPeak& b) {
    return a.mz != b.mz ? a.mz < b.mz : a.intensity > b.intensity;
  });
  size_t n = 0;
  for (size_t i = 0; i < far_.size(); ++i)
    if (n == 0 || far_[n - 1].mz != far_[i].mz) far_[n++] = far_[i];
  far_.resize(n);
  far_compacted_ = n;
}

int BlockPoints::to_record(InputSpectrum* rec, int mz_decimals, const std::string& title) {
  if (rules_.exact) exact_to_record(rec, mz_decimals, title);
  return nominal_to_record(rec, title);
}

// The nominal peak table: intensities on the 999 scale, peaks that round to
// 0 dropped unless zero abundances are kept, the 2000 most intense kept.
int BlockPoints::nominal_to_record(InputSpectrum* rec, const std::string& title) {
  rec->nPeaks = 0;
  const double largest = largest_nominal_;
  if (!(largest > 0) || !std::isfinite(largest)) return 0;
  // Tables usually come in m/z order: then the m/z are sorted already.
  if (!std::is_sorted(near_used_.begin(), near_used_.end())) std::sort(near_used_.begin(), near_used_.end());
  compact_far_peaks();
  std::vector<NominalPeak>& peaks = peaks_;
  peaks.clear();
  for (int32_t m : near_used_) peaks.push_back({m, near_[static_cast<size_t>(m)]});
  peaks.insert(peaks.end(), far_.begin(), far_.end());
  size_t n = 0;
  for (NominalPeak p : peaks) {
    p.intensity = std::floor(p.intensity * kNominalScale / largest + 0.49);
    if (p.intensity <= 0 && !rules_.keep_zero) continue;
    peaks[n++] = p;
  }
  peaks.resize(n);
  if (n > static_cast<size_t>(kMaxPeaks)) {
    std::sort(peaks.begin(), peaks.end(), [](const NominalPeak& a, const NominalPeak& b) {
      return a.intensity != b.intensity ? a.intensity > b.intensity : a.mz > b.mz;
    });
    peaks.resize(kMaxPeaks);
    std::sort(peaks.begin(), peaks.end(), [](const NominalPeak& a, const NominalPeak& b) { return a.mz < b.mz; });
    log_message(2, "JCAMP-DX: \"%.80s\" has %zu peaks; the %d most intense are kept\n", title.c_str(), n, kMaxPeaks);
    n = kMaxPeaks;
  }
  for (size_t i = 0; i < n; ++i) {
    rec->anMz[i] = peaks[i].mz;
    rec->anAbund[i] = static_cast<int32_t>(peaks[i].intensity);
  }
  rec->nPeaks = static_cast<uint32_t>(n);
  return static_cast<int>(n);
}

// The accurate-peak text of an exact-m/z run: "m/z<TAB>intensity" per point
// in the order read, intensities y x 999 / largest with 2 decimals, points
// printed as 0 left out unless zero abundances are kept. More lines or bytes
// than a record holds keep the most intense points (logged).
void BlockPoints::exact_to_record(InputSpectrum* rec, int mz_decimals, const std::string& title) {
  const double largest = largest_exact_;
  if (!(largest > 0) || !std::isfinite(largest) || best_.empty()) return;
  // In the order read (a heap has lost it).
  if (best_is_heap_)
    std::sort(best_.begin(), best_.end(), [](const ExactPoint& a, const ExactPoint& b) { return a.index < b.index; });
  best_is_heap_ = false;
  // The lines one after another, each ended by a NUL; where each begins.
  std::string& text = text_;
  std::vector<size_t>& starts = starts_;
  std::vector<double>& scaled_of = scaled_;
  text.clear();
  starts.clear();
  scaled_of.clear();
  char mz[64], ab[64];
  for (const ExactPoint& p : best_) {
    // y x 999 / largest, as written: y x (999 / largest) can round the other
    // way at the second decimal.
    const double scaled = p.y > 0 ? p.y * kNominalScale / largest : 0.0;
    const int nm = format_trimmed(mz, p.x, mz_decimals);
    const int na = format_trimmed(ab, scaled, 2);
    if (nm <= 0 || na <= 0) continue;
    if (!rules_.keep_zero && na == 1 && ab[0] == '0') continue;
    starts.push_back(text.size());
    scaled_of.push_back(scaled);
    text.append(mz, static_cast<size_t>(nm));
    text += '\t';
    text.append(ab, static_cast<size_t>(na));
    text += '\0';
  }
  if (starts.empty()) return;
  size_t bytes = text.size() + 1;
  const bool dropped = exact_points_ > static_cast<int64_t>(best_.size());
  if (dropped || bytes > static_cast<size_t>(kMaxAccuratePeakText) - 4) {
    // The most intense lines that fit, in their order.
    const size_t lines = starts.size();
    std::vector<size_t> order(lines);
    for (size_t i = 0; i < lines; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scaled_of[a] > scaled_of[b]; });
    auto line_length = [&](size_t i) { return (i + 1 < lines ? starts[i + 1] : text.size()) - starts[i]; };
    size_t keep = 0;
    bytes = 1;
    while (keep < lines && bytes + line_length(order[keep]) <= static_cast<size_t>(kMaxAccuratePeakText) - 4)
      bytes += line_length(order[keep++]);
    order.resize(keep);
    std::sort(order.begin(), order.end());
    std::string kept;
    kept.reserve(bytes);
    for (size_t i : order) kept.append(text, starts[i], line_length(i));
    text.swap(kept);
    const size_t before = dropped ? static_cast<size_t>(exact_points_) : lines;
    log_message(2, "JCAMP-DX: \"%.80s\" has %zu exact peaks; the %zu most intense are kept\n", title.c_str(), before,
                keep);
  }
  AccuratePeakText* acc = accurate_peak_text_alloc(static_cast<int32_t>(bytes));
  if (!acc) return;
  acc->nLength = static_cast<int32_t>(bytes);
  std::memcpy(acc->achText, text.data(), text.size());
  acc->achText[text.size()] = '\0';
  std::free(rec->pAccPeaks);
  rec->pAccPeaks = acc;
}

}  // namespace jcamp_detail
