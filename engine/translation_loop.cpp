#include "engine/translation_loop.h"

#include <cstdio>
#include <cstring>

#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/progress_sink.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hp_translation.h"
#include "engine/per_spectrum.h"
#include "formats/record_writers.h"

RunTotals g_runTotals;

namespace {

constexpr int kMaxTurns = 100000000;

// "um" for one, "a" otherwise ("spectrum", "spectra").
const char* spectr_suffix(long n) { return n == 1 ? "um" : "a"; }

}  // namespace

const char* instrument_name(int code) {
  switch (code) {
    case 0: return "None";
    case 1: return "IT";
    case 2: return "Qtof";
    case 3: return "QqQ";
    case 4: return "Hcd";
    case 5: return "IT-FT";
    case 31: return "Unk";
    case 32: return "Missing";
    default: return "Err";
  }
}

bool is_ms1(const OutputSpectrum& out) {
  const int32_t p = out.nPrecMz100;
  const uint32_t key = out.uPrecMzKey;
  return (p == 0 && key == 0) || (p >= 75 && p <= 99) || (key >= 0x3C000000u && key <= 0x3FFFFFFFu);
}

namespace {

int count_decimals_of_peaks(const AccuratePeakText* acc) {
  if (!acc) return 0;
  int best = 0;
  const char* p = acc->achText;
  const char* end = acc->achText + acc->nLength;
  while (p < end && *p) {
    const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    const char* mz_end = tab ? tab : p + std::strlen(p);
    if (const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(mz_end - p)))) {
      const int d = static_cast<int>(mz_end - dot - 1);
      if (d > best) best = d;
    }
    p += std::strlen(p) + 1;
  }
  return best;
}

}  // namespace

