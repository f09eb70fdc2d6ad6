/*
 * Checks the path of a compound name from its packed form to a form fit for comparison. Bytes of a
 * packed name are looked up in a fragment table and spelled out, Greek letters change between
 * one-byte codes and dotted names, and capitals are set by rules. The isomer split then cuts a
 * trailing designator from the name and returns it apart, with '0' for none. The last tests take a
 * whole names text, look for repeated synonyms and bring its InChIKey synonym in line with a
 * computed key. Most functions edit a caller's buffer in place, so the tests copy each input first
 * and also try the size limits.
 */
#include "formats/compound_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/spectrum_records.h"
#include "core/string_utils.h"
#include "platform/ascii.h"
#include "tests/test_support.h"

namespace {

// ---- tables -------------------------------------------------------------

template <typename T, size_t N>
int count_rows(const T (&rows)[N], const char* (*text)(const T&)) {
  // Null and empty texts are not counted, so unused rows at the end of an array cannot hide a
  // missing entry.
  int n = 0;
  for (const T& r : rows)
    if (text(r) && *text(r)) ++n;
  return n;
}

TEST(CompoundNameTables, RowCounts) {
  // The + turns the lambda into a plain function pointer. Without it the template could not match
  // the lambda to its function pointer parameter.
  EXPECT_EQ(count_rows(g_aNameFragments, +[](const char* const& s) { return static_cast<const char*>(s); }), 128);
  EXPECT_EQ(count_rows(g_aGreekLetterCodes, +[](const GreekLetterCode& g) { return g.name; }), 12);
  EXPECT_EQ(count_rows(g_aLocantPrefixes, +[](const char* const& s) { return static_cast<const char*>(s); }), 15);
  EXPECT_EQ(count_rows(g_aNameVariants, +[](const NameVariant& v) { return v.found; }), 17);
  EXPECT_EQ(count_rows(g_aExemptNames, +[](const char* const& s) { return static_cast<const char*>(s); }), 201);
  EXPECT_EQ(count_rows(g_aIsomerPairs, +[](const IsomerPair& p) { return p.name; }), 52);
}

TEST(CompoundNameTables, FragmentsThatAreNotPlainWords) {
  // A fragment is packed as one byte from 0x80 to 0xFF, so its row is the byte less 0x80, and the
  // 128 rows cover that range. The loop below stops at the small letters because ".DELTA." is
  // packed as 0x7F, which would give row -1.
  EXPECT_STREQ(g_aNameFragments[0x83 - 0x80], "methyl");
  EXPECT_STREQ(g_aNameFragments[0x84 - 0x80], "ethyl");
  EXPECT_STREQ(g_aNameFragments[0xBA - 0x80], " acid");
  EXPECT_STREQ(g_aNameFragments[0xD8 - 0x80], ", ");
  EXPECT_STREQ(g_aNameFragments[0xF1 - 0x80], ".+/-.");
  EXPECT_STREQ(g_aNameFragments[0xFF - 0x80], "fur");
  // The Greek fragments agree with the Greek letter codes.
  for (int k = 0; k < kSmallGreekLetterCount; ++k)
    EXPECT_STREQ(g_aNameFragments[g_aGreekLetterCodes[k].code - 0x80], g_aGreekLetterCodes[k].name);
}

TEST(CompoundNameTables, IsomerPairsSortedWithTheirDesignators) {
  // The strict comparison also rules out two rows whose names differ only in letter case.
  for (int r = 1; r < kIsomerPairCount; ++r)
    EXPECT_LT(ascii::compare_nocase(g_aIsomerPairs[r - 1].name, g_aIsomerPairs[r].name), 0) << r;
  for (const IsomerPair& p : g_aIsomerPairs) {
    const std::string name = p.name, suffix = p.suffix;
    // This has to stop the test: with a suffix longer than its name, the subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(name.size(), suffix.size());
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
    // A suffix of two characters is a blank and the designator, which the table holds as a
    // capital: " b" goes with 'B'. The designator of a longer suffix cannot be read from its text,
    // so " (other isomer)" is checked by itself below.
    if (suffix.size() == 2) {
      EXPECT_EQ(suffix[0], ' ');
      EXPECT_EQ(p.designator, ascii::to_upper(suffix[1])) << name;
    }
  }
  EXPECT_EQ(g_aIsomerPairs[2].designator, '0');
  EXPECT_STREQ(g_aIsomerPairs[3].suffix, " (other isomer)");
  EXPECT_EQ(g_aIsomerPairs[3].designator, '1');
}

TEST(CompoundNameTables, EveryExemptNameIsFoundInAnyLetterCase) {
  for (const char* name : g_aExemptNames) {
    EXPECT_EQ(is_exempt_name(name), 1) << name;
    EXPECT_EQ(is_exempt_name(ascii::upper(name).c_str()), 1) << name;
  }
  // Only a whole name counts: neither a beginning of a listed name nor one with a blank behind it
  // is found.
  EXPECT_EQ(is_exempt_name("Vitamin"), 0);
  EXPECT_EQ(is_exempt_name("Vitamin E "), 0);
  EXPECT_EQ(is_exempt_name("Vitamin F"), 0);
  EXPECT_EQ(is_exempt_name(""), 0);
}

// ---- packed names -------------------------------------------------------

struct ExpandCase {
  const char* packed;
  int flags;
  const char* expanded;
};

// kExpandCapitalsIfWords sets capitals only if a fragment without dots was expanded: "\xE0-pinene"
// keeps its small p, but 0xAC brings in "prop" and gives ".alpha.-Propanol". kExpandCapitals also
// packs the Greek name into its code again, while kExpandCapitalsOnly leaves it spelled out.
TEST(ExpandNameFragments, Cases) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xD8"
  // "1-" written as one literal would be read as the escape \xD81.
  const ExpandCase cases[] = {
      {"di\x83\x84", 0, "dimethylethyl"},
      {"di\x83\x84", kExpandCapitalsIfWords, "Dimethylethyl"},
      {"\x8D\xBA", 0, "acetic acid"},
      {"benzene\xD8" "1-\xCE" "o-", 0, "benzene, 1-chloro-"},
      // Only a dotted fragment expanded: no capital rules under 0x10.
      {"\xE0-pinene", kExpandCapitalsIfWords, ".alpha.-pinene"},
      {"\xE0-pinene", kExpandCapitalsIfWords | kExpandCompressGreek, "\xE0-pinene"},
      {"\xE0-\xAC" "anol", kExpandCapitalsIfWords, ".alpha.-Propanol"},
      {"\xE0-pinene", kExpandCapitals, "\xE0-Pinene"},
      {"\xE0-pinene", kExpandCapitalsOnly, ".alpha.-Pinene"},
      // Control bytes become small letters after the capital rules ran.
      {"\x02\x80", kExpandCapitalsOnly, "bPhenyl"},
      {"x\x1D", 0, "x}"},
      {"plain name", kExpandCapitals, "Plain name"},
      {"", kExpandCapitals, ""},
  };
  char work[kFragmentWorkSize];
  for (const ExpandCase& c : cases) {
    char name[kNameBufferSize];
    copy_string_padded(name, c.packed, sizeof name);
    // A control byte turns into the character 0x60 above it: 0x02 gives 0x62, 'b', and 0x1D gives
    // 0x7D, '}'. The result is the length of the final text.
    const int n = expand_name_fragments(name, c.flags, work);
    EXPECT_STREQ(name, c.expanded) << c.packed << " flags " << c.flags;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expanded)));
  }
}

