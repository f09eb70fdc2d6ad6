// The conversion driver: opens one input by its type with its outputs and
// converts it spectrum by spectrum.
#pragma once

#include <string>

#include "engine/conversion_settings.h"

class ProgressSink;

// Converts one input (or one output part of it). Every path ends with "/"
// (a file input loses it); the library and base folders are null for
// text-only output. Returns 0 on success, also when the library reached a
// limit: the settings then hold a resume position of 0 or more and a part
// count above 0, and the next output part follows. A negative value: the
// input failed.
int run_conversion(ProgressSink* progress, const char* input, const char* library_folder,
                   const char* base_folder, const char* text_file, ConversionSettings& settings);

// Gives the run's text output its final name (an output that received
// nothing is removed instead). run_conversion does it itself unless a later
// input of the same merge goes on writing the output; the Convert handler
// calls it when the run ends early. False when the output could not get its
// name (reported; the output is then removed).
bool finish_text_output();

// "First sentence%sSecond" messages: `first`, the run's separator, the
// quoted text and, when given, the separator and `after`.
std::string join_quoted(const char* first, const std::string& quoted, const char* after = nullptr);
