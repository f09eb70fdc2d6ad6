#include "engine/conversion_driver.h"

#include <cstdio>
#include <string>

int run_conversion(ProgressSink*, const char* input_in, const char*, const char*, const char*,
                   ConversionSettings&) {
  std::string input = input_in ? input_in : "";
  if (input.size() > 1 && input.back() == '/') input.pop_back();
  // Reading and writing spectra is not part of this build yet: say so rather
  // than leave an output that looks converted.
  std::fprintf(stderr, "morvadel: \"%s\": conversion is not built yet; no output was written.\n",
               input.c_str());
  return -1;
}
