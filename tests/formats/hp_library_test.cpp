// The HP/Agilent library reader against folders made by hp_library_writer:
// the record fields, peaks and their normalisation, the accurate-peak text,
// the name and text clean-up, and damaged files (every read stays inside its
// file and the error names the file and the spectrum).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/option_words.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "formats/hp_library.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"

using hp_fixture::peak;
using hp_fixture::Record;
using testing_support::LogCapture;
using testing_support::OutputRecord;
using testing_support::TempDir;

namespace {

Record ethanol() { return hp_fixture::ethanol_record(); }

class HpReaderTest : public ::testing::Test {
 protected:
  // Errors on one line, as in a logged run.
  void SetUp() override {
    // The reader and normalize_hp_peaks exchange peaks through global arrays allocated here, so
    // this comes before any read. When it fails, the fatal assertion keeps the test body from
    // running.
    ASSERT_TRUE(alloc_peak_work_arrays());
    std::strcpy(g_szMessageSeparator, " ");
  }
  void TearDown() override {
    std::strcpy(g_szMessageSeparator, "\n");
    close_hp_library(&lib);
    free_peak_work_arrays();
    std::free(text);
  }

  // Writes the folder and opens it.
  void open(const std::vector<Record>& records) { open(hp_fixture::build_library(records)); }
  // Closes the previous library first, because tests with several cases call this repeatedly and
  // rewrite the same LIB.L folder. A failed assertion returns from this helper alone; the calling
  // test carries on.
  void open(const hp_fixture::Folder& files) {
    close_hp_library(&lib);
    folder = dir.file("LIB.L");
    hp_fixture::write_library(folder, files);
    ASSERT_EQ(open_hp_library(&lib, folder.c_str()), 1);
    ASSERT_GT(read_hp_file_header(&lib, &header), 0);
  }

  // Peaks of spectrum n (from 1) after normalisation; empty when skipped.
  std::vector<std::pair<int, int>> peaks_of(int64_t n, int keep_abund = 0, int keep_zero = 0, int special = 0) {
    std::vector<std::pair<int, int>> list;
    // The reader counts spectra from 0 and n counts from 1, hence n - 1. The directory position is
    // held as a 16-bit word number and is turned into a byte position; a result of 0 means no
    // usable entry.
    const uint32_t word = get_hp_data_offset(&lib, n - 1, hp_word_to_byte(header.uDirectoryWord));
    if (word == 0) return list;
    HpPeakHead head;
    int decimals = 0;
    if (!read_hp_peaks(&lib, hp_word_to_byte(word), &head, &words, &text, &decimals, special, n)) return list;
    last_decimals = decimals;
    // Taken before normalisation, but after the reader has merged equal masses: the three stored
    // peaks of the merging test give 2 here.
    raw_count = head.nPeaks;
    const int count = normalize_hp_peaks(head.nPeaks, keep_abund, keep_zero, special);
    for (int i = 0; i < count; ++i) list.emplace_back(g_pnPeakMz[i], g_pnPeakAbund[i]);
    return list;
  }

  // The text is a run of zero-terminated lines closed by an empty one, so each step skips a line
  // and its terminator, and the loop ends at a line of length zero.
  std::vector<std::string> accurate_lines() const {
    std::vector<std::string> lines;
    if (!text) return lines;
    for (const char* p = text->achText; *p; p += std::strlen(p) + 1) lines.emplace_back(p);
    return lines;
  }

