#include "engine/conversion_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/conversion_job.h"
#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/string_utils.h"
#include "engine/program_folders.h"
#include "engine/subset.h"
#include "core/text_file.h"
#include "engine/translation_loop.h"
#include "core/zlib_binding.h"
#include "formats/char_translation.h"
#include "formats/hp_library.h"
#include "formats/record_writers.h"
#include "formats/text_encoding.h"
#include "platform/ascii.h"
#include "platform/paths.h"

namespace {

// "First sentence%sSecond" messages: the run's separator goes between them.
std::string join2(const char* first, const std::string& quoted, const char* after = nullptr) {
  std::string m = first;
  m += g_szMessageSeparator;
  m += "\"" + quoted + "\"";
  if (after) {
    m += g_szMessageSeparator;
    m += after;
  }
  return m;
}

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
  j.nLibFormat = s.nLibFormat;
  j.bMsmsSpectra = s.bMsmsSpectra;
  j.bMspLinkedByRn = s.bMspLinkedByRn;
  j.bMsms2008Compat = s.bMsms2008Compat;
  j.nPeakMzDecPlaces = s.nPeakMzDecPlaces;
  j.nPrecurMzDecPlaces = s.nPrecurMzDecPlaces;
  j.bKeepZeroAbund = s.bKeepZeroAbund;
  j.bCom2Tag = s.bCom2Tag;
  j.bCopySdf2Sdf = s.bCopySdf2Sdf;
  j.bSdfRemAliases = s.bSdfRemAliases;
  j.bSdfSetKnownValences = s.bSdfSetKnownValences;
  j.bSdfSetAllValences = s.bSdfSetAllValences;
  j.bSdfClearKnownValences = s.bSdfClearKnownValences;
  j.bSdfClearAllValences = s.bSdfClearAllValences;
  j.nExactMzFlags = s.nExactMzFlags;
  j.bAllowNoPeaks = s.bAllowNoPeaks;
  j.bMwFromFormula = s.bMwFromFormula;
  j.bKeepIds = s.bKeepIds;
  j.bKeepAccuratePeakMz = s.bKeepAccuratePeakMz;
  j.bNewIds = s.bNewIds;
  j.bIncludeSynonyms = s.bIncludeSynonyms;
  j.nCompoundHash = s.nCompoundHash;
  j.nCompoundLib = s.nCompoundLib;
  j.nArchiveLib = s.nArchiveLib;
  j.bNoInChIKeys = s.bNoInChIKeys;
  j.bIgnoreStatus = s.bIgnoreStatus;
  j.bIgnoreRiData = s.bIgnoreRiData;
  j.bIsotopesInFormula = s.bIsotopesInFormula;
  j.bMsmsIncNames = s.bMsmsIncNames;
  j.bPepIncNames = s.bPepIncNames;
  j.bTab4QC = s.bTab4QC;
  j.bNorm9999 = s.bNorm9999;
  j.bKeepStruct = s.bKeepStruct;
  j.bNewRiLabel = s.bNewRiLabel;
  j.bToV2000 = s.bToV2000;
  j.bGlycopep = s.bGlycopep;
  j.bShortRiLabel = s.bShortRiLabel;
  j.bMultilineCommentSdf = s.bMultilineCommentSdf;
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
  j.nInputDataFile = j.nInputKeyFile = -1;
  j.nAuxIndexFile = -1;
}

// Everything one call opened, released on every path.
struct DriverResources {
  ConversionJob job{};
  HpLibrary hp_library;
  SubsetSpec subset;
  bool subset_open = false;
  std::string subset_index;
  std::string text_path;
  bool text_created = false;

  ~DriverResources() { release(); }
  void release() {
    if (job.pInputFile) text_file_close(job.pInputFile);
    job.pInputFile = nullptr;
    if (job.pHpLibrary) close_hp_library(job.pHpLibrary);
    job.pHpLibrary = nullptr;
    if (job.pInputEditLog) std::fclose(job.pInputEditLog);
    job.pInputEditLog = nullptr;
    if (job.pOutputText) text_file_close(job.pOutputText);
    job.pOutputText = nullptr;
    if (subset_open) close_subset(&subset, subset_index);
    subset_open = false;
    free_peak_work_arrays();
    g_nMaxPeakCount = 0;
    // An output text file that received nothing is not left behind.
    if (text_created && !text_path.empty()) {
      struct stat st;
      if (stat(text_path.c_str(), &st) == 0 && st.st_size == 0) std::remove(text_path.c_str());
      text_created = false;
    }
  }
};

}  // namespace

