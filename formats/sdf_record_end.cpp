#include "formats/sdf_record_end.h"

#include <cstring>

#include "core/line_source.h"
#include "platform/ascii.h"

int check_sdf_record_end(LineSource* src) {
  constexpr int kLineBuffer = 84;
  constexpr size_t kMaxLine = 80;
  char line[kLineBuffer];
  bool in_item = false;  // after an item header: value lines up to an empty line
  while (read_source_line(line, kLineBuffer, src)) {
    size_t n = std::strlen(line);
    while (n > 0 && ascii::is_space(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
    if (n > kMaxLine) return kSdfEndLongLine;
    if (std::strncmp(line, "$$$$", 4) == 0) return kSdfEndOk;
    if (n == 0) {
      in_item = false;
    } else if (line[0] == '>') {
      in_item = true;
    } else if (!in_item) {
      return kSdfEndUnexpected;
    }
  }
  return kSdfEndNoEnd;
}
