/*
 * Checks how an ion type such as [M+H]+ is turned into a bit mask, and that text without a
 * complete bracket gives 0.
 */
#include "chem/precursor_type.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PrecursorType, Masks) {
  // Features add their bits: [M+H]+ gives 0x3, a water loss adds 0x10 to make 0x13, and an isotope
  // mark adds 0x40 to make 0x43.
  const struct {
    const char* text;
    uint32_t mask;
  } cases[] = {
      {"[M+H]+", 0x3},        {"[M-H]-", 0x3},        {"[M+Na]+", 0x5},         {"[2M+Na]+", 0x84},
      {"[M-H2O+H]+", 0x13},   {"[M+NH4]+", 0x81},     {"[Cat]+", 0x3},          {"[M+Cat]+", 0x81},
      {"[M+HCOO]-", 0x201},   {"M+H", 0},             {"[M+K]+", 0x9},          {"[M+Cl]-", 0x101},
      {"[M+H-NH3]+", 0x23},   {"[M+H-2H2O]+", 0x13},  {"[M+H+i1]+", 0x43},      {"[Mi2+H]+", 0x43},
      {"[M-e]+", 0x1},        {"[An]-", 0x3},         {"[M+CHO2]-", 0x201},     {"[M+OOCH]-", 0x201},
      {"[M+CO2]-", 0x81},     {"[M+H+H]2+", 0x3},     {"  [M+H]+", 0x3},        {"[M+H", 0},
      {"[M+CH3COO]-", 0x81},  {"[M+2H]2+", 0x3},      {"[M-H-CO2]-", 0x83},     {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_precursor_type(c.text, static_cast<int>(std::strlen(c.text))), c.mask) << c.text;
}

TEST(PrecursorType, BracketMustCloseWithinTheLength) {
  const char text[] = "[M+H]+";
  // The closing bracket is at index 4, so length 4 misses it and 5 just includes it.
  EXPECT_EQ(classify_precursor_type(text, 4), 0u);
  EXPECT_EQ(classify_precursor_type(text, 5), 0x3u);
  EXPECT_EQ(classify_precursor_type(nullptr, 5), 0u);
}

}  // namespace
