// The MSP peptide-library preprocessor: spectra sorted by precursor m/z,
// spectra without one dropped, comments cut to 2,047 characters with the
// rest in overflow records, sample names numbered, protein descriptions and
// homolog lists shortened; the work files and the results of failures.
#include "peptide/peplib_preprocessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/progress_sink.h"
#include "peptide/peplib_comment.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::count_of;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

// Any failure of stat counts as absent, and a directory would count as present. The check tells a
// references file that was not written from an empty one, which its text alone could not show.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What a run leaves behind, copied into strings so that it outlives the temporary directory. The
// references text stays empty when that file is missing, so references_kept has to be looked at to
// know whether it exists.
struct Outcome {
  int rc = 0;
  std::string msp, references, overflow, log;
  bool references_kept = false;
};

// Runs the converter's option set (or the given options) on the MSP text.
Outcome run(const std::string& msp, const std::vector<std::string>& options = {}) {
  TempDir dir;
  write_file(dir.file("in.msp"), msp);
  Outcome r;
  if (options.empty()) {
    r.rc = run_shorten_peplib_msp(dir.file("in.msp").c_str(), dir.file(kPeplibTempMsp).c_str(),
                                  dir.file(kPeplibReferences).c_str(), dir.file(kPeplibOverflow).c_str(),
                                  dir.file(kPeplibLog).c_str(), nullptr);
  } else {
    // The first argument takes the place of a program name; the options follow, then the five
    // paths in fixed order: input, output, references, overflow, log.
    std::vector<std::string> args = {"msp2peplib"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* name : {"in.msp", kPeplibTempMsp, kPeplibReferences, kPeplibOverflow, kPeplibLog})
      args.push_back(dir.file(name));
    r.rc = shorten_peplib_msp(args, nullptr);
  }
  // The files have to be read here, while dir is still in scope.
  r.msp = read_file(dir.file(kPeplibTempMsp));
  r.references_kept = exists(dir.file(kPeplibReferences));
  if (r.references_kept) r.references = read_file(dir.file(kPeplibReferences));
  r.overflow = read_file(dir.file(kPeplibOverflow));
  r.log = read_file(dir.file(kPeplibLog));
  return r;
}

// The "Comment:" lines of an MSP text, without their label.
std::vector<std::string> comments(const std::string& msp) {
  // "Comment: " with its blank is 9 characters, hence the substr(9) below.
  std::vector<std::string> out;
  for (const std::string& l : split_lines(msp))
    if (l.rfind("Comment: ", 0) == 0) out.push_back(l.substr(9));
  return out;
}

// The spectrum names in output order, which is how the tests see what the sort did and which
// spectra were dropped.
std::vector<std::string> names(const std::string& msp) {
  std::vector<std::string> out;
  for (const std::string& l : split_lines(msp))
    if (l.rfind("Name: ", 0) == 0) out.push_back(l.substr(6));
  return out;
}

// Two peaks and the blank line that ends a spectrum. It holds no precursor, so a spectrum gets one
// from its PrecursorMZ line or from Parent= in its comment.
const std::string kPeaks = "Num peaks: 2\n100.1\t50\t\"b2/0.01\"\n200.2\t999\t\"y3/0.02\"\n\n";

// The precursor is taken from the header line (500.25) or from Parent= in the comment (400.1), and
// both kinds sort together. The first spectrum has neither and is dropped; it starts the text, so
// its logged offset is 0.
TEST(PeplibPreprocessor, SortsByPrecursorAndDropsSpectraWithoutOne) {
  const std::string msp = "Name: NOPRECURSOR/2\nComment: Mods=0\n" + kPeaks +
                          "Name: HIGHK/2\nPrecursorMZ: 500.25\nComment: Mods=0\n" + kPeaks +
                          "Name: LOWK/2\nComment: Mods=0 Parent=400.1\n" + kPeaks;
  const Outcome r = run(msp);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(names(r.msp), (std::vector<std::string>{"LOWK/2", "HIGHK/2"}));
  EXPECT_EQ(r.msp, "Name: LOWK/2\nComment: Mods=0 Parent=400.1\n" + kPeaks + "Name: HIGHK/2\nPrecursorMZ: 500.25\nComment: Mods=0\n" + kPeaks);
  EXPECT_EQ(count_of(r.log, "Error: Spectrum ignored: No precursor m/z for spec offset=0\n"), 1);
  EXPECT_EQ(count_of(r.log, "Sorting 2 spectra by m/z...\nCompleted\n"), 1);
  // The comment of the dropped spectrum is counted too, so 3 are parsed although 2 spectra are
  // sorted.
  EXPECT_EQ(count_of(r.log, "Parsed 3 comments, saved 0 sources\n"), 1);
  EXPECT_EQ(count_of(r.log, "MSP file reading complete.\n"), 1);
  EXPECT_FALSE(r.references_kept);  // no " Sample=" anywhere
}

