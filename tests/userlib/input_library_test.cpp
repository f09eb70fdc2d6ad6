// Reading a user library as an input: records of every shape the store can
// hold, damaged ones included, the record limits, the side records and the
// accurate-peak text.
#include "userlib/input_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/process_globals.h"
#include "core/string_utils.h"
#include "core/spectrum_records.h"
#include "tests/test_support.h"
#include "tests/userlib/userlib_fixture.h"
#include "userlib/library_record.h"

using testing_support::LogCapture;
using namespace userlib;

namespace {

// A record: header, names, formula, the packed peaks, comment and trailer
// bytes as given.
std::string make_record(uint32_t id, const std::string& names, const std::string& formula,
                        const std::vector<uint32_t>& mz, const std::vector<uint32_t>& abund, const std::string& comment,
                        const std::string& trailer = "") {
  uint8_t head[kRecordHeaderSize];
  put_record_header(head, id, true, 64175, 7, 46);
  std::string r(reinterpret_cast<char*>(head), sizeof head);
  r += names + '\0' + formula + '\0';
  const int count = static_cast<int>(mz.size());
  r.push_back(static_cast<char>(count & 0xFF));
  r.push_back(static_cast<char>(count >> 8));
  std::vector<uint8_t> packed(8000);
  const int n = pack_peaks(count, mz.data(), abund.data(), packed.data(), static_cast<int>(packed.size()));
  r.append(reinterpret_cast<char*>(packed.data()), static_cast<size_t>(n));
  r += comment + '\0' + trailer;
  return r;
}

// A record of two peaks with a precursor code (trailer item 1).
std::string precursor_record(uint32_t id, const std::string& names, int32_t code) {
  RecordTrailer t{};
  t.present = 1u << kTrailerPrecursorCode;
  t.precursor_code = code;
  uint8_t trailer[kTrailerMaxSize];
  const int tn = encode_trailer_items(t, trailer);
  return make_record(id, names, "", {100, 101}, {666, 999}, "",
                     std::string(reinterpret_cast<char*>(trailer), static_cast<size_t>(tn)));
}

struct Side {
  int data_file, index_file;
  uint32_t id;
  std::string bytes;
  int entry = 0;  // status entries: the entry number
};

class InputLibraryTest : public UserLibTest {
 protected:
  void TearDown() override {
    close_input_library(&lib_);
    set_input_record_limit(nullptr);
    UserLibTest::TearDown();
  }
  // Writes USER.DBU/USER.INU (and the side pairs) of the folder and opens it
  // as an input.
  void write_library(const std::vector<std::string>& records, const std::vector<Side>& sides = {}) {
    const std::string base = folder() + "/";
    ASSERT_EQ(ctree_create_data_file(kFileUserDbu, (base + "USER.DBU").c_str(), 18, 0, 6), 0);
    ASSERT_EQ(ctree_create_index_file(kFileUserInu, (base + "USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
    for (const std::string& r : records) {
      const int32_t pos = ctree_new_var_record(kFileUserDbu, static_cast<int32_t>(r.size()));
      ASSERT_GT(pos, 0);
      ASSERT_EQ(ctree_write_var_record(kFileUserDbu, pos, r.data(), static_cast<int32_t>(r.size())), 0);
      const uint32_t id = static_cast<uint8_t>(r[0]) | (static_cast<uint8_t>(r[1]) << 8);
      ASSERT_EQ(ctree_add_key(kFileUserInu, id_key(id).data(), 4, pos, 0), 0);
    }
    const struct {
      int data, index;
      const char *dname, *iname;
      int key;
    } pairs[] = {{kFileMztxtDbu, kFileMztxtInu, "mztxt.dbu", "mztxt.inu", 4},
                 {kFileRidataDbu, kFileRidataInu, "ridata.dbu", "ridata.inu", 4},
                 {kFileEvalinfoDbu, kFileEvalinfoInu, "evalinfo.dbu", "evalinfo.inu", 6}};
    for (const auto& p : pairs) {
      bool any = false;
      for (const Side& s : sides) any = any || s.data_file == p.data;
      if (!any) continue;
      ASSERT_EQ(ctree_create_data_file(p.data, (base + p.dname).c_str(), 4, 0, 6), 0);
      ASSERT_EQ(ctree_create_index_file(p.index, (base + p.iname).c_str(), p.key, 0, 0, 0, 0, 0), 0);
      for (const Side& s : sides) {
        if (s.data_file != p.data) continue;
        const int32_t pos = ctree_new_var_record(p.data, static_cast<int32_t>(s.bytes.size()));
        ASSERT_EQ(ctree_write_var_record(p.data, pos, s.bytes.data(), static_cast<int32_t>(s.bytes.size())), 0);
        std::vector<uint8_t> key = id_key(s.id);
        if (p.key == 6) key.insert(key.end(), {0, static_cast<uint8_t>(s.entry)});
        ASSERT_EQ(ctree_add_key(p.index, key.data(), static_cast<int>(key.size()), pos, 0), 0);
      }
      ctree_close_file(p.data, 0);
      ctree_close_file(p.index, 0);
    }
    ctree_close_file(kFileUserDbu, 0);
    ctree_close_file(kFileUserInu, 0);
    ASSERT_EQ(open_input_library(folder(), InputLibraryOptions{}, &lib_), 1);
  }
  // Reads the spectrum of the n-th key (from 1).
  int read(int n, uint32_t w0 = 0, uint32_t w1 = 0) {
    uint8_t key[8] = {};
    int32_t pos = 0;
    lib_.walk_started = false;
    for (int i = 0; i < n; ++i) pos = next_input_key(lib_, key, kKeyNext);
    reset_input_spectrum(in_.get());
    int32_t structure = 0;
    if (!lib_.ridata_open) w1 |= kW1IgnoreRiData;
    if (!lib_.status_open) w1 |= kW1IgnoreStatus;
    return read_user_lib_spectrum(lib_, pos, in_.get(), option_words(w0, w1), &structure, -1);
  }
  InputLibrary lib_;
  InputSpectrumHolder in_;
};

}  // namespace

TEST_F(InputLibraryTest, ARecordReadsBackItsFields) {
  RecordTrailer t{};
  t.present = 1u << kTrailerPrecursorCode | 1u << kTrailerInstrument;
  t.precursor_code = 4615;
  t.instrument = 2;
  uint8_t trailer[kTrailerMaxSize];
  const int tn = encode_trailer_items(t, trailer);
  write_library({make_record(17, "Ethanol $$ $:00MS2 $$ ethyl alcohol", "C2H6O", {31, 45, 46}, {999, 500, 250},
                             "a comment", std::string(reinterpret_cast<char*>(trailer), static_cast<size_t>(tn)))});
  ASSERT_EQ(read(1, kW0IncludeSynonyms), 0);
  const InputSpectrum& in = *in_;
  EXPECT_EQ(in.ident, 17u);
  EXPECT_EQ(in.casno, 64175u);
  EXPECT_EQ(in.specno, 7u);
  EXPECT_EQ(in.mw, 46u);
  EXPECT_STREQ(in.formula, "C2H6O");
  EXPECT_EQ(std::string(in.szNames).substr(0, 7), "Ethanol");
  EXPECT_NE(std::strstr(in.szNames, "ethyl alcohol"), nullptr);
  EXPECT_NE(std::strstr(in.szNames, "$:0446.15"), nullptr) << in.szNames;  // the precursor written back
  ASSERT_EQ(in.nPeaks, 3u);
  EXPECT_EQ(in.anMz[2], 46);
  EXPECT_EQ(in.anAbund[1], 500);
  EXPECT_STREQ(in.v.n1.comment, "a comment");
  EXPECT_EQ(in.nPrecMz100, 4615);
  EXPECT_EQ(in.bInstrument, 2);
}

// Damaged records: a clear line naming the record, never a read past it.
TEST_F(InputLibraryTest, DamagedRecordsAreRefusedWithTheirReason) {
  const std::string good = make_record(1, "A", "CH4", {16}, {999}, "");
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"header only", good.substr(0, 18), "names not terminated"},
      {"names without NUL", good.substr(0, 19), "names not terminated"},
      {"formula without NUL", good.substr(0, 21), "formula not terminated"},
      {"no peak count", good.substr(0, 25), "peak count missing"},
      {"bad link number", make_record(2, "A", "", {}, {}, "").replace(20, 0, std::string("@9x\0", 4)),
       "bad structure link block"},
  };
  for (Case& c : cases) c.bytes[0] = 2;
  std::vector<std::string> records;
  for (const Case& c : cases) {
    records.clear();
    records.push_back(c.bytes);
    close_input_library(&lib_);
    for (const char* f : {"/USER.DBU", "/USER.INU"}) std::remove((folder() + f).c_str());
    write_library(records);
    LogCapture log;
    EXPECT_EQ(read(1), kInputRecordUnpackFailed) << c.what;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << ": " << log.text();
    EXPECT_NE(log.text().find("ID=2"), std::string::npos) << log.text();
  }
}

// Peaks that run past the record, or a unit run longer than the count, are
// repaired by lowering the count until the comment fits; abundances then
// stay at most 999.
TEST_F(InputLibraryTest, PeaksPastTheRecordLowerTheCount) {
  std::string r = make_record(3, "B", "", {40, 41, 42}, {100, 200, 300}, "");
  // Count 3, then a run byte of 52 unit steps in place of the differences.
  const size_t peaks_at = 18 + 2 + 1 + 2;
  r[peaks_at + 1] = static_cast<char>(0xCD);
  write_library({r});
  LogCapture log;
  ASSERT_EQ(read(1), 0);
  EXPECT_LT(in_->nPeaks, 3u);
  // One report however many rounds it took, and the count it ended with.
  EXPECT_EQ(testing_support::count_of(log.text(), "Negative comment len="), 1) << log.text();
  EXPECT_NE(log.text().find("NumPeaks lowered from 3 to " + std::to_string(in_->nPeaks)), std::string::npos)
      << log.text();
  for (uint32_t i = 0; i < in_->nPeaks; ++i) EXPECT_LE(in_->anAbund[i], 999);
}

TEST_F(InputLibraryTest, FormulaKeepsAtMost127Characters) {
  write_library({make_record(4, "C", std::string(300, 'C'), {12}, {999}, "")});
  ASSERT_EQ(read(1), 0);
  EXPECT_EQ(std::strlen(in_->formula), 127u);
}

TEST_F(InputLibraryTest, RecordLengthLimits) {
  // A record of 1.5 times the limit is read with one warning; one of twice
  // the limit is refused.
  g_nMaxRecLen = 200;
  const std::string comment(270, 'x');
  write_library({make_record(5, "D", "", {12}, {999}, comment),
                 make_record(6, "E", "", {12}, {999}, std::string(400, 'y'))});
  {
    LogCapture log;
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(testing_support::count_of(log.text(),
                                        "SEVERE WARNING: Input lib record len=297 is greater than max len expected=200. "
                                        "Spectrum id=5"),
              1)
        << log.text();
  }
  {
    LogCapture log;
    EXPECT_EQ(read(2), kInputRecordLengthBad);
    EXPECT_NE(log.text().find("ERROR: Input lib record len too long: 427"), std::string::npos) << log.text();
  }
}

TEST(InputRecordLimits, OptionsAreCappedSoThatBuffersCannotOverflow) {
  struct Case {
    const char* option;
    int* target;
    int expected;
  } cases[] = {
      {"MAXRECLEN=5200", &g_nMaxRecLen, 5200},      {"MAXRECLEN=9000", &g_nMaxRecLen, 9000},
      {"MAXRECLEN=20001", &g_nMaxRecLen, 5200},     {"MAXRECLEN=2147483647", &g_nMaxRecLen, 5200},
      {"MAXSYNLEN=100", &g_nMaxSynonLen, 4600},     {"MAXSYNLEN=65532", &g_nMaxSynonLen, 65532},
      {"MAXSYNLEN=65533", &g_nMaxSynonLen, 4600},   {"MAXMW=5000", &g_nMaxMw, 5000},
  };
  for (const Case& c : cases) {
    set_input_record_limit(nullptr);
    EXPECT_EQ(set_input_record_limit(c.option), 1);
    EXPECT_EQ(*c.target, c.expected) << c.option;
  }
  set_input_record_limit(nullptr);
}

TEST_F(InputLibraryTest, SideRecords) {
  std::string packed_peaks = "100.500\t20.0";
  packed_peaks += '\0';
  packed_peaks += "101.250\t30.0";
  packed_peaks += '\0';
  packed_peaks += '\0';
  std::string ridata = "01NA";
  ridata += '\0';
  ridata += "RI 1200";
  ridata += '\0';
  write_library({precursor_record(8, "F", 20000)},
                {{kFileMztxtDbu, kFileMztxtInu, 8, packed_peaks},
                 {kFileRidataDbu, kFileRidataInu, 8, ridata},
                 {kFileEvalinfoDbu, kFileEvalinfoInu, 8, "checked \x93ok\x94", 1},
                 {kFileEvalinfoDbu, kFileEvalinfoInu, 8, "second", 2}});
  ASSERT_EQ(read(1, kW0ExactMzText), 0);
  // Accurate peaks trimmed to their significant decimals.
  ASSERT_NE(in_->pAccPeaks, nullptr);
  EXPECT_STREQ(in_->pAccPeaks->achText, "100.50\t20");
  EXPECT_STREQ(in_->pAccPeaks->achText + std::strlen("100.50\t20") + 1, "101.25\t30");
  // "01NA" is read as "01".
  ASSERT_EQ(in_->ridata.nCount, 2);
  EXPECT_STREQ(in_->ridata.pData, "01");
  // Status entries in order, curly quotes spelled out.
  ASSERT_EQ(in_->statusLines.nCount, 2);
  EXPECT_STREQ(in_->statusLines.pData, "checked ``ok''");
  // The library's name and the ID behind "EvalLib=".
  EXPECT_NE(std::strstr(in_->v.n1.comment, "EvalLibID=8"), nullptr) << in_->v.n1.comment;
}

TEST(ParseTextPeaks, LayoutsAndTrimming) {
  struct Case {
    std::string block;
    int wanted;
    std::string lines;  // "|"-joined
    int decimals;
  } cases[] = {
      {std::string("100.500\t20.0\0" "101.250\t30.0\0\0", 28), -1, "100.50\t20|101.25\t30", 2},
      {"100.500 20.0;101.250 30.0;", -1, "100.50\t20|101.25\t30", 2},
      {"100.5\t20\n101\t30\n", -1, "100.5\t20|101\t30", 1},
      {"100.5\t20", -1, "", -9},  // no line end: no layout
  };
  for (const Case& c : cases) {
    std::vector<char> block(c.block.begin(), c.block.end());
    int decimals = -9, whole = -9;
    parse_text_peaks(&block, c.wanted, &decimals, &whole);
    std::string got;
    for (size_t at = 0; at < block.size() && block[at]; at += std::strlen(block.data() + at) + 1)
      got += (got.empty() ? "" : "|") + std::string(block.data() + at);
    EXPECT_EQ(got, c.lines) << c.block;
    EXPECT_EQ(decimals, c.decimals) << c.block;
  }
}

TEST(FixEvallib, AppendsOrReplacesTheLibraryName) {
  char comment[kCommentSize] = "some text";
  EXPECT_EQ(fix_evallib(comment, sizeof comment, "mylib", 12), 0);
  EXPECT_STREQ(comment, "some text EvalLib=mylib EvalLibID=12");
  g_bCheckEvalLibNameId = 1;
  std::strcpy(comment, "x EvalLib=other EvalLibID=12 y");
  EXPECT_EQ(fix_evallib(comment, sizeof comment, "mylib", 12), 4);
  EXPECT_STREQ(comment, "x EvalLib=mylib EvalLibID=12 y");
  std::strcpy(comment, "x EvalLib=other EvalLibID=3");
  EXPECT_EQ(fix_evallib(comment, sizeof comment, "my lib", 12), 5);
  EXPECT_STREQ(comment, "x EvalLib=\"my lib\" EvalLibID=12");
  g_bCheckEvalLibNameId = 0;
  std::string full(kCommentSize - 5, 'z');
  copy_bounded(comment, sizeof comment, full);
  EXPECT_EQ(fix_evallib(comment, sizeof comment, "mylib", 12), -1);
}

// mzdata entries point into their data file; an entry past its end is
// refused, never read.
TEST_F(InputLibraryTest, MzdataLookupsAreChecked) {
  auto entry = [](uint32_t id, uint32_t offset, uint32_t length) {
    std::string e(12, '\0');
    for (int i = 0; i < 4; ++i) {
      e[i] = static_cast<char>(id >> (8 * i));
      e[4 + i] = static_cast<char>(offset >> (8 * i));
      e[8 + i] = static_cast<char>(length >> (8 * i));
    }
    return e;
  };
  testing_support::write_file(file("mzdata.dbu"), "100.5 20;101.5 30;");
  testing_support::write_file(file("mzdata.inu"), entry(1, 0, 18) + entry(2, 10, 5000) + entry(3, 0xFFFFFFF0u, 18));
  std::vector<char> text;
  EXPECT_EQ(read_text_peaks(folder(), 1, 1, &text), 1);
  EXPECT_EQ(std::string(text.begin(), text.end()), "100.5 20;101.5 30;");
  LogCapture log;
  EXPECT_EQ(read_text_peaks(folder(), 2, 2, &text), -1);
  EXPECT_EQ(read_text_peaks(folder(), 3, 3, &text), -1);
  EXPECT_EQ(read_text_peaks(folder(), 99, 3, &text), -1);  // running number past the entries
  EXPECT_EQ(read_text_peaks(folder(), 3, 4, &text), 0);
}

// A flipped byte in a stored record: that spectrum is refused with a line
// naming the file, the next one is read. A missing or cut file is refused
// when the library is opened, naming the file.
TEST_F(InputLibraryTest, DamagedFilesNameTheFile) {
  write_library({make_record(1, "A", "CH4", {16}, {999}, ""), make_record(2, "B", "CH4", {16}, {999}, "")});
  close_input_library(&lib_);
  {
    FILE* f = std::fopen(file("USER.DBU").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 8192 + 24 + 20, SEEK_SET);
    std::fputc(0x5A, f);
    std::fclose(f);
  }
  ASSERT_EQ(open_input_library(folder(), InputLibraryOptions{}, &lib_), 1);
  {
    LogCapture log;
    EXPECT_EQ(read(1), kInputRecordReadError);
    EXPECT_NE(log.text().find("USER.DBU\" cannot be read: its checksum does not match (damaged)"), std::string::npos)
        << log.text();
  }
  EXPECT_EQ(read(2), 0);
  EXPECT_STREQ(in_->szNames, "B");
  close_input_library(&lib_);

  ASSERT_EQ(truncate(file("USER.INU").c_str(), 100), 0);
  {
    LogCapture log;
    EXPECT_EQ(open_input_library(folder(), InputLibraryOptions{}, &lib_), 0);
    EXPECT_NE(log.text().find("Could not open input library file \"" + file("USER.INU") + "\""), std::string::npos)
        << log.text();
  }
  std::remove(file("USER.INU").c_str());
  {
    LogCapture log;
    EXPECT_EQ(open_input_library(folder(), InputLibraryOptions{}, &lib_), 0);
    EXPECT_NE(log.text().find("USER.INU\": no such file"), std::string::npos) << log.text();
  }
}

// A key of zeros (a record stored under ID 0) is walked like any other: the
// walk goes on after it instead of starting again.
TEST_F(InputLibraryTest, AKeyOfZerosDoesNotRestartTheWalk) {
  write_library({make_record(0, "Zero", "", {12}, {999}, ""), make_record(7, "Seven", "", {12}, {999}, "")});
  uint8_t key[8] = {};
  EXPECT_GT(next_input_key(lib_, key, kKeyNext), 0);
  EXPECT_EQ(key[3], 0);
  EXPECT_GT(next_input_key(lib_, key, kKeyNext), 0);
  EXPECT_EQ(key[3], 7);
  EXPECT_EQ(next_input_key(lib_, key, kKeyNext), 0);
  // A resumed part checks its key first and goes on after it.
  EXPECT_GT(next_input_key(lib_, key, kKeyVerify), 0);
  EXPECT_EQ(next_input_key(lib_, key, kKeyNext), 0);
  key[3] = 5;
  EXPECT_EQ(next_input_key(lib_, key, kKeyVerify), -1);
}

// A retention-index synonym keeps only its preferred class of items; a bare
// index stays as stored; a blank one is dropped.
TEST_F(InputLibraryTest, RetentionIndexSynonymKeepsItsPreferredItems) {
  const struct {
    const char* value;
    const char* kept;  // null: the synonym is dropped
    const char* logged;
  } cases[] = {
      {"Any=1234 User=1500", "$:29Any=1234", "Saved RI=\"Any=1234\", Ignored RI=\"User=1500\""},
      {"User=1500", "$:29User=1500", nullptr},
      {"2886.9", "$:292886.9", nullptr},
      {"  ", nullptr, nullptr},
  };
  std::vector<std::string> records;
  uint32_t id = 0;
  for (const auto& c : cases)
    records.push_back(make_record(++id, std::string("Ethanol $$ $:29") + c.value + " $$ ethyl alcohol", "C2H6O",
                                  {31}, {999}, ""));
  write_library(records);
  LogCapture log(5);
  int n = 0;
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(read(++n, kW0IncludeSynonyms), 0);
    const std::string names = in_->szNames;
    if (c.kept) {
      EXPECT_NE(names.find(std::string(" $$ ") + c.kept + " $$ "), std::string::npos) << names;
    } else {
      EXPECT_EQ(names.find("$:29"), std::string::npos) << names;
      EXPECT_EQ(in_->nSynonyms, 1);
    }
    const std::string text = log.text().substr(seen);
    seen += text.size();
    if (c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Saved RI="), std::string::npos) << text;
    }
  }
}

