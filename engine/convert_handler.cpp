/*
 * Converts the main dialog's input list into a library, a text file or both, one input at a time.
 * OnConvert first checks the settings and the output folder, then rebuilds the settings record,
 * which each turn of its two nested loops adjusts and hands to run_conversion. The outer loop
 * takes the inputs and puts back the fields that an input may change; the inner one repeats an
 * input while its library goes on in a further part. MergeState carries the open outputs and the
 * totals between calls, so both outputs are finished after the loops. Inputs not converted become
 * the dialog's new list.
 */
#include "engine/convert_handler.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "engine/application.h"
#include "engine/conversion_driver.h"
#include "engine/hooks.h"
#include "engine/library_output.h"
#include "engine/main_dialog_model.h"
#include "engine/merge_state.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "engine/program_folders.h"
#include "engine/translation_loop.h"
#include "formats/char_translation.h"
#include "formats/precursor_interpretation.h"
#include "formats/record_writers.h"
#include "platform/ascii.h"
#include "platform/paths.h"

namespace {

// Settings that one input may change and the next must see as they were.
struct PerInputFields {
  // An HP library input forces this on and adds bits to nExactMzFlags; without the saved copies
  // the next input would inherit both.
  int32_t bKeepAccuratePeakMz;
  uint32_t nExactMzFlags;
  // These six are zeroed for an input that is not copied from SDfile to SDfile, so a later SDfile
  // in the same run needs them back.
  int32_t bCopySdf2Sdf, bSdfRemAliases, bSdfSetKnownValences, bSdfSetAllValences,
      bSdfClearKnownValences, bSdfClearAllValences;
  uint8_t bMultilineCommentSdf;
  // Forced on for an HP library that goes to text without a library.
  int32_t bKeepHpAbund;

