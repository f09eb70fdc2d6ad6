/*
 * Hands out a text file line by line from stdio, keeping at most the line bound in the caller's
 * string. open clears the state of an earlier file, next builds each line through get, and sticky_
 * makes an end, a read error or an endless line final until the next open. line_file_problem words
 * a refusal from the numbers next left behind.
 */
#include "platform/line_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

size_t line_file_skip_limit(size_t max_line) {
  // A bound of 259 gives 16576, raised to 65536; a bound of 8192 gives 524288.
  const size_t limit = max_line * 64;
  return limit < 65536 ? 65536 : limit;
}

bool LineFile::open(const std::string& path) {
  close();
  struct stat st;
  // On Linux fopen opens a folder for reading and only the reads fail, so it is refused here.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  f_ = std::fopen(path.c_str(), "rb");
  line_number_ = 0;
  error_number_ = 0;
  sticky_ = Status::line;
  return f_ != nullptr;
}

void LineFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

int LineFile::get() {
  const int c = getc_unlocked(f_);
  if (c == EOF && std::ferror(f_)) error_number_ = errno ? errno : EIO;
  return c;
}

LineFile::Status LineFile::next(std::string& line) {
  line.clear();
  crlf_ = false;
  if (!f_) return Status::end;
  if (sticky_ != Status::line) return sticky_;
  size_t length = 0;  // bytes of this line, the stored ones and the skipped ones
  const size_t skip_limit = line_file_skip_limit(max_line_);
  for (;;) {
    const int c = get();
    if (c == EOF) {
      if (error_number_) return sticky_ = Status::error;
      // Text before the end of the file still counts as a line without its line end; after a final
      // line end no extra empty line follows.
      if (length == 0) return sticky_ = Status::end;
      ++line_number_;
      return length > max_line_ ? Status::too_long : Status::line;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r') {
        // A lone CR ends a line too, so the byte after it goes back for the next call.
        const int d = get();
        if (d == '\n')
          crlf_ = true;
        else if (d != EOF)
          std::ungetc(d, f_);
      }
      ++line_number_;
      return length > max_line_ ? Status::too_long : Status::line;
    }
    ++length;
    if (length <= max_line_) {
      line.push_back(static_cast<char>(c));
    } else if (length > skip_limit) {
      ++line_number_;
      line.clear();
      return sticky_ = Status::no_end;
    } else if (length == max_line_ + 1) {
      line.clear();  // the line is refused: nothing of it is kept
    }
  }
}

std::string line_file_problem(const LineFile& file, LineFile::Status status) {
  switch (status) {
    case LineFile::Status::too_long:
      return "line " + std::to_string(file.line_number()) + " is longer than " + std::to_string(file.max_line()) +
             " characters";
    case LineFile::Status::no_end:
      return "no line end within the first " + std::to_string(line_file_skip_limit(file.max_line())) +
             " bytes of line " + std::to_string(file.line_number()) + " (no text file)";
    case LineFile::Status::error:
      return std::strerror(file.error_number());
    default:
      return {};
  }
}

}  // namespace platform
