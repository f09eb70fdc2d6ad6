// The spectrum loop of an HP/Agilent folder: the spectrum count limits. The
// small library format's limit of 65,534 applies to a library output only; a
// text output takes any count up to 1,048,560.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/text_file.h"
#include "engine/conversion_job.h"
#include "engine/hp_translation.h"
#include "engine/merge_state.h"
#include "engine/program_folders.h"
#include "engine/translation_loop.h"
#include "formats/hp_library.h"
#include "formats/record_writers.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"
#include "userlib/file_set.h"

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

class HpLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(userlib::start_database(), 1);
    ASSERT_TRUE(alloc_peak_work_arrays());
    std::strcpy(g_szMessageSeparator, " ");
  }
  void TearDown() override {
    std::strcpy(g_szMessageSeparator, "\n");
    close_hp_library(&lib);
    free_peak_work_arrays();
    userlib::stop_database();
    userlib::start_database();
  }
  // A folder of `count` one-peak records, opened into a job that writes a
  // library (no text).
  void prepare(int count) {
    std::vector<hp_fixture::Record> records(static_cast<size_t>(count));
    for (hp_fixture::Record& r : records) r.peaks = {hp_fixture::peak(40, 999)};
    const std::string folder = dir.file("MANY.L");
    hp_fixture::write_library(folder, hp_fixture::build_library(records));
    ASSERT_EQ(open_hp_library(&lib, folder.c_str()), 1);
    job = ConversionJob{};
    job.pHpLibrary = &lib;
    job.nNextOutputId = 1;
    std::snprintf(job.szInputPath, sizeof job.szInputPath, "%s", folder.c_str());
    std::snprintf(job.szOutLibDir, sizeof job.szOutLibDir, "%s", dir.path().c_str());
  }
  // Runs the loop; a job with a library folder writes a new library there.
  int run() {
    job.nInputType = kInputHpLibrary;
    MergeState merge;
    job.pMerge = &merge;
    const int rc = translate_spectra(job);
    job.pMerge = nullptr;
    last_id = merge.totals.nMaxOutputId;
    return rc;
  }

  TempDir dir;
  HpLibrary lib;
  ConversionJob job{};
  int32_t last_id = 0;
};

TEST_F(HpLoopTest, SmallLibraryFormatLimit) {
  LogCapture log(1);
  prepare(65534);
  EXPECT_EQ(run(), -1);
  EXPECT_NE(log.text().find("Too many spectra: 65534. Conversion cannot be done."), std::string::npos);
  // The large format, or a subset, takes them.
  job.nLibFormat = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(last_id, 65534);
  // One fewer fits the small format.
  close_hp_library(&lib);
  prepare(65533);
  EXPECT_EQ(run(), 0);
}

TEST_F(HpLoopTest, TextOutputHasNoSmallFormatLimit) {
  LogCapture log(1);
  prepare(70000);
  job.szOutLibDir[0] = '\0';
  job.nTextType = kTextOutputMsp;
  job.pOutputText = text_file_open(dir.file("out.MSP").c_str(), "w");
  ASSERT_NE(job.pOutputText, nullptr);
  EXPECT_EQ(run(), 0);
  text_file_close(job.pOutputText);
  EXPECT_EQ(last_id, id_from_count(70000));
  EXPECT_EQ(log.text().find("Too many spectra"), std::string::npos);
}

}  // namespace
