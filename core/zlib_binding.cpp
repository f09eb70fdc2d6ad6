/*
 * Connects record compression to the linked zlib through two function pointers that are filled on
 * first use. zlib_compress and zlib_uncompress call zlib_bind when their pointer is null, and
 * zlib_bind asks zlib_load first, so a refused load reaches the caller as kZlibUnavailable.
 * zlib_unload clears the loaded flag and both pointers, and the next compression call binds again.
 */
#include "core/zlib_binding.h"

#include <zlib.h>

namespace {

using CompressFn = int (*)(Bytef*, uLongf*, const Bytef*, uLong);
using UncompressFn = int (*)(Bytef*, uLongf*, const Bytef*, uLong);

bool g_bLoaded = false;
CompressFn g_pfnCompress = nullptr;
UncompressFn g_pfnUncompress = nullptr;
bool g_bUnavailable = false;

}  // namespace

void zlib_set_unavailable_for_test(bool unavailable) { g_bUnavailable = unavailable; }

int zlib_load() {
  // The loaded flag is tested before the test seam, so setting the seam has no effect until
  // zlib_unload has run.
  if (g_bLoaded) return 1;
  if (g_bUnavailable) return 0;
  g_bLoaded = true;
  return 1;
}

int zlib_bind() {
  if (g_pfnCompress) return g_pfnUncompress != nullptr;
  if (g_pfnUncompress) return 0;
  if (!zlib_load()) return 0;
  g_pfnCompress = &::compress;
  g_pfnUncompress = &::uncompress;
  return g_pfnUncompress != nullptr;
}

int zlib_unload() {
  if (!g_bLoaded) return 0;
  g_bLoaded = false;
  g_pfnCompress = nullptr;
  g_pfnUncompress = nullptr;
  return 1;
}

int zlib_compress(unsigned char* dest, unsigned long* dest_len, const unsigned char* source,
                  unsigned long source_len) {
  if (!g_pfnCompress && !zlib_bind()) return kZlibUnavailable;
  return g_pfnCompress(dest, dest_len, source, source_len);
}

int zlib_uncompress(unsigned char* dest, unsigned long* dest_len, const unsigned char* source,
                    unsigned long source_len) {
  if (!g_pfnUncompress && !zlib_bind()) return kZlibUnavailable;
  return g_pfnUncompress(dest, dest_len, source, source_len);
}
