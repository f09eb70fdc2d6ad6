// libFuzzer target: the formula normaliser and the compound-name routines on
// short strings. The first byte picks the routine's options; the rest is the
// text, copied into buffers of the sizes the callers use (heap buffers of
// exactly that size, so that an overrun is reported).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "chem/formula.h"
#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/string_utils.h"
#include "formats/compound_names.h"
#include "formats/record_writers.h"
#include "formats/sdf_item_value.h"
#include "formats/text_spectra.h"

namespace {

// A heap buffer of `cap` bytes holding the text (cut to cap - 1).
std::vector<char> buffer_of(const uint8_t* data, size_t size, size_t cap) {
  std::vector<char> b(cap, '\0');
  const size_t n = size < cap - 1 ? size : cap - 1;
  std::memcpy(b.data(), data, n);
  b.resize(cap);
  b.shrink_to_fit();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    g_nLogLevel = 20;
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  ++data;
  --size;
  // Texts with an embedded NUL end there, as they would in the readers.
  size = strnlen(reinterpret_cast<const char*>(data), size);

  {
    std::vector<char> f = buffer_of(data, size, kMaxFormulaText + 1);
    normalize_formula(f.data(), sel & 1, (sel >> 1) & 1);
    std::vector<char> g = buffer_of(data, size, kMaxFormulaText + 1);
    copy_formula_text(g.data(), f.data());
  }
  {
    std::vector<char> name = buffer_of(data, size, kNameBufferSize);
    std::vector<char> work(kFragmentWorkSize);
    static const int kFlags[5] = {0, kExpandCapitals, kExpandCapitalsOnly, kExpandCompressGreek,
                                  kExpandCapitalsIfWords};
    expand_name_fragments(name.data(), kFlags[(sel >> 2) % 5], work.data(), name.size());
    std::vector<char> greek = buffer_of(data, size, kNameBufferSize);
    expand_greek_codes(greek.data(), greek.size());
    compress_greek_names(greek.data());
    fix_name_capitals(greek.data());
    std::vector<char> out(kNameBufferSize);
    split_isomer_designator(name.data(), out.data(), out.size());
    std::vector<char> raw = buffer_of(data, size, kNameBufferSize);
    split_isomer_designator(raw.data(), out.data(), out.size());
    is_exempt_name(raw.data());
    apply_name_variants(raw.data(), raw.size());
    fold_derivative_suffix(raw.data(), raw.size());
    std::vector<char> small = buffer_of(data, size, 64);
    expand_name_fragments(small.data(), kExpandCapitals, nullptr, small.size());
    expand_greek_codes(small.data(), small.size());
    apply_name_variants(small.data(), small.size());
    fold_derivative_suffix(small.data(), small.size());
  }
  {
    std::vector<char> names = buffer_of(data, size, kNamesSize);
    char key[28] = {};
    if (sel & 0x80) std::memcpy(key, "AAAAAAAAAAAAAA-BBBBBBBBBB-C", 27);
    check_synonyms_inchikey(names.data(), key, 1);
    // The names clean-up of the per-spectrum step and the segment walk of
    // the writers, on a names text that may fill its buffer.
    std::vector<char> full = buffer_of(data, size, kNamesSize);
    if ((sel & 0x70) == 0x70) {
      // Now and then the text is repeated to fill the buffer.
      const size_t n = strnlen(full.data(), full.size());
      for (size_t i = n; n > 0 && i + 1 < full.size(); i += n) std::memcpy(&full[i], full.data(), std::min(n, full.size() - 1 - i));
    }
    insert_name_segment(full.data(), sel & 3, "$:32a\tb\tc");
    expand_tabs_in_tag32_synonym(full.data());
    squeeze_name_spaces(full.data());
    int length = 0;
    for (const char* p = next_name_segment(full.data(), &length); *p; p = next_name_segment(p + length, &length)) {
    }
    std::vector<char> label = buffer_of(data, size, kNameBufferSize);
    normalize_label_text(label.data());
  }
  return 0;
}
