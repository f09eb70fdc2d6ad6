/*
 * Reads one spectrum from a text input into the caller's record as integer m/z and abundance
 * arrays. The dispatcher at the end notes the input position, clears the record, then calls the
 * reader of the known form or tries the readers in turn until one accepts. The Scan, card and
 * report readers take lines one by one, round m/z to integers, scale abundances unless raw ones
 * are wanted, then sort and merge; the JCAMP reader hands its peak lines to parse_peak_list_text.
 * A reader that gives up may already have consumed lines and written fields, so the dispatcher has
 * to rewind and clear after a failure.
 */
#include "formats/text_spectra.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "formats/line_cleaning.h"
#include "formats/peak_list.h"
#include "formats/spec_extra_synonyms.h"
#include "platform/ascii.h"
#include "platform/thread_work.h"

namespace {

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return. NUL
// is not white, so loops that skip white space stop at the end of the text.
inline bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text shorter than the prefix fails at its NUL, which differs from the prefix character there,
// so nothing behind the terminator is read.
bool starts_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (ascii::to_upper(*text) != ascii::to_upper(*prefix)) return false;
  return true;
}

// Reads one raw line (line end removed, cleaned, tabs as blanks) into buf of
// kMspLineBuffer bytes. Returns 1, or 0 at the end.
int read_plain_line(LineSource* src, char* buf) { return clean_line(buf, kMspLineBuffer, src); }

// Rounds half up: with multiplier 1 and addend 0, 100.5 gives floor(101.0) = 101 and 100.4 gives
// 100. A result that is negative or above the 32-bit range is returned as -1, and the readers
// leave such peaks out.
int32_t nominal_mz(double mz, double mult, double add) {
  const double v = std::floor(mult * mz + add + 0.5);
  // Written as a negated comparison so that NaN, for which every comparison is false, is also
  // turned into -1 before the cast.
  if (!(v >= 0) || v > 2147483647.0) return -1;
  return static_cast<int32_t>(v);
}

// Abundances scaled to 999 of the largest with the 0.4999 rounding of the
// Scan and report forms; 0 when the largest is 0 or less.
int scale_with_bias(const double* a, int32_t* out, int n) {
  double largest = 0;
  for (int i = 0; i < n; ++i)
    if (a[i] > largest) largest = a[i];
  // Leaves before out is touched; the callers then set nPeaks to 0 and report no match.
  if (!(largest > 0)) return 0;
  for (int i = 0; i < n; ++i) {
    // The bias decides exact halves downwards: with a largest abundance of 1998, an abundance of 1
    // scales to 0.5, and floor(0.9999) is 0 where adding 0.5 would give 1. The largest itself
    // gives floor(999.4999) = 999.
    const double v = std::floor(a[i] * 999.0 / largest + 0.4999);
    out[i] = v < 0 ? 0 : static_cast<int32_t>(v);
  }
  return n;
}

// Drops abundance-0 peaks (unless kept), sorts and merges.
int finish_table(InputSpectrum* in, int n, bool keep_zeros) {
  // Compacts in place: k never passes i, so an entry is read before its place can be overwritten.
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (in->anAbund[i] == 0 && !keep_zeros) continue;
    in->anMz[k] = in->anMz[i];
    in->anAbund[k] = in->anAbund[i];
    ++k;
  }
  // The sort has to come before the merge, which compares a peak only with the last one kept, and
  // nPeaks has to be set because the merge takes its count from there.
  sort_peaks_by_mz(in->anMz, in->anAbund, k);
  in->nPeaks = static_cast<uint32_t>(k);
  return merge_equal_mz(in, keep_zeros);
}

