// The cells of the peak and loss index build (filed in pass 1, read back
// cell by cell in pass 2) and the streams that carry a letter's pass 2 to the
// thread that writes it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/crc32.h"
#include "platform/safe_output.h"
#include "userlib/peak_index_internal.h"

namespace userlib {

namespace {

constexpr uint32_t kPlainCells = 2000 * 100;   // layout A: m/z x 100 + class
constexpr uint32_t kMergedCells = 12500 * 16;  // layout B: value x 16 + class
constexpr size_t kChunkBytes = 8192;           // most bytes of one partition's chunk
constexpr size_t kWriteBytes = 256u << 10;     // chunks written with one call
constexpr size_t kReadBytes = 256u << 10;      // chunks read with one call

// Cells of a partition: 256 for layouts A and B, 64 for C and D.
int partition_shift(CellLayout layout) { return layout == CellLayout::a || layout == CellLayout::b ? 8 : 6; }

}  // namespace

uint32_t index_cell_count(CellLayout layout) {
  return layout == CellLayout::a ? kPlainCells : layout == CellLayout::b ? kMergedCells : kExactLastCell + 1;
}

// ---- cells ----------------------------------------------------------------------------

namespace {

CellLayout layout_of(int mode) {
  const PeakIndexModeInfo* info = peak_index_mode(mode);
  return info ? info->layout : CellLayout::a;
}

int kept_bytes(int mode) {
  int first = 0, end = 0;
  varying_entry_bytes(mode, &first, &end);
  return end - first;
}

}  // namespace

IndexCells::IndexCells(int mode, bool count_segments)
    : layout_(layout_of(mode)),
      mode_(mode),
      cells_(index_cell_count(layout_)),
      shift_(partition_shift(layout_)),
      mask_((1u << shift_) - 1),
      entry_(index_entry_size(layout_)),
      record_(kept_bytes(mode) + 1),
      per_chunk_(static_cast<uint32_t>(kChunkBytes / static_cast<size_t>(record_))),
      chunk_bytes_(static_cast<size_t>(per_chunk_) * static_cast<size_t>(record_)),
      partitions_((cells_ + mask_) >> shift_),
      count_segments_(count_segments && layout_ == CellLayout::a) {
  int end = 0;
  varying_entry_bytes(mode, &kept_first_, &end);
  kept_ = end - kept_first_;
  pack_index_entry(layout_, IndexEntry{}, template_);
  // Only the chunks of partitions that receive entries are ever touched.
  chunks_.reset(new uint8_t[static_cast<size_t>(partitions_) * chunk_bytes_]);
  fill_.assign(partitions_, 0);
  tails_.assign(partitions_, 0);
  partition_totals_.assign(partitions_, 0);
  spilled_.resize(partitions_);
  if (!totals_memory_.allocate(cells_ * sizeof(uint32_t), false) ||
      (count_segments_ && !segment_start_memory_.allocate(cells_ * sizeof(uint16_t), false)))
    throw std::bad_alloc();
  totals_ = reinterpret_cast<uint32_t*>(totals_memory_.get());
  if (count_segments_) segment_start_ = reinterpret_cast<uint16_t*>(segment_start_memory_.get());
  write_buffer_.reserve(kWriteBytes + chunk_bytes_);
}

size_t IndexCells::pass1_bytes(int mode) {
  const CellLayout layout = layout_of(mode);
  const uint32_t cells = index_cell_count(layout);
  const int shift = partition_shift(layout);
  const size_t record = static_cast<size_t>(kept_bytes(mode)) + 1;
  const size_t chunk = kChunkBytes / record * record;
  return ((cells + (1u << shift) - 1) >> shift) * chunk + cells * (sizeof(uint32_t) + sizeof(uint16_t)) + kWriteBytes;
}

IndexCells::~IndexCells() {
  if (fd_ >= 0) ::close(fd_);
}

bool IndexCells::open(const std::string& path) {
  fd_ = platform::open_unnamed_work_file(path);
  return fd_ >= 0;
}

uint64_t IndexCells::append_to_file(const uint8_t* bytes, size_t length) {
  const uint64_t first = file_chunks_;
  const size_t whole = (length + chunk_bytes_ - 1) / chunk_bytes_ * chunk_bytes_;
  write_buffer_.insert(write_buffer_.end(), bytes, bytes + length);
  write_buffer_.resize(write_buffer_.size() + (whole - length), 0);
  file_chunks_ += whole / chunk_bytes_;
  if (write_buffer_.size() >= kWriteBytes) flush_writes();
  return first;
}

bool IndexCells::flush_writes() {
  if (write_failed_) return false;
  size_t done = 0;
  const uint64_t offset = written_chunks_ * chunk_bytes_;
  while (done < write_buffer_.size()) {
    const ssize_t n = ::pwrite(fd_, write_buffer_.data() + done, write_buffer_.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error_ = n < 0 ? errno : -1;
      write_failed_ = true;
      write_buffer_.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  write_buffer_.clear();
  written_chunks_ = file_chunks_;
  return true;
}

void IndexCells::spill(uint32_t partition) {
  spilled_[partition].push_back(static_cast<uint32_t>(
      append_to_file(chunks_.get() + static_cast<size_t>(partition) * chunk_bytes_, chunk_bytes_)));
  fill_[partition] = 0;
}

void IndexCells::switch_segment(uint8_t segment) {
  if (segment_ >= 0) {
    // The finished segment's counts, made in place of the totals it began
    // with, go to the file; the totals of now begin the next one.
    for (uint32_t c = 0; c < cells_; ++c) segment_start_[c] = static_cast<uint16_t>(totals_[c] - segment_start_[c]);
    const uint64_t first = append_to_file(reinterpret_cast<const uint8_t*>(segment_start_), cells_ * sizeof(uint16_t));
    segment_tables_.push_back({segment_, first});
    for (uint32_t c = 0; c < cells_; ++c) segment_start_[c] = static_cast<uint16_t>(totals_[c]);
  }
  segment_ = segment;
}

// The unfilled chunks go to the file as well, each as a whole chunk whose
// count is kept, and the chunk space is given back.
bool IndexCells::end_filing() {
  if (chunks_) {
    for (uint32_t p = 0; p < partitions_; ++p) {
      if (fill_[p] == 0) continue;
      tails_[p] = fill_[p];
      spilled_[p].push_back(static_cast<uint32_t>(append_to_file(
          chunks_.get() + static_cast<size_t>(p) * chunk_bytes_, static_cast<size_t>(fill_[p]) * record_)));
      fill_[p] = 0;
    }
    chunks_.reset();
  }
  return flush_writes();
}

uint64_t IndexCells::entry_total() const {
  uint64_t n = 0;
  for (const uint64_t t : partition_totals_) n += t;
  return n;
}

std::vector<std::pair<uint32_t, uint32_t>> IndexCells::cut_ranges(uint32_t first, uint32_t end, uint32_t step,
                                                                  uint64_t entries) const {
  // Ranges end at partition bounds, so that no partition is read for two.
  const uint32_t partition_cells = 1u << shift_;
  const uint32_t bound = partition_cells % step == 0 ? partition_cells : step * partition_cells;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint32_t begin = first;
  uint64_t gathered = 0;
  for (uint32_t p = first >> shift_; p < partitions_ && (p << shift_) < end; ++p) {
    gathered += partition_totals_[p];
    const uint32_t next = std::min(end, (p + 1) << shift_);
    if (gathered < entries || next % bound != 0 || next <= begin) continue;
    ranges.push_back({begin, next});
    begin = next;
    gathered = 0;
  }
  if (begin < end) ranges.push_back({begin, end});
  return ranges;
}

// ---- reading the cells back ---------------------------------------------------------------

int CellReader::read_at(uint64_t chunk, uint8_t* out, size_t length) {
  const IndexCells& c = *cells_;
  const uint64_t offset = chunk * c.chunk_bytes_;
  size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(c.fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    char text[160];
    if (got < 0) {
      std::snprintf(text, sizeof text, "Error in getting tmp peak block %ld, mode=%d",
                    static_cast<long>(chunk + done / c.chunk_bytes_ + 1), c.mode_);
      error_text_ = text;
      return kIndexTempFileError;
    }
    if (got == 0) {
      std::snprintf(text, sizeof text, "Error in reading tmp peak block %ld: %d bytes instead of %d, mode=%d",
                    static_cast<long>(chunk + done / c.chunk_bytes_ + 1), static_cast<int>(done % c.chunk_bytes_),
                    static_cast<int>(c.chunk_bytes_), c.mode_);
      error_text_ = text;
      return kIndexTempFileError;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}

// Puts entries of one partition, in filing order, into the places of the
// loaded cells: each cell's room is filled from its end, so that its newest
// entry comes first. Entries of other cells are passed over; more entries
// than pass 1 counted for a cell are dropped (the count check then tells).
// place() with K kept bytes per entry, copied with their fixed size (0: the
// cells' own count).
template <int K>
void CellReader::place_kept(const uint8_t* records, size_t count, uint32_t partition, bool fresh) {
  const IndexCells& c = *cells_;
  const uint32_t base = partition << c.shift_;
  const size_t kept = K ? static_cast<size_t>(K) : static_cast<size_t>(c.kept_);
  const size_t record = kept + 1;
  uint8_t* sorted = sorted_.get();
  for (size_t i = 0; i < count; ++i, records += record) {
    const uint32_t cell = base + records[0];
    if (cell < loaded_begin_ || cell >= loaded_end_) continue;
    const uint32_t k = cell - loaded_begin_;
    const uint32_t total = c.totals_[cell];
    if (placed_[k] == total) continue;
    ++placed_[k];
    std::memcpy(sorted + (static_cast<size_t>(starts_[k]) + total - placed_[k]) * kept, records + 1, kept);
    if (fresh) ++fresh_[k];
  }
}

void CellReader::place(const uint8_t* records, size_t count, uint32_t partition, bool fresh) {
  with_kept_size(cells_->kept_,
                 [&](auto size) { place_kept<decltype(size)::value>(records, count, partition, fresh); });
}

// Loads the cells from `cell` on, within its partition, as many as the sort
// space holds (at least that one).
int CellReader::load(uint32_t cell) {
  const IndexCells& c = *cells_;
  const uint32_t partition = cell >> c.shift_;
  const uint32_t partition_end = std::min(c.cells_, (partition + 1) << c.shift_);
  loaded_begin_ = cell;
  loaded_end_ = cell;
  size_t entries = 0;
  const size_t fit = std::max<size_t>(1, sort_bytes_ / static_cast<size_t>(c.kept_));
  while (loaded_end_ < partition_end && (loaded_end_ == cell || entries + c.totals_[loaded_end_] <= fit))
    entries += c.totals_[loaded_end_++];
  const uint32_t n = loaded_end_ - loaded_begin_;
  starts_.assign(n, 0);
  placed_.assign(n, 0);
  fresh_.assign(n, 0);
  uint32_t at = 0;
  for (uint32_t k = 0; k < n; ++k) {
    starts_[k] = at;
    at += c.totals_[loaded_begin_ + k];
  }
  // Only the bytes written are touched; what the space held before is not kept.
  const size_t bytes = entries * static_cast<size_t>(c.kept_);
  // The space is mapped once at the sort space's size (only the pages
  // written become resident) and again only for a single cell that needs
  // more: the sort space bounds the memory of a reader, whatever the size of
  // the library, and no space outgrown is left behind in the allocator.
  if (sorted_.size() < bytes && !sorted_.allocate(std::max(bytes, sort_bytes_), false)) {
    error_text_ = "Insufficient memory";
    return kIndexTempFileError;
  }
  // The chunks of the partition in filing order, runs of consecutive numbers
  // read at once.
  const std::vector<uint32_t>& numbers = c.spilled_[partition];
  read_buffer_.resize(std::max(kReadBytes, c.chunk_bytes_));
  const size_t per_read = read_buffer_.size() / c.chunk_bytes_;
  for (size_t i = 0; i < numbers.size();) {
    size_t run = 1;
    while (i + run < numbers.size() && run < per_read && numbers[i + run] == numbers[i] + run) ++run;
    const int rc = read_at(numbers[i], read_buffer_.data(), run * c.chunk_bytes_);
    if (rc != 0) return rc;
    for (size_t k = 0; k < run; ++k) {
      // The partition's last chunk holds its newest entries, unfilled.
      const bool tail = i + k + 1 == numbers.size() && c.tails_[partition] > 0;
      place(read_buffer_.data() + k * c.chunk_bytes_, tail ? c.tails_[partition] : c.per_chunk_, partition, tail);
    }
    i += run;
  }
  for (uint32_t k = 0; k < n; ++k) starts_[k] += c.totals_[loaded_begin_ + k] - placed_[k];
  // The pass-1 counts of the loaded cells, per segment.
  if (c.count_segments_) {
    int segments = c.segment_ + 1;
    for (const auto& [segment, first] : c.segment_tables_) segments = std::max(segments, segment + 1);
    loaded_segments_ = segments;
    loaded_counts_.assign(static_cast<size_t>(segments) * n, 0);
    std::vector<uint16_t> part(n);
    std::vector<uint8_t> bytes_read;
    for (const auto& [segment, first] : c.segment_tables_) {
      const uint64_t offset = first * c.chunk_bytes_ + static_cast<uint64_t>(loaded_begin_) * sizeof(uint16_t);
      // Read through whole chunks: the counts start inside one.
      const uint64_t chunk = offset / c.chunk_bytes_;
      const size_t skip = static_cast<size_t>(offset % c.chunk_bytes_);
      const size_t want = skip + n * sizeof(uint16_t);
      bytes_read.resize((want + c.chunk_bytes_ - 1) / c.chunk_bytes_ * c.chunk_bytes_);
      const int rc = read_at(chunk, bytes_read.data(), bytes_read.size());
      if (rc != 0) return rc;
      std::memcpy(part.data(), bytes_read.data() + skip, n * sizeof(uint16_t));
      for (uint32_t k = 0; k < n; ++k) loaded_counts_[static_cast<size_t>(segment) * n + k] += part[k];
    }
    if (c.segment_ >= 0)
      for (uint32_t k = 0; k < n; ++k)
        loaded_counts_[static_cast<size_t>(c.segment_) * n + k] +=
            static_cast<uint16_t>(c.totals_[loaded_begin_ + k] - c.segment_start_[loaded_begin_ + k]);
  }
  return 0;
}

uint16_t CellReader::filed_count(int segment, uint32_t cell) const {
  if (segment < 0 || segment >= loaded_segments_ || cell < loaded_begin_ || cell >= loaded_end_) return 0;
  return loaded_counts_[static_cast<size_t>(segment) * (loaded_end_ - loaded_begin_) + (cell - loaded_begin_)];
}

// ---- streams ------------------------------------------------------------------------------

namespace {

struct ItemHead {
  LetterStream::Kind kind;
  int length;      // record bytes or text bytes
  int key_length;
  uint32_t crc;    // record: CRC-32 of its bytes
  RecordNote note;
  int64_t done, total;
  int code;
};

}  // namespace

StreamBuffers::Buffer StreamBuffers::take(size_t at_least) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty() && spare_.back().capacity >= at_least) {
      Buffer buffer = std::move(spare_.back());
      spare_.pop_back();
      buffer.size = 0;
      return buffer;
    }
  }
  Buffer buffer;
  buffer.capacity = std::max(kBufferBytes, at_least);
  buffer.bytes.reset(new uint8_t[buffer.capacity]);
  return buffer;
}

bool StreamBuffers::make_one_ready() {
  Buffer buffer;
  buffer.capacity = kBufferBytes;
  buffer.bytes.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!buffer.bytes) return false;
  platform::touch_pages(buffer.bytes.get(), kBufferBytes);
  give_back(std::move(buffer));
  return true;
}

void StreamBuffers::give_back(Buffer buffer) {
  if (!buffer.bytes) return;
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.push_back(std::move(buffer));
}

LetterStream::~LetterStream() {
  stop();
  buffers_.give_back(std::move(making_));
}

bool LetterStream::put(const void* head, size_t head_length, const uint8_t* a, size_t a_length, const uint8_t* b,
                       size_t b_length) {
  const size_t need = head_length + a_length + b_length;
  if (making_.bytes && making_.size + need > making_.capacity && !hand_over()) return false;
  if (!making_.bytes) making_ = buffers_.take(need);
  uint8_t* at = making_.bytes.get() + making_.size;
  std::memcpy(at, head, head_length);
  if (a_length) std::memcpy(at + head_length, a, a_length);
  if (b_length) std::memcpy(at + head_length + a_length, b, b_length);
  making_.size += need;
  return true;
}

bool LetterStream::hand_over() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || queued_bytes_ < capacity_ || queued_.empty(); });
  if (stopped_) {
    making_.size = 0;
    return false;
  }
  queued_bytes_ += making_.size;
  queued_.push_back(std::move(making_));
  making_ = Buffer();
  changed_.notify_all();
  return true;
}

