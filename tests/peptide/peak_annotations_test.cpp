// Peak annotations: the table of annotation texts with what they parse to
// and the 8-byte word each packs into, in simple and extended mode; peak
// lines; the packing range; comment values, peptide classes and the order
// of packed peaks.
#include "peptide/peak_annotations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/mass_keys.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::count_of;
using testing_support::LogCapture;

// Nine residues: P E P T K I D E R (basic residues K at 5, R at 9).
constexpr const char* kSequence = "PEPTKIDER";
constexpr int kSeqLength = 9;
constexpr int kPrecursorCharge = 2;
constexpr double kPrecursorMz = 500.0;
// Intensity 500 as the top 14 bits of a word: intensity_to_key16(500) is
// 0xEF40, shifted right 2 and placed at bit 18.
constexpr uint32_t kIntensity500 = 0xEF400000u;

struct AnnotationCase {
  const char* text;
  int extended;
  double mz;
  int recognised;
  char ion;
  int number;
  int charge;
  int flags;
  int isotope;
  uint32_t word;  // low 18 bits of the packed word (kind 2 simple, kind 6 extended), position passed as 0
};

TEST(PeakAnnotation, TableOfTextsAndPackedForms) {
  const AnnotationCase cases[] = {
      // Simple mode: b/y/a ions with charges, numbers from the sequence end
      // for y, the basic-residue bit (0x1000).
      {"y7^2/0.01", 0, 300.0, 1, 'y', 2, 2, 0, 0, 0x5021},
      {"b3/0.00", 0, 300.0, 1, 'b', 3, 1, 0, 0, 0x2032},
      {"a2/0.01", 0, 300.0, 1, 'a', 2, 1, 0, 0, 0x2023},
      {"y12/0.01", 0, 300.0, 1, 'y', 0, 1, 0, 0, 0x2001},  // number not below the length: 0
      // Neutral losses make a loss ion; the precursor keeps its letter.
      {"b5-H2O/0.02", 0, 300.0, 1, 'l', 5, 1, 0, 0, 0x3058},
      {"p-H2O^2/0.05", 0, 300.0, 1, 'p', 0, 2, 0, 0, 0x4006},
      {"p/0.01", 0, 480.0, 1, 'p', 0, 2, 0, 0, 0x4006},  // near the precursor: its charge
      {"p/0.01", 0, 200.0, 1, 'p', 0, 1, 0, 0, 0x2006},  // far from it: 1
      // Isotope peaks, stars, the unknown "?".
      {"y3i/0.02", 0, 300.0, 1, 'i', 6, 1, 0, 0, 0x3064},
      {"y7*/0.01", 0, 300.0, 1, '*', 2, 1, 0, 0, 0x3025},
      {"?", 0, 300.0, 1, '?', 0, 1, 0, 0, 0x2007},
      // Internal fragments, immonium and reporter ions.
      {"Int/PK/0.01", 0, 300.0, 1, 'F', 0, 1, 0, 0, 0x200A},
      {"Int/PK^2/0.01", 0, 300.0, 1, 'F', 0, 2, 0, 0, 0x400A},
      {"Int/PKi/0.02", 0, 300.0, 1, 'i', 0, 1, 0x10, 0, 0x2004},
      {"ICCAM/0.01", 0, 300.0, 1, 'M', 0, 1, 0, 0, 0x2009},
      {"IKF/0.01", 0, 300.0, 1, 'M', 0, 1, 0, 0, 0x2009},
      {"IKFG/0.01", 0, 300.0, 0, 0, 0, 1, 0, 0, 0},
      {"TMT126/0.001", 0, 126.1, 1, 'q', 0, 1, 0, 0, 0x200B},
      {"p-TMT/0.01", 0, 300.0, 1, 'q', 0, 1, 0, 0, 0x200B},
      // Unknown texts and the forms simple mode refuses: the word holds the
      // intensity only (the "?{...}" form keeps its letter with charge 0).
      {"zzz", 0, 300.0, 0, 0, 0, 1, 0, 0, 0},
      {"y7'/0.01", 0, 300.0, 0, 0, 2, 1, 0x01, 0, 0},
      {"{HexNAc}/0.01", 0, 300.0, 0, 0, 0, 1, 0, 0, 0},
      {"?{C2H4}/0.01", 0, 300.0, 0, '?', 0, 0, 0, 0, 0x0007},
      // Extended mode: loss flags, isotope codes and the glycan forms.
      {"b5+{G}/0.01", 1, 300.0, 1, 'g', 5, 1, 0x18, 0, 0x2305D},
      {"b4-{H2O}/0.01", 1, 300.0, 1, 'g', 4, 1, 0x12, 0, 0x2204D},
      {"y7'/0.01", 1, 300.0, 1, 'g', 2, 1, 0x0D, 0, 0x382D},
      {"y7+1i/0.5", 1, 300.0, 1, 'i', 2, 1, 0x0C, 9, 0x2904},
      {"{HexNAc}/0.01", 1, 300.0, 1, 'G', 3, 1, 0, 0, 0x203C},
      {"{HexNAc}+2i/0.01", 1, 300.0, 1, 'i', 0, 1, 0x11, 10, 0x22A14},
      {"{Fuc}/0.01", 1, 300.0, 1, 'G', 2, 1, 0, 0, 0x202C},
      {"{Fuc}+i^2/0.01", 1, 300.0, 1, 'i', 0, 2, 0x01, 9, 0x4914},
      {"{Phospho}/0.01", 1, 300.0, 1, 'G', 1, 1, 0, 0, 0x201C},
      {"C6H10O5/0.01", 1, 300.0, 1, 'G', 0, 1, 0x20, 0, 0x200C},
      {"Y1/0.01", 1, 300.0, 1, 'Y', 2, 1, 0, 0, 0x202E},
      {"Y0-F/0.01", 1, 300.0, 1, 'Y', 1, 1, 0, 0, 0x201E},
      {"Y1+i/0.01", 1, 300.0, 1, 'i', 0, 1, 0x13, 9, 0x22934},
      {"?{C2H4}/0.01", 1, 300.0, 1, '?', 0, 1, 0x01, 8, 0x2817},
      {"?{C2H4}+i/0.01", 1, 300.0, 1, '?', 0, 1, 0x01, 9, 0x2917},
  };
  for (const AnnotationCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.extended ? " (extended)" : " (simple)"));
    PeakAnnotation a{};
    a.mz = c.mz;
    a.intensity = 500.0;
    EXPECT_EQ(parse_peak_annotation(c.text, -1, kSequence, kSeqLength, &a, kPrecursorCharge, kPrecursorMz, c.extended),
              c.recognised);
    EXPECT_EQ(a.ion, c.ion);
    EXPECT_EQ(a.number, c.number);
    EXPECT_EQ(a.charge, c.charge);
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.isotope, c.isotope);
    uint8_t item[8] = {};
    uint8_t* cursor = item;
    a.position = 0;
    ASSERT_EQ(pack_peak_annotation(&a, &cursor, c.extended ? kItemsExtended : kItemsAnnotated), 1);
    EXPECT_EQ(cursor, item + 8);
    EXPECT_EQ(get_u32(item), mass_to_key_up(c.mz));
    EXPECT_EQ(get_u32(item + 4), kIntensity500 | c.word) << std::hex << get_u32(item + 4);
  }
}