int translate_spectra(ConversionJob& job) {
  const bool library = job.szOutLibDir[0] != '\0';
  const bool text = job.pOutputText != nullptr;
  const int source = job.nSourceWord & kSourceNumberMask;
  if (source <= 1) g_runTotals = RunTotals();

  SpectrumIds ids{};
  seed_spectrum_ids(ids, job.nNextOutputId);
  const JobOptionWords words = build_option_words(job, text, library, false, false);

  // Spectra are read from text spectrum files and HP/Agilent folders; eluent
  // data has no spectra to convert and goes straight to the end of the input.
  if (job.nInputType != kInputText && job.nInputType != kInputEluent && job.nInputType != kInputHpLibrary) {
    show_error("ERROR: reading this kind of input is not built in this version");
    return -1;
  }
  const bool read_spectra = job.nInputType == kInputText;

  // The record the writers take, and the one the edit-log comparison keeps.
  OutputSpectrumHolder out;
  OutputSpectrumHolder out2;
  AccuratePeakText* annotated = nullptr;
  SpectrumReadContext ctx;
  ctx.pInput = job.pInputFile;
  ctx.nKind = reader_kind(kInputText);
  ctx.pSubset = job.pSubset;
  ctx.pIds = &ids;
  ctx.pOut = out.get();
  ctx.pOut2 = job.pOutputEditLog ? out2.get() : nullptr;
  ctx.ppAnnotated = &annotated;
  ctx.pszInputMolDir = job.szInputMolDir[0] ? job.szInputMolDir : nullptr;
  ctx.pSdfOut = (text && job.nTextType == kTextOutputSdf) ? job.pOutputText : nullptr;
  ctx.pszOutputMolDir = job.szOutputMolDir[0] ? job.szOutputMolDir : nullptr;
  ctx.bMspLinkedByRn = job.bMspLinkedByRn;
  ctx.words = words;
  ctx.dMzMultiplier = 1.0 + job.dMzMultiplierExcess;
  ctx.dMzAddend = job.dMzAddend;
  ctx.nPeakDecimals = job.nPeakMzDecPlaces;
  ctx.nPrecursorDecimals = job.nPrecurMzDecPlaces;

  // The ID map serves only the edit-log merge after a user-library input;
  // other inputs keep none, so memory does not grow with the spectra.
  const bool keep_id_map = job.nInputType == kInputUserLibrary && job.bInputEditLogOpen;
  IdMap id_map;
  bool id_map_full_logged = false;
  int32_t text_count = 0;
  int32_t ms1_count = 0;
  int32_t last_output_id = 0;
  int result = 0;
  bool stopped = false;
  // Any text type but SDFile and JCAMP-DX writes MSP.
  const int text_kind = job.nTextType == kTextOutputSdf     ? kTextOutputSdf
                        : job.nTextType == kTextOutputJcamp ? kTextOutputJcamp
                                                            : kTextOutputMsp;

  const uint32_t progress_flags = static_cast<uint32_t>(source > 0 ? source - 1 : 0) << 8;
  // An HP/Agilent folder is read by its own loop.
  if (job.nInputType == kInputHpLibrary) {
    const int rc = translate_hp_spectra(job, words, ids, text_kind, progress_flags, &text_count, &last_output_id);
    if (rc == -1) return -1;
    stopped = rc != 0;
  }
  for (int turn = 0; read_spectra && turn < kMaxTurns; ++turn) {
    // Fresh output records for this spectrum.
    out.reset();
    if (ctx.pOut2) out2.reset();
    ++ids.nRecord;
    // The reader's messages wait for the spectrum's context line.
    begin_spectrum_context();

    // Read the next spectrum.
    const int n = read_sdf_spec(ctx);
    if (n == -9999) {
      end_spectrum_context();
      break;
    }
    if (n == 0) {  // skipped: still a chance to cancel
      end_spectrum_context();
      const int64_t position = job.pInputFile ? text_file_tell(job.pInputFile) : 0;
      if (report_progress(progress_flags, position) != 0 || g_bCancelRequested) {
        stopped = true;
        break;
      }
      continue;
    }
    if (n < 0) {
      char msg[256];
      std::snprintf(msg, sizeof msg, "Error %d in read_sdf_spec for id=%ld cas=%lu.%sThe rest of the input will be ignored.",
                    -n, static_cast<long>(ids.nRecord), static_cast<unsigned long>(ids.nCas), g_szMessageSeparator);
      show_error(msg);
      end_spectrum_context();
      break;
    }
    // MS1 spectra of an MS/MS run without the large-library format.
    if (job.bMsmsSpectra && !(job.nLibFormat & 1) && is_ms1(*out) && ++ms1_count > 65535) {
      char msg[256];
      std::snprintf(msg, sizeof msg, "Too many ms1 spectra in ms/ms library: %ld.%sConversion cannot be done.",
                    static_cast<long>(ms1_count), g_szMessageSeparator);
      show_error(msg);
      end_spectrum_context();
      stopped = true;
      break;
    }
    // Decimal places of exact peaks.
    if (words.nFlags[0] & kW0ExactMzText) {
      const bool has_precursor = out->nPrecMz100 != 0 || out->uPrecMzKey != 0;
      log_message(11, "Peaks have up to %d dec places: Instr=%s ID=%ld\n",
                  has_precursor ? count_decimals_of_peaks(annotated) : 0, instrument_name(out->bInstrument),
                  static_cast<long>(ids.nOutputId));
    }
    // Text output.
    if (text) {
      const int32_t input_no = ids.nInputId ? static_cast<int32_t>(ids.nInputId) : static_cast<int32_t>(ids.nRecord);
      if (write_text_record(text_kind, job.pOutputText, static_cast<int32_t>(ids.nOutputId), input_no, n,
                            out.get(), ctx.pOut2, job.pOutputEditLog, job.pszInputName, annotated, &words) == 1) {
        ++text_count;
        ++ids.nCount;
        last_output_id = static_cast<int32_t>(ids.nOutputId);
        if (keep_id_map && add_id_map_entry(id_map, static_cast<int32_t>(out->nRegNo), input_no, last_output_id) != 0 &&
            !id_map_full_logged) {
          log_message(0, "Insufficient memory for the ID map: later spectra of \"%s\" are not in it\n",
                      job.szInputPath);
          id_map_full_logged = true;
        }
      }
    }
    end_spectrum_context();
    // Progress and cancel.
    const int64_t position = job.pInputFile ? text_file_tell(job.pInputFile) : 0;
    if (report_progress(progress_flags, position) != 0 || g_bCancelRequested) {
      stopped = true;
      break;
    }
  }
  std::free(annotated);
  free_id_map(id_map);
  // Every stop (cancel, a refused spectrum count, a write error) is logged.
  if (stopped) log_printf("Conversion of %s terminated.\n", job.szInputPath);

  // End of the input.
  if (last_output_id > g_runTotals.nMaxOutputId) g_runTotals.nMaxOutputId = last_output_id;
  if (job.nNextOutputId > 0 && (job.nFirstIdFlag || job.nSourceWord != 0))
    job.nNextOutputId = last_output_id > 0 ? last_output_id + 1 : job.nNextOutputId;
  g_runTotals.nTextCount += text_count;
  if (text_count == 0) {
    char msg[platform::kMaxPath + 64];
    std::snprintf(msg, sizeof msg, "No spectra from%s\"%s\" have been converted", g_szMessageSeparator,
                  job.szInputPath);
    show_error(msg);
  }
  if (text) {
    log_printf("Converted %ld spectr%s from \"%s\" into the text file.\n", static_cast<long>(text_count),
               spectr_suffix(text_count), job.szInputPath);
    if (job.nSourceWord != 0)
      log_printf("(Out of total %ld spectr%s converted into the text file).\n",
                 static_cast<long>(g_runTotals.nTextCount), spectr_suffix(g_runTotals.nTextCount));
  }
  if (stopped) result = -4;
  return result;
}
