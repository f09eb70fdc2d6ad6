// The output user library as a set of numbered store files in one folder:
// starting and stopping the store, creating or reopening the set, closing it
// (deleting optional files left empty), reopening the main pair for the final
// indexing, and tidying the folder after a run. File layouts and key byte
// orders are described in docs/library-format.md ("The user library file set").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/option_words.h"

struct TextFile;

namespace userlib {

// Store file numbers of the output library.
enum LibraryFileNumber : int {
  kFileUserDbu = 0,
  kFileUserInu = 1,
  kFileFormInu = 4,
  kFileNameInu = 5,
  kFileMwInu = 6,
  kFileRegistryInu = 7,
  kFileAlnumnamInu = 13,
  kFileAlphanamInu = 14,
  kFileNamesortDbu = 15,
  kFileUsrstcrcInu = 18,
  kFileMztxtDbu = 19,
  kFileMztxtInu = 20,
  kFilePrecmzInu = 21,
  kFileMzbinDbu = 24,
  kFileMzbinInu = 25,
  kFilePrecmzbInu = 26,
  kFileMzbinprInu = 27,
  kFileExactmwInu = 29,
  kFileInchikeyInu = 30,
  kFileRidataDbu = 31,
  kFileRidataInu = 32,
  kFileEvalinfoDbu = 33,
  kFileEvalinfoInu = 34,
  kFileCpdidInu = 39,
  kFileCpdhashInu = 40,
  kFileSpecnoInu = 41,
};

// Option-word bits that choose the files of the set (core/option_words.h
// names them): word 0 kW0MinimalSet (reduced set), kW0Msms2008Compat (no
// exactmw.inu); word 1 kW1ArchiveLib (no mzbin files), kW1CompoundHash
// (cpdhash.inu).

// Mode bits of close_user_library.
enum CloseMode : int {
  kCloseKeepNameSortTemps = 1,   // the name-sort entries are kept (name_sort_spool.h), not dropped
  kCloseDeleteEmpty = 2,         // optional files left empty are deleted
  kCloseDeleteEmptyMzText = 4,   // with kCloseDeleteEmpty: an empty m/z text pair too
};

// Bits of the opened-logs mask of open_user_library.
enum OpenedLogs : int { kOpenedLogfile = 1, kOpenedTempLogfile = 2 };

enum class LibraryFileKind { data, index, text };

// One file of the set. For indexes `length` is the key length including the
// 4-byte record position that an index with duplicates appends; for data
// files the fixed part length. Text files (the edit logs) have number -1.
struct LibraryFileSpec {
  int number;
  const char* name;
  LibraryFileKind kind;
  int length;
  int key_type;
  int duplicates;
  int open_mode;
};

// The files that these words select, in the order they are created and opened.
std::vector<LibraryFileSpec> library_file_set(int four_byte_ids, const JobOptionWords* words);

// Starts the store for the process: registers and switches to its instance
// when none is current, then sets up its file table. Returns 1, or 0 after
// "Insufficient free RAM to run program.  Remove memory resident programs".
int start_database();
// Closes every open store file and leaves the instance.
void stop_database();

// Creates (reopen 0) or reopens (reopen 1) the file set in `folder` ("/" or
// "\" separated, with or without its final separator). When reopening, every
// fixed name is found without regard to letter case. `logfile` and
// `temp_logfile` (null when not wanted) receive the edit-log streams of a
// full set; `opened_logs` (may be null) receives their kOpenedLogs bits.
// Returns 1, or 0 after its messages; the files opened before the failing one
// stay open for close_user_library(0, ...), and no other open store file is
// touched.
int open_user_library(const char* folder, int four_byte_ids, int reopen, const JobOptionWords* words,
                      TextFile** logfile, TextFile** temp_logfile, int* opened_logs);
// Closes the files that open_user_library opened (CloseMode bits), deleting
// empty optional files as the mode says, and closes the two edit-log streams
// (setting them to null). Returns 1, or 0 when a file could not be written
// while closing (reported: "Could not write library file "PATH": REASON").
int close_user_library(int mode, const JobOptionWords* words, TextFile** logfile, TextFile** temp_logfile);

// Final indexing: USER.DBU and USER.INU (and with `with_mztext` the m/z text
// pair) opened read-only, each checked for its kind and key length (the
// indexing only reads them, so a run stopped while it indexes leaves them
// closed and readable). Returns 1; 0 when USER.DBU or USER.INU fails
// (nothing of the call stays open); 2 when the m/z text pair fails (the main
// pair stays open).
int reopen_library_for_indexing(const char* folder, int with_mztext);
// Closes the main pair and, with `with_mztext`, deletes the m/z text pair when
// its index is empty, else closes it. Returns 1, or 0 after reporting a file
// that could not be written while closing.
int close_library_after_indexing(int with_mztext);

// True for a name (any letter case) that the program writes into a user
// library folder: the files of the set (whatever the option words choose),
// the peak and loss indexes, the structure files, the ID list, the edit logs
// and the temporary files of a run.
bool is_library_file_name(std::string_view name);
// True when `folder` holds a user library: USER.DBU and USER.INU (in any
// letter case) as regular files.
bool holds_user_library(const std::string& folder);

// Deletes the peak and loss index files and Peak_Tmp.idx of `folder`; returns
// the number of files deleted.
int delete_peak_index_files(const char* folder);

// After a run with a library output: removes the structure files when they
// hold nothing (result 1, else 0), the temporary edit log, and the whole
// library when its ID index is empty or unreadable (result 3).
int tidy_output_library(const char* folder);

}  // namespace userlib
