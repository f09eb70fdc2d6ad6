/*
 * Reads spectra back out of a user library folder. open_input_library opens the main pair and
 * whichever optional side pairs are usable, next_input_key walks the index and yields record
 * positions, and read_user_lib_spectrum turns a position into a filled InputSpectrum, adding
 * accurate peaks, retention-index data and status entries found by the record's ID. The store
 * files sit under fixed numbers shared by the functions here, so one input library can be open at
 * a time. An InputLibrary carries the open flags and the walk state between calls, and
 * close_input_library releases what those flags name.
 */
#include "userlib/input_library.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "core/zlib_binding.h"
#include "formats/comment_items.h"
#include "formats/compound_names.h"
#include "formats/hooks.h"
#include "formats/line_cleaning.h"
#include "formats/peak_list.h"
#include "formats/ri_labels.h"
#include "formats/spec_extra_synonyms.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "platform/thread_work.h"
#include "userlib/byte_order.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/record_builder.h"

namespace userlib {

namespace {

constexpr int kMaxInputPeaks = kMaxPeaks;         // a stored count above this is refused
constexpr int kMaxCommentCopy = kCommentSize - 1;  // 2047 characters
constexpr int kMaxFormulaCopy = 127;               // formula[128] keeps its terminator
// Longest names segment that is worked on; the work buffers hold this many characters and a
// terminator.
constexpr int kMaxSegment = 511;
constexpr int kMaxNamesText = 65532;
constexpr int kRidataMax = 4095;
constexpr int kStatusEntryMax = 2047;
// First byte of a packed side record. ridata_plain does not accept this value as plain text, so
// the two forms cannot be confused there.
constexpr uint8_t kPackedSideRecord = 2;
// An mzdata.inu entry is three little-endian 32-bit words: the ID, then the offset and the length
// of its text in mzdata.dbu.
constexpr int kMzdataEntrySize = 12;
constexpr int kUnitRunMax = 52;  // unit m/z steps one packed byte stands for

// The path of `name` inside `folder`, found without regard to case; empty
// when there is no such file.
std::string find_file(const std::string& folder, const char* name) {
  const std::optional<std::string> found = platform::find_name_nocase(folder, name);
  return found ? *found : std::string();
}

// Clears the store's error first, so that a reason read after a failure belongs to this open. An
// empty path returns false without asking the store, which is why callers deal with a missing file
// before they ask for a reason.
bool open_store_file(int number, const std::string& path) {
  if (path.empty()) return false;
  ctree_clear_error();
  return ctree_open_file(number, path.c_str(), kCtreeModeReadOnly) == kCtreeOk;
}

// An index or data file of the input that is not what its name says (keys
// of another length, the wrong kind): the file's name and what is wrong,
// at level 0 (it reaches stderr). The file is left unused.
void log_unusable_file(int file, const std::string& problem) {
  // Looks the path up by file number, so callers log before they close the file.
  const char* path = ctree_file_path(file);
  log_message(0, "Input library file \"%s\" %s; it is not read\n", path ? path : "?", problem.c_str());
}

// An optional side pair: both files there, the index holding entries with
// keys of `key_length` bytes. A pair that is there but cannot be used is
// reported and counted in *refused.
bool open_side_pair(const std::string& folder, const char* data, const char* index, int data_no, int index_no,
                    int key_length, int* refused) {
  // Tries the index first, then the data file, and closes whatever it opened when a later step
  // fails. A missing file or an empty index just means that the library has no such data: false,
  // with no message and nothing counted.
  const std::string d = find_file(folder, data), i = find_file(folder, index);
  if (d.empty() || i.empty()) return false;
  auto unusable = [&](const std::string& path, const std::string& why) {
    log_message(0, "Input library file \"%s\" %s; it is not read\n", path.c_str(), why.c_str());
    ++*refused;
    return false;
  };
  auto why_not_opened = [&] { return open_failure_reason(folder, ctree_last_error(), ctree_last_system_error()); };
  if (!open_store_file(index_no, i))
    return unusable(i, "cannot be opened: " + why_not_opened());
  // An index with keys of another length would make every lookup compare the wrong bytes, so the
  // length is checked before the first use.
  if (const std::string problem = store_file_problem(index_no, true, {key_length}); !problem.empty()) {
    log_unusable_file(index_no, problem);
    ctree_close_file(index_no, 0);
    ++*refused;
    return false;
  }
  // An index without entries leaves nothing to look up, so the pair is dropped quietly and its
  // data file is not opened.
  if (ctree_count_entries(index_no) <= 0) {
    ctree_close_file(index_no, 0);
    return false;
  }
  if (!open_store_file(data_no, d)) {
    ctree_close_file(index_no, 0);
    return unusable(d, "cannot be opened: " + why_not_opened());
  }
  if (const std::string problem = store_file_problem(data_no, false); !problem.empty()) {
    log_unusable_file(data_no, problem);
    ctree_close_file(data_no, 0);
    ctree_close_file(index_no, 0);
    ++*refused;
    return false;
  }
  return true;
}

// A side record into `out`: plain (first byte `plain_ok`) or packed (byte 2,
// then the unpacked size << 8 | 2, then zlib data). 0, -4 not unpacked, -5 a
// first byte that is neither.
int unpack_side_record(const std::vector<uint8_t>& raw, bool (*plain_ok)(uint8_t), std::vector<char>* out,
                       const char* what, bool* warned) {
  // The first byte alone picks the form. An empty record gives empty text and 0; on any failure
  // out is left empty.
  out->clear();
  if (raw.empty()) return 0;
  if (raw[0] == kPackedSideRecord) {
    // Four bytes of marker and size, and at least one byte of packed data, must be there.
    if (raw.size() < 5) return -4;
    // The marker is the low byte and the size the upper three. Bytes 02 10 27 00 read as
    // 0x00271002, and shifted right by 8 give 0x2710, a text of 10000 bytes.
    const uint32_t size = get_le32(raw.data()) >> 8;
    // An unpacked record is never longer than the longest text kept.
    if (size == 0 || size > static_cast<uint32_t>(kMaxAccuratePeakText)) return -4;
    out->resize(size);
    unsigned long length = size;
    // The data must unpack to exactly the size stated in front; a shorter result counts as damage
    // as much as a zlib error does.
    if (zlib_uncompress(reinterpret_cast<unsigned char*>(out->data()), &length, raw.data() + 4, raw.size() - 4) != 0 ||
        length != size) {
      // Tells a zlib that cannot be loaded from damaged data. The caller's flag keeps the message
      // to one, since otherwise each packed record would repeat it.
      if (zlib_bind() == 0 && !*warned) {
        *warned = true;
        log_message(0, "Missing dynamic-link library %s. Cannot read %s from the input library\n", "zlib1_x64.dll",
                    what);
      }
      out->clear();
      return -4;
    }
    return 0;
  }
  if (!plain_ok(raw[0])) return -5;
  out->assign(raw.begin(), raw.end());
  return 0;
}

// Plain retention-index text may start with a NUL (an empty block) or a 7-bit character from tab
// upwards. Values 1 and 3 to 8, and those above 127, give -5.
bool ridata_plain(uint8_t b) { return b == 0 || (b >= 9 && b <= 127); }
// Accepts every first byte, so for accurate peaks the result -5 cannot occur.
bool any_plain(uint8_t) { return true; }

// Reads the record at `position` of `file` whole; its length must lie in
// 1..max_length.
int read_side_record(int file, int32_t position, int max_length, std::vector<uint8_t>* out) {
  // The length is checked before the buffer grows, so a damaged length cannot ask for a huge
  // allocation. On success out holds at least one byte, which lets callers look at its first byte.
  // Gives -1 for a bad length and -2 for a failed read.
  const int32_t length = ctree_get_var_length(file, position);
  if (length < 1 || length > max_length) return -1;
  out->resize(static_cast<size_t>(length));
  if (ctree_read_var_record(file, position, out->data(), length) != kCtreeOk) return -2;
  return 0;
}

// Splits NUL-separated entries of a block (a missing final NUL is supplied).
std::vector<std::string> split_entries(const std::vector<char>& block) {
  // The bytes "ab", NUL, "cd" give two entries although the last NUL is absent. With "a", NUL,
  // NUL, "b" the empty entry stops the split, and "b" is not returned.
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < block.size()) {
    const void* nul = std::memchr(block.data() + at, '\0', block.size() - at);
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - block.data()) : block.size();
    if (end == at) break;  // the empty entry ends the block
    entries.emplace_back(block.data() + at, end - at);
    at = end + 1;
  }
  return entries;
}

