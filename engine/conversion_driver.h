// The conversion driver: opens one input by its type with its outputs and
// converts it spectrum by spectrum.
#pragma once

#include <string>

#include "engine/conversion_settings.h"
#include "engine/merge_state.h"

class ProgressSink;
struct ConversionJob;

// Converts one input (or one output part of it). Every path ends with "/"
// (a file input loses it); the library and base folders are null for
// text-only output. Returns 0 on success, also when the library reached a
// limit: the settings then hold a resume position of 0 or more and a part
// count above 0, and the next output part follows. A negative value: the
// input failed. `merge` is the run's merge state (the text output, the merge
// library, the totals), which the inputs of one run share.
int run_conversion(ProgressSink* progress, const char* input, const char* library_folder,
                   const char* base_folder, const char* text_file, ConversionSettings& settings, MergeState& merge);

// A user library converted into its own folder moves aside first: the
// folder's extension becomes the first free ".001" ... ".998", and the job's
// input path the new name (with its final "/"). 1, or 0 when no name is
// free or the rename fails.
int rename_input_folder(ConversionJob& job);

// Gives the run's text output (merge.text) its final name (an output that
// received nothing is removed instead). run_conversion does it itself unless
// a later input of the same merge goes on writing the output; the Convert
// handler calls it when the run ends early. False when the output could not
// get its name (reported; the output is then removed).
bool finish_text_output(MergeState& merge);

// "First sentence%sSecond" messages: `first`, the run's separator, the
// quoted text and, when given, the separator and `after`.
std::string join_quoted(const char* first, const std::string& quoted, const char* after = nullptr);
