/*
 * Tests how messages reach a log file, an echo of errors and a progress window. Each logging test
 * starts a LogCapture at a level, 0 meaning no log, makes calls and compares the resulting lines.
 * Where the window matters, a RecordingSink is installed through a SinkScope and its stored
 * requests and echoed lines are checked. The spectrum context, the progress figures and the log
 * name live in globals, so spectrum calls run in the order begin, set, end, and helpers put
 * globals back between tests. The last tests cover folder creation and opening the log file by
 * name.
 */
#include "core/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/test_support.h"

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Records every request the service sends to the progress window.
class RecordingSink : public ProgressSink {
 public:
  // The text is copied into a string because the caller's pointer need not outlive the call. A
  // null pointer is stored as empty text, so comparisons need no null check.
  struct Request {
    int code;
    std::string text;
    int number;
  };
  std::vector<Request> requests;
  bool visible = true;
  // Reply to request code 5, the yes/no question. Other codes get the value of cancel, so a test
  // can set the two replies apart.
  int answer = 0;
  int cancel = 0;
  std::vector<std::string> echoed;
  bool is_visible() const override { return visible; }
  int request(int code, const char* text, int number) override {
    requests.push_back({code, text ? text : "", number});
    return code == 5 ? answer : cancel;
  }
  void echo_error(const char* text) override { echoed.push_back(text); }
};

// Declare it after the sink it installs: locals are destroyed in reverse order, so the global
// pointer is cleared before the sink goes away. The destructor also puts back the background flag
// and the progress figures that tests write directly, so one test's scale or total does not change
// the percentages of the next.
struct SinkScope {
  explicit SinkScope(ProgressSink* s) { set_progress_sink(s); }
  ~SinkScope() {
    set_progress_sink(nullptr);
    g_bBackground = 0;
    g_llProgressRunTotal = 0;
    g_dProgressScale = 1.0;
    g_dProgressSources = 1.0;
  }
};

}  // namespace

// The printed number is one less than the level, except that level 0 also prints L0: level 5 gives
// "L4: five". With the threshold at 5, level 5 is still written and level 6 is not.
TEST(LogLines, LevelPrefixAndThreshold) {
  LogCapture log(5);
  struct Case {
    int level;
    const char* expected;  // nullptr: not written
  } cases[] = {{0, "L0: zero"}, {1, "L0: one"}, {2, "L1: two"}, {5, "L4: five"}, {6, nullptr}};
  const char* texts[] = {"zero", "one", "two", "five", "six"};
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The return value counts the message text without the prefix or the line end, so "zero" gives
    // 4 although "L0: zero" is written. A line that is not written gives 0.
    int n = log_message(cases[i].level, "%s", texts[i]);
    if (cases[i].expected) {
      EXPECT_EQ(n, static_cast<int>(std::strlen(texts[i])));
      expected.push_back(cases[i].expected);
    } else {
      EXPECT_EQ(n, 0);
    }
  }
  EXPECT_EQ(log.lines(), expected);
}

TEST(LogLines, NoLogMeansNothingWritten) {
  // At log level 0 even a level 0 message stays out of the log, and both calls return 0.
  LogCapture log(0);
  EXPECT_EQ(log_message(0, "x\n"), 0);
  EXPECT_EQ(log_printf("y"), 0);
  EXPECT_EQ(log.text(), "");
}

// The context line is written with the first message that passes the threshold, not when the
// context is set. Spectrum 13 logs nothing but a level 6 message, so no ID=13 line appears. The
// name is cut at its first " $$ " separator, the VORNrn part is left out when its value is 0, and
// lines under the context are indented by two blanks until the context ends.
TEST(LogLines, ContextLineOncePerSpectrumWithIndent) {
  LogCapture log(5);
  set_spectrum_context(12, 50000, 0, "C2H6O", "Ethanol $$ Alcohol", "a comment");
  log_message(3, "first\n");
  log_message(4, "second");
  end_spectrum_context();
  set_spectrum_context(13, 64175, 77, "CH4", "Methane", "");
  log_message(6, "too detailed\n");  // not written, no context line
  end_spectrum_context();
  set_spectrum_context(14, 64175, 77, "CH4", "Methane", "");
  log_message(2, "third\n");
  end_spectrum_context();
  log_message(2, "outside\n");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ID=12 CAS=50000 Form:\"C2H6O\", Name:\"Ethanol\", Comment:\"a comment\":",
                             "  L2: first",
                             "  L3: second",
                             "ID=14 CAS=64175 VORNrn=77 Form:\"CH4\", Name:\"Methane\", Comment:\"\":",
                             "  L1: third",
                             "L1: outside",
                         }));
}

