// InChIKeys of the molfiles of an SDFile, made the way the converter makes
// them (the molfile text read into the InChI library's input structure).
// Prints keys per second and the peak memory; with a third argument, the
// keys (one line per record) go to that file.
//   bench_inchikeys FILE.sdf [passes] [keys.txt]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chem/inchi_key.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_inchikeys FILE.sdf [passes] [keys.txt]\n");
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 1;
  // The molfile part of every record, up to "M  END".
  std::vector<std::string> molfiles;
  {
    std::ifstream in(argv[1]);
    std::string line, text;
    bool in_molfile = true;
    while (std::getline(in, line)) {
      if (in_molfile) text += line + "\n";
      if (line.compare(0, 6, "M  END") == 0) in_molfile = false;
      if (line.compare(0, 4, "$$$$") == 0) {
        molfiles.push_back(text);
        text.clear();
        in_molfile = true;
      }
    }
  }
  std::vector<std::string> keys(molfiles.size());
  long made = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (size_t i = 0; i < molfiles.size(); ++i) {
      char key[chem::kInchiKeySize];
      if (chem::inchi_key_made(chem::make_inchikey(key, sizeof key, molfiles[i].c_str(), 0, nullptr, 0))) ++made;
      keys[i] = key;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("InChIKeys (converter)   %8ld keys %8.3f s %10.0f keys/s\n", made, seconds, made / seconds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %ld KiB\n", usage.ru_maxrss);
  if (argc > 3) {
    std::ofstream out(argv[3]);
    for (const std::string& k : keys) out << k << "\n";
  }
  return 0;
}
