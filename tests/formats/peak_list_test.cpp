/*
 * Checks the reading of mass spectral peak lists, from single pairs and number formats up to whole
 * lists, an SDFile item and lines read from a real file. The whole-list tests go through parse(),
 * which turns a text into a line source, puts the declared count into the record, runs
 * parse_peak_list_text and gathers the peaks, the kept m/z texts and the line left over. Expected
 * integer abundances are scaled so that the largest becomes 999 and are rounded half up. The
 * counters of ignored bytes are global, so the tests that compare them clear them before reading.
 */
#include "formats/peak_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/line_list.h"
#include "core/messages.h"
#include "formats/char_translation.h"
#include "formats/field_tags.h"
#include "formats/sdf_item_value.h"
#include "tests/formats/translating_reader_fixture.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::string_literals;
using Peaks = std::vector<std::pair<int, int>>;

// Only the direct calls of parse_mz_abundance_pair take these sets; the whole-list tests choose
// the kind of list by its mode instead.
constexpr const char* kMspDelims = " ,;:()[]\t}";
constexpr const char* kJcampDelims = " ,;\t";

using Record = InputSpectrumHolder;

// Each line keeps its line feed. When the last one has none, nl is set to the last character, so
// the substring still reaches the end of the text and the next start equals its size, which ends
// the loop.
void fill_list(LineList* list, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    list->add_tail(std::string_view(text).substr(at, nl - at + 1));
    at = nl + 1;
  }
}

// Meant for use after a parse, when nPeaks holds the number of peaks stored and no longer the
// declared count.
Peaks peaks_of(InputSpectrum* in) {
  Peaks p;
  for (uint32_t i = 0; i < in->nPeaks; ++i) p.emplace_back(in->anMz[i], in->anAbund[i]);
  return p;
}

// The kept text is a run of NUL-terminated lines closed by an empty one, and nLength counts all
// those NULs. The loop stops at the empty line or at nLength, whichever comes first, so the 8
// bytes of "41\t999" with its two NULs give one line.
std::vector<std::string> acc_lines(const InputSpectrum* in) {
  std::vector<std::string> out;
  if (!in->pAccPeaks) return out;
  const char* p = in->pAccPeaks->achText;
  const char* end = p + in->pAccPeaks->nLength;
  while (p < end && *p) {
    out.emplace_back(p);
    p += std::strlen(p) + 1;
  }
  return out;
}

// The defaults describe an MSP list without a declared count whose m/z values stay unchanged, so a
// test sets only what it is about. places is the number of decimals plus one, and 0 means that the
// record gives none.
struct Call {
  int declared = kPeaksNotDeclared;
  int mode = kPeakModeMsp;
  PeakListOptions opt;
  double mult = 1.0;
  double add = 0.0;
  int places = 0;
  bool stop_at_blank = false;
};

// n is the number of peaks kept, while res.nPairs counts the pairs read. They differ when pairs
// share a nominal m/z or when the list is cut to its strongest peaks.
struct Parsed {
  int n = 0;
  PeakListResult res;
  Peaks peaks;
  std::vector<std::string> acc;
  std::string next;  // the line the source hands out next ("" at the end)
};

// The caller owns the record, so it can set flags or an old peak text before the parse and look at
// the record afterwards. The list has to outlive the source that reads from it, which is why both
// live in this function.
Parsed parse(Record& rec, const std::string& text, const Call& c) {
  LineList list;
  fill_list(&list, text);
  LineSource src = line_source_from_list(&list);
  // nPeaks carries the declared count into the parser and the stored count out of it, so it must
  // be set before the call. A negative count wraps here: -5 becomes 4294967291, yet the parser's
  // message is expected to show -5 again.
  rec->nPeaks = static_cast<uint32_t>(c.declared);
  Parsed out;
  out.n = parse_peak_list_text(rec.get(), c.stop_at_blank, &src, c.mult, c.add, c.mode, c.opt, c.places, &out.res);
  out.peaks = peaks_of(rec.get());
  out.acc = acc_lines(rec.get());
  char line[256];
  // Reading one more line from the same source shows where the parser stopped: a line it only
  // looked at must come out again, and one it consumed must not.
  if (read_source_line(line, sizeof line, &src)) out.next = line;
  return out;
}

Parsed parse(const std::string& text, const Call& c = {}) {
  Record rec;
  return parse(rec, text, c);
}

// ---- pairs, numbers, lines ----------------------------------------------------

