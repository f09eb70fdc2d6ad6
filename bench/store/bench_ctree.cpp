// The workload of workload.h against the project's own store.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "bench/store/workload.h"
#include "platform/store/ctree.h"

using namespace bench_store;

// File 1 takes the ordered keys and file 2 the random ones; both are then closed and reopened, so
// the lookups and the walk run on a reopened index. Only file 2 is read back. Each phase has its
// own timer and report, and a store call that fails in the insert, close or reopen phases goes to
// die(). The exit code rests on the walk alone, not on the number of lookups found.
int main(int argc, char** argv) {
  const Workload w = parse_args(argc, argv);
  std::filesystem::create_directories(w.folder);
  const std::string ordered = w.folder + "/ordered.inu", random = w.folder + "/random.inu";
  // The size_t operand matters: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
  ctree_set_cache_budget(size_t{2} << 30);
  if (ctree_init(28, 42, 32) != 0) die("init failed");
  if (ctree_create_index_file(1, ordered.c_str(), 8, 0, 0, 0, 0, 0) != 0 ||
      ctree_create_index_file(2, random.c_str(), 8, 0, 0, 0, 0, 0) != 0)
    die("create failed");
  uint8_t key[8];

  Timer t1;
  // Numbering starts at 1 because the walk below takes 0 as the end of the index. The cast to
  // int32_t limits n to 2,147,483,647.
  for (uint64_t i = 1; i <= w.n; ++i) {
    to_bytes(ordered_key(i), key);
    if (ctree_add_key(1, key, sizeof key, static_cast<int32_t>(i), 1) != 0) die("ordered add failed");
  }
  report("store", "ordered_insert", t1.seconds(), w.n);

  Timer t2;
  uint64_t refused = 0;
  for (uint64_t i = 1; i <= w.n; ++i) {
    to_bytes(random_key(i), key);
    int rc = ctree_add_key(2, key, sizeof key, static_cast<int32_t>(i), 0);
    // Random keys may repeat, so a refused duplicate is counted instead of ending the run.
    if (rc == kCtreeErrDuplicateKey) ++refused;
    else if (rc != 0) die("random add failed");
  }
  report("store", "random_insert", t2.seconds(), w.n);

  Timer t3;
  if (ctree_close_file(1, 0) != 0 || ctree_close_file(2, 0) != 0) die("close failed");
  report("store", "close_flush_sync", t3.seconds(), 2);
  if (ctree_open_file(1, ordered.c_str(), 8) != 0 || ctree_open_file(2, random.c_str(), 8) != 0)
    die("reopen failed");

  Timer t4;
  uint64_t found = 0;
  for (uint64_t i = 0; i < w.lookups; ++i) {
    const uint64_t k = lookup_index(i, w.n);
    to_bytes(random_key(k), key);
    // The stored number must match too: an index whose add was refused finds the earlier entry's
    // number and counts as a miss.
    if (ctree_find_key_equal(2, key, sizeof key) == static_cast<int32_t>(k)) ++found;
  }
  report("store", "random_lookup", t4.seconds(), w.lookups);

  Timer t5;
  uint64_t walked = 0, last = 0;
  bool ordered_ok = true;
  for (int32_t p = ctree_first_key(2, key, sizeof key); p != 0; p = ctree_next_key(2, key, sizeof key)) {
    const uint64_t v = from_bytes(key);
    // The first key has no predecessor, hence the test of walked. Equal neighbours fail as well:
    // 5, 9, 9 is out of order at the third key.
    if (walked && v <= last) ordered_ok = false;
    last = v;
    ++walked;
  }
  report("store", "ordered_walk", t5.seconds(), walked);
  ctree_close_all();
  std::printf("store: %llu refused as duplicates, %llu of %llu lookups found, walk %s, files %.0f MB + %.0f MB\n",
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(w.lookups), ordered_ok ? "in order" : "OUT OF ORDER",
              std::filesystem::file_size(ordered) / 1e6, std::filesystem::file_size(random) / 1e6);
  std::filesystem::remove(ordered);
  std::filesystem::remove(random);
  // With 1,000 inserts and 3 refused, the walk must visit exactly 997 keys.
  return ordered_ok && walked == w.n - refused ? 0 : 1;
}
