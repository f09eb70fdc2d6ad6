// The pieces of the peak and loss index build that its two passes share:
// the cells one letter files its entries into (pass 1) and reads back cell by
// cell (pass 2), and the stream through which a piece of a letter's pass 2,
// made on a worker thread, reaches the one thread that writes it through the
// store. Used only by peak_index_build.cpp, peak_index_cells.cpp and
// peak_index_write.cpp.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/large_buffer.h"
#include "userlib/peak_index.h"

namespace userlib {

inline constexpr int kIndexTempFileError = 2;        // pass-2 code of a temporary-file failure
inline constexpr int kIndexCellCountSegments = 256;  // segments a plain entry can name
inline constexpr int kPrecursorValues = 12500;         // precursor m/z values of the ranked-loss and MS/MS cells

// Asks for the cache line at `p` to be fetched. A loop of bare
// __builtin_prefetch may be removed by the optimizer as doing nothing.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Cell numbers and entry sizes of the layouts.
uint32_t index_cell_count(CellLayout layout);
inline int index_entry_size(CellLayout layout) { return layout == CellLayout::d ? 10 : 8; }

// ---- cells -------------------------------------------------------------------------
// The entries of one letter. Pass 1 files them in record order; in pass 2
// readers (CellReader) ask for the cells of a range in ascending order and get
// each cell's entries newest first (the reverse of the filing order).
//
// Consecutive cells form a partition (256 cells of layouts A and B, 64 of C
// and D); each partition collects its entries (the cell's place in the
// partition, one byte, then the packed entry) in a chunk of its own, and a
// full chunk goes to the letter's temporary file through a write buffer, so
// the file is written sequentially in large pieces. A reader reads a
// partition at a time, chunk runs with one read each, as many of its cells as
// its sort space holds (a partition larger than that is read once per part),
// and places every entry straight into its cell's place, newest first, by the
// entry counts of pass 1.
//
// For layout A the entries of every (segment, cell) are counted as well, the
// cross-check of pass 2; the counts of a finished segment (records come in ID
// order, so segments end one after the other) go to the temporary file, and
// a reader reads back the part of its partition.
class IndexCells {
 public:
  // The cells of a mode's layout; with `count_segments` (layout A) the
  // entries of each (segment, cell) are counted too.
  IndexCells(int mode, bool count_segments);
  ~IndexCells();
  IndexCells(const IndexCells&) = delete;
  IndexCells& operator=(const IndexCells&) = delete;

  // Memory of pass 1 at most (chunks, counts, write buffer).
  static size_t pass1_bytes(int mode);

  // Creates the temporary file (platform::open_unnamed_work_file), so that
  // it goes with the process on every path. False (errno set) when it
  // cannot.
  bool open(const std::string& path);

  // ---- pass 1
  // Files one packed entry (index_entry_size() bytes; only those that the
  // mode varies are kept) into `cell`; cells outside the layout are passed
  // over. False when a full chunk could not be written (write_error() tells
  // why); the entry is filed all the same.
  bool file(uint32_t cell, uint8_t segment, const uint8_t* packed) {
    if (cell >= cells_) return true;
    if (count_segments_ && segment != segment_) switch_segment(segment);
    const uint32_t p = cell >> shift_;
    uint8_t* at = chunks_.get() + static_cast<size_t>(p) * chunk_bytes_ + static_cast<size_t>(fill_[p]) * record_;
    at[0] = static_cast<uint8_t>(cell & mask_);
    std::memcpy(at + 1, packed + kept_first_, static_cast<size_t>(kept_));
    ++totals_[cell];
    ++partition_totals_[p];
    if (++fill_[p] == per_chunk_) spill(p);
    return !write_failed_;
  }
  // Asks for what filing an entry into `cell` touches to be brought into the
  // cache: the cell's count and its partition's place in its chunk. Filing
  // goes from cell to cell across the tables, and a record's entries fetched
  // side by side wait for memory once instead of each in turn.
  void prefetch(uint32_t cell) const {
    if (cell >= cells_) return;
    const uint32_t p = cell >> shift_;
    prefetch_line(totals_ + cell);
    prefetch_line(chunks_.get() + static_cast<size_t>(p) * chunk_bytes_ + static_cast<size_t>(fill_[p]) * record_);
  }
  // Ends the filing: the chunks still in memory go to the file, the unfilled
  // ones too, and the memory of pass 1 is given back. False when they cannot
  // be written (write_error()).
  bool end_filing();
  // The errno (or -1 for a short write) of the first failed write.
  int write_error() const { return write_error_; }