TEST(PeakListPair, Classes) {
  // The class hangs on both numbers: m/z 0.5 with abundance 10 is kPairMzBelow1, but with
  // abundance 0 it is no pair at all. Hexadecimal, inf and nan are refused although strtod would
  // take them, and so is 1e400, which overflows a double.
  struct Case {
    const char* text;
    const char* delims;
    int cls;
  } cases[] = {
      {"57 100", kMspDelims, kPairValid},
      {"  57.07\t100.5 rest", kMspDelims, kPairValid},
      {"57:100", kMspDelims, kPairValid},
      {"(57,100)", kMspDelims, kPairValid},
      {"57:100", kJcampDelims, kPairNone},  // ':' is no delimiter of JCAMP-style lists
      {"57 -3", kMspDelims, kPairValid},    // a negative abundance is stored as 0
      {"0 0", kMspDelims, kPairZero},
      {"0.0 0", kMspDelims, kPairNone},     // not the two single characters
      {"0 50", kMspDelims, kPairMzZero},
      {"0.5 10", kMspDelims, kPairMzBelow1},
      {"0.5 0", kMspDelims, kPairNone},
      {"", kMspDelims, kPairEmpty},
      {" ;, ", kMspDelims, kPairEmpty},
      {"abc 1", kMspDelims, kPairNone},
      {"57", kMspDelims, kPairNone},
      {"57 abc", kMspDelims, kPairNone},
      {"-5 10", kMspDelims, kPairNone},
      {"inf 10", kMspDelims, kPairNone},
      {"nan 10", kMspDelims, kPairNone},
      {"57 nan", kMspDelims, kPairNone},
      {"0x10 5", kMspDelims, kPairNone},
      {"1e400 5", kMspDelims, kPairNone},
      {"1e12 100", kMspDelims, kPairValid},  // valid as a pair; its nominal m/z is refused later
  };
  for (const Case& c : cases) {
    double mz = -1, ab = -1;
    EXPECT_EQ(parse_mz_abundance_pair(c.text, c.delims, &mz, &ab, nullptr), c.cls) << c.text;
  }
  // The spans point into the text itself and have no NUL of their own, so their lengths are needed
  // to cut them out. The quote directly after 100.5 ends the number without a delimiter, and pEnd
  // stands on that quote.
  PairSpans sp;
  double mz = 0, ab = 0;
  const char* text = " 57.0701 100.5\"b1\"";
  ASSERT_EQ(parse_mz_abundance_pair(text, kMspDelims, &mz, &ab, &sp), kPairValid);
  EXPECT_EQ(std::string(sp.pMz, static_cast<size_t>(sp.nMzLen)), "57.0701");
  EXPECT_EQ(std::string(sp.pAbund, static_cast<size_t>(sp.nAbundLen)), "100.5");
  EXPECT_STREQ(sp.pEnd, "\"b1\"");
  EXPECT_DOUBLE_EQ(mz, 57.0701);
  EXPECT_DOUBLE_EQ(ab, 100.5);
}

TEST(PeakListPair, NumbersAreReadAsTheNearestDouble) {
  // Every number read is the double nearest to its decimal text, as strtod
  // gives it: short plain decimals, long digit strings around 2^53 and 10^19,
  // many decimals, signs, leading zeros and exponents.
  std::vector<std::string> texts = {"0", "5.", ".5", "+5", "-0", "-0.0", "1.0000000000000002",
                                    "9007199254740992", "9007199254740993", "9007199254740991.5",
                                    "999999999999999999", "9999999999999999999", "18446744073709551617",
                                    "0.1234567890123456789012", "0.12345678901234567890123", "123.4567e2",
                                    "1e-5", "00000000000000000000001.25", "3.14159265358979323846",
                                    "0.3", "2.675", "1.005", "4.35", "99999.99", "57.0701"};
  // An xorshift generator with a fixed seed gives the same 20,000 numbers on every run, so a
  // failure can be repeated. The seed must not be 0, since zero would stay zero through all the
  // shifts.
  uint64_t state = 12345;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 18);
    std::string t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + next() % 10);
    // The point can fall anywhere from before the first digit to after the last, so forms such as
    // ".123" and "123." turn up as well.
    const int point = static_cast<int>(next() % static_cast<uint64_t>(digits + 1));
    t.insert(static_cast<size_t>(point), ".");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const std::string pair = "57 " + t;
    double mz = 0, ab = 0;
    ASSERT_EQ(parse_mz_abundance_pair(pair.c_str(), kMspDelims, &mz, &ab, nullptr), kPairValid) << t;
    const double want = std::strtod(t.c_str(), nullptr);
    // Comparing the bytes is stricter than EXPECT_DOUBLE_EQ, which lets a few units in the last
    // place pass. It also tells -0.0 from 0.0, so "-0" has to keep its sign.
    EXPECT_EQ(std::memcmp(&ab, &want, sizeof ab), 0) << t << " read as " << ab;
  }
}

TEST(PeakListPair, DecimalPlaces) {
  // len counts the digits after the point, dec the same without trailing zeros: "57.0700" gives 4
  // and 2. A length of 0 means the text up to its NUL, while 7 cuts "57.0701xyz" to its number.
  // Text that is no plain decimal returns 1 and sets both counts to 254, and a trailing blank is
  // enough for that unless the trimming variant is used.
  struct Case {
    const char* text;
    int length;
    int rc, len, dec;
  } cases[] = {
      {"57.0700", 0, 0, 4, 2}, {"57", 0, 0, 0, 0},     {"57.", 0, 0, 0, 0},   {"-1.50", 0, 0, 2, 1},
      {".25", 0, 0, 2, 2},     {"57.0701xyz", 7, 0, 4, 4}, {"abc", 0, 1, 254, 254}, {"1e5", 0, 1, 254, 254},
      {"", 0, 1, 254, 254},    {"57.07 ", 0, 1, 254, 254},
  };
  for (const Case& c : cases) {
    int len = -1, dec = -1;
    EXPECT_EQ(count_decimal_places(c.text, c.length, &len, &dec), c.rc) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
    EXPECT_EQ(dec, c.dec) << c.text;
  }
  int len = -1, dec = -1;
  EXPECT_EQ(count_decimal_places_trimmed("  3.10 \t", 0, &len, &dec), 0);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(dec, 1);
  EXPECT_EQ(count_decimal_places_trimmed("   ", 0, &len, &dec), 1);

  // The minimum starts at 254 so that the first real count lowers it. The last update passes the
  // 254 of an unreadable number, which must be ignored, or both maxima would jump to 254.
  int max_len = 0, min_len = 254, max_dec = 0;
  update_decimal_places_range(4, 2, &max_len, &min_len, &max_dec);
  update_decimal_places_range(1, 1, &max_len, &min_len, &max_dec);
  update_decimal_places_range(254, 254, &max_len, &min_len, &max_dec);
  EXPECT_EQ(max_len, 4);
  EXPECT_EQ(min_len, 1);
  EXPECT_EQ(max_dec, 2);
}

