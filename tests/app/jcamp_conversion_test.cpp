// Whole conversions through JCAMP-DX, run as a user runs the program: every
// real MSP file into JCAMP-DX and back keeps its names, CAS numbers,
// formulas, MW and peaks; JCAMP-DX inputs are read and their state released
// with the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ascii.h"
#include "tests/fixture_sweep.h"
#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string kData = std::string(MORVADEL_TEST_DATA);

struct MspRecord {
  std::string name, formula, mw, cas;
  std::vector<std::string> synonyms;
  std::vector<std::pair<double, double>> peaks;
};

std::vector<MspRecord> parse_msp(const std::string& text) {
  std::vector<MspRecord> records;
  bool in_peaks = false;
  for (const std::string& line : split_lines(text)) {
    if (line.empty()) {
      in_peaks = false;
      continue;
    }
    if (ascii::starts_with_nocase(line, "Name: ")) {
      records.emplace_back();
      records.back().name = line.substr(6);
      in_peaks = false;
      continue;
    }
    if (records.empty()) continue;
    MspRecord& r = records.back();
    if (in_peaks) {
      // Pairs, several to a line with ";" or one to a line with a quoted
      // annotation that holds no peak.
      std::string t;
      bool quoted = false;
      for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted) t += ch == ';' ? ' ' : ch;
      }
      std::istringstream in(t);
      double mz, ab;
      while (in >> mz >> ab) r.peaks.emplace_back(mz, ab);
      EXPECT_TRUE(in.eof()) << "not a peak line: " << line;
    } else if (line.rfind("Synon: ", 0) == 0) {
      r.synonyms.push_back(line.substr(7));
    } else if (line.rfind("Formula: ", 0) == 0) {
      r.formula = line.substr(9);
    } else if (line.rfind("MW: ", 0) == 0) {
      r.mw = line.substr(4);
    } else if (line.rfind("CASNO: ", 0) == 0) {
      r.cas = line.substr(7);
    } else if (line.rfind("Num peaks: ", 0) == 0) {
      in_peaks = true;
    }
  }
  return records;
}

// A tagged synonym whose tag came earlier in the same names is dropped by
// the JCAMP-DX reader (logged as a duplicated tagged synonym).
std::vector<std::string> without_repeated_tags(const std::vector<std::string>& synonyms) {
  std::vector<std::string> kept;
  std::set<std::string> tags;
  for (const std::string& s : synonyms) {
    if (s.size() >= 4 && s[0] == '$' && s[1] == ':' && !tags.insert(s.substr(0, 4)).second) continue;
    kept.push_back(s);
  }
  return kept;
}

// A 4.10 name is written without continuation marks: a word of it longer
// than a line (65 characters under "##CAS NAME=") is cut inside and reads
// back with a blank at the cut. Such names are compared without blanks.
std::string as_read_in_410(const std::string& name) {
  size_t longest = 0, run = 0;
  for (char c : name) {
    run = c == ' ' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  if (longest < 65) return name;
  std::string joined;
  for (char c : name)
    if (c != ' ') joined += c;
  return joined;
}

std::vector<std::string> as_read_in_410(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(as_read_in_410(n));
  return out;
}

class JcampConversionTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    const auto r = run_program(args, work.path(), config.path());
    return r.status;
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }
  TempDir work, config;
};

// The written peaks are on the 9999 scale with one decimal for exact m/z
// runs: relative intensities come back within 0.011 of 999. The JCAMP-DX
// reader keeps 4 decimals of an exact m/z (the default limit).
void expect_same_peaks(const MspRecord& a, const MspRecord& c, const std::string& where) {
  ASSERT_EQ(a.peaks.size(), c.peaks.size()) << where;
  for (size_t i = 0; i < a.peaks.size(); ++i) {
    char four[64];
    std::snprintf(four, sizeof four, "%.4f", a.peaks[i].first);
    EXPECT_NEAR(std::stod(four), c.peaks[i].first, 1e-9) << where << " peak " << i;
    EXPECT_NEAR(a.peaks[i].second, c.peaks[i].second, 0.011) << where << " peak " << i;
  }
}

// MSP -> JCAMP-DX -> MSP against MSP -> MSP, with the run's default options
// (JCAMP-DX 5.00: every name on its own line, a word longer than a line cut
// with the continuation mark) and with version 4.10 (the untagged names
// joined under one label).
class JcampConversionSweep : public JcampConversionTest,
                             public ::testing::WithParamInterface<std::tuple<bool, std::string>> {};

