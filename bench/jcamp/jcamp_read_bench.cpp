// Reads a JCAMP-DX file block by block with the program's reader and prints
// spectra per second, peaks read and the peak memory of the process.
//   bench_jcamp_read FILE [exact] [repeats]
// "exact" reads as exact-m/z runs do (the accurate-peak text is built too).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/jcamp_dx_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_jcamp_read FILE [exact] [repeats]\n");
    return 2;
  }
  const bool exact = argc > 2 && std::strcmp(argv[2], "exact") == 0;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  g_nLogLevel = 0;
  JobOptionWords words{{kW0IncludeSynonyms | (exact ? uint32_t{kW0ExactMzText} : 0u), 0}};
  JcampReadOptions opt;
  InputSpectrumHolder in;
  double best = 1e30;
  long spectra = 0, peaks = 0;
  for (int r = 0; r < repeats; ++r) {
    TextFile* f = text_file_open(argv[1], "r");
    if (!f) return 1;
    spectra = peaks = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t n = 1;; ++n) {
      in.reset();
      init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
      in->ident = n;
      const int k = read_jacamp_dx_block(f, in.get(), opt, &words);
      if (k == kEndOfInput || k < 0) break;
      ++spectra;
      peaks += k;
    }
    release_jcamp_reader();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    text_file_close(f);
    if (s < best) best = s;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("morvadel reader%s: %ld spectra, %ld peaks, %.3f s, %.0f spectra/s, peak %ld KB\n",
              exact ? " (exact m/z)" : "", spectra, peaks, best, static_cast<double>(spectra) / best, ru.ru_maxrss);
  return 0;
}
