// The peptide-library preprocessor alone, with the converter's option set:
//
//   bench_peplib INPUT.msp FOLDER
//
// writes FOLDER/__temp.msp, references.txt, overflow.txt and __log.txt and
// prints the preprocessor's result.
#include <cstdio>
#include <string>

#include "peptide/peplib_preprocessor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_peplib INPUT.msp FOLDER\n");
    return 2;
  }
  const std::string folder = argv[2];
  auto in = [&folder](const char* name) { return folder + "/" + name; };
  const int rc = peptide::run_shorten_peplib_msp(argv[1], in(peptide::kPeplibTempMsp).c_str(),
                                                 in(peptide::kPeplibReferences).c_str(),
                                                 in(peptide::kPeplibOverflow).c_str(), in(peptide::kPeplibLog).c_str(),
                                                 nullptr);
  if (rc != 0) std::fprintf(stderr, "bench_peplib: result %d\n", rc);
  return rc == 0 ? 0 : 1;
}