  TempDir dir;
  std::string folder;
  HpLibrary lib;
  HpFileHeader header{};
  JobOptionWords words{{0, 0}};
  // Filled by read_hp_peaks through its address and freed in TearDown; a test that frees it
  // earlier has to set it to null as well, or it would be freed twice.
  AccuratePeakText* text = nullptr;
  int last_decimals = -1;
  int raw_count = 0;
};

// Stored 9999, 5000 and 2000 become 999, 500 and 200, because 5000 * 999 / 9999 is 499.55 and
// rounds up. The header is addressed as index 0, while peaks_of counts the same spectrum as 1.
TEST_F(HpReaderTest, ReadsTheRecordFields) {
  LogCapture log;
  Record r = ethanol();
  r.library_ri = 0;
  open({r});
  EXPECT_EQ(header.uCount, 1u);
  OutputRecord out;
  EXPECT_EQ(peaks_of(1), (std::vector<std::pair<int, int>>{{31, 999}, {45, 500}, {46, 200}}));
  ASSERT_EQ(read_hp_header(&lib, 0, out.get(), &words), 1);
  EXPECT_STREQ(out->szNames, "Ethanol $$ Ethyl alcohol");
  EXPECT_STREQ(out->szFormula, "C2H6O");
  EXPECT_STREQ(out->szComment, "test comment");
  EXPECT_EQ(out->nCas, 64175u);
  EXPECT_EQ(out->nMw, 46u);
  EXPECT_DOUBLE_EQ(out->ri.dMP, -114.1);
  EXPECT_DOUBLE_EQ(out->ri.dBP, 78.4);
  EXPECT_EQ(out->ri.dRI, 0.0);
}

// The folder is given with a trailing slash, yet the expected paths hold a single slash and the
// spelling found on disk. The local library has to be closed here, since TearDown closes lib
// alone.
TEST_F(HpReaderTest, FindsTheFilesWithoutRegardToLetterCase) {
  const hp_fixture::Folder files = hp_fixture::build_library({ethanol()});
  const std::string f = dir.file("mixed.l");
  hp_fixture::write_library(f, files, "full.D", "Header", "header.IND");
  HpLibrary mixed;
  ASSERT_EQ(open_hp_library(&mixed, (f + "/").c_str()), 1);
  EXPECT_EQ(mixed.data.path, f + "/full.D");
  EXPECT_EQ(mixed.index.path, f + "/header.IND");
  close_hp_library(&mixed);
}

// All three files are written and HEADER is then deleted, so the other two can still be opened.
// The message has to hold the full path up to its closing quote.
TEST_F(HpReaderTest, AMissingFileIsNamed) {
  LogCapture log(1);
  const std::string f = dir.file("NOHEAD.L");
  hp_fixture::Folder files = hp_fixture::build_library({ethanol()});
  hp_fixture::write_library(f, files);
  std::remove((f + "/HEADER").c_str());
  HpLibrary lib2;
  EXPECT_EQ(open_hp_library(&lib2, f.c_str()), 0);
  EXPECT_NE(log.text().find("Cannot Open HP Header File"), std::string::npos);
  EXPECT_NE(log.text().find(f + "/HEADER\""), std::string::npos);
  EXPECT_EQ(lib2.data.fd, -1);  // what was opened is closed again
}

// The top two bits are the exponent and the low 14 the mantissa: 0x4001 is 1 * 8, 0xC001 is 1 * 8
// * 8 * 8 = 512, and 0xFFFF gives the largest value, 8,388,096.
TEST(HpPackedAbundance, MantissaTimesEightToTheExponent) {
  EXPECT_EQ(unpack_hp_abundance(0x0000), 0u);
  EXPECT_EQ(unpack_hp_abundance(0x3FFF), 16383u);
  EXPECT_EQ(unpack_hp_abundance(0x4001), 8u);
  EXPECT_EQ(unpack_hp_abundance(0xC001), 512u);
  EXPECT_EQ(unpack_hp_abundance(0xFFFF), 16383u * 512u);
}

TEST_F(HpReaderTest, MassesRoundToTheNearestUnitAndEqualMzMerge) {
  Record r = ethanol();
  // 1,000 twentieths is 50.0, 1,009 is 50.45 (50), 1,010 is 50.5 (51); the
  // first two merge keeping the larger abundance.
  r.peaks = {{1000, hp_fixture::pack_abundance(1000)},
             {1009, hp_fixture::pack_abundance(3000)},
             {1010, hp_fixture::pack_abundance(9999)}};
  open({r});
  EXPECT_EQ(peaks_of(1), (std::vector<std::pair<int, int>>{{50, 300}, {51, 999}}));
  EXPECT_EQ(raw_count, 2);
}

// The divisor stated in the record is not trusted: 0 or one below the
// largest abundance is replaced by the largest abundance.
TEST_F(HpReaderTest, TheStatedLargestAbundanceIsNotTrusted) {
  // 19998 does not fit 14 bits and is stored as 2499 * 8 = 19992, which is still above the largest
  // peak of 9999, as the third case needs.
  struct Case {
    uint16_t packed_max;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {0, {{31, 999}, {45, 500}, {46, 200}}},                    // 0: no division by zero
      {hp_fixture::pack_abundance(100), {{31, 999}, {45, 500}, {46, 200}}},  // below the largest
      {hp_fixture::pack_abundance(19998), {{31, 999}, {45, 499}, {46, 200}}},  // above: kept, then normalised
  };
  for (const Case& c : cases) {
    Record r = ethanol();
    r.packed_max = c.packed_max;
    open({r});
    EXPECT_EQ(peaks_of(1), c.expected) << c.packed_max;
    for (const auto& [mz, a] : peaks_of(1)) EXPECT_LE(a, 999) << mz;
  }
}

TEST_F(HpReaderTest, AllZeroPeaksAreNoPeaks) {
  LogCapture log(1);
  Record r = ethanol();
  r.peaks = {peak(31, 0), peak(45, 0)};
  // With all peaks at zero the largest abundance is zero too, so replacing the stated one by it
  // gives no usable divisor, and the spectrum is dropped with one message for each of the two
  // reads.
  r.packed_max = 0;
  open({r});
  EXPECT_TRUE(peaks_of(1).empty());
  EXPECT_TRUE(peaks_of(1, 0, 1).empty());  // also when zero abundances are kept
  EXPECT_EQ(testing_support::count_of(log.text(), "No peaks found. Spectrum ignored\n"), 2);
}

TEST_F(HpReaderTest, TwoThousandDistinctMassesAreSkippedNotCut) {
  LogCapture log(1);
  // Brackets the limit: 1999 distinct masses are returned in full, while 2000 and 2500 give none,
  // which makes the two messages counted below. The highest mass, 10 + 2499 = 2509, is 50,180
  // twentieths and still fits the 16-bit mass field.
  for (int n : {1999, 2000, 2500}) {
    Record r = ethanol();
    r.peaks.clear();
    for (int i = 0; i < n; ++i) r.peaks.push_back(peak(10 + i, 100 + i % 900));
    open({r});
    const auto list = peaks_of(1);
    if (n == 1999)
      EXPECT_EQ(list.size(), 1999u);
    else
      EXPECT_TRUE(list.empty()) << n;
  }
  EXPECT_EQ(testing_support::count_of(log.text(), "Too many peaks. Spectrum ignored\n"), 2);
  // Many raw peaks that merge below 2000 nominal masses are kept.
  Record r = ethanol();
  r.peaks.clear();
  // Steps of 4 twentieths put about five peaks on each nominal mass. The last is 200 + 4 * 5999 =
  // 24,196, or 1209.8, which rounds to 1210.
  for (int i = 0; i < 6000; ++i) r.peaks.push_back({static_cast<uint16_t>(200 + 4 * i), hp_fixture::pack_abundance(50)});
  open({r});
  EXPECT_EQ(peaks_of(1).size(), 1201u);  // m/z 10 to 1210
}

TEST_F(HpReaderTest, NormalisationSwitches) {
  Record r = ethanol();
  // The record's own scale drops fractions: 9995 * 9999 / 10000 gives 9994, 1234 gives 1233 and 1
  // gives 0. Scaling to 999 rounds instead, so 9994 * 999 / 9999 = 998.5 becomes 999. Read as
  // tenths, 9994 also ends at 999 and 1233 at 123.
  r.peaks = {peak(40, 10000), peak(41, 9995), peak(42, 1234), peak(43, 1)};
  open({r});
  // Scaled to 999; the smallest becomes 1, or stays 0 when zeros are kept.
  EXPECT_EQ(peaks_of(1), (std::vector<std::pair<int, int>>{{40, 999}, {41, 999}, {42, 123}, {43, 1}}));
  EXPECT_EQ(peaks_of(1, 0, 1), (std::vector<std::pair<int, int>>{{40, 999}, {41, 999}, {42, 123}, {43, 0}}));
  // Kept as read (the 9999 scale of the record).
  EXPECT_EQ(peaks_of(1, 1, 1), (std::vector<std::pair<int, int>>{{40, 9999}, {41, 9994}, {42, 1233}, {43, 0}}));
  // The 9999 scale read as tenths.
  EXPECT_EQ(peaks_of(1, 0, 0, 1), (std::vector<std::pair<int, int>>{{40, 999}, {41, 999}, {42, 123}, {43, 1}}));
}

TEST_F(HpReaderTest, AccuratePeakText) {
  Record r = ethanol();
  // Stored in falling order of mass, so the order of the text below is the reader's work. 621
  // twentieths are 31.05, and 3 * 999 / 10000 = 0.2997 prints as 0.30.
  r.peaks = {{1010, hp_fixture::pack_abundance(5000)}, {1000, hp_fixture::pack_abundance(10000)},
             {621, hp_fixture::pack_abundance(3)}};
  open({r});
  words.nFlags[0] = kW0ExactMzText;
  peaks_of(1);
  // Sorted by mass; fractional masses with two decimals; intensities per
  // 999 of the largest with two decimals.
  EXPECT_EQ(accurate_lines(), (std::vector<std::string>{"31.05\t0.30", "50\t999.00", "50.50\t499.50"}));
  EXPECT_EQ(last_decimals, 2);
  // Abundances as stored (the HP scale kept for text output).
  words.nFlags[0] = kW0ExactMzText | kW0KeepHpAbundNoLibrary;
  peaks_of(1);
  EXPECT_EQ(accurate_lines(), (std::vector<std::string>{"31.05\t3", "50\t10000", "50.50\t5000"}));
  // No text without the exact-m/z bits.
  std::free(text);
  // The last check needs null to start from: with the old pointer left in place it could not tell
  // a missing text from an earlier one.
  text = nullptr;
  words.nFlags[0] = 0;
  peaks_of(1);
  EXPECT_EQ(text, nullptr);
}

// The text is changed in place and grows by one character for each single $ that becomes $$, so
// the buffer needs spare room; the returned length is the new one. A $ with no blank after it is
// plain text, as in "$Money", and a separator before the first name is dropped.
TEST(HpNameSeparators, SynonymsGetTheNamesSeparator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ethanol $ Ethyl alcohol", "Ethanol $$ Ethyl alcohol"},
      {"A   $ B $ C", "A $$ B $$ C"},
      {"   Name", "Name"},
      {" $ Name $ Syn", "Name $$ Syn"},
      {"  $Money", " $Money"},
      {"Name $$ Syn", "Name $$ Syn"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    const int n = fix_hp_name_separators(buf, static_cast<int>(std::strlen(buf)));
    EXPECT_STREQ(buf, c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
  }
}

// A run of five blanks shrinks to two, while a run of two stays. The third case needs an explicit
// length because its literal holds zero bytes, which are removed at the end like blanks.
TEST(HpCleanText, TrailingBlanksAndLongRunsOfBlanks) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"a  b", "a  b"},
      {"a     b   ", "a  b"},
      {std::string("abc  \0\0", 7), "abc"},
      {"     ", ""},
  };
  for (const Case& c : cases) {
    std::string buf = c.in + '\0';
    clean_hp_text(buf.data(), static_cast<int>(c.in.size()));
    EXPECT_STREQ(buf.c_str(), c.out);
  }
}

