// Integer forms of masses, m/z values and intensities that sort like the
// numbers they stand for, the decimals a stored mass needs when printed, a
// rounding to the precision of a tolerance and a nominal-mass/defect split.
// Their results are stored in user-library records and index keys, so every
// bit rule here is part of the file format.
#pragma once

#include <cstdint>

// A positive double as an unsigned 32-bit key: (bits - 0x3F70000000000000) >> 25.
// 1.0 has the key 0x40000000; keys cover 2^-8 (key 0) up to but excluding 2^24.
// 0 stands for "no value" in the records.
using MassKey = uint32_t;

// Masses at or above this value have no meaningful MassKey (the key wraps).
inline constexpr double kMassKeyLimit = 16777216.0;  // 2^24
// The key of 1.0: stored precursor and exact-mass keys below it are no value.
inline constexpr MassKey kMassKeyOfOne = 0x40000000u;

// 10^0 .. 10^13 and 10^0 .. 10^-13.
extern const double g_adPow10[14];
extern const double g_adPow10Neg[14];

// Key rounded to nearest (half up on the first dropped bit).
MassKey mass_to_key(const double& x);
// Key rounded up: adds 1 when bit 24 of the low word is set, or else when the
// low word as a whole is non-zero (also when only kept bits 25-31 are set).
MassKey mass_to_key_up(const double& x);
double key_to_mass(MassKey key);
// Mass midway between keys n-1 and n; 0.0 for n = 0.
double key_bin_midpoint(MassKey n);
// Decimals (0-11) needed to print the mass of a key.
int key_decimals(MassKey key);
// Value rounded to the decimal place of the tolerance; unchanged when the
// tolerance is above 0.5, above the value, or finer than the value's precision.
double round_to_tolerance(double value, double tolerance);
// High 32 bits of the double, plus 1 when bit 31 of the low 32 bits is set.
uint32_t double_to_key_hi32(const double& x);
// 16-bit intensity key with the two low bits clear (values below 1024).
uint16_t intensity_to_key16(const double& x);
// 16-bit mass key from the high word of the double, rounded up.
uint16_t mass_to_key16(const double& x);
// For 1 < mass < 65535: nominal mass (fraction rounded to 1/256; >= 128/256
// rounds up) and the defect as a signed byte. Returns the nominal mass, or 0
// with both outputs 0 outside the range.
uint16_t split_mass_256(double mass, uint16_t* nominal, int8_t* defect);
