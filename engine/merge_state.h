// What outlives one input of a run: the text output that the inputs of a
// merge write in turn, the library that the next source of a merge goes on
// with, and the totals of the run's inputs. The Convert handler owns one for
// its run and hands it to the conversion driver, which gives it to the
// translation loop through the job (ConversionJob::pMerge).
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "platform/safe_output.h"

// Totals of a run (several inputs of a merge add up).
struct RunTotals {
  int32_t nTextCount = 0;
  int32_t nLibraryCount = 0;
  int32_t nMaxOutputId = 0;
  // A library limit ended an input before its last spectrum: the rest of it
  // was not converted (the run's exit status says so).
  bool bSpectraLeftOut = false;
  // Spectra and side files of user-library inputs lost to damage (each
  // reported): the input counts as failed (exit status 1) although the rest
  // of it was converted.
  int32_t nDamageLosses = 0;
};

// A merge source closed the library for the next source (close mode 1):
// remembered, so that a run that ends before its last source still finishes
// the library (finish_library_output).
struct LibraryContinuation {
  bool continues = false;
  JobOptionWords words{};
  int four_byte_ids = 1;
};

struct MergeState {
  // The text output of the run. It is written under its temporary name,
  // locked against other runs, and gets its final name when the run is done
  // with it: after its input, or after the last input of a merge (whose
  // later inputs append to the same temporary file).
  platform::NewOutputFile text;
  LibraryContinuation library;
  RunTotals totals;
};
