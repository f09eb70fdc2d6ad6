#include "chem/formula.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/messages.h"

namespace {

struct Case {
  const char* input;
  int order_flag;
  int keep_isotopes;
  int32_t result;
  const char* text;  // expected text afterwards; null: unchanged
};

// Runs the normaliser on a writable copy (room for long inputs) and returns
// the result and the text afterwards.
int32_t run(const std::string& input, int order_flag, int keep_isotopes, std::string* after) {
  std::vector<char> buffer(std::max<size_t>(input.size() + 1, 128), '\0');
  std::memcpy(buffer.data(), input.c_str(), input.size() + 1);
  const int32_t r = normalize_formula(buffer.data(), order_flag, keep_isotopes);
  *after = buffer.data();
  return r;
}

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string after;
    const int32_t r = run(c.input, c.order_flag, c.keep_isotopes, &after);
    EXPECT_EQ(r, c.result) << '"' << c.input << "\" order " << c.order_flag << " iso "
                           << c.keep_isotopes;
    EXPECT_EQ(after, c.text ? c.text : c.input) << '"' << c.input << '"';
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NormalizeFormula, OrdersMergesAndExpands) {
  check_cases({
      {"C6H12O6", 0, 0, 180, "C6H12O6"},
      {"H2O", 0, 0, 18, "H2O"},
      {"OH2", 0, 0, 18, "H2O"},  // no carbon: byte order puts H before O
      {"HBr", 0, 0, 80, "BrH"},
      {"NaCl", 0, 0, 58, "ClNa"},
      {"HDO", 0, 0, 19, "DHO"},
      {"CH3CH2OH", 0, 0, 46, "C2H6O"},
      {"CH3(CH2)3CH3", 0, 0, 72, "C5H12"},
      {"(CH3)2", 0, 0, 30, "C2H6"},  // nothing before the "("
      {"(CH3)", 0, 0, 15, "CH3"},    // no multiplier: 1
      {"C()H4", 0, 0, 16, "CH4"},
      {"Ca(OH)2", 0, 0, 74, "CaH2O2"},
      {"C(C(CH3)3)4", 0, 0, 240, "C17H36"},  // inner multiplier, then outer
      {"C2(H2O)0", 0, 0, 24, "C2"},          // multiplier 0 drops the group
      {"C0H4", 0, 0, 4, "H4"},               // no carbon left: byte order
      {"H4C0", 0, 0, 4, "H4"},
      {"CTH3Br", 0, 0, 97, "CH3TBr"},  // order 0: C, H, D, T first
      {"CTH3Br", 1, 0, 97, "CH3BrT"},  // order 1: C, H, then byte order
      {"CH3DCl", 0, 0, 52, "CH3DCl"},
      {"CH3DCl", 1, 0, 52, "CH3ClD"},
      {"BrC", 1, 0, 91, "CBr"},
      {"  C6H6", 0, 0, 78, "C6H6"},  // leading blanks go
      {"\t C6H6", 0, 0, 78, "C6H6"},
      {"H2147483647", 0, 0, 2147483647, "H2147483647"},  // largest count and mass
  });
}

TEST(NormalizeFormula, RepairsLetterCase) {
  check_cases({
      {"c2h5oh", 0, 0, 46, "C2H6O"},  // "oh" is O and H
      {"h2o", 0, 0, 18, "H2O"},
      {"CL2", 0, 0, 70, "Cl2"},  // L is no element: the pair is Cl
      {"NA", 0, 0, 23, "Na"},
      {"BR", 0, 0, 79, "Br"},
      {"CH3CL", 0, 0, 50, "CH3Cl"},  // C after a digit
      {"CO2", 0, 0, 44, "CO2"},      // C and O are elements: no pair
      {"HO", 0, 0, 17, "HO"},        // Ho is an element, but so are H and O
      {"Co", 0, 0, 59, "Co"},
      {"cl2", 0, 0, 70, "Cl2"},
      {"NaCL", 0, 0, -1, nullptr},  // C follows a letter: no pair, L unknown
      {"CL2O", 0, 0, 86, "Cl2O"},
      {"CLO", 0, 0, -1, nullptr},  // L not followed by a digit or the end: no pair
  });
}

