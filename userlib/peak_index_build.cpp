// Building the peak and loss indexes: pass 1 reads every record once for all
// letters (decoded on a few workers) and files each letter's index entries
// into its cells (each letter on a thread of its own, while the next records
// are read and decoded), or the first letters file them while the spectra
// are stored; pass 2 (peak_index_pass2.cpp) writes the letters' records and
// keys. The final indexing runs the letters of the run's settings.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "core/option_words.h"
#include "core/zlib_binding.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/byte_order.h"
#include "userlib/file_set.h"
#include "userlib/index_build_parts.h"
#include "userlib/index_threads.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/peak_index.h"
#include "userlib/peak_index_internal.h"

namespace userlib {

bool& index_build::index_cancelled() {
  static bool cancelled = false;
  return cancelled;
}

using namespace index_build;

namespace {

constexpr int kRecordBufferSize = 20000;
const char kTempName[] = "Peak_Tmp.idx";

// The letters of the last final indexing that were not built (in order).
std::string g_letters_not_built;
// Letters of the group being built that are done.
std::string g_letters_done;
// Tests: the most threads the final indexing may have (as if the system gave
// no more).
size_t g_index_thread_limit = SIZE_MAX;
// Makes the threads of a pass up to `count` (within the tests' limit).
bool reserve_threads(IndexThreads& threads, size_t count) {
  return count <= g_index_thread_limit && threads.reserve(count);
}
// ---- pass 1 ----------------------------------------------------------------------------
//
// The store is read by one thread only; decoding the records (their peaks,
// the accurate m/z texts unpacked and parsed) is most of pass 1's work, so it
// goes to a few decode workers. The reading thread reads the records' bytes
// in ID order into batches; a worker decodes a batch; the reading thread
// then writes the batch's log lines and hands it to the letters in the order
// read, so every letter files what a single thread would file, and the log
// holds the same lines in the same order.

// Records of one batch at most, and the decode workers (0: the reading
// thread decodes each batch itself).
size_t g_batch_records = kDefaultPass1BatchRecords;
size_t g_decode_workers = kDefaultPass1DecodeWorkers;
// Tests: a pause after a slot of the early filing is taken for its room and
// before the room is made.
int g_room_pause_ms = 0;

// Bytes that a resize leaves as they are: the records' bytes are read over
// them at once, so clearing them first would be wasted work.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using RawBytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

// The accurate peak lines of one ID as stored (plain or compressed) are
// appended to `bytes`; their length, 0 when there are none.
int read_accurate_lines(uint32_t id, RawBytes& bytes) {
  uint8_t key[4];
  put_be32(key, id);
  const int32_t pos = ctree_find_key_equal(kFileMztxtInu, key, sizeof key);
  if (pos <= 0) return 0;
  const int32_t length = ctree_get_var_length(kFileMztxtDbu, pos);
  if (length <= 0) return 0;
  const size_t at = bytes.size();
  bytes.resize(at + static_cast<size_t>(length));
  if (ctree_read_var_record(kFileMztxtDbu, pos, bytes.data() + at, length) != 0) {
    bytes.resize(at);
    return 0;
  }
  return length;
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

// A log line of pass 1, written by the reading thread in record order: an
// error (shown to the user as well) or a plain line.
struct Pass1Line {
  bool error;
  std::string text;
};

// Logs lines of pass 1: the errors shown to the user as well.
void log_pass1_lines(const std::vector<Pass1Line>& lines) {
  for (const Pass1Line& line : lines) {
    if (line.error)
      show_error(line.text.c_str());
    else
      log_printf("%s", line.text.c_str());
  }
}

template <typename... Args>
Pass1Line plain_line(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return {false, text};
}

// The records of a batch as read through the store, before decoding.
struct RawBatch {
  struct Record {
    uint32_t id;
    size_t at;  // in bytes
    int length;
    size_t text_at;  // the stored accurate peak lines, in bytes
    int text_length;
  };
  std::vector<Record> records;
  RawBytes bytes;
  // Lines of the reading thread, each before the record of its number.
  std::vector<std::pair<size_t, Pass1Line>> lines;
  int64_t walked = 0;  // ID keys walked when the batch was closed
  bool full = false;   // closed at its size (not at the end or a failure)
  void clear() {
    records.clear();
    bytes.clear();
    lines.clear();
    walked = 0;
    full = false;
  }
  bool empty() const { return records.empty() && lines.empty(); }
};

// What became of one ID key of pass 1.
enum class KeyTaken {
  record,         // its record is in the batch
  left_out,       // a 4-byte ID at a multiple of 64K: warned about, not indexed
  out_of_range,   // its segment is not below the segment count
  unreadable,     // its record could not be read (`read` said why)
  bad_length,     // its record is too long or too short to be one
};

// One ID key of pass 1 into `batch`, the same for the walk over USER.INU and
// for the records filed while they are stored: its ID from the key (4-byte
// keys a big-endian ID; 2-byte keys a big-endian in-segment ID of segment
// 0), the warning lines of an ID left out, its segment, its record's bytes
// (`read` appends them to the batch's bytes and returns their length, 0 or
// less when they cannot be read; longer than the record buffer counts as
// unreadable) and their length checked.
template <typename Read>
KeyTaken take_id_key(const uint8_t* key, int id_length, int segments, const std::vector<LetterRun*>& runs,
                     RawBatch& batch, uint32_t* id_out, int32_t* length_out, Read&& read) {
  uint32_t id = 0;
  for (int i = 0; i < id_length; ++i) id = id << 8 | key[i];
  *id_out = id;
  *length_out = 0;
  if (id_length == 4 && (id & 0xFFFF) == 0) {
    for (LetterRun* run : runs)
      batch.lines.push_back(
          {batch.records.size(),
           plain_line("WARNING in building peak index %s/%s: Spectrum with ID=%d = 64K x %d ignored. It will not be "
                      "found in some of Lib. Searches, including Normal.\n",
                      run->m.info->index_name, run->m.info->data_name, static_cast<int>(id),
                      static_cast<int>(id / 65536))});
    return KeyTaken::left_out;
  }
  if (static_cast<int>(id >> 16) >= segments) return KeyTaken::out_of_range;
  const size_t at = batch.bytes.size();
  const int32_t length = read(batch.bytes);
  *length_out = length;
  if (length <= 0 || length > kRecordBufferSize) {
    batch.bytes.resize(at);
    return KeyTaken::unreadable;
  }
  if (length > kRecordBufferSize - 1 || length < 20) {
    batch.bytes.resize(at);
    return KeyTaken::bad_length;
  }
  batch.records.push_back(RawBatch::Record{id, at, length, 0, 0});
  return KeyTaken::record;
}

// A batch of decoded records, which every letter of a group files side by side.
struct RecordBatch {
  struct Item {
    IndexRecordSource source;
    size_t peaks_at = 0;
    size_t text_at = 0;
    size_t accurate_at = 0;
  };
  std::vector<Item> items;
  std::vector<uint32_t> mz, ab;
  std::string texts;
  std::vector<AccuratePeak> accurate;
  std::vector<Pass1Line> lines;  // to be logged, in order, before the letters file the batch
  // Room for a batch of common records, so that the arrays do not move
  // while they grow (each move would touch fresh memory).
  void reserve(bool with_text) {
    items.reserve(g_batch_records);
    mz.reserve(g_batch_records * 256);
    ab.reserve(g_batch_records * 256);
    if (with_text) {
      texts.reserve(g_batch_records * 4096);
      accurate.reserve(g_batch_records * 256);
    }
  }
  void clear() {
    items.clear();
    mz.clear();
    ab.clear();
    texts.clear();
    accurate.clear();
    lines.clear();
  }
  // Points the sources at the batch's arrays (once they no longer grow) and
  // parses the accurate peak lines, once for every letter.
  void settle() {
    for (Item& it : items) {
      it.source.mz = mz.data() + it.peaks_at;
      it.source.abund = ab.data() + it.peaks_at;
      if (it.source.mz_text_length > 0) {
        it.source.mz_text = texts.data() + it.text_at;
        it.accurate_at = accurate.size();
        parse_accurate_peaks(it.source.mz_text, it.source.mz_text_length, &accurate);
        it.source.accurate_count = static_cast<int>(accurate.size() - it.accurate_at);
        it.source.accurate_parsed = true;
      }
    }
    for (Item& it : items)
      if (it.source.accurate_parsed) it.source.accurate = accurate.data() + it.accurate_at;
  }
};

// The room one decoding thread decodes records in.
struct DecodeSpace {
  std::vector<uint32_t> mz = std::vector<uint32_t>(kRecordMaxPeaks), ab = std::vector<uint32_t>(kRecordMaxPeaks);
  std::string text;
};

// Decodes the records of `raw` into `out`, with the log lines they give
// among the reading thread's ones.
void decode_batch(const RawBatch& raw, bool with_mz_text, DecodeSpace& space, RecordBatch& out) {
  out.clear();
  size_t line = 0;
  const auto lines_before = [&](size_t record) {
    for (; line < raw.lines.size() && raw.lines[line].first <= record; ++line)
      out.lines.push_back(raw.lines[line].second);
  };
  for (size_t r = 0; r < raw.records.size(); ++r) {
    lines_before(r);
    const RawBatch::Record& rec = raw.records[r];
    DecodedLibraryRecord d{};
    const int rc = decode_library_record(raw.bytes.data() + rec.at, rec.length, &d, space.mz.data(), space.ab.data(),
                                         kRecordMaxPeaks);
    RecordBatch::Item item;
    IndexRecordSource& src = item.source;
    src.id = rec.id;
    src.mw = d.header.mw;
    if (const char* message = decode_error_message(rc)) {
      out.lines.push_back({true, message});
    } else if (rc == kRecordTooManyPeaks || rc == kRecordPeaksTruncated || rc == kRecordPeakBytesBad ||
               rc == kRecordPeakCountMissing) {
      out.lines.push_back(plain_line("Wrong number of peaks %d; this spectrum peaks not indexed\n", d.peak_count));
    } else {
      src.peak_count = d.peak_count;
      src.precursor_code = d.trailer.has(kTrailerPrecursorCode) ? d.trailer.precursor_code : 0;
      src.exact_precursor_key = d.trailer.has(kTrailerExactPrecursor) ? d.trailer.exact_precursor_key : 0;
      src.has_charge = d.trailer.has(kTrailerChargeByte);
      src.charge = static_cast<int8_t>(d.trailer.charge_byte);
      if (src.peak_count == 0)
        out.lines.push_back(plain_line("For species %u, numpeaks=0\n", static_cast<unsigned>(rec.id)));
    }
    item.peaks_at = out.mz.size();
    out.mz.insert(out.mz.end(), space.mz.begin(), space.mz.begin() + src.peak_count);
    out.ab.insert(out.ab.end(), space.ab.begin(), space.ab.begin() + src.peak_count);
    if (with_mz_text && src.peak_count > 0) {
      if (rec.text_length <= 0 || !unpack_mz_text_record(raw.bytes.data() + rec.text_at, rec.text_length, &space.text))
        space.text.clear();
      item.text_at = out.texts.size();
      src.mz_text_length = static_cast<int>(space.text.size());
      out.texts += space.text;
    }
    out.items.push_back(item);
  }
  lines_before(raw.records.size());
  out.settle();
}

// Asks for the integer peaks of a record to be brought into the cache.
void prefetch_peaks(const IndexRecordSource& r) {
  constexpr size_t kLine = 64;
  const size_t bytes = static_cast<size_t>(std::max(r.peak_count, 0)) * sizeof(uint32_t);
  const char* mz = reinterpret_cast<const char*>(r.mz);
  const char* ab = reinterpret_cast<const char*>(r.abund);
  for (size_t at = 0; at < bytes; at += kLine) {
    prefetch_line(mz + at);
    prefetch_line(ab + at);
  }
}

// Files the entries of a batch into one letter's cells.
void file_batch(LetterRun& run, const RecordBatch& batch) {
  const ModeContext& m = run.m;
  IndexCells& cells = *run.cells;
  const bool count_precursors = m.mode == kIndexRankMsmsV2 || m.mode == kIndexRankMsmsV3;
  const std::vector<RecordBatch::Item>& items = batch.items;
  if (!items.empty()) prefetch_peaks(items.front().source);
  for (size_t k = 0; k < items.size(); ++k) {
    const RecordBatch::Item& it = items[k];
    if (run.result != 0) return;
    // The batch was decoded on another core: the next record's peaks are
    // fetched while this one's are selected, instead of each load waiting.
    if (k + 1 < items.size()) prefetch_peaks(items[k + 1].source);
    run.entries.clear();
    select_index_entries(m.mode, it.source, &run.entries);
    for (const IndexEntry& e : run.entries) cells.prefetch(e.cell);
    for (const IndexEntry& e : run.entries) {
      uint8_t packed[16];
      pack_index_entry(m.info->layout, e, packed);
      if (count_precursors && e.cell / 16 < run.precursor_counts.size()) ++run.precursor_counts[e.cell / 16];
      if (!cells.file(e.cell, e.segment, packed)) {
        run.result = 6;
        run.failed_id = static_cast<long>(it.source.id);
        return;
      }
    }
  }
}

// The threads of pass 1 and a ring of batches between them. Batch k goes
// through slot k % kRing: the reading thread fills it (read), a decode
// worker decodes it (decoded), the reading thread logs its lines and hands
// it over (published), and one thread per letter, kept for the whole of
// pass 1, files it, each letter at its own pace (a letter may be several
// batches behind another). A slot is filled again once every letter has
// filed its batch, so at most kRing batches are held.
class Pass1Crew {
 public:
  Pass1Crew(const std::vector<LetterRun*>& runs, bool with_text, size_t decode_workers, IndexThreads& threads)
      : runs_(runs), with_text_(with_text), threads_(threads), filed_(runs.size(), 0) {
    for (Slot& s : ring_) s.batch.reserve(with_text);
    for (size_t i = 0; i < decode_workers; ++i) decoders_.push_back(threads_.run([this] { decode_work(); }));
    for (size_t i = 0; i < runs_.size(); ++i) filers_.push_back(threads_.run([this, i] { file_work(i); }));
  }
  ~Pass1Crew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    reader_wakes_.notify_all();
    decoder_wakes_.notify_all();
    filer_wakes_.notify_all();
    for (const IndexThreads::Ticket& t : decoders_) threads_.wait(t);
    for (const IndexThreads::Ticket& t : room_makers_) threads_.wait(t);
    finish();
  }
  // Ends the filing: every letter files what was handed over, then ends.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    filer_wakes_.notify_all();
    for (const IndexThreads::Ticket& t : filers_) threads_.wait(t);
    filers_.clear();
  }
  // The raw batch to fill next: once its slot's last batch is filed by
  // every letter; batches decoded meanwhile are handed over through
  // `hand_over` (a non-zero return of it is returned, nothing filled).
  template <typename HandOver>
  int next_to_fill(RawBatch** raw, HandOver&& hand_over) {
    for (;;) {
      if (const int rc = hand_over_decoded(hand_over, false)) return rc;
      std::unique_lock<std::mutex> lock(mutex_);
      reader_wakes_.wait(lock, [&] { return fillable() || next_decoded(); });
      if (fillable()) {
        lock.unlock();
        *raw = &ring_[read_ % kRing].raw;
        (*raw)->clear();
        return 0;
      }
    }
  }
  // Gives the raw batches of the slots not filled yet room for `bytes` of
  // records, their pages touched, on a thread of the crew: the thread that
  // fills the batches then copies records into memory that is already
  // there, instead of stopping at a page fault for every 4 KiB of it (a
  // batch that outgrows the room still grows). A slot is left to the
  // filling thread once it comes to it.
  void make_raw_room(size_t bytes) { room_makers_.push_back(threads_.run([this, bytes] { make_room(bytes); })); }
  // The lines of the batches handed over are kept in `lines`, in order,
  // instead of being logged (the filing runs ahead of its place in the log).
  void keep_lines(std::vector<Pass1Line>* lines) { kept_lines_ = lines; }
  // The batch filled last goes to be decoded.
  void submit() {
    Slot& s = ring_[read_ % kRing];
    if (decoders_.empty()) decode_batch(s.raw, with_text_, own_space_, s.batch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (decoders_.empty()) s.decoded = read_ + 1;
      ++read_;
    }
    if (!decoders_.empty()) decoder_wakes_.notify_one();
  }
  // Hands over every batch read so far, waiting for their decoding when
  // `wait`, else those decoded already.
  template <typename HandOver>
  int hand_over_decoded(HandOver&& hand_over, bool wait = true) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (published_ == read_) return 0;
        if (wait)
          reader_wakes_.wait(lock, [&] { return next_decoded(); });
        else if (!next_decoded())
          return 0;
      }
      Slot& s = ring_[published_ % kRing];
      if (kept_lines_)
        kept_lines_->insert(kept_lines_->end(), s.batch.lines.begin(), s.batch.lines.end());
      else
        log_pass1_lines(s.batch.lines);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++published_;
      }
      filer_wakes_.notify_all();
      if (const int rc = hand_over(s.raw)) return rc;
    }
  }

 private:
  static constexpr uint64_t kRing = 8;
  static constexpr uint64_t kTouchingNone = UINT64_MAX;
  struct Slot {
    RawBatch raw;
    RecordBatch batch;
    uint64_t decoded = 0;  // the number of the batch decoded in it, plus one
  };
  // Under the lock:
  uint64_t slowest() const { return filed_.empty() ? published_ : *std::min_element(filed_.begin(), filed_.end()); }
  bool slot_free() const { return slowest() + kRing > read_; }
  bool fillable() const { return slot_free() && touching_ != read_; }
  bool next_decoded() const { return published_ < read_ && ring_[published_ % kRing].decoded == published_ + 1; }

  void make_room(size_t bytes) {
    // The first slot is being filled already.
    for (uint64_t k = 1; k < kRing; ++k) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || ended_) return;
        if (read_ >= k) continue;
        touching_ = k;
      }
      if (g_room_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_room_pause_ms));
      RawBatch& raw = ring_[k].raw;
      try {
        raw.records.reserve(g_batch_records);
        raw.bytes.resize(bytes);
        platform::touch_pages(raw.bytes.data(), bytes);
      } catch (const std::bad_alloc&) {  // the room is a gain only
      }
      raw.bytes.clear();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        touching_ = kTouchingNone;
      }
      reader_wakes_.notify_all();
    }
  }

  void decode_work() {
    DecodeSpace space;
    for (;;) {
      uint64_t k = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        decoder_wakes_.wait(lock, [&] { return stopped_ || decoding_ < read_; });
        if (stopped_) return;
        k = decoding_++;
      }
      Slot& s = ring_[k % kRing];
      decode_batch(s.raw, with_text_, space, s.batch);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.decoded = k + 1;
      }
      reader_wakes_.notify_all();
    }
  }

  void file_work(size_t i) {
    for (;;) {
      const RecordBatch* batch = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        filer_wakes_.wait(lock, [&] { return ended_ || filed_[i] < published_; });
        if (filed_[i] == published_) break;  // ended, nothing left
        batch = &ring_[filed_[i] % kRing].batch;
      }
      file_batch(*runs_[i], *batch);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++filed_[i];
      }
      reader_wakes_.notify_all();
    }
    LetterRun& run = *runs_[i];
    if (!run.cells->end_filing() && run.result == 0) {
      run.result = 6;
      run.failed_id = -1;
    }
  }

  const std::vector<LetterRun*>& runs_;
  const bool with_text_;
  IndexThreads& threads_;
  Slot ring_[kRing];
  DecodeSpace own_space_;  // without decode workers
  std::vector<Pass1Line>* kept_lines_ = nullptr;
  std::vector<IndexThreads::Ticket> decoders_, filers_, room_makers_;
  std::mutex mutex_;
  // Each side waits on its own: the reading thread (for a free slot or a
  // decoded batch), the decode workers (for a batch read), the letters (for
  // a batch handed over), so that a change wakes only those it concerns.
  std::condition_variable reader_wakes_, decoder_wakes_, filer_wakes_;
  uint64_t read_ = 0;            // batches filled and submitted
  uint64_t touching_ = kTouchingNone;  // the slot whose room is being made
  uint64_t decoding_ = 0;        // of them, taken by a decode worker
  uint64_t published_ = 0;       // batches handed to the letters
  std::vector<uint64_t> filed_;  // batches each letter has filed
  bool stopped_ = false;
  bool ended_ = false;
};