// An accurate-peak text built line by line in a fixed work area.
struct PeakTextBuilder {
  // Stays null when no text is wanted, which turns add and store into no-ops.
  char* buf = nullptr;
  // Bytes written so far, counting the NUL that ends each line.
  int used = 0;
  // Set by the first peak that does not fit and not cleared again, so a later, shorter peak is
  // refused too and the text has no gap in the middle.
  bool full = false;
  // Appends one line as m/z, tab, abundance and NUL: "100.1" with "250" takes 5 + 1 + 3 + 1 = 10
  // bytes.
  void add(const char* mz, int mz_len, const char* ab, int ab_len) {
    if (!buf || full) return;
    // The last 1 reserves a byte for the additional NUL that store puts behind the final line.
    if (used + mz_len + 1 + ab_len + 1 + 1 > kMaxAccuratePeakText) {
      full = true;
      return;
    }
    std::memcpy(buf + used, mz, static_cast<size_t>(mz_len));
    used += mz_len;
    buf[used++] = '\t';
    std::memcpy(buf + used, ab, static_cast<size_t>(ab_len));
    used += ab_len;
    buf[used++] = '\0';
  }
  // Gives the record its own copy of the text, closed by an empty line. The former text is freed
  // only once the new block exists, so a failed allocation leaves the record as it was.
  void store(InputSpectrum* in) {
    if (!buf || used == 0) return;
    AccuratePeakText* t = accurate_peak_text_alloc(used + 1);
    if (!t) return;
    t->nLength = used + 1;
    std::memcpy(t->achText, buf, static_cast<size_t>(used));
    t->achText[used] = '\0';
    std::free(in->pAccPeaks);
    in->pAccPeaks = t;
  }
};

// The precursor-kind check of a record with peaks: a precursor expected by
// the stated kind or by the caller becomes the placeholder (its key, below
// the placeholder's, is kept).
void check_precursor_kind(InputSpectrum* in, uint32_t option_bits) {
  SpecExtra& x = in->specExtra;
  if (!precursor_below_placeholder(in->nPrecMz100, in->uPrecMzKey)) return;
  // Either source is enough: the kind flag in the record or the caller's option bit. With neither,
  // the low precursor stays as read.
  if (!(x.spectrum_flags & kSpecFlagsKindStated) && !(option_bits & kTextOptPrecursorExpected)) return;
  in->nPrecMz100 = kPrecursorPlaceholderCode;
  mark_precursor_expected(&x);
}

// Needed before each reading attempt, since a reader that failed may have left a name or some
// peaks behind.
void reset_record(InputSpectrum* in) {
  reset_input_spectrum_keep_tag(in);
  init_spec_extra(&in->specExtra, g_anPrecOrderText, g_anChargeOrderText);
}

// The multiplier and addend are taken from the MSP options whatever the form. Only the MSP reader
// uses resync and st; an unknown form gives 0, which the dispatcher treats as no record.
int call_reader(int form, LineSource* src, InputSpectrum* in, const TextReadOptions& opt, bool resync,
                MspReaderState* st) {
  const double mult = opt.msp.dMzMultiplier, add = opt.msp.dMzAddend;
  switch (form) {
    case kTextFormMsp: {
      // Works on a copy because the resync setting is chosen by the dispatcher per call and opt is
      // const.
      MspReaderOptions mo = opt.msp;
      mo.bResync = resync;
      return read_msp_spec(src, in, mo, st);
    }
    case kTextFormScan:
      return read_scan_text_spec(src, in, mult, add, opt);
    case kTextFormCards:
      return read_card_spec(src, in, mult, add, opt);
    case kTextFormJcamp:
      return read_jcamp_text_spec(src, in, mult, add, opt);
    case kTextFormReport:
      return read_ascii_ms_report(src, in, mult, add, opt);
    default:
      return 0;
  }
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------

int merge_equal_mz(InputSpectrum* in, bool keep_zeros) {
  // With the peaks (50, 10), (50, 30), (51, 5) the second raises the first to 30 and is dropped,
  // leaving (50, 30), (51, 5).
  int k = 0;
  // The unsigned count is limited to the array size before the cast, so a huge value cannot turn
  // negative or run past the arrays.
  const int n = static_cast<int>(in->nPeaks > static_cast<uint32_t>(kMaxPeaks) ? kMaxPeaks : in->nPeaks);
  for (int i = 0; i < n; ++i) {
    if (in->anAbund[i] == 0 && !keep_zeros) continue;
    if (k > 0 && in->anMz[k - 1] == in->anMz[i]) {
      if (in->anAbund[i] > in->anAbund[k - 1]) in->anAbund[k - 1] = in->anAbund[i];
      continue;
    }
    in->anMz[k] = in->anMz[i];
    in->anAbund[k] = in->anAbund[i];
    ++k;
  }
  in->nPeaks = static_cast<uint32_t>(k);
  return k;
}

// Selection sort that swaps both arrays together, so an abundance stays with its m/z. Time grows
// with the square of count. Peaks of equal m/z may change places, which does not matter to
// merge_equal_mz because it keeps the larger abundance in either order.
void sort_peaks_by_mz(int32_t* mz, int32_t* abund, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    int m = i;
    for (int j = i + 1; j < count; ++j)
      if (mz[j] < mz[m]) m = j;
    if (m != i) {
      std::swap(mz[i], mz[m]);
      std::swap(abund[i], abund[m]);
    }
  }
  if (count >= 0 && count < kMaxPeaks) {
    mz[count] = 0;
    abund[count] = 0;
  }
}

