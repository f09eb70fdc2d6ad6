#include "core/checksums.h"

#include "platform/crc32.h"

namespace {

// Slicing by eight: table k gives the register after a byte followed by k
// zero bytes (from a zero register), so that eight bytes are folded at once.
struct Crc16Tables {
  uint16_t t[8][256];
  constexpr Crc16Tables() : t() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t[0][i] = c;
    }
    for (int i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k)
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  }
};

constexpr Crc16Tables kCrc16;

}  // namespace

uint32_t crc32(const void* data, uint16_t length) {
  if (!data) return 0;
  return platform::crc32_ieee(data, length);
}

uint16_t crc16_ccitt(const void* data, size_t length) {
  uint16_t crc = 0xFFFF;
  if (!data) return crc;
  const auto& t = kCrc16.t;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The register stands for the next two bytes of the message: it is folded
  // into them, and each of the eight bytes adds its table's value.
  for (; length >= 8; length -= 8, p += 8)
    crc = static_cast<uint16_t>(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  for (; length > 0; --length)
    crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p++) & 0xFF]);
  return crc;
}
