// The ctree_* calls: the table of numbered files, the header page, opening,
// closing and the clean flag, and the dispatch to data files and indexes.
#include "platform/store/ctree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/crc32.h"
#include "platform/paths.h"
#include "platform/store/store_internal.h"

namespace store {
namespace {

struct Store {
  bool initialized = false;
  bool instance = false;
  uint32_t limit = 0x7FFFFFFFu;
  std::string deferred_sync_folder;  // with its trailing "/"; empty: every file is synced
  OpenFile files[kCtreeMaxFiles];
};

Store& st() {
  static Store s;
  return s;
}

// The error state of the calling thread: the key thread's failures reach
// the caller through the queue, never through these.
thread_local int t_last_error = 0;
thread_local int t_system_error = 0;  // errno behind the last I/O, space or open error
thread_local int t_error_file = -1;   // file of a key thread's failure

// The header page's layout (little-endian):
//   0 magic  4 version  8 kind  12 page size  16 key length / fixed length
//  20 key type  24 duplicates  28 clean flag  32 u64 entry count  40 root
//  44 page count  48 height  52 data end  56 last record  60, 64 zero
//  68 CRC-32 of bytes 0-67
void encode_header(const FileHeader& h, uint8_t* b) {
  std::memset(b, 0, kHeaderBytes);
  put32(b, kMagic);
  put32(b + 4, kVersion);
  put32(b + 8, h.kind);
  put32(b + 12, kPageSize);
  put32(b + 16, h.key_length);
  put32(b + 20, h.key_type);
  put32(b + 24, h.duplicates);
  put32(b + 28, h.clean);
  put64(b + 32, h.entry_count);
  put32(b + 40, h.root);
  put32(b + 44, h.page_count);
  put32(b + 48, h.height);
  put32(b + 52, h.data_end);
  put32(b + 56, h.last_record);
  put32(b + 68, platform::crc32_ieee(b, 68));
}

int decode_header(const uint8_t* b, FileHeader* h) {
  if (get32(b) != kMagic || get32(b + 4) != kVersion || get32(b + 12) != kPageSize ||
      get32(b + 68) != platform::crc32_ieee(b, 68))
    return kCtreeErrBadFormat;
  h->kind = get32(b + 8);
  h->key_length = get32(b + 16);
  h->key_type = get32(b + 20);
  h->duplicates = get32(b + 24);
  h->clean = get32(b + 28);
  h->entry_count = get64(b + 32);
  h->root = get32(b + 40);
  h->page_count = get32(b + 44);
  h->height = get32(b + 48);
  h->data_end = get32(b + 52);
  h->last_record = get32(b + 56);
  if (h->kind == kKindIndex) {
    if (h->key_length < 1 || h->key_length > kCtreeMaxKeyLength || (h->duplicates && h->key_length < 4) ||
        h->root == 0 || h->root >= h->page_count || h->height == 0)
      return kCtreeErrBadFormat;
  } else if (h->kind == kKindData) {
    if (h->data_end < kPageSize || h->last_record >= h->data_end) return kCtreeErrBadFormat;
  } else {
    return kCtreeErrBadFormat;
  }
  return kCtreeOk;
}

int fail(int code) {
  t_last_error = code;
  t_error_file = -1;
  return code;
}

// Syncs the file's data to the disk; nothing for a file whose sync is
// deferred (its pages are on their way: start_writeback).
int sync_file(const OpenFile& f) {
  if (f.deferred_sync) return kCtreeOk;
  if (fdatasync(f.fd) == 0) return kCtreeOk;
  set_system_error(errno);
  return kCtreeErrIo;
}

bool in_deferred_sync_folder(const std::string& path) {
  const std::string& folder = st().deferred_sync_folder;
  return !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

// Disk space is reserved in steps of at least this many bytes (or an eighth
// of what the file holds), so that growing a file costs few system calls.
constexpr uint64_t kReserveStep = uint64_t{256} * 1024;

uint64_t whole_pages(uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize * kPageSize; }

// posix_fallocate over [from, to): 0 or the system's error number.
int allocate_range(int fd, uint64_t from, uint64_t to) {
  int rc;
  do {
    rc = posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
  } while (rc == EINTR);
  return rc;
}

// The open file of `number` or null (error set). A deferred index is
// handed over once the key thread has applied its keys (unless `wait` is
// false: the key calls queue behind them); a failure of the key thread
// makes the call fail.
OpenFile* open_file_of(int number, bool wait = true) {
  Store& s = st();
  if (!s.initialized) {
    fail(kCtreeErrNotInitialized);
    return nullptr;
  }
  if (number < 0 || number >= kCtreeMaxFiles || !s.files[number].open) {
    fail(kCtreeErrBadFileNumber);
    return nullptr;
  }
  OpenFile* f = &s.files[number];
  if (wait && f->deferred && queue_wait(f) != kCtreeOk) return nullptr;
  return f;
}

OpenFile* index_of(int number, bool wait = true) {
  OpenFile* f = open_file_of(number, wait);
  if (f && f->h.kind != kKindIndex) {
    fail(kCtreeErrWrongKind);
    return nullptr;
  }
  return f;
}

// The index of `number` when the caller's key buffers hold exactly its key
// length, else null (error set): nothing is read from or copied into a
// buffer of another size.
OpenFile* index_for_key(int number, int key_size, bool wait = true) {
  OpenFile* f = index_of(number, wait);
  if (f && (key_size <= 0 || static_cast<uint32_t>(key_size) != f->h.key_length)) {
    fail(kCtreeErrKeyLength);
    return nullptr;
  }
  return f;
}

OpenFile* data_of(int number) {
  OpenFile* f = open_file_of(number);
  if (f && f->h.kind != kKindData) {
    fail(kCtreeErrWrongKind);
    return nullptr;
  }
  return f;
}

OpenFile* writable(OpenFile* f) {
  if (f && f->read_only) {
    fail(kCtreeErrReadOnly);
    return nullptr;
  }
  return f;
}

// A number free for a new file (error set when not).
bool number_free(int number) {
  Store& s = st();
  if (!s.initialized) return fail(kCtreeErrNotInitialized), false;
  if (number < 0 || number >= kCtreeMaxFiles) return fail(kCtreeErrBadFileNumber), false;
  if (s.files[number].open) return fail(kCtreeErrFileNumberInUse), false;
  return true;
}

void forget(OpenFile& f) {
  cache_drop_file(f);
  if (f.deferred) queue_forget(f);
  // No copy of the descriptor outlives the file's close.
  if (f.deferred_sync) wait_for_writeback();
  if (f.fd >= 0) close(f.fd);
  const int number = f.number;
  f = OpenFile();
  f.number = number;
}

int create_file(int number, const char* path, const FileHeader& h) {
  if (!number_free(number)) return t_last_error;
  if (!path || !*path) return fail(kCtreeErrBadArgument);
  OpenFile& f = st().files[number];
  f.path = platform::to_slashes(path);
  f.fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f.fd < 0) {
    set_system_error(errno);
    f.path.clear();
    return fail(kCtreeErrOpen);
  }
  f.open = true;
  f.read_only = false;
  f.deferred_sync = in_deferred_sync_folder(f.path);
  f.number = number;
  f.h = h;
  f.h.clean = 0;
  f.reserved = 0;
  // The header page (and an index's root page) are on disk from the start;
  // no more: a file closed as soon as it is made (as the library's files
  // are) then has nothing to give back.
  int rc = reserve_space(f, h.kind == kKindIndex ? 2 * kPageSize : kPageSize, false);
  if (rc == kCtreeOk && h.kind == kKindIndex) rc = tree_create(f);
  if (rc == kCtreeOk) rc = write_header(f);
  if (rc != kCtreeOk) {
    forget(f);
    return fail(rc);
  }
  return kCtreeOk;
}

int32_t walk_result(OpenFile& f, Cursor& c, int rc, const uint8_t* key, uint32_t position, uint32_t leaf,
                    uint32_t slot, void* key_out) {
  if (rc < 0) {
    fail(-rc);
    return 0;
  }
  if (rc == 0) {
    c.state = 2;
    return 0;
  }
  c.state = 1;
  c.key.assign(key, key + f.h.key_length);
  c.leaf = leaf;
  c.slot = slot;
  c.stamp = f.stamp;
  if (key_out) std::memcpy(key_out, key, f.h.key_length);
  return static_cast<int32_t>(position);
}

int32_t first_key(int number, int which, void* key_out, int key_size) {
  OpenFile* f = index_for_key(number, key_size);
  if (!f) return 0;
  uint8_t zero[kCtreeMaxKeyLength] = {}, key[kCtreeMaxKeyLength];
  uint32_t position = 0, leaf = 0, slot = 0;
  int rc = tree_seek(*f, zero, false, key, &position, &leaf, &slot);
  return walk_result(*f, f->cursor[which], rc, key, position, leaf, slot, key_out);
}

int32_t next_key(int number, int which, void* key_out, int key_size) {
  OpenFile* f = index_for_key(number, key_size);
  if (!f) return 0;
  Cursor& c = f->cursor[which];
  if (c.state == 0) return first_key(number, which, key_out, key_size);
  if (c.state == 2) return 0;
  uint32_t next_position = 0;
  if (c.stamp == f->stamp && tree_next_in_leaf(*f, c, static_cast<uint8_t*>(key_out), &next_position))
    return static_cast<int32_t>(next_position);
  uint8_t key[kCtreeMaxKeyLength];
  uint32_t position = 0, leaf = 0, slot = 0;
  int rc;
  if (c.stamp == f->stamp)  // nothing changed: step from the remembered slot
    rc = tree_step(*f, c.leaf, c.slot, key, &position, &leaf, &slot);
  else
    rc = tree_seek(*f, c.key.data(), true, key, &position, &leaf, &slot);
  return walk_result(*f, c, rc, key, position, leaf, slot, key_out);
}

// The key as stored: in an index with duplicates its last 4 bytes become the
// position, big-endian. `out` holds kCtreeMaxKeyLength bytes.
const uint8_t* stored_key(const OpenFile& f, const void* key, uint32_t position, uint8_t* out) {
  if (!f.h.duplicates) return static_cast<const uint8_t*>(key);
  std::memcpy(out, key, f.h.key_length);
  put_be32(out + f.h.key_length - 4, position);
  return out;
}

}  // namespace

OpenFile* file_slot(int number) {
  if (number < 0 || number >= kCtreeMaxFiles) return nullptr;
  return &st().files[number];
}

uint32_t size_limit() { return st().limit; }

void set_error(int code) {
  t_last_error = code;
  t_error_file = -1;
}

void set_system_error(int error_number) { t_system_error = error_number; }

int system_error() { return t_system_error; }

void set_error_file(int file) { t_error_file = file; }

int insert_key(OpenFile& f, const uint8_t* key, uint32_t position, int hint) {
  // Keys said to arrive in order do not go back to a leaf they filled: the
  // leaves behind the last one are written in runs and leave the cache (one
  // needed again is read back). Done before the key changes anything.
  if (hint == 1 && f.left_behind >= f.written_behind + kWriteBehindPages) {
    if (int rc = cache_write_behind(f, f.written_behind, f.left_behind + 1); rc != kCtreeOk) return rc;
    f.written_behind = f.left_behind + 1;
  }
  return tree_insert(f, key, position);
}

int apply_key(OpenFile& f, KeyOp op, const uint8_t* key, uint32_t position, int hint) {
  int rc;
  if (is_add(op)) {
    rc = insert_key(f, key, position, hint);
    if (rc == kCtreeErrDuplicateKey && op == KeyOp::add_if_absent) rc = kCtreeOk;
  } else {
    rc = tree_delete(f, key, position);
    if (rc == kCtreeErrNotFound && op == KeyOp::remove_if_present) rc = kCtreeOk;
  }
  return rc;
}


int reserve_space(OpenFile& f, uint64_t end, bool step_ahead) {
  const uint64_t need = whole_pages(end);
  if (need <= f.reserved) return kCtreeOk;
  // Ahead of need, but never past the last page the size limit allows.
  uint64_t ahead = step_ahead ? whole_pages(f.reserved + std::max<uint64_t>(kReserveStep, f.reserved / 8)) : need;
  ahead = std::min<uint64_t>(ahead, whole_pages(size_limit()));
  ahead = std::max(ahead, need);
  int rc = allocate_range(f.fd, f.reserved, ahead);
  // Room for what is needed now may be left when the step is not.
  if (rc != 0 && ahead > need) {
    ahead = need;
    rc = allocate_range(f.fd, f.reserved, need);
  }
  if (rc != 0) {
    set_system_error(rc);
    return kCtreeErrNoSpace;
  }
  f.reserved = ahead;
  return kCtreeOk;
}

int write_header(OpenFile& f) {
  uint8_t b[kHeaderBytes];
  encode_header(f.h, b);
  const ssize_t n = pwrite(f.fd, b, sizeof b, 0);
  if (n != static_cast<ssize_t>(sizeof b)) {
    set_system_error(n < 0 ? errno : ENOSPC);
    return kCtreeErrIo;
  }
  f.zero_from = std::max<uint32_t>(f.zero_from, 1);
  return kCtreeOk;
}

}  // namespace store

