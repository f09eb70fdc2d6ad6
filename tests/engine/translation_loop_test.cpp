/*
 * Runs whole translate_spectra jobs from one MSP text file to another and checks that the read
 * loop keeps reporting its position, and obeys a cancel reply, while about three megabytes pass
 * without a record start. The fixture writes the input; convert() installs the sink, opens both
 * files, runs the job and notes where reading stopped. The sink, the progress total and the cancel
 * flag are process-wide, so TearDown puts them back before the next test.
 */
#include "engine/translation_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/progress_sink.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "engine/conversion_job.h"
#include "engine/program_folders.h"
#include "formats/record_writers.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Keeps the bar positions it is sent; replies "cancel" from the given
// position report on.
class PositionSink : public ProgressSink {
 public:
  std::vector<int> positions;
  size_t cancel_at = SIZE_MAX;
  int request(int code, const char*, int number) override {
    if (code == kProgressPosition) positions.push_back(number);
    // The answer depends on the positions kept so far and not on the code of this request, so once
    // the limit is reached every later request is told to cancel as well. The default SIZE_MAX is
    // never reached.
    return positions.size() >= cancel_at ? 1 : 0;
  }
  void echo_error(const char*) override {}
};

// One MSP record, a long stretch without any record start, another record.
class TranslationLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = "Name: First\nNum Peaks: 1\n16 999\n\n";
    while (text.size() < 3u << 20) text += "a line of junk that starts no record\n";
    text += "\nName: Last\nNum Peaks: 1\n17 999\n";
    write_file(input_, text);
    ASSERT_TRUE(alloc_peak_work_arrays());
    g_nMaxPeakCount = 2000;
  }
  void TearDown() override {
    free_peak_work_arrays();
    g_nMaxPeakCount = 0;
    // The sink is a local of the test body and is gone by now; the global pointer must not outlive
    // it.
    set_progress_sink(nullptr);
    g_llProgressRunTotal = 0;
    g_bCancelRequested = 0;
  }
  int convert(PositionSink& sink) {
    set_progress_sink(&sink);
    ConversionJob job{};
    job.nInputType = kInputText;
    job.nTextType = kTextOutputMsp;
    job.bKeepIds = 1;
    job.pInputFile = text_file_open(input_.c_str(), "r");
    job.pOutputText = text_file_open(output_.c_str(), "w");
    copy_bounded(job.szInputPath, sizeof job.szInputPath, input_);
    copy_bounded(job.szOutputTextPath, sizeof job.szOutputTextPath, output_);
    g_llProgressRunTotal = text_file_size(job.pInputFile);
    const int rc = translate_spectra(job);
    // Taken before the close below, because the position belongs to the open file.
    stopped_at_ = text_file_tell(job.pInputFile);
    size_ = text_file_size(job.pInputFile);
    text_file_close(job.pInputFile);
    text_file_close(job.pOutputText);
    return rc;
  }
  TempDir dir_;
  std::string input_ = dir_.file("in.msp"), output_ = dir_.file("out.MSP");
  int64_t stopped_at_ = 0, size_ = 0;
};

}  // namespace

TEST_F(TranslationLoopTest, LongStretchWithoutARecordReportsProgressByPosition) {
  PositionSink sink;
  EXPECT_EQ(convert(sink), 0);
  EXPECT_NE(read_file(output_).find("Name: Last"), std::string::npos);
  // Reports while the junk is read, not only one per record.
  ASSERT_GE(sink.positions.size(), 10u);
  // A position may repeat but must not fall.
  for (size_t i = 1; i < sink.positions.size(); ++i) EXPECT_GE(sink.positions[i], sink.positions[i - 1]);
  EXPECT_GT(sink.positions.back(), 90);
}

TEST_F(TranslationLoopTest, CancelStopsInTheMiddleOfTheStretch) {
  LogCapture log(1);
  PositionSink sink;
  // The run without a cancel makes at least ten reports, so the fourth comes well before the end
  // of the input.
  sink.cancel_at = 4;
  EXPECT_EQ(convert(sink), -4);
  EXPECT_LT(stopped_at_, size_);
  const std::string out = read_file(output_);
  EXPECT_NE(out.find("Name: First"), std::string::npos);
  EXPECT_EQ(out.find("Name: Last"), std::string::npos);
  EXPECT_NE(log.text().find("Conversion of " + input_ + " terminated."), std::string::npos);
}
