/*
 * Connects the extra-data parsers and the comment quoting to global function pointers, with small
 * adapters that pass on the spectrum's extra data and translate result codes; callers reach them
 * only after install_extra_data_hooks has run.
 */
#include "formats/extra_data_hooks.h"

#include "formats/comment_items.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_text.h"

namespace {

int apply_tagged_value_hook(InputSpectrum* in, int tag_code, const char* value, double* precursor_mz) {
  const int r = apply_tagged_value(tag_code, value, &in->specExtra);
  if (r == kTagTookPrecursor) {
    // The caller's value is written only when the tag supplied a precursor.
    if (precursor_mz) *precursor_mz = in->specExtra.precursor_mz[kPrecTagged];
    return 1;
  }
  return r == kTagTookCharge ? 2 : 0;
}

int parse_comment_precursor_hook(InputSpectrum* in, const char* comment) {
  char work[64];
  const int bits = parse_precursor_fields(comment, -1, &in->specExtra, work, static_cast<int>(sizeof work));
  // The bits are translated separately, so 3 reports both m/z and charge.
  return ((bits & 1) ? kItemBitPrecursorMz : 0) | ((bits & 2) ? kItemBitCharge : 0);
}

void normalize_comment_items_hook(char* text, int size) { quote_named_value(text, size); }

}  // namespace

void install_extra_data_hooks() {
  g_pfnSetFormulaCharge = set_formula_charge;
  g_pfnApplyTaggedValue = apply_tagged_value_hook;
  g_pfnParseCommentPrecursor = parse_comment_precursor_hook;
  g_pfnNormalizeCommentItems = normalize_comment_items_hook;
}
