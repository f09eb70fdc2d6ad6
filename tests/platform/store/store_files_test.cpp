// Files as a whole: numbers, kinds and error codes, the clean flag, writers
// killed before they close, and read-only opens that never write.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/safe_output.h"
#include "tests/platform/store/store_fixture.h"

namespace {

using StoreFiles = StoreTest;

TEST_F(StoreFiles, CallsOnBadNumbersAndWrongKindsFailWithTheirCodes) {
  ASSERT_EQ(ctree_create_data_file(0, path("USER.DBU").c_str(), 18, 0, 6), 0);
  ASSERT_EQ(ctree_create_index_file(1, path("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  uint8_t key[4] = {0, 0, 0, 1};
  struct {
    int rc;
    int code;
    const char* what;
  } cases[] = {
      {ctree_create_data_file(0, path("x").c_str(), 1, 0, 6), kCtreeErrFileNumberInUse, "number in use"},
      {ctree_open_file(42, path("USER.INU").c_str(), 0), kCtreeErrBadFileNumber, "number 42"},
      {ctree_close_file(7, 0), kCtreeErrBadFileNumber, "closed number"},
      {ctree_delete_file(-1), kCtreeErrBadFileNumber, "negative number"},
      {ctree_add_key(0, key, sizeof key, 5, 0), kCtreeErrWrongKind, "key into a data file"},
      {static_cast<int>(ctree_new_var_record(1, 10)), 0, "record in an index"},
      {ctree_add_key(1, key, sizeof key, 0, 0), kCtreeErrBadPosition, "position 0"},
      {ctree_add_key(1, key, sizeof key, -7, 0), kCtreeErrBadPosition, "negative position"},
      {ctree_open_file(9, path("missing.inu").c_str(), 0), kCtreeErrOpen, "missing file"},
      {ctree_create_index_file(9, path("k.inu").c_str(), 0, 0, 0, 0, 0, 0), kCtreeErrBadArgument, "key length 0"},
      {ctree_create_index_file(9, path("k.inu").c_str(), 3, 0, 1, 0, 0, 0), kCtreeErrBadArgument,
       "duplicates need 4 position bytes"},
  };
  for (const auto& t : cases) EXPECT_EQ(t.rc, t.code) << t.what;
  EXPECT_EQ(ctree_last_error(), kCtreeErrBadArgument);
  EXPECT_EQ(ctree_count_entries(30), -1);
  EXPECT_EQ(ctree_get_file_param(1, 1), 4);
  EXPECT_EQ(ctree_get_file_param(1, 3), 0);
  EXPECT_EQ(ctree_get_file_param(0, 4), 1);
}

// A caller's key buffer of another size than the index's keys (a file of a
// damaged or foreign library declaring 1024-byte keys where the caller holds
// 6 bytes) is refused by every key call before a byte is read or copied.
TEST_F(StoreFiles, KeyCallsRefuseABufferOfAnotherSizeWithoutTouchingIt) {
  ASSERT_EQ(ctree_create_index_file(8, path("evalinfo.inu").c_str(), kCtreeMaxKeyLength, 0, 0, 0, 0, 0), 0);
  std::vector<uint8_t> big(kCtreeMaxKeyLength, 'A');
  ASSERT_EQ(ctree_add_key(8, big.data(), kCtreeMaxKeyLength, 100, 0), 0);
  // The caller's 6-byte key with guard bytes on both sides: none may change.
  uint8_t guarded[16];
  std::memset(guarded, 0x5A, sizeof guarded);
  uint8_t* key = guarded + 5;
  uint8_t* out = guarded + 5;
  auto guard_intact = [&] {
    for (uint8_t b : guarded)
      if (b != 0x5A) return false;
    return true;
  };
  // Lookups and walks give no position; add and delete give the error.
  auto refused = [](int32_t result, int32_t expected, const char* what) {
    EXPECT_EQ(result, expected) << what;
    EXPECT_EQ(ctree_last_error(), kCtreeErrKeyLength) << what;
    ctree_clear_error();
  };
  refused(ctree_find_key_ge(8, key, out, 6), 0, "find >=");
  refused(ctree_find_key_equal(8, key, 6), 0, "find equal");
  refused(ctree_first_key(8, out, 6), 0, "first");
  refused(ctree_next_key(8, out, 6), 0, "next");
  refused(ctree_first_key2(8, out, 6), 0, "first of the second pair");
  refused(ctree_next_key2(8, out, 6), 0, "next of the second pair");
  refused(ctree_add_key(8, key, 6, 7, 0), kCtreeErrKeyLength, "add");
  refused(ctree_delete_key(8, key, 6, 100), kCtreeErrKeyLength, "delete");
  refused(ctree_first_key(8, out, kCtreeMaxKeyLength + 1), 0, "a larger buffer");
  refused(ctree_first_key(8, out, 0), 0, "no buffer");
  EXPECT_TRUE(guard_intact());
  EXPECT_EQ(ctree_count_entries(8), 1);
  std::vector<uint8_t> whole(kCtreeMaxKeyLength);
  EXPECT_EQ(ctree_first_key(8, whole.data(), kCtreeMaxKeyLength), 100);
  EXPECT_EQ(whole, big);
}

TEST_F(StoreFiles, UniqueIndexRefusesEqualKeyAndAcceptsAnyPosition) {
  ASSERT_EQ(ctree_create_index_file(8, path("SDFINDEX.IN$").c_str(), 254, 0, 0, 0, 0, 0), 0);
  std::vector<uint8_t> k(254, ' ');
  std::memcpy(k.data(), "LINK-1", 6);
  std::memset(k.data() + 250, 0, 4);
  ASSERT_EQ(ctree_add_key(8, k.data(), static_cast<int>(k.size()), 0x7FFFFFFF, 0), 0);  // an offset into another file
  EXPECT_EQ(ctree_add_key(8, k.data(), static_cast<int>(k.size()), 12, 0), kCtreeErrDuplicateKey);
  EXPECT_EQ(ctree_last_error(), kCtreeErrDuplicateKey);
  EXPECT_EQ(ctree_find_key_equal(8, k.data(), static_cast<int>(k.size())), 0x7FFFFFFF);
  std::vector<uint8_t> ge(254, ' '), out(254);
  std::memcpy(ge.data(), "LINK", 4);
  EXPECT_EQ(ctree_find_key_ge(8, ge.data(), out.data(), static_cast<int>(out.size())), 0x7FFFFFFF);
  EXPECT_EQ(out, k);
  EXPECT_EQ(ctree_next_key2(8, out.data(), static_cast<int>(out.size())), 0);  // continues after the found key
  EXPECT_EQ(ctree_delete_key(8, k.data(), static_cast<int>(k.size()), 12), kCtreeErrNotFound);  // another record's key
  EXPECT_EQ(ctree_count_entries(8), 1);
}

TEST_F(StoreFiles, DuplicatesSortByPositionAndFindEqualGivesTheFirst) {
  ASSERT_EQ(ctree_create_index_file(9, path("STRUCCRC.IN$").c_str(), 8, 0, 1, 0, 0, 0), 0);
  const uint8_t crc[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
  for (int32_t pos : {900, 3, 70000, 256})
    ASSERT_EQ(ctree_add_key(9, crc, sizeof crc, pos, 1), 0);
  EXPECT_EQ(ctree_add_key(9, crc, sizeof crc, 256, 0), kCtreeErrDuplicateKey);
  EXPECT_EQ(ctree_find_key_equal(9, crc, sizeof crc), 3);
  uint8_t out[8];
  std::vector<int32_t> order;
  for (int32_t p = ctree_find_key_ge(9, crc, out, sizeof out); p != 0; p = ctree_next_key2(9, out, sizeof out)) {
    order.push_back(p);
    EXPECT_EQ(0, std::memcmp(out, crc, 4));
    EXPECT_EQ(out[4] << 24 | out[5] << 16 | out[6] << 8 | out[7], p);  // position in the key
  }
  EXPECT_EQ(order, (std::vector<int32_t>{3, 256, 900, 70000}));
  ASSERT_EQ(ctree_delete_key(9, crc, sizeof crc, 3), 0);
  EXPECT_EQ(ctree_find_key_equal(9, crc, sizeof crc), 256);
}

TEST_F(StoreFiles, DeleteFileRemovesAnOpenFile) {
  ASSERT_EQ(ctree_create_index_file(20, path("mztxt.inu").c_str(), 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(ctree_count_entries(20), 0);
  ASSERT_EQ(ctree_delete_file(20), 0);
  EXPECT_FALSE(std::filesystem::exists(path("mztxt.inu")));
  EXPECT_EQ(ctree_count_entries(20), -1);  // the number is free again
  EXPECT_EQ(ctree_create_index_file(20, path("mztxt.inu").c_str(), 4, 0, 0, 0, 0, 0), 0);
}

TEST_F(StoreFiles, FileNotClosedCleanlyRefusesToOpen) {
  ASSERT_EQ(ctree_create_index_file(1, path("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  // While a writer has it open, the file is not clean for anyone else.
  EXPECT_EQ(ctree_open_file(12, path("USER.INU").c_str(), 8), kCtreeErrNotClean);
  ASSERT_EQ(ctree_close_file(1, 0), 0);
  ASSERT_EQ(ctree_open_file(12, path("USER.INU").c_str(), 8), 0);
  ASSERT_EQ(ctree_close_file(12, 0), 0);

  // A damaged header is not taken for a store file.
  auto bytes = file_bytes(path("USER.INU"));
  bytes[16] ^= 1;  // key length, covered by the header checksum
  {
    std::ofstream out(path("bad.inu"), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(ctree_open_file(2, path("bad.inu").c_str(), 8), kCtreeErrBadFormat);
  {
    std::ofstream out(path("text.inu"), std::ios::binary);
    out << "not a store file at all, but long enough to hold a header of 72 bytes......";
  }
  EXPECT_EQ(ctree_open_file(2, path("text.inu").c_str(), 0), kCtreeErrBadFormat);
}

// Runs `body` in a child process that ends without closing anything: by
// _exit, or killed by the parent after `kill_after_ms`.
template <typename Body>
void run_and_kill(Body body, int kill_after_ms) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    body(ready[1]);
    _exit(0);  // no close: the store's files stay as they are
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the child has begun writing
  close(ready[0]);
  if (kill_after_ms >= 0) {
    usleep(static_cast<useconds_t>(kill_after_ms) * 1000);
    kill(pid, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

void signal_ready(int fd) {
  const char c = 1;
  if (write(fd, &c, 1) != 1) _exit(3);
  close(fd);
}

TEST_F(StoreFiles, WriterKilledMidWayLeavesFilesThatRefuseToOpen) {
  // A library pair with content, closed cleanly.
  ASSERT_EQ(ctree_create_data_file(0, path("USER.DBU").c_str(), 18, 0, 6), 0);
  ASSERT_EQ(ctree_create_index_file(1, path("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  for (uint32_t id = 1; id <= 2000; ++id) {
    const int32_t pos = ctree_new_var_record(0, 40);
    uint8_t body[40] = {};
    std::memcpy(body, &id, 4);
    ASSERT_EQ(ctree_write_var_record(0, pos, body, 40), 0);
    auto k = be_key(id, 4);
    ASSERT_EQ(ctree_add_key(1, k.data(), static_cast<int>(k.size()), pos, 1), 0);
  }
  ASSERT_EQ(ctree_close_all(), 0);
  const std::string dbu = path("USER.DBU"), inu = path("USER.INU");

  struct {
    const char* what;
    int kill_after_ms;  // -1: the child ends by _exit
  } cases[] = {{"ends without closing", -1}, {"killed while writing", 30}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    // Keep the good files to start each case from them.
    const auto good_dbu = file_bytes(dbu), good_inu = file_bytes(inu);
    run_and_kill(
        [&](int ready_fd) {
          ctree_set_cache_budget(16 * 8192);  // pages reach the files early
          if (ctree_init(28, 42, 32) != 0 || ctree_open_file(0, dbu.c_str(), 6) != 0 ||
              ctree_open_file(1, inu.c_str(), 0) != 0)
            _exit(2);
          signal_ready(ready_fd);
          for (uint32_t id = 2001; id < 2001 + (t.kill_after_ms < 0 ? 20000u : 2000000u); ++id) {
            const int32_t pos = ctree_new_var_record(0, 40);
            uint8_t body[40] = {};
            if (pos == 0 || ctree_write_var_record(0, pos, body, 40) != 0) _exit(4);
            auto k = be_key(id * 2654435761u, 4);  // scattered keys: many pages change
            ctree_add_key(1, k.data(), static_cast<int>(k.size()), pos, 0);
          }
        },
        t.kill_after_ms);
    EXPECT_EQ(ctree_open_file(0, dbu.c_str(), 6), kCtreeErrNotClean);
    EXPECT_EQ(ctree_open_file(1, inu.c_str(), 0), kCtreeErrNotClean);
    EXPECT_EQ(ctree_open_file(11, dbu.c_str(), 8), kCtreeErrNotClean);
    EXPECT_EQ(ctree_open_file(12, inu.c_str(), 8), kCtreeErrNotClean);
    std::ofstream(dbu, std::ios::binary).write(good_dbu.data(), static_cast<std::streamsize>(good_dbu.size()));
    std::ofstream(inu, std::ios::binary).write(good_inu.data(), static_cast<std::streamsize>(good_inu.size()));
  }
}

TEST_F(StoreFiles, ReadOnlyOpenNeverWrites) {
  ASSERT_EQ(ctree_create_index_file(12, path("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  for (uint32_t id = 1; id <= 5000; ++id) {
    auto k = be_key(id, 4);
    ASSERT_EQ(ctree_add_key(12, k.data(), static_cast<int>(k.size()), static_cast<int32_t>(id * 10), 1), 0);
  }
  ASSERT_EQ(ctree_close_file(12, 0), 0);
  const std::string inu = path("USER.INU");
  chmod(inu.c_str(), 0444);  // a write would fail (unless running as root)
  const auto before = file_bytes(inu);
  struct stat st_before;
  ASSERT_EQ(stat(inu.c_str(), &st_before), 0);

  // A reader killed while walking leaves the file clean.
  run_and_kill(
      [&](int ready_fd) {
        if (ctree_init(28, 42, 32) != 0 || ctree_open_file(12, inu.c_str(), 8) != 0) _exit(2);
        signal_ready(ready_fd);
        uint8_t k[4];
        for (;;)
          for (int32_t p = ctree_first_key(12, k, sizeof k); p != 0; p = ctree_next_key(12, k, sizeof k)) {
          }
      },
      20);
  ASSERT_EQ(ctree_open_file(12, inu.c_str(), 8), 0);
  uint8_t k[4];
  int n = 0;
  for (int32_t p = ctree_first_key(12, k, sizeof k); p != 0; p = ctree_next_key(12, k, sizeof k)) ++n;
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(ctree_add_key(12, k, sizeof k, 1, 0), kCtreeErrReadOnly);
  ASSERT_EQ(ctree_close_file(12, 0), 0);
  struct stat st_after;
  ASSERT_EQ(stat(inu.c_str(), &st_after), 0);
  EXPECT_EQ(file_bytes(inu), before);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
}

TEST_F(StoreFiles, CursorsKeepTheirPlaceWhileKeysAreAdded) {
  ASSERT_EQ(ctree_create_index_file(4, path("FORM.INU").c_str(), 8, 0, 1, 0, 0, 0), 0);
  for (uint32_t v = 10; v <= 50; v += 10) {
    auto k = be_key(v, 8);
    ASSERT_EQ(ctree_add_key(4, k.data(), static_cast<int>(k.size()), static_cast<int32_t>(v), 0), 0);
  }
  uint8_t out[8];
  ASSERT_EQ(ctree_first_key(4, out, sizeof out), 10);
  ASSERT_EQ(ctree_next_key(4, out, sizeof out), 20);
  auto ge = be_key(30, 8);
  ASSERT_EQ(ctree_find_key_ge(4, ge.data(), out, sizeof out), 30);
  // Keys added behind and ahead of both cursors.
  for (uint32_t v : {15u, 25u, 35u, 5u}) {
    auto k = be_key(v, 8);
    ASSERT_EQ(ctree_add_key(4, k.data(), static_cast<int>(k.size()), static_cast<int32_t>(v), 0), 0);
  }
  auto gone = be_key(40, 8);
  ASSERT_EQ(ctree_delete_key(4, gone.data(), static_cast<int>(gone.size()), 40), 0);
  EXPECT_EQ(ctree_next_key(4, out, sizeof out), 25);
  EXPECT_EQ(ctree_next_key2(4, out, sizeof out), 35);
  EXPECT_EQ(ctree_next_key2(4, out, sizeof out), 50);
  EXPECT_EQ(ctree_next_key2(4, out, sizeof out), 0);
  EXPECT_EQ(ctree_next_key2(4, out, sizeof out), 0);
  EXPECT_EQ(ctree_next_key(4, out, sizeof out), 30);
}

// Files of a library built in a folder whose sync is deferred (the folder
// is synced as a whole before it is used) are written exactly as files that
// are synced one by one: records and in-order keys past the pages written
// behind, closed and opened again.
TEST_F(StoreFiles, DeferredSyncFolderWritesTheSameFiles) {
  const std::string deferred = path("lib.part"), plain = path("plain");
  for (const std::string& folder : {deferred, plain}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  auto build = [](const std::string& folder) {
    ASSERT_EQ(ctree_create_data_file(0, (folder + "/USER.DBU").c_str(), 0, 0, 0), 0);
    ASSERT_EQ(ctree_create_index_file(1, (folder + "/USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
    // Enough records and keys for several runs of pages written behind.
    for (uint32_t i = 1; i <= 60000; ++i) {
      std::vector<uint8_t> body(30 + i % 97, static_cast<uint8_t>(i));
      const int32_t pos = ctree_new_var_record(0, static_cast<int32_t>(body.size()));
      ASSERT_GT(pos, 0);
      ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), static_cast<int32_t>(body.size())), 0);
      ASSERT_EQ(ctree_add_key(1, be_key(i, 4).data(), 4, pos, 1), 0);
    }
    ASSERT_EQ(ctree_close_file(0, 0), 0);
    ASSERT_EQ(ctree_close_file(1, 0), 0);
  };
  ctree_set_deferred_sync_folder(deferred.c_str());
  build(deferred);
  ctree_set_deferred_sync_folder(nullptr);
  build(plain);
  for (const char* name : {"/USER.DBU", "/USER.INU"}) {
    const auto expected = file_bytes(plain + name);
    ASSERT_GT(expected.size(), 300000u);  // more than a run written behind
    EXPECT_EQ(file_bytes(deferred + name), expected) << name;
  }
  // Closed cleanly: the files open again and hold every record and key.
  ASSERT_EQ(ctree_open_file(0, (deferred + "/USER.DBU").c_str(), 8), 0);
  ASSERT_EQ(ctree_open_file(1, (deferred + "/USER.INU").c_str(), 8), 0);
  EXPECT_EQ(ctree_count_entries(0), 60000);
  EXPECT_EQ(ctree_count_entries(1), 60000);
}

// Writes records past several runs of pages written behind into a new data
// file of `folder` and closes it.
void write_records(const std::string& folder) {
  ASSERT_EQ(ctree_create_data_file(0, (folder + "/USER.DBU").c_str(), 0, 0, 0), 0);
  for (uint32_t i = 1; i <= 20000; ++i) {
    std::vector<uint8_t> body(100, static_cast<uint8_t>(i));
    const int32_t pos = ctree_new_var_record(0, static_cast<int32_t>(body.size()));
    ASSERT_GT(pos, 0);
    ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), static_cast<int32_t>(body.size())), 0);
  }
  ASSERT_EQ(ctree_close_file(0, 0), 0);
}

// The pages of a deferred-sync file go to the disk from another thread,
// which holds a descriptor of the file meanwhile: once the file is closed
// no descriptor of the process may hold it (the library's tidying leaves a
// file that the process holds where it is).
TEST_F(StoreFiles, DeferredSyncFileClosedIsHeldByNoDescriptor) {
  const std::string deferred = path("lib.part");
  ASSERT_EQ(mkdir(deferred.c_str(), 0755), 0);
  ctree_set_deferred_sync_folder(deferred.c_str());
  for (int round = 0; round < 20; ++round) {
    ASSERT_NO_FATAL_FAILURE(write_records(deferred));
    ASSERT_FALSE(platform::is_open_in_process(deferred + "/USER.DBU")) << "round " << round;
  }
}

// A child made by fork() after the writer's thread started has no such
// thread: its own deferred-sync library must still be written and closed
// (it used to wait for the parent's thread for ever).
TEST_F(StoreFiles, DeferredSyncWorksInAForkedChild) {
  const std::string first = path("first.part"), second = path("second.part");
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  ctree_set_deferred_sync_folder(first.c_str());
  ASSERT_NO_FATAL_FAILURE(write_records(first));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ctree_set_deferred_sync_folder(second.c_str());
    write_records(second);
    ctree_set_deferred_sync_folder(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  pid_t done = 0;
  for (int tenth = 0; tenth < 600 && (done = waitpid(child, &status, WNOHANG)) == 0; ++tenth) usleep(100000);
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not finish within 60 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_bytes(second + "/USER.DBU"), file_bytes(first + "/USER.DBU"));
}

}  // namespace
