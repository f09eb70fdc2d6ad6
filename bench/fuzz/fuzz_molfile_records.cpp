// libFuzzer target: the input bytes are an SDFile, molfile or KCF text read
// record by record as the SDFile reader reads them (read_molfile_struct on a
// source that records its lines, with the rewriting of option words taken
// from the input); each structure read is written again by the MOLfile
// writer, the writer's text read back, and the rewritten lines and the
// written text given to the InChI adapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/fuzz/fuzz_input.h"
#include "chem/ct_record.h"
#include "chem/inchi_key.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/text_file.h"
#include "structures/molfile_record.h"
#include "structures/molfile_writer.h"
#include "structures/structure_files.h"

namespace {

QuietSink g_quiet;
FuzzInputFile g_input;

void setup_once() {
  g_input.open();
  log_quietly(&g_quiet);
}

std::string text_of(const LineList& list) {
  std::string t;
  for (LineNode* n = list.head(); n; n = n->next) t += n->text;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_input.fd < 0) setup_once();
  g_input.write(data, size);
  // Option words and bond length from the input's size: V2000 conversion,
  // alias removal, the valence modes, keys (straightening) or none.
  static const uint32_t kWord0[] = {0, kW0SdfRemAliases | kW0CopySdf2Sdf, kW0CopySdf2Sdf | kW0SetValences,
                                    kW0CopySdf2Sdf | kW0ClearValences | kW0ValenceAllAtoms};
  static const uint32_t kWord1[] = {0, kW1NoInChIKeys, kW1ToV2000, kW1ToV2000 | kW1NoInChIKeys};
  const JobOptionWords words{{kWord0[size % 4], kWord1[(size / 4) % 4]}};
  const double bond_length = (size / 16) % 3 == 0 ? 0 : (size / 16) % 3 == 1 ? 1.5 : -0.8;
  const bool keys = size % 5 == 0;  // the InChI library is slow: on a fifth of the inputs

  TextFile* in = text_file_open(g_input.path, "r");
  if (!in) std::abort();
  auto ct = std::make_unique<chem::CtRecord>();
  auto written = std::make_unique<chem::CtRecord>();
  for (int turn = 0; turn < 1000; ++turn) {
    LineList lines;
    LineSource src = line_source_recording(in, &lines);
    int error = 0, kcf = 0, v2000 = 0;
    char comment[81], name[81];
    const int64_t r = structures::read_molfile_struct(&src, 0, ct.get(), comment, sizeof comment, name, sizeof name,
                                                      &error, bond_length, 5, &words, &kcf, &v2000);
    if (r == 0 && error == 0) break;  // the end of the input
    if (error == 0) {
      LineList out;
      uint32_t checksum = 0;
      structures::structure_to_molfile(ct.get(), 1, 64175, name, comment, &out, written.get(), &checksum,
                                       bond_length, 5);
      structures::count_molfile_lines(&lines);
      LineList copy;
      for (LineNode* n = lines.head(); n; n = n->next) copy.add_tail(n->text);
      structures::replace_molfile_lines(&copy, &out);
      if (keys) {
        char key[chem::kInchiKeySize];
        chem::make_inchikey(key, sizeof key, text_of(lines).c_str(), 0, nullptr, 0);
        char hash[chem::kCompoundHashSize], stereo[256] = "Sp3=x StrIso=\"a b\"";
        chem::make_inchikey(hash, sizeof hash, text_of(copy).c_str(), 1, stereo, sizeof stereo);
      }
    }
    // The rest of the record, "$$$$" included.
    LineSource rest = line_source_from_file(in);
    char line[256];
    bool more = false;
    while (read_source_line(line, -static_cast<int>(sizeof line), &rest))
      if (std::strncmp(line, "$$$$", 4) == 0) {
        more = true;
        break;
      }
    if (!more) break;
  }
  text_file_close(in);
  return 0;
}
