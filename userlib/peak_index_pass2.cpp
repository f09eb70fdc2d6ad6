// Pass 2 of the final indexing: each letter's cells read back in key order
// on workers, piece by piece, and the index records and keys they make
// written through the store by the calling thread, letter by letter.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/index_build_parts.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/peak_index.h"

namespace userlib {
namespace index_build {

// Entries of one piece of pass 2 about, at least.
uint64_t g_piece_entries = kDefaultPass2PieceEntries;
// The most pieces of pass 2 that a worker of the last build took ahead of
// the one being written.
size_t g_most_pieces_ahead = 0;

namespace {

constexpr int kIndexFile = 2;  // the mode's .INU
constexpr int kDataFile = 3;   // the mode's .DBU

// ---- the files of one letter ------------------------------------------------------------

int open_mode_files(const ModeContext& m, const std::string& folder) {
  const std::string index_path = library_file_path(folder, m.info->index_name);
  const std::string data_path = library_file_path(folder, m.info->data_name);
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

// Store errors of one record or key write, with the pass-2 codes.
int record_alloc_failed(const PeakIndexModeInfo& info) {
  const int error = ctree_last_error();
  if (error == kCtreeErrSizeLimit) return kLibraryLimitCode;
  fatalf("%s: Out of disk space?, Process terminated! error=%u", info.name, static_cast<unsigned>(error));
  return 5;
}

// Writes one index record and its key (`key_length` bytes, the last 4 the
// store's record position), with the message of a failure.
int write_record_and_key(const PeakIndexModeInfo& info, const LetterStream::Item& item, int key_length) {
  const RecordNote& note = item.note;
  int32_t write_failed_at = 0;
  const int32_t pos = ctree_add_var_record_with_crc(kDataFile, item.bytes, item.length, item.crc, &write_failed_at);
  if (pos <= 0) {
    if (write_failed_at == 0) return record_alloc_failed(info);
    if (note.kind == RecordNote::exact)
      fatalf("%s: Out of disk space? Terminate process!\nCould not write rec imz=0x%X, %.4f, seg=%d, id=%d, err=%d, "
             "len=%d, recptr=%ld",
             info.name, static_cast<unsigned>(note.value), note.mass, note.cls, note.first_id, ctree_last_error(),
             item.length, static_cast<long>(write_failed_at));
    else
      fatalf("%s: Out of disk space? Terminate process!\nCould not write rec m,ab=%d,%d, err=%d, len=%d, recptr=%ld, "
             "max rec %u",
             info.name, note.value, note.cls, ctree_last_error(), note.count, static_cast<long>(write_failed_at),
             note.max_rec);
    return 7;
  }
  if (ctree_add_key(kIndexFile, item.key, key_length, pos, 1) != 0) {
    if (note.kind == RecordNote::exact)
      fatalf("%s: Data Error. Could not add key imz=0x%X, seg=%d, error=%d", info.name,
             static_cast<unsigned>(note.value), note.cls, ctree_last_error());
    else
      fatalf("%s: Data Error. Could not add key %d,%d, error=%d", info.name, note.value, note.cls, ctree_last_error());
    return 8;
  }
  return 0;
}

// One piece of pass 2: the cells [begin, end) of a letter, made on a worker
// and read by the writing thread through its stream.
struct Pass2Piece {
  LetterRun* run;
  uint32_t begin, end;
  std::unique_ptr<LetterStream> stream;
};

// Workers that make the pieces of pass 2 in their order: each takes the next
// piece nobody has taken, so the pieces the writer needs first are made
// first, several side by side. A worker runs at most a window of pieces
// ahead of the one being written: every piece made ahead holds its stream's
// records until the writer comes to it, so without the window the memory of
// pass 2 would grow with the pieces of a large library.
class PieceMakers {
 public:
  PieceMakers(std::vector<Pass2Piece>& pieces, size_t workers, IndexThreads& threads)
      : pieces_(pieces), threads_(threads) {
    add_workers(workers);
  }
  // `count` buffers of `buffers` made ready beside the workers.
  void make_ready(StreamBuffers& buffers, size_t count) {
    helpers_.push_back(threads_.run([this, &buffers, count] {
      buffers.make_ready(count, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
      });
    }));
  }
  // More workers, up to `workers` in all; the window grows with them.
  void add_workers(size_t workers) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = std::max(window_, 2 * workers);
    }
    changed_.notify_all();
    while (workers_.size() < workers) workers_.push_back(threads_.run([this] { work(); }));
  }
  ~PieceMakers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (Pass2Piece& piece : pieces_) piece.stream->stop();
    for (const IndexThreads::Ticket& t : workers_) threads_.wait(t);
    for (const IndexThreads::Ticket& t : helpers_) threads_.wait(t);
  }
  // The writer is done with piece `i`: the window moves on.
  void written(size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = std::max(written_, i + 1);
    }
    changed_.notify_all();
  }

 private:
  void work() {
    std::unique_ptr<CellReader> reader;
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ < written_ + window_; });
        if (stop_ || next_ >= pieces_.size()) return;
        i = next_++;
        g_most_pieces_ahead = std::max(g_most_pieces_ahead, i - std::min(i, written_));
      }
      Pass2Piece& piece = pieces_[i];
      LetterRun& run = *piece.run;
      if (!reader)
        reader = std::make_unique<CellReader>(*run.cells);
      else
        reader->attach(*run.cells);
      make_index_records(run.m, *reader, run.precursor_counts, piece.begin, piece.end, *piece.stream);
    }
  }

  std::vector<Pass2Piece>& pieces_;
  size_t window_ = 0;
  IndexThreads& threads_;
  std::vector<IndexThreads::Ticket> workers_, helpers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the next piece to make
  size_t written_ = 0;  // pieces the writer is done with
  bool stop_ = false;
};

