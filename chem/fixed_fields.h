// The fixed-width field scanner of the molfile reader (also used by the
// SDFile reader): one field of a text line read at a cursor, with the
// column conventions of V2000 molfiles (numbers right-justified in their
// columns, symbols and texts left-justified, blank fields meaning 0).
#pragma once

#include <cstdint>

namespace chem {

// Results of scan_fixed_field for the number types.
inline constexpr int kFieldParsed = 1;
inline constexpr int kFieldEmpty = 0;
inline constexpr int kFieldBad = -1;

// Widest field the scanner copies.
inline constexpr int kMaxFieldWidth = 32;

// Reads one field at *cursor (a zero-terminated line) and moves the cursor
// past it. The type letter chooses the conversion and the destination:
//   'C' int8_t, 'N' int16_t, 'L' int32_t: a decimal integer. With width > 0
//       the next `width` characters (fewer at the end of the text), trailing
//       blanks dropped, must read as one number (leading blanks allowed):
//       kFieldParsed, or kFieldBad when characters are left over; an all-blank
//       field stores 0 and gives kFieldEmpty. With width <= 0 the number is
//       read free-form from the cursor (kFieldParsed when anything was
//       consumed, else kFieldEmpty). A value outside the type's range (for 'L'
//       also 2147483647 and -2147483648) stores 0 and gives kFieldBad.
//   'D' double: a decimal real by the same rules; a result that is not
//       finite stores 0 and gives kFieldBad. 'F' checks a real the same way
//       and stores nothing.
//   'S' text (destination of at least width + 1 bytes): blanks at the start
//       of the field are skipped, the rest of the field is stored with
//       trailing blanks removed; returns the length stored.
//   'J' skip: moves over `width` characters (stopping at the end of the
//       text); returns the number skipped.
// Any other letter, a null cursor and, for the number types, a width above
// kMaxFieldWidth (which stores 0) give kFieldBad.
int scan_fixed_field(void* dest, int width, char type, const char** cursor);

// Copies `width` characters of `src` (fewer at its end) into dest (width + 1
// bytes), terminates the copy, points *end behind its last non-blank
// character and returns the number of characters copied.
int scan_fixed_field_text(char* dest, const char* src, int width, char** end);

// Reads two 3-column counts from the start of a line; true when both read
// without error and both are 0 or more.
bool read_two_counts(const char* line, int16_t* first, int16_t* second);

// Removes one trailing line feed and then a carriage return before it.
void strip_line_end(char* text);
// Removes trailing white space.
void trim_right(char* text);

}  // namespace chem