// Without an instrument item in the trailer the code comes from the
// instrument-type synonym.
TEST_F(InputLibraryTest, InstrumentCodeComesFromTheSynonymWithoutATrailerItem) {
  write_library({make_record(5, "Ethanol $$ $:06HCD", "C2H6O", {31}, {999}, "")});
  ASSERT_EQ(read(1, kW0IncludeSynonyms), 0);
  EXPECT_EQ(in_->bInstrument, 4);
}

// An index of the input whose keys are not the length its reader expects (a
// crafted evalinfo.inu of 1024-byte keys "AAA...", another index copied over
// mztxt.inu or ridata.inu, a precmz.inu of 4-byte keys) is refused when the
// library is opened, naming the file: the spectra are read without it. An
// ID index of another key length refuses the library.
TEST_F(InputLibraryTest, IndexesOfAnotherKeyLengthAreRefusedNamingTheFile) {
  // A hostile index under `name`: one key of `length` bytes "A" pointing at
  // the first record of its data file.
  auto replace_index = [&](const char* name, int length) {
    std::remove(file(name).c_str());
    ASSERT_EQ(ctree_create_index_file(20, file(name).c_str(), length, 0, 0, 0, 0, 0), 0);
    const std::vector<uint8_t> key(static_cast<size_t>(length), 'A');
    ASSERT_EQ(ctree_add_key(20, key.data(), length, 8192, 0), 0);
    ASSERT_EQ(ctree_close_file(20, 0), 0);
  };
  const struct {
    const char* name;
    int length;
    const char* expected;
    bool precursor_order;
    bool opens;
  } cases[] = {
      {"evalinfo.inu", kCtreeMaxKeyLength, "expected 6", false, true},
      {"ridata.inu", 8, "expected 4", false, true},
      {"mztxt.inu", 8, "expected 4", false, true},
      {"precmz.inu", 4, "expected 8", true, true},
      {"USER.INU", kCtreeMaxKeyLength, "expected 2 or 4", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_library({precursor_record(8, "F", 20000)},
                  {{kFileMztxtDbu, kFileMztxtInu, 8, std::string("100.5\t20\0\0", 10)},
                   {kFileRidataDbu, kFileRidataInu, 8, std::string("RI 1200\0", 8)},
                   {kFileEvalinfoDbu, kFileEvalinfoInu, 8, "checked", 1}});
    close_input_library(&lib_);
    replace_index(c.name, c.length);
    LogCapture log;
    InputLibraryOptions options;
    options.precursor_order = c.precursor_order;
    ASSERT_EQ(open_input_library(folder(), options, &lib_), c.opens ? 1 : 0);
    EXPECT_NE(log.text().find("\"" + file(c.name) + "\" has keys of " + std::to_string(c.length) + " bytes, " +
                              c.expected),
              std::string::npos)
        << log.text();
    if (!c.opens) continue;
    EXPECT_FALSE(lib_.by_precursor_order);
    ASSERT_EQ(read(1, kW0ExactMzText), 0);
    EXPECT_EQ(std::string(in_->szNames).substr(0, 5), "F $$ ");
    close_input_library(&lib_);
    for (const char* f : {"USER.DBU", "USER.INU", "mztxt.dbu", "mztxt.inu", "ridata.dbu", "ridata.inu", "evalinfo.dbu",
                          "evalinfo.inu", "precmz.inu"})
      std::remove(file(f).c_str());
  }
}
