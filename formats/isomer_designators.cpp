// The comparison form of a compound name: spelling variants, the derivative
// suffix, exempt names, named isomer pairs and the designator patterns
// ("(isomer 2)", " peak B", " pk3" ...) that mark one isomer, peak or fraction
// of a compound.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/string_utils.h"
#include "formats/compound_names.h"
#include "platform/ascii.h"

namespace {

bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }
bool is_alnum(char c) { return ascii::is_alnum(static_cast<unsigned char>(c)); }

bool ends_with_nocase(const char* name, size_t len, std::string_view suffix) {
  return ascii::ends_with_nocase(std::string_view(name, len), suffix);
}

bool ends_with_exact(const char* text, size_t len, std::string_view suffix) {
  return len >= suffix.size() && std::memcmp(text + len - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// Rightmost place of pattern in name[0, len), letter case ignored; -1 none.
long rfind_nocase(const char* name, size_t len, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > len) return -1;
  const char first = ascii::to_lower(pattern[0]);
  for (size_t i = len - pattern.size() + 1; i-- > 0;) {
    if (ascii::to_lower(name[i]) != first) continue;
    if (ascii::equals_nocase(std::string_view(name + i, pattern.size()), pattern)) return static_cast<long>(i);
  }
  return -1;
}

void remove_range(char* name, size_t from, size_t to) {
  std::memmove(name + from, name + to, std::strlen(name + to) + 1);
}

// The exempt names sorted with letter case ignored, built on first use.
const std::vector<std::string_view>& exempt_names() {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(g_aExemptNames, g_aExemptNames + kExemptNameCount);
    std::sort(v.begin(), v.end(),
              [](std::string_view a, std::string_view b) { return ascii::compare_nocase(a, b) < 0; });
    return v;
  }();
  return sorted;
}

const IsomerPair* find_isomer_pair(std::string_view name) {
  const IsomerPair* first = g_aIsomerPairs;
  const IsomerPair* last = g_aIsomerPairs + kIsomerPairCount;
  const IsomerPair* it = std::lower_bound(first, last, name, [](const IsomerPair& row, std::string_view key) {
    return ascii::compare_nocase(row.name, key) < 0;
  });
  if (it != last && ascii::equals_nocase(it->name, name)) return it;
  return nullptr;
}

// What must follow the text of a designator pattern.
enum class Follow {
  kDigitEnd,        // a digit, then the end
  kDigitParenEnd,   // a digit, ")", the end
  kAlnumEnd,        // a letter or digit, the end
  kAlnumParen,      // a letter or digit and ")"; anything may follow
  kDigitParen,      // a digit and ")"; anything may follow
  kNumberParen,     // n, then ")" directly or one character later
  kNumberNoParen,   // n, with no ")" directly after it or one character later
};

enum : unsigned {
  kNotAtStart = 0x1,        // the text must not begin the name
  kNotAfterBlank = 0x2,     // ... nor follow a blank
  kNotAfterParen = 0x4,     // ... nor follow "("
  kDropBlankBefore = 0x8,   // a blank directly before the text goes too
  kDropBlankAfter = 0x10,   // one blank directly after the number goes too
  kDropPunctBefore = 0x20,  // punctuation and blanks directly before the text go too
};

struct DesignatorPattern {
  const char* text;
  Follow follow;
  unsigned conditions;
};

constexpr DesignatorPattern kPatterns[] = {
    {" pk", Follow::kDigitEnd, 0},
    {" (stereoisomer ", Follow::kDigitParenEnd, 0},
    {", peak ", Follow::kAlnumEnd, 0},
    {" peak ", Follow::kAlnumEnd, 0},
    {" (isomer ", Follow::kAlnumParen, 0},
    {" (fr.", Follow::kDigitParen, 0},
    {" isomer ", Follow::kAlnumEnd, 0},
    {"(peak ", Follow::kDigitParenEnd, 0},
    {" isomer", Follow::kDigitEnd, 0},
    {" iso", Follow::kDigitEnd, 0},
    {" tautomer ", Follow::kDigitEnd, 0},
    {",isomer", Follow::kDigitEnd, 0},
    {" (isomer", Follow::kDigitParenEnd, 0},
    {"(isomer", Follow::kNumberParen, kNotAtStart | kNotAfterBlank},
    {"( isomer", Follow::kNumberParen, kNotAtStart | kDropBlankBefore},
    {" isomer", Follow::kNumberNoParen, kNotAtStart | kNotAfterParen | kDropBlankAfter},
    {" (positional isomer ", Follow::kDigitParenEnd, 0},
    {" positional isomer ", Follow::kDigitEnd, kDropPunctBefore},
    {" derivative ", Follow::kDigitEnd, 0},
};

