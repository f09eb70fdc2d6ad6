/*
 * Tests the input and output spectrum records: resetting them, handing their heap blocks from one
 * to the other, and editing the text they carry. Small helpers build blocks in the layout the
 * records use, and the holders release whatever a record still owns when a test ends. Allocation
 * failures are brought about by a counter that must be switched off again before other code
 * allocates. The text tests run tables of input and expected result through functions that edit a
 * buffer in place, so each row starts from a fresh copy.
 */
#include "core/spectrum_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/messages.h"
#include "core/string_utils.h"

namespace {

// The records are tens of kilobytes: tests keep them on the heap.
struct Records {
  InputSpectrumHolder input;
  OutputSpectrumHolder output;
  // Plain pointers into the holders, which keep ownership. Members are initialised in the order of
  // declaration, so the holders must stay above them.
  InputSpectrum* in = input.get();
  OutputSpectrum* out = output.get();
};

// Lays out both strings with their terminators and one more zero that ends the list: "a" and "b"
// give 5 bytes, counted in nSize, with nCount 2. The block comes from malloc and belongs to the
// record the blob is assigned to.
TextBlob make_blob(const char* a, const char* b) {
  const size_t la = std::strlen(a) + 1, lb = std::strlen(b) + 1;
  TextBlob blob;
  blob.nSize = static_cast<int32_t>(la + lb + 1);
  blob.pData = static_cast<char*>(std::malloc(static_cast<size_t>(blob.nSize)));
  std::memcpy(blob.pData, a, la);
  std::memcpy(blob.pData + la, b, lb);
  blob.pData[la + lb] = '\0';
  blob.nCount = 2;
  return blob;
}

// Joins the lines, each with its terminator, and closes with an extra zero. nLength counts all of
// it: "41.0\t100" has 8 characters and gives 10.
AccuratePeakText* make_acc(std::initializer_list<const char*> lines) {
  std::string bytes;
  for (const char* l : lines) {
    bytes += l;
    bytes += '\0';
  }
  bytes += '\0';
  AccuratePeakText* acc = accurate_peak_text_alloc(static_cast<int32_t>(bytes.size()));
  acc->nLength = static_cast<int32_t>(bytes.size());
  std::memcpy(acc->achText, bytes.data(), bytes.size());
  return acc;
}

// Looks at the whole buffer, so it also finds old text left behind a terminator, which a string
// comparison would miss.
bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(SpectrumRecords, ResetsLeaveOnlyTheUnsetMarkers) {
  Records r;
  InputSpectrum& in = *r.in;
  in.ident = 5;
  std::strcpy(in.szNames, "x");
  // The record's own address serves as a non-null value that is easy to recognise. The first reset
  // must keep it and the second must clear it.
  in.pTagDesc = &in;
  in.ridata = make_blob("a", "b");
  in.pAccPeaks = make_acc({"41.0\t100"});
  reset_input_spectrum_keep_tag(&in);
  EXPECT_EQ(in.pTagDesc, &in);
  EXPECT_EQ(in.ridata.pData, nullptr);
  EXPECT_EQ(in.pAccPeaks, nullptr);
  reset_input_spectrum(&in);
  EXPECT_EQ(in.pTagDesc, nullptr);
  EXPECT_EQ(in.bInstrument, 32);
  // -300 marks a BP or MP value as not set, while an RI that is not set is 0.
  EXPECT_EQ(in.ri.dBP, -300.0);
  EXPECT_EQ(in.ri.dMP, -300.0);
  EXPECT_EQ(in.ri.dRI, 0.0);
  EXPECT_EQ(in.specExtra.peptide_sequence_limit, 256);
  EXPECT_EQ(in.specExtra.peptide_mods_limit, 256);
  EXPECT_EQ(in.ident, 0u);
  EXPECT_TRUE(all_zero(in.szNames, sizeof in.szNames));

  OutputSpectrum& out = *r.out;
  out.statusLines = make_blob("m", "z");
  out.nPeaks = 1;
  // One slot more than nPeaks, matching the count + 1 slots that a copied record has.
  out.puMz = static_cast<uint32_t*>(std::calloc(2, 4));
  out.puAbund = static_cast<uint32_t*>(std::calloc(2, 4));
  reset_output_spectrum(&out);
  EXPECT_EQ(out.bInstrument, 32);
  EXPECT_EQ(out.ri.dBP, -300.0);
  EXPECT_EQ(out.specExtra.peptide_mods_limit, 256);
  EXPECT_EQ(out.puMz, nullptr);
  EXPECT_EQ(out.nPeaks, 0u);
  EXPECT_TRUE(all_zero(&out.pepData, sizeof out.pepData));
}

// A holder starts from a reset record and releases what the record owns;
// a move hands the record over without freeing it twice (the sanitizer
// build reports a leak or a double free).
TEST(SpectrumRecords, HolderOwnsTheRecordAndItsBlocks) {
  InputSpectrumHolder first;
  EXPECT_EQ(first->bInstrument, 32);
  EXPECT_EQ(first->ri.dBP, -300.0);
  first->ridata = make_blob("a", "b");
  first->pAccPeaks = make_acc({"41.0\t100"});
  InputSpectrum* record = first.get();
  InputSpectrumHolder second(std::move(first));
  EXPECT_EQ(second.get(), record);
  // The source holder is empty after the move, so the record is released once, by second.
  EXPECT_EQ(first.get(), nullptr);

  OutputSpectrumHolder out;
  out->statusLines = make_blob("m", "z");
  // After a reset the holder still has a usable record, with its blocks gone and the markers back
  // in place.
  out.reset();
  EXPECT_EQ(out->statusLines.pData, nullptr);
  EXPECT_EQ(out->bInstrument, 32);
  OutputSpectrumHolder other;
  other->ridata = make_blob("r", "i");
  other = std::move(out);  // the record other held is released here
  EXPECT_EQ(other->bInstrument, 32);
}

TEST(SpectrumRecords, CopyMovesOrDuplicatesTheBlobs) {
  Records r;
  InputSpectrum& in = *r.in;
  OutputSpectrum& out = *r.out;
  std::strcpy(in.szNames, "Caffeine $$ Guaranine");
  std::strcpy(in.formula, "C8H10N4O2");
  std::strcpy(in.v.n1.comment, "comment");
  in.casno = 58082;
  in.mw = 194;
  in.ident = 12;
  in.nPeaks = 2;
  in.anMz[0] = 109;
  in.anMz[1] = 194;
  in.anAbund[0] = 500;
  in.anAbund[1] = 999;
  in.statusLines = make_blob("194.08\t999", "109.05\t500");
  in.ridata = make_blob("RI 1", "RI 2");

  // Move: the output takes the blocks, the input's pointers become null.
  char* mz_block = in.statusLines.pData;
  // The last argument decides what happens to the blocks: 0 moves them, 1 duplicates them. The
  // address was taken beforehand because the move sets the input's pointer to null.
  copy_spectrum_record(&out, &in, nullptr, 1, 0, "", 1, 0);
  EXPECT_STREQ(out.szNames, "Caffeine $$ Guaranine");
  EXPECT_STREQ(out.szComment, "comment");
  EXPECT_EQ(out.nCas, 58082u);
  EXPECT_EQ(out.nId, 12u);
  EXPECT_EQ(out.statusLines.pData, mz_block);
  EXPECT_EQ(in.statusLines.pData, nullptr);
  EXPECT_EQ(in.statusLines.nSize, 0);
  EXPECT_EQ(in.ridata.pData, nullptr);
  EXPECT_EQ(out.ridata.nCount, 2);
  EXPECT_EQ(out.nPeaks, 0u);  // peaks only with duplicate
  reset_input_spectrum(&in);  // still resets cleanly

  // Duplicate: both records own separate copies, and the peaks are stored.
  reset_output_spectrum(&out);
  in.statusLines = make_blob("194.08\t999", "109.05\t500");
  in.nPeaks = 2;
  in.anMz[0] = 109;
  in.anAbund[0] = 500;
  in.pAccPeaks = make_acc({"109.05\t500", "194.08\t999"});
  // With both fields filled, the contributor text becomes the output's comment, whereas the first
  // copy had no contributor and took the comment.
  std::strcpy(in.v.n1.contributor, "contributor first");
  std::strcpy(in.v.n1.comment, "comment");
  copy_spectrum_record(&out, &in, nullptr, 1, 0, "", 0, 1);
  ASSERT_NE(out.statusLines.pData, nullptr);
  EXPECT_NE(out.statusLines.pData, in.statusLines.pData);
  EXPECT_EQ(std::memcmp(out.statusLines.pData, in.statusLines.pData, static_cast<size_t>(in.statusLines.nSize)), 0);
  EXPECT_STREQ(out.szComment, "contributor first");
  EXPECT_EQ(out.nPeaks, 2u);
  EXPECT_EQ(out.puMz[0], 109u);
  EXPECT_EQ(out.puAbund[0], 500u);
  EXPECT_EQ(out.puMz[2], 0u);  // count + 1 slots
  ASSERT_NE(out.pAccPeaks, nullptr);
  EXPECT_NE(out.pAccPeaks, in.pAccPeaks);
  EXPECT_EQ(out.nAccTexts, 2);
  // Offset of the terminator of the last text: 10 characters, one terminator and 10 more
  // characters give 21. The zero that ends the list lies behind it.
  EXPECT_EQ(out.nAccLastNul, static_cast<int32_t>(std::strlen("109.05\t500") + 1 + std::strlen("194.08\t999")));
}

TEST(SpectrumRecords, MoveAddsEvalLibToTheComment) {
  Records r;
  InputSpectrum& in = *r.in;
  OutputSpectrum& out = *r.out;
  std::strcpy(in.v.n1.comment, "c");
  copy_spectrum_record(&out, &in, nullptr, 1, 7, "/data/libs/My Lib/", 0, 0);
  // The last folder of the path names the library. It is quoted because it contains a blank, and
  // the number passed before the path becomes the EvalLibID.
  EXPECT_STREQ(out.szComment, "c EvalLib=\"My Lib\" EvalLibID=7");
}

TEST(SpectrumRecords, BlobThatCannotBeDuplicatedLeavesAnEmptyBlob) {
  char tmpl[] = "/tmp/morvadel_rec_log_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // Just the unique name is needed; the log opens the file by name later.
  close(fd);
  const int old_level = g_nLogLevel;
  g_nLogLevel = 1;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", tmpl);

  Records r;
  InputSpectrum& in = *r.in;
  OutputSpectrum& out = *r.out;
  in.statusLines = make_blob("194.08\t999", "109.05\t500");
  // The number says how many allocations still succeed before one fails, so 0 makes the first one
  // fail. -1 switches this off and has to follow directly, or later allocations would fail too.
  alloc_fail_after_for_test(0);
  copy_spectrum_record(&out, &in, nullptr, 1, 0, "", 0, 1);
  alloc_fail_after_for_test(-1);
  EXPECT_EQ(out.statusLines.pData, nullptr);
  EXPECT_EQ(out.statusLines.nSize, 0);
  EXPECT_EQ(out.statusLines.nCount, 0);
  EXPECT_NE(in.statusLines.pData, nullptr);  // the input keeps its own

  // Closed before reading, so that the error text is in the file. The level and name are put back
  // below because they are global.
  close_log_file();
  std::ifstream log(tmpl);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Insufficient memory"), std::string::npos) << text.str();
  g_nLogLevel = old_level;
  g_szLogFile[0] = '\0';
  std::remove(tmpl);
}

TEST(SpectrumRecords, SetOutputPeaksLimitsAndFailures) {
  Records r;
  OutputSpectrum& out = *r.out;
  int32_t mz[3] = {41, 43, 57};
  int32_t ab[3] = {100, 999, 5};
  set_output_peaks(&out, nullptr, 3, mz, ab);
  EXPECT_EQ(out.nPeaks, 3u);
  // The arrays hold just 3 values, so a count of 2001 has to be refused before they are read. The
  // peaks from the call before stay.
  set_output_peaks(&out, nullptr, 2001, mz, ab);  // too many: peaks left as they are
  EXPECT_EQ(out.nPeaks, 3u);
  // The first allocation succeeds and the second fails. The half-built result is given up: both
  // pointers are null and the count is 0, so no m/z array is left without its abundances.
  alloc_fail_after_for_test(1);  // the abundance array fails
  set_output_peaks(&out, nullptr, 2, mz, ab);
  EXPECT_EQ(out.nPeaks, 0u);
  EXPECT_EQ(out.puMz, nullptr);
  EXPECT_EQ(out.puAbund, nullptr);
}

// With keep 0 the main name stays alone, without its trailing blanks. With 1 plain synonyms stay
// and the one starting with "$:" goes. With -1 the names are left as they are.
TEST(SpectrumRecords, FillOutputKeepsSynonymsAndBoundsTheComment) {
  Records r;
  OutputSpectrum& out = *r.out;
  struct Case {
    int keep;
    const char* names;
  };
  const Case cases[] = {{0, "Main"}, {1, "Main  $$ Syn one"}, {-1, "Main  $$ Syn one $$ $:00in-source"}};
  for (const auto& c : cases) {
    // The call shortens the names in place, so they are written again for each case.
    std::strcpy(out.szNames, "Main  $$ Syn one $$ $:00in-source");
    fill_output_peaks_and_names(&out, 0, nullptr, nullptr, nullptr, 9, c.keep, nullptr, 0, nullptr);
    EXPECT_STREQ(out.szNames, c.names) << c.keep;
    EXPECT_EQ(out.nId, 9u);
  }
  // The source is not terminated within its length: the copy stops at its end.
  char source[8] = {'x', 'a', 'b', 'c', 'Q', 'Q', 'Q', 'Q'};
  // The source is given by its start, its length and the place where the comment begins. Length 4
  // and start + 1 leave the three characters "abc"; start + 4 is the end and gives an empty
  // comment.
  fill_output_peaks_and_names(&out, 0, nullptr, nullptr, nullptr, 9, -1, source, 4, source + 1);
  EXPECT_STREQ(out.szComment, "abc");
  fill_output_peaks_and_names(&out, 0, nullptr, nullptr, nullptr, 9, -1, source, 4, source + 4);
  EXPECT_STREQ(out.szComment, "");
  // A long source is capped at 2047 characters.
  std::string big(5000, 'c');
  fill_output_peaks_and_names(&out, 0, nullptr, nullptr, nullptr, 9, -1, big.data(), 5000, big.data());
  EXPECT_EQ(std::strlen(out.szComment), 2047u);
}

// A result of 0 means the entry was appended, with a blank in front if the comment had text. 1
// means the comment was left unchanged, for instance because it already names a library or because
// the folder has no separator to find its last part by.
TEST(SpectrumRecords, AddEvalLibToComment) {
  struct Case {
    const char* comment;
    const char* folder;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"", "C:\\libs\\My Lib\\", 0, "EvalLib=\"My Lib\" EvalLibID=7"},
      {"abc", "/libs/mainlib", 0, "abc EvalLib=mainlib EvalLibID=7"},
      {"x EvalLib=old", "/libs/mainlib", 1, "x EvalLib=old"},
      {"EvalLib=old", "/libs/mainlib", 1, "EvalLib=old"},
      {"x cpdEvalLib=old", "/libs/mainlib", 1, "x cpdEvalLib=old"},
      {"x myEvalLib=old EvalLib=a", "/libs/m", 0, "x myEvalLib=old EvalLib=a EvalLib=m EvalLibID=7"},
      {"abc", "mainlib", 1, "abc"},  // no separator before the name
  };
  for (const auto& c : cases) {
    char comment[kCommentSize] = {};
    std::strcpy(comment, c.comment);
    EXPECT_EQ(add_evallib_to_comment(7, comment, c.folder), c.result) << c.comment;
    EXPECT_STREQ(comment, c.after);
  }
  char full[kCommentSize];
  std::memset(full, 'a', sizeof full);
  // The addition " EvalLib=mainlib EvalLibID=7" has 28 characters, and 2020 + 28 is 2048, one more
  // than the 2047 a comment can hold. It is refused whole rather than cut.
  full[2020] = '\0';
  EXPECT_EQ(add_evallib_to_comment(7, full, "/libs/mainlib"), 1);  // would reach 2048
  EXPECT_EQ(std::strlen(full), 2020u);
}

