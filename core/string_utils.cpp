/*
 * Copies, searches and edits NUL-terminated text inside buffers the caller owns, and parses and
 * checks the numbers found in it. The in-place editors take the room as a parameter or only shrink
 * the text, and they move the tail before they write. spell_greek_letters is a series of
 * replace_all_bounded passes, and squeeze_name_spaces asks at_name_end where one name stops. The
 * two allocators share one failure countdown, a plain global without locking.
 */
#include "core/string_utils.h"

#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"

int copy_string_padded(char* dst, const char* src, size_t size) {
  if (!dst || !src || size == 0) return 0;
  // At most size - 1 characters are taken, so the fill below writes at least one NUL: "abcdef"
  // with size 4 gives "abc" and one NUL.
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
  return 1;
}

size_t copy_bounded(char* dst, size_t size, std::string_view src) {
  const size_t n = src.size() < size ? src.size() : size - 1;
  // An empty view may hold a null data pointer, which memcpy must not get even for 0 bytes.
  if (n) std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return n;
}

const char* str_icase_find(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  if (!*pattern) return text;
  const char first = ascii::to_upper(*pattern);
  for (const char* t = text; *t; ++t) {
    if (ascii::to_upper(*t) != first) continue;
    size_t i = 1;
    while (pattern[i] && ascii::to_upper(t[i]) == ascii::to_upper(pattern[i])) ++i;
    if (!pattern[i]) return t;
  }
  return nullptr;
}

namespace {

template <bool kNoCase>
const char* bounded_find(const char* text, const char* pattern, size_t n) {
  if (!text || !pattern) return nullptr;
  const size_t plen = std::strlen(pattern);
  // strnlen keeps the scan within n bytes, so text needs no terminator inside them.
  const size_t tlen = strnlen(text, n);
  if (plen > tlen) return nullptr;
  for (size_t start = 0; start + plen <= tlen; ++start) {
    size_t i = 0;
    if (kNoCase) {
      while (i < plen && ascii::to_upper(text[start + i]) == ascii::to_upper(pattern[i])) ++i;
    } else {
      while (i < plen && text[start + i] == pattern[i]) ++i;
    }
    if (i == plen) return text + start;
  }
  return nullptr;
}

}  // namespace

const char* strn_icase_find(const char* text, const char* pattern, size_t n) {
  return bounded_find<true>(text, pattern, n);
}

const char* strn_find(const char* text, const char* pattern, size_t n) {
  return bounded_find<false>(text, pattern, n);
}

int replace_in_buffer(char* text, int used, int capacity, char* at, int old_len, const char* new_text,
                      int new_len) {
  // Only growth can be refused: used 10, capacity 12 and a span going from 2 to 4 characters gives
  // 12 > 11, so -1.
  if (new_len != old_len && new_len > old_len && used - old_len + new_len > capacity - 1) return -1;
  const int offset = static_cast<int>(at - text);
  const int tail = used - offset - old_len;  // bytes after the span, without the terminator
  if (tail < 0) return -1;
  // The tail moves first, since a longer new text would overwrite it; the extra byte carries the
  // terminator along.
  std::memmove(at + new_len, at + old_len, static_cast<size_t>(tail) + 1);
  std::memcpy(at, new_text, static_cast<size_t>(new_len));
  return 0;
}

int replace_all_bounded(char* text, const char* find, const char* replacement, size_t limit) {
  if (!text || !*text || !find || !*find || !replacement) return 0;
  const size_t flen = std::strlen(find);
  const size_t rlen = std::strlen(replacement);
  size_t len = std::strlen(text);
  int count = 0;
  char* from = text;
  while (char* hit = std::strstr(from, find)) {
    const size_t new_len = len - flen + rlen;
    // The limit includes the NUL, so the text grows to limit - 1 characters at most. Replacements
    // already made stay.
    if (new_len >= limit) break;
    std::memmove(hit + rlen, hit + flen, len - static_cast<size_t>(hit - text) - flen + 1);
    std::memcpy(hit, replacement, rlen);
    len = new_len;
    ++count;
    // Continue after the inserted text, so that a replacement that holds the
    // find text is not replaced again.
    from = hit + rlen;
  }
  return count;
}

void spell_greek_letters(char* name, size_t limit) {
  static const char* const kGreek[][2] = {
      {"\xE0", ".alpha."}, {"\xE1", ".beta."},  {"\xE3", ".pi."},      {"\xE5", ".sigma."},
      {"\xE6", ".mu."},    {"\xE7", ".gamma."}, {"\xEA", ".OMEGA."},   {"\xEB", ".delta."},
      {"\xEE", ".epsilon."}, {"\xF1", ".+-."},  {"\xFC", ".eta."},
  };
  // Each row rescans the whole name. The spellings are pure ASCII, so no later row matches inside
  // them, and a row stopped by the limit still lets the following rows try.
  for (const auto& row : kGreek) replace_all_bounded(name, row[0], row[1], limit);
}