  // Must run after build_conversion_settings and before the first input, since the copy taken here
  // is what each input starts from.
  void save(const ConversionSettings& s) {
    bKeepAccuratePeakMz = s.bKeepAccuratePeakMz;
    nExactMzFlags = s.nExactMzFlags;
    bCopySdf2Sdf = s.bCopySdf2Sdf;
    bSdfRemAliases = s.bSdfRemAliases;
    bSdfSetKnownValences = s.bSdfSetKnownValences;
    bSdfSetAllValences = s.bSdfSetAllValences;
    bSdfClearKnownValences = s.bSdfClearKnownValences;
    bSdfClearAllValences = s.bSdfClearAllValences;
    bMultilineCommentSdf = s.bMultilineCommentSdf;
    bKeepHpAbund = s.bKeepHpAbund;
  }
  // Called once per input, not per part, so what an input changed stays in force through its
  // further parts.
  void restore(ConversionSettings& s) const {
    s.bKeepAccuratePeakMz = bKeepAccuratePeakMz;
    s.nExactMzFlags = nExactMzFlags;
    s.bCopySdf2Sdf = bCopySdf2Sdf;
    s.bSdfRemAliases = bSdfRemAliases;
    s.bSdfSetKnownValences = bSdfSetKnownValences;
    s.bSdfSetAllValences = bSdfSetAllValences;
    s.bSdfClearKnownValences = bSdfClearKnownValences;
    s.bSdfClearAllValences = bSdfClearAllValences;
    s.bMultilineCommentSdf = bMultilineCommentSdf;
    s.bKeepHpAbund = bKeepHpAbund;
  }
};

void clear_molfile_options(ConversionSettings& s) {
  s.bCopySdf2Sdf = s.bSdfRemAliases = s.bSdfSetKnownValences = s.bSdfSetAllValences =
      s.bSdfClearKnownValences = s.bSdfClearAllValences = 0;
}

// "a" becomes "a/", "a/" stays as it is, and an empty path becomes "/", the root.
std::string with_slash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

const char* text_type_label(int text_type) {
  switch (text_type) {
    case kTextOutputMsp: return "ASCII MS Data";
    case kTextOutputJcamp: return "HP-JCAMP";
    case kTextOutputSdf: return "SDfile";
    default: return "Unknown";
  }
}

// The ignored characters of the input just converted, then cleared.
void report_ignored_characters() {
  std::string list;
  for (int c = 0; c < 256; ++c) {
    if (g_anIgnoredChars[c] == 0) continue;
    char item[40];
    // A byte 0x07 met three times gives " (0x07 x 3)". The longest item, with a full 32-bit count,
    // still fits the 40 characters.
    std::snprintf(item, sizeof item, " (0x%02x x %d)", c, g_anIgnoredChars[c]);
    list += item;
    // Zeroed while listing, so the report after the next conversion call starts from nothing.
    g_anIgnoredChars[c] = 0;
  }
  for (const auto& [code, count] : take_ignored_code_points()) {
    char item[40];
    // Four hex digits are the minimum, not a limit: 0xAD shows as U+00AD, 0x1F600 as U+1F600.
    std::snprintf(item, sizeof item, " (U+%04X x %d)", static_cast<unsigned>(code), count);
    list += item;
  }
  if (!list.empty()) log_printf("Warning: The following characters ignored in the input:%s\n", list.c_str());
}

// A failed input of a merge ends the run: the user is told which of the
// inputs after it were left unconverted.
void report_unconverted_merge_inputs(const std::vector<std::string>& inputs, int failed) {
  const int n = static_cast<int>(inputs.size());
  // Nothing to tell when the last input failed: with 3 inputs, failed = 2 returns here, while
  // failed = 0 names the second and third.
  if (failed + 1 >= n) return;
  std::string text = "Merge stopped at \"" + inputs[failed] + "\"; not converted:";
  for (int k = failed + 1; k < n; ++k) text += " \"" + inputs[k] + "\"";
  show_error(text.c_str());
}

// Settings that would leave a run nothing to convert: an m/z rounding that
// moves every peak out of place or out of range, or stored output settings
// that name no output. Reported naming the setting; false when the run must
// not start.
bool run_settings_usable(const CDravik32Dlg& d) {
  const CDravik32App& app = d.app();
  // Gives the stored text of an [Output] setting in a form fit for a message; file, when not null,
  // receives the name that the message shows as the setting's place.
  auto stored = [&](const char* key, const char* def, std::string* file) {
    return ascii::shown_value(app.GetProfileString("Output", key, def, file));
  };
  // The dialog holds the multiplier minus 1: an offset of 0 means 1.0 and passes, -0.6 means 0.4
  // and is refused. A value that is not a number fails both range comparisons and is refused too.
  if (!mz_addend_usable(d.m_dMzAddend) || !mz_multiplier_usable(1.0 + d.m_dMzMultiplierOffset)) {
    char rule[160];
    std::snprintf(rule, sizeof rule, "the m/z multiplier must be from %g to %g and the addend from %g to %g",
                  kMinMzMultiplier, kMaxMzMultiplier, -kMaxMzAddend, kMaxMzAddend);
    // With this override bit set the message speaks of the run's own rounding; otherwise it quotes
    // the stored setting and the file to correct.
    if (g_nOverrideMask & kOverrideMzAdd) {
      show_error(("The m/z rounding of this run cannot be used: " + std::string(rule) + ". Nothing is converted.")
                     .c_str());
    } else {
      std::string file;
      const std::string value = stored("MzAdd", "0", &file);
      show_error(("Stored setting [Output] MzAdd=\"" + value + "\" in \"" + ascii::shown_value(file) +
                  "\" cannot be used: " + rule + ". Nothing is converted.")
                     .c_str());
    }
    return false;
  }
  // Just the value 1 switches an output on, here and in OnConvert, so DB=2 with Text=0 names no
  // output.
  if (d.m_nDb != 1 && d.m_nText != 1) {
    std::string file;
    const std::string db = stored("DB", "1", &file);
    const std::string text = stored("Text", "0", nullptr);
    show_error(("Stored settings [Output] DB=\"" + db + "\" and Text=\"" + text + "\" in \"" + ascii::shown_value(file) +
                "\" name no output (DB=1 a library, Text=1 a text file). Nothing is converted.")
                   .c_str());
    return false;
  }
  return true;
}

}  // namespace