// The sort has to be stable: A stands before D at 450.2 and C before B at 600.5, as in the input,
// although neither C, B nor the whole list is alphabetical. A precursor of 1.5 draws a warning but
// the spectrum is kept and sorts first.
TEST(PeplibPreprocessor, EqualPrecursorsKeepTheirOrder) {
  std::string msp;
  const char* order[] = {"C/2", "A/2", "B/2", "D/2"};
  const char* mz[] = {"600.5", "450.2", "600.5", "450.2"};
  for (int i = 0; i < 4; ++i) msp += std::string("Name: ") + order[i] + "\nPrecursorMZ: " + mz[i] + "\n" + kPeaks;
  msp += "Name: E/2\nPrecursorMZ: 1.5\n" + kPeaks;
  const Outcome r = run(msp);
  EXPECT_EQ(names(r.msp), (std::vector<std::string>{"E/2", "A/2", "D/2", "C/2", "B/2"}));
  EXPECT_EQ(count_of(r.log, "Warn: Suspicious precursor m/z=1.5 spec offset="), 1);
  EXPECT_EQ(count_of(r.log, " for PrecursorMZ: 1.5\n"), 1);
}

TEST(PeplibPreprocessor, LongCommentGoesToAnOverflowRecord) {
  // The loop below ends at exactly 2,100 characters (20 + 130 * 16), so this tail starts behind
  // the cut and has to turn up in the overflow record.
  const std::string tail_start = "Tail=begins_here ";
  std::string text = "Mods=0 Parent=500.1 ";
  while (text.size() < 2100) text += "Note=abcdefghij ";
  text += tail_start;
  while (text.size() < 3000) text += "x";
  const Outcome r = run("Name: LONG/2\nComment: " + text + "\n" + kPeaks);
  ASSERT_EQ(comments(r.msp).size(), 1u);
  const std::string c = comments(r.msp)[0];
  // The reference " OverflowRec=1" takes 14 characters of the limit, so 2047 - 14 = 2033
  // characters of the original text remain. That cut falls inside a Note item: it goes by length,
  // not by item.
  EXPECT_EQ(c.size(), 2047u);
  EXPECT_EQ(c.substr(c.size() - 14), " OverflowRec=1");
  EXPECT_EQ(r.overflow.rfind("OverflowRec=1 Comment: ", 0), 0u);
  // The comment and the overflow record together hold the whole text.
  const std::string removed = r.overflow.substr(23, r.overflow.size() - 24);
  // The record's label "OverflowRec=1 Comment: " is 23 characters and the line feed one more,
  // hence the 23 and 24 above. With 3,000 characters of text, 2,033 stay and 967 move.
  EXPECT_EQ(c.substr(0, c.size() - 14) + removed, text);
  EXPECT_EQ(count_of(r.overflow, "\n"), 1);
  EXPECT_EQ(count_of(r.log, "g_nMaxCommentLen=2047 Num>2047: 0 NumOvflw=1\n"), 1);
}

