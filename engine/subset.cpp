/*
 * Decides which spectra a conversion keeps by testing a 32-bit key against a range list in memory
 * or a temporary index on disk. create_subset fills the spec one way or the other, and in_subset
 * then asks the index while nIndexFile is set and the list while nRanges is above 0. The caller
 * sets nKind first, since it governs both parsing and matching. The index uses one fixed store
 * file number and a lock kept in the spec, so close_subset has to end its use.
 */
#include "engine/subset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/messages.h"
#include "platform/ascii.h"
#include "platform/line_file.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"

namespace {

// Blanks that the number reader skips (those of the C library's isspace).
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// Reads a decimal key after optional blanks; false when there is none or it
// is above kSubsetMaxKey.
bool read_key(const char*& p, int64_t* out) {
  while (is_blank(*p)) ++p;
  // A leading "-" stops here too, so negative numbers are refused.
  if (!is_digit(*p)) return false;
  int64_t v = 0;
  while (is_digit(*p)) {
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v below 42,949,672,960, so no length of digits can overflow
    // it: 4294967295 passes, 4294967296 fails.
    if (v > kSubsetMaxKey) return false;
    ++p;
  }
  *out = v;
  return true;
}

// Highest byte first, so that byte order equals numeric order: 258 becomes 00 00 01 02.
// next_subset_key reverses this, so the two must change together.
void encode_key(uint32_t key, unsigned char out[4]) {
  out[0] = static_cast<unsigned char>(key >> 24);
  out[1] = static_cast<unsigned char>(key >> 16);
  out[2] = static_cast<unsigned char>(key >> 8);
  out[3] = static_cast<unsigned char>(key);
}

// Leaves nKind and indexLock alone: the kind is still needed for parsing, and the lock has to be
// released separately.
void clear_spec(SubsetSpec* spec) {
  spec->nIndexFile = -1;
  spec->nMin = INT64_MIN;
  spec->nMax = INT64_MAX;
  spec->nRanges = 0;
  spec->pnRanges.clear();
}

// Characters that separate the keys of a key file.
bool is_key_separator(int c) {
  // strchr also matches the terminating NUL, hence the separate test. "-" is no separator, so a
  // hyphenated CAS number stays one token.
  return c != '\0' && std::strchr(" ,;:()[]{}\t\r\n", c) != nullptr;
}

// The value of a key-file token made of its digits only: -1 when it has no
// digit, is above kSubsetMaxKey, or is 0 for IDs.
int64_t token_value(const std::string& token, int kind) {
  int64_t v = 0;
  bool any = false;
  for (char c : token) {
    // Other characters are passed over, not refused: "50-00-0" gives 50000.
    if (!is_digit(c)) continue;
    any = true;
    v = v * 10 + (c - '0');
    if (v > kSubsetMaxKey) return -1;
  }
  if (!any || (v == 0 && kind == kSubsetIds)) return -1;
  return v;
}

// Creates the first free "SBSTnnnn.TMP" in the folder as the key index, open
// under kSubsetIndexFile and locked for this run. False when every name is
// taken or the store refuses for a reason that no other name would change.
bool create_key_index(const char* folder, SubsetSpec* spec, std::string* path_out) {
  const std::string dir = platform::to_slashes(folder ? folder : "");
  // Indexes of killed runs are not left to pile up.
  const int stale = platform::remove_unheld_files(dir.empty() ? std::string(".") : dir, "SBST", ".TMP");
  if (stale > 0) log_message(4, "Removed %d subset index file%s left by an earlier run\n", stale, stale == 1 ? "" : "s");
  for (int i = 0; i <= 9998; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "SBST%04d.TMP", i);
    const std::string path = dir.empty() ? std::string(name) : platform::join_path(dir, name);
    // All the names have the same length, so trying another number would not help.
    if (path.size() > platform::kMaxPath) {
      log_message(0, "Subset index path is too long: %s\n", ascii::shown_value(path).c_str());
      return false;
    }
    // The name is taken (and locked) before the index is made in it, so no
    // other run can take it or remove it meanwhile.
    if (spec->indexLock.lock_file(path, platform::PathLock::Open::create_new) != platform::LockResult::locked) {
      // Only a name already in use leads on to the next number; any other lock failure ends the
      // search.
      if (spec->indexLock.error() == EEXIST) continue;
      break;
    }
    // The key length of 4 must match what encode_key writes.
    if (ctree_create_index_file(kSubsetIndexFile, path.c_str(), 4, 0, 0, 0, 0, 0) == 0) {
      *path_out = path;
      return true;
    }
    // The lock object is used again for the next number, so this name is given up first.
    spec->indexLock.remove_and_release();
    const int err = ctree_last_error();
    if (err == kCtreeErrFileNumberInUse || err == kCtreeErrNotInitialized) break;
  }
  log_message(0, "Cannot create a temporary subset index in \"%s\"\n", ascii::shown_value(dir).c_str());
  return false;
}

