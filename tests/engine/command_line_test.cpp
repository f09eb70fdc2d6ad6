/*
 * Runs token lists through parse_command_line and checks where each token ends up. Switch values
 * land in the returned CDravikCommandLineInfo, while paths, keys and the first output ID land in
 * the application object and a few limits in process-wide globals. Errors and warnings met while
 * no log is open are kept until flush_command_line_errors writes them, so those tests parse first,
 * then open the log, flush, close and read the file. The application object and the globals carry
 * over from one parse to the next, which is why tests reset the application between cases.
 */
#include "engine/command_line.h"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/application.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "tests/test_support.h"

using testing_support::TempDir;

namespace {

// Google Test builds a new fixture for each test, so the two folders and the application object
// start fresh. The globals and the kept errors outlive it and have to be put back by hand.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the configuration folder at a temporary one, so settings of the user who runs the
    // tests are not found through this variable.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    app.reset();
    g_bBackground = 0;
    g_nMaxCommentLen = 1024;
    g_nMaxMw = 4000;
    g_bReplaceStructures = 0;
    // Errors kept by an earlier test would otherwise come out in this test's log at its first
    // flush.
    discard_command_line_errors();
  }
  void TearDown() override {
    // Running the same reset again keeps changed limits from leaking into other tests of the
    // process. The log level and name are cleared here as well, since several tests open a log.
    SetUp();
    close_log_file();
    g_nLogLevel = 0;
    g_szLogFile[0] = '\0';
  }
  // Parses the tokens as the program would (argv[0] added).
  CDravikCommandLineInfo parse(std::vector<std::string> tokens) {
    // The info object is new for each parse but refers to the shared app, so results stored in app
    // add up until app.reset().
    CDravikCommandLineInfo info(app);
    std::vector<const char*> argv{"morvadel"};
    // The pointers stay valid because tokens lives until parse returns; looping by value instead
    // of by reference would leave them dangling.
    for (const std::string& t : tokens) argv.push_back(t.c_str());
    parse_command_line(static_cast<int>(argv.size()), argv.data(), info);
    return info;
  }
  TempDir config;
  TempDir work;
  CDravik32App app;
};

}  // namespace

