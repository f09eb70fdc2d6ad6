#include "engine/option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/option_words.h"
#include "core/process_globals.h"
#include "engine/application.h"
#include "engine/command_line.h"
#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "engine/main_dialog_model.h"
#include "engine/program_folders.h"
#include "engine/startup.h"
#include "platform/ini_store.h"
#include "tests/test_support.h"

using testing_support::contains;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

using S = ConversionSettings;
using D = CDravik32Dlg;

// One run's start from the switches: the settings record, its dump for a
// library output and the option words of its job.
struct Start {
  ConversionSettings settings{};
  std::string dump;
  JobOptionWords words{};
};

class OptionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    reset_globals();
  }
  void TearDown() override {
    reset_globals();
    unsetenv("XDG_CONFIG_HOME");
  }
  static void reset_globals() {
    g_nOverrideMask = 0;
    set_input_record_limit(nullptr);
    discard_command_line_errors();
  }
  Start start(const std::vector<std::string>& tokens) {
    reset_globals();
    app.reset();
    CDravikCommandLineInfo info(app);
    std::vector<const char*> argv{"morvadel"};
    for (const std::string& t : tokens) argv.push_back(t.c_str());
    parse_command_line(static_cast<int>(argv.size()), argv.data(), info);
    CDravik32Dlg d(app);
    apply_command_line(info, d);
    Start r;
    build_conversion_settings(d, r.settings);
    r.settings.nInputType = kInputText;
    {
      LogCapture log;
      log_conversion_settings(r.settings, 1);
      r.dump = log.text();
    }
    ConversionJob job{};
    copy_settings_options(r.settings, job);
    job.nExactMzFlags = r.settings.nExactMzFlags;  // copied by the driver itself
    r.words = build_option_words(job, false, true, false, false);
    return r;
  }
  TempDir config;
  TempDir work;
  CDravik32App app;
};

}  // namespace