// Drops the key index of a failed load: the open file and its name.
void discard_key_index(SubsetSpec* spec, const std::string& path, bool open) {
  // `open` is false once the store has closed the file; then only the removal by name below
  // deletes it.
  if (open) ctree_delete_file(kSubsetIndexFile);
  std::remove(path.c_str());
  // Released after the file is gone, so no other run meets an index that nobody holds.
  spec->indexLock.release();
  clear_spec(spec);
}

// Loads the keys of the file `key_file` into a fresh index; 10 or -1.
int load_key_file(const char* key_file, const char* folder, SubsetSpec* spec,
                  std::string* index_path_out) {
  const std::string file = platform::to_slashes(key_file ? key_file : "");
  std::string path;
  // The index and its lock exist from here on, so each later failure must pass through
  // discard_key_index.
  if (!create_key_index(folder, spec, &path)) return -1;

  // Lines of at most kMaxKeyFileLine characters: a file without line breaks
  // (a binary file, a device) is refused, never read whole.
  platform::LineFile in(kMaxKeyFileLine);
  if (file.empty() || file.size() > platform::kMaxPath || !in.open(file)) {
    log_message(0, "Cannot open subset key file \"%s\"\n", ascii::shown_value(file).c_str());
    discard_key_index(spec, path, true);
    return -1;
  }
  int32_t added = 0;
  // Reversed start values let the first key set both bounds. They never reach the spec, because a
  // load that added nothing fails.
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  bool failed = false;
  std::string token;
  // Turns the collected characters into one index key. Separators in a row leave an empty token,
  // which is ignored: "12, 7" yields 12 at the comma, nothing at the blank and 7 at the end of the
  // line.
  auto take_token = [&]() {
    if (token.empty()) return;
    const int64_t v = token_value(token, spec->nKind);
    if (v < 0) {
      log_message(0, "Subset key has a wrong value: %s. Ignored.\n", ascii::shown_value(token).c_str());
    } else {
      unsigned char key[4];
      encode_key(static_cast<uint32_t>(v), key);
      if (ctree_add_key(kSubsetIndexFile, key, sizeof key, added + 1, 0) == 0) {
        ++added;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      } else if (ctree_last_error() == kCtreeErrDuplicateKey) {
        log_message(7, "Duplicated subset key: %ld\n", static_cast<long>(v));
      } else {
        log_message(0, "Subset index file creation error %ld\n", static_cast<long>(ctree_last_error()));
        failed = true;
      }
    }
    token.clear();
  };
  std::string line;
  bool unreadable = false;
  while (!failed) {
    const platform::LineFile::Status status = in.next(line);
    if (status == platform::LineFile::Status::end) break;
    // An unreadable or overlong line rejects the whole file, including the keys already added.
    if (status != platform::LineFile::Status::line) {
      log_message(0, "Subset key file \"%s\": %s\n", ascii::shown_value(file).c_str(),
                  platform::line_file_problem(in, status).c_str());
      unreadable = true;
      break;
    }
    for (const char c : line) {
      if (failed) break;
      if (is_key_separator(static_cast<unsigned char>(c)))
        take_token();
      else
        token += c;
    }
    // The end of a line ends a token, so a key cannot run on into the next line.
    if (!failed) take_token();
  }
  in.close();

  if (failed || unreadable || added == 0) {
    if (!failed && !unreadable) log_message(0, "Subset key file \"%s\" holds no usable key\n", ascii::shown_value(file).c_str());
    discard_key_index(spec, path, true);
    return -1;
  }
  // Closed and opened again read-only: the lookups never write to it.
  if (ctree_close_file(kSubsetIndexFile, 0) != 0) {
    log_message(0, "Subset index file creation error %ld\n", static_cast<long>(ctree_last_error()));
    discard_key_index(spec, path, true);
    return -1;
  }
  if (ctree_open_file(kSubsetIndexFile, path.c_str(), kCtreeModeReadOnly) != 0) {
    log_message(0, "Subset index file creation error %ld\n", static_cast<long>(ctree_last_error()));
    discard_key_index(spec, path, false);
    return -1;
  }
  // Set only after the reopening succeeded, because the lookups take a value of 0 or more as an
  // index ready for use.
  spec->nIndexFile = kSubsetIndexFile;
  spec->nMin = lo;
  spec->nMax = hi;
  if (index_path_out) *index_path_out = path;
  return 10;
}

}  // namespace

