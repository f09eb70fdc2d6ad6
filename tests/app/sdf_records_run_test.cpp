// Whole runs over SDFile records whose data items or structures other
// readers write in ways of their own: "$$$$" as an item's value, a formula
// with blanks, V3000 molfiles, glycans in KCF text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

using testing_support::count_of;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string kMethanol =
    "methanol\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
    "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "    1.3000    0.7500    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "  1  2  1  0  0  0  0\nM  END\n";

// The value lines of the item `name` of each record of an SDFile, "\n"
// between them; records end at a "$$$$" line that stands between items.
std::vector<std::string> item_values(const std::string& sdf, const std::string& name) {
  std::vector<std::string> values;
  std::string value;
  bool in_item = false, in_value = false, found = false;
  for (const std::string& line : split_lines(sdf)) {
    if (!in_value && line.rfind("$$$$", 0) == 0) {
      values.push_back(found ? value : "-");
      value.clear();
      in_item = found = false;
      continue;
    }
    if (!in_value && line.rfind(">", 0) == 0) {
      in_item = line.find("<" + name + ">") != std::string::npos;
      found |= in_item;
      in_value = true;
      continue;
    }
    if (in_value && line.empty()) {
      in_value = in_item = false;
    } else if (in_value && in_item) {
      value += (value.empty() ? "" : "\n") + line;
    }
  }
  return values;
}

// The InChIKey of each record (its "$:28" synonym), "-" where it has none.
std::vector<std::string> inchikeys(const std::string& sdf) {
  std::vector<std::string> keys;
  for (const std::string& synonyms : item_values(sdf, "SYNONYMS")) {
    const size_t at = synonyms.find("$:28");
    keys.push_back(at == std::string::npos ? "-" : synonyms.substr(at + 4, 27));
  }
  return keys;
}

// The KCF text of each record: its lines from "ENTRY" through "///".
std::vector<std::string> kcf_texts(const std::string& sdf) {
  std::vector<std::string> texts;
  std::string text;
  bool in_kcf = false;
  for (const std::string& line : split_lines(sdf)) {
    if (line.rfind("ENTRY", 0) == 0) in_kcf = true;
    if (in_kcf) text += line + "\n";
    if (in_kcf && line.rfind("///", 0) == 0) {
      texts.push_back(text);
      text.clear();
      in_kcf = false;
    }
  }
  return texts;
}

class SdfRecordsRun : public ::testing::Test {
 protected:
  testing_support::RunResult run(const std::vector<std::string>& args) {
    return run_program(args, work.path(), config.path());
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }
  TempDir work, config;
};

// "$$$$" ends a record only between items: as the value of an item it is
// that value. A last value without an empty line after it still ends its
// record at "$$$$". A formula with a blank inside is refused.
TEST_F(SdfRecordsRun, DollarValueLinesAndFormulaBlanks) {
  write_file(work.file("items.sdf"),
             kMethanol + "> <NAME>\nMethanol\n\n> <COMMENT>\n$$$$\n\n> <CASNO>\n67-56-1\n\n" +
                 "> <MASS SPECTRAL PEAKS>\n31 999\n\n$$$$\n" +  //
                 kMethanol + "> <NAME>\nSecond\n\n> <OTHER>\nfirst line\n$$$$\nlast line\n\n" +
                 "> <FORMULA>\nCH4 O\n\n> <MASS SPECTRAL PEAKS>\n32 999\n$$$$\n" +  //
                 kMethanol + "> <NAME>\nThird\n\n> <FORMULA>\nCH4O\n\n> <MASS SPECTRAL PEAKS>\n29 999\n$$$$\n");
  for (const char* copy : {"", "-CopySdf2Sdf"}) {
    SCOPED_TRACE(copy);
    const std::string out = work.file(*copy ? "copy" : "plain");
    std::vector<std::string> args = {"-OUTSDF", "-LOG5", work.file("RUN.LOG"), out + "/", work.file("items.sdf")};
    if (*copy) args.insert(args.begin(), copy);
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err << log();
    const std::string sdf = read_file(out + "/items.SDF");
    EXPECT_EQ(item_values(sdf, "NAME"), (std::vector<std::string>{"Methanol", "Second", "Third"})) << sdf;
    // Written, a value "$$$$" gets a blank before it (a line "$$$$" ends a
    // record for other readers); copied, it stays as read.
    EXPECT_EQ(item_values(sdf, "COMMENT")[0], *copy ? "$$$$" : " $$$$") << sdf;
    EXPECT_EQ(item_values(sdf, "CASNO")[0], *copy ? "67-56-1" : "67561") << sdf;
    if (*copy) {
      // A copy keeps every line of the record.
      EXPECT_EQ(item_values(sdf, "OTHER")[1], "first line\n$$$$\nlast line") << sdf;
      EXPECT_EQ(item_values(sdf, "FORMULA"), (std::vector<std::string>{"-", "CH4 O", "CH4O"})) << sdf;
    } else {
      EXPECT_EQ(item_values(sdf, "FORMULA"), (std::vector<std::string>{"-", "-", "CH4O"})) << sdf;
    }
    EXPECT_EQ(count_of(sdf, "<No Name>"), 0) << sdf;
  }
  EXPECT_GE(count_of(log(), "Wrong chemical formula=\"CH4 O\""), 1) << log();
}

