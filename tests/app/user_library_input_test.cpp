// A user library as the input of a conversion, run as a user runs the
// program: every MSP fixture read back from the library it was converted
// into gives the MSP text that the fixture gives directly.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "tests/fixture_sweep.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "tests/userlib/store_damage.h"
#include "userlib/file_set.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;

namespace {

struct MspRecord {
  std::string name;
  std::multimap<std::string, std::string> fields;  // every "Key: value" line but names and peaks
  std::vector<std::string> synonyms;
  std::vector<std::pair<double, double>> peaks;
};

void add_peaks(const std::string& line, MspRecord* r) {
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(';', at);
    if (end == std::string::npos) end = line.size();
    const std::string item = line.substr(at, end - at);
    char* rest = nullptr;
    const double mz = std::strtod(item.c_str(), &rest);
    if (rest != item.c_str()) {
      char* rest2 = nullptr;
      const double abund = std::strtod(rest, &rest2);
      if (rest2 != rest) r->peaks.emplace_back(mz, abund);
    }
    at = end + 1;
  }
}

std::vector<MspRecord> parse_msp(const std::string& text) {
  std::vector<MspRecord> out;
  bool in_peaks = false;
  for (const std::string& line : split_lines(text)) {
    if (line.rfind("Name: ", 0) == 0) {
      out.emplace_back();
      out.back().name = line.substr(6);
      in_peaks = false;
      continue;
    }
    if (out.empty() || line.empty()) continue;
    MspRecord& r = out.back();
    if (in_peaks) {
      add_peaks(line, &r);
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "Synon") {
      r.synonyms.push_back(value);
    } else if (key == "Num peaks" || key == "Num Peaks") {
      in_peaks = true;
    } else if (key != "ID") {
      r.fields.emplace(key, value);
    }
  }
  return out;
}

// "$:04" values are compared as numbers (below); the rest as written.
std::multimap<std::string, std::string> synonym_set(const std::vector<std::string>& synonyms) {
  std::multimap<std::string, std::string> s;
  for (const std::string& v : synonyms) {
    if (v.rfind("$:04", 0) == 0)
      s.emplace("$:04", std::to_string(std::lround(std::strtod(v.c_str() + 4, nullptr) * 10000)));
    else
      s.emplace(v, "");
  }
  return s;
}

class UserLibraryInputTest : public ::testing::Test {
 protected:
  testing_support::RunResult run(const std::vector<std::string>& args) {
    return run_program(args, work.path(), config.path());
  }
  TempDir work, config;
};

}  // namespace

// Library -> MSP equals MSP -> MSP for every MSP fixture, with these
// differences that the library format itself makes:
// - IDs: a library renumbers its spectra (IDs are kept only on request), so
//   the ID lines are not compared;
// - synonym order: a record stores the tagged synonyms before the plain
//   ones, so the synonyms are compared as a set;
// - "$:04" (precursor m/z): the record keeps the precursor as 100 x m/z or
//   as an exact mass key, not as the text written, so "224.0" comes back as
//   "224"; the values are compared as numbers;
// - abundances: a record keeps whole abundances of 0-999, so an intensity
//   such as 169.85 of a unit-m/z spectrum comes back as 170.
// Both runs use -ExactMZ, so accurate m/z texts are kept where the library
// keeps them (spectra with a precursor). A plain library -> library copy
// logs no edit: the record as read equals the record as written.
class UserLibraryInputSweep : public UserLibraryInputTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UserLibraryInputSweep, LibraryToMspEqualsMspToMsp) {
  const std::string& name = GetParam();
  const std::string input = std::string(MORVADEL_TEST_DATA) + "/msp/" + name;
  const std::string stem = name.substr(0, name.rfind('.'));
  ASSERT_EQ(run({"-ExactMZ", work.file("lib.LOG"), work.path() + "/lib/", input}).status, 0);
  ASSERT_EQ(run({"-ExactMZ", "-OUTMSP", work.file("direct.LOG"), work.path() + "/direct/", input}).status, 0);
  const auto back = run({"-ExactMZ", "-OUTMSP", work.file("back.LOG"), work.path() + "/back/", work.file("lib/" + stem)});
  ASSERT_EQ(back.status, 0) << back.err << read_file(work.file("back.LOG"));
  // A plain copy of the library changes no record: its edit log holds no block.
  ASSERT_EQ(run({"-ExactMZ", "-Status:Y", work.file("copy.LOG"), work.path() + "/copy/", work.file("lib/" + stem)})
                .status,
            0);
  EXPECT_EQ(read_file(work.file("copy/" + stem + "/logfile.txt")).find("##EDIT"), std::string::npos);
  const std::vector<MspRecord> direct = parse_msp(read_file(work.file("direct/" + stem + ".MSP")));
  const std::vector<MspRecord> via = parse_msp(read_file(work.file("back/" + stem + ".MSP")));
  ASSERT_EQ(via.size(), direct.size());
  ASSERT_FALSE(direct.empty());
  for (size_t i = 0; i < direct.size(); ++i) {
    const MspRecord &a = direct[i], &b = via[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.fields, a.fields);
    EXPECT_EQ(synonym_set(b.synonyms), synonym_set(a.synonyms));
    ASSERT_EQ(b.peaks.size(), a.peaks.size());
    for (size_t k = 0; k < a.peaks.size(); ++k) {
      EXPECT_DOUBLE_EQ(b.peaks[k].first, a.peaks[k].first);
      EXPECT_LE(std::fabs(b.peaks[k].second - a.peaks[k].second), 0.5) << a.peaks[k].first;
    }
  }
}
INSTANTIATE_FOR_EVERY_MSP_FIXTURE(UserLibraryInputSweep);

