// Subset selection: a conversion restricted to the input spectra whose key
// (ID, CAS number or registry number) is listed, either in a key list typed as
// ranges ("1-5 7 12") or in a key file.
//
// Key width: keys are unsigned 32-bit values (every CAS number up to
// 4,294,967,295 fits, including the values from 0xFD050F80 up that stand for
// negative numbers). They are read and kept as 64-bit values in memory, so a
// range end can be stored negated and a number too large for 32 bits is seen
// as a wrong value rather than wrapping. A key file is loaded into a temporary
// index of the record-and-index store whose keys are the 4 bytes of the value,
// unsigned and big-endian, so the index sorts numerically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/safe_output.h"

// Database file number of the temporary key index while it is open.
inline constexpr int kSubsetIndexFile = 10;
// Longest line of a key file; a longer line makes the file unusable.
inline constexpr size_t kMaxKeyFileLine = 259;
// Largest key a subset accepts.
inline constexpr int64_t kSubsetMaxKey = 0xFFFFFFFFll;
// The key a subset lists. The number is what the settings record, the
// stored settings ("Subset"/"Type") and the command line's subset switches
// keep; the subset dialog offers the kinds in this order.
enum SubsetKind : int32_t {
  kSubsetIds = 1,       // input IDs
  kSubsetCas = 2,       // CAS registry numbers
  kSubsetRegistry = 3,  // VORN registry numbers
};
inline bool is_subset_kind(int kind) { return kind >= kSubsetIds && kind <= kSubsetRegistry; }

struct SubsetSpec {
  int32_t nKind = 0;        // a SubsetKind
  int32_t nIndexFile = -1;  // kSubsetIndexFile while the key index is open, else -1
  int64_t nMin = INT64_MIN;  // lowest and highest key; the full range when none
  int64_t nMax = INT64_MAX;
  int32_t nRanges = 0;      // number of values in pnRanges
  // The parsed key list: a single key as itself, a range a-b (a < b) as the
  // pair a, -b.
  std::vector<int64_t> pnRanges;
  // Held while the key index exists: a run that finds an index nobody holds
  // knows that a killed run left it, and removes it.
  platform::PathLock indexLock;
};

// Parses a key list: decimal keys separated by blanks, "a-b" a range (blanks
// allowed before and after "-"); b below a, a negative number, a key above
// kSubsetMaxKey, any other character (a comma included), or the key 0 for IDs
// (kind 1) make the list bad. Returns the number of values the list needs (a
// key is one, a range two: a and -b), or -1 for a bad list. `out` (when
// given) receives them; min/max the lowest and highest key.
int parse_subset_ranges(std::vector<int64_t>* out, int64_t* min_out, int64_t* max_out,
                        const char* text, int kind);

// Builds the subset of kind spec->nKind (set by the caller) from a key list
// (from_file 0) or from the key file named by `text` (from_file 1), whose keys
// are loaded into a temporary index "SBSTnnnn.TMP" created in `folder`. Key
// indexes in that folder that no running run holds (left by a killed run) are
// removed first. A key-file line longer than kMaxKeyFileLine fails the load
// (logged with the file and the line number).
// Returns 1 for a key list, 10 for a loaded key file, -1 on failure: a bad or
// empty list, a key file that cannot be read or holds no usable key, or no
// index that can be created. A subset that would select nothing is therefore
// never returned; the reason is logged at level 0. On failure no index is
// left behind and `spec` holds no keys. `index_path_out` (may be null)
// receives the index's path (empty for a key list) for close_subset.
int create_subset(int from_file, const char* text, const char* folder, SubsetSpec* spec,
                  std::string* index_path_out);

// Closes the key index, deletes its file when index_path is non-empty, drops
// the range list and sets the range to the full one. Safe on a spec that holds
// nothing and safe to call twice.
void close_subset(SubsetSpec* spec, const std::string& index_path);

// For ID subsets with an index or a range list: 1 and the lowest and highest
// ID when the lowest is above 0, else 0. Readers use it to bound reading.
int get_subset_range(const SubsetSpec* spec, int64_t* min_out, int64_t* max_out);

// 1 when the key lies in nMin..nMax and equals a single key of the list or
// falls inside one of its ranges (bounds included).
int in_subset_ranges(const SubsetSpec* spec, uint32_t key);

// 1 when the key index holds the key.
int find_subset_key(const SubsetSpec* spec, uint32_t key);

// Walks the keys of the key index in ascending numeric order: 1 with the key
// in key_out, 0 at the end or when the subset has no index. `first` 1 starts
// at the lowest key, 0 goes on from the last one returned. (For listing the
// keys that a run did not meet.)
int next_subset_key(const SubsetSpec* spec, int first, uint32_t* key_out);

// 0 (drop the spectrum) only when a spec is given, its kind is `kind`, the key
// is non-zero or the kind is 2 or 3, and neither the index nor the range list
// holds the key; 1 (keep) otherwise. An ID of 0 is always kept.
int in_subset(const SubsetSpec* spec, uint32_t key, int kind);
