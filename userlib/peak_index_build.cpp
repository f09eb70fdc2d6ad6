// Building the peak and loss indexes: pass 1 files the index entries of every
// record into cells that spill full blocks into Peak_Tmp.idx; pass 2 reads
// each cell back in key order and writes the index records and keys; the
// final indexing runs the letters of the run's settings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "platform/store/ctree.h"
#include "userlib/byte_order.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/peak_index.h"

namespace userlib {

namespace {

constexpr int kIndexFile = 2;  // the mode's .INU
constexpr int kDataFile = 3;   // the mode's .DBU
constexpr int kRecordBufferSize = 20000;
constexpr size_t kCellAreaBytes = 24000000;
constexpr int kSlots = 14;
constexpr int kPlainMzCells = 2000;
constexpr int kPlainClasses = 100;
constexpr int kPrecursorValues = 12500;
constexpr int kMaxExactSegments = 31;
constexpr int kTempFileErrors = 2;
const char kTempName[] = "Peak_Tmp.idx";

void fatal(const char* text) {
  show_error(text);
  show_error("Fatal Processing Error.");
}

template <typename... Args>
void fatalf(const char* format, Args... args) {
  char text[1024];
  std::snprintf(text, sizeof text, format, args...);
  fatal(text);
}

int entry_size(CellLayout layout) { return layout == CellLayout::d ? 10 : 8; }
int cell_size(CellLayout layout) { return layout == CellLayout::d ? 150 : 120; }
int block_size(CellLayout layout) { return layout == CellLayout::d ? 160 : 128; }
int slot_offset(CellLayout layout) { return layout == CellLayout::d ? 10 : 8; }
int id_offset(CellLayout layout) { return layout == CellLayout::a || layout == CellLayout::b ? 2 : 4; }
uint32_t cell_count(CellLayout layout) {
  return layout == CellLayout::a   ? kPlainMzCells * kPlainClasses
         : layout == CellLayout::b ? kPrecursorValues * 16
                                   : kExactLastCell + 1;
}

bool g_index_cancelled = false;  // the last phase ended by a cancel
// The letters of the last final indexing that were not built (in order).
std::string g_letters_not_built;
// Letters of the group being built that are done.
std::string g_letters_done;

// Progress of one index phase: the phase's text when it starts, then the
// share done as a percentage (0-100). A non-zero reply or a signal cancels.
class PhaseProgress {
 public:
  explicit PhaseProgress(const char* text) { send_progress_request(kProgressLabel, text); }
  bool step(int64_t done, int64_t total) {
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    percent = std::clamp(percent, 0, 100);
    if (percent == last_ && !g_bCancelRequested) return false;
    last_ = percent;
    if (send_progress_request(kProgressPosition, nullptr, percent) != 0 || g_bCancelRequested) g_index_cancelled = true;
    return g_index_cancelled;
  }

 private:
  int last_ = -1;
};

}  // namespace

struct IndexWorkBuffers {
  // The cell area comes zeroed from calloc, so that only the pages of cells
  // that receive entries are ever touched (a small library stays small).
  struct FreeCells {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeCells> cells;
  size_t cell_bytes = 0;
  bool cells_used = false;  // cleared before the next letter
  std::vector<uint16_t> counts;  // per segment, per layout-A cell
  std::vector<int32_t> precursor_counts;
  int count_segments = 2;
};

IndexWorkBuffers* new_index_work_buffers(int segment_count) {
  return new_index_work_buffers(segment_count, kCellAreaBytes, true);
}

IndexWorkBuffers* new_index_work_buffers(int segment_count, size_t cell_bytes, bool with_counts) {
  auto* b = new (std::nothrow) IndexWorkBuffers;
  if (!b) {
    show_error("Insufficient memory");
    return nullptr;
  }
  try {
    b->count_segments = std::max(2, segment_count);
    if (with_counts) b->counts.assign(static_cast<size_t>(b->count_segments) * kPlainMzCells * kPlainClasses, 0);
    b->cells.reset(static_cast<uint8_t*>(std::calloc(cell_bytes, 1)));
    if (!b->cells) throw std::bad_alloc();
    b->cell_bytes = cell_bytes;
    b->precursor_counts.assign(kPrecursorValues, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    show_error("Insufficient memory");
    return nullptr;
  }
  return b;
}

void delete_index_work_buffers(IndexWorkBuffers* buffers) { delete buffers; }

namespace {

// Peak_Tmp.idx: full blocks appended in order, numbered from 1; each block's
// header holds the number of the cell's block before it. Writes go through a
// buffer. The file is removed when the object goes, whatever the outcome.
class TempBlocks {
 public:
  TempBlocks(std::string path, int block) : path_(std::move(path)), block_(block) {}
  ~TempBlocks() { remove(); }
  bool open() {
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  void remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unlink_name();
  }
  void unlink_name() {
    if (!unlinked_) ::unlink(path_.c_str());
    unlinked_ = true;
  }
  // Appends the block of `cell`; false (after counting it) when it could not
  // be written.
  bool append(const uint8_t* block, uint32_t cell, uint32_t cells) {
    ++count_;
    if (per_cell_.empty()) per_cell_.assign(cells, 0);
    ++per_cell_[cell];
    buffer_.insert(buffer_.end(), block, block + block_);
    if (buffer_.size() >= kFlushBytes) return flush();
    return true;
  }
  bool flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(written_));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        buffer_.clear();
        return false;
      }
      done += static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    buffer_.clear();
    return true;
  }
  // Ends the writing: the last blocks go to the file, which pass 2 reads.
  bool begin_reading() {
    if (!flush()) return false;
    return written_ == static_cast<uint64_t>(count_) * static_cast<uint64_t>(block_);
  }
  // Reads `n` blocks from block number `first` (1-based) on; 0, or the pass-2
  // error code after its message. Offsets are 64-bit: a large library passes
  // 4 GiB of blocks.
  int read(uint32_t first, uint32_t n, uint8_t* out, int mode) {
    if (first < 1 || n == 0 || first + n - 1 > count_) {
      fatalf("Error in getting tmp peak block number: %ld (max=%ld), mode=%d", static_cast<long>(first + n - 1),
             static_cast<long>(count_), mode);
      return kTempFileErrors;
    }
    const uint64_t offset = static_cast<uint64_t>(first - 1) * static_cast<uint64_t>(block_);
    const size_t want = static_cast<size_t>(n) * static_cast<size_t>(block_);
    size_t done = 0;
    while (done < want) {
      const ssize_t got = ::pread(fd_, out + done, want - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        fatalf("Error in getting tmp peak block %ld, mode=%d", static_cast<long>(first), mode);
        return kTempFileErrors;
      }
      if (got == 0) {
        fatalf("Error in reading tmp peak block %ld: %d bytes instead of %d, mode=%d",
               static_cast<long>(first + done / static_cast<size_t>(block_)), 0, block_, mode);
        return kTempFileErrors;
      }
      done += static_cast<size_t>(got);
    }
    return 0;
  }
  uint32_t count() const { return count_; }
  int block_size() const { return block_; }
  // The number of blocks of every cell (empty when none was written).
  const std::vector<uint32_t>& blocks_per_cell() const { return per_cell_; }