namespace {

// The records of a library by output ID, as stored (the bytes of USER.DBU).
std::map<uint32_t, std::string> stored_records(const std::string& folder) {
  std::map<uint32_t, std::string> records;
  EXPECT_EQ(userlib::start_database(), 1);
  const std::string dbu = folder + "/USER.DBU", inu = folder + "/USER.INU";
  if (ctree_open_file(userlib::kFileUserDbu, dbu.c_str(), kCtreeModeReadOnly) == kCtreeOk &&
      ctree_open_file(userlib::kFileUserInu, inu.c_str(), kCtreeModeReadOnly) == kCtreeOk) {
    // IDs of 2 or 4 bytes, most significant first.
    const int key_length = ctree_get_file_param(userlib::kFileUserInu, 1);
    uint8_t key[4] = {};
    for (int32_t pos = ctree_first_key(userlib::kFileUserInu, key, key_length); pos > 0 && key_length <= 4;
         pos = ctree_next_key(userlib::kFileUserInu, key, key_length)) {
      const int32_t length = ctree_get_var_length(userlib::kFileUserDbu, pos);
      std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
      EXPECT_TRUE(length > 0 && ctree_read_var_record(userlib::kFileUserDbu, pos, bytes.data(), length) == kCtreeOk);
      uint32_t id = 0;
      for (int i = 0; i < key_length; ++i) id = id << 8 | key[i];
      records[id] = bytes;
    }
  } else {
    ADD_FAILURE() << "no library in " << folder;
  }
  userlib::stop_database();
  return records;
}

}  // namespace

// A plain library -> library copy stores every record as it was: an EI
// spectrum gets no precursor placeholder, keys or trailer items it did not
// have, and an MS/MS spectrum whose precursor was expected but unknown keeps
// its placeholder. (minimona.msp is left out: its records carry two
// spectrum-type synonyms, "$:00 MS2" and "$:00in-source", of which the MSP
// reader takes the first and a stored record the last.)
TEST_F(UserLibraryInputTest, LibraryToLibraryKeepsEveryRecordAsItWas) {
  // The records of every MSP fixture in one input, and two of the kinds that
  // matter here: an MS2 spectrum without a precursor, an EI spectrum.
  std::string all;
  for (const std::string& name : testing_support::msp_fixture_names())
    if (name != "minimona.msp") all += read_file(std::string(MORVADEL_TEST_DATA) + "/msp/" + name) + "\n\n";
  all += "Name: No precursor\nSpectrum_type: MS2\nNum Peaks: 2\n41 100; 43 999\n\n"
         "Name: Electron ionization\nNum Peaks: 2\n41 100; 43 999\n";
  testing_support::write_file(work.file("all.msp"), all);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("all.msp")}).status, 0);
  ASSERT_EQ(run({work.file("b.LOG"), work.path() + "/copy/", work.file("lib/all")}).status, 0);
  const std::map<uint32_t, std::string> first = stored_records(work.file("lib/all"));
  const std::map<uint32_t, std::string> second = stored_records(work.file("copy/all"));
  ASSERT_GT(first.size(), 40u);
  EXPECT_EQ(second.size(), first.size());
  for (const auto& [id, bytes] : first) {
    const auto other = second.find(id);
    ASSERT_NE(other, second.end()) << id;
    const std::string& copied = other->second;
    size_t at = 0;
    while (at < bytes.size() && at < copied.size() && bytes[at] == copied[at]) ++at;
    EXPECT_TRUE(copied == bytes) << "ID " << id << ": " << bytes.size() << " bytes, copied " << copied.size()
                                 << ", first difference at byte " << at;
  }
  ASSERT_EQ(userlib::start_database(), 1);
  const LibraryContents a = check_library(work.file("lib/all")), b = check_library(work.file("copy/all"));
  userlib::stop_database();
  EXPECT_TRUE(b.problems.empty()) << problems_text(b);
  EXPECT_EQ(b.entries, a.entries);
}