TEST(NormalizeFormula, IsotopeLabels) {
  check_cases({
      {"[13C]C5H12O6", 0, 1, 181, "C5[13C]H12O6"},  // natural C before the label
      {"[13C]C5H12O6", 0, 0, 180, "C6H12O6"},       // label dropped, merged
      {"[13C][13C]H4", 0, 1, 30, "[13C]2H4"},
      {"[13C]2H4", 0, 1, 30, "[13C]2H4"},
      {"C[2H]H3", 0, 1, 17, "CH3[2H]"},
      {"[13c]H4", 0, 1, 17, "[13C]H4"},
      {"[37Cl]Br", 0, 1, 116, "Br[37Cl]"},
      {"[32767H]", 0, 1, 32767, "[32767H]"},  // largest mass number
      {"[13Xx]", 0, 1, -1, nullptr},
      {"[13]C", 0, 1, -1, nullptr},   // label without a symbol
      {"[13C", 0, 1, -1, nullptr},    // label never closed
      {"13C]", 0, 1, -1, nullptr},    // closed, never opened
      {"[[13C]]", 0, 1, -1, nullptr}, // label inside a label
      {"[13C2]", 0, 1, -1, nullptr},  // count inside the label
  });
}

TEST(NormalizeFormula, RefusesAndKeepsText) {
  check_cases({
      {"C6 H6", 0, 0, -1, nullptr},  // blank after the start
      {"C6H6 ", 0, 0, -1, nullptr},
      {"C6H6-", 0, 0, -1, nullptr},
      {"C6H6.H2O", 0, 0, -1, nullptr},
      {"C)H4", 0, 0, -1, nullptr},
      {"(CH4", 0, 0, -1, nullptr},
      {"C(H4))", 0, 0, -1, nullptr},
      {"L", 0, 0, -1, nullptr},
      {"Xx2", 0, 0, -1, nullptr},
      {"C6H6Q", 0, 0, -1, nullptr},
      {"2H2O", 0, 0, -1, nullptr},  // a term must start with its symbol
      {"", 0, 0, 0, nullptr},
      {"   ", 0, 0, 0, nullptr},
      {"C0", 0, 0, 0, nullptr},  // empty after dropping: 0, text kept
      {"(CH4)0", 0, 0, 0, nullptr},
  });
}

// Counts, multipliers, mass numbers and sums that do not fit are refused
// instead of wrapping into a different, plausible formula.
TEST(NormalizeFormula, RefusesOverflowInsteadOfWrapping) {
  check_cases({
      {"H2147483648", 0, 0, -1, nullptr},      // count above the signed 32-bit range
      {"H4294967297", 0, 0, -1, nullptr},      // would wrap to H1
      {"H99999999999999999999", 0, 0, -1, nullptr},
      {"(H2)1073741823", 0, 0, 2147483646, "H2147483646"},
      {"(H2)1073741824", 0, 0, -1, nullptr},   // product overflows
      {"(H)4294967296", 0, 0, -1, nullptr},    // multiplier would wrap to 0
      {"((H2)65536)32768", 0, 0, -1, nullptr}, // nested products overflow
      {"H2147483647H", 0, 0, -1, nullptr},     // merged count overflows
      {"[32768H]", 0, 1, -1, nullptr},         // mass number above 16 bits
      {"[65549C]", 0, 1, -1, nullptr},         // would wrap to [13C]
      {"[65549C]", 0, 0, -1, nullptr},         // refused even when labels are dropped
      {"C2147483647", 0, 0, -1, nullptr},      // mass sum above the 32-bit result
      {"H2147483647Li", 0, 0, -1, nullptr},
  });
}

