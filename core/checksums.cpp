#include "core/checksums.h"

#include "platform/crc32.h"

namespace {

struct Crc16Table {
  uint16_t v[256];
  constexpr Crc16Table() : v() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      v[i] = c;
    }
  }
};

constexpr Crc16Table kCrc16;

}  // namespace

uint32_t crc32(const void* data, uint16_t length) {
  if (!data) return 0;
  return platform::crc32_ieee(data, length);
}

uint16_t crc16_ccitt(const void* data, size_t length) {
  uint16_t crc = 0xFFFF;
  if (!data) return crc;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16.v[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}
