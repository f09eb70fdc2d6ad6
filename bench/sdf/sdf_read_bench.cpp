// Reads an SDFile record by record with the program's SDFile reader, as the
// per-spectrum step reads an SDFile input (the molfile into its drawing form
// and recorded lines, the data items into the record), and prints records
// per second and the peak memory of the process.
//   bench_sdf_read FILE [copy] [repeats]
// "copy" keeps every line of each record, as an SDFile copy does.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hooks.h"
#include "engine/per_spectrum.h"
#include "formats/sdf_reader.h"
#include "formats/text_encoding.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sdf_read FILE [copy] [repeats]\n");
    return 2;
  }
  const bool copy = argc > 2 && std::strcmp(argv[2], "copy") == 0;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  g_nLogLevel = 0;
  install_hooks();
  SpectrumReadContext ctx;
  ctx.words = JobOptionWords{{kW0AllowNoPeaks | kW0IncludeSynonyms | (copy ? uint32_t{kW0CopySdf2Sdf} : 0u), 0}};
  SdfReadOptions opt = sdf_read_options(ctx);
  opt.bRecordAll = copy;
  InputSpectrumHolder in;
  auto ct = std::make_unique<chem::CtRecord>();
  LineList lines;
  double best = 1e30;
  long records = 0, errors = 0;
  for (int r = 0; r < repeats; ++r) {
    TextFile* f = text_file_open(argv[1], "r");
    if (!f) return 1;
    decide_text_encoding(f, true);
    records = errors = 0;
    int state = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      in.reset();
      lines.clear();
      *ct = chem::CtRecord{};
      LineSource src = line_source_recording(f, &lines);
      SdfRecordInfo info;
      info.pCt = ct.get();
      const int k = read_sdf_record(&src, 0, in.get(), &state, opt, &info);
      if (k == kEndOfInput) break;
      ++records;
      if (k != 0) ++errors;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    text_file_close(f);
    if (s < best) best = s;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("morvadel SDFile reader%s: %ld records (%ld damaged), %.3f s, %.0f records/s, peak %ld KB\n",
              copy ? " (copy: every line kept)" : "", records, errors, best, static_cast<double>(records) / best,
              ru.ru_maxrss);
  return 0;
}
