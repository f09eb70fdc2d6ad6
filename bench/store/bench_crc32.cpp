// The store's record and header checksum (platform::crc32_ieee) in GB/s by
// block length: the path this processor takes, the portable path (tables
// below 128 bytes, zlib from there), and zlib's crc32_z alone, each call
// continuing the one before (latency); and the first two again with every
// call from crc 0 (throughput, as the store checksums record headers).
//   build/bin/bench_crc32 [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/crc32.h"

namespace {

const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(1 << 20);
    std::mt19937 rng(3);
    for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
    return b;
  }();
  return bytes;
}

template <typename F>
void run(benchmark::State& state, F crc) {
  const size_t length = static_cast<size_t>(state.range(0));
  const unsigned char* p = data().data() + 1;  // records start anywhere
  uint32_t c = 0;
  for (auto _ : state) {
    c = crc(p, length, c);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

void BM_Crc32Chosen(benchmark::State& state) {
  platform::set_crc32_carryless_allowed(true);
  state.SetLabel(platform::crc32_uses_carryless() ? "carry-less multiply" : "portable");
  run(state, [](const unsigned char* p, size_t n, uint32_t c) { return platform::crc32_ieee(p, n, c); });
}

// Each call from crc 0 and not waiting for the one before, as the store
// checksums its record headers: throughput rather than latency.
void run_from_zero(benchmark::State& state, bool carryless_allowed) {
  platform::set_crc32_carryless_allowed(carryless_allowed);
  const size_t length = static_cast<size_t>(state.range(0));
  const unsigned char* p = data().data() + 1;
  for (auto _ : state) benchmark::DoNotOptimize(platform::crc32_ieee(p, length));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
  platform::set_crc32_carryless_allowed(true);
}

void BM_Crc32ChosenFromZero(benchmark::State& state) { run_from_zero(state, true); }
void BM_Crc32PortableFromZero(benchmark::State& state) { run_from_zero(state, false); }

void BM_Crc32Portable(benchmark::State& state) {
  platform::set_crc32_carryless_allowed(false);
  run(state, [](const unsigned char* p, size_t n, uint32_t c) { return platform::crc32_ieee(p, n, c); });
  platform::set_crc32_carryless_allowed(true);
}

void BM_Crc32Zlib(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n, uint32_t c) { return static_cast<uint32_t>(crc32_z(c, p, n)); });
}

void lengths(benchmark::internal::Benchmark* b) {
  for (int n : {8, 16, 20, 24, 32, 40, 48, 63, 64, 68, 80, 96, 112, 128, 192, 256, 512, 1024, 4096, 65536, 1 << 20}) b->Arg(n);
}

BENCHMARK(BM_Crc32Chosen)->Apply(lengths);
BENCHMARK(BM_Crc32Portable)->Apply(lengths);
BENCHMARK(BM_Crc32ChosenFromZero)->Apply(lengths);
BENCHMARK(BM_Crc32PortableFromZero)->Apply(lengths);
BENCHMARK(BM_Crc32Zlib)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
