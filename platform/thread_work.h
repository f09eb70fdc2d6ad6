// Large per-thread work space, made on a thread's first use and freed when
// the thread ends. Large `static thread_local` arrays would sit in the
// program's thread-local block instead, of which every new thread gets a
// cleared copy when it starts, used or not (the index build starts a dozen
// threads that never read a spectrum file).
#pragma once

#include <memory>

namespace platform {

// The calling thread's T, value-initialised (zeros for arrays and plain
// records). There is one T per thread: each user names a type of its own.
template <typename T>
T& thread_work() {
  static thread_local std::unique_ptr<T> work;
  if (!work) work = std::make_unique<T>();
  return *work;
}

}  // namespace platform
