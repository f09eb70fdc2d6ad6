#include "platform/crc32.h"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVADEL_CRC32_CLMUL 1
#include <immintrin.h>
#endif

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

// The running register (inverted CRC) carried over `length` bytes.
uint32_t table_update(uint32_t c, const unsigned char* p, size_t length) {
  const auto& t = kTables.t;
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
  // Four bytes left at once (a record header's 20 bytes end so).
  if (length >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) w = __builtin_bswap32(w);
    w ^= c;
    c = t[3][w & 0xFF] ^ t[2][(w >> 8) & 0xFF] ^ t[1][(w >> 16) & 0xFF] ^ t[0][w >> 24];
    p += 4;
    length -= 4;
  }
  while (length--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

uint32_t portable_crc32(const unsigned char* p, size_t length, uint32_t crc) {
  // Longer blocks go to zlib, whose braided loop is faster there; the
  // tables win on short ones, where zlib's call and set-up dominate.
  if (length >= kZlibFrom) return static_cast<uint32_t>(crc32_z(crc, p, length));
  return ~table_update(~crc, p, length);
}

#ifdef MORVADEL_CRC32_CLMUL

// Folding with carry-less multiply. The message is a polynomial over GF(2)
// whose first bit (the lowest bit of the first byte) is its highest term; a
// 16-byte register loaded from memory holds 128 of its terms, bit i the
// term of degree 127 - i. Moving such a block D bits further along the
// message multiplies it by x^D; modulo the generator P that is
//   H * x^(D+64) + L * x^D  with H the register's low 64 bits (high terms)
// and L its high 64 bits, each product at most 95 terms long, so the block
// folds onto the one D bits later with two 64x33-bit carry-less products.
// In this bit order a product of a 64-bit half and a constant c taken as
// bits 1..32 of a 64-bit word (bit j the term of degree 32 - j) lands in
// the register's bit order times x^-32; so the constant for H is
// x^(D+32) mod P and the one for L x^(D-32) mod P, each bit-reversed over
// 32 bits and shifted left by one.

// x^n mod P, P = x^32 + 0x04C11DB7 in the ordinary bit order (bit k the
// term of degree k).
constexpr uint64_t x_pow_mod_p(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}

constexpr uint64_t reflect32(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1ull << i)) r |= 1ull << (31 - i);
  return r;
}

// The folding constant for a distance of `bits` (see above).
constexpr uint64_t fold_constant(unsigned bits) { return reflect32(x_pow_mod_p(bits)) << 1; }

// Four registers folded 512 bits on each step, then onto one another and
// onto later blocks 128 bits at a time.
constexpr uint64_t kFold512Low = fold_constant(512 + 32);
constexpr uint64_t kFold512High = fold_constant(512 - 32);
constexpr uint64_t kFold128Low = fold_constant(128 + 32);
constexpr uint64_t kFold128High = fold_constant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The last register's four 32-bit pieces, highest terms first, stand at
// x^128, x^96, x^64 and x^32 of the remainder; the first three fold with
// these constants (same shape as above).
constexpr uint64_t kFold128Piece = fold_constant(128);
constexpr uint64_t kFold96Piece = fold_constant(96);
constexpr uint64_t kFold64Piece = fold_constant(64);

constexpr uint64_t reflect33(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 33; ++i)
    if (v & (1ull << i)) r |= 1ull << (32 - i);
  return r;
}

// floor(x^64 / P) by long division over GF(2): 33 terms, x^32 the highest.
constexpr uint64_t barrett_quotient() {
  unsigned __int128 rem = static_cast<unsigned __int128>(1) << 64;
  uint64_t q = 0;
  for (int d = 64; d >= 32; --d) {
    if (static_cast<uint64_t>(rem >> d) & 1) {
      q |= 1ull << (d - 32);
      rem ^= static_cast<unsigned __int128>(0x104C11DB7ull) << (d - 32);
    }
  }
  return q;
}

// The Barrett reduction's quotient floor(x^64 / P) and P itself, each
// reflected over 33 bits.
constexpr uint64_t kBarrettQuotient = reflect33(barrett_quotient());
constexpr uint64_t kBarrettPoly = reflect33(0x104C11DB7ull);
static_assert(kBarrettPoly == 0x1DB710641ull);