int rescale_to_999(int32_t* abund, int count) {
  int32_t largest = 0;
  for (int i = 0; i < count; ++i)
    if (abund[i] > largest) largest = abund[i];
  if (largest <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    // Computed in double because an abundance above about 2.1 million times 999 would overflow 32
    // bits. With a largest value of 200, an abundance of 50 gives floor(249.75 + 0.5) = 250.
    const double v = std::floor(static_cast<double>(abund[i]) * 999.0 / largest + 0.5);
    abund[i] = v < 0 ? 0 : v > 999 ? 999 : static_cast<int32_t>(v);
  }
  return count;
}

// Rewrites the text in place; this works because the output is never longer than the part already
// read.
int normalize_label_text(char* text) {
  int n = 0;
  bool prev_capital = false;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!ascii::is_alnum(c)) {
      prev_capital = false;
      continue;
    }
    const bool capital = ascii::is_upper(c);
    text[n++] = capital && prev_capital ? ascii::to_lower(static_cast<char>(c)) : static_cast<char>(c);
    // Follows the letter as read, not as written, so a third capital in a row is lower-cased as
    // well: "CLL" becomes "Cll".
    prev_capital = capital;
  }
  text[n] = '\0';
  return n;
}

// Collapses the line inside its own buffer, the write position never passing the read position: "
// a \t b " becomes "a b". Starting in the blank state is what drops leading white space.
int read_nonblank_line(char* buffer, LineSource* src) {
  for (;;) {
    if (!read_plain_line(src, buffer)) return 0;
    int n = 0;
    bool blank = true;  // at the start, or after a blank
    for (const char* p = buffer; *p; ++p) {
      if (is_white(*p)) {
        if (!blank) buffer[n++] = ' ';
        blank = true;
      } else {
        buffer[n++] = *p;
        blank = false;
      }
    }
    // Runs are already reduced to one blank, so a single check removes whatever is left at the
    // end.
    if (n > 0 && buffer[n - 1] == ' ') --n;
    buffer[n] = '\0';
    if (n > 0) return 1;
  }
}

// Reads up to three numbers and stops at the first word that is not wholly a finite number: "12
// 34x 5" returns 1. Values not reached are delivered as 0, text after the third number is ignored,
// and each output pointer may be null.
int parse_report_peak(const char* line, int32_t* mz, double* intensity, double* third, double mz_multiplier,
                      double mz_addend) {
  double v[3] = {0, 0, 0};
  int k = 0;
  const char* p = line;
  while (k < 3) {
    while (is_white(*p)) ++p;
    if (!*p) break;
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    // strtod also accepts words for infinity and NaN, hence the finiteness test. The last
    // condition refuses a number with other characters attached, such as "57%".
    if (end == p || !std::isfinite(x) || (*end && !is_white(*end))) break;
    v[k++] = x;
    p = end;
  }
  // May be -1 although three numbers were read, so a caller that stores the peak has to test the
  // sign itself.
  if (mz) *mz = k >= 1 ? nominal_mz(v[0], mz_multiplier, mz_addend) : 0;
  if (intensity) *intensity = v[1];
  if (third) *third = v[2];
  return k;
}