using namespace store;

// ---- start-up and shut-down --------------------------------------------
int ctree_get_instance() { return st().instance ? 1 : 0; }
int ctree_register_instance() { return kCtreeOk; }
int ctree_switch_instance(int instance) {
  st().instance = instance != 0;
  return kCtreeOk;
}

int ctree_init(int /*buffers*/, int files, int /*sectors*/) {
  Store& s = st();
  if (files > kCtreeMaxFiles) return fail(kCtreeErrBadArgument);
  if (s.initialized) ctree_close_all();
  for (int i = 0; i < kCtreeMaxFiles; ++i) {
    s.files[i] = OpenFile();
    s.files[i].number = i;
  }
  // Tests lower the size limit so that its paths run on small files.
  s.limit = 0x7FFFFFFFu;
  if (const char* env = std::getenv("MORVADEL_STORE_SIZE_LIMIT")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 0);
    if (end != env && v > 2 * kPageSize && v < s.limit) s.limit = static_cast<uint32_t>(v);
  }
  queue_init();
  s.initialized = true;
  t_last_error = 0;
  t_error_file = -1;
  return kCtreeOk;
}

int ctree_close_all() {
  Store& s = st();
  int first = kCtreeOk;
  if (!s.initialized) return first;
  for (int i = 0; i < kCtreeMaxFiles; ++i) {
    if (!s.files[i].open) continue;
    int rc = ctree_close_file(i, 0);
    if (rc != kCtreeOk && first == kCtreeOk) first = rc;
  }
  cache_trim();
  return first;
}

