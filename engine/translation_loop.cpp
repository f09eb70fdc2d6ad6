#include "engine/translation_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/application.h"
#include "engine/conversion_settings.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/progress_sink.h"
#include "core/spec_extra.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hp_translation.h"
#include "engine/library_output.h"
#include "engine/merge_state.h"
#include "engine/per_spectrum.h"
#include "engine/subset.h"
#include "formats/aux_sdfile.h"
#include "formats/record_writers.h"
#include "formats/text_encoding.h"
#include "structures/structure_files.h"
#include "userlib/edit_log.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/input_library.h"
#include "userlib/library_record.h"
#include "userlib/library_writer.h"
#include "userlib/undo_journal.h"

namespace {

constexpr int kMaxTurns = 100000000;
// The highest output ID a JCAMP-DX input may give a library spectrum.
constexpr int32_t kMaxJcampLibraryId = 1048559;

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
  return (p == 0 && key == 0) || is_placeholder_code(p) || is_placeholder_key(key);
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
  else if (job.pInputLibrary && job.pInputLibrary->record_count < 1)
    why = "the library holds no spectrum";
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

// Lists the CAS numbers of a subset that no spectrum written to the library
// carried. A range wider than this many keys is counted, not listed key by key.
constexpr int64_t kMaxListedRange = 1000000;
void report_cas_keys_not_found(const SubsetSpec& spec, const std::unordered_set<uint32_t>& found) {
  std::vector<uint32_t> missing;
  long total = 0, unlisted = 0;
  auto visit = [&](uint32_t key) {
    ++total;
    if (!found.count(key)) missing.push_back(key);
  };
  if (spec.nIndexFile >= 0) {
    uint32_t key = 0;
    for (int first = 1; next_subset_key(&spec, first, &key); first = 0) visit(key);
  } else {
    const std::vector<int64_t>& r = spec.pnRanges;
    for (size_t i = 0; i < r.size(); ++i) {
      if (i + 1 < r.size() && r[i + 1] < 0) {
        const int64_t from = r[i], to = -r[i + 1];
        ++i;
        if (to - from + 1 > kMaxListedRange) {
          long in_range = 0;
          for (uint32_t cas : found) in_range += cas >= from && cas <= to;
          total += static_cast<long>(to - from + 1);
          unlisted += static_cast<long>(to - from + 1) - in_range;
          continue;
        }
        for (int64_t k = from; k <= to; ++k) visit(static_cast<uint32_t>(k));
      } else {
        visit(static_cast<uint32_t>(r[i]));
      }
    }
  }
  const long not_found = static_cast<long>(missing.size()) + unlisted;
  log_message(6, "Not Found Subset Key(s) (CAS r.n.):\n");
  for (uint32_t key : missing) log_printf("    %lu\n", static_cast<unsigned long>(key));
  log_message(6, "Total Not Found Subset Key%s (CAS r.n.): %ld out of %ld\n", not_found > 1 ? "s" : "", not_found,
              total);
}

}  // namespace

// What the damage of a user-library input cost besides its unreadable
// records (already reported one by one): a walk of its index that stopped at
// a damaged page, and side files that could not be used. Each loss is
// logged at level 0 and added to *losses.
void report_library_damage(const userlib::InputLibrary& lib, const ConversionJob& job, const SpectrumIds& ids,
                           bool walked_to_end, int32_t* losses) {
  // A walk that ended without an error but met fewer keys than the index or
  // the data file holds (a page whose count was damaged) lost the rest.
  const int32_t records = ctree_count_entries(userlib::kInFileUserDbu);
  const int32_t held = std::max(lib.by_precursor_order ? 0 : records, lib.record_count);
  if (lib.walk_error == 0 && walked_to_end && lib.keys_walked < held) {
    log_message(0,
                "ERROR: The input library \"%s\" is damaged: it holds %ld spectra (USER.DBU %ld, %s %ld keys) but its "
                "index led to %ld; the others are not converted\n",
                job.szInputPath, static_cast<long>(held), static_cast<long>(records),
                lib.by_precursor_order ? "precmz.inu" : "USER.INU", static_cast<long>(lib.record_count),
                static_cast<long>(lib.keys_walked));
    *losses += held - lib.keys_walked;
  }
  if (lib.walk_error != 0) {
    const int32_t left = lib.record_count > lib.keys_walked ? lib.record_count - lib.keys_walked : 0;
    log_message(0,
                "ERROR: The index \"%s\" of the input library \"%s\" is damaged (store error %d): the walk of its keys "
                "stopped after %ld of %ld; the spectra after ID %lu are not converted\n",
                lib.by_precursor_order ? "precmz.inu" : "USER.INU", job.szInputPath, lib.walk_error,
                static_cast<long>(lib.keys_walked), static_cast<long>(lib.record_count),
                static_cast<unsigned long>(ids.nInputId));
    *losses += left > 0 ? left : 1;
  }
  *losses += lib.unusable_files;
}