// Writes what the pieces [first, end) of one letter's pass 2 make into its
// index files. Returns 0, or the code of the first failure (reported), or
// kIndexCancelled; -1 when the files cannot be created.
int write_letter(const ModeContext& m, const std::string& folder, std::vector<Pass2Piece>& pieces, size_t first,
                 size_t end, PieceMakers& makers, platform::FolderSyncAhead* sync_ahead) {
  if (open_mode_files(m, folder) != 0) return -1;
  char label[96];
  std::snprintf(label, sizeof label, "Writing the %s index", m.info->name);
  PhaseProgress progress(label);
  const int key_length = peak_index_key_length(m.mode, m.four_byte_ids);
  int rc = 0;
  LetterStream::Item item{};
  for (size_t i = first; i < end && rc == 0; ++i) {
    LetterStream& stream = *pieces[i].stream;
    while (rc == 0) {
      const bool more = stream.next(&item);
      if (!more) {
        rc = item.code;
        break;
      }
      switch (item.kind) {
        case LetterStream::Kind::record: rc = write_record_and_key(*m.info, item, key_length); break;
        case LetterStream::Kind::type_key:
          if (ctree_add_key(kIndexFile, item.key, key_length, 1, 0) != 0) {
            fatalf("%s: Data Error. Could not add peak index type key, error=%d", m.info->name, ctree_last_error());
            rc = 8;
          }
          break;
        case LetterStream::Kind::progress:
          if (progress.step(item.done, item.total)) rc = kIndexCancelled;
          break;
        case LetterStream::Kind::log: log_printf("%s", item.text); break;
        case LetterStream::Kind::error: fatal(item.text); break;
        case LetterStream::Kind::end: break;
      }
    }
    stream.stop();
    makers.written(i);
  }
  const int type_keys = m.info->write_kind == IndexWriteKind::merged ? 1 : 0;
  // A letter cancelled half-way leaves no index: a search program would take
  // a part of one for the whole.
  if (rc == kIndexCancelled)
    discard_mode_files();
  else
    close_mode_files(m.info->write_kind != IndexWriteKind::plain || rc != 0, type_keys);
  // The letter's files are complete: they go to the disk while the next
  // letter is written.
  if (rc == 0 && sync_ahead) {
    sync_ahead->add(library_file_path(folder, m.info->index_name));
    sync_ahead->add(library_file_path(folder, m.info->data_name));
  }
  return rc;
}

// A letter gets at least this many pieces of pass 2 when it has the entries.
constexpr uint64_t kPiecesPerLetter = 32;


}  // namespace

// Pass 2 goes at the pace of the one thread that writes its records and
// keys: four makers keep it fed at every library size, and each maker holds
// a sort space of up to 4 MiB, which a large library fills. With eight, a
// million spectra took the same time and 20 MiB more memory.
size_t pass2_workers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4); }

struct Pass2Making {
  StreamBuffers buffers;
  std::vector<Pass2Piece> pieces;
  std::unique_ptr<PieceMakers> makers;
};

void Pass2MakingEnd::operator()(Pass2Making* making) const { delete making; }

Pass2 start_pass2(const std::vector<LetterRun*>& runs, IndexThreads& threads, size_t workers, size_t ready_buffers) {
  Pass2 making(new Pass2Making);
  g_most_pieces_ahead = 0;
  for (LetterRun* run : runs) {
    const IndexCellRange range = index_cell_range(run->m);
    const uint64_t target = std::max(g_piece_entries, run->cells->entry_total() / kPiecesPerLetter);
    for (const auto& [begin, end] : run->cells->cut_ranges(range.first, range.end, range.step, target))
      making->pieces.push_back({run, begin, end, std::make_unique<LetterStream>(making->buffers)});
  }
  making->makers = std::make_unique<PieceMakers>(making->pieces, std::min(workers, making->pieces.size()), threads);
  if (ready_buffers > 0) making->makers->make_ready(making->buffers, ready_buffers);
  return making;
}

int write_made_letters(const std::vector<LetterRun*>& runs, const std::string& folder, Pass2Making& making,
                       platform::FolderSyncAhead* sync_ahead, std::string* letters_done) {
  const std::vector<Pass2Piece>& pieces = making.pieces;
  making.makers->add_workers(std::min(pass2_workers(), pieces.size()));
  size_t at = 0;
  for (LetterRun* run : runs) {
    size_t end = at;
    while (end < pieces.size() && pieces[end].run == run) ++end;
    const int rc = write_letter(run->m, folder, making.pieces, at, end, *making.makers, sync_ahead);
    if (rc == -1) return kIndexPass1Failed;
    if (rc != 0) return kIndexPass2Failed;
    *letters_done += run->m.info->letter;
    at = end;
  }
  return kIndexBuilt;
}

int write_letters(const std::vector<LetterRun*>& runs, const std::string& folder, IndexThreads& threads,
                  platform::FolderSyncAhead* sync_ahead, std::string* letters_done) {
  const Pass2 making = start_pass2(runs, threads);
  return write_made_letters(runs, folder, *making, sync_ahead, letters_done);
}

}  // namespace index_build

void set_pass2_piece_entries(uint64_t entries) { index_build::g_piece_entries = std::max<uint64_t>(entries, 1); }
size_t pass2_most_pieces_ahead() { return index_build::g_most_pieces_ahead; }

}  // namespace userlib
