// The one page cache of the store: 8 KiB pages of every open file, kept under
// a byte budget with a clock sweep. Dirty pages reach the file when they are
// evicted or when their file is flushed.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/store/store_internal.h"

namespace store {
namespace {

struct Cache {
  std::vector<Frame*> frames;  // the clock ring
  std::vector<Frame*> spare;   // frames without a page
  size_t hand = 0;
  size_t budget = size_t{64} << 20;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Forgets the page a frame holds in its file's page table.
void unmap(Frame* fr) {
  OpenFile* f = file_slot(fr->file);
  if (f && fr->page < f->resident.size() && f->resident[fr->page] == fr) f->resident[fr->page] = nullptr;
}

int write_frame(Frame* fr) {
  OpenFile* f = file_slot(fr->file);
  if (!f || !f->open || f->fd < 0) return kCtreeErrIo;
  const off_t offset = static_cast<off_t>(fr->page) * kPageSize;
  size_t done = 0;
  while (done < kPageSize) {
    ssize_t n = pwrite(f->fd, fr->data + done, kPageSize - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_system_error(n < 0 ? errno : ENOSPC);
      return kCtreeErrIo;
    }
    done += static_cast<size_t>(n);
  }
  fr->dirty = false;
  return kCtreeOk;
}

Frame* new_frame() {
  Frame* fr = new (std::nothrow) Frame;
  if (!fr) return nullptr;
  fr->data = static_cast<uint8_t*>(std::aligned_alloc(4096, kPageSize));
  if (!fr->data) {
    delete fr;
    return nullptr;
  }
  return fr;
}

void free_frame(Frame* fr) {
  std::free(fr->data);
  delete fr;
}

// A frame to hold a new page: a spare one, a new one while under budget, or
// one evicted by the clock sweep (written first when dirty).
Frame* obtain_frame(int* err) {
  Cache& c = cache();
  if (!c.spare.empty()) {
    Frame* fr = c.spare.back();
    c.spare.pop_back();
    c.frames.push_back(fr);
    return fr;
  }
  if ((c.frames.size() + 1) * kPageSize <= c.budget || c.frames.empty()) {
    Frame* fr = new_frame();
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
      int rc = write_frame(fr);
      if (rc != kCtreeOk) {
        *err = rc;
        return nullptr;
      }
    }
    unmap(fr);
    fr->file = -1;
    return fr;
  }
  Frame* fr = new_frame();  // everything pinned: go over budget
  if (!fr) {
    *err = kCtreeErrNoMemory;
    return nullptr;
  }
  c.frames.push_back(fr);
  return fr;
}

// Removes the frames selected by `pred` from the ring and keeps them spare.
template <typename Pred>
void remove_frames(Pred pred) {
  Cache& c = cache();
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
  Cache& c = cache();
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
  Frame* fr = obtain_frame(err);
  if (!fr) return nullptr;
  if (fresh) {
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

int cache_flush_file(OpenFile& f) {
  for (Frame* fr : f.resident) {  // in page order
    if (!fr || !fr->dirty) continue;
    int rc = write_frame(fr);
    if (rc != kCtreeOk) return rc;
  }
  return kCtreeOk;
}

void cache_drop_file(int number) {
  remove_frames([number](const Frame* fr) { return fr->file == number; });
}

void cache_set_budget(size_t bytes) { cache().budget = std::max<size_t>(bytes, 16 * kPageSize); }

void cache_trim() {
  Cache& c = cache();
  remove_frames([](const Frame* fr) { return fr->file < 0; });
  for (Frame* fr : c.spare) free_frame(fr);
  c.spare.clear();
  if (c.frames.empty()) std::vector<Frame*>().swap(c.frames);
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