TEST(PeakListPair, Rounding) {
  EXPECT_EQ(round_near_integer(2.9999, 0.001), 3.0);
  // 2.5 lies farther than 0.001 from any whole number, so it is cut down to 2 and not rounded;
  // only values as close as 2.9999 move up.
  EXPECT_EQ(round_near_integer(2.5, 0.001), 2.0);
  EXPECT_EQ(round_near_integer(3.0, 0.001), 3.0);
  // Half up despite the binary form of the decimal text.
  EXPECT_DOUBLE_EQ(round_half_up_decimals(0.125, 2), 0.13);
  // The double nearest to 1.005 lies slightly below it, so a plain floor(x * 100 + 0.5) / 100
  // would give 1.00. The function has to make up for that without lifting 57.07049, which really
  // is below the half.
  EXPECT_DOUBLE_EQ(round_half_up_decimals(1.005, 2), 1.01);
  EXPECT_DOUBLE_EQ(round_half_up_decimals(44.45, 1), 44.5);
  EXPECT_DOUBLE_EQ(round_half_up_decimals(57.07049, 2), 57.07);
}

TEST(PeakListLine, CleansAndCountsIgnoredBytes) {
  // The counters are indexed by byte value and add up over all reads in the process, so leftovers
  // of an earlier test would spoil the exact counts below.
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
  LineList list;
  list.add_tail(std::string("57\t100\x01\x02\x02 x\r\n"));
  list.add_tail(std::string(12000, '7') + "\n");
  LineSource src = line_source_from_list(&list);
  std::vector<char> buf(kMaxPeakLine + 2);
  // The tab has become a blank, the three control bytes are dropped and counted, and the line end
  // is gone, which leaves the 8 characters of "57 100 x".
  EXPECT_EQ(read_peak_line(buf.data(), &src), 8);
  EXPECT_STREQ(buf.data(), "57 100 x");
  EXPECT_EQ(g_anIgnoredChars[1], 1);
  EXPECT_EQ(g_anIgnoredChars[2], 2);
  // What exceeds kMaxPeakLine is thrown away with its line: the next call reports the end of input
  // with -1 instead of handing out the remaining digits as a new line.
  EXPECT_EQ(read_peak_line(buf.data(), &src), kMaxPeakLine);
  EXPECT_EQ(read_peak_line(buf.data(), &src), -1);
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
}

// ---- nominal m/z --------------------------------------------------------------

TEST(PeakListParse, NominalMz) {
  // The nominal m/z is rounded half up after the multiplier and the addend have been applied: 22.4
  // * 2 = 44.8 gives 45, and 45.2 - 0.3 = 44.9 gives 45. Being the only peak, each one gets
  // abundance 999.
  struct Case {
    const char* line;
    double mult, add;
    int places;  // record's m/z decimal places + 1
    int mz;
  } cases[] = {
      {"44.9982 100", 1.0, 0.0, 0, 45},
      {"44.4999 100", 1.0, 0.0, 0, 44},
      {"44.5 100", 1.0, 0.0, 0, 45},
      {"44.45 100", 1.0, 0.0, 0, 44},
      {"44.45 100", 1.0, 0.0, 2, 45},  // rounded to one decimal first: 44.5
      {"22.5 100", 2.0, 0.0, 0, 45},   // the multiplier is the factor itself
      {"22.4 100", 2.0, 0.0, 0, 45},
      {"45.2 100", 1.0, -0.3, 0, 45},
      {"45.3 100", 0.9995, 0.0, 0, 45},
  };
  for (const Case& c : cases) {
    Call call;
    call.mult = c.mult;
    call.add = c.add;
    call.places = c.places;
    const Parsed p = parse(std::string(c.line) + "\n", call);
    EXPECT_EQ(p.peaks, (Peaks{{c.mz, 999}})) << c.line << " x" << c.mult << " +" << c.add;
  }
}

TEST(PeakListParse, NominalMzOutOfRangeSkipsTheLine) {
  // The upper limit is judged on the rounded value: 2147483647.4 rounds down to the limit and
  // stays, 2147483647.5 would round past it. A refused m/z costs the rest of its line too, so in
  // "5 100 60 20" the pair 60 20 is lost although 60 - 10 = 50 would be in range.
  struct Case {
    const char* text;
    double add;
    const char* message;
    Peaks peaks;
  } cases[] = {
      {"1e12 100\n57 50\n", 0.0, "m/z > 2147483647 in line <1e12 100>. Line ignored.", {{57, 999}}},
      {"2147483647.4 10\n57 50\n", 0.0, nullptr, {{57, 999}, {2147483647, 200}}},
      {"2147483647.5 10\n57 50\n", 0.0, "m/z > 2147483647 in line <2147483647.5 10>. Line ignored.",
       {{57, 999}}},
      {"5 100 60 20\n57 50\n", -10.0, "m/z < 1 in line <5 100 60 20>. Line ignored.", {{47, 999}}},
      {"1.2 100\n57 50\n", -1.0, "m/z < 1 in line <1.2 100>. Line ignored.", {{56, 999}}},
  };
  for (const Case& c : cases) {
    // The capture must exist before the parse, whose messages are searched in it afterwards.
    LogCapture log(5);
    Call call;
    call.add = c.add;
    const Parsed p = parse(c.text, call);
    EXPECT_EQ(p.peaks, c.peaks) << c.text;
    if (c.message) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("Line ignored"), std::string::npos) << log.text();
    }
  }
}

// ---- the list -------------------------------------------------------------------

TEST(PeakListParse, SeveralPairsPerLine) {
  // The abundances 10, 20 and 30 scale to 999 * 10 / 30 = 333, 666 and 999, whatever stands
  // between the numbers.
  const Peaks want{{41, 333}, {42, 666}, {43, 999}};
  for (const char* text : {"41 10; 42 20; 43 30\n", "(41,10) (42,20) (43,30)\n", "41:10 42:20\n43:30\n",
                           "41 10\t42 20\t43 30\n"}) {
    EXPECT_EQ(parse(text).peaks, want) << text;
  }
  Call jc;
  jc.mode = kPeakModeJcamp;
  EXPECT_EQ(parse("41,10 42,20\n43;30\n##END=\n", jc).peaks, want);
}