// A field is taken out of the text when a number follows its tag, and its value goes to the block.
// The blanks around it are closed up to one, and a lone bar after the number goes too, so "a |MP:5
// | b" becomes "a b". Without a number the text stays as it is.
TEST(SpectrumRecords, ExtractRiBpMp) {
  struct Case {
    const char* text;
    const char* after;
    double ri, bp, mp;
  };
  const Case cases[] = {
      {"abc |BP:101.5 |MP:12 def", "abc def", 0.0, 101.5, 12.0},
      {"|RI:1234", "", 1234.0, -300.0, -300.0},
      {"start |RI:99.5", "start", 99.5, -300.0, -300.0},
      {"a |MP:5 | b", "a b", 0.0, -300.0, 5.0},
      {"|RI:x no number", "|RI:x no number", 0.0, -300.0, -300.0},
      {"x |BP:1 y |RI:2 z", "x y z", 2.0, 1.0, -300.0},
  };
  for (const auto& c : cases) {
    char text[128];
    std::strcpy(text, c.text);
    RiBpMpBlock b;
    // Fields the text does not mention keep the reset values, which is why the table expects 0 for
    // RI and -300 for BP and MP.
    reset_ri_bp_mp(&b);
    extract_ri_bp_mp(text, &b);
    EXPECT_STREQ(text, c.after) << c.text;
    EXPECT_EQ(b.dRI, c.ri) << c.text;
    EXPECT_EQ(b.dBP, c.bp) << c.text;
    EXPECT_EQ(b.dMP, c.mp) << c.text;
  }
}

