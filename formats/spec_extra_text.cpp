/*
 * Reads precursor m/z values, charges, MS stages and peptide texts out of record text and stores
 * them in a SpecExtra, and prints an m/z back with trimmed decimals. Control comes in by two
 * paths: parse_precursor_fields searches a comment for keyed fields and stage texts, while
 * apply_tagged_synonym splits off the tag code and apply_tagged_value passes the value to the
 * handler for that code. Each source writes its own precursor or charge slot, so values from
 * different sources stand side by side. Number texts are copied to a terminated buffer before
 * strtod, because the text around them goes on. A value that fails its checks leaves its slot as
 * it was.
 */
#include "formats/spec_extra_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chem/precursor_type.h"
#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"


namespace {

// Longest number text accepted; the local number buffers are one byte larger for the NUL.
constexpr int kMaxNumberText = 63;

bool is_ws(char c) { return ascii::is_space(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// Characters before the NUL, at most length (negative: up to the NUL).
int bounded_length(const char* text, int length) {
  if (!text) return 0;
  if (length < 0) return static_cast<int>(std::strlen(text));
  // strnlen lets a caller pass a length beyond the NUL without anything after the NUL being used.
  return static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

// Offset of pattern inside text[from, length), or -1.
int find_at(const char* text, int length, int from, const char* pattern) {
  const int n = static_cast<int>(std::strlen(pattern));
  // An empty pattern has to leave here, since n - 1 below would turn into a huge size_t.
  if (n == 0) return from + n <= length ? from : -1;
  // The candidates are the places of the pattern's first byte.
  for (int i = from; i + n <= length;) {
    // The count covers just the starts where the whole pattern still fits, so the memcmp below
    // stays inside length. With length 10 and a pattern of 3, the starts are 0 to 7.
    const void* hit = std::memchr(text + i, pattern[0], static_cast<size_t>(length - n + 1 - i));
    if (!hit) return -1;
    i = static_cast<int>(static_cast<const char*>(hit) - text);
    if (std::memcmp(text + i + 1, pattern + 1, static_cast<size_t>(n - 1)) == 0) return i;
    ++i;
  }
  return -1;
}

// Digits after the first point of a number text.
int count_decimals(const char* text, int length) {
  const void* dot = std::memchr(text, '.', static_cast<size_t>(length));
  if (!dot) return 0;
  int n = 0;
  for (const char* p = static_cast<const char*>(dot) + 1; p < text + length && is_digit(*p); ++p) ++n;
  return n;
}

// A number made of digits and points right at text[at], ending at a blank,
// a tab or the end, copied into the work buffer. Its length, or 0.
int number_field(const char* text, int length, int at, char* work, int work_size) {
  int e = at;
  bool digit = false;
  while (e < length && (is_digit(text[e]) || text[e] == '.')) {
    digit = digit || is_digit(text[e]);
    ++e;
  }
  // The field must hold a digit and end cleanly: "445.12;" and a lone "." both give 0.
  if (!digit || (e < length && text[e] != ' ' && text[e] != '\t')) return 0;
  const int n = e - at;
  // A number too long for the buffer is refused, not cut, because a cut number would be a
  // different value.
  if (n + 1 > work_size) return 0;
  std::memcpy(work, text + at, static_cast<size_t>(n));
  work[n] = '\0';
  return n;
}

// The first occurrence of the key at the text start or after white space
// that is followed by a number field; fills the slot when the number is
// above 1. Returns 1 when the slot was filled.
int take_precursor_field(const char* text, int length, const char* key, int slot, SpecExtra* extra, char* work,
                         int work_size) {
  const int klen = static_cast<int>(std::strlen(key));
  for (int at = find_at(text, length, 0, key); at >= 0; at = find_at(text, length, at + 1, key)) {
    // Skips a key that is only the tail of a longer word.
    if (at > 0 && !is_ws(text[at - 1])) continue;
    const int n = number_field(text, length, at + klen, work, work_size);
    if (n == 0) continue;
    const double v = std::strtod(work, nullptr);
    // A key without a number lets the search go on, but a number of 1 or less ends it: "Parent=abc
    // Parent=445.1" takes 445.1, "Parent=0 Parent=445.1" takes nothing. The finite test is for
    // digit runs so long that strtod overflows.
    if (!(v > 1.0) || !std::isfinite(v)) return 0;
    set_precursor_slot(extra, slot, v, count_decimals(work, n), n);
    return 1;
  }
  return 0;
}

// "Charge=" followed by an optional "-" and digits ending at a blank, a tab
// or the end. Returns 1 when charge slot 1 was set.
int take_comment_charge(const char* text, int length, SpecExtra* extra) {
  static const char kKey[] = "Charge=";
  const int klen = static_cast<int>(sizeof kKey - 1);
  for (int at = find_at(text, length, 0, kKey); at >= 0; at = find_at(text, length, at + 1, kKey)) {
    if (at > 0 && !is_ws(text[at - 1])) continue;
    int p = at + klen;
    const bool negative = p < length && text[p] == '-';
    if (negative) ++p;
    const int start = p;
    long v = 0;
    while (p < length && is_digit(text[p])) {
      // Further digits are passed over once v has six, so v stays at or below 999999: no overflow,
      // and still far outside the range tested below.
      if (v < 100000) v = v * 10 + (text[p] - '0');
      ++p;
    }
    // The digits must be followed by a blank, a tab or the end, so "Charge=2+" is not taken and
    // the search moves to the next key.
    if (p == start || (p < length && text[p] != ' ' && text[p] != '\t')) continue;
    if (negative) v = -v;
    if (v == 0 || v < -127 || v > 126) return 0;
    set_charge_slot(extra, kChargeComment, static_cast<int>(v));
    return 1;
  }
  return 0;
}

// Digits and points at text[at] (at least one digit): the end offset, or -1.
int scan_digits_points(const char* text, int length, int at, int max_chars) {
  int e = at;
  bool digit = false;
  // Reads one character past max_chars so that a number that is too long is noticed and refused
  // instead of being split.
  while (e < length && e - at < max_chars + 1 && (is_digit(text[e]) || text[e] == '.')) {
    digit = digit || is_digit(text[e]);
    ++e;
  }
  if (!digit || e - at > max_chars) return -1;
  return e;
}

// One "@" activation part at text[at] ("@cid35.00"): the end offset, or -1.
int scan_activation(const char* text, int length, int at) {
  static const char* const kKinds[] = {"cid", "pqd", "mpd", "ecd", "etd", "hcd"};
  // The last test makes sure that the "@" and three letters lie inside the text before memcmp
  // reads them.
  if (at >= length || text[at] != '@' || at + 4 > length) return -1;
  bool known = false;
  for (const char* kind : kKinds)
    if (std::memcmp(text + at + 1, kind, 3) == 0) known = true;
  if (!known) return -1;
  // The kind must be followed by a number; a bare "@hcd" gives -1, which makes the caller reject
  // the whole stage text.
  return scan_digits_points(text, length, at + 4, 62);
}

// Checks one candidate stage text beginning after " ms" at `at`.
int parse_stage_at(const char* text, int length, int at, double* mz, int* decimals, int* mz_length) {
  int p = at;
  int stage = 0;
  while (p < length && is_digit(text[p]) && p - at < 3) stage = stage * 10 + (text[p++] - '0');
  // At most three digits were read, so a fourth one stands where the blank is required and fails
  // here too.
  if (p == at || stage < 2 || stage > 16 || p >= length || text[p] != ' ') return 0;
  int last_start = -1, last_end = -1;
  for (int k = 1; k < stage; ++k) {
    while (p < length && text[p] == ' ') ++p;
    const int e = scan_digits_points(text, length, p, kMaxNumberText);
    if (e < 0) return 0;
    last_start = p;
    last_end = e;
    p = e;
    while (p < length && text[p] == '@') {
      p = scan_activation(text, length, p);
      if (p < 0) return 0;
    }
    if (p < length && text[p] != ' ') return 0;
  }
  char number[kMaxNumberText + 1];
  const int n = last_end - last_start;
  // The copy fits because the scan refused anything above kMaxNumberText, and stage >= 2 means
  // that the loop has set both offsets.
  std::memcpy(number, text + last_start, static_cast<size_t>(n));
  number[n] = '\0';
  *mz = std::strtod(number, nullptr);
  *decimals = count_decimals(number, n);
  *mz_length = n;
  return stage;
}

// Span of a tagged value: leading blanks skipped, up to " $$ " or the NUL.
std::string_view tagged_value_span(const char* value) {
  while (*value == ' ' || *value == '\t') ++value;
  // Relies on the value being NUL-terminated. Blanks at the end of the value stay in the span, so
  // the handlers deal with them.
  const char* end = std::strstr(value, kNamesSeparator);
  return std::string_view(value, end ? static_cast<size_t>(end - value) : std::strlen(value));
}

// Replaces only the stage field in both words and keeps their other bits. The two words differ
// outside that field: the precursor type adds its bits to stage_bits, the pathway to
// stage_bits_copy.
void set_stage(SpecExtra* extra, int stage) {
  const uint32_t bits = static_cast<uint32_t>(stage) << kStageShift;
  extra->stage_bits = (extra->stage_bits & ~kStageMask) | bits;
  extra->stage_bits_copy = (extra->stage_bits_copy & ~kStageMask) | bits;
}

// Any text that does not start with one of the two prefixes counts as MSn, even when it names no
// stage.
int apply_spectrum_type(std::string_view v, SpecExtra* extra) {
  if (ascii::starts_with_nocase(v, "in-source") || ascii::starts_with_nocase(v, "accurate")) {
    extra->spectrum_flags |= kSpecFlagInSource;
    set_stage(extra, 1);
    return kTagApplied;
  }
  extra->spectrum_flags |= kSpecFlagMsn;
  int stage = 1;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    if (ascii::to_lower(v[i]) != 'm' || ascii::to_lower(v[i + 1]) != 's') continue;
    int n = 0;
    size_t j = i + 2;
    for (; j < v.size() && is_digit(v[j]) && n < 100; ++j) n = n * 10 + (v[j] - '0');
    // The first "ms" in any letter case decides, and the stage is held to 1-15: "MS2" gives 2,
    // "ms0" gives 1, "MS20" gives 15, and "ms" without digits keeps 1.
    if (j > i + 2) stage = n < 1 ? 1 : n > 15 ? 15 : n;
    break;
  }
  set_stage(extra, stage);
  return kTagApplied;
}

int apply_precursor_type(std::string_view v, SpecExtra* extra) {
  const int n = static_cast<int>(v.size());
  // The mask keeps the classification from touching the stage field. The bits are ORed in, so
  // those set by an earlier value remain.
  extra->stage_bits |= classify_precursor_type(v.data(), n) & ~kStageMask;
  const int charge = charge_from_precursor_type(v.data(), n);
  if (charge != 0 && charge >= -127 && charge <= 126) {
    set_charge_slot(extra, kChargePrecType, charge);
    return kTagTookCharge;
  }
  // Only a charge of 0 is logged; one outside -127 to 126 is dropped silently.
  if (charge == 0) {
    char text[256];
    // The span has no NUL at its end, so at most 255 characters are copied and terminated for the
    // message.
    const int shown = n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1;
    std::memcpy(text, v.data(), static_cast<size_t>(shown));
    text[shown] = '\0';
    log_message(7, "Wrong precursor type - no charge: \"%-*s\"\n", shown, text);
  }
  return kTagApplied;
}

// In a list only the value after the last comma or semicolon counts: "800.40;445.12" starts at
// offset 7 and stores 445.12 with 2 decimals and length 6. A separator at the very end leaves
// nothing to read.
int apply_precursor_mz(std::string_view v, SpecExtra* extra) {
  size_t from = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == ',' || v[i] == ';') from = i + 1;
  while (from < v.size() && (v[from] == ' ' || v[from] == '\t')) ++from;
  double value = 0.0;
  int decimals = 0;
  const int rest = static_cast<int>(v.size() - from);
  const int n = scan_mz_number(v.data() + from, rest, &value, &decimals);
  if (n == 0) return kTagApplied;
  // Only white space may follow the number; with any other text after it the slot is not filled.
  for (int i = n; i < rest; ++i)
    if (!is_ws(v[from + static_cast<size_t>(i)])) return kTagApplied;
  if (!(value > 1.0)) return kTagApplied;
  set_precursor_slot(extra, kPrecTagged, value, decimals, n);
  return kTagTookPrecursor;
}

int apply_charge(std::string_view v, SpecExtra* extra) {
  size_t p = 0;
  bool negative = false;
  if (p < v.size() && (v[p] == '-' || v[p] == '+')) negative = v[p++] == '-';
  const size_t start = p;
  long n = 0;
  for (; p < v.size() && is_digit(v[p]); ++p)
    if (n < 100000) n = n * 10 + (v[p] - '0');
  if (p == start) return kTagApplied;
  // The minus may stand on either side, and two of them do not cancel: "-2", "2-" and "-2-" all
  // give -2.
  if (p < v.size() && v[p] == '-') {
    if (!negative) negative = true;
    ++p;
  }
  if (p < v.size() && v[p] != ' ') return kTagApplied;
  const long charge = negative ? -n : n;
  if (charge == 0 || charge < -127 || charge > 126) return kTagApplied;
  set_charge_slot(extra, kChargeTagged, static_cast<int>(charge));
  return kTagTookCharge;
}

int apply_peptide_text(std::string_view v, char* field, int limit, int taken) {
  // The first text wins; a field that is already filled is never overwritten.
  if (field[0] != '\0') return kTagApplied;
  size_t n = v.size();
  while (n > 0 && is_ws(v[n - 1])) --n;
  // One byte is kept for the NUL. A limit of 64 leaves room for 63 characters, and a limit outside
  // 1-255 counts as 256; longer text is cut, and the result is still `taken`.
  const int room = (limit > 0 && limit < 256 ? limit : 256) - 1;
  if (n > static_cast<size_t>(room)) n = static_cast<size_t>(room);
  std::memcpy(field, v.data(), n);
  field[n] = '\0';
  return taken;
}

int apply_pathway(std::string_view v, SpecExtra* extra) {
  const int n = static_cast<int>(v.size());
  const int arrow = find_arrow(v.data(), n);
  // Without an arrow there is no pathway, and nothing in extra changes.
  if (arrow >= n) return kTagApplied;
  int result = kTagApplied;
  // Only the part before the first arrow is read as a precursor type: "[M+2H]2+=>" gives charge 2.
  const int charge = charge_from_precursor_type(v.data(), arrow);
  if (charge != 0 && charge >= -127 && charge <= 126) {
    set_charge_slot(extra, kChargePathway, charge);
    result = kTagTookCharge;
  }
  extra->stage_bits_copy |= classify_precursor_type(v.data(), arrow) & ~kStageMask;
  // Set for every text with an arrow, even when no charge could be read from it.
  extra->has_pathway = 1;
  return result;
}

}  // namespace

int scan_mz_number(const char* text, int length, double* value, int* decimals) {
  const int len = bounded_length(text, length);
  const int e = scan_digits_points(text, len, 0, kMaxNumberText);
  // On failure value and decimals are left untouched, so callers must test the returned length
  // first.
  if (e <= 0) return 0;
  char number[kMaxNumberText + 1];
  std::memcpy(number, text, static_cast<size_t>(e));
  number[e] = '\0';
  if (value) *value = std::strtod(number, nullptr);
  if (decimals) *decimals = count_decimals(number, e);
  return e;
}

int parse_precursor_fields(const char* text, int length, SpecExtra* extra, char* work, int work_size) {
  const int len = bounded_length(text, length);
  // The buffer needs room for a digit and the NUL. A missing or smaller one stops everything,
  // including the stage text and charge that do not use it.
  if (len == 0 || !work || work_size < 2) return 0;
  int bits = 0;
  if (take_precursor_field(text, len, "Mz_exact=", kPrecMzExact, extra, work, work_size)) bits |= 1;
  if (take_precursor_field(text, len, "Parent=", kPrecParent, extra, work, work_size)) bits |= 1;
  double mz = 0.0;
  int decimals = 0, mz_length = 0;
  // Stage numbers go through their own local buffer, so work_size does not limit them.
  if (find_ms_stage(text, len, &mz, &decimals, &mz_length) >= 2 && mz > 1.0) {
    set_precursor_slot(extra, kPrecStageText, mz, decimals, mz_length);
    bits |= 1;
  }
  if (take_comment_charge(text, len, extra)) bits |= 2;
  return bits;
}

int charge_from_precursor_type(const char* text, int length) {
  int e = bounded_length(text, length);
  while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '.')) --e;
  if (e == 0 || (text[e - 1] != '+' && text[e - 1] != '-')) return 0;
  const bool negative = text[--e] == '-';
  int s = e;
  while (s > 0 && is_digit(text[s - 1])) --s;
  // With no digits right before the sign the charge is 1: "[M+H]+" gives 1, "[M-2H]2-" gives -2. A
  // written "0+" gives 0, the same as no sign at all.
  int n = 1;
  if (s < e) {
    n = 0;
    // Stops growing at six digits to prevent overflow; the handlers here then refuse the value by
    // their range test.
    for (int i = s; i < e; ++i) n = n < 100000 ? n * 10 + (text[i] - '0') : n;
  }
  return negative ? -n : n;
}