// Each switch reaches its own field of the settings record, its own dump
// line and its own option-word bit, through the command line, the main
// dialog and the job: a row wired to another option's member shows here.
TEST_F(OptionTableTest, EachSwitchReachesItsFieldDumpLineAndWordBit) {
  struct Case {
    std::vector<std::string> tokens;
    OptionField<S> field;
    int value;
    const char* line;  // appears (or, with line_gone, disappears) in the dump
    bool line_gone;
    int word;
    uint32_t bits;  // 0: no word bit
    bool bits_set;
  } cases[] = {
      {{"-MwFromFormula:N"}, &S::bMwFromFormula, 0, "MW from chemical formula: N\n", false, 0, kW0MwFromFormula, false},
      {{"-IncludeSynonyms:N"}, &S::bIncludeSynonyms, 0, "Include synonyms: N\n", false, 0, kW0IncludeSynonyms, false},
      {{"-KeepIDs"}, &S::bKeepIds, 1, "Keep output IDs same as input IDs: Y\n", false, 0, kW0KeepIds, true},
      {{"-UseSubset"}, &S::bUseSubset, 1, "Subset contains: IDs\n", false, 0, 0, false},
      {{"-MsmsOnly"}, &S::bMsmsSpectra, 1, "MS/MS spectra: Y\n", false, 0, kW0MsmsSpectra, true},
      {{"-Msms2008-Compat:N"}, &S::bMsms2008Compat, 0, "MS Querrin 2008 MS/MS Compatibility: Y\n", true, 0,
       kW0Msms2008Compat, false},
      {{"-msp2peplib"}, &S::bMsp2PepLib, 1, "MSP file to VORN Peptide Library: Y\n", false, 0, 0, false},
      {{"-COM2TAG"}, &S::bCom2Tag, 1, "Extract and remove tagged expressions from the comment: Y\n", false, 0,
       kW0Com2Tag, true},
      {{"-MspLinkedByVORNrn"}, &S::bMspLinkedByRn, 1, nullptr, false, 0, 0, false},
      {{"-AccuratePeakMZ", "-Msms2008-Compat:N"}, &S::bKeepAccuratePeakMz, 1,
       "Keep Accurate Peak m/z in spectra without precursor m/z: Y\n", false, 0, kW0KeepAccuratePeakMz, true},
      {{"-PeakMzDecPlaces=3"}, &S::nPeakMzDecPlaces, 3, nullptr, false, 0, 0, false},
      {{"-PrecurMzDecPlaces=keep"}, &S::nPrecurMzDecPlaces, -2, nullptr, false, 0, 0, false},
      {{"-AllowNoPeaks"}, &S::bAllowNoPeaks, 1, "Allow spectra with no peaks m/z: Y\n", false, 0, kW0AllowNoPeaks,
       true},
      {{"-Norm9999"}, &S::bNorm9999, 1, "Special normalization for int max intensities=9999 or 10000: Y\n", false, 1,
       kW1Norm9999, true},
      {{"-KeepStruct"}, &S::bKeepStruct, 1,
       "Do not keep in library a single copy of multiple identical structures: Y\n", false, 1, kW1KeepStruct, true},
      {{"-OldRI"}, &S::bNewRiLabel, 0, nullptr, false, 1, kW1NewRiLabel, false},
      {{"-ToV2000"}, &S::bToV2000, 1, "Convert structures to V2000 format: Y\n", false, 1, kW1ToV2000, true},
      {{"-Glycopep"}, &S::bGlycopep, 1, "Convert Glycopeptide spectra: Y\n", false, 1, kW1Glycopep, true},
      {{"-ShortRiLabel"}, &S::bShortRiLabel, 1, "Convert RI class labels to one-letter: Y\n", false, 1,
       kW1ShortRiLabel, true},
      {{"-MlcSdf"}, &S::bMultilineCommentSdf, 1, "Converting Multiline comment format: Y\n", false, 1,
       kW1MultilineCommentSdf, true},
      {{"-MultilineCommentSDF"}, &S::bMultilineCommentSdf, 1, "Converting Multiline comment format: Y\n", false, 1,
       kW1MultilineCommentSdf, true},
      {{"-Z"}, &S::bKeepZeroAbund, 1, "Keep zero abundances: Y\n", false, 0, kW0KeepZeroAbund, true},
      {{"-MakeInChIKeys:N"}, &S::bNoInChIKeys, 1, "Add or Replace InChIKeys: N\n", false, 1, kW1NoInChIKeys, true},
      {{"-CompoundHash"}, &S::nCompoundHash, 1, "Add or Replace CompoundHash: Y\n", false, 1, kW1CompoundHash, true},
      {{"-cpd"}, &S::nCompoundLib, 1, "Compound library: Y\n", false, 1, kW1CompoundLib, true},
      {{"-arc"}, &S::nArchiveLib, 1, "Archive library: Y\n", false, 1, kW1ArchiveLib, true},
      {{"-NoStatus:N"}, &S::bIgnoreStatus, 0, "Ignore Status Data: N\n", false, 1, kW1IgnoreStatus, false},
      {{"-NoRiData"}, &S::bIgnoreRiData, 1, "Ignore RIDATA: Y\n", false, 1, kW1IgnoreRiData, true},
      {{"-IsotopesInFormula"}, &S::bIsotopesInFormula, 1, "Isotopes in formula: Y\n", false, 1,
       kW1IsotopesInFormula, true},
      {{"-MsmsIncNames"}, &S::bMsmsIncNames, 1, nullptr, false, 0, kW0MsmsIncNames, true},
      {{"-PepIncNames"}, &S::bPepIncNames, 1, nullptr, false, 0, kW0PepIncNames, true},
      {{"-Tab4QC"}, &S::bTab4QC, 1, nullptr, false, 1, kW1Tab4QC, true},
      {{"-RebuildPeakIndices"}, &S::bRebuildPeakIndices, 1, nullptr, false, 0, 0, false},
      {{"-L"}, &S::nLibFormat, 1, nullptr, false, 0, 0, false},
      {{"-KeepAbund"}, &S::bKeepHpAbund, 1, nullptr, false, 0, 0, false},
      {{"-NOEXTRA"}, &S::bIgnoreExtraData, 1, "Ignore extra data in comments (RI,BP,MP): Y\n", false, 0, 0, false},
      {{"-CopySdf2Sdf"}, &S::bCopySdf2Sdf, 1, "Copying SDfile to SDfile: Y\n", false, 0, kW0CopySdf2Sdf, true},
      {{"-SdfRemAliases"}, &S::bSdfRemAliases, 1, "Removing known molfile aliases: Y\n", false, 0, kW0SdfRemAliases,
       true},
      {{"-SdfSetKnownValences"}, &S::bSdfSetKnownValences, 1, "Setting known molfile valences: Y\n", false, 0,
       kW0SetValences, true},
      {{"-SdfSetAllValences"}, &S::bSdfSetAllValences, 1, "Setting all molfile valences: Y\n", false, 0,
       kW0SetValences | kW0ValenceAllAtoms, true},
      {{"-SdfClearKnownValences"}, &S::bSdfClearKnownValences, 1, "Clearing known molfile valences: Y\n", false, 0,
       kW0ClearValences, true},
      {{"-SdfClearAllValences"}, &S::bSdfClearAllValences, 1, "Clearing all molfile valences: Y\n", false, 0,
       kW0ClearValences | kW0ValenceAllAtoms, true},
  };
  const Start base = start({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.front());
    const Start run = start(c.tokens);
    EXPECT_NE(c.field.get(base.settings), c.value);  // the case changes something
    EXPECT_EQ(c.field.get(run.settings), c.value);
    if (c.line) {
      EXPECT_EQ(contains(base.dump, c.line), c.line_gone) << base.dump;
      EXPECT_EQ(contains(run.dump, c.line), !c.line_gone) << run.dump;
    }
    if (c.bits) {
      EXPECT_EQ(base.words.nFlags[c.word] & c.bits, c.bits_set ? 0u : c.bits);
      EXPECT_EQ(run.words.nFlags[c.word] & c.bits, c.bits_set ? c.bits : 0u);
    }
  }
}

