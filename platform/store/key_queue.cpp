// The key threads: insert and delete the keys of deferred indexes while the
// caller goes on. Each deferred index belongs to one lane: a thread with a
// page cache of its own. Keys are copied into the batches of their lane,
// which its thread applies in the order they were queued, so each file sees
// its own calls in order and ends byte for byte as without the threads;
// indexes of different lanes are worked on at the same time. A bounded
// number of batches is in flight per lane, so memory stays bounded and the
// caller waits only when a lane is behind.
//
// Ownership: while a lane runs, a deferred index's tree, header counts,
// page table and cache (its lane's key cache) are the lane's; the caller
// touches them only after queue_wait, when every lane is idle. What a lane
// tells the caller (keys applied, pages, height, failures) crosses under the
// lock, which one lock serves for all lanes (taken once a batch).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/store/store_internal.h"

namespace store {
namespace {

struct Op {
  int16_t file;
  KeyOp kind;
  uint8_t hint;
  uint32_t position;
  uint32_t key_at;  // offset of the stored key in Batch::keys
  uint64_t number;  // 1 for the first key queued since the store started
};

struct Batch {
  std::vector<Op> ops;
  std::vector<uint8_t> keys;
};

// Keys handed over at a time, and batches queued per lane before the caller
// waits.
constexpr size_t kBatchOps = 4096;
constexpr size_t kMaxQueuedBatches = 4;
// Batches a lane keeps ready for its caller, and the key bytes each has room
// for at each op.
constexpr size_t kReadyBatches = 5;
constexpr size_t kKeyBytesAhead = 16;

// What a lane last told of a file (under the lock).
struct Told {
  uint64_t applied = 0;  // adds applied (or skipped after a failure)
  uint32_t pages = 0;
  uint32_t height = 0;
  int error = 0;
  int system_error = 0;
  bool fresh = true;  // deferred anew: the lane starts the file over
};

// What the caller knows of a deferred file for the size-limit bound.
struct Known {
  uint64_t queued = 0;  // adds queued since the file was deferred
  uint64_t applied = 0;
  uint32_t pages = 0;
  uint32_t height = 0;
  uint32_t capacity = 0;  // entries of a page
  uint32_t most_height = 0;  // of any tree below the size limit
};

struct Lane {
  int files = 0;         // deferred indexes of the lane
  std::condition_variable work;  // the thread waits for batches
  std::deque<std::unique_ptr<Batch>> queue;
  std::vector<std::unique_ptr<Batch>> spare;
  bool busy = false;
  bool sleeping = false;
  bool stop = false;
  std::thread thread;
  // The caller's batch being filled.
  std::unique_ptr<Batch> filling;
};

struct KeyThread {
  bool enabled = true;
  int lanes = kKeyLanes;
  // Tests: the key of this number (1 the first queued) fails with an I/O
  // error when its lane applies it; 0 never.
  uint64_t fail_at = 0;
  std::mutex m;
  std::condition_variable done;  // the caller waits for room or idleness
  bool caller_waiting = false;
  Lane lane[kMaxKeyLanes];
  int lane_of[kCtreeMaxFiles] = {};
  Told told[kCtreeMaxFiles];
  // A failure not yet returned by any call (-1 when none).
  int unreported = -1;
  std::atomic<bool> failed{false};
  // The caller's own state.
  int deferred_files = 0;
  Known known[kCtreeMaxFiles];
  uint64_t queued = 0;  // keys queued since the store started
  uint64_t waits = 0;
};

// Never destroyed: a program that exits with a deferred index open must not
// meet a joinable thread's destructor.
KeyThread& kt() {
  static KeyThread* k = new KeyThread;
  return *k;
}

// A batch with room for a full batch of common keys.
std::unique_ptr<Batch> new_batch() {
  auto b = std::make_unique<Batch>();
  b->ops.reserve(kBatchOps);
  b->keys.reserve(kBatchOps * kKeyBytesAhead);
  return b;
}

// Makes the lane's spare batches up to kReadyBatches, on the lane's thread
// as it starts: their room is touched here, so that the caller, which fills
// them, copies keys into memory that is already there instead of stopping
// at a page fault for every 4 KiB of it. The batches are a gain only: without
// the memory the caller makes its own.
void make_ready_batches(KeyThread& k, Lane& l) {
  size_t have = 0;
  {
    std::lock_guard<std::mutex> lock(k.m);
    have = l.spare.size();
  }
  std::vector<std::unique_ptr<Batch>> made;
  try {
    for (size_t i = have; i < kReadyBatches; ++i) {
      std::unique_ptr<Batch> b = new_batch();
      b->ops.resize(kBatchOps);
      b->ops.clear();
      b->keys.resize(kBatchOps * kKeyBytesAhead);
      b->keys.clear();
      made.push_back(std::move(b));
    }
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard<std::mutex> lock(k.m);
  for (std::unique_ptr<Batch>& b : made) l.spare.push_back(std::move(b));
}

// A lane's loop: applies one batch at a time.
void run_lane(int me) {
  KeyThread& k = kt();
  Lane& l = k.lane[me];
  make_ready_batches(k, l);
  int error[kCtreeMaxFiles] = {};
  int system[kCtreeMaxFiles] = {};
  uint64_t applied[kCtreeMaxFiles] = {};
  std::unique_lock<std::mutex> lock(k.m);
  for (;;) {
    while (l.queue.empty() && !l.stop) {
      l.busy = false;
      if (k.caller_waiting) k.done.notify_all();
      l.sleeping = true;
      l.work.wait(lock);
      l.sleeping = false;
    }
    if (l.queue.empty()) break;
    std::unique_ptr<Batch> b = std::move(l.queue.front());
    l.queue.pop_front();
    l.busy = true;
    // A file deferred anew (none of its keys was queued before) starts over.
    for (int i = 0; i < kCtreeMaxFiles; ++i) {
      if (k.lane_of[i] != me || !k.told[i].fresh) continue;
      k.told[i].fresh = false;
      error[i] = system[i] = 0;
      applied[i] = 0;
    }
    lock.unlock();
    uint64_t touched = 0;
    for (const Op& op : b->ops) {
      OpenFile& f = *file_slot(op.file);
      touched |= uint64_t{1} << op.file;
      if (is_add(op.kind)) ++applied[op.file];
      if (error[op.file] != kCtreeOk) continue;
      // An equal key met by an add if absent, or no entry met by a delete
      // if present, is no failure.
      int rc = apply_key(f, op.kind, b->keys.data() + op.key_at, op.position, op.hint);
      if (op.number == k.fail_at) {
        rc = kCtreeErrIo;
        set_system_error(EIO);
      }
      if (rc != kCtreeOk) {
        error[op.file] = rc;
        system[op.file] = system_error();
      }
    }
    lock.lock();
    for (int i = 0; i < kCtreeMaxFiles; ++i) {
      if (!(touched >> i & 1)) continue;
      const OpenFile& f = *file_slot(i);
      Told& t = k.told[i];
      t.applied = applied[i];
      t.pages = f.h.page_count;
      t.height = f.h.height;
      if (error[i] != kCtreeOk && t.error == kCtreeOk) {
        t.error = error[i];
        t.system_error = system[i];
        if (k.unreported < 0) k.unreported = i;
        k.failed.store(true, std::memory_order_release);
      }
    }
    b->ops.clear();
    b->keys.clear();
    l.spare.push_back(std::move(b));
    if (k.caller_waiting) k.done.notify_all();
  }
  l.busy = false;
}

// Refreshes what the caller knows of every deferred file (lock held).
void learn(KeyThread& k) {
  for (int i = 0; i < kCtreeMaxFiles; ++i) {
    const OpenFile* f = file_slot(i);
    if (!f || !f->deferred) continue;
    k.known[i].applied = k.told[i].applied;
    k.known[i].pages = k.told[i].pages;
    k.known[i].height = k.told[i].height;
  }
}

// Hands the batch being filled for the lane to its thread, waiting while
// the lane's queue is full.
void hand_over(KeyThread& k, Lane& l) {
  if (!l.filling || l.filling->ops.empty()) return;
  std::unique_lock<std::mutex> lock(k.m);
  if (l.queue.size() >= kMaxQueuedBatches) {
    k.caller_waiting = true;
    k.done.wait(lock, [&l] { return l.queue.size() < kMaxQueuedBatches; });
    k.caller_waiting = false;
  }
  l.queue.push_back(std::move(l.filling));
  if (!l.spare.empty()) {
    l.filling = std::move(l.spare.back());
    l.spare.pop_back();
  }
  learn(k);
  const bool wake = l.sleeping;
  lock.unlock();
  if (wake) l.work.notify_one();
}

// Hands every lane its batch and waits until all lanes are idle.
void wait_idle(KeyThread& k) {
  ++k.waits;
  for (int i = 0; i < k.lanes; ++i) hand_over(k, k.lane[i]);
  auto idle = [&k] {
    for (int i = 0; i < k.lanes; ++i)
      if (!k.lane[i].queue.empty() || k.lane[i].busy) return false;
    return true;
  };
  std::unique_lock<std::mutex> lock(k.m);
  if (!idle()) {
    k.caller_waiting = true;
    k.done.wait(lock, idle);
    k.caller_waiting = false;
  }
  learn(k);
}

// The failure to return for a call on `f` (lock not needed: the lanes are
// idle or the failure flag was seen): the file's own, else one not yet
// returned by any call.
int take_failure(KeyThread& k, const OpenFile* f) {
  if (!k.failed.load(std::memory_order_acquire)) return kCtreeOk;
  std::lock_guard<std::mutex> lock(k.m);
  int file = -1;
  if (f && k.told[f->number].error != kCtreeOk) {
    file = f->number;
    if (k.unreported == file) k.unreported = -1;
  } else if (f && k.unreported >= 0) {
    file = k.unreported;
    k.unreported = -1;
  }
  if (file < 0) return kCtreeOk;
  set_error(k.told[file].error);
  set_system_error(k.told[file].system_error);
  set_error_file(file);
  return k.told[file].error;
}

void queue_op(KeyThread& k, const OpenFile& f, KeyOp kind, const uint8_t* key, uint32_t position, int hint) {
  Lane& l = k.lane[k.lane_of[f.number]];
  if (!l.filling) {
    // A spare batch when the lane has one (its room is there), else a new one.
    {
      std::lock_guard<std::mutex> lock(k.m);
      if (!l.spare.empty()) {
        l.filling = std::move(l.spare.back());
        l.spare.pop_back();
      }
    }
    if (!l.filling) l.filling = new_batch();
  }
  Batch& b = *l.filling;
  const uint32_t at = static_cast<uint32_t>(b.keys.size());
  b.keys.insert(b.keys.end(), key, key + f.h.key_length);
  b.ops.push_back(Op{static_cast<int16_t>(f.number), kind, static_cast<uint8_t>(hint == 1 ? 1 : 0), position, at,
                     ++k.queued});
  if (b.ops.size() >= kBatchOps) hand_over(k, l);
}

// The lane for an index deferred now: the one with the fewest deferred
// indexes (the first of them on a tie), so that indexes deferred one after
// the other go to the lanes in turn. How many keys an index will take is
// not known when it is deferred.
int pick_lane(const KeyThread& k) {
  int best = 0;
  for (int i = 1; i < k.lanes; ++i)
    if (k.lane[i].files < k.lane[best].files) best = i;
  return best;
}

// A height no tree of the file reaches below the size limit. Branch pages
// never lose keys, and every branch of a level but the last holds at least
// half a page of keys (a split leaves both halves so; a page left by keys
// in order is full), so a tree of height H has at least fan^(H-2) leaves,
// fan being (capacity + 1) / 2 children.
uint32_t most_height(uint32_t capacity) {
  const uint64_t limit_pages = size_limit() / kPageSize + 1;
  const uint64_t fan = std::max<uint64_t>((capacity + 1) / 2, 2);
  uint32_t height = 2;
  for (uint64_t leaves = 1; leaves < limit_pages; leaves *= fan) ++height;
  return height;
}

// Whether the file could reach the size limit once the adds queued so far
// and one more are applied. An add takes at most height + 1 new pages, and
// the height grows by one at most every capacity - 1 adds (a new root holds
// one key and splits only when full), never past most_height.
bool may_reach_limit(const Known& n) {
  const uint64_t pending = n.queued - n.applied;
  const uint64_t growth = n.height + 2 + pending / (n.capacity > 1 ? n.capacity - 1 : 1);
  const uint64_t per_add = std::min<uint64_t>(growth, std::max(n.most_height, n.height) + 1);
  const uint64_t pages = n.pages + (pending + 1) * per_add;
  return pages * kPageSize >= size_limit();
}

}  // namespace

int queue_key(OpenFile& f, KeyOp op, const uint8_t* key, uint32_t position, int hint) {
  KeyThread& k = kt();
  if (int rc = take_failure(k, &f); rc != kCtreeOk) return rc;
  if (!is_add(op)) {
    queue_op(k, f, op, key, position, 0);
    return kCtreeOk;
  }
  Known& n = k.known[f.number];
  // Added here, after the wait, so that a refusal is this call's result:
  // near the size limit, and of an equal key that the caller must hear of.
  if (may_reach_limit(n) || (op == KeyOp::add && !f.h.duplicates)) {
    wait_idle(k);
    if (int rc = take_failure(k, &f); rc != kCtreeOk) return rc;
    const int rc = apply_key(f, op, key, position, hint);
    n.pages = f.h.page_count;
    n.height = f.h.height;
    {
      // What the thread told of the file is out of date now: the next
      // hand-over must not take the bound back to before this key.
      std::lock_guard<std::mutex> lock(k.m);
      k.told[f.number].pages = n.pages;
      k.told[f.number].height = n.height;
    }
    if (rc != kCtreeOk) set_error(rc);
    return rc;
  }
  ++n.queued;
  queue_op(k, f, op, key, position, hint);
  return kCtreeOk;
}

int queue_wait(OpenFile* f) {
  KeyThread& k = kt();
  if (k.deferred_files > 0) wait_idle(k);
  return take_failure(k, f);
}

int queue_file_error(const OpenFile& f) {
  KeyThread& k = kt();
  std::lock_guard<std::mutex> lock(k.m);
  const Told& t = k.told[f.number];
  if (t.error == kCtreeOk) return kCtreeOk;
  if (k.unreported == f.number) k.unreported = -1;
  set_error(t.error);
  set_system_error(t.system_error);
  return t.error;
}

int queue_defer(OpenFile& f, bool on) {
  KeyThread& k = kt();
  if (!k.enabled || on == f.deferred) return kCtreeOk;
  if (on) {
    // The file's pages move to its lane's key cache: written, then dropped
    // here.
    if (int rc = cache_flush_file(f); rc != kCtreeOk) return rc;
    cache_drop_file(f);
    const int me = pick_lane(k);
    Lane& l = k.lane[me];
    if (l.files == 0) {
      // A lane whose thread runs has its share already (set when it
      // started, or by a new budget, which waits for every lane).
      cache_share_keys_budget(me, k.lanes);
      // Without a thread for the lane the index takes its keys at once.
      l.stop = false;
      try {
        l.thread = std::thread(run_lane, me);
      } catch (const std::system_error&) {
        return kCtreeOk;
      }
    }
    f.cache = cache_for_keys(me);
    f.deferred = true;
    {
      std::lock_guard<std::mutex> lock(k.m);
      k.lane_of[f.number] = me;
      k.told[f.number] = Told{0, f.h.page_count, f.h.height, 0, 0, true};
      const uint32_t capacity = (kPageSize - 16) / (f.h.key_length + 4);
      k.known[f.number] = Known{0, 0, f.h.page_count, f.h.height, capacity, most_height(capacity)};
    }
    ++k.deferred_files;
    ++l.files;
    return kCtreeOk;
  }
  if (int rc = queue_wait(&f); rc != kCtreeOk) return rc;
  if (int rc = cache_flush_file(f); rc != kCtreeOk) return rc;
  cache_drop_file(f);
  queue_forget(f);
  return kCtreeOk;
}

void queue_forget(OpenFile& f) {
  KeyThread& k = kt();
  if (!f.deferred) return;
  f.deferred = false;
  f.cache = nullptr;
  Lane& l = k.lane[k.lane_of[f.number]];
  {
    std::lock_guard<std::mutex> lock(k.m);
    if (k.unreported == f.number) k.unreported = -1;
    k.told[f.number] = Told();
  }
  --k.deferred_files;
  if (--l.files == 0) {
    {
      std::lock_guard<std::mutex> lock(k.m);
      l.stop = true;
    }
    l.work.notify_one();
    l.thread.join();
  }
  if (k.deferred_files == 0) k.failed.store(false, std::memory_order_relaxed);
}

void queue_init() {
  KeyThread& k = kt();
  const char* env = std::getenv("MORVADEL_KEY_THREAD");
  k.enabled = !(env && env[0] == '0' && env[1] == 0);
  const char* fail = std::getenv("MORVADEL_KEY_THREAD_FAIL_AT");
  k.fail_at = fail ? std::strtoull(fail, nullptr, 10) : 0;
  const char* lanes = std::getenv("MORVADEL_KEY_LANES");
  const long n = lanes ? std::strtol(lanes, nullptr, 10) : 0;
  k.lanes = n >= 1 && n <= kMaxKeyLanes ? static_cast<int>(n) : kKeyLanes;
  k.queued = 0;
  k.waits = 0;
}

uint64_t queue_waits() { return kt().waits; }

bool queue_enabled() { return kt().enabled; }

int queue_lanes() { return kt().lanes; }

}  // namespace store
