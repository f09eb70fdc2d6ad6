#include "peptide/peptide_hooks.h"

#include <cstring>

#include "core/spectrum_records.h"
#include "formats/hooks.h"
#include "peptide/peptide_names.h"

namespace peptide {

namespace {

// A "$:27" synonym (tag and value, size bytes of room) or a bare value.
void rewrite_mods_hook(char* value, int size) {
  if (!value || size <= 0) return;
  char* v = value;
  if (std::strncmp(value, "$:27", 4) == 0) v += 4;
  while (*v == ' ') ++v;
  const int room = size - static_cast<int>(v - value);
  if (room <= 0) return;
  convert_mods_to_slashes(v, v, static_cast<int>(strnlen(v, static_cast<size_t>(room - 1))));
}

// The first segment of the names text as a peptide name: its charge goes to
// the name slot, or to the mods slot when the name carries a modification
// part (a generated name).
int parse_name_charge_hook(InputSpectrum* in, const char* name) {
  if (!in || !name) return 0;
  const char* sep = std::strstr(name, " $$ ");
  const int length = sep ? static_cast<int>(sep - name) : static_cast<int>(std::strlen(name));
  int has_mods = 0;
  const int charge = parse_peptide_name(name, length, &has_mods, nullptr, nullptr, nullptr);
  if (charge == 0 || charge < -127 || charge > 126) return 0;
  set_charge_slot(&in->specExtra, has_mods ? kChargeNameMods : kChargeName, charge);
  return 1;
}

}  // namespace

void install_peptide_hooks() {
  g_pfnRewritePeptideMods = rewrite_mods_hook;
  g_pfnParsePeptideName = parse_name_charge_hook;
}

}  // namespace peptide