TEST(PeplibPreprocessor, LinesLongerThanAnyBufferAreReadWhole) {
  // A 150,000-byte comment line comes out as one comment and one overflow
  // record holding the rest; the lines after it are untouched.
  std::string text = "Mods=0 Parent=500.1 ";
  while (text.size() < 150000) text += "0123456789";
  const Outcome r = run("Name: HUGE/2\nComment: " + text + "\n" + kPeaks);
  EXPECT_EQ(names(r.msp), (std::vector<std::string>{"HUGE/2"}));
  ASSERT_EQ(comments(r.msp).size(), 1u);
  EXPECT_EQ(comments(r.msp)[0].size(), 2047u);
  // Label 23, moved text 150,000 - 2,033 = 147,967 and the line feed make 147,991 bytes, so
  // nothing is lost or split into a second record.
  EXPECT_EQ(r.overflow.size(), std::string("OverflowRec=1 Comment: ").size() + (text.size() - (2047 - 14)) + 1);
  EXPECT_NE(r.msp.find(kPeaks), std::string::npos);
}

// Names are collected from the whole file before they are numbered, since the numbers follow the
// sorted list. Case is ignored: "alpha_RUN" gets the number of Alpha_run, and the list shows the
// spelling met first.
TEST(PeplibPreprocessor, SampleNamesBecomeNumbers) {
  const std::string msp =
      "Name: A/2\nPrecursorMZ: 400\nComment: Sample=2/zeta_run,1,2/Alpha_run,2,3 Mods=0\n" + kPeaks +
      "Name: B/2\nPrecursorMZ: 500\nComment: Mods=0 Sample=\"alpha_RUN\"\n" + kPeaks +
      "Name: C/2\nPrecursorMZ: 600\nComment: Mods=0 Sample=beta/zeta_run,Alpha_run\n" + kPeaks;
  const Outcome r = run(msp);
  EXPECT_EQ(r.references, "1:Alpha_run\n2:beta\n3:zeta_run\n");
  // In the counted list of A the leading 2 and the figures after each name are counts and stay as
  // they are. In the list of C every part between slash and comma is a name. A quoted single name
  // loses its quotes once it is a number.
  EXPECT_EQ(comments(r.msp), (std::vector<std::string>{"Sample=2/3,1,2/1,2,3 Mods=0", "Mods=0 Sample=1",
                                                        "Mods=0 Sample=2/3,1"}));
  // Uses are counted before duplicates are merged: 2 + 1 + 3 = 6 sources, 3 of them different.
  EXPECT_EQ(count_of(r.log, "Parsed 3 comments, saved 6 sources\nSaved 3 unique source names\n"), 1);
  EXPECT_EQ(count_of(r.log, "Saved edited: 3 comments"), 1);
}

TEST(PeplibPreprocessor, ProteinDescriptions) {
  // A limit of 40 instead of the converter's own, so that ordinary descriptions are long enough to
  // be shortened.
  const std::vector<std::string> short_limit = {"-RSP1", "-RTR1", "-SORT", "-MPNL", "40"};
  struct Case {
    const char* what;
    std::vector<std::string> options;  // empty: the converter's set
    std::string protein, want;
  } cases[] = {
      {"RGI1 keeps the first gi entry", {"-RGI1"}, "\"gi|1|x; gi|2|y\"", "\"gi|1|x\""},
      {"RGI1 gives way to RPN1", {}, "\"gi|1|x; gi|2|y\"", "\"gi|1|x; gi|2|y\""},
      {"RPN1 removes from the first bar up to Tax_Id", {}, "\"gi|4501885|ref|NP_001092.1| actin Tax_Id=9606 Gene=ACTB\"",
       "\"gi Tax_Id=9606 Gene=ACTB\""},
      {"within the limit", {}, "\"sp|P02768|ALBU_HUMAN Serum albumin [Homo sapiens]\"",
       "\"sp|P02768|ALBU_HUMAN Serum albumin [Homo sapiens]\""},
      {"cut at the bracket, then group by group from the end", short_limit,
       "\"sp|P02768|ALBU_HUMAN Serum albumin (Fragment) (Something) [Homo sapiens]\"",
       "\"sp|P02768|ALBU_HUMAN Serum albumin\""},
      {"cut before the first parenthesis", short_limit, "\"tr|P1|X_HUMAN Alpha (beta) gamma delta epsilon zeta\"",
       "\"tr|P1|X_HUMAN Alpha\""},
      {"cut at the first blank after the first bar", short_limit,
       "\"sp|P02768|ALBU_HUMAN Serum albumin precursor protein\"", "\"sp|P02768|ALBU_HUMAN\""},
      {"a limit below 32 is ignored", {"-RSP1", "-SORT", "-MPNL", "31"}, "\"sp|P02768|ALBU_HUMAN Serum albumin precursor protein\"",
       "\"sp|P02768|ALBU_HUMAN Serum albumin precursor protein\""},
  };
  // With the limit of 40, the albumin text with two groups is still 57 characters after the
  // bracket is cut; dropping "(Something)" leaves 45 and dropping "(Fragment)" leaves 34, which
  // fits. The text without brackets or parentheses has 52 characters and falls back to the 20
  // before its first blank.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0 Protein=" + c.protein + " Pep=Tryptic\n" + kPeaks,
                      c.options);
    ASSERT_EQ(comments(r.msp).size(), 1u);
    // The items on both sides of the protein have to come through unchanged, and the quotes around
    // the description stay.
    EXPECT_EQ(comments(r.msp)[0], "Mods=0 Protein=" + c.want + " Pep=Tryptic");
  }
  // A description without the usual marks is cut to the limit with "...".
  const std::string plain = "sp|" + std::string(200, 'q');
  const Outcome r = run("Name: A/2\nPrecursorMZ: 400\nComment: Protein=\"" + plain + "\"\n" + kPeaks);
  // 3 + 122 + 3 = 128 characters: the dots count towards the converter's limit. The input had 203.
  EXPECT_EQ(comments(r.msp)[0], "Protein=\"sp|" + std::string(122, 'q') + "...\"");
  EXPECT_EQ(count_of(r.log, "Saved edited: 1 comments, 1(SP:1 TR:0 GI:0 TX:0) ProtNames."), 1);
}

