#include "chem/fixed_fields.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"

namespace chem {

namespace {

inline bool blank(char c) { return ascii::is_blank(static_cast<unsigned char>(c)); }

void store_integer(void* dest, char type, long value) {
  switch (type) {
    case 'C': *static_cast<int8_t*>(dest) = static_cast<int8_t>(value); break;
    case 'N': *static_cast<int16_t*>(dest) = static_cast<int16_t>(value); break;
    case 'L': *static_cast<int32_t*>(dest) = static_cast<int32_t>(value); break;
    default: break;
  }
}

void store_zero(void* dest, char type) {
  if (type == 'D')
    *static_cast<double*>(dest) = 0.0;
  else if (type != 'F')
    store_integer(dest, type, 0);
}

bool integer_in_range(char type, long value) {
  switch (type) {
    case 'C': return value >= -128 && value <= 127;
    case 'N': return value >= -32768 && value <= 32767;
    // strtol of a 32-bit long gives these two on overflow; they count as
    // out of range whatever the width of long.
    default: return value > INT32_MIN && value < INT32_MAX;
  }
}

// Converts the number at `text`; *end receives where the conversion stopped
// (text itself when nothing was read). Returns kFieldParsed or kFieldBad
// (out of range) and stores the value.
int convert_number(void* dest, char type, const char* text, const char** end) {
  char* stop = nullptr;
  if (type == 'D' || type == 'F') {
    errno = 0;
    const double value = std::strtod(text, &stop);
    *end = stop;
    if (stop == text) return kFieldEmpty;
    if (!std::isfinite(value)) {
      store_zero(dest, type);
      return kFieldBad;
    }
    if (type == 'D') *static_cast<double*>(dest) = value;
    return kFieldParsed;
  }
  errno = 0;
  const long value = std::strtol(text, &stop, 10);
  *end = stop;
  if (stop == text) return kFieldEmpty;
  if (errno == ERANGE || !integer_in_range(type, value)) {
    store_zero(dest, type);
    return kFieldBad;
  }
  store_integer(dest, type, value);
  return kFieldParsed;
}

// A field of plain decimal digits (an optional sign and decimal point, at
// most 15 digits, nothing else), as nearly every field of a molfile is:
// read without the library's general conversion. Up to 15 digits the
// digits are exact in a double and so is the power of ten, and one division
// of the two rounds as the general conversion rounds. Returns false for
// any other text, which then takes the general road.
bool convert_plain_number(void* dest, char type, const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t digits = 0;
  int count = 0, decimals = 0;
  bool point = false;
  for (;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= '0' && c <= '9') {
      if (++count > 15) return false;
      digits = digits * 10 + (c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point && (type == 'D' || type == 'F')) {
      point = true;
    } else if (c == '\0') {
      break;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  if (type == 'D' || type == 'F') {
    static constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(digits) / kPowers[decimals];
    if (type == 'D') *static_cast<double*>(dest) = negative ? -value : value;
    return true;
  }
  const int64_t value = negative ? -digits : digits;
  if (!integer_in_range(type, static_cast<long>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value)))
    return false;
  store_integer(dest, type, static_cast<long>(value));
  return true;
}

int scan_number(void* dest, int width, char type, const char** cursor) {
  if (width > kMaxFieldWidth) {
    store_zero(dest, type);
    return kFieldBad;
  }
  if (width <= 0) {
    // Free-form: read from the cursor, move by what was consumed.
    const char* end = *cursor;
    const int status = convert_number(dest, type, *cursor, &end);
    if (status == kFieldEmpty) store_zero(dest, type);
    *cursor = end;
    return status;
  }
  char field[kMaxFieldWidth + 1];
  char* last = nullptr;
  const int n = scan_fixed_field_text(field, *cursor, width, &last);
  *cursor += n;
  *last = '\0';
  const char* start = field;
  while (blank(*start)) ++start;
  if (*start == '\0') {
    store_zero(dest, type);
    return kFieldEmpty;
  }
  if (convert_plain_number(dest, type, start)) return kFieldParsed;
  const char* end = start;
  const int status = convert_number(dest, type, start, &end);
  if (status == kFieldBad) return kFieldBad;
  if (status == kFieldEmpty || *end != '\0') {
    store_zero(dest, type);
    return kFieldBad;
  }
  return kFieldParsed;
}

int scan_text(char* dest, int width, const char** cursor) {
  const char* p = *cursor;
  int i = 0;
  while (i < width && p[i] != '\0' && blank(p[i])) ++i;
  int n = 0;
  while (i < width && p[i] != '\0') dest[n++] = p[i++];
  while (n > 0 && blank(dest[n - 1])) --n;
  dest[n] = '\0';
  *cursor = p + i;
  return n;
}

}  // namespace

int scan_fixed_field_text(char* dest, const char* src, int width, char** end) {
  int n = 0;
  while (n < width && src[n] != '\0') {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = '\0';
  int last = n;
  while (last > 0 && blank(dest[last - 1])) --last;
  if (end) *end = dest + last;
  return n;
}

int scan_fixed_field(void* dest, int width, char type, const char** cursor) {
  if (!cursor || !*cursor) return kFieldBad;
  switch (type) {
    case 'C':
    case 'N':
    case 'L':
    case 'D':
    case 'F':
      return scan_number(dest, width, type, cursor);
    case 'S':
      if (width <= 0) {
        *static_cast<char*>(dest) = '\0';
        return 0;
      }
      return scan_text(static_cast<char*>(dest), width, cursor);
    case 'J': {
      int n = 0;
      while (n < width && (*cursor)[0] != '\0') {
        ++*cursor;
        ++n;
      }
      return n;
    }
    default:
      return kFieldBad;
  }
}

bool read_two_counts(const char* line, int16_t* first, int16_t* second) {
  if (!line) return false;
  const char* p = line;
  int16_t a = 0, b = 0;
  const int ra = scan_fixed_field(&a, 3, 'N', &p);
  const int rb = scan_fixed_field(&b, 3, 'N', &p);
  if (first) *first = a;
  if (second) *second = b;
  return ra != kFieldBad && rb != kFieldBad && a >= 0 && b >= 0;
}

void strip_line_end(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  if (n > 0 && text[n - 1] == '\r') text[--n] = '\0';
}

void trim_right(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && ascii::is_space(static_cast<unsigned char>(text[n - 1]))) --n;
  text[n] = '\0';
}

}  // namespace chem