// The path of an open input file, for messages.
const char* file_name_of(int file) {
  const char* path = ctree_file_path(file);
  return path ? path : "USER.DBU";
}

}  // namespace

// ---- opening ----------------------------------------------------------------

int32_t count_library_records(int file, int* key_length, int* kind) {
  // A failed count returns the negated store error and leaves the two outputs untouched. Otherwise
  // a key length of 4 selects kInputKeyKind16 and any other length kInputKeyKind2; this kind later
  // decides whether a record's high ID half is used.
  const int32_t n = ctree_count_entries(file);
  if (n < 0) return -ctree_last_error();
  const int32_t length = ctree_get_file_param(file, 1);
  if (key_length) *key_length = length;
  if (kind) *kind = length == 4 ? kInputKeyKind16 : kInputKeyKind2;
  return n;
}

// Returns 1 once the main pair is usable, else 0 after a message. Trouble with side files does not
// fail the call: it only leaves their open flags false. Whatever lib held before is closed first,
// because the same file numbers are about to be used again.
int open_input_library(const std::string& folder_in, const InputLibraryOptions& options, InputLibrary* lib) {
  close_input_library(lib);
  // Trailing separators are stripped so that the last path part can serve as the library name:
  // "data/mylib//" gives the folder "data/mylib/" and the name "mylib". fix_evallib later writes
  // this name into comments.
  std::string folder = platform::to_slashes(folder_in);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  lib->folder = folder + "/";
  lib->name = std::string(platform::file_name_of(folder));
  const std::string dbu = find_file(folder, "USER.DBU"), inu = find_file(folder, "USER.INU");
  // The main pair refused: why, naming the file.
  auto refuse = [&](const std::string& path, const char* name, const std::string& why) {
    // The failing path may be empty, in which case the expected name inside the folder is shown
    // instead.
    log_message(0, "Could not open input library file \"%s\": %s\n",
                path.empty() ? (lib->folder + name).c_str() : path.c_str(), why.c_str());
    // Both numbers are closed here because lib->open is still false, so close_input_library would
    // pass over them.
    ctree_close_file(kInFileUserDbu, 0);
    ctree_close_file(kInFileUserInu, 0);
    return 0;
  };
  // An empty path is answered first: the store was not asked for that file, so its last error says
  // nothing about it.
  auto open_failed = [&](const std::string& path, const char* name) {
    if (path.empty()) return refuse(path, name, "no such file");
    return refuse(path, name, open_failure_reason(folder, ctree_last_error(), ctree_last_system_error()));
  };
  if (!open_store_file(kInFileUserDbu, dbu)) return open_failed(dbu, "USER.DBU");
  if (!open_store_file(kInFileUserInu, inu)) return open_failed(inu, "USER.INU");
  // A main file that is not what its name says: the library cannot be read.
  auto unusable = [&](const std::string& path, const std::string& problem) {
    log_message(0, "Input library file \"%s\" %s; the library is not read\n", path.c_str(), problem.c_str());
    ctree_close_file(kInFileUserDbu, 0);
    ctree_close_file(kInFileUserInu, 0);
    return 0;
  };
  if (const std::string problem = store_file_problem(kInFileUserDbu, false); !problem.empty())
    return unusable(dbu, problem);
  // The ID index: 2-byte IDs, or 4 in a large library.
  if (const std::string problem = store_file_problem(kInFileUserInu, true, {2, 4}); !problem.empty())
    return unusable(inu, problem);
  int key_length = 0, kind = 0;
  // The kind is taken from the ID index before precmz.inu may replace it. The 8-byte precursor
  // keys say nothing about the width of the IDs, and without this step the high ID half in the
  // records would be misjudged.
  count_library_records(kInFileUserInu, &key_length, &kind);
  lib->key_kind = kind;
  lib->key_length = key_length;
  if (options.precursor_order) {
    const std::string prec = find_file(folder, "precmz.inu");
    if (!prec.empty()) {
      // The precursor index takes over the file number of USER.INU, so the walk and the closing
      // work the same for both orders. That is why the ID index has to be closed first.
      ctree_close_file(kInFileUserInu, 0);
      const bool opened = open_store_file(kInFileUserInu, prec);
      const std::string problem = opened ? store_file_problem(kInFileUserInu, true, {8}) : std::string();
      if (opened && problem.empty()) {
        lib->by_precursor_order = true;
        lib->key_length = 8;
      } else {
        // The spectra are read in ID order instead.
        if (opened) log_unusable_file(kInFileUserInu, problem);
        ctree_close_file(kInFileUserInu, 0);
        // The walk needs some index under this number. When USER.INU cannot be opened again, the
        // whole open fails.
        if (!open_store_file(kInFileUserInu, inu)) return open_failed(inu, "USER.INU");
      }
    }
  }
  // Counts the index now in use, so in precursor order this is the number of entries of
  // precmz.inu.
  lib->record_count = ctree_count_entries(kInFileUserInu);
  // From here on close_input_library takes care of the main pair.
  lib->open = true;
  int refused = 0;
  lib->hires_open = open_side_pair(folder, "mztxt.dbu", "mztxt.inu", kInFileHiresDbu, kInFileHiresInu, 4, &refused);
  if (options.ridata)
    lib->ridata_open =
        open_side_pair(folder, "ridata.dbu", "ridata.inu", kInFileRidataDbu, kInFileRidataInu, 4, &refused);
  if (options.status) {
    // Keys of evalinfo.inu have 6 bytes: the ID in the first four, and two more that let one ID
    // own several entries.
    lib->status_open =
        open_side_pair(folder, "evalinfo.dbu", "evalinfo.inu", kInFileStatusDbu, kInFileStatusInu, 6, &refused);
    const std::string log = find_file(folder, "logfile.txt");
    // A log that cannot be opened leaves the pointer null, which closing accepts.
    if (!log.empty()) lib->edit_log = std::fopen(log.c_str(), "rb");
  }
  lib->unusable_files = refused;
  // The stored structures that the records' structure numbers point into.
  const std::string structures = find_file(folder, "USRSTRUC.DB");
  if (!structures.empty()) lib->structures = text_file_open(structures.c_str(), "r");
  return 1;
}