namespace {

// What one step of a spectrum's turn leaves the loop to do.
enum class Turn {
  go_on,         // on to the spectrum's next step (after the last: the next spectrum)
  skipped,       // the spectrum is not written (left out, rejected, unreadable): the next one
  input_ended,   // the input ended, or a library limit ended this output part
  stopped,       // the input stops before its end (cancel, an error, a limit)
  write_failed,  // the text output could not be written: the input stops
};

// One input's way through the loop: what the outputs are, the reader and its
// record, and what was read and written. translate_spectra runs its steps.
class InputRun {
 public:
  explicit InputRun(ConversionJob& job);
  ~InputRun() { std::free(annotated_); }
  InputRun(const InputRun&) = delete;
  InputRun& operator=(const InputRun&) = delete;

  // The input refused before any output is made: -1 or kNoSpectrumRead, else 0.
  int refuse_input();
  // Opens the library, its structure files and edit logs, sets up the reader
  // and the ID map: 0, or the input's result (-1, -4).
  int open_outputs();
  // The spectra one by one, each through read_one, write_text and
  // store_in_library.
  void run_spectra();
  // The end of the input: its edit logs merged, the summary lines, the
  // library closed for the next source or finished. The input's result.
  int finish_input();

 private:
  void set_up_reader();
  void release_input();
  bool report_input_end();
  int close_library();
  Turn read_one();
  Turn read_record();
  Turn read_hp_spectrum();
  Turn check_limits();
  Turn write_text();
  Turn store_in_library();
  void count_spectrum();
  void enter_in_id_map();
  void cut_part();
  void take_back_structure();
  int64_t progress_position() const;

  ConversionJob& job;
  // The run's merge state (the job's, else one of this input alone) and the
  // totals in it.
  MergeState own_merge;
  MergeState& merge_state;
  RunTotals& totals;
  const bool library;
  const bool text;
  const int source;
  const bool merge;
  const bool resuming;  // a new output part of an input that reached a library limit
  const int four_byte_ids;
  int64_t resume_pos = -1;
  SpectrumIds ids{};
  userlib::InputLibrary* input_library;
  bool user_lib;
  bool hp;
  JobOptionWords words;
  bool read_spectra = false;
  bool jcamp = false;

  // The library's edit logs, and where the writers log their edits.
  TextFile* edit_log = nullptr;
  TextFile* temp_edit_log = nullptr;
  TextFile* library_run_log = nullptr;
  TextFile* text_run_log = nullptr;
  bool input_logged = false;
  // The library's structure files, and where they ended before the spectrum
  // being read: a spectrum that is not stored gives its structure back.
  structures::StructureFiles struct_files;
  bool writes_structure_files = false;
  structures::StructureFilesMark struct_mark;
  bool structure_pending = false;  // marked, and the spectrum not stored yet
  std::unique_ptr<HpSpectrumSource> hp_source;

  // The record the writers take, and the one the edit-log comparison keeps.
  OutputSpectrumHolder out;
  OutputSpectrumHolder out2;
  AccuratePeakText* annotated_ = nullptr;
  SpectrumReadContext ctx;
  uint32_t progress_flags = 0;
  uint32_t watch_flags = 0;
  // Any text type but SDFile and JCAMP-DX writes MSP.
  int text_kind = kTextOutputMsp;

  // The ID map serves only the edit-log merge after a user-library input.
  bool keep_id_map = false;
  IdMap id_map;
  bool id_map_full_logged = false;
  // The CAS numbers written to the library, for the subset keys not found.
  bool list_cas_keys_not_found = false;
  std::unordered_set<uint32_t> cas_found;

  // The user-library walk: the key being read; a resumed part begins with
  // the key whose spectrum the last part took back.
  uint8_t input_key[8] = {};
  bool verify_key = false;
  bool walked_to_end = false;  // the walk of the input library's index met its end

  // The spectrum of this turn.
  int peaks = 0;
  int decimals = 0;  // of an HP/Agilent spectrum's exact peaks
  bool context_open = false;
  bool id_used = false;