TEST(ExpandNameFragments, StopsAt511CharactersAndFitsTheNameBuffer) {
  char name[kNameBufferSize];
  // Expanded in full this would be 1600 characters. 63 fragments make 504, and the next one is cut
  // after 7, so the limit may fall inside a fragment.
  std::memset(name, '\x8C', 200);  // "cyclohex", 8 characters each
  name[200] = '\0';
  EXPECT_EQ(expand_name_fragments(name, 0, nullptr), 511);
  EXPECT_EQ(std::strlen(name), 511u);
  EXPECT_EQ(std::string(name, 16), "cyclohexcyclohex");

  // The limit follows the size passed in: of the 12 characters of "phenylphenyl", 9 fit before the
  // terminator.
  char small[10] = "\x80\x80";
  EXPECT_EQ(expand_name_fragments(small, 0, nullptr, sizeof small), 9);
  EXPECT_STREQ(small, "phenylphe");
}

TEST(ExpandNameFragments, NoWorkBuffer) {
  char name[kNameBufferSize] = "di\x83";
  // With a null work pointer the function has to allocate its own buffer, and that is made to fail
  // here. The check between the two calls must stay an EXPECT, because a failing ASSERT would
  // leave the test with the forced failure still switched on.
  alloc_fail_after_for_test(0);
  EXPECT_EQ(expand_name_fragments(name, 0, nullptr), -1);
  alloc_fail_after_for_test(-1);
  EXPECT_STREQ(name, "di\x83");
}

