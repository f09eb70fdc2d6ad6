// Variable-length records: allocation, writing, reading, release and the
// reuse of a released tail; the size limit of data files and indexes; a
// full disk met by the call that grows a file; the data-file checker.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crc32.h"
#include "tests/platform/store/store_fixture.h"
#include "tests/test_support.h"

namespace {

using DataFileTest = StoreTest;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(DataFileTest, RecordsSurviveReopenAndSpanPages) {
  ASSERT_EQ(ctree_create_data_file(0, path("USER.DBU").c_str(), 18, 0, 6), 0);
  EXPECT_EQ(ctree_get_file_param(0, 1), 18);
  const size_t sizes[] = {1, 100, 8192, 20000, 140000, 3};
  std::vector<int32_t> positions;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const int32_t pos = ctree_new_var_record(0, static_cast<int32_t>(sizes[i]));
    ASSERT_GT(pos, 0);
    const auto body = pattern(sizes[i], static_cast<uint8_t>(i));
    ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), static_cast<int32_t>(body.size())), 0);
    positions.push_back(pos);
  }
  EXPECT_EQ(ctree_count_entries(0), 6);
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  ASSERT_EQ(ctree_open_file(0, path("USER.DBU").c_str(), 8), 0);
  EXPECT_EQ(ctree_count_entries(0), 6);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_EQ(ctree_get_var_length(0, positions[i]), static_cast<int32_t>(sizes[i]));
    std::vector<uint8_t> got(sizes[i]);
    ASSERT_EQ(ctree_read_var_record(0, positions[i], got.data(), static_cast<int32_t>(got.size())), 0);
    EXPECT_EQ(got, pattern(sizes[i], static_cast<uint8_t>(i)));
  }
  // Mode 8 refuses every write.
  EXPECT_EQ(ctree_new_var_record(0, 10), 0);
  EXPECT_EQ(ctree_last_error(), kCtreeErrReadOnly);
}

TEST_F(DataFileTest, LengthIsZeroForAnythingButALiveRecord) {
  ASSERT_EQ(ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6), 0);
  const int32_t a = ctree_new_var_record(0, 300);
  const int32_t b = ctree_new_var_record(0, 50);
  const int32_t c = ctree_new_var_record(0, 50);
  ASSERT_GT(a, 0);
  const auto body = pattern(300, 1);
  ASSERT_EQ(ctree_write_var_record(0, a, body.data(), 300), 0);
  ASSERT_EQ(ctree_release_var_record(0, b), 0);
  struct {
    int32_t position;
    const char* what;
  } cases[] = {
      {0, "zero"},          {-5, "negative"},      {1, "inside the header page"},
      {a + 1, "off by one"}, {a + 40, "inside a body"}, {b, "released record"},
      {c + 74, "past the end"},
  };
  for (const auto& t : cases) EXPECT_EQ(ctree_get_var_length(0, t.position), 0) << t.what;
  EXPECT_EQ(ctree_get_var_length(0, a), 300);
  EXPECT_EQ(ctree_get_var_length(0, c), 50);
  EXPECT_EQ(ctree_release_var_record(0, b), kCtreeErrBadPosition);  // twice
  EXPECT_EQ(ctree_count_entries(0), 2);
}

