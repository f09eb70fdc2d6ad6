// The form of a fuzz input for the HP/Agilent library target: five files of
// one library folder in one byte string. A head of five u32 lengths
// (little-endian) names the sizes of FULL.D, HEADER, HEADER.IND, a structure
// library A.sdb and its A.ind; the files follow one after another (a length
// that runs past the input takes what is left).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline constexpr int kHpFuzzParts = 5;
inline constexpr const char* kHpFuzzNames[kHpFuzzParts] = {"FULL.D", "HEADER", "HEADER.IND", "A.sdb", "A.ind"};

inline std::string pack_hp_fuzz_input(const std::string (&parts)[kHpFuzzParts]) {
  std::string s;
  for (const std::string& p : parts)
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(p.size() >> (8 * i)));
  for (const std::string& p : parts) s += p;
  return s;
}

// Splits an input into the five files.
inline void unpack_hp_fuzz_input(const uint8_t* data, size_t size, std::string (&parts)[kHpFuzzParts]) {
  const size_t head = 4 * kHpFuzzParts;
  uint32_t lengths[kHpFuzzParts] = {};
  for (int i = 0; i < kHpFuzzParts; ++i)
    for (int k = 0; k < 4; ++k)
      if (static_cast<size_t>(4 * i + k) < size) lengths[i] |= static_cast<uint32_t>(data[4 * i + k]) << (8 * k);
  size_t at = size < head ? size : head;
  for (int i = 0; i < kHpFuzzParts; ++i) {
    const size_t n = lengths[i] < size - at ? lengths[i] : size - at;
    parts[i].assign(reinterpret_cast<const char*>(data) + at, n);
    at += n;
  }
}
