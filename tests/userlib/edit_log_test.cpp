// The edit log: which field changes make a block, how both sides are
// written, and the merge of an input library's log under new IDs.
#include "userlib/edit_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/line_list.h"
#include "core/text_file.h"
#include "tests/test_support.h"

using testing_support::count_of;
using testing_support::OutputRecord;
using testing_support::read_file;
using testing_support::TempDir;
using namespace userlib;

namespace {

// Replaces the record's peak arrays. The old ones go through free, so the new ones must come from
// calloc. The spare element keeps the request above zero bytes for an empty list and leaves a zero
// after the last peak. abund is read up to the length of mz and must not be shorter.
void set_peaks(OutputSpectrum* r, const std::vector<uint32_t>& mz, const std::vector<uint32_t>& abund) {
  std::free(r->puMz);
  std::free(r->puAbund);
  r->nPeaks = static_cast<uint32_t>(mz.size());
  r->puMz = static_cast<uint32_t*>(std::calloc(mz.size() + 1, sizeof(uint32_t)));
  r->puAbund = static_cast<uint32_t*>(std::calloc(mz.size() + 1, sizeof(uint32_t)));
  for (size_t i = 0; i < mz.size(); ++i) r->puMz[i] = mz[i], r->puAbund[i] = abund[i];
}

// The block written for the pair, or "" when nothing differs.
std::string block(OutputSpectrum* n, OutputSpectrum* o) {
  TempDir dir;
  TextFile* f = text_file_open(dir.file("log").c_str(), "w");
  // The call without a file just counts; the writing call follows when at least one field differs.
  // A count of 0 or a refusal with -1 leaves the file empty, which gives "".
  const int count = log_record_edit(n, o, nullptr);
  if (count > 0) log_record_edit(n, o, f);
  // Closed before the read, as buffered text may not have reached the file yet.
  text_file_close(f);
  return read_file(dir.file("log"));
}

class EditLogTest : public ::testing::Test {
 protected:
  // Both records start out equal, so a block found by a test comes from the fields that test
  // changes itself.
  void SetUp() override {
    for (OutputRecord* r : {&old_, &new_}) {
      std::strcpy((*r)->szNames, "Ethanol $$ ethyl alcohol");
      (*r)->nId = 5;
      (*r)->nRegNo = 250;
      set_peaks(r->get(), {31, 46}, {999, 200});
    }
  }
  // The structure caches are not members of the fixture; switched off here, they cannot carry one
  // test's structures into the next.
  void TearDown() override {
    cache_old_structure_lines(kCacheOff);
    cache_new_structure_lines(kCacheOff);
  }
  OutputRecord old_, new_;
};

}  // namespace

TEST_F(EditLogTest, EqualRecordsWriteNothingAndAMissingRecordIsRefused) {
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), 0);
  EXPECT_EQ(log_record_edit(new_.get(), nullptr, nullptr), -1);
  // With ID 0 the result is -1 and not 0, although the remaining fields are still equal.
  new_->nId = 0;
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), -1);
}

TEST_F(EditLogTest, ABlockHasItsHeadFieldsAndEnd) {
  new_->nMw = 46;
  old_->nMw = 50;
  const std::string text = block(new_.get(), old_.get());
  // nId and nRegNo are joined as 5:250, and the header must start at position 0. The comparison
  // stops before the time, which differs from run to run.
  EXPECT_EQ(text.rfind("##EDIT DATA, ID=5:250, executed ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n! Reason: Morvadel conversion\r\n@@MW\r\n@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n"
                      "##END EDIT DATA\r\n\r\n"),
            std::string::npos)
      << text;
}

// The main name and the "$:00MS2" entry are the same on both sides, so the count is 1. In the
// expected text @@NEW VALUE= follows the old synonym directly, which shows that the tagged entry
// is not listed among the old synonyms.
TEST_F(EditLogTest, SynonymsDifferingInCaseListBothSidesWhole) {
  std::strcpy(new_->szNames, "Ethanol $$ Ethyl alcohol $$ $:00MS2");
  std::strcpy(old_->szNames, "Ethanol $$ ethyl alcohol $$ $:00MS2");
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), 1);
  EXPECT_NE(block(new_.get(), old_.get())
                .find("@@SYNONYMS\r\n@@OLD VALUE=\r\nethyl alcohol\r\n@@NEW VALUE=\r\nEthyl alcohol\r\n"),
            std::string::npos);
}