TEST_F(DataFileTest, ReadChecksCapacityWritesAndChecksum) {
  ASSERT_EQ(ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6), 0);
  const int32_t pos = ctree_new_var_record(0, 64);
  std::vector<uint8_t> buf(64, 0xAA);
  // Allocated and not yet written: reads as zeros.
  ASSERT_EQ(ctree_read_var_record(0, pos, buf.data(), 64), 0);
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
  const auto body = pattern(64, 9);
  EXPECT_EQ(ctree_write_var_record(0, pos, body.data(), 65), kCtreeErrBadArgument);
  ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), 64), 0);
  EXPECT_EQ(ctree_read_var_record(0, pos, buf.data(), 63), kCtreeErrBufferTooSmall);
  EXPECT_EQ(ctree_last_error(), kCtreeErrBufferTooSmall);
  // A shorter write makes the record shorter.
  ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), 10), 0);
  EXPECT_EQ(ctree_get_var_length(0, pos), 10);
  ASSERT_EQ(ctree_read_var_record(0, pos, buf.data(), 10), 0);
  EXPECT_EQ(0, std::memcmp(buf.data(), body.data(), 10));
  ASSERT_EQ(ctree_close_file(0, 0), 0);

  // A flipped byte in the body is caught by the record's checksum.
  FILE* f = std::fopen(path("d.dbu").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, pos + 24 + 3, SEEK_SET);
  std::fputc(0x5A, f);
  std::fclose(f);
  ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 8), 0);
  EXPECT_EQ(ctree_read_var_record(0, pos, buf.data(), 64), kCtreeErrCorrupt);
}

TEST_F(DataFileTest, ReleasingTheTailShortensTheFileForReuse) {
  ASSERT_EQ(ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6), 0);
  const int32_t a = ctree_new_var_record(0, 100);
  const int32_t b = ctree_new_var_record(0, 200);
  const int32_t c = ctree_new_var_record(0, 300);
  // A middle record released first leaves a hole until the tail goes too;
  // then both go back, as a rolled-back spectrum's records do.
  ASSERT_EQ(ctree_release_var_record(0, b), 0);
  EXPECT_EQ(ctree_new_var_record(0, 10), c + 24 + 300);
  ASSERT_EQ(ctree_release_var_record(0, c + 24 + 300), 0);
  ASSERT_EQ(ctree_release_var_record(0, c), 0);
  EXPECT_EQ(ctree_new_var_record(0, 50), b);
  EXPECT_EQ(ctree_count_entries(0), 2);
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  EXPECT_EQ(std::filesystem::file_size(path("d.dbu")), static_cast<uintmax_t>(b + 24 + 50));
  ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 6), 0);
  EXPECT_EQ(ctree_get_var_length(0, a), 100);
  EXPECT_EQ(ctree_new_var_record(0, 1), b + 24 + 50);
}

TEST_F(DataFileTest, RecordPastTheLimitFailsWith39AndLeavesTheFile) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "200000", 1);
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  ASSERT_EQ(ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6), 0);
  int32_t last = 0;
  int32_t pos;
  const auto body = pattern(9000, 3);
  while ((pos = ctree_new_var_record(0, 9000)) != 0) {
    ASSERT_EQ(ctree_write_var_record(0, pos, body.data(), 9000), 0);
    last = pos;
  }
  EXPECT_EQ(ctree_last_error(), kCtreeErrSizeLimit);
  const int32_t count = ctree_count_entries(0);
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  const auto before = file_bytes(path("d.dbu"));
  EXPECT_LT(before.size(), 200000u);

  // Reopened, a record that would cross the limit again changes nothing.
  ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 6), 0);
  ctree_clear_error();
  EXPECT_EQ(ctree_new_var_record(0, 9000), 0);
  EXPECT_EQ(ctree_last_error(), kCtreeErrSizeLimit);
  EXPECT_EQ(ctree_count_entries(0), count);
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  EXPECT_EQ(file_bytes(path("d.dbu")), before);

  // Releasing the last record gives its room to the next one.
  ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 6), 0);
  ASSERT_EQ(ctree_release_var_record(0, last), 0);
  EXPECT_EQ(ctree_new_var_record(0, 9000), last);
  std::vector<uint8_t> got(9000);
  ASSERT_EQ(ctree_read_var_record(0, last - 9000 - 24, got.data(), 9000), 0);
  EXPECT_EQ(got, body);
}

