#include "engine/conversion_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/conversion_job.h"
#include "engine/library_output.h"
#include "engine/option_table.h"
#include "engine/peplib_prestep.h"
#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "engine/per_spectrum.h"
#include "engine/program_folders.h"
#include "engine/subset.h"
#include "core/text_file.h"
#include "engine/translation_loop.h"
#include "core/zlib_binding.h"
#include "formats/aux_sdfile.h"
#include "formats/char_translation.h"
#include "formats/hp_library.h"
#include "formats/record_writers.h"
#include "formats/text_encoding.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "userlib/file_set.h"
#include "userlib/input_library.h"

namespace {

std::string strip_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The path with its extension replaced (or extended) by `ext`.
std::string with_extension(const std::string& path, const char* ext) {
  const std::string_view name = platform::file_name_of(path);
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string_view::npos ? path.size() : path.size() - name.size() + dot;
  return path.substr(0, cut) + ext;
}

// The same file: by device and inode where both exist, else by the
// normalised absolute paths (never a case-insensitive compare).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  const std::optional<std::string> fa = platform::full_path(a), fb = platform::full_path(b);
  return fa && fb && *fa == *fb;
}

void copy_settings(ConversionJob& j, const ConversionSettings& s) {
  copy_settings_options(s, j);
  j.nLibFormat = s.nLibFormat;
  j.nExactMzFlags = s.nExactMzFlags;
  j.bNewIds = s.bNewIds;
  j.bKeepHpAbund = static_cast<uint8_t>(s.bKeepHpAbund != 0);
  j.nInputType = s.nInputType;
  j.nTextType = s.nTextType;
  j.nMolLinkKind = s.nTextType == kTextOutputMsp ? s.nMolLinkKind : 0;
  j.nFirstIdFlag = s.bKeepIds ? 0 : s.bRenumberFromFirstId;
  j.nNextOutputId = s.bKeepIds ? 0 : (s.nFirstOutputId < 2 ? 1 : s.nFirstOutputId);
  j.nSourceWord = s.nSourceWord;
  j.nSources = s.nSources;
  j.pszInputName = s.pszInputName;
  j.dBondLength = s.dBondLength;
  j.dMzMultiplierExcess = s.dMzMultiplierExcess;
  j.dMzAddend = s.dMzAddend;
  j.nAuxIndexFile = -1;
}

// A run that another input of the same merge follows keeps the output open.
bool merge_goes_on(const ConversionSettings& s, int rc) {
  return s.nSourceWord != 0 && !(s.nSourceWord & kSourceLast) && !g_bCancelRequested &&
         (rc >= 0 || rc == kNoSpectrumRead);
}

// Everything one call opened, released on every path.
struct DriverResources {
  ConversionJob job{};
  AuxKeyDef aux;  // the link keys and the auxiliary SDFile of this input
  HpLibrary hp_library;
  userlib::InputLibrary input_library;
  SubsetSpec subset;
  bool subset_open = false;
  std::string subset_index;
  std::string library_folder;      // the folder this call writes the library in, without its final "/"
  bool library_installed = false;  // the library took its own folder's name
  std::string input_moved_from;    // a library input converted into its own folder moved aside from here
  std::string temp_text_log;       // the temporary edit log beside the text output
  bool text_open = false;          // this call writes the run's text output
  long long text_size_before = 0;  // its size before this input
  int rc = -1;                     // the call's result
  const ConversionSettings* settings = nullptr;
  MergeState* merge = nullptr;  // the run's text output and merge library

  ~DriverResources() { release(); }
  void release() {
    // The JCAMP-DX reader keeps the labels of the input's last block.
    if (job.nInputType == kInputJcamp) {
      SpectrumReadContext release_ctx;
      read_jacamp_dx_spec(release_ctx);
    }
    if (job.pInputFile) text_file_close(job.pInputFile);
    job.pInputFile = nullptr;
    close_work_files();
    if (job.pHpLibrary) close_hp_library(job.pHpLibrary);
    job.pHpLibrary = nullptr;
    if (job.pInputLibrary) userlib::close_input_library(job.pInputLibrary);
    job.pInputLibrary = nullptr;
    if (job.pInputEditLog) std::fclose(job.pInputEditLog);
    job.pInputEditLog = nullptr;
    close_text_logs();
    finish_text();
    // A library that is not put in place (a failed input, or one that
    // stopped before its end) is dropped: the old one stays. Only the next
    // source of a merge goes on with it.
    if (!library_folder.empty() && !(merge && merge->library.continues)) {
      discard_library_output();
      // A library input that moved aside for its own conversion gets its
      // name back.
      if (!library_installed && !input_moved_from.empty() &&
          platform::file_kind(input_moved_from) == platform::FileKind::missing &&
          platform::rename_no_replace(strip_slash(job.szInputPath), input_moved_from))
        show_error(join_quoted("Input directory renamed back to", input_moved_from).c_str());
    }
    free_peak_work_arrays();
    g_nMaxPeakCount = 0;
  }

