#include "platform/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/paths.h"

namespace platform {
namespace {

// A lock that is held by someone else shows as EWOULDBLOCK; a signal may
// interrupt the call.
int try_lock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Locks an open descriptor; on failure it is closed and *error set.
LockResult lock_descriptor(int fd, int* error) {
  const int err = try_lock(fd);
  if (err == 0) return LockResult::locked;
  ::close(fd);
  *error = err;
  return err == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
}

// Whether fd is still the file under `path`.
bool still_named(int fd, const std::string& path) {
  struct stat by_fd, by_name;
  if (fstat(fd, &by_fd) != 0 || stat(path.c_str(), &by_name) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

}  // namespace

PathLock::PathLock(PathLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

PathLock& PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    path_ = std::move(other.path_);
  }
  return *this;
}

LockResult PathLock::lock_folder(const std::string& folder) {
  release();
  error_ = 0;
  // A symbolic link is not a folder of ours: it is not followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return LockResult::failed;
  }
  const LockResult r = lock_descriptor(fd, &error_);
  if (r != LockResult::locked) return r;
  fd_ = fd;
  path_ = folder;
  return LockResult::locked;
}

LockResult PathLock::lock_file(const std::string& path, Open how) {
  release();
  error_ = 0;
  int flags = O_RDWR | O_CLOEXEC;
  if (how != Open::existing) flags |= O_CREAT;
  if (how == Open::create_new) flags |= O_EXCL;
  // A file removed or replaced by another run between our open and our lock
  // is opened again; a few rounds settle any race.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
      error_ = errno;
      return LockResult::failed;
    }
    const LockResult r = lock_descriptor(fd, &error_);
    if (r != LockResult::locked) return r;
    if (still_named(fd, path)) {
      fd_ = fd;
      path_ = path;
      return LockResult::locked;
    }
    ::close(fd);
    // A new file of our own that vanished was taken by a clean-up: it counts
    // as a name in use.
    if (how == Open::create_new) {
      error_ = EEXIST;
      return LockResult::failed;
    }
    if (how == Open::existing) {
      error_ = ENOENT;
      return LockResult::failed;
    }
  }
  error_ = EAGAIN;
  return LockResult::failed;
}

void PathLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
  fd_ = -1;
  path_.clear();
}

void PathLock::remove_and_release() {
  if (fd_ >= 0 && !path_.empty() && still_named(fd_, path_)) ::unlink(path_.c_str());
  release();
}

std::string partial_output_name(const std::string& final_path) { return final_path + ".part"; }