// ---- Scan listing -------------------------------------------------------------

int read_scan_text_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                        const TextReadOptions& opt) {
  char line[kMspLineBuffer];
  // The listing has to begin on the current line; no lines are skipped in search of it.
  if (!read_plain_line(src, line) || !starts_nocase(line, "Scan")) return 0;
  copy_bounded(in->szNames, 70, line);
  trim_trailing_blanks(in->szNames);
  if (!read_plain_line(src, line)) return 0;  // the second line is skipped

  struct ScanWork {
    double abund[kMaxPeaks];
    char text[kMaxAccuratePeakText];
  };
  ScanWork& work = platform::thread_work<ScanWork>();
  double* const abund = work.abund;
  char* const text_work = work.text;
  PeakTextBuilder text;
  // Without this pointer the builder ignores the peaks given to it below.
  if (opt.bTextRecord) text.buf = text_work;
  int n = 0;
  bool too_many = false;
  for (;;) {
    LineSourcePos at;
    // Noted before each line so that the "Scan" line of the next listing can be put back for the
    // next call.
    line_source_tell(src, &at);
    if (!read_plain_line(src, line)) break;
    const char* p = line;
    while (is_white(*p)) ++p;
    if (!*p) continue;
    if (starts_nocase(p, "Scan")) {  // the next listing
      line_source_seek(src, &at);
      break;
    }
    char* end = nullptr;
    const double first = std::strtod(p, &end);
    // A line that does not start with a nonzero number is passed over, so headings and remarks
    // between the peaks do not end the listing.
    if (end == p || first == 0) continue;
    // Once the table is full, lines are still read but no longer parsed; the position thus reaches
    // the next listing, and the message is shown once.
    while (!too_many) {
      while (is_white(*p)) ++p;
      if (!*p) break;
      // Start of the number as written. The text record keeps these digits, such as "100.0512",
      // while the table gets the rounded 100.
      const char* mz_text = p;
      const double mz = std::strtod(p, &end);
      if (end == p) break;
      const int mz_len = static_cast<int>(end - p);
      p = end;
      while (is_white(*p)) ++p;
      const char* ab_text = p;
      const long ab = std::strtol(p, &end, 10);
      // An m/z without a number after it ends the line; the pairs before it are kept.
      if (end == p) break;
      while (*end && !is_white(*end)) ++end;  // decimals of the abundance are not taken
      // Covers the decimals too: "12.7" enters the table as 12 but the text record as "12.7".
      const int ab_len = static_cast<int>(end - p);
      p = end;
      const int32_t m = nominal_mz(mz, mz_multiplier, mz_addend);
      // Drops this pair alone: p already stands behind it, so the loop goes on with the next pair.
      if (m < 0) continue;
      in->anMz[n] = m;
      abund[n] = static_cast<double>(ab);
      text.add(mz_text, mz_len, ab_text, ab_len);
      if (++n >= kMaxPeaks) {
        show_error("Too many peaks");
        too_many = true;
      }
    }
  }
  if (n == 0) return 0;
  if (opt.bRawAbundances) {
    // Negative abundances become 0, and finish_table then removes them unless zeros are kept.
    for (int i = 0; i < n; ++i) in->anAbund[i] = abund[i] < 0 ? 0 : static_cast<int32_t>(abund[i]);
  } else if (scale_with_bias(abund, in->anAbund, n) == 0) {
    in->nPeaks = 0;
    return 0;
  }
  // Done after the scaling check, so a listing refused there leaves no text in the record. The
  // text keeps the order of reading, not the sorted one.
  text.store(in);
  return finish_table(in, n, opt.bKeepZeros);
}

