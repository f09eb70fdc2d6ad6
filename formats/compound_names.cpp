// Packed-name expansion, Greek letter codes, capital rules and the synonym
// check of a names text.
#include "formats/compound_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/string_utils.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"

namespace {

bool is_letter(char c) { return ascii::is_alpha(static_cast<unsigned char>(c)); }

// Length of the dotted group opening at name[i] ('.'), or 0 when no group
// opens there. A group holds letters (or the "+/-" of ".+/-.") between two
// dots.
size_t dotted_group_length(const char* name, size_t i) {
  // Scanning starts after the opening dot, and the terminating NUL ends it too, so an unclosed
  // group never reads past the name.
  size_t j = i + 1;
  while (name[j] && (is_letter(name[j]) || name[j] == '+' || name[j] == '/' || name[j] == '-')) ++j;
  if (name[j] != '.' || j == i + 1) return 0;
  // The length counts both dots: ".alpha." gives 7. An empty pair ".." was turned down above, so a
  // real group is at least 3.
  return j - i + 1;
}

bool is_locant_prefix(const char* word, size_t n) {
  // The word is a slice of the name with no NUL after it, hence the length test before the
  // comparison.
  for (const char* prefix : g_aLocantPrefixes)
    if (std::strlen(prefix) == n && ascii::equals_nocase(std::string_view(word, n), prefix)) return true;
  return false;
}

// Capital rule 1: the first letter followed by another letter.
void capitalize_first_word(char* name) {
  size_t i = 0;
  while (name[i]) {
    const char c = name[i];
    if (c == '.') {
      const size_t group = dotted_group_length(name, i);
      // A dotted group is jumped whole so that its letters are not taken for the first word; a
      // lone dot is stepped over by itself.
      i += group ? group : 1;
      continue;
    }
    if (!is_letter(c)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (is_letter(name[j])) ++j;
    // Runs of one letter are left to capitalize_single_letters. A listed locant prefix is passed
    // over too, and the search goes on to the next word; the first other word takes the capital
    // and ends the scan.
    if (j - i >= 2) {
      if (!is_locant_prefix(name + i, j - i)) {
        name[i] = ascii::to_upper(c);
        return;
      }
    }
    i = j;
  }
}

// Capital rule 2: stand-alone single letters that are element-like or
// stereo descriptors (h, e, z, o, n, s, r, d, l).
void capitalize_single_letters(char* name) {
  for (size_t i = 0; name[i]; ++i) {
    const char c = name[i];
    if (!std::strchr("hezonsrdl", c)) continue;
    if (i > 0 && is_letter(name[i - 1])) continue;
    const char next = name[i + 1];
    // A letter that ends the name stays small, as does one that begins a longer word.
    if (next == '\0' || is_letter(next)) continue;
    // A leading "o-" or "s-" stays small, while the same letter further on, as in "(s)-", becomes
    // a capital.
    if (i == 0 && (c == 'o' || c == 'p' || c == 's') && next == '-') continue;
    if (i > 0 && name[i - 1] == '[') continue;
    // These two change only before a hyphen: "d-" becomes "D-", but "d)" is left.
    if ((c == 'd' || c == 'l') && next != '-') continue;
    name[i] = ascii::to_upper(c);
  }
}

// Capital rule 3: "as" / "ar" standing alone become "aS" / "aR".
void capitalize_ring_descriptors(char* name) {
  // Two characters must remain, so name[i + 2] is at worst the NUL. In "3as," the "a" follows a
  // digit and the "s" a letter, so capitalize_single_letters skips it and this rule makes "3aS,".
  for (size_t i = 0; name[i] && name[i + 1]; ++i) {
    if (name[i] != 'a' || (name[i + 1] != 's' && name[i + 1] != 'r')) continue;
    if (i > 0 && is_letter(name[i - 1])) continue;
    if (is_letter(name[i + 2])) continue;
    name[i + 1] = ascii::to_upper(name[i + 1]);
  }
}

}  // namespace

// ---- packed names -------------------------------------------------------

int expand_name_fragments(char* name, int flags, char* work, size_t name_size) {
  if (!name || name_size == 0) return 0;
  char* buf = work;
  if (!buf) {
    buf = static_cast<char*>(alloc_bytes(kFragmentWorkSize));
    if (!buf) return -1;
  }
  size_t n = 0;
  int controls = 0;
  bool word_fragment = false;
  // The limit is tested before each byte, so a last fragment may carry the text past 511; the
  // excess is cut before the copy back.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p && n < kNameMaxLength; ++p) {
    if (*p < 0x80) {
      // Control bytes are only counted here. They stay non-letters while the capital rules run,
      // and become small letters afterwards: byte 5 gives 101, "e".
      if (*p < 30) ++controls;
      buf[n++] = static_cast<char>(*p);
      continue;
    }
    const char* fragment = g_aNameFragments[*p - 0x80];
    const size_t fl = std::strlen(fragment);
    // Expansion ends before a fragment that does not fit whole, which also keeps a byte for the
    // NUL.
    if (n + fl >= static_cast<size_t>(kFragmentWorkSize)) break;
    std::memcpy(buf + n, fragment, fl);
    n += fl;
    // Fragments starting with a dot do not count as words, so they alone do not trigger
    // kExpandCapitalsIfWords.
    if (fragment[0] != '.') word_fragment = true;
  }
  buf[n] = '\0';

