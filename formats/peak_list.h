// Peak lists in text: the m/z-abundance pairs that end every text spectrum,
// optionally with a quoted annotation per peak. parse_peak_list_text reads a
// list from a LineSource into the record's nominal peak table (integer m/z,
// abundances scaled to 999, at most 2000 peaks) and, when asked, into an
// accurate-m/z text record that keeps every m/z as written, its abundance and
// its annotation. normalize_peak_list is the shared normaliser of nominal
// tables: cut, rescale, merge equal m/z, keep the 2000 most abundant.
//
// The m/z multiplier passed to these routines is the factor itself (1.0
// leaves m/z unchanged), never the stored "factor minus 1" of the settings.
#pragma once

#include <cstdint>

#include "core/line_source.h"
#include "core/mass_keys.h"
#include "core/spectrum_records.h"
#include "formats/small_copy.h"

// ---- limits -----------------------------------------------------------------
// Declared peak count that means "not declared" (also the largest initial
// size of the working array).
inline constexpr int kPeaksNotDeclared = 65471;
// A declared count above this (or below 0) is refused and treated as not
// declared.
inline constexpr int kMaxDeclaredPeaks = 200000;
// Longest peak line kept (longer lines are cut).
inline constexpr int kMaxPeakLine = 10000;
// Most peak lines of an accurate-m/z text record.
inline constexpr int kMaxAccuratePeaks = 10000;

// ---- working peak array -----------------------------------------------------
struct PeakWorkItem {
  uint32_t mz;        // nominal m/z after the multiplier and addend
  int32_t nFinal;     // final abundance after normalisation
  double abundance;   // abundance while parsing and normalising
};

// ---- pair classes -----------------------------------------------------------
enum PairClass : int {
  kPairNone = 0,       // anything else (no pair)
  kPairValid = 1,      // m/z at least 1 and an abundance
  kPairMzBelow1 = 252, // 0 < m/z < 1 with a non-zero abundance
  kPairMzZero = 253,   // m/z 0 with a non-zero abundance
  kPairZero = 254,     // the two single characters "0" and "0"
  kPairEmpty = 255,    // nothing left on the line
};

// Where the parts of a pair lie in the text.
struct PairSpans {
  const char* pMz = nullptr;     // m/z text
  int nMzLen = 0;
  const char* pAbund = nullptr;  // abundance text
  int nAbundLen = 0;
  const char* pEnd = nullptr;    // first character after the abundance
  int nMzFraction = -1;          // digits after the point of the m/z (-1: an exponent follows)
  int nAbundFraction = -1;       // the same for the abundance
};

// Reads one pair from text: leading delimiters are skipped, then an m/z
// number, at least one delimiter and an abundance number. Numbers are plain
// decimals (sign, digits, point, exponent); "inf", "nan", hexadecimal forms
// and values out of the double range are no numbers. A negative abundance is
// a valid pair (it is stored as 0).
int parse_mz_abundance_pair(const char* text, const char* delimiters, double* mz, double* abundance,
                            PairSpans* spans);

// Digits after the decimal point (*length) and the significant ones
// (*decimals, trailing zeros not counted) of the first length characters of
// text (0: up to the NUL). Returns 0, or 1 when the text is not a number
// (both outputs 254).
int count_decimal_places(const char* text, int length, int* out_length, int* out_decimals);
// The same after removing leading and trailing white space.
int count_decimal_places_trimmed(const char* text, int length, int* out_length, int* out_decimals);
// Widens the running maximum and minimum length and the maximum decimal
// count by one text's values (254 values are ignored).
inline void update_decimal_places_range(int length, int decimals, int* max_length, int* min_length,
                                        int* max_decimals) {
  if (length == 254 || decimals == 254) return;
  if (max_length && length > *max_length) *max_length = length;
  if (min_length && length < *min_length) *min_length = length;
  if (max_decimals && decimals > *max_decimals) *max_decimals = decimals;
}

// floor(a), or floor(a) + 1 when a lies within tolerance of floor(a) + 1.
double round_near_integer(double a, double tolerance);
// a rounded half up to `decimals` places (0-7) with a relative tolerance of
// 2^-48, so that 0.125 written as text rounds to 0.13.
double round_half_up_decimals(double a, int decimals);

// Reads one line of at most kMaxPeakLine characters into buffer (at least
// kMaxPeakLine + 1 bytes): printable ASCII stays, tabs and other white space
// become blanks, the line end is dropped, every other byte is dropped and
// counted in g_anIgnoredChars. Returns the length, or -1 at the end.
int read_peak_line(char* buffer, LineSource* src);