// ---- Greek letters ------------------------------------------------------

TEST(ExpandGreekCodes, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"5\xE1-Cholestane", "5.beta.-Cholestane"},
      {"\x7F" "9-THC", ".DELTA.9-THC"},
      {"\xF1-Limonene", ".+/-.-Limonene"},
      {"\xEA-3", ".omega.-3"},
      {"a\xE9" "b\x80\xFF", "ab"},  // not Greek codes: dropped
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    char buf[64];
    copy_string_padded(buf, c.in, sizeof buf);
    expand_greek_codes(buf, sizeof buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(ExpandGreekCodes, CutToTheBufferSize) {
  // ".alpha." and its terminator fill the 8 bytes exactly, so nothing of the second letter gets
  // in.
  char buf[8] = "\xE0\xE1";
  expand_greek_codes(buf, sizeof buf);
  EXPECT_STREQ(buf, ".alpha.");
  // The scan must stop at the given size. The last byte gives way to the terminator, which leaves
  // "abc".
  char full[4] = {'a', 'b', 'c', 'd'};  // not terminated within its size
  expand_greek_codes(full, sizeof full);
  EXPECT_STREQ(full, "abc");
}

// No size is passed because the text never grows: a code is shorter than its name, and ".Delta."
// becomes ".DELTA." at equal length. Those two spellings mean the capital letter and stay spelled
// out, while other mixtures such as ".dElta." are packed as the small one.
TEST(CompressGreekNames, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"5.beta.-Cholestane", "5\xE1-Cholestane"},
      {".Delta.9-THC", ".DELTA.9-THC"},
      {".DELTA.9-THC", ".DELTA.9-THC"},
      {".delta.", "\xEB"},
      {".ALPHA.", "\xE0"},
      {".dElta.", "\xEB"},
      {".beta.,.beta.-Carotene", "\xE1,\xE1-Carotene"},
      {".+/-.-Limonene", "\xF1-Limonene"},
      {"(.eta.5-Cp)", "(\xFC" "5-Cp)"},
      // A group that is no Greek name hands its closing dot to the next group.
      {".xyz.alpha.", ".xyz\xE0"},
      {"1.2.beta.", "1.2\xE1"},
      {".Delta..beta.", ".DELTA.\xE1"},
      {"1.5.mu.g", "1.5\xE6g"},
      {"no dots", "no dots"},
      {"one. dot", "one. dot"},
      {".alphas.", ".alphas."},
  };
  for (const auto& c : cases) {
    char buf[64];
    copy_string_padded(buf, c.in, sizeof buf);
    compress_greek_names(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(CompressGreekNames, ReversesExpansionOfTheSmallLetters) {
  for (int k = 0; k < kSmallGreekLetterCount; ++k) {
    char buf[32] = {static_cast<char>(g_aGreekLetterCodes[k].code), '-', 'X', '\0'};
    expand_greek_codes(buf, sizeof buf);
    compress_greek_names(buf);
    // The cast is needed where char is signed: a code such as 0xE0 would otherwise compare as a
    // negative number.
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), g_aGreekLetterCodes[k].code) << g_aGreekLetterCodes[k].name;
    EXPECT_STREQ(buf + 1, "-X");
  }
}

// ---- capitals -----------------------------------------------------------