// ---- numbered cards -------------------------------------------------------------

namespace {

// A card: at least 80 characters, columns 1-78 digits or blanks, columns
// 79-80 digits. Returns its number, or -1.
int card_number(const char* line) {
  // The length has to be checked first, because the fixed columns below are read without looking
  // for the terminator.
  if (std::strlen(line) < 80) return -1;
  for (int i = 0; i < 78; ++i)
    if (!ascii::is_digit(static_cast<unsigned char>(line[i])) && line[i] != ' ') return -1;
  if (!ascii::is_digit(static_cast<unsigned char>(line[78])) || !ascii::is_digit(static_cast<unsigned char>(line[79])))
    return -1;
  // Columns "07" give 7. "00" gives 0, which counts as a card but never equals an expected number,
  // as those start at 1.
  return (line[78] - '0') * 10 + (line[79] - '0');
}

// Blanks are skipped wherever they stand, so " 43" and "43 " both give 43 and an empty field gives
// 0.
int field3(const char* p) {
  int v = 0;
  for (int i = 0; i < 3; ++i)
    if (ascii::is_digit(static_cast<unsigned char>(p[i]))) v = v * 10 + (p[i] - '0');
  return v;
}

}  // namespace

int read_card_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                   const TextReadOptions& opt) {
  char line[kMspLineBuffer];
  char name[80] = {};
  bool have_card = false;
  // Up to five lines may come before card 1. Each replaces the name taken from the one before, so
  // the line directly above the card supplies it.
  for (int i = 0; i < 6; ++i) {
    if (!read_plain_line(src, line)) return 0;
    if (i < 5 && card_number(line) == 1) {
      have_card = true;
      break;
    }
    if (i == 5) break;  // the line after five candidates is the first card
    copy_bounded(name, 20, line);
  }
  (void)have_card;
  int expected = 1;
  int n = 0;
  bool ended = false;
  for (;;) {
    // A gap, a repeat or a wrong first number refuses the whole record instead of returning part
    // of it. This also tests the sixth line, which the loop above passes on unchecked.
    if (card_number(line) != expected) return 0;
    // 13 peaks of 6 columns fill the 78 columns that card_number has checked. Peak k = 2 has its
    // m/z at offsets 12 to 14 and its abundance at 15 to 17.
    for (int k = 0; k < 13 && !ended; ++k) {
      const int mz = field3(line + k * 6);
      const int ab = field3(line + k * 6 + 3);
      // An m/z of 0, which is also what a blank field reads as, ends the spectrum, so the last
      // card may be partly filled.
      if (mz == 0) {
        ended = true;
        break;
      }
      const int32_t m = nominal_mz(mz, mz_multiplier, mz_addend);
      // Peaks beyond the table size are left out, but their cards are still consumed.
      if (m < 0 || n >= kMaxPeaks) continue;
      in->anMz[n] = m;
      in->anAbund[n] = ab;
      ++n;
    }
    if (ended) break;
    ++expected;
    LineSourcePos at;
    line_source_tell(src, &at);
    if (!read_plain_line(src, line)) break;
    if (card_number(line) < 0) {  // no further card: the spectrum ends
      // The line belongs to whatever follows, so it is put back for the next call.
      line_source_seek(src, &at);
      break;
    }
  }
  if (n == 0) return 0;
  trim_trailing_blanks(name);
  copy_bounded(in->szNames, 70, name);
  sort_peaks_by_mz(in->anMz, in->anAbund, n);
  in->nPeaks = static_cast<uint32_t>(n);
  merge_equal_mz(in, true);
  // Runs after the merge and therefore over the reduced count in nPeaks.
  if (!opt.bRawAbundances && rescale_to_999(in->anAbund, static_cast<int>(in->nPeaks)) == 0) {
    in->nPeaks = 0;
    return 0;
  }
  return static_cast<int>(in->nPeaks);
}