// The progress text of pass 1 of a group.
std::string pass1_label(const std::vector<LetterRun*>& runs) {
  std::string names;
  for (LetterRun* run : runs) names += std::string(names.empty() ? "" : ", ") + run->m.info->name;
  return "Building the " + names + " index" + (runs.size() > 1 ? "es" : "");
}

// A letter of the group failed to file (its temporary file could not grow).
bool any_run_failed(const std::vector<LetterRun*>& runs) {
  for (LetterRun* run : runs)
    if (run->result != 0) return true;
  return false;
}

// Pass 1 of a group of letters: every record in ID order through the ID
// index, checked and decoded once, its index peaks filed by every letter.
// While the letters file some batches and the workers decode others, the
// next one is read.
int collect_index_peaks(const std::vector<LetterRun*>& runs, bool with_mz_text, IndexThreads& threads) {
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
  const int64_t total = std::max<int32_t>(ctree_count_entries(kFileUserInu), 1);
  const int segments = std::max(1, first.segment_count);
  // Compressed m/z texts are unpacked on the workers: zlib is bound here.
  if (with_mz_text) zlib_bind();
  Pass1Crew crew(runs, with_mz_text, g_decode_workers, threads);
  // Reports a temporary-file failure of a letter (its thread has stopped filing).
  auto failed = [&]() -> int {
    for (LetterRun* run : runs)
      if (run->result != 0) {
        fatalf("Error %d adding a peak (id=%ld) to a temp. file", run->cells->write_error(), run->failed_id);
        return run->result.load();
      }
    return 0;
  };
  PhaseProgress progress(pass1_label(runs).c_str());
  // After each full batch handed over: a failed letter or a cancel stops.
  const auto handed_over = [&](const RawBatch& raw) -> int {
    if (!raw.full) return 0;
    if (const int rc = failed()) return rc;
    if (progress.step(raw.walked, total)) return kIndexCancelled;
    return 0;
  };
  RawBatch* batch = nullptr;
  if (const int rc = crew.next_to_fill(&batch, handed_over)) return rc;
  // A record that cannot be read stops pass 1 after the lines of the
  // records read before it.
  const auto stop = [&](int code) -> int {
    if (!batch->empty()) crew.submit();
    if (const int rc = crew.hand_over_decoded(handed_over)) return rc;
    return code;
  };
  int64_t done = 0;
  for (; pos > 0; pos = ctree_next_key(kFileUserInu, key, id_length), ++done) {
    uint32_t id = 0;
    int32_t length = 0;
    unsigned error = 0;
    int32_t stored_length = 0;
    bool length_failed = false;
    const auto read = [&](RawBytes& bytes) -> int32_t {
      const int32_t stored = ctree_get_var_length(kFileUserDbu, pos);
      if (stored <= 0 || stored > kRecordBufferSize) {
        error = static_cast<unsigned>(ctree_last_error());
        length_failed = true;
        return stored;
      }
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(stored));
      if (ctree_read_var_record(kFileUserDbu, pos, bytes.data() + at, stored) != 0) {
        error = static_cast<unsigned>(ctree_last_error());
        stored_length = stored;
        return 0;
      }
      return stored;
    };
    const KeyTaken taken = take_id_key(key, id_length, segments, runs, *batch, &id, &length, read);
    if (taken == KeyTaken::left_out) continue;
    if (taken == KeyTaken::out_of_range) {
      const int rc = stop(5);
      if (rc == 5) fatalf("Spectrum segment number %d in a1 number out of range.", static_cast<int>(id >> 16));
      return rc;
    }
    if (taken == KeyTaken::unreadable) {
      const int rc = stop(2);
      if (rc != 2) return rc;
      if (length_failed) {
        fatalf("Error %u reading data file %d record length at %ld, vlen=%d maxlen=%d", error, kFileUserDbu,
               static_cast<long>(pos), length, kRecordBufferSize);
      } else {
        fatalf("Error %u reading data file %d record (%d bytes) at %ld", error, kFileUserDbu, stored_length,
               static_cast<long>(pos));
      }
      fatalf("Internal Error %u: USER.DBU record cannot be read, species %ld, location %lu, mode:%s", error,
             static_cast<long>(id), static_cast<unsigned long>(pos), first.info->name);
      return 2;
    }
    if (taken == KeyTaken::bad_length) {
      const int rc = stop(3);
      if (rc == 3)
        fatalf("Record length =%u too long or short for species#%ld, mode:%s", static_cast<unsigned>(length),
               static_cast<long>(id), first.info->name);
      return rc;
    }
    RawBatch::Record& record = batch->records.back();
    if (with_mz_text) {
      record.text_at = batch->bytes.size();
      record.text_length = read_accurate_lines(id, batch->bytes);
    }
    if (batch->records.size() >= g_batch_records) {
      batch->walked = done;
      batch->full = true;
      crew.submit();
      if (const int rc = crew.next_to_fill(&batch, handed_over)) return rc;
    }
  }
  if (!batch->empty()) crew.submit();
  if (const int rc = crew.hand_over_decoded(handed_over)) return rc;
  crew.finish();
  return failed();
}

