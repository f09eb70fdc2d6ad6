#include "engine/hooks.h"

#include "core/hooks.h"
#include "formats/hooks.h"
#include "peptide/peptide_hooks.h"
#include "userlib/edit_log.h"
#include "userlib/name_keys.h"
#include "userlib/record_builder.h"
#include "structures/molfile_record.h"

ShowRunOutputFn g_pfnShowRunOutput = nullptr;
EditInputSubsetFn g_pfnEditInputSubset = nullptr;

void install_hooks() {
  // Peptide names: the "$:27" rewriting and the name charge of the readers.
  peptide::install_peptide_hooks();
  // The "|BP:..|MP:..|RI:..|" text behind the MSP comment, and the name hash
  // of the compound-hash suffix, from the library record builder.
  g_pfnMakeExtraComment = userlib::make_extra_comment;
  g_pfnHashName = userlib::hash_name;
  g_pfnStripNamePunctuation = userlib::strip_name_punctuation;
  // The molfile of an SDFile record (the SDFile reader).
  g_pfnReadMolfileStruct = structures::read_molfile_struct;
  // The edit log of the record writers: the old/new comparison.
  g_pfnLogRecordEdit = userlib::log_record_edit;
  // The text readers of the line source come with the character table
  // (load_char_table), the entity lookups with a dictionary.
}

void reset_hooks() {
  reset_core_hooks();
  reset_formats_hooks();
  g_pfnShowRunOutput = nullptr;
  g_pfnEditInputSubset = nullptr;
}
