// A user library as the input of a conversion, run as a user runs the
// program: every MSP fixture read back from the library it was converted
// into gives the MSP text that the fixture gives directly.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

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
// keeps them (spectra with a precursor).
TEST_F(UserLibraryInputTest, LibraryToMspEqualsMspToMspForEveryFixture) {
  for (const std::string& name : testing_support::msp_fixture_names()) {
    SCOPED_TRACE(name);
    const std::string input = std::string(MORVADEL_TEST_DATA) + "/msp/" + name;
    const std::string stem = name.substr(0, name.rfind('.'));
    ASSERT_EQ(run({"-ExactMZ", work.file("lib.LOG"), work.path() + "/lib/", input}).status, 0);
    ASSERT_EQ(run({"-ExactMZ", "-OUTMSP", work.file("direct.LOG"), work.path() + "/direct/", input}).status, 0);
    const auto back = run({"-ExactMZ", "-OUTMSP", work.file("back.LOG"), work.path() + "/back/", work.file("lib/" + stem)});
    ASSERT_EQ(back.status, 0) << back.err << read_file(work.file("back.LOG"));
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
}
