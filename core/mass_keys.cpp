/*
 * Packs doubles into integer keys by shifting their IEEE 754 bits, so that within the covered
 * range a larger value never gets a smaller key. The 32-bit key keeps 5 exponent and 27 mantissa
 * bits, for masses from 2^-8 to below 2^24. key_to_mass reverses it, and the midpoint and decimal
 * count are worked out from its result.
 */
#include "core/mass_keys.h"

#include <cmath>
#include <cstring>

const double g_adPow10[14] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,
                              1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13};
const double g_adPow10Neg[14] = {1e0,  1e-1, 1e-2, 1e-3,  1e-4,  1e-5,  1e-6,
                                 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13};

namespace {

// Decimals that resolve a step of 2^-s, s = 0..35.
const int kDecimalsForStep[36] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4,  4,  4,  4,  5,  5,  5,  6,
                                  6, 6, 7, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 11};

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// The kept bits of the key: (H + 0x900000) << 7 | bits 25-31 of L.
inline uint32_t key_truncated(uint32_t hi, uint32_t lo) {
  // The shift drops the upper exponent bits: 2^-8 gives key 0 and 1.0 gives 0x40000000. Masses
  // outside the range wrap round.
  return ((hi + 0x900000u) << 7) | (lo >> 25);
}

}  // namespace

MassKey mass_to_key(const double& x) {
  const uint64_t b = bits_of(x);
  const uint32_t hi = static_cast<uint32_t>(b >> 32);
  const uint32_t lo = static_cast<uint32_t>(b);
  uint32_t k = key_truncated(hi, lo);
  // Bit 24 is the highest dropped bit, so this rounds to nearest; a carry moves correctly into the
  // exponent.
  if (lo & 0x01000000u) ++k;
  return k;
}

MassKey mass_to_key_up(const double& x) {
  const uint64_t b = bits_of(x);
  const uint32_t hi = static_cast<uint32_t>(b >> 32);
  const uint32_t lo = static_cast<uint32_t>(b);
  uint32_t k = key_truncated(hi, lo);
  if ((lo & 0x01000000u) || lo != 0) ++k;
  return k;
}

double key_to_mass(MassKey key) {
  return double_of((static_cast<uint64_t>(key) << 25) + 0x3F70000000000000ull);
}

double key_bin_midpoint(MassKey n) {
  // Key 0 has no lower neighbour; n - 1 would wrap.
  if (n == 0) return 0.0;
  return (key_to_mass(n - 1) + key_to_mass(n)) * 0.5;
}

int key_decimals(MassKey key) {
  // The top five bits are the octave: 500.5 has octave 16, so s = 19 and neighbouring keys lie
  // 2^-19 apart.
  const int s = 35 - static_cast<int>(key >> 27);
  if (s <= 0) return 0;
  if (s >= 36) return 11;
  int n = kDecimalsForStep[s];
  const double mass = key_to_mass(key);
  const double f = mass - std::trunc(mass);
  const double h = 0.5 * std::ldexp(1.0, -s);
  // Drops digits while the rounded fraction stays within half a step: 500.5 goes from 6 decimals
  // to 1, the least this loop gives.
  for (int i = n - 1; i >= 1; --i) {
    const double t = g_adPow10[i];
    const double v = f * t;
    const double r = std::trunc(v + 0.5);
    if (v - h * t <= r && r < v + h * t) {
      n = i;
    } else {
      break;
    }
  }
  return n;
}

double round_to_tolerance(double a, double tol) {
  if (tol > 0.5 || tol > a || a * (1.0 / 134217728.0) > tol) return a;
  const int exponent = static_cast<int>((bits_of(tol) >> 52) & 0x7FF);
  int n = static_cast<int>(std::ceil((1023 - exponent) * 0.3010299956639812));
  if (n >= 13) return a;
  if (n < 0) n = 0;  // not reached for tol <= 0.5; keeps the table index valid
  // For tol 0.01 n is 3, and 0.01 * 1000 = 10 exceeds 9, so 4 decimals are kept; 0.005 keeps 3.
  // From 12 this reaches 13, the tables' last index.
  if (tol * g_adPow10[n] > 9) ++n;
  const double whole = std::trunc(a);
  const double frac = a - whole;
  return whole + std::trunc(frac * g_adPow10[n] + 0.5) * g_adPow10Neg[n];
}

uint32_t double_to_key_hi32(const double& x) {
  const uint64_t b = bits_of(x);
  return static_cast<uint32_t>(b >> 32) + static_cast<uint32_t>((b >> 31) & 1u);
}

uint16_t intensity_to_key16(const double& x) {
  const uint32_t hi = static_cast<uint32_t>(bits_of(x) >> 32);
  if (hi < 0x3F900000u) return 0;
  // Bit 9 of hi rounds the kept bits, whose unit is 4; 1.0 gives 0x6000.
  const uint32_t v = (hi >> 8) + 0x7000u + 4u * ((hi >> 9) & 1u);
  return static_cast<uint16_t>(v & 0xFFFCu);
}

uint16_t mass_to_key16(const double& x) {
  const uint32_t hi = static_cast<uint32_t>(bits_of(x) >> 32);
  if (hi <= 0x3E400000u) return 0;
  uint32_t v = (hi - 0x400000u) << 7;
  // Rounds up when any of the low nine bits of hi is set; 1.0 has none and gives 0xD800.
  if (v & 0xFFFFu) v += 0x10000u;
  return static_cast<uint16_t>(v >> 16);
}

uint16_t split_mass_256(double mass, uint16_t* nominal, int8_t* defect) {
  uint16_t nom = 0;
  int8_t def = 0;
  if (mass > 1.0 && mass < 65535.0) {
    const double whole = std::trunc(mass);
    const int b = static_cast<int>(std::floor((mass - whole) * 256.0 + 0.5));
    const int i = static_cast<int>(whole);
    // From 128 on the defect counts down from the next integer: 500.75 has b = 192, giving 501 and
    // -64.
    nom = static_cast<uint16_t>(b >= 128 ? i + 1 : i);
    if (nom != 0) def = static_cast<int8_t>(static_cast<uint8_t>(b & 0xFF));
  }
  if (nominal) *nominal = nom;
  if (defect) *defect = nom ? def : 0;
  return nom;
}
