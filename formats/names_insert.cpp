/*
 * Splices one line into a separator-joined list in place; the checks and the search for the offset
 * come first, so a refused call leaves both buffers untouched.
 */
#include "formats/names_insert.h"

#include <cstring>

#include "core/spectrum_records.h"

int names_insert_at(char* names, int k, char* text, const char* separator, int consume) {
  if (!names || !text || k < 0) return 0;
  if (!separator) separator = "";
  const char* lf = std::strchr(text, '\n');
  const size_t line = lf ? static_cast<size_t>(lf - text) : std::strlen(text);
  const size_t sep = std::strlen(separator);
  // strstr matches an empty separator at once without advancing, so the search below would put
  // every k > 0 at offset 0.
  if (line == 0 || (k > 0 && sep == 0)) return 0;
  const size_t used = strnlen(names, kNamesSize);
  if (used >= static_cast<size_t>(kNamesSize)) return 0;

  size_t at = 0;            // where the inserted bytes go
  bool sep_before = false;  // separator, then the line (k >= 1)
  bool sep_after = false;   // the line, then the separator (k = 0)
  if (k == 0) {
    sep_after = used > 0;
  } else {
    // The k-th separator, or the end when there are exactly k - 1.
    const char* p = names;
    // With names "A$$B", separator "$$" and text "X", k = 1 stops at offset 1 and gives "A$$X$$B";
    // k = 2 ends with seen = 1 and appends; k = 3 is refused.
    int seen = 0;
    const char* hit = nullptr;
    while ((hit = std::strstr(p, separator)) != nullptr) {
      if (++seen == k) break;
      p = hit + sep;
    }
    if (hit) {
      at = static_cast<size_t>(hit - names);
    } else if (seen == k - 1) {
      at = used;
    } else {
      return 0;
    }
    sep_before = true;
  }
  const size_t grow = line + ((sep_before || sep_after) ? sep : 0);
  if (used + grow >= static_cast<size_t>(kNamesSize)) return 0;
  // The extra byte moves the NUL along; the strict limit above keeps room for it.
  std::memmove(names + at + grow, names + at, used - at + 1);
  char* w = names + at;
  if (sep_before) {
    std::memcpy(w, separator, sep);
    w += sep;
  }
  std::memcpy(w, text, line);
  w += line;
  if (sep_after) std::memcpy(w, separator, sep);
  if (consume) {
    const size_t drop = lf ? line + 1 : line;
    std::memmove(text, text + drop, std::strlen(text + drop) + 1);
  }
  return 1;
}
