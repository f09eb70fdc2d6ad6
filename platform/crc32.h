// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final
// inversion): the checksum of the store's headers and records and of the
// name and formula hash keys. The value is zlib's crc32(crc, data, length);
// short blocks (most of what the callers checksum) are done here eight bytes
// at a time with tables built at compile time, long ones by zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Continues `crc` (0 to start) over `length` bytes of `data`.
uint32_t crc32_ieee(const void* data, size_t length, uint32_t crc = 0);

}  // namespace platform