TEST_F(DataFileTest, KeyPastTheLimitFailsWith39AndLeavesTheIndexWhole) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "300000", 1);
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  ASSERT_EQ(ctree_create_index_file(5, path("i.inu").c_str(), 40, 0, 1, 0, 0, 0), 0);
  int32_t n = 0;
  for (;;) {
    auto k = be_key(static_cast<uint64_t>(n) * 7919 % 100003, 40);
    if (ctree_add_key(5, k.data(), static_cast<int>(k.size()), n + 1, 0) != 0) break;
    ++n;
  }
  EXPECT_EQ(ctree_last_error(), kCtreeErrSizeLimit);
  EXPECT_GT(n, 1000);
  EXPECT_EQ(ctree_count_entries(5), n);
  char why[200];
  EXPECT_EQ(ctree_check_index(5, why, sizeof why), 0) << why;
  // Keys that fit in existing pages still go in; deletes always work.
  auto first = be_key(0, 40);
  EXPECT_EQ(ctree_delete_key(5, first.data(), static_cast<int>(first.size()), 1), 0);
  EXPECT_EQ(ctree_add_key(5, first.data(), static_cast<int>(first.size()), 1, 0), 0);
  ASSERT_EQ(ctree_close_file(5, 0), 0);
  EXPECT_LT(std::filesystem::file_size(path("i.inu")), 300000u);
  ASSERT_EQ(ctree_open_file(5, path("i.inu").c_str(), 8), 0);
  EXPECT_EQ(ctree_count_entries(5), n);
  EXPECT_EQ(ctree_check_index(5, why, sizeof why), 0) << why;
}

}  // namespace

namespace {

// Runs `body` in a forked child whose files cannot grow past `limit` bytes
// (writes past it fail with EFBIG, as on a full disk); true when it returned
// true.
bool in_child_with_small_disk(rlim_t limit, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    _exit(setrlimit(RLIMIT_FSIZE, &r) == 0 && body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// With a small page cache the records reach the disk while they are added;
// a full disk must still be met by the call that grows the file, never by the
// write-back at close, so that everything before it closes whole.
TEST_F(DataFileTest, FullDiskIsMetByTheGrowingCallAndTheFileClosesWhole) {
  constexpr rlim_t kLimit = 300 * 1024;
  for (const size_t cache : {size_t{64} << 20, size_t{16} * 8192}) {
    SCOPED_TRACE(cache);
    ctree_set_cache_budget(cache);
    const auto body = pattern(1000, 5);
    const bool ok = in_child_with_small_disk(kLimit, [&] {
      ctree_init(28, 42, 32);
      if (ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6) != 0) return false;
      if (ctree_create_index_file(1, path("d.inu").c_str(), 40, 0, 1, 0, 0, 0) != 0) return false;
      int32_t n = 0;
      for (;; ++n) {
        const int32_t pos = ctree_new_var_record(0, 1000);
        if (pos == 0) break;
        if (ctree_write_var_record(0, pos, body.data(), 1000) != 0) return false;
        // 40-byte keys: the index passes the limit long after the data file.
        const auto key = be_key(static_cast<uint64_t>(n) * 7919 % 100003, 40);
        if (ctree_add_key(1, key.data(), 40, pos, 0) != 0) return false;
      }
      if (ctree_last_error() != kCtreeErrNoSpace || ctree_last_system_error() != EFBIG) return false;
      if (n < 100) return false;
      // The index still takes keys until a page split would need more room.
      int32_t keys = 0;
      for (;; ++keys) {
        const auto key = be_key(1000000 + static_cast<uint64_t>(keys) * 104729 % 1000003, 40);
        if (ctree_add_key(1, key.data(), 40, 8192, 0) != 0) break;
      }
      if (ctree_last_error() != kCtreeErrNoSpace) return false;
      return ctree_close_file(0, 0) == 0 && ctree_close_file(1, 0) == 0;
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 8), 0);
    ASSERT_EQ(ctree_open_file(1, path("d.inu").c_str(), 8), 0);
    char why[200] = "";
    EXPECT_EQ(ctree_check_data(0, why, sizeof why), 0) << why;
    EXPECT_EQ(ctree_check_index(1, why, sizeof why), 0) << why;
    EXPECT_GT(ctree_count_entries(0), 100);
    std::vector<uint8_t> got(1000);
    ASSERT_EQ(ctree_read_var_record(0, 8192, got.data(), 1000), 0);
    EXPECT_EQ(got, body);
    ASSERT_EQ(ctree_close_file(0, 0), 0);
    ASSERT_EQ(ctree_close_file(1, 0), 0);
    EXPECT_LE(std::filesystem::file_size(path("d.dbu")), kLimit);
  }
}

TEST_F(DataFileTest, CheckerFindsDamagedHeadersLinksAndCounts) {
  ASSERT_EQ(ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6), 0);
  std::vector<int32_t> positions;
  for (int i = 0; i < 5; ++i) {
    const int32_t pos = ctree_new_var_record(0, 100 + i);
    positions.push_back(pos);
    const std::vector<uint8_t> b(static_cast<size_t>(100 + i), static_cast<uint8_t>(0x30 + i));
    ASSERT_EQ(ctree_write_var_record(0, pos, b.data(), 100 + i), 0);
  }
  ASSERT_EQ(ctree_release_var_record(0, positions[1]), 0);
  char why[200] = "";
  EXPECT_EQ(ctree_check_data(0, why, sizeof why), 0) << why;
  ASSERT_EQ(ctree_close_file(0, 0), 0);

  // Flip one byte of a record body, then one of a header: each is found.
  for (const int32_t offset : {positions[2] + 24 + 3, positions[3] + 8}) {
    SCOPED_TRACE(offset);
    const auto good = file_bytes(path("d.dbu"));
    auto bad = good;
    bad[static_cast<size_t>(offset)] ^= 0x5A;
    std::ofstream(path("d.dbu"), std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
    ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 8), 0);
    EXPECT_EQ(ctree_check_data(0, why, sizeof why), kCtreeErrCorrupt);
    EXPECT_NE(std::string(why), "");
    ASSERT_EQ(ctree_close_file(0, 0), 0);
    std::ofstream(path("d.dbu"), std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size()));
  }
}

