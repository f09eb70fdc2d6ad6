// libFuzzer target: the input bytes are one text spectrum file that goes
// through the whole per-record path of a text conversion: form detection and
// the text readers (read_sdf_spec -> read_text_spec), the copy into the
// output record, and both text writers (MSP and SDFile data items) into a
// TextFile on /dev/null. Each input is read twice: once record by record
// with the default option words, and once through the translation loop with
// most reader and writer options on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/conversion_job.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/translation_loop.h"
#include "formats/char_translation.h"
#include "formats/peak_list.h"
#include "engine/per_spectrum.h"
#include "formats/record_writers.h"
#include "bench/fuzz/fuzz_input.h"

namespace {

QuietSink g_quiet;
FuzzInputFile g_input;
TextFile* g_sink = nullptr;

void setup_once() {
  g_input.open();
  if (!alloc_peak_work_arrays()) std::abort();
  g_nMaxPeakCount = 2000;
  // The hooks and readers that the program installs at start-up: the
  // comment and tagged-value steps, the decoding line reader of text inputs
  // (with the built-in character table) and the peak-list reader.
  load_char_table();
  g_sink = text_file_open("/dev/null", "w");
  if (!g_sink) std::abort();
  // Log everything into /dev/null so that the log formatting runs too.
  set_progress_sink(&g_quiet);
  g_bBackground = 1;
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
}

void run_pass(const JobOptionWords& words, double multiplier, double addend, int peak_decimals,
              int precursor_decimals, int text_kind) {
  TextFile* in = text_file_open(g_input.path, "r");
  if (!in) std::abort();
  OutputSpectrumHolder out;
  AccuratePeakText* annotated = nullptr;
  SpectrumIds ids{};
  seed_spectrum_ids(ids, 1);
  SpectrumReadContext ctx;
  ctx.pInput = in;
  ctx.nKind = reader_kind(kInputText);
  ctx.pIds = &ids;
  ctx.pOut = out.get();
  ctx.ppAnnotated = &annotated;
  ctx.words = words;
  ctx.dMzMultiplier = multiplier;
  ctx.dMzAddend = addend;
  ctx.nPeakDecimals = peak_decimals;
  ctx.nPrecursorDecimals = precursor_decimals;
  for (int turn = 0; turn < 100000; ++turn) {
    out.reset();
    ++ids.nRecord;
    reset_spectrum_context();
    const int n = read_sdf_spec(ctx);
    if (n == kEndOfInput || n < 0) {
      end_spectrum_context();
      break;
    }
    if (n > 0) {
      write_msp_record(g_sink, static_cast<int32_t>(ids.nOutputId), n, g_pnPeakMz, g_pnPeakAbund, out.get(),
                       annotated, &ctx.words);
      write_sdf_record(g_sink, static_cast<int32_t>(ids.nOutputId), n, g_pnPeakMz, g_pnPeakAbund, out.get(),
                       nullptr, nullptr, annotated, &ctx.words);
      write_text_record(text_kind, g_sink, static_cast<int32_t>(ids.nOutputId), 1, n, g_pnPeakMz, g_pnPeakAbund,
                        out.get(), nullptr, nullptr, "fuzz", annotated, &ctx.words);
      ++ids.nCount;
    }
    end_spectrum_context();
  }
  std::free(annotated);
  text_file_close(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_input.fd < 0) setup_once();
  g_input.write(data, size);

  JobOptionWords plain{};
  g_bRunIgnoresExtraData = 0;
  run_pass(plain, 1.0, 0.0, -1, -1, kTextOutputMsp);

  // The second pass runs the translation loop itself with most reader and
  // writer options on, an m/z factor and addend, and decimal places; the
  // odd sizes write SDFile text and ignore extra data in comments.
  TextFile* in = text_file_open(g_input.path, "r");
  if (!in) std::abort();
  auto job = std::make_unique<ConversionJob>();
  std::memset(job.get(), 0, sizeof *job);
  job->nInputType = kInputText;
  job->pInputFile = in;
  job->pOutputText = g_sink;
  job->nTextType = (size & 1) ? kTextOutputSdf : kTextOutputMsp;
  job->bIncludeSynonyms = job->bKeepZeroAbund = job->bAllowNoPeaks = job->bCom2Tag = job->bKeepIds = 1;
  job->bMsmsSpectra = job->bKeepAccuratePeakMz = job->bIsotopesInFormula = job->nCompoundHash = 1;
  job->bNorm9999 = job->bMultilineCommentSdf = job->bNewRiLabel = 1;
  job->nExactMzFlags = 0x01 | 0x40;
  job->nPeakMzDecPlaces = 3;
  job->nPrecurMzDecPlaces = 2;
  job->dMzMultiplierExcess = 0.5;
  job->dMzAddend = 0.25;
  job->nSources = 1;
  std::snprintf(job->szInputPath, sizeof job->szInputPath, "%s", "fuzz.msp");
  job->pszInputName = "fuzz.msp";
  g_bRunIgnoresExtraData = static_cast<int>(size & 1);
  translate_spectra(*job);
  text_file_close(in);
  text_file_flush(g_sink);
  return 0;
}