// 57.0701 and 57.0704 share the nominal m/z 57. Rounding must come after the summing: 499.5 +
// 249.75 = 749.25 gives 749, while adding the rounded 500 and 250 would give 750.
TEST(PeakListParse, EqualMzSummedForMsmsMaxForEi) {
  const std::string text = "41 200\n57.0701 100\n57.0704 50\n";
  struct Case {
    uint32_t precursor_mask;
    uint8_t flags;
    Peaks peaks;
  } cases[] = {
      {0, 0, {{41, 999}, {57, 500}}},     // EI: the larger is kept
      {1, 0, {{41, 999}, {57, 749}}},     // a precursor m/z: summed (499.5 + 249.75)
      {0, 0x01, {{41, 999}, {57, 749}}},  // in-source / accurate-mass spectrum: summed
  };
  for (const Case& c : cases) {
    Record rec;
    // The parser picks between sum and maximum from these two fields, so they have to be in the
    // record before the call.
    rec->specExtra.precursor_mask = c.precursor_mask;
    rec->specExtra.spectrum_flags = c.flags;
    EXPECT_EQ(parse(rec, text, {}).peaks, c.peaks) << c.precursor_mask << "/" << int(c.flags);
  }
}

TEST(PeakListParse, KeepsTheTop2000Of2500) {
  std::string text;
  // Each abundance equals its m/z, so the 500 weakest peaks are exactly m/z 1 to 500, and the list
  // kept must begin at 501. The peaks are chosen by abundance but come back in rising order of
  // m/z, which the last loop checks.
  for (int mz = 1; mz <= 2500; ++mz) text += std::to_string(mz) + " " + std::to_string(mz) + "\n";
  Call c;
  c.declared = 2500;
  const Parsed p = parse(text, c);
  ASSERT_EQ(p.n, 2000);
  ASSERT_EQ(p.peaks.size(), 2000u);
  EXPECT_EQ(p.peaks.front(), std::make_pair(501, 200));  // floor(999 * 501 / 2500 + 0.5)
  EXPECT_EQ(p.peaks.back(), std::make_pair(2500, 999));
  for (size_t i = 1; i < p.peaks.size(); ++i) ASSERT_LT(p.peaks[i - 1].first, p.peaks[i].first);
}

TEST(PeakListParse, LeadingZeroPair) {
  // An accepted leading "0 0" survives as the peak {0, 0} only while it is alone; as soon as a
  // real pair follows, it leaves no trace. When it is not accepted, it counts as a line without
  // m/z and is logged.
  struct Case {
    const char* text;
    bool accept;
    Peaks peaks;
    bool logged;
  } cases[] = {
      {"0 0\n", true, {{0, 0}}, false},
      {"0 0\n", false, {}, true},
      {"0 0\n57 100\n", true, {{57, 999}}, false},
      {"57 100\n0 0\n58 10\n", true, {{57, 999}}, true},  // not first: no pair, the list ends
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    Call call;
    call.opt.bAcceptLeadingZero = c.accept;
    const Parsed p = parse(c.text, call);
    EXPECT_EQ(p.peaks, c.peaks) << c.text << c.accept;
    EXPECT_EQ(log.text().find("Not found m/z in line <0 0>") != std::string::npos, c.logged) << log.text();
  }
}

TEST(PeakListParse, DeclaredCount) {
  std::string twelve;
  for (int mz = 1; mz <= 12; ++mz) twelve += std::to_string(mz + 40) + " 10\n";
  {
    LogCapture log(5);
    Call c;
    c.declared = 10;
    const Parsed p = parse(twelve, c);
    EXPECT_EQ(p.res.nPairs, 10);
    EXPECT_EQ(p.n, 10);
    // The twelve lines start at m/z 41, so the tenth pair is 50 and the line for 51 must still be
    // in the source.
    EXPECT_EQ(p.next, "51 10\n");  // reading stopped after the tenth pair
    EXPECT_EQ(log.text().find("Found"), std::string::npos);
  }
  {
    LogCapture log(5);
    Call c;
    c.declared = 10;
    // The count goes by pairs and not by lines: three lines hold 4 + 2 + 2 = 8 pairs, so the input
    // ends two short of the declared 10 and the shortfall is logged.
    const Parsed p = parse("41 1 42 2 43 3 44 4\n45 5 46 6\n47 7 48 8\n", c);
    EXPECT_EQ(p.n, 8);
    EXPECT_NE(log.text().find("Found 8 peaks instead of Num peaks = 10"), std::string::npos) << log.text();
  }
  {
    LogCapture log(5);
    const Parsed p = parse(twelve, Call{});  // not declared: no message
    EXPECT_EQ(p.n, 12);
    EXPECT_EQ(log.text().find("Found"), std::string::npos);
  }
  {
    LogCapture log(5);
    Call c;
    // Zero is a declared count like any other and differs from kPeaksNotDeclared: no peak is taken
    // although twelve lines follow.
    c.declared = 0;
    EXPECT_EQ(parse(twelve, c).n, 0);
    EXPECT_NE(log.text().find("Number of Peaks Specified = 0"), std::string::npos);
  }
}

