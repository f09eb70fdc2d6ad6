/*
 * Defines the hook pointers of the formats layer, null until set from outside, and one function
 * that clears them.
 */
#include "formats/hooks.h"

RewritePeptideModsFn g_pfnRewritePeptideMods = nullptr;
ParsePeptideNameFn g_pfnParsePeptideName = nullptr;
MakeExtraCommentFn g_pfnMakeExtraComment = nullptr;
HashNameFn g_pfnHashName = nullptr;
StripNamePunctuationFn g_pfnStripNamePunctuation = nullptr;
LogRecordEditFn g_pfnLogRecordEdit = nullptr;
ReadMolfileStructFn g_pfnReadMolfileStruct = nullptr;

// A hook added above needs its line here too, or it survives the reset.
void reset_formats_hooks() {
  g_pfnRewritePeptideMods = nullptr;
  g_pfnParsePeptideName = nullptr;
  g_pfnMakeExtraComment = nullptr;
  g_pfnHashName = nullptr;
  g_pfnStripNamePunctuation = nullptr;
  g_pfnLogRecordEdit = nullptr;
  g_pfnReadMolfileStruct = nullptr;
}