// What is taken out of a homolog list is not lost: it goes to an overflow record under its own
// key, and the comment points there by number. Each run starts numbering at 1.
TEST(PeplibPreprocessor, HomologListsAreShortenedAndKept) {
  std::string seven;
  for (int i = 1; i <= 7; ++i) seven += (i > 1 ? "," : "") + std::string("PROT") + std::to_string(i) + "/2_1/x/9";
  // Five kept with the count of the others; those two go to the overflow record.
  Outcome r = run("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0 Hom=" + seven + " Pep=Tryptic\n" + kPeaks);
  // The "+2" follows the fifth entry directly and tells how many moved. The list is cut for its
  // number of entries, as the comment is far below the length limit.
  EXPECT_EQ(comments(r.msp)[0],
            "Mods=0 Hom=PROT1/2_1/x/9,PROT2/2_1/x/9,PROT3/2_1/x/9,PROT4/2_1/x/9,PROT5/2_1/x/9+2 Pep=Tryptic "
            "OverflowRec=1");
  EXPECT_EQ(r.overflow, "OverflowRec=1 Hom=PROT6/2_1/x/9,PROT7/2_1/x/9\n");
  // A short list stays as it is, wherever it stands.
  r = run("Name: A/2\nPrecursorMZ: 400\nComment: Hom=\"P1/1_1/a/2,P2/1_1/b/3\" Mods=0\n" + kPeaks);
  EXPECT_EQ(comments(r.msp)[0], "Hom=\"P1/1_1/a/2,P2/1_1/b/3\" Mods=0");
  EXPECT_EQ(r.overflow, "");
  // A list that cannot be read, and every list under RHOM, moves whole.
  r = run("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0 Hom=garbled\n" + kPeaks);
  // The key goes with its value, so no empty "Hom=" is left behind.
  EXPECT_EQ(comments(r.msp)[0], "Mods=0 OverflowRec=1");
  EXPECT_EQ(r.overflow, "OverflowRec=1 Hom=garbled\n");
  // This list is readable and short, and would have stayed under the converter's options.
  r = run("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0 Hom=P1/1_1/a/2 Pep=Tryptic\n" + kPeaks, {"-RHOM", "-SORT"});
  EXPECT_EQ(comments(r.msp)[0], "Mods=0 Pep=Tryptic OverflowRec=1");
  EXPECT_EQ(r.overflow, "OverflowRec=1 Hom=P1/1_1/a/2\n");
}