namespace {

const char kTwoSpectra[] =
    "Name: Ethanol\nFormula: C2H6O\nMW: 50\nNum Peaks: 2\n31 999; 46 200\n\n"
    "Name: Methane\nFormula: CH4\nMW: 16\nNum Peaks: 1\n16 999\n\n";

}  // namespace

// Library -> library with the MW taken from the formula: the changed record
// is logged in the output's logfile.txt; with new IDs from 100 the blocks
// carry the new IDs, each after the line naming the library and ID it came
// from. A second conversion carries that history over under its own IDs.
TEST_F(UserLibraryInputTest, EditLogOfALibraryConversionAndItsMerge) {
  testing_support::write_file(work.file("eth.msp"), kTwoSpectra);
  ASSERT_EQ(run({"-MwFromFormula:N", work.file("a.LOG"), work.path() + "/lib/", work.file("eth.msp")}).status, 0);
  ASSERT_EQ(run({"-Status:Y", "-MwFromFormula:Y", work.file("b.LOG"), work.path() + "/lib2/", work.file("lib/eth")})
                .status,
            0);
  const std::string log = read_file(work.file("lib2/eth/logfile.txt"));
  for (const char* part : {"##EDIT DATA, ID=1:0, executed ", "\r\n@@MW\r\n@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n",
                           "##END EDIT DATA\r\n"})
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;

  ASSERT_EQ(run({"-Status:Y", "-MwFromFormula:Y", "-1STID=100", work.file("c.LOG"), work.path() + "/lib3/",
                 work.file("lib/eth")})
                .status,
            0);
  const std::string renumbered = read_file(work.file("lib3/eth/logfile.txt"));
  EXPECT_EQ(testing_support::count_of(renumbered, "##ORIGIN LIB=\"eth\" ID=1 "), 1) << renumbered;
  EXPECT_EQ(testing_support::count_of(renumbered, "##ORIGIN LIB=\"eth\" ID=2 "), 1) << renumbered;
  EXPECT_NE(renumbered.find("##EDIT DATA, ID=100:0"), std::string::npos) << renumbered;
  EXPECT_NE(renumbered.find("##EDIT DATA, ID=101:0"), std::string::npos) << renumbered;

  // The next conversion keeps the history under its IDs.
  ASSERT_EQ(run({"-Status:Y", "-1STID=200", work.file("d.LOG"), work.path() + "/lib4/", work.file("lib3/eth")}).status,
            0);
  const std::string carried = read_file(work.file("lib4/eth/logfile.txt"));
  EXPECT_NE(carried.find("##ORIGIN LIB=\"eth\" ID=100 "), std::string::npos) << carried;
  EXPECT_NE(carried.find("@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n"), std::string::npos) << carried;
  EXPECT_EQ(carried.find("ID=100:0"), std::string::npos) << carried;

  // Text output of the library: the log beside the text file.
  ASSERT_EQ(run({"-Status:Y", "-OUTMSP", work.file("e.LOG"), work.path() + "/text/", work.file("lib3/eth")}).status, 0);
  const std::string beside = read_file(work.file("text/eth.MSP.logfile.txt"));
  EXPECT_NE(beside.find("##ORIGIN LIB=\"eth\" ID=100 "), std::string::npos) << beside;
  EXPECT_NE(beside.find("@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n"), std::string::npos) << beside;
  struct stat st;
  EXPECT_NE(stat(work.file("text/eth.MSP.logfile.txt.tmp").c_str(), &st), 0);
}

