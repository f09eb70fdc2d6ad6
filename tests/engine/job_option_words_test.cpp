/*
 * Packs one job into option words twice, changing only the four switches, to show that the bits
 * depend on the switches as well as on the job's fields.
 */
#include "engine/conversion_job.h"

#include <gtest/gtest.h>

TEST(OptionWords, BitsFromTheJob) {
  ConversionJob job{};
  job.nTextType = 0;
  job.nMolLinkKind = 3;
  job.bSdfClearAllValences = 1;
  job.nExactMzFlags = 0x01 | 0x20 | 0x100;
  job.bKeepAccuratePeakMz = 1;
  job.bKeepHpAbund = 1;
  job.bToV2000 = 1;
  job.bCopySdf2Sdf = 1;
  job.nInputType = 5;
  JobOptionWords w = build_option_words(job, true, true, true, false);
  EXPECT_EQ(w.nFlags[0] & kW0MolLinkKindMask, 3u);
  // Comparing the whole masked value also catches a valence bit that should have stayed clear.
  EXPECT_EQ(w.nFlags[0] & (kW0ClearValences | kW0ValenceAllAtoms | kW0SetValences), 0x60u);
  EXPECT_TRUE(w.nFlags[0] & kW0ExactMzText);
  EXPECT_TRUE(w.nFlags[0] & kW0PrecursorNonIntegerV3);
  EXPECT_TRUE(w.nFlags[0] & kW0MinimalSet);
  EXPECT_TRUE(w.nFlags[0] & kW0KeepAccuratePeakMz);
  EXPECT_FALSE(w.nFlags[0] & kW0KeepHpAbundNoLibrary);  // a library is written
  EXPECT_FALSE(w.nFlags[1] & kW1ToV2000);              // not with the SDFile copy
  EXPECT_TRUE(w.nFlags[1] & kW1IgnoreStatus);          // user library without evaluation data
  EXPECT_FALSE(w.nFlags[1] & kW1IgnoreRiData);
  // The job still holds link kind 3 and bKeepHpAbund 1, so both changed results come from the
  // switches alone.
  w = build_option_words(job, false, false, false, false);
  EXPECT_EQ(w.nFlags[0] & kW0MolLinkKindMask, 0u);  // no text file: no MOLfile links
  EXPECT_TRUE(w.nFlags[0] & kW0KeepHpAbundNoLibrary);
}
