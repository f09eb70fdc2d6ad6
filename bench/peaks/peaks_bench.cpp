// Parsing of peak-list text: EI lists of 100 to 500 pairs written five pairs
// to a line (MSP style), and MS/MS lists with one accurate pair and a quoted
// annotation per line (the accurate-m/z text record built). Reports pairs
// per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/line_list.h"
#include "formats/peak_list.h"

namespace {

// Seeded generators build each text once, and run() cuts it into a LineList before the timed loop
// starts. Each iteration then parses those same lines through a new LineSource into one reused
// record. Fixed seeds keep the input the same from run to run of a build, so rates can be
// compared.
std::string ei_list(int pairs, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  int mz = 15;
  for (int i = 0; i < pairs; ++i) {
    mz += 1 + static_cast<int>(rng() % 3);
    text += std::to_string(mz) + " " + std::to_string(1 + rng() % 999);
    // The last pair ends its line even when fewer than five stand on it: 7 pairs break after i = 4
    // and i = 6. fill() depends on that final newline.
    text += (i % 5 == 4 || i + 1 == pairs) ? "\n" : "; ";
  }
  return text;
}

std::string msms_list(int pairs, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  double mz = 50.0;
  char line[128];
  for (int i = 0; i < pairs; ++i) {
    // Steps run from 0.5 to 2.4999, so m/z values rise strictly.
    mz += 0.5 + (rng() % 20000) / 10000.0;
    std::snprintf(line, sizeof line, "%.4f\t%.1f\t\"b%d/%.1fppm\"\n", mz, 1.0 + (rng() % 99990) / 10.0, i % 30 + 1,
                  (rng() % 50) / 10.0);
    text += line;
  }
  return text;
}

void fill(LineList* list, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    // The text must end in a newline; without one, npos + 1 would wrap to 0 and the loop would
    // start over.
    size_t nl = text.find('\n', at);
    list->add_tail(std::string_view(text).substr(at, nl - at + 1));
    at = nl + 1;
  }
}

void run(benchmark::State& state, const std::string& text, int pairs, bool msms) {
  LineList list;
  fill(&list, text);
  InputSpectrumHolder rec;
  PeakListOptions opt;
  if (msms) {
    rec->specExtra.precursor_mask = 1;
    opt.bKeepMzTexts = true;
  }
  int64_t total = 0;
  for (auto _ : state) {
    LineSource src = line_source_from_list(&list);
    // The record outlives the iteration, so the declared count is set again before each parse.
    rec->nPeaks = static_cast<uint32_t>(pairs);
    PeakListResult res;
    const int n = parse_peak_list_text(rec.get(), false, &src, 1.0, 0.0, kPeakModeMsp, opt, 0, &res);
    benchmark::DoNotOptimize(n);
    // Adds the pairs the parser reports, not the number asked for.
    total += res.nPairs;
  }
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_EiList(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  run(state, ei_list(pairs, 7), pairs, false);
}

void BM_MsmsAnnotated(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  run(state, msms_list(pairs, 11), pairs, true);
}

BENCHMARK(BM_EiList)->Arg(100)->Arg(200)->Arg(500);
BENCHMARK(BM_MsmsAnnotated)->Arg(100)->Arg(200)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
