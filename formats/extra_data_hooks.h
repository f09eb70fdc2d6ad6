// Connects the extra-data parsers (precursor m/z, charge, tagged values) and
// the comment-line quoting to the SDFile item reader, whose steps for them
// are hooks that stay empty until this is called.
#pragma once

// Sets g_pfnSetFormulaCharge, g_pfnApplyTaggedValue,
// g_pfnParseCommentPrecursor and g_pfnNormalizeCommentItems. Called once at
// start-up; calling it again does no harm.
void install_extra_data_hooks();
