// Shared inner state of the store: the on-disk header, the table of open
// files and the byte helpers the data-file, index and cache code use.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/store/ctree.h"

namespace store {

inline constexpr uint32_t kPageSize = 8192;
inline constexpr uint32_t kMagic = 0x5453564D;  // "MVST" read little-endian
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kKindData = 1;
inline constexpr uint32_t kKindIndex = 2;
// Bytes of the header that are stored and covered by its checksum.
inline constexpr uint32_t kHeaderBytes = 72;

// ---- little-endian byte helpers ----------------------------------------
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The header page's fields (page 0 of every file).
struct FileHeader {
  uint32_t kind = 0;
  uint32_t key_length = 0;  // index key length; data: fixed part length
  uint32_t key_type = 0;
  uint32_t duplicates = 0;
  uint32_t clean = 0;
  uint64_t entry_count = 0;  // live records or keys
  uint32_t root = 0;         // index: root page
  uint32_t page_count = 0;   // index: pages in the file, header page included
  uint32_t height = 0;       // index: levels, 1 when the root is a leaf
  uint32_t data_end = 0;     // data: end of the last record
  uint32_t last_record = 0;  // data: position of the last record, 0 when none
};

// One walk position of an index (the two cursor pairs).
struct Cursor {
  int state = 0;  // 0 not started, 1 at `key`, 2 past the end
  std::vector<uint8_t> key;
  uint32_t leaf = 0;   // page and slot of `key` while `stamp` is current
  uint32_t slot = 0;
  uint64_t stamp = 0;
};

struct Cache;

struct OpenFile {
  bool open = false;
  bool read_only = false;
  bool deferred_sync = false;  // inside the deferred-sync folder (ctree_set_deferred_sync_folder)
  int fd = -1;
  int number = -1;
  std::string path;
  FileHeader h;
  uint64_t stamp = 1;  // raised by every change of the tree
  Cursor cursor[2];
  std::vector<struct Frame*> resident;  // cached frame of each page, or null
  uint32_t rightmost_leaf = 0;  // last leaf of the index when known, else 0
  uint64_t reserved = 0;        // bytes of disk space the file is known to hold
  // First page from which the file on disk holds only zeros: pages from here
  // on were never written (space reserved ahead reads as zeros), so the
  // cache takes them without reading.
  uint32_t zero_from = 0;
  // Pages below this one were written behind the appends: of a data file,
  // or of an index whose keys arrive in order.
  uint32_t written_behind = 1;
  // Index: the leaf the last descent of an insert reached, with the
  // separators around it in its branches (a key in [low, high) descends to
  // it): keys that come near each other skip the descent. Only a split
  // moves separators, and a split forgets it (leaf 0).
  uint32_t insert_leaf = 0;
  uint32_t insert_slot = 0;  // where the last insert into it went
  bool insert_low_open = true, insert_high_open = true;
  std::vector<uint8_t> insert_low, insert_high;
  // Index: the last leaf that a key past every other filled, when the split
  // for it started a new last leaf (0 when none yet).
  uint32_t left_behind = 0;
  // The page cache that holds the file's pages: null for the main cache.
  Cache* cache = nullptr;
  // Index: keys added and deleted go to the key thread (key_queue.cpp),
  // which owns everything above this line but the header's fixed fields
  // until the store waits for it.
  bool deferred = false;
};

// The file table and the size limit (from ctree.cpp).
OpenFile* file_slot(int number);
uint32_t size_limit();
// The last error and errno are the calling thread's own.
void set_error(int code);
// Keeps the errno of a failed system call for ctree_last_system_error.
void set_system_error(int error_number);
int system_error();
// Marks the last error as met by the key thread on `file` (-1: none).
void set_error_file(int file);
// Adds a key as stored (see stored_key) to the index: the write-behind of
// keys in order, then the tree insert. Both threads call it.
int insert_key(OpenFile& f, const uint8_t* key, uint32_t position, int hint);
// The key calls: a plain add or delete fails on an equal key
// (kCtreeErrDuplicateKey) or a missing entry (kCtreeErrNotFound); "if
// absent" and "if present" take those as done.
enum class KeyOp : uint8_t { add, add_if_absent, remove, remove_if_present };
inline bool is_add(KeyOp op) { return op == KeyOp::add || op == KeyOp::add_if_absent; }
// Applies one key call to the index (a key as stored). Both threads call it.
int apply_key(OpenFile& f, KeyOp op, const uint8_t* key, uint32_t position, int hint);
// Makes sure the disk holds the file up to `end` bytes (rounded up to whole
// pages) before the file grows there, so that writing its cached pages later
// cannot fail for want of space: the file is extended with fallocate ahead of
// need, in steps (`step_ahead` false: only up to `end`). kCtreeErrNoSpace (errno
// kept) when the system refuses; nothing is changed then.
int reserve_space(OpenFile& f, uint64_t end, bool step_ahead = true);

// Of a file whose sync is deferred: has the system start writing the byte
// range to the disk (length 0: to the end of the file), on the store's
// writeback thread, and returns at once. Nothing for other files
// (writeback.cpp).
void start_writeback(const OpenFile& f, uint64_t offset, uint64_t length);
// Waits until the writeback thread has handed every request to the system.
void wait_for_writeback();

// Header page I/O (ctree.cpp).
int write_header(OpenFile& f);

// ---- page cache (page_cache.cpp) ---------------------------------------
struct Frame {
  uint8_t* data = nullptr;
  int file = -1;
  uint32_t page = 0;
  int pins = 0;
  bool dirty = false;
  bool referenced = false;
};

// Returns the pinned page, read from disk, or zero-filled when `fresh` (a
// page that is new to the file). Null on failure with *err set.
Frame* cache_fetch(OpenFile& f, uint32_t page, bool fresh, int* err);
inline void cache_unpin(Frame* fr) { --fr->pins; }
inline void cache_mark_dirty(Frame* fr) { fr->dirty = true; }
// Writes every dirty page of the file (in page order, one write per run of
// consecutive dirty pages).
int cache_flush_file(OpenFile& f);
// Writes the dirty pages of [first, end) of the file in runs and takes them
// out of the cache: a data file's pages that its appends have passed, an
// index's leaves that keys in order have left.
int cache_write_behind(OpenFile& f, uint32_t first, uint32_t end);
// Pages passed before the next write behind them: 256 KiB.
inline constexpr uint32_t kWriteBehindPages = 32;
// Forgets every page of the file without writing it.
void cache_drop_file(const OpenFile& f);
// The cache of the indexes whose keys key lane `lane` inserts.
Cache* cache_for_keys(int lane);
// Gives the cache of lane `lane` its share of the key budget, of `lanes`;
// only while that lane's thread does not run (its thread reads the budget).
void cache_share_keys_budget(int lane, int lanes);
// `bytes` in all: `keys_bytes` of them for the caches of the key lanes,
// shared evenly by `lanes`.
void cache_set_budget(size_t bytes, size_t keys_bytes, int lanes);
// Gives back the memory of frames that hold no page of an open file.
void cache_trim();

// Holds one pinned page for a scope.
class PageRef {
 public:
  PageRef() = default;
  explicit PageRef(Frame* fr) : fr_(fr) {}
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  PageRef(PageRef&& o) noexcept : fr_(o.fr_) { o.fr_ = nullptr; }
  PageRef& operator=(PageRef&& o) noexcept {
    if (this != &o) {
      reset();
      fr_ = o.fr_;
      o.fr_ = nullptr;
    }
    return *this;
  }
  ~PageRef() { reset(); }
  void reset() {
    if (fr_) cache_unpin(fr_);
    fr_ = nullptr;
  }
  explicit operator bool() const { return fr_ != nullptr; }
  uint8_t* data() const { return fr_->data; }
  uint32_t page() const { return fr_->page; }
  void dirty() const { cache_mark_dirty(fr_); }

