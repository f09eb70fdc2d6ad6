#include "platform/safe_output.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <functional>

#include "tests/test_support.h"

using platform::LockResult;
using platform::NewOutputFile;
using platform::PathLock;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What another process (another run) gets when it tries the same lock.
LockResult in_another_process(const std::function<LockResult()>& attempt) {
  const pid_t pid = fork();
  if (pid == 0) _exit(static_cast<int>(attempt()));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<LockResult>(WEXITSTATUS(status)) : LockResult::failed;
}

}  // namespace

TEST(PathLock, AFileOrAFolderIsHeldAgainstAnotherRun) {
  TempDir dir;
  const std::string file = dir.file("out.lock");
  const std::string folder = dir.file("LIBRARY");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  auto other_file = [&] { return PathLock().lock_file(file, PathLock::Open::create); };
  auto other_folder = [&] { return PathLock().lock_folder(folder); };
  {
    PathLock file_lock, folder_lock;
    ASSERT_EQ(file_lock.lock_file(file, PathLock::Open::create), LockResult::locked);
    ASSERT_EQ(folder_lock.lock_folder(folder), LockResult::locked);
    EXPECT_EQ(in_another_process(other_file), LockResult::busy);
    EXPECT_EQ(in_another_process(other_folder), LockResult::busy);
  }
  // Released with the objects.
  EXPECT_EQ(in_another_process(other_file), LockResult::locked);
  EXPECT_EQ(in_another_process(other_folder), LockResult::locked);
  // A lock file removed while held is gone for everybody.
  PathLock lock;
  ASSERT_EQ(lock.lock_file(file, PathLock::Open::existing), LockResult::locked);
  lock.remove_and_release();
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(lock.lock_file(file, PathLock::Open::existing), LockResult::failed);
  EXPECT_EQ(lock.lock_folder(dir.file("missing")), LockResult::failed);
}

TEST(NewOutputFile, TheFinalNameChangesOnlyWhenTheFileIsComplete) {
  TempDir dir;
  const std::string out = dir.file("x.MSP");
  write_file(out, "old");
  // A temporary file that a killed run left is taken over and emptied.
  write_file(out + ".part", "cut rec");
  NewOutputFile f;
  ASSERT_EQ(f.begin(out), LockResult::locked);
  EXPECT_EQ(f.temp_path(), out + ".part");
  EXPECT_EQ(f.size(), 0);
  write_file(f.temp_path(), "new whole");  // (a writer opens the temporary path)
  EXPECT_EQ(read_file(out), "old");
  // Another run cannot start the same output meanwhile.
  EXPECT_EQ(in_another_process([&] { return NewOutputFile().begin(out); }), LockResult::busy);
  // An append that failed is cut back.
  ASSERT_TRUE(f.truncate_to(3));
  EXPECT_EQ(read_file(f.temp_path()), "new");
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(read_file(out), "new");
  EXPECT_FALSE(exists(out + ".part"));
  EXPECT_FALSE(f.active());

  // Discarded: the final name keeps what it held.
  ASSERT_EQ(f.begin(out), LockResult::locked);
  write_file(f.temp_path(), "never finished");
  f.discard();
  EXPECT_EQ(read_file(out), "new");
  EXPECT_FALSE(exists(out + ".part"));
  // The temporary name of a path at the length limit does not fit.
  EXPECT_EQ(f.begin("/" + std::string(4093, 'p')), LockResult::failed);
  EXPECT_EQ(f.error(), ENAMETOOLONG);
}

TEST(RemoveUnheldFiles, OnlyFilesThatNoRunHolds) {
  TempDir dir;
  for (const char* name : {"SBST0000.TMP", "sbst0001.tmp", "SBST0002.TMP", "OTHER.TMP"})
    write_file(dir.file(name), "x");
  PathLock held;
  ASSERT_EQ(held.lock_file(dir.file("SBST0002.TMP"), PathLock::Open::existing), LockResult::locked);
  EXPECT_EQ(platform::remove_unheld_files(dir.path(), "SBST", ".TMP"), 2);
  EXPECT_FALSE(exists(dir.file("SBST0000.TMP")));
  EXPECT_FALSE(exists(dir.file("sbst0001.tmp")));
  EXPECT_TRUE(exists(dir.file("SBST0002.TMP")));
  EXPECT_TRUE(exists(dir.file("OTHER.TMP")));
}