TEST(LogLines, MessagesBeforeTheContextAreFollowedByItsLine) {
  LogCapture log(5);
  // There is no begin_spectrum_context here, so the message is not kept back: it goes out at once
  // without indent. The context line then follows although nothing is logged after the spectrum is
  // named.
  reset_spectrum_context();
  log_message(1, "held\n");
  set_spectrum_context(7, 0, 0, "", "X", "");
  end_spectrum_context();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"L0: held", "ID=7 CAS=0 Form:\"\", Name:\"X\", Comment:\"\":"}));
}

// While a spectrum is read its messages wait for its context line, so a
// reader's message never stands under the line of the spectrum before.
TEST(LogLines, ReaderMessagesGoUnderTheirOwnSpectrum) {
  LogCapture log(5);
  begin_spectrum_context();
  // The first spectrum logs nothing, so the expected output has no ID=1 line.
  set_spectrum_context(1, 0, 0, "", "First", "");
  end_spectrum_context();
  begin_spectrum_context();
  log_message(1, "bad formula\n");
  // Text from log_printf is held in order with the leveled messages, but gets neither prefix nor
  // indent when it is released.
  log_printf("unleveled\n");
  log_message(2, "no CAS\n");
  set_spectrum_context(2, 0, 0, "", "Second", "");
  log_message(3, "after\n");
  end_spectrum_context();
  // Read but never given a context (the end of the input): as they came.
  begin_spectrum_context();
  // Held as well, but with no context to stand under it is released without indent when the
  // spectrum ends.
  log_message(1, "trailing\n");
  end_spectrum_context();
  log_message(1, "outside\n");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ID=2 CAS=0 Form:\"\", Name:\"Second\", Comment:\"\":",
                             "  L0: bad formula",
                             "unleveled",
                             "  L1: no CAS",
                             "  L2: after",
                             "L0: trailing",
                             "L0: outside",
                         }));
}

// Held lines beyond the bound are written at once; the context line still
// follows when the spectrum is named.
TEST(LogLines, HeldLinesAreBounded) {
  LogCapture log(5);
  begin_spectrum_context();
  // The number in front makes each text different. All 1100 lines share the format "%s\n" and
  // still none is dropped by the limit for lines of one kind: 1100 lines and one context line give
  // 1101.
  auto line = [](int i) { return std::to_string(i) + std::string(1000, 'x'); };
  for (int i = 0; i < 1100; ++i) log_message(1, "%s\n", line(i).c_str());
  set_spectrum_context(3, 0, 0, "", "Big", "");
  end_spectrum_context();
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1101u);
  // The first line was written before the name was known, so it has no indent. The last was still
  // held at that point and stands indented under the context line.
  EXPECT_EQ(lines.front(), "L0: " + line(0));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ID=3 CAS=0 Form:\"\", Name:\"Big\", Comment:\"\":"), lines.end());
  EXPECT_EQ(lines.back(), "  L0: " + line(1099));
}