// ---- a record made and written in one call ----------------------------------

namespace {

// Makes the same records in three files, one with ctree_add_var_record,
// one with ctree_add_var_record_with_crc and one with a new record then its
// write, releasing some on the way (a released tail gives its room back);
// returns the positions of the first.
std::vector<int32_t> add_three_ways(int added, int with_crc, int written) {
  const size_t sizes[] = {1, 20, 100, 8168, 8192, 20000, 3, 140000, 57};
  std::vector<int32_t> positions;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto body = pattern(sizes[i], static_cast<uint8_t>(i + 11));
    const auto length = static_cast<int32_t>(sizes[i]);
    int32_t failed_at = -1;
    const int32_t a = ctree_add_var_record(added, body.data(), length, &failed_at);
    EXPECT_EQ(failed_at, 0);
    const int32_t c = ctree_add_var_record_with_crc(with_crc, body.data(), length,
                                                    platform::crc32_ieee(body.data(), body.size()), &failed_at);
    EXPECT_EQ(failed_at, 0);
    const int32_t b = ctree_new_var_record(written, length);
    EXPECT_EQ(ctree_write_var_record(written, b, body.data(), length), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    positions.push_back(a);
    if (i == 3 || i == 6) {
      EXPECT_EQ(ctree_release_var_record(added, a), 0);
      EXPECT_EQ(ctree_release_var_record(with_crc, c), 0);
      EXPECT_EQ(ctree_release_var_record(written, b), 0);
    }
  }
  return positions;
}

}  // namespace

