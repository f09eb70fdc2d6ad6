// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final
// inversion): the checksum of the store's headers and records and of the
// name and formula hash keys. The value is zlib's crc32(crc, data, length).
// Where the processor has carry-less multiply (x86-64 with PCLMULQDQ and
// SSSE3), blocks from 32 bytes are folded with it and the last register
// reduced without tables; shorter blocks, and every block elsewhere, are
// done eight bytes at a time with tables built at compile time, or by zlib
// from 128 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Continues `crc` (0 to start) over `length` bytes of `data`.
uint32_t crc32_ieee(const void* data, size_t length, uint32_t crc = 0);

// For tests and benchmarks: false makes crc32_ieee take the path of a
// processor without carry-less multiply (tables, then zlib) on every length;
// true gives back the choice by processor. Not for use while other threads
// checksum.
void set_crc32_carryless_allowed(bool allowed);

// Whether crc32_ieee folds blocks with carry-less multiply now.
bool crc32_uses_carryless();

}  // namespace platform
