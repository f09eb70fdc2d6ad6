// File helpers of a user library folder.
#include "userlib/library_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/text_file.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/library_record.h"

namespace userlib {

// Changes nothing on the file: the stat result only shows whether the path can be reached, and a
// null path gives 0. The callers below ignore the result, so a 0 here never stops a create or an
// open.
int set_not_content_indexed(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 ? 1 : 0;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The second half of both create helpers: close the new file, mark it and
// open it again with its mode. The number is closed on every failure.
int close_and_reopen(int file, const char* path, int mode) {
  // A failed close ends here with its own error, so the file is not opened again.
  int rc = ctree_close_file(file, 0);
  if (rc != kCtreeOk) return rc;
  set_not_content_indexed(path);
  return ctree_open_file(file, path, mode);
}

}  // namespace

int create_data_file(int file, const char* path, int length, int mode) {
  const int rc = ctree_create_data_file(file, path, length, 0, mode);
  return rc != kCtreeOk ? rc : close_and_reopen(file, path, mode);
}

int create_index_file(int key, const char* path, int key_length, int key_type, int duplicates, int mode) {
  const int rc = ctree_create_index_file(key, path, key_length, key_type, duplicates, 0, 0, mode);
  return rc != kCtreeOk ? rc : close_and_reopen(key, path, mode);
}

TextFile* open_file_not_indexed(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (!is_regular_file(path)) {
    struct stat st;
    if (stat(path, &st) == 0) return nullptr;  // a folder or another non-file
    TextFile* created = text_file_open(path, mode);
    // A close that fails counts as a failed creation, so the second open below is not tried.
    if (!created || text_file_close(created) != 0) return nullptr;
  }
  set_not_content_indexed(path);
  return text_file_open(path, mode);
}

std::string library_file_path(std::string_view folder, std::string_view name) {
  const std::string dir = platform::to_slashes(folder);
  // When no entry matches, the joined path names a file that need not exist yet, so the result
  // serves for creating as well as for opening.
  std::string path = platform::find_name_nocase(dir, name).value_or(platform::join_path(dir, name));
  // A path of exactly kMaxPath bytes is kept; one byte more gives the empty string, which callers
  // must test for.
  if (path.size() > platform::kMaxPath) path.clear();
  return path;
}

int delete_names_nocase(std::string_view folder, const std::vector<std::string_view>& names, int* held) {
  if (held) *held = 0;
  const std::string dir = platform::to_slashes(folder);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  // A folder that cannot be read gives the same result as one without matches: 0 deleted and 0
  // held.
  if (!d) return 0;
  std::vector<std::string> matches;
  // Matches are gathered first and deleted after closedir, so the folder does not change while
  // readdir walks it.
  while (dirent* e = readdir(d)) {
    for (std::string_view name : names) {
      if (ascii::equals_nocase(e->d_name, name)) {
        matches.push_back(platform::join_path(dir, e->d_name));
        // One entry is listed once even if two of the names differ only in case; otherwise an open
        // file would be counted twice in *held.
        break;
      }
    }
  }
  closedir(d);
  int deleted = 0;
  for (const std::string& path : matches) {
    if (!is_regular_file(path.c_str())) continue;
    // Linux lets an open file be unlinked, so unlink itself would not protect it; this test must
    // come first.
    if (platform::is_open_in_process(path)) {
      if (held) ++*held;
      continue;
    }
    // A file whose unlink fails is counted neither as deleted nor in *held.
    if (unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

// The kind is tested before the key length, and an empty key_lengths accepts any length. With
// key_lengths {4, 8} and a file of 6-byte keys, the loop builds "4 or 8" and the result is "has
// keys of 6 bytes, expected 4 or 8".
std::string store_file_problem(int file, bool index, const std::vector<int>& key_lengths) {
  const int kind = ctree_get_file_param(file, 4);
  if (index && kind != 2) return "is not an index file";
  if (!index) return kind == 1 ? std::string() : "is not a data file";
  const int length = ctree_get_file_param(file, 1);
  if (key_lengths.empty()) return {};
  std::string expected;
  for (const int k : key_lengths) {
    if (k == length) return {};
    expected += (expected.empty() ? "" : " or ") + std::to_string(k);
  }
  return "has keys of " + std::to_string(length) + " bytes, expected " + expected;
}

std::string open_failure_reason(const std::string& folder, int error, int system_error) {
  switch (error) {
    case kCtreeErrNotClean: {
      // A run that writes a library holds its folder locked until the end.
      platform::PathLock probe;
      // Only a busy lock means a running writer; any other result, even a lock that failed for
      // another reason, falls through to the next message.
      if (probe.lock_folder(folder) == platform::LockResult::busy) return "the library is being written by a run now";
      return "it was not closed by the run that wrote it (that run was stopped before it finished)";
    }
    case kCtreeErrBadFormat: return "it is not a library file (or its header is damaged)";
    case kCtreeErrCorrupt: return "it is damaged (shorter than its header says)";
    // With no system error recorded, EIO stands in, because strerror(0) would describe success.
    case kCtreeErrOpen: return std::strerror(system_error ? system_error : EIO);
    default: return "store error " + std::to_string(error);
  }
}

StoreFailure classify_store_error(int error) {
  if (error == kCtreeErrSizeLimit) return StoreFailure::limit;
  if (error == kCtreeErrNoSpace || error == kCtreeErrIo) return StoreFailure::disk;
  return StoreFailure::other;
}

void report_library_write_error(int file) {
  // A key that the key thread could not add may surface on another index.
  if (const int failed = ctree_last_error_file(); failed >= 0) file = failed;
  // The store may have no path for this number, and the message then shows "?".
  const char* path = ctree_file_path(file);
  report_library_file_error(path ? path : "?", ctree_last_system_error());
}

void report_library_file_error(const std::string& path, int error_number) {
  // The fixed words take 33 bytes and the terminator 1, so a path of kMaxPath bytes still leaves
  // 126 for the reason; snprintf cuts anything longer.
  char text[platform::kMaxPath + 160];
  std::snprintf(text, sizeof text, "Could not write library file \"%s\": %s", path.c_str(),
                std::strerror(error_number ? error_number : EIO));
  show_error(text);
}

// Only a disk failure is reported here; the limit and other errors return silently. Since disk and
// other both return 0, the caller cannot tell them apart by the result.
int store_stop_result(int error, int file) {
  switch (classify_store_error(error)) {
    case StoreFailure::limit: return kLibraryLimitCode;
    case StoreFailure::disk: report_library_write_error(file); return 0;
    default: return 0;
  }
}

}  // namespace userlib
