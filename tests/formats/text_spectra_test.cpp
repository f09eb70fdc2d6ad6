/*
 * Runs text spectra through read_text_spec: each sample is written to a temporary file, opened as
 * a line source and read into an InputSpectrum, whose peaks, name and other fields are then
 * compared along with the returned peak count and the log. The first tests cover form detection
 * and the rules for precursors and rejected records, the next ones the details of single forms,
 * and the last ones call the scaling, sorting, merging and parsing helpers directly. Abundances
 * are rescaled so that the largest becomes 999 unless raw ones are requested, which is where
 * expected values such as 499 and 799 come from.
 */
#include "formats/text_spectra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "core/text_file.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using Peaks = std::vector<std::pair<int, int>>;

using Record = InputSpectrumHolder;

// Keeps the record's own order, so comparisons also check that the peaks are sorted by m/z.
Peaks peaks_of(InputSpectrum* in) {
  Peaks p;
  for (uint32_t i = 0; i < in->nPeaks; ++i) p.emplace_back(in->anMz[i], in->anAbund[i]);
  return p;
}

// A text written to a file and read through the dispatcher.
class TextInput {
 public:
  explicit TextInput(const std::string& text) {
    testing_support::write_file(dir_.file("in.txt"), text);
    f_ = text_file_open(dir_.file("in.txt").c_str(), "r");
    src_ = line_source_from_file(f_);
  }
  ~TextInput() { text_file_close(f_); }
  // A copy would hold the same TextFile pointer, and both destructors would close it.
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  // The form goes in and out: kTextFormDetect asks for detection and is replaced by the form
  // found, so a later call with the same variable goes on in that form. The result is the number
  // of peaks, or 0 when no spectrum was read.
  int read(InputSpectrum* in, int* form, const TextReadOptions& opt = {}, int* counter = nullptr) {
    return read_text_spec(&src_, in, form, opt, counter);
  }
  int64_t tell() const { return text_file_tell(f_); }

 private:
  TempDir dir_;
  TextFile* f_ = nullptr;
  LineSource src_{};
};

// Builds one 80-column card: 13 fields of three digits m/z and three digits abundance, then a
// two-digit card number. The peak {15, 80} becomes "015080", and unused fields become "000000",
// whose m/z 0 ends the spectrum. Values above 999 would widen a field and shift the columns after
// it.
std::string card(const std::vector<std::pair<int, int>>& peaks, int number) {
  std::string line;
  for (int k = 0; k < 13; ++k) {
    char field[8];
    const int mz = k < static_cast<int>(peaks.size()) ? peaks[k].first : 0;
    const int ab = k < static_cast<int>(peaks.size()) ? peaks[k].second : 0;
    std::snprintf(field, sizeof field, "%03d%03d", mz, ab);
    line += field;
  }
  char num[4];
  std::snprintf(num, sizeof num, "%02d", number);
  return line + num + "\n";
}

// ---- detection ---------------------------------------------------------------

