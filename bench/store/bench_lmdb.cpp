// The workload of workload.h against LMDB (no sync, one named database per
// key set; the ordered keys go in with MDB_APPEND, LMDB's own path for keys
// that arrive in order).
#include <lmdb.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bench/store/workload.h"

using namespace bench_store;

namespace {

// Any LMDB error ends the process with status 1 at once, so code after a checked call can count on
// its success. Results that are a normal outcome, such as MDB_KEYEXIST or the end of a walk, must
// be tested before or instead of calling this.
void check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Workload w = parse_args(argc, argv);
  const std::string dir = w.folder + "/lmdb";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  MDB_env* env = nullptr;
  check(mdb_env_create(&env), "env_create");
  // The map size is the upper limit of the database, here 16 GiB; a put that needs more fails with
  // MDB_MAP_FULL and ends the run.
  check(mdb_env_set_mapsize(env, size_t{16} << 30), "set_mapsize");
  check(mdb_env_set_maxdbs(env, 4), "set_maxdbs");
  check(mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0644), "env_open");
  MDB_txn* txn = nullptr;
  MDB_dbi ordered, random;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
  check(mdb_dbi_open(txn, "ordered", MDB_CREATE, &ordered), "dbi_open");
  check(mdb_dbi_open(txn, "random", MDB_CREATE, &random), "dbi_open");
  // Committing keeps the two handles valid for the later transactions; an abort here would close
  // them.
  check(mdb_txn_commit(txn), "commit");
  const uint64_t batch = 100'000;
  uint8_t key[8];
  uint32_t pos;
  // k points at the key buffer, so filling key with to_bytes is enough to change what the next put
  // or get asks for.
  MDB_val k{8, key}, v{4, &pos};

  Timer t1;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
  for (uint64_t i = 1; i <= w.n; ++i) {
    to_bytes(ordered_key(i), key);
    pos = static_cast<uint32_t>(i);
    // MDB_APPEND skips the search and refuses a key that isn't above the last one. The keys 1, 2,
    // 3... qualify because to_bytes puts the high byte first, so byte order is number order.
    check(mdb_put(txn, ordered, &k, &v, MDB_APPEND), "ordered put");
    if (i % batch == 0) {
      check(mdb_txn_commit(txn), "commit");
      check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
    }
  }
  // Commits the remainder. With n = 250,000 that is the last 50,000 keys; with n = 200,000 the
  // transaction is empty, as the loop has just begun it.
  check(mdb_txn_commit(txn), "commit");
  report("lmdb", "ordered_insert", t1.seconds(), w.n);

  Timer t2;
  uint64_t refused = 0;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
  for (uint64_t i = 1; i <= w.n; ++i) {
    to_bytes(random_key(i), key);
    pos = static_cast<uint32_t>(i);
    int rc = mdb_put(txn, random, &k, &v, MDB_NOOVERWRITE);
    if (rc == MDB_KEYEXIST) ++refused;
    else check(rc, "random put");
    if (i % batch == 0) {
      check(mdb_txn_commit(txn), "commit");
      check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
    }
  }
  check(mdb_txn_commit(txn), "commit");
  report("lmdb", "random_insert", t2.seconds(), w.n);

  Timer t3;
  // The 1 forces the flush even though the environment was opened with MDB_NOSYNC. The insert
  // figures therefore leave out the sync, which is timed here.
  check(mdb_env_sync(env, 1), "env_sync");
  report("lmdb", "close_flush_sync", t3.seconds(), 1);

  Timer t4;
  uint64_t found = 0;
  // One read-only transaction serves both the lookups and the walk, so both see the same snapshot.
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "txn_begin");
  for (uint64_t i = 0; i < w.lookups; ++i) {
    const uint64_t n = lookup_index(i, w.n);
    to_bytes(random_key(n), key);
    MDB_val got;
    if (mdb_get(txn, random, &k, &got) == MDB_SUCCESS) {
      uint32_t p;
      // The value lies in LMDB's mapped memory and may not be aligned for a uint32_t, so it is
      // copied out.
      std::memcpy(&p, got.mv_data, 4);
      if (p == n) ++found;
    }
  }
  report("lmdb", "random_lookup", t4.seconds(), w.lookups);

  Timer t5;
  MDB_cursor* cur = nullptr;
  check(mdb_cursor_open(txn, random, &cur), "cursor_open");
  uint64_t walked = 0, last = 0;
  bool ordered_ok = true;
  MDB_val ck, cv;
  for (int rc = mdb_cursor_get(cur, &ck, &cv, MDB_FIRST); rc == MDB_SUCCESS;
       rc = mdb_cursor_get(cur, &ck, &cv, MDB_NEXT)) {
    const uint64_t val = from_bytes(static_cast<const uint8_t*>(ck.mv_data));
    // The first key has nothing before it to compare with. After that an equal key counts as out
    // of order too, since keys are unique.
    if (walked && val <= last) ordered_ok = false;
    last = val;
    ++walked;
  }
  report("lmdb", "ordered_walk", t5.seconds(), walked);
  // LMDB doesn't free a read-only transaction's cursor along with the transaction, so it is closed
  // by hand.
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  mdb_env_close(env);
  std::printf("lmdb: %llu refused as duplicates, %llu of %llu lookups found, walk %s, file %.0f MB\n",
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(w.lookups), ordered_ok ? "in order" : "OUT OF ORDER",
              std::filesystem::file_size(dir + "/data.mdb") / 1e6);
  std::filesystem::remove_all(dir);
  // Success needs a rising walk that met every accepted key: n = 1000 with 2 refused must give
  // 998. Failed lookups are only printed.
  return ordered_ok && walked == w.n - refused ? 0 : 1;
}
