#include "engine/hooks.h"

#include <cstdint>
#include <cstdlib>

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
#include "peptide/mzbin_record.h"
#include "peptide/peptide_hooks.h"
#include "peptide/peptide_key.h"
#include "peptide/reconcile.h"
#include "userlib/edit_log.h"
#include "userlib/hooks.h"
#include "userlib/name_keys.h"
#include "userlib/record_builder.h"
#include "structures/hooks.h"
#include "structures/molfile_record.h"

ReconcilePeptideNamesFn g_pfnReconcilePeptideNames = nullptr;
CheckSpectrumMwFn g_pfnCheckSpectrumMw = nullptr;
InterpretPrecursorTypeFn g_pfnInterpretPrecursorType = nullptr;
ShowRunOutputFn g_pfnShowRunOutput = nullptr;
EditInputSubsetFn g_pfnEditInputSubset = nullptr;

namespace {

// The writers' formula check: the spectrum formula is normalised, its
// exact-mass key set, and it is compared with the formula derived from the
// spectrum's structure when the structure outputs left one in the record.
int check_formula_with_record_structure(OutputSpectrum* record, const JobOptionWords* words) {
  if (!record) return 0;
  const uint8_t status = static_cast<uint8_t>(record->szStructFormula[0]);
  if (status <= 1) return check_formula_vs_structure(record, words, nullptr);
  record->szStructFormula[sizeof record->szStructFormula - 1] = '\0';
  const StructureFormula structure{record->szStructFormula, status, record->bStructGlycan != 0};
  return check_formula_vs_structure(record, words, &structure);
}

// The library writer's m/z-and-annotation record, built by the peptide
// layer. The request carries what the writer knows of the spectrum; the
// header's 8-byte value and the tag-3 and tag-4 items come as the writer
// sets them (zeros, none), and no option bits go into the flags word. The
// protein slot of the record is filled by the writer with the position of
// the protein-name record (see store_protein_name in
// userlib/library_writer.cpp), not with the checksum the builder leaves 0.
int build_library_mzbin_record(const userlib::MzbinBuildRequest& request, uint8_t** record,
                               userlib::MzbinProteinInfo* protein) {
  *record = nullptr;
  if (protein) *protein = userlib::MzbinProteinInfo{};
  peptide::MzbinInput in;
  in.peak_lines = request.peak_lines;
  in.peak_lines_length = request.peak_lines ? request.peak_lines_length : 0;
  in.peak_count = request.peak_count;
  in.precursor_mz100 = request.precursor_mz100;
  in.precursor_key = request.precursor_key;
  in.exact_mass_key = request.exact_mass_key;
  in.names = request.names;
  in.id = request.id;
  in.value8 = request.header_value;
  in.formula = request.formula;
  in.comment = request.comment;
  in.pep = request.pep;
  in.precursor_charge = request.precursor_charge;
  in.tag3_value = request.tag3_value;
  in.extended = (request.words.nFlags[1] & kW1Glycopep) ? 1 : 0;
  in.tag4_id = static_cast<int32_t>(request.tag4_id);
  in.tag4_flag = request.tag4 ? 1 : 0;
  peptide::MzbinProteinInfo built_protein;
  const int length = peptide::build_mzbin_record(in, record, &built_protein);
  if (length <= 0 || !*record) {
    std::free(*record);
    *record = nullptr;
    return 0;
  }
  if (request.sort_items) peptide::sort_mzbin_record_peaks(*record, length);
  if (protein) {
    protein->text = built_protein.text;
    protein->length = built_protein.length;
    protein->crc = built_protein.crc;
    protein->slot_offset = built_protein.slot_offset;
  }
  return length;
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
  g_pfnCheckFormulaVsStructure = check_formula_with_record_structure;
  // JCAMP-DX output, and the ion-formula charge of formula items.
  g_pfnWriteJcampDxSpec = write_jacamp_dx_spec;
  g_pfnExtractFormulaCharge = extract_item_formula_charge;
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
  // The m/z-and-annotation records of the library writer.
  userlib::g_pfnBuildMzbinRecord = build_library_mzbin_record;
  // The molfile of an SDFile record (the SDFile reader).
  g_pfnReadMolfileStruct = structures::read_molfile_struct;
  // The link-key item name of the MSP reader, from the run's link keys.
  g_pfnLinkKeyName = aux_input_key_name;
  // The edit log: the old/new comparison of the record writers and the
  // structure-line caches of the molfile readers and structure outputs.
  g_pfnLogRecordEdit = userlib::log_record_edit;
  g_pfnCacheOldStructureLines = userlib::cache_old_structure_lines;
  g_pfnCacheNewStructureLines = userlib::cache_new_structure_lines;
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
  g_pfnShowRunOutput = nullptr;
  g_pfnEditInputSubset = nullptr;
}