TEST_P(JcampConversionSweep, MspThroughJcampKeepsNamesCasFormulaMwAndPeaks) {
  ASSERT_GE(testing_support::msp_fixture_names().size(), 10u);
  const auto& [v410, file] = GetParam();
  const std::string where = file + (v410 ? " (4.10)" : " (5.00)");
  write_file(work.file("in.msp"), read_file(kData + "/msp/" + file));
  std::vector<std::string> options = {"-OUTMSP"};
  if (v410) options.push_back("-Msms2008-Compat:N");
  std::vector<std::string> args = options;
  args.insert(args.end(), {work.file("RUN.LOG"), work.path() + "/a/", work.file("in.msp")});
  ASSERT_EQ(run(args), 0) << where;
  args = options;
  args[0] = "-OUTJCAMP";
  args.insert(args.end(), {work.file("RUN.LOG"), work.path() + "/j/", work.file("in.msp")});
  ASSERT_EQ(run(args), 0) << where;
  write_file(work.file("rt.jdx"), read_file(work.file("j/in.HPJ")));
  args = options;
  args.insert(args.end(), {work.file("RUN.LOG"), work.path() + "/c/", work.file("rt.jdx")});
  ASSERT_EQ(run(args), 0) << where << "\n" << log();
  const std::vector<MspRecord> a = parse_msp(read_file(work.file("a/in.MSP")));
  const std::vector<MspRecord> c = parse_msp(read_file(work.file("c/rt.MSP")));
  ASSERT_EQ(a.size(), c.size()) << where;
  ASSERT_FALSE(a.empty()) << where;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string at = where + " record " + std::to_string(i + 1) + " " + a[i].name;
    if (v410) EXPECT_EQ(as_read_in_410(a[i].name), as_read_in_410(c[i].name)) << at;
    else EXPECT_EQ(a[i].name, c[i].name) << at;
    EXPECT_EQ(a[i].formula, c[i].formula) << at;
    EXPECT_EQ(a[i].mw, c[i].mw) << at;
    EXPECT_EQ(a[i].cas, c[i].cas) << at;
    if (!v410) {
      EXPECT_EQ(without_repeated_tags(a[i].synonyms), c[i].synonyms) << at;
    } else {
      // 4.10 keeps the untagged names that fit into 508 bytes.
      std::vector<std::string> expected;
      size_t length = a[i].name.size();
      for (const std::string& s : a[i].synonyms) {
        if (s.rfind("$:", 0) == 0 && s.size() >= 4 && std::isdigit(static_cast<unsigned char>(s[2]))) continue;
        if (length + 4 + s.size() >= 508) break;
        length += 4 + s.size();
        expected.push_back(s);
      }
      std::vector<std::string> got;
      for (const std::string& s : c[i].synonyms)
        if (s.rfind("$:", 0) != 0) got.push_back(s);
      EXPECT_EQ(as_read_in_410(expected), as_read_in_410(got)) << at;
    }
    expect_same_peaks(a[i], c[i], at);
  }
}
// Both versions, each with every MSP fixture.
INSTANTIATE_TEST_SUITE_P(Msp, JcampConversionSweep,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::ValuesIn(testing_support::msp_fixture_names())),
                         [](const ::testing::TestParamInfo<std::tuple<bool, std::string>>& info) {
                           return std::string(std::get<0>(info.param) ? "V410_" : "V500_") +
                                  testing_support::fixture_test_name(std::get<1>(info.param));
                         });

TEST_F(JcampConversionTest, JcampInputsAreRead) {
  // A file of several kinds of blocks: the LINK block's IR spectrum is
  // skipped, the mass spectrum after it converted.
  write_file(work.file("link.jdx"), read_file(kData + "/jcamp/link_block.jdx"));
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("link.jdx")}), 0) << log();
  std::vector<MspRecord> r = parse_msp(read_file(work.file("link.MSP")));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "Toluene");
  EXPECT_EQ(r[0].cas, "108883");
  EXPECT_EQ(r[0].formula, "C7H8");
  EXPECT_NE(log().find("JCAMP-DX block \"IR of something\" skipped: DATA TYPE=INFRARED SPECTRUM"), std::string::npos);
  // Scans of an NTUPLES block, one record each.
  write_file(work.file("scans.jdx"), read_file(kData + "/jcamp/ntuples_scans.jdx"));
  ASSERT_EQ(run({"-OUTMSP", work.file("RUN.LOG"), work.file("scans.jdx")}), 0) << log();
  r = parse_msp(read_file(work.file("scans.MSP")));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "SCAN 1 RT=61.5 GC-MS run");
  EXPECT_EQ(r[1].name, "SCAN 2 RT=62.0 GC-MS run");
  // A damaged block stops its input with the reader's error; what the
  // reader kept of it (labels, values) is released with that input, so the
  // scan that begins the next input gets nothing from it.
  write_file(work.file("bad.jdx"),
             "##TITLE=Damaged\n##CAS REGISTRY NO=50-00-0\n##DATA TYPE=MASS SPECTRUM\n##NPOINTS=2\n"
             "##XYDATA=(XY..XY)\n1,2 3,y\n");
  write_file(work.file("scan.jdx"), "##SCAN_NUMBER=7\n##NPOINTS=1\n##DATA TABLE=(XY..XY), PEAKS\n50,10\n");
  run({"-OUTMSP", work.file("RUN.LOG"), work.path() + "/out/", work.file("bad.jdx"), work.file("scan.jdx")});
  EXPECT_NE(log().find("Error reading JCAMP spectrum"), std::string::npos);
  EXPECT_NE(log().find("Error 1 in read_jacamp_dx_spec for id=1 cas=0."), std::string::npos) << log();
  r = parse_msp(read_file(work.file("out/scan.MSP")));
  ASSERT_EQ(r.size(), 1u) << log();
  EXPECT_EQ(r[0].name, "SCAN 7 MASS SPECTRUM #1");
  EXPECT_EQ(r[0].cas, "0");
  ASSERT_EQ(r[0].peaks.size(), 1u);
  EXPECT_EQ(r[0].peaks[0].first, 50);
}

}  // namespace