  // The run's work files, which may lie in the library's folder: the
  // auxiliary SDFile with its key index, the subset with its key index.
  void close_work_files() {
    close_aux_sdfile(&aux);
    job.pAuxKeyDef = nullptr;
    if (subset_open) close_subset(&subset, subset_index);
    subset_open = false;
  }

  // The edit logs beside the text output; the temporary one is removed.
  void close_text_logs() {
    if (job.pOutputEditLog) text_file_close(job.pOutputEditLog);
    if (job.pTempEditLog) text_file_close(job.pTempEditLog);
    job.pOutputEditLog = job.pTempEditLog = nullptr;
    if (!temp_text_log.empty()) std::remove(temp_text_log.c_str());
    temp_text_log.clear();
  }

  // Closes this call's text file and, unless a later input of the merge
  // goes on writing it, gives the output its final name. Returns rc.
  int finish_text() {
    close_text_output();
    if (text_open && !(settings && merge_goes_on(*settings, rc)) && !finish_text_output(*merge) && rc >= 0) rc = -1;
    text_open = false;
    return rc;
  }

  // Closes the text file of this call; a write that fails only now counts
  // like any other failed write, and whatever this input wrote is taken out
  // again.
  void close_text_output() {
    if (!job.pOutputText) return;
    TextFile* f = job.pOutputText;
    job.pOutputText = nullptr;
    const bool failed_before = job.bTextWriteFailed != 0;
    int err = text_file_flush(f) != 0 ? f->error_number : 0;
    if (text_file_close(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err != 0 && !failed_before) {
      char msg[2 * platform::kMaxPath + 128];
      std::snprintf(msg, sizeof msg, "Could not write output text file%s\"%s\": %s", g_szMessageSeparator,
                    job.szOutputTextPath, std::strerror(err));
      show_error(msg);
      job.bTextWriteFailed = 1;
      if (rc >= 0 || rc == kNoSpectrumRead) rc = -4;
    }
    if (!job.bTextWriteFailed) return;
    // The file as it was before this input: no cut record stays in it.
    platform::NewOutputFile& text = merge->text;
    if (text.active() && text.truncate_to(text_size_before)) {
      if (text_size_before > 0)
        log_printf("The output text file \"%s\" keeps the spectra converted before \"%s\".\n",
                   job.szOutputTextPath, job.szInputPath);
      else
        log_printf("Nothing of \"%s\" is written to the output text file \"%s\".\n", job.szInputPath,
                   job.szOutputTextPath);
    } else if (text.active()) {
      // What cannot be cut back is not kept at all.
      text.discard();
      log_printf("The output text file \"%s\" is not written.\n", job.szOutputTextPath);
    }
  }
};

// Opens the run's text output for this input: a new temporary file for the
// first input (after the overwrite question about the final name), the same
// file again for a later input of a merge. False when there is none to write.
bool open_text_output(DriverResources& r, const std::string& final_path, bool first_source) {
  ConversionJob& job = r.job;
  platform::NewOutputFile& text = r.merge->text;
  copy_bounded(job.szOutputTextPath, sizeof job.szOutputTextPath, final_path);
  const bool continuing = !first_source && text.active() && text.final_path() == final_path;
  if (!continuing) {
    finish_text_output(*r.merge);  // an output of an earlier input that is still open
    const platform::FileKind kind = platform::file_kind(final_path);
    if (kind == platform::FileKind::folder) {
      show_error((join_quoted("Could not create output text file", final_path) + ": a folder of that name is in the way").c_str());
      return false;
    }
    if (first_source && kind == platform::FileKind::file &&
        ask_yes_no(join_quoted("Output file", final_path, "already exist. Overwrite?").c_str()) == 0) {
      show_error(join_quoted("Could not create output text file", final_path).c_str());
      return false;
    }
    const platform::LockResult lock = text.begin(final_path);
    if (lock == platform::LockResult::busy) {
      show_error(join_quoted("Output file", final_path, "is being written by another run; this input is not converted").c_str());
      return false;
    }
    if (lock != platform::LockResult::locked) {
      show_error((join_quoted("Could not create output text file", final_path) + ": " + std::strerror(text.error()))
                     .c_str());
      return false;
    }
  }
  job.pOutputText = text_file_open(text.temp_path().c_str(), continuing ? "r+" : "w");
  if (!job.pOutputText) {
    show_error((join_quoted("Could not create output text file", final_path) + ": " + std::strerror(errno)).c_str());
    if (!continuing) text.discard();
    return false;
  }
  if (continuing) text_file_seek(job.pOutputText, 0, SEEK_END);
  r.text_size_before = continuing ? text.size() : 0;
  r.text_open = true;
  return true;
}

// A path kept in `*path` (allocated) that lay inside `from` is moved to
// the same place inside `to`.
void relocate_under(char** path, const std::string& from, const std::string& to) {
  if (!*path) return;
  const std::string old = *path;
  const std::string prefix = from + "/";
  if (old.compare(0, prefix.size(), prefix) != 0) return;
  const std::string moved = to + "/" + old.substr(prefix.size());
  char* copy = static_cast<char*>(std::malloc(moved.size() + 1));
  if (!copy) return;
  std::memcpy(copy, moved.c_str(), moved.size() + 1);
  std::free(*path);
  *path = copy;
}

// The auxiliary SDFile of an input with link keys: "StructSource=" when
// it is given and readable, else the input's name with ".SDF" (any letter
// case) in place of its extension. Without one the keys link nothing.
void open_aux_sdfile(DriverResources& r, const std::string& input, const ConversionSettings& s) {
  std::string path;
  if (s.pszAuxSdfPath && platform::file_kind(s.pszAuxSdfPath) == platform::FileKind::file &&
      platform::can_read_file(s.pszAuxSdfPath)) {
    path = s.pszAuxSdfPath;
  } else {
    path = with_extension(input, ".SDF");
    if (platform::file_kind(path) != platform::FileKind::file) {
      const std::string folder = platform::folder_of(path);
      if (auto found = platform::find_name_nocase(folder.empty() ? "." : folder, platform::file_name_of(path)))
        path = *found;
    }
  }
  AuxKeyDef& aux = r.aux;
  if (platform::file_kind(path) != platform::FileKind::file || !(aux.pStream = text_file_open(path.c_str(), "r"))) {
    log_message(1, "Auxiliary SDFile \"%s\" cannot be opened; structures are not linked by \"%s\"\n",
                ascii::shown_value(path).c_str(), s.szInputKey);
    return;
  }
  decide_text_encoding(aux.pStream, true);
  copy_bounded(aux.szInputKey, sizeof aux.szInputKey, s.szInputKey);
  copy_bounded(aux.szAuxKey, sizeof aux.szAuxKey, s.szAuxKey);
  aux.strPath = path;
  r.job.pAuxKeyDef = &aux;
}

}  // namespace

