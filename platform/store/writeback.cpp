// Early writing of a deferred-sync file's pages to the disk, on a thread of
// its own: the system call that starts the writing does the work of handing
// the pages to the disk in the caller's time, which the writer of a library
// should not wait for.
//
// A request holds a copy of the file's descriptor until it is carried out;
// a file's close waits for the requests (forget in ctree.cpp), so that a
// closed file is held by no descriptor of the process (the library's tidying
// leaves a file that the process holds open where it is).
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/store/store_internal.h"

namespace store {
namespace {

struct Request {
  int fd;  // a copy of the file's descriptor, closed when done
  uint64_t offset;
  uint64_t length;
};

// Requests that may wait: more are dropped (each is only a head start, the
// sync of the whole folder writes everything all the same), so that the
// descriptors they hold stay few and a close waits for little.
constexpr size_t kMaxPending = 32;

class Writeback {
 public:
  void add(int fd, uint64_t offset, uint64_t length) {
    // A child made by fork() has none of the parent's threads: it starts
    // nothing and touches none of the thread's state.
    if (getpid() != owner_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ >= kMaxPending) return;
    // A copy of the descriptor: the store may close its own first.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        close(copy);
        return;
      }
    }
    queue_.push_back({copy, offset, length});
    ++pending_;
    wake_.notify_one();
  }

  void wait() {
    if (getpid() != owner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      const Request r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      // Only a request: a failure shows again, and is reported, at the
      // folder's sync.
      (void)sync_file_range(r.fd, static_cast<off64_t>(r.offset), static_cast<off64_t>(r.length),
                            SYNC_FILE_RANGE_WRITE);
      close(r.fd);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }

  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Request> queue_;
  size_t pending_ = 0;
  std::thread thread_;
};

// Made once and never destroyed: the thread waits for requests until the
// process ends, and no destructor at exit has to stop it.
Writeback& writeback() {
  static Writeback* w = new Writeback;
  return *w;
}

}  // namespace

void start_writeback(const OpenFile& f, uint64_t offset, uint64_t length) {
  if (f.deferred_sync && f.fd >= 0) writeback().add(f.fd, offset, length);
}

void wait_for_writeback() { writeback().wait(); }

}  // namespace store