bool at_name_end(const char* p) {
  if (!*p) return true;
  if (*p != ' ') return false;
  while (p[1] == ' ') ++p;
  // p now stands on the last blank of the run, the one that must open the separator; with three
  // blanks before "$$ " the first two are skipped.
  return std::strncmp(p, kNamesSeparator, kNamesSeparatorLength) == 0;
}

int squeeze_name_spaces(char* name) {
  if (!name) return 0;
  // White space is ASCII white space only: the Greek-letter bytes stay letters.
  size_t len = std::strlen(name);
  while (len > 0 && ascii::is_space(static_cast<unsigned char>(name[len - 1]))) --len;
  name[len] = '\0';
  size_t r = 0;
  while (r < len && ascii::is_space(static_cast<unsigned char>(name[r]))) ++r;
  size_t w = 0;
  // Without leading white space, the words and the single blanks between
  // them stay where they are: the copy starts at the first longer run or
  // other white space.
  if (r == 0) {
    // Reading name[r + 1] stays inside the text: the trimmed end holds a NUL at name[len].
    while (r < len && (!ascii::is_space(static_cast<unsigned char>(name[r])) ||
                       (name[r] == ' ' && !ascii::is_space(static_cast<unsigned char>(name[r + 1])))))
      ++r;
    w = r;
  }
  while (r < len) {
    if (!ascii::is_space(static_cast<unsigned char>(name[r]))) {
      name[w++] = name[r++];
      continue;
    }
    size_t run = 0;
    while (r + run < len && ascii::is_space(static_cast<unsigned char>(name[r + run]))) ++run;
    const char* after = name + r + run;
    // "C  # $$ D" keeps both blanks, while "C  #2" gets one because the name goes on after the
    // "#". Two are written only where two or more were read, so w never overtakes r.
    const bool keep_two = run >= 2 && *after == '#' && at_name_end(after + 1);
    name[w++] = ' ';
    if (keep_two) name[w++] = ' ';
    r += run;
  }
  name[w] = '\0';
  return static_cast<int>(w);
}

namespace {

int parse_key(const char* text, MassKey* key, bool need_point) {
  if (!text) return 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text) return 0;
  // The point must lie in the part strtod consumed: "57 a.b" and "1e3" are refused here, "57.0"
  // passes.
  if (need_point && !std::memchr(text, '.', static_cast<size_t>(end - text))) return 0;
  // Masses from 2^24 up have no key: the key would wrap.
  if (!(v >= 1.0) || !(v < kMassKeyLimit)) return 0;
  if (key) *key = mass_to_key(v);
  return 1;
}

}  // namespace

int parse_mz_key_decimal(const char* text, MassKey* key) { return parse_key(text, key, true); }

int parse_mz_key(const char* text, MassKey* key) { return parse_key(text, key, false); }

int is_bad_cas(uint32_t cas) {
  if (cas == 0) return 0;
  const uint32_t check = cas % 10;
  uint32_t rest = cas / 10;
  uint32_t sum = 0;
  // The digits before the check digit are weighted 1, 2, 3 and so on from the right. For 7732185
  // the sum is 8+2+6+12+35+42 = 105, whose last digit 5 equals the check digit.
  for (uint32_t weight = 1; rest; ++weight, rest /= 10) sum += weight * (rest % 10);
  return sum % 10 != check;
}

bool is_no_name(const char* name) {
  if (!name || !*name) return true;
  return ascii::equals_nocase(name, "<No Name>") || ascii::equals_nocase(name, "[No name]");
}

namespace {
int g_nAllocFailAfter = -1;

bool alloc_should_fail() {
  if (g_nAllocFailAfter < 0) return false;
  if (g_nAllocFailAfter == 0) {
    // Going back to -1 makes the failure happen once; later allocations succeed again.
    g_nAllocFailAfter = -1;
    return true;
  }
  --g_nAllocFailAfter;
  return false;
}
}  // namespace

void alloc_fail_after_for_test(int n) { g_nAllocFailAfter = n; }

void* alloc_zeroed(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  if (alloc_should_fail()) return nullptr;
  // A request for 0 bytes still gets a one-byte block, so null means failure and not an empty
  // size.
  return std::calloc(total ? total : 1, 1);
}

void* alloc_bytes(size_t size) {
  if (alloc_should_fail()) return nullptr;
  return std::malloc(size ? size : 1);
}
