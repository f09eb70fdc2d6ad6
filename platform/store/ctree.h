// The record-and-index store behind every user-library file: numbered data
// files (variable-length records addressed by a 32-bit position) and index
// files (fixed-length byte keys in a B+tree, each pointing to a position).
//
// One store serves the whole process; files are named by number, 0 to 41.
// Every call returns 0 for success unless its comment says otherwise; a
// failing call stores its error code, which ctree_last_error() returns until
// the next failure. Nothing here writes to the log or shows a message: the
// callers report.
//
// The file formats are described in docs/library-format.md.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- error codes -------------------------------------------------------
enum CtreeError : int {
  kCtreeOk = 0,
  kCtreeErrDuplicateKey = 2,    // equal key in an index without duplicates
  kCtreeErrNotFound = 3,        // key or record to delete is not there
  kCtreeErrBadFileNumber = 4,   // number outside 0-41, or no file open there
  kCtreeErrFileNumberInUse = 5,  // create/open on a number already open
  kCtreeErrNotInitialized = 6,  // ctree_init has not run
  kCtreeErrOpen = 12,           // the operating system refused open/create
  kCtreeErrNotClean = 13,       // file was not closed cleanly: not opened
  kCtreeErrBadFormat = 14,      // not a store file, or an unknown version
  kCtreeErrWrongKind = 15,      // record call on an index or key call on data
  kCtreeErrReadOnly = 16,       // write call on a file opened with mode 8
  kCtreeErrIo = 17,             // read, write, truncate or sync failed
  kCtreeErrBadPosition = 18,    // position that is not a live record / 1..2^31-1
  kCtreeErrBufferTooSmall = 19,  // read capacity below the record length
  kCtreeErrBadArgument = 20,    // key length, null pointer, record length...
  kCtreeErrCorrupt = 21,        // checksum or structure check failed
  kCtreeErrNoSpace = 22,        // the system refused to make the file larger (disk
                                // full, file size limit): nothing changed
  kCtreeErrNoMemory = 23,
  kCtreeErrKeyLength = 24,      // the caller's key buffer is not the index's key length
  kCtreeErrSizeLimit = 39,      // the file would pass 2^31 - 1 bytes
};

// Highest file number plus one.
inline constexpr int kCtreeMaxFiles = 42;
// Open modes the callers pass. Mode 8 opens read-only and never writes to the
// file; the other modes open for reading and writing.
inline constexpr int kCtreeModeReadOnly = 8;
// Largest key length an index accepts.
inline constexpr int kCtreeMaxKeyLength = 1024;

// ---- start-up and shut-down --------------------------------------------
// There is one process-wide instance; these three only keep the calls of the
// start-up code meaningful. ctree_get_instance returns 1 while an instance is
// registered and current, else 0.
int ctree_get_instance();
int ctree_register_instance();
int ctree_switch_instance(int instance);
// Sets up the file table (all numbers closed). The arguments are the buffer,
// file and sector counts of the start-up call; the page cache takes its own
// byte budget. Returns 0, or kCtreeErrBadArgument when `files` is above 42.
int ctree_init(int buffers, int files, int sectors);
// Flushes and closes every open file. Returns the first error met, else 0.
int ctree_close_all();
// Byte budget of the page cache shared by all open files: by default what
// reading needs; a writer of large files asks for more.
// `key_thread_bytes` of the budget go to the caches of the indexes whose
// keys the key thread inserts (see ctree_defer_keys), an even share for
// each lane in whole 2 MiB steps when a share is that large; with the
// thread turned off, none.
inline constexpr size_t kCtreeDefaultCacheBudget = size_t{4} << 20;
void ctree_set_cache_budget(size_t bytes, size_t key_thread_bytes = 0);
// Whether an insert may place a key without the descent from the root (a
// key past the last one, or next to the last insert) when the index ends the
// same; on unless turned off, for tests that compare the files both ways.
void ctree_set_insert_shortcuts(bool on);
// Gives back to the system the cache memory that holds no page of an open
// file (the pages of closed files have gone to their files).
void ctree_trim_cache();
// The size limit of every file: a record or page that would reach it is
// refused with kCtreeErrSizeLimit (2^31 - 1; tests lower it through the
// environment variable MORVADEL_STORE_SIZE_LIMIT, read by ctree_init).
uint32_t ctree_size_limit();
// Files created or opened for writing inside `folder` (a path without the
// trailing "/"; empty: none) are not synced when they are opened or closed:
// their pages and headers are written all the same, and the system is asked
// (from a thread of the store's own) to start writing the runs of pages
// written behind appends to the disk, so that the caller's own sync of the
// whole folder, before it relies on the files, finds less left to wait for.
// For a library built in a folder of its own that takes its name only once
// every file in it is synced. A closed file is held by no descriptor.
void ctree_set_deferred_sync_folder(const char* folder);