bool LetterStream::put_record(const uint8_t* bytes, int length, const uint8_t* key, int key_length,
                              const RecordNote& note) {
  ItemHead h{};
  h.kind = Kind::record;
  h.length = length;
  h.key_length = key_length;
  h.crc = platform::crc32_ieee(bytes, static_cast<size_t>(length));
  h.note = note;
  return put(&h, sizeof h, bytes, static_cast<size_t>(length), key, static_cast<size_t>(key_length));
}

bool LetterStream::put_type_key(const uint8_t* key, int key_length) {
  ItemHead h{};
  h.kind = Kind::type_key;
  h.key_length = key_length;
  return put(&h, sizeof h, nullptr, 0, key, static_cast<size_t>(key_length));
}

bool LetterStream::put_progress(int64_t done, int64_t total) {
  ItemHead h{};
  h.kind = Kind::progress;
  h.done = done;
  h.total = total;
  return put(&h, sizeof h, nullptr, 0, nullptr, 0);
}

bool LetterStream::put_text(Kind kind, const char* text) {
  ItemHead h{};
  h.kind = kind;
  h.length = static_cast<int>(std::strlen(text)) + 1;
  return put(&h, sizeof h, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(h.length), nullptr,
             0);
}

void LetterStream::finish(int code) {
  ItemHead h{};
  h.kind = Kind::end;
  h.code = code;
  if (put(&h, sizeof h, nullptr, 0, nullptr, 0)) hand_over();
}

