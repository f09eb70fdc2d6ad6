// Structure reading from an SDFile: each record's molfile read into a
// MolStruct, converted into the drawing form and its atom table and formula
// extracted, the rest of the record passed over as a record reader would.
// Prints structures per second for reading alone and for the whole road,
// and the peak memory.
//   bench_structures FILE.sdf [passes]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chem/atom_table.h"
#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "core/line_source.h"
#include "core/text_file.h"

namespace {

bool skip_to_record_end(LineSource* src) {
  char line[256];
  while (read_source_line(line, -static_cast<int>(sizeof line), src))
    if (std::strncmp(line, "$$$$", 4) == 0) return true;
  return false;
}

// One pass over the file; returns the structures read.
long run(const char* path, bool convert, long* formulas) {
  TextFile* f = text_file_open(path, "r");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path);
    std::exit(1);
  }
  LineSource src = line_source_from_file(f);
  auto ct = std::make_unique<chem::CtRecord>();
  std::vector<chem::CtAtom> table(chem::kCtMaxPoints);
  JobOptionWords words{};
  long count = 0;
  for (;;) {
    *ct = chem::CtRecord{};
    int error = 0, kcf = 0;
    chem::MolStruct* m = chem::read_structure(&src, nullptr, ct.get(), &error, &kcf);
    if (m) {
      ++count;
      if (convert && chem::molfile_to_ct(ct.get(), nullptr, 0, nullptr, 0, m, 0, &words) == 0) {
        char formula[chem::kCtFormulaSize];
        int atoms = 0, components = 0, charge = 0;
        const int r = chem::ct_to_atom_table(ct.get(), table.data(), static_cast<int>(table.size()), &atoms,
                                             formula, &components, &charge);
        if (r == 0 || r > 1000) ++*formulas;
      }
      chem::free_structure(m);
    } else if (error == 11) {
      break;
    }
    if (!skip_to_record_end(&src)) break;
  }
  text_file_close(f);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_structures FILE.sdf [passes]\n");
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  for (const bool convert : {false, true}) {
    long structures = 0, formulas = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) structures += run(argv[1], convert, &formulas);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-36s %8ld structures %8.3f s %10.0f structures/s\n",
                convert ? "read + drawing + atom table + formula" : "read (MolStruct)", structures, seconds,
                structures / seconds);
    if (convert) std::printf("%-36s %8ld formulas\n", "", formulas);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %ld KiB\n", usage.ru_maxrss);
  return 0;
}