// Reads n: leading blanks, then a decimal number of value 1-9. Returns the
// position after the digits, or null.
const char* read_small_number(const char* p, int* value) {
  while (ascii::is_blank(static_cast<unsigned char>(*p))) ++p;
  if (!is_digit(*p)) return nullptr;
  int v = 0;
  while (is_digit(*p)) {
    if (v < 100) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v < 1 || v > 9) return nullptr;
  *value = v;
  return p;
}

// Tries one pattern on the last occurrence of its text; on success removes
// what the pattern says and returns the designator, else 0.
char apply_pattern(char* name, const DesignatorPattern& pat) {
  const size_t len = std::strlen(name);
  const std::string_view text(pat.text);
  const long found = rfind_nocase(name, len, text);
  if (found < 0) return 0;
  size_t from = static_cast<size_t>(found);
  const char* q = name + from + text.size();
  if ((pat.conditions & kNotAtStart) && from == 0) return 0;
  if ((pat.conditions & kNotAfterBlank) && from > 0 && ascii::is_blank(static_cast<unsigned char>(name[from - 1])))
    return 0;
  if ((pat.conditions & kNotAfterParen) && from > 0 && name[from - 1] == '(') return 0;

  char designator = 0;
  const char* end = nullptr;  // first character kept after the removal
  switch (pat.follow) {
    case Follow::kDigitEnd:
      if (is_digit(q[0]) && q[1] == '\0') designator = q[0], end = q + 1;
      break;
    case Follow::kDigitParenEnd:
      if (is_digit(q[0]) && q[1] == ')' && q[2] == '\0') designator = q[0], end = q + 2;
      break;
    case Follow::kAlnumEnd:
      if (is_alnum(q[0]) && q[1] == '\0') designator = q[0], end = q + 1;
      break;
    case Follow::kAlnumParen:
      if (is_alnum(q[0]) && q[1] == ')') designator = q[0], end = q + 2;
      break;
    case Follow::kDigitParen:
      if (is_digit(q[0]) && q[1] == ')') designator = q[0], end = q + 2;
      break;
    case Follow::kNumberParen: {
      int n = 0;
      const char* e = read_small_number(q, &n);
      if (!e) break;
      if (e[0] == ')') {
        end = e + 1;
      } else if (e[0] != '\0' && e[1] == ')') {
        end = e + 2;
      } else {
        break;
      }
      designator = static_cast<char>('0' + n);
      break;
    }
    case Follow::kNumberNoParen: {
      int n = 0;
      const char* e = read_small_number(q, &n);
      if (!e || e[0] == ')' || (e[0] != '\0' && e[1] == ')')) break;
      if ((pat.conditions & kDropBlankAfter) && e[0] == ' ') ++e;
      designator = static_cast<char>('0' + n);
      end = e;
      break;
    }
  }
  if (!designator) return 0;
  if ((pat.conditions & kDropBlankBefore) && from > 0 && name[from - 1] == ' ') --from;
  if (pat.conditions & kDropPunctBefore) {
    while (from > 0) {
      const unsigned char c = static_cast<unsigned char>(name[from - 1]);
      if (!ascii::is_blank(c) && !(c > ' ' && c < 0x7F && !ascii::is_alnum(c))) break;
      --from;
    }
  }
  remove_range(name, from, static_cast<size_t>(end - name));
  return ascii::to_upper(designator);
}

struct WordSuffix {
  const char* text;
  char designator;
};

constexpr WordSuffix kWordSuffixes[] = {
    {" ACID I", '1'},       {" ACID II", '2'},      {" STEREOISOMER I", '1'}, {" STEREOISOMER II", '2'},
    {" major isomer", '1'}, {" minor isomer", '2'}, {"(fr.1)", '1'},          {"(fr.2)", '2'},
};

constexpr const char* kUndesignatedEndings[] = {", E", " TMS 2", " E or Z", " Z or E"};

}  // namespace

int is_exempt_name(const char* name) {
  if (!name) return 0;
  const std::vector<std::string_view>& names = exempt_names();
  const std::string_view key(name);
  const auto it = std::lower_bound(names.begin(), names.end(), key, [](std::string_view a, std::string_view b) {
    return ascii::compare_nocase(a, b) < 0;
  });
  return it != names.end() && ascii::equals_nocase(*it, key) ? 1 : 0;
}