  // ---- pass 2 (after end_filing; readers share the cells)
  // Cuts the cells [first, end) into ranges of about `entries` entries each,
  // at partition bounds that are multiples of `step` cells.
  std::vector<std::pair<uint32_t, uint32_t>> cut_ranges(uint32_t first, uint32_t end, uint32_t step,
                                                        uint64_t entries) const;
  uint64_t entry_total() const;
  // Entries of one full chunk; a partition's entries beyond the last multiple
  // of it are its newest, never spilled during pass 1.
  uint32_t entries_per_chunk() const { return per_chunk_; }
  // Cells of one partition.
  uint32_t partition_cells() const { return 1u << shift_; }

 private:
  friend class CellReader;
  void spill(uint32_t partition);
  // Appends bytes to the file (in whole chunks); the number of its first chunk.
  uint64_t append_to_file(const uint8_t* bytes, size_t length);
  bool flush_writes();
  void switch_segment(uint8_t segment);

  const CellLayout layout_;
  const int mode_;
  const uint32_t cells_;
  const int shift_;                 // cell >> shift_ = partition
  const uint32_t mask_;             // cell & mask_ = place in the partition
  const int entry_;                 // packed entry bytes
  int kept_first_ = 0, kept_ = 0;   // the entry bytes kept: [kept_first_, kept_first_ + kept_)
  uint8_t template_[10] = {};       // a packed entry with the bytes not kept
  const int record_;                // stored bytes of an entry (place + bytes kept)
  const uint32_t per_chunk_;        // entries of a full chunk
  const size_t chunk_bytes_;        // bytes of a full chunk
  const uint32_t partitions_;
  const bool count_segments_;

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> chunks_;           // one chunk being filled per partition
  std::vector<uint32_t> fill_;                  // entries in each partition's chunk
  std::vector<uint32_t> tails_;                 // entries of each partition's last, unfilled chunk
  std::vector<uint64_t> partition_totals_;      // entries of each partition
  std::vector<std::vector<uint32_t>> spilled_;  // numbers of each partition's chunks in the file
  // Zeroed memory from the system, whose pages are touched (and become
  // resident) only where cells receive entries: nothing is cleared up front.
  platform::LargeBuffer totals_memory_, segment_start_memory_;
  uint32_t* totals_ = nullptr;                // entries of every cell
  uint64_t file_chunks_ = 0;                  // chunks (of chunk_bytes_) placed in the file
  uint64_t written_chunks_ = 0;               // of them, written out
  std::vector<uint8_t> write_buffer_;
  int write_error_ = 0;
  bool write_failed_ = false;

  // Counts of the (segment, cell) pairs of layout A. A cell's count in the
  // current segment is its total less its total when the segment began, so
  // filing an entry counts it once; both modulo 65,536.
  int segment_ = -1;
  uint16_t* segment_start_ = nullptr;                     // low halves of the totals when the segment began
  std::vector<std::pair<int, uint64_t>> segment_tables_;  // finished segments: first chunk of their counts
};

// Calls fn(std::integral_constant<int, K>) for the common numbers of entry
// bytes kept (K = kept), else with K = 0, so that copies of K bytes get their
// fixed size.
template <typename Fn>
void with_kept_size(int kept, Fn&& fn) {
  switch (kept) {
    case 3: fn(std::integral_constant<int, 3>{}); break;
    case 4: fn(std::integral_constant<int, 4>{}); break;
    case 5: fn(std::integral_constant<int, 5>{}); break;
    case 8: fn(std::integral_constant<int, 8>{}); break;
    case 10: fn(std::integral_constant<int, 10>{}); break;
    default: fn(std::integral_constant<int, 0>{}); break;
  }
}

// Reads the cells of one letter back in pass 2, on one thread; several
// readers may read the same cells side by side.
class CellReader {
 public:
  // `sort_bytes`: the entries sorted at a time (a single cell may pass it).
  explicit CellReader(const IndexCells& cells, size_t sort_bytes = kDefaultSortBytes)
      : cells_(&cells), sort_bytes_(sort_bytes) {}
  static constexpr size_t kDefaultSortBytes = 4u << 20;
  // Reads another letter's cells from now on (the space is kept).
  void attach(const IndexCells& cells) {
    cells_ = &cells;
    loaded_begin_ = loaded_end_ = 0;
  }
  // Calls f(entry, from_file) for every entry of `cell`, newest first;
  // `from_file` is false for the newest entries, those of the partition's
  // last chunk that pass 1 did not fill. Cells must be asked for in
  // ascending order. Returns 0, or kIndexTempFileError with error_text() set.
  template <typename F>
  int for_each(uint32_t cell, F&& f) {
    const IndexCells& c = *cells_;
    // A partition that received nothing is passed over without reading its
    // cells' counts.
    if (cell >= c.cells_ || c.partition_totals_[cell >> c.shift_] == 0 || c.totals_[cell] == 0) return 0;
    if (cell < loaded_begin_ || cell >= loaded_end_) {
      const int rc = load(cell);
      if (rc != 0) return rc;
    }
    const uint32_t i = cell - loaded_begin_;
    const uint8_t* e = sorted_.get() + static_cast<size_t>(starts_[i]) * static_cast<size_t>(c.kept_);
    const uint32_t n = placed_[i], fresh = fresh_[i];
    // The bytes kept go into a whole entry, copied with their fixed size.
    with_kept_size(c.kept_, [&](auto size) { emit<decltype(size)::value>(e, n, fresh, f); });
    return 0;
  }
  // Entries of (segment, cell) counted in pass 1, modulo 65,536 (layout A;
  // the cell's partition must be the one loaded last).
  uint16_t filed_count(int segment, uint32_t cell) const;
  const std::string& error_text() const { return error_text_; }
  // Bytes of the space the entries are sorted in.
  size_t sort_capacity() const { return sorted_.size(); }