void ctree_set_insert_shortcuts(bool on) {
  queue_wait(nullptr);
  tree_set_insert_shortcuts(on);
}

void ctree_set_cache_budget(size_t bytes, size_t key_thread_bytes) {
  queue_wait(nullptr);
  // Without the key thread the main cache has the whole budget.
  cache_set_budget(bytes, queue_enabled() ? key_thread_bytes : 0, queue_lanes());
}

void ctree_trim_cache() {
  queue_wait(nullptr);
  cache_trim();
}

int ctree_defer_keys(int file, bool on) {
  OpenFile* f = writable(index_of(file));
  if (!f) return t_last_error;
  const int rc = queue_defer(*f, on);
  return rc == kCtreeOk ? rc : fail(rc);
}

uint64_t ctree_key_thread_waits() { return queue_waits(); }

void ctree_set_deferred_sync_folder(const char* folder) {
  // Requests for the files of the folder before are done with first.
  wait_for_writeback();
  std::string& kept = st().deferred_sync_folder;
  kept = folder && *folder ? platform::to_slashes(folder) : std::string();
  if (!kept.empty() && kept.back() != '/') kept += '/';
}

uint32_t ctree_size_limit() { return size_limit(); }

// ---- files -------------------------------------------------------------
int ctree_create_data_file(int file, const char* path, int fixed_length, int /*reserved*/, int /*mode*/) {
  if (fixed_length < 0) return fail(kCtreeErrBadArgument);
  FileHeader h;
  data_init_header(h);
  h.key_length = static_cast<uint32_t>(fixed_length);
  return create_file(file, path, h);
}

