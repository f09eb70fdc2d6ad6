#include "userlib/name_sort_spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "platform/large_buffer.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/library_files.h"

namespace userlib {
namespace {

constexpr size_t kDefaultBudget = size_t{8} << 20;
// A store data file's records start after its header page and carry a
// 24-byte header each.
constexpr uint64_t kDataFileStart = 8192;
constexpr uint64_t kRecordHeader = 24;
// The work file is written and read in pieces of this size.
constexpr size_t kIoChunk = size_t{1} << 20;
constexpr size_t kMinReadChunk = size_t{64} << 10;
constexpr size_t kReadBuffers = size_t{4} << 20;  // shared by the runs of a walk
constexpr char kWorkName[] = "NAMESORT.TMP";
// Entries in memory fetched ahead of the walk's place (see Source::next).
constexpr size_t kFetchAhead = 8;

// An entry in memory: its first sixteen key bytes as two numbers, which
// decide most comparisons (names share their first eight letters often),
// where it starts in the arena ([key][u16 length][record]) and its place
// among the entries in memory in the order they were added.
struct Item {
  uint64_t prefix[2];
  uint32_t offset;
  uint32_t index;
};
// The items of the entries in memory, reserved whole (a quarter of the
// budget): as huge pages where the system gives them, a few page faults
// instead of one for every 4 KiB that the library's names fill.
using Items = std::vector<Item, platform::LargeAllocator<Item>>;

// One sorted run of the work file: entries [u64 sequence][key][u16 length]
// [record] from `start`, `bytes` long.
struct Run {
  uint64_t start;
  uint64_t bytes;
};

// The thread that sorts a full batch of entries and writes it as one run,
// while the library goes on filling the other arena; joined before it is
// replaced or destroyed. A child made by fork() has none of the parent's
// threads: it lets go of the thread without waiting and counts the run as
// failed.
struct RunWriter {
  std::thread thread;
  pid_t owner = 0;
  bool active = false;  // a run was handed over and not yet taken back
  Run run{};
  int error_number = 0;

  RunWriter() = default;
  RunWriter(RunWriter&& o) noexcept { take(o); }
  RunWriter& operator=(RunWriter&& o) noexcept {
    if (this != &o) {
      wait();
      take(o);
    }
    return *this;
  }
  ~RunWriter() { wait(); }

  void wait() {
    if (!thread.joinable()) return;
    if (getpid() == owner) {
      thread.join();
    } else {
      new std::thread(std::move(thread));  // not the child's to join: left as it is
      error_number = EIO;
    }
  }