  // What was read and written.
  int64_t records_read = 0;  // read (written, left out, or rejected by the reader)
  int32_t text_count = 0;
  int32_t library_count = 0;
  int32_t ms1_count = 0;
  int32_t last_output_id = 0;
  bool stopped = false;
  bool part_cut = false;  // a library limit ended this output part
  bool write_failed = false;
};

InputRun::InputRun(ConversionJob& j)
    : job(j),
      merge_state(j.pMerge ? *j.pMerge : own_merge),
      totals(merge_state.totals),
      library(j.szOutLibDir[0] != '\0'),
      text(j.pOutputText != nullptr),
      source(j.nSourceWord & kSourceNumberMask),
      merge(j.nSourceWord != 0 && !(source == 1 && (j.nSourceWord & kSourceLast))),
      resuming(library && j.llResumePos >= 0 && j.nPartCount > 0),
      four_byte_ids(j.nLibFormat != 0 ? 1 : 0),
      input_library(j.pInputLibrary),
      user_lib(j.nInputType == kInputUserLibrary && j.pInputLibrary),
      hp(j.nInputType == kInputHpLibrary) {
  if (source <= 1) totals = RunTotals();
  if (resuming) totals.nLibraryCount = 0;  // the part is a library of its own
  // The part now resumes; only a new cut sets a resume position again.
  resume_pos = resuming ? job.llResumePos : -1;
  if (resuming) job.llResumePos = -1;
  seed_spectrum_ids(ids, job.nNextOutputId);
  words = build_option_words(job, text, library, user_lib && !input_library->status_open,
                             user_lib && !input_library->ridata_open);
  read_spectra = job.nInputType == kInputText || job.nInputType == kInputSdf || job.nInputType == kInputJcamp ||
                 user_lib;
  jcamp = job.nInputType == kInputJcamp;
}

int InputRun::refuse_input() {
  // Spectra are read from text spectrum files, SDFiles, JCAMP-DX files, user
  // libraries and HP/Agilent folders; eluent data has no spectra to convert
  // and goes straight to the end of the input.
  if (job.nInputType != kInputText && job.nInputType != kInputSdf && job.nInputType != kInputJcamp &&
      job.nInputType != kInputEluent && !hp && !user_lib) {
    show_error("ERROR: cannot read this kind of input");
    return -1;
  }
  // A library whose ID index holds no key is empty, unless its records say
  // otherwise (a damaged index header): then the walk tells.
  if (user_lib && input_library->record_count < 1 && ctree_count_entries(userlib::kInFileUserDbu) < 1) {
    log_printf("Error: Empty or corrupt library\n");
    report_no_spectrum_read(job);
    return kNoSpectrumRead;
  }
  // An HP/Agilent folder whose spectrum count is refused is refused before
  // any output library is made.
  if (hp) {
    hp_source = std::make_unique<HpSpectrumSource>(job, words);
    if (!hp_source->check_count()) return -1;
  }
  return 0;
}

int InputRun::open_outputs() {
  // The output library: created for the first source and for a new output
  // part, reopened for a later source of a merge. A user-library input gets
  // the edit log of what the conversion changes: the run's blocks go to the
  // temporary log and are merged into logfile.txt after the input.
  // An input that carries its own edit log (a user library's logfile.txt,
  // a text input's NAME.logfile.txt) has it carried over the same way.
  input_logged = user_lib || job.pInputEditLog;
  const bool want_edit_logs =
      input_logged && library && !job.bIgnoreStatus && !(words.nFlags[0] & kW0MinimalSet);
  if (library) {
    const int reopen = source > 1 && !resuming ? 1 : 0;
    int opened_logs = 0;
    // The last library's freed memory is given back before this one grows.
    release_memory_of_finished_library();
    if (userlib::open_user_library(job.szOutLibDir, four_byte_ids, reopen, &words,
                                   want_edit_logs ? &edit_log : nullptr, want_edit_logs ? &temp_edit_log : nullptr,
                                   &opened_logs) != 1) {
      userlib::close_user_library(0, &words, &edit_log, &temp_edit_log);
      return -1;
    }
    job.nEditLogFlags = opened_logs;
  }
  // Structure files of the library (USRSTRUC.DB, USRSTPTR.DBU, STRUCCRC.IN$):
  // for SDFile and user-library inputs, and for text and JCAMP-DX inputs
  // with a structure source (a MOL folder of the input, an auxiliary
  // SDFile). A later source of a merge continues them. An HP/Agilent folder
  // writes them from its structure libraries.
  const bool structure_source = job.pAuxKeyDef != nullptr || (job.nInputType == kInputText && job.szInputMolDir[0]);
  writes_structure_files =
      library && (job.nInputType == kInputSdf || job.nInputType == kInputUserLibrary ||
                  ((job.nInputType == kInputText || job.nInputType == kInputJcamp) && structure_source));
  if (writes_structure_files) {
    const int reopen = source > 1 && !resuming ? 1 : 0;
    if (structures::open_output_struct_files(job.szOutLibDir, reopen, &struct_files) != 0) {
      userlib::close_user_library(0, &words, nullptr, nullptr);
      log_printf("Conversion of %s terminated.\n", job.szInputPath);
      return -4;
    }
  }
  // Where the writers log their edits: the library's temporary log, and the
  // text output's (opened by the driver).
  library_run_log = edit_log && temp_edit_log ? temp_edit_log : nullptr;
  text_run_log = text && job.pOutputEditLog && job.pTempEditLog ? job.pTempEditLog : nullptr;
  set_up_reader();
  return 0;
}

// The reader's context, the auxiliary SDFile's index, the ID map, the watch
// over the input stream, and where the walk or the folder begins.
void InputRun::set_up_reader() {
  ctx.pInput = job.pInputFile;
  ctx.nKind = user_lib ? reader_kind(kInputUserLibrary, userlib::kInFileUserDbu)
                       : reader_kind(job.nInputType == kInputSdf ? kInputSdf : kInputText);
  ctx.pInputLibrary = input_library;
  ctx.pSubset = job.pSubset;
  ctx.pIds = &ids;
  ctx.pOut = out.get();
  // Only a stored record has an "as read" side to compare with: the edits of
  // a text input are not logged, its history is carried over.
  ctx.pOut2 = user_lib && (library_run_log || text_run_log) ? out2.get() : nullptr;
  ctx.ppAnnotated = &annotated_;
  ctx.pszInputMolDir = job.szInputMolDir[0] ? job.szInputMolDir : nullptr;
  ctx.pSdfOut = (text && job.nTextType == kTextOutputSdf) ? job.pOutputText : nullptr;
  ctx.pszOutputMolDir = job.szOutputMolDir[0] ? job.szOutputMolDir : nullptr;
  ctx.bMspLinkedByRn = job.bMspLinkedByRn;
  ctx.nTextType = text ? job.nTextType : -1;
  ctx.dBondLength = job.dBondLength;
  ctx.pStructFile = struct_files.structures;
  ctx.pStructPtrFile = struct_files.pointers;
  ctx.words = words;
  ctx.dMzMultiplier = 1.0 + job.dMzMultiplierExcess;
  ctx.dMzAddend = job.dMzAddend;
  ctx.nPeakDecimals = job.nPeakMzDecPlaces;
  ctx.nPrecursorDecimals = job.nPrecurMzDecPlaces;
  ctx.pszSdfFormula = theApp.strSdfFormula.c_str();
  ctx.pszSdfMw = theApp.strSdfMw.c_str();
  progress_flags = static_cast<uint32_t>(source > 0 ? source - 1 : 0) << 8;

  // The auxiliary SDFile: its records are indexed by their link keys, for
  // text and JCAMP-DX inputs and for SDFiles copied with its structures.
  if (AuxKeyDef* aux = job.pAuxKeyDef; aux && aux->pStream) {
    const bool sdf_aux_mode = job.nInputType == kInputSdf && (words.nFlags[0] & kW0CopySdf2Sdf);
    if (job.nInputType == kInputText || job.nInputType == kInputJcamp || sdf_aux_mode) {
      aux->options = sdf_read_options(ctx);
      std::string folder = library ? std::string(job.szOutLibDir)
                           : text  ? platform::folder_of(std::string(job.szOutputTextPath))
                                   : platform::folder_of(std::string(job.szInputPath));
      if (!folder.empty() && folder.back() != '/') folder += '/';
      index_aux_sdfile(aux, folder, progress_flags);
    }
    ctx.pAuxKeyDef = aux;
  }

  // Other inputs than user libraries keep no ID map, so memory does not grow
  // with the spectra.
  keep_id_map = input_logged && (library_run_log || text_run_log);
  list_cas_keys_not_found = library && job.pSubset && job.pSubset->nKind == kSubsetCas && g_nLogLevel > 5 &&
                            g_szLogFile[0] != '\0';
  text_kind = job.nTextType == kTextOutputSdf     ? kTextOutputSdf
              : job.nTextType == kTextOutputJcamp ? kTextOutputJcamp
                                                  : kTextOutputMsp;
  watch_flags = progress_flags;
  if (job.pInputFile) {
    job.pInputFile->watch = watch_input;
    job.pInputFile->watch_arg = &watch_flags;
  }
  // An HP/Agilent folder whose structure libraries cannot be opened reads
  // nothing.
  if (hp && !hp_source->open(library, text)) stopped = true;
  // The journal keeps a user-library key as its bytes read as a big-endian
  // number, plus 1 (a key of zeros is 1).
  if (user_lib && resume_pos > 0) {
    const uint64_t packed = static_cast<uint64_t>(resume_pos) - 1;
    for (int i = input_library->key_length - 1, shift = 0; i >= 0; --i, shift += 8)
      input_key[i] = static_cast<uint8_t>(packed >> shift);
    verify_key = true;
  }
}

void InputRun::run_spectra() {
  if (stopped || (!read_spectra && !hp)) return;
  // Errors echoed for a spectrum name this input beside the spectrum.
  set_echo_input_name(job.szInputPath);
  struct EchoInputEnd {
    ~EchoInputEnd() { set_echo_input_name(nullptr); }
  } echo_input_end;
  for (int turn = 0; turn < kMaxTurns; ++turn) {
    id_used = false;
    Turn t = read_one();
    if (t == Turn::go_on) t = check_limits();
    if (t == Turn::go_on) t = write_text();
    if (t == Turn::go_on) t = store_in_library();
    if (t == Turn::go_on) count_spectrum();
    if (context_open) end_spectrum_context();
    context_open = false;
    if (t == Turn::input_ended) break;
    if (t == Turn::stopped) {
      stopped = true;
      break;
    }
    if (t == Turn::write_failed) {
      write_failed = true;
      break;
    }
    // Progress, and a chance to cancel after every spectrum, written or not.
    if (report_progress(progress_flags, progress_position()) != 0 || g_bCancelRequested) {
      stopped = true;
      break;
    }
  }
}

int64_t InputRun::progress_position() const {
  if (hp) return hp_source->number();
  return job.pInputFile ? text_file_tell(job.pInputFile) : 0;
}

Turn InputRun::read_one() {
  // Fresh output records for this spectrum.
  out.reset();
  if (ctx.pOut2) out2.reset();
  return hp ? read_hp_spectrum() : read_record();
}

Turn InputRun::read_hp_spectrum() {
  if (!hp_source->more()) return Turn::input_ended;
  // The library writer's journal has no input position to keep: the folder
  // has no output parts.
  if (library) userlib::journal_begin_file(-1, nullptr);
  begin_spectrum_context();
  context_open = true;
  switch (hp_source->next(out.get(), &annotated_, ids, &peaks, &decimals)) {
    case HpSpectrumSource::Read::spectrum: return Turn::go_on;
    case HpSpectrumSource::Read::skipped: return Turn::skipped;
    case HpSpectrumSource::Read::stopped: break;
  }
  return Turn::stopped;
}

Turn InputRun::read_record() {
  int64_t input_position = job.pInputFile ? text_file_tell(job.pInputFile) : -1;
  if (user_lib) {
    const int32_t record =
        userlib::next_input_key(*input_library, input_key, verify_key ? userlib::kKeyVerify : userlib::kKeyNext);
    if (record < 0) {
      show_error("ERROR: the input library no longer holds the spectrum where this part was to begin");
      return Turn::stopped;
    }
    verify_key = false;
    if (record == 0) {
      // A resumed part began its walk in the middle.
      walked_to_end = resume_pos <= 0;
      return Turn::input_ended;
    }
    ctx.nRecordPosition = record;
    ctx.nLibraryKeyId = 0;
    if (!input_library->by_precursor_order)
      for (int i = 0; i < input_library->key_length; ++i) ctx.nLibraryKeyId = ctx.nLibraryKeyId << 8 | input_key[i];
    uint64_t packed = 0;
    for (int i = 0; i < input_library->key_length; ++i) packed = packed << 8 | input_key[i];
    input_position = static_cast<int64_t>(packed + 1);
  }
  // Everything the library writer adds for this spectrum is journaled from
  // where the spectrum begins in the input.
  if (library) {
    userlib::journal_begin_file(input_position, job.pInputFile);
    // The spectrum count limit of a library: the next part begins here.
    if (last_output_id > kMaxOutputId - 1) {
      log_message(2, "Write to library: reached %d spectra limit.\n", static_cast<int>(kMaxOutputCount));
      cut_part();
      return Turn::input_ended;
    }
  }
  ++ids.nRecord;
  // The reader's messages wait for the spectrum's context line.
  begin_spectrum_context();
  context_open = true;
  // The structure the reader writes for this spectrum. Whatever ended the
  // turn before without storing its spectrum (a skipped or refused
  // record) has given its structure back.
  ctx.nStructPosOut = 0;
  if (structure_pending) take_back_structure();
  if (writes_structure_files) {
    structures::mark_struct_files(struct_files.structures, struct_files.pointers, &struct_mark);
    structure_pending = true;
  }

  // Read the next spectrum.
  const uint32_t record_before = ids.nRecord;
  const int n = jcamp ? read_jacamp_dx_spec(ctx) : read_sdf_spec(ctx);
  // Records the reader rejected and passed over were read too.
  records_read += ids.nRecord - record_before;
  // A cancel during the read may have cut the record: it is not written.
  if (job.pInputFile && job.pInputFile->stopped) return Turn::stopped;
  if (n >= 0) ++records_read;
  if (n == kEndOfInput) return Turn::input_ended;
  if (n == 0 || n == kRecordRejected) return Turn::skipped;
  if (n < 0) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "Error %d in %s for id=%ld cas=%lu.%sThe rest of the input will be ignored.", -n,
                  jcamp ? "read_jacamp_dx_spec" : "read_sdf_spec", static_cast<long>(ids.nRecord),
                  static_cast<unsigned long>(ids.nCas), g_szMessageSeparator);
    show_error(msg);
    return Turn::stopped;  // the spectra after it are not converted: the input failed
  }
  peaks = n;
  return Turn::go_on;
}