// The register's remainder: the message up to here times x^32 modulo P,
// which is the running register. The three high pieces of the register
// fold at once onto the fourth (64 terms left, bit i the term of degree
// 63 - i); then a Barrett reduction finds the quotient by P from the top 32
// terms with two products and keeps the remainder.
__attribute__((target("pclmul,sse2"))) uint32_t reduce(__m128i x) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i k128_96 =
      _mm_set_epi64x(static_cast<long long>(kFold96Piece), static_cast<long long>(kFold128Piece));
  const __m128i k64 = _mm_cvtsi64_si128(static_cast<long long>(kFold64Piece));
  const __m128i first_two = _mm_and_si128(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 3, 0)), low32);
  const __m128i third = _mm_and_si128(_mm_srli_si128(x, 8), low32);
  __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(first_two, k128_96, 0x00),
                            _mm_clmulepi64_si128(first_two, k128_96, 0x11));
  t = _mm_xor_si128(t, _mm_xor_si128(_mm_clmulepi64_si128(third, k64, 0x00), _mm_srli_si128(x, 12)));
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettQuotient), static_cast<long long>(kBarrettPoly));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(t, q), 4)));
}

// A window that pshufb masks are cut from: from offset r it moves the first
// r bytes of a register to its end and clears the 16 - r before them.
alignas(16) constexpr unsigned char kShiftWindow[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};

// Needs at least 16 bytes. The running register enters as the first four
// bytes' XOR. A length that is not a multiple of 16 is made one by zero
// bytes in front, which leave the remainder as it is: the first 1-15 bytes
// (running register included) are shifted to the end of the first
// register, and the first whole block starts right after them. Blocks then
// fold 512 bits at a time in four registers, then onto one another and onto
// the last ones 128 bits at a time; the last register is reduced without
// tables.
__attribute__((target("pclmul,ssse3"))) uint32_t clmul_crc32(const unsigned char* p, size_t length, uint32_t crc) {
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  const uint32_t c = ~crc;
  const size_t head = length & 15;
  __m128i x0;
  if (head == 0) {
    x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  } else {
    const __m128i first = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    x0 = _mm_shuffle_epi8(first, load(kShiftWindow + head));
    // The running register covers the message's first four bytes: what of
    // it lies past the shifted head goes into the first whole block.
    const uint32_t c_rest = head < 4 ? c >> (8 * head) : 0;
    p += head;
    x0 = fold(x0, k128, _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c_rest))));
  }
  p += 16;
  length -= head + 16;
  if (length >= 48) {
    __m128i x1 = load(p);
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    p += 48;
    length -= 48;
    for (; length >= 64; length -= 64, p += 64) {
      x0 = fold(x0, k512, load(p));
      x1 = fold(x1, k512, load(p + 16));
      x2 = fold(x2, k512, load(p + 32));
      x3 = fold(x3, k512, load(p + 48));
    }
    x0 = fold(x0, k128, x1);
    x0 = fold(x0, k128, x2);
    x0 = fold(x0, k128, x3);
  }
  for (; length >= 16; length -= 16, p += 16) x0 = fold(x0, k128, load(p));
  return ~reduce(x0);
}

// From this length the folding beats the tables (bench_crc32 on x86-64):
// from 32 bytes on it checksums independent blocks (the store's headers and
// records) faster and chained ones as fast; from 16 to 31 bytes it only
// ties on independent blocks and is some 5 ns slower on chained ones.
constexpr size_t kClmulFrom = 32;

bool processor_has_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

const bool kProcessorHasClmul = processor_has_clmul();
bool g_clmul_allowed = true;

#endif  // MORVADEL_CRC32_CLMUL

}  // namespace

uint32_t crc32_ieee(const void* data, size_t length, uint32_t crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
#ifdef MORVADEL_CRC32_CLMUL
  if (length >= kClmulFrom && kProcessorHasClmul && g_clmul_allowed) return clmul_crc32(p, length, crc);
#endif
  return portable_crc32(p, length, crc);
}

void set_crc32_carryless_allowed(bool allowed) {
#ifdef MORVADEL_CRC32_CLMUL
  g_clmul_allowed = allowed;
#else
  (void)allowed;
#endif
}

bool crc32_uses_carryless() {
#ifdef MORVADEL_CRC32_CLMUL
  return kProcessorHasClmul && g_clmul_allowed;
#else
  return false;
#endif
}

}  // namespace platform
