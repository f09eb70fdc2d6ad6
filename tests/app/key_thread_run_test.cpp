// A library built with the key thread (the default) and without it
// (MORVADEL_KEY_THREAD=0) is the same file for file: with names, synonyms
// (name hashes refused as equal to another record's or to the record's own),
// formulas, CAS numbers and InChIKeys in every index, and with a small size
// limit that takes spectra back and cuts the library into parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"

using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// n records, each with synonyms, a formula, a CAS number and an InChIKey:
// the keys of every index that takes them in any order, many of them equal.
std::string rich_compounds(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    const std::string number = std::to_string((i * 7919) % n);
    text += "Name: Compound " + number + " ester\n";
    // Many short synonyms: the name-sort entries reach a small size limit
    // first, so the spectrum's CAS key, queued already, is taken back.
    for (int s = 0; s < 12; ++s) text += "Synonym: A" + std::to_string((i + s * 13) % 97) + " c" + id + "\n";
    // Name hashes that are refused: one that other records share, one equal
    // to the record's own name (its punctuation is left out of the hash).
    text += "Synonym: Shared ester " + std::to_string(i % 40) + "\n";
    text += "Synonym: (Compound " + number + ")-ester\n";
    text += "Formula: C" + std::to_string(i % 23 + 1) + "H" + std::to_string(i % 41 + 2) + "O2\n";
    text += "MW: " + std::to_string(100 + i % 300) + "\n";
    text += "CAS#: " + std::to_string(50 + i % 700) + "-" + std::to_string(i % 90 + 10) + "-" + std::to_string(i % 10) + "\n";
    std::string key = "AAAAAAAAAAAAAA-BBBBBBBBBB-N";
    for (size_t c = 0; c < 6; ++c) key[c] = static_cast<char>('A' + (i / (c + 1) + c) % 26);
    text += "InChIKey: " + key + "\n";
    text += "Num Peaks: 3\n41 100; " + std::to_string(43 + i % 50) + " 999; 58 250\n\n";
  }
  return text;
}

// Every file under `dir`, by its path below it.
std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
  return files;
}

struct RunCase {
  const char* name;
  const char* size_limit;  // MORVADEL_STORE_SIZE_LIMIT, or null
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class KeyThreadRun : public ::testing::TestWithParam<RunCase> {
 protected:
  // The library checker reads through the store.
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  void TearDown() override { userlib::stop_database(); }
};

TEST_P(KeyThreadRun, LibraryFilesAreTheSameWithAndWithoutTheKeyThread) {
  TempDir work, config;
  write_file(work.file("rich.msp"), rich_compounds(1500));
  std::map<std::string, std::string> built[2];
  for (int thread = 0; thread < 2; ++thread) {
    ProgramOptions options;
    if (GetParam().size_limit) options.environment.emplace_back("MORVADEL_STORE_SIZE_LIMIT", GetParam().size_limit);
    if (!thread) options.environment.emplace_back("MORVADEL_KEY_THREAD", "0");
    const std::string out = work.path() + (thread ? "/on/" : "/off/");
    const auto r = run_program({work.file("RUN.LOG"), out, work.file("rich.msp")}, work.path(), config.path(), options);
    ASSERT_EQ(r.status, 0) << r.err;
    built[thread] = files_under(out);
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      const LibraryContents c = check_library(e.path().string());
      EXPECT_TRUE(c.problems.empty()) << e.path() << "\n" << problems_text(c);
    }
  }
  if (GetParam().size_limit) {
    const std::string log = read_file(work.file("RUN.LOG"));
    EXPECT_NE(log.find("reached 2GB limit"), std::string::npos) << log;
  }
  ASSERT_EQ(built[0].size(), built[1].size());
  EXPECT_GE(built[1].size(), 15u);
  for (const auto& [name, bytes] : built[0]) {
    ASSERT_TRUE(built[1].count(name)) << name;
    EXPECT_TRUE(built[1][name] == bytes) << name << " differs";
  }
}

// A key the thread cannot write fails the run like any write error (in the
// records or, when the thread applies it later, in the name-sort walk or at
// the close): the message names the index, and the library of the run
// before stays in place.
TEST_F(KeyThreadRun, FailedKeyStopsTheInputAndKeepsTheLibraryBefore) {
  TempDir work, config;
  write_file(work.file("rich.msp"), rich_compounds(2));
  const std::vector<std::string> args = {work.file("RUN.LOG"), work.path() + "/out/", work.file("rich.msp")};
  ASSERT_EQ(run_program(args, work.path(), config.path(), {}).status, 0);
  write_file(work.file("rich.msp"), rich_compounds(1500));
  ProgramOptions failing;
  failing.environment = {{"MORVADEL_KEY_THREAD_FAIL_AT", "3005"}};
  const auto r = run_program(args, work.path(), config.path(), failing);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string log = read_file(work.file("RUN.LOG"));
  // Every message names the index whose key failed (the failure may reach
  // the writer through a call on another index).
  const std::string named = "Could not write library file \"" + work.file("out/rich.part/") + "NAME.INU\": Input/output error";
  EXPECT_GE(testing_support::count_of(log, named), 1) << log;
  EXPECT_EQ(testing_support::count_of(log, "Could not write library file"), testing_support::count_of(log, named)) << log;
  const LibraryContents c = check_library(work.file("out/rich"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(work.file("out/rich.part")));
}

INSTANTIATE_TEST_SUITE_P(Runs, KeyThreadRun,
                         ::testing::Values(RunCase{"whole", nullptr}, RunCase{"parts", "120000"}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