 private:
  void take(RunWriter& o) {
    thread = std::move(o.thread);
    owner = o.owner;
    active = std::exchange(o.active, false);
    run = o.run;
    error_number = o.error_number;
  }
};

struct Spool {
  bool held = false;
  // A run that could not be written: every later entry and the walk fail
  // with it (reported once), so the entries never go on without that run's.
  int lost = kCtreeOk;
  std::string folder;
  int key_length = 0;
  size_t budget = kDefaultBudget;
  // The entries in memory: `used` bytes of the arena (allocated once, of the
  // budget's size) and their items.
  platform::LargeBuffer arena;
  size_t used = 0;
  Items items;
  uint64_t first_in_memory = 0;  // sequence number of items[0]
  uint64_t next_sequence = 0;
  uint64_t live = 0;
  uint64_t data_end = kDataFileStart;  // where the records would end in a data file
  int fd = -1;
  std::vector<Run> runs;
  uint64_t file_end = 0;
  std::vector<uint64_t> dead;  // entries taken back after they went to the work file
  // The batch before the one in memory, while the writer sorts it and
  // writes it as a run, with what goes to the work file next.
  platform::LargeBuffer spare_arena;
  Items spare_items;
  std::vector<uint8_t> out;
  RunWriter writer;
};

Spool& spool() {
  static Spool s;
  return s;
}

std::string canonical_folder(const std::string& folder) {
  std::string f = platform::to_slashes(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

std::string work_path(const Spool& s) { return platform::join_path(s.folder, kWorkName); }

// Key bytes [from, from + 8) as a big-endian number, zeros past the key.
uint64_t key_prefix(const uint8_t* key, int length, int from) {
  uint8_t b[8] = {};
  if (length > from) std::memcpy(b, key + from, static_cast<size_t>(std::min(length - from, 8)));
  uint64_t v;
  std::memcpy(&v, b, 8);
  return __builtin_bswap64(v);
}

// Orders two keys of `length` bytes whose first sixteen bytes are equal (as
// their prefixes tell): the rest eight bytes at a time as big-endian
// numbers.
inline int compare_after_prefix(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t i = 16;
  for (; i + 8 <= length; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  return i < length ? std::memcmp(a + i, b + i, length - i) : 0;
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

int report_io(const Spool& s, int error_number) {
  report_library_file_error(work_path(s), error_number);
  return kCtreeErrIo;
}

// The work file, created at the first run, with no name in the folder.
int open_work_file(Spool& s) {
  if (s.fd >= 0) return kCtreeOk;
  s.fd = platform::open_unnamed_work_file(work_path(s));
  return s.fd < 0 ? report_io(s, errno) : kCtreeOk;
}

// Writes all `length` bytes at `offset`: 0, or the system's error.
int write_all(int fd, uint64_t offset, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Orders the entries of an arena by key, then by the order they were added.
void sort_items(Items& items, const uint8_t* arena, int key_length) {
  std::sort(items.begin(), items.end(), [arena, key_length](const Item& x, const Item& y) {
    if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
    if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
    const int c = compare_after_prefix(arena + x.offset, arena + y.offset, static_cast<size_t>(key_length));
    return c != 0 ? c < 0 : x.index < y.index;
  });
}

// The entries of a batch (items[0] has the sequence number `first`) sorted
// and written to the work file as the run `run`: 0, or the system's error.
// Touches nothing but what it is given, so that it can run beside the
// library's writing.
int sort_and_write_run(const uint8_t* arena, Items& items, std::vector<uint8_t>& out, int key_length,
                       uint64_t first, int fd, const Run& run) {
  sort_items(items, arena, key_length);
  const size_t klen = static_cast<size_t>(key_length);
  out.clear();
  try {
    out.reserve(kIoChunk + 8 + klen + 2 + 0x10000);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  uint64_t at = run.start;
  for (const Item& item : items) {
    const uint8_t* e = arena + item.offset;
    const size_t length = get_u16(e + klen);
    const uint64_t sequence = first + item.index;
    uint8_t seq[8];
    std::memcpy(seq, &sequence, 8);
    out.insert(out.end(), seq, seq + 8);
    out.insert(out.end(), e, e + klen + 2 + length);
    if (out.size() >= kIoChunk) {
      if (int e = write_all(fd, at, out.data(), out.size()); e != 0) return e;
      at += out.size();
      out.clear();
    }
  }
  if (int e = write_all(fd, at, out.data(), out.size()); e != 0) return e;
  at += out.size();
  return at == run.start + run.bytes ? 0 : EIO;
}

// Takes back the run the writer was given: 0 once it is in the work file,
// else the error (a failed write reported with the work file's path).
int finish_run(Spool& s) {
  s.writer.wait();
  if (s.lost != kCtreeOk) return s.lost;
  if (!s.writer.active) return kCtreeOk;
  s.writer.active = false;
  if (s.writer.error_number == ENOMEM) return s.lost = kCtreeErrNoMemory;
  if (s.writer.error_number != 0) return s.lost = report_io(s, s.writer.error_number);
  s.runs.push_back(s.writer.run);
  s.spare_items.clear();
  return kCtreeOk;
}

// The entries in memory go to the work file as one sorted run, sorted and
// written by the writer thread (here when no thread can be had) while the
// next entries fill the other arena.
int write_run(Spool& s) {
  if (s.items.empty()) return kCtreeOk;
  if (int rc = open_work_file(s); rc != kCtreeOk) return rc;
  if (int rc = finish_run(s); rc != kCtreeOk) return rc;
  std::swap(s.arena, s.spare_arena);
  std::swap(s.items, s.spare_items);
  // Each entry takes its sequence number and its bytes in the arena.
  const Run run{s.file_end, s.used + 8 * static_cast<uint64_t>(s.spare_items.size())};
  const uint64_t first = s.first_in_memory;
  s.file_end += run.bytes;
  s.first_in_memory += s.spare_items.size();
  s.items.clear();
  s.used = 0;
  RunWriter& w = s.writer;
  w.active = true;
  w.run = run;
  w.error_number = 0;
  w.owner = getpid();
  const auto work = [&w, arena = s.spare_arena.get(), &items = s.spare_items, &out = s.out,
                     key_length = s.key_length, first, fd = s.fd, run] {
    w.error_number = sort_and_write_run(arena, items, out, key_length, first, fd, run);
  };
  try {
    w.thread = std::thread(work);
  } catch (...) {  // no thread to be had (system_error, bad_alloc): the run is written here
    work();
  }
  return kCtreeOk;
}

// A source of entries in key order for the walk: one run of the work file,
// read piece by piece, or the sorted entries in memory.
class Source {
 public:
  Source(Spool& s, const Run* run, size_t chunk) : s_(s), run_(run), chunk_(chunk) {}

  // Moves to the next entry; false at the end (or on a read error, *error
  // set).
  bool next(int* error) {
    const size_t klen = static_cast<size_t>(s_.key_length);
    if (!run_) {
      if (index_ >= s_.items.size()) return false;
      // The entries are read in key order, all over the arena: the one a
      // few places on is fetched ahead, so that its memory is there when
      // it is read.
      if (index_ + kFetchAhead < s_.items.size())
        __builtin_prefetch(s_.arena.get() + s_.items[index_ + kFetchAhead].offset);
      const uint8_t* e = s_.arena.get() + s_.items[index_].offset;
      key_ = e;
      length_ = get_u16(e + klen);
      record_ = e + klen + 2;
      prefix_[0] = s_.items[index_].prefix[0];
      prefix_[1] = s_.items[index_].prefix[1];
      sequence_ = s_.first_in_memory + s_.items[index_].index;
      ++index_;
      return true;
    }
    const size_t head = 8 + klen + 2;
    if (!fill(head, error)) return false;
    const size_t length = get_u16(buffer_.get() + at_ + 8 + klen);
    if (!fill(head + length, error)) {
      if (*error == kCtreeOk) *error = report_io(s_, EIO);  // a run cut short
      return false;
    }
    const uint8_t* e = buffer_.get() + at_;
    std::memcpy(&sequence_, e, 8);
    key_ = e + 8;
    prefix_[0] = key_prefix(key_, s_.key_length, 0);
    prefix_[1] = key_prefix(key_, s_.key_length, 8);
    length_ = length;
    record_ = e + head;
    at_ += head + length;
    return true;
  }

  const uint8_t* key() const { return key_; }
  const uint8_t* record() const { return record_; }
  int length() const { return static_cast<int>(length_); }
  uint64_t sequence() const { return sequence_; }
  uint64_t prefix(int k) const { return prefix_[k]; }

 private:
  // Makes `need` bytes from the current place available in the buffer;
  // false at the end of the run or on a read error.
  bool fill(size_t need, int* error) {
    if (end_ - at_ >= need) return true;
    if (done_ + (end_ - at_) < need && done_ >= run_->bytes) return false;
    if (capacity_ < std::max(chunk_, need)) {
      const size_t capacity = std::max(chunk_, need);
      std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity]);
      if (!larger) {
        *error = kCtreeErrNoMemory;
        return false;
      }
      if (buffer_) std::memcpy(larger.get(), buffer_.get() + at_, end_ - at_);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    } else {
      std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
    }
    end_ -= at_;
    at_ = 0;
    while (end_ < need && done_ < run_->bytes) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - end_, run_->bytes - done_));
      const ssize_t n = ::pread(s_.fd, buffer_.get() + end_, want, static_cast<off_t>(run_->start + done_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = report_io(s_, n < 0 ? errno : EIO);
        return false;
      }
      end_ += static_cast<size_t>(n);
      done_ += static_cast<uint64_t>(n);
    }
    return end_ >= need;
  }

  Spool& s_;
  const Run* run_;
  size_t chunk_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t at_ = 0, end_ = 0;
  uint64_t done_ = 0;
  size_t index_ = 0;
  const uint8_t* key_ = nullptr;
  const uint8_t* record_ = nullptr;
  size_t length_ = 0;
  uint64_t prefix_[2] = {};
  uint64_t sequence_ = 0;
};

}  // namespace

void name_sort_discard() {
  Spool& s = spool();
  s.writer.wait();
  if (s.fd >= 0) ::close(s.fd);
  const size_t budget = s.budget;
  s = Spool();
  s.budget = budget;
}

void name_sort_begin(const std::string& folder, int key_length) {
  name_sort_discard();
  Spool& s = spool();
  s.held = true;
  s.folder = canonical_folder(folder);
  s.key_length = key_length;
}

bool name_sort_held_for(const std::string& folder) {
  const Spool& s = spool();
  return s.held && s.folder == canonical_folder(folder);
}

int name_sort_add(const uint8_t* key, const uint8_t* record, int record_length, uint64_t* sequence) {
  Spool& s = spool();
  if (!s.held || !key || !record || record_length < 0 || record_length > 0xFFFF) return kCtreeErrBadArgument;
  if (s.lost != kCtreeOk) return s.lost;
  const uint64_t end = s.data_end + kRecordHeader + static_cast<uint64_t>(record_length);
  if (end >= ctree_size_limit()) return kCtreeErrSizeLimit;
  const size_t klen = static_cast<size_t>(s.key_length);
  const size_t size = klen + 2 + static_cast<size_t>(record_length);
  // A full arena goes to the work file first.
  // The arenas swap at every run, and one made for a single large entry may
  // be the larger: each is filled to its own size.
  if (s.used + size > s.arena.size() || (s.items.size() + 1) * sizeof(Item) > s.budget / 4) {
    if (int rc = write_run(s); rc != kCtreeOk) return rc;
  }
  try {
    if (s.arena.size() < size) {  // none yet, or too small for this entry even when empty
      if (!s.arena.allocate(std::max(s.budget - s.budget / 4, size))) return kCtreeErrNoMemory;
      s.items.reserve(s.budget / 4 / sizeof(Item));
    }
    s.items.push_back({{key_prefix(key, s.key_length, 0), key_prefix(key, s.key_length, 8)},
                       static_cast<uint32_t>(s.used),
                       static_cast<uint32_t>(s.items.size())});
  } catch (const std::bad_alloc&) {
    return kCtreeErrNoMemory;
  }
  uint8_t* e = s.arena.get() + s.used;
  std::memcpy(e, key, klen);
  put_u16(e + klen, static_cast<uint32_t>(record_length));
  std::memcpy(e + klen + 2, record, static_cast<size_t>(record_length));
  s.used += size;
  s.data_end = end;
  ++s.live;
  *sequence = s.next_sequence++;
  return kCtreeOk;
}

void name_sort_take_back(uint64_t sequence, int record_length) {
  Spool& s = spool();
  if (!s.held || sequence >= s.next_sequence) return;
  if (!s.items.empty() && sequence == s.first_in_memory + s.items.size() - 1 && sequence + 1 == s.next_sequence) {
    // The newest entry, still in memory: gone, and its number is given again.
    s.used = s.items.back().offset;
    s.items.pop_back();
    --s.next_sequence;
  } else {
    s.dead.push_back(sequence);
  }
  --s.live;
  s.data_end -= kRecordHeader + static_cast<uint64_t>(record_length);
}

uint64_t name_sort_count() { return spool().live; }

int name_sort_walk(const NameSortVisit& visit) {
  Spool& s = spool();
  if (!s.held) return 0;
  if (int rc = finish_run(s); rc != kCtreeOk) return rc;
  std::sort(s.dead.begin(), s.dead.end());
  std::vector<Source> sources;
  try {
    sort_items(s.items, s.arena.get(), s.key_length);
    const size_t chunk = std::max(kMinReadChunk, kReadBuffers / (s.runs.size() + 1));
    sources.reserve(s.runs.size() + 1);
    for (const Run& run : s.runs) sources.emplace_back(s, &run, chunk);
    sources.emplace_back(s, nullptr, 0);
  } catch (const std::bad_alloc&) {
    return kCtreeErrNoMemory;
  }
  const size_t klen = static_cast<size_t>(s.key_length);
  // The source with the lowest entry on top.
  auto after = [&sources, klen](size_t a, size_t b) {
    for (int k = 0; k < 2; ++k)
      if (sources[a].prefix(k) != sources[b].prefix(k)) return sources[a].prefix(k) > sources[b].prefix(k);
    const int c = compare_after_prefix(sources[a].key(), sources[b].key(), klen);
    return c != 0 ? c > 0 : sources[a].sequence() > sources[b].sequence();
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(after)> heap(after);
  int error = kCtreeOk;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].next(&error)) heap.push(i);
    if (error != kCtreeOk) return error;
  }
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    Source& src = sources[i];
    if (!std::binary_search(s.dead.begin(), s.dead.end(), src.sequence())) {
      if (int rc = visit(src.key(), src.record(), src.length()); rc != 0) return rc;
    }
    if (src.next(&error)) heap.push(i);
    if (error != kCtreeOk) return error;
  }
  return 0;
}

void name_sort_set_budget_for_tests(size_t bytes) { spool().budget = bytes ? bytes : kDefaultBudget; }

}  // namespace userlib
