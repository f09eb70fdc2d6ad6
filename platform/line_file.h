// Small text files read line by line with a bounded line: settings (INI)
// files, subset key files, input lists, the character table and the entity
// dictionary. A file that has no line breaks (a binary file, a device such as
// /dev/zero) is never read whole into memory: a line longer than the bound is
// reported with its number, and a stretch without any line end stops the
// reading.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

class LineFile {
 public:
  enum class Status {
    line,      // a line was read
    end,       // no more lines
    too_long,  // the line is longer than the bound; it was skipped up to its end
    no_end,    // no line end within many times the bound: the file is no text
    error,     // a read error (errno in error_number())
  };

  // max_line: the longest line accepted, without its line end.
  explicit LineFile(size_t max_line) : max_line_(max_line) {}
  ~LineFile() { close(); }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // False with errno set when the file cannot be opened (a folder cannot).
  bool open(const std::string& path);
  void close();
  bool is_open() const { return f_ != nullptr; }

  // The next line without its line end (LF, CR LF or CR). After too_long the
  // next call goes on with the following line; after no_end and error every
  // call returns the same status again.
  Status next(std::string& line);
  // Number of the line last returned (or refused), from 1.
  long line_number() const { return line_number_; }
  size_t max_line() const { return max_line_; }
  // Whether the line last returned ended with CR LF.
  bool crlf() const { return crlf_; }
  int error_number() const { return error_number_; }

 private:
  int get();
  FILE* f_ = nullptr;
  size_t max_line_;
  long line_number_ = 0;
  int error_number_ = 0;
  bool crlf_ = false;
  Status sticky_ = Status::line;  // end, no_end or error once reached
};

// Bytes without a line end after which a file counts as no text: this many
// times the line bound, at least 64 KiB.
size_t line_file_skip_limit(size_t max_line);

// "line 3 is longer than 259 characters", "no line end within the first
// 65536 bytes (no text file)", or the system's reason for a read error: the
// reason of a status other than line and end, for messages.
std::string line_file_problem(const LineFile& file, LineFile::Status status);

}  // namespace platform