// ---- normalisation ----------------------------------------------------------
// Cut (cut_fraction > 0 drops peaks below that fraction of the largest),
// rescale to max_abundance, merge equal m/z (summed, or the largest kept),
// keep the 2000 most abundant. Entries with m/z 0 or a non-finite abundance
// are dropped. The result (at most 2000 entries) is sorted by m/z; each
// entry's nFinal holds its abundance. Returns the new count.
int normalize_peak_list(PeakWorkItem* items, int count, int max_abundance, double cut_fraction, bool keep_zero,
                        bool sum_equal_mz, bool tenths_scale);
// Sorts by m/z, drops entries with m/z 0, keeps the larger abundance of equal
// m/z, and turns each abundance x into floor(x / 10 + 0.5) for 0 <= x < 9990,
// 999 for x >= 9990 and 0 for negative x (also stored in nFinal).
int merge_peaks_to_tenths(PeakWorkItem* items, int count);

// ---- accurate-m/z text record -----------------------------------------------
struct AccuratePeakEntry {
  double dMz;        // value of the m/z text
  double dAbund;     // abundance as read
  double dScaled;    // scaled abundance (hundredths of the printed value), set when finishing
  MassKey uKey;      // mass_to_key of the m/z (0 for m/z <= 0.5), set when finishing if needed
  int32_t nText;     // offset of the m/z text in the pool
  int32_t nTextLen;
  int32_t nAnn;      // offset of the annotation in the pool, -1 none
  int32_t nAnnLen;
};

// Collects the peaks of one list; owned arrays, released by
// accurate_builder_free.
struct AccuratePeakBuilder {
  AccuratePeakEntry* pEntries = nullptr;
  int nEntries = 0;
  int nCapacity = 0;
  char* pPool = nullptr;     // m/z texts and annotations, each NUL-ended
  int nPoolUsed = 0;
  int nPoolCapacity = 0;
  bool bAnyAnnotation = false;
  int nMaxDecimals = 0;      // largest significant decimal count of the m/z texts
  int nMaxLength = 0;        // largest written decimal count
  int nMinLength = 254;      // smallest written decimal count
  double dLargest = 0.0;     // largest abundance added (compared as std::max does)
};

struct AccurateTextParams {
  int nDecimalIndex = -1;     // decimals the m/z texts may keep (negative: any)
  bool bTenthsAsked = false;  // the caller asked for the tenths scale
  bool bAllIntegral = true;   // every abundance read was a whole number
  bool bAbundAsGiven = false; // abundances printed as given (times 1)
  bool bKeepZero = false;     // peaks printed as 0 are kept
};

struct AccurateTextResult {
  int nLines = 0;                 // lines written (0: no record built)
  double dIntensityThreshold = 0; // largest removed abundance, percent of the largest
  bool bPlainText = false;        // no annotation, no decimals in m/z or abundances
  int nRemoved = 0;               // peaks removed to fit the budgets
  int nMerged = 0;                // peaks merged into a neighbour
};

// Appends one peak: its m/z text (len characters), value, abundance and
// annotation (ann null: none; an empty annotation is still an annotation).
// Returns 0, or -1 when memory runs out.
int accurate_builder_add(AccuratePeakBuilder* b, const char* mz_text, int len, double mz, double abundance,
                         const char* ann, int ann_len);
// The same for an m/z text whose decimals the caller has counted already
// (as count_decimal_places gives them; 254 for a text that is no plain
// decimal).
// Inline: it runs for every peak read.
inline int accurate_builder_add_counted(AccuratePeakBuilder* b, const char* mz_text, int len, int written_decimals,
                                        int significant_decimals, double mz, double abundance, const char* ann,
                                        int ann_len);
// Builds the record from the collected peaks and replaces rec->pAccPeaks
// with it (the old record is freed). Nothing changes when no peak is left.
// Returns -1 when memory runs out, else 0.
int accurate_builder_finish(AccuratePeakBuilder* b, InputSpectrum* rec, const AccurateTextParams& p,
                            AccurateTextResult* out);
void accurate_builder_free(AccuratePeakBuilder* b);

// Bytes the pool keeps past its last text (finishing copies texts in whole
// 16-byte blocks).
inline constexpr int kAccuratePoolSlack = 16;
// The slow part of accurate_builder_add_counted: room for a pool of `used`
// bytes in all (and the slack) and for one more entry. Returns false when
// memory runs out or the pool would pass its limit (logged).
bool accurate_builder_make_room(AccuratePeakBuilder* b, int64_t used);