int apply_tagged_value(int code, const char* value, SpecExtra* extra) {
  const std::string_view v = tagged_value_span(value);
  switch (code) {
    case kTagSpectrumType: return apply_spectrum_type(v, extra);
    case kTagPrecursorType: return apply_precursor_type(v, extra);
    case kTagPrecursorMz: return apply_precursor_mz(v, extra);
    case kTagCharge: return apply_charge(v, extra);
    case kTagPeptideSequence:
      return apply_peptide_text(v, extra->peptide_sequence, extra->peptide_sequence_limit, kTagTookSequence);
    case kTagPeptideMods: return apply_peptide_text(v, extra->peptide_mods, extra->peptide_mods_limit, kTagTookMods);
    case kTagMsnPathway: return apply_pathway(v, extra);
    // A known code without a handler still reports that it was a tagged synonym; 0 is left for
    // codes outside the table.
    default: return code >= 0 && code < kTaggedSynonymCount ? kTagApplied : 0;
  }
}

int apply_tagged_synonym(const char* synonym, SpecExtra* extra) {
  if (!synonym) return 0;
  if (std::strncmp(synonym, kNamesSeparator, kNamesSeparatorLength) == 0) synonym += kNamesSeparatorLength;
  const int code = parse_tag_code(synonym);
  if (code < 0) return 0;
  return apply_tagged_value(code, synonym + kTagLength, extra);
}

