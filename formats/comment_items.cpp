/*
 * Edits blank-separated "name=value" items in comment texts and moves the known ones into the
 * names as tagged synonyms. The item functions work on offsets into the caller's buffers:
 * find_named_item walks from item to item, and the insert, remove and move functions keep one
 * blank between neighbours. parse_comment_specials uses them to empty a comment of known items
 * while it fills the precursor and charge slots of SpecExtra, and undoes it all when the names are
 * full. parse_comment_specials_edit only reads the comment.
 */
#include "formats/comment_items.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/string_utils.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"

namespace {

bool is_ws(char c) { return ascii::is_space(static_cast<unsigned char>(c)); }

// Inserts an item text into target (length tlen) at an item boundary.
// Returns the offset after the item, or -1.
int insert_item_text(char* target, int offset, const char* item, int ilen, int limit) {
  const int tlen = static_cast<int>(std::strlen(target));
  if (offset < 0 || offset > tlen) return -1;
  // An item may go to either end, onto a blank or right after one, but not into the middle of
  // another item. The tests for both ends come first, so target[offset - 1] is not read at offset
  // 0.
  const bool boundary = offset == 0 || offset == tlen || target[offset] == ' ' || target[offset - 1] == ' ';
  if (!boundary) return -1;
  const int added = ilen + (tlen > 0 ? 1 : 0);
  // The limit counts the terminating zero, so the longest result has limit - 1 characters.
  if (tlen + added >= limit) return -1;
  if (tlen == 0) {
    std::memcpy(target, item, static_cast<size_t>(ilen));
    target[ilen] = '\0';
    return ilen;
  }
  // The moved part includes the terminating zero. Inserting "C=3" into "A=1 B=2" at offset 3 or 4
  // gives "A=1 C=3 B=2" either way, and both branches return 7.
  std::memmove(target + offset + added, target + offset, static_cast<size_t>(tlen - offset) + 1);
  if (offset == 0 || (offset < tlen && target[offset] != ' ' && target[offset - 1] == ' ')) {
    // Before an item: the item, then its blank.
    std::memcpy(target + offset, item, static_cast<size_t>(ilen));
    target[offset + ilen] = ' ';
    return offset + ilen;
  }
  // At the end or before a separating blank: the blank, then the item.
  target[offset] = ' ';
  std::memcpy(target + offset + 1, item, static_cast<size_t>(ilen));
  return offset + 1 + ilen;
}

// Tag code of a comment item name: the tagged-synonym row of its normalised
// name, else the raw names that stand for tags.
int tag_code_of_item(const char* name, int length, bool with_edit_names, bool* hcd) {
  // Set first, so the flag is valid on each return path.
  if (hcd) *hcd = false;
  const int32_t code = field_code_by_name(name, length);
  if (code != 0) return item_tag_code(code);
  const std::string_view n(name, static_cast<size_t>(length));
  if (ascii::equals_nocase(n, "Mz_exact")) return kTagPrecursorMz;
  if (ascii::equals_nocase(n, "CollisionV")) return kTagCollisionEnergy;
  if (ascii::equals_nocase(n, "ConeV")) return kTagInSourceVoltage;
  if (ascii::equals_nocase(n, "Mods")) return kTagPeptideMods;
  // "CE", like "HCD" below, must match in exact case, unlike the other raw names.
  if (n == "CE") return kTagCollisionEnergy;
  // These names count only for parse_comment_specials_edit; parse_comment_specials leaves such
  // items in the comment unless the name table knows them.
  if (with_edit_names) {
    if (n == "HCD") {
      if (hcd) *hcd = true;
      return kTagCollisionEnergy;
    }
    if (ascii::equals_nocase(n, "Inst")) return kTagInstrumentType;
  }
  return -1;
}

// The value of an item [value, end) without its quotes.
std::string_view unquoted_value(const char* text, int value_start, int end) {
  std::string_view v(text + value_start, static_cast<size_t>(end - value_start));
  // Both quotes must be there, so a value that is a single quote character stays as it is.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Offset of the first item of a comment (step over a leading "=" run and its
// word, then blanks).
int first_item_offset(const char* comment) {
  // For "=abc  MW=5" the result is 6: the "=" and its word end at 4, and two blanks follow.
  int s = 0;
  if (comment[0] == '=') {
    while (comment[s] == '=') ++s;
    while (comment[s] && comment[s] != ' ') ++s;
  }
  while (comment[s] == ' ') ++s;
  return s;
}

// Whether a " $$ "-joined text holds a segment that begins with the tag.
bool holds_tag(const char* text, const char* tag) {
  return text && find_tagged_synonym(text, 0, tag, nullptr) != nullptr;
}

// Names position after the first name and the tagged synonyms right after it.
int collected_position(const char* names) {
  // Counts the first name, then each tagged segment that follows it without a gap. In "X $$
  // $:04123.4 $$ Y" the result is 2, so new synonyms land after the existing one and before "Y".
  int pos = 1;
  for (const char* p = std::strstr(names, kNamesSeparator); p; p = std::strstr(p + kNamesSeparatorLength, kNamesSeparator)) {
    if (parse_tag_code(p + kNamesSeparatorLength) < 0) break;
    ++pos;
  }
  return pos;
}

// Removes the segment with the tag from a " $$ "-joined text.
void drop_segment(std::string& text, const char* tag) {
  int span = 0;
  const char* seg = find_tagged_synonym(text.c_str(), 0, tag, &span);
  if (!seg) return;
  size_t from = static_cast<size_t>(seg - text.c_str());
  size_t to = from + static_cast<size_t>(span);
  // One separator has to go with the segment: the one before it, or the one after it when the
  // segment is first. Dropping the middle of "A $$ B $$ C" leaves "A $$ C".
  if (from >= static_cast<size_t>(kNamesSeparatorLength)) {
    from -= kNamesSeparatorLength;
  } else if (to < text.size()) {
    to += kNamesSeparatorLength;
  }
  text.erase(from, to - from);
}

bool value_is_mass(std::string_view v, double* mass) {
  // The decimal point separates an exact mass from a nominal one: "180.0634" is taken, "180" is
  // not. The length limit leaves room for the zero in number[64].
  if (v.find('.') == std::string_view::npos || v.size() > 63) return false;
  char number[64];
  std::memcpy(number, v.data(), v.size());
  number[v.size()] = '\0';
  char* end = nullptr;
  const double x = std::strtod(number, &end);
  // isfinite is needed because NaN would pass both range comparisons.
  if (end == number || !std::isfinite(x) || x < 1.0 || x >= kMassKeyLimit) return false;
  *mass = x;
  return true;
}

}  // namespace

// Finds the next "=" at or after start and walks back to the blank before its name. Returns the
// offset after the item, -1 when there is none before limit, and -2 when a quoted value is not
// closed or its closing quote touches more text. In `A=1 B="x y"` from offset 3 the name starts at
// 4 and the result is 11. The name length is 0 when nothing precedes the "=".
int find_named_item(int limit, const char* text, int start, int* name_start, int* name_length) {
  if (!text || start < 0) return -1;
  int eq = start;
  while (text[eq] && text[eq] != '=') ++eq;
  if (!text[eq] || eq >= limit) return -1;
  int ns = eq;
  while (ns > 0 && text[ns - 1] != ' ') --ns;
  if (name_start) *name_start = ns;
  if (name_length) *name_length = eq - ns;
  const int v = eq + 1;
  if (text[v] == '"') {
    const char* close = std::strchr(text + v + 1, '"');
    if (!close) return -2;
    if (close[1] != '\0' && close[1] != ' ') return -2;
    return static_cast<int>(close + 1 - text);
  }
  int e = v;
  while (text[e] && text[e] != ' ') ++e;
  return e;
}

// Rewrites one "name = value" text into the form that find_named_item can read, so `My key = a b`
// becomes `My_key="a b"`. Everything after the first "=" is the value. A text without "=", or with
// a quote before it, is left alone and its length returned.
int quote_named_value(char* text, int capacity) {
  const int len = static_cast<int>(std::strlen(text));
  const char* eq = std::strchr(text, '=');
  if (!eq) return len;
  const char* quote = std::strchr(text, '"');
  if (quote && quote < eq) return len;

  std::string out;
  out.reserve(static_cast<size_t>(len) + 8);
  int name_end = static_cast<int>(eq - text);
  while (name_end > 0 && text[name_end - 1] == ' ') --name_end;
  int i = 0;
  while (i < name_end && text[i] == ' ') out.push_back(text[i++]);
  // Blanks inside the name become underscores, since an item name ends at a blank when it is
  // searched backwards.
  for (; i < name_end; ++i) out.push_back(text[i] == ' ' ? '_' : text[i]);
  out.push_back('=');

  const char* v = eq + 1;
  while (*v == ' ' || *v == '\t') ++v;
  std::string_view value(v);
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) value = value.substr(1, value.size() - 2);
  std::string inner;
  // An inner double quote would end the value early for find_named_item, so two apostrophes
  // replace it.
  for (char c : value) {
    if (c == '"')
      inner += "''";
    else
      inner.push_back(c);
  }
  // A value that came quoted stays quoted, even when it would not need it.
  const bool wrap = quoted || inner.find_first_of(" =") != std::string::npos;
  if (wrap) out.push_back('"');
  out += inner;
  if (wrap) out.push_back('"');