// ---- simple JCAMP-style record ------------------------------------------------

namespace {

// The text after "=" with blanks around removed.
char* label_value(char* line) {
  // Trims inside the line itself. Without "=" the result is the empty text at the line's end, so
  // callers need no null check.
  char* eq = std::strchr(line, '=');
  if (!eq) return line + std::strlen(line);
  char* v = eq + 1;
  while (is_white(*v)) ++v;
  trim_trailing_blanks(v);
  return v;
}

}  // namespace

int read_jcamp_text_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                         const TextReadOptions& opt) {
  char line[kMspLineBuffer];
  bool titled = false;
  // The title has to appear within the first six lines, which bounds how far a foreign input is
  // read.
  for (int i = 0; i < 6; ++i) {
    if (!read_plain_line(src, line)) return 0;
    if (starts_nocase(line, "##TITLE")) {
      titled = true;
      break;
    }
  }
  if (!titled) return 0;
  copy_bounded(in->szNames, kNamesSize, label_value(line));
  int declared = 0;
  MassKey exact = 0;
  bool exact_given = false;
  for (;;) {
    // An input that ends before "##XYDATA" gives no record, whatever labels were found.
    if (!read_plain_line(src, line)) return 0;
    if (starts_nocase(line, "##MOLFORM")) {
      copy_bounded(in->formula, sizeof in->formula, label_value(line));
      normalize_label_text(in->formula);
    } else if (starts_nocase(line, "##MW")) {
      const char* v = label_value(line);
      char* end = nullptr;
      const double x = std::strtod(v, &end);
      // A weight of 9999 is stored as 0 in both fields.
      if (end != v && x == 9999) {
        in->mw = 0;
        in->f32MolWeight = 0;
      } else if (end != v && x >= 0 && x < 4294967296.0) {
        in->mw = static_cast<uint32_t>(x);
        // Fills the field only while it is still 0, and sets it back to 0 if the text does not
        // parse.
        if (in->f32MolWeight == 0 && !parse_mz_key_decimal(v, &in->f32MolWeight)) in->f32MolWeight = 0;
      }
    } else if (starts_nocase(line, "##.MONOISOTOPIC MASS") || starts_nocase(line, "$$.MONOISOTOPIC MASS")) {
      // Held aside until the peaks are read, so that it replaces the weight from "##MW" whichever
      // label comes first.
      if (parse_mz_key(label_value(line), &exact)) exact_given = true;
    } else if (starts_nocase(line, "##CAS RE")) {
      in->casno = parse_registry_number(label_value(line));
    } else if (starts_nocase(line, "##NPOINTS")) {
      declared = std::atoi(label_value(line));
      // Refused before the count is used, so nPeaks is not set above the array size.
      if (declared > kMaxPeaks) {
        show_error("Too Many Peaks");
        return 0;
      }
    } else if (starts_nocase(line, "##XYDATA")) {
      // "##NPOINTS" must come earlier with a positive count, otherwise the record is refused.
      if (declared <= 0) return 0;
      in->nPeaks = static_cast<uint32_t>(declared);
      PeakListOptions po = opt.msp.peaks;
      po.bKeepZeroAbund = po.bKeepZeroAbund || opt.bKeepZeros;
      PeakListResult res;
      const int n = parse_peak_list_text(in, false, src, mz_multiplier, mz_addend, kPeakModeJcamp, po, 0, &res);
      // A differing count is only reported; the peaks found are still returned.
      if (res.nPairs != declared) show_error("Incorrect number of peaks\n");
      if (exact_given) in->f32MolWeight = exact;
      in->nPeaks = static_cast<uint32_t>(n > 0 ? n : 0);
      return n > 0 ? n : 0;
    }
  }
}

// ---- ASCII MS report -------------------------------------------------------------