// Closes just the pairs whose flags are set, then resets the whole structure, so a second call
// finds nothing to close. The index in use is closed under kInFileUserInu, whichever order was
// chosen.
void close_input_library(InputLibrary* lib) {
  const struct {
    bool open;
    int data, index;
  } pairs[] = {{lib->open, kInFileUserDbu, kInFileUserInu},
               {lib->hires_open, kInFileHiresDbu, kInFileHiresInu},
               {lib->ridata_open, kInFileRidataDbu, kInFileRidataInu},
               {lib->status_open, kInFileStatusDbu, kInFileStatusInu}};
  for (const auto& p : pairs) {
    if (!p.open) continue;
    ctree_close_file(p.data, 0);
    ctree_close_file(p.index, 0);
  }
  if (lib->edit_log) std::fclose(lib->edit_log);
  if (lib->structures) text_file_close(lib->structures);
  *lib = InputLibrary{};
}

// Returns the record position and copies its key to key, which needs room for lib.key_length bytes
// (8 in precursor order). Returns 0 at the end of the index or on a store error, and -1 when a key
// to be verified is not there.
int32_t next_input_key(InputLibrary& lib, uint8_t* key, int mode) {
  if (!lib.open) return 0;
  uint8_t found[8] = {};
  int32_t pos;
  // Clearing the error first makes the walk_error noted below belong to this step, so the caller
  // can tell the end of the index from a failed read.
  ctree_clear_error();
  if (mode == kKeyVerify) {
    // The search finds the first key not below the one asked for, so the bytes are compared to
    // make sure of an exact hit. A hit also places the walk: the next ordinary call goes on with
    // the key after it.
    pos = ctree_find_key_ge(kInFileUserInu, key, found, lib.key_length);
    if (pos <= 0 || std::memcmp(found, key, static_cast<size_t>(lib.key_length)) != 0) return -1;
  } else if (!lib.walk_started) {
    pos = ctree_first_key2(kInFileUserInu, found, lib.key_length);
  } else {
    pos = ctree_next_key2(kInFileUserInu, found, lib.key_length);
  }
  lib.walk_started = true;
  if (pos <= 0) {
    lib.walk_error = ctree_last_error();
    return 0;
  }
  // Counts the verified keys as well as the walked ones.
  ++lib.keys_walked;
  std::memcpy(key, found, static_cast<size_t>(lib.key_length));
  return pos;
}

// ---- the record ---------------------------------------------------------------

int read_input_record(int file, int kind, int32_t position, InputSpectrum* in, const JobOptionWords& words) {
  // Reads the record whole and hands it to unpack_input_record. The result is one of the
  // kInputRecord codes, each failure having written its own message.
  const int32_t length = ctree_get_var_length(file, position);
  if (length < 1) {
    log_message(1, "ERROR: Input lib record at position %ld of \"%s\" cannot be read: no such record\n",
                static_cast<long>(position), file_name_of(file));
    return kInputRecordLengthBad;
  }
  const long limit = std::min(g_nMaxRecLen, kMaxRecLenCap);
  // Records between the limit and twice the limit are still read, with a warning; only longer ones
  // are refused. With a limit of 1000, a record of 1500 bytes is read and one of 2000 is not.
  if (length >= 2 * limit) {
    log_message(1, "ERROR: Input lib record len too long: %ld\n", static_cast<long>(length));
    return kInputRecordLengthBad;
  }
  // Kept per thread from record to record, so its memory is reused instead of being allocated for
  // every spectrum.
  static thread_local std::vector<uint8_t> buffer;
  buffer.resize(static_cast<size_t>(length));  // every byte is read over
  if (ctree_read_var_record(file, position, buffer.data(), length) != kCtreeOk) {
    const int err = ctree_last_error();
    log_message(1, "ERROR: Input lib record at position %ld of \"%s\" cannot be read: %s\n", static_cast<long>(position),
                file_name_of(file), err == kCtreeErrCorrupt ? "its checksum does not match (damaged)" : "read error");
    return kInputRecordReadError;
  }
  if (length > limit) {
    LibraryRecordHeader h{};
    get_record_header(buffer.data(), length, &h);
    // The high half counts only in libraries with 4-byte IDs. A low half of 5 with a high half of
    // 1 is ID 65541 there, and ID 5 in a library with 2-byte IDs.
    const uint32_t id = h.id_low | (kind == kInputKeyKind16 ? static_cast<uint32_t>(h.id_high) << 16 : 0u);
    log_message(2, "SEVERE WARNING: Input lib record len=%ld is greater than max len expected=%ld. Spectrum id=%ld\n",
                static_cast<long>(length), limit, static_cast<long>(id));
  }
  if (unpack_input_record(buffer.data(), length, kind, in, words) != 0) return kInputRecordUnpackFailed;
  return kInputRecordOk;
}

