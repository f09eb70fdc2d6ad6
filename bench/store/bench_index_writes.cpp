// The writes of the final indexing's pass 2 through the store: small index
// records, each with a 10-byte key whose first two bytes are a
// little-endian m/z (so keys come back near the keys of the m/z before and
// rarely arrive in order), as a new record then its write, or made in one
// call; the keys added with or without the inserts' shortcuts past the
// descent. Records per second.
//   build/bin/bench_store_index_writes [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/store/ctree.h"

namespace {

constexpr int kKeyLength = 10;
constexpr int kRecords = 200000;

struct Item {
  uint8_t key[kKeyLength];
  int32_t length;
};

// m/z 0-1999 with a few classes each, as pass 2 visits its cells.
const std::vector<Item>& items() {
  static const std::vector<Item> all = [] {
    std::vector<Item> v;
    uint32_t seed = 5;
    for (int mz = 0; v.size() < kRecords; mz = (mz + 1) % 2000) {
      for (int cls = 0; cls < 100 && v.size() < kRecords; cls += 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 28)) {
        Item it{};
        it.key[0] = static_cast<uint8_t>(mz);
        it.key[1] = static_cast<uint8_t>(mz >> 8);
        it.key[2] = static_cast<uint8_t>(cls);
        it.length = 2 * (1 + static_cast<int32_t>((seed >> 20) % 40));
        it.key[3] = static_cast<uint8_t>(it.length / 2);
        v.push_back(it);
      }
    }
    return v;
  }();
  return all;
}

void run(benchmark::State& state, bool one_call, bool shortcuts) {
  const std::string folder = "/tmp/morvadel-bench-index-writes-" + std::to_string(getpid());
  const std::string data = folder + ".dbu", index = folder + ".inu";
  ctree_set_cache_budget(size_t{256} << 20);
  std::vector<uint8_t> body(200, 0x5A);
  for (auto _ : state) {
    state.PauseTiming();
    ctree_init(28, 42, 32);
    ctree_set_insert_shortcuts(shortcuts);
    if (ctree_create_data_file(3, data.c_str(), 4, 0, 6) != 0 ||
        ctree_create_index_file(2, index.c_str(), kKeyLength, 0, 1, 0, 0, 0) != 0)
      state.SkipWithError("create failed");
    state.ResumeTiming();
    for (const Item& it : items()) {
      int32_t pos;
      if (one_call) {
        pos = ctree_add_var_record(3, body.data(), it.length);
      } else {
        pos = ctree_new_var_record(3, it.length);
        if (pos > 0 && ctree_write_var_record(3, pos, body.data(), it.length) != 0) pos = 0;
      }
      if (pos <= 0 || ctree_add_key(2, it.key, kKeyLength, pos, 1) != 0) {
        state.SkipWithError("write failed");
        break;
      }
    }
    state.PauseTiming();
    ctree_close_all();
    state.ResumeTiming();
  }
  unlink(data.c_str());
  unlink(index.c_str());
  ctree_set_insert_shortcuts(true);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(items().size()));
}

void BM_NewThenWrite_Descent(benchmark::State& s) { run(s, false, false); }
void BM_NewThenWrite_Shortcuts(benchmark::State& s) { run(s, false, true); }
void BM_OneCall_Descent(benchmark::State& s) { run(s, true, false); }
void BM_OneCall_Shortcuts(benchmark::State& s) { run(s, true, true); }

BENCHMARK(BM_NewThenWrite_Descent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewThenWrite_Shortcuts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCall_Descent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCall_Shortcuts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
