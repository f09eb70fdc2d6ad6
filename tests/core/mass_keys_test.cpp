#include "core/mass_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "core/spec_extra.h"

namespace {

double with_low_bits(double x, uint32_t low) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  b = (b & 0xFFFFFFFF00000000ull) | low;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

TEST(MassKeys, KeysAndTheirRoundingRules) {
  EXPECT_EQ(mass_to_key(1.0), 0x40000000u);
  EXPECT_EQ(key_to_mass(0x40000000u), 1.0);
  EXPECT_EQ(mass_to_key(0.00390625), 0u);  // 2^-8 is key 0
  EXPECT_EQ(key_bin_midpoint(0), 0.0);
  EXPECT_DOUBLE_EQ(key_bin_midpoint(0x40000001u), (key_to_mass(0x40000000u) + key_to_mass(0x40000001u)) / 2);
  // Top five bits are 8 plus the binary exponent.
  EXPECT_EQ(mass_to_key(100.0) >> 27, 8u + 6u);

  // Exactly half a key step above key 0x40000000 (only bit 24 of the low word set): rounds up.
  const double half = with_low_bits(1.0, 0x01000000u);
  EXPECT_EQ(mass_to_key(half), 0x40000001u);
  // Below half: down; rounding up adds one for any dropped bit.
  const double low = with_low_bits(1.0, 0x00000001u);
  EXPECT_EQ(mass_to_key(low), 0x40000000u);
  EXPECT_EQ(mass_to_key_up(low), 0x40000001u);
  // The mass of a key whose kept bits 25-31 are non-zero still gets the added 1.
  const double exact = key_to_mass(0x40000001u);
  EXPECT_EQ(mass_to_key(exact), 0x40000001u);
  EXPECT_EQ(mass_to_key_up(exact), 0x40000002u);
  // A mass whose whole low word is zero is not rounded up.
  EXPECT_EQ(mass_to_key_up(1.0), 0x40000000u);
  // Monotonic.
  EXPECT_LT(mass_to_key(99.999), mass_to_key(100.0));
}

// The precursor placeholder's code and keys are the values they name, and
// its ranges end where a precursor value begins.
TEST(MassKeys, PrecursorPlaceholderBounds) {
  EXPECT_EQ(kPrecursorPlaceholderKey, mass_to_key(kPrecursorPlaceholderMz));
  EXPECT_EQ(kMassKeyOfOne, mass_to_key(1.0));
  EXPECT_EQ(kPrecursorPlaceholderCode, static_cast<int32_t>(kPrecursorPlaceholderMz * 100.0 + 0.5));
  struct Case {
    int64_t code;
    MassKey key;
    bool code_is_placeholder, key_is_placeholder;
  } cases[] = {
      {74, 0x3BFFFFFFu, false, false}, {75, 0x3C000000u, true, true}, {99, 0x3FFFFFFFu, true, true},
      {100, 0x40000000u, false, false}, {0x3C000000, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_placeholder_code(c.code), c.code_is_placeholder) << c.code;
    EXPECT_EQ(is_placeholder_key(c.key), c.key_is_placeholder) << c.key;
  }
  EXPECT_TRUE(precursor_below_placeholder(74, 0x3BFFFFFFu));
  EXPECT_FALSE(precursor_below_placeholder(75, 0));
  EXPECT_FALSE(precursor_below_placeholder(0, 0x3C000000u));
}

TEST(MassKeys, DecimalsOfKeys) {
  struct Case {
    double mass;
    int decimals;
  };
  const Case cases[] = {{100.5, 1}, {100.0, 1}, {0.25, 2}, {57.125, 3}, {1.0, 1}};
  for (const auto& c : cases) EXPECT_EQ(key_decimals(mass_to_key(c.mass)), c.decimals) << c.mass;
}

TEST(MassKeys, RoundToTolerance) {
  EXPECT_NEAR(round_to_tolerance(123.45678, 0.01), 123.4568, 1e-12);
  EXPECT_NEAR(round_to_tolerance(123.45678, 0.1), 123.457, 1e-12);  // three decimals: 0.1 x 100 > 9
  EXPECT_EQ(round_to_tolerance(123.45678, 0.6), 123.45678);  // tolerance above 0.5
  EXPECT_EQ(round_to_tolerance(0.005, 0.01), 0.005);          // tolerance above the value
  EXPECT_EQ(round_to_tolerance(1e6, 1e-9), 1e6);              // finer than the value's precision
}

TEST(MassKeys, SixteenBitKeysAndHighWord) {
  EXPECT_EQ(intensity_to_key16(1.0), 0x6000);
  EXPECT_EQ(intensity_to_key16(999.0), 0xFF38);
  EXPECT_EQ(intensity_to_key16(0.01), 0);       // below 1/64
  EXPECT_EQ(intensity_to_key16(1023.9), 0);     // rounds up to 1024 and wraps
  EXPECT_EQ(intensity_to_key16(3.3) & 3, 0);    // two low bits stay free
  EXPECT_EQ(mass_to_key16(1.0), 0xD800);
  EXPECT_EQ(mass_to_key16(7.450580596923828e-09), 0);  // 2^-27
  EXPECT_EQ(mass_to_key16(with_low_bits(1.0, 1)), 0xD800);  // low word does not reach the key
  EXPECT_LT(mass_to_key16(1.0), mass_to_key16(1.5));
  EXPECT_EQ(double_to_key_hi32(1.0), 0x3FF00000u);
  EXPECT_EQ(double_to_key_hi32(with_low_bits(1.0, 0x80000000u)), 0x3FF00001u);
  EXPECT_EQ(double_to_key_hi32(with_low_bits(1.0, 0x7FFFFFFFu)), 0x3FF00000u);
}

TEST(MassKeys, SplitMass256) {
  struct Case {
    double mass;
    uint16_t nominal;
    int8_t defect;
  };
  const Case cases[] = {
      {100.9, 101, -26}, {100.5, 101, -128}, {100.25, 100, 64}, {100.999, 101, 0},
      {0.5, 0, 0},       {1.0, 0, 0},        {65535.0, 0, 0},   {1.2, 1, 51},
  };
  for (const auto& c : cases) {
    uint16_t nominal = 7;
    int8_t defect = 7;
    EXPECT_EQ(split_mass_256(c.mass, &nominal, &defect), c.nominal) << c.mass;
    EXPECT_EQ(nominal, c.nominal) << c.mass;
    EXPECT_EQ(defect, c.defect) << c.mass;
  }
}

TEST(Checksums, PublishedCheckValues) {
  const char* text = "123456789";
  EXPECT_EQ(crc16_ccitt(text, 9), 0x29B1);
  EXPECT_EQ(crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(crc32(nullptr, 9), 0u);
  EXPECT_EQ(crc16_ccitt(text, 0), 0xFFFF);
}

// CRC-16 bit by bit, as the polynomial is defined.
uint16_t crc16_bitwise(const unsigned char* p, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(Checksums, Crc16MatchesTheBitwiseDefinition) {
  // Every length up to 600 at every start within eight bytes, over bytes of
  // the whole range (zeros and 0xFF runs among them).
  std::vector<unsigned char> bytes(620);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = i % 97 < 10 ? 0 : i % 89 < 8 ? 0xFF : static_cast<unsigned char>(x >> 16);
  }
  for (size_t start = 0; start < 8; ++start)
    for (size_t length = 0; length + start <= 608; ++length)
      ASSERT_EQ(crc16_ccitt(bytes.data() + start, length), crc16_bitwise(bytes.data() + start, length))
          << start << " " << length;
}

}  // namespace

namespace {

// The stated values of the key, rounding and checksum routines in one table.
TEST(MassKeys, StatedValuesTable) {
  uint16_t nominal = 0;
  int8_t defect = 0;
  const uint16_t nominal_100_9 = split_mass_256(100.9, &nominal, &defect);
  struct Row {
    const char* what;
    double actual;
    double expected;
  };
  const Row rows[] = {
      {"mass_to_key(1.0)", static_cast<double>(mass_to_key(1.0)), static_cast<double>(0x40000000u)},
      {"key_to_mass(0x40000000)", key_to_mass(0x40000000u), 1.0},
      {"key_bin_midpoint(0)", key_bin_midpoint(0), 0.0},
      {"key_decimals(key of 100.5)", static_cast<double>(key_decimals(mass_to_key(100.5))), 1.0},
      {"key_decimals(key of 100.0)", static_cast<double>(key_decimals(mass_to_key(100.0))), 1.0},
      {"round_to_tolerance(123.45678, 0.01)", round_to_tolerance(123.45678, 0.01), 123.4568},
      {"intensity_to_key16(1.0)", static_cast<double>(intensity_to_key16(1.0)), static_cast<double>(0x6000)},
      {"intensity_to_key16(999)", static_cast<double>(intensity_to_key16(999.0)), static_cast<double>(0xff38)},
      {"split_mass_256(100.9)", static_cast<double>(nominal_100_9), 101.0},
      {"split_mass_256(100.9) defect", static_cast<double>(defect), -26.0},
      {"split_mass_256(0.5)", static_cast<double>(split_mass_256(0.5, &nominal, &defect)), 0.0},
      {"crc16_ccitt(123456789)", static_cast<double>(crc16_ccitt("123456789", 9)), static_cast<double>(0x29B1)},
      {"crc32(123456789)", static_cast<double>(crc32("123456789", 9)), static_cast<double>(0xCBF43926u)},
  };
  for (const auto& r : rows) EXPECT_NEAR(r.actual, r.expected, 1e-9) << r.what;
}

}  // namespace
