// Output safety shared by every writer of the program: one run at a time per
// output, and no cut file under an output's name.
//
// - PathLock: an exclusive advisory lock (flock) on a file or a folder, held
//   while the object lives. A run locks each output it writes: a text output
//   through its temporary file (NewOutputFile), a library output folder with
//   lock_folder. A second run that finds the lock held is told "busy" at once
//   (it never waits) and stops with a message naming the output.
// - NewOutputFile: a new output file is written under a temporary name in its
//   final folder ("<name>.part"), locked, and renamed to its final name when
//   it is complete; a killed run leaves at most the temporary file, which the
//   next run of the same output takes over (the final name keeps the file of
//   the last complete run). Appends of a run (later inputs of a merge) go to
//   the same temporary file; on a failure it is cut back to its size before
//   that input (truncate_to).
// - remove_unheld_files: temporary files that a run keeps locked while it uses
//   them (the subset key index SBSTnnnn.TMP) and that no running run holds any
//   more were left by a killed run and are removed.
//
// Locks are advisory: they keep runs of this program apart, not other
// programs. A lock held by a killed process is released by the system.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

enum class LockResult {
  locked,  // this object holds the lock
  busy,    // another run holds it
  failed,  // the path cannot be opened or created (errno in error())
};

class PathLock {
 public:
  // How lock_file opens its path.
  enum class Open {
    existing,    // the file must exist
    create,      // created when missing
    create_new,  // must not exist yet (O_EXCL); an existing file fails with EEXIST
  };

  PathLock() = default;
  ~PathLock() { release(); }
  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  // Locks an existing folder (a library output folder).
  LockResult lock_folder(const std::string& folder);
  // Opens (see Open) and locks a file. A file that another run removed or
  // replaced between the open and the lock is opened again, so the lock held
  // is always the lock of the file now under that name.
  LockResult lock_file(const std::string& path, Open how);

  // Unlocks and closes.
  void release();
  // Removes the path while still holding its lock, then unlocks (for a
  // temporary file or a lock file).
  void remove_and_release();

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
};

// The temporary name of a new output file: "<final>.part", in the same folder.
std::string partial_output_name(const std::string& final_path);

class NewOutputFile {
 public:
  NewOutputFile() = default;
  // An output that was neither committed nor discarded is discarded.
  ~NewOutputFile() { discard(); }
  NewOutputFile(const NewOutputFile&) = delete;
  NewOutputFile& operator=(const NewOutputFile&) = delete;

  // Creates the locked, empty temporary file of final_path (taking over one
  // that a killed run left), with the permissions of the file it will
  // replace. busy: another run writes this output now.
  LockResult begin(const std::string& final_path);
  bool active() const { return lock_.held(); }
  const std::string& final_path() const { return final_; }
  const std::string& temp_path() const { return lock_.path(); }
  int error() const { return error_; }

  // Size of the temporary file, or -1.
  long long size() const;
  // Cuts the temporary file back to `size` bytes (the size before a failed
  // append). False with error() set.
  bool truncate_to(long long size);
  // Renames the temporary file to the final name, replacing an older file
  // there, and unlocks. False with error() set (the temporary file is then
  // still there and locked).
  bool commit();
  // Removes the temporary file and unlocks; the final name is left as it was.
  void discard();

 private:
  PathLock lock_;
  std::string final_;
  int error_ = 0;
};

// Removes the files of `folder` whose names begin with `prefix` and end with
// `suffix` (letter case ignored) that no running process holds locked.
// Returns how many were removed.
int remove_unheld_files(const std::string& folder, std::string_view prefix, std::string_view suffix);

// Folders of an output built beside its final name (a user library is built
// in "NAME.part" and put in place of "NAME" when it is whole). None of these
// follows a symbolic link: a link is itself the entry that is looked at,
// moved or removed.

// True when `path` is itself a symbolic link.
bool is_symbolic_link(const std::string& path);
// True when a descriptor of this process refers to the file at `path` (the
// store's open files, the run's text streams). Such a file is never deleted
// from under its holder.
bool is_open_in_process(const std::string& path);
// Swaps two existing entries of one file system in one step, so that no
// moment has neither under its name. False with errno set; EINVAL or
// ENOSYS (or EOPNOTSUPP) mean the file system cannot swap.
bool exchange_paths(const std::string& a, const std::string& b);
// Renames `from` to `to` when nothing is named `to` (an existing empty folder
// is not replaced either). False with errno set (EEXIST when `to` exists).
bool rename_no_replace(const std::string& from, const std::string& to);
// A work file for this process alone, read and written through the
// descriptor returned (-1 with errno set when it cannot be made): without a
// name in the folder of `path` where the file system allows it, else named
// `path` and its name removed at once. Either way it shows in the folder at
// no time, or only for that moment, and goes with the process on every path.
// A file left at `path` by an earlier process is removed first.
int open_unnamed_work_file(const std::string& path);
// Tests only: false makes open_unnamed_work_file take the named way, as on a
// file system without unnamed files; true gives back the choice.
void set_unnamed_work_files_allowed(bool allowed);

// Removes `path` and, when it is a folder, everything below it. Returns 0,
// or the system's error number of the first entry that could not be removed
// (the rest is still tried).
int remove_tree(const std::string& path);
// Writes the regular files directly inside `folder`, and the folder's own
// entries, to the disk. False with errno set when one of them failed.
bool sync_folder_files(const std::string& folder);
// Starts sync_folder_files(folder) on a thread of its own, so that files the
// caller has finished go to the disk while it writes others; a later sync
// of the folder then finds little left to write. Files finished after the
// start are handed over with add(), and synced after the folder's listed
// ones. finish() waits for all of it.
class FolderSyncAhead {
 public:
  FolderSyncAhead() = default;
  FolderSyncAhead(const FolderSyncAhead&) = delete;
  FolderSyncAhead& operator=(const FolderSyncAhead&) = delete;
  ~FolderSyncAhead() { finish(); }
  void start(const std::string& folder);
  // A file written completely (and closed) since the start: synced in turn.
  // Ignored when no thread runs (the later sync of the folder has it).
  void add(const std::string& path);
  // Waits for the thread (at once when none was started). 0, or the errno of
  // a file that could not be synced: a later sync of the same file may not
  // report that failure again, so the caller must not trust it instead.
  int finish();
  // Stops after the file being synced and waits: for a folder that will not
  // be installed (a cancel, a failure), whose sync is no longer wanted.
  void cancel();

 private:
  void run(const std::string& folder);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> added_paths_;  // under mutex_
  bool ending_ = false;                   // under mutex_: no more will be added
  int error_ = 0;
};
// Writes the entries of `folder` (names created, renamed or removed) to the
// disk. False with errno set.
bool sync_folder(const std::string& folder);

}  // namespace platform
