// zlib compression of library side records. zlib is linked directly; the
// load/bind/unload calls keep their contract (the callers store or read data
// uncompressed when compression is unavailable, signalled by -999).
#pragma once

// Result of the wrappers when compression is unavailable.
inline constexpr int kZlibUnavailable = -999;

// Non-zero when the library is loaded.
int zlib_load();
// Non-zero when compress and uncompress are bound.
int zlib_bind();
// Forgets the library and both entries; 0 when nothing was loaded, else 1.
int zlib_unload();
// zlib's compress/uncompress result (0 = Z_OK), or -999.
int zlib_compress(unsigned char* dest, unsigned long* dest_len, const unsigned char* source,
                  unsigned long source_len);
int zlib_uncompress(unsigned char* dest, unsigned long* dest_len, const unsigned char* source,
                    unsigned long source_len);

// Test seam: while set, the library counts as missing (every load fails).
void zlib_set_unavailable_for_test(bool unavailable);