int rename_input_folder(ConversionJob& job) {
  std::string folder = strip_slash(platform::to_slashes(job.szInputPath));
  const std::string_view name = platform::file_name_of(folder);
  const size_t dot = name.rfind('.');
  const std::string stem = folder.substr(0, folder.size() - name.size() + (dot == std::string_view::npos ? name.size() : dot));
  for (int n = 1; n <= 998; ++n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", n);
    const std::string target = stem + ext;
    if (target.size() + 1 > platform::kMaxPath) return 0;
    if (platform::file_kind(target) != platform::FileKind::missing) continue;
    if (std::rename(folder.c_str(), target.c_str()) != 0) return 0;
    copy_bounded(job.szInputPath, sizeof job.szInputPath, target + "/");
    return 1;
  }
  return 0;
}

int run_conversion(ProgressSink*, const char* input_in, const char* library_folder, const char* base_folder,
                   const char* text_file, ConversionSettings& settings, MergeState& merge) {
  DriverResources r;
  ConversionJob& job = r.job;
  // The job.
  copy_settings(job, settings);
  r.merge = &merge;
  job.pMerge = &merge;
  const bool use_subset = settings.bUseSubset && settings.nSubsetKind > 0;
  const int source_number = settings.nSourceWord & kSourceNumberMask;
  const bool first_source = settings.nSourceWord == 0 || source_number == 1;
  bool library = library_folder && *library_folder;
  bool text = text_file && *text_file;
  const std::string input = strip_slash(input_in ? input_in : "");
  copy_bounded(job.szInputPath, sizeof job.szInputPath, input);

  // A folder is read only as an HP/Agilent library or a user library; any
  // other folder is no input, whatever its name.
  if (job.nInputType != kInputHpLibrary && job.nInputType != kInputUserLibrary &&
      platform::file_kind(input) == platform::FileKind::folder) {
    show_error(join_quoted("Input", input,
                     "is a folder that holds neither an HP/Agilent library (NAME.L with FULL.D) nor a VORN MS "
                     "user library (USER.INU and USER.DBU); it is not converted")
                   .c_str());
    return -1;
  }

  // The input, by its type.
  switch (job.nInputType) {
    case kInputHpLibrary:
      if (!open_hp_library(&r.hp_library, input.c_str())) {
        show_error(join_quoted("Could not find HP library", input).c_str());
        return -1;
      }
      job.pHpLibrary = &r.hp_library;
      break;
    case kInputText:
    case kInputSdf:
    case kInputJcamp: {
      if (text && same_file(input, text_file)) {
        show_error(join_quoted("Cannot convert file", input, "in-place").c_str());
        return -1;
      }
      // An input that is gone (or was never there) cannot be opened.
      if (platform::file_kind(input) != platform::FileKind::file ||
          !(job.pInputFile = text_file_open(input.c_str(), "r"))) {
        show_error(join_quoted("Could not open input file", input).c_str());
        return -1;
      }
      // The encoding is decided (and logged) before the first spectrum, so
      // its line stands with the run's header, not among a spectrum's lines.
      decide_text_encoding(job.pInputFile);
      if (!job.bIgnoreStatus) {
        const std::string log_path = input + ".logfile.txt";
        if (platform::file_kind(log_path) == platform::FileKind::file) {
          job.pInputEditLog = std::fopen(log_path.c_str(), "rb");
          if (!job.pInputEditLog)
            show_error(join_quoted("Could not open logfile", log_path).c_str());
          else
            job.bInputEditLogOpen = 1;
        }
      }
      if (job.nInputType == kInputText || (job.nInputType == kInputSdf && settings.szInputKey[0] == '\0')) {
        const std::string mol = with_extension(input, ".MOL");
        if (platform::file_kind(mol) == platform::FileKind::folder)
          copy_bounded(job.szInputMolDir, sizeof job.szInputMolDir, mol + "/");
      }
      if (settings.szInputKey[0] && settings.szAuxKey[0]) open_aux_sdfile(r, input, settings);
      break;
    }
    case kInputUserLibrary: {
      // Converted into itself: the input folder moves aside first.
      bool renamed = false;
      if (library && same_file(input, strip_slash(platform::to_slashes(library_folder)))) {
        if (!rename_input_folder(job)) {
          show_error(join_quoted("Could not rename input folder", input).c_str());
          return -1;
        }
        renamed = true;
        r.input_moved_from = input;
      }
      userlib::InputLibraryOptions options;
      options.ridata = !job.bIgnoreRiData;
      options.status = !job.bIgnoreStatus;
      // A library copied unchanged is read in precursor order when it has
      // that index.
      options.precursor_order = !job.bMwFromFormula && !job.bKeepIds && settings.nSourceWord == 0 &&
                                job.nLibFormat != 0 && library && (job.nExactMzFlags & 0x01) && job.bKeepZeroAbund &&
                                settings.bIgnoreExtraData && settings.bMsmsLimits;
      if (!userlib::open_input_library(job.szInputPath, options, &r.input_library)) {
        show_error(join_quoted("Could not open input library", job.szInputPath).c_str());
        return -1;
      }
      job.pInputLibrary = &r.input_library;
      job.bByPrecursorOrder = r.input_library.by_precursor_order;
      // The driver owns the input edit log from here.
      job.pInputEditLog = r.input_library.edit_log;
      r.input_library.edit_log = nullptr;
      job.bInputEditLogOpen = job.pInputEditLog != nullptr;
      if (renamed) show_error(join_quoted("Input directory renamed to", job.szInputPath).c_str());
      if (job.bByPrecursorOrder) log_printf("Rearranging spectra in order of precursor m/z\n");
      break;
    }
    case kInputEluent:
      job.pInputFile = text_file_open(input.c_str(), "r");
      if (!job.pInputFile) {
        show_error("Could not open input file");
        return -1;
      }
      break;
    default:
      show_error(join_quoted("Cannot read this kind of input:", input).c_str());
      return -1;
  }

  // The peptide pre-step makes a peptide library: it needs a library output,
  // whose folder takes its work files. Without one (a text output only) the
  // input is converted as it is, with the message.
  const bool peplib_prestep = peplib_prestep_wanted(settings, library, use_subset);
  if (settings.bMsp2PepLib == 1 && !peplib_prestep)
    show_error("Command line option /msp2peplib is not compatible with other options.");

  // The library folder: a new library (the first source of the run, or a
  // new output part) asks before it replaces an existing folder; it is built
  // beside that folder, locked against other runs until the library is done.
  const bool resuming = library && settings.llResumePos >= 0 && settings.nPartCount > 0;
  if (library) {
    const std::string folder = strip_slash(platform::to_slashes(library_folder));
    switch (prepare_library_folder(folder, first_source || resuming, text)) {
      case LibraryFolderResult::ready:
        r.library_folder = library_build_folder();
        copy_bounded(job.szOutLibDir, sizeof job.szOutLibDir, r.library_folder + "/");
        copy_bounded(job.szOutLibName, sizeof job.szOutLibName, folder);
        job.llResumePos = settings.llResumePos;
        job.nPartCount = settings.nPartCount;
        break;
      case LibraryFolderResult::busy:
      case LibraryFolderResult::refused:
        return -1;
      case LibraryFolderResult::dropped:
        library = false;
        break;
    }
  }
  if (!library) {
    job.llResumePos = -1;
    job.nPartCount = 0;
  }

  // The text file.
  if (text) {
    text = open_text_output(r, text_file, first_source);
    const std::string final_text = job.szOutputTextPath;
    // The MOLfile folder beside the text file: its name with ".MOL" for its
    // extension.
    if (text && job.nMolLinkKind > 0) {
      const std::string mol = with_extension(final_text, ".MOL");
      const platform::FileKind kind = platform::file_kind(mol);
      const bool hidden = platform::file_name_of(mol).substr(0, 1) == ".";
      bool usable = false;
      if (kind == platform::FileKind::missing) {
        usable = create_folder_path((mol + "/").c_str()) >= 0 && platform::file_kind(mol) == platform::FileKind::folder;
        if (!usable) show_error(join_quoted("Could not create MOLfile output directory", mol).c_str());
      } else if (kind != platform::FileKind::folder || hidden) {
        show_error(join_quoted("Could not create MOLfile output directory", mol).c_str());
      } else {
        usable = !first_source ||
                 ask_yes_no(join_quoted("Output MOLfiles directory", mol, "already exist. Overwrite?").c_str()) != 0;
      }
      if (usable && mol.size() + 1 <= platform::kMaxPath)
        copy_bounded(job.szOutputMolDir, sizeof job.szOutputMolDir, mol + "/");
      else
        job.nMolLinkKind = 0;
    }
  }
  // The edit log beside the text output of an input that has one (a user
  // library's logfile.txt, a text input's NAME.logfile.txt): the run's blocks
  // go to a temporary log first and are merged with the input's log, under
  // the new IDs, after the input.
  if (text && job.pInputEditLog && !job.bIgnoreStatus) {
    const std::string log_path = std::string(job.szOutputTextPath) + ".logfile.txt";
    const bool append = !first_source && platform::file_kind(log_path) == platform::FileKind::file;
    job.pOutputEditLog = text_file_open(log_path.c_str(), append ? "r+" : "w+");
    if (job.pOutputEditLog && append) text_file_seek(job.pOutputEditLog, 0, SEEK_END);
    if (!job.pOutputEditLog) show_error(join_quoted("Could not create logfile", log_path).c_str());
    r.temp_text_log = log_path + ".tmp";
    job.pTempEditLog = text_file_open(r.temp_text_log.c_str(), "w+");
    if (!job.pTempEditLog) show_error(join_quoted("Could not create temporary logfile", r.temp_text_log).c_str());
    if (!job.pOutputEditLog || !job.pTempEditLog) r.close_text_logs();
  }
  // Nothing left to write.
  if (!library && !text) return -1;

  // Subset.
  if (use_subset) {
    r.subset.nKind = settings.nSubsetKind;
    const std::string folder =
        library ? r.library_folder : platform::folder_of(std::string(job.szOutputTextPath));
    if (create_subset(settings.bSubsetFromFile, settings.szSubset, folder.c_str(), &r.subset, &r.subset_index) < 0) {
      show_error("Incorrect Subset. Fix the Subset and try again.");
      settings.szSubset[0] = '\0';
      return -1;
    }
    r.subset_open = true;
    job.pSubset = &r.subset;
  }

  // Progress phase.
  uint32_t phase;
  if (first_source) {
    phase = library ? 16u : 64u;
    if (job.nSources >= 2) phase += 256u * static_cast<uint32_t>(job.nSources - 1);
  } else {
    phase = library ? 0xFFFF10u : 0xFFFF40u;
  }
  report_progress(phase, job.szInputPath);
  g_llProgressRunTotal = job.pInputFile ? text_file_size(job.pInputFile) : 0;

  // Peak work arrays.
  if (!alloc_peak_work_arrays()) {
    show_error("Insufficient memory");
    return -1;
  }
  // The peptide pre-step: the run reads the rewritten MSP.
  if (peplib_prestep &&
      run_peplib_prestep(job, settings, library ? r.library_folder : platform::folder_of(job.szOutputTextPath)) != 0)
    return -1;
  // A new output part resumes the input where the last one stopped.
  if (resuming && job.pInputFile && text_file_seek(job.pInputFile, settings.llResumePos, SEEK_SET) != 0) {
    show_error(join_quoted("Could not read input file", input).c_str());
    return -1;
  }
  // The run's peak limit, the extra-data mode and the ignored-character counters.
  g_nMaxPeakCount = 2000;
  g_bRunIgnoresExtraData = settings.bIgnoreExtraData;
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
  take_ignored_code_points();

  // The spectra.
  r.settings = &settings;
  r.rc = translate_spectra(job);
  zlib_unload();

  const bool part_pending = library && job.llResumePos >= 0 && job.nPartCount > 0;
  bool library_done = false, library_whole = false;
  if (library) {
    // The library is tidied (its empty files removed) when it is done: after
    // its only or last source, or when a part was cut.
    library_done = settings.nSourceWord == 0 || (settings.nSourceWord & kSourceLast) || part_pending ||
                   !merge.library.continues;
    if (library_done) library_whole = userlib::tidy_output_library(job.szOutLibDir) != 3 && job.bLibraryWhole;
    // Where the next part begins, or none.
    if (r.rc >= 0) {
      settings.llResumePos = part_pending ? job.llResumePos : -1;
      if (part_pending || settings.nSourceWord == 0) settings.nPartCount = part_pending ? job.nPartCount : 0;
    }
  } else {
    // Text outputs keep no resume position.
    settings.llResumePos = -1;
    if (settings.nSourceWord == 0) settings.nPartCount = 0;
  }
  settings.nFirstOutputId = job.nNextOutputId;
  r.finish_text();
  // A whole library of an input that did not fail takes the place of the
  // old one; any other is dropped (by the release below).
  if (library_done && library_whole && (r.rc >= 0 || r.rc == kNoSpectrumRead)) {
    r.close_work_files();  // their temporary indexes do not go with the library
    r.close_text_logs();
    r.library_installed = install_library_output();
    if (r.library_installed) {
      // A work file kept for the next part moved with the library.
      relocate_under(&settings.pszTempMspPath, r.library_folder, job.szOutLibName);
      if (r.rc >= 0 && base_folder && !write_alias_file(base_folder, job.szOutLibName))
        show_error("Could not create alias file");
    } else if (r.rc >= 0) {
      r.rc = -1;
      settings.llResumePos = -1;
      settings.nPartCount = 0;
    }
  }
  if (peplib_prestep) finish_peplib_prestep(settings, r.rc);
  return r.rc;
}

bool finish_text_output(MergeState& merge) {
  platform::NewOutputFile& text = merge.text;
  if (!text.active()) return true;
  const std::string final_path = text.final_path();
  // An output that received nothing is not left behind; the final name then
  // keeps whatever it held.
  if (text.size() <= 0) {
    text.discard();
    return true;
  }
  if (text.commit()) return true;
  show_error((join_quoted("Could not create output text file", final_path) + ": " + std::strerror(text.error()))
                 .c_str());
  text.discard();
  return false;
}

std::string join_quoted(const char* first, const std::string& quoted, const char* after) {
  std::string m = first;
  m += g_szMessageSeparator;
  m += "\"" + quoted + "\"";
  if (after) {
    m += g_szMessageSeparator;
    m += after;
  }
  return m;
}