// After 100 lines of one kind (one message format, or one text) for one
// spectrum the rest are counted, and the count is logged when the spectrum
// ends; other kinds and the next spectrum are not held back.
TEST(LogLines, LinesOfOneKindForOneSpectrumAreCountedAfterAHundred) {
  LogCapture log(5);
  begin_spectrum_context();
  set_spectrum_context(7, 0, 0, "", "Many", "");
  // Synonym is logged 250 times, so 100 are written and 150 counted. Other comes at i = 0, 50,
  // 100, 150 and 200, well below the limit. The error is shown 101 times, so exactly one is
  // counted.
  for (int i = 0; i < 250; ++i) {
    log_message(2, "Synonym %d dropped\n", i);
    if (i % 50 == 0) log_message(2, "Other %d\n", i);
    if (i < 101) show_error("The same error");
  }
  end_spectrum_context();
  begin_spectrum_context();
  set_spectrum_context(8, 0, 0, "", "Next", "");
  for (int i = 0; i < 3; ++i) log_message(2, "Synonym %d dropped\n", i);
  end_spectrum_context();
  const std::string text = log.text();
  // 100 lines from spectrum 7 and 3 from spectrum 8, whose count starts afresh. The summary line
  // is not matched, because after its prefix comes the number 150.
  EXPECT_EQ(testing_support::count_of(text, "  L1: Synonym "), 103);
  // This is the point where the limit takes hold: at i = 99 both kinds write their hundredth line,
  // and at i = 100 just the Other line gets through.
  EXPECT_NE(text.find("  L1: Synonym 99 dropped\n  L0: The same error\n  L1: Other 100\n"), std::string::npos);
  EXPECT_EQ(text.find("Synonym 100 dropped"), std::string::npos);
  EXPECT_EQ(testing_support::count_of(text, "  L1: Other "), 5);
  EXPECT_EQ(testing_support::count_of(text, "  L0: The same error\n"), 100);
  // Each summary quotes the last line that was written and carries the level prefix of its kind.
  // Both stand before the context line of spectrum 8, so they are still under the spectrum they
  // count for.
  EXPECT_NE(text.find("  L1: 150 more lines like \"Synonym 99 dropped\" were left out for this spectrum\n"
                      "  L0: 1 more lines like \"The same error\" were left out for this spectrum\n"
                      "ID=8 CAS=0"),
            std::string::npos)
      << text;
}

// Each text is longer than its global buffer takes: 300 characters are cut to 127, 2000 to 511 and
// 5000 to 2047, and the copies stay terminated.
TEST(LogLines, ContextCopiesAreBounded) {
  LogCapture log(5);
  std::string long_name(2000, 'n');
  std::string long_comment(5000, 'c');
  set_spectrum_context(1, 0, 0, std::string(300, 'f').c_str(), long_name.c_str(), long_comment.c_str());
  EXPECT_EQ(std::strlen(g_szContextFormula), 127u);
  EXPECT_EQ(std::strlen(g_szContextName), 511u);
  EXPECT_EQ(std::strlen(g_szContextComment), 2047u);
  // The context is global, so it is reset here to keep the long texts out of later tests.
  reset_spectrum_context();
}