// A value is taken from the source where the target has none, so the target's MP of 5 wins over 7.
TEST(SpectrumRecords, MergeRiBpMp) {
  RiBpMpBlock target, source;
  reset_ri_bp_mp(&target);
  reset_ri_bp_mp(&source);
  source.dRI = 1500;
  source.dBP = 80;
  target.dMP = 5;
  source.dMP = 7;
  merge_ri_bp_mp(&target, &source);
  EXPECT_EQ(target.dRI, 1500);
  EXPECT_EQ(target.dBP, 80);
  EXPECT_EQ(target.dMP, 5);  // already set

  // For BP and MP a 0 also counts as not set. The merge turns it into -300 in both blocks, so the
  // source is changed as well.
  RiBpMpBlock a{0, 0, 0, 0}, b{0, 0, 0, 0};
  merge_ri_bp_mp(&a, &b);
  EXPECT_EQ(a.dBP, -300);
  EXPECT_EQ(a.dMP, -300);
  EXPECT_EQ(b.dBP, -300);
  EXPECT_EQ(b.dMP, -300);
}

// Tabs are replaced in the synonym tagged "$:32" and nowhere else, so those in the main name and
// under "$:04" stay. The result is the number of tabs replaced.
TEST(SpectrumRecords, ExpandTabsInTag32Synonym) {
  auto names = std::make_unique<char[]>(kNamesSize);
  std::strcpy(names.get(), "Main\tx $$ $:32a\tb\tc $$ $:04\t1");
  EXPECT_EQ(expand_tabs_in_tag32_synonym(names.get()), 2);
  EXPECT_STREQ(names.get(), "Main\tx $$ $:32a | b | c $$ $:04\t1");
  std::strcpy(names.get(), "Main");
  EXPECT_EQ(expand_tabs_in_tag32_synonym(names.get()), 0);
  // Near the end of the names buffer the expansion stops with -1.
  std::memset(names.get(), 'n', 65520);
  // Each replacement turns one character into three. From 65,533 the first gives 65,535, and a
  // second would need 65,537, so the function stops there and reports -1 with the text still
  // terminated.
  std::strcpy(names.get() + 65520, " $$ $:32\t\t\t\t\t");  // 65,533 characters
  EXPECT_EQ(expand_tabs_in_tag32_synonym(names.get()), -1);
  EXPECT_EQ(std::strlen(names.get()), 65535u);  // the first replacement stays
  EXPECT_EQ(std::strncmp(names.get() + 65528, " | ", 3), 0);
}

}  // namespace