Turn InputRun::check_limits() {
  // Libraries without the large format keep 16-bit IDs: the spectra from
  // here on are left out, and the user is told how to keep them. (An
  // HP/Agilent folder's count was checked before: its subset is stopped
  // after the spectrum.)
  if (!hp && library && job.nLibFormat == 0 && ids.nOutputId > kMaxSmallLibraryId) {
    char msg[384];
    std::snprintf(msg, sizeof msg, "Too large id=%ld cas=%lu.%sThe rest of the input will be ignored.%s%s",
                  static_cast<long>(ids.nRecord), static_cast<unsigned long>(ids.nCas), g_szMessageSeparator,
                  g_szMessageSeparator, kLargeLibraryHint);
    show_error(msg);
    totals.bSpectraLeftOut = true;
    return Turn::stopped;
  }
  // MS1 spectra of an MS/MS run (or of a user library copied with its
  // accurate m/z) without the large-library format.
  const bool accurate_copy = user_lib && job.bKeepAccuratePeakMz && !job.bMsmsSpectra;
  if ((job.bMsmsSpectra || accurate_copy) && !(job.nLibFormat & 1) && is_ms1(*out) &&
      ++ms1_count > static_cast<int64_t>(kMaxSmallLibraryId)) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "Too many ms1 spectra in %s library: %ld.%sConversion cannot be done.",
                  accurate_copy ? "accurate m/z " : "ms/ms", static_cast<long>(ms1_count), g_szMessageSeparator);
    show_error(msg);
    return Turn::stopped;
  }
  // Decimal places of exact peaks (an HP/Agilent reader counts them).
  if (words.nFlags[0] & kW0ExactMzText) {
    const bool has_precursor = out->nPrecMz100 != 0 || out->uPrecMzKey != 0;
    const int places = hp ? decimals : has_precursor ? count_decimals_of_peaks(annotated_) : 0;
    log_message(11, "Peaks have up to %d dec places: Instr=%s ID=%ld\n", places, instrument_name(out->bInstrument),
                static_cast<long>(ids.nOutputId));
  }
  return Turn::go_on;
}