  if ((flags & (kExpandCapitals | kExpandCapitalsOnly)) || ((flags & kExpandCapitalsIfWords) && word_fragment))
    fix_name_capitals(buf);
  if (flags & (kExpandCapitals | kExpandCompressGreek)) compress_greek_names(buf);
  if (controls) {
    for (char* q = buf; *q; ++q)
      if (static_cast<unsigned char>(*q) < 30) *q = static_cast<char>(*q + 96);
  }

  size_t len = std::strlen(buf);
  if (len > static_cast<size_t>(kNameMaxLength)) len = kNameMaxLength;
  if (len > name_size - 1) len = name_size - 1;
  // The packed name is read until expansion ends and is overwritten only here, so a failed
  // allocation leaves it unchanged.
  std::memcpy(name, buf, len);
  name[len] = '\0';
  if (buf != work) std::free(buf);
  return static_cast<int>(len);
}

// ---- Greek letters ------------------------------------------------------

void expand_greek_codes(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t len = strnlen(buffer, size);
  // A buffer without a NUL gives up its last byte for one; the copy loop below stops there.
  if (len == size) buffer[size - 1] = '\0';
  size_t first = 0;
  while (first < len && static_cast<unsigned char>(buffer[first]) < 0x7F) ++first;
  if (first >= len) return;

  // Indexed by code byte; entries left null mark the bytes that are dropped.
  const char* dotted[256] = {};
  for (const GreekLetterCode& g : g_aGreekLetterCodes) dotted[g.code] = g.name;
  std::string out(buffer, first);
  for (size_t i = first; i < len && buffer[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c < 0x7F) {
      out += static_cast<char>(c);
    } else if (dotted[c]) {
      out += dotted[c];
    }
    // Only size - 1 characters can be kept, so further expansion is pointless. The cut may fall
    // inside a dotted name.
    if (out.size() >= size) break;
  }
  const size_t n = std::min(out.size(), size - 1);
  std::memcpy(buffer, out.data(), n);
  buffer[n] = '\0';
}

void compress_greek_names(char* name) {
  if (!name) return;
  char* open = std::strchr(name, '.');
  while (open) {
    char* close = std::strchr(open + 1, '.');
    if (!close) break;
    const size_t group = static_cast<size_t>(close - open) + 1;
    int match = -1;
    if (group >= 4 && group <= 9) {
      const std::string_view text(open, group);
      for (int k = 0; k < kSmallGreekLetterCount; ++k) {
        const char* greek = g_aGreekLetterCodes[k].name;
        if (std::strlen(greek) == group && ascii::equals_nocase(text, greek)) {
          match = k;
          break;
        }
      }
    }
    if (match < 0) {
      // The closing dot may open the next group: in "a.b.alpha." the group ".b." fails, and its
      // second dot then starts ".alpha.".
      open = close;
      continue;
    }
    // The table match ignores case, so the capital spellings must be caught before the code byte
    // is written, or they would turn into the small letter.
    if (group == 7 && std::memcmp(open, ".DELTA.", 7) == 0) {
      open = close;
      continue;
    }
    if (group == 7 && std::memcmp(open, ".Delta.", 7) == 0) {
      std::memcpy(open, ".DELTA.", 7);
      open = close;
      continue;
    }
    *open = static_cast<char>(g_aGreekLetterCodes[match].code);
    // The tail moves down with its NUL: ".alpha.-pinene" loses 6 bytes, as 7 characters become one
    // code.
    std::memmove(open + 1, close + 1, std::strlen(close + 1) + 1);
    open = std::strchr(open + 1, '.');
  }
}

// ---- capitals -----------------------------------------------------------

void fix_name_capitals(char* name) {
  if (!name || !*name) return;
  // The order matters: a word "as" that this rule turns into "As" is no longer seen by
  // capitalize_ring_descriptors, which looks for a small "a".
  capitalize_first_word(name);
  capitalize_single_letters(name);
  capitalize_ring_descriptors(name);
}

// ---- synonym check ------------------------------------------------------

namespace {

struct NameSegment {
  // A view into the names text, valid only until that text is edited; the duplicate report is
  // therefore finished before the key is replaced or inserted.
  std::string_view text;
  int position;  // 0 is the compound name
};

}  // namespace

