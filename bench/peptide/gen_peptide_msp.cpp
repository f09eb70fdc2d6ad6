// Writes a generated peptide MSP library (see peptide_msp_gen.h): the
// records of every layout the peptide-name steps read, or with --peplib the
// records of a large annotated peptide library for "-msp2peplib".
//
//   gen_peptide_msp [--peplib] COUNT OUTPUT [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/peptide/peptide_msp_gen.h"

int main(int argc, char** argv) {
  const bool peplib = argc > 1 && std::strcmp(argv[1], "--peplib") == 0;
  if (peplib) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_peptide_msp [--peplib] COUNT OUTPUT [SEED]\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 26;
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || count < 0) {
    std::fprintf(stderr, "gen_peptide_msp: cannot write %s\n", argv[2]);
    return 1;
  }
  const bool ok = peplib ? peptide_msp_gen::write_peplib_library(f, count, seed)
                         : peptide_msp_gen::write_library(f, count, seed);
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "gen_peptide_msp: write error on %s\n", argv[2]);
    return 1;
  }
  return 0;
}