void InputRun::enter_in_id_map() {
  const int32_t input_no = ids.nInputId ? static_cast<int32_t>(ids.nInputId) : static_cast<int32_t>(ids.nRecord);
  // A JCAMP-DX block has no ID of its own: the edit log of its input names
  // it by its number.
  const int32_t logged_input_no = jcamp ? static_cast<int32_t>(ids.nRecord) : input_no;
  if (keep_id_map && add_id_map_entry(id_map, static_cast<int32_t>(out->nRegNo), logged_input_no,
                                      static_cast<int32_t>(ids.nOutputId)) != 0 &&
      !id_map_full_logged) {
    log_message(0, "Insufficient memory for the ID map: later spectra of \"%s\" are not in it\n", job.szInputPath);
    id_map_full_logged = true;
  }
}

Turn InputRun::write_text() {
  if (!text) return Turn::go_on;
  // A record that the structure outputs wrote whole counts as written.
  if (ctx.bRecordWritten) {
    if (job.pOutputText->error) return Turn::write_failed;
    ++text_count;
    id_used = true;
    enter_in_id_map();
    return Turn::go_on;
  }
  // An HP/Agilent spectrum's structure goes before its record.
  if (hp) hp_source->write_mol_files(text_kind, out.get(), static_cast<long>(ids.nOutputId));
  const int32_t input_no = ids.nInputId ? static_cast<int32_t>(ids.nInputId) : static_cast<int32_t>(ids.nRecord);
  const int written = write_text_record(text_kind, job.pOutputText, static_cast<int32_t>(ids.nOutputId), input_no,
                                        peaks, g_pnPeakMz, g_pnPeakAbund, out.get(),
                                        text_run_log ? ctx.pOut2 : nullptr, text_run_log, job.pszInputName, annotated_,
                                        &words);
  // An HP/Agilent spectrum whose record is not written stops the input.
  if (hp && written != 1) {
    hp_source->report_text_refused();
    return job.pOutputText->error ? Turn::write_failed : Turn::stopped;
  }
  // The first failed write stops the input.
  if (job.pOutputText->error) return Turn::write_failed;
  if (written == 1) {
    ++text_count;
    id_used = true;
    enter_in_id_map();
  }
  return Turn::go_on;
}

