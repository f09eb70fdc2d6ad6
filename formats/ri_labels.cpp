/*
 * Recognises retention-index label names and moves, rewrites or reads the name=value items that
 * carry them. The item functions walk a text with find_named_item, get the class of the found name
 * from ri_label_code and pass over items whose class is 0. The edits themselves are done by the
 * remove, move and insert helpers, whose negative result marks a failure. Both tables are
 * constant, so no state is kept between calls.
 */
#include "formats/ri_labels.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/comment_items.h"
#include "formats/tagged_synonyms.h"

// ri_label_code searches this table by halving, so a new entry must be in folded spelling and at
// its strcmp place; one out of order can hide others.
const RiLabelDef g_aRiLabels[kRiLabelCount] = {
    {"a", 'S'},
    {"ai", 'V'},
    {"aiest", 'V'},
    {"aiestimated", 'V'},
    {"all", 'S'},
    {"allcolumntypes", 'S'},
    {"any", 'S'},
    {"anycolumntype", 'S'},
    {"db1", 'N'},
    {"db5", 'M'},
    {"i", 'V'},
    {"n", 'N'},
    {"nonpolar", 'N'},
    {"p", 'P'},
    {"pol", 'P'},
    {"polar", 'P'},
    {"s", 'M'},
    {"semi", 'M'},
    {"semistandardnonpolar", 'M'},
    {"semistdnp", 'M'},
    {"snp", 'N'},
    {"sp", 'P'},
    {"ssnp", 'M'},
    {"standard", 'N'},
    {"standardnonpolar", 'N'},
    {"standardpolar", 'P'},
    {"std", 'S'},
    {"stdnp", 'N'},
    {"stdp", 'P'},
    {"stdpolar", 'P'},
    {"u", 'U'},
    {"un", 'U'},
    {"uns", 'U'},
    {"unspecified", 'U'},
    {"user", 'U'},
};

// Each class letter used in g_aRiLabels has a row here, which is why convert_ri_labels can use the
// result of ri_label_name without a null test.
const RiClassName g_aRiClassNames[kRiClassCount] = {
    {'M', "s", "SemiStdNP"}, {'N', "n", "StdNP"}, {'P', "p", "StdPolar"},
    {'S', "a", "Any"},       {'U', "u", "User"},  {'V', "i", "AI_est"},
};

namespace {

constexpr int kMaxFoldedLabel = 63;
constexpr int kMaxLabelText = 255;

}  // namespace

char ri_label_code(const char* name, int length) {
  if (!name || length <= 0 || length > kMaxLabelText) return 0;
  char folded[kMaxLabelText + 1];
  fold_field_key(name, length, folded);
  const size_t n = std::strlen(folded);
  if (n == 0 || n > static_cast<size_t>(kMaxFoldedLabel)) return 0;
  int lo = 0, hi = kRiLabelCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = std::strcmp(folded, g_aRiLabels[mid].name);
    if (c == 0) return g_aRiLabels[mid].code;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

const char* ri_label_name(char code, int short_name) {
  for (const RiClassName& c : g_aRiClassNames)
    if (c.code == code) return short_name ? c.short_name : c.long_name;
  return nullptr;
}

int extract_ri_labels(char* text, int limit, char* ri_text, const char* allowed, int remove_others) {
  if (!text || !ri_text) return 0;
  int count = 0;
  bool failed = false;
  unsigned seen = 0;  // bit per class letter A-Z that gave an item
  int removed = 0;    // bytes taken out of the scanned part
  int pos = 0;
  for (;;) {
    const int len = static_cast<int>(std::strlen(text));
    // The limit counts bytes of the text as it came in, so what was taken out is subtracted: with
    // limit 100 and 20 bytes removed the scan stops at 80.
    const int lim = limit - removed < len ? limit - removed : len;
    int ns = 0, nl = 0;
    const int end = find_named_item(lim, text, pos, &ns, &nl);
    if (end < 0) break;
    const char code = ri_label_code(text + ns, nl);
    if (code == 0) {
      pos = end;
      continue;
    }
    const unsigned bit = 1u << (code - 'A');
    if (allowed && (!std::strchr(allowed, code) || (seen & bit))) {
      if (remove_others) {
        const int r = remove_named_item(ns, text, end - ns);
        if (r < 0) {
          failed = true;
          pos = end;
        } else {
          removed += len - r;
          // The text behind the item has moved down to ns, so the scan resumes one byte before it;
          // resuming at end would skip items.
          pos = ns > 0 ? ns - 1 : 0;
        }
      } else {
        pos = end;
      }
      continue;
    }
    const int r = move_named_item(ns, text, end - ns, static_cast<int>(std::strlen(ri_text)), ri_text);
    if (r < 0) {
      failed = true;
      pos = end;
      continue;
    }
    removed += len - static_cast<int>(std::strlen(text));
    // Set only after a successful move, so a later item of the class still gets its turn when an
    // earlier one did not fit.
    seen |= bit;
    ++count;
    pos = ns > 0 ? ns - 1 : 0;
  }
  // The complement keeps the count readable beside the failure: none moved gives -1, two moved
  // give -3.
  return failed ? ~count : count;
}

int convert_ri_labels(const char* ri_text, char* target, int direction) {
  if (!ri_text || !target) return 0;
  const int len = static_cast<int>(strnlen(ri_text, kMovedItemsLimit));
  int count = 0;
  bool failed = false;
  int pos = 0;
  for (;;) {
    int ns = 0, nl = 0;
    const int end = find_named_item(len, ri_text, pos, &ns, &nl);
    if (end < 0) break;
    pos = end;
    const char code = ri_label_code(ri_text + ns, nl);
    if (code == 0) continue;
    const char* name = ri_text + ns;
    int name_length = nl;
    // With direction 1 "SemiStdNP=1300" has class M and is written "s=1300". Names already of the
    // wanted length class are copied as they stand.
    if ((direction == kRiToShortNames && nl >= 2) || (direction == kRiToLongNames && nl == 1)) {
      name = ri_label_name(code, direction == kRiToShortNames);
      name_length = static_cast<int>(std::strlen(name));
    }
    const int value_start = ns + nl + 1;
    const int r = insert_named_item(name, name_length, ri_text + value_start, end - value_start,
                                    static_cast<int>(std::strlen(target)), target);
    if (r < 0)
      failed = true;
    else
      ++count;
  }
  return failed ? ~count : count;
}

double ri_label_value(int limit, const char* text, char code) {
  if (!text || code == 0) return 0.0;
  int pos = 0;
  for (;;) {
    int ns = 0, nl = 0;
    const int end = find_named_item(limit, text, pos, &ns, &nl);
    if (end < 0) return 0.0;
    pos = end;
    if (ri_label_code(text + ns, nl) != code) continue;
    // The copy ends where the item ends, so strtod cannot read on into the following text.
    std::string value(text + ns + nl + 1, static_cast<size_t>(end - ns - nl - 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::strtod(value.c_str(), nullptr);
  }
}
