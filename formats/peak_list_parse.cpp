// Reading a peak list from text: m/z-abundance pairs, several per line when
// they are separated by delimiters, each optionally followed by a quoted
// annotation. The pairs become the record's nominal peak table; with m/z
// texts kept, they also become the accurate-m/z text record.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exact_decimal.h"
#include "core/messages.h"
#include "formats/char_translation.h"
#include "formats/jcamp_labels.h"
#include "formats/peak_list.h"
#include "formats/sdf_item_value.h"
#include "formats/text_encoding.h"

namespace {

constexpr int kLineBuffer = kMaxPeakLine + 2;  // the line, its LF and a NUL
constexpr int kItemStep = 256;
constexpr double kRoundTolerance = 1.0 / 281474976710656.0;  // 2^-48
constexpr double kMaxNominalMz = 2147483647.0;

bool logging_is_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// floor(x): for 0 < x < 2^63 the truncating conversion gives the same whole
// number without a library call; other values go to floor itself.
inline double fast_floor(double x) {
  if (x > 0.0 && x < 9223372036854775808.0) return static_cast<double>(static_cast<long long>(x));
  return std::floor(x);
}

// The delimiter characters of a peak list as a table (the NUL is never one).
struct DelimTable {
  bool is[256] = {};
  explicit DelimTable(const char* delimiters) {
    for (const char* d = delimiters; *d; ++d) is[static_cast<unsigned char>(*d)] = true;
  }
  bool operator()(char c) const { return is[static_cast<unsigned char>(c)]; }
};

const DelimTable kJcampDelims(" ,;\t");
const DelimTable kOtherDelims(" ,;:()[]\t}");

// Room behind a peak line that is read eight bytes at a time: zeroed after
// every line, so that those reads never go past what was written.
constexpr int kLinePadding = 16;

constexpr uint64_t kWholePow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits read four or eight at a time (little-endian words of a padded
// line). The high bit of each byte below '0' or above '9'; the lowest one is
// exact (a borrow or carry only reaches bytes after it).
inline uint32_t non_digits4(uint32_t w) { return ((w + 0x46464646u) | (w - 0x30303030u)) & 0x80808080u; }
inline uint64_t non_digits8(uint64_t w) {
  return ((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull;
}
// The value of the k digits that begin the word (1-3 of four bytes, 1-8 of
// eight): they go to the top bytes (zero bytes below them), then pairs,
// fours and eights of digits are combined.
inline uint32_t digits_value4(uint32_t w, int k) {
  uint32_t v = (w << (8 * (4 - k))) & 0x0F0F0F0Fu;
  v = (v * 2561) >> 8;
  return ((v & 0x00FF00FFu) * 6553601) >> 16;
}
inline uint32_t digits_value8(uint64_t w, int k) {
  uint64_t v = (w << (8 * (8 - k))) & 0x0F0F0F0F0F0F0F0Full;
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return static_cast<uint32_t>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

// The run of digits at s: appended to mant (mant * 10^k + the digits, k
// their count; the arithmetic wraps like digit by digit would), s moved past
// it. Returns k. With kPadded, eight bytes at s may always be read (a line
// buffer with zeroed padding behind the line's NUL): the digits are then
// found and converted up to eight at a time.
template <bool kPadded>
inline int take_digits(const char*& s, uint64_t& mant) {
  int total = 0;
  if constexpr (kPadded && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (;;) {
      uint64_t w;
      std::memcpy(&w, s, 8);
      // Up to three digits (the most common runs) in 32 bits.
      const uint32_t other4 = non_digits4(static_cast<uint32_t>(w));
      if (other4) {
        const int k = __builtin_ctz(other4) / 8;
        if (k == 0) return total;
        mant = mant * kWholePow10[k] + digits_value4(static_cast<uint32_t>(w), k);
        s += k;
        return total + k;
      }
      const uint64_t other = non_digits8(w);
      const int k = other ? __builtin_ctzll(other) / 8 : 8;
      mant = mant * kWholePow10[k] + digits_value8(w, k);
      s += k;
      total += k;
      if (k < 8) return total;
    }
  } else {
    while (is_digit(*s)) mant = mant * 10 + static_cast<uint64_t>(*s++ - '0'), ++total;
    return total;
  }
}

// A plain decimal number at p: optional sign, digits with an optional point
// (at least one digit), optional exponent. Returns the end, or p when there
// is none or its value is out of the double range. *fraction receives the
// number of digits after the point, or -1 when an exponent follows them.
template <bool kPadded>
__attribute__((always_inline)) inline const char* scan_number(const char* p, double* value, int* fraction) {
  const char* s = p;
  if (*s == '+' || *s == '-') ++s;
  const char* digits = s;
  uint64_t mant = 0;  // the digits as an integer while they stay below 10^19
  int n = take_digits<kPadded>(s, mant);
  int frac = 0;       // digits after the point
  if (*s == '.') {
    ++s;
    frac = take_digits<kPadded>(s, mant);
    n += frac;
  }
  if (n == 0) return p;
  bool exponent = false;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    if (is_digit(*e)) {
      while (is_digit(*e)) ++e;
      s = e;
      exponent = true;
    }
  }
  // Digits without exponent whose integer stays below 2^53: the value is
  // that integer divided by an exact power of ten, one correctly rounded
  // division, which is the same double that from_chars gives.
  if (!exponent && n <= 19 && mant < (1ull << 53) && frac <= kMaxExactPow10) {
    double v = static_cast<double>(mant);
    if (frac > 0) v /= kExactPow10[frac];
    *value = (*p == '-') ? -v : v;
    *fraction = frac;
    return s;
  }
  double v = 0.0;
  const auto r = std::from_chars(digits, s, v);
  if (r.ec != std::errc() || r.ptr != s || !std::isfinite(v)) return p;
  *value = (*p == '-') ? -v : v;
  *fraction = exponent ? -1 : frac;
  return s;
}

bool starts_number(const char* p) {
  if (*p == '+' || *p == '-') ++p;
  if (*p == '.') ++p;
  return is_digit(*p);
}

bool is_white(char c) { return c == ' ' || c == '\t'; }

// The error shown for a peak line when there is no log: what was wrong and
// the line (cut to the longest peak line).
void show_line_error(const char* what, const char* line, int len) {
  char msg[kMaxPeakLine + 64];
  std::snprintf(msg, sizeof msg, "%s in line \"%.*s\"", what, len > kMaxPeakLine ? kMaxPeakLine : len, line);
  show_error(msg);
}

// Reports a line that holds no usable pair.
void report_no_pair(int cls, const char* line, int len) {
  if (logging_is_on()) {
    if (cls == kPairMzZero)
      log_message(1, "Not found m/z in line <%.*s>. Line ignored.", len, line);
    else if (cls == kPairMzBelow1)
      log_message(1, "m/z < 1 in line <%.*s>. Line ignored.", len, line);
    else
      log_message(1, "Not found m/z in line <%.*s>", len, line);
    return;
  }
  show_line_error("m/z=0 or m/z < 1", line, len);
}

// A nominal m/z above the signed 32-bit range: skipped like an m/z below 1.
void report_mz_too_large(const char* line, int len) {
  if (logging_is_on()) {
    log_message(1, "m/z > 2147483647 in line <%.*s>. Line ignored.", len, line);
    return;
  }
  show_line_error("m/z > 2147483647", line, len);
}

// A damaged line within a declared count: skipped, and the reading goes on.
void report_skipped_line(const char* line, int len, const LineSource* src, const LineSourcePos& at) {
  if (logging_is_on()) {
    if (src->stream)
      log_message(1, "Not found m/z in line <%.*s> at input position %lld. Line ignored.", len, line,
                  static_cast<long long>(at.offset));
    else
      log_message(1, "Not found m/z in line <%.*s>. Line ignored.", len, line);
    return;
  }
  show_line_error("m/z=0 or m/z < 1", line, len);
}

// Whether the text (delimiters skipped) begins with a number: the line was
// meant as a peak line.
bool begins_with_number(const char* p, const DelimTable& is_delim) {
  while (is_delim(*p)) ++p;
  return starts_number(p);
}

// Text right after an abundance. Within a declared count the line is
// skipped (skipped: its position is given) and the reading goes on.
void report_instead_of_abundance(const char* rest, const char* line, bool skipped, const LineSource* src,
                                 const LineSourcePos& at) {
  if (logging_is_on()) {
    if (skipped && src->stream)
      log_message(1, "====>Instead of abundance found \"%s\" in <%s> at input position %lld. Line ignored.", rest,
                  line, static_cast<long long>(at.offset));
    else if (skipped)
      log_message(1, "====>Instead of abundance found \"%s\" in <%s>. Line ignored.", rest, line);
    else
      log_message(1, "====>Instead of abundance found \"%s\" in <%s>", rest, line);
    return;
  }
  char msg[kMaxPeakLine + 64];
  std::snprintf(msg, sizeof msg, "Instead of abundance found \"%.*s\"", kMaxPeakLine, rest);
  show_error(msg);
}

// First token of the line is "name" (any case) followed by a delimiter.
bool is_name_line(const char* line, const DelimTable& is_delim) {
  const char* p = line;
  while (is_white(*p)) ++p;
  return (p[0] == 'n' || p[0] == 'N') && (p[1] == 'a' || p[1] == 'A') && (p[2] == 'm' || p[2] == 'M') &&
         (p[3] == 'e' || p[3] == 'E') && is_delim(p[4]);
}

bool is_blank_line(const char* line) {
  for (const char* p = line; *p; ++p)
    if (!is_white(*p)) return false;
  return true;
}

// The work arrays of a list are kept for the next one, so that a list costs
// no allocation once they have grown; arrays that one list made larger than
// this are given back after it, so that memory stays flat.
constexpr size_t kKeptArrayBytes = size_t{1} << 20;

struct KeptArrays {
  PeakWorkItem* items = nullptr;
  int items_cap = 0;
  AccuratePeakBuilder builder;
  bool builder_kept = false;
  ~KeptArrays() {
    std::free(items);
    accurate_builder_free(&builder);
  }
};
thread_local KeptArrays t_kept;

struct WorkArray {
  PeakWorkItem* p = nullptr;
  int n = 0;
  int cap = 0;
  // Takes the kept array, if there is one (a list read while another is
  // being read gets its own).
  WorkArray() : p(t_kept.items), cap(t_kept.items_cap) {
    t_kept.items = nullptr;
    t_kept.items_cap = 0;
  }
  ~WorkArray() {
    if (!t_kept.items && sizeof(PeakWorkItem) * static_cast<size_t>(cap) <= kKeptArrayBytes) {
      t_kept.items = p;
      t_kept.items_cap = cap;
    } else {
      std::free(p);
    }
  }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  bool reserve(int c) {
    if (c <= cap) return true;
    auto* q = static_cast<PeakWorkItem*>(std::realloc(p, sizeof(PeakWorkItem) * static_cast<size_t>(c)));
    if (!q) return false;
    p = q;
    cap = c;
    return true;
  }
  bool push(uint32_t mz, double a) {
    // Grows by at least one step, and by half its size for long lists, so
    // reading a long list stays linear.
    if (n == cap && !reserve(cap + (cap / 2 > kItemStep ? cap / 2 : kItemStep))) return false;
    p[n++] = PeakWorkItem{mz, 0, a};
    return true;
  }
};

struct BuilderGuard {
  AccuratePeakBuilder b;
  // Starts empty, on the kept arrays when there are some.
  BuilderGuard() {
    if (t_kept.builder_kept) {
      b.pEntries = t_kept.builder.pEntries;
      b.nCapacity = t_kept.builder.nCapacity;
      b.pPool = t_kept.builder.pPool;
      b.nPoolCapacity = t_kept.builder.nPoolCapacity;
      t_kept.builder = AccuratePeakBuilder{};
      t_kept.builder_kept = false;
    }
  }
  ~BuilderGuard() {
    const size_t bytes = sizeof(AccuratePeakEntry) * static_cast<size_t>(b.nCapacity) +
                         static_cast<size_t>(b.nPoolCapacity);
    if (t_kept.builder_kept || bytes > kKeptArrayBytes) {
      accurate_builder_free(&b);
      return;
    }
    t_kept.builder.pEntries = b.pEntries;
    t_kept.builder.nCapacity = b.nCapacity;
    t_kept.builder.pPool = b.pPool;
    t_kept.builder.nPoolCapacity = b.nPoolCapacity;
    t_kept.builder_kept = true;
  }
  BuilderGuard(const BuilderGuard&) = delete;
  BuilderGuard& operator=(const BuilderGuard&) = delete;
};

}  // namespace

namespace {

// The common peak of a padded line is two whole numbers of one to seven
// digits without sign, the m/z not 0, separated by delimiters ("15 9"); the
// functions below read it with the same values and spans as parse_pair and
// leave anything else (points, exponents, signs, long or missing numbers,
// m/z 0) to parse_pair.

// The digits at s (eight bytes readable): their count and value; false when
// there are none or more than seven.
inline bool take_whole(const char* s, int* len, uint32_t* value) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    const uint32_t other4 = non_digits4(static_cast<uint32_t>(w));
    if (other4 & 0xFF) return false;  // no digit
    if (other4) {
      *len = __builtin_ctz(other4) / 8;
      *value = digits_value4(static_cast<uint32_t>(w), *len);
      return true;
    }
    const uint64_t other = non_digits8(w);
    if (!other) return false;  // eight digits or more
    *len = __builtin_ctzll(other) / 8;
    *value = digits_value8(w, *len);
    return true;
  } else {
    int k = 0;
    uint32_t v = 0;
    while (k < 7 && is_digit(s[k])) v = v * 10 + static_cast<uint32_t>(s[k++] - '0');
    if (k == 0 || is_digit(s[k])) return false;
    *len = k;
    *value = v;
    return true;
  }
}

// The two whole numbers at p (delimiters before them skipped): their texts,
// lengths and values, and the end of the abundance's digits (a point or an
// exponent behind them is for the caller to refuse).
struct WholePair {
  const char* mz_text;
  int mz_len;
  uint32_t mz;
  const char* abund_text;
  int abund_len;
  uint32_t abundance;
  const char* end;
};

inline bool take_whole_pair(const char* p, const DelimTable& is_delim, WholePair* w) {
  while (is_delim(*p)) ++p;
  int mz_len, ab_len;
  uint32_t m, a;
  if (!take_whole(p, &mz_len, &m) || m == 0 || !is_delim(p[mz_len])) return false;
  const char* q = p + mz_len + 1;
  while (is_delim(*q)) ++q;
  if (!take_whole(q, &ab_len, &a)) return false;
  *w = WholePair{p, mz_len, m, q, ab_len, a, q + ab_len};
  return true;
}

// The spans and values of a pair read by take_whole_pair, as parse_pair
// gives them; false when a point or an exponent follows the abundance's
// digits (it is no whole number then).
inline bool whole_pair_spans(const WholePair& w, double* mz, double* abundance, PairSpans* sp) {
  if (*w.end == '.' || *w.end == 'e' || *w.end == 'E') return false;
  sp->pMz = w.mz_text;
  sp->nMzLen = w.mz_len;
  sp->nMzFraction = 0;
  sp->nAbundFraction = 0;
  sp->pAbund = w.abund_text;
  sp->nAbundLen = w.abund_len;
  sp->pEnd = w.end;
  *mz = w.mz;
  *abundance = w.abundance;
  return true;
}

template <bool kPadded>
int parse_pair(const char* text, const DelimTable& is_delim, double* mz, double* abundance, PairSpans* spans) {
  PairSpans local;
  PairSpans& sp = spans ? *spans : local;
  sp = PairSpans{};
  if (!text) return kPairEmpty;
  const char* p = text;
  while (is_delim(*p)) ++p;
  sp.pEnd = p;
  if (*p == '\0') return kPairEmpty;
  double m = 0.0, a = 0.0;
  int mz_fraction = -1, abund_fraction = -1;
  const char* me = scan_number<kPadded>(p, &m, &mz_fraction);
  if (me == p || !is_delim(*me)) return kPairNone;
  const char* q = me;
  while (is_delim(*q)) ++q;
  const char* ae = scan_number<kPadded>(q, &a, &abund_fraction);
  if (ae == q) return kPairNone;
  sp.pMz = p;
  sp.nMzLen = static_cast<int>(me - p);
  sp.nMzFraction = mz_fraction;
  sp.nAbundFraction = abund_fraction;
  sp.pAbund = q;
  sp.nAbundLen = static_cast<int>(ae - q);
  sp.pEnd = ae;
  if (mz) *mz = m;
  if (abundance) *abundance = a;
  if (sp.nMzLen == 1 && *p == '0' && sp.nAbundLen == 1 && *q == '0') return kPairZero;
  if (m >= 1.0) return kPairValid;
  if (m == 0.0) return a != 0.0 ? kPairMzZero : kPairNone;
  if (m > 0.0 && m < 1.0) return a != 0.0 ? kPairMzBelow1 : kPairNone;
  return kPairNone;
}

}  // namespace

int parse_mz_abundance_pair(const char* text, const char* delimiters, double* mz, double* abundance,
                            PairSpans* spans) {
  if (!delimiters) delimiters = "";
  if (std::strcmp(delimiters, " ,;:()[]\t}") == 0) return parse_pair<false>(text, kOtherDelims, mz, abundance, spans);
  if (std::strcmp(delimiters, " ,;\t") == 0) return parse_pair<false>(text, kJcampDelims, mz, abundance, spans);
  const DelimTable table(delimiters);
  return parse_pair<false>(text, table, mz, abundance, spans);
}

int count_decimal_places(const char* text, int length, int* out_length, int* out_decimals) {
  auto fail = [&]() {
    if (out_length) *out_length = 254;
    if (out_decimals) *out_decimals = 254;
    return 1;
  };
  if (!text) return fail();
  const char* end = text + (length > 0 ? static_cast<size_t>(length) : std::strlen(text));
  const char* p = text;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  int digits = 0;
  while (p < end && is_digit(*p)) ++p, ++digits;
  int len = 0, dec = 0;
  if (p < end && *p == '.') {
    ++p;
    const char* f = p;
    while (p < end && is_digit(*p)) ++p;
    len = static_cast<int>(p - f);
    digits += len;
    dec = len;
    while (dec > 0 && f[dec - 1] == '0') --dec;
  }
  if (p != end || digits == 0) return fail();
  if (out_length) *out_length = len;
  if (out_decimals) *out_decimals = dec;
  return 0;
}

int count_decimal_places_trimmed(const char* text, int length, int* out_length, int* out_decimals) {
  if (!text) return count_decimal_places(text, length, out_length, out_decimals);
  const char* s = text;
  const char* e = text + (length > 0 ? static_cast<size_t>(length) : std::strlen(text));
  while (s < e && (is_white(*s) || *s == '\r' || *s == '\n')) ++s;
  while (e > s && (is_white(e[-1]) || e[-1] == '\r' || e[-1] == '\n')) --e;
  if (e == s) return count_decimal_places("", -1, out_length, out_decimals);
  return count_decimal_places(s, static_cast<int>(e - s), out_length, out_decimals);
}

double round_near_integer(double a, double tolerance) {
  const double f = std::floor(a);
  return (f + 1.0 - a <= tolerance) ? f + 1.0 : f;
}

double round_half_up_decimals(double a, int decimals) {
  if (decimals < 0 || decimals > 7) return a;
  const double scale = g_adPow10[decimals];
  const double v = a * scale;
  return fast_floor(v + 0.5 + std::fabs(v) * kRoundTolerance) / scale;
}

int read_peak_line(char* buffer, LineSource* src) {
  // A plain line read from the file through the installed reader comes
  // straight out of the file's buffer.
  if (src->stream && !src->list && g_pfnReadTextLine == read_text_line && !g_pfnLookupHexEntity &&
      !g_pfnLookupLetterEntity) {
    const int n = take_printable_line(buffer, kMaxPeakLine, src->stream);
    if (n >= 0) return n;
  }
  // The line is used as a text only: no zero fill of the 10 KB buffer.
  const int len = read_source_line_text(buffer, kLineBuffer, src);
  if (len < 0) return -1;
  // Printable characters stay where they are: the loop below starts at the
  // first character that is not one (usually the line end).
  int n = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time while the line (ended by its NUL) lasts:
  // as signed bytes, those below 0x20 (0x80 and up among them) and 0x7F
  // are the ones that are not printable.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i top = _mm_set1_epi8(0x7E);
  while (n + 16 <= kMaxPeakLine && n + 16 <= len) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + n));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, top)));
    if (m) break;
    n += 16;
  }
