// The key thread: inserts and deletes the keys of deferred indexes while the
// caller goes on. Keys are copied into batches that the thread applies in
// the order they were queued; a bounded number of batches is in flight, so
// memory stays bounded and the caller waits only when the thread is behind.
//
// Ownership: while the thread runs, a deferred index's tree, header counts,
// page table and cache (the key cache) are the thread's; the caller touches
// them only after queue_wait, when the thread is idle. What the thread tells
// the caller (keys applied, pages, height, failures) crosses under the lock.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/store/store_internal.h"

namespace store {
namespace {

struct Op {
  int16_t file;
  KeyOp kind;
  uint8_t hint;
  uint32_t position;
  uint32_t key_at;  // offset of the stored key in Batch::keys
};

struct Batch {
  std::vector<Op> ops;
  std::vector<uint8_t> keys;
};

// Keys handed over at a time, and batches queued before the caller waits.
constexpr size_t kBatchOps = 4096;
constexpr size_t kMaxQueuedBatches = 4;

// What the thread last told of a file (under the lock).
struct Told {
  uint64_t applied = 0;  // adds applied (or skipped after a failure)
  uint32_t pages = 0;
  uint32_t height = 0;
  int error = 0;
  int system_error = 0;
  bool fresh = true;  // deferred anew: the thread starts the file over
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

struct KeyThread {
  bool enabled = true;
  // Tests: the key thread fails the key of this number (1 the first it
  // applies) with an I/O error; 0 never.
  uint64_t fail_at = 0;
  int deferred_files = 0;
  std::mutex m;
  std::condition_variable work;  // the thread waits for batches
  std::condition_variable done;  // the caller waits for room or idleness
  std::deque<std::unique_ptr<Batch>> queue;
  std::vector<std::unique_ptr<Batch>> spare;
  bool busy = false;
  bool sleeping = false;
  bool caller_waiting = false;
  bool stop = false;
  std::thread thread;
  Told told[kCtreeMaxFiles];
  // A failure not yet returned by any call (-1 when none).
  int unreported = -1;
  std::atomic<bool> failed{false};
  // The caller's own state.
  std::unique_ptr<Batch> filling;
  Known known[kCtreeMaxFiles];
  uint64_t waits = 0;
};

// Never destroyed: a program that exits with a deferred index open must not
// meet a joinable thread's destructor.
KeyThread& kt() {
  static KeyThread* k = new KeyThread;
  return *k;
}

// The thread's loop: applies one batch at a time.
void run_thread() {
  KeyThread& k = kt();
  int error[kCtreeMaxFiles] = {};
  int system[kCtreeMaxFiles] = {};
  uint64_t applied[kCtreeMaxFiles] = {};
  uint64_t done = 0;
  std::unique_lock<std::mutex> lock(k.m);
  for (;;) {
    while (k.queue.empty() && !k.stop) {
      k.busy = false;
      if (k.caller_waiting) k.done.notify_all();
      k.sleeping = true;
      k.work.wait(lock);
      k.sleeping = false;
    }
    if (k.queue.empty()) break;
    std::unique_ptr<Batch> b = std::move(k.queue.front());
    k.queue.pop_front();
    k.busy = true;
    // A file deferred anew (none of its keys was queued before) starts over.
    for (int i = 0; i < kCtreeMaxFiles; ++i) {
      if (!k.told[i].fresh) continue;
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
      if (++done == k.fail_at) {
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
    k.spare.push_back(std::move(b));
    if (k.caller_waiting) k.done.notify_all();
  }
  k.busy = false;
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

// Hands the batch being filled to the thread, waiting while the queue is
// full.
void hand_over(KeyThread& k) {
  if (!k.filling || k.filling->ops.empty()) return;
  std::unique_lock<std::mutex> lock(k.m);
  if (k.queue.size() >= kMaxQueuedBatches) {
    k.caller_waiting = true;
    k.done.wait(lock, [&k] { return k.queue.size() < kMaxQueuedBatches; });
    k.caller_waiting = false;
  }
  k.queue.push_back(std::move(k.filling));
  if (!k.spare.empty()) {
    k.filling = std::move(k.spare.back());
    k.spare.pop_back();
  }
  learn(k);
  const bool wake = k.sleeping;
  lock.unlock();
  if (wake) k.work.notify_one();
}

void wait_idle(KeyThread& k) {
  ++k.waits;
  hand_over(k);
  std::unique_lock<std::mutex> lock(k.m);
  if (!k.queue.empty() || k.busy) {
    k.caller_waiting = true;
    k.done.wait(lock, [&k] { return k.queue.empty() && !k.busy; });
    k.caller_waiting = false;
  }
  learn(k);
}

// The failure to return for a call on `f` (lock not needed: the thread is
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

Batch& filling(KeyThread& k) {
  if (!k.filling) k.filling = std::make_unique<Batch>();
  return *k.filling;
}

void queue_op(KeyThread& k, const OpenFile& f, KeyOp kind, const uint8_t* key, uint32_t position, int hint) {
  Batch& b = filling(k);
  const uint32_t at = static_cast<uint32_t>(b.keys.size());
  b.keys.insert(b.keys.end(), key, key + f.h.key_length);
  b.ops.push_back(Op{static_cast<int16_t>(f.number), kind, static_cast<uint8_t>(hint == 1 ? 1 : 0), position, at});
  if (b.ops.size() >= kBatchOps) hand_over(k);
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
  if (k.thread.joinable()) wait_idle(k);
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
    // The file's pages move to the key cache: written, then dropped here.
    if (int rc = cache_flush_file(f); rc != kCtreeOk) return rc;
    cache_drop_file(f);
    f.cache = cache_for_keys();
    f.deferred = true;
    {
      std::lock_guard<std::mutex> lock(k.m);
      k.told[f.number] = Told{0, f.h.page_count, f.h.height, 0, 0, true};
      const uint32_t capacity = (kPageSize - 16) / (f.h.key_length + 4);
      k.known[f.number] = Known{0, 0, f.h.page_count, f.h.height, capacity, most_height(capacity)};
    }
    if (k.deferred_files++ == 0) {
      k.stop = false;
      k.thread = std::thread(run_thread);
    }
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
  {
    std::lock_guard<std::mutex> lock(k.m);
    if (k.unreported == f.number) k.unreported = -1;
    k.told[f.number] = Told();
  }
  if (--k.deferred_files == 0) {
    {
      std::lock_guard<std::mutex> lock(k.m);
      k.stop = true;
    }
    k.work.notify_one();
    k.thread.join();
    k.failed.store(false, std::memory_order_relaxed);
  }
}

void queue_init() {
  KeyThread& k = kt();
  const char* env = std::getenv("MORVADEL_KEY_THREAD");
  k.enabled = !(env && env[0] == '0' && env[1] == 0);
  const char* fail = std::getenv("MORVADEL_KEY_THREAD_FAIL_AT");
  k.fail_at = fail ? std::strtoull(fail, nullptr, 10) : 0;
  k.waits = 0;
}

uint64_t queue_waits() { return kt().waits; }

bool queue_enabled() { return kt().enabled; }

}  // namespace store
