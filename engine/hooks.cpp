#include "engine/hooks.h"

#include "core/hooks.h"
#include "formats/extra_data_hooks.h"
#include "formats/hooks.h"
#include "formats/peak_list.h"
#include "userlib/hooks.h"
#include "userlib/name_keys.h"
#include "userlib/record_builder.h"

ReconcilePeptideNamesFn g_pfnReconcilePeptideNames = nullptr;
CheckSpectrumMwFn g_pfnCheckSpectrumMw = nullptr;
InterpretPrecursorTypeFn g_pfnInterpretPrecursorType = nullptr;

void install_hooks() {
  // Precursor, charge and comment-item steps of the SDFile item reader.
  install_extra_data_hooks();
  // The peak-list parser of SDFile data items.
  install_peak_list_readers();
  // The "|BP:..|MP:..|RI:..|" text behind the MSP comment, and the name hash
  // of the compound-hash suffix, from the library record builder.
  g_pfnMakeExtraComment = userlib::make_extra_comment;
  g_pfnHashName = userlib::hash_name;
  g_pfnStripNamePunctuation = userlib::strip_name_punctuation;
  // The text readers of the line source come with the character table
  // (load_char_table), the entity lookups with a dictionary.
}

void reset_hooks() {
  reset_core_hooks();
  reset_formats_hooks();
  userlib::reset_userlib_hooks();
  g_pfnReconcilePeptideNames = nullptr;
  g_pfnCheckSpectrumMw = nullptr;
  g_pfnInterpretPrecursorType = nullptr;
}
