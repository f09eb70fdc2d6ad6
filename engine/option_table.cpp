/*
 * Carries conversion option values through a chain of records by looping over one constant table
 * of member pointers. A value goes from the command-line record to the dialog, then to the
 * settings record, the job and at last two option words, while the dump lines are read from the
 * settings. Each step reads what the step before it wrote, so the functions have to run in that
 * order, with the fields marked by_hand or built filled in elsewhere in between. The functions
 * share nothing but the table, and a compile-time check ensures that its rows have the members the
 * loops use without testing them.
 */
#include "engine/option_table.h"

#include <cstring>

#include "core/messages.h"
#include "core/option_words.h"
#include "core/process_globals.h"
#include "engine/command_line.h"
#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "engine/main_dialog_model.h"

namespace {

using C = CDravikCommandLineInfo;
using D = CDravik32Dlg;
using S = ConversionSettings;
using J = ConversionJob;

// What stays written out, and why:
// - the output kind (DB, Text, TextFileType, the "OUT..." switches) and the
//   subset (kind, scope, text): several fields chosen together, with their
//   own stored keys and checks;
// - "KeepIDs", "Z", "msp2peplib", "CopySdf2Sdf", the four valence switches,
//   "MsmsIncNames"/"PepIncNames", "Status" and the prefix switches: their
//   switches set more than one field or translate their values;
// - the MS/MS, large-library, keep-HP-abundance, ignore-extra-data,
//   InChIKey and accurate-m/z fields of the settings record, and the m/z
//   rounding and bond length (doubles): built from several values;
// - the dump lines with conditions of their own (exact m/z, decimal places,
//   old RI labels, V2000, compound items, status, subset, record limits).
constexpr OptionRow kOptionRows[] = {
    // Stored options, in the order an INI file gets them.
    {.switch_word = "MwFromFormula", .switch_sets_field = true, .command_line = &C::nMwFromFormula,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideCalcMw, .dialog = &D::m_nCalcMw,
     .stored = Stored::option, .stored_key = "CalcMW", .stored_default = 1, .settings = &S::bMwFromFormula,
     .to_settings = ToSettings::copied, .job = &J::bMwFromFormula, .word = 0, .word_bits = kW0MwFromFormula,
     .dump_label = "MW from chemical formula", .dump = DumpLine::yes_no, .dump_place = DumpPlace::mw_from_formula},
    {.switch_word = "IncludeSynonyms", .switch_sets_field = true, .command_line = &C::nIncludeSynonyms,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideIncludeSynonyms,
     .dialog = &D::m_nIncludeSynonyms, .stored = Stored::option, .stored_key = "IncludeSynonyms",
     .stored_default = 1, .settings = &S::bIncludeSynonyms, .to_settings = ToSettings::copied,
     .job = &J::bIncludeSynonyms, .word = 0, .word_bits = kW0IncludeSynonyms, .dump_label = "Include synonyms",
     .dump = DumpLine::yes_no, .dump_place = DumpPlace::synonyms},
    {.switch_word = "KeepIDs", .command_line = &C::nKeepIds, .from_command_line = FromCommandLine::by_hand,
     .override_bit = kOverrideKeepIds, .dialog = &D::m_nKeepIds, .stored = Stored::option, .stored_key = "KeepIDs",
     .stored_default = 0, .settings = &S::bKeepIds, .to_settings = ToSettings::copied, .job = &J::bKeepIds,
     .word = 0, .word_bits = kW0KeepIds, .dump_label = "Keep output IDs same as input IDs", .dump = DumpLine::yes_no,
     .dump_place = DumpPlace::keep_ids},
    {.override_bit = kOverrideLinkMolfile, .dialog = &D::m_nLinkMolfile, .stored = Stored::at_start,
     .stored_key = "LinkMOLfile", .stored_default = 0, .settings = &S::nMolLinkKind,
     .to_settings = ToSettings::copied},
    {.override_bit = kOverrideMzAdd, .stored = Stored::text, .stored_key = "MzAdd"},
    {.override_bit = kOverrideMzMpy, .stored = Stored::text, .stored_key = "MzMpy"},
    {.switch_word = "UseSubset", .switch_sets_field = true, .command_line = &C::nUseSubset,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideNeedSubset,
     .dialog = &D::m_nUseSubset, .stored = Stored::at_start, .stored_key = "NeedSubset", .stored_default = 0,
     .settings = &S::bUseSubset, .to_settings = ToSettings::copied},
    {.switch_word = "MsmsOnly", .switch_sets_field = true, .command_line = &C::nMsmsOnly,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideMsms, .dialog = &D::m_nMsms,
     .stored = Stored::option, .stored_key = "MS_MS", .saved_key = "MsmsOnly", .stored_default = 0,
     .settings = &S::bMsmsSpectra, .to_settings = ToSettings::built, .job = &J::bMsmsSpectra, .word = 0,
     .word_bits = kW0MsmsSpectra, .dump_label = "MS/MS spectra", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::msms},
    {.switch_word = "Msms2008-Compat", .switch_sets_field = true, .command_line = &C::nMsms2008Compat,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideMsms2008,
     .dialog = &D::m_nMsms2008Compat, .stored = Stored::option, .stored_key = "VORN08_Compat",
     .saved_key = "Msms2008-Compat", .stored_default = 1, .settings = &S::bMsms2008Compat,
     .to_settings = ToSettings::built, .job = &J::bMsms2008Compat, .word = 0, .word_bits = kW0Msms2008Compat,
     .dump_label = "MS Querrin 2008 MS/MS Compatibility", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::compatibility},

    // Options of the command line only.
    {.switch_word = "msp2peplib", .command_line = &C::nMsp2PepLib, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_nMsp2PepLib, .settings = &S::bMsp2PepLib, .to_settings = ToSettings::unset_as, .unset_as = 0,
     .dump_label = "MSP file to VORN Peptide Library", .dump = DumpLine::yes_when_set_library,
     .dump_place = DumpPlace::compatibility},
    {.switch_word = "COM2TAG", .switch_sets_field = true, .command_line = &C::bCom2Tag,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bCom2Tag, .settings = &S::bCom2Tag,
     .to_settings = ToSettings::copied, .job = &J::bCom2Tag, .word = 0, .word_bits = kW0Com2Tag,
     .dump_label = "Extract and remove tagged expressions from the comment", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::compatibility},
    {.switch_word = "MspLinkedByVORNrn", .command_line = &C::bMspLinkedByRn,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bMspLinkedByRn, .settings = &S::bMspLinkedByRn,
     .to_settings = ToSettings::copied, .job = &J::bMspLinkedByRn},
    {.switch_word = "AccuratePeakMZ", .switch_sets_field = true, .command_line = &C::nAccuratePeakMz,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverrideAccuratePeakMz,
     .dialog = &D::m_nAccuratePeakMz, .settings = &S::bKeepAccuratePeakMz, .to_settings = ToSettings::built,
     .job = &J::bKeepAccuratePeakMz},
    {.switch_word = "PeakMzDecPlaces=", .command_line = &C::nPeakMzDecPlaces,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverridePeakMzDecPlaces,
     .dialog = &D::m_nPeakMzDecPlaces, .settings = &S::nPeakMzDecPlaces, .to_settings = ToSettings::copied,
     .job = &J::nPeakMzDecPlaces},
    {.switch_word = "PrecurMzDecPlaces=", .command_line = &C::nPrecurMzDecPlaces,
     .from_command_line = FromCommandLine::when_given, .override_bit = kOverridePrecurMzDecPlaces,
     .dialog = &D::m_nPrecurMzDecPlaces, .settings = &S::nPrecurMzDecPlaces, .to_settings = ToSettings::copied,
     .job = &J::nPrecurMzDecPlaces},
    {.switch_word = "AllowNoPeaks", .switch_sets_field = true, .command_line = &C::bAllowNoPeaks,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bAllowNoPeaks, .settings = &S::bAllowNoPeaks,
     .to_settings = ToSettings::copied, .job = &J::bAllowNoPeaks, .word = 0, .word_bits = kW0AllowNoPeaks,
     .dump_label = "Allow spectra with no peaks m/z", .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::peaks},
    {.switch_word = "Norm9999", .switch_sets_field = true, .command_line = &C::bNorm9999,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bNorm9999, .settings = &S::bNorm9999,
     .to_settings = ToSettings::copied, .job = &J::bNorm9999, .word = 1, .word_bits = kW1Norm9999,
     .dump_label = "Special normalization for int max intensities=9999 or 10000", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::peaks},
    {.switch_word = "KeepStruct", .switch_sets_field = true, .command_line = &C::bKeepStruct,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bKeepStruct, .settings = &S::bKeepStruct,
     .to_settings = ToSettings::copied, .job = &J::bKeepStruct, .word = 1, .word_bits = kW1KeepStruct,
     .dump_label = "Do not keep in library a single copy of multiple identical structures",
     .dump = DumpLine::yes_when_set_library, .dump_place = DumpPlace::peaks},
    {.switch_word = "OldRI", .switch_inverted = true, .switch_sets_field = true, .command_line = &C::bNewRiLabel,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bNewRiLabel, .settings = &S::bNewRiLabel,
     .to_settings = ToSettings::copied, .job = &J::bNewRiLabel, .word = 1, .word_bits = kW1NewRiLabel},
    {.switch_word = "ToV2000", .switch_sets_field = true, .command_line = &C::bToV2000,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bToV2000, .settings = &S::bToV2000,
     .to_settings = ToSettings::copied, .job = &J::bToV2000},
    {.switch_word = "Glycopep", .switch_sets_field = true, .command_line = &C::bGlycopep,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bGlycopep, .settings = &S::bGlycopep,
     .to_settings = ToSettings::copied, .job = &J::bGlycopep, .word = 1, .word_bits = kW1Glycopep,
     .dump_label = "Convert Glycopeptide spectra", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::structure_text},
    {.switch_word = "ShortRiLabel", .switch_sets_field = true, .command_line = &C::bShortRiLabel,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bShortRiLabel, .settings = &S::bShortRiLabel,
     .to_settings = ToSettings::copied, .job = &J::bShortRiLabel, .word = 1, .word_bits = kW1ShortRiLabel,
     .dump_label = "Convert RI class labels to one-letter", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::structure_text},
    {.switch_word = "MlcSdf", .switch_alias = "MultilineCommentSDF", .switch_sets_field = true,
     .command_line = &C::bMultilineCommentSdf, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_bMultilineCommentSdf, .settings = &S::bMultilineCommentSdf, .to_settings = ToSettings::copied,
     .job = &J::bMultilineCommentSdf, .word = 1, .word_bits = kW1MultilineCommentSdf,
     .dump_label = "Converting Multiline comment format", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::structure_text},
    {.switch_word = "Z", .command_line = &C::nKeepZero, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_nKeepZero, .settings = &S::bKeepZeroAbund, .to_settings = ToSettings::built,
     .job = &J::bKeepZeroAbund, .word = 0, .word_bits = kW0KeepZeroAbund, .dump_label = "Keep zero abundances",
     .dump = DumpLine::yes_no, .dump_place = DumpPlace::zero_abundances},
    {.switch_word = "MakeInChIKeys", .switch_inverted = true, .switch_sets_field = true,
     .command_line = &C::nNoInChIKeys, .from_command_line = FromCommandLine::always, .dialog = &D::m_nNoInChIKeys,
     .settings = &S::bNoInChIKeys, .to_settings = ToSettings::built, .job = &J::bNoInChIKeys, .word = 1,
     .word_bits = kW1NoInChIKeys},
    {.switch_word = "CompoundHash", .switch_sets_field = true, .command_line = &C::nCompoundHash,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_nCompoundHash, .settings = &S::nCompoundHash,
     .to_settings = ToSettings::unset_as, .unset_as = 0, .job = &J::nCompoundHash, .word = 1,
     .word_bits = kW1CompoundHash},
    {.switch_word = "cpd", .switch_sets_field = true, .command_line = &C::nCompoundLib,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_nCompoundLib, .settings = &S::nCompoundLib,
     .to_settings = ToSettings::unset_as, .unset_as = 0, .job = &J::nCompoundLib, .word = 1,
     .word_bits = kW1CompoundLib},
    {.switch_word = "arc", .switch_sets_field = true, .command_line = &C::nArchiveLib,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_nArchiveLib, .settings = &S::nArchiveLib,
     .to_settings = ToSettings::unset_as, .unset_as = 0, .job = &J::nArchiveLib, .word = 1,
     .word_bits = kW1ArchiveLib},
    {.switch_word = "NoStatus", .switch_sets_field = true, .command_line = &C::nIgnoreStatus,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_nIgnoreStatus, .settings = &S::bIgnoreStatus,
     .to_settings = ToSettings::unset_as, .unset_as = 1, .job = &J::bIgnoreStatus},
    {.switch_word = "NoRiData", .switch_sets_field = true, .command_line = &C::bNoRiData,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bNoRiData, .settings = &S::bIgnoreRiData,
     .to_settings = ToSettings::copied, .job = &J::bIgnoreRiData, .dump_label = "Ignore RIDATA",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::ri_data},
    {.switch_word = "IsotopesInFormula", .switch_sets_field = true, .command_line = &C::bIsotopesInFormula,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bIsotopesInFormula,
     .settings = &S::bIsotopesInFormula, .to_settings = ToSettings::copied, .job = &J::bIsotopesInFormula,
     .word = 1, .word_bits = kW1IsotopesInFormula, .dump_label = "Isotopes in formula",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::ri_data},
    {.switch_word = "MsmsIncNames", .command_line = &C::bMsmsIncNames, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_bMsmsIncNames, .settings = &S::bMsmsIncNames, .to_settings = ToSettings::copied,
     .job = &J::bMsmsIncNames, .word = 0, .word_bits = kW0MsmsIncNames},
    {.switch_word = "PepIncNames", .command_line = &C::bPepIncNames, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_bPepIncNames, .settings = &S::bPepIncNames, .to_settings = ToSettings::copied,
     .job = &J::bPepIncNames, .word = 0, .word_bits = kW0PepIncNames},
    {.switch_word = "Tab4QC", .switch_sets_field = true, .command_line = &C::bTab4QC,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bTab4QC, .settings = &S::bTab4QC,
     .to_settings = ToSettings::copied, .job = &J::bTab4QC, .word = 1, .word_bits = kW1Tab4QC},
    {.switch_word = "RebuildPeakIndices", .switch_sets_field = true, .command_line = &C::bRebuildPeakIndices,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bRebuildPeakIndices,
     .settings = &S::bRebuildPeakIndices, .to_settings = ToSettings::copied},
    {.switch_word = "L", .switch_sets_field = true, .command_line = &C::bLargeLib,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bLargeLib},
    {.switch_word = "KeepAbund", .switch_sets_field = true, .command_line = &C::bKeepAbund,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bKeepHpAbund, .settings = &S::bKeepHpAbund,
     .to_settings = ToSettings::built},
    {.switch_word = "NOEXTRA", .switch_sets_field = true, .command_line = &C::bNoExtra,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bIgnoreExtraData,
     .settings = &S::bIgnoreExtraData, .to_settings = ToSettings::built},
    {.switch_word = "CopySdf2Sdf", .command_line = &C::bCopySdf2Sdf, .from_command_line = FromCommandLine::always,
     .dialog = &D::m_bCopySdf2Sdf, .settings = &S::bCopySdf2Sdf, .to_settings = ToSettings::copied,
     .job = &J::bCopySdf2Sdf, .word = 0, .word_bits = kW0CopySdf2Sdf, .dump_label = "Copying SDfile to SDfile",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::sdf_copy},
    {.switch_word = "SdfRemAliases", .switch_sets_field = true, .command_line = &C::bSdfRemAliases,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bSdfRemAliases, .settings = &S::bSdfRemAliases,
     .to_settings = ToSettings::copied, .job = &J::bSdfRemAliases, .word = 0, .word_bits = kW0SdfRemAliases,
     .dump_label = "Removing known molfile aliases", .dump = DumpLine::yes_when_set,
     .dump_place = DumpPlace::sdf_copy},
    // The valence switches clear each other: their switches act by hand.
    {.switch_word = "SdfSetKnownValences", .command_line = &C::bSdfSetKnownValences,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bSdfSetKnownValences,
     .settings = &S::bSdfSetKnownValences, .to_settings = ToSettings::copied, .job = &J::bSdfSetKnownValences,
     .word = 0, .word_bits = kW0SetValences, .dump_label = "Setting known molfile valences",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::sdf_copy},
    {.switch_word = "SdfSetAllValences", .command_line = &C::bSdfSetAllValences,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bSdfSetAllValences,
     .settings = &S::bSdfSetAllValences, .to_settings = ToSettings::copied, .job = &J::bSdfSetAllValences,
     .word = 0, .word_bits = kW0SetValences | kW0ValenceAllAtoms, .dump_label = "Setting all molfile valences",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::sdf_copy},
    {.switch_word = "SdfClearKnownValences", .command_line = &C::bSdfClearKnownValences,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bSdfClearKnownValences,
     .settings = &S::bSdfClearKnownValences, .to_settings = ToSettings::copied, .job = &J::bSdfClearKnownValences,
     .word = 0, .word_bits = kW0ClearValences, .dump_label = "Clearing known molfile valences",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::sdf_copy},
    {.switch_word = "SdfClearAllValences", .command_line = &C::bSdfClearAllValences,
     .from_command_line = FromCommandLine::always, .dialog = &D::m_bSdfClearAllValences,
     .settings = &S::bSdfClearAllValences, .to_settings = ToSettings::copied, .job = &J::bSdfClearAllValences,
     .word = 0, .word_bits = kW0ClearValences | kW0ValenceAllAtoms, .dump_label = "Clearing all molfile valences",
     .dump = DumpLine::yes_when_set, .dump_place = DumpPlace::sdf_copy},
};

// Each copy needs both of its ends.
constexpr bool rows_are_whole() {
  // Runs at compile time over each row and stops at the first broken rule. The rules mirror the
  // loops below: where a loop uses a member pointer or a string without testing it, a line here
  // has to guarantee that it is there. A loop that starts to rely on another field needs a
  // matching line.
  for (const OptionRow& row : kOptionRows) {
    // This covers by_hand rows too, such as "KeepIDs", although the loop does not copy them. A
    // dialog member is not demanded here, because copy_command_line_options tests for both ends
    // itself and passes over a row that lacks one.
    if (row.from_command_line != FromCommandLine::none && !row.command_line.present()) return false;
    // Integer options are kept in a dialog member, so they need one. Stored::text is left out on
    // purpose: the "MzAdd" and "MzMpy" rows have a key but no dialog member, and including text
    // here would stop the build.
    if ((row.stored == Stored::option || row.stored == Stored::at_start) && !row.dialog.present()) return false;
    // A stored value cannot be found without its key. saved_key needs no check, since it may be
    // null and then stored_key is the one written.
    if (row.stored != Stored::none && !row.stored_key) return false;
    // copy_dialog_options calls get and set on these rows with no test of its own, and a missing
    // member would mean access through a null member pointer. Rows marked built are exempt because
    // that loop skips them.
    if ((row.to_settings == ToSettings::copied || row.to_settings == ToSettings::unset_as) &&
        !(row.dialog.present() && row.settings.present()))
      return false;
    // The job takes its value from the settings record, so a job field without a settings field
    // would never be filled by the loop. The reverse is allowed: "RebuildPeakIndices" has a
    // settings field and no job field, and its value simply stops there.
    if (row.job.present() && !row.settings.present()) return false;
    // set_option_word_bits reads the job field of each row that has bits and uses word as an index
    // into an array of two. A row with word 2 would write past the end of that array, so only 0
    // and 1 pass.
    if (row.word_bits && (!row.job.present() || row.word > 1)) return false;
    // The two comparisons must agree: a row has both a line style and a place, or neither. A style
    // without a place would never be printed, because log_option_lines selects rows by place, and
    // a place without a style would be selected and print nothing.
    if ((row.dump != DumpLine::none) != (row.dump_place != DumpPlace::none)) return false;
    // A dumped row has its settings field read and its label passed to a %s format, where a null
    // pointer is undefined behaviour. Neither is tested at the time of printing.
    if (row.dump != DumpLine::none && !(row.settings.present() && row.dump_label)) return false;
    // A switch that is acted on from its row needs a word to be matched by and a command-line
    // member to write to. Switches that parse their own value, such as "PeakMzDecPlaces=", leave
    // switch_sets_field false and are not held to this.
    if (row.switch_sets_field && !(row.switch_word && row.command_line.present())) return false;
  }
  // Reached only when no row broke a rule. An empty or default row would pass as well, since each
  // rule applies only once some field is filled in.
  return true;
}
// A bad row stops the build instead of failing at run time. The message does not say which row it
// was, so after adding several rows at once, look at the newest ones first.
static_assert(rows_are_whole(), "an option row names a copy without one of its ends");

}  // namespace

