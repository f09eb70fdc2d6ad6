// The form of a fuzz input for the user-library target: a library folder
// described as chunks, so that the fuzzer reaches the record decoders
// behind the store's checksums.
//
//   byte 0      option bits: 0x01 2-byte IDs, 0x02 exact m/z text, 0x04
//               synonyms, 0x08 comment specials, 0x10 keep IDs,
//               0x20 damage one store file (below), 0x40 precursor order,
//               0x80 archive library
//   byte 1-4    damage: u8 file (0 USER.DBU, 1 USER.INU, 2 mztxt.dbu,
//               3 ridata.dbu, 4 evalinfo.dbu, 5 precmz.inu), u16 offset
//               (little-endian, times 7), u8 xor mask; with mask 0 the file
//               is cut at the offset instead
//   then chunks: u8 kind, u16 length (little-endian), the bytes
//     kind % 6 == 0  a USER.DBU record; its ID key is the record's own ID
//     kind % 6 == 1  an accurate-peak record (mztxt.dbu) of the last record
//     kind % 6 == 2  a RIDATA record of the last record
//     kind % 6 == 3  a status entry of the last record
//     kind % 6 == 4  text appended to logfile.txt
//     kind % 6 == 5  a precmz.inu key: i32 code (big-endian) of the last record
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kUserLibFuzzHead = 5;

struct UserLibFuzzChunk {
  int kind;
  std::string bytes;
};

inline std::vector<UserLibFuzzChunk> unpack_user_lib_fuzz_input(const uint8_t* data, size_t size) {
  std::vector<UserLibFuzzChunk> chunks;
  size_t at = kUserLibFuzzHead;
  while (at + 3 <= size) {
    const int kind = data[at] % 6;
    size_t n = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
    at += 3;
    if (n > size - at) n = size - at;
    chunks.push_back({kind, std::string(reinterpret_cast<const char*>(data) + at, n)});
    at += n;
  }
  return chunks;
}

inline std::string pack_user_lib_fuzz_chunk(int kind, const std::string& bytes) {
  std::string s;
  s.push_back(static_cast<char>(kind));
  s.push_back(static_cast<char>(bytes.size() & 0xFF));
  s.push_back(static_cast<char>((bytes.size() >> 8) & 0xFF));
  return s + bytes;
}
