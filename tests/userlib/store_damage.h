// Hostile changes to the store files of a library folder, as a damaged or a
// crafted library that a user receives may hold them: bytes flipped with or
// without the store's checksums made valid again, header fields set to any
// value, index pages changed (they carry no checksum). Layouts as in
// docs/library-format.md.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace store_damage {

inline constexpr size_t kPage = 8192;
inline constexpr size_t kHeaderChecked = 68;  // bytes covered by the header checksum
inline constexpr size_t kRecordHeader = 24;

// Header fields (byte offsets in page 0).
inline constexpr size_t kKind = 8, kKeyLength = 16, kClean = 28, kEntries = 32, kRoot = 40, kPages = 44,
                        kHeight = 48, kDataEnd = 52, kLastRecord = 56;

inline uint32_t get32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + static_cast<size_t>(i)]);
  return v;
}
inline void put32(std::string& f, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t crc_of(const std::string& f, size_t at, size_t n) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(f.data() + at), static_cast<uInt>(n)));
}

// The header's checksum made valid for what it holds now.
inline void fix_header_crc(std::string& f) {
  if (f.size() >= kHeaderChecked + 4) put32(f, kHeaderChecked, crc_of(f, 0, kHeaderChecked));
}
// Sets a header field and makes the header's checksum valid again.
inline void set_header_field(std::string& f, size_t field, uint32_t value) {
  if (f.size() < kHeaderChecked + 4) return;
  put32(f, field, value);
  fix_header_crc(f);
}

inline bool is_data_file(const std::string& f) { return f.size() >= kPage && get32(f, kKind) == 1; }

// The positions of the records of a data file, in file order.
inline std::vector<size_t> record_positions(const std::string& f) {
  std::vector<size_t> out;
  if (!is_data_file(f)) return out;
  const size_t end = get32(f, kDataEnd);
  for (size_t at = kPage; at + kRecordHeader <= end && at + kRecordHeader <= f.size();) {
    out.push_back(at);
    at += kRecordHeader + get32(f, at);
  }
  return out;
}

// Both checksums of the record at `position` made valid for what it holds.
inline void fix_record_crcs(std::string& f, size_t position) {
  const size_t length = get32(f, position + 4);
  if (position + kRecordHeader + length > f.size()) return;
  put32(f, position + 16, crc_of(f, position + kRecordHeader, length));
  put32(f, position + 20, crc_of(f, position, 20));
}

}  // namespace store_damage