 private:
  // Hands n entries of K kept bytes (0: the cells' own count) to f.
  template <int K, typename F>
  void emit(const uint8_t* e, uint32_t n, uint32_t fresh, F& f) const {
    const IndexCells& c = *cells_;
    const size_t kept = K ? static_cast<size_t>(K) : static_cast<size_t>(c.kept_);
    uint8_t entry[sizeof c.template_];
    std::memcpy(entry, c.template_, sizeof entry);
    uint8_t* to = entry + c.kept_first_;
    for (uint32_t k = 0; k < n; ++k, e += kept) {
      std::memcpy(to, e, kept);
      f(static_cast<const uint8_t*>(entry), k >= fresh);
    }
  }
  template <int K>
  void place_kept(const uint8_t* records, size_t count, uint32_t partition, bool fresh);
  int load(uint32_t cell);
  void place(const uint8_t* records, size_t count, uint32_t partition, bool fresh);
  int read_at(uint64_t chunk, uint8_t* out, size_t length);

  const IndexCells* cells_;
  size_t sort_bytes_;
  // The loaded part of a partition, cells [loaded_begin_, loaded_end_).
  uint32_t loaded_begin_ = 0, loaded_end_ = 0;
  platform::LargeBuffer sorted_;  // entries, each cell's newest first
  std::vector<uint32_t> starts_;  // first entry of each cell of the part
  std::vector<uint32_t> placed_;  // entries placed (from the back of the cell's room)
  std::vector<uint32_t> fresh_;   // of them, those of the partition's unfilled chunk
  std::vector<uint8_t> read_buffer_;
  std::vector<uint16_t> loaded_counts_;  // per segment, per cell of the part
  int loaded_segments_ = 0;
  std::string error_text_;
};

// ---- pass 2 streams ----------------------------------------------------------------------
// What the message of a failed record or key write names.
struct RecordNote {
  enum Kind : uint8_t { plain, merged, exact } kind = plain;
  int value = 0;         // plain and merged: m/z, loss or precursor; exact: the cell
  int cls = 0;           // plain: class; exact: segment
  int count = 0;         // plain and merged: IDs or items
  uint32_t max_rec = 0;  // plain: IDs; merged: the precursor's entries
  int first_id = 0;      // exact: in-segment ID of the first item
  double mass = 0.0;     // exact: mass of the first item
};

// The buffers that the streams of pass 2 carry their items in, shared by all
// streams of a build: a buffer read is given back for any stream to fill.
class StreamBuffers {
 public:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
  };
  Buffer take(size_t at_least);
  void give_back(Buffer buffer);
  // Adds `count` buffers with their pages touched, so that the makers that
  // take them write into memory that is already there instead of stopping
  // at a page fault for every 4 KiB of it; stops early, without memory, or
  // once `stop` says so.
  template <typename Stop>
  void make_ready(size_t count, Stop&& stop) {
    for (size_t i = 0; i < count && !stop(); ++i)
      if (!make_one_ready()) return;
  }

 private:
  bool make_one_ready();

  static constexpr size_t kBufferBytes = 64u << 10;
  std::mutex mutex_;
  std::vector<Buffer> spare_;
};

// A piece of one letter's pass 2 as it goes from its worker to the writing
// thread: records with their keys, the peak index type key, progress, log
// lines and error messages, in the order made, then the piece's result. The
// stream holds a bounded amount; the making side waits while it is full.
class LetterStream {
 public:
  enum class Kind : uint8_t { record, type_key, progress, log, error, end };
  struct Item {
    Kind kind;
    const uint8_t* bytes;  // record
    int length;
    uint32_t crc;          // record: CRC-32 of its bytes, made by the maker
    const uint8_t* key;  // record, type key
    RecordNote note;
    int64_t done, total;  // progress
    const char* text;     // log, error
    int code;             // end
  };

