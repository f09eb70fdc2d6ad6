// Line input shared by the molfile and KCF readers (internal to chem/).
#pragma once

#include <cstddef>
#include <cstring>

#include "core/line_source.h"

namespace chem {

// Molfile lines are read into 84 bytes (85 for the header lines); a line of
// more than 80 characters is too long. KCF lines are read into 256 bytes.
inline constexpr int kMolLineBuffer = 84;
inline constexpr int kMolHeaderBuffer = 85;
inline constexpr int kMolMaxLine = 80;
inline constexpr int kKcfLineBuffer = 256;

// Reads the next line into `buffer` (`size` bytes; the rest of an overlong
// line is consumed with it) and removes its line end. With `in_record`, a
// line beginning "$$$$" ends the record: it is left unread (the source is
// set back before it) and the call reports no line. Returns false when there
// is no line.
bool read_structure_line(LineSource* src, char* buffer, int size, bool in_record);

// Copies at most `size` characters of src into a fixed field of `size` bytes
// and zero-fills the rest; the field is terminated only when src is shorter.
inline void copy_fixed_text(char* dst, size_t size, const char* src) {
  const size_t n = strnlen(src, size);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
}

}  // namespace chem
