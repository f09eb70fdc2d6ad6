// Whole conversions of hand-made HP/Agilent library folders, run as a user
// runs the program: every record reaches the MSP output, the fixed file
// names are found in any letter case, and damaged copies of a folder end
// with an error that names the file and the spectrum, never with a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"

using hp_fixture::peak;
using hp_fixture::Record;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;

namespace {

Record ethanol() { return hp_fixture::ethanol_record(); }

// A record of a generated library: distinct names, CAS numbers with valid
// check digits, a few peaks.
Record generated(int i) {
  Record r;
  // CAS number i * 10 + its check digit.
  uint32_t base = static_cast<uint32_t>(i) + 100;
  int sum = 0, pos = 1;
  for (uint32_t v = base; v > 0; v /= 10, ++pos) sum += static_cast<int>(v % 10) * pos;
  r.cas = base * 10 + static_cast<uint32_t>(sum % 10);
  r.mw1000 = 0;
  r.name = "Compound " + std::to_string(i) + " $ Synonym " + std::to_string(i);
  r.misc = "record " + std::to_string(i);
  for (int k = 0; k < 5 + i % 20; ++k) r.peaks.push_back(peak(20 + 7 * k + i % 5, 100 + (k * 997 + i) % 9000));
  return r;
}

std::vector<Record> generated_library(int count) {
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) records.push_back(generated(i));
  return records;
}

int count_prefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : split_lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

int converted_count(const std::string& log) {
  static const std::regex converted(R"(Converted (\d+) spectr(?:um|a) from)");
  std::smatch m;
  return std::regex_search(log, m, converted) ? std::stoi(m[1]) : -1;
}