TEST(FixNameCapitals, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2-methylpropane", "2-Methylpropane"},
      {"tert-butanol", "tert-Butanol"},
      {"tributyltin", "Tributyltin"},
      {"cis-2-butene", "cis-2-Butene"},
      {".alpha.-pinene", ".alpha.-Pinene"},
      {"benzene, 1-chloro-", "Benzene, 1-chloro-"},
      {"n,n-dimethylaniline", "N,N-Dimethylaniline"},
      {"(e)-stilbene", "(E)-Stilbene"},
      {"o-xylene", "o-Xylene"},
      {"s-triazine", "s-Triazine"},
      {"phenol, 1-o-methyl", "Phenol, 1-O-methyl"},
      {"d-glucose", "D-Glucose"},
      {"glucose, l-", "Glucose, L-"},
      {"vitamin d", "Vitamin d"},
      {"foo d,bar", "Foo d,bar"},
      {"spiro[s-indacene]", "Spiro[s-indacene]"},
      {"hexahydro-4as-naphthalene", "Hexahydro-4aS-naphthalene"},
      {"octahydro-8ar,9", "Octahydro-8aR,9"},
      {"dl-alanine", "dl-Alanine"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    copy_string_padded(buf, c.in, sizeof buf);
    fix_name_capitals(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// ---- comparison form ----------------------------------------------------

struct SplitCase {
  const char* name;
  char designator;
  const char* form;
};

void expect_split(const SplitCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char form[kNameBufferSize];
    const char d = split_isomer_designator(cases[i].name, form);
    EXPECT_EQ(d, cases[i].designator) << cases[i].name;
    EXPECT_STREQ(form, cases[i].form) << cases[i].name;
  }
}

// Exempt names keep an ending that looks like a designator, so "Vitamin E" gives '0'. Trailing
// blanks and marks such as "@" go before that lookup. "Chlorphenoxamine-M isomer1" keeps its word
// "isomer" since only the " 1" of the named pair is cut, whereas "Nerolidol isomer2" loses the
// word too.
TEST(SplitIsomerDesignator, NamedPairsExemptNamesAndCleaning) {
  const SplitCase cases[] = {
      {"Carveol 2", '2', "Carveol"},
      {"CARVEOL 1", '1', "CARVEOL"},
      {"Irone .alpha. b", 'B', "Irone .alpha."},
      {"Vitamin E", '0', "Vitamin E"},
      {"VITAMIN e", '0', "VITAMIN e"},
      {"Vitamin E @", '0', "Vitamin E"},
      {"Carveol 2#", '2', "Carveol"},
      {"Carveol 2  ", '2', "Carveol"},
      {"6-Fluorobicyclo[2.2.1]hept-2-yl 4-methylbenzene-1-sulfonate", '0',
       "6-Fluorobicyclo[2.2.1]hept-2-yl 4-methylbenzene-1-sulfonate"},
      {"6-Fluorobicyclo[2.2.1]hept-2-yl 4-methylbenzene-1-sulfonate (other isomer)", '1',
       "6-Fluorobicyclo[2.2.1]hept-2-yl 4-methylbenzene-1-sulfonate"},
      // Rewritten to "isomer 1" first, which is then a named pair.
      {"Chlorphenoxamine-M isomer1", '1', "Chlorphenoxamine-M isomer"},
      {"Nerolidol isomer2", '2', "Nerolidol"},
      {"Foo (the second isomer)", '2', "Foo"},
      {"Foo (1-st peak)", '1', "Foo"},
      {"Foo (streoisomer 1)", '1', "Foo"},
      {".beta.-Arabinopyranose, 4MS derivative", '0', ".beta.-Arabinopyranose, 4TMS"},
      {"2-Aminobutanoic acid, TBMS derivative", '0', "2-Aminobutanoic acid, TBDMS"},
      {"Plain name", '0', "Plain name"},
      {"", '0', ""},
  };
  expect_split(cases, std::size(cases));
}

// The various spellings at the end are folded to " derivative". After "TMS" or "TBDMS" the word is
// dropped altogether, so that "Glycine, 3TMS derivative" and "Glycine, 3TMS" compare equal.
TEST(SplitIsomerDesignator, DerivativeSuffix) {
  const SplitCase cases[] = {
      {"Glycine, 3TMS derivative", '0', "Glycine, 3TMS"},
      {"Glycine Deriv", '0', "Glycine derivative"},
      {"Glycine  Deriv", '0', "Glycine derivative"},
      {"Glycine deriv.", '0', "Glycine derivative"},
      {"Glycine derivavative", '0', "Glycine derivative"},
      {"Glycine DERIVATIVE ,;", '0', "Glycine DERIVATIVE"},
      {"Glycine, 2TBDMS derivative", '0', "Glycine, 2TBDMS"},
      {"Glycine tms derivative", '0', "Glycine tms"},
      {"Glycine Tms derivative", '0', "Glycine Tms derivative"},  // "tms" compares exactly
      {"TMS derivative", '0', "TMS derivative"},                  // nothing before "TMS"
      {"Glycine, 3TMS  Deriv", '0', "Glycine, 3TMS"},
      // Folded again after a designator pattern removed the tail.
      {"Foo deriv. (isomer 2)", '2', "Foo derivative"},
      {"Foo, TMS derivative 2", '2', "Foo, TMS"},
  };
  expect_split(cases, std::size(cases));
}

// Endings such as ", E", "TMS 2" or "e or z" belong to the name and must not be read as
// designators. A word suffix is cut as a whole and gives a digit: "ACID I" and "major isomer" give
// '1', "acid ii" and "Minor Isomer" give '2'.
TEST(SplitIsomerDesignator, EndingsAndWordSuffixes) {
  const SplitCase cases[] = {
      {"Foo, E", '0', "Foo, E"},
      {"Foo TMS 2", '0', "Foo TMS 2"},
      {"Foo e or z", '0', "Foo e or z"},
      {"Foo Z or E", '0', "Foo Z or E"},
      {"Foo ACID I", '1', "Foo"},
      {"Foo acid ii", '2', "Foo"},
      {"Foo stereoisomer I", '1', "Foo"},
      {"Foo STEREOISOMER II", '2', "Foo"},
      {"Foo major isomer", '1', "Foo"},
      {"Foo Minor Isomer", '2', "Foo"},
      {"Foo(fr.1)", '1', "Foo"},
      {"Foo (fr.2)", '2', "Foo "},  // the word suffix carries no blank
  };
  expect_split(cases, std::size(cases));
}

// Some patterns must end the name, so "PK3x" is left alone, while one in parentheses may have text
// behind it: "Foo (isomer 3) acetate" gives "Foo acetate". The designator is a single character.
// "isomer 10" is therefore refused, though "isomer 4a" is accepted as '4'.
TEST(SplitIsomerDesignator, PatternRules) {
  const SplitCase cases[] = {
      {"Foo pk3", '3', "Foo"},
      {"Foo PK3x", '0', "Foo PK3x"},
      {"Foo (stereoisomer 2)", '2', "Foo"},
      {"Foo (stereoisomer 2) acetate", '0', "Foo (stereoisomer 2) acetate"},
      {"Foo, peak b", 'B', "Foo"},
      {"Foo peak 2", '2', "Foo"},
      {"Foo (isomer b), TMS", 'B', "Foo, TMS"},
      {"Foo (isomer 3) acetate", '3', "Foo acetate"},
      {"Foo (fr.3) bar", '3', "Foo bar"},
      {"Foo isomer A", 'A', "Foo"},
      {"Foo(peak 2)", '2', "Foo"},
      {"Foo isomer4", '4', "Foo"},
      {"Foo iso5", '5', "Foo"},
      {"Foo tautomer 2", '2', "Foo"},
      {"Foo,isomer4", '4', "Foo"},
      {"Foo (isomer4)", '4', "Foo"},
      {"Foo(isomer 4a) bar", '4', "Foo bar"},
      {"Foo(isomer 10) bar", '0', "Foo(isomer 10) bar"},
      {"(isomer 4) bar", '0', "(isomer 4) bar"},  // the text begins the name
      {"Foo ( isomer 4) bar", '4', "Foo bar"},
      {"Foo isomer 4 bar", '4', "Foobar"},
      {"Foo isomer 4)", '0', "Foo isomer 4)"},
      {"Foo (positional isomer 2)", '2', "Foo"},
      // The shorter " isomer " pattern comes first and wins.
      {"Foo, positional isomer 2", '2', "Foo, positional"},
      {"Foo derivative 7", '7', "Foo"},
      // Only the last occurrence of a text is tried.
      {"Foo pk1 pk2", '2', "Foo pk1"},
      {"Foo pk1 pkx", '0', "Foo pk1 pkx"},
  };
  expect_split(cases, std::size(cases));
}

TEST(SplitIsomerDesignator, LongNamesAndSmallOutputStayBounded) {
  std::string name(700, 'x');
  name += " isomer1";
  char form[kNameBufferSize];
  EXPECT_EQ(split_isomer_designator(name.c_str(), form), '0');  // the designator lies past 511 characters
  EXPECT_EQ(std::strlen(form), 511u);

  // "isomer1" becomes "isomer 1" and the 512 characters are cut to 511,
  // which drops the digit.
  const std::string near = std::string(503, 'y') + " isomer1";
  EXPECT_EQ(split_isomer_designator(near.c_str(), form), '0');
  EXPECT_EQ(std::string(form), std::string(503, 'y') + " isomer");

  char small[6];
  // The designator is found in the full name, and only the form is cut to the output size.
  EXPECT_EQ(split_isomer_designator("Carveol 2", small, sizeof small), '2');
  EXPECT_STREQ(small, "Carve");
}

TEST(ApplyNameVariants, FirstOccurrenceOfEachRowWithinTheBuffer) {
  // The result counts the replacements. Each row is applied once, so the second "isomer1" stays,
  // while "isomer2" is changed by a row of its own.
  char name[64] = "isomer1 isomer1 (isomer2)";
  EXPECT_EQ(apply_name_variants(name, sizeof name), 2);
  EXPECT_STREQ(name, "isomer 1 isomer1 (isomer 2)");

  char tight[9] = "isomer1";  // one byte short for "isomer 1"
  // A replacement that does not fit is skipped whole, with no count and no cut text.
  EXPECT_EQ(apply_name_variants(tight, 8), 0);
  EXPECT_STREQ(tight, "isomer1");
  EXPECT_EQ(apply_name_variants(tight, sizeof tight), 1);
  EXPECT_STREQ(tight, "isomer 1");
}

// ---- synonym check ------------------------------------------------------

struct NamesBuffer {
  // The full-size names buffer lives on the heap, owned by this struct, and the () sets it to
  // zeros.
  std::unique_ptr<char[]> text{new char[kNamesSize]()};
  explicit NamesBuffer(const std::string& s) { copy_string_padded(text.get(), s.c_str(), kNamesSize); }
  std::string str() const { return text.get(); }
};

// Both keys have the full 27 characters and differ only in the first block of 14, so nothing but
// that block can tell them apart.
const std::string kKey = "QTBSBXVTEAMEQO-UHFFFAOYSA-N";
const std::string kOtherKey = "LFQSCWFLJHTTHZ-UHFFFAOYSA-N";

TEST(CheckSynonymsInchikey, DuplicatedSynonymsAreReportedAndKept) {
  testing_support::LogCapture log;
  // Synonyms are counted from 1 after the name, tagged ones included, so the first "b" is Syn.2.
  // Each repeat is reported against the next equal one and not for every pair: the three b's give
  // 2=4 and 4=5 but no 2=5. The text shown is that of the earlier one.
  NamesBuffer names("Ethanol $$ $:04123.4 $$ b $$ ethanol $$ B $$ b");
  char key[kInchiKeyLength + 1] = "";
  EXPECT_EQ(check_synonyms_inchikey(names.text.get(), key, 7), 0);
  EXPECT_EQ(names.str(), "Ethanol $$ $:04123.4 $$ b $$ ethanol $$ B $$ b");
  const std::string text = log.text();
  EXPECT_NE(text.find("Duplicated synonym(s) ID=7:|Syn.2=Syn.4,DiffCase:b|Syn.4=Syn.5,DiffCase:B"
                      "|Name=Syn.3,DiffCase:Ethanol|\n"),
            std::string::npos)
      << text;

  testing_support::LogCapture log2;
  NamesBuffer same("x $$ y $$ y");
  check_synonyms_inchikey(same.text.get(), key, 8);
  EXPECT_NE(log2.text().find("ID=8:|Syn.1=Syn.2,SameCase:y|"), std::string::npos) << log2.text();

  testing_support::LogCapture log3;
  NamesBuffer none("x $$ y $$ $:28");
  check_synonyms_inchikey(none.text.get(), key, 9);
  EXPECT_EQ(log3.text().find("Duplicated"), std::string::npos);
}

// The key buffer goes both ways: it brings the computed key in, and if it comes in empty, a
// synonym of full length fills it.
struct KeyCase {
  const char* label;
  std::string names;
  std::string computed;
  std::string names_after;
  std::string key_after;
  std::string logged;  // "" = nothing logged
};

// Tag 28 holds the key. A computed key replaces a different one of full length, but a synonym of
// the wrong length is only logged and kept. An empty one is logged only if there is no computed
// key either. A new key goes behind the last tagged synonym, even with plain ones in between, or
// to the end if there is none.
TEST(CheckSynonymsInchikey, KeySynonymAgainstComputedKey) {
  const KeyCase cases[] = {
      {"same key", "A $$ $:28" + kKey, kKey, "A $$ $:28" + kKey, kKey, ""},
      {"different key replaced", "A $$ $:28" + kOtherKey + " $$ b", kKey, "A $$ $:28" + kKey + " $$ b", kKey,
       "InChIKey diff: in synonym=" + kOtherKey + " computed=" + kKey + ". Replaced\n"},
      {"short synonym with key", "A $$ $:28ABCDEFGHIJKLMN", kKey, "A $$ $:28ABCDEFGHIJKLMN", kKey,
       "InChIKey: Unexpected length of existing is 14 (ABCDEFGHIJKLMN) instead of 27 (" + kKey + ")\n"},
      {"empty synonym with key", "A $$ $:28", kKey, "A $$ $:28", kKey, ""},
      {"synonym gives the key", "A $$ $:28" + kKey, "", "A $$ $:28" + kKey, kKey, ""},
      {"short synonym, no key", "A $$ $:28XYZ", "", "A $$ $:28XYZ", "",
       "InChIKey: Unexpected length of existing is 3 (XYZ) instead of 27\n"},
      {"empty synonym, no key", "A $$ $:28", "", "A $$ $:28", "",
       "InChIKey: Unexpected length of existing is 0 () instead of 27\n"},
      {"key added after the last tag", "A $$ $:04123.4 $$ b $$ $:10EI $$ c", kKey,
       "A $$ $:04123.4 $$ b $$ $:10EI $$ $:28" + kKey + " $$ c", kKey, ""},
      {"key added at the end", "A $$ b", kKey, "A $$ b $$ $:28" + kKey, kKey, ""},
      {"nothing to do", "A $$ b", "", "A $$ b", "", ""},
  };
  for (const KeyCase& c : cases) {
    testing_support::LogCapture log;
    NamesBuffer names(c.names);
    char key[kInchiKeyLength + 1] = {};
    copy_string_padded(key, c.computed.c_str(), sizeof key);
    EXPECT_EQ(check_synonyms_inchikey(names.text.get(), key, 1), 0);
    EXPECT_EQ(names.str(), c.names_after) << c.label;
    EXPECT_EQ(std::string(key), c.key_after) << c.label;
    const std::string text = log.text();
    // A case without an expected log text only demands that no line about the key appears; other
    // messages may.
    if (c.logged.empty())
      EXPECT_EQ(text.find("InChIKey"), std::string::npos) << c.label << ": " << text;
    else
      EXPECT_NE(text.find(c.logged), std::string::npos) << c.label << ": " << text;
  }
}

TEST(CheckSynonymsInchikey, NoRoomForTheKey) {
  // The key segment takes 35 characters; the names text must stay below 65,501.
  for (const size_t len : {size_t{65465}, size_t{65466}}) {
    testing_support::LogCapture log;
    NamesBuffer names(std::string(len, 'n'));
    char key[kInchiKeyLength + 1] = {};
    copy_string_padded(key, kKey.c_str(), sizeof key);
    check_synonyms_inchikey(names.text.get(), key, 1);
    // The segment is " $$ $:28" with 8 characters and the key with 27. 65465 + 35 = 65500 is still
    // below the limit, while one character more reaches 65501, and the names text must then stay
    // as it was.
    const bool added = len == 65465;
    EXPECT_EQ(std::strlen(names.text.get()), added ? len + 35 : len);
    EXPECT_EQ(log.text().find("No room to add InChIKey\n") != std::string::npos, !added) << len;
  }
}

}  // namespace