TEST(Questions, LoggedAndAnsweredYesWhenLogging) {
  LogCapture log(5);
  RecordingSink sink;
  SinkScope scope(&sink);
  // The sink would say no. The result 1 therefore shows that with a log the question is answered
  // yes without asking, and the log records question and answer on one line.
  sink.answer = 0;
  EXPECT_EQ(ask_yes_no("Overwrite?"), 1);
  EXPECT_TRUE(sink.requests.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Overwrite? Y"});
}

// Without a log the question goes to the sink as request code 5, and the sink's reply is the
// result.
TEST(Questions, AskTheSinkWithoutLog) {
  LogCapture log(0);
  RecordingSink sink;
  SinkScope scope(&sink);
  sink.answer = 1;
  EXPECT_EQ(ask_yes_no("Overwrite?"), 1);
  ASSERT_EQ(sink.requests.size(), 1u);
  EXPECT_EQ(sink.requests[0].code, 5);
  set_progress_sink(nullptr);
  EXPECT_EQ(ask_yes_no("Overwrite?"), 0);  // nobody to answer: no
}

TEST(Errors, LoggedAtLevelZeroAndEchoed) {
  LogCapture log(1);
  RecordingSink sink;
  SinkScope scope(&sink);
  show_error("ERROR: something");
  // With a log the error is written and echoed, and no request is sent to the window. The request
  // with the box belongs to the case without a log.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"L0: ERROR: something"});
  EXPECT_EQ(sink.echoed, std::vector<std::string>{"ERROR: something"});
  EXPECT_TRUE(sink.requests.empty());
}

// Every "L0" line (levels 0 and 1) is echoed once, with or without a log;
// lines of higher levels are not.
TEST(Errors, LevelZeroAndOneLinesAreEchoedWithOrWithoutALog) {
  for (const int level : {5, 0}) {
    SCOPED_TRACE(level ? "logged" : "no log");
    LogCapture log(level);
    RecordingSink sink;
    SinkScope scope(&sink);
    // The newline at the end is not part of the echoed text, so messages with and without one are
    // echoed alike.
    log_message(0, "Record %d cannot be read\n", 4);
    log_message(1, "ERROR: damaged");
    log_message(2, "a warning");
    show_error("ERROR: shown");
    // Without a log show_error is missing from the echo, because it then goes to the sink as a
    // request with code 4, as BoxWithoutLog checks.
    const std::vector<std::string> echoed = level ? std::vector<std::string>{"Record 4 cannot be read",
                                                                             "ERROR: damaged", "ERROR: shown"}
                                                  : std::vector<std::string>{"Record 4 cannot be read",
                                                                             "ERROR: damaged"};
    EXPECT_EQ(sink.echoed, echoed);
  }
}

// The limit of lines of one kind for one spectrum holds for the echo too: a
// record of a million bad peak lines does not write a million lines to
// stderr (with or without a log), only the first hundred and the count.
TEST(Errors, EchoOfLinesOfOneKindIsCountedAfterAHundred) {
  for (const int level : {5, 0}) {
    SCOPED_TRACE(level ? "logged" : "no log");
    LogCapture log(level);
    RecordingSink sink;
    SinkScope scope(&sink);
    begin_spectrum_context();
    set_spectrum_context(3, 0, 0, "", "Bad peaks", "");
    for (int i = 0; i < 250; ++i) log_message(1, "Not found m/z in line <%d abc>. Line ignored.", i);
    end_spectrum_context();
    // One context line, the first 100 messages and one summary make 102. Entry 0 is the context,
    // entries 1 to 100 are messages 0 to 99, and entry 101 counts the other 150.
    ASSERT_EQ(sink.echoed.size(), 102u);
    EXPECT_EQ(sink.echoed[0], "ID=3 CAS=0 Name:\"Bad peaks\":");
    EXPECT_EQ(sink.echoed[100], "  Not found m/z in line <99 abc>. Line ignored.");
    EXPECT_EQ(sink.echoed[101],
              "  150 more lines like \"Not found m/z in line <99 abc>. Line ignored.\" were left out for this spectrum");
  }
}

// An error echoed for a spectrum says which input and which spectrum it is
// about, as the log's context line does: errors found before the spectrum is
// named wait for its line, the line is echoed once per spectrum, and errors
// of no named spectrum go out as they are.
TEST(Errors, EchoedSpectrumErrorsNameTheInputAndTheSpectrum) {
  // The log is off, so what is compared is the echo alone. Its context line is shorter than the
  // log's: it has no formula and no comment, but it is led by the quoted input name while one is
  // set.
  LogCapture log(0);
  RecordingSink sink;
  SinkScope scope(&sink);
  set_echo_input_name("in/lib.msp");
  begin_spectrum_context();
  log_message(0, "Found 159 peaks instead of Num peaks = 231");
  EXPECT_TRUE(sink.echoed.empty());  // held until the spectrum is named
  set_spectrum_context(3, 77519881, 0, "C8H11O5", "Phenyl $$ Synonym", "long comment");
  log_message(1, "ERROR: damaged");
  end_spectrum_context();
  begin_spectrum_context();
  log_message(0, "No spectrum here");  // never named: echoed as it came
  end_spectrum_context();
  // A null name ends the naming of the input, so the line for spectrum 4 starts directly with its
  // ID.
  set_echo_input_name(nullptr);
  begin_spectrum_context();
  set_spectrum_context(4, 0, 0, "", "Other", "");
  log_message(0, "Bad line");
  end_spectrum_context();
  log_message(0, "Outside any spectrum");
  const std::vector<std::string> echoed = {
      "\"in/lib.msp\", ID=3 CAS=77519881 Name:\"Phenyl\":",
      "  Found 159 peaks instead of Num peaks = 231",
      "  ERROR: damaged",
      "No spectrum here",
      "ID=4 CAS=0 Name:\"Other\":",
      "  Bad line",
      "Outside any spectrum"};
  EXPECT_EQ(sink.echoed, echoed);
  reset_spectrum_context();
}

TEST(Errors, BoxWithoutLog) {
  LogCapture log(0);
  RecordingSink sink;
  SinkScope scope(&sink);
  show_error("ERROR: boxed");
  ASSERT_EQ(sink.requests.size(), 1u);
  // Code 4 carries the error text to the window when there is no log to hold it.
  EXPECT_EQ(sink.requests[0].code, 4);
  EXPECT_EQ(sink.requests[0].text, "ERROR: boxed");
}

// The rows follow 100 * (source + (phase + part) / scale) / sources, rounded. The low bits of the
// flags give the phase, 0x08 its second half, and the bits from 0x100 up the source. For 1 | 0x08
// at position 10 of 10, phase 1 is complete, so (1 + 1) / 6 gives 33. For 0x100 at 5 of 10, (1 +
// 0.5) / 2 gives 75.
TEST(Progress, PercentTable) {
  RecordingSink sink;
  SinkScope scope(&sink);
  struct Case {
    double scale, sources;
    int64_t total;
    uint32_t flags;
    int64_t position;
    int expected;
  } cases[] = {
      {6.0, 1, 0, 0, 5, 0},            // no total yet
      {6.0, 1, 10, 0, -1, -1},         // negative position
      {6.0, 1, 10, 0, 10, 17},         // reading pass fills the first sixth
      {6.0, 1, 10, 0, 20, 17},         // never past the end of the pass
      {6.0, 1, 10, 1, 0, 17},          // phase 1 starts where phase 0 ended
      {6.0, 1, 10, 1 | 0x08, 10, 33},  // second half of phase 1 at its end
      {6.0, 1, 10, 5 | 0x08, 10, 100},
      {1.0, 2, 10, 0, 5, 25},          // first of two sources, half read
      {1.0, 2, 10, 0x100, 5, 75},      // second source, half read
  };
  for (const Case& c : cases) {
    // progress_percent reads these globals, so each row must set all three before the call.
    // SinkScope restores them afterwards.
    g_dProgressScale = c.scale;
    g_dProgressSources = c.sources;
    g_llProgressRunTotal = c.total;
    EXPECT_EQ(progress_percent(c.flags, c.position), c.expected)
        << "flags " << c.flags << " position " << c.position;
  }
}

TEST(Progress, RequestsByFlags) {
  RecordingSink sink;
  SinkScope scope(&sink);
  // The opening call sets the globals from its flags: 0x10 gives scale 6 and 0x100 two sources.
  report_progress(0x10 | 0x100, "/lib/out/");
  EXPECT_EQ(g_dProgressScale, 6.0);
  EXPECT_EQ(g_dProgressSources, 2.0);
  report_progress(0xFFFF10, "second source");
  // The cast picks the overload that takes a position. A plain 0 could equally convert to a null
  // text pointer, which would make the call ambiguous.
  report_progress(0x20, int64_t{0});
  // Set by hand because the percentage is a share of this total; with a total of 0 the result
  // would be 0. Here 2 of 4 gives 0.5, and 0.5 / 6 / 2 is 4.17 percent, reported as 4.
  g_llProgressRunTotal = 4;
  report_progress(0, int64_t{2});
  ASSERT_EQ(sink.requests.size(), 4u);
  EXPECT_EQ(sink.requests[0].code, 1);
  EXPECT_EQ(sink.requests[0].text, "/lib/out/");
  EXPECT_EQ(sink.requests[1].code, 6);
  EXPECT_EQ(sink.requests[2].code, 2);
  EXPECT_EQ(sink.requests[3].code, 3);
  EXPECT_EQ(sink.requests[3].number, 4);  // 0.5 of source 1 of 2 at scale 6
}

TEST(Progress, CancelReplyAndHiddenBackgroundWindow) {
  RecordingSink sink;
  SinkScope scope(&sink);
  sink.cancel = 1;
  // The sink's reply is handed back to the caller, which is how a cancel reaches the running work.
  EXPECT_EQ(report_progress(0x40, "x"), 1);
  g_bBackground = 1;
  sink.visible = false;
  // Cleared so that the check below sees requests from the second call alone. In the background
  // with a hidden window the sink is not asked, so the result is 0 although cancel is still 1.
  sink.requests.clear();
  EXPECT_EQ(report_progress(0x40, "x"), 0);
  EXPECT_TRUE(sink.requests.empty());
}

// The text depends on the clock, so the test looks at its length and fixed characters: eight
// characters, " at " and eight more make 20.
TEST(DateText, Shape) {
  const std::string t = make_date_time_text();
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t.substr(2, 1), "/");
  EXPECT_EQ(t.substr(8, 4), " at ");
  EXPECT_EQ(t.substr(14, 1), ":");
}

