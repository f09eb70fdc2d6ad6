// The page caches of the store: 8 KiB pages of open files, each cache kept
// under its own byte budget with a clock sweep. Every file knows its cache:
// the main one, or the one of a key lane for the indexes whose keys it
// inserts (one thread touches a cache at a time). Dirty pages reach the file
// when they are evicted or when their file is flushed.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/large_buffer.h"
#include "platform/store/store_internal.h"

namespace store {
namespace {

// Frames are made a chunk at a time: 256 pages of 8 KiB in one large buffer.
constexpr size_t kChunkFrames = 256;
constexpr size_t kChunkBytes = kChunkFrames * kPageSize;

struct Chunk {
  uint8_t* pages = nullptr;
  std::unique_ptr<Frame[]> frames;
};

}  // namespace

struct Cache {
  std::vector<Frame*> frames;  // the clock ring
  std::vector<Frame*> spare;   // frames without a page
  std::vector<Chunk> chunks;   // where the frames live
  size_t hand = 0;
  size_t budget = kCtreeDefaultCacheBudget;
};

namespace {

Cache& main_cache() {
  static Cache c;
  return c;
}

// The caches of the key lanes, and the budget they share.
Cache& keys_cache(int lane) {
  static Cache c[kMaxKeyLanes];
  return c[lane];
}
size_t g_keys_budget = kCtreeDefaultCacheBudget;

Cache& cache_of(const OpenFile& f) { return f.cache ? *f.cache : main_cache(); }

// Forgets the page a frame holds in its file's page table.
void unmap(Frame* fr) {
  OpenFile* f = file_slot(fr->file);
  if (f && fr->page < f->resident.size() && f->resident[fr->page] == fr) f->resident[fr->page] = nullptr;
}

// Pages written with one system call at most: 512 KiB.
constexpr uint32_t kMaxRunPages = 64;

// Writes `count` frames that hold consecutive pages of `f` (in page order)
// with one pwritev (more only when the system writes less than asked) and
// marks them clean.
int write_frames(OpenFile& f, Frame* const* run, uint32_t count) {
  if (count == 0) return kCtreeOk;
  if (!f.open || f.fd < 0) return kCtreeErrIo;
  iovec iov[kMaxRunPages];
  for (uint32_t i = 0; i < count; ++i) iov[i] = {run[i]->data, kPageSize};
  const off_t offset = static_cast<off_t>(run[0]->page) * kPageSize;
  const size_t total = static_cast<size_t>(count) * kPageSize;
  size_t done = 0;
  while (done < total) {
    const size_t first = done / kPageSize;
    const size_t skip = done % kPageSize;
    iov[first].iov_base = run[first]->data + skip;
    iov[first].iov_len = kPageSize - skip;
    ssize_t n = pwritev(f.fd, iov + first, static_cast<int>(count - first), offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_system_error(n < 0 ? errno : ENOSPC);
      return kCtreeErrIo;
    }
    done += static_cast<size_t>(n);
  }
  for (uint32_t i = 0; i < count; ++i) run[i]->dirty = false;
  f.zero_from = std::max(f.zero_from, run[count - 1]->page + 1);
  return kCtreeOk;
}

// The frame of a page of `f` when it is in the cache, else null.
Frame* resident_frame(const OpenFile& f, uint32_t page) {
  return page < f.resident.size() ? f.resident[page] : nullptr;
}

// Writes the dirty frame `fr` together with the dirty pages of its file
// around it that nobody holds: one write for the run.
int write_run_around(Frame* fr) {
  OpenFile* f = file_slot(fr->file);
  if (!f) return kCtreeErrIo;
  auto joins = [](const Frame* x) { return x && x->dirty && x->pins == 0; };
  uint32_t first = fr->page;
  while (first > 0 && fr->page - first + 1 < kMaxRunPages / 2 && joins(resident_frame(*f, first - 1))) --first;
  Frame* run[kMaxRunPages];
  uint32_t count = 0;
  for (uint32_t page = first; count < kMaxRunPages; ++page) {
    Frame* x = resident_frame(*f, page);
    if (x != fr && !joins(x)) break;
    run[count++] = x;
  }
  return write_frames(*f, run, count);
}

// Writes the dirty pages of [first, end) of `f` in runs.
int write_dirty_range(OpenFile& f, uint32_t first, uint32_t end) {
  end = std::min<uint32_t>(end, static_cast<uint32_t>(f.resident.size()));
  Frame* run[kMaxRunPages];
  uint32_t count = 0;
  for (uint32_t page = first; page < end; ++page) {
    Frame* x = f.resident[page];
    if (x && x->dirty) {
      run[count++] = x;
      if (count < kMaxRunPages) continue;
    }
    if (int rc = write_frames(f, run, count); rc != kCtreeOk) return rc;
    count = 0;
  }
  return write_frames(f, run, count);
}

// A frame that holds no page: a spare one, else one of a new chunk (whose
// other frames go to the spare list).
Frame* new_frame(Cache& c) {
  if (c.spare.empty()) {
    Chunk chunk;
    chunk.pages = static_cast<uint8_t*>(platform::allocate_large(kChunkBytes));
    chunk.frames.reset(new (std::nothrow) Frame[kChunkFrames]);
    if (!chunk.pages || !chunk.frames) {
      platform::free_large(chunk.pages, kChunkBytes);
      return nullptr;
    }
    try {
      c.chunks.reserve(c.chunks.size() + 1);
      c.spare.reserve(c.spare.size() + kChunkFrames);
    } catch (const std::bad_alloc&) {
      platform::free_large(chunk.pages, kChunkBytes);
      return nullptr;
    }
    for (size_t i = kChunkFrames; i-- > 0;) {
      chunk.frames[i].data = chunk.pages + i * kPageSize;
      c.spare.push_back(&chunk.frames[i]);
    }
    c.chunks.push_back(std::move(chunk));
  }
  Frame* fr = c.spare.back();
  c.spare.pop_back();
  return fr;
}

// A frame to hold a new page: while under budget a spare one or a new one,
// else one evicted by the clock sweep (written first when dirty).
Frame* obtain_frame(Cache& c, int* err) {
  if ((c.frames.size() + 1) * kPageSize <= c.budget || c.frames.empty()) {
    Frame* fr = new_frame(c);
    if (!fr) {
      *err = kCtreeErrNoMemory;
      return nullptr;
    }
    c.frames.push_back(fr);
    return fr;
  }
  // Two full turns: the first clears reference bits, the second must find
  // an unpinned frame unless every frame is pinned.
  const size_t n = c.frames.size();
  for (size_t step = 0; step < 2 * n + 1; ++step) {
    if (c.hand >= c.frames.size()) c.hand = 0;
    Frame* fr = c.frames[c.hand++];
    if (fr->pins > 0) continue;
    if (fr->referenced) {
      fr->referenced = false;
      continue;
    }
    if (fr->dirty) {
      int rc = write_run_around(fr);
      if (rc != kCtreeOk) {
        *err = rc;
        return nullptr;
      }
    }
    unmap(fr);
    fr->file = -1;
    return fr;
  }
  Frame* fr = new_frame(c);  // everything pinned: go over budget
  if (!fr) {
    *err = kCtreeErrNoMemory;
    return nullptr;
  }
  c.frames.push_back(fr);
  return fr;
}

// Removes the frames selected by `pred` from the ring and keeps them spare.
template <typename Pred>
void remove_frames(Cache& c, Pred pred) {
  size_t kept = 0;
  for (Frame* fr : c.frames) {
    if (pred(fr)) {
      if (fr->file >= 0) unmap(fr);
      fr->file = -1;
      fr->dirty = false;
      fr->referenced = false;
      fr->pins = 0;
      c.spare.push_back(fr);
    } else {
      c.frames[kept++] = fr;
    }
  }
  c.frames.resize(kept);
  if (c.hand >= c.frames.size()) c.hand = 0;
}

}  // namespace

Frame* cache_fetch(OpenFile& f, uint32_t page, bool fresh, int* err) {
  Cache& c = cache_of(f);
  if (page < f.resident.size() && f.resident[page]) {
    Frame* fr = f.resident[page];
    ++fr->pins;
    fr->referenced = true;
    if (fresh) {
      std::memset(fr->data, 0, kPageSize);
      fr->dirty = true;
    }
    return fr;
  }
  Frame* fr = obtain_frame(c, err);
  if (!fr) return nullptr;
  // A page the file never held reads as zeros: nothing to read.
  const bool zeros = fresh || page >= f.zero_from;
  if (zeros) {
    std::memset(fr->data, 0, kPageSize);
  } else {
    const off_t offset = static_cast<off_t>(page) * kPageSize;
    size_t done = 0;
    while (done < kPageSize) {
      ssize_t n = pread(f.fd, fr->data + done, kPageSize - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        c.frames.erase(std::find(c.frames.begin(), c.frames.end(), fr));
        c.spare.push_back(fr);
        *err = kCtreeErrIo;
        return nullptr;
      }
      if (n == 0) break;  // past the end of the file: the rest reads as zeros
      done += static_cast<size_t>(n);
    }
    if (done < kPageSize) std::memset(fr->data + done, 0, kPageSize - done);
  }
  fr->file = f.number;
  fr->page = page;
  fr->pins = 1;
  fr->dirty = fresh;
  fr->referenced = true;
  if (page >= f.resident.size()) f.resident.resize(std::max<size_t>(page + 1, f.resident.size() * 2), nullptr);
  f.resident[page] = fr;
  return fr;
}

int cache_flush_file(OpenFile& f) { return write_dirty_range(f, 0, static_cast<uint32_t>(f.resident.size())); }

int cache_write_behind(OpenFile& f, uint32_t first, uint32_t end) {
  if (int rc = write_dirty_range(f, first, end); rc != kCtreeOk) return rc;
  // These pages are done with: their way to the disk can start now.
  start_writeback(f, static_cast<uint64_t>(first) * kPageSize, static_cast<uint64_t>(end - first) * kPageSize);
  // The written pages leave the cache; their frames serve the next pages.
  const int number = f.number;
  remove_frames(cache_of(f), [number, first, end](const Frame* fr) {
    return fr->file == number && fr->page >= first && fr->page < end && fr->pins == 0 && !fr->dirty;
  });
  return kCtreeOk;
}

void cache_drop_file(const OpenFile& f) {
  const int number = f.number;
  remove_frames(cache_of(f), [number](const Frame* fr) { return fr->file == number; });
}

Cache* cache_for_keys(int lane) { return &keys_cache(lane); }

void cache_share_keys_budget(int lane, int lanes) {
  // Frames come a chunk at a time: a share of whole chunks keeps the lanes
  // together within the budget.
  size_t share = g_keys_budget / static_cast<size_t>(lanes);
  if (share >= kChunkBytes) share -= share % kChunkBytes;
  keys_cache(lane).budget = std::max<size_t>(share, 16 * kPageSize);
}

void cache_set_budget(size_t bytes, size_t keys_bytes, int lanes) {
  keys_bytes = std::min(keys_bytes, bytes);
  main_cache().budget = std::max<size_t>(bytes - keys_bytes, 16 * kPageSize);
  g_keys_budget = keys_bytes;
  for (int i = 0; i < lanes; ++i) cache_share_keys_budget(i, lanes);
}

namespace {

// Gives back the memory of the cache's frames that hold no page (a chunk
// goes only as a whole).
void trim_one(Cache& c) {
  remove_frames(c, [](const Frame* fr) { return fr->file < 0; });
  auto chunk_of = [&c](const Frame* fr) {
    const auto at = reinterpret_cast<uintptr_t>(fr);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const auto first = reinterpret_cast<uintptr_t>(c.chunks[i].frames.get());
      if (at >= first && at < first + kChunkFrames * sizeof(Frame)) return i;
    }
    return c.chunks.size();
  };
  std::vector<size_t> spare_in(c.chunks.size(), 0);
  std::vector<size_t> spare_chunk;
  spare_chunk.reserve(c.spare.size());
  for (const Frame* fr : c.spare) {
    spare_chunk.push_back(chunk_of(fr));
    if (spare_chunk.back() < c.chunks.size()) ++spare_in[spare_chunk.back()];
  }
  size_t kept_frames = 0;
  for (size_t k = 0; k < c.spare.size(); ++k)
    if (spare_chunk[k] >= c.chunks.size() || spare_in[spare_chunk[k]] < kChunkFrames) c.spare[kept_frames++] = c.spare[k];
  c.spare.resize(kept_frames);
  size_t kept = 0;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    if (spare_in[i] == kChunkFrames)
      platform::free_large(c.chunks[i].pages, kChunkBytes);
    else
      c.chunks[kept++] = std::move(c.chunks[i]);
  }
  c.chunks.resize(kept);
  if (c.chunks.empty()) {
    std::vector<Chunk>().swap(c.chunks);
    std::vector<Frame*>().swap(c.spare);
    if (c.frames.empty()) std::vector<Frame*>().swap(c.frames);
  }
}

}  // namespace

