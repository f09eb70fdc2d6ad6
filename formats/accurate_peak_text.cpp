// The accurate-m/z text record of a peak list: one line per peak with the
// m/z as written, the abundance scaled to 999 and the annotation, merged
// where two m/z are (almost) identical and cut to the record budgets.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/peak_list.h"
#include "formats/small_copy.h"

namespace {

// The pool and the entry list start at these sizes and double as they fill
// (a fixed step made a long list quadratic in its length).
constexpr int kPoolStep = 4096;
constexpr int kEntryStep = 256;
// Most bytes of m/z texts and annotations one list may collect: the pool's
// offsets are ints, and the record written from it is cut to
// kMaxAccuratePeakText bytes anyway.
constexpr int64_t kMaxPoolBytes = int64_t{1} << 30;
// The pool keeps kAccuratePoolSlack bytes readable past its last text, so
// that texts can be copied in whole 16-byte blocks.
constexpr int kPoolSlack = kAccuratePoolSlack;
constexpr double kMergeAbsolute = 1e-5;
constexpr double kMergeRelative = 1.0 / 67108864.0;  // 2^-26
constexpr double kScaleTop = 99900.0;
// Longest abundance text: the largest double printed with two decimals.
constexpr int kAbundTextSize = 400;

bool logging_is_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

int written_decimals(const char* text, int len) {
  // Without a decimal point there are no digits after it.
  if (len > 0 && !std::memchr(text, '.', static_cast<size_t>(len))) return 0;
  int out_len = 0, out_dec = 0;
  if (count_decimal_places(text, len, &out_len, &out_dec) != 0) return 0;
  return out_len;
}

// Scaled value as printed: hundredths of the printed abundance.
struct Scaling {
  bool bAsGiven;
  bool bTenths;
  double dFactor;
};

// floor(x) for x >= 0 (or not a number): below 2^63 the truncating
// conversion gives the same whole number without a library call.
inline double floor_non_negative(double x) {
  if (x < 9223372036854775808.0) return static_cast<double>(static_cast<long long>(x));
  return std::floor(x);
}

Scaling scaling_for(const AccurateTextParams& p, double largest) {
  Scaling sc{};
  sc.bAsGiven = p.bAbundAsGiven;
  sc.bTenths = !p.bAbundAsGiven && p.bTenthsAsked && (largest == 9999.0 || largest == 10000.0);
  sc.dFactor = largest > 0.0 ? kScaleTop / largest : 0.0;
  return sc;
}

inline double scaled_value(const Scaling& s, double a) {
  double raw;
  if (s.bAsGiven) raw = a * 100.0;
  else if (s.bTenths) raw = a * 10.0;
  else raw = a * s.dFactor;
  if (!(raw > 0.0)) return 0.0;
  double v = floor_non_negative(raw + 0.5);
  if (s.bTenths && v > kScaleTop) v = kScaleTop;
  // Below 0.01 but above 0.00499 prints as 0.01.
  if (v == 0.0 && raw / 100.0 > 0.00499) v = 1.0;
  return v;
}

// The largest abundance of the entries (0 when none is above it), in the
// comparison order of std::max.
double largest_abundance(const AccuratePeakEntry* ent, int count) {
  double top = 0.0;
  for (int i = 0; i < count; ++i) {
    const double a = ent[i].dAbund;
    if (top < a) top = a;
  }
  return top;
}

// Scaled values are whole numbers (or 0): below 10^15 the integer is exact
// and serves the precision and the printed text; -1 above.
inline int64_t scaled_whole(double scaled) {
  return scaled >= 0.0 && scaled < 1e15 ? static_cast<int64_t>(scaled) : -1;
}

// Decimals (0-2) the printed abundances need, widened by one scaled value:
// 2 when it has hundredths, at least 1 when it has tenths.
inline int widen_precision(int prec, double v) {
  // Scaled values are whole numbers: below 2^53 the remainders are taken in
  // integers, which gives the same answer as fmod at a fraction of its cost.
  if (v >= 0.0 && v < 9007199254740992.0 && static_cast<double>(static_cast<long long>(v)) == v) {
    const long long i = static_cast<long long>(v);
    if (i % 10 != 0) return 2;
    if (i % 100 != 0) return 1 > prec ? 1 : prec;
    return prec;
  }
  if (std::fmod(v, 10.0) != 0.0) return 2;
  if (std::fmod(v, 100.0) != 0.0) return 1 > prec ? 1 : prec;
  return prec;
}

int precision_of(const std::vector<const AccuratePeakEntry*>& lines) {
  int prec = 0;
  for (const AccuratePeakEntry* e : lines) {
    prec = widen_precision(prec, e->dScaled);
    if (prec == 2) break;
  }
  return prec;
}

// "00" to "99": two digits of a number at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v at out (not terminated); returns the end. Up to four
// digits are written directly; longer numbers are made two digits at a time
// from the last ones back into a small buffer.
char* write_uint(char* out, unsigned long long v) {
  if (v < 10) {
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  if (v < 100) {
    std::memcpy(out, kDigitPairs + 2 * v, 2);
    return out + 2;
  }
  if (v < 1000) {
    *out = static_cast<char>('0' + v / 100);
    std::memcpy(out + 1, kDigitPairs + 2 * (v % 100), 2);
    return out + 3;
  }
  if (v < 10000) {
    std::memcpy(out, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (v % 100), 2);
    return out + 4;
  }
  char digits[24];
  char* d = digits + sizeof digits;
  while (v >= 100) {
    const unsigned r = static_cast<unsigned>(v % 100);
    v /= 100;
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * r, 2);
  }
  if (v >= 10) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * v, 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  const size_t n = static_cast<size_t>(digits + sizeof digits - d);
  copy_small(out, d, n);
  return out + n;
}

// The printed abundance: scaled / 100 with prec decimals ("%.*f"). Scaled
// values are whole numbers; below 10^15 (whole holds the value then, else
// -1) they are written from their integer and hundredths parts directly,
// which is exact and avoids the formatter.
int abund_text(char* buf, int prec, double scaled, int64_t whole) {
  if (whole >= 0) {
    const long long v = whole;
    const int fr = static_cast<int>(v % 100);
    if (prec == 2 || (prec == 1 && fr % 10 == 0) || (prec == 0 && fr == 0)) {
      char* end = write_uint(buf, static_cast<unsigned long long>(v / 100));
      if (prec >= 1) {
        *end++ = '.';
        *end++ = static_cast<char>('0' + fr / 10);
      }
      if (prec == 2) *end++ = static_cast<char>('0' + fr % 10);
      *end = '\0';
      return static_cast<int>(end - buf);
    }
  }
  const int n = std::snprintf(buf, kAbundTextSize, "%.*f", prec, scaled / 100.0);
  return n < 0 ? 0 : (n >= kAbundTextSize ? kAbundTextSize - 1 : n);
}

// The lines of the record into text (cleared first): per line the m/z
// text, a tab, the abundance, [a tab and the annotation], a NUL. Returns the
// bytes written; the lines are built once and their size is exact.
size_t build_lines(std::vector<char>& text, const std::vector<const AccuratePeakEntry*>& lines, const char* pool,
                   int prec) {
  size_t used = 0;
  for (const AccuratePeakEntry* e : lines) {
    // Room for the longest abundance text; the exact size follows from it.
    const size_t room = static_cast<size_t>(e->nTextLen) + 1 + kAbundTextSize + 1 +
                        (e->nAnn >= 0 ? static_cast<size_t>(e->nAnnLen) + 1 : 0);
    if (text.size() < used + room) text.resize(std::max(used + room, text.size() * 2 + 4096));
    char* w = text.data() + used;
    copy_small(w, pool + e->nText, static_cast<size_t>(e->nTextLen));
    w += e->nTextLen;
    *w++ = '\t';
    w += abund_text(w, prec, e->dScaled, scaled_whole(e->dScaled));
    if (e->nAnn >= 0) {
      *w++ = '\t';
      copy_small(w, pool + e->nAnn, static_cast<size_t>(e->nAnnLen));
      w += e->nAnnLen;
    }
    *w++ = '\0';
    used = static_cast<size_t>(w - text.data());
  }
  return used;
}

// Scaled values whose texts the in-order path writes: below 10^15 an
// abundance text has at most 13 digits, a point and 2 decimals.
constexpr int kShortAbundText = 16;
// Below this m/z the mass keys rise with the m/z (above 2^24 they wrap).
constexpr double kKeysRiseBelow = 8388608.0;  // 2^23

// v % 100, in 32 bits where v allows (scaled to 999 it always does).
inline unsigned hundredths(uint64_t v) {
  if (v <= UINT32_MAX) [[likely]] return static_cast<uint32_t>(v) % 100u;
  return static_cast<unsigned>(v % 100);
}

// Whether d divides v, in 32 bits where v allows.
inline bool divides(unsigned d, uint64_t v) {
  if (v <= UINT32_MAX) [[likely]] return static_cast<uint32_t>(v) % d == 0;
  return v % d == 0;
}

// The texts of 0 to 999 (the whole part of every abundance scaled to 999)
// padded to 3 bytes, with their length in the fourth.
struct SmallNumbers {
  char text[1000][4];
};
constexpr SmallNumbers make_small_numbers() {
  SmallNumbers t{};
  for (int i = 0; i < 1000; ++i) {
    char* c = t.text[i];
    if (i >= 100) {
      c[0] = static_cast<char>('0' + i / 100);
      c[1] = static_cast<char>('0' + i / 10 % 10);
      c[2] = static_cast<char>('0' + i % 10);
      c[3] = 3;
    } else if (i >= 10) {
      c[0] = static_cast<char>('0' + i / 10);
      c[1] = static_cast<char>('0' + i % 10);
      c[3] = 2;
    } else {
      c[0] = static_cast<char>('0' + i);
      c[3] = 1;
    }
  }
  return t;
}
constexpr SmallNumbers kSmallNumbers = make_small_numbers();

// Copies n bytes in whole 16-byte blocks: up to 15 bytes past the end of
// both ranges are read and written (the pool and the line buffer keep that
// slack, and what lands past a piece is overwritten by the next).
inline void copy_blocks(char* dst, const char* src, size_t n) {
  size_t i = 0;
  do {
    std::memcpy(dst + i, src + i, 16);
    i += 16;
  } while (i < n);
}

// The abundance text of a scaled value below 10^15 at out, with Prec
// decimals that the value is known to need no more than (as abund_text
// prints it). Writes up to 3 bytes past the text for a whole part below
// 1000.
template <int Prec>
inline char* write_scaled(char* out, uint64_t v) {
  unsigned fr;
  if (v < 100000) [[likely]] {
    const unsigned whole = static_cast<unsigned>(v) / 100u;
    fr = static_cast<unsigned>(v) - whole * 100u;
    std::memcpy(out, kSmallNumbers.text[whole], 4);
    out += kSmallNumbers.text[whole][3];
  } else {
    fr = static_cast<unsigned>(v % 100);
    out = write_uint(out, v / 100);
  }
  if constexpr (Prec >= 1) {
    *out++ = '.';
    if constexpr (Prec == 1) {
      *out++ = static_cast<char>('0' + fr / 10);
    } else {
      std::memcpy(out, kDigitPairs + 2 * fr, 2);
      out += 2;
    }
  }
  return out;
}

// The lines of every entry (in their order) at w, with room for all of
// them and 16 bytes more; peaks printed as 0 are left out unless kept.
// Returns the end.
template <int Prec>
char* write_all_lines(char* w, const AccuratePeakEntry* ent, int count, const char* pool, bool keep_zero,
                      int* lines, bool* any_ann) {
  int taken = 0;
  bool ann = false;
  for (int i = 0; i < count; ++i) {
    // The fields in locals: the text stores could otherwise make the
    // compiler read them again.
    const AccuratePeakEntry& e = ent[i];
    const double scaled = e.dScaled;
    if (!keep_zero && scaled <= 0.0) continue;
    const int text_len = e.nTextLen;
    const int ann_at = e.nAnn;
    const int ann_len = e.nAnnLen;
    copy_blocks(w, pool + e.nText, static_cast<size_t>(text_len));
    w += text_len;
    *w++ = '\t';
    w = write_scaled<Prec>(w, static_cast<uint64_t>(static_cast<int64_t>(scaled)));  // below 10^15
    if (ann_at >= 0) {
      *w++ = '\t';
      copy_blocks(w, pool + ann_at, static_cast<size_t>(ann_len));
      w += ann_len;
      ann = true;
    }
    *w++ = '\0';
    ++taken;
  }
  *lines = taken;
  *any_ann = ann;
  return w;
}

// scaled_value as a whole number into *out, when it is below 10^15 (else
// false): the same steps, with the rounding done in integers.
template <bool AsGiven, bool Tenths>
inline bool scaled_below_1e15(double factor, double a, uint64_t* out) {
  const double raw = AsGiven ? a * 100.0 : Tenths ? a * 10.0 : a * factor;
  if (!(raw > 0.0)) {
    *out = 0;
    return true;
  }
  const double x = raw + 0.5;
  uint64_t v;
  if (x < 1e15) {
    v = static_cast<uint64_t>(static_cast<int64_t>(x));  // floor: x is positive
  } else if (Tenths) {
    v = static_cast<uint64_t>(kScaleTop);  // floor(x) is above the cap
  } else {
    return false;
  }
  if (Tenths && v > static_cast<uint64_t>(kScaleTop)) v = static_cast<uint64_t>(kScaleTop);
  if (v == 0 && raw / 100.0 > 0.00499) v = 1;
  *out = v;
  return true;
}

// What the in-order pass has done so far.
struct InOrderPass {
  char* w = nullptr;     // end of the lines written
  long estimate = 6;     // the budget estimate of the entries passed
  int lines = 0;         // lines written
  bool any_ann = false;  // some line has an annotation
  int prec = 0;          // decimals of the printed abundances
};

// The common list: m/z strictly rising with no two close enough to merge,
// every m/z below kKeysRiseBelow and every scaled value below 10^15. Then the
// mass keys are in order too (no sort), nothing merges, and the largest
// abundance is the one seen while adding, so the lines can be written while
// the entries are checked and scaled. This does entries [from, count) with
// Prec decimals (peaks printed as 0 are left out unless kept; they need no
// decimals). Returns count when done, -1 at the first entry that breaks the
// rule (the general way then starts over), or the index of the first entry
// whose abundance needs more decimals (their number in st->prec; that entry
// is left to do).
template <bool AsGiven, bool Tenths, int Prec>
int pass_in_order(AccuratePeakEntry* ent, int from, int count, const char* pool, double factor, int entry_size,
                  bool keep_zero, InOrderPass* st) {
  char* w = st->w;
  long estimate = st->estimate;
  int lines = st->lines;
  bool any_ann = st->any_ann;
  double prev = from > 0 ? ent[from - 1].dMz : 0.0;
  int result = count;
  for (int i = from; i < count; ++i) {
    AccuratePeakEntry& e = ent[i];
    const double mz = e.dMz;
    if (i > 0) {
      const double d = mz - prev;
      if (!(mz > prev) || d < kMergeAbsolute || d < mz * kMergeRelative) {
        result = -1;
        break;
      }
    }
    prev = mz;
    uint64_t v;
    if (!scaled_below_1e15<AsGiven, Tenths>(factor, e.dAbund, &v)) {
      result = -1;
      break;
    }
    if constexpr (Prec < 2) {
      // More decimals needed: with none so far when v has hundredths at
      // all, with one when v has some below the tenths.
      const bool more = Prec == 0 ? !divides(100, v) : !divides(10, v);
      if (more) [[unlikely]] {
        st->prec = hundredths(v) % 10 != 0 ? 2 : 1;
        result = i;
        break;
      }
    }
    e.dScaled = static_cast<double>(static_cast<int64_t>(v));  // below 10^15
    // The fields in locals: the text stores could otherwise make the
    // compiler read them again.
    const int text_len = e.nTextLen;
    const int ann_at = e.nAnn;
    const int ann_len = e.nAnnLen;
    estimate += text_len + (ann_at >= 0 ? ann_len : 0) + entry_size;
    if (!keep_zero && v == 0) continue;
    copy_blocks(w, pool + e.nText, static_cast<size_t>(text_len));
    w += text_len;
    *w++ = '\t';
    w = write_scaled<Prec>(w, v);
    if (ann_at >= 0) {
      *w++ = '\t';
      copy_blocks(w, pool + ann_at, static_cast<size_t>(ann_len));
      w += ann_len;
      any_ann = true;
    }
    *w++ = '\0';
    ++lines;
  }
  st->w = w;
  st->estimate = estimate;
  st->lines = lines;
  st->any_ann = any_ann;
  if (result == count && !(prev < kKeysRiseBelow)) return -1;
  return result;
}

// The lines of a common list (see pass_in_order) at start, which has room
// for all of them and 16 bytes more. Returns false when the list is no
// common one. The abundances' decimals are found on the way: when an entry
// needs more, the lines before it are written again with them (at most
// twice, and mostly at the first entries).
template <bool AsGiven, bool Tenths>
bool in_order_lines(AccuratePeakEntry* ent, int count, const char* pool, double factor, int entry_size,
                    bool keep_zero, char* start, InOrderPass* st) {
  st->w = start;
  int from = 0;
  for (;;) {
    int r;
    if (st->prec == 0) r = pass_in_order<AsGiven, Tenths, 0>(ent, from, count, pool, factor, entry_size, keep_zero, st);
    else if (st->prec == 1) r = pass_in_order<AsGiven, Tenths, 1>(ent, from, count, pool, factor, entry_size, keep_zero, st);
    else r = pass_in_order<AsGiven, Tenths, 2>(ent, from, count, pool, factor, entry_size, keep_zero, st);
    if (r < 0) return false;
    if (r == count) return true;
    st->w = st->prec == 1 ? write_all_lines<1>(start, ent, r, pool, keep_zero, &st->lines, &st->any_ann)
                          : write_all_lines<2>(start, ent, r, pool, keep_zero, &st->lines, &st->any_ann);
    from = r;
  }
}

// in_order_lines for the scaling in force.
bool in_order_lines(AccuratePeakEntry* ent, int count, const char* pool, const Scaling& sc, int entry_size,
                    bool keep_zero, char* start, InOrderPass* st) {
  if (sc.bAsGiven) return in_order_lines<true, false>(ent, count, pool, sc.dFactor, entry_size, keep_zero, start, st);
  if (sc.bTenths) return in_order_lines<false, true>(ent, count, pool, sc.dFactor, entry_size, keep_zero, start, st);
  return in_order_lines<false, false>(ent, count, pool, sc.dFactor, entry_size, keep_zero, start, st);
}

// The record from the built lines: length word, the lines, a final NUL.
// Every byte is written, so the block needs no clearing.
AccuratePeakText* make_record(const char* lines, size_t built) {
  const int32_t length = static_cast<int32_t>(built + 1);
  auto* acc = static_cast<AccuratePeakText*>(alloc_bytes(sizeof(int32_t) + static_cast<size_t>(length)));
  if (!acc) return nullptr;
  acc->nLength = length;
  std::memcpy(acc->achText, lines, built);
  acc->achText[built] = '\0';
  return acc;
}

// The entries of `order` (falling abundance) that fit: taken while the
// running estimate stays within the budget and fewer than kMaxAccuratePeaks
// are taken. Returns the number taken.
int take_within_budget(const std::vector<AccuratePeakEntry*>& order, int entry_size, long budget) {
  long size = 6;
  int taken = 0;
  for (const AccuratePeakEntry* e : order) {
    if (taken >= kMaxAccuratePeaks) break;
    const long add = e->nTextLen + (e->nAnn >= 0 ? e->nAnnLen : 0) + entry_size;
    if (size + add > budget) break;
    size += add;
    ++taken;
  }
  return taken;
}

}  // namespace