// A successful call returns the length of the part of the path that existed before. The first call
// makes a, b and c and so returns the length of the temporary folder's path. The second finds
// everything in place and returns the full length without the trailing slash. A plain file in the
// way gives -2, an empty or null path -1.
TEST(Folders, CreateFolderPathResults) {
  TempDir dir;
  const std::string deep = dir.file("a/b/c");
  EXPECT_EQ(create_folder_path(deep.c_str()), static_cast<int>(dir.path().size()));
  struct stat st;
  EXPECT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(create_folder_path((deep + "/").c_str()), static_cast<int>(deep.size()));
  testing_support::write_file(dir.file("plain"), "x");
  EXPECT_EQ(create_folder_path(dir.file("plain/sub").c_str()), -2);
  EXPECT_EQ(create_folder_path(""), -1);
  EXPECT_EQ(create_folder_path(nullptr), -1);
}

TEST(Folders, OverlongPathRefusedNotCut) {
  LogCapture log(0);
  TempDir dir;
  std::string path = dir.path();
  while (path.size() <= platform::kMaxPath) path += "/abcdefghij";
  EXPECT_EQ(create_folder_path(path.c_str()), -1);
  struct stat st;
  // The first added part would have been made first, so its absence shows that the length is
  // checked before any folder is created.
  EXPECT_NE(stat(dir.file("abcdefghij").c_str(), &st), 0);  // nothing was made
}

