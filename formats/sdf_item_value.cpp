/*
 * Reads the value lines of one SDFile data item and stores them in the spectrum record, the
 * RI/BP/MP block or the record state. read_sdf_tag_value takes the first value line, turns a
 * tagged item into a synonym with its tag in front, and then chooses the step by field code. Names
 * and synonyms go through store_name_value into one separated names text, and read_continuation
 * uses up the lines that are left, so that the source stands behind the item. The record state
 * must be kept from item to item of a record, because duplicate tags and the precedence of some
 * items are decided from what it has gathered. Its nState tells the caller how the reading of the
 * item ended.
 */
#include "formats/sdf_item_value.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "formats/comment_items.h"
#include "formats/field_tags.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/line_cleaning.h"
#include "formats/sdf_record_end.h"
#include "formats/peak_list.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"


namespace {

// Longest value put behind a tag; it sizes the tagged buffer and is also the precision of the
// snprintf that fills it, so the two have to change together.
constexpr int kMaxTaggedValue = 2093;

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Negative like the end of input, so loops that run while the result is above 0 stop here too;
// ended_state then tells the two apart.
constexpr int kRecordEndLine = -2;

// Reads one value line: 1 with the value (leading white space skipped,
// trailing removed, a quoted value unquoted), 0 for an empty line, -1 at the
// end of the input, kRecordEndLine for a "$$$$" line that ends the record
// (one that is a value itself is read as a value). A line longer than the
// buffer is cut, with a log line.
int read_value_line(LineSource* src, char* line, int keep_tabs, char** value) {
  if (!clean_line_keep_tabs(line, kSdfValueLine, src, keep_tabs)) return -1;
  if (std::strncmp(line, "$$$$", 4) == 0 && dollar_line_ends_record(src)) return kRecordEndLine;
  if (std::strlen(line) >= static_cast<size_t>(kSdfValueLine - 1))
    log_message(2, "Data item value line longer than %d characters cut: \"%.40s...\"\n", kSdfValueLine - 1, line);
  // The value handed back points into line, so it is valid only until the next read into the same
  // buffer.
  char* p = line;
  while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return 0;
  int n = trim_trailing_blanks(p);
  // One quoted text loses its quotes; a value of several quoted texts
  // ("a=1" "b=2") is kept whole.
  if (n > 1 && p[0] == '"' && p[n - 1] == '"' && !std::memchr(p + 1, '"', static_cast<size_t>(n - 2))) {
    // A pair of quotes with nothing between them passes the test as well, so the function can
    // return 1 with an empty value.
    p[n - 1] = '\0';
    ++p;
  }
  *value = p;
  return 1;
}

// Cuts a value at its first white space, then at its first of " ;,".
void cut_value(char* value) {
  for (char* p = value; *p; ++p)
    if (is_white(static_cast<unsigned char>(*p))) {
      *p = '\0';
      break;
    }
  // For example "50-00-0; 71-43-2" leaves "50-00-0". A value that starts with a comma or semicolon
  // becomes empty, which the caller treats as nothing to take.
  value[std::strcspn(value, " ;,")] = '\0';
}

// Reads a leading number and ignores what follows it, so "180.16 g/mol" gives 180.16. Text without
// a number, infinities, NaN and overflowing numbers are refused, and out is then left as it was.
bool parse_double(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A decimal value that fits 32 bits; false (logged) when it does not.
bool parse_decimal_u32(const char* text, uint32_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Text that does not start with a digit counts as 0 and as success; only a number that is too
  // large returns false.
  if (*p < '0' || *p > '9') {
    *out = 0;
    return true;
  }
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps v far below the 64-bit limit however long the digits go on:
    // 4294967296 is refused at its tenth digit.
    if (v > 0xFFFFFFFFull) {
      log_message(2, "Number \"%.40s\" is too large; ignored\n", text);
      *out = 0;
      return false;
    }
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Start and length of the segment of the names text that begins with a tag.
const char* find_tagged_segment(const char* names, const char* tag, int* length) {
  const char* seg = nullptr;
  if (std::strncmp(names, tag, kTagLength) == 0) {
    seg = names;
  } else {
    // The separator is part of the pattern so that a tag text in the middle of a segment does not
    // match. The first segment has no separator in front, hence the separate test above.
    char pattern[12];
    std::snprintf(pattern, sizeof pattern, "%s%s", kNamesSeparator, tag);
    const char* at = std::strstr(names, pattern);
    if (at) seg = at + kNamesSeparatorLength;
  }
  if (!seg) return nullptr;
  const char* end = std::strstr(seg, kNamesSeparator);
  *length = static_cast<int>(end ? end - seg : static_cast<long>(std::strlen(seg)));
  return seg;
}

// The state after the line that ended an item's value lines.
int ended_state(int r) { return r == kRecordEndLine ? kItemStateRecordEnd : kItemStateEnded; }

// Copies a value into a field of `size` bytes; a value that does not fit is
// cut, with a log line naming the item.
void copy_item_value(char* field, size_t size, const char* value, int code) {
  const size_t n = std::strlen(value);
  if (n >= size)
    log_message(2, "Data item <%s>: value of %zu characters cut to %zu\n",
                code == 0 ? "link key" : field_tag_name(code), n, size - 1);
  copy_string_padded(field, value, size);
}

bool tag_seen(const SdfRecordState* st, int code) {
  for (int i = 0; i < st->nTagsSeen; ++i)
    if (st->abTagsSeen[i] == code) return true;
  return false;
}

// Appends a text to the comment with one blank, while it stays below the
// comment length limit; copies it when the comment is empty.
void append_to_comment(char* comment, const char* text) {
  // The limit itself is not reached and a text goes in whole or not at all: with limit 100 and 60
  // characters used, 38 more make 99 and fit, while 39 more are left out.
  const size_t limit = static_cast<size_t>(g_nMaxCommentLen) < static_cast<size_t>(kCommentSize)
                           ? static_cast<size_t>(g_nMaxCommentLen)
                           : static_cast<size_t>(kCommentSize) - 1;
  const size_t used = std::strlen(comment);
  const size_t add = std::strlen(text);
  if (used == 0) {
    if (add < limit) std::memcpy(comment, text, add + 1);
    return;
  }
  if (used + 1 + add >= limit) return;
  comment[used] = ' ';
  std::memcpy(comment + used + 1, text, add + 1);
}

void normalize_comment_item(char* text, int size) { quote_named_value(text, size); }

// The precursor fields of a comment into the extra data: the item bits of
// the precursor m/z and the charge it set.
int parse_comment_precursor(InputSpectrum* in, const char* comment) {
  char work[64];
  const int bits = parse_precursor_fields(comment, -1, &in->specExtra, work, static_cast<int>(sizeof work));
  return ((bits & 1) ? kItemBitPrecursorMz : 0) | ((bits & 2) ? kItemBitCharge : 0);
}

// Comment and contributor values.
int take_comment(InputSpectrum* in, char* value, int room, const SdfItemSwitches& sw) {
  int bits = kItemBitComment;
  // Done first, on the value as read, because the steps below may rewrite it or cut it, and a
  // precursor field behind the cut still has to count.
  bits |= parse_comment_precursor(in, value);
  char* comment = in->v.n1.comment;
  // Extended mode gathers comment lines one after another; otherwise the new value replaces the
  // whole comment. The value must be writable, with room bytes behind its start, since the quoting
  // works in place.
  if (sw.bExtended) {
    normalize_comment_item(value, room);
    append_to_comment(comment, value);
  } else {
    const int limit = g_nMaxCommentLen < kCommentSize ? g_nMaxCommentLen : kCommentSize - 1;
    const size_t n = std::strlen(value) < static_cast<size_t>(limit) ? std::strlen(value) : static_cast<size_t>(limit);
    if (n < std::strlen(value))
      log_message(2, "Data item <%s>: value of %zu characters cut to %zu\n", field_tag_name(kFieldComment),
                  std::strlen(value), n);
    std::memcpy(comment, value, n);
    comment[n] = '\0';
  }
  return bits;
}

// MW text: floor, decimals and exact-mass key.
int take_mw(InputSpectrum* in, const char* value) {
  double x;
  // The range is tested before the conversion because casting a double outside the uint32_t range
  // is undefined.
  if (!parse_double(value, &x) || x < 0 || x >= 4294967296.0) return 0;
  in->mw = static_cast<uint32_t>(std::floor(x));
  // A weight below 1 floors to 0 and is not reported as an item.
  if (in->mw == 0) return 0;
  const char* dot = std::strchr(value, '.');
  // The decimals are kept as a number and a digit count, so that leading zeros survive: "18.0106"
  // gives mw 18, nMwDecimals 4 and nMwDigits 106. Stopping at nine digits keeps the number within
  // int32_t.
  if (dot && dot[1] >= '0' && dot[1] <= '9') {
    int digits = 0;
    int32_t v = 0;
    for (const char* p = dot + 1; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) v = v * 10 + (*p - '0');
    in->nMwDecimals = static_cast<uint8_t>(digits);
    in->nMwDigits = v;
    if (x >= 1.0 && x < kMassKeyLimit && (in->f32MolWeight < 0x40000000u || in->f32MolWeight == 0xFFFFFFFFu))
      in->f32MolWeight = mass_to_key_up(x);
  }
  return kItemBitMw;
}

// Formula value: copy, charge extraction, normalisation. Returns the item
// bits, or -1 when the formula was refused.
int take_formula(InputSpectrum* in, const char* value, const SdfItemSwitches& sw, const char* error_format) {
  copy_string_padded(in->formula, value, sizeof in->formula);
  int bits = 0;
  {
    // The charge is looked for in the formula field before the formula is normalised; text below
    // is copied from the field after this call, so it holds what the call left there.
    const int charge = extract_item_formula_charge(in->formula);
    if (charge != 0 && charge >= -127 && charge <= 126) {
      set_formula_charge(&in->specExtra, charge);
      bits |= kItemBitCharge;
    }
  }
  char text[128];
  copy_string_padded(text, in->formula, sizeof text);
  // The length is tested first, so the normaliser is not called on a text over the limit. It
  // rewrites text in place, and the result is copied back only when it was accepted.
  if (std::strlen(text) > static_cast<size_t>(kMaxFormulaText) ||
      sw.pfnNormalizeFormula(text, sw.nFormulaOrder) < 1) {
    log_message(2, error_format, value, text);
    std::memset(in->formula, 0, sizeof in->formula);
    return -1;
  }
  copy_string_padded(in->formula, text, sizeof in->formula);
  return bits | kItemBitFormula;
}

// Keeps the m/z in two forms: 123.456 becomes 12346 hundredths, and a mass key that is 0 when the
// m/z is at or above the key limit.
void set_record_precursor(InputSpectrum* in, double mz) {
  in->nPrecMz100 = static_cast<int32_t>(std::lround(mz * 100.0));
  in->uPrecMzKey = mz < kMassKeyLimit ? mass_to_key(mz) : 0;
}

// A whole number 1-31 and nothing else.
int bare_stage_number(const char* v) {
  // The result 0 means that the text is not a bare stage number and should be left alone: "2"
  // gives 2, while "MS2", "0" and "32" give 0. Leaving the loop above 31 also keeps n from
  // overflowing on long digit strings.
  if (!*v) return 0;
  int n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    if (n > 31) return 0;
  }
  return n;
}

// Borrowed pointers for storing the names of one item; nothing here is owned.
struct NameCtx {
  InputSpectrum* in;
  RiBpMpBlock* ri;
  SdfRecordState* st;
  const SdfItemSwitches* sw;
  bool is_name_item;  // NAME/TITLE (kFieldName)
};

// Stores one name or synonym value (tagged or not). Returns the item bits.
int store_name_value(NameCtx& c, char* value, int value_room) {
  InputSpectrum* in = c.in;
  SdfRecordState* st = c.st;
  const int tag = parse_tag_code(value);
  const TaggedSynonymDef* def = tag >= 0 ? tag_def_of_code(tag) : nullptr;
  // A tag is stored once in a record and the first value wins. The stored segment is looked up
  // only for the log text.
  if (def && tag_seen(st, tag)) {
    int len = 0;
    const char* stored = find_tagged_segment(in->szNames, def->tag, &len);
    log_message(2, "Ignored duplicated tagged %s (%s) \"%.*s%s\" (\"%.*s\" has already been saved)\n",
                c.is_name_item ? "name" : "synonym", def->title, kTagLength, value, value + kTagLength,
                stored ? len : 0, stored ? stored : "");
    return 0;
  }
  // nNameItems counts untagged names alone, so a NAME item that held a tagged synonym does not
  // take the place of the real name.
  const bool untagged_name_exists = in->nNameItems > 0;
  // Tagged values are stored whatever the switches say. Untagged ones need bSynonyms, except the
  // first untagged name, which is stored in any case.
  const bool store = def || c.sw->bSynonyms || (c.is_name_item && !untagged_name_exists);
  if (!store) return 0;

  // The names text keeps an order: the untagged name, the peptide sequence, its modifications,
  // then the rest as they come. With a name and a sequence stored, modifications go to position 2;
  // with neither they go to 0. A first untagged name goes to the front even when synonyms came
  // before it.
  int pos = in->nNames;  // the end
  if (in->szNames[0] != '\0') {
    if (tag == kTagPeptideSequence) {
      pos = untagged_name_exists ? 1 : 0;
    } else if (tag == kTagPeptideMods) {
      pos = (untagged_name_exists ? 1 : 0) + (st->bPeptideSequenceStored ? 1 : 0);
    } else if (!def && c.is_name_item && !untagged_name_exists) {
      pos = 0;
    }
  } else {
    pos = 0;
  }
  if (tag == kTagPeptideMods && g_pfnRewritePeptideMods) g_pfnRewritePeptideMods(value, value_room);
  if (tag == kTagRetentionIndex) {
    char* end = nullptr;
    // The whole value must be one positive number to set dRI. Otherwise dRI stays as it was, and
    // the text still goes into the names.
    const double x = std::strtod(value + kTagLength, &end);
    if (end != value + kTagLength && *end == '\0' && x > 0 && std::isfinite(x)) c.ri->dRI = x;
  }

  int bits = 0;
  const char* ionization = nullptr;
  const char* inlet = nullptr;
  char stage[16];
  if (c.sw->bExtended && tag == kTagInstrumentType) {
    const char* instrument = nullptr;
    // The lookup splits a combined type into instrument, ionization and inlet. The value is
    // overwritten by the instrument alone, and the other two wait until the insertion below has
    // succeeded. type_text keeps the original wording for the log.
    if (lookup_instrument_type(value + kTagLength, &instrument, &ionization, &inlet)) {
      static char type_text[64];
      copy_string_padded(type_text, value + kTagLength, sizeof type_text);
      std::snprintf(value + kTagLength, static_cast<size_t>(value_room - kTagLength), "%s", instrument);
      // The ionization goes in as "$:10" unless the record has one.
      int len = 0;
      const char* have = std::strstr(in->szNames, " $$ $:10");
      if (have) {
        const char* v = have + kNamesSeparatorLength + kTagLength;
        const char* end = std::strstr(v, kNamesSeparator);
        len = static_cast<int>(end ? end - v : static_cast<long>(std::strlen(v)));
        if (ascii::equals_nocase(std::string_view(v, static_cast<size_t>(len)), ionization))
          log_message(5, "Ionization from <INSTRUMENT TYPE>=\"%s\" ignored because it is the same as spectrum's",
                      type_text);
        else
          log_message(5,
                      "Ionization from <INSTRUMENT TYPE>=\"%s\" ignored because it is different from spectrum's "
                      "\"%.*s\"",
                      type_text, len, v);
        // Clearing the pointer stops the insertion further down, so the ionization the record
        // already has is kept.
        ionization = nullptr;
      }
    }
  } else if (c.sw->bExtended && tag == kTagSpectrumType) {
    // In extended mode a bare stage number is written out, so "2" is stored as "MS2".
    const int n = bare_stage_number(value + kTagLength);
    if (n > 0) {
      std::snprintf(stage, sizeof stage, "MS%d", n);
      std::snprintf(value + kTagLength, static_cast<size_t>(value_room - kTagLength), "%s", stage);
    }
  }

  // The counters, the list of seen tags and the extra data change only once the segment is in, so
  // a full names text leaves them as they were.
  if (insert_name_segment(in->szNames, pos, value) != 0) return 0;
  ++in->nNames;
  // Goes by the number of segments and not by their position: a name put in front of an earlier
  // synonym raises nSynonyms too.
  if (in->nNames > 1) {
    ++in->nSynonyms;
    bits |= kItemBitSynonym;
  }
  bits |= kItemBitName;
  if (def) {
    {
      const int r = apply_tagged_value(tag, value + kTagLength, &in->specExtra);
      // The extra data is read again after the call because apply_tagged_value puts the m/z there;
      // a value below 1 is not passed on to the record.
      const double mz = in->specExtra.precursor_mz[kPrecTagged];
      if (r == kTagTookPrecursor && mz >= 1.0) {
        set_record_precursor(in, mz);
        bits |= kItemBitPrecursorMz;
      }
      if (r == kTagTookCharge) bits |= kItemBitCharge;
    }
    if (st->nTagsSeen < static_cast<int>(sizeof st->abTagsSeen)) st->abTagsSeen[st->nTagsSeen++] = static_cast<uint8_t>(tag);
    if (tag == kTagPeptideSequence) st->bPeptideSequenceStored = true;
    if (c.is_name_item)
      log_message(2, "NAME in SDfile is tagged synonym (%s) \"%.*s %s\"\n", def->title, kTagLength, value,
                  value + kTagLength);
    if (ionization) {
      char ion[64];
      std::snprintf(ion, sizeof ion, "$:10%s", ionization);
      // One position further is directly behind the instrument type just stored. Marking the tag
      // as seen makes a later ionization item of the record a duplicate, which is ignored.
      if (insert_name_segment(in->szNames, pos + 1, ion) == 0) {
        ++in->nNames;
        ++in->nSynonyms;
        if (st->nTagsSeen < static_cast<int>(sizeof st->abTagsSeen)) st->abTagsSeen[st->nTagsSeen++] = kTagIonization;
      }
    }
    if (inlet) {
      char sep[64];
      std::snprintf(sep, sizeof sep, "Separation=%s", inlet);
      append_to_comment(in->v.n1.comment, sep);
    }
  } else if (c.is_name_item) {
    const bool first = !untagged_name_exists;
    ++in->nNameItems;
    // Only the first untagged name is parsed. It was inserted at position 0, so the names text
    // begins with it at this point.
    if (first && g_pfnParsePeptideName && g_pfnParsePeptideName(in, in->szNames) != 0) bits |= kItemBitCharge;
  }
  return bits;
}

// Reads and drops (or appends) the continuation lines while value lines go on.
void read_continuation(InputSpectrum* in, LineSource* src, int code, SdfRecordState* st, const SdfItemSwitches& sw) {
  // Runs only while the state says that value lines go on, and leaves it as ended or record end.
  // Lines that are not used are still read, because the next item would otherwise start inside
  // this one.
  char line[kSdfValueLine];
  while (st->nState == kItemStateValueLines) {
    char* value = nullptr;
    const int r = read_value_line(src, line, 0, &value);
    if (r <= 0) {
      st->nState = ended_state(r);
      break;
    }
    // Without extended mode a comment or contributor item therefore keeps only its first value
    // line.
    if (!sw.bExtended || (code != kFieldComment && code != kFieldContributor)) continue;
    // The extra 16 bytes hold "CONTRIBUTOR=" (12 characters) in front of a value that fills a
    // whole line.
    char text[kSdfValueLine + 16];
    if (code == kFieldContributor)
      std::snprintf(text, sizeof text, "CONTRIBUTOR=%s", value);
    else
      copy_string_padded(text, value, sizeof text);
    normalize_comment_item(text, static_cast<int>(sizeof text));
    append_to_comment(in->v.n1.comment, text);
  }
}

}  // namespace

// Puts value in front of the segment with index pos, or at the end when there are fewer. Returns
// -1 and leaves names unchanged when the result with its separator and NUL would not fit in
// kNamesSize.
int insert_name_segment(char* names, int pos, const char* value) {
  const size_t used = std::strlen(names);
  const size_t vlen = std::strlen(value);
  const size_t add = used == 0 ? vlen : vlen + kNamesSeparatorLength;
  if (used + add + 1 > static_cast<size_t>(kNamesSize)) {
    log_message(2, "Names text is full; \"%.60s\" dropped\n", value);
    return -1;
  }
  if (used == 0) {
    std::memcpy(names, value, vlen + 1);
    return 0;
  }
  // Byte offset of the pos-th separator (the end when there are fewer).
  size_t at = used;
  if (pos <= 0) {
    // The move includes the NUL and must come before the copies, which overwrite the start of the
    // old text.
    std::memmove(names + vlen + kNamesSeparatorLength, names, used + 1);
    std::memcpy(names, value, vlen);
    std::memcpy(names + vlen, kNamesSeparator, kNamesSeparatorLength);
    return 0;
  }
  // A position past every separator appends: INT_MAX always is one (a
  // names text holds far fewer), so the separators are not searched then.
  const char* p = pos == INT_MAX ? nullptr : names;
  // In "A $$ B $$ C" position 1 stops at the first separator, offset 1, and inserting X there
  // gives "A $$ X $$ B $$ C". At position 3 the third search fails and X goes to the end.
  for (int k = 0; p && k < pos; ++k) {
    const char* s = std::strstr(p, kNamesSeparator);
    if (!s) {
      p = nullptr;
      break;
    }
    at = static_cast<size_t>(s - names);
    p = s + kNamesSeparatorLength;
  }
  if (!p) at = used;
  std::memmove(names + at + add, names + at, used - at + 1);
  std::memcpy(names + at, kNamesSeparator, kNamesSeparatorLength);
  std::memcpy(names + at + kNamesSeparatorLength, value, vlen);
  return 0;
}

// Reads one item up to its end and returns the kItemBit flags of what it set. item packs the field
// code with option flags and possibly a synonym tag. The value travels as a pointer into line or
// tagged, and the steps may shorten or rewrite it there.
int read_sdf_tag_value(InputSpectrum* in, int32_t item, LineSource* src, double mz_multiplier, double mz_addend,
                       RiBpMpBlock* ri, SdfRecordState* st, const char* ri_digits, const SdfItemSwitches& sw) {
  const int code = item & kItemFieldMask;
  const int tag = item_tag_code(item);  // -1: not a tagged item
  char line[kSdfValueLine];
  char tagged[kTagLength + kMaxTaggedValue + 1];
  char* value = nullptr;
  int bits = 0;
  // Bytes from a value to the end of the buffer that holds it.
  auto room_of = [&](const char* v) {
    // Steps that rewrite a value in place need to know how far they may write, and the value can
    // lie in either of the two buffers.
    const char* end = (v >= tagged && v < tagged + sizeof tagged) ? tagged + sizeof tagged : line + sizeof line;
    return static_cast<int>(end - v);
  };

  // Handled before any value line is read, because the peak reader takes the lines from the source
  // itself. The declared count limits it only when the number of peaks came earlier in the record.
  if (code == kFieldPeaks) {
    const int limit = in->nDeclaredPeaks > 0 ? static_cast<int>(in->nDeclaredPeaks) : kPeaksNotDeclared;
    int state = st->nState;
    double max_intensity = 0.0;
    const int n = read_sdf_peak_list(in, src, limit, mz_multiplier, mz_addend, sw.pPeakOptions,
                                     st->nMzDecimalPlaces, &state, &max_intensity);
    st->nState = state;
    if (n > 0) {
      in->nPeaks = static_cast<uint32_t>(n);
      bits |= kItemBitPeaks;
    }
    if (max_intensity != 0.0) st->dMaxIntensity = max_intensity;
    st->nItemBits |= static_cast<uint32_t>(bits);
    return bits;
  }

  // The value line.
  const int r = read_value_line(src, line, code == kFieldOldStatus, &value);
  if (r <= 0) {
    // An empty first line means an item without a value; after a first value, an empty line is the
    // normal end.
    st->nState = r == 0 ? kItemStateNoValue : ended_state(r);
    return 0;
  }
  // Must be set before read_continuation is called, since its loop does not run in another state.
  st->nState = kItemStateValueLines;

  // The link key is the value as written, also when the item's name is a
  // tagged-synonym name (such as LINK).
  if (item & kItemLinkKey) copy_item_value(in->szMsOrSdfKeyValue, kKeyFieldSize, value, 0);

  // A tagged item is read as a synonym with its tag in front.
  int eff = code;
  if (tag >= 0) {
    const TaggedSynonymDef* def = tag_def_of_code(tag);
    if (!def) {
      log_message(1, "Error: Wrong nInpSdfId=0x%8x, nSdfId=0x%8x (nVal=%d, len_syn_tag=%d); synonym ignored\n",
                  static_cast<unsigned>(item), static_cast<unsigned>(item & 0xFF00FF), tag,
                  kTaggedSynonymCount);
      read_continuation(in, src, code, st, sw);
      return 0;
    }
    std::snprintf(tagged, sizeof tagged, "%s%.*s", def->tag, kMaxTaggedValue, value);
    value = tagged;
    // Only eff changes; tag stays at 0 or above, which below keeps a tagged item from being read
    // as a list of synonyms, one per line.
    eff = kFieldSynonyms;
  }

  // Single-token items.
  switch (eff) {
    case kFieldMw: case kFieldExactMass: case kFieldPrecursorMz: case kFieldCharge: case kFieldCas:
    case kFieldRegistryNo: case kFieldCasOrRegistry: case kFieldId: case kFieldNumPeaks: case kFieldBoilingPoint:
    case kFieldMeltingPoint: case kFieldRetentionIndex: case kFieldRiUser: case kFieldCompoundId:
    case kFieldCompoundRep: case kFieldMzDecimalPlaces:
      // The value becomes a single token from here on; the link key was copied before this and has
      // the full text.
      cut_value(value);
      if (!*value) {
        read_continuation(in, src, code, st, sw);
        return 0;
      }
      break;
    default:
      break;
  }

  // Option items.
  if (item & kItemSdfFormula) {
    const int fb = take_formula(in, value, sw, "Error: Wrong chemical formula=\"%s\"->\"%s\" ignored\n");
    // A refused formula returns -1, which would set all bits if it were or-ed in.
    if (fb > 0) bits |= fb;
    read_continuation(in, src, code, st, sw);
    st->nItemBits |= static_cast<uint32_t>(bits);
    return bits;
  }
  // Unlike the formula option this does not end the item: the value also goes through the step of
  // its own field code.
  if (item & kItemSdfMw) bits |= take_mw(in, value);

  // The code's own step.
  bool list_item = false;
  switch (eff) {
    case kFieldName:
    case kFieldSynonyms: {
      NameCtx c{in, ri, st, &sw, eff == kFieldName};
      const bool synonyms_item = eff == kFieldSynonyms && tag < 0;
      bits |= store_name_value(c, value, room_of(value));
      if (synonyms_item) {
        // One synonym per line up to the empty line.
        int rr;
        while ((rr = read_value_line(src, line, 0, &value)) > 0) store_name_value(c, value, room_of(value));
        st->nState = ended_state(rr);
        return 0;
      }
      break;
    }
    case kFieldFormula:
      // While pszSdfFormula names an option item, a formula already present is kept. The option
      // branch above has no such test and replaces it.
      if (in->formula[0] && sw.pszSdfFormula && *sw.pszSdfFormula) break;
      {
        const int fb = take_formula(in, value, sw, "Wrong chemical formula=\"%s\"->\"%s\" ignored\n");
        if (fb > 0) bits |= fb;
      }
      break;
    case kFieldMw:
      // The same precedence for the weight: with pszSdfMw set, a weight already stored is not
      // replaced.
      if (in->mw == 0 || !sw.pszSdfMw || !*sw.pszSdfMw) bits |= take_mw(in, value);
      break;
    case kFieldExactMass: {
      double x;
      if (parse_double(value, &x) && x > 1.0 && x < kMassKeyLimit) {
        in->f32MolWeight = mass_to_key(x);
        bits |= kItemBitExactMass;
      }
      break;
    }
    case kFieldCas: {
      const uint32_t n = parse_registry_number(value);
      if (value[0] == '-' && n != 0) {
        if (n > kMaxNegativeCas) {
          log_message(2, "Negative CAS number \"%s\" out of range; ignored\n", value);
          break;
        }
        // A negative number is kept as its 32-bit complement, so -5 is stored as 4294967291.
        // Magnitudes above kMaxNegativeCas are refused and leave casno unchanged.
        in->casno = 0u - n;
      } else {
        in->casno = n;
      }
      if (in->casno) bits |= kItemBitCas;
      break;
    }
    case kFieldRegistryNo:
      in->specno = parse_registry_number(value);
      if (in->specno) bits |= kItemBitRegistryNo;
      break;
    case kFieldCasOrRegistry: {
      // The sign chooses the field: "-123" is registry number 123, a value without the sign is a
      // CAS number. A number whose item bit an earlier item has set is not replaced.
      const uint32_t n = parse_registry_number(value);
      if (n >= 1) {
        if (value[0] == '-') {
          if (!(st->nItemBits & kItemBitRegistryNo)) {
            in->specno = n;
            bits |= kItemBitRegistryNo;
          }
        } else if (!(st->nItemBits & kItemBitCas)) {
          in->casno = n;
          bits |= kItemBitCas;
        }
      }
      break;
    }
    case kFieldId: {
      uint32_t v;
      if (parse_decimal_u32(value, &v)) in->ident = v;
      if (in->ident) bits |= kItemBitId;
      break;
    }
    case kFieldComment:
      bits |= take_comment(in, value, room_of(value), sw);
      break;
    case kFieldContributor:
      if (sw.bExtended) {
        char text[kSdfValueLine];
        // The contributor is taken only when it fits in whole behind its prefix.
        const int n = std::snprintf(text, sizeof text, "CONTRIBUTOR=%s", value);
        if (n > 0 && n < static_cast<int>(sizeof text)) bits |= take_comment(in, text, static_cast<int>(sizeof text), sw);
      } else {
        bits |= take_comment(in, value, room_of(value), sw);
      }
      break;
    case kFieldNumPeaks: {
      uint32_t v = 0;
      const bool ok = parse_decimal_u32(value, &v);
      // Zero is accepted silently only with bZeroPeaks, but sets no item bit; a peak list that
      // follows is then read as undeclared.
      if (!ok || v > static_cast<uint32_t>(kMaxDeclaredPeaks) || (v == 0 && !sw.bZeroPeaks)) {
        log_message(2, "Unacceptable number of peaks=\"%s\" ignored\n", value);
        v = 0;
      }
      in->nDeclaredPeaks = v;
      if (v) bits |= kItemBitNumPeaks;
      break;
    }
    case kFieldBoilingPoint:
    case kFieldMeltingPoint: {
      double x;
      // A value within 0.001 of -300 is not taken (0.001 * 10 = 0.01), and its item bit stays
      // clear.
      if (parse_double(value, &x) && std::fabs(x - -300.0) * 10.0 > 0.01) {
        if (eff == kFieldBoilingPoint) {
          ri->dBP = x;
          bits |= kItemBitBoilingPoint;
        } else {
          ri->dMP = x;
          bits |= kItemBitMeltingPoint;
        }
      }
      break;
    }
    case kFieldRiUser: {
      double x;
      // Values within 0.00001 of zero count as no index.
      if (parse_double(value, &x) && std::fabs(x) * 1000.0 > 0.01) {
        ri->dRI2 = x;
        bits |= kItemBitRiUser;
      }
      break;
    }
    case kFieldRiData:
      if (st->pRiData && ri_digits) {
        // An entry is the two digits followed by the value, so "03" and "1300" give "031300". For
        // "01" with the value "NA" the digits stand alone. ri_digits must hold at least two
        // characters.
        std::string entry(ri_digits, 2);
        if (!(std::strcmp(ri_digits, "01") == 0 && std::strcmp(value, "NA") == 0)) entry += value;
        st->pRiData->push_back(entry);
      }
      break;
    case kFieldOldStatus:
      list_item = true;
      // The lines are read with tabs kept, like the first one, and are used up even when there is
      // no list to receive them.
      if (st->pStatus) st->pStatus->push_back(value);
      {
        int rr;
        while ((rr = read_value_line(src, line, 1, &value)) > 0)
          if (st->pStatus) st->pStatus->push_back(value);
        st->nState = ended_state(rr);
      }
      break;
    case kFieldCompoundId:
      if (sw.bCompound) {
        const uint32_t n = parse_registry_number(value);
        // COMPOUND_ID is signed, so larger numbers would not fit.
        if (n > 0x7FFFFFFFu) {
          log_message(2, "COMPOUND_ID \"%s\" is too large; ignored\n", value);
        } else if (n) {
          in->COMPOUND_ID = static_cast<int32_t>(n);
          bits |= kItemBitCompoundId;
        }
      }
      break;
    case kFieldCompoundHash:
      if (sw.bCompound) copy_item_value(in->COMPOUND_HASH, sizeof in->COMPOUND_HASH, value, kFieldCompoundHash);
      break;
    case kFieldCompoundRep: {
      const uint32_t n = parse_registry_number(value);
      if (n > kMaxNegativeCas) {
        log_message(2, "Negative CAS number \"%s\" out of range; ignored\n", value);
      } else if (n) {
        // Stored in the negative CAS range whatever the sign in the text: 12 becomes 4294967284.
        // It shares casno with the CAS item, so the later of the two stands.
        in->casno = 0u - n;
        bits |= kItemBitCas;
      }
      break;
    }
    case kFieldMzDecimalPlaces: {
      char* end = nullptr;
      const long v = std::strtol(value, &end, 10);
      // Stored one higher, so a declared 0 becomes 1 and differs from a field that is 0.
      if (end != value && v >= 0 && v <= 7) st->nMzDecimalPlaces = static_cast<int>(v) + 1;
      break;
    }
    case kFieldMolfileName:
      // Shares its field with the link key, so whichever item comes later in the record stands.
      copy_item_value(in->szMsOrSdfKeyValue, kKeyFieldSize, value, kFieldMolfileName);
      st->bStructFileNamed = true;
      break;
    default:
      break;  // owner, source reference, dates, original number and unknown items: read, not taken
  }

  // Continuation lines.
  if (!list_item) read_continuation(in, src, code, st, sw);
  if (list_item) return 0;
  // Gathered for the whole record; the combined CAS or registry item consults these bits to see
  // what is already set.
  st->nItemBits |= static_cast<uint32_t>(bits);
  return bits;
}