int find_ms_stage(const char* text, int length, double* mz, int* decimals, int* mz_length) {
  const int len = bounded_length(text, length);
  double v = 0.0;
  int d = 0, n = 0;
  for (int at = find_at(text, len, 0, " ms"); at >= 0; at = find_at(text, len, at + 1, " ms")) {
    const int stage = parse_stage_at(text, len, at + 3, &v, &d, &n);
    // A failed candidate does not end the search, so a stray " ms" earlier in the text cannot hide
    // a valid stage text after it.
    if (stage == 0) continue;
    if (mz) *mz = v;
    if (decimals) *decimals = d;
    if (mz_length) *mz_length = n;
    return stage;
  }
  if (mz) *mz = 0.0;
  if (decimals) *decimals = 0;
  if (mz_length) *mz_length = 0;
  return 0;
}

int find_arrow(const char* text, int length) {
  const int len = bounded_length(text, length);
  for (int i = 0; i + 1 < len; ++i)
    if (text[i + 1] == '>' && (text[i] == '=' || text[i] == '-')) return i;
  // The bounded length stands for "no arrow", so callers compare with the length, not with -1.
  return len;
}

int find_last_arrow_part(const char* text, int length, const char** part, int* part_length) {
  const int len = bounded_length(text, length);
  int count = 0, after = 0;
  for (int i = 0; i + 1 < len; ++i) {
    if (text[i + 1] == '>' && (text[i] == '=' || text[i] == '-')) {
      ++count;
      // Each arrow moves the start of the last part: "A=>B->C" counts 2 and leaves "C" with length
      // 1.
      after = i + 2;
      ++i;
    }
  }
  if (part) *part = text + after;
  if (part_length) *part_length = len - after;
  return count;
}