// The value tells both the answer and its spelling: N is 0, Y is 1, No is 2 and Yes is 3. A bare
// word counts as 1. A separator followed by anything else is no match, but "MsmsOnlyX", with no
// separator, matches with 0.
TEST(MatchSwitch, ValuesOfTheCharacterAfterTheWord) {
  struct Case {
    const char* token;
    const char* word;
    bool match;
    int value;
  } cases[] = {
      {"KeepIDs", "KeepIDs", true, 1},     {"keepids:Y", "KeepIDs", true, 1},
      {"KeepIDs:Yes", "KeepIDs", true, 3}, {"KeepIDs=yes", "KeepIDs", true, 3},
      {"KeepIDs:N", "KeepIDs", true, 0},   {"KeepIDs:no", "KeepIDs", true, 2},
      {"KeepIDs:Maybe", "KeepIDs", false, 0}, {"KeepIDs:", "KeepIDs", false, 0},
      {"MsmsOnlyX", "MsmsOnly", true, 0},  {"Keep", "KeepIDs", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no row expects, so a match that fails to set the value is noticed.
    int v = -1;
    EXPECT_EQ(match_switch(c.token, c.word, &v), c.match) << c.token;
    if (c.match) {
      EXPECT_EQ(v, c.value) << c.token;
    }
  }
}

TEST_F(CommandLineTest, SwitchRowsTable) {
  struct Case {
    std::vector<std::string> tokens;
    std::function<void(const CDravikCommandLineInfo&)> check;
  };
  const Case cases[] = {
      {{"-KeepIDs:Yes"}, [](auto& c) { EXPECT_EQ(c.nKeepIds, 3); }},
      {{"-KeepIDs:Y"}, [](auto& c) { EXPECT_EQ(c.nKeepIds, 1); }},
      {{"-KeepIDs:No"}, [](auto& c) { EXPECT_EQ(c.nKeepIds, 0); }},
      {{"-KeepIDs:Maybe"}, [](auto& c) {
         // The field stays at -1, meaning not given. The token is listed without its dash as a
         // rejected value, because the word itself is known.
         EXPECT_EQ(c.nKeepIds, -1);
         EXPECT_EQ(c.lstRejectedValues, std::vector<std::string>{"KeepIDs:Maybe"});
         EXPECT_TRUE(c.lstUnknownSwitches.empty());
       }},
      {{"-MsmsOnlyZ"}, [](auto& c) { EXPECT_EQ(c.nMsmsOnly, 0); }},
      {{"-P"}, [](auto& c) {
         // One switch sets several options: besides the flag bit it gives the same results as -L
         // and -Z and sets bNoExtra.
         EXPECT_EQ(c.nExactMzFlags, 0x01u);
         EXPECT_EQ(c.bLargeLib, 1);
         EXPECT_EQ(c.nKeepZero, 1);
         EXPECT_EQ(c.bNoExtra, 1);
       }},
      {{"-PP2"}, [](auto& c) { EXPECT_EQ(c.nExactMzFlags, 0x0Bu); }},
      {{"-PPB5"}, [](auto& c) { EXPECT_EQ(c.nExactMzFlags, 0x7Fu); }},
      {{"-LOG3"}, [](auto& c) { EXPECT_EQ(c.nLogLevel, 4); }},
      {{"-LOG"}, [](auto& c) { EXPECT_EQ(c.nLogLevel, 1); }},
      {{"-LOG12"}, [](auto& c) { EXPECT_EQ(c.nLogLevel, 13); }},
      {{"-LOG123"}, [](auto& c) {
         // The level is the number plus one, with at most two digits: -LOG3 gives 4, -LOG12 gives
         // 13 and a bare -LOG gives 1. Three digits are rejected and the level stays at 5.
         EXPECT_EQ(c.nLogLevel, 5);
         EXPECT_EQ(c.lstRejectedValues.size(), 1u);
       }},
      {{"-LOGINI"}, [](auto& c) { EXPECT_EQ(c.bLogIni, 1); EXPECT_EQ(c.nLogLevel, 5); }},
      {{"-L"}, [](auto& c) { EXPECT_EQ(c.bLargeLib, 1); }},
      {{"-Z"}, [](auto& c) { EXPECT_EQ(c.nKeepZero, 1); }},
      {{"-Z:N"}, [](auto& c) { EXPECT_EQ(c.nKeepZero, 2); }},
      {{"-zc"}, [](auto& c) {
         // Although it begins with the letter of -Z, this token sets only its own flag and leaves
         // nKeepZero at 0.
         EXPECT_EQ(c.nExactMzFlags, 0x80u);
         EXPECT_EQ(c.nKeepZero, 0);
       }},
      {{"-OUTMSP"}, [](auto& c) {
         // The output word has to match as a whole: the longer linked form gives kind 3, and
         // "OUTMSPX" selects no text output.
         EXPECT_EQ(c.bOutText, 1);
         EXPECT_EQ(c.bOutLib, 0);
         EXPECT_EQ(c.nOutKind, 1);
       }},
      {{"-outmsp_and_mol_linked_by_casrn"}, [](auto& c) { EXPECT_EQ(c.nOutKind, 3); }},
      {{"-OUTMSPX"}, [](auto& c) { EXPECT_EQ(c.bOutText, 0); }},
      {{"-OUTJCAMP"}, [](auto& c) {
         EXPECT_EQ(c.nTextType, 1);
         EXPECT_EQ(c.nNoInChIKeys, 1);
         EXPECT_EQ(c.nIgnoreStatus, 1);
         EXPECT_EQ(c.nCompoundHash, 0);
       }},
      {{"-MakeInChIKeys:N"}, [](auto& c) { EXPECT_EQ(c.nNoInChIKeys, 1); }},
      {{"-Status"}, [](auto& c) { EXPECT_EQ(c.nIgnoreStatus, 0); }},
      {{"-NoStatus"}, [](auto& c) { EXPECT_EQ(c.nIgnoreStatus, 1); }},
      {{"-OldRI"}, [](auto& c) { EXPECT_EQ(c.bNewRiLabel, 0); }},
      {{"-MsmsIncNames", "-PepIncNames"}, [](auto& c) {
         // The two switches exclude each other and the later one wins, so their order on the line
         // matters.
         EXPECT_EQ(c.bPepIncNames, 1);
         EXPECT_EQ(c.bMsmsIncNames, 0);
       }},
      {{"-SdfSetAllValences", "-SdfClearKnownValences"}, [](auto& c) {
         EXPECT_EQ(c.bSdfSetAllValences, 0);
         EXPECT_EQ(c.bSdfClearKnownValences, 1);
       }},
      {{"-CopySdf2Sdf"}, [](auto& c) { EXPECT_EQ(c.bAllowNoPeaks, 1); }},
      {{"-Rounding=1.0005,0.3"}, [](auto& c) {
         // Both numbers are needed, and nothing may follow them. A multiplier of 0 counts as not
         // given, as the next row shows.
         EXPECT_DOUBLE_EQ(c.dMzMultiplier, 1.0005);
         EXPECT_DOUBLE_EQ(c.dMzAddend, 0.3);
         EXPECT_TRUE(c.rounding_given());
       }},
      {{"-Rounding=0,0.3"}, [](auto& c) { EXPECT_FALSE(c.rounding_given()); }},
      {{"-Rounding=1.1, 0.3 x"}, [](auto& c) { EXPECT_FALSE(c.rounding_given()); }},
      {{"-StdRounding"}, [](auto& c) { EXPECT_DOUBLE_EQ(c.dMzMultiplier, 1.0); }},
      {{"-BL=1.5"}, [](auto& c) { EXPECT_DOUBLE_EQ(c.dBondLength, 1.5); }},
      {{"-BL=0.001"}, [](auto& c) { EXPECT_DOUBLE_EQ(c.dBondLength, 0.0); }},
      {{"-PeakMzDecPlaces=keep", "-PrecurMzDecPlaces=4"}, [](auto& c) {
         // The word "keep" is stored as -2, apart from -1 for not given. A number out of range,
         // such as 8, leaves -1 in place.
         EXPECT_EQ(c.nPeakMzDecPlaces, -2);
         EXPECT_EQ(c.nPrecurMzDecPlaces, 4);
       }},
      {{"-PeakMzDecPlaces=8"}, [](auto& c) { EXPECT_EQ(c.nPeakMzDecPlaces, -1); }},
      {{"-Subset=CASrn,All,50-00-0 64175"}, [](auto& c) {
         // Kind 2 selects by CASrn and kind 1 by id. "All" sets nSubsetForAll to 1 and "First"
         // sets it to 0.
         EXPECT_EQ(c.nSubsetKind, 2);
         EXPECT_EQ(c.nSubsetForAll, 1);
         EXPECT_EQ(c.nSubsetFromFile, 0);
       }},
      {{"-Fsubset= id;First;keys.txt"}, [](auto& c) {
         // The F form marks the last part as a file of keys. Semicolons work like commas, and the
         // blank before "id" is skipped.
         EXPECT_EQ(c.nSubsetKind, 1);
         EXPECT_EQ(c.nSubsetForAll, 0);
         EXPECT_EQ(c.nSubsetFromFile, 1);
       }},
      {{"-Subset=name,All,1"}, [](auto& c) { EXPECT_EQ(c.nSubsetKind, -1); }},
      {{"-msp2peplib"}, [](auto& c) {
         // This conversion switch brings its own settings along, among them library output, MS/MS
         // only and a multiplier of 1.
         EXPECT_EQ(c.nMsp2PepLib, 1);
         EXPECT_EQ(c.bOutLib, 1);
         EXPECT_EQ(c.nMsmsOnly, 1);
         EXPECT_EQ(c.nKeepIds, 0);
         EXPECT_DOUBLE_EQ(c.dMzMultiplier, 1.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.front());
    // Without this, inputs and names stored by one row would still be there for the next.
    app.reset();
    CDravikCommandLineInfo info = parse(c.tokens);
    c.check(info);
  }
}

TEST_F(CommandLineTest, ProcessWideSwitches) {
  parse({"-Background", "-ReplStruct", "-ExactMZ"});
  EXPECT_EQ(g_bBackground, 1);
  EXPECT_EQ(g_bReplaceStructures, 1);
  // The three switches together also raise the limits from the 1024 and 4000 set in SetUp.
  EXPECT_EQ(g_nMaxCommentLen, 2048);
  EXPECT_EQ(g_nMaxMw, 65535);
  // Starts from the globals the first parse left, so the refused comment length keeps 2048 and
  // does not fall back to 1024.
  parse({"-MAXMW=5000", "-MAXCOMLEN=4000"});
  EXPECT_EQ(g_nMaxMw, 5000);
  EXPECT_EQ(g_nMaxCommentLen, 2048);  // out of range: ignored
  set_input_record_limit(nullptr);
}

TEST_F(CommandLineTest, ApplicationValues) {
  parse({"-1STID=1048575", "-MSKEY=CASNO", "-SDFKEY=ID", "-SdfMw=MW"});
  // 1048575 is 2^20 - 1, the largest ID accepted; the next test tries one more.
  EXPECT_EQ(app.nFirstOutputId, 1048575u);
  EXPECT_EQ(app.strMsKey, "CASNO");
  EXPECT_EQ(app.strSdfKey, "ID");
  EXPECT_EQ(app.strSdfMw, "MW");
}

TEST_F(CommandLineTest, FirstIdAboveTheLargestIdIsRefused) {
  parse({"-1STID=1048576"});
  EXPECT_EQ(app.nFirstOutputId, 0u);
  // Too large for 64 bits, so it has to be refused and not wrapped into a small ID that looks
  // valid.
  parse({"-1STID=99999999999999999999999"});
  EXPECT_EQ(app.nFirstOutputId, 0u);
}

TEST_F(CommandLineTest, SlashTokensAreSwitchesOrPaths) {
  testing_support::write_file(work.file("in.msp"), "Name: x\n");
  // An existing file given with "/" at its start is a path, a switch word a switch.
  CDravikCommandLineInfo info = parse({"/OUTMSP", work.file("in.msp"), "/KeepIDs:Y"});
  EXPECT_EQ(info.bOutText, 1);
  EXPECT_EQ(info.nKeepIds, 1);
  EXPECT_EQ(app.lstInputs, std::vector<std::string>{work.file("in.msp")});
  // After "--" every token is a path or a plain token.
  app.reset();
  // Behind "--" the token is taken as an input name. No such file exists, so it counts as one
  // failed input.
  info = parse({"--", "-OUTMSP"});
  EXPECT_EQ(info.bOutText, 0);
  EXPECT_EQ(info.nFailedInputs, 1);
  // --help is noted, not parsed as a switch.
  info = parse({"--help"});
  EXPECT_TRUE(info.bHelp);
}

TEST_F(CommandLineTest, PlainTokens) {
  testing_support::write_file(work.file("a.msp"), "Name: x\n");
  const std::string out = work.file("made/out/");
  // The trailing slash makes the first token the output folder, and "=" marks the output name. The
  // bare input name fails because a.msp lies in neither the new folder nor the current one.
  CDravikCommandLineInfo info = parse({out, "=merged.msp", "a.msp"});
  // The output folder is created; a bare input name is looked for in it...
  EXPECT_EQ(app.strOutDir, work.file("made/out"));
  EXPECT_EQ(app.strOutName, "merged.msp");
  EXPECT_EQ(info.nFailedInputs, 1);
  // ...and otherwise in the current folder.
  app.reset();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  // The doubled slash is reduced to one, and the relative folder is made absolute from the current
  // folder.
  info = parse({"a.msp", "=sub//dir/name.sdf"});
  // Put back before the checks, because the current folder belongs to the whole process and a
  // failed assertion would leave the test early.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(app.lstInputs, std::vector<std::string>{work.file("a.msp")});
  EXPECT_EQ(app.strFileName, work.file("a.msp"));
  EXPECT_EQ(app.strOutName, "name.sdf");
  EXPECT_EQ(app.strOutDir, work.file("sub/dir"));
  // An absolute folder in front of the name stays absolute.
  app.reset();
  // The "?" after "=" ends up in neither the name nor the folder.
  parse({"=?" + work.file("abs/x.msp")});
  EXPECT_EQ(app.strOutName, "x.msp");
  EXPECT_EQ(app.strOutDir, work.file("abs"));
}

TEST_F(CommandLineTest, BackslashesInPathsAreSeparators) {
  testing_support::write_file(work.file("b.msp"), "Name: x\n");
  // On POSIX a backslash is an ordinary file name character, so without the conversion this path
  // would name a file that does not exist.
  std::string windows_style = work.file("b.msp");
  for (char& c : windows_style)
    if (c == '/') c = '\\';
  parse({windows_style});
  EXPECT_EQ(app.lstInputs, std::vector<std::string>{work.file("b.msp")});
}

TEST_F(CommandLineTest, InputListReadsWholeLinesOfAnyLength) {
  // A folder name longer than 259 characters.
  std::string folder = work.path();
  // Three parts of 100 characters give over 300 in total, while each part stays below the usual
  // limit of 255 for a single name.
  for (int i = 0; i < 3; ++i) folder += "/" + std::string(100, 'd');
  ASSERT_EQ(create_folder_path(folder.c_str()) >= 0, true);
  const std::string deep = folder + "/deep.msp";
  testing_support::write_file(deep, "Name: x\n");
  testing_support::write_file(work.file("c.msp"), "Name: y\n");
  // The comment, the empty line and the line of blanks are skipped, with CRLF or LF endings, and
  // quotes around a path are removed. The valid last line is there to show that reading stops at
  // missing.msp: otherwise c.msp would be listed twice.
  testing_support::write_file(work.file("list.txt"),
                              "; comment\r\n\r\n  \t\n\"" + work.file("c.msp") + "\"\n" + deep +
                                  "\nmissing.msp\n" + work.file("c.msp") + "\n");
  CDravikCommandLineInfo info = parse({"-InpList=" + work.file("list.txt")});
  // The first failing line ends the list.
  EXPECT_EQ(app.lstInputs, (std::vector<std::string>{work.file("c.msp"), deep}));
  EXPECT_EQ(info.nFailedInputs, 1);
}

TEST_F(CommandLineTest, ErrorsBeforeTheLogOpensReachItLater) {
  CDravikCommandLineInfo info = parse({"-InpList=" + work.file("nolist.txt"), "/no/such/input.msp"});
  // Two errors are reported but only the missing input is counted; a missing list file is not a
  // failed input.
  EXPECT_EQ(info.nFailedInputs, 1);
  int flag = 0;
  // The log must be open before the flush and closed before it is read back.
  open_log_file(5, work.file("late.LOG").c_str(), &flag);
  flush_command_line_errors();
  close_log_file();
  const std::string log = testing_support::read_file(work.file("late.LOG"));
  EXPECT_NE(log.find("Command Line Error: InpList=\"" + work.file("nolist.txt") + "\" does not exist."),
            std::string::npos);
  EXPECT_NE(log.find("Command Line Error: Input \"/no/such/input.msp\" does not exist."), std::string::npos);
}

// Switches that do nothing without their partner are warned about; the
// switches still take effect and the run goes on.
TEST_F(CommandLineTest, UnpairedSwitchesAreWarnedAbout) {
  const struct {
    std::vector<std::string> tokens;
    const char* warning;  // null: none
  } cases[] = {
      {{"-MSKEY=LinkId"}, "Command Line Warning: MSKEY=LinkId is given without SDFKEY=; no structure is linked by key."},
      {{"-MSKEY=LinkId", "-SDFKEY=KEY"}, nullptr},
      {{"-SDFKEY=KEY"}, nullptr},
      {{"-SdfRemAliases"},
       "Command Line Warning: SdfRemAliases is given without CopySdf2Sdf; atom aliases are removed only when an "
       "SDFile is copied into an SDFile."},
      {{"-CopySdf2Sdf", "-SdfRemAliases"}, nullptr},
  };
  // Numbers the log files, because a log opened again under the same name is added to, and
  // warnings of earlier rows would still be found in it.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens.front());
    app.reset();
    const std::string path = work.file("w" + std::to_string(++n) + ".LOG");
    CDravikCommandLineInfo info = parse(c.tokens);
    int flag = 0;
    open_log_file(5, path.c_str(), &flag);
    flush_command_line_errors();
    close_log_file();
    // Back to the state before any log was opened, so the next row starts like the first.
    g_nLogLevel = 0;
    g_szLogFile[0] = '\0';
    const std::string log = testing_support::read_file(path);
    if (c.warning)
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    // A warning must not be written as an error, whichever row is run.
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  }
}

TEST_F(CommandLineTest, IniTokenMakesOrTakesTheSettingsFile) {
  const std::string ini = work.file("settings.INI");
  // The file does not exist yet, so this parse creates it and fills in the settings.
  parse({ini});
  EXPECT_EQ(app.strIniFile, ini);
  // All settings were written into the new file.
  const std::string text = testing_support::read_file(ini);
  EXPECT_NE(text.find("[Directory]"), std::string::npos);
  EXPECT_NE(text.find("Msms2008-Compat=1"), std::string::npos);
  app.reset();
  parse({work.path() + "/"});  // a folder token is the output folder, not an INI file
  EXPECT_EQ(app.strIniFile, "");
}

TEST_F(CommandLineTest, BareNameFallsBackToTheCurrentFolder) {
  testing_support::write_file(work.file("here.msp"), "Name: x\n");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  ASSERT_EQ(create_folder_path(work.file("out").c_str()) >= 0, true);
  testing_support::write_file(work.file("out/there.msp"), "Name: y\n");
  // The first bare name is found only in out and the second only in the current folder, so each
  // step of the search is needed once. The relative "out/" becomes an absolute folder in the
  // stored path.
  CDravikCommandLineInfo info = parse({"out/", "there.msp", "here.msp"});
  ASSERT_EQ(chdir(old), 0);
  // In the output folder first (as given), else in the current folder.
  EXPECT_EQ(app.lstInputs, (std::vector<std::string>{work.file("out/there.msp"), work.file("here.msp")}));
  EXPECT_EQ(info.nFailedInputs, 0);
}

// A switch whose word is known but whose value its row does not take is
// reported as such, not as an unknown switch.
TEST_F(CommandLineTest, KnownSwitchWithAValueItDoesNotAccept) {
  struct Case {
    const char* token;
    // A known word with a bad value is rejected; a word that matches no row is unknown. "-LOG7x"
    // is rejected but "-LOGFILE" is unknown, and "-Keep" is too short to match KeepIDs.
    bool rejected_value;  // else unknown
  } cases[] = {
      {"-1STID=x5", true},           {"-Rounding=1.5,0.25x", true}, {"-PeakMzDecPlaces=9", true},
      {"-Subset=name,All,1", true},  {"-ExactMZ:N", true},          {"-OUTMSP:Y", true},
      {"-LOG7x", true},              {"-NoSuchSwitch", false},      {"-LOGFILE", false},
      {"-Keep", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    app.reset();
    CDravikCommandLineInfo info = parse({c.token});
    // Skips the dash, since both lists hold the token without it.
    const std::vector<std::string> token{c.token + 1};
    // Exactly one of the two lists may hold the token, so the other is compared with an empty one.
    EXPECT_EQ(info.lstRejectedValues, c.rejected_value ? token : std::vector<std::string>{});
    EXPECT_EQ(info.lstUnknownSwitches, c.rejected_value ? std::vector<std::string>{} : token);
  }
}

// Each error takes one line of the log after its blank separator line: no
// further blank line follows it.
TEST_F(CommandLineTest, ErrorLinesAreNotFollowedByABlankLine) {
  int flag = 0;
  open_log_file(5, work.file("errors.LOG").c_str(), &flag);
  parse({"/no/such/one.msp"});  // logged at once
  close_log_file();
  g_szLogFile[0] = '\0';
  parse({"/no/such/two.msp"});  // kept until the log opens
  // Opening the same file again adds to it, so both ways of writing an error can be compared in
  // one log.
  open_log_file(5, work.file("errors.LOG").c_str(), &flag);
  flush_command_line_errors();
  close_log_file();
  const std::vector<std::string> lines =
      testing_support::split_lines(testing_support::read_file(work.file("errors.LOG")));
  // An assertion, because the checks below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_NE(lines[1].find("Command Line Error: Input \"/no/such/one.msp\" does not exist."), std::string::npos);
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(lines[3].find("Command Line Error: Input \"/no/such/two.msp\" does not exist."), std::string::npos);
}

// The usage text names every switch of the table and the rules a user needs.
TEST(CommandLineUsage, ListsEverySwitchAndTheRules) {
  const std::string usage = command_line_usage();
  const std::vector<std::string> words = switch_table_words();
  // The exact count makes a change to the table show up here; adjust it when a switch is added or
  // removed.
  EXPECT_EQ(words.size(), 85u);
  for (std::string word : words) {
    // Words that take a value end in "=" in the table. It is dropped so that the usage text may
    // write the value part in its own way.
    if (word.back() == '=') word.pop_back();
    EXPECT_NE(usage.find("-" + word), std::string::npos) << word;
  }
  for (const char* other : {"-MAXRECLEN=", "-MAXSYNLEN=", "-MAXCOMLEN=", "-MAXMW=", "-StructSource=", "-InpList="})
    EXPECT_NE(usage.find(other), std::string::npos) << other;
  // The notes, read with line breaks and indents as single blanks.
  std::string flat;
  for (char c : usage) {
    const bool blank = c == ' ' || c == '\n';
    // Adds a blank only if the text so far does not already end in one, so a rule wrapped over two
    // indented lines still matches. The phrases below must therefore be written with single
    // blanks.
    if (!(blank && !flat.empty() && flat.back() == ' ')) flat += blank ? ' ' : c;
  }
  for (const char* rule : {"They take effect only with -UseSubset", "take \":\" or \"=\" followed by Y, Yes, N or No",
                           "-InpList=FILE inputs listed in FILE, one per line",
                           "lines beginning with \";\" are skipped",
                           "MorvadelSaved.INI in the current folder",
                           "looked for in the output folder given earlier on the line, then in the stored input "
                           "folder, then in the current folder"})
    EXPECT_NE(flat.find(rule), std::string::npos) << rule;
}