int ctree_create_index_file(int file, const char* path, int key_length, int key_type, int duplicates,
                            int /*reserved1*/, int /*reserved2*/, int /*mode*/) {
  if (key_length < 1 || key_length > kCtreeMaxKeyLength || (duplicates && key_length < 4) || key_type < 0)
    return fail(kCtreeErrBadArgument);
  FileHeader h;
  h.kind = kKindIndex;
  h.key_length = static_cast<uint32_t>(key_length);
  h.key_type = static_cast<uint32_t>(key_type);
  h.duplicates = duplicates ? 1 : 0;
  return create_file(file, path, h);
}

int ctree_open_file(int file, const char* path, int mode) {
  if (!number_free(file)) return t_last_error;
  if (!path || !*path) return fail(kCtreeErrBadArgument);
  OpenFile& f = st().files[file];
  const bool read_only = mode == kCtreeModeReadOnly;
  const std::string p = platform::to_slashes(path);
  const int fd = ::open(p.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    set_system_error(errno);
    return fail(kCtreeErrOpen);
  }
  uint8_t b[kHeaderBytes];
  FileHeader h;
  int rc = pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) ? decode_header(b, &h) : kCtreeErrBadFormat;
  if (rc == kCtreeOk && h.clean != 1) rc = kCtreeErrNotClean;
  uint64_t file_size = 0;
  if (rc == kCtreeOk) {
    struct stat sb;
    const uint64_t need = h.kind == kKindIndex ? static_cast<uint64_t>(h.page_count) * kPageSize : h.data_end;
    if (fstat(fd, &sb) != 0 || static_cast<uint64_t>(sb.st_size) < need) rc = kCtreeErrCorrupt;
    else file_size = static_cast<uint64_t>(sb.st_size);
  }
  if (rc != kCtreeOk) {
    close(fd);
    return fail(rc);
  }
  f.open = true;
  f.read_only = read_only;
  f.fd = fd;
  f.number = file;
  f.path = p;
  f.deferred_sync = !read_only && in_deferred_sync_folder(f.path);
  f.h = h;
  // A data file ends inside its last page, which is written back whole: its
  // rest is reserved before anything changes.
  f.reserved = file_size / kPageSize * kPageSize;
  f.zero_from = static_cast<uint32_t>((file_size + kPageSize - 1) / kPageSize);
  f.written_behind = h.kind == kKindData ? h.data_end / kPageSize : h.page_count;
  if (!read_only) {
    rc = reserve_space(f, file_size);
    // From here until an orderly close the file counts as not clean.
    f.h.clean = 0;
    if (rc == kCtreeOk) rc = write_header(f);
    if (rc == kCtreeOk) rc = sync_file(f);
    if (rc != kCtreeOk) {
      forget(f);
      return fail(rc);
    }
  }
  return kCtreeOk;
}

