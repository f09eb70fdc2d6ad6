// What the JCAMP-DX reader keeps between the lines and calls of one input:
// the text of every label of the block, the points of its peak table (as
// the peaks they become) and the version flag. Shared by the line loop
// (jcamp_dx_reader.cpp) and the step that turns a finished block into the
// record (jcamp_dx_record.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/jcamp_dx_points.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/jcamp_labels.h"

namespace jcamp_detail {

// Label codes of the table (formats/jcamp_labels.h) that the reader acts on.
enum ReaderLabel : int {
  kLabTitle = 1,
  kLabJcampDx = 2,
  kLabJcampDx2 = 3,
  kLabDataType = 5,
  kLabBlocks = 10,
  kLabXyData = 13,
  kLabPeakTable = 14,
  kLabXyPoints = 15,
  kLabDataTable = 17,
  kLabPage = 19,
  kLabScanNumber = 20,
  kLabEndNtuples = 21,
  kLabNpoints = 22,
  kLabXFactor = 25,
  kLabOrigin = 30,
  kLabOwner = 31,
  kLabSampleDescription = 32,
  kLabCasName = 33,
  kLabNames = 34,
  kLabName = 35,
  kLabMolform = 36,
  kLabCasNo = 37,
  kLabMw = 38,
  kLabMonoisotopicMass = 39,
  kLabBp = 40,
  kLabMp = 41,
  kLabRetentionTime = 42,
  kLabDotRetentionTime = 44,
  kLabLibraryRi = 45,
  kLabUserRi = 46,
  kLabDotRetentionIndex = 47,
  kLabNominalMass = 49,
  kLabSynonym = 51,
  kLabSpecialLinkId = 52,
};

// Reader states besides a label code.
inline constexpr int kStateBeforeTitle = -4;
inline constexpr int kStateSkipping = -5;

// Most pairs one table is read into (an NPOINTS above it is taken as this).
inline constexpr int64_t kMaxPairs = 10000000;
// Longest text kept for one label.
inline constexpr size_t kMaxLabelText = size_t{1} << 22;

struct LabelSlot {
  std::string text;
  bool set = false;
  int appends = 0;  // value lines added
};

struct ReaderState {
  LabelSlot labels[kJcampLabelCount];
  BlockPoints points;           // the current table's points, as peaks
  int64_t values_taken = 0;     // numbers of the current table taken (x, y, x, y ...)
  double pending_x = 0;         // the x waiting for its y
  int64_t declared_pairs = -1;  // the table's NPOINTS (-1: not declared)
  bool peaks_open = false;      // value lines fill the table
  bool overflow_logged = false;
  bool version410 = false;
  int link_code = kJcampLinkKeyCode;  // label holding the link-key value
  std::string line;             // line buffer

  bool has_peaks() const { return values_taken > 0; }
  void clear_labels();
  void clear_label(int code);
  int64_t stored_npoints() const;
  // A new table of the declared number of pairs whose points become peaks
  // by rules.
  void start_peaks(int64_t declared, const PointRules& rules = PointRules());
  // Adds the numbers of a value line; false when something is no number.
  bool take_values(const char* p, const char* end);
  // Stores a label line's value (label_line) or a value line's text.
  void store(int code, std::string& value, bool label_line);
};

ReaderState& state();
void release_state();

// Compares the start of text with prefix as labels are compared (letter case
// and the separators blank, '-', '_', '\\', '/' and tab ignored); *after
// points behind the matched part.
bool matches_prefix(const char* text, const char* prefix, const char** after);

// Turns the finished block into the record; clears the labels (only PAGE and
// SCAN_NUMBER for a page or scan) and the peak table. Returns the number of
// peaks, 0 when none is left.
int finish_block(ReaderState& s, InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* words);

}  // namespace jcamp_detail