// The table itself is private to this source, and this is the way for other code to walk it. The
// span refers to constant static storage, so it stays valid for the whole run and there is nothing
// to free.
std::span<const OptionRow> option_rows() { return kOptionRows; }

// Searches in table order and returns the first match. The comparison is case-sensitive and takes
// the whole word, including a trailing equals sign: "PeakMzDecPlaces=" finds its row, while
// "PeakMzDecPlaces" or "peakmzdecplaces=" gives null. The word must not be null, and the result
// points into the table.
const OptionRow* option_by_switch(const char* word) {
  for (const OptionRow& row : kOptionRows) {
    // Rows that have no switch, such as the one stored as "LinkMOLfile", hold a null word here.
    // The test comes first because strcmp must not be given a null pointer.
    if (row.switch_word && std::strcmp(row.switch_word, word) == 0) return &row;
    // The second word leads to the same row, so "MlcSdf" and "MultilineCommentSDF" return the same
    // pointer and set the same field.
    if (row.switch_alias && std::strcmp(row.switch_alias, word) == 0) return &row;
  }
  // Only switch words are compared, not stored keys, so "CalcMW" ends here although
  // "MwFromFormula" finds its row. Callers have to expect null, because switches such as the
  // output kinds have no row at all.
  return nullptr;
}