// ---- files -------------------------------------------------------------
// Creates a new data file (an existing file of that name is replaced) and
// leaves it open for writing under `file`. The fixed part length is stored in
// the header and returned by ctree_get_file_param(file, 1); it is not enforced.
int ctree_create_data_file(int file, const char* path, int fixed_length, int reserved, int mode);
// Creates a new index with keys of `key_length` bytes and leaves it open for
// writing. With duplicates = 1 the last 4 key bytes hold the record position
// (big-endian), so equal keys sort by position; key_length must then be at
// least 5... or 4 for an index of bare positions.
int ctree_create_index_file(int file, const char* path, int key_length, int key_type,
                            int duplicates, int reserved1, int reserved2, int mode);
// Opens an existing data or index file. A file whose clean flag is not set
// (a writer did not close it) is refused with kCtreeErrNotClean.
int ctree_open_file(int file, const char* path, int mode);
// Flushes, marks the file clean and closes it.
int ctree_close_file(int file, int reserved);
// Deletes an open file (closing it first, without flushing).
int ctree_delete_file(int file);
// Records (data file) or keys (index) held; -1 on failure.
int32_t ctree_count_entries(int file);
// Parameter 1: key length of an index, fixed part length of a data file;
// 2: key type; 3: duplicates flag; 4: file kind (1 data, 2 index). -1 on
// failure.
int32_t ctree_get_file_param(int file, int param);

// ---- the key thread ----------------------------------------------------
// Hands the key inserts and deletes of an index open for writing to the key
// thread (on = true), or takes them back (false). The key thread runs in
// lanes: worker threads that each own some of the deferred indexes (given
// to the lanes in turn) and a share of the key cache. ctree_add_key and
// ctree_delete_key on such an index check their arguments, queue the key and
// return; the index's lane applies its keys in the order they were asked
// for, so the file ends byte for byte as without the thread. Every other call on the index
// (finds, walks, counts, checks, close...), and every call on the cache,
// first waits until the thread has applied all that is queued. A key that
// could take the file to the size limit is added at once, after the wait,
// so that kCtreeErrSizeLimit is returned by its own call as without the
// thread.
//
// A key the thread could not apply (a full disk, a damaged index) stops
// that index: nothing more is applied to it, every later call on it fails
// with the error (its close too, leaving it not clean), and the next call on
// any deferred index returns the error once; ctree_last_error_file() then
// names the failed index.
//
// An index without duplicates may be deferred when its callers add with
// ctree_add_key_if_absent, to which an equal key already there is no
// failure; a plain ctree_add_key on it waits for the thread and adds at
// once, so that the refusal of an equal key is still that call's result.
// (Indexes with duplicates = 1 never refuse a key whose position is new to
// them.) The environment variable
// MORVADEL_KEY_THREAD=0 (read by ctree_init) makes this call do nothing;
// for tests, MORVADEL_KEY_THREAD_FAIL_AT=N makes the Nth key queued since
// ctree_init fail with an I/O error (EIO) when it is applied, and
// MORVADEL_KEY_LANES=N (1 to 4) sets the number of lanes.
int ctree_defer_keys(int file, bool on);
// Times a call waited for the key thread since ctree_init.
uint64_t ctree_key_thread_waits();

// ---- keys --------------------------------------------------------------
// Every call that reads or copies a key takes the size of the caller's key
// buffers, `key_size`: both `key` and `key_out` hold that many bytes. An index
// whose key length differs from it is refused with kCtreeErrKeyLength before
// any byte is read or copied, so a file of another key length (a damaged or
// foreign library) can never make a call run past the caller's buffer.
//
// Adds `key` pointing at `position` (1 to 0x7FFFFFFF, whatever it
// addresses). In an index with duplicates the last 4 bytes of the key are
// replaced by the position. `hint` 1 says keys arrive in ascending order;
// keys that arrive in order fill pages either way.
int ctree_add_key(int file, const void* key, int key_size, int32_t position, int hint);
// Removes the entry of `key` with `position` (in an index with duplicates the
// last 4 key bytes are taken from the position). kCtreeErrNotFound when no
// such entry exists.
int ctree_delete_key(int file, const void* key, int key_size, int32_t position);
// "Add if absent": as ctree_add_key, but an equal key already in the index
// is no failure (nothing is added, 0 is returned, no error is set). On a
// deferred index the key is queued like any other; the thread skips it
// when an equal key is there by then.
int ctree_add_key_if_absent(int file, const void* key, int key_size, int32_t position, int hint);
// "Delete if present": as ctree_delete_key, but when the index holds no
// entry of `key` with `position` (none, or the key's entry points at
// another position) nothing happens and 0 is returned. Takes back a key
// asked for with ctree_add_key_if_absent, whether it went in or not.
int ctree_delete_key_if_present(int file, const void* key, int key_size, int32_t position);
// Position of the entry whose key equals `key`, 0 when there is none (and on
// failure). In an index with duplicates the last 4 bytes are ignored and the
// first entry of the key (lowest position) is found.
int32_t ctree_find_key_equal(int file, const void* key, int key_size);
// Position of the first entry whose key is not below `key` (all key bytes
// compared), its key copied to key_out; 0 when there is none. Sets the
// position of the second cursor pair, so ctree_next_key2 continues from it.
int32_t ctree_find_key_ge(int file, const void* key, void* key_out, int key_size);
// Walks in key order: position of the first / next entry with its key copied
// to key_out, 0 at the end (and on failure: ctree_last_error then tells a
// damaged index from the end). Each pair keeps the last key it returned, so
// a next call stays right when keys were added or deleted in between. A next
// call before any first call starts at the beginning.
int32_t ctree_first_key(int file, void* key_out, int key_size);
int32_t ctree_next_key(int file, void* key_out, int key_size);
int32_t ctree_first_key2(int file, void* key_out, int key_size);
int32_t ctree_next_key2(int file, void* key_out, int key_size);