Turn InputRun::store_in_library() {
  if (!library) return Turn::go_on;
  if (ids.nOutputId > static_cast<uint32_t>(jcamp ? kMaxJcampLibraryId : kMaxOutputId)) {
    show_error("Write to library error: Too many spectra.");
    userlib::journal_rollback();
    return Turn::stopped;
  }
  // An HP/Agilent spectrum's structure is stored with it; the reader of any
  // other input stored it already.
  const int32_t structure =
      hp ? hp_source->store_structure(out.get(), static_cast<long>(ids.nOutputId)) : ctx.nStructPosOut;
  const int stored = userlib::add_spectrum_to_library(ids.nOutputId, peaks, g_pnPeakMz, g_pnPeakAbund, out.get(),
                                                      library_run_log ? ctx.pOut2 : nullptr, library_run_log,
                                                      annotated_, four_byte_ids, structure, words);
  if (stored == userlib::kLibraryLimitCode && !hp) {
    // A file of the library reached the size limit: the spectrum goes into
    // the next part.
    log_message(2, "%s\n", "Write to library: reached 2GB limit.");
    cut_part();
    if (id_used) ++ids.nCount;
    return Turn::input_ended;
  }
  // A refused spectrum is taken back whole, with its structure.
  if (stored != userlib::kAddStored && hp) {
    userlib::journal_rollback();
    hp_source->take_back_structure();
    show_error("Write to library error.  Input stopped.");
    return Turn::stopped;
  }
  if (stored != userlib::kAddStored) {
    job.llResumePos = -1;
    job.nPartCount = 0;
    show_error("Write to library error. Input stopped.");
    userlib::journal_rollback();
    take_back_structure();
    return Turn::stopped;
  }
  ++library_count;
  structure_pending = false;  // the spectrum keeps its structure
  if (list_cas_keys_not_found) cas_found.insert(out->nCas);
  if (!id_used) enter_in_id_map();
  id_used = true;
  if (job.nLibFormat == 0 && ids.nOutputId > kMaxSmallLibraryId) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "Too large ID: %ld.%sConversion cannot be done.%s%s",
                  static_cast<long>(ids.nOutputId), g_szMessageSeparator, g_szMessageSeparator, kLargeLibraryHint);
    show_error(msg);
    count_spectrum();
    return Turn::stopped;
  }
  return Turn::go_on;
}