  explicit LetterStream(StreamBuffers& buffers, size_t capacity_bytes = 1u << 20)
      : buffers_(buffers), capacity_(capacity_bytes) {}
  ~LetterStream();

  // The making side; each returns false once the writing side has stopped.
  // A record's checksum is made here, on the maker's thread.
  bool put_record(const uint8_t* bytes, int length, const uint8_t* key, int key_length, const RecordNote& note);
  bool put_type_key(const uint8_t* key, int key_length);
  bool put_progress(int64_t done, int64_t total);
  bool put_text(Kind kind, const char* text);
  void finish(int code);

  // The writing side: the next item (valid until the next call). False after
  // the end item.
  bool next(Item* item);
  // No more items are wanted: a waiting maker returns, and the buffers go
  // back.
  void stop();

 private:
  using Buffer = StreamBuffers::Buffer;
  bool put(const void* head, size_t head_length, const uint8_t* a, size_t a_length, const uint8_t* b,
           size_t b_length);
  bool hand_over();

  StreamBuffers& buffers_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer> queued_;
  size_t queued_bytes_ = 0;
  bool stopped_ = false;
  Buffer making_;   // the buffer being filled
  Buffer reading_;  // the buffer being read
  size_t read_at_ = 0;
};

// ---- one letter ------------------------------------------------------------------------
struct ModeContext {
  const PeakIndexModeInfo* info;
  int mode;
  bool four_byte_ids;
  int segment_count;
};

// The cells a letter's pass 2 runs over, [first, end), and the multiple of
// cells its pieces start at (the 16 classes of a precursor value of the
// merged records stay together).
struct IndexCellRange {
  uint32_t first, end, step;
};
IndexCellRange index_cell_range(const ModeContext& m);

// One piece of a letter's pass 2, on a worker thread: reads the cells
// [begin, end) back and puts the index records and keys into the stream,
// then finishes it with 0, an error code after its message, or
// kIndexCancelled when the writer stopped. The first piece of a letter
// (`begin` at the range's first cell) puts the peak index type key and
// checks the segment count.
void make_index_records(const ModeContext& m, CellReader& cells, const std::vector<int32_t>& precursor_counts,
                        uint32_t begin, uint32_t end, LetterStream& out);

// Pass 1 reads the records in batches of this many at most and has them
// decoded by this many workers (0: by the reading thread); any choice gives
// the same index files and log.
inline constexpr size_t kDefaultPass1BatchRecords = 512;
inline constexpr size_t kDefaultPass1DecodeWorkers = 3;
void set_pass1_pipeline(size_t batch_records, size_t decode_workers);
// Tests: filing the first letters while the spectra are stored on (the
// default) or off; whether the last build_final_indexes used that filing.
void set_early_index_filing(bool on);
bool early_index_filing_used();
// Tests: the most entries of a group filed early whose pass 2 begins before
// the names are sorted (a larger group's begins with pass 2).
inline constexpr uint64_t kDefaultMostEntriesMadeEarly = uint64_t{4} << 20;
void set_most_entries_made_early(uint64_t entries);
// Tests: the room made ahead for each record of the early filing's raw
// batches, in bytes (kDefaultEarlyRecordRoom: a little over a common
// spectrum's record, some 500 bytes, EI or MS/MS), and a pause of
// `pause_ms` after a slot is taken for its room and before it is made.
inline constexpr size_t kDefaultEarlyRecordRoom = 640;
void set_early_record_room(size_t bytes, int pause_ms = 0);
// Holds the filing's set-up (done on a thread of its own) until released:
// the records stored meanwhile wait for it.
void hold_early_filing_setup_for_tests(bool hold);
// Tests: the most threads the final indexing may make (SIZE_MAX: as many
// as it needs), as if the system gave no more.
void set_index_thread_limit_for_tests(size_t threads);

// The entries of one piece of pass 2, at least (a letter is cut into about 32
// pieces when it has more); smaller pieces give the same index files. A
// small library's letters still get several pieces each, so that the
// makers work side by side ahead of the writer instead of one after another.
inline constexpr uint64_t kDefaultPass2PieceEntries = 1u << 16;
void set_pass2_piece_entries(uint64_t entries);
// The most pieces of pass 2 that a worker of the last build took ahead of
// the one being written (twice the workers at most).
size_t pass2_most_pieces_ahead();

}  // namespace userlib
