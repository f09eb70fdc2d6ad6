// The pieces of the peak and loss index build that its two passes share:
// the cells one letter files its entries into (pass 1) and reads back cell by
// cell (pass 2), and the stream through which a letter's pass 2, running on a
// thread of its own, hands its records and keys to the one thread that writes
// them through the store. Used only by peak_index_build.cpp and
// peak_index_write.cpp.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "userlib/peak_index.h"

namespace userlib {

inline constexpr int kIndexTempFileError = 2;  // pass-2 code of a temporary-file failure
inline constexpr int kIndexCellCountSegments = 256;  // segments a plain entry can name

// Cell numbers and entry sizes of the layouts.
uint32_t index_cell_count(CellLayout layout);
inline int index_entry_size(CellLayout layout) { return layout == CellLayout::d ? 10 : 8; }

// ---- cells -------------------------------------------------------------------------
// The entries of one letter. Pass 1 files them in record order; pass 2 asks
// for the cells in ascending order and gets each cell's entries newest first
// (the reverse of the filing order).
//
// Consecutive cells form a partition (256 cells of layouts A and B, 64 of C
// and D); each partition collects its entries (the cell's place in the
// partition, one byte, then the packed entry) in a chunk of its own, and a
// full chunk goes to the letter's temporary file through a write buffer, so
// the file is written sequentially in large pieces. Pass 2 reads a partition
// at a time, chunk runs with one read each, as many of its cells as the sort
// space holds (a partition larger than that is read once per part), and
// places every entry straight into its cell's place, newest first, by the
// entry counts of pass 1.
//
// For layout A the entries of every (segment, cell) are counted as well, the
// cross-check of pass 2; the counts of a finished segment (records come in ID
// order, so segments end one after the other) go to the temporary file, and
// pass 2 reads back the part of its partition.
class IndexCells {
 public:
  // `mode` is named in the messages of pass 2.
  IndexCells(CellLayout layout, int mode, bool count_segments);
  ~IndexCells();
  IndexCells(const IndexCells&) = delete;
  IndexCells& operator=(const IndexCells&) = delete;

  // Creates the temporary file and removes its name at once, so that it goes
  // with the process on every path. False (errno set) when it cannot.
  bool open(const std::string& path);

  // ---- pass 1
  // Room for one packed entry of `cell` (index_entry_size() bytes);
  // commit_entry() files it. Cells outside the layout have none (null).
  uint8_t* entry_room(uint32_t cell) {
    if (cell >= cells_) return nullptr;
    const uint32_t p = cell >> shift_;
    uint8_t* at = chunks_.get() + static_cast<size_t>(p) * chunk_bytes_ + static_cast<size_t>(fill_[p]) * record_;
    at[0] = static_cast<uint8_t>(cell & mask_);
    return at + 1;
  }
  // False when a full chunk could not be written (write_error() tells why);
  // the entry is filed all the same.
  bool commit_entry(uint32_t cell, uint8_t segment) {
    ++totals_[cell];
    if (count_segments_) {
      if (segment != segment_ && !switch_segment(segment)) return false;
      ++segment_counts_[cell];
    }
    const uint32_t p = cell >> shift_;
    if (++fill_[p] == per_chunk_) return spill(p);
    return true;
  }
  // The errno (or -1 for a short write) of the first failed write.
  int write_error() const { return write_error_; }

  // ---- pass 2
  // Ends the filing: the chunks still in memory go to the file, the unfilled
  // ones too, and the memory of pass 1 is given back. False when they cannot
  // be written (write_error()).
  bool end_filing();
  // Calls f(entry, from_file) for every entry of `cell`, newest first;
  // `from_file` is false for the newest entries, those of the partition's
  // last chunk that pass 1 did not fill.
  // Cells must be asked for in ascending order. Returns 0, or
  // kIndexTempFileError with error_text() set.
  template <typename F>
  int for_each(uint32_t cell, F&& f) {
    if (cell >= cells_ || totals_[cell] == 0) return 0;
    if (cell < loaded_begin_ || cell >= loaded_end_) {
      const int rc = load(cell);
      if (rc != 0) return rc;
    }
    const uint32_t c = cell - loaded_begin_;
    const uint8_t* e = sorted_.data() + static_cast<size_t>(starts_[c]) * static_cast<size_t>(entry_);
    const uint32_t n = placed_[c], fresh = fresh_[c];
    for (uint32_t i = 0; i < n; ++i, e += entry_) f(e, i >= fresh);
    return 0;
  }
  // Entries of (segment, cell) counted in pass 1, modulo 65,536 (layout A;
  // the cell's partition must be the loaded one).
  uint16_t filed_count(int segment, uint32_t cell) const;
  const std::string& error_text() const { return error_text_; }
  // The sort space of pass 2 (bytes); a single cell may pass it.
  void set_sort_space(size_t bytes) { sort_space_ = bytes; }

 private:
  bool spill(uint32_t partition);
  // Appends bytes to the file (in whole chunks); the number of its first chunk.
  uint64_t append_to_file(const uint8_t* bytes, size_t length);
  bool flush_writes();
  bool switch_segment(uint8_t segment);
  int load(uint32_t cell);
  void place(const uint8_t* records, size_t count, uint32_t partition, bool fresh);
  int read_at(uint64_t chunk, uint8_t* out, size_t length);