namespace {

// Ties a header word to its slot in the texts array. The report reader picks slots by number (0 or
// 1 file, 2 scan, 5 retention time, 6 comment), so renumbering has to be done in both places.
struct ReportHeader {
  const char* key;
  int index;
};
constexpr ReportHeader kReportKeys[] = {{"filename:", 0}, {"datafile:", 1}, {"scan:", 2}, {"date:", 3},
                                        {"time:", 4},     {"rettime:", 5},  {"comment:", 6}};
constexpr int kReportTexts = 7;
constexpr int kReportText = 256;
// Lines of another kind before the peak table.
constexpr int kMaxReportPreamble = 50;

// Compares only the start of each word and skips its rest, so longer words and text after the
// third one are accepted.
bool is_table_header(const char* line) {
  const char* words[3] = {"mass", "intensity", "%base"};
  const char* p = line;
  for (const char* w : words) {
    while (is_white(*p)) ++p;
    if (!starts_nocase(p, w)) return false;
    while (*p && !is_white(*p)) ++p;
  }
  return true;
}

}  // namespace

int read_ascii_ms_report(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                         const TextReadOptions& opt) {
  char line[kMspLineBuffer];
  char texts[kReportTexts][kReportText] = {};
  struct ReportWork {
    double abund[kMaxPeaks];
  };
  double* const abund = platform::thread_work<ReportWork>().abund;
  int n = 0;
  int state = 0;  // 0 before the table, 1 in it, 2 after it
  int preamble = 0;
  bool table_seen = false;
  for (;;) {
    if (!read_plain_line(src, line)) break;
    // The separator line is consumed here, so the next call starts behind it. The end of the input
    // closes a record just as well.
    if (std::strncmp(line, "$$$$", 4) == 0) break;
    const char* p = line;
    while (is_white(*p)) ++p;
    if (state == 1) {
      int32_t mz = 0;
      double inten = 0, pct = 0;
      // A row needs all three numbers. Any other line, a blank one included, ends the table for
      // good and is then examined as a possible header line.
      if (parse_report_peak(p, &mz, &inten, &pct, mz_multiplier, mz_addend) == 3) {
        if (n < kMaxPeaks && mz >= 0) {
          in->anMz[n] = mz;
          abund[n] = inten;
          ++n;
        }
        continue;
      }
      state = 2;
    }
    bool keyword = false;
    // Header lines are taken before and after the table; a repeated one replaces the earlier text.
    for (const ReportHeader& h : kReportKeys) {
      if (starts_nocase(p, h.key)) {
        const char* v = p + std::strlen(h.key);
        while (is_white(*v)) ++v;
        copy_bounded(texts[h.index], kReportText, v);
        trim_trailing_blanks(texts[h.index]);
        keyword = true;
        break;
      }
    }
    if (keyword || !*p) continue;
    if (state == 0 && is_table_header(p)) {
      state = 1;
      table_seen = true;
      continue;
    }
    // Gives up at the 51st other line before the table, so a foreign input is not read to its end.
    // Blank and header lines are not counted.
    if (state == 0 && ++preamble > kMaxReportPreamble) return 0;
  }
  if (!table_seen || n == 0) return 0;
  if (opt.bRawAbundances) {
    for (int i = 0; i < n; ++i) {
      // Raw intensities are rounded half up and held within 0 to the largest 32-bit value before
      // the cast.
      const double v = std::floor(abund[i] + 0.5);
      in->anAbund[i] = v < 0 ? 0 : v > 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
    }
  } else if (scale_with_bias(abund, in->anAbund, n) == 0) {
    in->nPeaks = 0;
    return 0;
  }
  // The name: FILE - Scan n RetTime = t
  char name[4 * kReportText + 64] = {};
  // The "datafile:" text is used only when "filename:" is missing or empty.
  const char* file = texts[0][0] ? texts[0] : texts[1];
  int prev = -1;  // 0 file name, 1 scan
  if (*file) {
    copy_bounded(name, kReportText, file);
    for (char* q = name; *q; ++q) *q = ascii::to_upper(*q);
    prev = 0;
  }
  // Picks the separator by the part added before: file run1.raw, scan 12 and time 3.5 give
  // "RUN1.RAW - Scan 12 RetTime = 3.5"; without a scan the time follows " - ".
  auto add_part = [&](const char* label, const char* value, int kind) {
    size_t used = std::strlen(name);
    const char* sep = prev == 0 ? " - " : prev == 1 ? " " : "";
    std::snprintf(name + used, sizeof name - used, "%s%s%s", sep, label, value);
    prev = kind;
  };
  if (texts[2][0]) add_part("Scan ", texts[2], 1);
  if (texts[5][0]) add_part("RetTime = ", texts[5], 2);
  copy_bounded(in->szNames, kNamesSize, name);
  // The smaller of the global limit and the field's room, one byte being left for the NUL. A
  // negative limit counts as 0.
  const int limit = g_nMaxCommentLen < kCommentSize ? g_nMaxCommentLen : kCommentSize - 1;
  copy_bounded(in->v.n1.comment, static_cast<size_t>(limit > 0 ? limit : 0) + 1, texts[6]);
  return finish_table(in, n, opt.bKeepZeros);
}