TEST_F(DataFileTest, RecordAddedInOneCallEndsAsANewRecordWritten) {
  ASSERT_EQ(ctree_create_data_file(0, path("added.dbu").c_str(), 4, 0, 6), 0);
  ASSERT_EQ(ctree_create_data_file(1, path("written.dbu").c_str(), 4, 0, 6), 0);
  ASSERT_EQ(ctree_create_data_file(2, path("crc.dbu").c_str(), 4, 0, 6), 0);
  add_three_ways(0, 2, 1);
  // Reopened files go on the same way.
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  ASSERT_EQ(ctree_close_file(1, 0), 0);
  ASSERT_EQ(ctree_close_file(2, 0), 0);
  ASSERT_EQ(ctree_open_file(0, path("added.dbu").c_str(), 6), 0);
  ASSERT_EQ(ctree_open_file(1, path("written.dbu").c_str(), 6), 0);
  ASSERT_EQ(ctree_open_file(2, path("crc.dbu").c_str(), 6), 0);
  const std::vector<int32_t> positions = add_three_ways(0, 2, 1);
  char why[200] = "";
  EXPECT_EQ(ctree_check_data(0, why, sizeof why), 0) << why;
  std::vector<uint8_t> got(20);
  ASSERT_EQ(ctree_read_var_record(0, positions[1], got.data(), 20), 0);
  EXPECT_EQ(got, pattern(20, 12));
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  ASSERT_EQ(ctree_close_file(1, 0), 0);
  ASSERT_EQ(ctree_close_file(2, 0), 0);
  EXPECT_EQ(file_bytes(path("added.dbu")), file_bytes(path("written.dbu")));
  EXPECT_EQ(file_bytes(path("crc.dbu")), file_bytes(path("written.dbu")));

  // Refusals leave the file as it was, with the codes of a new record,
  // whether or not the caller gives the checksum.
  for (const bool with_crc : {false, true}) {
    SCOPED_TRACE(with_crc ? "with its checksum" : "without");
    const auto add = [with_crc](int file, const void* bytes, int32_t length, int32_t* failed = nullptr) {
      return with_crc ? ctree_add_var_record_with_crc(file, bytes, length, 0, failed)
                      : ctree_add_var_record(file, bytes, length, failed);
    };
    ASSERT_EQ(ctree_open_file(0, path("added.dbu").c_str(), 6), 0);
    const uint8_t byte = 1;
    int32_t failed_at = -1;
    EXPECT_EQ(add(0, &byte, 0, &failed_at), 0);
    EXPECT_EQ(ctree_last_error(), kCtreeErrBadArgument);
    EXPECT_EQ(failed_at, 0);
    EXPECT_EQ(add(0, nullptr, 1), 0);
    EXPECT_EQ(ctree_last_error(), kCtreeErrBadArgument);
    EXPECT_EQ(add(7, &byte, 1), 0);
    EXPECT_EQ(ctree_last_error(), kCtreeErrBadFileNumber);
    ASSERT_EQ(ctree_close_file(0, 0), 0);
    EXPECT_EQ(file_bytes(path("added.dbu")), file_bytes(path("written.dbu")));
    ASSERT_EQ(ctree_open_file(0, path("added.dbu").c_str(), 8), 0);
    EXPECT_EQ(add(0, &byte, 1), 0);
    EXPECT_EQ(ctree_last_error(), kCtreeErrReadOnly);
    ASSERT_EQ(ctree_close_file(0, 0), 0);
  }

  // The store keeps the checksum it is given: a wrong one reads as corrupt.
  ASSERT_EQ(ctree_open_file(2, path("crc.dbu").c_str(), 6), 0);
  const auto body = pattern(40, 3);
  const int32_t at = ctree_add_var_record_with_crc(2, body.data(), 40, platform::crc32_ieee(body.data(), 40) ^ 1);
  ASSERT_GT(at, 0);
  std::vector<uint8_t> back(40);
  EXPECT_EQ(ctree_read_var_record(2, at, back.data(), 40), kCtreeErrCorrupt);
  ASSERT_EQ(ctree_close_file(2, 0), 0);
}

