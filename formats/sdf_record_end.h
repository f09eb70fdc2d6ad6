// The part of an SDFile record after its molfile: whether the lines that
// follow form a well-built data part ending at "$$$$".
#pragma once

struct LineSource;

// Results of check_sdf_record_end.
inline constexpr int kSdfEndOk = 0;          // ended at "$$$$"
inline constexpr int kSdfEndLongLine = 1;    // a line longer than 80 characters
inline constexpr int kSdfEndUnexpected = 3;  // text where an item header or "$$$$" belongs
inline constexpr int kSdfEndNoEnd = 4;       // the input ended first

// Reads the lines after a molfile (at most 84 characters each, trailing
// white space removed): item headers (a line beginning '>') with their value
// lines up to the next empty line, empty lines, and "$$$$", which ends the
// record. Returns one of the results above.
int check_sdf_record_end(LineSource* src);