#endif
  while (n < kMaxPeakLine) {
    const unsigned char c = static_cast<unsigned char>(buffer[n]);
    if (c < 0x20 || c > 0x7E) break;
    ++n;
  }
  if (n >= kMaxPeakLine) {
    buffer[n] = '\0';
    return n;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer) + n; *p; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c <= 0x7E) {
      buffer[n++] = static_cast<char>(c);
    } else if (c == '\n' || c == '\r') {
      continue;
    } else if (c == '\t' || c == '\v' || c == '\f') {
      buffer[n++] = ' ';
    } else {
      ++g_anIgnoredChars[c];
    }
    if (n >= kMaxPeakLine) break;
  }
  buffer[n] = '\0';
  return n;
}

int parse_peak_list_text(InputSpectrum* rec, bool stop_at_blank, LineSource* src, double mz_multiplier,
                         double mz_addend, int mode, const PeakListOptions& opt, int mz_decimal_places,
                         PeakListResult* result) {
  PeakListResult local;
  PeakListResult& res = result ? *result : local;
  res = PeakListResult{};
  if (!rec) return 0;

  // The declared count: 0 refuses the list; a count below 0 or above the
  // acceptable maximum counts as not declared.
  int64_t declared = static_cast<int32_t>(rec->nPeaks);
  rec->nPeaks = 0;
  if (declared == 0) {
    show_error("Number of Peaks Specified = 0");
    return 0;
  }
  if (declared < 0 || declared > kMaxDeclaredPeaks) {
    log_message(2, "Unacceptable number of peaks=%lld ignored\n", static_cast<long long>(declared));
    declared = kPeaksNotDeclared;
  }
  const bool count_given = declared != kPeaksNotDeclared;
  const int limit = static_cast<int>(declared);

  WorkArray items;
  if (!items.reserve(limit < kPeaksNotDeclared ? limit : kPeaksNotDeclared)) {
    show_error("Insufficient RAM to hold spectrum");
    return 0;
  }
  BuilderGuard builder;

  const DelimTable& is_delim = mode == kPeakModeJcamp ? kJcampDelims : kOtherDelims;
  int dec_index = -1;
  if (mz_decimal_places > 0) dec_index = mz_decimal_places - 1;
  else if (opt.nDecimals >= 0) dec_index = opt.nDecimals;
  if (dec_index > 7) dec_index = -1;

  const bool state_wanted = mode == kPeakModeSdfItem || stop_at_blank;
  // m/z used as read: a whole number below 2^52 is then its own nominal m/z
  // (floor(m + 0.5) == m), without the conversions.
  const bool mz_as_read = dec_index < 0 && mz_multiplier == 1.0 && mz_addend == 0.0;
  // Whole-number pairs stored without the general checks (m/z used as read).
  bool try_whole = mz_as_read;
  int state = 2;
  int pairs = 0;
  int not_integral = 0;
  bool first_thing = true;
  bool failed = false;
  char line[kLineBuffer + kLinePadding];
  LineSourcePos pos;

  bool end_list = false;
  while (!end_list && pairs < limit) {
    line_source_tell(src, &pos);
    const int len = read_peak_line(line, src);
    if (len < 0) break;
    std::memset(line + len, 0, kLinePadding);
    if (std::strncmp(line, "$$$$", 4) == 0) {
      state = 5;
      break;
    }
    if (mode == kPeakModeJcamp && parse_jcamp_label_line(line, nullptr, nullptr, nullptr) != -1) {
      line_source_seek(src, &pos);
      break;
    }
    if (is_blank_line(line)) {
      if (mode == kPeakModeSdfItem || stop_at_blank) {
        state = 3;
        break;
      }
      continue;
    }

    const char* p = line;
    bool first_on_line = true;
    while (pairs < limit) {
      // The common peak: two whole numbers, then delimiters before the next
      // number or the line's end (no annotation), with m/z used as read.
      WholePair w;
      bool have_whole = false;  // w holds the pair at p
      if (try_whole) {
        have_whole = take_whole_pair(p, is_delim, &w);
        // A list of other numbers (points, signs) is read by the general
        // reader from its first such pair on (the line's end is no pair).
        if (!have_whole && *p != '\0') try_whole = false;
      } else if (!mz_as_read) {
        have_whole = take_whole_pair(p, is_delim, &w);
      }
      if (try_whole && have_whole) {
        const char* q = w.end;
        while (is_delim(*q)) ++q;
        if ((*w.end == '\0' || q != w.end) && (*q == '\0' || is_digit(*q))) {
          const double m = w.mz;
          const double a = w.abundance;
          ++pairs;
          first_thing = false;
          first_on_line = false;
          if (opt.bKeepMzTexts &&
              accurate_builder_add_counted(&builder.b, w.mz_text, w.mz_len, 0, 0, m, a, nullptr, -1) != 0) {
            failed = true;
            end_list = true;
            break;
          }
          if ((w.abundance > 0 || opt.bKeepZeroAbund) && !items.push(w.mz, a)) {
            failed = true;
            end_list = true;
            break;
          }
          p = q;
          continue;
        }
      }
      double mz = 0.0, ab = 0.0;
      PairSpans sp;
      int cls = have_whole && whole_pair_spans(w, &mz, &ab, &sp) ? kPairValid
                                                                  : parse_pair<true>(p, is_delim, &mz, &ab, &sp);
      if (cls == kPairEmpty) break;
      if (cls == kPairZero) {
        if (first_thing && opt.bAcceptLeadingZero) {
          if (!items.push(0, 0.0)) {
            failed = true;
            end_list = true;
            break;
          }
          ++pairs;
          first_thing = false;
          first_on_line = false;
          p = sp.pEnd;
          continue;
        }
        cls = kPairNone;
      }
      if (cls != kPairValid) {
        if (mode == kPeakModeMsp && first_on_line && is_name_line(p, is_delim)) {
          line_source_seek(src, &pos);
          end_list = true;
          break;
        }
        if (cls == kPairNone && count_given && begins_with_number(p, is_delim)) {
          // A damaged peak line inside the declared count (text glued to a
          // number): the peaks after it still belong to the list.
          report_skipped_line(line, len, src, pos);
          break;
        }
        report_no_pair(cls, line, len);
        if (cls != kPairMzBelow1 && cls != kPairMzZero) end_list = true;
        break;
      }

      // A valid pair: the nominal m/z must be a usable 32-bit value.
      double m = mz;
      if (dec_index >= 0) m = round_half_up_decimals(m, dec_index);
      const double nominal = mz_as_read && sp.nMzFraction == 0 && m < 4503599627370496.0
                                 ? m
                                 : fast_floor(mz_multiplier * m + mz_addend + 0.5);
      if (!(nominal >= 1.0)) {
        report_no_pair(kPairMzBelow1, line, len);
        break;
      }
      if (nominal > kMaxNominalMz) {
        report_mz_too_large(line, len);
        break;
      }
      const uint32_t nominal_mz = static_cast<uint32_t>(nominal);

      // What follows the abundance: a delimiter, an annotation or the end.
      const char* e = sp.pEnd;
      if (*e != '\0' && *e != '"' && !is_delim(*e)) {
        report_instead_of_abundance(e, line, count_given, src, pos);
        if (!count_given) end_list = true;
        break;
      }
      const char* q = e;
      while (is_delim(*q)) ++q;
      const char* ann = nullptr;
      int ann_len = -1;
      const char* next = q;
      if (*q == '"') {
        const char* s = q + 1;
        const char* close = std::strchr(s, '"');
        const char* t = close ? close : s + std::strlen(s);
        next = close ? close + 1 : t;
        while (s < t && is_white(*s)) ++s;
        while (t > s && is_white(t[-1])) --t;
        ann = s;
        ann_len = static_cast<int>(t - s);
      } else if (*q != '\0' && !starts_number(q)) {
        // An unquoted rest of line counts as an empty annotation.
        ann = q;
        ann_len = 0;
        next = q + std::strlen(q);
      }

      const double a = ab < 0.0 ? 0.0 : ab;
      // Digits without a point or exponent are a whole number already.
      if (sp.nAbundFraction != 0 && a != fast_floor(a)) ++not_integral;
      ++pairs;
      first_thing = false;
      first_on_line = false;

      if (opt.bKeepMzTexts) {
        const char* text = sp.pMz;
        int tlen = sp.nMzLen;
        // The decimals of the text as read: its digits after the point, and
        // those without the trailing zeros (254: an exponent follows them,
        // which is no plain decimal).
        int written = 254, significant = 254;
        if (sp.nMzFraction >= 0) {
          written = sp.nMzFraction;
          significant = written;
          while (significant > 0 && text[tlen - 1 - (written - significant)] == '0') --significant;
        }
        char rounded[64];
        // A text without a point has no decimals to round.
        if (dec_index >= 0 && tlen <= 127 && written != 254 && written > dec_index) {
          const int n = std::snprintf(rounded, sizeof rounded, "%.*f", dec_index, m);
          if (n > 0 && n < static_cast<int>(sizeof rounded)) {
            text = rounded;
            tlen = n;
            count_decimal_places(text, tlen, &written, &significant);
          }
        }
        if (accurate_builder_add_counted(&builder.b, text, tlen, written, significant, m, a, ann, ann_len) != 0) {
          failed = true;
          end_list = true;
          break;
        }
      }
      if (a > 0.0 || (opt.bKeepZeroAbund && a >= 0.0)) {
        if (!items.push(nominal_mz, a)) {
          failed = true;
          end_list = true;
          break;
        }
      }
      p = next;
    }
  }
  if (failed) {
    show_error("Insufficient RAM to hold spectrum");
    return 0;
  }
  if (state_wanted) res.nReaderState = state;
  res.nPairs = pairs;
  res.bAllIntegral = not_integral == 0;
  if (count_given && pairs != limit) log_message(1, "Found %d peaks instead of Num peaks = %d", pairs, limit);

  // The nominal table. A lone accepted "0 0" pair stays as the one zero peak.
  int n;
  if (items.n == 1 && items.p[0].mz == 0) {
    items.p[0].nFinal = 0;
    n = 1;
  } else {
    const SpecExtra& x = rec->specExtra;
    const bool sum = x.precursor_mask != 0 || (x.spectrum_flags & 0x01) != 0;
    n = normalize_peak_list(items.p, items.n, 999, 0.0, opt.bKeepZeroAbund, sum, opt.bTenthsScale);
  }
  for (int i = 0; i < n; ++i) {
    rec->anMz[i] = static_cast<int32_t>(items.p[i].mz);
    rec->anAbund[i] = items.p[i].nFinal;
  }
  rec->nPeaks = static_cast<uint32_t>(n);

  if (opt.bKeepMzTexts && n > 0 && builder.b.nEntries > 0) {
    AccurateTextParams tp;
    tp.nDecimalIndex = dec_index;
    tp.bTenthsAsked = opt.bTenthsScale;
    tp.bAllIntegral = res.bAllIntegral;
    tp.bAbundAsGiven = opt.bAbundAsGiven;
    tp.bKeepZero = opt.bKeepZeroAbund;
    AccurateTextResult tr;
    if (accurate_builder_finish(&builder.b, rec, tp, &tr) != 0) {
      show_error("Insufficient RAM to hold spectrum");
    } else {
      res.dIntensityThreshold = tr.dIntensityThreshold;
      res.bPlainText = tr.nLines > 0 && tr.bPlainText;
    }
    res.nMaxMzDecimals = builder.b.nMaxDecimals;
  }
  return n;
}

int read_sdf_peak_list(InputSpectrum* in, LineSource* src, int max_peaks, double mz_multiplier, double mz_addend,
                       const void* peak_options, int mz_decimal_places, int* state, double* max_intensity) {
  static const PeakListOptions kDefaults;
  const PeakListOptions& opt = peak_options ? *static_cast<const PeakListOptions*>(peak_options) : kDefaults;
  if (!in) return 0;
  in->nPeaks = static_cast<uint32_t>(max_peaks);
  PeakListResult res;
  const int n = parse_peak_list_text(in, true, src, mz_multiplier, mz_addend, kPeakModeSdfItem, opt,
                                     mz_decimal_places, &res);
  if (state) *state = res.nReaderState;
  if (max_intensity) *max_intensity = res.dIntensityThreshold;
  return n;
}

