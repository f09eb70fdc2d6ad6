/*
 * Checks how peaks become the text record of a spectrum and how nominal peak lists are scaled. For
 * the text record, build() feeds the peaks to an AccuratePeakBuilder, finishes it into a record
 * and splits that record back into lines, so the tests can compare plain strings for merging,
 * scaling, decimals, input order and the size limits. For nominal lists, normalize() runs
 * normalize_peak_list on its own copy of the items and returns pairs of m/z and final abundance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/peak_list.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;

using Record = InputSpectrumHolder;

// The m/z is kept as text because the record repeats the caller's digits. The annotation is only a
// pointer, so its string must live until build() returns; null means no annotation, which differs
// from an empty one.
struct Peak {
  std::string mz;
  double abundance;
  const char* ann = nullptr;
};

// Without a record, lines stays empty and record_bytes stays 0.
struct Built {
  AccurateTextResult res;
  std::vector<std::string> lines;
  int record_bytes = 0;  // length word included
};

// Each m/z goes in twice, as text and as the number parsed from it. The record belongs to the
// local holder, so everything the tests need is copied out before the return.
Built build(const std::vector<Peak>& peaks, const AccurateTextParams& p = {}) {
  Record rec;
  AccuratePeakBuilder b;
  for (const Peak& k : peaks) {
    const int rc = accurate_builder_add(&b, k.mz.c_str(), static_cast<int>(k.mz.size()), std::strtod(k.mz.c_str(), nullptr),
                                        k.abundance, k.ann, k.ann ? static_cast<int>(std::strlen(k.ann)) : -1);
    EXPECT_EQ(rc, 0);
  }
  Built out;
  EXPECT_EQ(accurate_builder_finish(&b, rec.get(), p, &out.res), 0);
  // Freed before the record is read, so the record must not point into the builder's memory.
  accurate_builder_free(&b);
  const AccuratePeakText* acc = rec.get()->pAccPeaks;
  if (acc) {
    // nLength counts the closing NUL too. A record with the single line "41\t999" has 6
    // characters, the NUL of the line and the closing NUL, so nLength is 8 and record_bytes is 12.
    out.record_bytes = 4 + acc->nLength;
    EXPECT_EQ(acc->achText[acc->nLength - 1], '\0');
    const char* t = acc->achText;
    const char* end = t + acc->nLength;
    // Each line ends in a NUL and an empty line ends the list; the bound on t stops the walk if
    // that empty line is missing.
    while (t < end && *t) {
      out.lines.emplace_back(t);
      t += std::strlen(t) + 1;
    }
    EXPECT_EQ(t, end - 1);  // the final NUL closes the record exactly
  }
  return out;
}

// Merged peaks add their abundances and keep the text and annotation of the most abundant one:
// 57.07 with 10 and 20 makes 30, equal to the 30 at 58, so both lines read 999. With tenths the
// larger counts instead of the sum, so 5000 beside 9999 and 3000 stays 500. The merge distance
// grows with the m/z: at 1000 it is 1000 / 2^26, about 1.49e-5, so a gap of 1.4e-5 merges and one
// of 2e-5 does not.
TEST(AccuratePeakText, MergesAlmostIdenticalMz) {
  struct Case {
    const char* name;
    std::vector<Peak> peaks;
    bool tenths;
    std::vector<std::string> lines;
    const char* logged;  // null: nothing merged
  } cases[] = {
      {"within 1e-5", {{"100.00001", 50, "a"}, {"100.000015", 30, "b"}}, false, {"100.00001\t999\ta"},
       "Merged 1 peak due to (almost) identical m/z:  (100.00001,100.000015)"},
      {"the more abundant text stays", {{"100.00001", 30}, {"100.000015", 50}}, false, {"100.000015\t999"},
       "Merged 1 peak due to"},
      {"equal texts", {{"57.07", 10}, {"57.07", 20}, {"58", 30}}, false, {"57.07\t999", "58\t999"},
       "Merged 1 peak due to (almost) identical m/z:  57.07"},
      {"within 2^-26 of the m/z", {{"1000.00001", 10}, {"1000.000024", 10}}, false, {"1000.00001\t999"},
       "Merged 1 peak"},
      {"apart by 2e-5", {{"1000.00001", 10}, {"1000.00003", 10}}, false,
       {"1000.00001\t999", "1000.00003\t999"}, nullptr},
      {"57.0701 and 57.0704 stay apart", {{"57.0701", 10}, {"57.0704", 5}}, false,
       {"57.0701\t999.0", "57.0704\t499.5"}, nullptr},
      {"tenths keep the larger", {{"100.00001", 9999}, {"100.000015", 3000}, {"200", 5000}}, true,
       {"100.00001\t999", "200\t500"}, "Merged 1 peak"},
      {"chain of three", {{"300.000001", 1}, {"300.000002", 1}, {"300.000003", 1}}, false,
       {"300.000001\t999"}, "Merged 2 peaks due to"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a "Merged" line from an earlier case cannot satisfy or
    // spoil this one.
    LogCapture log(5);
    AccurateTextParams p;
    p.bTenthsAsked = c.tenths;
    const Built b = build(c.peaks, p);
    EXPECT_EQ(b.lines, c.lines) << c.name;
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << "\n" << log.text();
    } else {
      EXPECT_EQ(log.text().find("Merged"), std::string::npos) << c.name;
    }
  }
}

TEST(AccuratePeakText, SumOfMergedAbundances) {
  // 50 + 30 merged against 100: 80 of 100.
  const Built b = build({{"100.00001", 50}, {"100.000015", 30}, {"150", 100}});
  // 80 * 999 / 100 = 799.2. One line that needs a decimal gives it to all lines, hence 999.0.
  EXPECT_EQ(b.lines, (std::vector<std::string>{"100.00001\t799.2", "150\t999.0"}));
}

// The option sets the tables below use.
struct OptionSets {
  // Each set turns on one switch and leaves the others at their defaults.
  AccurateTextParams tenths, given, keep;
  OptionSets() {
    tenths.bTenthsAsked = true;
    given.bAbundAsGiven = true;
    keep.bKeepZero = true;
  }
};

// The largest abundance becomes 999 and the list shares one number of decimals, the fewest that
// show every value: 12.3 and 1.23 behind 999 and 500 turn the first line into 999.00. On the
// tenths scale values are divided by 10 instead: 1234 beside 10000 gives 123.4, where scaling to
// 999 would give 123.3. A largest value of 9998 is too low for that scale, so 5000 becomes 5000 *
// 999 / 9998 = 499.6.
TEST(AccuratePeakText, ScalingAndPrecision) {
  struct Case {
    const char* name;
    std::vector<Peak> peaks;
    AccurateTextParams p;
    std::vector<std::string> lines;
  };
  const OptionSets o;
  const Case cases[] = {
      {"to 999", {{"41", 200}, {"42", 100}}, {}, {"41\t999.0", "42\t499.5"}},
      {"tenths at 9999", {{"41", 9999}, {"42", 5000}}, o.tenths, {"41\t999", "42\t500"}},
      {"tenths at 10000", {{"41", 10000}, {"42", 1234}}, o.tenths, {"41\t999.0", "42\t123.4"}},
      {"tenths not at 9998", {{"41", 9998}, {"42", 5000}}, o.tenths, {"41\t999.0", "42\t499.6"}},
      {"as given", {{"41", 12.5}, {"42", 3}}, o.given, {"41\t12.5", "42\t3.0"}},
      {"0.005 prints as 0.01", {{"41", 100000}, {"42", 0.5}}, {}, {"41\t999.00", "42\t0.01"}},
      {"below 0.005 is left out", {{"41", 100000}, {"42", 0.4}}, {}, {"41\t999"}},
      {"below 0.005 kept as 0", {{"41", 100000}, {"42", 0.4}}, o.keep, {"41\t999", "42\t0"}},
      {"decimals needed late",
       {{"41", 999}, {"42", 500}, {"43", 12.3}, {"44", 1.23}},
       {},
       {"41\t999.00", "42\t500.00", "43\t12.30", "44\t1.23"}},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.peaks, c.p).lines, c.lines) << c.name;
}

TEST(AccuratePeakText, AbundanceTextsMatchPrintf) {
  // Abundances taken as given, with hundredths: every line must read as
  // "%.2f" of the value prints it.
  const double values[] = {0.01, 0.05, 0.99, 1.0, 1.01, 9.99, 10.1, 123.45, 999.99, 1000.05, 65535.27,
                           123456789.12, 9999999999999.99, 1e14 + 0.03, 5e15, 1e20};
  std::vector<Peak> peaks;
  char mz[32];
  int i = 0;
  for (double v : values) {
    // Whole m/z from 100 up are too far apart to merge and already in order, so line k belongs to
    // peak k.
    std::snprintf(mz, sizeof mz, "%d", 100 + i++);
    peaks.push_back({mz, v});
  }
  AccurateTextParams p;
  p.bAbundAsGiven = true;
  const Built b = build(peaks, p);
  // The loop below indexes both lists by k, so a different length must end the test here.
  ASSERT_EQ(b.lines.size(), peaks.size());
  for (size_t k = 0; k < peaks.size(); ++k) {
    char want[400];
    // The value is rounded half up to hundredths before printing, so that printf does not decide
    // the ties. The value 0.01 makes the whole list use two decimals.
    std::snprintf(want, sizeof want, "%s\t%.2f", peaks[k].mz.c_str(), std::floor(peaks[k].abundance * 100.0 + 0.5) / 100.0);
    EXPECT_EQ(b.lines[k], want);
  }
}

// Lists in m/z order with nothing to merge take a shorter way than the
// others; the same peaks given in falling m/z order (which must be sorted)
// give the same record.
TEST(AccuratePeakText, InputOrderDoesNotMatter) {
  struct Case {
    const char* name;
    std::vector<Peak> peaks;
    AccurateTextParams p;
  };
  const OptionSets o;
  AccurateTextParams two_decimals;
  two_decimals.nDecimalIndex = 2;
  const Case cases[] = {
      {"whole numbers", {{"41", 999}, {"43", 120}, {"57", 1}, {"105", 0}}, {}},
      {"zeros kept", {{"41", 999}, {"43", 0}, {"57", 0.001}}, o.keep},
      {"tenths", {{"41", 10000}, {"42", 1234}, {"50", 7}}, o.tenths},
      {"hundredths", {{"48.5869", 3842.5}, {"75.2802", 2066.19}, {"135.4750", 10000}}, {}},
      {"decimals needed late", {{"41", 999}, {"42", 0}, {"43", 12.3}, {"44", 1.23}, {"45", 7}}, o.keep},
      {"as given", {{"41", 12.5}, {"42", 3}, {"43", 1234.5}}, o.given},
      {"annotations", {{"48.5", 3842.5, "C19H6O2+/-3.4ppm"}, {"75.25", 2066, ""}, {"135.4750", 10000}}, {}},
      {"rounded texts", {{"48.58691", 50}, {"75.2", 20}, {"135.475", 100}}, two_decimals},
      {"just too far apart to merge", {{"100", 50}, {"100.00002", 30}, {"200", 100}}, {}},
      {"m/z where the keys no longer rise with the m/z", {{"9000000.5", 50}, {"9000001", 100}}, {}},
      {"large abundances as given", {{"41", 5e15}, {"42", 1e20}}, o.given},
  };
  for (const Case& c : cases) {
    const Built in_order = build(c.peaks, c.p);
    // The cases are listed with m/z rising, so the reversed copy is the falling order.
    const Built falling = build(std::vector<Peak>(c.peaks.rbegin(), c.peaks.rend()), c.p);
    // Two empty results would also be equal and prove nothing.
    EXPECT_FALSE(in_order.lines.empty()) << c.name;
    EXPECT_EQ(in_order.lines, falling.lines) << c.name;
    EXPECT_EQ(in_order.res.nLines, falling.res.nLines) << c.name;
    EXPECT_EQ(in_order.res.bPlainText, falling.res.bPlainText) << c.name;
    // Shows that the case had nothing to merge, including 100 and 100.00002, which lie 2e-5 apart.
    EXPECT_EQ(in_order.res.nMerged, 0) << c.name;
  }
}

TEST(AccuratePeakText, BudgetCut) {
  // 3000 peaks with 60-character annotations: about 222,000 bytes by the
  // estimate; the most abundant are kept within 140,000 bytes.
  const std::string ann(60, 'a');
  std::vector<Peak> peaks;
  char mz[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(mz, sizeof mz, "%d.125", 100 + i);
    // The m/z text is copied into the peak, so the buffer can be reused; all peaks share the one
    // annotation string, which outlives the build.
    peaks.push_back({mz, static_cast<double>(i + 1), ann.c_str()});
  }
  LogCapture log(5);
  const Built b = build(peaks);
  // An entry takes about 75 bytes, so some 1,870 lines are expected. Stopping here also protects
  // front() and back() below from an empty list.
  ASSERT_GT(b.lines.size(), 1000u);
  ASSERT_LT(b.lines.size(), 3000u);
  EXPECT_LE(b.record_bytes, kMaxAccuratePeakText);
  // Abundance rises with the m/z, so the cut takes peaks from the low end. If 2000 were kept, the
  // first line would be 1100.125 and the largest removed abundance 1000, which is 33.333% of 3000.
  const int kept = static_cast<int>(b.lines.size());
  EXPECT_EQ(b.res.nRemoved, 3000 - kept);
  // Survivors are the most abundant, in m/z order.
  std::snprintf(mz, sizeof mz, "%d.125\t", 100 + 3000 - kept);
  EXPECT_EQ(b.lines.front().rfind(mz, 0), 0u) << b.lines.front();
  EXPECT_EQ(b.lines.back().rfind("3099.125\t999", 0), 0u) << b.lines.back();
  // The abundances are 1, 2, 3 and so on, so the number of removed peaks is also the largest
  // removed abundance.
  const double removed = 3000 - kept;
  EXPECT_NEAR(b.res.dIntensityThreshold, removed * 100.0 / 3000.0, 1e-9);
  char msg[200];
  std::snprintf(msg, sizeof msg, "Removed %d peaks of 3000 to make spectrum size below 140000 bytes. Max removed "
                "intensity = %g (%.3f%%)", 3000 - kept, removed, removed * 100.0 / 3000.0);
  EXPECT_NE(log.text().find(msg), std::string::npos) << log.text();
}

TEST(AccuratePeakText, ExactSizeStaysWithinTheRecordLimit) {
  // Abundance texts of six characters and annotation tabs exceed the
  // per-entry estimate of 7 bytes; the record must still fit.
  const std::string ann(40, 'x');
  std::vector<Peak> peaks;
  char mz[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(mz, sizeof mz, "%d.5", 100 + i);
    // The fractions make the scaled values need hundredths, such as 999.00. A line with a
    // six-character m/z then takes 6 + 1 + 6 + 1 + 40 + 1 = 55 bytes, while the estimate is 6 + 40
    // + 7 = 53.
    peaks.push_back({mz, 1000.0 + (i % 7) * 0.37 + i, ann.c_str()});
  }
  const Built b = build(peaks);
  EXPECT_LE(b.record_bytes, kMaxAccuratePeakText);
  // The cut must not go much further than needed either.
  EXPECT_GT(b.record_bytes, kMaxAccuratePeakText - 1000);
  EXPECT_GT(b.res.nRemoved, 0);
}

// Here the number of lines forces the cut, not the size: by the estimate of 7 bytes beside the m/z
// text, the 10001 entries come to about 121,000 bytes. The log line still speaks of the byte
// limit.
TEST(AccuratePeakText, AtMost10000Lines) {
  std::vector<Peak> peaks;
  char mz[32];
  for (int i = 0; i < 10001; ++i) {
    std::snprintf(mz, sizeof mz, "%.3f", 1.0 + i * 0.001);  // 1.000 .. 11.000, five or six characters
    peaks.push_back({mz, static_cast<double>(i < 10000 ? 100 : 1)});
  }
  LogCapture log(5);
  const Built b = build(peaks);
  EXPECT_EQ(b.lines.size(), 10000u);
  EXPECT_EQ(b.res.nRemoved, 1);
  // The decimals come from the surviving peaks. The removed one would scale to 9.99 and put two
  // decimals on every line.
  EXPECT_EQ(b.lines.back(), "10.999\t999");  // the weakest (11.000) went
  EXPECT_NE(log.text().find("Removed 1 peak of 10001 to make spectrum size below 140000 bytes. Max removed "
                            "intensity = 1 (1.000%)"),
            std::string::npos)
      << log.text();
}

// An empty result is not an error: finish returns 0 and leaves the record's pointer null. The same
// builder takes a peak and is finished again after an empty finish.
TEST(AccuratePeakText, NothingToBuild) {
  Record rec;
  AccuratePeakBuilder b;
  AccurateTextResult r;
  EXPECT_EQ(accurate_builder_finish(&b, rec.get(), {}, &r), 0);
  EXPECT_EQ(r.nLines, 0);
  EXPECT_EQ(rec.get()->pAccPeaks, nullptr);
  // Only zero abundances, not kept: no record.
  ASSERT_EQ(accurate_builder_add(&b, "41", 2, 41.0, 0.0, nullptr, -1), 0);
  EXPECT_EQ(accurate_builder_finish(&b, rec.get(), {}, &r), 0);
  EXPECT_EQ(rec.get()->pAccPeaks, nullptr);
  accurate_builder_free(&b);
}

// The pool of m/z texts and annotations keeps int offsets: a list whose texts
// would pass its limit is refused with a log line instead of overflowing the
// offsets (a builder that already holds nearly 2 GiB is simulated).
TEST(AccuratePeakText, PoolLimitRefusesTheList) {
  LogCapture log(1);
  AccuratePeakBuilder b;
  // The 7 bytes of "41.0" and "ann" alone would carry an int offset past INT_MAX: 2147483643 + 7 =
  // 2147483650.
  b.nPoolUsed = INT_MAX - 4;
  b.nPoolCapacity = INT_MAX - 4;
  EXPECT_EQ(accurate_builder_add(&b, "41.0", 4, 41.0, 10.0, "ann", 3), -1);
  EXPECT_EQ(b.nEntries, 0);
  // The refusal comes before any memory is allocated.
  EXPECT_EQ(b.pPool, nullptr);
  // The counters claim bytes that no pool holds, so they go back to 0 before the builder is freed.
  b.nPoolUsed = b.nPoolCapacity = 0;
  accurate_builder_free(&b);
  EXPECT_NE(log.text().find("Peak texts longer than 1073741824 bytes in one peak list; the spectrum is refused"),
            std::string::npos);
}

// ---- nominal normalisation ---------------------------------------------------------

using Items = std::vector<PeakWorkItem>;
using Peaks = std::vector<std::pair<int, int>>;

// normalize_peak_list works in place and returns how many leading items hold the result. Taking
// the items by value leaves the caller's list unchanged for the next case.
Peaks normalize(Items items, int max, double cut, bool keep_zero, bool sum, bool tenths) {
  const int n = normalize_peak_list(items.data(), static_cast<int>(items.size()), max, cut, keep_zero, sum, tenths);
  Peaks out;
  for (int i = 0; i < n; ++i) out.emplace_back(items[static_cast<size_t>(i)].mz, items[static_cast<size_t>(i)].nFinal);
  return out;
}

// The entry with m/z 0 is ignored although its 500 is the largest, so 200 sets the scale. The two
// peaks at 57 count as the larger, 100 * 999 / 200 = 499.5, rounded to 500, or as the sum, 150 *
// 999 / 200 = 749.25, rounded to 749. The cut is a share of the largest: 10 of 200 is 5%, so 43
// falls below 10%.
TEST(NormalizePeakList, Modes) {
  const Items base{{57, 0, 100}, {41, 0, 200}, {57, 0, 50}, {43, 0, 10}, {0, 0, 500}, {44, 0, 0}};
  struct Case {
    const char* name;
    int max;
    double cut;
    bool keep_zero, sum, tenths;
    Peaks want;
  } cases[] = {
      {"max", 999, 0, false, false, false, {{41, 999}, {43, 50}, {57, 500}}},
      {"max keep zero", 999, 0, true, false, false, {{41, 999}, {43, 50}, {44, 0}, {57, 500}}},
      {"sum", 999, 0, false, true, false, {{41, 999}, {43, 50}, {57, 749}}},
      {"cut 10%", 999, 0.1, false, false, false, {{41, 999}, {57, 500}}},
      {"max 100", 100, 0, false, false, false, {{41, 100}, {43, 5}, {57, 50}}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(base, c.max, c.cut, c.keep_zero, c.sum, c.tenths), c.want) << c.name;
}

// Lists with m/z rising, with runs of equal m/z out of abundance order and
// with m/z falling are sorted in different ways; the result must not depend
// on the order the peaks come in.
TEST(NormalizePeakList, InputOrderDoesNotMatter) {
  const Items lists[] = {
      {{41, 0, 200}, {43, 0, 10}, {57, 0, 100}, {58, 0, 0}},
      {{41, 0, 200}, {43, 0, 10}, {43, 0, 30}, {43, 0, 20}, {57, 0, 100}, {57, 0, 0.004}, {57, 0, 150}},
      {{57, 0, 100}, {41, 0, 200}, {57, 0, 50}, {43, 0, 10}, {44, 0, 0}, {43, 0, 10}},
      // A long run of one m/z with rising abundances, behind a short run out
      // of order: more moves than the insertion sort is allowed.
      [] {
        Items v{{41, 0, 5}, {43, 0, 1}, {43, 0, 2}};
        // The sorted order has abundance falling within one m/z, so this run must be turned round
        // completely, which takes 400 * 399 / 2 = 79,800 moves by insertion.
        for (int i = 1; i <= 400; ++i) v.push_back({100, 0, static_cast<double>(i)});
        v.push_back({120, 0, 7});
        return v;
      }(),
  };
  // The order the reference list is put in: m/z rising, and the most abundant first among equal
  // m/z.
  const auto sorted = [](Items v) {
    std::sort(v.begin(), v.end(), [](const PeakWorkItem& a, const PeakWorkItem& b) {
      return a.mz != b.mz ? a.mz < b.mz : a.abundance > b.abundance;
    });
    return v;
  };
  for (const Items& list : lists) {
    for (const bool sum : {false, true}) {
      for (const bool keep_zero : {false, true}) {
        const Peaks want = normalize(sorted(list), 999, 0, keep_zero, sum, false);
        EXPECT_EQ(normalize(list, 999, 0, keep_zero, sum, false), want) << list.size() << sum << keep_zero;
        EXPECT_EQ(normalize(Items(list.rbegin(), list.rend()), 999, 0, keep_zero, sum, false), want)
            << list.size() << sum << keep_zero;
      }
    }
  }
}

// Values are divided by 10 and rounded: 5004 gives 500, and 4 gives 0, which stays only when zeros
// are kept. A negative abundance counts as 0. With a maximum of 100 the usual scaling applies,
// 5004 * 100 / 9999 = 50.05, rounded to 50.
TEST(NormalizePeakList, TenthsScale) {
  const Items items{{41, 0, 9999}, {42, 0, 5004}, {43, 0, 4}, {42, 0, 1000}, {44, 0, -3}};
  EXPECT_EQ(normalize(items, 999, 0, false, false, true), (Peaks{{41, 999}, {42, 500}}));
  EXPECT_EQ(normalize(items, 999, 0, true, false, true), (Peaks{{41, 999}, {42, 500}, {43, 0}, {44, 0}}));
  // Summed after the tenths: merge_peaks_to_tenths keeps the larger of 42 first.
  EXPECT_EQ(normalize(items, 999, 0, false, true, true), (Peaks{{41, 999}, {42, 500}}));
  // A maximum other than 999 ignores the tenths scale.
  EXPECT_EQ(normalize(items, 100, 0, false, false, true), (Peaks{{41, 100}, {42, 50}}));
}

// 14 and 15 become 1 and 2, and the larger stands for m/z 41. Both 9990 and 9989 round to 999, the
// m/z 0 entry goes, and -2 is kept as 0. The result comes back in m/z order.
TEST(NormalizePeakList, MergeToTenths) {
  Items items{{42, 0, 9990}, {0, 0, 1}, {41, 0, 14}, {41, 0, 15}, {43, 0, -2}, {44, 0, 9989}};
  const int n = merge_peaks_to_tenths(items.data(), static_cast<int>(items.size()));
  ASSERT_EQ(n, 4);
  const Peaks want{{41, 2}, {42, 999}, {43, 0}, {44, 999}};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(static_cast<int>(items[static_cast<size_t>(i)].mz), want[static_cast<size_t>(i)].first);
    EXPECT_EQ(items[static_cast<size_t>(i)].nFinal, want[static_cast<size_t>(i)].second);
  }
}

// Without a positive abundance at a usable m/z there is nothing to scale by, so the result is
// empty even when zeros are to be kept.
TEST(NormalizePeakList, NothingUsable) {
  EXPECT_TRUE(normalize({{41, 0, 0}, {42, 0, -1}}, 999, 0, false, false, false).empty());
  EXPECT_TRUE(normalize({{41, 0, 0}}, 999, 0, true, true, false).empty());  // the largest sum must be above 0
  EXPECT_TRUE(normalize({{0, 0, 100}}, 999, 0, false, false, false).empty());
  EXPECT_TRUE(normalize({}, 999, 0, false, false, false).empty());
}

// Of 2500 peaks the 2000 most abundant stay, 501 to 2500. Scaled, 500 gives 199.8 and 501 gives
// 200.2, so a ranking by the rounded values could not tell which of them to drop.
TEST(NormalizePeakList, Top2000RanksTiesByTheUnroundedAbundance) {
  Items items;
  for (int i = 1; i <= 2500; ++i) items.push_back({static_cast<uint32_t>(i), 0, static_cast<double>(i)});
  const Peaks p = normalize(items, 999, 0, false, false, false);
  ASSERT_EQ(p.size(), 2000u);
  EXPECT_EQ(p.front().first, 501);  // 500 and 501 both scale to 200
}

}  // namespace