// The letter runs of a group, each with its cells and its open temporary
// file (without a name in the folder).
struct GroupRuns {
  std::vector<std::unique_ptr<LetterRun>> owned;
  std::vector<LetterRun*> runs;
  bool with_mz_text = false;  // a letter reads the accurate peaks
};

// Why the runs of a group could not be made.
enum class RunsMade { made, no_memory, no_temp_file };

RunsMade make_group_runs(const std::string& letters, const std::string& folder, bool four_byte_ids,
                         int segment_count, GroupRuns* group, std::string* temp_path, int* temp_errno) {
  for (const char letter : letters) {
    const int mode = index_kind_of_letter(letter);
    const PeakIndexModeInfo* info = peak_index_mode(mode);
    if (!info) continue;
    auto run = std::make_unique<LetterRun>();
    run->m = ModeContext{info, mode, four_byte_ids, segment_count};
    try {
      run->cells = std::make_unique<IndexCells>(mode, true);
      if (mode == kIndexRankMsmsV2 || mode == kIndexRankMsmsV3) run->precursor_counts.assign(kPrecursorValues, 0);
    } catch (const std::bad_alloc&) {
      return RunsMade::no_memory;
    }
    // The temporary file has no name in the folder (none, or one removed as
    // soon as it is open): it goes with the process, on every path (a
    // failure, a cancel, a killed run).
    *temp_path = library_file_path(
        folder, letters.size() == 1 ? std::string(kTempName) : std::string("Peak_Tmp_") + letter + ".idx");
    if (temp_path->empty() || !run->cells->open(*temp_path)) {
      *temp_errno = errno;
      return RunsMade::no_temp_file;
    }
    group->with_mz_text = group->with_mz_text || index_mode_reads_mz_text(mode);
    group->runs.push_back(run.get());
    group->owned.push_back(std::move(run));
  }
  return RunsMade::made;
}

