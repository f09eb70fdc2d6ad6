// Line reading through a LineSource (file mode, 512-byte line buffer) against
// a plain fread loop (and, for scale, an fgets loop) over the same file. The
// file is named by the environment variable MORVADEL_BENCH_FILE (run.sh
// generates it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/line_source.h"
#include "formats/char_translation.h"
#include "formats/text_encoding.h"

namespace {

const char* bench_file() {
  const char* p = std::getenv("MORVADEL_BENCH_FILE");
  return p ? p : "/tmp/morvadel_bench_lines.msp";
}

void report(benchmark::State& state, int64_t bytes, int64_t lines) {
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  if (lines) state.counters["lines"] = static_cast<double>(lines);
}

void BM_FreadLoop(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  int64_t bytes = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(bench_file(), "rb");
    if (!f) {
      state.SkipWithError("no bench file: run bench/lines/run.sh");
      return;
    }
    bytes = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      benchmark::DoNotOptimize(buf.data());
      bytes += static_cast<int64_t>(n);
    }
    std::fclose(f);
  }
  report(state, bytes, 0);
}

// The standard library's line reading over the same file, for scale.
void BM_FgetsLoop(benchmark::State& state) {
  char line[512];
  int64_t bytes = 0, lines = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(bench_file(), "rb");
    if (!f) {
      state.SkipWithError("no bench file: run bench/lines/run.sh");
      return;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
    lines = 0;
    while (std::fgets(line, sizeof line, f)) {
      benchmark::DoNotOptimize(line[0]);
      ++lines;
    }
    bytes = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
  }
  report(state, bytes, lines);
}

void BM_LineSourceRead(benchmark::State& state) {
  char line[512];
  int64_t bytes = 0, lines = 0;
  for (auto _ : state) {
    TextFile* f = text_file_open(bench_file(), "r");
    if (!f) {
      state.SkipWithError("no bench file: run bench/lines/run.sh");
      return;
    }
    LineSource src = line_source_from_file(f);
    lines = 0;
    while (read_source_line(line, sizeof line, &src)) {
      benchmark::DoNotOptimize(line[0]);
      ++lines;
    }
    bytes = text_file_tell(f);
    text_file_close(f);
  }
  report(state, bytes, lines);
}

// The same with the character translation of text inputs on (the built-in
// table, encoding detection), as every text input is read.
void BM_LineSourceReadTranslated(benchmark::State& state) {
  install_text_input_reading();
  BM_LineSourceRead(state);
  remove_text_input_reading();
}

// The same through the per-character translation hook alone, for scale.
void BM_LineSourceReadPerCharHook(benchmark::State& state) {
  g_pfnReadTranslatedChar = read_translated_char;
  BM_LineSourceRead(state);
  g_pfnReadTranslatedChar = nullptr;
}

BENCHMARK(BM_FreadLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FgetsLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LineSourceRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LineSourceReadTranslated)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LineSourceReadPerCharHook)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