const char* find_comment_field_value(const char* text, const char* key, bool ignore_case, int* length) {
  if (length) *length = 0;
  // An empty key would match at every position, so it is refused.
  if (!text || !key || !*key) return nullptr;
  auto find = [ignore_case, key](const char* from) {
    return ignore_case ? str_icase_find(from, key) : std::strstr(from, key);
  };
  for (const char* at = find(text); at; at = find(at + 1)) {
    // Only a blank counts as the boundary before the key; after a tab the key is passed over.
    if (at > text && at[-1] != ' ') continue;
    const char* v = at + std::strlen(key);
    const char* end;
    // Quotes let a value contain blanks: inst="ion trap" gives the 8 characters between them. The
    // pointer refers into the text, so the length is needed to know where the value ends.
    if (*v == '"') {
      ++v;
      end = std::strchr(v, '"');
      if (!end) end = v + std::strlen(v);
    } else {
      end = v + std::strcspn(v, " ");
    }
    if (length) *length = static_cast<int>(end - v);
    return v;
  }
  return nullptr;
}

const char* find_precursor_type(const char* text, int* length) {
  return find_comment_field_value(text, "Precursor_type=", false, length);
}

const char* find_tagged_synonym(const char* names, int length, const char* tag, int* span_length) {
  if (span_length) *span_length = 0;
  if (!names || !tag) return nullptr;
  const int len = length > 0 ? bounded_length(names, length) : static_cast<int>(std::strlen(names));
  const int tlen = static_cast<int>(std::strlen(tag));
  int at = -1;
  // The first synonym has no separator before it, so the start of the text is tested on its own.
  if (len >= tlen && std::memcmp(names, tag, static_cast<size_t>(tlen)) == 0) {
    at = 0;
  } else {
    char pattern[16];
    // Searching with the separator in front keeps a tag inside another name from matching. The
    // %.8s bound makes the pattern fit its 16 bytes.
    std::snprintf(pattern, sizeof pattern, "%s%.8s", kNamesSeparator, tag);
    const int hit = find_at(names, len, 0, pattern);
    if (hit >= 0) at = hit + kNamesSeparatorLength;
  }
  if (at < 0) return nullptr;
  // The search starts at the tag, past its own separator. In "Name $$ $:04445.12 $$ $:212" the
  // "$:04" tag is at 8 and the next separator at 18, so the span is 10, tag included.
  const int end = find_at(names, len, at, kNamesSeparator);
  if (span_length) *span_length = (end < 0 ? len : end) - at;
  return names + at;
}

int format_mz_trimmed(char* buffer, int size, double value, int min_decimals, int max_decimals) {
  // The range is checked before mass_to_key is called, and the negated comparison refuses NaN as
  // well. The buffer is not written on this path.
  if (!buffer || size < 2 || !std::isfinite(value) || !(value > 0.0) || value >= kMassKeyLimit) return 0;
  int decimals = key_decimals(mass_to_key(value));
  if (max_decimals < decimals) decimals = max_decimals;
  if (decimals < 0) decimals = 0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "%.*f", decimals, value);
  // A result of size or more means that snprintf cut the text; the buffer is emptied so that no
  // partial number is left in it.
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  int len = n;
  int kept = decimals;
  // kept counts the decimals still there, so zeros before the point are never dropped. With
  // min_decimals 2 "445.1200" becomes "445.12"; with 0 "500.0000" becomes "500." and the next step
  // removes the point.
  while (kept > min_decimals && kept > 0 && buffer[len - 1] == '0') {
    --len;
    --kept;
  }
  if (buffer[len - 1] == '.') --len;
  buffer[len] = '\0';
  return len;
}