TEST(NormalizeFormula, NestingLimitIsFourteenLevels) {
  const std::string fourteen = repeat("(", 14) + "CH4" + repeat(")", 14);
  const std::string fifteen = repeat("(", 15) + "CH4" + repeat(")", 15);
  check_cases({
      {fourteen.c_str(), 0, 0, 16, "CH4"},
      {fifteen.c_str(), 0, 0, -1, nullptr},
  });
}

TEST(NormalizeFormula, LengthLimits) {
  // Only the first 99 characters are read: the unknown symbol beyond them
  // does not refuse the formula.
  const std::string long_text = repeat("CH2", 33) + "Xx";
  ASSERT_EQ(long_text.size(), 101u);
  // An invalid character beyond 99 still refuses: the whole text is checked.
  const std::string long_bad = repeat("CH2", 33) + "-";

  // A result of exactly 99 characters is written; one of 102 is refused.
  // Two-letter symbols in byte order, each written with the count 2.
  std::vector<std::string> pairs;
  for (int r = 0; r < kNominalMassRows; ++r)
    if (g_NominalMassTable.symbol[r][1]) pairs.push_back(g_NominalMassTable.symbol[r]);
  std::sort(pairs.begin(), pairs.end());
  ASSERT_GE(pairs.size(), 34u);
  std::string in33 = "(", out33, in34;
  int mass33 = 0;
  for (int k = 0; k < 33; ++k) {
    in33 += pairs[k];
    out33 += pairs[k] + "2";
    mass33 += 2 * nominal_mass_of(pairs[k].c_str(), 2);
  }
  in34 = in33 + pairs[33] + ")2";
  in33 += ")2";
  ASSERT_EQ(out33.size(), 99u);

  check_cases({
      {long_text.c_str(), 0, 0, 33 * 14, "C33H66"},
      {long_bad.c_str(), 0, 0, -1, nullptr},
      {in33.c_str(), 0, 0, mass33, out33.c_str()},
      {in34.c_str(), 0, 0, -1, nullptr},
  });
}

TEST(NormalizeFormula, NormalFormIsStable) {
  // Normalising a normalised formula changes nothing.
  for (const char* input : {"CH3(CH2)3CH3", "Ca(OH)2", "c2h5oh", "CTH3Br", "[13C]C5H12O6",
                            "C[2H]H3", "NA", "OH2"}) {
    for (int order = 0; order <= 1; ++order) {
      std::string once, twice;
      const int32_t first = run(input, order, 1, &once);
      ASSERT_GT(first, 0) << input;
      EXPECT_EQ(run(once, order, 1, &twice), first) << input;
      EXPECT_EQ(twice, once) << input;
    }
  }
}

TEST(NormalizeFormula, IsoAndNoisoForms) {
  char a[128] = "[13C]H4";
  char b[128] = "[13C]H4";
  FormulaNormalizer iso = normalize_formula_iso;
  FormulaNormalizer noiso = normalize_formula_noiso;
  EXPECT_EQ(iso(a, 0), 17);
  EXPECT_STREQ(a, "[13C]H4");
  EXPECT_EQ(noiso(b, 0), 16);
  EXPECT_STREQ(b, "CH4");
}

TEST(NormalizeFormula, NullTextIsEmpty) { EXPECT_EQ(normalize_formula(nullptr, 0, 0), 0); }

TEST(FormulaSteps, EntryListHoldsAtMostOneHundredTerms) {
  FormulaEntry entries[kMaxFormulaEntries];
  for (FormulaEntry& e : entries) e = FormulaEntry{1, "C", 0};
  char h[] = "H";
  EXPECT_EQ(parse_formula_elements(h, 1, entries, 99, 0), 100);
  EXPECT_STREQ(entries[99].symbol, "H");
  char o[] = "O";
  EXPECT_EQ(parse_formula_elements(o, 1, entries, 100, 0), -1);
  char zero[] = "O0";  // a count of 0 is not stored, so it does not overflow
  EXPECT_EQ(parse_formula_elements(zero, 2, entries, 100, 0), 100);
}