// The calls build on each other: 1 2 3 4 becomes 2 1 3 4, then 4 3 1 2. After a size of 3 the
// first byte is still 4 and an internal error is logged.
TEST(HpSwapBytes, TwoAndFourBytesOnly) {
  LogCapture log(1);
  uint8_t b[4] = {1, 2, 3, 4};
  swap_bytes(2, b);
  EXPECT_EQ(b[0], 2);
  swap_bytes(4, b);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 2);
  swap_bytes(3, b);
  EXPECT_EQ(b[0], 4);
  EXPECT_NE(log.text().find("Internal Error"), std::string::npos);
}

// The formula is emptied in the weight cases so that the result can come from the stored weight
// alone: 9999000 yields 0, and 45500 rounds up to 46. CAS 64176 fails its check digit, as 7*1 +
// 1*2 + 4*3 + 6*4 = 45 asks for 5. RI values move into the names as a further synonym, while the
// numeric fields stay 0.
TEST_F(HpReaderTest, HeaderValues) {
  LogCapture log(9);
  struct Case {
    const char* what;
    void (*edit)(Record&);
    const char* names;
    uint32_t mw;
    const char* log;
  } cases[] = {
      {"no MW", [](Record& r) { r.mw1000 = 9999000; r.formula = ""; }, "Ethanol $$ Ethyl alcohol", 0, nullptr},
      {"MW rounded", [](Record& r) { r.mw1000 = 45500; r.formula = ""; }, "Ethanol $$ Ethyl alcohol", 46, nullptr},
      {"empty name", [](Record& r) { r.name = "  "; }, "[No name]", 46, nullptr},
      {"bad CAS", [](Record& r) { r.cas = 64176; }, "Ethanol $$ Ethyl alcohol", 46, "Invalid value of CAS:64176\n"},
      {"library RI", [](Record& r) { r.library_ri = 1300; }, "Ethanol $$ Ethyl alcohol $$ $:29SemiStdNP=1300", 46,
       nullptr},
      {"user RI", [](Record& r) { r.user_ri1000 = 1234000; }, "Ethanol $$ Ethyl alcohol $$ $:29User=1234", 46,
       nullptr},
      {"RI in the comment wins",
       [](Record& r) {
         r.library_ri = 1300;
         r.misc = "SemiStdNP=1310 test comment";
       },
       "Ethanol $$ Ethyl alcohol $$ $:29SemiStdNP=1310", 46,
       "Removed RI_lib=1300 as different from SemiStdNP=1310\n"},
  };
  for (const Case& c : cases) {
    Record r = ethanol();
    c.edit(r);
    open({r});
    OutputRecord out;
    ASSERT_EQ(read_hp_header(&lib, 0, out.get(), &words), 1) << c.what;
    EXPECT_STREQ(out->szNames, c.names) << c.what;
    EXPECT_EQ(out->nMw, c.mw) << c.what;
    EXPECT_EQ(out->ri.dRI, 0.0) << c.what;
    EXPECT_EQ(out->ri.dRI2, 0.0) << c.what;
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what;
    }
  }
  // The comment keeps what is not a moved RI item.
  Record r = ethanol();
  r.misc = "SemiStdNP=1310 test comment";
  open({r});
  OutputRecord out;
  ASSERT_EQ(read_hp_header(&lib, 0, out.get(), &words), 1);
  EXPECT_STREQ(out->szComment, "test comment");
}

