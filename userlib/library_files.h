// File helpers of a user library folder: database files created, closed and
// reopened in one step, text files opened the same way, fixed names found and
// deleted without regard to letter case, and files that this process holds
// open kept from deletion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TextFile;

namespace userlib {

// Linux has no "not content-indexed" attribute: returns 1 when the file's
// attributes can be read (the file exists), 0 when they cannot.
int set_not_content_indexed(const char* path);
// True for an existing regular file (not a folder).
bool is_regular_file(const char* path);

// Create the data file (index) under `file`, close it, mark it and open it
// again with `mode`. Returns 0 or the first store error met; on failure the
// number is left closed.
int create_data_file(int file, const char* path, int length, int mode);
int create_index_file(int key, const char* path, int key_length, int key_type, int duplicates, int mode);

// Opens an existing regular file with the stdio-like `mode` ("r+b", "w+b",
// "w"...); a file that does not exist is first created with `mode` and
// closed, then opened again. Null when the file cannot be created or opened.
TextFile* open_file_not_indexed(const char* path, const char* mode);


// The path of `name` inside `folder`: the existing entry whose name equals it
// without regard to letter case (the exact spelling first), else the folder
// joined with `name` as written. Empty when the joined path would be longer
// than the program accepts.
std::string library_file_path(std::string_view folder, std::string_view name);

// Deletes, inside `folder`, every regular file whose name equals one of
// `names` without regard to letter case, except files this process holds
// open. Returns the number of files deleted; *held (when given) receives the
// number of matching files left because they are open.
int delete_names_nocase(std::string_view folder, const std::vector<std::string_view>& names,
                        int* held = nullptr);

// What is wrong with the open store file `file` for a caller that reads it
// as an index (`index`) with keys of one of `key_lengths` bytes, or as a
// data file: empty when nothing, else the text that follows the file's name,
// "has keys of N bytes, expected M" or "is not an index file". A file of a
// library read from another source may be any store file under the name.
std::string store_file_problem(int file, bool index, const std::vector<int>& key_lengths = {});

// Why a library file that is there could not be opened, from the store's
// error of the failed open: "it was not closed by the run that wrote it
// (that run was stopped before it finished)" or, while a run holds the
// folder, "the library is being written by a run now"; "it is damaged",
// "it is not a library file", or the system's reason.
std::string open_failure_reason(const std::string& folder, int error, int system_error);

// What a failed store call means for the spectrum being stored.
enum class StoreFailure {
  limit,  // the file reached the store's size limit: a new output part
  disk,   // a full disk or an I/O error: the input stops
  other,  // anything else (a duplicate key...): the caller's own message
};
StoreFailure classify_store_error(int error);
// "Could not write library file "PATH": REASON" through the error path, with
// the path of store file `file` and the system's reason of the last failure.
void report_library_write_error(int file);
// The same message for the file at `path` and the system's error number.
void report_library_file_error(const std::string& path, int error_number);
// For a failed call whose error `error` the caller has reported as its step
// requires: kLibraryLimitCode at the size limit, else 0 (a stop), after
// report_library_write_error for a disk failure.
int store_stop_result(int error, int file);

}  // namespace userlib
