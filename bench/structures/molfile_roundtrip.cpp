// Every molfile of an SDFile read into the drawing form (with the rewriting
// of a run that makes InChIKeys) and written again by the MOLfile writer.
// Writes the MOLfiles as an SDFile (each record's "$$$$" kept) and prints
// MOLfiles per second and the peak memory.
//   bench_molfile_roundtrip IN.sdf OUT.sdf [passes]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/text_file.h"
#include "structures/molfile_record.h"
#include "structures/molfile_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_molfile_roundtrip IN.sdf OUT.sdf [passes]\n");
    return 2;
  }
  const int passes = argc > 3 ? std::atoi(argv[3]) : 1;
  long written = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    TextFile* in = text_file_open(argv[1], "r");
    FILE* out = p == 0 ? std::fopen(argv[2], "w") : nullptr;
    if (!in || (p == 0 && !out)) {
      std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
      return 1;
    }
    auto ct = std::make_unique<chem::CtRecord>();
    auto dest = std::make_unique<chem::CtRecord>();
    const JobOptionWords words{{0, 0}};
    for (;;) {
      LineList lines;
      LineSource src = line_source_recording(in, &lines);
      int error = 0, kcf = 0;
      const int64_t r = structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, nullptr, 0, &error, 0, 0,
                                                        &words, &kcf, nullptr);
      if (r == 0 && error == 0) break;
      // The rest of the record, "$$$$" included.
      LineSource rest = line_source_from_file(in);
      char skip[256];
      while (read_source_line(skip, -static_cast<int>(sizeof skip), &rest) && std::strncmp(skip, "$$$$", 4) != 0) {
      }
      LineList out_lines;
      if (error != 0 ||
          structures::structure_to_molfile(ct.get(), 0, 0, "", "", &out_lines, dest.get(), nullptr, 0, 0) != 0) {
        ++failed;
        if (out) std::fputs("\n  failed\n\n  0  0  0  0  0  0  0  0  0  0999 V2000\nM  END\n$$$$\n", out);
        continue;
      }
      ++written;
      if (out)
        for (LineNode* n = out_lines.head(); n; n = n->next) std::fputs(n->text.c_str(), out);
    }
    text_file_close(in);
    if (out) std::fclose(out);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("read + MOLfile written   %8ld MOLfiles %8.3f s %10.0f MOLfiles/s (%ld failed)\n", written, seconds,
              written / seconds, failed);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %ld KiB\n", usage.ru_maxrss);
  return 0;
}