int accurate_builder_add(AccuratePeakBuilder* b, const char* mz_text, int len, double mz, double abundance,
                         const char* ann, int ann_len) {
  if (!b || !mz_text || len < 0) return -1;
  int wl = 0, wd = 0;
  count_decimal_places(mz_text, len, &wl, &wd);
  return accurate_builder_add_counted(b, mz_text, len, wl, wd, mz, abundance, ann, ann_len);
}

bool accurate_builder_make_room(AccuratePeakBuilder* b, int64_t used) {
  if (used > kMaxPoolBytes) {
    log_message(1, "Peak texts longer than %lld bytes in one peak list; the spectrum is refused\n",
                static_cast<long long>(kMaxPoolBytes));
    return false;
  }
  if (used + kPoolSlack > b->nPoolCapacity) {
    int64_t cap = std::max<int64_t>(b->nPoolCapacity, kPoolStep);
    while (cap < used + kPoolSlack) cap *= 2;
    cap = std::min(cap, kMaxPoolBytes + kPoolSlack);
    char* p = static_cast<char*>(std::realloc(b->pPool, static_cast<size_t>(cap)));
    if (!p) return false;
    b->pPool = p;
    b->nPoolCapacity = static_cast<int>(cap);
  }
  if (b->nEntries == b->nCapacity) {
    // Every entry holds at least one pool byte, so the count stays far
    // below the int range.
    const int cap = b->nCapacity < kEntryStep ? kEntryStep : b->nCapacity * 2;
    auto* e = static_cast<AccuratePeakEntry*>(
        std::realloc(b->pEntries, sizeof(AccuratePeakEntry) * static_cast<size_t>(cap)));
    if (!e) return false;
    b->pEntries = e;
    b->nCapacity = cap;
  }
  return true;
}