TEST(PeplibPreprocessor, SampleEntriesMoveWhenTheCommentIsTooLong) {
  // A counted sample list whose entries of first count 0 make the comment
  // fit: they move to the overflow record, the kept list counts its entries.
  std::string samples = "12/run_a,2,3";
  // These ten entries have 0 as their first count, which makes them the ones to move; run_a and
  // run_c have 2 and 1 and stay.
  for (int i = 1; i <= 5; ++i) samples += "/z0" + std::to_string(i) + ",0,1";
  samples += "/run_c,1,1";
  for (int i = 6; i <= 10; ++i) samples += (i < 10 ? "/z0" : "/z") + std::to_string(i) + ",0,1";
  // Numbered: run_a 1, run_c 2, z01..z10 3..12.
  const std::string numbered = "12/1,2,3/3,0,1/4,0,1/5,0,1/6,0,1/7,0,1/2,1,1/8,0,1/9,0,1/10,0,1/11,0,1/12,0,1";
  // The numbered list is 77 characters, so 1,970 x's fill the comment to 2,060, which is 13 over
  // the limit.
  const std::string filler = " Note=" + std::string(2060 - 7 - numbered.size() - 6, 'x');  // 2,060 in all
  Outcome r = run("Name: A/2\nPrecursorMZ: 400\nComment: Sample=" + samples + filler + "\n" + kPeaks);
  // "2:12" reads as 2 kept of 12. Without the ten entries the comment is 2,013 characters with its
  // reference, so the filler need not be cut.
  EXPECT_EQ(comments(r.msp)[0], "Sample=2:12/1,2,3/2,1,1" + filler + " OverflowRec=1");
  EXPECT_EQ(r.overflow, "OverflowRec=1 Sample=10/3,0,1/4,0,1/5,0,1/6,0,1/7,0,1/8,0,1/9,0,1/10,0,1/11,0,1/12,0,1\n");

  // A long list of kept entries is split where the allowance ends.
  std::string many = "150";
  // All 150 entries have first count 1, so there are no zero entries to give up. The numbered list
  // takes 1,095 characters and the whole comment 2,315, so kept entries have to move as well.
  for (int i = 0; i < 150; ++i) many += "/s" + std::to_string(1000 + i) + ",1,2";
  const std::string rest = " Note=" + std::string(1200, 'y');
  r = run("Name: A/2\nPrecursorMZ: 400\nComment: Mods=0 Sample=" + many + rest + "\n" + kPeaks);
  const std::string c = comments(r.msp)[0];
  EXPECT_LE(c.size(), 2047u);
  EXPECT_EQ(c.rfind("Mods=0 Sample=", 0), 0u);
  // The original total of 150 stands after the colon and the list still starts with its first
  // entries; how many are kept is left open here.
  EXPECT_NE(c.find(":150/1,1,2/2,1,2/"), std::string::npos);
  EXPECT_NE(c.find(rest + " OverflowRec=1"), std::string::npos);
  EXPECT_EQ(r.overflow.rfind("OverflowRec=1 Sample=", 0), 0u);
  // Moving entries was enough, so no general cut of the comment took place.
  EXPECT_EQ(r.overflow.find("Comment:"), std::string::npos);
  // Kept and moved entries add up to the 150.
  const size_t colon = c.find(':', 14);
  // "Mods=0 Sample=" is 14 characters, and the kept count runs from there to the colon. In the
  // record "OverflowRec=1 Sample=" is 21, and its count runs to the first slash.
  const int kept = std::stoi(c.substr(14, colon - 14));
  const int moved = std::stoi(r.overflow.substr(21, r.overflow.find('/') - 21));
  EXPECT_EQ(kept + moved, 150);
  EXPECT_GT(moved, 0);
}