// An MSP, SDFile or JCAMP-DX input with its own edit log (NAME.logfile.txt,
// as a conversion of a library into that text wrote it) gets the edit log
// beside its output, text or library: its history carried over under the
// new IDs, each spectrum's after a line naming the input it came from.
TEST_F(UserLibraryInputTest, TextInputsCarryTheirOwnEditLogOver) {
  testing_support::write_file(work.file("eth.msp"), kTwoSpectra);
  ASSERT_EQ(run({"-MwFromFormula:N", work.file("a.LOG"), work.path() + "/lib/", work.file("eth.msp")}).status, 0);
  ASSERT_EQ(run({"-Status:Y", "-MwFromFormula:Y", work.file("b.LOG"), work.path() + "/lib2/", work.file("lib/eth")})
                .status,
            0);
  struct Form {
    const char* out_switch;
    const char* name;
  };
  for (const Form& form : {Form{"-OUTMSP", "eth.MSP"}, Form{"-OUTSDF", "eth.SDF"}, Form{"-OUTJCAMP", "eth.HPJ"}}) {
    SCOPED_TRACE(form.name);
    const std::string text = work.file(std::string("text/") + form.name);
    // (-OUTJCAMP turns the status data off; -Status:Y after it turns it on.)
    ASSERT_EQ(run({form.out_switch, "-Status:Y", work.file("c.LOG"), work.path() + "/text/", work.file("lib2/eth")})
                  .status,
              0);
    ASSERT_NE(read_file(text + ".logfile.txt").find("@@MW\r\n@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n"),
              std::string::npos);
    for (const char* out_kind : {"-OUTMSP", "-OUTLIB"}) {
      SCOPED_TRACE(out_kind);
      ASSERT_EQ(run({"-Status:Y", out_kind, "-1STID=500", work.file("d.LOG"), work.path() + "/again/", text}).status,
                0)
          << read_file(work.file("d.LOG"));
      const std::string log = read_file(std::string(out_kind) == "-OUTMSP" ? work.file("again/eth.MSP.logfile.txt")
                                                                          : work.file("again/eth/logfile.txt"));
      EXPECT_EQ(testing_support::count_of(log, std::string("##ORIGIN LIB=\"") + form.name + "\" ID=1 "), 1) << log;
      EXPECT_NE(log.find("##EDIT DATA, ID=500:0"), std::string::npos) << log;
      EXPECT_NE(log.find("@@OLD VALUE=\r\n50\r\n@@NEW VALUE=\r\n46\r\n"), std::string::npos) << log;
    }
  }
}

// A library converted into its own folder: the input moves aside to
// NAME.001 first, and the new library takes its place.
TEST_F(UserLibraryInputTest, ALibraryConvertedIntoItselfMovesAsideFirst) {
  testing_support::write_file(work.file("eth.msp"), kTwoSpectra);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("eth.msp")}).status, 0);
  const auto r = run({work.file("b.LOG"), work.path() + "/lib/", work.file("lib/eth")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(work.file("b.LOG")).find("Input directory renamed to \"" + work.file("lib/eth.001/") + "\""),
            std::string::npos)
      << read_file(work.file("b.LOG"));
  ASSERT_EQ(run({"-OUTMSP", work.file("c.LOG"), work.path() + "/t/", work.file("lib/eth")}).status, 0);
  EXPECT_EQ(testing_support::count_of(read_file(work.file("t/eth.MSP")), "Name: "), 2);
  struct stat st;
  EXPECT_EQ(stat(work.file("lib/eth.001/USER.DBU").c_str(), &st), 0);
}

// A library whose every record is garbled (the store's files still open)
// gives no spectrum: the input failed, with a message naming it.
TEST_F(UserLibraryInputTest, ALibraryOfDamagedRecordsIsAFailedInput) {
  testing_support::write_file(work.file("eth.msp"), kTwoSpectra);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("eth.msp")}).status, 0);
  std::string data = read_file(work.file("lib/eth/USER.DBU"));
  ASSERT_GT(data.size(), 8192u);
  for (size_t i = 8192; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ 0xFF);
  testing_support::write_file(work.file("lib/eth/USER.DBU"), data);
  const auto r = run({"-OUTMSP", work.file("b.LOG"), work.path() + "/t/", work.file("lib/eth")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(read_file(work.file("b.LOG")).find("No spectrum could be read from \"" + work.file("lib/eth")),
            std::string::npos)
      << read_file(work.file("b.LOG"));
}

// A library input cut at the store's size limit goes on in a second output
// part from the spectrum that did not fit; the parts hold every spectrum
// once.
TEST_F(UserLibraryInputTest, ALibraryInputResumesInTheNextPart) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Name: Compound " + std::to_string(i) + "\nFormula: C4H10\nComments: " + std::string(900, 'x') +
            "\nNum Peaks: 3\n41 100; 43 999; 58 250\n\n";
  testing_support::write_file(work.file("big.msp"), text);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("big.msp")}).status, 0);
  testing_support::ProgramOptions small_store;
  small_store.environment = {{"MORVADEL_STORE_SIZE_LIMIT", "40000"}};
  ASSERT_EQ(run_program({work.file("b.LOG"), work.path() + "/out/", work.file("lib/big")}, work.path(), config.path(),
                        small_store)
                .status,
            0);
  std::multiset<std::string> names;
  for (const char* part : {"out/big", "out/big#2"}) {
    ASSERT_EQ(run({"-OUTMSP", work.file("c.LOG"), work.path() + "/t/", work.file(part)}).status, 0);
    for (const std::string& line : split_lines(read_file(work.file(std::string("t/") + (part + 4) + ".MSP"))))
      if (line.rfind("Name: ", 0) == 0) names.insert(line.substr(6));
  }
  EXPECT_EQ(names.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(names.count("Compound " + std::to_string(i)), 1u) << i;
}