class HpConversionTest : public ::testing::Test {
 protected:
  testing_support::RunResult run(std::vector<std::string> args) {
    return run_program(args, work.path(), config.path());
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }
  // Converts the folder into MSP text in OUT/; returns the MSP text.
  std::string convert(const std::string& folder, std::vector<std::string> extra = {}, int status = 0) {
    std::remove(work.file("RUN.LOG").c_str());
    std::vector<std::string> args = {"-OUTMSP"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(work.file("RUN.LOG"));
    args.push_back(work.file("OUT") + "/");
    args.push_back(folder);
    const auto r = run(args);
    EXPECT_EQ(r.status, status) << r.err;
    last_err = r.err;
    std::string stem = folder.substr(folder.rfind('/') + 1);
    stem = stem.substr(0, stem.rfind('.'));
    return read_file(work.file("OUT/" + stem + ".MSP"));
  }
  TempDir work, config;
  std::string last_err;
};

TEST_F(HpConversionTest, OneRecordIntoMsp) {
  const std::string folder = work.file("ETHANOL.L");
  hp_fixture::write_library(folder, hp_fixture::build_library({ethanol()}));
  const std::string msp = convert(folder, {"-IncludeSynonyms:Y", "-MwFromFormula:N"});
  const std::vector<std::string> lines = split_lines(msp);
  for (const char* want : {"Name: Ethanol", "Synon: Ethyl alcohol", "Formula: C2H6O", "MW: 46", "CASNO: 64175"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << msp;
  EXPECT_EQ(converted_count(log()), 1);
}

// The default output: the folder's records stored in a user library, which
// reopens whole.
TEST_F(HpConversionTest, FolderIntoAUserLibrary) {
  const std::string folder = work.file("GEN.L");
  hp_fixture::write_library(folder, hp_fixture::build_library(generated_library(50)));
  const auto r = run({"-IncludeSynonyms:Y", work.file("RUN.LOG"), work.file("OUT") + "/", folder});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(userlib::start_database(), 1);
  // The library is named after the folder with ".HP".
  const LibraryContents c = check_library(work.file("OUT/GEN.HP"));
  userlib::stop_database();
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  ASSERT_EQ(c.names.size(), 50u);
  EXPECT_EQ(c.names.at(1), "Compound 1 $$ Synonym 1");
  EXPECT_EQ(c.names.at(50), "Compound 50 $$ Synonym 50");
}

// Folders of 1, 1,000 and 100,000 records (the largest made here, at run
// time): every record reaches the MSP output, in order, with its names.
class HpFolderSizes : public HpConversionTest, public ::testing::WithParamInterface<int> {};

TEST_P(HpFolderSizes, EveryRecordReachesTheMspOutput) {
  const int count = GetParam();
  const std::string folder = work.file("GEN" + std::to_string(count) + ".L");
  hp_fixture::write_library(folder, hp_fixture::build_library(generated_library(count)));
  const std::string msp = convert(folder, {"-IncludeSynonyms:Y"});
  EXPECT_EQ(converted_count(log()), count);
  EXPECT_EQ(count_prefix(msp, "Name: "), count);
  EXPECT_EQ(count_prefix(msp, "Synon: "), count);
  EXPECT_NE(msp.find("Name: Compound 1\n"), std::string::npos);
  EXPECT_NE(msp.find("Name: Compound " + std::to_string(count) + "\n"), std::string::npos);
  EXPECT_NE(msp.find("ID: " + std::to_string(count) + "\n"), std::string::npos);
  std::remove(work.file("OUT/GEN" + std::to_string(count) + ".MSP").c_str());
}
INSTANTIATE_TEST_SUITE_P(Records, HpFolderSizes, ::testing::Values(1, 1000, 100000));

TEST_F(HpConversionTest, FixedNamesInAnyLetterCase) {
  const hp_fixture::Folder files = hp_fixture::build_library({ethanol(), generated(2)});
  const struct {
    const char* folder;
    const char* full_d;
    const char* header;
    const char* index;
  } cases[] = {
      {"lower.l", "full.d", "header", "header.ind"},
      {"Mixed.L", "Full.D", "HeAdEr", "header.IND"},
  };
  for (const auto& c : cases) {
    const std::string folder = work.file(c.folder);
    hp_fixture::write_library(folder, files, c.full_d, c.header, c.index);
    const std::string msp = convert(folder);
    EXPECT_EQ(count_prefix(msp, "Name: "), 2) << c.folder;
    EXPECT_NE(log().find("Input data type: HP/Agilent MS Library"), std::string::npos) << c.folder;
  }
  // A folder without FULL.D is no HP/Agilent folder; one without HEADER is
  // reported by the missing file's name.
  const std::string partial = work.file("PARTIAL.L");
  hp_fixture::write_library(partial, files);
  std::remove((partial + "/HEADER").c_str());
  convert(partial, {}, 1);
  EXPECT_NE(log().find("Cannot Open HP Header File \"" + partial + "/HEADER\""), std::string::npos);
  EXPECT_NE(log().find("Could not find HP library \"" + partial + "\""), std::string::npos);
}

// Subsets by spectrum number and by CAS number; the spectrum numbers are
// the output IDs.
TEST_F(HpConversionTest, Subsets) {
  const std::vector<Record> records = generated_library(20);
  const std::string folder = work.file("SUB.L");
  hp_fixture::write_library(folder, hp_fixture::build_library(records));
  std::string msp = convert(folder, {"-UseSubset", "-Subset=id All 3-5 17"});
  EXPECT_EQ(count_prefix(msp, "Name: "), 4);
  for (const char* id : {"ID: 3\n", "ID: 5\n", "ID: 17\n"}) EXPECT_NE(msp.find(id), std::string::npos) << id;
  EXPECT_EQ(msp.find("Name: Compound 6\n"), std::string::npos);
  msp = convert(folder, {"-UseSubset", "-Subset=CASrn All " + std::to_string(records[9].cas)});
  EXPECT_EQ(count_prefix(msp, "Name: "), 1);
  EXPECT_NE(msp.find("Name: Compound 10\n"), std::string::npos);
  // Into a library, the log lists the subset's CAS numbers that no stored
  // spectrum carried: only those (50-00-0 is in no record).
  const auto r = run({"-UseSubset", "-Subset=CASrn All " + std::to_string(records[9].cas) + " 50000", "-LOG9",
                      work.file("RUN.LOG"), work.file("LIB") + "/", folder});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = log();
  EXPECT_NE(text.find("Not Found Subset Key(s) (CAS r.n.):\n    50000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Total Not Found Subset Key (CAS r.n.): 1 out of 2\n"), std::string::npos) << text;
}

// With a text output that carries structures, the structure libraries
// beside the folder are indexed in the output folder for the run and their
// temporary indexes are gone afterwards; an MSP run leaves them alone.
TEST_F(HpConversionTest, StructureLibrariesLeaveNoTemporaryFiles) {
  const std::string folder = work.file("STRUCT.L");
  hp_fixture::write_library(folder, hp_fixture::build_library({ethanol()}));
  hp_fixture::StructSpec s;
  s.free_segments = {{hp_fixture::Pt{0, 0}, hp_fixture::Pt{20, 0}}};
  const hp_fixture::StructLibrary lib = hp_fixture::build_struct_library({{64175, hp_fixture::pack_structure(s)}});
  hp_fixture::write_bytes(folder + "/NIST.SDB", lib.sdb);
  hp_fixture::write_bytes(folder + "/NIST.IND", lib.ind);
  for (const char* output : {"-OUTSDF", "-OUTMSP"}) {
    std::remove(work.file("RUN.LOG").c_str());
    const auto r = run({output, "-LOG7", work.file("RUN.LOG"), work.file("OUT") + "/", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    const bool sdf = std::string(output) == "-OUTSDF";
    EXPECT_EQ(log().find("Found Struct. lib. (#1, 1 struct.): \"" + folder + "/NIST.SDB\"") != std::string::npos,
              sdf)
        << output;
    for (const char* temp : {"HPSTRUCT.IN$", "STRUCCRC.IN$"})
      EXPECT_NE(access((work.file("OUT/") + temp).c_str(), F_OK), 0) << output << " " << temp;
  }
}

// The spectrum's formula (ethanol, C2H6O) is checked against the formula
// of its packed structure (drawn as ethane, C2H6) in SDFile text and in a
// library; text without structures has nothing to check against.
TEST_F(HpConversionTest, FormulaCheckedAgainstThePackedStructure) {
  const std::string folder = work.file("STRUCT.L");
  hp_fixture::write_library(folder, hp_fixture::build_library({ethanol()}));
  hp_fixture::StructSpec s;
  s.free_segments = {{hp_fixture::Pt{0, 0}, hp_fixture::Pt{20, 0}}};
  const hp_fixture::StructLibrary lib = hp_fixture::build_struct_library({{64175, hp_fixture::pack_structure(s)}});
  hp_fixture::write_bytes(folder + "/NIST.SDB", lib.sdb);
  hp_fixture::write_bytes(folder + "/NIST.IND", lib.ind);
  const struct {
    const char* output;
    int messages;
  } cases[] = {{"-OUTSDF", 1}, {"-OUTLIB", 1}, {"-OUTMSP", 0}};
  for (const auto& c : cases) {
    std::remove(work.file("RUN.LOG").c_str());
    const auto r = run({c.output, "-LOG7", work.file("RUN.LOG"), work.file(std::string("OUT") + c.output) + "/",
                        folder});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::count_of(log(), "spectrum chem.form=C2H6O substantially differs from struct "
                                               "chem.form=C2H6"),
              c.messages)
        << c.output << "\n"
        << log();
  }
}

// Truncated and byte-flipped copies of a folder: the run ends normally (the
// input converted or reported as failed), and every read error names its
// file and spectrum.
// A folder refused at its spectrum count leaves no library files at all,
// and a folder of which no spectrum could be read fails for every output.
TEST_F(HpConversionTest, RefusedOrUnreadableFoldersFailAndLeaveNoLibrary) {
  const hp_fixture::Folder whole = hp_fixture::build_library(generated_library(3));
  auto with_count = [&](uint32_t count) {
    hp_fixture::Folder f = whole;
    for (int i = 0; i < 4; ++i) f.full_d[static_cast<size_t>(278 + i)] = static_cast<char>(count >> (24 - 8 * i));
    return f;
  };
  hp_fixture::Folder no_headers = whole;
  no_headers.header.clear();
  struct Case {
    const char* what;
    hp_fixture::Folder files;
    std::vector<std::string> switches;
    const char* message;
  };
  const Case cases[] = {
      {"no spectra", with_count(0), {}, "Too many/few spectra: 0"},
      {"too many for the small format", with_count(70000), {}, "Too many spectra: 70000. Conversion cannot be done."},
      {"no spectrum readable, library", no_headers, {}, "No spectrum could be read from"},
      {"no spectrum readable, text", no_headers, {"-OUTMSP"}, "No spectrum could be read from"},
  };
  const std::string folder = work.file("BAD.L");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hp_fixture::write_library(folder, c.files);
    std::remove(work.file("RUN.LOG").c_str());
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {work.file("RUN.LOG"), work.file("OUT") + "/", folder});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    struct stat st;
    EXPECT_NE(stat(work.file("OUT/BAD.HP").c_str(), &st), 0);
    EXPECT_NE(stat(work.file("OUT/BAD.HP.part").c_str(), &st), 0);
    EXPECT_NE(stat(work.file("OUT/BAD.MSP").c_str(), &st), 0);
  }
}

// The damaged copies in four shares, tests of their own: the damages
// i, i + 4, i + 8, ... for share i.
constexpr size_t kDamageShares = 4;
class HpDamagedCopies : public HpConversionTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(HpDamagedCopies, EndWithAClearError) {
  const std::vector<Record> records = generated_library(1000);
  const hp_fixture::Folder whole = hp_fixture::build_library(records);
  const hp_fixture::Layout layout = hp_fixture::layout_of(records);
  struct Damage {
    std::string what;
    hp_fixture::Folder files;
    std::string expect;  // a text the log must hold ("" none)
  };
  std::vector<Damage> damages;
  auto cut = [&](std::string hp_fixture::Folder::*member, size_t size, const std::string& expect) {
    Damage d{"cut " + std::to_string(size), whole, expect};
    (d.files.*member).resize(size);
    damages.push_back(d);
  };
  cut(&hp_fixture::Folder::full_d, 300, "Too many/few spectra: -1");
  {
    Damage d{"no spectra", whole, "Too many/few spectra: 0 \"" + work.file("DAMAGED.L") + "/FULL.D\""};
    for (int i = 278; i < 282; ++i) d.files.full_d[static_cast<size_t>(i)] = '\0';
    damages.push_back(d);
  }
  cut(&hp_fixture::Folder::full_d, static_cast<size_t>(layout.directory + 12 * 500 + 2),
      "Error getting spectrum #501 offset. \"" + work.file("DAMAGED.L") + "/FULL.D\": the directory entry");
  cut(&hp_fixture::Folder::header, static_cast<size_t>(layout.header_records[700] + 60),
      "Cannot read HP header file \"" + work.file("DAMAGED.L") + "/HEADER\", spectrum #701: the name");
  cut(&hp_fixture::Folder::header_ind, 8 + 4 * 900 + 1,
      "Cannot read HP header file \"" + work.file("DAMAGED.L") + "/HEADER.IND\", spectrum #901");
  // A peak record that claims more peaks than FULL.D holds.
  {
    Damage d{"peak count", whole,
             "Cannot Read Data File \"" + work.file("DAMAGED.L") + "/FULL.D\", spectrum #1000: the peak record"};
    const size_t at = static_cast<size_t>(layout.peak_records.back() + 12);
    d.files.full_d[at] = static_cast<char>(0xFF);
    damages.push_back(d);
  }
  // Bytes flipped at random places of each file.
  std::mt19937 random(29);
  for (int i = 0; i < 30; ++i) {
    Damage d{"flipped " + std::to_string(i), whole, ""};
    std::string& bytes = i % 3 == 0 ? d.files.full_d : i % 3 == 1 ? d.files.header : d.files.header_ind;
    for (int k = 0; k < 1 + i % 7; ++k) {
      const size_t at = random() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
    }
    damages.push_back(d);
  }
  static const std::regex located(R"re("[^"]*DAMAGED\.L/(FULL\.D|HEADER|HEADER\.IND)"(, spectrum #\d+)?)re");
  for (size_t i = GetParam(); i < damages.size(); i += kDamageShares) {
    const Damage& d = damages[i];
    SCOPED_TRACE(d.what);
    const std::string folder = work.file("DAMAGED.L");
    hp_fixture::write_library(folder, d.files);
    std::remove(work.file("RUN.LOG").c_str());
    const auto r = run({"-OUTMSP", work.file("RUN.LOG"), work.file("OUT") + "/", folder});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    const std::string text = log();
    if (!d.expect.empty()) {
      EXPECT_NE(text.find(d.expect), std::string::npos) << text.substr(0, 4000);
    }
    for (const std::string& line : split_lines(text)) {
      const bool error = line.find("Cannot Read Data File") != std::string::npos ||
                         line.find("Cannot read HP header file") != std::string::npos ||
                         line.find("offset.") != std::string::npos ||
                         line.find("Too many/few spectra") != std::string::npos;
      if (error) {
        EXPECT_TRUE(std::regex_search(line, located)) << line;
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Shares, HpDamagedCopies, ::testing::Range<size_t>(0, kDamageShares));

}  // namespace