namespace {

// Trims blanks at both ends of text in place; returns its new length.
size_t trim_blanks(char* text) {
  // Only the blank character is trimmed; tabs stay. The text moves within its own buffer, so the
  // overlapping move must be memmove: "  ab " becomes "ab" with length 2.
  size_t start = 0;
  while (text[start] == ' ') ++start;
  size_t n = std::strlen(text + start);
  while (n > 0 && text[start + n - 1] == ' ') --n;
  std::memmove(text, text + start, n);
  text[n] = '\0';
  return n;
}

// The retention-index items of a "$:29" value kept as written: the items of
// class "S", else of "MNPV", else of "U" (the first of each class) go to out
// (out_size bytes); the dropped rest is logged. Returns the length of out.
int take_ri_text(const char* value, char* out, int out_size) {
  if (out_size <= 0) return 0;
  out[0] = '\0';
  // Works on a copy, because the extraction takes the chosen items out of the text and what
  // remains is logged as ignored. A value longer than 511 characters is cut here.
  char work[kMaxSegment + 1];
  copy_bounded(work, sizeof work, value);
  const int length = static_cast<int>(std::strlen(work));
  char items[kMovedItemsLimit + 1] = "";
  // The classes are tried in order of preference, and the first that yields an item ends the
  // search.
  for (const char* classes : {"S", "MNPV", "U"}) {
    int count = extract_ri_labels(work, length, items, classes, 0);
    // A negative count is the complement of the real one: -3 stands for 2 items and -1 for none.
    if (count < 0) count = ~count;
    if (count > 0) break;
  }
  trim_blanks(items);
  if (!items[0]) return 0;
  if (trim_blanks(work) > 0) log_message(5, "Saved RI=\"%s\", Ignored RI=\"%s\"\n", items, work);
  copy_bounded(out, static_cast<size_t>(out_size), items);
  return static_cast<int>(std::strlen(out));
}

// A "$:29" segment reduced in place to its retention-index items, label
// names converted when the options ask for the short ones. A value without
// any labelled item (the bare index the library writer stores) stays as it
// is, as the writer keeps it. False when the value is blank, so that the
// synonym is dropped.
bool reduce_ri_synonym(char* segment, size_t size, const JobOptionWords& words) {
  char* value = segment + kTagLength;
  char items[kInsertedItemsLimit + 1] = "";
  // Both ways fill items from the value without changing it, so a value that yields no item can be
  // kept as written.
  if (words.nFlags[1] & kW1ShortRiLabel)
    parse_ri_values(value, static_cast<int>(std::strlen(value)), kRiToShortNames, items, sizeof items, nullptr, 0);
  else
    take_ri_text(value, items, sizeof items);
  if (trim_blanks(items) > 0) copy_bounded(value, size - kTagLength, items);
  return trim_blanks(value) > 0;
}

// The names text of a record into the reader record: tagged synonyms applied
// to the extra data, packed name bytes expanded, segments joined again.
// Returns bit 0 when the names text was cut, plus 2 for each empty segment.
int unpack_names(std::string_view names, InputSpectrum* in, const JobOptionWords& words) {
  // The result is built by adding 2 and setting bit 0, which do not disturb each other: two empty
  // segments and a cut text give 5.
  int result = 0;
  std::string joined;
  int count = 0;
  char segment[kNameBufferSize + 2];
  char work[kFragmentWorkSize];
  size_t at = 0;
  bool first = true;
  // The test includes the end, so that an empty text, or one ending in a separator, still passes
  // once and counts its empty last segment. The step beyond the end is harmless because the last
  // segment always leaves by a break.
  while (at <= names.size()) {
    size_t end = names.find(kNamesSeparator, at);
    if (end == std::string_view::npos) end = names.size();
    std::string_view s = names.substr(at, end - at);
    at = end + kNamesSeparatorLength;
    if (s.empty()) {
      result += 2;
      if (end == names.size()) break;
      continue;
    }
    const size_t n = std::min<size_t>(s.size(), kMaxSegment);
    std::memcpy(segment, s.data(), n);
    segment[n] = '\0';
    // Fewer than four characters cannot hold a tag and its value, so such a segment is treated as
    // a plain name.
    const int tag = n >= 4 ? parse_tag_code(segment) : -1;
    if (tag >= 0) {
      char* value = segment + 4;
      if (tag == kTagStatus) replace_curly_quotes(value, sizeof segment - 4);
      if (tag == kTagPeptideMods && g_pfnRewritePeptideMods) g_pfnRewritePeptideMods(value, kMaxSegment - 3);
      // A dropped retention-index synonym is neither counted nor joined, and first stays as it
      // was.
      if (tag == kTagRetentionIndex && !reduce_ri_synonym(segment, kMaxSegment + 1, words)) {
        if (end == names.size()) break;
        continue;
      }
      // The value goes into the extra data, and the tagged segment itself also stays in the joined
      // names.
      apply_tagged_value(tag, value, &in->specExtra);
    } else {
      // Only the first segment kept can be a peptide name, and only when the hook is installed. A
      // name that the hook accepts is not expanded further.
      const bool peptide = first && g_pfnParsePeptideName && g_pfnParsePeptideName(in, segment) != 0;
      if (!peptide) {
        const int flags = kExpandCapitalsIfWords | ((words.nFlags[0] & kW0SdfTextOutput) ? 0 : kExpandCompressGreek);
        expand_name_fragments(segment, flags, work, kNameBufferSize);
      }
    }
    const size_t add = std::strlen(segment) + (joined.empty() ? 0 : kNamesSeparatorLength);
    // The text is cut between segments: the one that does not fit is left out whole, together with
    // those after it.
    if (joined.size() + add > static_cast<size_t>(kMaxNamesText)) {
      result |= 1;
      break;
    }
    if (!joined.empty()) joined += kNamesSeparator;
    joined += segment;
    ++count;
    first = false;
    if (end == names.size()) break;
  }
  copy_bounded(in->szNames, sizeof in->szNames, joined);
  in->nNames = count;
  // The first segment counts as the name and the others as synonyms, tagged ones included.
  in->nSynonyms = count > 0 ? count - 1 : 0;
  return result;
}

// Copies at most max characters of the comment bytes up to their NUL (or the
// end); with printable_only bytes outside 32-126 are dropped. True when any
// was dropped.
bool copy_comment(const uint8_t* p, const uint8_t* end, char* out, bool printable_only) {
  // Stops at the NUL, at the end of the record or after 2047 characters. Dropped bytes do not
  // count towards that limit.
  int n = 0;
  bool dropped = false;
  for (; p < end && *p && n < kMaxCommentCopy; ++p) {
    if (printable_only && (*p < 32 || *p > 126)) {
      dropped = true;
      continue;
    }
    out[n++] = static_cast<char>(*p);
  }
  out[n] = '\0';
  return dropped;
}

}  // namespace

