/*
 * Walks the lines after a molfile with a flag that tells whether an item's value is still open; an
 * empty line closes it. The record-end check reads its source forward and stops at the first line
 * that decides. The look-ahead reads through a second source, so the caller's place is kept, and
 * uses the counts-line test to notice the next molfile.
 */
#include "formats/sdf_record_end.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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
    // Trimming comes first, so 80 characters followed by blanks pass and 81 do not.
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

bool is_molfile_counts_line(const char* line) {
  const size_t n = std::strlen(line);
  if (n < 6 || n > 200) return false;
  for (int field = 0; field < 2; ++field) {
    bool digit = false;
    for (int i = field * 3; i < field * 3 + 3; ++i) {
      const char c = line[i];
      // Blanks may lead a number but not follow it: " 12" passes, "12 " fails.
      if (c >= '0' && c <= '9')
        digit = true;
      else if (c != ' ' || digit)
        return false;
    }
    if (!digit) return false;
  }
  return std::strstr(line, "V2000") || std::strstr(line, "V3000");
}

bool dollar_line_ends_record(const LineSource* src) {
  constexpr int kLookAhead = 64;
  constexpr int kLineBuffer = 4100;
  // The lines after the "$$$$" line: read from the file (which is put back
  // where it was) or walked in the list; nothing is recorded.
  LineSource plain = src->stream ? line_source_from_file(src->stream) : *src;
  const int64_t offset = src->stream ? text_file_tell(src->stream) : 0;
  static thread_local std::string buffer;
  buffer.resize(kLineBuffer);
  bool ends = true, in_value = true;
  for (int k = 0; k < kLookAhead; ++k) {
    const int n = read_source_line_text(buffer.data(), kLineBuffer, &plain);
    if (n < 0) break;
    std::string_view line(buffer.data(), static_cast<size_t>(n));
    while (!line.empty() && ascii::is_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) {
      in_value = false;
      continue;
    }
    if (!in_value) {
      // After "$$$$", the lines "more", "" and "> <ID>" give false. A next molfile with an empty
      // name line also gets here, but its first text is neither mark, so the result stays true.
      ends = !(line[0] == '>' || line.substr(0, 4) == "$$$$");
      break;
    }
    if (line[0] == '>' || line.substr(0, 6) == "M  END" || is_molfile_counts_line(std::string(line).c_str())) break;
  }
  if (src->stream) text_file_seek(src->stream, offset, SEEK_SET);
  return ends;
}
