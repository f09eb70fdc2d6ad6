/*
 * Checks how the fields of a dialog become a ConversionSettings record, and how a subset text is
 * judged. The fixture tests fill a CDravik32Dlg, pass it to build_conversion_settings and compare
 * the record; the call returns the verdict on the subset: 1 usable, 0 bad, -1 empty. The remaining
 * tests call check_subset and subset_key_name directly, without a dialog.
 */
#include "engine/conversion_settings.h"

#include <gtest/gtest.h>

#include "engine/application.h"
#include "engine/main_dialog_model.h"
#include "core/process_globals.h"
#include "platform/ini_store.h"
#include "tests/test_support.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder for each test keeps stored settings from leaking between tests;
    // DefaultsFromTheDialog counts on finding nothing stored.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    g_nOverrideMask = 0;
  }
  void TearDown() override {
    g_nOverrideMask = 0;
    set_input_record_limit(nullptr);
    unsetenv("XDG_CONFIG_HOME");
  }
  testing_support::TempDir config;
  CDravik32App app;
};

}  // namespace

// The expected flags build up in steps: 0x03 is present in every row, the archive library row adds
// 0x80 (0x83), and MS/MS alone adds 0x1C as well (0x9F).
TEST_F(SettingsTest, MsmsForcesItsFlags) {
  struct Case {
    int archive, compat, keep_zero;
    uint32_t flags;
    int keep_zero_field;
  } cases[] = {
      {-1, 0, 0, 0x9F, 1},  // MS/MS alone
      {1, 0, 0, 0x83, 1},   // archive library: only compression added
      {-1, 1, 0, 0x03, 1},  // 2008 compatibility
      {-1, 0, 2, 0x9F, 0},  // keep-zero turned off on the command line
  };
  for (const Case& c : cases) {
    CDravik32Dlg d(app);
    d.m_nMsms = 1;
    d.m_nArchiveLib = c.archive;
    d.m_nMsms2008Compat = c.compat;
    d.m_nKeepZero = c.keep_zero;
    ConversionSettings s{};
    build_conversion_settings(d, s);
    EXPECT_EQ(s.nExactMzFlags, c.flags);
    EXPECT_EQ(s.bKeepZeroAbund, c.keep_zero_field);
    EXPECT_EQ(s.bKeepHpAbund, 1);
    EXPECT_EQ(s.bIgnoreExtraData, 1);
    EXPECT_EQ(s.nLibFormat, 2);
    EXPECT_EQ(g_nMaxCommentLen, 2048);
    EXPECT_EQ(g_nMaxMw, 65535);
  }
}

TEST_F(SettingsTest, DefaultsFromTheDialog) {
  CDravik32Dlg d(app);
  d.m_nAccuratePeakMz = 1;
  ConversionSettings s{};
  // An empty subset does not stop the build: the fields checked below are filled although the call
  // returns -1.
  EXPECT_EQ(build_conversion_settings(d, s), -1);  // nothing stored: empty subset
  EXPECT_EQ(s.nExactMzFlags, 0u);  // 2008 compatibility is on by default
  EXPECT_EQ(s.bKeepAccuratePeakMz, 0);  // only with MS/MS or exact m/z
  EXPECT_EQ(s.bIgnoreStatus, 1);
  EXPECT_EQ(s.bNoInChIKeys, 0);
  EXPECT_EQ(s.nSubsetKind, 1);  // nothing stored reads as IDs
  d.m_nText = 1;
  d.m_nTextFileType = 1;
  build_conversion_settings(d, s);
  EXPECT_EQ(s.bNoInChIKeys, 1);  // no InChIKeys for HP JCAMP text unless asked
}

TEST_F(SettingsTest, SubsetFromCommandLineOrStore) {
  CDravik32Dlg d(app);
  d.m_nSubsetKind = 2;
  d.m_nSubsetFromFile = 0;
  d.m_nSubsetForAll = 1;
  d.m_strSubset = "50000 64175-64180";
  ConversionSettings s{};
  EXPECT_EQ(build_conversion_settings(d, s), 1);
  EXPECT_STREQ(s.szSubset, "50000 64175-64180");
  EXPECT_EQ(s.nSubsetKind, 2);
  // Too long for the record: the stored subset applies.
  d.m_strSubset = std::string(261, '1');
  // Kind and text fall back together: the kind 2 set above gives way to the stored 3, and "5-1"
  // still reaches the record although it is judged bad.
  ASSERT_TRUE(platform::user_store_write("Subset", "Type", "3"));
  ASSERT_TRUE(platform::user_store_write("Subset", "VornRnStr", "5-1"));
  EXPECT_EQ(build_conversion_settings(d, s), 0);  // a bad list
  EXPECT_EQ(s.nSubsetKind, 3);
  EXPECT_STREQ(s.szSubset, "5-1");
}

// Zero is refused for kind 1 but accepted for kind 2, which also takes 4294967295, the largest
// 32-bit unsigned value. A from_file of 2 fails even with the valid text "1".
TEST(CheckSubset, Results) {
  struct Case {
    const char* text;
    int from_file, kind, result;
    const char* message;
  } cases[] = {
      {"", 0, 1, -1, "Subset is empty"},
      {"1-5 7", 0, 1, 1, nullptr},
      {"5-1", 0, 1, 0, "Subset is incorrect"},
      {"1, 2", 0, 1, 0, "Subset is incorrect"},
      {"0", 0, 1, 0, "Subset is incorrect"},
      {"0", 0, 2, 1, nullptr},
      {"4294967295", 0, 2, 1, nullptr},
      {"", 1, 1, -1, "Subset file name is empty"},
      {"/no/such/keys.txt", 1, 1, 0, "Subset file does not exist"},
      {"1", 2, 1, 0, "Subset is incorrect"},
  };
  for (const Case& c : cases) {
    // Starting from a non-null text shows that success really sets the message to null.
    const char* msg = "unset";
    EXPECT_EQ(check_subset(c.text, c.from_file, c.kind, &msg), c.result) << c.text;
    if (c.message)
      EXPECT_STREQ(msg, c.message);
    else
      EXPECT_EQ(msg, nullptr);
  }
}

// The second argument chooses between the list key (0) and the file key (1); an unknown kind
// yields the text "Error", not null.
TEST(SubsetKeyName, Table) {
  EXPECT_STREQ(subset_key_name(1, 0), "IdStr");
  EXPECT_STREQ(subset_key_name(2, 1), "CasFile");
  EXPECT_STREQ(subset_key_name(3, 0), "VornRnStr");
  EXPECT_STREQ(subset_key_name(9999, 0), "Error");
}