int OnConvert(CDravik32Dlg& d) {
  CDravik32App& app = d.app();
  // A copy, because the dialog is passed to the subset hook during the run and its list is
  // replaced at the end; the indexes below must stay valid.
  std::vector<std::string> inputs = d.m_lstInputs;
  if (inputs.empty()) return kConvertNoInput;
  if (!run_settings_usable(d)) return kConvertNoInput;
  d.store_command_line_output_dir();

  // Output folder: "./" when empty, as a full path with a final "/".
  std::string out = d.m_strOutputDir.empty() ? std::string("./") : d.m_strOutputDir;
  std::optional<std::string> full_out = platform::full_path(out);
  if (!full_out) {
    show_error(("ERROR: output folder path is too long: \"" + ascii::shown_value(out) + "\"").c_str());
    return kConvertNoInput;
  }
  out = with_slash(*full_out);
  // The dialog shows the folder without its final slash, "/data/out/" as "/data/out"; the root "/"
  // is kept whole.
  d.m_strOutputDir = out.size() > 1 ? out.substr(0, out.size() - 1) : out;

  const bool merge = check_output_file_name(nullptr, nullptr);
  g_bCancelRequested = 0;
  reset_qc_table();  // the QC table of a run has its own header
  // Numbers are then read and written with a decimal point whatever the user's locale. The setting
  // holds for the whole process.
  std::setlocale(LC_ALL, "C");
  ConversionSettings& s = d.m_settings;
  build_conversion_settings(d, s);
  s.llResumePos = -1;
  s.nPartCount = 0;
  // Fields of an earlier run in this session start afresh.
  s.nFirstOutputId = 0;
  s.bRenumberFromFirstId = 0;
  s.bNewIds = 0;
  s.bSavedKeepIds = 0;
  s.nSourceWord = 0;
  s.nSources = 0;
  PerInputFields saved;
  saved.save(s);

  const bool library = d.m_nDb == 1;
  const bool text = d.m_nText == 1;
  const int text_type = d.m_nTextFileType;
  const int n = static_cast<int>(inputs.size());
  int source = 0;
  bool any_failed = false;
  bool cancelled = false;
  std::vector<std::string> remaining;
  std::string input_name;  // the settings record points at it during a call
  // What the inputs of the run carry to each other: the text output, the
  // merge library, the totals.
  MergeState merge_state;

  for (int i = 0; i < n && !cancelled; ++i) {
    saved.restore(s);
    if (merge) ++source;
    // Each input of a run that does not merge starts its own library at part 0. In a merge the
    // part count carries over to the next input.
    if (library && !merge) {
      s.nPartCount = 0;
      s.llResumePos = -1;
    }
    bool input_ok = true;
    bool nothing_read = false;  // failed, but the merge goes on
    for (;;) {  // output parts of this input
      // True from the second turn on, when the last call left a resume position and counted a
      // finished part.
      const bool continuing = library && s.llResumePos >= 0 && s.nPartCount >= 1;
      if (!continuing) {
        s.llResumePos = -1;
        if (!merge) s.nPartCount = 0;
      }
      // Trailing slashes go so that the name is the last path component; a lone "/" stays.
      std::string input = inputs[i];
      while (input.size() > 1 && input.back() == '/') input.pop_back();
      input_name = get_file_name_ext(input);
      std::string redirected;
      const InputType type = get_input_type(input, &redirected);
      // A user library may live where its ALIAS.MSD points.
      const std::string read_path = (type == kInputUserLibrary && !redirected.empty()) ? redirected : input;

      if (type == kInputHpLibrary) {
        s.bKeepAccuratePeakMz = 1;
        s.nExactMzFlags |= kExactMzText | kExactMzCompressText;
        if (!library) s.bKeepHpAbund = 1;
      }
      // The molfile options apply just to this pairing, an SDfile written straight to an SDfile
      // with no library made.
      const bool sdf_copy = s.bCopySdf2Sdf && text && text_type == kTextOutputSdf && type == kInputSdf && !library;
      if (sdf_copy) {
        s.bMultilineCommentSdf = 0;
      } else {
        clear_molfile_options(s);
        if (type != kInputSdf) s.bMultilineCommentSdf = 0;
      }

      // Stays 0 unless the naming call sets it; log_merge_warning below prints when an output name
      // was given and this is still 0.
      int single = 0;
      const std::string lib_folder = out + make_numbered_output_name(input, type, &single, s.nPartCount, 1);
      const int text_code = text_type == kTextOutputMsp     ? kOutputNameMsp
                            : text_type == kTextOutputJcamp ? kOutputNameJcamp
                                                            : kOutputNameSdf;
      // With both outputs on, the text file goes inside the library folder, so its path depends on
      // the part number as well.
      const std::string text_file =
          (library ? with_slash(lib_folder) : out) + make_output_file_name(input, text_code);
      if (text && (text_type == kTextOutputMsp || text_type == kTextOutputSdf) && s.bKeepIds == 0) s.bNewIds = 1;
      // The dialog's Output Path shows what this input writes.
      if (g_pfnShowRunOutput) g_pfnShowRunOutput(library ? lib_folder.c_str() : text_file.c_str());

      s.nInputType = type;
      s.pszInputName = input_name.c_str();
      s.nTextType = text_type;
      const bool later_merge_input = merge && i > 0;
      // A later merge input does not restart the numbering at its first part; the IDs run on from
      // the input before. Without a merge each input starts again at the given first ID.
      if (!(later_merge_input && !continuing) && app.nFirstOutputId > 0) {
        s.nFirstOutputId = static_cast<int32_t>(app.nFirstOutputId);
        s.bRenumberFromFirstId = 1;
        // Saved once: by the second pass bKeepIds is already 0, and the copy must still hold the
        // value that is put back after the loops.
        if (s.bSavedKeepIds == 0) s.bSavedKeepIds = s.bKeepIds;
        s.bKeepIds = 0;
        s.bNewIds = 1;
      }
      if (merge) {
        // Three inputs give 1, 2 and 0x4003: the last carries its number and the kSourceLast bit.
        s.nSourceWord = source | (i == n - 1 ? kSourceLast : 0);
        if (n > 1) s.nSources = n;
      }
      // A subset that is not for all inputs: each later input asks for its
      // own (once, not again for its further parts). Where nobody can be
      // asked, the later inputs are converted without a subset.
      if (d.m_nUseSubset && s.bSubsetForAll == 0 && i > 0 && !continuing) {
        // A negative answer, or no hook to ask with, means no subset for this input.
        const int asked = g_pfnEditInputSubset ? g_pfnEditInputSubset(d, s, input.c_str(), i == n - 1) : -1;
        if (asked < 0) {
          // Not among the fields restored per input, so the -1 lasts: the inputs after this one
          // are not asked about and also go without a subset.
          s.bSubsetForAll = -1;
          log_message(2, "Subset applies to the first input only; \"%s\" is converted without it\n", input.c_str());
        }
      }
      s.bUseSubset = s.bSubsetForAll < 0 ? 0 : d.m_nUseSubset;

      if (type != kInputUserLibrary) {
        // Emptied first, so that keys set for an earlier input do not reach this one when neither
        // case below applies.
        s.szInputKey[0] = s.szAuxKey[0] = '\0';
        s.pszAuxSdfPath = nullptr;
        if (!app.strMsKey.empty() && !app.strSdfKey.empty()) {
          copy_bounded(s.szInputKey, sizeof s.szInputKey, app.strMsKey);
          copy_bounded(s.szAuxKey, sizeof s.szAuxKey, app.strSdfKey);
          s.pszAuxSdfPath = app.strStructSource.empty() ? nullptr : app.strStructSource.c_str();
        } else if (type == kInputSdf && library && s.bAllowNoPeaks && !app.strSdfKey.empty()) {
          // The input key stays empty in this case, so log_aux_lines prints nothing for it.
          copy_bounded(s.szAuxKey, sizeof s.szAuxKey, app.strSdfKey);
          s.pszAuxSdfPath = app.strStructSource.empty() ? nullptr : app.strStructSource.c_str();
        }
      }
      auto log_aux_lines = [&] {
        if (s.pszAuxSdfPath && s.szInputKey[0] && s.szAuxKey[0]) {
          log_printf("Add Structures from Auxiliary SDfile: \"%s\"\n", s.pszAuxSdfPath);
          log_printf("Stucture linking keys: Input file key=\"%s\", Auxiliary SDfile key=\"%s\"\n", s.szInputKey,
                     s.szAuxKey);
        }
      };
      auto log_merge_warning = [&] {
        if (!app.strOutName.empty() && !single)
          log_printf("-- Warning: destination name \"%s\" is invalid. Data will MOT be merged\n",
                     app.strOutName.c_str());
      };

      int rc;
      if (library) {
        const char* lib_kind = "";
        // The large-library bit alone gives the "(Large, read-only)" label; the MS/MS one needs
        // all of these settings together, with bMsmsLimits telling that the set was chosen.
        const bool msms_set =
            s.nLibFormat && s.nExactMzFlags && s.bKeepZeroAbund && s.bIgnoreExtraData && s.bMsmsLimits;
        if (msms_set)
          lib_kind = " (MS/MS, read-only)";
        else if (s.nLibFormat & 1)
          lib_kind = " (Large, read-only)";
        // The count is of parts already done, so 1 shows as "Part 2". A later merge input shows
        // "(Append)" whatever its part.
        std::string part_text;
        if (later_merge_input)
          part_text = " (Append)";
        else if (s.nPartCount > 0)
          part_text = " (Part " + std::to_string(s.nPartCount + 1) + ")";
        log_printf("\nMORVADEL conversion into VORN MS Library started %s\n", make_date_time_text());
        log_printf("Input:  \"%s\"\n", input.c_str());
        log_printf("Output: \"%s\"%s\n", lib_folder.c_str(), part_text.c_str());
        log_printf("Output type: VORN MS User Library%s\n", lib_kind);
        if (s.nExactMzFlags & kExactMzMinimalSet) log_printf("Output files: Minimal set for further conversion only\n");
        log_merge_warning();
        if (text) {
          log_printf("Output: \"%s\"\n", text_file.c_str());
          log_printf("Output type: %s (text file)\n", text_type_label(text_type));
        }
        log_printf("VORN MS Base Directory: \"%s\"\n", d.m_strLibraryDir.c_str());
        log_aux_lines();
        log_conversion_settings(s, 1);
        rc = run_conversion(get_progress_sink(), with_slash(read_path).c_str(), with_slash(lib_folder).c_str(),
                            with_slash(d.m_strLibraryDir).c_str(), text ? text_file.c_str() : nullptr, s, merge_state);
      } else if (text) {
        // The text bit added below is meant for this call alone; the flags are put back right
        // after it.
        const uint32_t flags_before = s.nExactMzFlags;
        if (!s.bKeepHpAbund && !(s.nExactMzFlags & kExactMzText)) s.nExactMzFlags |= kExactMzText;
        log_printf("\nMORVADEL conversion into text file started %s\n", make_date_time_text());
        log_printf("Input:  \"%s\"\n", input.c_str());
        log_printf("Output: \"%s\"%s\n", text_file.c_str(), later_merge_input ? " (Append)" : "");
        log_printf("Output type: %s (text file)\n", text_type_label(text_type));
        log_aux_lines();
        log_merge_warning();
        log_conversion_settings(s, 0);
        rc = run_conversion(get_progress_sink(), with_slash(read_path).c_str(), nullptr, nullptr, text_file.c_str(), s,
                            merge_state);
        s.nExactMzFlags = flags_before;
      } else {
        input_ok = false;  // neither output: the input is skipped and stays in the list
        break;
      }

      // Another part follows just when the call succeeded and left a resume position; a failed
      // call ends the input instead of being repeated.
      const bool pending = library && rc == 0 && s.llResumePos >= 0 && s.nPartCount > 0;
      // Spectra that a limit left out make the run one that did not convert everything.
      if (merge_state.totals.bSpectraLeftOut) any_failed = true;
      if (rc < 0 && !pending) input_ok = false;
      // Converted, but damage in the input cost it spectra or structures.
      if (merge_state.totals.nDamageLosses > 0) any_failed = true;
      nothing_read = rc == kNoSpectrumRead;
      report_ignored_characters();
      // Tested before pending, so a cancel between two parts stops the run instead of starting the
      // next part.
      if (g_bCancelRequested) {
        log_printf("MORVADEL conversion terminated %s\n", make_date_time_text());
        cancelled = true;
        break;
      }
      if (pending) continue;
      // A merge logs its finish once, after the source that carries kSourceLast; a run without
      // merging has source word 0 and logs it for each input.
      if (s.nSourceWord == 0 || (s.nSourceWord & kSourceLast))
        log_printf("MORVADEL conversion finished %s\n", make_date_time_text());
      break;
    }
    if (!input_ok || cancelled) {
      // A cancel by itself does not count as a failure, but the input it interrupted goes back
      // into the list.
      any_failed = any_failed || !input_ok;
      remaining.push_back(inputs[i]);
      // A merge input in which no spectrum was read is listed as unconverted, yet the merge goes
      // on with the next one.
      if (merge && !input_ok && !nothing_read) {  // a failed merge input ends the run
        remaining.insert(remaining.end(), inputs.begin() + i + 1, inputs.end());
        report_unconverted_merge_inputs(inputs, i);
        break;
      }
    }
    // Not reached after the break above, which has already added the same inputs, so none is
    // listed twice.
    if (cancelled) remaining.insert(remaining.end(), inputs.begin() + i + 1, inputs.end());
  }

  // A merged output that the run left open (its last input never reached
  // the driver) gets its name now.
  if (!finish_text_output(merge_state)) any_failed = true;
  // So does a merged library whose later inputs never came.
  if (!finish_library_output(merge_state.library)) any_failed = true;
  // Undoes the bKeepIds = 0 of the renumbering. A saved 0 needs no undoing, as the field was 0
  // before.
  if (s.bSavedKeepIds) s.bKeepIds = s.bSavedKeepIds;
  s.bSavedKeepIds = 0;
  // The settings record belongs to the dialog and outlives input_name, so the pointer must be
  // moved off that local string before returning.
  s.pszInputName = app.strFileName.empty() ? nullptr : app.strFileName.c_str();
  // What stays in the list is what a second Convert would take up again.
  d.m_lstInputs = remaining;
  if (cancelled) return kConvertCancelled;
  // The failed result can come with an empty list: spectra left out by a limit or lost to damage
  // set any_failed without putting the input back.
  return any_failed ? kConvertInputFailed : kConvertAllDone;
}
