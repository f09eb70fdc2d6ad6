#include "engine/hooks.h"

#include "core/hooks.h"
#include "formats/extra_data_hooks.h"
#include "formats/hooks.h"
#include "formats/peak_list.h"
#include "peptide/peptide_hooks.h"
#include "peptide/reconcile.h"

ReconcilePeptideNamesFn g_pfnReconcilePeptideNames = nullptr;
CheckSpectrumMwFn g_pfnCheckSpectrumMw = nullptr;
InterpretPrecursorTypeFn g_pfnInterpretPrecursorType = nullptr;

void install_hooks() {
  // Precursor, charge and comment-item steps of the SDFile item reader.
  install_extra_data_hooks();
  // The peak-list parser of SDFile data items.
  install_peak_list_readers();
  // Peptide names: the "$:27" rewriting and the name charge of the readers,
  // and the reconciliation of the per-spectrum step.
  peptide::install_peptide_hooks();
  g_pfnReconcilePeptideNames = peptide::reconcile_peptide_names;
  // The text readers of the line source come with the character table
  // (load_char_table), the entity lookups with a dictionary.
}

void reset_hooks() {
  reset_core_hooks();
  reset_formats_hooks();
  g_pfnReconcilePeptideNames = nullptr;
  g_pfnCheckSpectrumMw = nullptr;
  g_pfnInterpretPrecursorType = nullptr;
}