// Fills in from the raw bytes: header, link block, formula, peaks, comment, trailer, then names.
// The order matters towards the end, because the preferred precursor and charge are chosen from
// slots that the trailer, the comment and the tagged synonyms have filled. Returns 0, or
// kInputRecordUnpackFailed for a damaged front or too many peaks.
int unpack_input_record(const uint8_t* rec, int length, int kind, InputSpectrum* in, const JobOptionWords& words) {
  init_spec_extra(&in->specExtra, g_anPrecOrderLibrary, g_anChargeOrderLibrary);
  DecodedLibraryRecord d{};
  const int front = decode_record_front(rec, length, &d);
  // Put together before the result of the decoding is looked at, so that the error message can
  // name the ID.
  const uint32_t id = d.header.id_low | (kind == kInputKeyKind16 ? static_cast<uint32_t>(d.header.id_high) << 16 : 0u);
  if (front != kRecordOk) {
    log_message(1, "ERROR: Input lib record of %d bytes (ID=%lu) of \"%s\" is damaged: %s\n", length,
                static_cast<unsigned long>(id), file_name_of(kInFileUserDbu), record_decode_error_text(front));
    return kInputRecordUnpackFailed;
  }
  // Header.
  in->ident = id;
  in->casno = d.header.cas;
  in->specno = d.header.registry;
  in->uStoredHeader = d.header.stored_word;
  in->mw = d.header.mw;
  // Keeps the low nine bits only: a tail word of 0x0A03 gives 3.
  in->other_dbs = d.header.tail_word & 0x1FFu;
  // Link block: the structure number, the compound id and hash of archive
  // libraries.
  in->nStructNo = d.structure_number;
  in->bLinkState = d.structure_number > 0 ? 0x21 : 0x22;
  if (words.nFlags[1] & kW1ArchiveLib) {
    if (d.has_compound_id) in->COMPOUND_ID = static_cast<int32_t>(d.compound_id);
    const std::string_view hash = d.compound_hash;
    // A hash is taken only when it has more than 26 characters, holds no NUL and does not start
    // with a blank. Otherwise the field keeps what the caller left in it.
    if (hash.size() > 26 && hash.find('\0') == std::string_view::npos && hash[0] != ' ')
      copy_bounded(in->COMPOUND_HASH, sizeof in->COMPOUND_HASH, hash);
  }
  // Formula: at most 127 characters with the terminator.
  copy_bounded(in->formula, std::min<size_t>(sizeof in->formula, kMaxFormulaCopy + 1), d.formula);
  // Peaks.
  if (d.peak_count > kMaxInputPeaks) {
    log_message(1, "ERROR: Input lib record ID=%lu holds %d peaks (at most %d are read)\n",
                static_cast<unsigned long>(id), d.peak_count, kMaxInputPeaks);
    return kInputRecordUnpackFailed;
  }
  // The arrays hold kMaxInputPeaks entries. The check above has refused larger counts, and the
  // loop below only lowers the count, so the decoding stays inside them.
  struct PeakWork {
    uint32_t mz[kMaxInputPeaks], abund[kMaxInputPeaks];
  };
  PeakWork& work = platform::thread_work<PeakWork>();
  uint32_t* const mz = work.mz;
  uint32_t* const abund = work.abund;
  int count = d.peak_count;
  bool repaired = false;
  const uint8_t* const end = rec + length;
  // The fewest bytes that `count` peaks and the comment's NUL take: the
  // first m/z, one run byte per 52 later ones, one byte per abundance. A
  // count that cannot fit is passed over without decoding, so that lowering
  // a damaged count stays cheap.
  auto cannot_fit = [&](int c) {
    // The division rounds up. For 105 peaks: 1 byte for the first m/z, 2 run bytes for the 104
    // others, 105 abundances and 1 NUL make 109 bytes; with fewer left the count must be wrong.
    return c > 0 && length - d.peaks_offset < 1 + (c - 1 + kUnitRunMax - 1) / kUnitRunMax + c + 1;
  };
  // Finds a peak count that agrees with the bytes. A count is accepted when the peaks decode and a
  // NUL follows to end the comment; otherwise it is lowered by one and everything is decoded
  // again. A count of 0 is accepted in any case, so the loop ends.
  for (;;) {
    const int used = cannot_fit(count) ? kRecordPeaksTruncated
                                       : decode_packed_peaks(rec + d.peaks_offset, length - d.peaks_offset, count,
                                                             mz, abund);
    // Failed decoding puts the comment at the end of the record, which makes it empty.
    const int comment_at = used >= 0 ? d.peaks_offset + used : length;
    const bool comment_fits =
        used >= 0 && comment_at < length && std::memchr(rec + comment_at, '\0', static_cast<size_t>(length - comment_at));
    if (comment_fits || count == 0) {
      const uint8_t* c = rec + std::min(comment_at, length);
      // After a repair the bytes taken as comment may really be peak data, so only printable ones
      // are kept. In an intact record they are copied unchanged.
      if (copy_comment(c, end, in->v.n1.comment, repaired))
        show_error("*** Non-ASCII character(s) in the comment/contributor ignored");
      // The trailer after the comment's NUL; a short or unknown item ends it.
      RecordTrailer t{};
      if (comment_fits) {
        // The NUL is searched for in the record and not derived from the copied text, since a
        // comment longer than 2047 characters was cut in the copy and its trailer starts further
        // on.
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(c, '\0', static_cast<size_t>(end - c)));
        decode_trailer_items(nul + 1, static_cast<int>(end - nul - 1), &t);
      }
      d.trailer = t;
      break;
    }
    // The two lines of the first round only: a damaged count of up to 2000
    // peaks would otherwise give thousands of lines for one record.
    if (!repaired) {
      char msg[1024];
      std::snprintf(msg, sizeof msg, "*** ID=%lu, CAS=%lu, VORN#=%ld, %d peaks, Form=\"%s\", Name=\"%.200s\"",
                    static_cast<unsigned long>(id), static_cast<unsigned long>(in->casno),
                    static_cast<long>(in->specno), count, in->formula, std::string(d.names.substr(0, 200)).c_str());
      show_error(msg);
      std::snprintf(msg, sizeof msg,
                    "*** Severe Error in MS Library Record: Negative comment len=%d.%s Peaks data may be wrong.",
                    used < 0 ? -1 : comment_at - length, count > 1 ? " Decrementing NumPeaks." : "");
      show_error(msg);
    }
    --count;
    repaired = true;
  }
  in->nPeaks = static_cast<uint32_t>(count);
  if (repaired)
    log_message(1, "Input lib record ID=%lu: NumPeaks lowered from %d to %d\n", static_cast<unsigned long>(id),
                d.peak_count, count);
  int reduced = 0;
  for (int i = 0; i < count; ++i) {
    // Abundances are limited only in repaired records, where a wrong count makes the decoded
    // values doubtful. Those of an intact record pass unchanged.
    uint32_t a = abund[i];
    if (repaired && a > kRecordMaxAbundance) {
      a = kRecordMaxAbundance;
      ++reduced;
    }
    // The fields are signed, so larger values are held at 2147483647 instead of turning negative.
    in->anMz[i] = static_cast<int32_t>(std::min<uint32_t>(mz[i], 0x7FFFFFFF));
    in->anAbund[i] = static_cast<int32_t>(std::min<uint32_t>(a, 0x7FFFFFFF));
  }
  if (reduced > 0) {
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "***Severe Error in MS Library Record: ID=%lu; CAS r.n.=%lu; VORN r.n.=%ld, NumPeaks=%d: %d "
                  "abundance%s reduced to 999. Peaks data may be wrong.",
                  static_cast<unsigned long>(id), static_cast<unsigned long>(in->casno),
                  static_cast<long>(in->specno), count, reduced, reduced > 1 ? "s" : "");
    show_error(msg);
  }
  // Carriage returns of the comment become blanks.
  bool cr = false;
  for (char* p = in->v.n1.comment; *p; ++p)
    if (*p == '\r') *p = ' ', cr = true;
  if (cr) show_error("Replaced CR with space in comment");
  // Trailer items.
  const RecordTrailer& t = d.trailer;
  if (t.has(kTrailerPrecursorCode)) {
    // The code is 100 times the precursor m/z: 50025 stands for 500.25. Codes below the
    // placeholder are kept in the field but fill no slot.
    in->nPrecMz100 = t.precursor_code;
    if (t.precursor_code >= kPrecursorPlaceholderCode)
      set_precursor_slot(&in->specExtra, kPrecLibCode, t.precursor_code / 100.0, 2, 0);
  }
  if (t.has(kTrailerExactPrecursor)) {
    in->uPrecMzKey = t.exact_precursor_key;
    // The key is stored whatever its value, but only one within this range becomes a mass in the
    // exact slot. The key also tells how many decimals that mass has.
    if (t.exact_precursor_key >= 0x40000000u && t.exact_precursor_key != 0xFFFFFFFFu)
      set_precursor_slot(&in->specExtra, kPrecLibExact, key_to_mass(t.exact_precursor_key),
                         key_decimals(t.exact_precursor_key), 0);
  }
  if (t.has(kTrailerExactMass)) in->f32MolWeight = t.exact_mass_key;
  if (t.has(kTrailerChargeByte)) {
    // The byte is read as signed, so 0xFE is a charge of -2.
    set_charge_slot(&in->specExtra, kChargeFormula, static_cast<int8_t>(t.charge_byte));
    in->abPrecState[3] = t.charge_byte;  // the stored charge, as the record had it
  }
  in->bInstrument = t.has(kTrailerInstrument) ? t.instrument : static_cast<uint8_t>(kInstrUnset);
  // Precursor fields of the comment.
  {
    char work[64];
    parse_precursor_fields(in->v.n1.comment, static_cast<int>(std::strlen(in->v.n1.comment)), &in->specExtra, work,
                           sizeof work);
  }
  // Names and synonyms.
  unpack_names(d.names, in, words);
  // Runs after the names are unpacked, as it works on them too. A key in the accepted range
  // replaces the one from the trailer; k starts at 0, which is outside it.
  if (words.nFlags[0] & kW0Com2Tag) {
    MassKey k = 0;
    parse_comment_specials(in->v.n1.comment, in->szNames, &in->specExtra, &k);
    if (k >= 0x40000000u && k != 0xFFFFFFFFu) in->uPrecMzKey = k;
  }
  // The preferred precursor and charge, written back as synonyms where the
  // record left them out.
  take_preferred_precursor_and_charge(in, kPrecDecimalsLibrary);
  strip_record_charge_synonym(in->szNames, &in->specExtra);
  // A precursor between 0.75 and 1 that only a code gave is no value: the
  // record stored the placeholder of a precursor that was expected, which
  // the flag keeps (so that the writer stores the placeholder again). A
  // record without one (an EI spectrum) expects none.
  if (is_placeholder_code(in->nPrecMz100) && in->uPrecMzKey < kMassKeyOfOne) {
    in->nPrecMz100 = 0;
    mark_precursor_expected(&in->specExtra);
  }
  return 0;
}