  // The capacity includes the terminating zero. Returning it unchanged signals that the result
  // does not fit, as a stored text is always shorter; the text is then untouched.
  if (static_cast<int>(out.size()) >= capacity) return capacity;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// The name must include its "=", because the value is taken to start right after it. A leading
// blank in the name asks for a match at the start of an item. Returns 0 when nothing is found,
// else a set of flags.
int get_named_value(const char* name, const char* text, const char** value, int* value_length, int* item_start,
                    int* item_end) {
  if (value) *value = nullptr;
  if (value_length) *value_length = 0;
  if (!name || !text || name[0] == '\0') return 0;
  const size_t nlen = std::strlen(name);
  int flags = kItemFound;
  int start = 0, item = 0;
  // An item at the very start of the text has no blank before it, so the name is tried there
  // without its blank. " MW=" on "MW=180 x" gives value "180", item start 0 and item end 7.
  if (name[0] == ' ' && ascii::starts_with_nocase(text, std::string_view(name + 1, nlen - 1))) {
    item = static_cast<int>(nlen - 1);
  } else {
    const char* hit = str_icase_find(text, name);
    if (!hit) return 0;
    start = static_cast<int>(hit - text);
    item = start + static_cast<int>(nlen);
    if (name[0] == ' ') flags |= kItemBlankBefore;
  }
  const char* v = text + item;
  const char* v_end;
  const char* end;
  if (*v == '"') {
    ++v;
    const char* close = std::strchr(v, '"');
    if (close) {
      v_end = close;
      end = close + 1;
    } else {
      // Without a closing quote the value runs to the end of the text.
      flags |= kItemNoClosingQuote;
      v_end = end = v + std::strlen(v);
    }
    while (v < v_end && *v == ' ') ++v;
    while (v_end > v && v_end[-1] == ' ') --v_end;
  } else {
    v_end = end = v + std::strcspn(v, " \t\n");
  }
  int stop = static_cast<int>(end - text);
  // The range from item_start to item_end takes in one blank at most: the one before if the name
  // matched it, else the one after. Cutting out the range therefore leaves the neighbours properly
  // separated.
  if (!(flags & kItemBlankBefore) && text[stop] == ' ') {
    flags |= kItemBlankAfter;
    ++stop;
  }
  if (value) *value = v;
  if (value_length) *value_length = static_cast<int>(v_end - v);
  if (item_start) *item_start = start;
  if (item_end) *item_end = stop;
  return flags;
}

int remove_named_item(int position, char* text, int length) {
  if (!text || position < 0 || length <= 0) return -1;
  const int tlen = static_cast<int>(std::strlen(text));
  // A range that begins or ends with white space is refused, as it cannot be a whole item.
  // parse_comment_specials tests for this in advance.
  if (position + length > tlen || is_ws(text[position]) || is_ws(text[position + length - 1])) return -1;
  int from = position, to = position + length;
  // Taking out "B=2" from "A=1 B=2 C=3" removes the blank before it too and returns 7, the length
  // of "A=1 C=3".
  if (from > 0 && text[from - 1] == ' ')
    --from;
  else if (text[to] == ' ')
    ++to;
  std::memmove(text + from, text + to, static_cast<size_t>(tlen - to) + 1);
  return tlen - (to - from);
}

int move_named_item(int position, char* source, int length, int target_offset, char* target) {
  if (!source || !target || position < 0 || length <= 0) return -1;
  const int slen = static_cast<int>(std::strlen(source));
  if (position + length > slen || is_ws(source[position]) || is_ws(source[position + length - 1])) return -1;
  // Inserting comes before removing, so a full target leaves both texts unchanged. Source and
  // target must be different buffers, as the insertion could shift the item. The target needs room
  // for kMovedItemsLimit bytes.
  const int r = insert_item_text(target, target_offset, source + position, length, kMovedItemsLimit);
  if (r < 0) return -1;
  remove_named_item(position, source, length);
  return r;
}

int insert_named_item(const char* name, int name_length, const char* value, int value_length, int target_offset,
                      char* target) {
  if (!name || !target || name_length <= 0 || value_length < 0 || (value_length > 0 && !value)) return -1;
  if (name[0] == ' ' || name[name_length - 1] == ' ') return -1;
  // Only the ends are tested. A value with blanks inside must arrive quoted, or find_named_item
  // would later end it at the first blank.
  if (value_length > 0 && (value[0] == ' ' || value[value_length - 1] == ' ')) return -1;
  const int ilen = name_length + 1 + value_length;
  // Protects the local buffer, which holds the item without a terminating zero.
  if (ilen >= kInsertedItemsLimit) return -1;
  char item[kInsertedItemsLimit];
  std::memcpy(item, name, static_cast<size_t>(name_length));
  item[name_length] = '=';
  if (value_length > 0) std::memcpy(item + name_length + 1, value, static_cast<size_t>(value_length));
  return insert_item_text(target, target_offset, item, ilen, kInsertedItemsLimit);
}

// Returns 0 on every path; the number of synonyms moved is reported through `added`, which stays 0
// when the names have no room.
int parse_comment_specials(char* comment, char* names, SpecExtra* extra, MassKey* exact_mass_key, int* added) {
  if (added) *added = 0;
  if (!comment || !names || !extra) return 0;
  int pos = first_item_offset(comment);
  if (!comment[pos]) return 0;

  // Both copies serve to undo the work if the collected synonyms do not fit at the end. The names
  // text is not touched before then.
  const std::string saved_comment(comment);
  const SpecExtra saved_extra = *extra;
  std::string collected;
  int count = 0;
  bool filled_type_charge = false, filled_tagged_charge = false;
  MassKey mass_key = 0;

  for (;;) {
    // Measured anew in each round because removed items shorten the comment.
    const int limit = static_cast<int>(std::strlen(comment));
    int ns = 0, nl = 0;
    const int end = find_named_item(limit, comment, pos, &ns, &nl);
    if (end < 0) break;
    const int code = nl > 0 ? tag_code_of_item(comment + ns, nl, false, nullptr) : -1;
    const std::string_view value = unquoted_value(comment, ns + nl + 1, end);
    const bool is_mw = code < 0 && exact_mass_key && nl == 2 && ascii::equals_nocase(std::string_view(comment + ns, 2), "MW");
    double mass = 0.0;
    // The white-space test matters for progress: remove_named_item refuses such an item, and the
    // loop would then meet it again without end.
    if (is_mw && value_is_mass(value, &mass) && !is_ws(comment[end - 1])) {
      // Kept in a local until the names are stored, so a failed call does not change the caller's
      // key.
      mass_key = mass_to_key(mass);
      remove_named_item(ns, comment, end - ns);
      // The blank before the item went with it, so the rest begins at ns - 1: removing at 4 from
      // "A=1 MW=180.5 B=2" continues at 3, the blank before "B=2".
      pos = ns > 0 ? ns - 1 : 0;
      continue;
    }
    const TaggedSynonymDef* def = tag_def_of_code(code);
    const char* tag = def ? def->tag : "";
    // An item whose tag is already in the names or was collected in this call stays in the
    // comment, so the first value wins and the other is not lost.
    if (!def || value.empty() || is_ws(comment[end - 1]) || holds_tag(names, tag) ||
        holds_tag(collected.c_str(), tag)) {
      pos = end;
      continue;
    }
    if (!collected.empty()) collected += kNamesSeparator;
    collected += tag;
    collected.append(value.data(), value.size());
    ++count;

    if (code == kTagPrecursorMz) {
      // The value's home is now a synonym, so its slot moves from the comment's to the tagged one.
      // A tagged slot that is already filled is not overwritten.
      if (has_precursor_slot(extra, kPrecMzExact) && !has_precursor_slot(extra, kPrecTagged)) {
        set_precursor_slot(extra, kPrecTagged, extra->precursor_mz[kPrecMzExact],
                           extra->precursor_decimals[kPrecMzExact], extra->precursor_length[kPrecMzExact]);
        clear_precursor_slot(extra, kPrecMzExact);
      } else if (!has_precursor_slot(extra, kPrecTagged)) {
        // The synonym's own value, so that no second "$:04" is added later.
        apply_tagged_value(kTagPrecursorMz, std::string(value).c_str(), extra);
      }
    } else if (code == kTagCharge) {
      // The same move for the charge, with a note that this call filled the tagged slot.
      if (has_charge_slot(extra, kChargeComment) && !has_charge_slot(extra, kChargeTagged)) {
        set_charge_slot(extra, kChargeTagged, extra->charge[kChargeComment]);
        clear_charge_slot(extra, kChargeComment);
        filled_tagged_charge = true;
      } else if (!has_charge_slot(extra, kChargeTagged)) {
        filled_tagged_charge = apply_tagged_value(kTagCharge, std::string(value).c_str(), extra) == kTagTookCharge;
      }
    } else if (code == kTagPrecursorType && !has_charge_slot(extra, kChargePrecType)) {
      const int charge = charge_from_precursor_type(value.data(), static_cast<int>(value.size()));
      if (charge != 0 && charge >= -127 && charge <= 126) {
        set_charge_slot(extra, kChargePrecType, charge);
        filled_type_charge = true;
      }
    }
    remove_named_item(ns, comment, end - ns);
    pos = ns > 0 ? ns - 1 : 0;
  }

  // When the precursor type already implies the same charge, for example both give 2, a separate
  // charge synonym adds nothing. Both values must come from this call, so synonyms already in the
  // names are not touched.
  if (filled_type_charge && filled_tagged_charge && extra->charge[kChargePrecType] == extra->charge[kChargeTagged]) {
    drop_segment(collected, "$:21");
    clear_charge_slot(extra, kChargeTagged);
    --count;
  }
  if (!collected.empty() && insert_name_segment(names, collected_position(names), collected.c_str()) != 0) {
    // The names text is full: nothing is moved, so nothing is lost.
    std::memcpy(comment, saved_comment.c_str(), saved_comment.size() + 1);
    *extra = saved_extra;
    return 0;
  }
  if (exact_mass_key && mass_key != 0) *exact_mass_key = mass_key;
  if (added) *added = count;
  return 0;
}

// Fills the collision energy and instrument fields that are still empty, without changing the
// comment. The first usable item wins for each field, and the loop ends once both are filled.
int parse_comment_specials_edit(const char* comment, const char* names, PepData* pep) {
  if (!comment || !pep) return 0;
  int pos = first_item_offset(comment);
  const int limit = static_cast<int>(std::strlen(comment));
  while (comment[pos] && (pep->szCollisionEnergy[0] == '\0' || pep->szInstrument[0] == '\0')) {
    int ns = 0, nl = 0;
    const int end = find_named_item(limit, comment, pos, &ns, &nl);
    if (end < 0) break;
    pos = end;
    bool hcd = false;
    const int code = nl > 0 ? tag_code_of_item(comment + ns, nl, true, &hcd) : -1;
    if (code != kTagCollisionEnergy && code != kTagInstrumentType) continue;
    // A synonym in the names takes precedence over the comment's item.
    if (holds_tag(names, tag_def_of_code(code)->tag)) continue;
    const std::string value(unquoted_value(comment, ns + nl + 1, end));
    if (code == kTagCollisionEnergy) {
      if (pep->szCollisionEnergy[0] == '\0' && !value.empty())
        copy_string_padded(pep->szCollisionEnergy, value.c_str(), sizeof pep->szCollisionEnergy);
      // An "HCD" item gives two facts: its value is the energy, and its name serves as the
      // instrument if none is known yet.
      if (hcd && pep->szInstrument[0] == '\0') copy_string_padded(pep->szInstrument, "HCD", sizeof pep->szInstrument);
    } else if (pep->szInstrument[0] == '\0' && !value.empty()) {
      copy_string_padded(pep->szInstrument, value.c_str(), sizeof pep->szInstrument);
    }
  }
  return 0;
}

// Cuts the comment to limit characters but saves its last " OverflowRec=" tag by moving it to the
// end of what remains. Returns the new length; a negative limit counts as 0.
int cut_comment_keeping_overflow_tag(char* comment, int length, int limit) {
  if (limit < 0) limit = 0;
  if (length <= limit) return length;
  static constexpr char kTag[] = " OverflowRec=";
  constexpr int kTagLength = sizeof kTag - 1;
  // The last tag: its blank, its name and a number.
  int tag = -1, tag_end = 0;
  for (int at = 0; at + kTagLength < length; ++at) {
    if (std::memcmp(comment + at, kTag, kTagLength) != 0) continue;
    int end = at + kTagLength;
    while (end < length && comment[end] >= '0' && comment[end] <= '9') ++end;
    // A tag without digits does not count, and a later match replaces an earlier one.
    if (end > at + kTagLength) {
      tag = at;
      tag_end = end;
    }
  }
  int tag_length = tag_end - tag;
  // A plain cut is enough when there is no tag or it ends within the limit. It is also used when
  // the tag is too long even without its blank.
  if (tag < 0 || tag_end <= limit || tag_length - 1 > limit) {
    comment[limit] = '\0';
    return limit;
  }
  // With a 14-character tag at 86 and a limit of 50, 36 characters of text are kept and the tag
  // fills the rest. With a limit of 13 this gives -1, and the tag without its blank fits exactly.
  int keep = tag < limit - tag_length ? tag : limit - tag_length;
  if (keep <= 0) {
    // Nothing before the tag: its blank goes too.
    keep = 0;
    ++tag;
    --tag_length;
  }
  std::memmove(comment + keep, comment + tag, static_cast<size_t>(tag_length));
  comment[keep + tag_length] = '\0';
  return keep + tag_length;
}