inline int accurate_builder_add_counted(AccuratePeakBuilder* b, const char* mz_text, int len, int written_decimals,
                                        int significant_decimals, double mz, double abundance, const char* ann,
                                        int ann_len) {
  if (!b || !mz_text || len < 0) return -1;
  if (!ann) ann_len = -1;
  const int64_t need = int64_t{len} + 1 + (ann_len >= 0 ? int64_t{ann_len} + 1 : 0);
  const int64_t used = int64_t{b->nPoolUsed} + need;
  // Within the capacity the pool limit holds too (the capacity never
  // passes it by more than the slack).
  if (used + kAccuratePoolSlack > b->nPoolCapacity || b->nEntries == b->nCapacity) {
    if (!accurate_builder_make_room(b, used)) return -1;
  }
  // The fields in locals: the text copies below could otherwise make the
  // compiler read them again.
  char* const pool = b->pPool;
  int at = b->nPoolUsed;
  const int index = b->nEntries;
  AccuratePeakEntry& e = b->pEntries[index];
  e.dMz = mz;
  e.dAbund = abundance;
  e.nText = at;
  e.nTextLen = len;
  copy_small(pool + at, mz_text, static_cast<size_t>(len));
  pool[at + len] = '\0';
  at += len + 1;
  if (ann_len >= 0) {
    e.nAnn = at;
    e.nAnnLen = ann_len;
    copy_small(pool + at, ann, static_cast<size_t>(ann_len));
    pool[at + ann_len] = '\0';
    at += ann_len + 1;
    b->bAnyAnnotation = true;
  } else {
    e.nAnn = -1;
    e.nAnnLen = 0;
  }
  b->nPoolUsed = at;
  b->nEntries = index + 1;
  update_decimal_places_range(written_decimals, significant_decimals, &b->nMaxLength, &b->nMinLength,
                              &b->nMaxDecimals);
  if (b->dLargest < abundance) b->dLargest = abundance;  // as std::max
  return 0;
}

// ---- the list parser ------------------------------------------------------------
enum PeakListMode : int {
  kPeakModeMsp = 1,     // MSP peak lines
  kPeakModeJcamp = 4,   // JCAMP-style lists: a label line ends the list
  kPeakModeSdfItem = 6, // SDFile data item: an empty line ends the list
};

struct PeakListOptions {
  int nDecimals = -1;            // m/z decimals option (negative: none)
  bool bKeepZeroAbund = false;   // peaks of abundance 0 are kept
  bool bAbundAsGiven = false;    // the text record keeps abundances as given
  bool bKeepMzTexts = false;     // build the accurate-m/z text record
  bool bAcceptLeadingZero = false;  // a first pair "0 0" is a (zero) peak
  bool bTenthsScale = false;     // abundances up to 9999/10000 are tenths of 999
};

struct PeakListResult {
  double dIntensityThreshold = 0;  // percent of the largest abundance cut from the text record
  int nReaderState = 2;            // modes 6 and stop-at-blank: 3 blank line, 5 "$$$$", 2 otherwise
  bool bAllIntegral = true;        // every abundance was a whole number
  int nMaxMzDecimals = 0;          // largest significant m/z decimal count of the kept texts
  bool bPlainText = false;         // the text record holds no decimals and no annotations
  int nPairs = 0;                  // pairs read
};

// Reads a peak list. On entry rec->nPeaks holds the declared count (the
// number of pairs to read; kPeaksNotDeclared when none). mz_decimal_places is
// the record's m/z decimal places plus 1 (0: not given). Returns the number
// of peaks stored in the record (0 on failure); the record always receives a
// consistent peak table.
int parse_peak_list_text(InputSpectrum* rec, bool stop_at_blank, LineSource* src, double mz_multiplier,
                         double mz_addend, int mode, const PeakListOptions& opt, int mz_decimal_places,
                         PeakListResult* result);

// The SDFile data-item reader's entry (mode 6); peak_options is a
// PeakListOptions (null: defaults). *max_intensity receives the intensity
// threshold used (percent, 0 when nothing was cut).
int read_sdf_peak_list(InputSpectrum* in, LineSource* src, int max_peaks, double mz_multiplier, double mz_addend,
                       const void* peak_options, int mz_decimal_places, int* state, double* max_intensity);