// Threads that both passes of a group need, all made before pass 1.
size_t group_threads(size_t letters) { return std::max(g_decode_workers + letters, pass2_workers()); }

// Builds a group of letters: one pass 1 over the records for all of them,
// then pass 2, each letter's records made on its own thread and written
// letter by letter; the finished index files go to `sync_ahead` when given.
// Returns 0, or the result of the first letter that failed.
int build_letter_group(const std::string& letters, const std::string& folder, int segment_count,
                       IndexThreads& threads, platform::FolderSyncAhead* sync_ahead) {
  GroupRuns group;
  const bool four_byte_ids = ctree_get_file_param(kFileUserInu, 1) == 4;
  std::string temp_path;
  int temp_errno = 0;
  switch (make_group_runs(letters, folder, four_byte_ids, segment_count, &group, &temp_path, &temp_errno)) {
    case RunsMade::made: break;
    case RunsMade::no_memory: show_error("Insufficient memory"); return kIndexPass1Failed;
    case RunsMade::no_temp_file:
      fatalf("Error in creating index file%c%s,%c return error: %d", '\n', temp_path.c_str(), '\n', temp_errno);
      return kIndexPass1Failed;
  }
  const std::vector<LetterRun*>& runs = group.runs;
  if (runs.empty()) return kIndexBuilt;
  const bool with_mz_text =
      group.with_mz_text && ctree_file_path(kFileMztxtInu) != nullptr && ctree_file_path(kFileMztxtDbu) != nullptr;
  // Every thread of both passes is made first: a system that gives too few
  // stops the group here, not half-way through a pass.
  if (!reserve_threads(threads, group_threads(runs.size()))) {
    show_error("ERROR: Could not start the threads of the final indexing.");
    return kIndexPass1Failed;
  }
  // Pass 1: the peaks of every record into the letters' work files.
  if (collect_index_peaks(runs, with_mz_text, threads) != 0) return kIndexPass1Failed;
  // Pass 2: the letters into their index files.
  return write_letters(runs, folder, threads, sync_ahead, &g_letters_done);
}