void InputRun::count_spectrum() {
  if (!id_used) return;
  ++ids.nCount;
  last_output_id = static_cast<int32_t>(ids.nOutputId);
}

// At a library limit the spectrum is taken back and the next part resumes
// the input where it began.
void InputRun::cut_part() {
  job.llResumePos = userlib::journal_get_saved_pos();
  userlib::journal_rollback();
  take_back_structure();
  ++job.nPartCount;
  part_cut = true;
}

void InputRun::take_back_structure() {
  structure_pending = false;
  if (writes_structure_files &&
      structures::take_back_struct_files(struct_files.structures, struct_files.pointers, struct_mark) != 0)
    log_message(0, "Could not take back the structure of a spectrum not stored in \"%s\"\n", job.szOutLibDir);
}

int InputRun::finish_input() {
  release_input();
  const bool nothing_read = report_input_end();
  if (const int failed = close_library(); failed != 0) return failed;
  if (stopped) return -4;
  if (nothing_read) return kNoSpectrumRead;
  return 0;
}

// What the input held open: the source, the edit logs (merged into the
// outputs' logs), the ID map, a structure not stored, the journal's stream
// and the watch over it.
void InputRun::release_input() {
  if (hp) {
    hp_source->close();
    // The folder's loop reports its own empty or damaged entries; a folder
    // whose every spectrum it read was damaged is an input that failed (an
    // ID subset that left out every spectrum is not).
    records_read = hp_source->visited > 0 ? hp_source->visited : 1;
    ctx.nUnreadable = hp_source->visited > 0 ? static_cast<int32_t>(hp_source->unreadable) : 0;
    if (text && job.pOutputText->error) write_failed = true;
  }
  std::free(annotated_);
  annotated_ = nullptr;
  if (user_lib) report_library_damage(*input_library, job, ids, walked_to_end, &ctx.nDamageLosses);
  totals.nDamageLosses += ctx.nDamageLosses;
  // The input's edit history and this run's edits into the library's log.
  const std::string origin = user_lib ? input_library->name : std::string(job.pszInputName ? job.pszInputName : "");
  if (keep_id_map && library_run_log && id_map.nCount > 0)
    userlib::merge_edit_logs(job.pInputEditLog, edit_log, temp_edit_log, id_map.pEntries, id_map.nCount,
                             origin.c_str());
  if (keep_id_map && text_run_log && id_map.nCount > 0) {
    // The merge marks the entries whose origin line it wrote: clear them
    // for the text output's own log.
    for (int32_t i = 0; i < id_map.nCount; ++i) id_map.pEntries[i].nReserved = 0;
    userlib::merge_edit_logs(job.pInputEditLog, job.pOutputEditLog, job.pTempEditLog, id_map.pEntries,
                             id_map.nCount, origin.c_str());
  }
  if (edit_log) text_file_close(edit_log);
  if (temp_edit_log) text_file_close(temp_edit_log);
  edit_log = temp_edit_log = nullptr;
  free_id_map(id_map);
  // The structure of a spectrum read but not stored goes.
  if (structure_pending) take_back_structure();
  // The journal forgets the input stream, which the driver closes next.
  if (library) userlib::journal_begin_file(-1, nullptr);
  if (job.pInputFile) {
    job.pInputFile->watch = nullptr;
    job.pInputFile->watch_arg = nullptr;
  }
}

