/*
 * Swaps a run's MSP input for a temporary file written by the peptide preprocessor. The caller
 * asks peplib_prestep_wanted first, then runs the step, and calls finish_peplib_prestep when the
 * conversion is over. What links the calls is settings.pszTempMspPath, a malloc'd path owned by
 * the settings that is non-null while a work file is held for a later output part.
 */
#include "engine/peplib_prestep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/text_file.h"
#include "engine/program_folders.h"
#include "formats/text_encoding.h"
#include "peptide/peplib_preprocessor.h"
#include "platform/paths.h"

bool peplib_prestep_wanted(const ConversionSettings& s, bool library_written, bool use_subset) {
  const bool not_merging = s.nSourceWord == 0 || s.nSourceWord == (kSourceLast | 1);
  // The option must be exactly 1, and only the low bit of nLibFormat counts: 3 passes, 2 does not.
  return s.bMsp2PepLib == 1 && (s.nLibFormat & 1) && s.bMsmsSpectra && s.nInputType == kInputText &&
         library_written && not_merging && !use_subset;
}

namespace {

void forget_temp_msp(ConversionSettings& settings, bool remove) {
  if (!settings.pszTempMspPath) return;
  if (remove) std::remove(settings.pszTempMspPath);
  std::free(settings.pszTempMspPath);
  settings.pszTempMspPath = nullptr;
}

}  // namespace

int run_peplib_prestep(ConversionJob& job, ConversionSettings& settings, const std::string& folder_in) {
  const std::string folder = folder_in.empty() ? std::string(".") : folder_in;
  const std::string temp = platform::join_path(folder, peptide::kPeplibTempMsp);
  // Clears pInputFile after closing it, so that the caller does not close it again.
  auto failed = [&job, &settings] {
    show_error("Conversion of MSP to a peptide library failed.");
    if (job.pInputFile) text_file_close(job.pInputFile);
    job.pInputFile = nullptr;
    forget_temp_msp(settings, true);
    return -1;
  };
  if (temp.size() > platform::kMaxPath) return failed();
  const std::string references = platform::join_path(folder, peptide::kPeplibReferences);
  const std::string overflow = platform::join_path(folder, peptide::kPeplibOverflow);
  const std::string log = platform::join_path(folder, peptide::kPeplibLog);
  for (const std::string& old : {references, overflow, log}) std::remove(old.c_str());

  // A later output part of the same input reads the work file made for the first.
  const bool later_part = settings.pszTempMspPath && settings.llResumePos >= 0 && settings.nPartCount > 0;
  // With a held path, llResumePos 5000 and nPartCount 1, the file is reused; with nPartCount 0 it
  // is made anew.
  if (!later_part) {
    forget_temp_msp(settings, true);
    std::remove(temp.c_str());
    if (peptide::run_shorten_peplib_msp(job.szInputPath, temp.c_str(), references.c_str(), overflow.c_str(),
                                        log.c_str(), job.pInputFile) != peptide::kPeplibDone) {
      // The settings do not hold this path yet, so failed would not delete the file.
      std::remove(temp.c_str());
      return failed();
    }
    settings.pszTempMspPath = static_cast<char*>(std::malloc(temp.size() + 1));
    if (!settings.pszTempMspPath) {
      std::remove(temp.c_str());
      return failed();
    }
    std::memcpy(settings.pszTempMspPath, temp.c_str(), temp.size() + 1);
  }
  // The work file keeps the input's bytes, mark and line ends: it is read
  // with the encoding decided for the input.
  uint8_t encoding = kEncodingUndecided;
  if (job.pInputFile) {
    // Read before the close, after which the handle is gone.
    encoding = job.pInputFile->encoding;
    text_file_close(job.pInputFile);
  }
  job.pInputFile = text_file_open(settings.pszTempMspPath, "r");
  if (!job.pInputFile) return failed();
  job.pInputFile->encoding = encoding;
  decide_text_encoding(job.pInputFile);
  // Progress is now measured against the work file, whose size can differ from the input's.
  g_llProgressRunTotal = text_file_size(job.pInputFile);
  return 0;
}

void finish_peplib_prestep(ConversionSettings& settings, int result) {
  // The same resume test as later_part, so a file kept here is reused there.
  const bool pending = result == 0 && settings.llResumePos >= 0 && settings.nPartCount > 0;
  if (!pending) forget_temp_msp(settings, true);
}
