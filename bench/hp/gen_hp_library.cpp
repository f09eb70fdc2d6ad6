// Writes an HP/Agilent library folder of N records shaped like EI library
// spectra: a name with one or two synonyms, a formula, a CAS number with its
// check digit, MW, melting and boiling point, a short comment, and 20 to 300
// peaks (about 100 on average) with fractional masses now and then. With
// "structures" it also writes a structure library (NIST.SDB and NIST.IND)
// with a carbon chain for every fourth record, an "OH" at its end for every
// other one of them.
//   gen_hp_library FOLDER [N] [structures]      (N defaults to 100,000)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/formats/hp_library_writer.h"

using namespace hp_fixture;

namespace {

uint32_t cas_with_check_digit(uint32_t base) {
  int sum = 0, pos = 1;
  for (uint32_t v = base; v > 0; v /= 10, ++pos) sum += static_cast<int>(v % 10) * pos;
  return base * 10 + static_cast<uint32_t>(sum % 10);
}

// A zigzag chain of `carbons` atoms (at most 12), with a labelled oxygen at
// its end when asked.
StructSpec chain(int carbons, bool hydroxy) {
  StructSpec s;
  carbons = carbons < 2 ? 2 : carbons > 12 ? 12 : carbons;
  s.free_segments = {{Pt{0, 0}, Pt{20, 12}}};
  for (int k = 2; k < carbons; ++k) s.attached.push_back({Pt{20 * k, k % 2 ? 12 : 0}, static_cast<uint8_t>(k - 1)});
  if (hydroxy) {
    s.attached.push_back({Pt{20 * carbons, carbons % 2 ? 12 : 0}, static_cast<uint8_t>(carbons - 1)});
    LabelSpec oh;
    oh.point = carbons;
    oh.code = 2;
    s.labels = {oh};
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_hp_library FOLDER [N] [structures]\n");
    return 2;
  }
  const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
  std::mt19937 random(20260);
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(n));
  static const char* const kElements[] = {"C", "H", "N", "O", "S", "Cl"};
  for (int i = 1; i <= n; ++i) {
    Record r;
    r.cas = cas_with_check_digit(50000 + static_cast<uint32_t>(i) * 7);
    const int carbons = 2 + static_cast<int>(random() % 30);
    r.formula = "C" + std::to_string(carbons) + "H" + std::to_string(2 * carbons + 2);
    if (random() % 3 == 0) r.formula += kElements[3 + random() % 3];
    r.mw1000 = static_cast<uint32_t>(14000 * carbons + 2000);
    r.mp10 = static_cast<int16_t>(static_cast<int>(random() % 3000) - 1500);
    r.bp10 = static_cast<int16_t>(random() % 4000);
    r.name = "Compound " + std::to_string(i) + ", " + std::to_string(carbons) + "-methyl- $ Synonym A" +
             std::to_string(i);
    if (i % 2) r.name += " $ Another synonym " + std::to_string(i);
    r.misc = "Library record " + std::to_string(i);
    if (i % 10 == 0) r.library_ri = 1000 + i % 2000;
    const int peaks = 20 + static_cast<int>(random() % 160) + static_cast<int>(random() % 121);
    int mass = 20 * (12 + static_cast<int>(random() % 10));
    for (int k = 0; k < peaks; ++k) {
      mass += 20 * (1 + static_cast<int>(random() % 3)) + (random() % 10 == 0 ? 7 : 0);
      if (mass > 65000) break;
      r.peaks.push_back({static_cast<uint16_t>(mass), pack_abundance(1 + random() % 9999)});
    }
    records.push_back(std::move(r));
  }
  write_library(argv[1], build_library(records));
  if (argc > 3 && std::string(argv[3]) == "structures") {
    std::vector<std::pair<uint32_t, std::string>> structures;
    for (size_t i = 3; i < records.size(); i += 4) {
      const int carbons = std::atoi(records[i].formula.c_str() + 1);
      structures.push_back({records[i].cas, pack_structure(chain(carbons, i % 8 == 3))});
    }
    const StructLibrary lib = build_struct_library(structures);
    write_bytes(std::string(argv[1]) + "/NIST.SDB", lib.sdb);
    write_bytes(std::string(argv[1]) + "/NIST.IND", lib.ind);
  }
  return 0;
}