void LetterStream::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  for (Buffer& b : queued_) buffers_.give_back(std::move(b));
  queued_.clear();
  queued_bytes_ = 0;
  buffers_.give_back(std::move(reading_));
  reading_ = Buffer();
  read_at_ = 0;
  changed_.notify_all();
}

bool LetterStream::next(Item* item) {
  if (read_at_ >= reading_.size) {
    std::unique_lock<std::mutex> lock(mutex_);
    buffers_.give_back(std::move(reading_));
    reading_ = Buffer();
    read_at_ = 0;
    changed_.wait(lock, [&] { return !queued_.empty() || stopped_; });
    if (queued_.empty()) {
      item->kind = Kind::end;
      item->code = kIndexCancelled;
      return false;
    }
    reading_ = std::move(queued_.front());
    queued_.pop_front();
    queued_bytes_ -= reading_.size;
    read_at_ = 0;
    changed_.notify_all();
  }
  ItemHead h;
  std::memcpy(&h, reading_.bytes.get() + read_at_, sizeof h);
  read_at_ += sizeof h;
  item->kind = h.kind;
  item->length = h.length;
  item->crc = h.crc;
  item->note = h.note;
  item->done = h.done;
  item->total = h.total;
  item->code = h.code;
  item->bytes = nullptr;
  item->key = nullptr;
  item->text = nullptr;
  switch (h.kind) {
    case Kind::record:
      item->bytes = reading_.bytes.get() + read_at_;
      item->key = item->bytes + h.length;
      read_at_ += static_cast<size_t>(h.length) + static_cast<size_t>(h.key_length);
      break;
    case Kind::type_key:
      item->key = reading_.bytes.get() + read_at_;
      read_at_ += static_cast<size_t>(h.key_length);
      break;
    case Kind::log:
    case Kind::error:
      item->text = reinterpret_cast<const char*>(reading_.bytes.get() + read_at_);
      read_at_ += static_cast<size_t>(h.length);
      break;
    case Kind::progress:
    case Kind::end: break;
  }
  return h.kind != Kind::end;
}

}  // namespace userlib
