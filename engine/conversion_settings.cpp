/*
 * Turns the choices held by the main dialog into one settings record for a conversion and prints
 * such a record to the log. Building starts from a plain copy of the dialog's options, then
 * derives the values that depend on several of them, with MS/MS mode forcing many. The subset
 * comes whole from the dialog or whole from the stored profile, and its check supplies the
 * builder's result. The comment-length and MW limits go to process globals instead of the record,
 * so the log reads them there and shows whatever was set last. Logging changes nothing in the
 * record.
 */
#include "engine/conversion_settings.h"

#include <cstdio>
#include <cstring>

#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "engine/option_table.h"
#include "engine/program_folders.h"
#include "engine/subset.h"
#include "formats/char_translation.h"
#include "formats/record_writers.h"
#include "platform/paths.h"

namespace {

// Any nonzero value counts as yes, so a masked flag bit can be passed as it is, without reducing
// it to 1.
const char* yn(int v) { return v ? "Y" : "N"; }

}  // namespace

const char* input_type_name(const ConversionSettings& s) {
  switch (s.nInputType) {
    case kInputHpLibrary: return "HP/Agilent MS Library";
    case kInputEluent: return "VORN Eluent data";
    case kInputText: return "ASCII MS Data";
    case kInputSdf: return "SDFile (MS+Structures)";
    case kInputUserLibrary: return "VORN MS User Library";
    case kInputJcamp: return "JCAMP Data";
    default: return "Unknown data type";
  }
}