LockResult NewOutputFile::begin(const std::string& final_path) {
  discard();
  error_ = 0;
  final_ = final_path;
  const std::string temp = partial_output_name(final_path);
  if (temp.size() > kMaxPath) {
    error_ = ENAMETOOLONG;
    return LockResult::failed;
  }
  const LockResult r = lock_.lock_file(temp, PathLock::Open::create);
  if (r != LockResult::locked) {
    error_ = lock_.error();
    return r;
  }
  // What a killed run left under the temporary name starts afresh.
  if (::ftruncate(lock_.fd(), 0) != 0) {
    error_ = errno;
    lock_.remove_and_release();
    return LockResult::failed;
  }
  // The file that it will replace keeps its permissions.
  struct stat st;
  if (stat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(lock_.fd(), st.st_mode & 07777);
  return LockResult::locked;
}

long long NewOutputFile::size() const {
  struct stat st;
  if (!lock_.held() || fstat(lock_.fd(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool NewOutputFile::truncate_to(long long size) {
  if (!lock_.held()) {
    error_ = EBADF;
    return false;
  }
  if (::ftruncate(lock_.fd(), static_cast<off_t>(size)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool NewOutputFile::commit() {
  if (!lock_.held()) {
    error_ = EBADF;
    return false;
  }
  if (std::rename(lock_.path().c_str(), final_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  lock_.release();
  return true;
}

void NewOutputFile::discard() {
  if (lock_.held()) lock_.remove_and_release();
}

int remove_unheld_files(const std::string& folder, std::string_view prefix, std::string_view suffix) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < prefix.size() + suffix.size() || !ascii::starts_with_nocase(name, prefix) ||
        !ascii::ends_with_nocase(name, suffix))
      continue;
    const std::string path = join_path(dir, name);
    if (file_kind(path) != FileKind::file) continue;
    PathLock lock;
    if (lock.lock_file(path, PathLock::Open::existing) == LockResult::locked) {
      lock.remove_and_release();
      ++removed;
    }
  }
  closedir(d);
  return removed;
}

namespace {

// Folders nested deeper than this are not removed (a tree that deep is no
// output of this program).
constexpr int kMaxRemoveDepth = 64;

int remove_entry_at(int parent, const char* name, int depth);

// Removes everything inside the folder open as `fd`, which it closes.
int remove_folder_contents(int fd, int depth) {
  DIR* d = fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int first_error = 0;
  for (const std::string& name : names) {
    const int err = remove_entry_at(dirfd(d), name.c_str(), depth);
    if (err != 0 && first_error == 0) first_error = err;
  }
  closedir(d);
  return first_error;
}

int remove_entry_at(int parent, const char* name, int depth) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  if (depth >= kMaxRemoveDepth) return ELOOP;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = remove_folder_contents(fd, depth + 1);
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return err != 0 ? err : errno;
  return err;
}

bool sync_descriptor(int fd) {
  if (fsync(fd) == 0) return true;
  // A folder of a file system that cannot sync folders is no failure.
  return errno == EINVAL || errno == EROFS;
}

// Syncs the regular file `name` of the folder `dir` (AT_FDCWD: a path): 0,
// or the system's error. A file removed meanwhile has nothing left to write
// (its removal is its folder's to sync).
int sync_file_at(int dir, const char* name) {
  const int file = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return errno == ENOENT ? 0 : errno;
  const int error = sync_descriptor(file) ? 0 : (errno ? errno : EIO);
  ::close(file);
  return error;
}

}  // namespace

bool is_open_in_process(const std::string& path) {
  struct stat target;
  if (path.empty() || stat(path.c_str(), &target) != 0) return false;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  const int own = dirfd(d);
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st;
    if (fd == own || fstat(fd, &st) != 0) continue;
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

bool is_symbolic_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exchange_paths(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the flag: the name is tested first.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {
std::atomic<bool> g_unnamed_work_files{true};
}  // namespace

void set_unnamed_work_files_allowed(bool allowed) { g_unnamed_work_files = allowed; }

int open_unnamed_work_file(const std::string& path) {
  ::unlink(path.c_str());
  if (g_unnamed_work_files) {
    const std::string folder = folder_of(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

int remove_tree(const std::string& path) {
  return remove_entry_at(AT_FDCWD, path.c_str(), 0);
}

namespace {

// sync_folder_files, stopping between files once `stop` is set (then true:
// what is left was not asked for).
bool sync_files_in(const std::string& folder, const std::atomic<bool>* stop) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(::dup(fd));
  bool ok = d != nullptr;
  int err = ok ? 0 : errno;
  while (d) {
    dirent* e = readdir(d);
    if (!e) break;
    struct stat st;
    if (stop && stop->load(std::memory_order_relaxed)) break;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (const int error = sync_file_at(fd, e->d_name); error != 0) {
      if (ok) err = error;
      ok = false;
    }
  }
  if (d) closedir(d);
  if (!sync_descriptor(fd) && ok) {
    ok = false;
    err = errno;
  }
  ::close(fd);
  if (!ok) errno = err;
  return ok;
}

}  // namespace

bool sync_folder_files(const std::string& folder) { return sync_files_in(folder, nullptr); }

void FolderSyncAhead::start(const std::string& folder) {
  finish();
  error_ = 0;
  stop_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added_paths_.clear();
    ending_ = false;
  }
  try {
    thread_ = std::thread([this, folder] { run(folder); });
  } catch (...) {
    // No thread to be had (system_error, bad_alloc): the later sync of the
    // folder does it all.
  }
}

void FolderSyncAhead::run(const std::string& folder) {
  int error = sync_files_in(folder, &stop_) ? 0 : (errno ? errno : EIO);
  for (;;) {
    std::vector<std::string> paths;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      added_.wait(lock, [&] { return ending_ || !added_paths_.empty(); });
      if (added_paths_.empty()) break;
      paths.swap(added_paths_);
    }
    for (const std::string& path : paths) {
      if (stop_.load(std::memory_order_relaxed)) break;
      if (const int failed = sync_file_at(AT_FDCWD, path.c_str()); failed != 0 && error == 0) error = failed;
    }
  }
  error_ = error;
}

void FolderSyncAhead::add(const std::string& path) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    added_paths_.push_back(path);
  }
  added_.notify_one();
}

void FolderSyncAhead::cancel() {
  stop_ = true;
  finish();
  error_ = 0;
}

int FolderSyncAhead::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  added_.notify_one();
  if (thread_.joinable()) thread_.join();
  return error_;
}

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync_descriptor(fd);
  const int err = errno;
  ::close(fd);
  if (!ok) errno = err;
  return ok;
}

}  // namespace platform
