// The points of one JCAMP-DX peak table, kept as the peaks they become while
// the table is read: per nominal m/z the most intense point, and for exact-m/z
// runs the most intense points with their m/z (as many as an accurate-peak
// text can hold). A table of ten million points then takes memory for its
// distinct nominal m/z and 10,000 exact points, not for every point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/spectrum_records.h"

namespace jcamp_detail {

// How the points of a table become peaks; fixed when the table opens.
struct PointRules {
  double x_factor = 1.0;       // the block's XFACTOR (1: none)
  double mz_multiplier = 1.0;  // the run's m/z factor and addend (nominal m/z)
  double mz_addend = 0.0;
  bool exact = false;          // exact-m/z run: the accurate-peak text is made
  bool keep_zero = false;      // zero abundances are kept
};

class BlockPoints {
 public:
  // A new table under rules; what an earlier table left goes (its work
  // space stays for the next table, at most some 800 KB).
  void start(const PointRules& rules);
  // Empties the table and releases its memory.
  void release();
  // One (m/z, intensity) pair as read ('?' gives NaN).
  void add(double x, double y);
  // The peaks into the record: the nominal table on the 999 scale (the 2000
  // most intense when there are more) and, for exact-m/z runs, the
  // accurate-peak text with m/z texts of at most mz_decimals decimals.
  // Returns the number of nominal peaks. A new table is started after it.
  int to_record(InputSpectrum* rec, int mz_decimals, const std::string& title);

 private:
  struct NominalPeak {
    int32_t mz;
    double intensity;
  };
  struct ExactPoint {
    double x, y;
    int64_t index;  // order of reading
  };
  void add_nominal(int32_t mz, double y);
  void compact_far_peaks();
  int nominal_to_record(InputSpectrum* rec, const std::string& title);
  void exact_to_record(InputSpectrum* rec, int mz_decimals, const std::string& title);

  PointRules rules_;
  int64_t pairs_ = 0;
  // Nominal m/z below kNearLimit: the largest intensity by m/z (0: none) and
  // the m/z set in this table; higher m/z as pairs, one per m/z after each
  // compaction.
  std::vector<double> near_;
  std::vector<int32_t> near_used_;
  std::vector<NominalPeak> far_;
  size_t far_compacted_ = 0;
  double largest_nominal_ = 0;
  // Exact-m/z runs: the most intense points (a heap with the weakest at its
  // front once it is full), how many points could be written, the largest
  // intensity of the points from m/z 0.5.
  std::vector<ExactPoint> best_;
  bool best_is_heap_ = false;
  int64_t exact_points_ = 0;
  double largest_exact_ = 0;
  // Work space of to_record, kept for the next table.
  std::vector<NominalPeak> peaks_;
  std::string text_;
  std::vector<size_t> starts_;
  std::vector<double> scaled_;
};

}  // namespace jcamp_detail
