// Element symbols (an upper-case letter and an optional lower-case one) as
// slots of a 26 x 27 grid, so that a table of symbols maps each possible
// symbol straight to its row without a walk or a search.
#pragma once

#include <cstddef>

inline constexpr int kElementSymbolSlots = 26 * 27;

// The slot of the symbol given by its first `len` characters, or -1 when
// the text is not shaped like a symbol.
constexpr int element_symbol_slot(const char* symbol, size_t len) {
  if (!symbol || len < 1 || len > 2) return -1;
  const char first = symbol[0];
  if (first < 'A' || first > 'Z') return -1;
  int second = 0;
  if (len == 2) {
    const char c = symbol[1];
    if (c < 'a' || c > 'z') return -1;
    second = c - 'a' + 1;
  }
  return (first - 'A') * 27 + second;
}
