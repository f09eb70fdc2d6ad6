/*
 * Records text buffer capacities inside a SpecExtra.
 */
#include "engine/spec_extra.h"

void init_spec_extra_limits(SpecExtra* extra) {
  // Both must match the declared array sizes.
  extra->peptide_sequence_limit = 256;
  extra->peptide_mods_limit = 256;
}