int apply_name_variants(char* name, size_t size) {
  if (!name || size == 0) return 0;
  int applied = 0;
  int len = static_cast<int>(std::strlen(name));
  for (const NameVariant& row : g_aNameVariants) {
    char* at = std::strstr(name, row.found);
    if (!at) continue;
    const int old_len = static_cast<int>(std::strlen(row.found));
    const int new_len = static_cast<int>(std::strlen(row.replacement));
    if (replace_in_buffer(name, len, static_cast<int>(size), at, old_len, row.replacement, new_len) != 0) continue;
    len += new_len - old_len;
    ++applied;
  }
  return applied;
}

void fold_derivative_suffix(char* name, size_t size) {
  if (!name || size == 0) return;
  size_t len = std::strlen(name);
  while (len > 0 && (ascii::is_space(static_cast<unsigned char>(name[len - 1])) || name[len - 1] == ',' ||
                     name[len - 1] == ';'))
    --len;
  name[len] = '\0';

  static constexpr std::string_view kSuffixes[] = {" derivative", " derivavative", " Deriv", " deriv."};
  int which = -1;
  for (int k = 0; k < 4; ++k) {
    if (ends_with_nocase(name, len, kSuffixes[k])) {
      which = k;
      break;
    }
  }
  if (which < 0) return;
  const size_t suffix_len = kSuffixes[which].size();
  size_t start = len - suffix_len;
  size_t blanks = start;
  while (blanks > 0 && name[blanks - 1] == ' ') --blanks;
  if (blanks < start) {
    remove_range(name, blanks, start);
    start = blanks;
    len = start + suffix_len;
  }
  if ((ends_with_exact(name, start, "TMS") && start > 3) || (ends_with_exact(name, start, " tms") && start > 4) ||
      (ends_with_exact(name, start, "TBDMS") && start > 5)) {
    name[start] = '\0';
    return;
  }
  if (which == 0) return;
  static constexpr std::string_view kDerivative = " derivative";
  if (start + kDerivative.size() >= size) return;  // no room: the suffix stays as it is
  std::memcpy(name + start, kDerivative.data(), kDerivative.size());
  name[start + kDerivative.size()] = '\0';
}

char split_isomer_designator(const char* name, char* out, size_t out_size) {
  // Room for a 511-character name, the variants' growth and the folded suffix.
  char work[kNameBufferSize * 2];
  size_t len = name ? strnlen(name, kNameMaxLength) : 0;
  if (len) std::memcpy(work, name, len);
  work[len] = '\0';

  // 1. One trailing "#" or "@", then trailing white space.
  if (len > 0 && (work[len - 1] == '#' || work[len - 1] == '@')) work[--len] = '\0';
  while (len > 0 && ascii::is_space(static_cast<unsigned char>(work[len - 1]))) work[--len] = '\0';

  // 2. Spelling variants.
  if (apply_name_variants(work, sizeof work) > 0) work[std::min(std::strlen(work), size_t{kNameMaxLength})] = '\0';

  // 3. Derivative suffix.
  fold_derivative_suffix(work, sizeof work);

  char designator = '0';
  len = std::strlen(work);
  if (is_exempt_name(work)) {
    // 4. The final letter or number belongs to the name.
  } else if (const IsomerPair* pair = find_isomer_pair(std::string_view(work, len))) {
    // 5. A named isomer.
    work[len - std::strlen(pair->suffix)] = '\0';
    designator = pair->designator;
  } else if (std::any_of(std::begin(kUndesignatedEndings), std::end(kUndesignatedEndings),
                         [&](const char* e) { return ends_with_nocase(work, len, e); })) {
    // 6. Endings that look like designators but are not.
  } else {
    // 7. Word suffixes.
    bool done = false;
    for (const WordSuffix& w : kWordSuffixes) {
      if (ends_with_nocase(work, len, w.text)) {
        work[len - std::strlen(w.text)] = '\0';
        designator = w.designator;
        done = true;
        break;
      }
    }
    // 8. Designator patterns, then the derivative suffix once more.
    if (!done) {
      for (const DesignatorPattern& pat : kPatterns) {
        const char d = apply_pattern(work, pat);
        if (d) {
          designator = d;
          fold_derivative_suffix(work, sizeof work);
          break;
        }
      }
    }
  }

  if (out && out_size > 0) copy_string_padded(out, work, out_size);
  return designator;
}