int ctree_close_file(int file, int /*reserved*/) {
  OpenFile* f = open_file_of(file, false);
  if (!f) return t_last_error;
  int rc = kCtreeOk;
  // An index whose queued keys failed is left unfinished (not clean); the
  // failure of another index is met by that index's own calls.
  if (f->deferred) {
    queue_wait(nullptr);
    rc = queue_file_error(*f);
  }
  if (rc != kCtreeOk) {
    const int system = t_system_error;
    forget(*f);
    t_system_error = system;
    set_error_file(file);
    return rc;
  }
  if (!f->read_only) {
    rc = cache_flush_file(*f);
    const uint64_t size = f->h.kind == kKindIndex ? static_cast<uint64_t>(f->h.page_count) * kPageSize : f->h.data_end;
    // Space reserved ahead and not used goes (a file already at its size
    // is left alone: giving back nothing still costs the file system).
    struct stat st {};
    const bool at_size = fstat(f->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
    if (rc == kCtreeOk && !at_size && ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      set_system_error(errno);
      rc = kCtreeErrIo;
    }
    if (rc == kCtreeOk) rc = sync_file(*f);
    if (rc == kCtreeOk) {
      f->h.clean = 1;
      rc = write_header(*f);
    }
  }
  forget(*f);
  if (rc != kCtreeOk) fail(rc);
  return rc;
}

int ctree_delete_file(int file) {
  OpenFile* f = open_file_of(file, false);
  if (!f) return t_last_error;
  if (f->deferred) queue_wait(nullptr);
  const std::string path = f->path;
  forget(*f);
  if (unlink(path.c_str()) != 0) return fail(kCtreeErrIo);
  return kCtreeOk;
}

int32_t ctree_count_entries(int file) {
  OpenFile* f = open_file_of(file);
  if (!f) return -1;
  return static_cast<int32_t>(f->h.entry_count);
}

int32_t ctree_get_file_param(int file, int param) {
  // The parameters are fixed when the file is made: no wait for the key
  // thread, which never changes them.
  OpenFile* f = open_file_of(file, false);
  if (!f) return -1;
  switch (param) {
    case 1: return static_cast<int32_t>(f->h.key_length);
    case 2: return static_cast<int32_t>(f->h.key_type);
    case 3: return static_cast<int32_t>(f->h.duplicates);
    case 4: return static_cast<int32_t>(f->h.kind);
    default: fail(kCtreeErrBadArgument); return -1;
  }
}

// ---- keys --------------------------------------------------------------
namespace {

int key_call(int file, KeyOp op, const void* key, int key_size, int32_t position, int hint) {
  OpenFile* f = writable(index_for_key(file, key_size, false));
  if (!f) return t_last_error;
  if (!key) return fail(kCtreeErrBadArgument);
  if (position <= 0) {
    if (is_add(op)) return fail(kCtreeErrBadPosition);
    // No entry points there.
    return op == KeyOp::remove_if_present ? kCtreeOk : fail(kCtreeErrNotFound);
  }
  uint8_t buf[kCtreeMaxKeyLength];
  const uint8_t* k = stored_key(*f, key, static_cast<uint32_t>(position), buf);
  if (f->deferred) return queue_key(*f, op, k, static_cast<uint32_t>(position), hint);
  const int rc = apply_key(*f, op, k, static_cast<uint32_t>(position), hint);
  return rc == kCtreeOk ? rc : fail(rc);
}

}  // namespace

int ctree_add_key(int file, const void* key, int key_size, int32_t position, int hint) {
  return key_call(file, KeyOp::add, key, key_size, position, hint);
}

int ctree_add_key_if_absent(int file, const void* key, int key_size, int32_t position, int hint) {
  return key_call(file, KeyOp::add_if_absent, key, key_size, position, hint);
}

int ctree_delete_key(int file, const void* key, int key_size, int32_t position) {
  return key_call(file, KeyOp::remove, key, key_size, position, 0);
}

int ctree_delete_key_if_present(int file, const void* key, int key_size, int32_t position) {
  return key_call(file, KeyOp::remove_if_present, key, key_size, position, 0);
}

int32_t ctree_find_key_equal(int file, const void* key, int key_size) {
  OpenFile* f = index_for_key(file, key_size);
  if (!f) return 0;
  if (!key) return fail(kCtreeErrBadArgument), 0;
  const uint32_t klen = f->h.key_length;
  const uint32_t compared = f->h.duplicates ? klen - 4 : klen;
  uint8_t k[kCtreeMaxKeyLength], found[kCtreeMaxKeyLength];
  std::memcpy(k, key, klen);
  if (f->h.duplicates) std::memset(k + compared, 0, 4);
  uint32_t position = 0;
  const int rc = tree_seek(*f, k, false, found, &position, nullptr, nullptr);
  if (rc < 0) return fail(-rc), 0;
  if (rc == 0 || std::memcmp(found, k, compared) != 0) return 0;
  return static_cast<int32_t>(position);
}

int32_t ctree_find_key_ge(int file, const void* key, void* key_out, int key_size) {
  OpenFile* f = index_for_key(file, key_size);
  if (!f) return 0;
  if (!key) return fail(kCtreeErrBadArgument), 0;
  uint8_t found[kCtreeMaxKeyLength];
  uint32_t position = 0, leaf = 0, slot = 0;
  const int rc = tree_seek(*f, static_cast<const uint8_t*>(key), false, found, &position, &leaf, &slot);
  return walk_result(*f, f->cursor[1], rc, found, position, leaf, slot, key_out);
}

int32_t ctree_first_key(int file, void* key_out, int key_size) { return first_key(file, 0, key_out, key_size); }
int32_t ctree_next_key(int file, void* key_out, int key_size) { return next_key(file, 0, key_out, key_size); }
int32_t ctree_first_key2(int file, void* key_out, int key_size) { return first_key(file, 1, key_out, key_size); }
int32_t ctree_next_key2(int file, void* key_out, int key_size) { return next_key(file, 1, key_out, key_size); }

// ---- variable-length records -------------------------------------------
int32_t ctree_new_var_record(int file, int32_t length) {
  OpenFile* f = writable(data_of(file));
  if (!f) return 0;
  return data_new_record(*f, length);
}

namespace {

int32_t add_var_record(int file, const void* bytes, int32_t length, const uint32_t* body_crc,
                       int32_t* write_failed_at) {
  if (write_failed_at) *write_failed_at = 0;
  OpenFile* f = writable(data_of(file));
  if (!f) return 0;
  return data_add_record(*f, bytes, length, write_failed_at, body_crc);
}

}  // namespace

int32_t ctree_add_var_record(int file, const void* bytes, int32_t length, int32_t* write_failed_at) {
  return add_var_record(file, bytes, length, nullptr, write_failed_at);
}

int32_t ctree_add_var_record_with_crc(int file, const void* bytes, int32_t length, uint32_t body_crc,
                                      int32_t* write_failed_at) {
  return add_var_record(file, bytes, length, &body_crc, write_failed_at);
}

int ctree_write_var_record(int file, int32_t position, const void* bytes, int32_t length) {
  OpenFile* f = writable(data_of(file));
  if (!f) return t_last_error;
  return data_write_record(*f, position, bytes, length);
}

int ctree_read_var_record(int file, int32_t position, void* buffer, int32_t capacity) {
  OpenFile* f = data_of(file);
  if (!f) return t_last_error;
  return data_read_record(*f, position, buffer, capacity);
}

int32_t ctree_get_var_length(int file, int32_t position) {
  OpenFile* f = data_of(file);
  if (!f) return 0;
  return data_record_length(*f, position);
}

int ctree_release_var_record(int file, int32_t position) {
  OpenFile* f = writable(data_of(file));
  if (!f) return t_last_error;
  return data_release_record(*f, position);
}

// ---- errors and checks --------------------------------------------------
int ctree_last_error() { return t_last_error; }
void ctree_clear_error() {
  t_last_error = 0;
  t_system_error = 0;
  t_error_file = -1;
}
int ctree_last_system_error() { return t_system_error; }
int ctree_last_error_file() { return t_error_file; }

const char* ctree_file_path(int file) {
  if (file < 0 || file >= kCtreeMaxFiles || !st().files[file].open) return nullptr;
  return st().files[file].path.c_str();
}

int ctree_check_index(int file, char* why, size_t why_size) {
  OpenFile* f = index_of(file);
  if (!f) return t_last_error;
  const int rc = tree_check(*f, why, why_size);
  return rc == kCtreeOk ? rc : fail(rc);
}

int ctree_check_data(int file, char* why, size_t why_size) {
  OpenFile* f = data_of(file);
  if (!f) return t_last_error;
  const int rc = data_check(*f, why, why_size);
  return rc == kCtreeOk ? rc : fail(rc);
}
