// What the two halves of the final indexing share: the build of the peak and
// loss indexes (the letter groups, pass 1 and the filing while the spectra
// are stored) and pass 2 (the letters' records and keys written through the
// store).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/messages.h"
#include "platform/paths.h"
#include "userlib/index_threads.h"
#include "userlib/peak_index_internal.h"

namespace userlib::index_build {

// An error of the final indexing, with the line that ends it.
inline void fatal(const char* text) {
  show_error(text);
  show_error("Fatal Processing Error.");
}

template <typename... Args>
void fatalf(const char* format, Args... args) {
  char text[1024];
  std::snprintf(text, sizeof text, format, args...);
  fatal(text);
}

// Whether the last phase ended by a cancel.
bool& index_cancelled();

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
    if (send_progress_request(kProgressPosition, nullptr, percent) != 0 || g_bCancelRequested) index_cancelled() = true;
    return index_cancelled();
  }

 private:
  int last_ = -1;
};

// One letter of a group being built: its mode, its cells and what its
// filing thread noted.
struct LetterRun {
  ModeContext m;
  std::unique_ptr<IndexCells> cells;
  std::vector<int32_t> precursor_counts;  // entries per nominal precursor (modes 8-9)
  std::vector<IndexEntry> entries;        // of the record being filed
  // 6 after a failed temporary-file write (set by the letter's filing
  // thread, read by the reading thread; failed_id is written before it).
  std::atomic<int> result{0};
  long failed_id = 0;
};

// ---- pass 2 ----------------------------------------------------------------------------

// Makers of pass 2's pieces at most.
size_t pass2_workers();

// Pass 2 of a group begun: every letter cut into pieces of its cells, made
// on workers in the order they are written.
struct Pass2Making;
struct Pass2MakingEnd {
  void operator()(Pass2Making* making) const;
};
using Pass2 = std::unique_ptr<Pass2Making, Pass2MakingEnd>;
// With `workers` makers at first (pass2_workers() from write_made_letters
// on), and `ready_buffers` stream buffers made ready for them on a thread
// of their own.
Pass2 start_pass2(const std::vector<LetterRun*>& runs, IndexThreads& threads, size_t workers = pass2_workers(),
                  size_t ready_buffers = 0);
// Writes the letters of `runs` from the pieces being made, letter by letter,
// piece by piece, in order, with all of pass 2's makers; each letter done is
// noted, and its files go to `sync_ahead` (when given). Returns 0, or the result of the first letter
// that failed.
int write_made_letters(const std::vector<LetterRun*>& runs, const std::string& folder, Pass2Making& making,
                       platform::FolderSyncAhead* sync_ahead, std::string* letters_done);
// start_pass2, then write_made_letters.
int write_letters(const std::vector<LetterRun*>& runs, const std::string& folder, IndexThreads& threads,
                  platform::FolderSyncAhead* sync_ahead, std::string* letters_done);

}  // namespace userlib::index_build