 private:
  static constexpr size_t kFlushBytes = 1 << 20;
  std::string path_;
  int block_;
  int fd_ = -1;
  bool unlinked_ = false;
  uint32_t count_ = 0;
  uint64_t written_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> per_cell_;
};

// The cells of one mode over the shared cell area. Pass 2 visits the cells
// in ascending order; their spilled blocks are gathered a range of cells at
// a time by one sequential read of Peak_Tmp.idx (a read per block would cost
// a call each), each cell's blocks laid out newest first, as its chain runs.
class Cells {
 public:
  Cells(const PeakIndexModeInfo& info, IndexWorkBuffers& buffers, TempBlocks& temp)
      : layout_(info.layout), area_(buffers.cells.get()), temp_(temp), used_(cell_count(info.layout) / 64 + 1, 0) {}

  uint8_t* cell(uint32_t n) { return area_ + static_cast<size_t>(n) * static_cast<size_t>(cell_size(layout_)); }

  // Files one packed entry; false when a full cell could not be spilled.
  bool add(uint32_t n, const uint8_t* entry) {
    used_[n / 64] |= uint64_t{1} << (n % 64);
    uint8_t* c = cell(n);
    const int es = entry_size(layout_), base = slot_offset(layout_), ido = id_offset(layout_);
    for (int slot = kSlots; slot >= 1; --slot) {
      uint8_t* s = c + base + (slot - 1) * es;
      if (s[ido] == 0 && s[ido + 1] == 0) {
        std::memcpy(s, entry, static_cast<size_t>(es));
        return true;
      }
    }
    // Full: header, the new entry, slots 1-14 as one block.
    uint8_t block[160] = {};
    std::memcpy(block, c, 8);
    const int entry_at = layout_ == CellLayout::d ? 10 : 8;
    std::memcpy(block + entry_at, entry, static_cast<size_t>(es));
    std::memcpy(block + entry_at + es, c + base, static_cast<size_t>(kSlots * es));
    const bool ok = temp_.append(block, n, cell_count(layout_));
    std::memset(c, 0, static_cast<size_t>(cell_size(layout_)));
    const uint32_t number = temp_.count();
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(number >> (8 * i));
    return ok;
  }

  // Every entry of cell n: slots 1-14, then the blocks of its chain, newest
  // first. `in_blocks` tells the callback whether the entry came from a block.
  // Cells must be asked for in ascending order.
  template <typename F>
  int for_each(uint32_t n, int mode, F&& f) {
    if (!(used_[n / 64] >> (n % 64) & 1)) return 0;  // never filed into: not even its page is read
    uint8_t* c = cell(n);
    const int es = entry_size(layout_), base = slot_offset(layout_), ido = id_offset(layout_);
    for (int slot = 1; slot <= kSlots; ++slot) {
      const uint8_t* s = c + base + (slot - 1) * es;
      if (s[ido] == 0 && s[ido + 1] == 0) continue;
      f(s, false);
    }
    if (get_le32(c) == 0) return 0;
    if (n >= range_end_ || n < range_begin_) {
      const int rc = gather(n, mode);
      if (rc != 0) return rc;
    }
    const int bs = temp_.block_size();
    const int entry_at = layout_ == CellLayout::d ? 10 : 8;
    const size_t first = starts_[n - range_begin_], last = starts_[n - range_begin_ + 1];
    for (size_t b = first; b < last; ++b) {
      const uint8_t* block = gathered_.data() + b * static_cast<size_t>(bs);
      for (int i = 0; i <= kSlots; ++i) {
        const uint8_t* s = block + entry_at + i * es;
        if (s[ido] == 0 && s[ido + 1] == 0) continue;
        f(s, true);
      }
    }
    return 0;
  }

 private:
  static constexpr size_t kGatherBytes = 24u << 20;
  static constexpr uint32_t kReadBlocks = 8192;

  // Reads the blocks of the cells from `from` on, as many cells as fit into
  // the gather buffer (at least one). Every chain is followed from its newest
  // block backwards, always taking the highest block number wanted next, so
  // the file is read once from its end towards its start.
  int gather(uint32_t from, int mode) {
    const std::vector<uint32_t>& per_cell = temp_.blocks_per_cell();
    const size_t bs = static_cast<size_t>(temp_.block_size());
    const uint32_t cells = cell_count(layout_);
    range_begin_ = from;
    range_end_ = from;
    size_t blocks = 0;
    auto blocks_of = [&](uint32_t c) -> size_t { return per_cell.empty() ? 0 : per_cell[c]; };
    while (range_end_ < cells && (range_end_ == from || (blocks + blocks_of(range_end_)) * bs <= kGatherBytes))
      blocks += blocks_of(range_end_++);
    starts_.assign(range_end_ - range_begin_ + 1, 0);
    std::vector<std::pair<uint32_t, uint32_t>> wanted;  // (block number, cell): a heap by block number
    for (uint32_t c = range_begin_; c < range_end_; ++c) {
      starts_[c - range_begin_ + 1] = starts_[c - range_begin_] + blocks_of(c);
      const uint32_t newest = get_le32(cell(c));
      if (newest != 0) wanted.push_back({newest, c});
    }
    std::make_heap(wanted.begin(), wanted.end());
    std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
    gathered_.resize(blocks * bs);
    chunk_.resize(static_cast<size_t>(kReadBlocks) * bs);
    uint32_t loaded_first = 0, loaded_count = 0;
    while (!wanted.empty()) {
      std::pop_heap(wanted.begin(), wanted.end());
      const auto [number, c] = wanted.back();
      wanted.pop_back();
      if (number < loaded_first || number >= loaded_first + loaded_count) {
        loaded_first = (number - 1) / kReadBlocks * kReadBlocks + 1;
        loaded_count = std::min(kReadBlocks, temp_.count() - loaded_first + 1);
        const int rc = temp_.read(loaded_first, loaded_count, chunk_.data(), mode);
        if (rc != 0) return rc;
      }
      const size_t slot = next[c - range_begin_]++;
      if (slot >= starts_[c - range_begin_ + 1]) {  // a chain longer than the blocks written for its cell
        fatalf("Error in getting tmp peak block number: %ld (max=%ld), mode=%d", static_cast<long>(number),
               static_cast<long>(temp_.count()), mode);
        return kTempFileErrors;
      }
      const uint8_t* block = chunk_.data() + static_cast<size_t>(number - loaded_first) * bs;
      std::memcpy(gathered_.data() + slot * bs, block, bs);
      const uint32_t previous = get_le32(block);
      if (previous >= number) {  // a chain runs backwards only
        fatalf("Error in getting tmp peak block number: %ld (max=%ld), mode=%d", static_cast<long>(previous),
               static_cast<long>(number), mode);
        return kTempFileErrors;
      }
      if (previous != 0) {
        wanted.push_back({previous, c});
        std::push_heap(wanted.begin(), wanted.end());
      }
    }
    return 0;
  }

