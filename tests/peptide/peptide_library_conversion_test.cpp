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
using testing_support::split_lines;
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

// Without the compatibility switch the "$:26"/"$:27" synonyms stay. A
// record whose name was generated from them keeps its "$:26" synonym on the
// first pass; the second pass drops it, because the name now holds the
// sequence. Besides that, a precursor that came from "Parent=" moves from the
// PrecursorMZ line after the MW to the "$:04" synonym before it. The third
// pass changes nothing.
TEST_F(PeptideLibraryConversion, WithoutCompatibilityTheSecondOutputIsAFixedPoint) {
  const std::vector<std::string> no_compat = {"-Msms2008-Compat:No"};
  const std::string once = convert(input(), "plain1", no_compat);
  EXPECT_EQ(count_names(once), kRecords);
  const std::string twice = convert(save("plain1.msp", once), "plain2", no_compat);
  const std::string thrice = convert(save("plain2.msp", twice), "plain3", no_compat);
  EXPECT_TRUE(twice == thrice) << "the third conversion changed the output";

  const auto first = records(once), second = records(twice);
  ASSERT_EQ(first.size(), second.size());
  long sequence_dropped = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == second[i]) continue;
    std::vector<std::string> a, b;
    std::string mz_a, mz_b;
    bool dropped = false;
    for (const std::string& line : split_lines(std::string(first[i]))) {
      if (line.rfind("PrecursorMZ: ", 0) == 0) {
        mz_a = line.substr(13);
      } else if (line.rfind("Peptide_sequence: ", 0) == 0) {
        dropped = true;
      } else {
        a.push_back(line);
      }
    }
    for (const std::string& line : split_lines(std::string(second[i]))) {
      if (line.rfind("PrecursorMZ: ", 0) == 0)
        mz_b = line.substr(13);
      else
        b.push_back(line);
    }
    SCOPED_TRACE(a.empty() ? std::string() : a[0]);
    EXPECT_EQ(a, b);
    if (!mz_a.empty() || !mz_b.empty()) {
      EXPECT_DOUBLE_EQ(std::stod(mz_a), std::stod(mz_b));
    }
    if (dropped) {
      // Only names that were generated lose the synonym.
      EXPECT_NE(a[0].find('_'), std::string::npos);
      ++sequence_dropped;
    }
  }
  // The layouts that name a "?" record from its sequence.
  long generated = 0;
  for (long i = 0; i < kRecords; ++i) {
    const int layout = static_cast<int>(i % peptide_msp_gen::kLayouts);
    generated += layout == peptide_msp_gen::kTaggedSynonyms || layout == peptide_msp_gen::kSequenceModsKeys ||
                 layout == peptide_msp_gen::kSequenceKeyComment || layout == peptide_msp_gen::kUnclosedQuote;
  }
  EXPECT_EQ(sequence_dropped, generated);
}

}  // namespace