// Each pass takes one key, looks past blanks for a "-" and then demands a blank or the end of the
// text. On -1, `out` may already hold the values before the bad one, while the min and max outputs
// are untouched.
int parse_subset_ranges(std::vector<int64_t>* out, int64_t* min_out, int64_t* max_out,
                        const char* text, int kind) {
  if (out) out->clear();
  int count = 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  const char* p = text ? text : "";
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    int64_t a;
    if (!read_key(p, &a)) return -1;
    // Looks ahead without moving p. For "7 12", p must stay on the blank after 7; standing on the
    // 1 it would fail the separator test below.
    const char* q = p;
    while (is_blank(*q)) ++q;
    int64_t b = a;
    if (*q == '-') {
      p = q + 1;
      if (!read_key(p, &b) || b < a) return -1;
    }
    // Testing a is enough, since b is never below it.
    if (a == 0 && kind == kSubsetIds) return -1;
    if (*p != '\0' && !is_blank(*p)) return -1;
    if (out) {
      out->push_back(a);
      // b is above a, which is at least 0, so -b is always negative and cannot be taken for a key.
      // "1-5 7" is stored as 1, -5, 7, and "5-5" as the single key 5.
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

int create_subset(int from_file, const char* text, const char* folder, SubsetSpec* spec,
                  std::string* index_path_out) {
  if (index_path_out) index_path_out->clear();
  if (!spec) return -1;
  clear_spec(spec);
  if (from_file) return load_key_file(text, folder, spec, index_path_out);

  int64_t lo = 0, hi = 0;
  // This pass only checks and counts, so a bad list leaves no values in the spec.
  const int n = parse_subset_ranges(nullptr, nullptr, nullptr, text, spec->nKind);
  if (n < 0) {
    log_message(0, "Subset is incorrect: \"%s\"\n", text ? text : "");
    return -1;
  }
  if (n == 0) {
    log_message(0, "Subset is empty\n");
    return -1;
  }
  spec->nRanges = parse_subset_ranges(&spec->pnRanges, &lo, &hi, text, spec->nKind);
  spec->nMin = lo;
  spec->nMax = hi;
  return 1;
}

void close_subset(SubsetSpec* spec, const std::string& index_path) {
  if (!spec) return;
  // The store closes the file before it is removed by name, and the lock is released last.
  if (spec->nIndexFile >= 0) ctree_close_file(spec->nIndexFile, 0);
  if (!index_path.empty()) std::remove(index_path.c_str());
  spec->indexLock.release();
  clear_spec(spec);
}

int get_subset_range(const SubsetSpec* spec, int64_t* min_out, int64_t* max_out) {
  if (!spec || spec->nKind != kSubsetIds) return 0;
  if (spec->nIndexFile < 0 && spec->nRanges <= 0) return 0;
  if (spec->nMin <= 0 || spec->nMax < spec->nMin) return 0;
  if (min_out) *min_out = spec->nMin;
  if (max_out) *max_out = spec->nMax;
  return 1;
}

int in_subset_ranges(const SubsetSpec* spec, uint32_t key) {
  if (!spec) return 0;
  const int64_t k = key;
  if (k < spec->nMin || k > spec->nMax) return 0;
  const std::vector<int64_t>& r = spec->pnRanges;
  // Bounded by both the vector's size and nRanges, so a disagreement between them cannot lead past
  // the end.
  const size_t n = std::min(r.size(), static_cast<size_t>(spec->nRanges > 0 ? spec->nRanges : 0));
  for (size_t i = 0; i < n; ++i) {
    // A negative next value marks r[i] as the start of a range, and the extra step skips that end.
    // With 1, -5, 7 and key 6, the range fails, i moves to the 7, and the result is 0.
    if (i + 1 < n && r[i + 1] < 0) {
      if (k >= r[i] && k <= -r[i + 1]) return 1;
      ++i;
    } else if (k == r[i]) {
      return 1;
    }
  }
  return 0;
}

int find_subset_key(const SubsetSpec* spec, uint32_t key) {
  if (!spec || spec->nIndexFile < 0) return 0;
  unsigned char bytes[4];
  encode_key(key, bytes);
  return ctree_find_key_equal(spec->nIndexFile, bytes, sizeof bytes) > 0 ? 1 : 0;
}

// The place in the walk is kept by the store, not in the spec, so a walk has to begin with `first`
// set.
int next_subset_key(const SubsetSpec* spec, int first, uint32_t* key_out) {
  if (!spec || spec->nIndexFile < 0) return 0;
  unsigned char bytes[4];
  const int32_t pos =
      first ? ctree_first_key(spec->nIndexFile, bytes, sizeof bytes)
            : ctree_next_key(spec->nIndexFile, bytes, sizeof bytes);
  if (pos <= 0) return 0;
  // The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  if (key_out)
    *key_out = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return 1;
}

int in_subset(const SubsetSpec* spec, uint32_t key, int kind) {
  if (!spec || spec->nKind != kind) return 1;
  // Neither loading way accepts an ID of 0, so it could never match; for the other kinds 0 can be
  // listed and is looked up.
  if (key == 0 && kind != kSubsetCas && kind != kSubsetRegistry) return 1;
  if (spec->nIndexFile >= 0 && find_subset_key(spec, key)) return 1;
  if (spec->nRanges > 0 && in_subset_ranges(spec, key)) return 1;
  // A spec of the right kind with neither index nor ranges ends here and drops the key.
  return 0;
}
