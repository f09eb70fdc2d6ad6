// The two checksums of record and key data.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial 0xFFFFFFFF, final
// inversion). The length is a 16-bit count: at most 65,535 bytes are covered.
// A null pointer gives 0.
uint32_t crc32(const void* data, uint16_t length);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, MSB first, no final
// inversion.
uint16_t crc16_ccitt(const void* data, size_t length);
