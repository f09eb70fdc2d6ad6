#include "formats/hooks.h"

ExtractFormulaChargeFn g_pfnExtractFormulaCharge = nullptr;
SetFormulaChargeFn g_pfnSetFormulaCharge = nullptr;
ApplyTaggedValueFn g_pfnApplyTaggedValue = nullptr;
ParseCommentPrecursorFn g_pfnParseCommentPrecursor = nullptr;
NormalizeCommentItemsFn g_pfnNormalizeCommentItems = nullptr;
RewritePeptideModsFn g_pfnRewritePeptideMods = nullptr;
ParsePeptideNameFn g_pfnParsePeptideName = nullptr;
ReadPeakListFn g_pfnReadPeakList = nullptr;
CheckFormulaVsStructureFn g_pfnCheckFormulaVsStructure = nullptr;
WriteJcampDxSpecFn g_pfnWriteJcampDxSpec = nullptr;
MakeExtraCommentFn g_pfnMakeExtraComment = nullptr;
HashNameFn g_pfnHashName = nullptr;
StripNamePunctuationFn g_pfnStripNamePunctuation = nullptr;
LogRecordEditFn g_pfnLogRecordEdit = nullptr;
LinkKeyNameFn g_pfnLinkKeyName = nullptr;
PrecursorTypeMaskFn g_pfnPrecursorTypeMask = nullptr;
ReadMolfileStructFn g_pfnReadMolfileStruct = nullptr;

void reset_formats_hooks() {
  g_pfnExtractFormulaCharge = nullptr;
  g_pfnSetFormulaCharge = nullptr;
  g_pfnApplyTaggedValue = nullptr;
  g_pfnParseCommentPrecursor = nullptr;
  g_pfnNormalizeCommentItems = nullptr;
  g_pfnRewritePeptideMods = nullptr;
  g_pfnParsePeptideName = nullptr;
  g_pfnReadPeakList = nullptr;
  g_pfnCheckFormulaVsStructure = nullptr;
  g_pfnWriteJcampDxSpec = nullptr;
  g_pfnMakeExtraComment = nullptr;
  g_pfnHashName = nullptr;
  g_pfnStripNamePunctuation = nullptr;
  g_pfnLogRecordEdit = nullptr;
  g_pfnLinkKeyName = nullptr;
  g_pfnPrecursorTypeMask = nullptr;
  g_pfnReadMolfileStruct = nullptr;
}