// The log file, its level and its name are process-wide, so each test starts and ends with the log
// closed, level 0 and an empty name. TearDown runs before the member dir is destroyed, so the log
// is closed while its folder is still held.
class OpenLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    close_log_file();
    g_nLogLevel = 0;
    g_szLogFile[0] = '\0';
  }
  void TearDown() override { SetUp(); }
  TempDir dir;
};

TEST_F(OpenLogTest, NewFolderIsCreatedAndFlagged) {
  int flag = 0;
  const std::string path = dir.file("logs/deeper/run.LOG");
  EXPECT_EQ(open_log_file(5, path.c_str(), &flag), 5);
  // The flag is 1 when folders had to be made, 0 when the folder was already there and -1 when it
  // could not be made.
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(std::string(g_szLogFile), path);
  log_info("hello");
  // Closed before reading, so that everything written is in the file.
  close_log_file();
  EXPECT_EQ(testing_support::read_file(path), "L3: hello\n");
}

TEST_F(OpenLogTest, NameWithoutLevelGivesLevelOne) {
  int flag = 0;
  // A requested level of 0 together with a file name still turns logging on, at level 1.
  EXPECT_EQ(open_log_file(0, dir.file("x.LOG").c_str(), &flag), 1);
  EXPECT_EQ(flag, 0);
}

TEST_F(OpenLogTest, UnusableNamesTurnLoggingOffWithoutEarlierLog) {
  int flag = 0;
  EXPECT_EQ(open_log_file(5, dir.path().c_str(), &flag), 0);  // a folder
  EXPECT_EQ(g_szLogFile[0], '\0');
  testing_support::write_file(dir.file("blocker"), "file, not folder");
  // The parent of the log is a plain file, so its folder cannot be made. With no earlier log to
  // return to, the level is 0 and the name stays empty.
  EXPECT_EQ(open_log_file(5, dir.file("blocker/run.LOG").c_str(), &flag), 0);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(g_szLogFile[0], '\0');
}

TEST_F(OpenLogTest, ReadOnlyLogKeepsTheEarlierOne) {
  int flag = 0;
  const std::string first = dir.file("first.LOG");
  ASSERT_EQ(open_log_file(5, first.c_str(), &flag), 5);
  const std::string ro = dir.file("ro.LOG");
  testing_support::write_file(ro, "");
  chmod(ro.c_str(), 0444);
  // The refused file leaves the first log open with its name and level, and the reason is written
  // there as an L0 line.
  EXPECT_EQ(open_log_file(5, ro.c_str(), &flag), 5);
  EXPECT_EQ(std::string(g_szLogFile), first);
  close_log_file();
  EXPECT_EQ(testing_support::read_file(first), "L0: ERROR: .log file is read-only\n");
}

TEST_F(OpenLogTest, DefaultNameInTheCurrentFolder) {
  char old[4096];
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int flag = 0;
  // With a null name the log is named after the running program, with .LOG as its ending, in the
  // current folder.
  EXPECT_EQ(open_log_file(5, nullptr, &flag), 5);
  const std::string expected = dir.path() + "/" + platform::stem_of(platform::program_file_path()) + ".LOG";
  EXPECT_EQ(std::string(g_szLogFile), expected);
  ASSERT_EQ(chdir(old), 0);
}