TEST(PeakListParse, UnacceptableDeclaredCountIsNotDeclared) {
  // A refused count is logged once by its value and then dropped, so the list is read to its end
  // as if nothing had been declared, and no message compares the peaks found with it.
  for (int declared : {-5, 200001, 2000000000}) {
    LogCapture log(5);
    Call c;
    c.declared = declared;
    const Parsed p = parse("41 10\n42 20\n", c);
    EXPECT_EQ(p.peaks, (Peaks{{41, 500}, {42, 999}})) << declared;
    EXPECT_NE(log.text().find("Unacceptable number of peaks=" + std::to_string(declared) + " ignored"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("Found"), std::string::npos);
  }
}

TEST(PeakListParse, WorkArrayGrowsPastItsFirstSize) {
  // More pairs than the largest first size of the working array.
  std::string text;
  text.reserve(900000);
  // The m/z values run through 1 to 3000 again and again, so the 70,000 pairs fall on 3,000
  // nominal masses, of which the strongest 2,000 are kept. nPairs still counts every pair read.
  for (int i = 0; i < 70000; ++i) text += std::to_string(1 + i % 3000) + " " + std::to_string(1 + i % 997) + "\n";
  Call c;
  c.declared = 70000;
  const Parsed p = parse(text, c);
  EXPECT_EQ(p.res.nPairs, 70000);
  EXPECT_EQ(p.n, 2000);
}

TEST(PeakListParse, EndsOfTheList) {
  // A line that belongs to what follows, such as a name line or a ## label, is handed out again,
  // while a blank line or $$$$ that ends the list is consumed. The state tells the ends apart: 2
  // for the end of input, 3 for a blank line, 5 for $$$$. An SDFile item ends at a blank line even
  // when stop_at_blank is false, while an MSP list then skips it.
  struct Case {
    const char* name;
    const char* text;
    int mode;
    bool stop_at_blank;
    int n;
    int state;         // -1: not reported
    const char* next;  // the line read next
  } cases[] = {
      {"msp name line", "41 10\n42 20\nName: next\n", kPeakModeMsp, false, 2, -1, "Name: next\n"},
      {"msp NAME; line", "41 10\nNAME;x\n", kPeakModeMsp, false, 1, -1, "NAME;x\n"},
      {"msp blank skipped", "41 10\n\n42 20\n", kPeakModeMsp, false, 2, -1, ""},
      {"msp stop at blank", "41 10\n\n42 20\n", kPeakModeMsp, true, 1, 3, "42 20\n"},
      {"msp $$$$", "41 10\n$$$$\nafter\n", kPeakModeMsp, true, 1, 5, "after\n"},
      {"jcamp label", "41,10\n##END=\n", kPeakModeJcamp, false, 1, -1, "##END=\n"},
      {"jcamp unknown label", "41,10\n##FOO=1\n", kPeakModeJcamp, false, 1, -1, "##FOO=1\n"},
      {"sdf blank", "41 10\n42 20\n\n> <NEXT>\n", kPeakModeSdfItem, false, 2, 3, "> <NEXT>\n"},
      {"sdf blank with blanks", "41 10\n   \n> <NEXT>\n", kPeakModeSdfItem, false, 1, 3, "> <NEXT>\n"},
      {"sdf $$$$", "41 10\n$$$$\n", kPeakModeSdfItem, false, 1, 5, ""},
      {"sdf end of input", "41 10\n42 20\n", kPeakModeSdfItem, false, 2, 2, ""},
  };
  for (const Case& c : cases) {
    Call call;
    call.mode = c.mode;
    call.stop_at_blank = c.stop_at_blank;
    const Parsed p = parse(c.text, call);
    EXPECT_EQ(p.n, c.n) << c.name;
    if (c.state >= 0) {
      EXPECT_EQ(p.res.nReaderState, c.state) << c.name;
    }
    EXPECT_EQ(p.next, c.next) << c.name;
  }
}

TEST(PeakListParse, UnparseableLines) {
  // Without a declared count, a pair whose m/z is 0 or below 1 costs only its line and the reading
  // goes on. A line without a readable m/z ends the list, and so does an abundance with letters
  // attached, which also loses the pairs of its own line: neither 42 nor 43 is kept, and 44 is
  // never reached.
  struct Case {
    const char* text;
    const char* message;
    Peaks peaks;
  } cases[] = {
      {"41 10\n0 5\n42 20\n", "Not found m/z in line <0 5>. Line ignored.", {{41, 500}, {42, 999}}},
      {"41 10\n0.5 5\n42 20\n", "m/z < 1 in line <0.5 5>. Line ignored.", {{41, 500}, {42, 999}}},
      {"41 10\nxyz\n42 20\n", "Not found m/z in line <xyz>", {{41, 999}}},
      {"41 10\n42 20abc 43 1\n44 5\n", "====>Instead of abundance found \"abc 43 1\" in <42 20abc 43 1>",
       {{41, 999}}},
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    EXPECT_EQ(parse(c.text).peaks, c.peaks) << c.text;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
  }
}

// Within a declared count a damaged peak line is skipped and the reading goes
// on; a line that is no peak line at all still ends the list.
TEST(PeakListParse, DamagedLinesInsideADeclaredCount) {
  // The line "42 20abc 43 1", which ends an undeclared list, costs only itself here, so 44 and 45
  // are still read. A damaged line begins like a number, as "2x 3" does; "xyz" does not and ends
  // the list. The second case also shows the rounding: 999 * 5 / 30 = 166.5 gives 167.
  struct Case {
    const char* text;
    Peaks peaks;
    const char* next;
  } cases[] = {
      {"41 10\n61.028145d 0.726\n42 20\n43 30\n", {{41, 333}, {42, 666}, {43, 999}}, ""},
      {"41 10\n42 20abc 43 1\n44 30\n45 5\n", {{41, 333}, {44, 999}, {45, 167}}, ""},
      {"41 10\nxyz\n42 20\n", {{41, 999}}, "42 20\n"},
      {"41 10\n2x 3\nName: next\n", {{41, 999}}, "Name: next\n"},
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    Call call;
    // No case holds four good pairs, so the count never ends the reading by itself.
    call.declared = 4;
    const Parsed p = parse(c.text, call);
    EXPECT_EQ(p.peaks, c.peaks) << c.text;
    EXPECT_EQ(p.next, c.next) << c.text;
  }
  LogCapture log(5);
  Call call;
  call.declared = 2;
  parse("61.028145d 0.726\n42 20\n43 30\n", call);
  // A list source has no input positions to give.
  EXPECT_NE(log.text().find("Not found m/z in line <61.028145d 0.726>. Line ignored."), std::string::npos)
      << log.text();
}

TEST(PeakListParse, ZeroAndNegativeAbundances) {
  Call keep;
  keep.opt.bKeepZeroAbund = true;
  // Without bKeepZeroAbund both pairs are dropped; with it a negative abundance is kept as 0, as
  // in the pair reader.
  EXPECT_EQ(parse("41 0\n42 -5\n43 10\n").peaks, (Peaks{{43, 999}}));
  EXPECT_EQ(parse("41 0\n42 -5\n43 10\n", keep).peaks, (Peaks{{41, 0}, {42, 0}, {43, 999}}));
  const Parsed p = parse("41 10.5\n42 20\n");
  EXPECT_FALSE(p.res.bAllIntegral);
  EXPECT_TRUE(parse("41 10\n42 20\n").res.bAllIntegral);
}

TEST(PeakListParse, AnnotationsDoNotStopTheList) {
  // Text in quotes is kept as a third field without its quotes, and the line goes on behind it, so
  // 60.2 is still found. The unquoted p-H2O is not kept but leaves an empty third field, hence the
  // tab at the end. All abundances show two decimals because one of them, 999 * 25 / 100 = 249.75,
  // needs them.
  const std::string text = "57.0701 100 \"b1/0.1ppm\"\n58.0400\t50\tp-H2O\n59.1 25 \"y1\" 60.2 10\n";
  const Peaks want{{57, 999}, {58, 500}, {59, 250}, {60, 100}};
  EXPECT_EQ(parse(text).peaks, want);
  Call c;
  c.opt.bKeepMzTexts = true;
  const Parsed p = parse(text, c);
  EXPECT_EQ(p.peaks, want);
  EXPECT_EQ(p.acc, (std::vector<std::string>{"57.0701\t999.00\tb1/0.1ppm", "58.0400\t499.50\t",
                                             "59.1\t249.75\ty1", "60.2\t99.90"}));
  EXPECT_FALSE(p.res.bPlainText);
  EXPECT_EQ(p.res.nMaxMzDecimals, 4);
}

TEST(PeakListParse, QuotedAnnotationIsTrimmed) {
  Call c;
  c.opt.bKeepMzTexts = true;
  const Parsed p = parse("100.5 10 \"  a\tb  \" \n", c);
  // The kept text puts tabs between its fields, so the tab inside the quotes has to arrive as a
  // blank; the blanks at both ends are removed.
  EXPECT_EQ(p.acc, (std::vector<std::string>{"100.5\t999\ta b"}));
}

TEST(PeakListParse, MzTextsRoundedToTheDecimalIndex) {
  // An option of -1 leaves the decimals as read. The longest significant count in the list sets
  // the cut for all texts: 57.07049 rounds to 57.070 and keeps its zero because 58.072 needs three
  // decimals, and 58.1000 is cut to 58.10 beside 57.07. The abundances share their decimals in the
  // same way, so 99.9 turns 999 into 999.0.
  struct Case {
    int decimals_option;
    int places;
    const char* text;
    std::vector<std::string> acc;
    int max_decimals;
  } cases[] = {
      {2, 0, "57.07049 100\n", {"57.07\t999"}, 2},
      {-1, 0, "57.07049 100\n", {"57.07049\t999"}, 5},
      // The record's 4 places (index 3) win: 57.070, then trimmed to the 2
      // significant decimals found.
      {2, 4, "57.07049 100\n", {"57.07\t999"}, 2},
      {3, 0, "57.07049 100\n58.07151 10\n", {"57.070\t999.0", "58.072\t99.9"}, 3},
      {-1, 0, "57.0700 100\n58.1000 50\n", {"57.07\t999.0", "58.10\t499.5"}, 2},
      {-1, 0, "57 100\n58 50\n", {"57\t999.0", "58\t499.5"}, 0},
  };
  for (const Case& c : cases) {
    Call call;
    call.opt.bKeepMzTexts = true;
    call.opt.nDecimals = c.decimals_option;
    call.places = c.places;
    const Parsed p = parse(c.text, call);
    EXPECT_EQ(p.acc, c.acc) << c.text << " " << c.decimals_option << "/" << c.places;
    EXPECT_EQ(p.res.nMaxMzDecimals, c.max_decimals) << c.text;
  }
}

TEST(PeakListParse, TenthsScaleAt9999) {
  // With bTenthsScale and a largest abundance of 9999 the values are divided by 10, so 1234
  // becomes 123.4 instead of 1234 * 999 / 9999 = 123.29; the largest is still written as 999.0.
  // Both ways round to the same integer peaks. The 0.4 of m/z 44 rounds to 0, so that peak is
  // missing from the integer list but stays in the text.
  const std::string text = "41 9999\n42 5000\n43 1234\n44 4\n";
  struct Case {
    bool tenths;
    Peaks peaks;
    std::vector<std::string> acc;
  } cases[] = {
      {true, {{41, 999}, {42, 500}, {43, 123}}, {"41\t999.0", "42\t500.0", "43\t123.4", "44\t0.4"}},
      {false,
       {{41, 999}, {42, 500}, {43, 123}},
       {"41\t999.00", "42\t499.55", "43\t123.29", "44\t0.40"}},
  };
  for (const Case& c : cases) {
    Call call;
    call.opt.bKeepMzTexts = true;
    call.opt.bTenthsScale = c.tenths;
    const Parsed p = parse(text, call);
    EXPECT_EQ(p.peaks, c.peaks) << c.tenths;
    EXPECT_EQ(p.acc, c.acc) << c.tenths;
  }
}

TEST(PeakListParse, PlainTextFlag) {
  Call c;
  c.opt.bKeepMzTexts = true;
  // The largest abundance is already 999, so scaling leaves 500 and 10 whole; with whole m/z
  // values and no annotation the text counts as plain.
  EXPECT_TRUE(parse("41 999\n42 500\n43 10\n", c).res.bPlainText);
  EXPECT_FALSE(parse("41 100\n42 33\n", c).res.bPlainText);       // 329.67
  EXPECT_FALSE(parse("41.5 100\n42 50\n", c).res.bPlainText);     // m/z decimals
  EXPECT_FALSE(parse("41 100 \"x\"\n42 50\n", c).res.bPlainText);  // an annotation
}

TEST(PeakListParse, LongDigitRunsInPeakLines) {
  // Peak lines are read eight digits at a time: runs shorter and longer than
  // eight, runs that end at the line's end and leading zeros give the m/z of
  // the text and its decimal counts.
  struct Case {
    const char* mz;
    int nominal;
    int decimals;      // significant m/z decimals
    const char* text;  // the m/z text kept (trailing zeros beyond them are cut)
  };
  const Case cases[] = {
      {"7", 7, 0, "7"},
      {"12345678", 12345678, 0, "12345678"},
      {"123456789", 123456789, 0, "123456789"},
      {"00000000000057", 57, 0, "00000000000057"},
      {"57.49999999999", 57, 11, "57.49999999999"},
      {"57.5000000000000", 58, 1, "57.5"},
      {"1234567.89012345", 1234568, 8, "1234567.89012345"},
      {"99999999.5", 100000000, 1, "99999999.5"},
      {"41.00000000", 41, 0, "41"},
  };
  for (const Case& k : cases) {
    Call c;
    c.opt.bKeepMzTexts = true;
    c.declared = 2;
    // The second pair ends its line with the run of digits.
    const std::string text = std::string(k.mz) + " 12345678901\n" + "3 12345678901\n";
    const Parsed p = parse(text, c);
    ASSERT_EQ(p.n, 2) << k.mz;
    // The peaks come back sorted by m/z, so the second line's 3 is first; every m/z in the table
    // is larger. Both pairs have the same abundance, so neither is lost in scaling.
    EXPECT_EQ(p.peaks[0].first, 3) << k.mz;
    EXPECT_EQ(p.peaks[1].first, k.nominal) << k.mz;
    EXPECT_EQ(p.res.nMaxMzDecimals, k.decimals) << k.mz;
    bool kept = false;
    // rfind with position 0 tests for a prefix. The tab added to it makes the whole m/z field
    // match, so "57.5" would not pass for a kept "57.5000000000000".
    for (const std::string& line : p.acc) kept = kept || line.rfind(std::string(k.text) + "\t", 0) == 0;
    EXPECT_TRUE(kept) << k.mz;
  }
}

TEST(PeakListParse, WholeNumberPairsAndTheirNeighbours) {
  // Whole numbers of up to seven digits take a short way; longer ones, signs,
  // points, exponents and m/z 0 the general one. Both give the same peaks and
  // keep the m/z text as written.
  struct Case {
    const char* pair;
    Peaks peaks;
    const char* text;  // the m/z text kept, or null when the pair is refused
  };
  const Case cases[] = {
      {"7 1", {{7, 1}, {41, 999}}, "7"},
      {"123 003", {{41, 999}, {123, 3}}, "123"},
      {"1234 0003", {{41, 999}, {1234, 3}}, "1234"},
      {"1234567 1", {{41, 999}, {1234567, 1}}, "1234567"},
      {"12345678 1", {{41, 999}, {12345678, 1}}, "12345678"},
      {"7 0000001", {{7, 1}, {41, 999}}, "7"},
      {"7 00000001", {{7, 1}, {41, 999}}, "7"},
      {"0007 0002", {{7, 2}, {41, 999}}, "0007"},
      {"+7 2", {{7, 2}, {41, 999}}, "+7"},
      {"7 2.0", {{7, 2}, {41, 999}}, "7"},
      {"7 2e2", {{7, 200}, {41, 999}}, "7"},
      {"7.5 2", {{8, 2}, {41, 999}}, "7.5"},
      {"7.5 2 9 3\n10 4", {{8, 2}, {9, 3}, {10, 4}, {41, 999}}, "7.5"},  // whole pairs after a general one
      {"7;2", {{7, 2}, {41, 999}}, "7"},
      {"7 2;", {{7, 2}, {41, 999}}, "7"},
      {"7 2 \"a\"", {{7, 2}, {41, 999}}, "7"},
      {"7 2 -3 4", {{7, 2}, {41, 999}}, "7"},
      {"7 2E", {{41, 999}}, nullptr},
      {"7 2x", {{41, 999}}, nullptr},
      {"0 5", {{41, 999}}, nullptr},
  };
  for (const Case& k : cases) {
    Call c;
    c.opt.bKeepMzTexts = true;
    // The pair under test follows 41 999 on the same line. As 999 is the largest abundance, the
    // scale factor is 1 and the expected values are the ones written, such as 200 for 2e2. A
    // refused pair must leave the 41 before it in place.
    const Parsed p = parse(std::string("41 999 ") + k.pair + "\n", c);
    EXPECT_EQ(p.peaks, k.peaks) << k.pair;
    bool kept = false;
    for (const std::string& line : p.acc) kept = kept || (k.text && line.rfind(std::string(k.text) + "\t", 0) == 0);
    EXPECT_EQ(kept, k.text != nullptr) << k.pair;
  }
}

TEST(PeakListParse, AbundancesAsGiven) {
  Call c;
  c.opt.bKeepMzTexts = true;
  c.opt.bAbundAsGiven = true;
  // bAbundAsGiven affects only the kept text, where 7 merely gains the decimal that 12345.6 needs.
  // The integer peaks are scaled as usual: 999 * 7 / 12345.6 is about 0.57, which rounds to 1.
  const Parsed p = parse("41 12345.6\n42 7\n", c);
  EXPECT_EQ(p.acc, (std::vector<std::string>{"41\t12345.6", "42\t7.0"}));
  EXPECT_EQ(p.peaks, (Peaks{{41, 999}, {42, 1}}));
}

TEST(PeakListParse, TextRecordReplacesTheOldOne) {
  Record rec;
  // The record starts out with a peak text of its own, 10 bytes long, so the length checked at the
  // end shows that the parse set it anew and did not add to the old one.
  rec->pAccPeaks = accurate_peak_text_alloc(10);
  rec->pAccPeaks->nLength = 10;
  Call c;
  c.opt.bKeepMzTexts = true;
  const Parsed p = parse(rec, "41 10\n", c);
  EXPECT_EQ(p.acc, (std::vector<std::string>{"41\t999"}));
  EXPECT_EQ(rec->pAccPeaks->nLength, 8);  // "41\t999", its NUL and the final NUL
}

// ---- the SDFile peaks item ------------------------------------------------------------

TEST(PeakListSdf, ItemReaderReadsTheItemLines) {
  Record rec;
  LineList list;
  fill_list(&list, "> <MASS SPECTRAL PEAKS>\n41 100\n57.0701 50\n\n> <NAME>\nX\n");
  LineSource src = line_source_from_list(&list);
  char line[kSdfValueLine];
  // The header line has to be taken off the source first: its class tells read_sdf_tag_value what
  // to read, and the source then stands on the first value line.
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  SdfItemOptions opts;
  char digits[3] = {};
  const int32_t item = classify_sdf_item_header(line, digits, opts);
  PeakListOptions peak_opts;
  peak_opts.bKeepMzTexts = true;
  SdfItemSwitches sw;
  sw.pPeakOptions = &peak_opts;
  SdfRecordState st;
  // The field holds the number of places plus one, so 57.0701 is rounded to the two decimals of
  // 57.07 in the kept text.
  st.nMzDecimalPlaces = 3;  // MAX M/Z DECIMAL PLACES 2
  RiBpMpBlock ri{};
  const int bits = read_sdf_tag_value(rec.get(), item, &src, 1.0, 0.0, &ri, &st, digits, sw);
  EXPECT_EQ(bits, 0x4000);
  EXPECT_EQ(st.nState, 3);
  EXPECT_EQ(peaks_of(rec.get()), (Peaks{{41, 999}, {57, 500}}));
  EXPECT_EQ(acc_lines(rec.get()), (std::vector<std::string>{"41\t999.0", "57.07\t499.5"}));
  // State 3 means that a blank line ended the item. That line has been consumed, so the next
  // header comes straight after it.
  ASSERT_TRUE(read_source_line(line, sizeof line, &src));
  EXPECT_STREQ(line, "> <NAME>\n");
}

}  // namespace

