/*
 * Keeps a record's tagged synonyms in step with the precursor and charge slots of its SpecExtra,
 * and derives its instrument code from the names and the comment. A chosen precursor is printed
 * into "$:04" and read back into the slots, so that text and numbers agree; a charge goes into
 * "$:21" in the same way, without the reading back. The names text is changed before the slots,
 * and a refused change returns early with the slots untouched. The instrument code comes from the
 * first source that states one: names, comment, then the stored code.
 */
#include "formats/spec_extra_synonyms.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"

namespace {

constexpr int kAtEnd = 1 << 30;  // segment position past the last one
constexpr int kMaxMzText = 58;

bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// Replaces a span of the names text; refuses (logs at level 2, nothing
// changed) when the result would not fit the names buffer.
int replace_name_span(char* names, char* at, int old_len, const char* text, int len) {
  const int used = static_cast<int>(std::strlen(names));
  // `at` points into `names`, so any pointer or length taken from the text earlier must be found
  // again after a successful replacement.
  if (replace_in_buffer(names, used, kNamesSize, at, old_len, text, len) != 0) {
    log_message(2, "Names text is full; \"%.60s\" dropped\n", text);
    return -1;
  }
  return 0;
}

// Appends a synonym (giving a nameless record its "<No Name>" first) and
// counts it. 0, or -1 when it was refused.
int append_synonym(InputSpectrum* in, const char* text) {
  if (in->szNames[0] == '\0') {
    copy_string_padded(in->szNames, "<No Name>", sizeof in->szNames);
    // The placeholder counts as a name: an empty record with nNames 0 ends with nNames 2 and one
    // synonym more.
    if (in->nNames < 1) in->nNames = 1;
  }
  if (insert_name_segment(in->szNames, kAtEnd, text) != 0) return -1;
  // Counted only after the insertion succeeded, so a refused synonym does not change the synonym
  // count.
  ++in->nNames;
  ++in->nSynonyms;
  return 0;
}

// Whether the record's accurate peak m/z texts carry decimals.
bool peak_mz_have_decimals(const InputSpectrum* in) {
  // The text is a run of NUL-ended lines with the m/z before the first tab. "100.5", tab, "999"
  // gives true; "100", tab, "99.5" gives false, since the abundance is not looked at. An empty
  // line ends the walk.
  const AccuratePeakText* acc = in->pAccPeaks;
  if (!acc || acc->nLength <= 0) return false;
  const char* p = acc->achText;
  const char* end = p + acc->nLength;
  while (p < end && *p) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (!line_end) line_end = end;
    for (const char* q = p; q + 1 < line_end && *q != '\t'; ++q)
      if (*q == '.' && is_digit(q[1])) return true;
    p = line_end + 1;
  }
  return false;
}

// Decimal range of the preferred slot's printed value.
void precursor_decimals(const SpecExtra* extra, const InputSpectrum* in, int slot, int option, int* min_dec,
                        int* max_dec) {
  const double value = extra->precursor_mz[slot];
  // A value at or past kMassKeyLimit is not turned into a key and counts as having no key
  // decimals.
  const int key_dec = value < kMassKeyLimit ? key_decimals(mass_to_key(value)) : 0;
  const int own = extra->precursor_decimals[slot];
  // The library option is tested before the sign, so its own value cannot fall into the negative
  // case. For kPrecLibExact the range always includes 4: 6 key decimals give 4 to 6, and 2 give 2
  // to 4. A negative option asks for at least 2 decimals unless the peaks show decimals
  // themselves.
  if (option == kPrecDecimalsLibrary) {
    if (slot == kPrecLibCode) {
      *max_dec = 2;
      *min_dec = 0;
    } else if (slot == kPrecLibExact) {
      *max_dec = key_dec > 4 ? key_dec : 4;
      *min_dec = key_dec < 4 ? key_dec : 4;
    } else {
      *max_dec = own;
      *min_dec = own;
    }
  } else if (option < 0) {
    *max_dec = 4;
    *min_dec = peak_mz_have_decimals(in) ? 0 : 2;
  } else {
    // The option is an upper bound that never adds places the slot does not have: option 3 with 2
    // decimals of its own gives 2.
    const int limit = slot == kPrecLibCode ? 2 : slot == kPrecLibExact ? key_dec : own;
    *max_dec = option < limit ? option : limit;
    *min_dec = 0;
  }
}