TEST(PeakAnnotation, GroupNameEndsWhereTheIsotopeMarkBegins) {
  // The ion part ends at "/" (after a leading "Int/"), else at ",", and at an
  // "=" before that; an isotope mark of a composition ends its group name.
  struct Case {
    const char* text;
    int position;
  } cases[] = {{"y7^2/0.01", 4}, {"Int/PK/0.01", 6}, {"b3,b4", 2}, {"p=x/1", 1},
               {"{HexNAc}+2i/1", 8}, {"{HexNAc}/1", 8}, {"Y1^2+i", 4}, {"?{C2H4}-1i", 7}};
  for (const Case& c : cases) {
    PeakAnnotation a{};
    a.mz = 300.0;
    parse_peak_annotation(c.text, -1, kSequence, kSeqLength, &a, 2, 500.0, 1);
    EXPECT_EQ(a.position, c.position) << c.text;
  }
}

TEST(PeakAnnotation, BasicResidueOfTheFragment) {
  // b ions count from the start, y ions from the end (K is residue 5 of 9).
  struct Case {
    const char* text;
    int basic;
  } cases[] = {{"b4/0", 0}, {"b5/0", 1}, {"y1/0", 0}, {"y4/0", 0}, {"y5/0", 1}, {"a3/0", 0}};
  for (const Case& c : cases) {
    PeakAnnotation a{};
    a.mz = 300.0;
    parse_peak_annotation(c.text, -1, "PEPTKIDEA", 9, &a, 2, 500.0, 0);
    EXPECT_EQ(a.basic, c.basic) << c.text;
  }
}