// Moves command-line values into the dialog and records in the mask which options were given
// explicitly. Bits are only added, so the caller sets the starting value of the mask, and bits it
// already holds survive. Rows marked by_hand fall through both branches and leave the dialog and
// the mask alone.
void copy_command_line_options(const CDravikCommandLineInfo& c, CDravik32Dlg& d, uint32_t* mask) {
  for (const OptionRow& row : kOptionRows) {
    // Some rows have no command-line member, for example the one stored as "MzAdd", and get would
    // then read through a null member pointer.
    if (!row.command_line.present() || !row.dialog.present()) continue;
    const int v = row.command_line.get(c);
    // These rows overwrite the dialog whatever the value is, even -1, and set no override bit. For
    // options such as "CompoundHash" the -1 travels on in the dialog until copy_dialog_options
    // replaces it.
    if (row.from_command_line == FromCommandLine::always) {
      row.dialog.set(d, v);
    } else if (row.from_command_line == FromCommandLine::when_given && v != -1) {
      // An explicit 0 counts as given. For "MwFromFormula", -1 leaves the dialog and the mask
      // unchanged, while 0 stores 0 and adds kOverrideCalcMw. The command-line member of such a
      // row has to be the 32-bit kind: a one-byte member would hold -1 as 255, and the option
      // would look given.
      row.dialog.set(d, v);
      *mask |= row.override_bit;
    }
  }
}

