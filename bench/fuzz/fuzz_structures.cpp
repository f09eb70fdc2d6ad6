// libFuzzer target: the input bytes are an SDFile or molfile or KCF text.
// Structures are read one after another as a record reader would (after
// each structure, or after a failure, the lines up to the next "$$$$" are
// passed over), converted into the drawing form with option words taken
// from the input, and their atom tables and formulas extracted. The input is
// read three times: from a file whose lines are recorded, from a line list,
// and header-only from the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "chem/atom_table.h"
#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/text_file.h"
#include "bench/fuzz/fuzz_input.h"

namespace {

QuietSink g_quiet;
FuzzInputFile g_input;

void setup_once() {
  g_input.open();
  log_quietly(&g_quiet);
}

// Passes over the rest of a record, "$$$$" included; false at the end.
bool skip_to_record_end(LineSource* src) {
  char line[256];
  while (read_source_line(line, -static_cast<int>(sizeof line), src))
    if (std::strncmp(line, "$$$$", 4) == 0) return true;
  return false;
}

void convert(chem::MolStruct* m, chem::CtRecord* ct, const JobOptionWords& words, int level) {
  char comment[81], title[81];
  if (chem::molfile_to_ct(ct, comment, sizeof comment, title, sizeof title, m, level, &words) != 0) return;
  std::vector<chem::CtAtom> table(chem::kCtMaxPoints);
  char formula[chem::kCtFormulaSize];
  int atoms = 0, components = 0, charge = 0;
  chem::ct_to_atom_table(ct, table.data(), static_cast<int>(table.size()), &atoms, formula, &components, &charge);
  chem::count_struct_components(ct, &atoms, formula, &components);
}

void read_all(LineSource* src, bool header_only, const JobOptionWords& words, int level) {
  auto ct = std::make_unique<chem::CtRecord>();
  chem::MolStruct header;
  for (int turn = 0; turn < 10000; ++turn) {
    *ct = chem::CtRecord{};
    int error = 0, kcf = 0;
    chem::MolStruct* m = chem::read_structure(src, header_only ? &header : nullptr, ct.get(), &error, &kcf);
    if (m && !header_only) {
      convert(m, ct.get(), words, level);
      chem::free_structure(m);
    }
    // Nothing read at all: the input has ended.
    if (error == 11) break;
    if (!skip_to_record_end(src)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_input.fd < 0) setup_once();
  g_input.write(data, size);

  // Option words from the input's size: alias removal, valence editing in
  // its four modes, or none.
  static const uint32_t kWord0[] = {0,
                                    kW0SdfRemAliases | kW0CopySdf2Sdf,
                                    kW0CopySdf2Sdf | kW0SetValences,
                                    kW0CopySdf2Sdf | kW0SetValences | kW0ValenceAllAtoms | kW0SdfRemAliases,
                                    kW0CopySdf2Sdf | kW0ClearValences,
                                    kW0CopySdf2Sdf | kW0ClearValences | kW0ValenceAllAtoms | kW0SdfRemAliases};
  const JobOptionWords words{{kWord0[size % 6], 0}};
  const int level = static_cast<int>(size % 3);  // 0 logs nothing

  // A file whose lines are recorded (seeks remove recorded lines).
  TextFile* in = text_file_open(g_input.path, "r");
  if (!in) std::abort();
  LineList recorded;
  LineSource src = line_source_recording(in, &recorded);
  read_all(&src, false, words, level);

  // The recorded lines again, as a list.
  LineSource from_list = line_source_from_list(&recorded);
  read_all(&from_list, false, words, level);

  // Header-only reading from the file.
  text_file_seek(in, 0, SEEK_SET);
  LineSource plain = line_source_from_file(in);
  read_all(&plain, true, words, level);
  text_file_close(in);
  return 0;
}