// The printed text read back into a slot.
void set_slot_from_text(SpecExtra* extra, int slot, const char* text, int length) {
  // The slot takes the value that was printed, not the one it was printed from, together with the
  // decimals and length of that text.
  double v = 0.0;
  int decimals = 0;
  scan_mz_number(text, length, &v, &decimals);
  set_precursor_slot(extra, slot, v, decimals, length);
}

// Segment value span [*start, *end) of a tagged synonym found in the names.
bool tagged_value_bounds(char* names, const char* tag, char** start, int* length) {
  // The value is not NUL-ended where another segment follows, so callers must stay within *length.
  // *start points into `names` and is good only until the text changes.
  int span = 0;
  char* seg = find_tagged_synonym(names, 0, tag, &span);
  if (!seg) return false;
  *start = seg + kTagLength;
  *length = span - kTagLength;
  return true;
}

// Instrument code of a value by rows of texts searched in order.
struct InstrumentRow {
  int code;
  const char* texts[3];
};

// Rows are tried from the top and the first text found wins: a value with both "HCD" and "FT/ion
// trap" gives kInstrHcd.
const InstrumentRow kSynonymRows[] = {
    {kInstrIonTrap, {"IT/ion trap", "QQIT", "QqLIT"}},
    {kInstrQTof, {"Q-TOF", nullptr, nullptr}},
    {kInstrTripleQuad, {"QqQ", "QqQ/triple quadrupole", nullptr}},
    {kInstrHcd, {"HCD", nullptr, nullptr}},
    {kInstrIonTrapFt, {"IT-FT/ion trap with FTMS", "FT/ion trap", nullptr}},
};

// The two-letter "it" stands last, so that a value which also holds "qtof" or "hcd" takes that
// row.
const InstrumentRow kCommentRows[] = {
    {kInstrQTof, {"qtof", nullptr, nullptr}},
    {kInstrHcd, {"hcd", nullptr, nullptr}},
    {kInstrIonTrap, {"it", nullptr, nullptr}},
};

template <size_t N>
int instrument_code_of(const char* value, int length, const InstrumentRow (&rows)[N]) {
  // An empty or unknown value gives kInstrOther, not kInstrNone: the field was present, so the
  // caller does not go on to the next source.
  if (length <= 0) return kInstrOther;
  for (const InstrumentRow& row : rows)
    for (const char* text : row.texts)
      if (text && strn_icase_find(value, text, static_cast<size_t>(length))) return row.code;
  return kInstrOther;
}

}  // namespace