// Builds the profile entry name from the kind and the source, so text and file name are stored
// apart for each kind: CAS gives "CasStr" or "CasFile". The result lives in one static buffer that
// the next call overwrites; use or copy it before calling again.
const char* subset_key_name(int kind, int from_file) {
  static char buf[16];
  const char* base = kind == kSubsetIds ? "Id" : kind == kSubsetCas ? "Cas" : kind == kSubsetRegistry ? "VornRn" : nullptr;
  if (!base) {
    // An unknown kind still yields a usable string, never null, so callers can pass the result
    // straight on.
    std::snprintf(buf, sizeof buf, "Error");
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%s%s", base, from_file ? "File" : "Str");
  return buf;
}

// Returns 1 for a usable subset, 0 for a wrong one and -1 for an empty one. The message, when
// asked for, points to a literal the caller must not free, and is null on success. The kind
// matters only for text given directly; a file's contents are not examined here.
int check_subset(const char* text, int from_file, int kind, const char** message) {
  const char* msg = nullptr;
  int result;
  if (from_file == 0) {
    if (!text || !*text) {
      result = -1;
      msg = "Subset is empty";
    } else if (parse_subset_ranges(nullptr, nullptr, nullptr, text, kind) < 0) {
      // The parser runs here with null for its first three arguments, and only the sign of its
      // result is used: negative means the text does not parse for this kind.
      result = 0;
      msg = "Subset is incorrect";
    } else {
      result = 1;
    }
  } else if (from_file == 1) {
    if (!text || !*text) {
      result = -1;
      msg = "Subset file name is empty";
    } else if (FILE* f = std::fopen(platform::to_slashes(text).c_str(), "rb")) {
      // Opening the file is the whole test, so it is closed at once. A file that exists but cannot
      // be opened also ends in the message below.
      std::fclose(f);
      result = 1;
    } else {
      result = 0;
      msg = "Subset file does not exist";
    }
  } else {
    // Only 0 and 1 are valid sources; any other value is rejected without looking at the text.
    result = 0;
    msg = "Subset is incorrect";
  }
  if (message) *message = msg;
  return result;
}

// Fills the record and returns the result of check_subset: 1, 0 or -1. The record is complete
// whatever the result, so the caller decides whether a bad subset matters. Order counts: the plain
// copy comes first so that the derived values replace it, the 2008 compatibility switch precedes
// the flags that test it, and the flags precede the accurate-peak setting.
int build_conversion_settings(const CDravik32Dlg& d, ConversionSettings& s) {
  const int msms = d.m_nMsms >= 1 ? 1 : 0;
  // Record limits: the MS/MS set's, or the dialog's.
  if (msms) {
    // Each branch sets both globals, so limits from an earlier call in the same process do not
    // carry over.
    g_nMaxCommentLen = kMsmsMaxCommentLen;
    g_nMaxMw = kMsmsMaxMw;
  } else {
    g_nMaxCommentLen = d.m_nMaxCommentLen;
    g_nMaxMw = d.m_nMaxMw;
  }
  s.bMsmsLimits = msms ? 1 : d.m_bMsmsLimits;
  // Options the dialog holds as they are.
  copy_dialog_options(d, s);
  // MS/MS and the library format.
  s.bMsmsSpectra = msms;
  s.bMsms2008Compat = d.m_nMsms2008Compat > 0 ? 1 : 0;
  // MS/MS contributes 2 and the large-library option is combined with it: MS/MS with a
  // large-library value of 1 gives 3.
  s.nLibFormat = (msms ? 2 : 0) | d.m_bLargeLib;
  // Keep zero abundances; bit 1 means the command line turned it off.
  s.bKeepZeroAbund = msms | d.m_nKeepZero;
  // This must follow the line above, because it overrides MS/MS too. Clearing bits 0 and 1 turns a
  // dialog value of 2 or 3 into 0.
  if (d.m_nKeepZero & 2) s.bKeepZeroAbund = d.m_nKeepZero & ~3;
  // Exact-m/z flags.
  uint32_t flags = (msms ? kExactMzText | kExactMzPrecursorIndex : 0u) | d.m_nExactMzFlags;
  // The archive case is tested first and so shuts out both branches below: an archive library gets
  // neither the short binary form nor the extra precursor indexes from here, though flags already
  // set in the dialog stay.
  if (d.m_nArchiveLib == 1) {
    if (msms) flags |= kExactMzCompressText;
  } else if (msms && !s.bMsms2008Compat) {
    flags |= kExactMzCompressText | kExactMzPrecursorNonIntegerV2 | kExactMzPrecursorNonInteger | kExactMzShortBinary;
  } else if (d.m_nAccuratePeakMz && !s.bMsms2008Compat) {
    // Without MS/MS, asking for accurate peaks brings in the text flag, and that flag lets the
    // accurate-peak setting below keep its value instead of becoming 0.
    flags |= kExactMzCompressText | kExactMzText;
  }
  s.nExactMzFlags = flags;
  // What MS/MS forces on, and the bond length.
  s.bKeepHpAbund = msms | d.m_bKeepHpAbund;
  s.bIgnoreExtraData = msms | d.m_bIgnoreExtraData;
  s.dBondLength = d.m_dBondLength;
  // Accurate peak m/z.
  s.bKeepAccuratePeakMz = (msms || (s.nExactMzFlags & kExactMzText)) ? d.m_nAccuratePeakMz : 0;
  // m/z rounding.
  s.dMzMultiplierExcess = d.m_dMzMultiplierOffset;
  // The multiplier is held as its excess over 1. An excess of 0.001 with an addend of 0.2 takes
  // m/z 500 to 500.7, which rounds to 501; zero in both leaves only the rounding.
  s.dMzAddend = d.m_dMzAddend;
  // InChIKeys: none by default for HP JCAMP text.
  s.bNoInChIKeys = d.m_nNoInChIKeys;
  // -1 means undecided. It becomes 1 only for text output in JCAMP form and 0 otherwise, so an
  // explicit choice is left alone.
  if (s.bNoInChIKeys == -1) s.bNoInChIKeys = (d.m_nText == 1 && d.m_nTextFileType == kTextOutputJcamp) ? 1 : 0;
  // Subset: the command line's, else the stored one.
  if (is_subset_kind(d.m_nSubsetKind) && (d.m_nSubsetFromFile == 0 || d.m_nSubsetFromFile == 1) &&
      (d.m_nSubsetForAll == 0 || d.m_nSubsetForAll == 1) && !d.m_strSubset.empty() &&
      d.m_strSubset.size() <= 260) {
    // The dialog's subset is taken only if the kind, both switches and the length (1 to 260
    // characters) all pass. One bad value drops all of it, so dialog and stored values never mix.
    s.nSubsetKind = d.m_nSubsetKind;
    s.bSubsetFromFile = d.m_nSubsetFromFile;
    s.bSubsetForAll = d.m_nSubsetForAll;
    copy_bounded(s.szSubset, sizeof s.szSubset, d.m_strSubset);
  } else {
    const CDravik32App& app = d.app();
    int kind = app.GetProfileInt("Subset", "Type", 9999);  // 9999: none stored
    s.nSubsetKind = kind == 9999 ? kSubsetIds : kind;
    s.bSubsetFromFile = app.GetProfileInt("Subset", "FromFile", 0) ? 1 : 0;
    s.bSubsetForAll = app.GetProfileInt("Subset", "ForAll", 0) ? 1 : 0;
    // The entry name depends on the kind and source, so both must be set before this read.
    copy_bounded(s.szSubset, sizeof s.szSubset,
                 app.GetProfileString("Subset", subset_key_name(s.nSubsetKind, s.bSubsetFromFile), ""));
  }
  s.pszAuxSdfPath = nullptr;
  return check_subset(s.szSubset, s.bSubsetFromFile, s.nSubsetKind, nullptr);
}

// Table-driven option lines are interleaved with lines written out here, so the order of calls is
// the order of the log. The second argument selects library or text output, and some lines appear
// for just one of them.
void log_conversion_settings(const ConversionSettings& s, int to_library) {
  const uint32_t fl = s.nExactMzFlags;
  // Recognizes the MS/MS set by its effects, not by the MS/MS switch, to leave out values that the
  // set implies. If zero abundances were turned off, this is false even for MS/MS, and the
  // extra-data line is printed.
  const bool msms_set = s.nLibFormat != 0 && fl != 0 && s.bKeepZeroAbund != 0 && s.bIgnoreExtraData && s.bMsmsLimits;
  const bool text = !to_library;
  // Log level and input type.
  log_printf("Logging level = %d\n", g_nLogLevel - 1);
  log_printf("Input data type: %s\n", input_type_name(s));
  log_printf("-----   Conversion Settings   ----\n");
  // MW and MOLfile links.
  log_option_lines(s, DumpPlace::mw_from_formula, to_library);
  if (text && s.nMolLinkKind > 0) {
    const char* link = s.nMolLinkKind == 1 ? "IDs" : s.nMolLinkKind == 2 ? "CAS" : s.nMolLinkKind == 3 ? "CAS or IDs" : "Unrecognized";
    log_printf("Link to output structures: %s\n", link);
  }
  // Bond length and IDs.
  if (s.dBondLength > 0) log_printf("Requested Ave. bond length: %f\n", s.dBondLength);
  log_option_lines(s, DumpPlace::keep_ids, to_library);
  // MS/MS and exact m/z.
  const bool exact = s.bMsmsSpectra || (fl & kExactMzText);
  log_option_lines(s, DumpPlace::msms, to_library);
  if (exact && s.bKeepAccuratePeakMz)
    log_printf("Keep Accurate Peak m/z in spectra without precursor m/z: %s\n", "Y");
  if (exact) {
    // Zero decimal places is a real limit and is logged; a negative value is not.
    if (s.nPrecurMzDecPlaces >= 0) log_printf("Max. Num. Decimal Places in Precursor m/z=%d\n", s.nPrecurMzDecPlaces);
    if (s.nPeakMzDecPlaces >= 0) log_printf("Max. Num. Decimal Places in Peak m/z=%d\n", s.nPeakMzDecPlaces);
  }
  // Compatibility, peptide library and comment tags.
  log_option_lines(s, DumpPlace::compatibility, to_library);
  // Exact m/z in the library.
  if (to_library && (fl & kExactMzText)) {
    log_printf("Save exact m/z in text format: %s\n", "Y");
    log_printf("Compress exact m/z in text format: %s\n", yn(fl & kExactMzCompressText));
  }
  if (to_library) {
    if (fl & kExactMzPrecursorNonIntegerV3) log_printf("Add precursor m/z to non-integer peak m/z indexes v.3 for fast ms/ms search: %s\n", "Y");
    // This chain prints only the first match, from the most specific index down. MS/MS defaults
    // set the v.2, plain non-integer and basic index flags together, yet only the v.2 line
    // appears. The v.3 test above is separate and can add its own line.
    if (fl & kExactMzPrecursorNonIntegerV2)
      log_printf("Add precursor m/z to non-integer peak m/z indexes v.2 for fast ms/ms search: %s\n", "Y");
    else if (fl & kExactMzPrecursorNonInteger)
      log_printf("Add precursor m/z to non-integer peak m/z indexes for fast ms/ms search: %s\n", "Y");
    else if (fl & kExactMzPrecursorIndex)
      log_printf("Add precursor m/z to peak indexes for fast ms/ms search: %s\n", "Y");
    if (fl & kExactMzShortBinary) {
      log_printf("Save exact m/z in short binary format: %s\n", "Y");
      log_printf("Sort exact m/z by intensity (descending): %s\n", yn(fl & kExactMzSortByIntensity));
    }
  }
  // Peaks and structures.
  log_option_lines(s, DumpPlace::peaks, to_library);
  // Old RI labels of HP JCAMP text.
  if (text && s.nInputType == kInputHpLibrary && s.bNewRiLabel == 0) log_printf("Old ##$RETENTION INDEX= in HP JCAMP file: %s\n", "Y");
  // Structure format, glycopeptides, RI labels and multiline comments.
  if (s.bToV2000) log_printf("Convert structures to V2000 format: %s\n", s.bCopySdf2Sdf ? "N" : "Y");
  log_option_lines(s, DumpPlace::structure_text, to_library);
  // Zero abundances.
  log_option_lines(s, DumpPlace::zero_abundances, to_library);
  if (text && s.nInputType == kInputHpLibrary && s.bKeepHpAbund) log_printf("KeepHpAbund: %s\n", "Y");
  // InChIKeys.
  log_printf("Add or Replace InChIKeys: %s\n", s.bNoInChIKeys == 1 ? "N" : s.bNoInChIKeys == 0 ? "Y" : "?");
  // Compound hash and compound or archive library.
  auto y1 = [](int v) { return v == 1 ? "Y" : "?"; };
  // Only exactly 1 prints "Y"; another nonzero value, such as 2, shows as "?".
  if (s.nCompoundHash) log_printf("Add or Replace CompoundHash: %s\n", y1(s.nCompoundHash));
  if (s.nCompoundLib && !s.nArchiveLib)
    log_printf("Compound library: %s\n", y1(s.nCompoundLib));
  else if (s.nArchiveLib && !s.nCompoundLib)
    log_printf("Archive library: %s\n", y1(s.nArchiveLib));
  else if (s.nArchiveLib && s.nCompoundLib)
    log_printf("Compound Archive library: %s\n", s.nCompoundLib == 1 && s.nArchiveLib == 1 ? "Y" : "?");
  else if (s.nCompoundHash)
    log_printf("Add or Replace Compound Hash: %s\n", y1(s.nCompoundHash));
  // Status, RIDATA and isotopes.
  if (s.bIgnoreStatus == 0) log_printf("Ignore Status Data: %s\n", "N");
  log_option_lines(s, DumpPlace::ri_data, to_library);
  // First output ID.
  if (s.bSavedKeepIds) log_printf("(ini/Registry setting was overridden by the command line entry /1STID=xxx)\n");
  // A first ID of 1 is logged only when new IDs were requested, while 2 or more is logged either
  // way. Kept IDs suppress the line.
  if (s.bKeepIds == 0 && ((s.nFirstOutputId > 0 && s.bNewIds) || s.nFirstOutputId > 1))
    log_printf("First output ID: %ld\n", static_cast<long>(s.nFirstOutputId));
  // Subset.
  if (s.bUseSubset) {
    const char* kind = s.nSubsetKind == kSubsetIds         ? "IDs"
                       : s.nSubsetKind == kSubsetCas      ? "CAS r.n."
                       : s.nSubsetKind == kSubsetRegistry ? "VORN r.n."
                                                          : "Unrecognized";
    log_printf("Subset contains: %s\n", kind);
    log_printf("Subset%s %s \"%s\"\n", s.bSubsetForAll > 0 ? " (for all)" : "",
               s.bSubsetFromFile ? "is in the file" : "is", s.szSubset);
  }
  // m/z rounding, synonyms and extra data.
  if (s.dMzMultiplierExcess != 0.0 || s.dMzAddend != 0.0)
    log_printf("Input text file m/z rounding: multiply by (1.0 + %f), add %f and round to nearest integer\n",
               s.dMzMultiplierExcess, s.dMzAddend);
  log_option_lines(s, DumpPlace::synonyms, to_library);
  if (!msms_set) log_printf("Ignore extra data in comments (RI,BP,MP): %s\n", yn(s.bIgnoreExtraData));
  // Record limits.
  if (g_nMaxRecLen != 5200) log_printf("Max MS Lib RecLen = %d\n", g_nMaxRecLen);
  // A limit equal to the number tested here is left out, so a missing line means that value.
  if (g_nMaxSynonLen != 4600) log_printf("Max MS Lib SynonLen = %d\n", g_nMaxSynonLen);
  if (!msms_set) {
    if (g_nMaxCommentLen != 1024) log_printf("Max MS Lib CommentLen = %d\n", g_nMaxCommentLen);
    if (g_nMaxMw != 4000) log_printf("Max MS Lib MW = %d\n", g_nMaxMw);
  }
  // SDFile copy and molfile valences.
  log_option_lines(s, DumpPlace::sdf_copy, to_library);
  // Entity dictionaries.
  if (g_nHexUncEntries > 0 || g_nGreekEntries > 0) {
    // Both counts are printed when either is positive, so one of them may read 0.
    log_printf("Number of entries in Hexadecimal Unicode (&XXXX;) to ASCII dictionary: %d\n", g_nHexUncEntries);
    log_printf("Number of entries in Greek $x to ASCII dictionary: %d\n", g_nGreekEntries);
  }
  log_printf("----- Conversion Settings End ----\n");
}