TEST_F(EditLogTest, PrecursorCodes) {
  old_->nPrecMz100 = 0;
  new_->nPrecMz100 = 75;  // present with an unknown value: still absent for the log
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), 0);
  // The field holds hundredths: 12345 is written as 123.45, and the absent old value as 0.
  new_->nPrecMz100 = 12345;
  EXPECT_NE(block(new_.get(), old_.get()).find("@@PRECURSORMZ\r\n@@OLD VALUE=\r\n0\r\n@@NEW VALUE=\r\n123.45\r\n"),
            std::string::npos);
}

TEST_F(EditLogTest, SpectrumTextAgainstPairsAlwaysDiffers) {
  // Each peak line ends in a NUL. The literal adds one more, so sizeof gives 12 + 12 + 1 = 25
  // bytes, and that closing NUL is counted in nLength. Rounded, these peaks equal the pairs 31 and
  // 46 of the new record, yet a block is still due.
  const char lines[] = "31.0184\t999\0" "46.0419\t200\0";
  AccuratePeakText* acc = accurate_peak_text_alloc(sizeof lines);
  acc->nLength = sizeof lines;
  std::memcpy(acc->achText, lines, sizeof lines);
  old_->pAccPeaks = acc;
  const std::string text = block(new_.get(), old_.get());
  EXPECT_NE(text.find("@@MS SPECTRUM\r\n@@OLD VALUE=\r\n31.0184\t999\r\n46.0419\t200\r\n@@NEW VALUE=\r\n31\t999\r\n46\t200\r\n"),
            std::string::npos)
      << text;
}

TEST_F(EditLogTest, StructureChangedOnlyInItsProgramLineWritesNoBlock) {
  LineList a, b;
  for (const char* l : {"name", "  program 1", "", "  2  1  0  0  0  0  0  0  0  0999 V2000", "C", "O"}) a.add_tail(l);
  for (const char* l : {"name", "  program 2", "", "  2  1  0  0  0  0  0  0  0  0999 V2000", "C", "O"}) b.add_tail(l);
  cache_old_structure_lines(kCacheOn);
  cache_new_structure_lines(kCacheOn);
  cache_old_structure_lines(kCacheSet, &a, 100);
  cache_new_structure_lines(kCacheSet, &b, 100);
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), 0);
  // Changes an atom line, which unlike the program line is part of the comparison; the count goes
  // from 0 to 1.
  b.at(5)->text = "N";
  cache_new_structure_lines(kCacheSet, &b, 100);
  EXPECT_EQ(log_record_edit(new_.get(), old_.get(), nullptr), 1);
}

TEST(FormatEditLine, LineEnds) {
  EXPECT_EQ(format_edit_line(""), "\r\n");
  EXPECT_EQ(format_edit_line("abc\n"), "abc\r\n");
  EXPECT_EQ(format_edit_line("abc\r\n"), "abc\r\n");
  EXPECT_EQ(format_edit_line("abc"), "abc");
  // Overlong text is cut: 5000 characters come back as 4095. Text without a line end, as in the
  // case above, gets none added.
  EXPECT_EQ(format_edit_line(std::string(5000, 'x')).size(), 4095u);
}