int check_synonyms_inchikey(char* names, char* inchikey, long id) {
  if (!names) return 0;
  const size_t len = std::strlen(names);

  std::vector<NameSegment> plain;
  char* key_value = nullptr;  // value of the first "$:28" synonym
  size_t key_value_len = 0;
  char* after_last_tag = names + len;
  bool any_tag = false;
  int position = 0;
  // Positions count tagged synonyms as well. "A $$ $:28... $$ a" leaves "A" at 0 and "a" at 2,
  // reported as "|Name=Syn.2,DiffCase:A|".
  for (char* s = names;; ++position) {
    char* sep = std::strstr(s, kNamesSeparator);
    const size_t n = sep ? static_cast<size_t>(sep - s) : std::strlen(s);
    const int code = n >= static_cast<size_t>(kTagLength) ? parse_tag_code(s) : -1;
    if (code >= 0) {
      if (code == kTagInChIKey && !key_value) {
        key_value = s + kTagLength;
        key_value_len = n - kTagLength;
      }
      // Remembers where the last tagged synonym ends, the place where a new key is inserted;
      // without tags it stays at the end of the text.
      after_last_tag = s + n;
      any_tag = true;
    } else {
      plain.push_back({std::string_view(s, n), position});
    }
    if (!sep) break;
    s = sep + 4;
  }
  if (!any_tag) after_last_tag = names + len;

  // Duplicates, letter case ignored; the earlier position first among equals.
  if (plain.size() > 1) {
    std::sort(plain.begin(), plain.end(), [](const NameSegment& a, const NameSegment& b) {
      const int c = ascii::compare_nocase(a.text, b.text);
      return c != 0 ? c < 0 : a.position < b.position;
    });
    std::string report;
    // Sorting has made equal names neighbours, so three equal ones give two reports, each linking
    // a name to the next.
    for (size_t i = 1; i < plain.size(); ++i) {
      const NameSegment& a = plain[i - 1];
      const NameSegment& b = plain[i];
      if (!ascii::equals_nocase(a.text, b.text)) continue;
      report += a.position == 0 ? std::string("|Name=") : "|Syn." + std::to_string(a.position) + "=";
      report += "Syn." + std::to_string(b.position);
      report += a.text == b.text ? ",SameCase:" : ",DiffCase:";
      report += a.text;
    }
    if (!report.empty()) {
      report += "|";
      log_message(3, "Duplicated synonym(s) ID=%ld:%s", id, report.c_str());
    }
  }

  if (!inchikey) return 0;
  char key[kInchiKeyLength + 1];
  const size_t key_len = strnlen(inchikey, kInchiKeyLength);
  std::memcpy(key, inchikey, key_len);
  key[key_len] = '\0';
  const int value_len = static_cast<int>(key_value_len);

  if (key_value) {
    if (key_len > 0) {
      if (value_len == kInchiKeyLength) {
        // The computed key wins over a differing synonym of full length. One of another length is
        // only logged, and an empty one is left silently.
        if (std::memcmp(key_value, key, kInchiKeyLength) != 0) {
          log_message(3, "InChIKey diff: in synonym=%.*s computed=%s. Replaced", value_len, key_value, key);
          replace_in_buffer(names, static_cast<int>(len), kNamesSize, key_value, value_len, key,
                            static_cast<int>(key_len));
        }
      } else if (value_len != 0) {
        log_message(3, "InChIKey: Unexpected length of existing is %d (%.*s) instead of %d (%s)", value_len,
                    value_len, key_value, kInchiKeyLength, key);
      }
    } else if (value_len == kInchiKeyLength) {
      // With no computed key, the synonym supplies it, provided it has exactly 27 characters; the
      // caller's buffer needs 28 bytes.
      std::memcpy(inchikey, key_value, kInchiKeyLength);
      inchikey[kInchiKeyLength] = '\0';
    } else {
      log_message(3, "InChIKey: Unexpected length of existing is %d (%.*s) instead of %d", value_len, value_len,
                  key_value, kInchiKeyLength);
    }
    return 0;
  }

  if (key_len == 0) return 0;
  char segment[4 + kTagLength + kInchiKeyLength + 1];
  const int seg_len = std::snprintf(segment, sizeof segment, " $$ $:28%s", key);
  // A full key makes a segment of 35 characters, so a names text of 65465 still takes it and one
  // of 65466 is refused.
  if (len + static_cast<size_t>(seg_len) >= static_cast<size_t>(kNamesRoomForKey)) {
    log_message(3, "No room to add InChIKey");
    return 0;
  }
  // The tail, NUL included, is moved first to open the gap, so untagged synonyms after the last
  // tagged one end up behind the key.
  std::memmove(after_last_tag + seg_len, after_last_tag, std::strlen(after_last_tag) + 1);
  std::memcpy(after_last_tag, segment, static_cast<size_t>(seg_len));
  return 0;
}