// A V3000 molfile is not read: the record is kept with its data and
// peaks, without structure, and the log says so once for it; long "M  V30"
// lines do not make the record damaged. A copy keeps its lines.
TEST_F(SdfRecordsRun, V3000RecordsAreKeptWithoutTheirStructure) {
  const std::string v3000 =
      "ethanol\n  -TEST-\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\n"
      "M  V30 COUNTS 3 2 0 0 0\nM  V30 BEGIN ATOM\n"
      "M  V30 1 C 1.73205 -0.000000000000000000000000000000000000000000000000000000000000000000001 0 0\n"
      "M  V30 2 C 0.866025 0.5 0 0\nM  V30 3 O 0 0 0 0\nM  V30 END ATOM\nM  V30 BEGIN BOND\n"
      "M  V30 1 1 1 2\nM  V30 2 1 2 3\nM  V30 END BOND\nM  V30 END CTAB\nM  END\n";
  write_file(work.file("v3.sdf"), v3000 + "> <NAME>\nEthanol\n\n> <MASS SPECTRAL PEAKS>\n31 999\n\n$$$$\n" +
                                      kMethanol + "> <NAME>\nMethanol\n\n> <MASS SPECTRAL PEAKS>\n31 999\n\n$$$$\n");
  for (const char* copy : {"", "-CopySdf2Sdf"}) {
    SCOPED_TRACE(copy);
    const std::string out = work.file(*copy ? "copy" : "plain");
    std::remove(work.file("RUN.LOG").c_str());
    std::vector<std::string> args = {"-OUTSDF", work.file("RUN.LOG"), out + "/", work.file("v3.sdf")};
    if (*copy) args.insert(args.begin(), copy);
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err << log();
    const std::string sdf = read_file(out + "/v3.SDF");
    EXPECT_EQ(item_values(sdf, "NAME"), (std::vector<std::string>{"Ethanol", "Methanol"})) << sdf;
    EXPECT_EQ(count_of(log(), "V3000 molfile: its structure is not read"), 1) << log();
    EXPECT_EQ(count_of(sdf, "M  V30 "), *copy ? 12 : 0) << sdf;
    EXPECT_EQ(count_of(sdf, "\nNo Structure\n"), *copy ? 0 : 1) << sdf;
  }
}

// A glycan given as KCF text alone goes out inside a pseudo-MOLfile: the
// names and the library ID take its header lines, and every node and edge
// stays, through SDFile after SDFile and through a user library.
TEST_F(SdfRecordsRun, StandaloneGlycansKeepEveryNodeAndEdge) {
  const std::string compact =
      "ENTRY       G00024                      Glycan\nNODE        3\n"
      "            1   Ser/Thr     8     0\n            2   GalNAc     -1     0\n"
      "            3   Gal        -9     0\nEDGE        2\n            1     2:a1    1\n"
      "            2     3:b1    2:3\n///\n";
  // A KEGG entry with its other sections before the nodes.
  const std::string entry = read_file(std::string(MORVADEL_TEST_DATA) + "/kcf/G00024.glycan");
  ASSERT_NE(entry.find("NODE        3"), std::string::npos);
  write_file(work.file("glycans.sdf"),
             compact + "> <NAME>\nT antigen\n\n> <MASS SPECTRAL PEAKS>\n204 999\n366 100\n\n$$$$\n" + entry +
                 "> <NAME>\nT antigen entry\n\n> <MASS SPECTRAL PEAKS>\n204 999\n\n$$$$\n");
  const std::vector<std::string> expected = {compact, entry.substr(0, entry.find("///") + 4)};
  ASSERT_EQ(kcf_texts(read_file(work.file("glycans.sdf"))), expected);
  auto convert = [&](std::vector<std::string> args) {
    args.insert(args.end() - 2, work.file("RUN.LOG"));
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err << log();
  };
  convert({"-OUTSDF", work.file("a") + "/", work.file("glycans.sdf")});
  convert({"-OUTSDF", work.file("b") + "/", work.file("a/glycans.SDF")});
  convert({"-OUTSDF", work.file("c") + "/", work.file("b/glycans.SDF")});
  convert({"-KeepIDs:Yes", work.file("lib") + "/", work.file("glycans.sdf")});
  convert({"-OUTSDF", "-KeepIDs:Yes", work.file("d") + "/", work.file("lib/glycans")});
  for (const char* out : {"a/glycans.SDF", "b/glycans.SDF", "c/glycans.SDF", "d/glycans.SDF"}) {
    SCOPED_TRACE(out);
    const std::string sdf = read_file(work.file(out));
    EXPECT_EQ(kcf_texts(sdf), expected) << sdf;
    EXPECT_EQ(item_values(sdf, "NAME"), (std::vector<std::string>{"T antigen", "T antigen entry"})) << sdf;
    const std::vector<std::string> lines = split_lines(sdf);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[0], "T antigen");
    EXPECT_EQ(lines[2], "Library ID = 1");
    EXPECT_EQ(lines[4], "S  SKP  9");
  }
  EXPECT_EQ(count_of(read_file(work.file("lib/glycans/USRSTRUC.DB")), "S  SKP"), 2);
}