TEST(PeakAnnotation, TooLongIonPartIsRefusedWithItsMessage) {
  LogCapture log(1);
  const std::string text = std::string(300, 'b') + "/0.01";
  PeakAnnotation a{};
  a.mz = 300.0;
  EXPECT_EQ(parse_peak_annotation(text.c_str(), -1, kSequence, kSeqLength, &a, 2, 500.0, 1), 0);
  EXPECT_EQ(a.ion, 0);
  EXPECT_EQ(a.charge, 0);
  EXPECT_EQ(count_of(log.text(), "Too long peak annotation: \"" + std::string(300, 'b')), 1);
}

TEST(PeakAnnotation, PeakLinesAndTheUnrecognisedMessage) {
  LogCapture log(11);
  PeakAnnotation a{};
  int offset = 0;
  // A recognised annotation, quoted or not.
  EXPECT_EQ(read_peak_annotation("300.25\t45.5\t\"b3/0.01\"", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 1);
  EXPECT_EQ(a.ion, 'b');
  EXPECT_DOUBLE_EQ(a.mz, 300.25);
  EXPECT_DOUBLE_EQ(a.intensity, 45.5);
  EXPECT_EQ(offset, 13);
  EXPECT_EQ(read_peak_annotation("300.25\t45.5\ty2", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 1);
  EXPECT_EQ(a.ion, 'y');
  EXPECT_EQ(offset, 12);
  // No annotation, an empty one (the accurate-peak line of an MSP peak
  // with "" or an unquoted rest) or one of blanks: offset -1, no message.
  for (const char* line : {"300.25\t45.5", "300.25\t45.5\t", "300.25\t45.5\t\t", "300.25\t45.5\t \t ",
                           "300.25\t45.5 ", "300.25\t45.5\t\"\"", "300.25\t45.5\t\" \""}) {
    EXPECT_EQ(read_peak_annotation(line, kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 1) << line;
    EXPECT_EQ(a.ion, 0) << line;
  }
  EXPECT_EQ(read_peak_annotation("300.25\t45.5\t", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 1);
  EXPECT_EQ(offset, -1);
  // An unknown text is kept without annotation and logged.
  EXPECT_EQ(read_peak_annotation("300.25\t45.5\tzzz", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 1);
  EXPECT_EQ(a.ion, 0);
  // Without a sequence nothing is parsed or logged.
  EXPECT_EQ(read_peak_annotation("300.25\t45.5\tqqq", "", 0, &a, 2, 500.0, 0, &offset), 1);
  // Lines that hold no peak.
  EXPECT_EQ(read_peak_annotation("0.5\t45.5", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 0);
  EXPECT_EQ(read_peak_annotation("300.25\t0", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 0);
  EXPECT_EQ(read_peak_annotation("abc\t1", kSequence, kSeqLength, &a, 2, 500.0, 0, &offset), 0);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "Unrecognized peak annotation: \"zzz\""), 1);
  EXPECT_EQ(count_of(text, "qqq"), 0);
  EXPECT_EQ(count_of(text, "Unrecognized"), 1);
}

TEST(PeakAnnotation, PackingRangeAndItemKinds) {
  struct Case {
    double mz, intensity;
    int packed;
  } cases[] = {
      {300.0, 999.0, 1},   {300.0, 1000.0, 0},   {300.0, 0.0, 0}, {300.0, 0.0156402587890625, 1},
      {300.0, 0.015, 0},   {0.00390625, 1.0, 0}, {0.004, 1.0, 1}, {16777215.9375, 1.0, 1},
      {16777216.0, 1.0, 0},
  };
  for (const Case& c : cases) {
    PeakAnnotation a{};
    a.mz = c.mz;
    a.intensity = c.intensity;
    uint8_t item[8] = {};
    uint8_t* cursor = item;
    EXPECT_EQ(pack_peak_annotation(&a, &cursor, kItemsPlain), c.packed) << c.mz << " " << c.intensity;
    EXPECT_EQ(cursor - item, c.packed ? 6 : 0);
  }
  PeakAnnotation a{};
  a.mz = 300.0;
  a.intensity = 500.0;
  uint8_t item[8] = {};
  uint8_t* cursor = item;
  ASSERT_EQ(pack_peak_annotation(&a, &cursor, kItemsPlain), 1);
  EXPECT_EQ(get_u16(item + 4), 0xEF40u);
  EXPECT_EQ(pack_peak_annotation(&a, &cursor, 5), -1);
  EXPECT_EQ(pack_peak_annotation(&a, &cursor, kItemsPlainSorted), -1);
}

TEST(PeakAnnotation, CommentValues) {
  struct Case {
    const char* comment;
    const char* key;
    const char* value;  // null: none
  } cases[] = {
      {"Spec=Consensus Pep=Tryptic Nreps=3/5", " Pep=", "Tryptic"},
      {"Spec=Consensus pep=Tryptic", " Pep=", "Tryptic"},
      {"Pep=N-Semitryp_ok/miss_good Mods=0", " Pep=", "N-Semitryp_ok/miss_good"},
      {"Mods=0 Protein=\" sp|P1|X Y \" Nreps=2", " Protein=", "sp|P1|X Y"},
      {"Mods=0 Protein=\"gi|1|x", " Protein=", "gi|1|x"},
      {"Mods=0\tNreps=\t4/9\tPep=x", " Nreps=", nullptr},  // the key needs its blank, a TAB is none
      {"Mods=0 Nreps= 4/9", " Nreps=", "4/9"},
      {"Mods=0 Pep= ", " Pep=", nullptr},
      {"Mods=0 Pep=\"\"", " Pep=", nullptr},
      {"Mods=0", " Pep=", nullptr},
      {"XPep=1", " Pep=", nullptr},
  };
  for (const Case& c : cases) {
    int length = -1;
    const char* v = get_comment_key_value(c.comment, c.key, static_cast<int>(std::strlen(c.key)), &length);
    if (!c.value) {
      EXPECT_EQ(v, nullptr) << c.comment;
    } else {
      ASSERT_NE(v, nullptr) << c.comment;
      EXPECT_EQ(std::string(v, static_cast<size_t>(length)), c.value);
    }
  }
}

TEST(PeakAnnotation, PeptideClassCodes) {
  struct Case {
    const char* value;
    int code;
  } cases[] = {{"C-Semitryp_chymo_unconfirmed", 3}, {"N-Semitryp_ok/miss_good", 20}, {"Tryptic", 21},
               {"TRYPTIC", 21}, {"Tryptic/miss_good_unconfirmed", 25}, {"Undefined_peptide_class", 26},
               {"Specific", 27}, {"specific", 1}, {"Trypsin", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(peptide_class_code(c.value, static_cast<int>(std::strlen(c.value))), c.code) << c.value;
}

TEST(PeakAnnotation, SortedByIntensityThenMz) {
  // Intensity keys differing only in their two low bits count as equal.
  auto item6 = [](uint32_t mz, uint32_t intensity) {
    std::vector<uint8_t> v(6);
    put_u32(v.data(), mz);
    put_u16(v.data() + 4, intensity);
    return v;
  };
  std::vector<uint8_t> items;
  for (const auto& v : {item6(300, 0x1000), item6(100, 0x2000), item6(200, 0x1003), item6(50, 0x1000)})
    items.insert(items.end(), v.begin(), v.end());
  EXPECT_EQ(sort_packed_peaks(items.data(), 4, kItemsPlain), kItemsPlainSorted);
  const uint32_t order6[] = {100, 50, 200, 300};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get_u32(items.data() + 6 * i), order6[i]);

  std::vector<uint8_t> items8(24);
  const uint32_t words[][2] = {{10, 0x10000007u}, {30, 0x20000001u}, {20, 0x20000003u}};
  for (int i = 0; i < 3; ++i) {
    put_u32(items8.data() + 8 * i, words[i][0]);
    put_u32(items8.data() + 8 * i + 4, words[i][1]);
  }
  EXPECT_EQ(sort_packed_peaks(items8.data(), 3, kItemsAnnotated), kItemsAnnotatedSorted);
  EXPECT_EQ(get_u32(items8.data()), 20u);
  EXPECT_EQ(get_u32(items8.data() + 8), 30u);
  EXPECT_EQ(get_u32(items8.data() + 16), 10u);
  EXPECT_EQ(get_u32(items8.data() + 12), 0x20000001u);  // the annotation word travels with its m/z
  EXPECT_EQ(sort_packed_peaks(items8.data(), 3, kItemsExtended), kItemsExtended);
  EXPECT_EQ(sort_packed_peaks(items8.data(), 3, 9), -1);
}

}  // namespace
