#include "engine/conversion_driver.h"

#include <cstdio>

int run_conversion(ProgressSink*, const char* input, const char*, const char*, const char*,
                   ConversionSettings&) {
  // Reading and writing spectra is not part of this build yet: say so rather
  // than leave an output that looks converted.
  std::fprintf(stderr, "morvadel: \"%s\": conversion is not built yet; no output was written.\n",
               input ? input : "");
  return -1;
}