// The folder operations of an output built beside its final name: swapping
// two folders, renaming only onto a free name, removing a tree without
// following a link out of it, and syncing a folder's files.
TEST(OutputFolders, SwapRenameRemoveAndSyncFollowNoLink) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), outside = dir.file("outside");
  for (const std::string& f : {a, b, outside}) ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
  write_file(a + "/x", "from a");
  write_file(b + "/y", "from b");
  write_file(outside + "/keep", "kept");

  ASSERT_TRUE(platform::exchange_paths(a, b));
  EXPECT_EQ(read_file(a + "/y"), "from b");
  EXPECT_EQ(read_file(b + "/x"), "from a");

  // Onto a taken name (even an empty folder) it refuses; onto a free one it
  // renames.
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
  EXPECT_FALSE(platform::rename_no_replace(a, dir.file("empty")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(platform::rename_no_replace(a, b));
  EXPECT_TRUE(platform::rename_no_replace(a, dir.file("c")));
  EXPECT_FALSE(exists(a));

  // A link inside the tree is removed, not what it points to; a link given
  // itself is removed as a link.
  ASSERT_EQ(symlink(outside.c_str(), (b + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((b + "/sub").c_str(), 0755), 0);
  write_file(b + "/sub/z", "deep");
  EXPECT_TRUE(platform::is_symbolic_link(b + "/link"));
  EXPECT_FALSE(platform::is_symbolic_link(b));
  EXPECT_TRUE(platform::sync_folder_files(b));
  EXPECT_TRUE(platform::sync_folder(dir.path()));
  EXPECT_EQ(platform::remove_tree(b), 0);
  EXPECT_FALSE(exists(b));
  ASSERT_EQ(symlink(outside.c_str(), dir.file("link2").c_str()), 0);
  EXPECT_EQ(platform::remove_tree(dir.file("link2")), 0);
  EXPECT_EQ(read_file(outside + "/keep"), "kept");
  EXPECT_EQ(platform::remove_tree(dir.file("missing")), 0);

  // A folder that is a link is not locked through it.
  PathLock lock;
  ASSERT_EQ(symlink(outside.c_str(), dir.file("link3").c_str()), 0);
  EXPECT_EQ(lock.lock_folder(dir.file("link3")), LockResult::failed);
}

// The sync ahead of the final indexing: it reports a folder it could not
// sync (a later sync may not report the failure again), holds no file once
// finished (the library's tidying does not delete a file the process holds),
// and starts afresh after a failure.
TEST(SafeOutput, FolderSyncAheadReportsAndReleases) {
  TempDir dir;
  const std::string lib = dir.file("lib.part");
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  write_file(lib + "/USER.DBU", std::string(100000, 'x'));
  write_file(lib + "/NAME.INU", "keys");

  platform::FolderSyncAhead idle;
  EXPECT_EQ(idle.finish(), 0);

  platform::FolderSyncAhead ahead;
  ahead.start(dir.file("missing"));
  EXPECT_EQ(ahead.finish(), ENOENT);
  ahead.start(lib);
  EXPECT_EQ(ahead.finish(), 0);
  EXPECT_FALSE(platform::is_open_in_process(lib + "/USER.DBU"));
  EXPECT_FALSE(platform::is_open_in_process(lib + "/NAME.INU"));
  EXPECT_EQ(read_file(lib + "/NAME.INU"), "keys");
  {
    platform::FolderSyncAhead dropped;  // its destructor waits for the thread
    dropped.start(lib);
  }
  EXPECT_FALSE(platform::is_open_in_process(lib + "/USER.DBU"));

  // Files made and removed while it runs (the final indexing's work files)
  // are no failure: a file gone before it could be opened has nothing to write.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop; ++i) {
      const std::string work = lib + "/Peak_Tmp_" + std::to_string(i % 4) + ".idx";
      write_file(work, "w");
      ::unlink(work.c_str());
    }
  });
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    ahead.start(lib);
    failures += ahead.finish() != 0;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);

  // A cancelled sync reports nothing: the folder will not be installed.
  ahead.start(dir.file("missing"));
  ahead.cancel();
  EXPECT_EQ(ahead.finish(), 0);

  // Files handed over after the start (each letter's index files) are
  // synced in turn: one that cannot be opened is reported, one removed in
  // the meantime is not, and none is held once finished. Without a thread
  // a handed-over file is left to the later sync.
  struct Case {
    std::vector<std::string> added;
    int error;
  };
  write_file(lib + "/PEAK.DBU", "records");
  const Case cases[] = {
      {{lib + "/PEAK.DBU", lib + "/PEAK.INU"}, 0},
      {{lib + "/PEAK.DBU", lib + "/USER.DBU/x", lib + "/NAME.INU"}, ENOTDIR},
  };
  for (const Case& c : cases) {
    ahead.start(lib);
    for (const std::string& path : c.added) ahead.add(path);
    EXPECT_EQ(ahead.finish(), c.error) << c.added.size();
    EXPECT_FALSE(platform::is_open_in_process(lib + "/PEAK.DBU"));
  }
  platform::FolderSyncAhead unstarted;
  unstarted.add(lib + "/USER.DBU/x");
  EXPECT_EQ(unstarted.finish(), 0);
}

// A work file, made without a name or named and unlinked at once: the folder
// holds no entry for it afterwards (and none left by an earlier process), it
// reads back what was written, and a folder that is missing or is a file
// gives no descriptor and the system's error.
TEST(UnnamedWorkFile, LeavesNoNameAndKeepsItsBytes) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "without a name" : "named, then unlinked");
    platform::set_unnamed_work_files_allowed(unnamed);
    TempDir dir;
    const std::string path = dir.file("WORK.TMP");
    write_file(path, "left by an earlier run");
    const int fd = platform::open_unnamed_work_file(path);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(::pwrite(fd, "abc", 3, 8192), 3);
    char back[3] = {};
    EXPECT_EQ(::pread(fd, back, 3, 8192), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    ::close(fd);
    EXPECT_FALSE(exists(path));

    struct Bad {
      std::string path;
      int error;
    } bad[] = {{dir.file("missing/WORK.TMP"), ENOENT}, {dir.file("a file/WORK.TMP"), ENOTDIR}};
    write_file(dir.file("a file"), "x");
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.path);
      errno = 0;
      EXPECT_EQ(platform::open_unnamed_work_file(b.path), -1);
      EXPECT_EQ(errno, b.error);
    }
  }
  platform::set_unnamed_work_files_allowed(true);
}
