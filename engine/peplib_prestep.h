// The conversion driver's peptide pre-step ("/msp2peplib"): the MSP input is
// rewritten by the peptide-library preprocessor into "__temp.msp" in the
// output folder (sorted by precursor m/z, comments shortened) and the run
// reads that file instead.
#pragma once

#include <string>

#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"

// Whether the run asks for the pre-step and can take it: "/msp2peplib", a
// large MS/MS library setting, MSP input, a library output, no merge, no
// subset.
bool peplib_prestep_wanted(const ConversionSettings& settings, bool library_written, bool use_subset);

// Deletes the old work files in `folder`, rewrites the job's open input into
// folder/__temp.msp (or, for a later part of a library, takes the one the
// settings hold) and makes it the job's input. Returns 0, or -1 after
// "Conversion of MSP to a peptide library failed." (the job's input is then
// closed).
int run_peplib_prestep(ConversionJob& job, ConversionSettings& settings, const std::string& folder);

// At the end of the driver's call: the work MSP stays for the next output
// part only when the call succeeded with a resume position pending;
// otherwise it is deleted and the settings forget it.
void finish_peplib_prestep(ConversionSettings& settings, int result);
