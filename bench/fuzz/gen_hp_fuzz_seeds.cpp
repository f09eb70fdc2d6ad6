// Writes seed inputs for fuzz_hp_library into a folder: small hand-made
// HP/Agilent folders (one record, a few records with synonyms, RI values and
// long fields, many peaks) with a structure library, each packed into the
// target's input form.
//   gen_hp_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "bench/fuzz/hp_fuzz_input.h"
#include "tests/formats/hp_library_writer.h"

using namespace hp_fixture;

namespace {

// Larger i gives more peaks (3 for i = 0, 33 for i = 6), and i also picks the RI fields: 0 sets
// only the user RI, 1 only the library RI, 2 neither, 3 both.
Record record(int i) {
  Record r;
  r.cas = 64175;
  r.mw1000 = 46000 + 1000 * static_cast<uint32_t>(i);
  r.mp10 = -1141;
  r.bp10 = 784;
  r.name = "Ethanol $ Ethyl alcohol $  Alcohol " + std::to_string(i);
  r.formula = "C2H6O";
  r.misc = "test comment SemiStdNP=1310 |RI:1300|BP:78.4|";
  r.library_ri = i % 2 ? 1300 : 0;
  r.user_ri1000 = i % 3 ? 0 : 1234000;
  // The remainder applies to 997 * k before 100 is added, so the second argument wraps: k = 16
  // gives 16052, k = 17 gives 1049.
  for (int k = 0; k < 3 + 5 * i; ++k) r.peaks.push_back(peak(15 + 1.05 * k, 100 + 997 * k % 16000));
  return r;
}

// Needs bonds >= 1. The free segment is the first bond and each attached point adds one; 4 bonds
// attach (30,17), (50,0) and (70,17).
StructSpec structure(int bonds) {
  StructSpec s;
  s.free_segments = {{Pt{0, 0}, Pt{20, 0}}};
  for (int i = 1; i < bonds; ++i) s.attached.push_back({Pt{20 * i + 10, 17 * (i % 2)}, static_cast<uint8_t>(2 * i - 1)});
  s.types.assign(static_cast<size_t>(bonds), 0);
  // types has one entry per bond, so index 1 exists only from two bonds up.
  if (bonds > 1) s.types[1] = 1;
  LabelSpec oh;
  oh.point = 2;
  oh.code = 2;
  LabelSpec own;
  own.at = Pt{-300, 200};
  own.text = "NH2+";
  s.labels = {oh, own};
  s.free_marks = {Pt{5, 5}};
  // The explicit length keeps the zero bytes, which would otherwise end the string at the second
  // byte.
  s.trailer = std::string("\x03\x00\x19\x36\x02\x00\x00\x00\x00\x01\x00", 11);
  return s;
}

void write_seed(const std::string& folder, const std::string& name, const std::vector<Record>& records,
                const StructLibrary& structures) {
  const Folder f = build_library(records);
  // The order must match kHpFuzzNames, since unpacking assigns the parts by position alone.
  const std::string parts[kHpFuzzParts] = {f.full_d, f.header, f.header_ind, structures.sdb, structures.ind};
  const std::string bytes = pack_hp_fuzz_input(parts);
  // Binary mode keeps the packed length bytes unchanged; fopen creates no directories, so the
  // folder must already exist.
  FILE* out = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!out) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_hp_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  // 64175 is the CAS number of every record here; no record carries 67561.
  const StructLibrary structures =
      build_struct_library({{64175, pack_structure(structure(1))}, {67561, pack_structure(structure(4))}});
  write_seed(folder, "one.hp", {record(0)}, structures);
  write_seed(folder, "three.hp", {record(1), record(2), record(3)}, structures);
  Record many = record(4);
  many.peaks.clear();
  for (int k = 0; k < 400; ++k) many.peaks.push_back({static_cast<uint16_t>(300 + 7 * k), pack_abundance(50 * k)});
  many.packed_max = 0;
  write_seed(folder, "many_peaks.hp", {many, record(5)}, structures);
  Record odd = record(6);
  odd.name = "   $ Leading $   Trailing   ";
  // Built as a std::string so that the 130 zero bytes count towards the length, 135 in all.
  odd.formula = std::string("C2H6O") + std::string(130, '\0');
  odd.misc = std::string(300, ' ') + "x";
  write_seed(folder, "odd_fields.hp", {odd}, StructLibrary());
  return 0;
}
