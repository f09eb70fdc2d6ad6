#include "chem/fixed_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using chem::scan_fixed_field;

struct IntCase {
  const char* text;
  int width;
  char type;
  int status;
  long value;
  int consumed;  // characters the cursor moved
};

TEST(FixedFields, IntegerFields) {
  const std::vector<IntCase> cases = {
      {"  12", 3, 'N', 1, 1, 3},          // a fixed field takes its columns only
      {"  3  2", 3, 'N', 1, 3, 3},
      {" -1", 3, 'N', 1, -1, 3},
      {"   ", 3, 'N', 0, 0, 3},           // blank field: 0
      {"", 3, 'N', 0, 0, 0},              // end of the text: fewer characters
      {"  1", 6, 'N', 1, 1, 3},
      {"1 2", 3, 'N', -1, 0, 3},          // characters left over
      {"abc", 3, 'N', -1, 0, 3},
      {"  +", 3, 'N', -1, 0, 3},
      {"127", 3, 'C', 1, 127, 3},
      {"128", 3, 'C', -1, 0, 3},          // out of the type's range
      {"-128", 4, 'C', 1, -128, 4},
      {"32767", 5, 'N', 1, 32767, 5},
      {"32768", 5, 'N', -1, 0, 5},
      {"2147483646", 10, 'L', 1, 2147483646, 10},
      {"2147483647", 10, 'L', -1, 0, 10},  // the overflow results count as out of range
      {"-2147483648", 11, 'L', -1, 0, 11},
      {"  3  -1", 0, 'N', 1, 3, 3},        // free-form: moves by what was read
      {"   ", 0, 'N', 0, 0, 0},
      {"x", 0, 'N', 0, 0, 0},
      {"1", 33, 'N', -1, 0, 0},            // wider than any field
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' " + c.type + std::to_string(c.width));
    const char* cursor = c.text;
    long value = 99;
    int status;
    if (c.type == 'C') {
      int8_t v = 99;
      status = scan_fixed_field(&v, c.width, 'C', &cursor);
      value = v;
    } else if (c.type == 'N') {
      int16_t v = 99;
      status = scan_fixed_field(&v, c.width, 'N', &cursor);
      value = v;
    } else {
      int32_t v = 99;
      status = scan_fixed_field(&v, c.width, 'L', &cursor);
      value = v;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
}

TEST(FixedFields, RealTextAndSkipFields) {
  const char* cursor = "   -1.2500    0.7500inf       nan       ";
  double x = 7, y = 7, z = 7;
  EXPECT_EQ(scan_fixed_field(&x, 10, 'D', &cursor), 1);
  EXPECT_EQ(scan_fixed_field(&y, 10, 'D', &cursor), 1);
  EXPECT_DOUBLE_EQ(x, -1.25);
  EXPECT_DOUBLE_EQ(y, 0.75);
  // Values that are not finite are refused: they would break the drawing.
  EXPECT_EQ(scan_fixed_field(&z, 10, 'D', &cursor), -1);
  EXPECT_EQ(z, 0.0);
  z = 7;
  EXPECT_EQ(scan_fixed_field(&z, 10, 'D', &cursor), -1);
  EXPECT_EQ(z, 0.0);
  const char* big = "1e999";
  EXPECT_EQ(scan_fixed_field(nullptr, 10, 'F', &big), -1);
  const char* fine = "2.5";
  EXPECT_EQ(scan_fixed_field(nullptr, 10, 'F', &fine), 1);

  const char* line = " Cl   0  0xy";
  char symbol[8];
  EXPECT_EQ(scan_fixed_field(symbol, 3, 'S', &line), 2);
  EXPECT_STREQ(symbol, "Cl");
  EXPECT_EQ(scan_fixed_field(nullptr, 5, 'J', &line), 5);
  EXPECT_EQ(scan_fixed_field(symbol, 5, 'S', &line), 3);  // "0xy": to the end of the text
  EXPECT_STREQ(symbol, "0xy");
  EXPECT_EQ(scan_fixed_field(nullptr, 5, 'J', &line), 0);
  EXPECT_EQ(scan_fixed_field(symbol, 3, 'X', &line), -1);
  const char* none = nullptr;
  int16_t n;
  EXPECT_EQ(scan_fixed_field(&n, 3, 'N', &none), -1);

  char copy[8];
  char* end = nullptr;
  EXPECT_EQ(chem::scan_fixed_field_text(copy, "ab  cd", 4, &end), 4);
  EXPECT_STREQ(copy, "ab  ");
  EXPECT_EQ(end, copy + 2);
}

// Real fields come out as the C library's conversion reads them, to the
// last bit: plain decimals of every length and places, the sign of zero,
// and the forms that the plain-digit road leaves to the general one.
TEST(FixedFields, RealFieldsMatchTheLibraryConversionBitForBit) {
  std::vector<std::string> texts = {"-0.0000", "0.0000", "1.", ".5", "+2.5", "-.25", "123456789012345",
                                    "1234567890.123456", "0.000000000000001", "9999999999.99999",
                                    "1e3", "-1.5E-2", "0x1p3", "  7.25"};
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const int digits = 1 + static_cast<int>(state % 16), places = static_cast<int>((state >> 8) % (digits + 1));
    std::string t;
    for (uint64_t d = state >> 12; static_cast<int>(t.size()) < digits; d /= 10) t += static_cast<char>('0' + d % 10);
    if (places > 0) t.insert(t.size() - static_cast<size_t>(places), ".");
    if ((state >> 40) & 1) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const char* cursor = t.c_str();
    double got = 7;
    ASSERT_EQ(scan_fixed_field(&got, static_cast<int>(t.size()), 'D', &cursor), 1);
    const double want = std::strtod(t.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
}

TEST(FixedFields, CountsAndLineEnds) {
  int16_t a, b;
  EXPECT_TRUE(chem::read_two_counts("  3  2  0", &a, &b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(chem::read_two_counts(" -1  2", &a, &b));
  EXPECT_FALSE(chem::read_two_counts("  a  2", &a, &b));
  EXPECT_TRUE(chem::read_two_counts("", &a, &b));

  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"ab\r\n", "ab"}, {"ab\n", "ab"}, {"ab\r", "ab"}, {"ab\n\n", "ab\n"}, {"", ""}}) {
    std::string s = in;
    chem::strip_line_end(s.data());
    EXPECT_EQ(std::string(s.c_str()), out);
  }
  std::string t = "M  END \t\r\n";
  chem::trim_right(t.data());
  EXPECT_EQ(std::string(t.c_str()), "M  END");
}

}  // namespace
