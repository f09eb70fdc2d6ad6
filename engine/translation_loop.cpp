#include "engine/translation_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/conversion_job.h"
#include "engine/application.h"
#include "engine/conversion_settings.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/progress_sink.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/per_spectrum.h"
#include "formats/aux_sdfile.h"
#include "formats/record_writers.h"
#include "formats/text_encoding.h"
#include "platform/paths.h"

RunTotals g_runTotals;

namespace {

constexpr int kMaxTurns = 100000000;

// "um" for one, "a" otherwise ("spectrum", "spectra").
const char* spectr_suffix(long n) { return n == 1 ? "um" : "a"; }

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

// An MS1 spectrum of an MS/MS run: no precursor, a precursor from 0.75 to
// 0.99, or a precursor key in 0x3C000000..0x3FFFFFFF.
bool is_ms1(const OutputSpectrum& out) {
  const int32_t p = out.nPrecMz100;
  const uint32_t key = out.uPrecMzKey;
  return (p == 0 && key == 0) || (p >= 75 && p <= 99) || (key >= 0x3C000000u && key <= 0x3FFFFFFFu);
}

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

// Progress by input position while a reader reads a long stretch without a
// record start (or an endless device), and the stop on cancel wherever the
// reader is.
bool watch_input(TextFile* f, void* arg) {
  const uint32_t flags = *static_cast<const uint32_t*>(arg);
  return report_progress(flags, text_file_tell(f)) != 0 || g_bCancelRequested;
}

// Why no spectrum could be read from an input.
void report_no_spectrum_read(const ConversionJob& job) {
  const char* why = "it holds no spectrum in a form this program reads";
  if (job.nInputType == kInputEluent)
    why = "eluent data holds no spectra to convert";
  else if (job.pInputFile && text_file_size(job.pInputFile) == 0)
    why = "the file is empty";
  else if (job.pInputFile && (job.pInputFile->encoding & kEncodingHasNul))
    why = "it is no text, or text in an encoding this program does not read (it reads UTF-8, UTF-16 and single-byte text)";
  char msg[platform::kMaxPath + 256];
  std::snprintf(msg, sizeof msg, "No spectrum could be read from%s\"%s\": %s", g_szMessageSeparator,
                job.szInputPath, why);
  show_error(msg);
}

// A failed write of the text output: what and why.
void report_write_failure(const ConversionJob& job, const char* output_path) {
  const int err = job.pOutputText && job.pOutputText->error_number ? job.pOutputText->error_number : EIO;
  char msg[2 * platform::kMaxPath + 128];
  std::snprintf(msg, sizeof msg, "Could not write output text file%s\"%s\": %s", g_szMessageSeparator,
                output_path, std::strerror(err));
  show_error(msg);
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

  // Spectra are read from text spectrum files, SDFiles and JCAMP-DX files;
  // eluent data has no spectra to convert and goes straight to the end of
  // the input.
  if (job.nInputType != kInputText && job.nInputType != kInputSdf && job.nInputType != kInputJcamp &&
      job.nInputType != kInputEluent) {
    show_error("ERROR: reading this kind of input is not built in this version");
    return -1;
  }
  const bool read_spectra = job.nInputType != kInputEluent;
  const bool jcamp = job.nInputType == kInputJcamp;

  // The record the writers take, and the one the edit-log comparison keeps.
  OutputSpectrumHolder out;
  OutputSpectrumHolder out2;
  AccuratePeakText* annotated = nullptr;
  SpectrumReadContext ctx;
  ctx.pInput = job.pInputFile;
  ctx.nKind = reader_kind(job.nInputType == kInputSdf ? kInputSdf : kInputText);
  ctx.pSubset = job.pSubset;
  ctx.pIds = &ids;
  ctx.pOut = out.get();
  ctx.pOut2 = job.pOutputEditLog ? out2.get() : nullptr;
  ctx.ppAnnotated = &annotated;
  ctx.pszInputMolDir = job.szInputMolDir[0] ? job.szInputMolDir : nullptr;
  ctx.pSdfOut = (text && job.nTextType == kTextOutputSdf) ? job.pOutputText : nullptr;
  ctx.pszOutputMolDir = job.szOutputMolDir[0] ? job.szOutputMolDir : nullptr;
  ctx.bMspLinkedByRn = job.bMspLinkedByRn;
  ctx.nTextType = text ? job.nTextType : -1;
  ctx.dBondLength = job.dBondLength;
  ctx.words = words;
  ctx.dMzMultiplier = 1.0 + job.dMzMultiplierExcess;
  ctx.dMzAddend = job.dMzAddend;
  ctx.nPeakDecimals = job.nPeakMzDecPlaces;
  ctx.nPrecursorDecimals = job.nPrecurMzDecPlaces;
  ctx.pszSdfFormula = theApp.strSdfFormula.c_str();
  ctx.pszSdfMw = theApp.strSdfMw.c_str();
  const uint32_t progress_flags = static_cast<uint32_t>(source > 0 ? source - 1 : 0) << 8;

  // The auxiliary SDFile: its records are indexed by their link keys, for
  // text inputs and for SDFiles copied with its structures.
  if (AuxKeyDef* aux = job.pAuxKeyDef; aux && aux->pStream) {
    const bool sdf_aux_mode = job.nInputType == kInputSdf && (words.nFlags[0] & kW0CopySdf2Sdf);
    if (job.nInputType == kInputText || sdf_aux_mode) {
      aux->options = sdf_read_options(ctx);
      std::string folder = library ? std::string(job.szOutLibDir)
                           : text  ? platform::folder_of(std::string(job.szOutputTextPath))
                                   : platform::folder_of(std::string(job.szInputPath));
      if (!folder.empty() && folder.back() != '/') folder += '/';
      index_aux_sdfile(aux, folder, progress_flags);
    }
    ctx.pAuxKeyDef = aux;
  }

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

  uint32_t watch_flags = progress_flags;
  if (job.pInputFile) {
    job.pInputFile->watch = watch_input;
    job.pInputFile->watch_arg = &watch_flags;
  }
  // Records read (written, left out, or rejected by the reader): none at all
  // means the input holds no spectrum this program can read.
  int64_t records_read = 0;
  bool write_failed = false;
  for (int turn = 0; read_spectra && turn < kMaxTurns; ++turn) {
    // Fresh output records for this spectrum.
    out.reset();
    if (ctx.pOut2) out2.reset();
    ++ids.nRecord;
    // The reader's messages wait for the spectrum's context line.
    begin_spectrum_context();

    // Read the next spectrum.
    const uint32_t record_before = ids.nRecord;
    const int n = jcamp ? read_jacamp_dx_spec(ctx) : read_sdf_spec(ctx);
    // Records the reader rejected and passed over were read too.
    records_read += ids.nRecord - record_before;
    // A cancel during the read may have cut the record: it is not written.
    if (job.pInputFile && job.pInputFile->stopped) {
      end_spectrum_context();
      stopped = true;
      break;
    }
    if (n >= 0) ++records_read;
    if (n == -9999) {
      end_spectrum_context();
      break;
    }
    if (n == 0 || n == kSpectrumRejected) {  // skipped or rejected: still a chance to cancel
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
      std::snprintf(msg, sizeof msg, "Error %d in %s for id=%ld cas=%lu.%sThe rest of the input will be ignored.",
                    -n, jcamp ? "read_jacamp_dx_spec" : "read_sdf_spec", static_cast<long>(ids.nRecord),
                    static_cast<unsigned long>(ids.nCas), g_szMessageSeparator);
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
    // Text output: a record that the structure outputs wrote whole counts
    // as written.
    if (text && ctx.bRecordWritten) {
      if (job.pOutputText->error) {
        end_spectrum_context();
        write_failed = true;
        break;
      }
      ++text_count;
      ++ids.nCount;
      last_output_id = static_cast<int32_t>(ids.nOutputId);
    } else if (text) {
      const int32_t input_no = ids.nInputId ? static_cast<int32_t>(ids.nInputId) : static_cast<int32_t>(ids.nRecord);
      const int written = write_text_record(text_kind, job.pOutputText, static_cast<int32_t>(ids.nOutputId), input_no,
                                            n, out.get(), ctx.pOut2, job.pOutputEditLog, job.pszInputName, annotated,
                                            &words);
      // The first failed write stops the input.
      if (job.pOutputText->error) {
        end_spectrum_context();
        write_failed = true;
        break;
      }
      if (written == 1) {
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
  if (job.pInputFile) {
    job.pInputFile->watch = nullptr;
    job.pInputFile->watch_arg = nullptr;
  }
  // The text output is flushed here, so that a failed write is known before
  // the input's summary counts its spectra.
  if (text && !write_failed && text_file_flush(job.pOutputText) != 0) write_failed = true;
  if (write_failed) {
    report_write_failure(job, job.szOutputTextPath);
    job.bTextWriteFailed = 1;
    text_count = 0;  // nothing of this input stays in the output
    last_output_id = 0;
    stopped = true;
  }
  // A read error is no end of the input.
  if (!stopped && job.pInputFile && job.pInputFile->error) {
    char msg[platform::kMaxPath + 128];
    std::snprintf(msg, sizeof msg, "Could not read input file%s\"%s\": %s", g_szMessageSeparator, job.szInputPath,
                  std::strerror(job.pInputFile->error_number ? job.pInputFile->error_number : EIO));
    show_error(msg);
    stopped = true;
  }
  // Every stop (cancel, a refused spectrum count, a write error) is logged.
  if (stopped) log_printf("Conversion of %s terminated.\n", job.szInputPath);
  const bool nothing_read = !stopped && records_read == 0;
  if (nothing_read) report_no_spectrum_read(job);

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
  if (stopped) return -4;
  if (nothing_read) return kNoSpectrumRead;
  return result;
}
