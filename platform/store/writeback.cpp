// Early writing of a deferred-sync file's pages to the disk, on a thread of
// its own: the system call that starts the writing does the work of handing
// the pages to the disk in the caller's time, which the writer of a library
// should not wait for.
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
  uint64_t length;  // 0: to the end of the file
};

class Writeback {
 public:
  ~Writeback() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void add(int fd, uint64_t offset, uint64_t length) {
    // A copy of the descriptor: the file may be closed before the request is
    // carried out. Without one the request is dropped: it is only a head
    // start, the sync of the whole folder writes everything all the same.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;  // asked to quit, nothing left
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

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Request> queue_;
  size_t pending_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

Writeback& writeback() {
  static Writeback w;
  return w;
}

}  // namespace

void start_writeback(const OpenFile& f, uint64_t offset, uint64_t length) {
  if (f.deferred_sync && f.fd >= 0) writeback().add(f.fd, offset, length);
}

void wait_for_writeback() { writeback().wait(); }

}  // namespace store
