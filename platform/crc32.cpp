#include "platform/crc32.h"

#include <zlib.h>

#include <cstring>

namespace platform {
namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes.
struct Crc32Tables {
  uint32_t t[8][256];
  constexpr Crc32Tables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

constexpr Crc32Tables kTables;

constexpr size_t kZlibFrom = 128;

}  // namespace

uint32_t crc32_ieee(const void* data, size_t length, uint32_t crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Longer blocks go to zlib, whose braided loop is faster there; the
  // tables win on short ones, where zlib's call and set-up dominate.
  if (length >= kZlibFrom) return static_cast<uint32_t>(crc32_z(crc, p, length));
  const auto& t = kTables.t;
  uint32_t c = ~crc;
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The tables assume the bytes in memory order: little-endian words.
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= c;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  while (length--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

}  // namespace platform