// The comment of 4,096 bytes is the longest taken, and it is terminated.
TEST_F(HpReaderTest, FieldLengthLimits) {
  // Each limit is tested on both sides: 4096 and 4097, 32,767 and 32,768, 127 and 128. The formula
  // limit applies to the text and not to the field: 205 bytes holding five characters and then
  // zeros pass.
  LogCapture log(1);
  struct Case {
    const char* what;
    void (*edit)(Record&);
    int result;
    const char* message;
  } cases[] = {
      {"comment of 4096", [](Record& r) { r.misc = std::string(4096, 'x'); }, 1, nullptr},
      {"comment of 4097", [](Record& r) { r.misc = std::string(4097, 'x'); }, 0, "Miscellaneous field too long"},
      {"name of 0x7FFF", [](Record& r) { r.name = std::string(0x7FFF, 'n'); }, 1, nullptr},
      {"name of 0x8000", [](Record& r) { r.name = std::string(0x8000, 'n'); }, 0, "Name too long. Spectrum ignored."},
      {"formula of 127", [](Record& r) { r.formula = std::string(127, 'C'); }, 1, nullptr},
      {"long formula field, short text", [](Record& r) { r.formula = "C2H6O" + std::string(200, '\0'); }, 1, nullptr},
      {"formula of 128", [](Record& r) { r.formula = std::string(128, 'C'); }, 0, "Formula too large"},
  };
  for (const Case& c : cases) {
    Record r = ethanol();
    c.edit(r);
    open({r});
    OutputRecord out;
    EXPECT_EQ(read_hp_header(&lib, 0, out.get(), &words), c.result) << c.what;
    if (c.message) {
      const std::string t = log.text();
      EXPECT_NE(t.find(c.message), std::string::npos) << c.what;
      EXPECT_NE(t.find("Cannot read HP header file"), std::string::npos) << c.what;
      EXPECT_NE(t.find(folder + "/HEADER\", spectrum #1"), std::string::npos) << c.what;
    }
  }
  // The terminated comment is cut to the comment size of the record.
  Record r = ethanol();
  r.misc = std::string(4096, 'x');
  open({r});
  OutputRecord out;
  ASSERT_EQ(read_hp_header(&lib, 0, out.get(), &words), 1);
  EXPECT_EQ(std::strlen(out->szComment), static_cast<size_t>(kCommentSize - 1));
}