void cache_trim() {
  trim_one(main_cache());
  for (int i = 0; i < kMaxKeyLanes; ++i) trim_one(keys_cache(i));
}

int cache_read_bytes(OpenFile& f, uint64_t offset, void* dst, size_t length) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  while (length > 0) {
    const uint32_t page = static_cast<uint32_t>(offset / kPageSize);
    const size_t in_page = static_cast<size_t>(offset % kPageSize);
    const size_t n = std::min(length, kPageSize - in_page);
    int err = kCtreeOk;
    Frame* fr = cache_fetch(f, page, false, &err);
    if (!fr) return err;
    std::memcpy(out, fr->data + in_page, n);
    cache_unpin(fr);
    out += n;
    offset += n;
    length -= n;
  }
  return kCtreeOk;
}

int cache_write_bytes(OpenFile& f, uint64_t offset, const void* src, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  while (length > 0) {
    const uint32_t page = static_cast<uint32_t>(offset / kPageSize);
    const size_t in_page = static_cast<size_t>(offset % kPageSize);
    const size_t n = std::min(length, kPageSize - in_page);
    int err = kCtreeOk;
    // A whole page is replaced, so it need not be read first.
    Frame* fr = cache_fetch(f, page, in_page == 0 && n == kPageSize, &err);
    if (!fr) return err;
    std::memcpy(fr->data + in_page, in, n);
    fr->dirty = true;
    cache_unpin(fr);
    in += n;
    offset += n;
    length -= n;
  }
  return kCtreeOk;
}

}  // namespace store