// ---- variable-length records -------------------------------------------
// Position of a new record of `length` bytes (read as zeros until written),
// 0 on failure; kCtreeErrSizeLimit when the record would end past the size
// limit, kCtreeErrNoSpace when the disk cannot hold it, the file then being
// unchanged.
//
// Disk space is reserved (fallocate) whenever a file grows, before anything
// of the file changes, so a full disk or a file size limit is met by the
// call that grows the file (a new record, a key that splits a page) and never
// later by the write-back of cached pages: a library whose last spectrum was
// refused that way is still written and closed whole.
int32_t ctree_new_var_record(int file, int32_t length);
// A new record of `length` bytes holding `bytes`: the file ends as after
// ctree_new_var_record and ctree_write_var_record of the same bytes, for the
// cost of one header and one checksum of the body. Returns its position, or
// 0 on failure, the file then holding no part of it. The failures of finding
// its space are those of ctree_new_var_record; when the space was found but
// the bytes could not be written (an I/O error, or no memory for a page of
// the cache: the failures of ctree_write_var_record) `write_failed_at` (may
// be null) gets the position the record would have had, else 0.
int32_t ctree_add_var_record(int file, const void* bytes, int32_t length, int32_t* write_failed_at = nullptr);
// The same with `body_crc`, the CRC-32 of the bytes (platform::crc32_ieee),
// made by the caller where the bytes were made (on another thread): the
// store does not compute it again, and keeps it as the record's checksum
// (a wrong one makes the record read as corrupt).
int32_t ctree_add_var_record_with_crc(int file, const void* bytes, int32_t length, uint32_t body_crc,
                                      int32_t* write_failed_at = nullptr);
// Writes `length` bytes (at most the record's allocated length) as the
// record's contents; the record's length becomes `length`.
int ctree_write_var_record(int file, int32_t position, const void* bytes, int32_t length);
// Copies the record into `buffer`; kCtreeErrBufferTooSmall when `capacity` is
// below its length, kCtreeErrCorrupt when its checksum does not match.
int ctree_read_var_record(int file, int32_t position, void* buffer, int32_t capacity);
// Length of the live record at `position`, 0 for anything else.
int32_t ctree_get_var_length(int file, int32_t position);
// Releases the record. Releasing the last record of the file shortens the
// file (and any released records before it), so its space is used again.
int ctree_release_var_record(int file, int32_t position);

// ---- errors ------------------------------------------------------------
// Error code of the last failed call (0 when none failed since the last clear).
int ctree_last_error();
void ctree_clear_error();
// The system's error number (errno) behind the last kCtreeErrIo,
// kCtreeErrNoSpace or kCtreeErrOpen, 0 when none; cleared with the error.
int ctree_last_system_error();
// The index whose queued key failed when the last error is that failure
// (returned by a call on it or on another deferred index), else -1.
int ctree_last_error_file();
// The path an open file was created or opened with, null when the number is
// not open.
const char* ctree_file_path(int file);

// ---- checks for tests and tools ----------------------------------------
// Walks the whole B+tree of an open index: keys strictly ascending within and
// across pages, each page's keys inside the bounds its parent gives, all
// leaves on one level, the leaf chain in key order, and the entry count equal
// to the header's. Returns 0, or kCtreeErrCorrupt with a description in
// `why` (may be null).
int ctree_check_index(int file, char* why, size_t why_size);
// Walks every record of an open data file: each header's checksum, state
// and lengths, the chain of "previous" links back from the last record, the
// data end, and the count of live records equal to the header's. Returns 0,
// or kCtreeErrCorrupt with a description in `why` (may be null).
int ctree_check_data(int file, char* why, size_t why_size);
