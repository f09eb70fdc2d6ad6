// The conversion driver: opens one input by its type with its outputs and
// converts it spectrum by spectrum.
#pragma once

#include "engine/conversion_settings.h"

class ProgressSink;

// Converts one input (or one output part of it). The library folder and the
// base folder end with "/"; both are null for text-only output. Returns 0 on success, kLibraryLimitReached when the
// input continues in a further output part, another negative value when the
// input failed.
constexpr int kLibraryLimitReached = -987654321;
int run_conversion(ProgressSink* progress, const char* input, const char* library_folder,
                   const char* base_folder, const char* text_file, ConversionSettings& settings);