TEST(TextDispatcher, DetectsEachForm) {
  struct Case {
    const char* what;
    std::string text;
    int form;
    const char* name;
    Peaks peaks;
  };
  // Half of the largest abundance is 50 * 999 / 100 = 499.5, which the MSP form gives as 500 but
  // the scan listing and the report as 499. A shared rounding rule would change these results.
  const Case cases[] = {
      {"MSP first", "Name: A\nNum Peaks: 2\n57 100\n58 50\n", kTextFormMsp, "A", {{57, 999}, {58, 500}}},
      {"Scan listing", "Scan 12 of run\nmass abundance\n57 100 58 50\n43 25\n", kTextFormScan, "Scan 12 of run",
       {{43, 250}, {58, 499}, {57, 999}}},
      {"cards", "METHANE\n" + card({{15, 80}, {16, 100}}, 1), kTextFormCards, "METHANE", {{15, 799}, {16, 999}}},
      {"JCAMP-style", "##TITLE= Benzene \n##MOLFORM= C6H6\n##NPOINTS=2\n##XYDATA=(XY..XY)\n78, 100\n77, 20\n##END=\n",
       kTextFormJcamp, "Benzene", {{77, 200}, {78, 999}}},
      {"ASCII report", "filename: run1.d\nscan: 5\nrettime: 1.5\nmass intensity %base\n57 2000 100\n58 1000 50\n",
       kTextFormReport, "RUN1.D - Scan 5 RetTime = 1.5", {{57, 999}, {58, 499}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextInput input(c.text);
    Record rec;
    int form = kTextFormDetect;
    const int n = input.read(rec.get(), &form);
    EXPECT_EQ(c.form, form);
    EXPECT_STREQ(c.name, rec->szNames);
    Peaks want = c.peaks;
    // Only the expected peaks are sorted; the record has to deliver its own in ascending m/z.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, peaks_of(rec.get()));
    EXPECT_EQ(static_cast<int>(want.size()), n);
  }
}

TEST(TextDispatcher, UnknownInputGivesNothingAndKeepsThePosition) {
  TextInput input("just some text\nwithout any form\n");
  Record rec;
  int form = kTextFormDetect;
  EXPECT_EQ(0, input.read(rec.get(), &form));
  EXPECT_EQ(kTextFormDetect, form);
  // Looking for a form consumes lines, so a failed detection has to return to where it started.
  EXPECT_EQ(0, input.tell());
}

TEST(TextDispatcher, PrecursorKindRule) {
  struct Case {
    const char* what;
    const char* extra;
    uint32_t bits;
    int32_t prec100;
    uint8_t flags;
  };
  // A given precursor is stored as m/z times 100, 200.5 as 20050, and then the option sets no
  // flag. Without one, the option or a stated in-source kind stores 75 and sets its own flag; an
  // MS2 record without the option keeps 0.
  const Case cases[] = {
      {"EI record, no option", "", 0, 0, 0},
      {"EI record, precursor expected", "", kTextOptPrecursorExpected, 75, kSpecFlagPrecursorExpected},
      {"in-source kind stated", "Spectrum_type: in-source\n", 0, 75, kSpecFlagInSource},
      {"MSn is no kind of the rule", "Spectrum_type: MS2\n", 0, 0, 0},
      {"precursor given", "PrecursorMZ: 200.5\n", kTextOptPrecursorExpected, 20050, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextInput input(std::string("Name: A\n") + c.extra + "Num Peaks: 1\n57 100\n");
    Record rec;
    int form = kTextFormMsp;
    TextReadOptions opt;
    opt.nOptionBits = c.bits;
    ASSERT_EQ(1, input.read(rec.get(), &form, opt));
    EXPECT_EQ(c.prec100, rec->nPrecMz100);
    // Masked because other bits of spectrum_flags are not part of this rule.
    EXPECT_EQ(c.flags, rec->specExtra.spectrum_flags & (kSpecFlagPrecursorExpected | kSpecFlagInSource));
  }
}

TEST(TextDispatcher, RejectedRecordsAreReportedAndSkipped) {
  LogCapture log(3);
  TextInput input("Name: A\nNum Peaks: 0\nName: B\nNum Peaks: 1\n57 100\n");
  Record rec;
  int form = kTextFormDetect, counter = 10;
  // Record A has no peaks, so the same call logs it and goes on to B. The counter rises by one
  // although two records were passed.
  ASSERT_EQ(1, input.read(rec.get(), &form, {}, &counter));
  EXPECT_STREQ("B", rec->szNames);
  EXPECT_EQ(11, counter);
  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("Name:\"A\""));
  EXPECT_NE(std::string::npos, text.find("Spectrum at input position 0 rejected"));
  // The end of the input also gives 0, just as unrecognised text does.
  EXPECT_EQ(0, input.read(rec.get(), &form, {}, &counter));
}

// ---- the simple forms ----------------------------------------------------------

TEST(ScanListing, TextRecordAndTooManyPeaks) {
  {
    TextInput input("Scan 1\n-\n57.2 100 58 50\n");
    Record rec;
    int form = kTextFormScan;
    TextReadOptions opt;
    opt.bTextRecord = true;
    ASSERT_EQ(2, input.read(rec.get(), &form, opt));
    ASSERT_NE(nullptr, rec->pAccPeaks);
    EXPECT_STREQ("57.2\t100", rec->pAccPeaks->achText);
    // The peak texts lie back to back, each with its own terminator: "57.2\t100" takes 8
    // characters and a NUL, so the second starts at offset 9. The m/z stays as written, not
    // rounded.
    EXPECT_STREQ("58\t50", rec->pAccPeaks->achText + 9);
  }
  {
    std::string text = "Scan big\n-\n";
    // Distinct m/z values and abundances from 1 to 7, so no peak is merged or dropped before the
    // limit. The 2100 must stay above kMaxPeaks for the message to appear.
    for (int i = 1; i <= 2100; ++i) text += std::to_string(i) + " " + std::to_string(i % 7 + 1) + "\n";
    LogCapture log(3);
    TextInput input(text);
    Record rec;
    int form = kTextFormScan;
    EXPECT_EQ(kMaxPeaks, input.read(rec.get(), &form));
    EXPECT_NE(std::string::npos, log.text().find("Too many peaks"));
  }
  {
    // A largest abundance of 0: no peaks, no division by zero.
    TextInput input("Scan 0\n-\n57 0 58 0\n");
    Record rec;
    int form = kTextFormScan;
    EXPECT_EQ(0, input.read(rec.get(), &form));
  }
}

TEST(Cards, NumberingAndNames) {
  {
    // Two cards; the m/z 0 of the second card ends the spectrum.
    std::vector<std::pair<int, int>> first;
    // Thirteen peaks fill the card, leaving no m/z 0 to end the spectrum there, so reading goes on
    // to card 02 and its first peak lands at index 13.
    for (int k = 0; k < 13; ++k) first.emplace_back(20 + k, 10 + k);
    TextInput input("HEADER\nTOLUENE C7H8\n" + card(first, 1) + card({{91, 999}, {92, 600}}, 2) + "NEXT\n");
    Record rec;
    int form = kTextFormCards;
    TextReadOptions opt;
    opt.bRawAbundances = true;
    ASSERT_EQ(15, input.read(rec.get(), &form, opt));
    // The name is the line directly before card 01; the line above that is passed over.
    EXPECT_STREQ("TOLUENE C7H8", rec->szNames);
    EXPECT_EQ((std::pair<int, int>(91, 999)), (std::pair<int, int>(rec->anMz[13], rec->anAbund[13])));
  }
  {
    // Card 02 missing: the form does not match.
    TextInput input("NAME\n" + card({{15, 80}, {16, 100}, {17, 1}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {22, 6},
                                      {23, 7}, {24, 8}, {25, 9}, {26, 10}, {27, 11}},
                                     1) +
                    card({{30, 1}}, 3));
    Record rec;
    int form = kTextFormCards;
    // Card 01 is full, so card 02 has to follow. Finding 03 instead discards the thirteen peaks
    // already read.
    EXPECT_EQ(0, input.read(rec.get(), &form));
  }
}

TEST(JcampText, FieldsAndCountCheck) {
  LogCapture log(3);
  TextInput input(
      "##TITLE= Carbon tetrachloride\n##MOLFORM= C CL4\n##MW= 9999\n##CAS REGISTRY NO= 56-23-5\n##NPOINTS=3\n"
      "##XYDATA=(XY..XY)\n117, 100\n119, 95\n##END=\n");
  Record rec;
  int form = kTextFormJcamp;
  // NPOINTS says 3 but two peaks follow: the mismatch is logged, and the record is still accepted
  // with the peaks found.
  ASSERT_EQ(2, input.read(rec.get(), &form));
  EXPECT_STREQ("CCl4", rec->formula);
  EXPECT_EQ(0u, rec->mw);
  // The registry number is stored as its digits without the hyphens.
  EXPECT_EQ(56235u, rec->casno);
  EXPECT_NE(std::string::npos, log.text().find("Incorrect number of peaks"));
}

TEST(AsciiReport, NameParts) {
  struct Case {
    const char* header;
    const char* name;
  };
  // The name is put together from the parts present: the file name in capitals, then scan and
  // retention time, with " - " only between a file name and something after it.
  const Case cases[] = {
      {"scan: 7\nrettime: 2.25\n", "Scan 7 RetTime = 2.25"},
      {"datafile: a.ms\nrettime: 3\n", "A.MS - RetTime = 3"},
      {"filename: x\n", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    TextInput input(std::string(c.header) + "comment: hello\nMass Intensity %Base\n41 10 1\n42 0 0\n$$$$\n");
    Record rec;
    int form = kTextFormReport;
    // The peak with intensity 0 is not counted, so one of the two lines remains.
    ASSERT_EQ(1, input.read(rec.get(), &form));
    EXPECT_STREQ(c.name, rec->szNames);
    EXPECT_STREQ("hello", rec->v.n1.comment);
  }
  TextInput zero("scan: 1\nmass intensity %base\n41 0 0\n");
  Record rec;
  int form = kTextFormReport;
  EXPECT_EQ(0, zero.read(rec.get(), &form));
}

// ---- helpers ---------------------------------------------------------------------

TEST(TextHelpers, RescaleTo999) {
  struct Case {
    std::vector<int32_t> in, out;
    // 0 reports that no abundance was positive; the array is then left as it was.
    int result;
  };
  const Case cases[] = {
      {{1}, {999}, 1},                      // not 1,498
      {{2, 1}, {999, 500}, 2},              // 499.5 rounds up
      {{1000, 1}, {999, 1}, 2},
      {{0, 0}, {0, 0}, 0},                  // no peaks, no division
      {{-5, -1}, {-5, -1}, 0},
  };
  for (const Case& c : cases) {
    // Scaling works in place, so each case is run on a copy.
    std::vector<int32_t> a = c.in;
    EXPECT_EQ(c.result, rescale_to_999(a.data(), static_cast<int>(a.size())));
    EXPECT_EQ(c.out, a);
  }
}

TEST(TextHelpers, SortAndMerge) {
  Record rec;
  const int32_t mz[] = {58, 57, 58, 40, 41};
  const int32_t ab[] = {5, 9, 7, 0, 3};
  for (int i = 0; i < 5; ++i) {
    rec->anMz[i] = mz[i];
    rec->anAbund[i] = ab[i];
  }
  // A stale value behind the last peak shows that sorting writes a closing m/z of 0 there. The
  // arrays therefore need room for one element more than the count.
  rec->anMz[5] = 99;
  sort_peaks_by_mz(rec->anMz, rec->anAbund, 5);
  EXPECT_EQ(0, rec->anMz[5]);
  rec->nPeaks = 5;
  // Of the two peaks at 58, with 5 and 7, the larger abundance is kept rather than their sum. The
  // flag true keeps the peak at 40 with abundance 0; the call with false below removes it, going
  // from 4 to 3.
  EXPECT_EQ(4, merge_equal_mz(rec.get(), true));
  EXPECT_EQ((Peaks{{40, 0}, {41, 3}, {57, 9}, {58, 7}}), peaks_of(rec.get()));
  EXPECT_EQ(3, merge_equal_mz(rec.get(), false));
}

TEST(TextHelpers, LabelTextAndReportPeaks) {
  // The text is changed in place, so it has to be a writable array and not a literal.
  char t1[] = "C CL4";
  normalize_label_text(t1);
  EXPECT_STREQ("CCl4", t1);
  char t3[] = "CL2";
  normalize_label_text(t3);
  EXPECT_STREQ("Cl2", t3);
  char t2[] = "c-6 h_6";
  normalize_label_text(t2);
  EXPECT_STREQ("c6h6", t2);

  int32_t mz = 0;
  double inten = 0, third = 0;
  // Returns how many numbers were read, so a heading line gives 0. The last two arguments are a
  // factor and an offset for the m/z, which is rounded: 57.6 gives 58, and 100 * 2 + 1 gives 201.
  EXPECT_EQ(3, parse_report_peak("  57.6  1200.5  45", &mz, &inten, &third, 1.0, 0.0));
  EXPECT_EQ(58, mz);
  EXPECT_DOUBLE_EQ(1200.5, inten);
  EXPECT_EQ(2, parse_report_peak("100 5 abc", &mz, &inten, &third, 2.0, 1.0));
  EXPECT_EQ(201, mz);
  EXPECT_EQ(0, parse_report_peak("mass", &mz, &inten, &third, 1.0, 0.0));

  TempDir dir;
  // Empty lines and lines of blanks are skipped, outer blanks and the line end are removed, and
  // inner runs of blanks and tabs shrink to one space.
  testing_support::write_file(dir.file("l.txt"), "\n   \t \n  a \t  b  \n");
  TextFile* f = text_file_open(dir.file("l.txt").c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[kMspLineBuffer];
  EXPECT_EQ(1, read_nonblank_line(buf, &src));
  EXPECT_STREQ("a b", buf);
  EXPECT_EQ(0, read_nonblank_line(buf, &src));
  text_file_close(f);
}

}  // namespace