void accurate_builder_free(AccuratePeakBuilder* b) {
  if (!b) return;
  std::free(b->pEntries);
  std::free(b->pPool);
  *b = AccuratePeakBuilder{};
}

int accurate_builder_finish(AccuratePeakBuilder* b, InputSpectrum* rec, const AccurateTextParams& p,
                            AccurateTextResult* out) {
  AccurateTextResult local;
  AccurateTextResult& r = out ? *out : local;
  r = AccurateTextResult{};
  if (!b || !rec || b->nEntries == 0) return 0;
  AccuratePeakEntry* ent = b->pEntries;
  const int count = b->nEntries;
  char* pool = b->pPool;

  // Tenths merging: asked for, the largest is exactly 9999 or 10000 and all
  // abundances are whole numbers.
  double largest = b->dLargest;  // over the entries in the order added
  const bool tenths_merge = p.bTenthsAsked && (largest == 9999.0 || largest == 10000.0) && p.bAllIntegral;

  // Common decimals of the m/z texts; without annotations, longer texts are
  // rounded to them.
  int decimals = b->nMaxDecimals;
  if (p.nDecimalIndex >= 0 && p.nDecimalIndex < decimals) decimals = p.nDecimalIndex;
  if (!b->bAnyAnnotation && b->nMaxLength > decimals) {
    for (int i = 0; i < count; ++i) {
      char* t = pool + ent[i].nText;
      if (written_decimals(t, ent[i].nTextLen) <= decimals) continue;
      char buf[400];
      const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, ent[i].dMz);
      if (n > 0 && n <= ent[i].nTextLen) {
        std::memcpy(t, buf, static_cast<size_t>(n) + 1);
        ent[i].nTextLen = n;
        ent[i].dMz = std::strtod(t, nullptr);
      }
    }
  }

  const int entry_size = p.bAbundAsGiven ? 14 : 7;
  // Lines kept between records so that a list costs no allocation once the
  // buffer has grown.
  static thread_local std::vector<char> text;

  // The common list (in m/z order, nothing to merge, within the budgets):
  // its lines are built straight from the entries.
  // A pool above the record limit means an estimate above it too (each
  // entry's estimate is larger than its pool bytes): such lists are cut.
  InOrderPass st;
  const bool may_be_common = count <= kMaxAccuratePeaks && b->nPoolUsed <= kMaxAccuratePeakText;
  if (may_be_common) {
    // Room for every line: its texts (the pool holds them with a NUL
    // each), three separators and the abundance.
    const size_t room = static_cast<size_t>(b->nPoolUsed) +
                        static_cast<size_t>(count) * static_cast<size_t>(3 + kShortAbundText) + 16;
    if (text.size() < room) text.resize(room);
  }
  if (may_be_common &&
      in_order_lines(ent, count, pool, scaling_for(p, largest), entry_size, p.bKeepZero, text.data(), &st) &&
      st.estimate <= kMaxAccuratePeakText) {
    char* const start = text.data();
    const size_t built = static_cast<size_t>(st.w - start);
    const int lines = st.lines;
    const bool any_ann = st.any_ann;
    // A record over the limit after all goes the general way, which cuts.
    if (4 + static_cast<long>(built) + 1 <= kMaxAccuratePeakText) {
      if (lines == 0) return 0;
      AccuratePeakText* acc = make_record(start, built);
      if (!acc) return -1;
      // Without annotations, decimals in the abundances or digits after a
      // point in any text collected (the texts were then never rounded
      // either), the record is plain text.
      bool mz_decimals = false;
      if (!any_ann && st.prec == 0 && b->nMaxLength > 0) {
        for (int i = 0; i < count && !mz_decimals; ++i) {
          if (!p.bKeepZero && ent[i].dScaled <= 0.0) continue;
          mz_decimals = written_decimals(pool + ent[i].nText, ent[i].nTextLen) > 0;
        }
      }
      std::free(rec->pAccPeaks);
      rec->pAccPeaks = acc;
      r.nLines = lines;
      r.bPlainText = !any_ann && st.prec == 0 && !mz_decimals;
      return 0;
    }
  }

  // Sort by mass key and merge (almost) identical m/z.
  // Lists usually come in m/z order already; a stable sort of a sorted list
  // changes nothing, so it only runs when some entry is out of order (seen
  // while the keys are made).
  bool in_order = true;
  MassKey last_key = 0;
  for (int i = 0; i < count; ++i) {
    const MassKey key = ent[i].dMz > 0.5 ? mass_to_key(ent[i].dMz) : 0;
    ent[i].uKey = key;
    in_order = in_order && key >= last_key;
    last_key = key;
  }
  const auto by_key = [](const AccuratePeakEntry& a, const AccuratePeakEntry& c) { return a.uKey < c.uKey; };
  if (!in_order) std::stable_sort(ent, ent + count, by_key);
  std::string merged_list;
  int n = 0;
  double prev_mz = 0.0;
  for (int i = 0; i < count; ++i) {
    const AccuratePeakEntry cur = ent[i];
    if (n > 0) {
      const double d = std::fabs(cur.dMz - prev_mz);
      if (d < kMergeAbsolute || d < cur.dMz * kMergeRelative) {
        AccuratePeakEntry& s = ent[n - 1];
        const char* first = pool + s.nText;
        const char* second = pool + cur.nText;
        if (std::strcmp(first, second) == 0) {
          merged_list += ' ';
          merged_list += first;
        } else {
          merged_list += " (";
          merged_list += first;
          merged_list += ',';
          merged_list += second;
          merged_list += ')';
        }
        const double sum = tenths_merge ? std::max(s.dAbund, cur.dAbund) : s.dAbund + cur.dAbund;
        if (cur.dAbund > s.dAbund) {
          s.nText = cur.nText;
          s.nTextLen = cur.nTextLen;
          s.nAnn = cur.nAnn;
          s.nAnnLen = cur.nAnnLen;
          s.dMz = cur.dMz;
          s.uKey = cur.uKey;
        }
        s.dAbund = sum;
        ++r.nMerged;
        prev_mz = cur.dMz;
        continue;
      }
    }
    if (n != i) ent[n] = cur;
    ++n;
    prev_mz = cur.dMz;
  }
  if (r.nMerged > 0 && logging_is_on())
    log_message(5, "Merged %u peak%s due to (almost) identical m/z: %s", static_cast<unsigned>(r.nMerged),
                r.nMerged == 1 ? "" : "s", merged_list.c_str());

  // Scaling: the largest left after merging always survives the cut.
  // Unchanged when nothing was merged or reordered.
  if (r.nMerged > 0 || !in_order) largest = largest_abundance(ent, n);
  const Scaling sc = scaling_for(p, largest);
  long estimate = 6;
  for (int i = 0; i < n; ++i) {
    ent[i].dScaled = scaled_value(sc, ent[i].dAbund);
    estimate += ent[i].nTextLen + (ent[i].nAnn >= 0 ? ent[i].nAnnLen : 0) + entry_size;
  }

  // Budgets: the record within kMaxAccuratePeakText bytes and at most
  // kMaxAccuratePeaks lines. The estimate decides first; when the exact size
  // of the lines still exceeds the record limit, the budget shrinks by the
  // excess and the cut is taken again.
  // The order of falling abundance is needed only when peaks must be cut.
  std::vector<AccuratePeakEntry*> order;
  const auto make_order = [&order, ent, n]() {
    if (!order.empty() || n == 0) return;
    order.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order.push_back(&ent[i]);
    std::stable_sort(order.begin(), order.end(),
                     [](const AccuratePeakEntry* a, const AccuratePeakEntry* c) { return a->dAbund > c->dAbund; });
  };
  int kept = n;
  long budget = kMaxAccuratePeakText;
  bool cut = estimate > budget || n > kMaxAccuratePeaks;
  // Kept between records like the text below.
  static thread_local std::vector<const AccuratePeakEntry*> lines;
  lines.reserve(static_cast<size_t>(n));
  int prec = 0;
  long exact = 0;
  size_t built = 0;
  for (int round = 0; round < 64; ++round) {
    if (cut) make_order();
    kept = cut ? take_within_budget(order, entry_size, budget) : n;
    lines.clear();
    if (cut) {
      for (int i = 0; i < kept; ++i) lines.push_back(order[static_cast<size_t>(i)]);
      std::sort(lines.begin(), lines.end(),
                [](const AccuratePeakEntry* a, const AccuratePeakEntry* c) { return a->uKey < c->uKey; });
    } else {
      for (int i = 0; i < n; ++i) lines.push_back(&ent[i]);
    }
    // Peaks printed as 0 are left out unless zero abundances are kept.
    if (!p.bKeepZero)
      lines.erase(std::remove_if(lines.begin(), lines.end(),
                                 [](const AccuratePeakEntry* e) { return e->dScaled <= 0.0; }),
                  lines.end());
    prec = precision_of(lines);
    built = build_lines(text, lines, pool, prec);
    exact = 4 + static_cast<long>(built) + 1;
    if (exact <= kMaxAccuratePeakText) break;
    budget -= exact - kMaxAccuratePeakText;
    cut = true;
  }
  if (exact > kMaxAccuratePeakText) return 0;  // not reachable: one line is far below the limit
  if (kept < n) {
    r.nRemoved = n - kept;
    const double removed = order[static_cast<size_t>(kept)]->dAbund;
    r.dIntensityThreshold = largest > 0.0 ? removed * 100.0 / largest : 0.0;
    log_message(5, "Removed %d peak%s of %d to make spectrum size below %d bytes. Max removed intensity = %g (%.3f%%)",
                r.nRemoved, r.nRemoved == 1 ? "" : "s", n, kMaxAccuratePeakText, removed, r.dIntensityThreshold);
  }
  if (lines.empty()) return 0;

  AccuratePeakText* acc = make_record(text.data(), built);
  if (!acc) return -1;
  // Without annotations or digits after a point in any text collected (the
  // texts were then never rounded either), no line holds them.
  bool any_ann = false, any_mz_decimals = false;
  if (b->bAnyAnnotation || b->nMaxLength > 0) {
    for (const AccuratePeakEntry* e : lines) {
      if (e->nAnn >= 0) any_ann = true;
      if (!any_mz_decimals && written_decimals(pool + e->nText, e->nTextLen) > 0) any_mz_decimals = true;
    }
  }
  std::free(rec->pAccPeaks);
  rec->pAccPeaks = acc;
  r.nLines = static_cast<int>(lines.size());
  r.bPlainText = !any_ann && prec == 0 && !any_mz_decimals;
  return 0;
}