// The InChIKey of a written record is made from the molfile lines written:
// with aliases and "M  ISO" lines it is the key that inchi_main gives the
// record (tests/data/sdf/make_alias_isotope.sh names the command; the lines
// below the header are written as read, and the header does not change a
// key).
TEST_F(SdfRecordsRun, InchikeysAreThoseOfTheWrittenMolfiles) {
  const std::string data = MORVADEL_TEST_DATA;
  std::vector<std::string> expected;
  for (const std::string& line : split_lines(read_file(data + "/sdf/alias_isotope.inchikeys.txt")))
    expected.push_back(line.substr(line.find(' ') + 1));
  const auto r = run({"-OUTSDF", "-AllowNoPeaks", work.file("RUN.LOG"), work.file("out") + "/",
                      data + "/sdf/alias_isotope.sdf"});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string in = read_file(data + "/sdf/alias_isotope.sdf"), sdf = read_file(work.file("out/alias_isotope.SDF"));
  EXPECT_EQ(inchikeys(sdf), expected) << sdf;
  // The molfile lines below the header are written as read.
  auto bodies = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find("  3  2  0", at)) != std::string::npos; at += 9)
      out.push_back(text.substr(at, text.find("M  END", at) - at));
    return out;
  };
  EXPECT_EQ(bodies(sdf), bodies(in));
}

// Aromatic bonds (type 4) go out as single and double bonds that give the
// molecule read: its InChIKey is that of the molecule drawn with single and
// double bonds (tests/data/sdf/make_aromatic_rings.sh names the commands),
// into an SDFile and through a user library. A record that no alternating
// assignment keeps (a pyrrole-type nitrogen without its hydrogen atom) is
// written as read, and its key is the one inchi_main gives it (none).
TEST_F(SdfRecordsRun, AromaticBondsGiveTheMoleculeRead) {
  const std::string data = MORVADEL_TEST_DATA;
  std::vector<std::string> kekule, as_read;
  for (const std::string& line : split_lines(read_file(data + "/sdf/aromatic_rings.txt"))) {
    std::vector<std::string> f;
    for (size_t at = 0, end; at <= line.size(); at = end + 1) {
      end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      f.push_back(line.substr(at, end - at));
    }
    ASSERT_EQ(f.size(), 5u) << line;
    kekule.push_back(f[4] == "-" ? "-" : f[3]);
    as_read.push_back(f[4]);
  }
  ASSERT_EQ(kekule.size(), 26u);
  const std::string input = data + "/sdf/aromatic_rings.sdf";
  ASSERT_EQ(run({"-OUTSDF", "-AllowNoPeaks", work.file("RUN.LOG"), work.file("out") + "/", input}).status, 0) << log();
  ASSERT_EQ(run({"-AllowNoPeaks", "-KeepIDs:Yes", work.file("RUN.LOG"), work.file("lib") + "/", input}).status, 0)
      << log();
  ASSERT_EQ(run({"-OUTSDF", "-AllowNoPeaks", work.file("RUN.LOG"), work.file("back") + "/", work.file("lib/aromatic_rings")})
                .status,
            0)
      << log();
  for (const char* out : {"out/aromatic_rings.SDF", "back/aromatic_rings.SDF"}) {
    SCOPED_TRACE(out);
    const std::string sdf = read_file(work.file(out));
    EXPECT_EQ(inchikeys(sdf), kekule) << sdf;
    EXPECT_EQ(inchikeys(sdf), as_read) << sdf;
  }
  // The five ambiguous records keep their 36 aromatic bonds, with a message
  // in each of the three runs.
  EXPECT_EQ(count_of(log(), "Failed to replace aromatic bonds with alternate"), 15) << log();
  for (const char* out : {"out/aromatic_rings.SDF", "back/aromatic_rings.SDF"})
    EXPECT_EQ(count_of(read_file(work.file(out)), "  4  0  0  0  0\n"), 36) << out;
}

}  // namespace
