// Subset selection: key lists typed as ranges ("1-5 7 12") and key files.
#pragma once

#include <cstdint>
#include <vector>

// Parses a key list: decimal keys separated by blanks, "a-b" a range (blanks
// allowed before "-"); b below a, a negative number, any other character, or
// the key 0 for IDs (kind 1) make the list bad. Returns the number of
// integers the list needs (a key is one, a range two: a and -b), or -1 for a
// bad list. `out` (when given) receives them; min/max the lowest and highest
// key. Keys are read as 64-bit values so that every CAS number fits.
int parse_subset_ranges(std::vector<int64_t>* out, int64_t* min_out, int64_t* max_out,
                        const char* text, int kind);
