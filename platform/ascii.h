// ASCII-only character and string helpers. They never consult the locale and
// treat every byte as unsigned, so bytes above 0x7F pass through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ascii {

inline bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline char to_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return is_lower(u) ? static_cast<char>(u - 'a' + 'A') : c;
}
inline char to_lower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return is_upper(u) ? static_cast<char>(u - 'A' + 'a') : c;
}

// Case-insensitive comparison (ASCII letters only): <0, 0, >0.
int compare_nocase(std::string_view a, std::string_view b);
inline bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_nocase(a, b) == 0;
}
inline bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && compare_nocase(text.substr(0, prefix.size()), prefix) == 0;
}
inline bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         compare_nocase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Blanks and tabs removed from both ends.
std::string_view trim_blanks(std::string_view s);
// All ASCII white space (including line ends) removed from both ends.
std::string_view trim_space(std::string_view s);

// A value as a message shows it: at most max_bytes of it (a longer one is cut
// and followed by "... (N bytes)"), with control bytes, DEL, and in a value
// that is not valid UTF-8 every byte above 0x7F written as \xNN.
std::string shown_value(std::string_view value, size_t max_bytes = 200);

}  // namespace ascii