  const CellLayout layout_;
  const int mode_;
  const uint32_t cells_;
  const int shift_;                 // cell >> shift_ = partition
  const uint32_t mask_;             // cell & mask_ = place in the partition
  const int entry_;                 // packed entry bytes
  const int record_;                // stored bytes of an entry (place + entry)
  const uint32_t per_chunk_;        // entries of a full chunk
  const size_t chunk_bytes_;        // bytes of a full chunk
  const uint32_t partitions_;
  const bool count_segments_;

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> chunks_;          // one chunk being filled per partition
  std::vector<uint32_t> fill_;                 // entries in each partition's chunk
  std::vector<uint32_t> tails_;                // entries of each partition's last, unfilled chunk
  std::vector<std::vector<uint32_t>> spilled_;  // numbers of each partition's chunks in the file
  std::vector<uint32_t> totals_;               // entries of every cell
  uint64_t file_chunks_ = 0;                   // chunks (of chunk_bytes_) placed in the file
  uint64_t written_chunks_ = 0;                // of them, written out
  std::vector<uint8_t> write_buffer_;
  int write_error_ = 0;
  bool write_failed_ = false;

  // Counts of the (segment, cell) pairs of layout A.
  int segment_ = -1;
  std::vector<uint16_t> segment_counts_;                     // the current segment's, per cell
  std::vector<std::pair<int, uint64_t>> segment_tables_;  // finished segments: first chunk of their counts
  std::vector<uint16_t> loaded_counts_;                      // per segment, per cell of the loaded part
  int loaded_segments_ = 0;

  // Pass 2: the loaded part of a partition, cells [loaded_begin_, loaded_end_).
  uint32_t loaded_begin_ = 0, loaded_end_ = 0;
  size_t sort_space_ = 8u << 20;
  std::vector<uint8_t> sorted_;     // entries, each cell's newest first
  std::vector<uint32_t> starts_;    // first entry of each cell of the part
  std::vector<uint32_t> placed_;    // entries placed (from the back of the cell's room)
  std::vector<uint32_t> fresh_;     // of them, those of the partition's unfilled chunk
  std::vector<uint8_t> read_buffer_;
  std::string error_text_;
};

// ---- pass 2 streams ----------------------------------------------------------------------
// What the message of a failed record or key write names.
struct RecordNote {
  enum Kind : uint8_t { plain, merged, exact } kind = plain;
  int value = 0;       // plain and merged: m/z, loss or precursor; exact: the cell
  int cls = 0;         // plain: class; exact: segment
  int count = 0;       // plain and merged: IDs or items
  uint32_t max_rec = 0;  // plain: IDs; merged: the precursor's entries
  int first_id = 0;    // exact: in-segment ID of the first item
  double mass = 0.0;   // exact: mass of the first item
};

// One letter's pass 2 as it goes from its thread to the writing thread: records
// with their keys, the peak index type key, progress, log lines and error
// messages, in the order made, then the letter's result. The stream holds a
// bounded amount; the making side waits while it is full.
class LetterStream {
 public:
  enum class Kind : uint8_t { record, type_key, progress, log, error, end };
  struct Item {
    Kind kind;
    const uint8_t* bytes;  // record
    int length;
    const uint8_t* key;    // record, type key
    RecordNote note;
    int64_t done, total;   // progress
    const char* text;      // log, error
    int code;              // end
  };

  explicit LetterStream(size_t capacity_bytes = 4u << 20) : capacity_(capacity_bytes) {}

  // The making side; each returns false once the writing side has stopped.
  bool put_record(const uint8_t* bytes, int length, const uint8_t* key, int key_length, const RecordNote& note);
  bool put_type_key(const uint8_t* key, int key_length);
  bool put_progress(int64_t done, int64_t total);
  bool put_text(Kind kind, const char* text);
  void finish(int code);

  // The writing side: the next item (valid until the next call). False after
  // the end item.
  bool next(Item* item);
  // No more items are wanted: a waiting maker returns.
  void stop();

 private:
  // Items travel in pieces; a piece read is given back for the next one.
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
  };
  static constexpr size_t kPieceBytes = 256u << 10;
  bool put(const void* head, size_t head_length, const uint8_t* a, size_t a_length, const uint8_t* b,
           size_t b_length);
  bool hand_over();
  Piece spare_piece(size_t at_least);

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  std::vector<Piece> spare_;
  size_t queued_bytes_ = 0;
  bool stopped_ = false;
  Piece making_;   // the piece being filled
  Piece reading_;  // the piece being read
  size_t read_at_ = 0;
};

// ---- one letter ------------------------------------------------------------------------
struct ModeContext {
  const PeakIndexModeInfo* info;
  int mode;
  bool four_byte_ids;
  int segment_count;
};

// Pass 2 of one letter, on its own thread: reads the cells back and puts the
// index records and keys into the stream, then finishes it with 0, the
// temporary-file code or kIndexCancelled.
void make_index_records(const ModeContext& m, IndexCells& cells, const std::vector<int32_t>& precursor_counts,
                        LetterStream& out);

}  // namespace userlib