// `preferred` is a slot number counted from 1. Returns 1 when "$:04" was appended, 2 when its
// number was replaced, 0 when there was nothing to do and -1 on failure.
int add_precursor_mz_synonym(SpecExtra* extra, InputSpectrum* in, int preferred, int decimals_option) {
  if (preferred < 1 || preferred > kPrecursorSlots) return 0;
  const int slot = preferred - 1;
  const double value = extra->precursor_mz[slot];
  // Written as a negation so that a NaN is turned away too.
  if (!(value >= 1.0)) return 0;
  int min_dec = 0, max_dec = 0;
  precursor_decimals(extra, in, slot, decimals_option, &min_dec, &max_dec);

  char text[kTagLength + kMaxMzText + 1];
  std::memcpy(text, "$:04", kTagLength);
  char* printed = text + kTagLength;
  // With none of these three slots filled, no "$:04" is expected in the names and a new one is
  // appended. Filling kPrecTagged afterwards makes a later call replace that number instead of
  // appending a second one.
  if (!has_precursor_slot(extra, kPrecMzExact) && !has_precursor_slot(extra, kPrecParent) &&
      !has_precursor_slot(extra, kPrecTagged)) {
    const int n = format_mz_trimmed(printed, kMaxMzText + 1, value, min_dec, max_dec);
    if (n == 0) {
      log_message(1, "Cannot add Precursor m/z to synonyms\n");
      return -1;
    }
    if (append_synonym(in, text) != 0) return -1;
    set_slot_from_text(extra, slot, printed, n);
    set_slot_from_text(extra, kPrecTagged, printed, n);
    return 1;
  }
  // An exact or parent m/z without a tagged one is left alone; only an existing "$:04" is
  // rewritten below.
  if (!has_precursor_slot(extra, kPrecTagged)) return 0;
  if (decimals_option == kPrecDecimalsLibrary && slot == kPrecTagged) return 0;

  const int n = format_mz_trimmed(printed, kMaxMzText + 1, value, min_dec, max_dec);
  char* start = nullptr;
  int length = 0;
  if (n == 0 || !tagged_value_bounds(in->szNames, "$:04", &start, &length)) {
    log_message(1, "Cannot add Precursor m/z to synonyms\n");
    return -1;
  }
  // A list value: its last number is the precursor.
  int from = 0;
  // In "500.2,301.14" the comma is at 5, so `from` is 6 and `to` becomes 12; printing "301.1"
  // gives "500.2,301.1". Text before the number and after it is kept.
  for (int i = 0; i < length; ++i)
    if (start[i] == ',' || start[i] == ';') from = i + 1;
  while (from < length && (start[from] == ' ' || start[from] == '\t')) ++from;
  int to = from;
  while (to < length && (is_digit(start[to]) || start[to] == '.')) ++to;
  // No number follows the last separator, as in "301.1;", so there is nothing to replace.
  if (to == from) {
    log_message(1, "Cannot add Precursor m/z to synonyms\n");
    return -1;
  }
  if (replace_name_span(in->szNames, start + from, to - from, printed, n) != 0) return -1;
  set_slot_from_text(extra, kPrecTagged, printed, n);
  set_slot_from_text(extra, slot, printed, n);
  return 2;
}

// Without a preferred slot the record's precursor fields stay as they were and no "$:04" is
// written; the charge is handled in either case.
void take_preferred_precursor_and_charge(InputSpectrum* in, int decimals_option) {
  int32_t mz100 = 0;
  MassKey key = 0;
  const int pref = get_preferred_precursor_mz(&in->specExtra, &mz100, &key);
  if (pref > 0) {
    in->nPrefPrecSlot = static_cast<int16_t>(pref);
    in->nPrecMz100 = mz100;
    in->uPrecMzKey = key;
  }
  add_precursor_mz_synonym(&in->specExtra, in, pref, decimals_option);
  // The preferred slot now holds the value as printed into "$:04": the
  // record's precursor follows it, so "PrecursorMZ" and "$:04" agree and a
  // written record reads back to itself.
  if (pref > 0 && get_preferred_precursor_mz(&in->specExtra, &mz100, &key) > 0) {
    in->nPrecMz100 = mz100;
    in->uPrecMzKey = key;
  }
  // Only the returned slot number matters here; add_charge_synonym reads the charge from that slot
  // itself.
  int charge = 0;
  add_charge_synonym(&in->specExtra, in, get_preferred_charge(&in->specExtra, &charge));
}

int add_charge_synonym(SpecExtra* extra, InputSpectrum* in, int preferred) {
  constexpr uint32_t kStatedCharges = 0x01 | 0x02 | 0x04 | 0x20 | 0x80;
  // A charge is appended only when none of the kStatedCharges bits is set.
  if (preferred >= 1 && preferred <= kChargeSlots && extra->charge[preferred - 1] != 0 &&
      (extra->charge_mask & kStatedCharges) == 0) {
    const int charge = extra->charge[preferred - 1];
    char text[16];
    std::snprintf(text, sizeof text, "$:21%d", charge);
    if (append_synonym(in, text) != 0) return -1;
    set_charge_slot(extra, kChargeTagged, charge);
    return 1;
  }
  // The charge of the precursor type wins over a differing tagged one: with 2 against 1, "$:211"
  // becomes "$:212". When the names hold no "$:21" segment, only the slot is changed.
  if (has_charge_slot(extra, kChargePrecType) && has_charge_slot(extra, kChargeTagged) &&
      extra->charge[kChargePrecType] != extra->charge[kChargeTagged]) {
    const int charge = extra->charge[kChargePrecType];
    char value[8];
    const int n = std::snprintf(value, sizeof value, "%d", charge);
    char* start = nullptr;
    int length = 0;
    if (tagged_value_bounds(in->szNames, "$:21", &start, &length) &&
        replace_name_span(in->szNames, start, length, value, n) != 0)
      return -1;
    set_charge_slot(extra, kChargeTagged, charge);
    // The byte holds the signed charge, so -1 is stored as 255.
    if (preferred == kChargeTagged + 1) in->abPrecState[3] = static_cast<uint8_t>(static_cast<int8_t>(charge));
    return 2;
  }
  return 0;
}