// Plain peak lines of a file come straight out of its read buffer; every
// other line goes through the general reader. Both give the lines (and the
// ignored-byte counts) that the same text gives from a list of lines.
class PeakLineFileTest : public TranslatingReaderTest {};

TEST_F(PeakLineFileTest, FileLinesReadAsListLines) {
  std::string tail = "41 5; 42 7\n";
  // Each line has 15 bytes and the block 262,144, which 15 does not divide: 17,476 lines fill
  // 262,140 bytes, and the next line has four bytes before the boundary and the rest behind it.
  std::string padded;  // lines that straddle the end of the first 256 KiB block
  while (padded.size() < (1u << 18) + 100) padded += "123 4567\t89 10\n";
  const struct {
    const char* name;
    // A std::string can hold the NUL byte of one case, whose literal has the s suffix for that
    // reason: as a plain char array it would end at that byte when joined with the tail.
    std::string text;
    bool translate;
  } cases[] = {
      {"plain and tabs", "15 9; 20 604\n\t57\t100\t\"a b\"\n" + tail, true},
      {"CR LF, CR inside, last line without LF", "15 9\r\n20 6\r21 7\n30 1", true},
      {"control bytes, NUL", "15 9\x01\x02\n20 6\n21 7\v\f8\n22 \0 9\n"s + tail, true},
      {"DEL and high bytes untranslated", "15 9\xE9\n20\x7F 6\n" + tail, false},
      {"longest and overlong lines", std::string(kMaxPeakLine - 1, '7') + "\n" + std::string(kMaxPeakLine, '8') +
                                         "\n" + std::string(kMaxPeakLine + 5, '9') + "\n" + tail, true},
      {"across the buffer's end", padded + tail, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is global, so it is set before the file is opened and stays the same while the
    // list version of the text is read.
    g_bTranslateTextInput = c.translate ? 1 : 0;
    const std::string path = dir.file("peaks.txt");
    write_file(path, c.text);
    std::vector<char> buf(kMaxPeakLine + 2);
    std::vector<std::string> from_file, from_list;
    int ignored_file[256], ignored_list[256];

    // The counters are cleared before each of the two readings and copied after it, since both
    // readings write to the same global array.
    std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
    TextFile* f = text_file_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    LineSource fsrc = line_source_from_file(f);
    // The string is built from the returned length, so a blank line of length 0 still counts as a
    // line, and a NUL left in the buffer would show up as a difference. Only a negative result
    // ends the loop.
    for (int n; (n = read_peak_line(buf.data(), &fsrc)) >= 0;) from_file.emplace_back(buf.data(), n);
    // The next case writes to the same path, so the file is closed before that.
    text_file_close(f);
    std::memcpy(ignored_file, g_anIgnoredChars, sizeof ignored_file);

    std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
    LineList list;
    fill_list(&list, c.text);
    LineSource lsrc = line_source_from_list(&list);
    for (int n; (n = read_peak_line(buf.data(), &lsrc)) >= 0;) from_list.emplace_back(buf.data(), n);
    std::memcpy(ignored_list, g_anIgnoredChars, sizeof ignored_list);

    EXPECT_EQ(from_file, from_list);
    EXPECT_EQ(std::memcmp(ignored_file, ignored_list, sizeof ignored_file), 0);
  }
}
