// A generated peptide library (bench/peptide/peptide_msp_gen.h: every
// layout of peptide records the readers take) converted by the program into
// MSP text: every record comes out, and converting the output again gives it
// back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/peptide/peptide_msp_gen.h"
#include "tests/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kRecords = 12000;  // the same layouts, fewer records under the sanitizers
#else
constexpr long kRecords = 100000;
#endif

class PeptideLibraryConversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::FILE* f = std::fopen(dir_->file("peptides.msp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(peptide_msp_gen::write_library(f, kRecords, 26));
    ASSERT_EQ(std::fclose(f), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Converts input into folder/ and returns the written MSP text.
  std::string convert(const std::string& input, const std::string& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> args = extra;
    const std::string log = dir_->file(folder + ".LOG");
    for (const std::string& a : {std::string("-OUTMSP"), log, dir_->file(folder) + "/", input}) args.push_back(a);
    const auto r = run_program(args, dir_->path(), config_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(log);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(Converted (\d+) spectra)")));
    if (!m.empty()) {
      EXPECT_EQ(std::stol(m[1]), kRecords) << folder;
    }
    const std::string stem = input.substr(input.rfind('/') + 1, input.rfind('.') - input.rfind('/') - 1);
    return read_file(dir_->file(folder + "/" + stem + ".MSP"));
  }
  static std::string input() { return dir_->file("peptides.msp"); }
  static std::string save(const std::string& name, const std::string& text) {
    testing_support::write_file(dir_->file(name), text);
    return dir_->file(name);
  }
  static TempDir* dir_;
  TempDir config_;
};
TempDir* PeptideLibraryConversion::dir_ = nullptr;

// Records of an MSP text, split at the empty line that ends each.
std::vector<std::string_view> records(const std::string& text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\n\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    out.emplace_back(text.data() + at, end - at);
    at = end;
  }
  return out;
}

long count_names(const std::string& text) {
  long n = text.rfind("Name: ", 0) == 0 ? 1 : 0;
  for (size_t at = 0; (at = text.find("\nName: ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Default settings (the 2008 compatibility switch and synonyms on).
TEST_F(PeptideLibraryConversion, EveryRecordConvertsAndTheOutputIsAFixedPoint) {
  const std::string once = convert(input(), "default1", {});
  EXPECT_EQ(count_names(once), kRecords);
  const std::string twice = convert(save("default1.msp", once), "default2", {});
  EXPECT_TRUE(once == twice) << "the second conversion changed the output";
}

// Without the compatibility switch the "$:26"/"$:27" synonyms stay, and the
// output is a fixed point too: a record whose name was generated from them
// keeps them when it is converted again, and a precursor that came from the
// comment's "Parent=" stays there.
TEST_F(PeptideLibraryConversion, WithoutCompatibilityTheOutputIsAFixedPoint) {
  const std::vector<std::string> no_compat = {"-MsmsOnly:Y", "-Msms2008-Compat:No"};
  const std::string once = convert(input(), "plain1", no_compat);
  EXPECT_EQ(count_names(once), kRecords);
  const std::string twice = convert(save("plain1.msp", once), "plain2", no_compat);
  const auto first = records(once), second = records(twice);
  ASSERT_EQ(first.size(), second.size());
  long differ = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == second[i]) continue;
    if (++differ <= 3) ADD_FAILURE() << "converted again:\n" << first[i] << "became\n" << second[i];
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