// The literal is split after \x01 because a directly following b would be read as another hex
// digit.
TEST(PeplibPreprocessor, LineEndsAndSpecialCharacters) {
  // CR LF stays; TABs in a comment become blanks, other control characters go.
  const std::string msp = "\xEF\xBB\xBFName: A/2\r\nPrecursorMZ: 400\r\nComment: Mods=0\tNote=a\x01" "b\r\n"
                          "Num peaks: 1\r\n100\t5\r\n\r\n";
  const Outcome r = run(msp);
  // The byte order mark stays in front, and the TAB in the peak line stays too: the replacement
  // touches comments and not peaks.
  EXPECT_EQ(r.msp, "\xEF\xBB\xBFName: A/2\r\nPrecursorMZ: 400\r\nComment: Mods=0 Note=ab\r\nNum peaks: 1\r\n100\t5\r\n\r\n");
  EXPECT_EQ(count_of(r.log, "WARNING: Removed/replaced special characters in 1 comments\n"), 1);
  // Old Mac text: CR alone ends the lines; the last spectrum gets a line end.
  const Outcome mac = run("Name: B/2\rPrecursorMZ: 500\r\rName: A/2\rPrecursorMZ: 400\r100 5");
  // The A spectrum moves to the front, so its last line needs an end or "Name: B/2" would run on
  // behind the peak. The end added is a CR, as in the rest of the text.
  EXPECT_EQ(mac.msp, "Name: A/2\rPrecursorMZ: 400\r100 5\rName: B/2\rPrecursorMZ: 500\r\r");
}

// With numbering alone, B at 500 stays first and A is kept although it has no precursor: dropping
// such spectra belongs to the sort.
TEST(PeplibPreprocessor, WithoutSortingTheOrderStays) {
  const std::string msp = "Name: B/2\nPrecursorMZ: 500\n" + kPeaks + "Name: A/2\nComment: Sample=x\n" + kPeaks;
  const Outcome r = run(msp, {"-S2N"});
  EXPECT_EQ(r.msp, "Name: B/2\nPrecursorMZ: 500\n" + kPeaks + "Name: A/2\nComment: Sample=1\n" + kPeaks);
  EXPECT_EQ(r.references, "1:x\n");
}