  CellLayout layout_;
  uint8_t* area_;
  TempBlocks& temp_;
  uint32_t range_begin_ = 0, range_end_ = 0;
  std::vector<size_t> starts_;       // first gathered block of each cell of the range
  std::vector<uint8_t> gathered_;
  std::vector<uint8_t> chunk_;
  std::vector<uint64_t> used_;  // one bit per cell that received an entry
};

// Store errors of one record or key write, with the pass-2 codes.
int record_alloc_failed(const PeakIndexModeInfo& info) {
  const int error = ctree_last_error();
  if (error == kCtreeErrSizeLimit) return kLibraryLimitCode;
  fatalf("%s: Out of disk space?, Process terminated! error=%u", info.name, static_cast<unsigned>(error));
  return 5;
}

// Writes one index record and its key. `key` holds the mode's whole key
// length; its trailing position bytes are the store's.
int write_record_and_key(const PeakIndexModeInfo& info, const uint8_t* bytes, int length, const uint8_t* key,
                         int key_length, int32_t* position_out, bool* write_failed) {
  const int32_t pos = ctree_new_var_record(kDataFile, length);
  if (pos <= 0) return record_alloc_failed(info);
  *position_out = pos;
  if (ctree_write_var_record(kDataFile, pos, bytes, length) != 0) {
    *write_failed = true;
    return 7;
  }
  if (ctree_add_key(kIndexFile, key, key_length, pos, 1) != 0) return 8;
  return 0;
}

struct ModeContext {
  const PeakIndexModeInfo* info;
  int mode;
  bool four_byte_ids;
  int segment_count;
  std::string folder;
  IndexWorkBuffers* buffers;
};

// The last blocks of pass 1 could not be written out.
int temp_write_failed(const ModeContext& m) {
  fatalf("Error %d adding a peak (id=%ld) to a temp. file", errno, -1L);
  (void)m;
  return kTempFileErrors;
}

// ---- pass 1 ----------------------------------------------------------------

int open_mode_files(const ModeContext& m) {
  const std::string index_path = library_file_path(m.folder, m.info->index_name);
  const std::string data_path = library_file_path(m.folder, m.info->data_name);
  const char sep = '\n';
  int rc = index_path.empty() ? kCtreeErrBadArgument
                              : create_index_file(kIndexFile, index_path.c_str(),
                                                  peak_index_key_length(m.mode, m.four_byte_ids), 0, 1, 2);
  if (rc != 0) {
    fatalf("Error Creating Index File%c%s,%cERROR: %d", sep, index_path.c_str(), sep, rc);
    return -1;
  }
  rc = data_path.empty() ? kCtreeErrBadArgument : create_data_file(kDataFile, data_path.c_str(), 0, 2);
  if (rc != 0) {
    fatalf("Error Creating Data File%c%s,%creturn error: %d", sep, data_path.c_str(), sep, rc);
    ctree_delete_file(kIndexFile);
    return -1;
  }
  return 0;
}

// Deletes the mode's index and data files.
void discard_mode_files() {
  ctree_delete_file(kIndexFile);
  ctree_delete_file(kDataFile);
}

// Closes the mode's files; with `delete_empty` deletes both when the index
// holds no key but the peak index type key.
void close_mode_files(bool delete_empty, int type_keys) {
  if (delete_empty && ctree_count_entries(kIndexFile) <= type_keys) {
    ctree_delete_file(kIndexFile);
    ctree_delete_file(kDataFile);
    return;
  }
  ctree_close_file(kIndexFile, 0);
  ctree_close_file(kDataFile, 0);
}

// The accurate peak lines of one ID, empty when there are none.
std::string accurate_lines(uint32_t id, std::vector<uint8_t>& buffer) {
  std::string text;
  uint8_t key[4];
  put_be32(key, id);
  const int32_t pos = ctree_find_key_equal(kFileMztxtInu, key, sizeof key);
  if (pos <= 0) return text;
  const int32_t length = ctree_get_var_length(kFileMztxtDbu, pos);
  if (length <= 0) return text;
  buffer.resize(static_cast<size_t>(length));
  if (ctree_read_var_record(kFileMztxtDbu, pos, buffer.data(), length) != 0) return text;
  if (!unpack_mz_text_record(buffer.data(), length, &text)) text.clear();
  return text;
}

const char* decode_error_message(int rc) {
  switch (rc) {
    case kRecordNamesUnterminated: return "Error in spectrum record: Name has no zero termination";
    case kRecordLinkBlockBad:
    case kRecordTaggedItemBad: return "Error in spectrum record: Struct offset has no zero termination";
    case kRecordFormulaUnterminated: return "Error in spectrum record: Chem. formula has no zero termination";
    default: return nullptr;
  }
}

// One letter of a group being built: its mode, its own cells and
// temporary blocks.
struct LetterRun {
  ModeContext m;
  std::unique_ptr<TempBlocks> temp;
  std::unique_ptr<Cells> cells;
  std::vector<IndexEntry> entries;
  int result = 0;
};

// A batch of decoded records: pass 1 reads and decodes every record once
// for all letters of a group, which then file their entries side by side.
struct RecordBatch {
  struct Item {
    IndexRecordSource source;
    size_t peaks_at = 0;
    size_t text_at = 0;
  };
  std::vector<Item> items;
  std::vector<uint32_t> mz, ab;
  std::string texts;
  void clear() {
    items.clear();
    mz.clear();
    ab.clear();
    texts.clear();
  }
  // Points the sources at the batch's arrays (once they no longer grow).
  void settle() {
    for (Item& it : items) {
      it.source.mz = mz.data() + it.peaks_at;
      it.source.abund = ab.data() + it.peaks_at;
      if (it.source.mz_text_length > 0) it.source.mz_text = texts.data() + it.text_at;
    }
  }
};

constexpr size_t kBatchRecords = 4096;

// Files the entries of a batch into one letter's cells.
void file_batch(LetterRun& run, const RecordBatch& batch) {
  const ModeContext& m = run.m;
  const bool count_cells = m.info->layout == CellLayout::a;
  const bool count_precursors = m.mode == kIndexRankMsmsV2 || m.mode == kIndexRankMsmsV3;
  for (const RecordBatch::Item& it : batch.items) {
    if (run.result != 0) return;
    run.entries.clear();
    select_index_entries(m.mode, it.source, &run.entries);
    for (const IndexEntry& e : run.entries) {
      uint8_t packed[10];
      pack_index_entry(m.info->layout, e, packed);
      if (!run.cells->add(e.cell, packed)) {
        fatalf("Error %d adding a peak (id=%ld) to a temp. file", errno, static_cast<long>(it.source.id));
        run.result = 6;
        return;
      }
      if (count_cells) ++m.buffers->counts[static_cast<size_t>(e.segment) * kPlainMzCells * kPlainClasses + e.cell];
      if (count_precursors) ++m.buffers->precursor_counts[e.cell / 16];
    }
  }
}

// Files a batch into every letter of the group, each letter on its own
// thread when there are several (they share nothing but the batch).
int file_batch_everywhere(std::vector<LetterRun*>& runs, RecordBatch& batch) {
  batch.settle();
  if (runs.size() == 1) {
    file_batch(*runs[0], batch);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (LetterRun* run : runs) threads.emplace_back([run, &batch] { file_batch(*run, batch); });
    for (std::thread& t : threads) t.join();
  }
  batch.clear();
  for (LetterRun* run : runs)
    if (run->result != 0) return run->result;
  return 0;
}

// Pass 1 of a group of letters: every record in ID order through the ID
// index, checked and decoded once, its index peaks filed by every letter.
int collect_index_peaks(std::vector<LetterRun*>& runs, bool with_mz_text) {
  const ModeContext& first = runs.front()->m;
  const int id_length = ctree_get_file_param(kFileUserInu, 1);
  uint8_t key[8] = {};
  int32_t pos = ctree_first_key(kFileUserInu, key, id_length);
  if (pos <= 0) {
    if (ctree_last_error() != 0)
      fatalf("Error in getting first index entry, #%u", static_cast<unsigned>(ctree_last_error()));
    else
      fatal("Could not find any data to add\n");
    return 1;
  }
  std::string names;
  for (LetterRun* run : runs) names += std::string(names.empty() ? "" : ", ") + run->m.info->name;
  const int64_t total = std::max<int32_t>(ctree_count_entries(kFileUserInu), 1);
  const int segments = std::max(1, first.segment_count);
  std::vector<uint8_t> rec(kRecordBufferSize), text_buffer;
  std::vector<uint32_t> mz(kRecordMaxPeaks), ab(kRecordMaxPeaks);
  RecordBatch batch;
  const std::string label = "Building the " + names + " index" + (runs.size() > 1 ? "es" : "");
  PhaseProgress progress(label.c_str());
  int64_t done = 0;
  for (; pos > 0; pos = ctree_next_key(kFileUserInu, key, id_length), ++done) {
    uint32_t id = 0;
    for (int i = 0; i < id_length; ++i) id = id << 8 | key[i];
    if (id_length == 4 && (id & 0xFFFF) == 0) {
      for (LetterRun* run : runs)
        log_printf("WARNING in building peak index %s/%s: Spectrum with ID=%d = 64K x %d ignored. It will not be "
                   "found in some of Lib. Searches, including Normal.\n",
                   run->m.info->index_name, run->m.info->data_name, static_cast<int>(id),
                   static_cast<int>(id / 65536));
      continue;
    }
    if (static_cast<int>(id >> 16) >= segments) {
      fatalf("Spectrum segment number %d in a1 number out of range.", static_cast<int>(id >> 16));
      return 5;
    }
    const int32_t length = ctree_get_var_length(kFileUserDbu, pos);
    if (length <= 0 || length > kRecordBufferSize) {
      fatalf("Error %u reading data file %d record length at %ld, vlen=%d maxlen=%d",
             static_cast<unsigned>(ctree_last_error()), kFileUserDbu, static_cast<long>(pos), length,
             kRecordBufferSize);
      fatalf("Internal Error %u: USER.DBU record cannot be read, species %ld, location %lu, mode:%s",
             static_cast<unsigned>(ctree_last_error()), static_cast<long>(id), static_cast<unsigned long>(pos),
             first.info->name);
      return 2;
    }
    if (ctree_read_var_record(kFileUserDbu, pos, rec.data(), kRecordBufferSize) != 0) {
      fatalf("Error %u reading data file %d record (%d bytes) at %ld", static_cast<unsigned>(ctree_last_error()),
             kFileUserDbu, length, static_cast<long>(pos));
      fatalf("Internal Error %u: USER.DBU record cannot be read, species %ld, location %lu, mode:%s",
             static_cast<unsigned>(ctree_last_error()), static_cast<long>(id), static_cast<unsigned long>(pos),
             first.info->name);
      return 2;
    }
    if (length > kRecordBufferSize - 1 || length < 20) {
      fatalf("Record length =%u too long or short for species#%ld, mode:%s", static_cast<unsigned>(length),
             static_cast<long>(id), first.info->name);
      return 3;
    }
    DecodedLibraryRecord d{};
    const int rc = decode_library_record(rec.data(), length, &d, mz.data(), ab.data(), kRecordMaxPeaks);
    RecordBatch::Item item;
    IndexRecordSource& src = item.source;
    src.id = id;
    src.mw = d.header.mw;
    if (const char* message = decode_error_message(rc)) {
      show_error(message);
    } else if (rc == kRecordTooManyPeaks || rc == kRecordPeaksTruncated || rc == kRecordPeakBytesBad ||
               rc == kRecordPeakCountMissing) {
      log_printf("Wrong number of peaks %d; this spectrum peaks not indexed\n", d.peak_count);
    } else {
      src.peak_count = d.peak_count;
      src.precursor_code = d.trailer.has(kTrailerPrecursorCode) ? d.trailer.precursor_code : 0;
      src.exact_precursor_key = d.trailer.has(kTrailerExactPrecursor) ? d.trailer.exact_precursor_key : 0;
      src.has_charge = d.trailer.has(kTrailerChargeByte);
      src.charge = static_cast<int8_t>(d.trailer.charge_byte);
      if (src.peak_count == 0) log_printf("For species %u, numpeaks=0\n", static_cast<unsigned>(id));
    }
    item.peaks_at = batch.mz.size();
    batch.mz.insert(batch.mz.end(), mz.begin(), mz.begin() + src.peak_count);
    batch.ab.insert(batch.ab.end(), ab.begin(), ab.begin() + src.peak_count);
    if (with_mz_text && src.peak_count > 0) {
      const std::string text = accurate_lines(id, text_buffer);
      item.text_at = batch.texts.size();
      src.mz_text_length = static_cast<int>(text.size());
      batch.texts += text;
    }
    batch.items.push_back(item);
    if (batch.items.size() >= kBatchRecords) {
      const int filed = file_batch_everywhere(runs, batch);
      if (filed != 0) return filed;
      if (progress.step(done, total)) return kIndexCancelled;
    }
  }
  return batch.items.empty() ? 0 : file_batch_everywhere(runs, batch);
}

// ---- pass 2: plain ID lists ---------------------------------------------------------

int write_plain_index(const ModeContext& m, Cells& cells, TempBlocks& temp) {
  if (!temp.begin_reading()) return temp_write_failed(m);
  const bool ranked_loss = m.mode == kIndexRankedLoss;
  const int values = ranked_loss ? kPrecursorValues : kPlainMzCells;
  const int classes = ranked_loss ? 16 : kPlainClasses;
  const bool big_endian_mz = m.mode == kIndexRankMsmsV1;
  const bool word_fields = m.mode == kIndexRankMsms || m.mode == kIndexRankMsmsV1;
  std::vector<uint16_t> ids;
  std::vector<uint8_t> bytes;
  int pending_segment = -1;
  int segment_total = 0;
  int rc = 0;
  char label[96];
  std::snprintf(label, sizeof label, "Writing the %s index", m.info->name);
  PhaseProgress progress(label);
  for (int v = 0; v < values && rc == 0; ++v) {
    for (int cls = 0; cls < classes && rc == 0; ++cls) {
      const uint32_t cell = static_cast<uint32_t>(v * classes + cls);
      auto write_pending = [&]() -> int {
        if (ids.empty()) return 0;
        uint8_t key[32] = {};
        int k = 0;
        if (big_endian_mz)
          put_be16(key, static_cast<uint32_t>(v));
        else
          put_le16(key, static_cast<uint32_t>(v));
        k = 2;
        key[k++] = static_cast<uint8_t>(ranked_loss ? cls + 1 : cls);
        if (m.four_byte_ids) key[k++] = static_cast<uint8_t>(pending_segment);
        put_le16(key + k, static_cast<uint32_t>(ids.size()));
        k += 2;
        if (word_fields) {
          put_le16(key + k, 0xFFFF);
          put_le16(key + k + 2, 0);
        }
        bytes.resize(ids.size() * 2);
        for (size_t i = 0; i < ids.size(); ++i) put_le16(bytes.data() + 2 * i, ids[i]);
        int32_t pos = 0;
        bool write_failed = false;
        const int r = write_record_and_key(*m.info, bytes.data(), static_cast<int>(bytes.size()), key,
                                           peak_index_key_length(m.mode, m.four_byte_ids), &pos,
                                           &write_failed);
        if (write_failed) {
          fatalf("%s: Out of disk space? Terminate process!\nCould not write rec m,ab=%d,%d, err=%d, len=%d, "
                 "recptr=%ld, max rec %u",
                 m.info->name, v, cls, ctree_last_error(), static_cast<int>(ids.size()), static_cast<long>(pos),
                 static_cast<unsigned>(ids.size()));
        } else if (r == 8) {
          fatalf("%s: Data Error. Could not add key %d,%d, error=%d", m.info->name, v, cls, ctree_last_error());
        }
        ids.clear();
        return r;
      };
      // Compares a finished segment's list with the count of pass 1.
      auto check_count = [&](int where) {
        if (pending_segment < 0 || m.info->layout != CellLayout::a) return;
        const uint16_t counted = m.buffers->counts[static_cast<size_t>(pending_segment) * kPlainMzCells * kPlainClasses + cell];
        if (counted != static_cast<uint16_t>(segment_total))
          log_printf("Internal error-%d: mode=%d nseg=%d id_seg=%d mz=%d ab=%d count=%d cell_count=%d\n", where,
                     m.mode, m.segment_count, pending_segment, v, cls, segment_total, counted);
      };
      pending_segment = -1;
      segment_total = 0;
      int inner = 0;
      rc = cells.for_each(cell, m.mode, [&](const uint8_t* s, bool in_blocks) {
        if (inner != 0) return;
        const IndexEntry e = unpack_index_entry(m.info->layout, s);
        if (pending_segment >= 0 && e.segment != pending_segment) {
          inner = write_pending();
          check_count(in_blocks ? 2 : 1);
          segment_total = 0;
        }
        pending_segment = e.segment;
        ids.push_back(e.id_low);
        ++segment_total;
        if (ids.size() == kPlainRecordMaxIds && inner == 0) inner = write_pending();
      });
      if (rc == 0) rc = inner;
      if (rc == 0) rc = write_pending();
      if (rc == 0) check_count(3);
      ids.clear();
    }
    if (rc == 0 && progress.step(v + 1, values)) rc = kIndexCancelled;
  }
  return rc;
}

// ---- pass 2: merged precursor records ------------------------------------------------

int write_merged_index(const ModeContext& m, Cells& cells, TempBlocks& temp) {
  if (!temp.begin_reading()) return temp_write_failed(m);
  uint8_t type_key[16] = {};
  type_key[2] = static_cast<uint8_t>(m.mode == kIndexRankMsmsV2 ? 2 : 3);
  if (ctree_add_key(kIndexFile, type_key, peak_index_key_length(m.mode, m.four_byte_ids), 1, 0) != 0) {
    fatalf("%s: Data Error. Could not add peak index type key, error=%d", m.info->name, ctree_last_error());
    return 8;
  }
  struct Item {
    uint8_t b[8];
    uint32_t merge() const { return static_cast<uint32_t>(b[4] | b[5] << 8) * 256 + b[3]; }
  };
  std::vector<Item> lists[16];
  std::vector<std::vector<uint32_t>> merge_values(16);
  std::vector<uint8_t> bytes;
  char label[96];
  std::snprintf(label, sizeof label, "Writing the %s index", m.info->name);
  PhaseProgress progress(label);
  for (int p = 0; p < kPrecursorValues; ++p) {
    if (m.buffers->precursor_counts[static_cast<size_t>(p)] == 0) continue;
    for (int cls = 0; cls < 16; ++cls) {
      std::vector<Item>& items = lists[cls];
      items.clear();
      const int rc = cells.for_each(static_cast<uint32_t>(p * 16 + cls), m.mode, [&](const uint8_t* s, bool) {
        const IndexEntry e = unpack_index_entry(CellLayout::b, s);
        Item it;
        put_le16(it.b, e.id_low);
        it.b[2] = static_cast<uint8_t>(e.precursor_defect + 128);
        it.b[3] = static_cast<uint8_t>(e.peak_defect + 128);
        put_le16(it.b + 4, e.word);
        it.b[6] = e.segment;
        it.b[7] = e.tag;
        items.push_back(it);
      });
      if (rc != 0) return rc;
      std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
        if (x.merge() != y.merge()) return x.merge() < y.merge();
        return x.b[2] < y.b[2];
      });
      merge_values[static_cast<size_t>(cls)].clear();
      for (const Item& it : items) merge_values[static_cast<size_t>(cls)].push_back(it.merge());
    }
    for (const std::vector<MergedItemRef>& record : cut_merged_records(merge_values)) {
      const size_t n = record.size();
      bytes.assign(2 + 8 * n, 0);
      put_be16(bytes.data(), static_cast<uint32_t>(p));
      uint8_t hi = 0, lo = 255;
      for (size_t i = 0; i < n; ++i) {
        const Item& it = lists[record[i].list][static_cast<size_t>(record[i].index)];
        std::memcpy(bytes.data() + 2 + 8 * i, it.b, 8);
        hi = std::max(hi, it.b[2]);
        lo = std::min(lo, it.b[2]);
      }
      const Item& first = lists[record.front().list][static_cast<size_t>(record.front().index)];
      const Item& last = lists[record.back().list][static_cast<size_t>(record.back().index)];
      uint8_t key[16] = {};
      put_be16(key, static_cast<uint32_t>(p));
      key[2] = hi;
      key[3] = lo;
      put_le16(key + 4, static_cast<uint32_t>(4 * n + 1));
      put_le16(key + 6, first.merge() / 256);
      put_le16(key + 8, last.merge() / 256);
      int32_t pos = 0;
      bool write_failed = false;
      const int rc = write_record_and_key(*m.info, bytes.data(), static_cast<int>(bytes.size()), key,
                                           peak_index_key_length(m.mode, m.four_byte_ids), &pos,
                                          &write_failed);
      if (write_failed)
        fatalf("%s: Out of disk space? Terminate process!\nCould not write rec m,ab=%d,%d, err=%d, len=%d, "
               "recptr=%ld, max rec %u",
               m.info->name, p, 0, ctree_last_error(), static_cast<int>(n), static_cast<long>(pos),
               static_cast<unsigned>(m.buffers->precursor_counts[static_cast<size_t>(p)]));
      else if (rc == 8)
        fatalf("%s: Data Error. Could not add key %d,%d, error=%d", m.info->name, p, 0, ctree_last_error());
      if (rc != 0) return rc;
    }
    if (progress.step(p + 1, kPrecursorValues)) return kIndexCancelled;
  }
  return 0;
}