// ---- the dispatcher ------------------------------------------------------------

int read_text_spec(LineSource* src, InputSpectrum* in, int* text_form, const TextReadOptions& opt,
                   int* spectrum_counter) {
  if (!src || !in) return 0;
  int form_local = 0;
  // With a null text_form the form is detected afresh and forgotten when the call returns.
  int* form = text_form ? text_form : &form_local;
  for (;;) {
    LineSourcePos start;
    // Taken again on each pass, so a rewind goes to the start of the current record and not to one
    // already rejected.
    line_source_tell(src, &start);
    reset_record(in);
    MspReaderState st;
    int n;
    if (*form != kTextFormDetect) {
      n = call_reader(*form, src, in, opt, true, &st);
    } else {
      n = call_reader(kTextFormMsp, src, in, opt, false, &st);
      // A rejected record settles the form too. The next pass then takes the known-form branch,
      // with resync on.
      if (n != 0) {
        *form = kTextFormMsp;
      } else {
        // The first reader that accepts wins, so this order decides for an input that several of
        // them could read.
        static const int kOrder[] = {kTextFormCards, kTextFormJcamp, kTextFormScan, kTextFormReport};
        for (int f : kOrder) {
          // The previous reader has moved the position and may have filled fields, so both are
          // restored before the next trial.
          line_source_seek(src, &start);
          reset_record(in);
          n = call_reader(f, src, in, opt, false, &st);
          if (n != 0) {
            *form = f;
            break;
          }
        }
      }
    }
    if (n == kRecordRejected) {
      if (!opt.bRetryRejected) return kRecordRejected;
      // The number this record would have had; the counter itself is raised only after the
      // messages are out.
      const int id = spectrum_counter ? *spectrum_counter + 1 : 0;
      // The rejected record's messages go under its own context line; the
      // next record's are held again until its context is known.
      const bool holding = spectrum_context_holding();
      set_spectrum_context(id, in->casno, static_cast<int>(in->specno), in->formula, in->szNames,
                           in->v.n1.comment);
      log_message(3, "Spectrum at input position %lld rejected; reading goes on with the next one\n",
                  static_cast<long long>(st.llRecordPos));
      end_spectrum_context();
      if (holding) begin_spectrum_context();
      if (spectrum_counter) ++*spectrum_counter;
      // No rewind here: reading goes on from where the reader left the input.
      continue;
    }
    if (n <= 0) {
      // Leaves no half-read record behind: the position returns to the start of this pass and the
      // fields are cleared.
      line_source_seek(src, &start);
      reset_record(in);
      set_instrument_code(in);
      return 0;
    }
    in->nPeaks = static_cast<uint32_t>(n);
    check_precursor_kind(in, opt.nOptionBits);
    set_instrument_code(in);
    return n;
  }
}