// Returns the new length of the names, 0 when there is no "$:21", or -1 when it is the first
// segment, which has no separator before it to remove.
int strip_charge_synonym(char* names) {
  int span = 0;
  char* seg = find_tagged_synonym(names, 0, "$:21", &span);
  if (!seg) return 0;
  if (seg == names) return -1;
  char* from = seg - kNamesSeparatorLength;
  char* end = seg + span;
  // The separator before the segment goes with it and the one after it stays: "A $$ $:212 $$ B"
  // becomes "A $$ B". The extra byte moves the closing NUL.
  std::memmove(from, end, std::strlen(end) + 1);
  return static_cast<int>(std::strlen(names));
}

// Removes "$:21" only when it repeats the charge of the precursor type. The slot is then cleared
// whatever the removal returned.
int strip_record_charge_synonym(char* names, SpecExtra* extra) {
  if (!has_charge_slot(extra, kChargePrecType) || !has_charge_slot(extra, kChargeTagged) ||
      extra->charge[kChargePrecType] != extra->charge[kChargeTagged])
    return 0;
  const int r = strip_charge_synonym(names);
  clear_charge_slot(extra, kChargeTagged);
  return r;
}

int instrument_code_from_synonyms(const char* names) {
  if (!names) return kInstrNone;
  // The search begins after the first separator, so the record's name is never taken for a tag.
  // The first "$:06" segment decides, even when its value is unknown.
  for (const char* p = std::strstr(names, kNamesSeparator); p;) {
    const char* seg = p + kNamesSeparatorLength;
    const char* next = std::strstr(seg, kNamesSeparator);
    const int len = static_cast<int>(next ? next - seg : static_cast<long>(std::strlen(seg)));
    if (len > 3 && std::strncmp(seg, "$:06", kTagLength) == 0)
      return instrument_code_of(seg + kTagLength, len - kTagLength, kSynonymRows);
    p = next;
  }
  return kInstrNone;
}

int instrument_code_from_comment(const char* comment) {
  if (!comment) return kInstrNone;
  int length = 0;
  if (const char* v = find_comment_field_value(comment, "inst=", true, &length))
    return instrument_code_of(v, length, kCommentRows);
  // Reached only without an "inst=" field; the leading blank means that "HCD=" at the very start
  // of the comment does not count.
  return std::strstr(comment, " HCD=") ? kInstrHcd : kInstrNone;
}

namespace {

// The stored code is used only when neither text states an instrument, and kInstrUnset then
// becomes 0.
uint8_t chosen_instrument_code(const char* names, const char* comment, uint8_t stored) {
  int code = instrument_code_from_synonyms(names);
  if (code == kInstrNone) code = instrument_code_from_comment(comment);
  if (code == kInstrNone) code = stored == kInstrUnset ? 0 : static_cast<int>(stored);
  return static_cast<uint8_t>(code);
}

}  // namespace

int set_instrument_code(InputSpectrum* in) {
  in->bInstrument = chosen_instrument_code(in->szNames, in->v.n1.comment, in->bInstrument);
  return in->bInstrument != kInstrNone ? 1 : 0;
}

// Uses the same order of sources as the input record, so equal texts and an equal stored code give
// the same result.
int set_record_instrument_code(OutputSpectrum* out) {
  out->bInstrument = chosen_instrument_code(out->szNames, out->szComment, out->bInstrument);
  return out->bInstrument != kInstrNone ? 1 : 0;
}