// Memory that the cells of the letters built side by side may take in pass 1.
constexpr size_t kGroupCellBytes = 160u << 20;

// Pass-1 memory of one letter's cells at most.
size_t letter_cell_bytes(char letter) {
  const PeakIndexModeInfo* info = peak_index_mode(index_kind_of_letter(letter));
  return info ? IndexCells::pass1_bytes(info->mode) : 0;
}

// The next group of letters from `*at`: letters built side by side, whose
// cells stay within the memory budget; the order of the letters is kept.
std::string next_letter_group(const std::string& letters, size_t* at) {
  std::string group;
  size_t bytes = 0;
  while (*at < letters.size()) {
    const size_t need = letter_cell_bytes(letters[*at]);
    if (!group.empty() && bytes + need > kGroupCellBytes) break;
    group += letters[(*at)++];
    bytes += need;
  }
  return group;
}

// ---- filing while the spectra are stored -------------------------------------------------
//
// Pass 1 of the first letter group re-reads every record that the run has
// just written. Instead, each record's bytes are handed to the group's
// letters as soon as its spectrum is stored for good, so the cells are
// filed while the next spectra are parsed. At the final indexing the early
// filing stands for the walk over USER.DBU only when it provably saw what
// the walk would read: the same keys, in the same order, with the same
// record bytes (nothing but the library writer writes USER.DBU and
// USER.INU, and every record it takes back is taken back here too). Any
// doubt drops it, and pass 1 runs as it always does.

