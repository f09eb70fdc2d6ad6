#include "engine/hooks.h"

#include "chem/mw_checks.h"
#include "chem/precursor_type.h"
#include "core/hooks.h"
#include "formats/aux_sdfile.h"
#include "formats/extra_data_hooks.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/jcamp_dx_writer.h"
#include "formats/peak_list.h"
#include "formats/precursor_interpretation.h"
#include "peptide/peptide_hooks.h"
#include "peptide/peptide_key.h"
#include "peptide/reconcile.h"
#include "userlib/hooks.h"
#include "userlib/name_keys.h"
#include "userlib/record_builder.h"
#include "structures/hooks.h"
#include "structures/molfile_record.h"

ReconcilePeptideNamesFn g_pfnReconcilePeptideNames = nullptr;
CheckSpectrumMwFn g_pfnCheckSpectrumMw = nullptr;
InterpretPrecursorTypeFn g_pfnInterpretPrecursorType = nullptr;

namespace {

// The writers' formula check. Records carry no structure formula yet, so the
// spectrum formula is normalised and its exact-mass key set without the
// comparison with a structure.
int check_formula_without_structure(OutputSpectrum* record, const JobOptionWords* words) {
  return check_formula_vs_structure(record, words, nullptr);
}

}  // namespace

void install_hooks() {
  // Precursor, charge and comment-item steps of the SDFile item reader.
  install_extra_data_hooks();
  // The peak-list parser of SDFile data items.
  install_peak_list_readers();
  // The MW check and the precursor-type interpretation of the per-spectrum
  // step, and the precursor-type mask of the extra-data parsers.
  g_pfnCheckSpectrumMw = check_spectrum_mw_nolist;
  g_pfnInterpretPrecursorType = interpret_precursor_type;
  g_pfnPrecursorTypeMask = classify_precursor_type;
  // The formula check that the record writers run first.
  g_pfnCheckFormulaVsStructure = check_formula_without_structure;
  // JCAMP-DX output, and the ion-formula charge of formula items.
  g_pfnWriteJcampDxSpec = write_jacamp_dx_spec;
  g_pfnExtractFormulaCharge = extract_ion_formula_charge;
  // Peptide names: the "$:27" rewriting and the name charge of the readers,
  // and the reconciliation of the per-spectrum step.
  peptide::install_peptide_hooks();
  g_pfnReconcilePeptideNames = peptide::reconcile_peptide_names;
  // The "|BP:..|MP:..|RI:..|" text behind the MSP comment, and the name hash
  // of the compound-hash suffix, from the library record builder.
  g_pfnMakeExtraComment = userlib::make_extra_comment;
  g_pfnHashName = userlib::hash_name;
  g_pfnStripNamePunctuation = userlib::strip_name_punctuation;
  // The peptide key text that the library name keys use for peptide records.
  userlib::g_pfnMakePeptideKeyText = peptide::make_peptide_key_text;
  // The molfile of an SDFile record (the SDFile reader).
  g_pfnReadMolfileStruct = structures::read_molfile_struct;
  // The link-key item name of the MSP reader, from the run's link keys.
  g_pfnLinkKeyName = aux_input_key_name;
  // The edit log's structure-line caches (structures/hooks.h) wait for the
  // edit log.
  // The text readers of the line source come with the character table
  // (load_char_table), the entity lookups with a dictionary.
}

void reset_hooks() {
  reset_core_hooks();
  reset_formats_hooks();
  userlib::reset_userlib_hooks();
  reset_structures_hooks();
  g_pfnReconcilePeptideNames = nullptr;
  g_pfnCheckSpectrumMw = nullptr;
  g_pfnInterpretPrecursorType = nullptr;
}
