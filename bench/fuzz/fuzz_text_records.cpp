// libFuzzer target: the input bytes are one text spectrum file that goes
// through the whole per-record path of a text conversion: form detection and
// the text readers (read_sdf_spec -> read_text_spec), the copy into the
// output record, and both text writers (MSP and SDFile data items) into a
// TextFile on /dev/null. Each input is read twice, once with the default
// option words, and once with most reader and writer options on, an m/z
// multiplier and addend, and decimal places for peaks and precursor.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/messages.h"
#include "engine/option_words.h"
#include "engine/output_ids.h"
#include "engine/peak_work_arrays.h"
#include "engine/spectrum_records.h"
#include "engine/text_file.h"
#include "formats/char_translation.h"
#include "formats/extra_data_hooks.h"
#include "formats/peak_list.h"
#include "formats/per_spectrum.h"
#include "formats/record_writers.h"

namespace {

int g_memfd = -1;
char g_input_path[64];
TextFile* g_sink = nullptr;

void setup_once() {
  g_memfd = memfd_create("fuzz_input", 0);
  if (g_memfd < 0) std::abort();
  std::snprintf(g_input_path, sizeof g_input_path, "/proc/self/fd/%d", g_memfd);
  if (!alloc_peak_work_arrays()) std::abort();
  // The hooks and readers that the program installs at start-up: the
  // comment and tagged-value steps, the decoding line reader of text inputs
  // (with the built-in character table) and the peak-list reader.
  install_extra_data_hooks();
  load_char_table();
  install_peak_list_readers();
  g_sink = text_file_open("/dev/null", "w");
  if (!g_sink) std::abort();
  // Log everything into /dev/null so that the log formatting runs too.
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
}

struct Records {
  OutputSpectrum out{};
  ~Records() { reset_output_spectrum(&out); }
};

void run_pass(const JobOptionWords& words, double multiplier, double addend, int peak_decimals,
              int precursor_decimals, int text_kind) {
  TextFile* in = text_file_open(g_input_path, "r");
  if (!in) std::abort();
  auto records = std::make_unique<Records>();
  AccuratePeakText* annotated = nullptr;
  SpectrumIds ids{};
  seed_spectrum_ids(ids, 1);
  SpectrumReadContext ctx;
  ctx.pInput = in;
  ctx.nKind = 3;
  ctx.pIds = &ids;
  ctx.pOut = &records->out;
  ctx.ppAnnotated = &annotated;
  ctx.words = words;
  ctx.dMzMultiplier = multiplier;
  ctx.dMzAddend = addend;
  ctx.nPeakDecimals = peak_decimals;
  ctx.nPrecursorDecimals = precursor_decimals;
  for (int turn = 0; turn < 100000; ++turn) {
    reset_output_spectrum(&records->out);
    ++ids.nRecord;
    reset_spectrum_context();
    const int n = read_sdf_spec(ctx);
    if (n == -9999 || n < 0) {
      end_spectrum_context();
      break;
    }
    if (n > 0) {
      write_msp_record(g_sink, static_cast<int32_t>(ids.nOutputId), n, g_pnPeakMz, g_pnPeakAbund, &records->out,
                       annotated, &ctx.words);
      write_sdf_record(g_sink, static_cast<int32_t>(ids.nOutputId), n, g_pnPeakMz, g_pnPeakAbund, &records->out,
                       nullptr, nullptr, annotated, &ctx.words);
      write_text_record(text_kind, g_sink, static_cast<int32_t>(ids.nOutputId), 1, n, &records->out, nullptr,
                        nullptr, "fuzz", annotated, &ctx.words);
      ++ids.nCount;
    }
    end_spectrum_context();
  }
  std::free(annotated);
  text_file_close(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_memfd < 0) setup_once();
  if (ftruncate(g_memfd, 0) != 0) std::abort();
  if (size && pwrite(g_memfd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  JobOptionWords plain{};
  g_bRunIgnoresExtraData = 0;
  run_pass(plain, 1.0, 0.0, -1, -1, kTextOutputMsp);

  JobOptionWords rich{};
  rich.nFlags[0] = kW0IncludeSynonyms | kW0KeepZeroAbund | kW0ExactMzText | kW0AllowNoPeaks | kW0Com2Tag |
                   kW0KeepIds | kW0MsmsSpectra | kW0KeepAccuratePeakMz;
  rich.nFlags[1] = kW1IsotopesInFormula | kW1Norm9999 | kW1CompoundHash | kW1MultilineCommentSdf | kW1NewRiLabel;
  // The odd sizes also ignore extra data in comments.
  g_bRunIgnoresExtraData = static_cast<int>(size & 1);
  run_pass(rich, 1.5, 0.25, 3, 2, kTextOutputSdf);
  text_file_flush(g_sink);
  return 0;
}