// Positions that point outside their file are refused before reading.
TEST_F(HpReaderTest, PositionsOutsideTheirFilesAreRefused) {
  LogCapture log(1);
  const std::vector<Record> records = {ethanol(), ethanol()};
  hp_fixture::Folder files = hp_fixture::build_library(records);
  const hp_fixture::Layout layout = hp_fixture::layout_of(records);
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // Spectrum 2: its directory entry points past FULL.D, its index entry past HEADER.
  put32(files.full_d, static_cast<size_t>(layout.directory + 12), 0x7FFFFFF0u);
  // Eight leading bytes and one 4-byte entry come first. HEADER positions are stored plus 1, so
  // 0xFFFFFFF0 means byte 4294967279.
  put32(files.header_ind, 12, 0xFFFFFFF0u);
  open(files);
  EXPECT_EQ(peaks_of(1).size(), 3u);
  EXPECT_TRUE(peaks_of(2).empty());
  OutputRecord out;
  EXPECT_EQ(read_hp_header(&lib, 0, out.get(), &words), 1);
  EXPECT_EQ(read_hp_header(&lib, 1, out.get(), &words), 0);
  EXPECT_EQ(read_hp_header(&lib, 2, out.get(), &words), 0);  // no index entry at all
  // The directory has no third entry.
  EXPECT_EQ(get_hp_data_offset(&lib, 2, hp_word_to_byte(header.uDirectoryWord)), 0u);
  const std::string t = log.text();
  EXPECT_NE(t.find("Cannot Read Data File"), std::string::npos);
  EXPECT_NE(t.find(folder + "/FULL.D\", spectrum #2: the peak record at byte 4294967262 lies outside"),
            std::string::npos);
  EXPECT_NE(t.find(folder + "/HEADER\", spectrum #2: the header record at byte 4294967279 lies outside"),
            std::string::npos);
  // 8 + 2 * 4 = 16 is also the size of an index with two entries, so the third would start right
  // at the end of the file.
  EXPECT_NE(t.find(folder + "/HEADER.IND\", spectrum #3: the index entry at byte 16 lies outside"),
            std::string::npos);
}

