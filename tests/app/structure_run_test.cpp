// Whole conversions with structures: an MSP file with its MOL folder into
// MSP text with MOLfiles linked by ID, and into SDFile records whose molfile
// blocks come from those MOLfiles, with the InChIKeys as "$:28" synonyms.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/chem/structure_test_support.h"
#include "tests/test_support.h"

using testing_support::count_of;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Ethanol (CAS 64175) and methanol have MOLfiles in the input's MOL folder,
// by ID; argon has none (its key comes from its formula).
const char kThree[] =
    "Name: Ethanol\nFormula: C2H6O\nCASNO: 64175\nID: 1\nNum Peaks: 2\n31 999; 46 300\n\n"
    "Name: Methanol\nFormula: CH4O\nID: 2\nNum Peaks: 2\n31 999; 32 600\n\n"
    "Name: Argon\nFormula: Ar\nID: 3\nNum Peaks: 1\n40 999\n";

class StructureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(work.file("three.msp"), kThree);
    mkdir(work.file("three.MOL").c_str(), 0755);
    using structure_test::molfile;
    write_file(work.file("three.MOL/ID1.MOL"),
               molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}, "", "drawn ethanol"));
    write_file(work.file("three.MOL/ID2.MOL"), molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}}, "", "drawn methanol"));
  }
  testing_support::RunResult run(const std::vector<std::string>& args) {
    return run_program(args, work.path(), config.path());
  }
  TempDir work, config;
};