// ---- pass 2: exact-mass records -------------------------------------------------------

int write_exact_index(const ModeContext& m, Cells& cells, TempBlocks& temp) {
  if (!temp.begin_reading()) return temp_write_failed(m);
  const bool signed_lists = m.mode != kIndexRankAccuMz;
  const bool losses = m.mode == kIndexAccurateLoss || m.mode == kIndexRankAccuLoss;
  const int segments = std::max(1, m.segment_count);
  if (segments > kMaxExactSegments) {
    fatalf("%s: Number of ID segments = %d exceeded max = %d", m.info->name, segments, kMaxExactSegments);
    return 8;
  }
  const int max_item = losses ? 7 : 5;
  std::vector<std::vector<IndexEntry>> lists(static_cast<size_t>(segments * 2));
  std::vector<uint8_t> rec;
  const uint32_t first = static_cast<uint32_t>(exact_first_cell(m.mode));
  char label[96];
  std::snprintf(label, sizeof label, "Writing the %s index", m.info->name);
  PhaseProgress progress(label);
  for (uint32_t cell = first; cell <= kExactLastCell; ++cell) {
    for (auto& l : lists) l.clear();
    bool any = false;
    int rc = cells.for_each(cell, m.mode, [&](const uint8_t* s, bool) {
      IndexEntry e = unpack_index_entry(m.info->layout, s);
      const int sign = signed_lists && (e.value & 0x80) ? 1 : 0;
      if (signed_lists) e.value &= 0x7F;
      const size_t list = static_cast<size_t>(signed_lists ? 2 * e.segment + sign : e.segment);
      if (list < lists.size()) lists[list].push_back(e);
      any = true;
    });
    if (rc != 0) return rc;
    if (!any) continue;
    for (size_t li = 0; li < lists.size(); ++li) {
      std::vector<IndexEntry>& list = lists[li];
      if (list.empty()) continue;
      std::sort(list.begin(), list.end(), [&](const IndexEntry& x, const IndexEntry& y) {
        if (x.key != y.key) return x.key < y.key;
        if (m.mode == kIndexAccurateLoss && x.extra != y.extra) return x.extra < y.extra;
        if (m.mode == kIndexRankAccuLoss) {
          if ((x.extra & 0xFF) != (y.extra & 0xFF)) return (x.extra & 0xFF) < (y.extra & 0xFF);
          if ((x.extra >> 8) != (y.extra >> 8)) return (x.extra >> 8) < (y.extra >> 8);
        }
        return x.id_low < y.id_low;
      });
      const int segment = static_cast<int>(signed_lists ? li / 2 : li);
      const bool negative = signed_lists && (li & 1);
      size_t at = 0;
      while (at < list.size()) {
        rec.assign(3, 0);
        put_le16(rec.data(), cell);
        rec[2] = static_cast<uint8_t>(segment);
        uint8_t vmax = 0, vmin = 255;
        int xmax_low = 0, xmin_low = 31;
        uint16_t xmax = 0;
        int count = 0;
        int repeat_at = -1;  // the repeat byte of the run of equal extra words
        const size_t begin = at;
        while (at < list.size() && static_cast<int>(rec.size()) + max_item <= kExactRecordMaxBytes) {
          const IndexEntry& e = list[at];
          const bool same_low = count > 0 && (list[at - 1].key & 0xFFFF) == (e.key & 0xFFFF);
          uint8_t b[2];
          put_le16(b, e.id_low);
          rec.insert(rec.end(), b, b + 2);
          rec.push_back(static_cast<uint8_t>(e.value | (same_low ? 0x80 : 0)));
          if (!same_low) {
            put_le16(b, e.key & 0xFFFF);
            rec.insert(rec.end(), b, b + 2);
          }
          if (losses) {
            if (count > 0 && list[at - 1].extra == e.extra) {
              if (repeat_at >= 0 && (rec[static_cast<size_t>(repeat_at)] & 7) < 7) {
                ++rec[static_cast<size_t>(repeat_at)];
              } else {
                repeat_at = static_cast<int>(rec.size());
                rec.push_back(0xF8);
              }
            } else {
              if (m.mode == kIndexAccurateLoss)
                put_be16(b, e.extra);
              else
                put_le16(b, e.extra);
              rec.insert(rec.end(), b, b + 2);
              repeat_at = -1;
            }
            xmax = std::max(xmax, e.extra);
            xmax_low = std::max(xmax_low, e.extra & 0xFF);
            xmin_low = std::min(xmin_low, e.extra & 0xFF);
          }
          vmax = std::max(vmax, e.value);
          vmin = std::min(vmin, e.value);
          ++count;
          ++at;
        }
        uint8_t key[24] = {};
        put_be32(key, list[at - 1].key);
        key[4] = vmax;
        put_le16(key + 5, list[begin].key & 0xFFFF);
        key[7] = vmin;
        key[8] = static_cast<uint8_t>(segment);
        put_le16(key + 9, static_cast<uint32_t>(count) + (negative ? 0x8000u : 0u));
        if (m.mode == kIndexAccurateLoss) put_le16(key + 11, xmax);
        if (m.mode == kIndexRankAccuLoss) {
          key[11] = static_cast<uint8_t>(xmax_low);
          key[12] = static_cast<uint8_t>(xmin_low);
        }
        int32_t pos = 0;
        bool write_failed = false;
        rc = write_record_and_key(*m.info, rec.data(), static_cast<int>(rec.size()), key,
                                  peak_index_key_length(m.mode, m.four_byte_ids), &pos, &write_failed);
        if (write_failed)
          fatalf("%s: Out of disk space? Terminate process!\nCould not write rec imz=0x%X, %.4f, seg=%d, id=%d, "
                 "err=%d, len=%d, recptr=%ld",
                 m.info->name, cell, key_to_mass(list[begin].key), segment, list[begin].id_low, ctree_last_error(),
                 static_cast<int>(rec.size()), static_cast<long>(pos));
        else if (rc == 8)
          fatalf("%s: Data Error. Could not add key imz=0x%X, seg=%d, error=%d", m.info->name, cell, segment,
                 ctree_last_error());
        if (rc != 0) return rc;
      }
    }
    if (progress.step(cell - first + 1, kExactLastCell - first + 1)) return kIndexCancelled;
  }
  return 0;
}

}  // namespace