bool g_early_filing_on = true;
// Tests: while closed, the filing's set-up waits (the records stored
// meanwhile are held).
std::mutex g_setup_gate_mutex;
std::condition_variable g_setup_gate_opened;
bool g_setup_gate_closed = false;
void wait_for_setup_gate() {
  std::unique_lock<std::mutex> lock(g_setup_gate_mutex);
  g_setup_gate_opened.wait(lock, [] { return !g_setup_gate_closed; });
}
// Decode workers while the spectra are stored: the records come at the pace
// of the parsing, which one worker keeps up with; more would only compete
// with the storing threads for the cores.
constexpr size_t kEarlyDecodeWorkers = 1;
// Room made ahead for a stored record in each raw batch of the filing.
size_t g_early_record_room = kDefaultEarlyRecordRoom;
// A group of letters with at most these entries (some 16,000 EI spectra) has
// its first index records made while the names are sorted (the makers' window
// of pieces, each holding up to 1 MiB of records). A larger group's makers
// would hold theirs, and their sort spaces, just when the store's cache is
// fullest; they begin with pass 2.
uint64_t g_most_entries_made_early = kDefaultMostEntriesMadeEarly;
// Makers of those records while the names are sorted and the files closed:
// more would take the cores that the writing thread and the key lanes need
// then.
constexpr size_t kEarlyMakers = 2;
// Stream buffers made ready for pass 2 beside its first makers (2 MiB):
// about what the writing of a small group's letters keeps in flight.
constexpr size_t kEarlyStreamBuffers = 32;
bool g_early_filing_used = false;

class EarlyFiling {
 public:
  EarlyFiling(std::string letters, int id_length) : letters_(std::move(letters)), id_length_(id_length) {}
  ~EarlyFiling() { drop_filing(); }
  EarlyFiling(const EarlyFiling&) = delete;
  EarlyFiling& operator=(const EarlyFiling&) = delete;

  // The letters' cells, temporary files and threads in `folder`; false when
  // any cannot be had (pass 1 then runs as usual and reports it).
  bool start(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    folder_dev_ = st.st_dev;
    folder_ino_ = st.st_ino;
    std::string temp_path;
    int temp_errno = 0;
    if (make_group_runs(letters_, folder, id_length_ == 4, 0, &group_, &temp_path, &temp_errno) != RunsMade::made)
      return false;
    if (group_.runs.empty() || group_.with_mz_text) return false;
    if (!reserve_threads(threads_, group_threads(group_.runs.size()))) return false;
    crew_ = std::make_unique<Pass1Crew>(group_.runs, false, std::min(g_decode_workers, kEarlyDecodeWorkers), threads_);
    crew_->keep_lines(&kept_);
    crew_->make_raw_room(g_batch_records * g_early_record_room);
    return next_batch();
  }

