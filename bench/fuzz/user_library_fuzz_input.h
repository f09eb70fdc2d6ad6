// The form of a fuzz input for the user-library target: a library folder
// described as chunks, so that the fuzzer reaches the record decoders
// behind the store's checksums, and hostile changes a writer of the store
// would never make (header fields with their checksum made valid again,
// files of the set swapped).
//
//   byte 0      option bits: 0x01 2-byte IDs, 0x02 exact m/z text, 0x04
//               synonyms, 0x08 comment specials, 0x10 keep IDs,
//               0x20 damage one store file (below), 0x40 precursor order,
//               0x80 archive library
//   byte 1-4    damage: u8 file (an index of the file table, modulo its
//               size), u16 offset (little-endian, times 7), u8 xor mask;
//               with mask 0 the file is cut at the offset instead
//   byte 5      hostile bits: 0x01 patch a header field of one file (its
//               header checksum made valid again), 0x02 swap two files of
//               the set, 0x04 run the library checker over the folder too
//   byte 6      patch: the file (an index of the file table)
//   byte 7      patch: the field (modulo 10): kind, key or fixed length,
//               duplicates flag, clean flag, entry count, root page, page
//               count, tree height, data end, last record
//   byte 8-11   patch: the u32 value (little-endian)
//   byte 12-13  swap: the two files (indexes of the file table)
//   then chunks: u8 kind, u16 length (little-endian), the bytes
//     kind % 8 == 0  a USER.DBU record; its ID key is the record's own ID and
//                    its nominal MW gets an MW.INU key
//     kind % 8 == 1  an accurate-peak record (mztxt.dbu) of the last record
//     kind % 8 == 2  a RIDATA record of the last record
//     kind % 8 == 3  a status entry of the last record
//     kind % 8 == 4  text appended to logfile.txt
//     kind % 8 == 5  a precmz.inu key: i32 code (big-endian) of the last record
//     kind % 8 == 6  text appended to USRSTRUC.DB
//     kind % 8 == 7  u32 positions (little-endian) appended to USRSTPTR.DBU
//
// The file table: USER.DBU, USER.INU, mztxt.dbu, ridata.dbu, evalinfo.dbu,
// precmz.inu, mztxt.inu, ridata.inu, evalinfo.inu, MW.INU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kUserLibFuzzHead = 14;
inline constexpr int kUserLibFuzzChunkKinds = 8;
inline constexpr int kUserLibFuzzFiles = 10;
inline constexpr int kUserLibFuzzHeaderFields = 10;

// Byte offsets in a store file's header page of the fields the patch sets
// (docs/library-format.md), in the order of the field byte.
inline constexpr int kUserLibFuzzFieldOffsets[kUserLibFuzzHeaderFields] = {8, 16, 24, 28, 32, 40, 44, 48, 52, 56};

// Hostile bits of byte 5.
inline constexpr uint8_t kUserLibFuzzPatch = 0x01;
inline constexpr uint8_t kUserLibFuzzSwap = 0x02;
inline constexpr uint8_t kUserLibFuzzCheck = 0x04;

struct UserLibFuzzChunk {
  int kind;
  std::string bytes;
};

inline std::vector<UserLibFuzzChunk> unpack_user_lib_fuzz_input(const uint8_t* data, size_t size) {
  std::vector<UserLibFuzzChunk> chunks;
  size_t at = kUserLibFuzzHead;
  while (at + 3 <= size) {
    const int kind = data[at] % kUserLibFuzzChunkKinds;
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