// The size limit and a full disk are failures of finding the record's
// space (no write position), and the file closes whole without the record.
TEST_F(DataFileTest, RecordAddedInOneCallMeetsTheLimitAndAFullDiskAsANewRecord) {
  const auto body = pattern(9000, 3);
  setenv("MORVADEL_STORE_SIZE_LIMIT", "200000", 1);
  ASSERT_EQ(ctree_init(28, 42, 32), 0);
  ASSERT_EQ(ctree_create_data_file(0, path("limit.dbu").c_str(), 4, 0, 6), 0);
  int32_t added = 0, failed_at = -1;
  while (ctree_add_var_record(0, body.data(), 9000, &failed_at) != 0) ++added;
  EXPECT_EQ(ctree_last_error(), kCtreeErrSizeLimit);
  EXPECT_EQ(failed_at, 0);
  EXPECT_EQ(ctree_count_entries(0), added);
  char why[200] = "";
  EXPECT_EQ(ctree_check_data(0, why, sizeof why), 0) << why;
  ASSERT_EQ(ctree_close_file(0, 0), 0);
  EXPECT_LT(std::filesystem::file_size(path("limit.dbu")), 200000u);
  unsetenv("MORVADEL_STORE_SIZE_LIMIT");
  ASSERT_EQ(ctree_init(28, 42, 32), 0);

  EXPECT_TRUE(testing_support::in_child_with_file_size_limit(300 * 1024, [&] {
    ctree_init(28, 42, 32);
    if (ctree_create_data_file(0, path("disk.dbu").c_str(), 4, 0, 6) != 0) return false;
    int32_t n = 0, at = -1;
    while (ctree_add_var_record(0, body.data(), 9000, &at) != 0) ++n;
    return ctree_last_error() == kCtreeErrNoSpace && at == 0 && n > 10 && ctree_count_entries(0) == n &&
           ctree_close_file(0, 0) == 0;
  }));
  ASSERT_EQ(ctree_open_file(0, path("disk.dbu").c_str(), 8), 0);
  EXPECT_EQ(ctree_check_data(0, why, sizeof why), 0) << why;
  EXPECT_GT(ctree_count_entries(0), 10);
  std::vector<uint8_t> got(9000);
  ASSERT_EQ(ctree_read_var_record(0, 8192, got.data(), 9000), 0);
  EXPECT_EQ(got, body);
}

// A cache that cannot take the record's page (no memory for it) fails the
// writing of the bytes: the call names the position it would have had, and
// the file holds no part of the record.
TEST_F(DataFileTest, RecordAddedInOneCallThatCannotBeWrittenLeavesNoPartOfIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's address space cannot be limited";
#else
  const auto body = pattern(3000, 9);
  const pid_t pid = fork();
  if (pid == 0) {
    ctree_init(28, 42, 32);
    if (ctree_create_data_file(0, path("d.dbu").c_str(), 4, 0, 6) != 0) _exit(2);
    // No cached page is left, so the record's first page needs new memory,
    // which the address space limit refuses.
    ctree_trim_cache();
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0) _exit(3);
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 256 * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    int32_t failed_at = -1;
    const int32_t pos = ctree_add_var_record(0, body.data(), 3000, &failed_at);
    const int error = ctree_last_error();
    limit.rlim_cur = hard;
    setrlimit(RLIMIT_AS, &limit);
    if (pos != 0 || failed_at != 8192 || error != kCtreeErrNoMemory || ctree_count_entries(0) != 0) _exit(5);
    // With memory again the same position is taken.
    if (ctree_add_var_record(0, body.data(), 3000) != 8192) _exit(6);
    if (ctree_check_data(0, nullptr, 0) != 0 || ctree_close_file(0, 0) != 0) _exit(7);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(ctree_open_file(0, path("d.dbu").c_str(), 8), 0);
  EXPECT_EQ(ctree_count_entries(0), 1);
  std::vector<uint8_t> got(3000);
  ASSERT_EQ(ctree_read_var_record(0, 8192, got.data(), 3000), 0);
  EXPECT_EQ(got, body);
#endif
}