// Fills only the settings fields that need nothing but the dialog's value. It has to run after the
// command line and the stored options have reached the dialog, because later changes there are not
// seen.
void copy_dialog_options(const CDravik32Dlg& d, ConversionSettings& s) {
  for (const OptionRow& row : kOptionRows) {
    // Rows marked built are skipped so that this loop does not put a raw dialog value into a field
    // computed from several. Rows marked none may lack either member, so they must not get past
    // this line.
    if (row.to_settings != ToSettings::copied && row.to_settings != ToSettings::unset_as) continue;
    const int v = row.dialog.get(d);
    // The condition is the whole expression before the question mark, so only unset_as rows have
    // -1 replaced, and a copied row passes it on. "NoStatus" has unset_as 1: -1 becomes 1, while 0
    // stays 0. "CompoundHash" has unset_as 0, so -1 becomes 0. The dialog member must be 32 bits
    // wide for -1 to be recognised.
    row.settings.set(s, row.to_settings == ToSettings::unset_as && v == -1 ? row.unset_as : v);
  }
}

// Copies built fields as well as plain ones, for example bMsmsSpectra, so the settings record has
// to be complete before this call. A change made to the settings afterwards does not reach the
// job.
void copy_settings_options(const ConversionSettings& s, ConversionJob& j) {
  // Both ends are tested because rows may stop at the settings. The "msp2peplib" row has no job
  // field, and peplib_prestep_wanted reads that option from the settings record instead.
  for (const OptionRow& row : kOptionRows)
    if (row.settings.present() && row.job.present()) row.job.set(j, row.settings.get(s));
}

