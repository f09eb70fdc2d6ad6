/*
 * Compares, converts and trims ASCII text, and renders arbitrary bytes for messages. The trimming
 * functions return views into the caller's characters, which must outlive them, while the case
 * conversions and the message form return new strings. The message form first cuts, then tests the
 * remaining part as UTF-8, then escapes, and each step depends on the one before.
 */
#include "platform/ascii.h"

namespace ascii {

int compare_nocase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(to_lower(a[i]));
    const unsigned char cb = static_cast<unsigned char>(to_lower(b[i]));
    // Letters are compared in lower case, so '_' (0x5F) sorts before every letter.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With equal beginnings the shorter string comes first: "abc" sorts before "ABCD".
  return a.size() < b.size() ? -1 : 1;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = to_upper(c);
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = to_lower(c);
  return r;
}

std::string_view trim_blanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_blank(static_cast<unsigned char>(s[e - 1]))) --e;
  // For input of nothing but blanks, b has reached e and the result is an empty view.
  return s.substr(b, e - b);
}

std::string_view trim_space(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // Length 0 marks a byte that cannot start a character: a stray continuation byte, 0xC0, 0xC1
    // or anything above 0xF4.
    const size_t len = b < 0x80                  ? 1
                       : (b >= 0xC2 && b <= 0xDF) ? 2
                       : (b >= 0xE0 && b <= 0xEF) ? 3
                       : (b >= 0xF0 && b <= 0xF4) ? 4
                                                  : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string shown_value(std::string_view value, size_t max_bytes) {
  const bool cut = value.size() > max_bytes;
  std::string_view part = cut ? value.substr(0, max_bytes) : value;
  if (cut) {
    // A multi-byte character cut at the end is left out whole.
    size_t k = part.size();
    while (k > 0 && part.size() - k < 3 && (static_cast<unsigned char>(part[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0) {
      const unsigned char lead = static_cast<unsigned char>(part[k - 1]);
      const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // With a limit of 4, "abc" followed by C3 A9 is cut after C3; that lead needs two bytes, so
      // only "abc" stays. Left in, it would fail the UTF-8 test and force every high byte into
      // hex.
      if (k - 1 + len > part.size()) part = part.substr(0, k - 1);
    }
  }
  const bool utf8 = valid_utf8(part);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size() + 16);
  for (const char ch : part) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // The limit counts bytes of the value, not of the output: one escaped byte takes four
    // characters.
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && !utf8)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  if (cut) out += "... (" + std::to_string(value.size()) + " bytes)";
  return out;
}

}  // namespace ascii