// The input's outcome: a failed write or read, a stop, nothing read, the
// run's totals and the summary lines of the text output. True when nothing
// could be read from the input.
bool InputRun::report_input_end() {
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
  // Nothing read: no record at all, or every record damaged (a library or
  // SDFile whose records all fail to decode is a failed input too).
  const bool nothing_read = !stopped && (records_read == 0 || ctx.nUnreadable >= records_read);
  if (nothing_read) report_no_spectrum_read(job);

  // End of the input.
  if (list_cas_keys_not_found) report_cas_keys_not_found(*job.pSubset, cas_found);
  if (last_output_id > totals.nMaxOutputId) totals.nMaxOutputId = last_output_id;
  if (job.nNextOutputId > 0 && (job.nFirstIdFlag || job.nSourceWord != 0))
    job.nNextOutputId = part_cut ? 1 : last_output_id > 0 ? last_output_id + 1 : job.nNextOutputId;
  totals.nTextCount += text_count;
  totals.nLibraryCount += library_count;
  if (text_count == 0 && library_count == 0) {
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
                 static_cast<long>(totals.nTextCount), spectr_suffix(totals.nTextCount));
  }
  return nothing_read;
}

// The structure files and the library: kept for the next source of a merge,
// dropped after a stop, or finished (-4 when that failed).
int InputRun::close_library() {
  // The structure files are closed with the input (a merge going on with
  // this library keeps the checksum index for its next source).
  const bool last_source = !merge || (job.nSourceWord & kSourceLast);
  const bool merge_goes_on = library && merge && !last_source && !part_cut && !stopped;
  structures::close_output_struct_files(&struct_files, merge_goes_on);
  if (library && !merge_goes_on) structures::remove_kept_checksum_index(job.szOutLibDir);
  if (library) {
    const std::string folder = job.szOutLibName;
    const long total = totals.nLibraryCount;
    if (merge) {
      log_printf("%s %ld spectr%s from \"%s\" to the library \"%s\"; total %ld spectr%s.\n",
                 source <= 1 ? "Copied" : "Added", static_cast<long>(library_count), spectr_suffix(library_count),
                 job.szInputPath, folder.c_str(), total, spectr_suffix(total));
    }
    if (merge_goes_on) {
      // The next source of the merge goes on with this library.
      if (userlib::close_user_library(userlib::kCloseKeepNameSortTemps, &words, nullptr, nullptr) != 1) {
        merge_state.library.continues = false;
        log_printf("Conversion of %s terminated.\n", job.szInputPath);
        return -4;
      }
      merge_state.library = LibraryContinuation{true, words, four_byte_ids};
    } else if (stopped) {
      // An input that stopped before its end leaves no library: closed as it
      // is, not indexed, and dropped by the driver.
      userlib::close_user_library(0, &words, nullptr, nullptr);
      merge_state.library.continues = false;
    } else {
      // The library is complete: its name-sort indexes, the final indexing.
      // A library that could not be finished is not put in place: no line
      // says that the spectra went into it.
      merge_state.library.continues = false;
      if (finish_library(job.szOutLibDir, words, merge ? total : library_count) != 0) {
        log_printf("Conversion of %s terminated.\n", job.szInputPath);
        return -4;
      }
      job.bLibraryWhole = 1;
      if (merge)
        log_printf("Converted %ld spectr%s from %ld sources into library \"%s\"\n", total, spectr_suffix(total),
                   static_cast<long>(source), folder.c_str());
      else
        log_printf("Converted %ld spectr%s from \"%s\" into library \"%s\"\n", static_cast<long>(library_count),
                   spectr_suffix(library_count), job.szInputPath, folder.c_str());
    }
  }
  return 0;
}

}  // namespace

int translate_spectra(ConversionJob& job) {
  InputRun run(job);
  if (const int refused = run.refuse_input(); refused != 0) return refused;
  if (const int failed = run.open_outputs(); failed != 0) return failed;
  run.run_spectra();
  return run.finish_input();
}