namespace {

// Builds a group of letters: one pass 1 over the records for all of them,
// then pass 2 letter by letter. `buffers` holds one work area per letter.
// Returns 0, or the result of the first letter that failed.
int build_letter_group(const std::string& letters, const std::string& folder, int segment_count,
                       const std::vector<IndexWorkBuffers*>& buffers) {
  std::vector<std::unique_ptr<LetterRun>> owned;
  std::vector<LetterRun*> runs;
  const bool four_byte_ids = ctree_get_file_param(kFileUserInu, 1) == 4;
  bool with_mz_text = false;
  for (size_t i = 0; i < letters.size(); ++i) {
    const int mode = index_kind_of_letter(letters[i]);
    const PeakIndexModeInfo* info = peak_index_mode(mode);
    if (!info || !buffers[i]) continue;
    IndexWorkBuffers* b = buffers[i];
    // Clear the tables: the counts and the cells of this mode.
    std::fill(b->counts.begin(), b->counts.end(), 0);
    std::fill(b->precursor_counts.begin(), b->precursor_counts.end(), 0);
    const size_t used = static_cast<size_t>(cell_count(info->layout)) * static_cast<size_t>(cell_size(info->layout));
    if (b->cells_used) std::memset(b->cells.get(), 0, std::min(used, b->cell_bytes));
    b->cells_used = true;
    auto run = std::make_unique<LetterRun>();
    run->m = ModeContext{info, mode, four_byte_ids, segment_count, folder, b};
    // The temporary file is unlinked as soon as it is open: it goes with the
    // process, on every path (a failure, a cancel, a killed run).
    const std::string temp_path = library_file_path(folder, letters.size() == 1 ? std::string(kTempName)
                                                                                : std::string("Peak_Tmp_") +
                                                                                      letters[i] + ".idx");
    run->temp = std::make_unique<TempBlocks>(temp_path, block_size(info->layout));
    if (temp_path.empty() || !run->temp->open()) {
      fatalf("Error in creating index file%c%s,%c return error: %d", '\n', temp_path.c_str(), '\n', errno);
      return kIndexPass1Failed;
    }
    run->temp->unlink_name();
    run->cells = std::make_unique<Cells>(*info, *b, *run->temp);
    with_mz_text = with_mz_text || index_mode_reads_mz_text(mode);
    runs.push_back(run.get());
    owned.push_back(std::move(run));
  }
  if (runs.empty()) return kIndexBuilt;
  with_mz_text = with_mz_text && ctree_file_path(kFileMztxtInu) != nullptr && ctree_file_path(kFileMztxtDbu) != nullptr;
  // Pass 1: the peaks of every record into the letters' work files.
  if (collect_index_peaks(runs, with_mz_text) != 0) return kIndexPass1Failed;
  // Pass 2: one letter at a time into its index files.
  for (LetterRun* run : runs) {
    const ModeContext& m = run->m;
    if (open_mode_files(m) != 0) return kIndexPass1Failed;
    int pass2 = 0;
    switch (m.info->write_kind) {
      case IndexWriteKind::plain: pass2 = write_plain_index(m, *run->cells, *run->temp); break;
      case IndexWriteKind::merged: pass2 = write_merged_index(m, *run->cells, *run->temp); break;
      case IndexWriteKind::exact: pass2 = write_exact_index(m, *run->cells, *run->temp); break;
    }
    const int type_keys = m.info->write_kind == IndexWriteKind::merged ? 1 : 0;
    // A letter cancelled half-way leaves no index: a search program would
    // take a part of one for the whole.
    if (pass2 == kIndexCancelled) discard_mode_files();
    else close_mode_files(m.info->write_kind != IndexWriteKind::plain || pass2 != 0, type_keys);
    run->temp->remove();
    run->cells.reset();
    if (pass2 != 0) return kIndexPass2Failed;
    g_letters_done += m.info->letter;
  }
  return kIndexBuilt;
}

// Work buffers of one letter: the cells its layout needs.
IndexWorkBuffers* new_letter_buffers(char letter, int segment_count) {
  const PeakIndexModeInfo* info = peak_index_mode(index_kind_of_letter(letter));
  if (!info) return nullptr;
  const size_t bytes = static_cast<size_t>(cell_count(info->layout)) * static_cast<size_t>(cell_size(info->layout));
  return new_index_work_buffers(segment_count, bytes, info->layout == CellLayout::a);
}

// Memory that the cells of the letters built side by side may take.
constexpr size_t kGroupCellBytes = 72u << 20;

}  // namespace