namespace {

// Merges `input` (the input library's log) and `temp` (the run's log) with
// the map; returns the output log.
std::string merge(const std::string& input, const std::string& temp, std::vector<IdMapEntry> map) {
  TempDir dir;
  testing_support::write_file(dir.file("in"), input);
  testing_support::write_file(dir.file("tmp"), temp);
  FILE* in = std::fopen(dir.file("in").c_str(), "rb");
  // Mode "r+" needs an existing file, so the run's log is written beforehand even when it is
  // empty.
  TextFile* t = text_file_open(dir.file("tmp").c_str(), "r+");
  TextFile* out = text_file_open(dir.file("out").c_str(), "w");
  merge_edit_logs(in, out, t, map.data(), static_cast<int32_t>(map.size()), "mylib");
  std::fclose(in);
  text_file_close(t);
  text_file_close(out);
  return read_file(dir.file("out"));
}

// A complete block with a fixed time. The id goes in as given, so it may be "17:250" or a bare
// "9".
std::string edit_block(const char* kind, const char* id) {
  return std::string("##") + kind + " DATA, ID=" + id + ", executed 2020-01-01-00:00:00\r\n@@MW\r\n@@OLD VALUE=\r\n1\r\n"
         "@@NEW VALUE=\r\n2\r\n##END " + kind + " DATA\r\n\r\n";
}

}  // namespace

TEST(MergeEditLogs, RenumbersKeepsDeletionsAndDropsWhatWasLeftOut) {
  const std::string input = edit_block("EDIT", "17:250") + edit_block("EDIT", "17:251") + edit_block("EDIT", "9") +
                            edit_block("DELETE", "8:3");
  const std::string temp = edit_block("EDIT", "17:250") + edit_block("EDIT", "17:999");
  // The map sends 17:250 to ID 1. Two EDIT blocks of the input and one of the run's log carry
  // over, which makes the three counted below.
  const std::string out = merge(input, temp, {{17, 250, 1, 0}});
  // One origin line before the first block of the renumbered spectrum.
  EXPECT_EQ(count_of(out, "##ORIGIN LIB=\"mylib\" ID=17 "), 1) << out;
  EXPECT_EQ(out.find("##ORIGIN LIB="), 0u);
  // The input's log matches by ID alone (17:251), the run's log does not
  // (17:999 is a spectrum that is not in the map, and is dropped).
  EXPECT_EQ(count_of(out, "##EDIT DATA, ID=1:"), 3) << out;
  EXPECT_EQ(count_of(out, "ID=17:999"), 0);
  // The EDIT block of a spectrum left out is dropped; the DELETE block of
  // one is kept and marked.
  EXPECT_EQ(count_of(out, "ID=9"), 0);
  EXPECT_EQ(count_of(out, "##DELETE DATA, ID=8(deleted):3"), 1) << out;
  // Merging the merged log again marks nothing twice.
  const std::string again = merge(out, "", {{1, 250, 7, 0}});
  // ID 8 is already marked as deleted and is not in this map either, so it would gain a second
  // mark if the existing one were not recognised.
  EXPECT_EQ(count_of(again, "(deleted)"), 1) << again;
  EXPECT_EQ(count_of(again, "##EDIT DATA, ID=7:"), 3) << again;
}

// ID 5 is not in the map. Unlike the EDIT block of a spectrum left out, its INSERT block survives
// here beside the DELETE block, and both get the mark, although their numbers after the colon
// differ.
TEST(MergeEditLogs, InsertThenDeleteOfASpectrumLeftOutKeepsBoth) {
  const std::string out =
      merge(edit_block("INSERT", "5:100") + edit_block("DELETE", "5:200"), "", {{1, 0, 1, 0}});
  EXPECT_EQ(count_of(out, "##INSERT DATA, ID=5(deleted):100"), 1) << out;
  EXPECT_EQ(count_of(out, "##DELETE DATA, ID=5(deleted):200"), 1) << out;
}

// The old label becomes @@RI and the quotes around the value go, so the merged log has the current
// form whatever the input used.
TEST(MergeEditLogs, RewritesOldLabelsAndQuotes) {
  const std::string input = "##EDIT DATA, ID=3:0, executed x\r\n@@Retention_index\r\n\"quoted\"\r\n##END EDIT DATA\r\n";
  const std::string out = merge(input, "", {{3, 0, 4, 0}});
  EXPECT_NE(out.find("@@RI\r\nquoted\r\n"), std::string::npos) << out;
}