// ---- side records ---------------------------------------------------------------

int read_input_ridata(const InputLibrary& lib, uint32_t id, InputSpectrum* in) {
  // Returns 0 both when entries were stored and when the ID has none. The negative codes of the
  // two helpers are passed on unchanged, so the caller's message shows which step failed.
  if (!lib.ridata_open) return 0;
  uint8_t key[4];
  // Keys hold the ID with its high byte first, so that comparing bytes sorts them by number: ID
  // 258 is 00 00 01 02.
  put_be32(key, id);
  const int32_t pos = ctree_find_key_equal(kInFileRidataInu, key, sizeof key);
  if (pos <= 0) return 0;
  std::vector<uint8_t> raw;
  if (int rc = read_side_record(kInFileRidataDbu, pos, kRidataMax, &raw); rc < 0) return rc;
  static bool warned = false;
  std::vector<char> text;
  if (int rc = unpack_side_record(raw, ridata_plain, &text, "RIDATA", &warned); rc < 0) return rc;
  std::vector<std::string> entries = split_entries(text);
  for (std::string& e : entries)
    if (e == "01NA") e = "01";
  // Without entries the list already in the spectrum is left alone.
  if (!entries.empty()) store_string_list(in, entries);
  return 0;
}

// Collects the status entries of an ID from the evalinfo pair; the accurate peak text of the mztxt
// pair is read by read_input_hires_peaks. Returns the number of entries, or when some could not be
// read, minus the number of all that were found: 3 good and 1 bad give -4.
int read_input_mztext(const InputLibrary& lib, uint32_t id, InputSpectrum* in) {
  if (!lib.status_open) return 0;
  uint8_t key[6] = {}, found[6] = {};
  put_be32(key, id);
  std::vector<std::string> entries;
  int bad = 0;
  // The search key is the ID followed by two zero bytes, the lowest key this ID can have. The walk
  // goes on until the first four bytes show another ID.
  for (int32_t pos = ctree_find_key_ge(kInFileStatusInu, key, found, sizeof found);
       pos > 0 && std::memcmp(found, key, 4) == 0; pos = ctree_next_key2(kInFileStatusInu, found, sizeof found)) {
    std::vector<uint8_t> raw;
    // An unreadable entry is counted and skipped, so the entries after it are still collected.
    if (read_side_record(kInFileStatusDbu, pos, kStatusEntryMax, &raw) < 0) {
      ++bad;
      continue;
    }
    char entry[kStatusEntryMax * 2 + 2];
    // A stored entry need not end in a NUL, so the length is bounded by the record.
    const size_t n = strnlen(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::memcpy(entry, raw.data(), n);
    entry[n] = '\0';
    replace_curly_quotes(entry, sizeof entry);
    if (entry[0]) entries.emplace_back(entry);
  }
  if (!entries.empty()) store_string_list2(in, entries);
  const int count = static_cast<int>(entries.size());
  return bad ? -(count + bad) : count;
}

// Returns 0 when the ID has no accurate peaks, 1 for plain and 2 for packed text, and -1 for a
// record that cannot be read or unpacked. The text is emptied at the start, so old peaks cannot be
// mistaken for those of this ID.
int read_input_hires_peaks(const InputLibrary& lib, uint32_t id, std::vector<char>* text) {
  text->clear();
  if (!lib.hires_open) return 0;
  uint8_t key[4];
  put_be32(key, id);
  const int32_t pos = ctree_find_key_equal(kInFileHiresInu, key, sizeof key);
  if (pos <= 0) return 0;
  std::vector<uint8_t> raw;
  if (read_side_record(kInFileHiresDbu, pos, kMaxAccuratePeakText, &raw) < 0) return -1;
  static bool warned = false;
  if (unpack_side_record(raw, any_plain, text, "HiRes peaks", &warned) < 0) return -1;
  return raw[0] == kPackedSideRecord ? 2 : 1;
}

// Finds the text of an ID in the mzdata pair, whose entries are expected in rising ID order with
// at most one per spectrum. Returns 1 when found, 0 when there is none, and -1 when the entry
// points outside the data file or cannot be read.
int read_text_peaks(const std::string& folder, uint32_t running, uint32_t id, std::vector<char>* text) {
  text->clear();
  // Without a running number there is nothing to look up: the folder is not
  // searched (the reader asks for every spectrum).
  if (running == 0) return 0;
  const std::string dbu = find_file(folder, "mzdata.dbu"), inu = find_file(folder, "mzdata.inu");
  if (dbu.empty() || inu.empty()) return 0;
  struct stat si, sd;
  if (stat(inu.c_str(), &si) != 0 || stat(dbu.c_str(), &sd) != 0) return 0;
  const int64_t entries = si.st_size / kMzdataEntrySize;
  FILE* fi = std::fopen(inu.c_str(), "rb");
  if (!fi) return 0;
  // The entry of the running-th spectrum can be no later than index running - 1, and earlier when
  // some spectra before it have none. With running 5 and only 3 entries the search starts at index
  // 2; an empty index starts at -1 and skips the loop.
  int64_t at = std::min<int64_t>(static_cast<int64_t>(running) - 1, entries - 1);
  uint8_t e[kMzdataEntrySize];
  int rc = 0;
  for (; at >= 0; --at) {
    if (std::fseek(fi, static_cast<long>(at * kMzdataEntrySize), SEEK_SET) != 0 || std::fread(e, 1, sizeof e, fi) != sizeof e)
      break;
    const uint32_t entry_id = get_le32(e);
    // Searching backwards, a higher ID means going on. The first entry that is not higher decides:
    // it is the one wanted, or the ID has none.
    if (entry_id > id) continue;
    if (entry_id == id) rc = 1;
    break;
  }
  std::fclose(fi);
  if (rc != 1) return 0;
  const uint32_t offset = get_le32(e + 4), length = get_le32(e + 8);
  // The sum is taken in 64 bits. In 32 bits, offset 0xFFFFFFF0 and length 0x20 would wrap to 0x10
  // and pass as inside the file.
  if (length == 0 || length > static_cast<uint32_t>(kMaxAccuratePeakText) ||
      static_cast<int64_t>(offset) + length > static_cast<int64_t>(sd.st_size)) {
    log_message(1, "Accurate peaks of ID=%lu in \"%s\" lie outside the file\n", static_cast<unsigned long>(id),
                dbu.c_str());
    return -1;
  }
  FILE* fd = std::fopen(dbu.c_str(), "rb");
  if (!fd) return -1;
  text->resize(length);
  const bool ok = std::fseek(fd, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(text->data(), 1, length, fd) == length;
  std::fclose(fd);
  if (!ok) {
    text->clear();
    return -1;
  }
  return 1;
}

// ---- accurate peak text ----------------------------------------------------------

namespace {

// Gathers, over one column of the peak lines, the largest number of decimals written and the
// largest that is significant. One empty or unreadable field marks the column bad for good.
struct FieldDecimals {
  int written = 0, significant = 0;
  bool bad = false;
  void measure(const char* s, int n) {
    int w = 0, d = 0;
    if (n <= 0 || count_decimal_places(s, n, &w, &d) != 0) {
      bad = true;
      return;
    }
    written = std::max(written, w);
    significant = std::max(significant, d);
  }
};

// The field s..s+n cut after its point and `keep` digits (keep 0: the point
// goes too), when that cut lies inside it.
int cut_field(const char* s, int n, int keep) {
  // For "100.2500", keep 2 gives length 6 ("100.25"), keep 0 gives 3 ("100"), and keep 6 leaves
  // all 8 characters. A field without a point is not cut.
  const char* dot = static_cast<const char*>(std::memchr(s, '.', static_cast<size_t>(n)));
  if (!dot) return n;
  const int cut = static_cast<int>(dot - s) + (keep > 0 ? 1 + keep : 0);
  return cut < n ? cut : n;
}

}  // namespace

// Brings a peak text of any of three layouts into one: lines ended by a NUL, with an empty line
// last. With wanted -2 that is all; with -1 the decimals that are not significant are cut, and a
// value from 0 up sets the decimals wanted. Returns the number of lines. The two outputs are set
// only when the decimals were measured.
int parse_text_peaks(std::vector<char>* block, int wanted, int* decimals_out, int* whole_mz_out) {
  std::vector<std::string> lines;
  const std::vector<char>& b = *block;
  const size_t n = b.size();
  if (n >= 2) {
    // The layout is told by the last character before the first NUL, or before the end of the
    // block when there is none.
    const size_t nul = static_cast<size_t>(std::find(b.begin(), b.end(), '\0') - b.begin());
    const std::string_view text(b.data(), nul);
    if (nul >= 1 && text.back() == ';') {
      // ";"-separated items with blanks between the two numbers.
      size_t at = 0;
      // The text ends in ";", so each search finds one and end + 1 cannot wrap round.
      while (at < text.size()) {
        size_t end = text.find(';', at);
        std::string item(text.substr(at, end - at));
        at = end + 1;
        const size_t s = item.find_first_not_of(" \t");
        if (s == std::string::npos) continue;
        item = item.substr(s);
        // "100.1 50" becomes "100.1", a tab and "50". An item without a blank is kept without a
        // tab.
        const size_t blank = item.find_first_of(" \t");
        if (blank == std::string::npos) {
          lines.push_back(item);
          continue;
        }
        const size_t v = item.find_first_not_of(" \t", blank);
        lines.push_back(item.substr(0, blank) + "\t" + (v == std::string::npos ? "" : item.substr(v)));
      }
    } else if (nul >= 1 && text.back() == '\n') {
      size_t at = 0;
      while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
      }
    } else if (nul < n) {
      // NUL-separated lines ending in two NULs (a block cut before them
      // keeps the lines that are whole).
      size_t at = 0;
      while (at < n && b[at] != '\0') {
        const void* z = std::memchr(b.data() + at, '\0', n - at);
        if (!z) break;
        const size_t end = static_cast<size_t>(static_cast<const char*>(z) - b.data());
        lines.emplace_back(b.data() + at, end - at);
        at = end + 1;
      }
    }
  }
  // The block is rebuilt from the lines, or left empty when there are none.
  if (lines.empty() || wanted == -2) {
    block->clear();
    if (!lines.empty()) {
      for (const std::string& l : lines) block->insert(block->end(), l.c_str(), l.c_str() + l.size() + 1);
      block->push_back('\0');
    }
    return static_cast<int>(lines.size());
  }
  // Measuring.
  FieldDecimals mzd, intd;
  // A line without a tab marks both columns bad and ends the measuring.
  for (const std::string& l : lines) {
    const size_t tab = l.find('\t');
    if (tab == std::string::npos) {
      mzd.bad = intd.bad = true;
      break;
    }
    const size_t tab2 = l.find('\t', tab + 1);
    const size_t iend = tab2 == std::string::npos ? l.size() : tab2;
    mzd.measure(l.data(), static_cast<int>(tab));
    intd.measure(l.data() + tab + 1, static_cast<int>(iend - tab - 1));
  }
  // Deciding.
  const int w = wanted < 0 ? 100 : wanted;
  const int m = mzd.significant;
  bool trim_mz = false;
  int k = intd.significant;
  if (mzd.bad) {
    trim_mz = wanted == -1;
  } else if (wanted == -1) {
    // With m/z values written to 4 places of which 2 are significant, "100.2500" is cut to
    // "100.25".
    trim_mz = m < mzd.written;
  } else if (intd.significant < w && w < intd.written) {
    // Here the wanted number lies between the significant and the written decimals of the
    // intensities. With 1 significant, 4 written and 2 wanted, "5.1000" becomes "5.10", so the
    // digits asked for are kept even when they are zeros.
    trim_mz = true;
    k = w;
  } else {
    trim_mz = w < intd.significant;
  }
  // One unreadable intensity is enough to leave the whole column as written.
  const bool trim_int = !intd.bad && k < intd.written;
  // Rewriting.
  std::vector<char> out;
  for (const std::string& l : lines) {
    std::string r = l;
    if (trim_mz || trim_int) {
      const size_t tab = l.find('\t');
      if (tab != std::string::npos) {
        const size_t tab2 = l.find('\t', tab + 1);
        const size_t iend = tab2 == std::string::npos ? l.size() : tab2;
        // Only the two number fields get shorter; what follows the second tab is carried over
        // unchanged.
        const int mz_len = trim_mz ? cut_field(l.data(), static_cast<int>(tab), m) : static_cast<int>(tab);
        const int int_len = trim_int ? cut_field(l.data() + tab + 1, static_cast<int>(iend - tab - 1), k)
                                     : static_cast<int>(iend - tab - 1);
        r = l.substr(0, static_cast<size_t>(mz_len)) + "\t" + l.substr(tab + 1, static_cast<size_t>(int_len)) +
            l.substr(iend);
      }
    }
    // Copying one byte more than the length takes the terminating NUL along.
    out.insert(out.end(), r.c_str(), r.c_str() + r.size() + 1);
  }
  out.push_back('\0');
  *block = std::move(out);
  if (decimals_out) *decimals_out = m;
  // Set to 1 only when every m/z could be read and none has a significant decimal.
  if (whole_mz_out) *whole_mz_out = !mzd.bad && m == 0 ? 1 : 0;
  return static_cast<int>(lines.size());
}

// ---- EvalLib ------------------------------------------------------------------------

namespace {

// The start of the text is tested first, so the character before p is read only when there is one.
bool word_start(const char* text, const char* p) { return p == text || p[-1] == ' ' || p[-1] == '\t'; }

// The last "EvalLib=" that starts a word or follows a word-initial "cpd".
char* find_evallib(char* text) {
  // "EvalLib=" and "cpdEvalLib=" at the start of a word are both accepted, "xEvalLib=" is not. The
  // last match wins.
  char* found = nullptr;
  for (char* p = std::strstr(text, "EvalLib="); p; p = std::strstr(p + 1, "EvalLib=")) {
    if (word_start(text, p) || (p - text >= 3 && std::strncmp(p - 3, "cpd", 3) == 0 && word_start(text, p - 3)))
      found = p;
  }
  return found;
}

// A quoted value is measured with both its quotes: "My Lib" in quotes has length 8. Without a
// closing quote the value runs to the end of the text.
size_t value_length(const char* v) {
  if (*v == '"') {
    const char* q = std::strchr(v + 1, '"');
    return q ? static_cast<size_t>(q - v) + 1 : std::strlen(v);
  }
  return std::strcspn(v, " \t");
}

}  // namespace

// Makes the comment name this library and record. Returns 0 when both items were added, 1 when
// nothing was changed, 4 when the name was replaced, 5 when the ID was replaced too, and -1 when
// the result does not fit or no EvalLibID follows. The changes are made in a copy, so after -1 the
// comment is as before.
int fix_evallib(char* comment, size_t size, const std::string& library_name, uint32_t id) {
  // A name with a blank must be quoted, or value_length would end it at the blank when it is read
  // again.
  const std::string name = library_name.find(' ') != std::string::npos ? "\"" + library_name + "\"" : library_name;
  const std::string id_text = std::to_string(id);
  std::string text = comment;
  char* found = find_evallib(comment);
  if (!found) {
    // For library "mylib" and ID 12 the comment "x" becomes "x EvalLib=mylib EvalLibID=12"; an
    // empty comment gets no leading blank.
    std::string add = (text.empty() ? "" : " ") + std::string("EvalLib=") + name + " EvalLibID=" + id_text;
    if (text.size() + add.size() >= std::min<size_t>(size, kCommentSize)) return -1;
    copy_bounded(comment, size, text + add);
    return 0;
  }
  if (!g_bCheckEvalLibNameId) return 1;
  char* value = found + std::strlen("EvalLib=");
  const size_t vlen = value_length(value);
  // Letter case is ignored. Quotes are part of both sides, as name carries them when it needs
  // them.
  if (vlen == name.size() && strncasecmp(value, name.c_str(), vlen) == 0) return 1;
  const size_t value_at = static_cast<size_t>(value - comment);
  text.replace(value_at, vlen, name);
  int result = 4;
  // The search starts at the library name, so an EvalLibID standing before it is not taken for its
  // partner.
  const size_t id_at = text.find("EvalLibID=", value_at);
  if (id_at == std::string::npos) return -1;
  const size_t v2 = id_at + std::strlen("EvalLibID=");
  const size_t v2len = value_length(text.c_str() + v2);
  if (text.compare(v2, v2len, id_text) != 0) {
    text.replace(v2, v2len, id_text);
    result = 5;
  }
  if (text.size() >= std::min<size_t>(size, kCommentSize)) return -1;
  copy_bounded(comment, size, text);
  return result;
}

// ---- one spectrum -----------------------------------------------------------------

int read_user_lib_spectrum(const InputLibrary& lib, int32_t position, InputSpectrum* in,
                           const JobOptionWords& words, int32_t* structure_number, int wanted_decimals) {
  // The record is read first because its ID is the key to the side records. An unreadable record
  // or unreadable accurate peaks end the call with an error, while trouble with retention-index
  // data is only logged and the spectrum is still delivered.
  if (structure_number) *structure_number = 0;
  const int rc = read_input_record(kInFileUserDbu, lib.key_kind, position, in, words);
  if (rc != kInputRecordOk) return rc;
  set_instrument_code(in);
  if (structure_number) *structure_number = in->nStructNo > 0 ? in->nStructNo : 0;
  const uint32_t w0 = words.nFlags[0], w1 = words.nFlags[1];
  // Accurate peaks.
  if (w0 & kW0ExactMzText) {
    std::vector<char> text;
    int got = read_input_hires_peaks(lib, in->ident, &text);
    if (got == 0) got = read_text_peaks(lib.folder, 0, in->ident, &text);
    if (got < 0) {
      log_message(1, "ERROR: Cannot read the accurate peaks of ID=%lu from the input library\n",
                  static_cast<unsigned long>(in->ident));
      return -1;
    }
    if (got > 0) {
      int decimals = 0, whole = 0;
      if (parse_text_peaks(&text, wanted_decimals, &decimals, &whole) > 0) {
        // The new buffer is obtained before the old one is freed, so when memory runs out the
        // spectrum still holds its former text. Afterwards the spectrum owns the new one, and its
        // length counts the closing NULs.
        AccuratePeakText* acc = accurate_peak_text_alloc(static_cast<int32_t>(text.size()));
        if (!acc) return kInputRecordNoMemory;
        acc->nLength = static_cast<int32_t>(text.size());
        std::memcpy(acc->achText, text.data(), text.size());
        std::free(in->pAccPeaks);
        in->pAccPeaks = acc;
      }
    }
  }
  if (!(w1 & kW1IgnoreRiData)) {
    const int r = read_input_ridata(lib, in->ident, in);
    if (r < 0) log_message(1, "Cannot read RIDATA of ID=%lu from the input library (%d)\n",
                           static_cast<unsigned long>(in->ident), r);
  }
  if (!(w1 & kW1IgnoreStatus)) read_input_mztext(lib, in->ident, in);
  // The library's own name behind "EvalLib=".
  if (!(w1 & kW1IgnoreStatus) || ((w1 & kW1CompoundHash) && (w1 & kW1ArchiveLib))) {
    // The contributor text is used only when it is filled and the comment is empty; in every other
    // case the comment receives the items.
    char* text = in->v.n1.comment[0] || !in->v.n1.contributor[0] ? in->v.n1.comment : in->v.n1.contributor;
    // The outcome affects only what is logged: a comment without room for the items does not fail
    // the spectrum.
    switch (fix_evallib(text, kCommentSize, lib.name, in->ident)) {
      case -1:
        log_message(0, "Cannot add EvalLib and EvalLibID to comment for input ID = %lu\n",
                    static_cast<unsigned long>(in->ident));
        break;
      case 4:
        log_message(1, "Replaced wrong EvalLib=... for input ID = %lu\n", static_cast<unsigned long>(in->ident));
        break;
      case 5:
        log_message(1, "Replaced wrong EvalLib=... EvalLibID=... for input ID = %lu\n",
                    static_cast<unsigned long>(in->ident));
        break;
      default: break;
    }
  }
  return 0;
}

}  // namespace userlib