// A library whose files are there but do not open says why, in the
// conversion and in the checker: not closed by a run that was stopped, being
// written by a run now, damaged; never that the folder holds no library.
TEST_F(UserLibraryInputTest, ALibraryThatDoesNotOpenSaysWhy) {
  testing_support::write_file(work.file("eth.msp"), kTwoSpectra);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("eth.msp")}).status, 0);
  const std::string folder = work.file("lib/eth"), index = folder + "/USER.INU";
  const std::string clean = read_file(index);
  const struct {
    const char* what;
    bool unclean;  // the clean flag cleared, as a writer that never closed leaves it
    bool locked;   // the folder held by a run
    const char* reason;
  } cases[] = {
      {"killed", true, false, "it was not closed by the run that wrote it (that run was stopped before it finished)"},
      {"being written", true, true, "the library is being written by a run now"},
      {"damaged", false, false, "it is not a library file (or its header is damaged)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = clean;
    if (c.unclean)
      store_damage::set_header_field(bytes, store_damage::kClean, 0);
    else
      bytes[20] = static_cast<char>(bytes[20] ^ 1);
    testing_support::write_file(index, bytes);
    platform::PathLock lock;
    if (c.locked) {
      ASSERT_EQ(lock.lock_folder(folder), platform::LockResult::locked);
    }
    const auto r = run({"-OUTMSP", work.file("b.LOG"), work.path() + "/t/", folder});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(testing_support::count_of(r.err, "Could not open input library file \"" + index + "\": " + c.reason), 1)
        << r.err;
    EXPECT_EQ(testing_support::count_of(r.err, "neither"), 0) << r.err;
    const std::string check = std::string(MORVADEL_LIBCHECK_BIN) + " '" + folder + "' > " + work.file("check.txt");
    EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 2);
    const std::string report = read_file(work.file("check.txt"));
    EXPECT_EQ(testing_support::count_of(report, std::string("USER.INU cannot be opened: ") + c.reason), 1) << report;
  }
}

// A damaged record is reported as such by the checker, which counts the
// keys USER.INU holds (the key of the damaged record included).
TEST_F(UserLibraryInputTest, CheckerCountsTheKeysOfDamagedRecords) {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "Name: Compound " + std::to_string(i) + "\nNum Peaks: 1\n16 999\n\n";
  testing_support::write_file(work.file("eleven.msp"), text);
  ASSERT_EQ(run({work.file("a.LOG"), work.path() + "/lib/", work.file("eleven.msp")}).status, 0);
  const std::string data = work.file("lib/eleven/USER.DBU");
  std::string bytes = read_file(data);
  const std::vector<size_t> records = store_damage::record_positions(bytes);
  ASSERT_EQ(records.size(), 11u);
  bytes[records[4] + store_damage::kRecordHeader + 20] ^= 0x5A;  // the body's checksum no longer matches
  testing_support::write_file(data, bytes);
  const std::string check = std::string(MORVADEL_LIBCHECK_BIN) + " '" + work.file("lib/eleven") + "' > " +
                            work.file("check.txt");
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 1);
  const std::string report = read_file(work.file("check.txt"));
  EXPECT_EQ(testing_support::count_of(report, "ID 5: key without a readable record"), 1) << report;
  EXPECT_EQ(testing_support::count_of(report, "USER.INU 10 keys"), 0) << report;
  EXPECT_EQ(testing_support::count_of(report, "11 spectra") + testing_support::count_of(report, "10 spectra"), 1)
      << report;
}
