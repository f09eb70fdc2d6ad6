#include "engine/subset.h"

#include <cstdlib>

#include "platform/ascii.h"

namespace {

// Reads a decimal number after optional blanks; false when there is none.
bool read_key(const char*& p, int64_t* out) {
  while (*p == ' ' || *p == '\t') ++p;
  if (!ascii::is_digit(static_cast<unsigned char>(*p))) return false;
  int64_t v = 0;
  while (ascii::is_digit(static_cast<unsigned char>(*p))) {
    if (v > (INT64_MAX - 9) / 10) return false;  // far beyond any key
    v = v * 10 + (*p - '0');
    ++p;
  }
  *out = v;
  return true;
}

}  // namespace

int parse_subset_ranges(std::vector<int64_t>* out, int64_t* min_out, int64_t* max_out,
                        const char* text, int kind) {
  if (out) out->clear();
  int count = 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  const char* p = text ? text : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    int64_t a;
    if (!read_key(p, &a)) return -1;
    const char* q = p;
    while (*q == ' ' || *q == '\t') ++q;
    int64_t b = a;
    if (*q == '-') {
      p = q + 1;
      if (!read_key(p, &b) || b < a) return -1;
    }
    if (a == 0 && kind == 1) return -1;
    if (*p != '\0' && *p != ' ' && *p != '\t') return -1;
    if (out) {
      out->push_back(a);
      if (b > a) out->push_back(-b);
    }
    count += b > a ? 2 : 1;
    if (a < lo) lo = a;
    if (b > hi) hi = b;
  }
  if (min_out) *min_out = count ? lo : 0;
  if (max_out) *max_out = count ? hi : 0;
  return count;
}