TEST(FormulaSteps, MergeKeepsFirstPositionsAndIsotopesApart) {
  FormulaEntry entries[] = {{2, "C", 0}, {3, "H", 0}, {1, "C", 13}, {4, "C", 0}, {1, "O", 0}, {1, "H", 0}};
  ASSERT_EQ(merge_formula_elements(entries, 6), 4);
  EXPECT_STREQ(entries[0].symbol, "C");
  EXPECT_EQ(entries[0].count, 6);
  EXPECT_EQ(entries[0].isotope, 0);
  EXPECT_STREQ(entries[1].symbol, "H");
  EXPECT_EQ(entries[1].count, 4);
  EXPECT_EQ(entries[2].isotope, 13);
  EXPECT_STREQ(entries[3].symbol, "O");
}

TEST(FormulaSteps, CopyFormulaTextIsBounded) {
  char target[128];
  std::memset(target, 'x', sizeof target);
  const std::string source(150, 'C');
  copy_formula_text(target, source.c_str());
  EXPECT_EQ(std::strlen(target), 99u);
  copy_formula_text(target, nullptr);
  EXPECT_STREQ(target, "");
  copy_formula_text(nullptr, "C");  // nothing happens
}

TEST(NominalMassTable, RowsAndLookups) {
  std::set<std::string> seen;
  for (int r = 0; r < kNominalMassRows; ++r) {
    const char* s = g_NominalMassTable.symbol[r];
    EXPECT_TRUE(seen.insert(s).second) << "duplicate " << s;
    EXPECT_EQ(find_nominal_mass_row(s, std::strlen(s)), r) << s;
    EXPECT_EQ(get_mw(s), g_NominalMassTable.mass[r]) << s;
  }
  EXPECT_EQ(seen.size(), 106u);
  EXPECT_STREQ(g_NominalMassTable.symbol[0], "C");
  EXPECT_STREQ(g_NominalMassTable.symbol[104], "Rf");
  EXPECT_STREQ(g_NominalMassTable.symbol[105], "Lr");

  const struct {
    const char* symbol;
    int mass;
  } telling[] = {{"Cl", 35}, {"Br", 79}, {"Cu", 63}, {"Mo", 98}, {"Tc", 98}, {"Hg", 202},
                 {"D", 2},   {"T", 3},   {"Rf", 265}, {"Lr", 262}, {"I", 127}, {"K", 39}};
  for (const auto& t : telling) EXPECT_EQ(get_mw(t.symbol), t.mass) << t.symbol;

  // Exact, case-sensitive matches only.
  for (const char* s : {"cl", "CL", "c", "Cl2", "", "Xx", "J"})
    EXPECT_EQ(find_nominal_mass_row(s, std::strlen(s)), -1) << s;
}

class FormulaLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(path_, sizeof path_, "/tmp/morvadel_formula_%d.log", static_cast<int>(getpid()));
    std::remove(path_);
    saved_level_ = g_nLogLevel;
    std::memcpy(saved_file_, g_szLogFile, sizeof saved_file_);
    g_nLogLevel = 1;
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", path_);
  }
  void TearDown() override {
    close_log_file();
    g_nLogLevel = saved_level_;
    std::memcpy(g_szLogFile, saved_file_, sizeof saved_file_);
    std::remove(path_);
  }
  std::string log_text() {
    close_log_file();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  char path_[256];
  int saved_level_ = 0;
  char saved_file_[sizeof g_szLogFile];
};

TEST_F(FormulaLog, GetMwReportsUnknownSymbol) {
  EXPECT_EQ(get_mw("C"), 12);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(get_mw("Xx"), 0);
  EXPECT_EQ(log_text(), "L0: Element Xx not found in get_mw\n");
}

TEST_F(FormulaLog, NormalizeWritesNoMessage) {
  char text[128] = "Xx2Q";
  EXPECT_EQ(normalize_formula(text, 0, 0), -1);
  char unknown[128] = "L";
  EXPECT_EQ(normalize_formula(unknown, 0, 0), -1);
  EXPECT_EQ(log_text(), "");
}

}  // namespace