 private:
  Frame* fr_ = nullptr;
};

// Byte-range access through the cache (data files).
int cache_read_bytes(OpenFile& f, uint64_t offset, void* dst, size_t length);
int cache_write_bytes(OpenFile& f, uint64_t offset, const void* src, size_t length);

// ---- the key thread (key_queue.cpp) -----------------------------------
// Lanes of the key thread: threads that each insert the keys of some of the
// deferred indexes, with a page cache of their own. A library of a million
// spectra takes most of its keys in NAME.INU, FORM.INU, REGISTRY.INU and
// MW.INU (and precmz.inu for MS/MS), deferred in turn with others between
// them: with four lanes none of them is behind the writer with a small
// cache each; with one or two the writer waits for them.
inline constexpr int kKeyLanes = 4;
inline constexpr int kMaxKeyLanes = 4;
// A key call on a deferred index: queued, or done here at once (after a
// wait) when the file could reach the size limit or when a plain add to an
// index without duplicates must return its refusal of an equal key. Returns
// 0 or the error (of this call, or a failure of the key thread surfacing),
// the error set.
int queue_key(OpenFile& f, KeyOp op, const uint8_t* key, uint32_t position, int hint);
// Waits until the key thread has applied every queued key and is idle;
// returns 0, or a failure of the key thread (for `f`, or one not yet
// reported on any deferred file), the error set. `f` null: no failure
// surfaces.
int queue_wait(OpenFile* f);
// Starts or stops deferring the keys of an index (see ctree_defer_keys).
int queue_defer(OpenFile& f, bool on);
// Called when a deferred file closes or is deleted (after queue_wait).
void queue_forget(OpenFile& f);
// Whether the last failure of the key thread on `f` makes it unfinished.
int queue_file_error(const OpenFile& f);
// Reads MORVADEL_KEY_THREAD (0 turns the key thread off) and
// MORVADEL_KEY_LANES (1 to 4 lanes, for tests and measurements), and resets
// the counters.
void queue_init();
uint64_t queue_waits();
// False when MORVADEL_KEY_THREAD=0 turned the key thread off.
bool queue_enabled();
// The lanes the key thread runs in.
int queue_lanes();

// ---- data files (data_file.cpp) ----------------------------------------
inline constexpr uint32_t kRecordHeaderBytes = 24;
void data_init_header(FileHeader& h);
int32_t data_new_record(OpenFile& f, int32_t length);
// A new record holding `bytes` (see ctree_add_var_record), with the CRC-32
// of the bytes when the caller has it (`body_crc` not null).
int32_t data_add_record(OpenFile& f, const void* bytes, int32_t length, int32_t* write_failed_at,
                        const uint32_t* body_crc = nullptr);
int data_write_record(OpenFile& f, int32_t position, const void* bytes, int32_t length);
int data_read_record(OpenFile& f, int32_t position, void* buffer, int32_t capacity);
int32_t data_record_length(OpenFile& f, int32_t position);
int data_release_record(OpenFile& f, int32_t position);
int data_check(OpenFile& f, char* why, size_t why_size);

// ---- index B+tree (index_tree.cpp) -------------------------------------
int tree_create(OpenFile& f);
// Whether inserts may skip the descent when the result is the same
// (ctree_set_insert_shortcuts).
void tree_set_insert_shortcuts(bool on);
int tree_insert(OpenFile& f, const uint8_t* key, uint32_t position);
int tree_delete(OpenFile& f, const uint8_t* key, uint32_t position);
// First entry whose key is >= key (> key when `strict`). Returns 1 with the
// entry's key and position, 0 when there is none, negative -error.
int tree_seek(OpenFile& f, const uint8_t* key, bool strict, uint8_t* key_out,
              uint32_t* position_out, uint32_t* leaf_out, uint32_t* slot_out);
// Entry after (leaf, slot): same result codes as tree_seek.
int tree_step(OpenFile& f, uint32_t leaf, uint32_t slot, uint8_t* key_out,
              uint32_t* position_out, uint32_t* leaf_out, uint32_t* slot_out);
// The walk's quick step: when the cursor's leaf is in the cache and holds a
// next slot, moves the cursor there and returns true with the entry.
bool tree_next_in_leaf(OpenFile& f, Cursor& c, uint8_t* key_out, uint32_t* position_out);
int tree_check(OpenFile& f, char* why, size_t why_size);

}  // namespace store