  // Sets the filing up (start) on a thread of its own, while the library's
  // files are made and its first spectra stored: their records wait here
  // until it is ready. False when no thread can be had.
  bool start_aside(std::string folder) {
    try {
      setting_up_ = std::thread([this, folder = std::move(folder)] {
        wait_for_setup_gate();
        bool ok = false;
        try {
          ok = start(folder);
        } catch (const std::exception&) {
        }
        set_up_ok_ = ok;
        set_up_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // A spectrum's record, written whole under its ID key: pending until the
  // spectrum is done. False when the filing can no longer stand for pass 1.
  bool record_stored(const uint8_t* key, int key_length, const uint8_t* record, int length) {
    switch (set_up(held_bytes_.size() >= kMostHeldBytes)) {
      case SetUp::running: return hold(key, key_length, record, length);
      case SetUp::failed: return false;
      case SetUp::ready: break;
    }
    return file_record(key, key_length, record, length);
  }
  // The pending record was taken back with its spectrum.
  void take_back() {
    switch (set_up(false)) {
      case SetUp::running:
        if (held_pending_) {
          held_bytes_.resize(held_.back().at);
          held_.pop_back();
          held_pending_ = false;
        }
        return;
      case SetUp::failed: return;
      case SetUp::ready: take_back_filed(); return;
    }
  }
  // The pending record stays: it goes to the letters with its batch.
  bool commit() {
    switch (set_up(false)) {
      case SetUp::running: held_pending_ = false; return true;
      case SetUp::failed: return false;
      case SetUp::ready: break;
    }
    return commit_filed();
  }

 private:
  bool file_record(const uint8_t* key, int key_length, const uint8_t* record, int length) {
    if (closed_ || finishing_ || pending_ || key_length != id_length_) return false;
    if (committed_ > 0 && std::memcmp(key, last_key_, static_cast<size_t>(id_length_)) <= 0) return false;
    before_ = {batch_->records.size(), batch_->bytes.size(), batch_->lines.size()};
    const auto copy = [&](RawBytes& bytes) -> int32_t {
      if (length <= 0 || length > kRecordBufferSize) return 0;
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(length));
      std::memcpy(bytes.data() + at, record, static_cast<size_t>(length));
      return length;
    };
    uint32_t id = 0;
    int32_t taken_length = 0;
    const KeyTaken taken = take_id_key(key, id_length_, INT32_MAX, group_.runs, *batch_, &id, &taken_length, copy);
    if (taken != KeyTaken::record && taken != KeyTaken::left_out) return false;
    std::memcpy(pending_key_, key, static_cast<size_t>(id_length_));
    pending_id_ = id;
    pending_ = true;
    return true;
  }
  void take_back_filed() {
    if (!pending_) return;
    batch_->records.resize(before_.records);
    batch_->bytes.resize(before_.bytes);
    batch_->lines.resize(before_.lines);
    pending_ = false;
  }
  bool commit_filed() {
    if (!pending_) return true;
    pending_ = false;
    if (committed_++ == 0) std::memcpy(first_key_, pending_key_, sizeof first_key_);
    std::memcpy(last_key_, pending_key_, sizeof last_key_);
    last_id_ = pending_id_;
    if (batch_->records.size() < g_batch_records) return true;
    batch_->full = true;
    crew_->submit();
    return next_batch();
  }

 public:
  // Every spectrum is stored: the last records go to the letters, and on a
  // thread of the filing the letters end their filing and (for a small
  // group) pass 2's first pieces are made, while the library's names are
  // sorted and its files closed. False when the filing can no longer stand
  // for pass 1.
  bool records_done() {
    if (set_up(true) != SetUp::ready) return false;
    if (closed_ || finishing_) return true;
    if (!commit()) return false;
    finishing_ = true;
    finish_ticket_ = threads_.run([this] { finished_ok_ = finish_filing(); });
    return true;
  }
  // The library was closed to be indexed: nothing more comes.
  bool library_closed() {
    if (set_up(true) != SetUp::ready || !commit()) return false;
    closed_ = true;
    return true;
  }

  // Pass 1 of `letters` in `folder` (open for the indexing) is what this
  // filing did: its letters, the ID keys of USER.INU (count, first and last,
  // and every one taken in order), their segments. The filing is then
  // finished; false (and nothing logged) when it cannot stand for pass 1.
  bool stands_for(const std::string& letters, const std::string& folder, int segment_count) {
    if (set_up(true) != SetUp::ready || !closed_ || letters != letters_ || committed_ == 0) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_dev != folder_dev_ || st.st_ino != folder_ino_) return false;
    if (ctree_get_file_param(kFileUserInu, 1) != id_length_) return false;
    if (ctree_count_entries(kFileUserInu) != committed_) return false;
    uint8_t key[4] = {}, after[4] = {};
    const size_t n = static_cast<size_t>(id_length_);
    if (ctree_first_key(kFileUserInu, key, id_length_) <= 0 || std::memcmp(key, first_key_, n) != 0) return false;
    if (ctree_find_key_ge(kFileUserInu, last_key_, key, id_length_) <= 0 || std::memcmp(key, last_key_, n) != 0)
      return false;
    ctree_clear_error();
    if (ctree_next_key2(kFileUserInu, after, id_length_) > 0 || ctree_last_error() != 0) return false;
    if (static_cast<int>(last_id_ >> 16) >= std::max(1, segment_count)) return false;
    // Pass 2's pieces are made with the segment count of the keys taken.
    if (segment_count != (id_length_ == 4 ? static_cast<int>(last_id_ >> 16) + 1 : 0)) return false;
    // Every record to the letters, their filing ended, and pass 2 begun
    // (here, when the records were not said to be done).
    if (!finishing_) {
      finishing_ = true;
      finished_ok_ = finish_filing();
    }
    wait_finishing();
    return finished_ok_;
  }

  // Pass 2 of the group, after stands_for: the lines of pass 1 go to the log
  // where its walk would have written them; the finished index files go to
  // `sync_ahead` when given.
  int build(const std::string& folder, platform::FolderSyncAhead* sync_ahead) {
    PhaseProgress progress(pass1_label(group_.runs).c_str());
    log_pass1_lines(kept_);
    kept_.clear();
    if (progress.step(1, 1)) return kIndexPass1Failed;
    if (!making_) making_ = start_pass2(group_.runs, threads_);
    return write_made_letters(group_.runs, folder, *making_, sync_ahead, &g_letters_done);
  }

  // Frees the filing (its crew, cells and temporary files); the threads stay
  // for the later groups of the final indexing.
  void drop_filing() {
    if (setting_up_.joinable()) setting_up_.join();
    set_up_failed_ = true;
    held_.clear();
    held_bytes_.clear();
    wait_finishing();
    making_.reset();
    crew_.reset();
    group_ = GroupRuns{};
    batch_ = nullptr;
    kept_.clear();
  }
  IndexThreads& threads() { return threads_; }

 private:
  // After each batch handed over: a letter that failed stops the filing.
  struct FailedLetter {
    const std::vector<LetterRun*>* runs;
    int operator()(const RawBatch&) const { return any_run_failed(*runs) ? 6 : 0; }
  };
  FailedLetter handed_over() const { return FailedLetter{&group_.runs}; }

  // Where the set-up stands; `wait`: once it is over. When it is over, the
  // records held meanwhile are filed (a failure then fails the filing).
  enum class SetUp { running, ready, failed };
  SetUp set_up(bool wait) {
    if (setting_up_.joinable()) {
      if (!wait && !set_up_.load(std::memory_order_acquire)) return SetUp::running;
      setting_up_.join();
      set_up_failed_ = !set_up_ok_ || !file_held();
      held_.clear();
      held_bytes_ = RawBytes();
    }
    return set_up_failed_ ? SetUp::failed : SetUp::ready;
  }
  // A record stored while the filing is set up: kept, pending as it would
  // be in the filing.
  bool hold(const uint8_t* key, int key_length, const uint8_t* record, int length) {
    if (held_pending_ || key_length <= 0 || key_length > 4 || length < 0) return false;
    Held h;
    h.at = held_bytes_.size();
    h.length = length;
    h.key_length = key_length;
    std::memcpy(h.key, key, static_cast<size_t>(key_length));
    held_bytes_.insert(held_bytes_.end(), record, record + length);
    held_.push_back(h);
    held_pending_ = true;
    return true;
  }
  // The held records into the filing, in order; the last one stays pending
  // when its spectrum is not done yet.
  bool file_held() {
    for (size_t i = 0; i < held_.size(); ++i) {
      const Held& h = held_[i];
      if (!file_record(h.key, h.key_length, held_bytes_.data() + h.at, h.length)) return false;
      if ((i + 1 < held_.size() || !held_pending_) && !commit_filed()) return false;
    }
    held_pending_ = false;
    return true;
  }
  // Hands the last records to the letters, ends their filing and, for a
  // small group, starts making pass 2's first pieces, with the segment count the
  // ID keys taken give (stands_for checks it against USER.INU's). The
  // crew's memory goes here, off the thread that writes the library. False
  // when a letter failed.
  bool finish_filing() {
    try {
      if (!batch_->empty()) crew_->submit();
      if (crew_->hand_over_decoded(handed_over()) != 0) return false;
      crew_->finish();
      crew_.reset();
      batch_ = nullptr;
      if (any_run_failed(group_.runs)) return false;
      const int segment_count = id_length_ == 4 ? static_cast<int>(last_id_ >> 16) + 1 : 0;
      for (LetterRun* run : group_.runs) run->m.segment_count = segment_count;
      uint64_t entries = 0;
      for (const LetterRun* run : group_.runs) entries += run->cells->entry_total();
      if (entries <= g_most_entries_made_early)
        making_ = start_pass2(group_.runs, threads_, kEarlyMakers, kEarlyStreamBuffers);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  void wait_finishing() {
    if (finish_ticket_) threads_.wait(*finish_ticket_);
    finish_ticket_.reset();
  }
  bool next_batch() { return crew_->next_to_fill(&batch_, handed_over()) == 0; }

  IndexThreads threads_;  // destroyed last: the crew's tasks run on them
  const std::string letters_;
  const int id_length_;
  GroupRuns group_;
  std::unique_ptr<Pass1Crew> crew_;
  RawBatch* batch_ = nullptr;  // filled with the committed and the pending record
  std::vector<Pass1Line> kept_;
  dev_t folder_dev_ = 0;
  ino_t folder_ino_ = 0;
  // The pending record: the batch's sizes before it, its key and ID.
  struct {
    size_t records = 0, bytes = 0, lines = 0;
  } before_;
  bool pending_ = false;
  uint8_t pending_key_[4] = {};
  uint32_t pending_id_ = 0;
  // The records committed: how many, the first and last keys, the last ID.
  int32_t committed_ = 0;
  uint8_t first_key_[4] = {}, last_key_[4] = {};
  uint32_t last_id_ = 0;
  bool closed_ = false;
  // The filing's end (on a thread of the filing after records_done), and
  // pass 2 begun by it.
  bool finishing_ = false;
  bool finished_ok_ = false;
  // The set-up on its thread, and the records stored meanwhile.
  std::thread setting_up_;
  std::atomic<bool> set_up_{false};
  bool set_up_ok_ = false;
  bool set_up_failed_ = false;
  struct Held {
    size_t at;
    int length;
    int key_length;
    uint8_t key[4];
  };
  std::vector<Held> held_;
  RawBytes held_bytes_;
  bool held_pending_ = false;
  // Records held at most while the set-up runs: past them the writer waits.
  static constexpr size_t kMostHeldBytes = size_t{16} << 20;
  std::optional<IndexThreads::Ticket> finish_ticket_;
  Pass2 making_;
};

std::unique_ptr<EarlyFiling> g_early;

}  // namespace

void set_pass1_pipeline(size_t batch_records, size_t decode_workers) {
  g_batch_records = std::max<size_t>(batch_records, 1);
  g_decode_workers = decode_workers;
}
void set_index_thread_limit_for_tests(size_t threads) { g_index_thread_limit = threads; }
void set_early_record_room(size_t bytes, int pause_ms) {
  g_early_record_room = bytes;
  g_room_pause_ms = pause_ms;
}

int build_index_by_letter(char letter, const char* folder, int segment_count) {
  std::string dir = folder ? folder : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  IndexThreads threads;
  return build_letter_group(std::string(1, letter), dir, segment_count, threads, nullptr);
}

int build_final_indexes(const char* folder_in, const JobOptionWords& words, platform::FolderSyncAhead* sync_ahead) {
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
  index_cancelled() = false;
  g_letters_done.clear();
  if (segment_count > kIndexCellCountSegments) {
    // Entries hold the segment in one byte.
    fatalf("Spectrum segment number %d in a1 number out of range.", segment_count - 1);
    result = 1;
  }
  // Letters are built side by side in groups whose cells stay within the
  // memory budget; the order of the letters is kept, and the first failure
  // stops the indexing. The first group takes the filing done while the
  // spectra were stored when it stands for its pass 1.
  const std::string letters = final_index_letters(words);
  std::unique_ptr<EarlyFiling> early = std::move(g_early);
  g_early_filing_used = false;
  IndexThreads threads;
  size_t at = 0;
  while (result == 0 && at < letters.size()) {
    const bool first_group = at == 0;
    const std::string group = next_letter_group(letters, &at);
    int rc = 0;
    if (first_group && early && early->stands_for(group, folder, segment_count)) {
      g_early_filing_used = true;
      rc = early->build(folder, sync_ahead);
    } else {
      if (early) early->drop_filing();
      rc = build_letter_group(group, folder, segment_count, early ? early->threads() : threads, sync_ahead);
    }
    if (early) early->drop_filing();
    if (rc != kIndexBuilt) result = index_cancelled() ? kIndexCancelled : rc;
  }
  if (early) early->drop_filing();
  if (close_library_after_indexing(opened == 1 && with_mz_text ? 1 : 0) != 1 && result == 0) result = 1;
  g_letters_not_built.clear();
  for (const char letter : letters)
    if (g_letters_done.find(letter) == std::string::npos) g_letters_not_built += letter;
  return result;
}

void start_early_index_filing(const char* folder, int four_byte_ids, const JobOptionWords& words) {
  g_early.reset();
  if (!g_early_filing_on || (words.nFlags[0] & kW0MinimalSet)) return;
  const std::string letters = final_index_letters(words);
  size_t at = 0;
  const std::string group = next_letter_group(letters, &at);
  for (const char letter : group)
    if (index_mode_reads_mz_text(index_kind_of_letter(letter))) return;
  // The filing is a head start only: without the memory or threads for it,
  // pass 1 reads the records as before.
  try {
    auto early = std::make_unique<EarlyFiling>(group, four_byte_ids ? 4 : 2);
    const std::string dir = platform::to_slashes(folder ? folder : "");
    if (early->start_aside(dir) || early->start(dir)) g_early = std::move(early);
  } catch (const std::exception&) {
    g_early.reset();
  }
}

// Runs one step of the early filing: a step that says the filing can no
// longer stand for pass 1, or that runs out of memory, drops it.
namespace {

template <typename Step>
void early_filing_step(Step&& step) {
  try {
    if (g_early && !step(*g_early)) g_early.reset();
  } catch (const std::exception&) {
    g_early.reset();
  }
}

}  // namespace

void early_filing_record_stored(const uint8_t* key, int key_length, const uint8_t* record, int length) {
  early_filing_step([&](EarlyFiling& e) { return e.record_stored(key, key_length, record, length); });
}

void early_filing_spectrum_done() {
  early_filing_step([](EarlyFiling& e) { return e.commit(); });
}

void early_filing_spectrum_taken_back() {
  if (g_early) g_early->take_back();
}

void early_filing_records_done() {
  early_filing_step([](EarlyFiling& e) { return e.records_done(); });
}

void early_filing_library_closed(bool to_be_indexed) {
  early_filing_step([&](EarlyFiling& e) { return to_be_indexed && e.library_closed(); });
}

void drop_early_index_filing() { g_early.reset(); }

void set_early_index_filing(bool on) {
  g_early_filing_on = on;
  if (!on) g_early.reset();
}
bool early_index_filing_used() { return g_early_filing_used; }

void set_most_entries_made_early(uint64_t entries) { g_most_entries_made_early = entries; }

void hold_early_filing_setup_for_tests(bool hold) {
  {
    std::lock_guard<std::mutex> lock(g_setup_gate_mutex);
    g_setup_gate_closed = hold;
  }
  g_setup_gate_opened.notify_all();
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
