// The workload of workload.h against SQLite: one table per key set with the
// key as integer primary key, no journal (so no WAL), synchronous off, and
// a page cache as large as the store's.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/store/workload.h"

using namespace bench_store;

namespace {

// The one connection used by exec, prepare and insert_all; main opens it before calling them.
sqlite3* db = nullptr;

void exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// The caller owns the statement and must finalize it, or sqlite3_close will refuse to close the
// connection.
sqlite3_stmt* prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  return s;
}

// Inserts keys 1..n of `key_of` into `table`, committing every `batch`.
template <typename KeyOf>
uint64_t insert_all(const char* sql, uint64_t n, KeyOf key_of) {
  // Compiled once and rebound for each row, so the figure measures inserts and not SQL parsing.
  sqlite3_stmt* ins = prepare(sql);
  uint64_t refused = 0;
  // Without an open transaction every insert would be committed on its own.
  exec("BEGIN");
  for (uint64_t i = 1; i <= n; ++i) {
    // Keys are below 2^63, so the cast to a signed integer keeps both their value and their order.
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(key_of(i)));
    sqlite3_bind_int64(ins, 2, static_cast<sqlite3_int64>(i));
    const int rc = sqlite3_step(ins);
    // A duplicate primary key is counted and the loop goes on; any other failure ends the run.
    if (rc == SQLITE_CONSTRAINT) ++refused;
    else if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    // A stepped statement must be reset before it can take new bindings, also after a refused row.
    sqlite3_reset(ins);
    if (i % 1'000'000 == 0) {
      exec("COMMIT");
      exec("BEGIN");
    }
  }
  // Closes the last batch, which is empty when n is a multiple of 1,000,000.
  exec("COMMIT");
  sqlite3_finalize(ins);
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  const Workload w = parse_args(argc, argv);
  std::filesystem::create_directories(w.folder);
  const std::string file = w.folder + "/bench.sqlite";
  // A file left by an earlier run would make CREATE TABLE fail. Removing one that doesn't exist is
  // no error.
  std::filesystem::remove(file);
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("open failed");
  exec("PRAGMA journal_mode=OFF");
  exec("PRAGMA synchronous=OFF");
  // A negative cache_size counts KiB instead of pages: 2,097,152 KiB / 1,048,576 = 2 GiB.
  exec("PRAGMA cache_size=-2097152");  // 2 GiB, as the store's budget
  // An INTEGER PRIMARY KEY is the table's own rowid, so rows are stored by key and no second index
  // is kept.
  exec("CREATE TABLE ordered(k INTEGER PRIMARY KEY, pos INTEGER NOT NULL)");
  exec("CREATE TABLE hashes(k INTEGER PRIMARY KEY, pos INTEGER NOT NULL)");

  Timer t1;
  insert_all("INSERT INTO ordered VALUES(?, ?)", w.n, ordered_key);
  report("sqlite", "ordered_insert", t1.seconds(), w.n);

  Timer t2;
  const uint64_t refused = insert_all("INSERT INTO hashes VALUES(?, ?)", w.n, random_key);
  report("sqlite", "random_insert", t2.seconds(), w.n);

  Timer t4;
  sqlite3_stmt* get = prepare("SELECT pos FROM hashes WHERE k = ?");
  uint64_t found = 0;
  // Holds one transaction over the lookups and the walk, so that each SELECT needn't start its
  // own; the COMMIT after the walk ends it.
  exec("BEGIN");
  for (uint64_t i = 0; i < w.lookups; ++i) {
    const uint64_t n = lookup_index(i, w.n);
    sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(random_key(n)));
    // A lookup counts only if the row also carries the position stored with that key, which is its
    // 1-based number n.
    if (sqlite3_step(get) == SQLITE_ROW && static_cast<uint64_t>(sqlite3_column_int64(get, 0)) == n) ++found;
    sqlite3_reset(get);
  }
  report("sqlite", "random_lookup", t4.seconds(), w.lookups);
  sqlite3_finalize(get);

  Timer t5;
  sqlite3_stmt* walk = prepare("SELECT k, pos FROM hashes ORDER BY k");
  uint64_t walked = 0, last = 0;
  bool ordered_ok = true;
  // An error ends this loop just as the last row does; the count check in the return value then
  // shows a walk cut short.
  while (sqlite3_step(walk) == SQLITE_ROW) {
    const uint64_t v = static_cast<uint64_t>(sqlite3_column_int64(walk, 0));
    if (walked && v <= last) ordered_ok = false;
    last = v;
    ++walked;
  }
  report("sqlite", "ordered_walk", t5.seconds(), walked);
  sqlite3_finalize(walk);
  exec("COMMIT");
  sqlite3_close(db);
  std::printf("sqlite: %llu refused as duplicates, %llu of %llu lookups found, walk %s, file %.0f MB\n",
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(w.lookups), ordered_ok ? "in order" : "OUT OF ORDER",
              std::filesystem::file_size(file) / 1e6);
  std::filesystem::remove(file);
  // Fails if the walk was out of order or its count differs from the accepted keys; missed lookups
  // don't change the status.
  return ordered_ok && walked == w.n - refused ? 0 : 1;
}
