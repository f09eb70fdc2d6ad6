// The part of an SDFile record after its molfile: whether the lines that
// follow form a well-built data part ending at "$$$$", and whether a "$$$$"
// line met among an item's value lines ends the record.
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

// A molfile counts line that says V2000 or V3000: two numbers in the
// three-character fields of columns 1-6 and the version mark.
bool is_molfile_counts_line(const char* line);

// Called after a "$$$$" line that stands among the value lines of a data
// item; looks at the lines after it without reading them away. "$$$$" is
// then a value line (such as the value of "> <COMMENT>") when the lines
// after it go on as the rest of that value up to an empty line (no item
// header, "M  END" or molfile counts line among them) and the next line
// after the empty lines is another item header or "$$$$". Otherwise (the
// input ends, a next record begins, or 64 lines are passed) it ends the
// record, as it does in a record whose last value has no empty line after it.
bool dollar_line_ends_record(const LineSource* src);