// Every option the table names as stored is written into an INI file under
// the key it names, and what an INI file holds under a key is read back into
// the main dialog's member of that option.
TEST_F(OptionTableTest, StoredOptionsGoIntoAnIniFileAndComeBack) {
  struct Case {
    const char* stored_key;
    const char* written_key;
    int D::*member;
    int value;
  } cases[] = {
      {"CalcMW", "CalcMW", &D::m_nCalcMw, 0},
      {"IncludeSynonyms", "IncludeSynonyms", &D::m_nIncludeSynonyms, 0},
      {"KeepIDs", "KeepIDs", &D::m_nKeepIds, 1},
      {"LinkMOLfile", "LinkMOLfile", &D::m_nLinkMolfile, 3},
      {"NeedSubset", "NeedSubset", &D::m_nUseSubset, 1},
      // These two are written under the names of their switches, which a
      // later reading of the file does not look for.
      {"MS_MS", "MsmsOnly", &D::m_nMsms, 1},
      {"VORN08_Compat", "Msms2008-Compat", &D::m_nMsms2008Compat, 0},
  };
  for (const Case& c : cases) app.WriteProfileInt("Output", c.stored_key, c.value);
  const std::string ini = work.path() + "/saved.INI";
  {
    CDravik32Dlg d(app);
    ASSERT_TRUE(d.write_settings_ini(ini));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_key);
    EXPECT_EQ(platform::ini_read(ini, "Output", c.written_key).value_or("(none)"), std::to_string(c.value));
  }
  // Read through an INI file that holds every key under its stored name.
  const std::string stored_ini = work.path() + "/stored.INI";
  for (const Case& c : cases) platform::ini_write(stored_ini, "Output", c.stored_key, std::to_string(c.value));
  TempDir empty_store;
  setenv("XDG_CONFIG_HOME", empty_store.path().c_str(), 1);
  CDravik32App reader;
  reader.strIniFile = stored_ini;
  CDravik32Dlg d(reader);
  d.load_stored_ints(Stored::option);
  d.load_stored_ints(Stored::at_start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_key);
    EXPECT_EQ(d.*c.member, c.value);
  }
}

// A switch row that acts through the option table finds its row; an option
// given on the command line is neither read from nor written to the store.
TEST_F(OptionTableTest, EverySwitchOfTheTableIsOnTheCommandLine) {
  const std::vector<std::string> words = switch_table_words();
  for (const OptionRow& row : option_rows()) {
    for (const char* word : {row.switch_word, row.switch_alias}) {
      if (!word) continue;
      SCOPED_TRACE(word);
      EXPECT_NE(std::find(words.begin(), words.end(), std::string(word)), words.end());
      EXPECT_EQ(option_by_switch(word), &row);
    }
  }
}

// Whether the MS/MS set's limits are in force follows the choice of the set,
// not the values the two limits happen to have.
TEST_F(OptionTableTest, MsmsLimitsFollowTheChoiceOfTheSet) {
  struct Case {
    std::vector<std::string> tokens;
    int msms_limits;
  } cases[] = {
      {{}, 0},
      {{"-P"}, 1},
      {{"-PPB5"}, 1},
      {{"-ExactMZ"}, 1},
      {{"-IndexPrecMZ"}, 1},
      {{"-MsmsOnly"}, 1},
      {{"-msp2peplib"}, 1},
      {{"-MAXCOMLEN=1000", "-P"}, 1},       // the set replaces an earlier limit
      {{"-PP2", "-MAXCOMLEN=1000"}, 0},     // a later limit replaces the set's
      {{"-P", "-MAXMW=5000"}, 0},
      {{"-P", "-MAXCOMLEN=4096"}, 1},       // out of range: ignored, the set's limit stays
      {{"-P", "-MAXCOMLEN=2048"}, 1},       // the same limit: nothing replaced
      {{"-P", "-MAXRECLEN=6000"}, 1},       // another limit
      {{"-MAXCOMLEN=2048", "-MAXMW=65535"}, 0},  // typed by hand: not the set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.empty() ? std::string("(none)") : c.tokens.front() + " ...");
    EXPECT_EQ(start(c.tokens).settings.bMsmsLimits, c.msms_limits);
  }
}

// A library whose limits were typed by hand with the MS/MS values, without
// the set, is a large library: its dump names the limits and the extra-data
// setting, and it is not called an MS/MS library.
TEST_F(OptionTableTest, HandTypedMsmsLimitsAreNamedInTheDump) {
  const Start typed = start({"-L", "-Z", "-NOEXTRA", "-zc", "-MAXCOMLEN=2048", "-MAXMW=65535"});
  EXPECT_TRUE(contains(typed.dump, "Ignore extra data in comments (RI,BP,MP): Y\n")) << typed.dump;
  EXPECT_TRUE(contains(typed.dump, "Max MS Lib CommentLen = 2048\n")) << typed.dump;
  EXPECT_TRUE(contains(typed.dump, "Max MS Lib MW = 65535\n")) << typed.dump;
  const Start chosen = start({"-P"});
  EXPECT_FALSE(contains(chosen.dump, "Ignore extra data in comments")) << chosen.dump;
  EXPECT_FALSE(contains(chosen.dump, "Max MS Lib CommentLen")) << chosen.dump;
}
