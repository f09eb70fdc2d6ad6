// Connects the peptide-name steps to the readers of the formats layer: the
// rewriting of "$:27" modification synonyms into the slash form and the
// charge of a first name that is a peptide name.
#pragma once

namespace peptide {

// Sets g_pfnRewritePeptideMods and g_pfnParsePeptideName (formats/hooks.h).
// Called once at start-up; calling it again does no harm.
void install_peptide_hooks();

}  // namespace peptide