int run_conversion(ProgressSink*, const char* input_in, const char* library_folder, const char*,
                   const char* text_file, ConversionSettings& settings) {
  DriverResources r;
  ConversionJob& job = r.job;
  // The job.
  copy_settings(job, settings);
  const bool use_subset = settings.bUseSubset && settings.nSubsetKind > 0;
  const int source_number = settings.nSourceWord & kSourceNumberMask;
  const bool first_source = settings.nSourceWord == 0 || source_number == 1;
  bool library = library_folder && *library_folder;
  bool text = text_file && *text_file;
  const std::string input = strip_slash(input_in ? input_in : "");
  copy_bounded(job.szInputPath, sizeof job.szInputPath, input);

  // The input, by its type.
  switch (job.nInputType) {
    case kInputHpLibrary:
      if (!open_hp_library(&r.hp_library, input.c_str())) {
        show_error(join2("Could not find HP library", input).c_str());
        return -1;
      }
      job.pHpLibrary = &r.hp_library;
      break;
    case kInputText:
    case kInputSdf:
    case kInputJcamp: {
      if (text && same_file(input, text_file)) {
        show_error(join2("Cannot convert file", input, "in-place").c_str());
        return -1;
      }
      // A folder opens on Linux but reads as nothing: it is no text input.
      if (platform::file_kind(input) != platform::FileKind::file ||
          !(job.pInputFile = text_file_open(input.c_str(), "r"))) {
        show_error(join2("Could not open input file", input).c_str());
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
            show_error(join2("Could not open logfile", log_path).c_str());
          else
            job.bInputEditLogOpen = 1;
        }
      }
      if (job.nInputType == kInputText || (job.nInputType == kInputSdf && settings.szInputKey[0] == '\0')) {
        const std::string mol = with_extension(input, ".MOL");
        if (platform::file_kind(mol) == platform::FileKind::folder)
          copy_bounded(job.szInputMolDir, sizeof job.szInputMolDir, mol + "/");
      }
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
      show_error(join2("Reading this kind of input is not built in this version:", input).c_str());
      return -1;
  }

  // The peptide pre-step needs a library output.
  if (settings.bMsp2PepLib == 1 && !library)
    show_error("Command line option /msp2peplib is not compatible with other options.");

  // Library output is not part of this version.
  if (library) {
    show_error(join2("Writing a VORN MS User Library is not built in this version; no library is written to",
                     strip_slash(library_folder))
                   .c_str());
    library = false;
  }

  // HP JCAMP text is not written in this version: say so rather than drop
  // every record.
  if (text && job.nTextType == kTextOutputJcamp) {
    show_error("Writing HP JCAMP text is not built in this version");
    text = false;
  }
  // The text file.
  if (text) {
    r.text_path = text_file;
    copy_bounded(job.szOutputTextPath, sizeof job.szOutputTextPath, r.text_path);
    const bool exists = platform::file_kind(r.text_path) != platform::FileKind::missing;
    if (first_source) {
      bool create = true;
      if (exists) create = ask_yes_no(join2("Output file", r.text_path, "already exist. Overwrite?").c_str()) != 0;
      if (create) job.pOutputText = text_file_open(r.text_path.c_str(), "w");
      if (!job.pOutputText) {
        show_error(join2("Could not create output text file", r.text_path).c_str());
        text = false;
      } else {
        r.text_created = true;
      }
    } else {
      job.pOutputText = text_file_open(r.text_path.c_str(), exists ? "r+" : "w");
      if (job.pOutputText) {
        text_file_seek(job.pOutputText, 0, SEEK_END);
        r.text_created = !exists;
      } else {
        show_error(join2("Could not create output text file", r.text_path).c_str());
        text = false;
      }
    }
    if (text && job.nMolLinkKind > 0)
      log_message(0, "MOLfile output is not built in this version; no MOLfiles are written\n");
  }
  // Nothing left to write.
  if (!library && !text) return -1;

  // Subset.
  if (use_subset) {
    r.subset.nKind = settings.nSubsetKind;
    const std::string folder = platform::folder_of(r.text_path);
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
  // The run's peak limit, the extra-data mode and the ignored-character counters.
  g_nMaxPeakCount = 2000;
  g_bRunIgnoresExtraData = settings.bIgnoreExtraData;
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
  take_ignored_code_points();

  // The spectra.
  const int rc = translate_spectra(job);
  zlib_unload();

  // Text outputs keep no resume position; the next first ID follows.
  settings.llResumePos = -1;
  if (settings.nSourceWord == 0) settings.nPartCount = 0;
  settings.nFirstOutputId = job.nNextOutputId;
  const int close_rc = job.pOutputText ? text_file_close(job.pOutputText) : 0;
  job.pOutputText = nullptr;
  if (close_rc != 0 && rc >= 0) {
    show_error(join2("Could not create output text file", r.text_path).c_str());
    return -1;
  }
  return rc;
}
