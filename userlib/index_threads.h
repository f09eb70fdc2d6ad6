// The threads of the final indexing, kept from task to task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace userlib {

// The threads of one final indexing, kept from task to task: pass 1's decode
// and filing loops and pass 2's piece makers, of every letter group, run on
// the same threads, each made once (a new thread costs its stack and a fresh
// copy of the program's thread-local block). A task runs on an idle thread,
// or on a new one when all are busy, so tasks that wait for one another all
// run side by side.
class IndexThreads {
 public:
  IndexThreads() = default;
  ~IndexThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (const std::unique_ptr<Worker>& w : workers_)
      if (w->thread.joinable()) w->thread.join();
  }
  IndexThreads(const IndexThreads&) = delete;
  IndexThreads& operator=(const IndexThreads&) = delete;

  // Makes threads until there are `count`: the tasks of a pass wait for one
  // another, so all of them are made before any task starts. False when the
  // system gives no more.
  bool reserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      workers_.reserve(count);
      while (workers_.size() < count) {
        auto made = std::make_unique<Worker>();
        Worker* w = made.get();
        w->thread = std::thread([this, w] { work(*w); });
        workers_.push_back(std::move(made));  // reserved: does not throw
      }
    } catch (...) {  // system_error, bad_alloc
      return false;
    }
    return true;
  }

  // A task handed to a thread, for wait().
  struct Ticket {
    size_t worker;
    uint64_t number;
  };
  Ticket run(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = 0;
    while (i < workers_.size() && workers_[i]->busy) ++i;
    if (i == workers_.size()) {
      auto made = std::make_unique<Worker>();
      Worker* w = made.get();
      w->thread = std::thread([this, w] { work(*w); });
      workers_.push_back(std::move(made));
    }
    Worker& w = *workers_[i];
    w.task = std::move(task);
    w.busy = true;
    changed_.notify_all();
    return Ticket{i, ++w.given};
  }
  // Returns once the task has run.
  void wait(const Ticket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Worker& w = *workers_[ticket.worker];
    changed_.wait(lock, [&] { return w.done >= ticket.number; });
  }

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> task;
    bool busy = false;
    uint64_t given = 0, done = 0;  // tasks handed to the thread, and run
  };
  void work(Worker& w) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || w.done < w.given; });
      if (w.done == w.given) return;
      std::function<void()> task = std::move(w.task);
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      ++w.done;
      w.busy = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stop_ = false;
};

}  // namespace userlib