// Every cut of every file: no read passes the end, and each failure names
// the file and the spectrum.
TEST_F(HpReaderTest, TruncatedFilesFailCleanly) {
  std::vector<Record> records = {ethanol(), ethanol(), ethanol()};
  records[1].name = "Methanol $ Methyl alcohol";
  const hp_fixture::Folder whole = hp_fixture::build_library(records);
  struct Part {
    std::string hp_fixture::Folder::*member;
    const char* name;
  } parts[] = {{&hp_fixture::Folder::full_d, "FULL.D"},
               {&hp_fixture::Folder::header, "HEADER"},
               {&hp_fixture::Folder::header_ind, "HEADER.IND"}};
  for (const Part& part : parts) {
    LogCapture log(1);
    const size_t size = (whole.*part.member).size();
    for (size_t cut = 0; cut < size; ++cut) {
      hp_fixture::Folder files = whole;
      (files.*part.member).resize(cut);
      close_hp_library(&lib);
      folder = dir.file("CUT.L");
      hp_fixture::write_library(folder, files);
      ASSERT_EQ(open_hp_library(&lib, folder.c_str()), 1);
      const int64_t count = read_hp_file_header(&lib, &header);
      if (count <= 0) continue;
      int complete = 0;
      for (int64_t n = 1; n <= count && n <= 3; ++n) {
        // The header is tried after the peaks were read, so complete counts the spectra for which
        // both parts were delivered.
        if (peaks_of(n).empty()) continue;
        OutputRecord out;
        complete += read_hp_header(&lib, n - 1, out.get(), &words);
      }
      // Only the unused tail of the last directory entry may go unnoticed.
      const bool unused_tail = part.member == &hp_fixture::Folder::full_d && cut >= size - 8;
      // With three ethanol peak lists FULL.D has 638 bytes, and the position in the last directory
      // entry ends at byte 630. Cuts from 630 on may therefore still give three complete spectra.
      if (!unused_tail) {
        EXPECT_LT(complete, 3) << part.name << " cut at " << cut;
      }
    }
    // Counting by line relies on the blank separator set in SetUp, which keeps the file and the
    // spectrum on the same line as the error text.
    int errors = 0;
    for (const std::string& line : testing_support::split_lines(log.text())) {
      if (line.find("Cannot Read Data File") == std::string::npos &&
          line.find("Cannot read HP header file") == std::string::npos)
        continue;
      ++errors;
      EXPECT_NE(line.find("CUT.L/" + std::string(part.name) + "\", spectrum #"), std::string::npos) << line;
    }
    // A cut FULL.D loses its directory first (the loop reports that).
    if (part.member != &hp_fixture::Folder::full_d) {
      // Without this, the check above would also pass if no error had been logged at all.
      EXPECT_GT(errors, 0) << part.name;
    }
  }
}

}  // namespace