TEST_F(StructureRun, MspToMspWithMolfilesLinkedById) {
  const auto r = run({"-OUTMSP_and_MOL_linked_by_ID", "-KeepIDs:Yes", "-LOG7", work.file("RUN.LOG"),
                      work.file("OUT") + "/", work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err << read_file(work.file("RUN.LOG"));
  // One MOL file per spectrum with a structure, with the spectrum's header
  // lines: its name, the program line as read, its CAS number and ID.
  const auto ethanol = split_lines(read_file(work.file("OUT/three.MOL/ID1.MOL")));
  ASSERT_GE(ethanol.size(), 10u);
  EXPECT_EQ(ethanol[0], "Ethanol");
  EXPECT_EQ(ethanol[1], "  -TEST-  0101250000 2D");
  EXPECT_EQ(ethanol[2], "CAS rn = 64175, Library ID = 1");
  EXPECT_EQ(ethanol[3], "  3  2  0  0  0  0  0  0  0  0999 V2000");
  EXPECT_EQ(ethanol[ethanol.size() - 2], "M  END");
  EXPECT_EQ(ethanol.back(), "$$$$");
  const auto methanol = split_lines(read_file(work.file("OUT/three.MOL/ID2.MOL")));
  ASSERT_GE(methanol.size(), 3u);
  EXPECT_EQ(methanol[0], "Methanol");
  EXPECT_EQ(methanol[2], "Library ID = 2");
  struct stat st;
  EXPECT_NE(stat(work.file("OUT/three.MOL/ID3.MOL").c_str(), &st), 0);
  EXPECT_NE(read_file(work.file("RUN.LOG")).find("Source structure is missing for the destination ID=3"),
            std::string::npos);
  // The MSP text names the MOL files by ID and carries the InChIKeys.
  const std::string msp = read_file(work.file("OUT/three.MSP"));
  EXPECT_EQ(count_of(msp, "\nID: 1\n"), 1) << msp;
  EXPECT_EQ(count_of(msp, "LFQSCWFLJHTTHZ-UHFFFAOYSA-N"), 1) << msp;
  EXPECT_EQ(count_of(msp, "OKKJLVBELUTLKV-UHFFFAOYSA-N"), 1) << msp;
  EXPECT_EQ(count_of(msp, "XKRFYHLGVUSROY-UHFFFAOYSA-N"), 1) << msp;
  // Without InChIKeys none is added.
  ASSERT_EQ(run({"-OUTMSP_and_MOL_linked_by_ID", "-MakeInChIKeys:No", work.file("RUN.LOG"), work.file("NOKEYS") + "/",
                 work.file("three.msp")})
                .status,
            0);
  EXPECT_EQ(count_of(read_file(work.file("NOKEYS/three.MSP")), "-UHFFFAOYSA-N"), 0);
}

TEST_F(StructureRun, SdfRecordsBeginWithTheirMolfileBlock) {
  const auto r = run({"-OUTSDF", work.file("RUN.LOG"), work.file("SDF") + "/", work.file("three.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sdf = read_file(work.file("SDF/three.SDF"));
  const auto lines = split_lines(sdf);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Ethanol");
  EXPECT_EQ(lines[2], "CAS rn = 64175, Library ID = 1");
  EXPECT_EQ(count_of(sdf, "M  END\n>  <NAME>\nEthanol\n"), 1) << sdf;
  EXPECT_EQ(count_of(sdf, "M  END\n>  <NAME>\nMethanol\n"), 1) << sdf;
  // Argon has no structure: the four header lines of an empty molfile.
  EXPECT_EQ(count_of(sdf, "$$$$\nArgon\n" + std::string(33, ' ') + "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n"
                              ">  <NAME>\nArgon\n"),
            1)
      << sdf;
  EXPECT_EQ(count_of(sdf, "$$$$\n"), 3);
}

TEST_F(StructureRun, ToV2000ConvertsAnOldMolfileOfTheInput) {
  // An old molfile (no version mark) with a charge in its atom block.
  write_file(work.file("three.MOL/ID2.MOL"),
             "acetate\n\n\n"
             "  4  3  0  0  0  0  0  0  0  0  0\n"
             "    0.0000    0.0000    0.0000 C   0  0\n"
             "    1.3000    0.7500    0.0000 C   0  0\n"
             "    2.6000    0.0000    0.0000 O   0  5\n"
             "    1.3000    2.2500    0.0000 O   0  0\n"
             "  1  2  1  0\n  2  3  1  0\n  2  4  2  0\n");
  ASSERT_EQ(run({"-OUTMSP_and_MOL_linked_by_ID", "-ToV2000:Yes", work.file("RUN.LOG"), work.file("V2000") + "/",
                 work.file("three.msp")})
                .status,
            0);
  const auto lines = split_lines(read_file(work.file("V2000/three.MOL/ID2.MOL")));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[3], "  4  3  0  0  0  0  0  0  0  0999 V2000");
  EXPECT_EQ(lines[11], "M  CHG  1   3  -1");
  EXPECT_EQ(lines[12], "M  END");
  EXPECT_EQ(lines[13], "$$$$");
  EXPECT_EQ(count_of(read_file(work.file("V2000/three.MSP")), "QTBSBXVTEAMEQO-UHFFFAOYSA-M"), 1);
}

// The formula of each spectrum is checked against the formula of its
// structure from the MOL folder (all three are drawn as ethanol, C2H6O), for
// MSP text and for a library.
TEST_F(StructureRun, SpectrumFormulaIsCheckedAgainstTheStructure) {
  const struct {
    const char* formula;
    const char* message;  // "" for none
  } cases[] = {
      {"C2H6O", ""},
      {"C2H4O", "spectrum chem.form=C2H4O in num H only differs from struct chem.form=C2H6O"},
      {"C3H8O", "spectrum chem.form=C3H8O substantially differs from struct chem.form=C2H6O"},
  };
  std::string msp;
  for (int i = 0; i < 3; ++i) {
    msp += "Name: Compound " + std::to_string(i + 1) + "\nFormula: " + cases[i].formula + "\nID: " +
           std::to_string(i + 1) + "\nNum Peaks: 2\n31 999; 46 300\n\n";
    write_file(work.file("three.MOL/ID" + std::to_string(i + 1) + ".MOL"),
               structure_test::molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}, "", "ethanol"));
  }
  write_file(work.file("three.msp"), msp);
  for (const char* kind : {"-OUTMSP_and_MOL_linked_by_ID", "-OUTLIB"}) {
    SCOPED_TRACE(kind);
    const std::string log_path = work.file(std::string("CHECK") + kind + ".LOG");
    const auto r = run({kind, "-KeepIDs:Yes", "-LOG7", log_path, work.file(std::string("OUT") + kind) + "/",
                        work.file("three.msp")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(log_path);
    EXPECT_EQ(count_of(log, "differs from struct"), 2) << log;
    for (const auto& c : cases) {
      if (!*c.message) continue;
      EXPECT_EQ(count_of(log, c.message), 1) << log;
    }
    EXPECT_EQ(count_of(log, "cannot be derived"), 0) << log;
  }
}

}  // namespace

namespace {

// The molfile blocks of an SDFile: each record's lines up to its "M  END".
std::vector<std::string> molfile_blocks(const std::string& sdf) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while (at < sdf.size()) {
    size_t end = sdf.find("$$$$\n", at);
    if (end == std::string::npos) end = sdf.size();
    const std::string record = sdf.substr(at, end - at);
    const size_t m_end = record.find("M  END\n");
    blocks.push_back(m_end == std::string::npos ? record.substr(0, record.find(">  <")) : record.substr(0, m_end));
    at = end + 5;
  }
  return blocks;
}

}  // namespace

// A library made from an MSP file with its MOL folder keeps the structures
// when it is the input: into an SDFile they give the molfile blocks that the
// MSP file gives directly, and into a library they are stored again, one
// each, with the records pointing at them.
TEST_F(StructureRun, LibraryInputGivesBackItsStructures) {
  ASSERT_EQ(run({"-KeepIDs:Yes", work.file("RUN.LOG"), work.file("LIB") + "/", work.file("three.msp")}).status, 0);
  ASSERT_EQ(run({"-OUTSDF", "-KeepIDs:Yes", work.file("RUN.LOG"), work.file("DIRECT") + "/", work.file("three.msp")})
                .status,
            0);
  const auto r = run({"-OUTSDF", "-KeepIDs:Yes", work.file("RUN.LOG"), work.file("BACK") + "/", work.file("LIB/three")});
  ASSERT_EQ(r.status, 0) << r.err << read_file(work.file("RUN.LOG"));
  const std::string direct = read_file(work.file("DIRECT/three.SDF")), back = read_file(work.file("BACK/three.SDF"));
  EXPECT_EQ(count_of(back, "\nNo Structure\n"), 1) << back;
  EXPECT_EQ(molfile_blocks(back), molfile_blocks(direct)) << back << "\n----\n" << direct;

  // Into MSP text with MOL files linked by ID: the spectra with a structure get theirs.
  ASSERT_EQ(run({"-OUTMSP_and_MOL_linked_by_ID", "-KeepIDs:Yes", work.file("RUN.LOG"), work.file("MSP") + "/",
                 work.file("LIB/three")})
                .status,
            0);
  const auto ethanol = split_lines(read_file(work.file("MSP/three.MOL/ID1.MOL")));
  ASSERT_GE(ethanol.size(), 10u);
  EXPECT_EQ(ethanol[0], "Ethanol");
  EXPECT_EQ(ethanol[2], "CAS rn = 64175, Library ID = 1");
  EXPECT_EQ(split_lines(read_file(work.file("MSP/three.MOL/ID2.MOL"))).at(0), "Methanol");
  struct stat st;
  EXPECT_NE(stat(work.file("MSP/three.MOL/ID3.MOL").c_str(), &st), 0);

  // Library into library.
  ASSERT_EQ(run({"-KeepIDs:Yes", work.file("RUN.LOG"), work.file("COPY") + "/", work.file("LIB/three")}).status, 0);
  const std::string first = read_file(work.file("LIB/three/USRSTRUC.DB"));
  const std::string copy = read_file(work.file("COPY/three/USRSTRUC.DB"));
  EXPECT_EQ(count_of(first, "$$$$\n"), 2);
  EXPECT_EQ(count_of(copy, "$$$$\n"), 2);
  EXPECT_EQ(read_file(work.file("COPY/three/USRSTPTR.DBU")).size(), read_file(work.file("LIB/three/USRSTPTR.DBU")).size());
  // The copy read back gives the same structures again.
  ASSERT_EQ(run({"-OUTSDF", "-KeepIDs:Yes", work.file("RUN.LOG"), work.file("AGAIN") + "/", work.file("COPY/three")})
                .status,
            0);
  EXPECT_EQ(molfile_blocks(read_file(work.file("AGAIN/three.SDF"))), molfile_blocks(direct));
}

// A structure number that finds no structure (past the end of a cut
// USRSTRUC.DB, a record overwritten with other text, one the molfile reader
// refuses) costs that spectrum its structure, with a message; the other
// spectra keep theirs and the input is converted whole.
TEST_F(StructureRun, DamagedLibraryStructureIsReportedMissing) {
  ASSERT_EQ(run({"-KeepIDs:Yes", work.file("RUN.LOG"), work.file("LIB") + "/", work.file("three.msp")}).status, 0);
  const std::string structures = read_file(work.file("LIB/three/USRSTRUC.DB"));
  const size_t first_end = structures.find("$$$$\n");
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = structures.substr(0, first_end + 5), second = structures.substr(first_end + 5);
  const std::string fptr = "Structure (fptr=" + std::to_string(first_end + 6) + ") ";
  const struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"cut", first, fptr + "is missing"},
      {"garbled", first + std::string(second.size() - 5, 'x') + "$$$$\n", fptr + "is missing"},
      // A glycan stored with its ENTRY line and first node written over, as
      // earlier versions stored one given as KCF text alone: the molfile
      // reader refuses its counts line.
      {"glycan written over",
       first + "Methanol\nNODE        2\nLibrary ID = 2\n            2   Gal        -9     0\nEDGE        1\n"
               "            1     2:b1    1:3\n///\n$$$$\n",
       "The structure of spectrum ID=2 (position " + std::to_string(first_end + 6) +
           " of USRSTRUC.DB in the input library \"" + work.file("LIB/three") +
           "\") cannot be read (error 23); the spectrum is converted without it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work.file("LIB/three/USRSTRUC.DB"), c.file);
    const std::string out = work.file(std::string("BACK-") + c.what);
    const auto r = run({"-OUTSDF", "-KeepIDs:Yes", out + ".LOG", out + "/", work.file("LIB/three")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(out + ".LOG");
    EXPECT_EQ(count_of(log, c.message), 1) << log;
    const std::string sdf = read_file(out + "/three.SDF");
    EXPECT_EQ(count_of(sdf, "$$$$\n"), 3) << sdf;
    EXPECT_EQ(count_of(sdf, "M  END\n>  <NAME>\nEthanol\n"), 1) << sdf;
    EXPECT_EQ(count_of(sdf, "\nNo Structure\n"), 2) << sdf;
  }
}

// A flipped byte that makes a stored structure unreadable (its counts line)
// costs that spectrum its structure only: every spectrum is converted, the
// message names the spectrum's ID and the library (on stderr too), and the
// checker reports the structure it cannot read, by its position and by the
// spectrum that points at it.
TEST_F(StructureRun, UnreadableLibraryStructureCostsThatStructureOnly) {
  ASSERT_EQ(run({"-KeepIDs:Yes", work.file("RUN.LOG"), work.file("LIB") + "/", work.file("three.msp")}).status, 0);
  std::string structures = read_file(work.file("LIB/three/USRSTRUC.DB"));
  const size_t counts = structures.find("  3  2  0");
  ASSERT_NE(counts, std::string::npos);
  structures[counts + 2] = 'x';
  write_file(work.file("LIB/three/USRSTRUC.DB"), structures);
  const auto r =
      run({"-OUTSDF", "-KeepIDs:Yes", work.file("BACK.LOG"), work.file("BACK") + "/", work.file("LIB/three")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string message = "The structure of spectrum ID=1 (position 1 of USRSTRUC.DB in the input library \"" +
                              work.file("LIB/three") + "\") cannot be read";
  EXPECT_EQ(count_of(read_file(work.file("BACK.LOG")), message), 1) << read_file(work.file("BACK.LOG"));
  EXPECT_EQ(count_of(r.err, message), 1) << r.err;
  const std::string sdf = read_file(work.file("BACK/three.SDF"));
  EXPECT_EQ(count_of(sdf, "$$$$\n"), 3) << sdf;
  EXPECT_EQ(count_of(sdf, ">  <NAME>\nMethanol\n"), 1) << sdf;
  EXPECT_EQ(count_of(sdf, "M  END\n>  <NAME>\nMethanol\n"), 1) << sdf;  // the next one keeps its structure

  const std::string check = std::string(MORVADEL_LIBCHECK_BIN) + " '" + work.file("LIB/three") + "' > " +
                            work.file("check.txt") + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 1);
  const std::string report = read_file(work.file("check.txt"));
  EXPECT_EQ(count_of(report, "USRSTPTR.DBU: the structure at position 1: it cannot be read"), 1) << report;
  EXPECT_EQ(count_of(report, "ID 1: structure at position 1: it cannot be read"), 1) << report;
}