TEST(PeplibPreprocessor, NothingToDoAndFailures) {
  // A homolog count given by itself asks for no work, so the run ends with result 0 after one log
  // line.
  Outcome r = run("Name: A/2\n", {"-NHOM", "3"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.log, "Nothing to do. Terminating.\n");

  TempDir dir;
  // Sorting is the sole option, and the three paths that vary are the ones made to fail. The log
  // path is the same in all calls, so it is read once at the end.
  auto call = [&](const std::string& input, const std::string& output, const std::string& overflow) {
    return shorten_peplib_msp({"x", "-SORT", input, output, dir.file("refs.txt"), overflow, dir.file("log.txt")},
                              nullptr);
  };
  write_file(dir.file("in.msp"), "Name: A/2\nPrecursorMZ: 400\n\n");
  EXPECT_EQ(call(dir.file("missing.msp"), dir.file("out.msp"), dir.file("o.txt")), kPeplibMspFailed);
  // An output that cannot be created gives the same result as a missing input; an overflow file
  // that cannot be created has a code of its own.
  EXPECT_EQ(call(dir.file("in.msp"), dir.file("no/such/out.msp"), dir.file("o.txt")), kPeplibMspFailed);
  EXPECT_EQ(call(dir.file("in.msp"), dir.file("out.msp"), dir.file("no/such/o.txt")), kPeplibTextFileFailed);
  EXPECT_EQ(call(dir.file("in.msp"), dir.file("out.msp"), dir.file("o.txt")), kPeplibDone);
  EXPECT_EQ(read_file(dir.file("out.msp")), "Name: A/2\nPrecursorMZ: 400\n\n");
  EXPECT_GE(count_of(read_file(dir.file("log.txt")), "Terminating.\n"), 3);
}

TEST(PeplibPreprocessor, CancelStopsTheRun) {
  // The cancel flag is looked at every 100 comments.
  std::string msp;
  for (int i = 0; i < 150; ++i) msp += "Name: A/2\nPrecursorMZ: " + std::to_string(400 + i) + "\nComment: Mods=0\n" + kPeaks;
  // The flag is a global, so it is cleared right after the run and before the checks; left set, it
  // would stop later runs in this process. It is set before the start, and 150 comments are enough
  // to reach a check.
  g_bCancelRequested = 1;
  const Outcome r = run(msp);
  g_bCancelRequested = 0;
  EXPECT_EQ(r.rc, kPeplibStopped);
  EXPECT_EQ(count_of(r.log, "MSP file reading was interrupted by the user.\n"), 1);
  EXPECT_EQ(count_of(r.log, "Sorting"), 0);
}

// The movable figure is the number of characters gained by moving the entries whose first count is
// 0: "/2,0,3" gives 6 and "(2,0,3)" gives 7. Lists without counts have nothing movable, and a name
// not in the table, such as gamma, stays as text.
TEST(PeplibComment, SampleLists) {
  SourceTable table = {{"alpha", "1"}, {"beta", "2"}};
  struct Case {
    const char* value;
    bool quoted;
    const char* numbered;
    int movable;
  } cases[] = {
      {"2/alpha,1,2/beta,0,3", false, "2/1,1,2/2,0,3", 6},
      {"2(alpha,1,2)(Beta,0,3)", false, "2(1,1,2)(2,0,3)", 7},
      {"1:2/alpha,1,2/beta,0,3", false, "1:2/1,1,2/2,0,3", 6},
      {"alpha/beta,gamma", false, "1/2,gamma", 0},
      {"\"Alpha\"", true, "1", 0},
      {"\"alpha/beta\"", true, "\"1/2\"", 0},
      {"2/a,b,1,2/c,x,y", false, "2/a,b,1,2/c,x,y", 0},  // not a counted list: plain names, none known
  };
  for (const Case& c : cases) {
    std::string value = c.value;
    // The function gets the value without its quotes and learns of them through the flag, so that
    // it can put them back where they are still needed.
    if (c.quoted) value = value.substr(1, value.size() - 2);
    std::string out;
    // Starts at -1 so that a 0 in the checks has to come from the call.
    int movable = -1;
    ASSERT_TRUE(number_sources(value, c.quoted, table, true, &out, &movable)) << c.value;
    EXPECT_EQ(out, c.numbered) << c.value;
    EXPECT_EQ(movable, c.movable) << c.value;
  }
  std::string kept, moved;
  // The allowance of 1000 is ample, yet the entry with first count 0 moves: zero entries go first,
  // whatever the room.
  EXPECT_EQ(split_sample_list(parse_sample_list("3/1,1,2/2,0,3/3,4,4"), 1000, &kept, &moved), 1);
  EXPECT_EQ(kept, "2:3/1,1,2/3,4,4");
  EXPECT_EQ(moved, "1/2,0,3");
  // "2:3(1,1,2)(2,5,3)" is exactly 17 characters, so the allowance includes the count prefix; the
  // third entry would make 24.
  EXPECT_EQ(split_sample_list(parse_sample_list("3(1,1,2)(2,5,3)(3,4,4)"), 17, &kept, &moved), 1);
  EXPECT_EQ(kept, "2:3(1,1,2)(2,5,3)");
  EXPECT_EQ(moved, "1(3,4,4)");
  // A list without counts cannot be split and gives 0.
  EXPECT_EQ(split_sample_list(parse_sample_list("a/b"), 0, &kept, &moved), 0);
}

// The blank that starts the key keeps XSample from matching, yet the key is also found at the very
// start of a comment, and in any case. An empty value is found as an empty range, unlike a missing
// key.
TEST(PeplibComment, FindItem) {
  struct Case {
    const char* comment;
    const char* key;
    const char* value;  // null: not found
  } cases[] = {{"Sample=x Mods=0", " Sample=", "x"},      {"Mods=0 sample= \"a b\" c", " Sample=", "\"a b\""},
               {"Mods=0 XSample=x", " Sample=", nullptr}, {"Mods=0 Sample=\"open", " Sample=", "\"open"},
               {"Mods=0 Hom=", " Hom=", ""}};
  for (const Case& c : cases) {
    MspItem item;
    const bool found = find_msp_item(c.comment, c.key, &item);
    EXPECT_EQ(found, c.value != nullptr) << c.comment;
    if (found) {
      // end lies one past the value. A quoted value includes both quotes, and one that is never
      // closed runs to the end of the comment.
      EXPECT_EQ(std::string(c.comment).substr(item.value, item.end - item.value), c.value) << c.comment;
    }
  }
}

}  // namespace