int build_index_by_letter(char letter, const char* folder, int segment_count, IndexWorkBuffers* buffers) {
  std::string dir = folder ? folder : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return build_letter_group(std::string(1, letter), dir, segment_count, {buffers});
}

int build_final_indexes(const char* folder_in, const JobOptionWords& words) {
  std::string folder = folder_in ? folder_in : "";
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const bool with_mz_text = final_indexing_reads_mz_text(words);
  g_letters_not_built = final_index_letters(words);
  const int opened = reopen_library_for_indexing(folder.c_str(), with_mz_text ? 1 : 0);
  if (opened == 0) return 1;
  // Segment count: from the highest ID of a 4-byte-ID library.
  int segment_count = 0;
  if (ctree_get_file_param(kFileUserInu, 1) == 4) {
    uint8_t key[4];
    uint32_t highest = 0;
    for (int32_t pos = ctree_first_key(kFileUserInu, key, sizeof key); pos > 0;
         pos = ctree_next_key(kFileUserInu, key, sizeof key))
      highest = static_cast<uint32_t>(key[0]) << 24 | static_cast<uint32_t>(key[1]) << 16 |
                static_cast<uint32_t>(key[2]) << 8 | key[3];
    segment_count = static_cast<int>(highest >> 16) + 1;
  }
  int result = 0;
  g_index_cancelled = false;
  g_letters_done.clear();
  if (segment_count > 256) {
    // Entries hold the segment in one byte.
    fatalf("Spectrum segment number %d in a1 number out of range.", segment_count - 1);
    result = 1;
  }
  // Letters are built side by side in groups whose cells stay within the
  // memory budget; the order of the letters is kept, and the first failure
  // stops the indexing.
  const std::string letters = final_index_letters(words);
  size_t at = 0;
  while (result == 0 && at < letters.size()) {
    std::string group;
    std::vector<IndexWorkBuffers*> buffers;
    size_t bytes = 0;
    while (at < letters.size()) {
      const PeakIndexModeInfo* info = peak_index_mode(index_kind_of_letter(letters[at]));
      const size_t need = static_cast<size_t>(cell_count(info->layout)) * static_cast<size_t>(cell_size(info->layout));
      if (!group.empty() && bytes + need > kGroupCellBytes) break;
      IndexWorkBuffers* b = new_letter_buffers(letters[at], segment_count);
      if (!b) {
        result = 1;
        break;
      }
      group += letters[at++];
      buffers.push_back(b);
      bytes += need;
    }
    if (result == 0) {
      const int rc = build_letter_group(group, folder, segment_count, buffers);
      if (rc != kIndexBuilt) result = g_index_cancelled ? kIndexCancelled : rc;
    }
    for (IndexWorkBuffers* b : buffers) delete_index_work_buffers(b);
  }
  if (close_library_after_indexing(opened == 1 && with_mz_text ? 1 : 0) != 1 && result == 0) result = 1;
  g_letters_not_built.clear();
  for (const char letter : letters)
    if (g_letters_done.find(letter) == std::string::npos) g_letters_not_built += letter;
  return result;
}

std::string index_stems(const std::string& letters) {
  std::string stems;
  for (const char letter : letters) {
    const PeakIndexModeInfo* info = peak_index_mode(index_kind_of_letter(letter));
    if (!info) continue;
    const std::string name = info->index_name;
    const std::string stem = name.substr(0, name.rfind('.'));
    if (stems.find(stem) == std::string::npos) stems += (stems.empty() ? "" : ", ") + stem;
  }
  return stems;
}

const std::string& letters_not_built() { return g_letters_not_built; }

}  // namespace userlib
