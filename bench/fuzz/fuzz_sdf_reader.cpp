// libFuzzer target: the SDFile reader over the input bytes, record after
// record as a run reads its SDFile input (a source that records the lines,
// the items joined into the record), then the same bytes as an auxiliary
// SDFile: indexed by a link key, a few keys looked up and their records read
// again. The first input byte picks the option words and the reading mode.
// A call that neither ends the input nor moves on is a fault (abort): the
// run's loop would read the same record again and again.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/fuzz/fuzz_input.h"
#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hooks.h"
#include "engine/per_spectrum.h"
#include "formats/aux_sdfile.h"
#include "formats/sdf_reader.h"
#include "platform/store/ctree.h"

namespace {

QuietSink g_quiet;
FuzzInputFile g_input;
std::string g_folder;

void setup_once() {
  g_input.open();
  log_quietly(&g_quiet);
  install_hooks();
  ctree_init(28, 42, 32);
  char folder[] = "/tmp/fuzz_sdf_XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_folder = std::string(folder) + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_input.fd < 0) setup_once();
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  g_input.write(data + 1, size - 1);

  SpectrumReadContext ctx;
  static const uint32_t kWord0[] = {0, kW0CopySdf2Sdf | kW0AllowNoPeaks, kW0ExactMzText | kW0IncludeSynonyms,
                                    kW0Com2Tag | kW0KeepZeroAbund};
  static const uint32_t kWord1[] = {0, kW1ToV2000, kW1NoInChIKeys | kW1IsotopesInFormula, kW1Norm9999};
  ctx.words = JobOptionWords{{kWord0[sel & 3], kWord1[(sel >> 2) & 3]}};
  ctx.dMzMultiplier = (sel & 0x10) ? 1.5 : 1.0;
  ctx.pszSdfFormula = (sel & 0x20) ? "MOLFORM" : "";
  SdfReadOptions opt = sdf_read_options(ctx);
  opt.bRecordAll = (sel & 0x40) != 0;

  // The input, record by record.
  TextFile* in = text_file_open(g_input.path, "r");
  if (!in) std::abort();
  InputSpectrumHolder record;
  auto ct = std::make_unique<chem::CtRecord>();
  int text_state = 0;
  for (int turn = 0; turn < 5000; ++turn) {
    record.reset();
    LineList lines;
    LineSource src = line_source_recording(in, &lines);
    *ct = chem::CtRecord{};
    SdfRecordInfo info;
    info.pCt = ct.get();
    const int64_t before = text_file_tell(in);
    const int r = read_sdf_record(&src, 0, record.get(), &text_state, opt, &info);
    if (r == kEndOfInput) break;
    if (text_file_tell(in) <= before) std::abort();
  }
  text_file_close(in);

  // The same bytes as an auxiliary SDFile.
  AuxKeyDef aux;
  std::snprintf(aux.szInputKey, sizeof aux.szInputKey, "%s", "LINK");
  std::snprintf(aux.szAuxKey, sizeof aux.szAuxKey, "%s", (sel & 0x80) ? "NAME" : "ID");
  aux.pStream = text_file_open(g_input.path, "r");
  if (!aux.pStream) std::abort();
  aux.options = opt;
  aux.strPath = g_input.path;
  if (index_aux_sdfile(&aux, g_folder, 0) == 0) {
    static const char* const kKeys[] = {"1", "2", "x", "Ethanol", ""};
    for (const char* key : kKeys) {
      const int32_t pos = find_aux_sdf_key(&aux, key, true);
      if (pos <= 0) continue;
      record.reset();
      LineList lines;
      *ct = chem::CtRecord{};
      read_aux_sdf_record(&aux, pos, record.get(), &text_state, true, ct.get(), &lines);
    }
  }
  close_aux_sdfile(&aux);
  // The store's page frames go back to the system, as at the end of a run.
  ctree_close_all();
  return 0;
}