// Turns job fields into flag bits and therefore comes after copy_settings_options. It only adds
// bits and never clears one, so the caller prepares both words beforehand and may already have
// other bits in them.
void set_option_word_bits(const ConversionJob& j, uint32_t words[2]) {
  // Any nonzero field sets the row's bits, so 2 gives the same result as 1. Rows may share bits:
  // "SdfSetKnownValences" adds kW0SetValences alone, and "SdfSetAllValences" adds the same bit
  // plus kW0ValenceAllAtoms. The bits follow the field and not the switch, so after "OldRI" has
  // cleared its field, kW1NewRiLabel is not added.
  for (const OptionRow& row : kOptionRows)
    if (row.word_bits && row.job.get(j)) words[row.word] |= row.word_bits;
}

// Writes the lines of one place, so the caller decides where they stand by calling this once for
// each place between its own lines. The place must not be DumpPlace::none: rows without a dump
// line would then match, and some of them have no settings field to read.
void log_option_lines(const ConversionSettings& s, DumpPlace place, bool to_library) {
  for (const OptionRow& row : kOptionRows) {
    // This filter is what makes the unguarded get below valid, since a row with a real place is
    // known to have a settings field and a label.
    if (row.dump_place != place) continue;
    const int v = row.settings.get(s);
    switch (row.dump) {
      // Prints in both states, so a reader of the dump can tell an option that is off from one
      // that is not listed.
      case DumpLine::yes_no: log_printf("%s: %s\n", row.dump_label, v ? "Y" : "N"); break;
      case DumpLine::yes_when_set_library:
        // This break leaves the switch, not the loop, so the remaining rows of the place are still
        // handled. For output that is not a library the line is dropped even when the option is
        // set.
        if (!to_library) break;
        // For library output the rule is the same as for yes_when_set, so the printing is shared
        // with the next case.
        [[fallthrough]];
      case DumpLine::yes_when_set:
        // An option that is off leaves no line at all. With bAllowNoPeaks at 0 and bNorm9999 at 1,
        // the peaks place gives only the normalization line.
        if (v) log_printf("%s: %s\n", row.dump_label, "Y");
        break;
      // A row with a real place does not get here, because rows_are_whole allows none only
      // together with DumpPlace::none.
      case DumpLine::none: break;
    }
  }
}
