// Structure files of a spectrum: MOL file names and the input MOL folder,
// the small line-list operations, the library's structure files in the
// store (one copy of identical structures, pointer file and source keys,
// positions past what the store addresses), the MOL file and SDFile block of
// one spectrum with its keys, and the HP/Agilent structure records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../chem/structure_test_support.h"
#include "../test_support.h"
#include "../userlib/userlib_fixture.h"
#include "chem/inchi_key.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "structures/molfile_record.h"
#include "structures/structure_files.h"
#include "structures/structure_outputs.h"
#include "userlib/library_files.h"

using namespace structure_test;
using testing_support::count_of;
using testing_support::LogCapture;
using testing_support::OutputRecord;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The InChIKey that ethanol() must give. Title and CAS number do not enter it, so tests that vary
// only those compare with this one constant, and the compound hash test uses just its first 14
// letters.
constexpr char kEthanolKey[] = "LFQSCWFLJHTTHZ-UHFFFAOYSA-N";

// Three atoms and two bonds make a ten-line molfile: three header lines, the counts line, 3 atom
// lines, 2 bond lines and "M  END". Only the title varies, so two texts can differ while the
// structure stays identical.
std::string ethanol(const std::string& title = "ethanol") {
  return molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}, "", title);
}

TEST(StructureFiles, MolFileNamesByLinkMode) {
  struct Case {
    int mode;
    long registry;
    unsigned long cas;
    long id;
    const char* name;
  };
  // Each case gives the mode, the three numbers and the expected file name. With the CAS and ID
  // modes combined, a CAS number of 0 falls through to the ID, so the fourth case gives ID12.MOL
  // where the CAS mode alone gives nothing.
  const Case cases[] = {
      {structures::kMolLinkId, 7, 50000, 12, "ID12.MOL"},
      {structures::kMolLinkCas, 7, 50000, 12, "S50000.MOL"},
      {structures::kMolLinkCas, 7, 0, 12, ""},
      {structures::kMolLinkCas | structures::kMolLinkId, 7, 0, 12, "ID12.MOL"},
      {structures::kMolLinkRegistry, 7, 50000, 12, "N7.MOL"},
      // The registry link without a registry number tries the CAS number;
      // without that too nothing is made.
      {structures::kMolLinkRegistry, 0, 50000, 12, "S50000.MOL"},
      {structures::kMolLinkRegistry, 0, 0, 12, ""},
  };
  for (const Case& c : cases) {
    const std::string path = structures::mol_file_path("out.MOL/", c.mode, c.registry, c.cas, c.id);
    // An expected name of "" means that the whole path is empty. The folder prefix alone would be
    // wrong, because a caller could take it for a usable path.
    EXPECT_EQ(path, *c.name ? std::string("out.MOL/") + c.name : "") << c.mode << " " << c.registry << " " << c.cas;
  }
}

// The folder holds names that nearly match. The number must match as a whole, the letter case of
// the name does not matter, and a name with a leading dot or a folder with a fitting name is
// passed over.
TEST(StructureFiles, InputMolfilesByNumber) {
  TempDir dir;
  write_file(dir.file("S50000.MOL"), "fifty thousand\n");
  write_file(dir.file("S500000.MOL"), "five hundred thousand\n");
  write_file(dir.file("id12.mol"), "twelve\n");
  write_file(dir.file(".ID13.MOL"), "hidden\n");
  mkdir(dir.file("ID14.MOL").c_str(), 0755);
  write_file(dir.file("N-3.MOL"), "minus three\n");
  // Turns the outcome of a lookup into a string, with "(none)" for a null file, and closes the
  // file, so that each check below fits on one line and leaves nothing open.
  auto first_line = [](TextFile* f) {
    if (!f) return std::string("(none)");
    char line[64] = "";
    read_file_line(line, sizeof line, f);
    text_file_close(f);
    return std::string(line);
  };
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "S", 50000)), "fifty thousand\n");
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "S", 500000)),
            "five hundred thousand\n");
  // The prefix is given as "ID" but the file is id12.mol, so this passes only if the comparison
  // ignores case.
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "ID", 12)), "twelve\n");
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "ID", 13)), "(none)");
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "ID", 14)), "(none)");
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "N", -3)), "minus three\n");
  // 5000 is the beginning of both 50000 and 500000. A comparison of prefixes alone would open one
  // of those files here.
  EXPECT_EQ(first_line(structures::open_input_molfile_by_number(dir.path().c_str(), "S", 5000)), "(none)");
}

TEST(StructureFiles, SmallOperations) {
  char text[] = "  a \t b\n\n c  ";
  // Blanks at both ends go, and each inner run of spaces, tabs and line ends becomes one space.
  // The text is changed in place and the return value is its new length, 5 for "a b c".
  EXPECT_EQ(structures::collapse_blanks(text), 5);
  EXPECT_STREQ(text, "a b c");
  EXPECT_EQ(structures::join_struct_source_names(" Ethanol \n", "CAS rn = 64175\n"), "Ethanol/CAS rn = 64175");
  // An empty name puts a tab in front of the source text instead of the name and slash.
  EXPECT_EQ(structures::join_struct_source_names("", "Library ID = 3"), "\tLibrary ID = 3");
  // 100 characters, the slash and "y" would make 102; the joined text is cut to 80.
  EXPECT_EQ(structures::join_struct_source_names(std::string(100, 'x').c_str(), "y").size(), 80u);

  char name[81] = "";
  // Only the part before the " $$ " separator is taken as the name. The second call shows that a
  // name already present is kept, so the buffer must start out empty for the default to be used.
  structures::default_molfile_name("Ethanol $$ Alcohol", name);
  EXPECT_STREQ(name, "Ethanol");
  structures::default_molfile_name("Other", name);
  EXPECT_STREQ(name, "Ethanol");

  // Argon gets the single-atom molfile and so a key; calcium does not.
  std::string gas;
  EXPECT_EQ(structures::make_noble_gas_molfile(&gas, "Ar"), 1);
  // An InChIKey has 27 characters, and the last byte is for the terminating null.
  char key[28];
  EXPECT_TRUE(chem::inchi_key_made(chem::make_inchikey(key, sizeof key, gas.c_str(), 0, nullptr, 0)));
  EXPECT_STREQ(key, "XKRFYHLGVUSROY-UHFFFAOYSA-N");
  std::string calcium;
  EXPECT_EQ(structures::make_noble_gas_molfile(&calcium, "Ca"), 0);
  EXPECT_TRUE(calcium.empty());
  EXPECT_EQ(structures::make_noble_gas_molfile(&gas, "Ne"), 0);  // the text is not empty
}

TEST(StructureFiles, EmptyMolfileHeaderIsCompletedAndClosed) {
  TempDir dir;
  // The line counter says how many header lines the file already has. From 0 all five lines are
  // written; from 2 the title and the blank second line are skipped and three lines follow. Both
  // runs must leave the counter at 5.
  for (int from : {0, 2}) {
    const std::string path = dir.file("h" + std::to_string(from));
    TextFile* f = text_file_open(path.c_str(), "w");
    int line = from;
    EXPECT_EQ(structures::write_empty_molfile_header(f, &line, "Ethanol"), 0);
    EXPECT_EQ(line, 5);
    text_file_close(f);
    const std::string expected = from == 0 ? "Ethanol\n" + std::string(33, ' ') + "\nNo Structure\n" : "No Structure\n";
    EXPECT_EQ(read_file(path), expected + "  0  0  0  0  0  0  0  0  0  0  0\nM  END\n");
  }
}

TEST(StructureFiles, ReplaceMolfileLines) {
  LineList target, source;
  // The target has data fields and a record end after its molfile, and the source has a data field
  // of its own. The result must join the source's molfile with the target's tail: "> <ID>" stays
  // and "> <X>" is dropped.
  fill_list(&target, text_lines(ethanol("old") + "> <ID>\n1\n\n$$$$\n"));
  fill_list(&source, text_lines(molfile({{"O"}}, {}, "", "new") + "> <X>\n"));
  ASSERT_EQ(structures::replace_molfile_lines(&target, &source), 0);
  std::string t;
  for (LineNode* n = target.head(); n; n = n->next) t += n->text;
  EXPECT_EQ(t, molfile({{"O"}}, {}, "", "new") + "> <ID>\n1\n\n$$$$\n");
  // The source list is used up by the call, so a caller cannot read its lines afterwards.
  EXPECT_TRUE(source.empty());
  // Neither line is an "M  END", so the source has no complete molfile to put in and the call
  // reports -1.
  LineList broken;
  fill_list(&broken, {"a\n", "b\n"});
  EXPECT_EQ(structures::replace_molfile_lines(&target, &broken), -1);
}

// A structure file that cannot be created (a folder in its place) is named
// in the message, and nothing of the set stays open.
TEST_F(UserLibTest, StructureFileThatCannotBeCreatedIsNamed) {
  LogCapture log(1);
  // A folder under the file's name makes the creation fail for every user, including root, whom a
  // missing write permission would not stop.
  ASSERT_EQ(mkdir(file("USRSTRUC.DB").c_str(), 0755), 0);
  structures::StructureFiles files;
  EXPECT_EQ(structures::open_output_struct_files((folder() + "/").c_str(), 0, &files), -1);
  EXPECT_EQ(files.structures, nullptr);
  EXPECT_FALSE(files.checksum_index);
  const std::string text = log.text();
  EXPECT_NE(text.find("Cannot create output struct. file"), std::string::npos) << text;
  EXPECT_NE(text.find(file("USRSTRUC.DB")), std::string::npos) << text;
}

// A library folder with the structure files open, and the spectra's
// structures read from molfile text.
class StructureOutputs : public UserLibTest {
 protected:
  // The structure-source index is created here first, separately from the set that
  // open_output_struct_files opens, because storing a structure adds a key to it. A failed ASSERT
  // in this method makes the test framework skip the test body but still run TearDown.
  void SetUp() override {
    UserLibTest::SetUp();
    ASSERT_EQ(userlib::create_index_file(structures::kFileStructSourceIndex, file("USRSTCRC.INU").c_str(),
                                         structures::kStructSourceKeyLength, 0, 1, 0),
              0);
    ASSERT_EQ(structures::open_output_struct_files((folder() + "/").c_str(), 0, &files_), 0);
  }
  // The files lie in the fixture's folder, so they are closed before the base class cleans up.
  void TearDown() override {
    structures::close_output_struct_files(&files_);
    ctree_close_file(structures::kFileStructSourceIndex, 0);
    UserLibTest::TearDown();
  }

  // Holds copies of what one call left behind. The output record is local to write(), so its key
  // and hash have to be copied into strings before it goes away.
  struct Result {
    int count = 0;
    int32_t position = 0;
    std::string inchikey, hash;
  };
  // One spectrum through write_structure_outputs.
  Result write(const std::string& text, structures::StructureOutputContext ctx, uint32_t cas = 0, uint32_t id = 1,
               const char* names = "Ethanol", int peaks = 5) {
    // The same list serves twice: the molfile reader takes the structure from it, and the writer
    // then gets it through s.lines as the text to store.
    LineList lines;
    fill_list(&lines, text_lines(text));
    LineSource src = line_source_from_list(&lines);
    auto ct = std::make_unique<chem::CtRecord>();
    char name[81] = "";
    int error = 0, kcf = 0;
    // Fills the connection table and the name line from the text. The option words come from the
    // same context that the writer gets, so both steps work under the same options.
    structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, name, sizeof name, &error, 0, 0, &ctx.words, &kcf,
                                    nullptr);
    EXPECT_EQ(error, 0);
    OutputRecord out;
    out->nCas = cas;
    copy_bounded(out->szNames, sizeof out->szNames, names);
    copy_bounded(out->szFormula, sizeof out->szFormula, "C2H6O");
    SpectrumIds ids{};
    // The record number, the output ID and the working ID below all get the same value. An ID seen
    // in a message or header line therefore does not tell which of the three it came from.
    ids.nRecord = id;
    ids.nOutputId = id;
    structures::SpectrumStructure s;
    s.out = out.get();
    s.ct = ct.get();
    s.lines = &lines;
    s.name_line = name;
    s.working_id = id;
    s.ids = &ids;
    s.num_peaks = peaks;
    Result r;
    // The count is 0 when an identical stored structure is reused, so a test must look at the
    // position to tell whether the spectrum has a structure.
    r.count = structures::write_structure_outputs(ctx, s);
    r.position = s.position;
    r.inchikey = out->szInChIKey;
    r.hash = out->COMPOUND_HASH;
    return r;
  }
  // Sets the library's two files and leaves the MOL folder and the SDFile at their defaults, so
  // these tests exercise the store. The argument is the second option word, where the kW1 flags
  // go.
  structures::StructureOutputContext library_context(uint32_t w1 = 0) {
    structures::StructureOutputContext ctx;
    ctx.structure_file = files_.structures;
    ctx.pointer_file = files_.pointers;
    ctx.words = option_words(0, w1);
    return ctx;
  }
  // The file is read again by its name, so text still in the open handle's buffer would be missing
  // without the flush.
  std::string structures_text() {
    text_file_flush(files_.structures);
    return read_file(file("USRSTRUC.DB"));
  }

  // TearDown closes whatever handles are in here. A test that closes one of them must put a new
  // open handle in its place.
  structures::StructureFiles files_;
};

TEST_F(StructureOutputs, IdenticalStructuresAreStoredOnce) {
  LogCapture log(11);
  // The first structure in an empty file gets position 1, not 0, which leaves 0 free to mean that
  // nothing was stored.
  const Result first = write(ethanol(), library_context(), 64175, 1);
  EXPECT_EQ(first.position, 1);
  EXPECT_GT(first.count, 5);
  EXPECT_EQ(first.inchikey, kEthanolKey);
  // The same structure under another CAS number: the first one's position,
  // no second copy, and the message.
  const Result second = write(ethanol("again"), library_context(), 50000, 2);
  EXPECT_EQ(second.position, first.position);
  EXPECT_EQ(second.count, 0);
  EXPECT_EQ(second.inchikey, kEthanolKey);
  EXPECT_EQ(count_of(structures_text(), "$$$$\n"), 1);
  EXPECT_EQ(count_of(log.text(), "has exactly same struct as CAS rn = 64175, Library ID = 1"), 1) << log.text();
  // Under the same CAS number the message is left out.
  write(ethanol("third"), library_context(), 64175, 3);
  // The log still holds the message of the second write, so a count of 1 shows that the third
  // write added none.
  EXPECT_EQ(count_of(log.text(), "has exactly same struct as"), 1);
  // With -KeepStruct every copy is stored.
  const Result kept = write(ethanol(), library_context(kW1KeepStruct), 64175, 4);
  // The text and CAS number are those of the first write; only the option makes this a new record,
  // placed after the first one.
  EXPECT_GT(kept.position, first.position);
  EXPECT_EQ(count_of(structures_text(), "$$$$\n"), 2);
  // The pointer file counts the stored structures and lists their positions;
  // the structure-source index has a key for each.
  text_file_flush(files_.pointers);
  const std::string pointers = read_file(file("USRSTPTR.DBU"));
  // The size is 4 bytes for the count and 4 for each of the two positions: 4 + 2 * 4 = 12. The
  // next check reads the count's first byte, which holds 2 on a little-endian machine.
  ASSERT_EQ(pointers.size(), 12u);
  EXPECT_EQ(pointers[0], 2);
  // Four spectra were written, but the second and third reused the first copy and added no key.
  EXPECT_EQ(ctree_count_entries(structures::kFileStructSourceIndex), 2);
}

TEST_F(StructureOutputs, StoredTextHasTheSpectrumsHeaderLines) {
  // "M  END$$$$" is stored as "M  END" and a record end; a name line of
  // "<No Name>" with no spectrum names becomes "Unknown name, Library ID".
  std::string text = ethanol("<No Name>");
  // The seven characters replaced are the final "M  END" and its line end, which puts the record
  // end onto the same line.
  text.replace(text.rfind("M  END\n"), 7, "M  END$$$$\n");
  write(text, library_context(), 0, 17, "");
  const auto lines = text_lines(structures_text());
  // Must stop the test when it fails, since the checks below index into the lines from both ends.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Unknown name, Library ID = 17\n");
  // With a CAS number of 0 the third header line has the library ID alone; with one it starts with
  // "CAS rn = ", as the test of the MOL file shows.
  EXPECT_EQ(lines[2], "Library ID = 17\n");
  EXPECT_EQ(lines[lines.size() - 2], "M  END\n");
  EXPECT_EQ(lines.back(), "$$$$\n");
}

TEST_F(StructureOutputs, APositionPastWhatTheStoreAddressesBecomesZero) {
  // The structure file already holds 2 GiB (a sparse file).
  text_file_close(files_.structures);
  const std::string path = file("USRSTRUC.DB");
  // 1 << 31 is 2147483648, one more than the largest signed 32-bit number, so the position of a
  // record added here cannot be held in the int32_t of Result. Extending by truncate takes no real
  // disk space.
  ASSERT_EQ(truncate(path.c_str(), int64_t{1} << 31), 0);
  // Mode "r+" keeps the contents, where "w" would cut the file back to nothing. The handle starts
  // at offset 0 and is then moved to the end, where the next record would go.
  files_.structures = text_file_open(path.c_str(), "r+");
  ASSERT_NE(files_.structures, nullptr);
  text_file_seek(files_.structures, 0, SEEK_END);
  LogCapture log(1);
  const Result r = write(ethanol(), library_context(), 64175, 1);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(r.inchikey, kEthanolKey);
  // No checksum entry may be left for a structure that was not stored, or a later identical one
  // would be matched with a record that does not exist.
  EXPECT_EQ(ctree_count_entries(structures::kFileStructCrcIndex), 0);
  EXPECT_NE(log.text().find("beyond the library's limit; structure not stored (ID=1)"), std::string::npos) << log.text();
  // The size is unchanged, so not even part of the record was added.
  EXPECT_EQ(text_file_size(files_.structures), int64_t{1} << 31);
}

TEST_F(StructureOutputs, CompoundHashesAndTheirPlaceholder) {
  const Result hashed = write(ethanol(), library_context(kW1CompoundHash), 64175, 1);
  // The hash has the layout of an InChIKey, 14 + 1 + 10 + 1 + 1 = 27 characters, and shares its
  // first block, but the test does not claim that the rest is equal.
  EXPECT_EQ(hashed.hash.size(), 27u);
  EXPECT_EQ(hashed.hash.substr(0, 14), std::string(kEthanolKey).substr(0, 14));
  // The library rejects an unknown element: no key, the placeholder hash.
  LogCapture log(4);
  const Result rejected =
      write(molfile({{"C"}, {"Xx", 1.3, 0.75}}, {{1, 2}}), library_context(kW1CompoundHash), 0, 2);
  EXPECT_EQ(rejected.inchikey, "");
  EXPECT_EQ(rejected.hash, structures::kNoCompoundHash);
  EXPECT_NE(log.text().find("InChI error: \""), std::string::npos);
  // Without InChIKeys the key stays empty.
  EXPECT_EQ(write(ethanol(), library_context(kW1NoInChIKeys), 0, 3).inchikey, "");
}

// A structure read from KCF glycan text leaves both fields empty even with the compound hash
// option on. This differs from a rejected structure, whose hash becomes the placeholder.
TEST_F(StructureOutputs, AGlycanGetsNoKeys) {
  LineList lines;
  fill_list(&lines, text_lines(read_file(std::string(MORVADEL_TEST_DATA) + "/kcf/G00024.glycan")));
  std::string text;
  for (LineNode* n = lines.head(); n; n = n->next) text += n->text;
  const Result r = write(text, library_context(kW1CompoundHash));
  EXPECT_EQ(r.inchikey, "");
  EXPECT_EQ(r.hash, "");
}

TEST(StructureOutputFiles, MolFileAndSdfBlockOfOneSpectrum) {
  TempDir dir;
  const std::string mol_dir = dir.path() + "/out.MOL/";
  mkdir(mol_dir.c_str(), 0755);
  TextFile* sdf = text_file_open(dir.file("out.sdf").c_str(), "w");
  LineList lines;
  fill_list(&lines, text_lines(ethanol()));
  LineSource src = line_source_from_list(&lines);
  auto ct = std::make_unique<chem::CtRecord>();
  char name[81] = "";
  int error = 0, kcf = 0;
  // No structure file is set, so this context writes only the MOL file and the SDFile block.
  structures::StructureOutputContext ctx;
  ctx.mol_dir = mol_dir.c_str();
  ctx.mol_link_mode = structures::kMolLinkId;
  ctx.sdf_out = sdf;
  ctx.words = option_words(kW0SdfTextOutput, 0);
  structures::read_molfile_struct(&src, 0, ct.get(), nullptr, 0, name, 81, &error, 0, 0, &ctx.words, &kcf, nullptr);
  OutputRecord out;
  out->nCas = 64175;
  copy_bounded(out->szNames, sizeof out->szNames, "Ethanol $$ Alcohol");
  SpectrumIds ids{};
  ids.nRecord = ids.nOutputId = 5;
  structures::SpectrumStructure s;
  s.out = out.get();
  s.ct = ct.get();
  s.lines = &lines;
  s.name_line = name;
  s.ids = &ids;
  s.num_peaks = 3;
  // The ten lines are those up to "M  END". The MOL file has an eleventh, the record end, which
  // the count leaves out.
  EXPECT_EQ(structures::write_structure_outputs(ctx, s), 10);
  text_file_close(sdf);
  const std::string mol = read_file(mol_dir + "ID5.MOL");
  const auto mol_lines = text_lines(mol);
  ASSERT_EQ(mol_lines.size(), 11u) << mol;
  // The molfile's own title is "ethanol" in small letters. The capital shows that the title line
  // is replaced by the first of the spectrum's names.
  EXPECT_EQ(mol_lines[0], "Ethanol\n");
  EXPECT_EQ(mol_lines[1], "  -TEST-  0101250000 2D\n");
  EXPECT_EQ(mol_lines[2], "CAS rn = 64175, Library ID = 5\n");
  EXPECT_EQ(mol_lines[9], "M  END\n");
  EXPECT_EQ(mol_lines[10], "$$$$\n");
  // The SDFile gets the molfile lines without the record end.
  EXPECT_EQ(read_file(dir.file("out.sdf")), mol.substr(0, mol.size() - 5));
  EXPECT_STREQ(out->szInChIKey, kEthanolKey);

  // A spectrum without structure: no MOL file, the source is reported, and
  // the SDFile gets the empty header.
  LogCapture log(7);
  sdf = text_file_open(dir.file("empty.sdf").c_str(), "w");
  ctx.sdf_out = sdf;
  // The structure record points at the list, the connection table and the IDs, so emptying or
  // changing those here is enough to turn it into a spectrum without structure.
  lines.clear();
  *ct = chem::CtRecord{};
  ids.nOutputId = 6;
  // The return value is 0 although the SDFile does receive text, so it cannot be used to tell
  // whether the SDFile was written.
  EXPECT_EQ(structures::write_structure_outputs(ctx, s), 0);
  text_file_close(sdf);
  EXPECT_EQ(read_file(dir.file("empty.sdf")),
            "Ethanol\n" + std::string(33, ' ') + "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n");
  EXPECT_FALSE(userlib::is_regular_file((mol_dir + "ID6.MOL").c_str()));
  EXPECT_NE(log.text().find("Source structure is missing for the destination ID=6\n"), std::string::npos);
}

// HP/Agilent structure libraries: a loader over molfile texts by offset.
std::vector<std::string> g_library_texts;
// Offsets count from 1, so offset 1 loads the first text and 0 is out of range. Outside the list
// the result is -4; otherwise it is the converter's own result. Each test must fill the shared
// list before it loads anything.
int load_from_texts(int, int64_t offset, chem::CtRecord* ct, double) {
  if (offset < 1 || static_cast<size_t>(offset) > g_library_texts.size()) return -4;
  Converted c = convert_text(g_library_texts[static_cast<size_t>(offset - 1)]);
  *ct = *c.ct;
  return c.ct_result;
}

TEST_F(StructureOutputs, HpStructureRecordsAndMolFiles) {
  g_library_texts = {ethanol()};
  // The key length of 8 is two 32-bit numbers, the CAS number and a 0. The one entry added leads
  // to offset 1, the only text in the list.
  ASSERT_EQ(userlib::create_index_file(structures::kFileHpStructIndex, file("HPSTRUCT.IN$").c_str(), 8, 0, 0, 0), 0);
  const uint32_t key[2] = {64175, 0};
  ASSERT_EQ(ctree_add_key(structures::kFileHpStructIndex, key, sizeof key, 1, 0), 0);
  structures::HpStructureLibraries libs{1, load_from_texts};
  char inchikey[28] = "", hash[42] = "", names[256] = "Ethanol", comment[2048] = "", structure_key[64] = "";
  int key_number = 0;
  structures::HpStructureRecord rec;
  // The record holds pointers to the local buffers, so every call writes its results there, and
  // later calls start from what earlier ones left.
  rec.cas = 64175;
  rec.id = 9;
  rec.inchikey = inchikey;
  rec.compound_hash = hash;
  rec.names = names;
  rec.comment = comment;
  rec.structure_key = structure_key;
  rec.structure_key_number = &key_number;
  // Starts with a value that is neither true nor false, so the check for 0 below proves that the
  // call has set it.
  uint8_t glycan = 7;
  rec.glycan = &glycan;
  const JobOptionWords words = option_words(0, 0);
  const int64_t first = structures::write_structure_record(1, files_.structures, files_.pointers, libs, rec, 0, &words, 5);
  EXPECT_EQ(first, 1);
  EXPECT_STREQ(inchikey, kEthanolKey);
  EXPECT_STREQ(structure_key, "C2H6O");
  EXPECT_EQ(key_number, 1);
  EXPECT_EQ(glycan, 0);
  // The InChIKey is added to the names as a further synonym, after the separator and the tag
  // "$:28".
  EXPECT_EQ(std::string(names), std::string("Ethanol $$ $:28") + kEthanolKey);
  // The same CAS number again: the stored copy.
  EXPECT_EQ(structures::write_structure_record(1, files_.structures, files_.pointers, libs, rec, 0, &words, 5), first);
  // A CAS number without structure: nothing.
  rec.cas = 50000;
  EXPECT_EQ(structures::write_structure_record(1, files_.structures, files_.pointers, libs, rec, 0, &words, 5), 0);
  // The first byte is overwritten with 1, so the formula left by the earlier calls no longer
  // stands in the buffer as this record's key.
  EXPECT_EQ(structure_key[0], 1);

  // MOL files: written for a stored structure, removed for a missing one.
  const std::string mol_dir = folder() + "/mol/";
  mkdir(mol_dir.c_str(), 0755);
  rec.cas = 64175;
  EXPECT_EQ(structures::write_mol_files(0, mol_dir.c_str(), structures::kMolLinkCas, nullptr, 0, libs, rec, 0, &words), 1);
  // The file is named by CAS number, and the ID in its third line is labelled "Spec ID" here, not
  // "Library ID" as for a spectrum's own structure.
  EXPECT_EQ(count_of(read_file(mol_dir + "S64175.MOL"), "CAS rn = 64175, Spec ID = 9\n"), 1);
  LogCapture log(7);
  rec.cas = 50000;
  EXPECT_EQ(structures::write_mol_files(0, mol_dir.c_str(), structures::kMolLinkCas, nullptr, 0, libs, rec, 0, &words), 0);
  EXPECT_FALSE(userlib::is_regular_file((mol_dir + "S50000.MOL").c_str()));
  EXPECT_NE(log.text().find("Source structure is missing for CAS=50000\n"), std::string::npos);
  // Into an SDFile without structure: the four empty header lines.
  TextFile* sdf = text_file_open(file("hp.sdf").c_str(), "w");
  const JobOptionWords sdf_words = option_words(kW0SdfTextOutput, 0);
  // The CAS number is still 50000, which has no structure. The title line comes out blank although
  // the record has names, and the return value is 1, unlike the 0 of the MOL file call above.
  EXPECT_EQ(structures::write_mol_files(2, nullptr, 0, sdf, 0, libs, rec, 0, &sdf_words), 1);
  text_file_close(sdf);
  EXPECT_EQ(read_file(file("hp.sdf")), std::string(33, ' ') + "\n" + std::string(33, ' ') +
                                           "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n");
  // TearDown closes only what SetUp opened, so the index made in this test is removed here.
  ctree_delete_file(structures::kFileHpStructIndex);
}

// A packed structure whose aromatic bonds no alternating assignment keeps
// (a pyrrole-type nitrogen without its hydrogen) is written with them as
// read; one that has an assignment gets it.
TEST(StructureFiles, HpStructureKeepsAromaticBondsNoAssignmentKeeps) {
  const std::string data = MORVADEL_TEST_DATA;
  const auto records = read_sdf_records(data + "/sdf/aromatic_rings.sdf");
  ASSERT_EQ(records.size(), 26u);
  // Keeps the lines up to and including "M  END" and drops the record's data fields.
  auto molfile_of = [](const std::vector<std::string>& record) {
    std::string text;
    for (const std::string& l : record) {
      text += l;
      if (l.compare(0, 6, "M  END") == 0) break;
    }
    return text;
  };
  // Records 16 (pyrrole, its N-H implicit) and 18 (furan).
  g_library_texts = {molfile_of(records[15]), molfile_of(records[17])};
  structures::HpStructureLibraries libs{1, load_from_texts};
  LogCapture log(9);
  for (int offset : {1, 2}) {
    SCOPED_TRACE(offset);
    LineList list;
    auto ct = std::make_unique<chem::CtRecord>();
    ASSERT_EQ(structures::read_ct_as_molfile(libs, 0, offset, 0, 0, "", "", &list, ct.get(), nullptr, 0, 0), 0);
    std::string text;
    // Counts bonds by type, where 4 is aromatic. A bond line has seven fields of three columns and
    // a line end, 22 characters in all, with the type in columns 6 to 8 counted from 0. The
    // remainder by 5 keeps the index inside the array.
    int bonds_of_type[5] = {};
    for (LineNode* n = list.head(); n; n = n->next) {
      text += n->text;
      // Bond lines: "%3u%3u%3u  0  0  0  0".
      if (n->text.size() == 22 && n->text.compare(9, 13, "  0  0  0  0\n") == 0)
        ++bonds_of_type[std::stoi(n->text.substr(6, 3)) % 5];
    }
    // Double bonds pair up ring atoms. If pyrrole's nitrogen must take part, five atoms cannot be
    // paired, so all five ring bonds stay aromatic. Furan's oxygen stays out, and its four carbons
    // make two double bonds.
    EXPECT_EQ(bonds_of_type[4], offset == 1 ? 5 : 0) << text;
    if (offset == 2) {
      EXPECT_STREQ(ct->szFormula, "C4H4O");
      EXPECT_EQ(bonds_of_type[2], 2) << text;
    }
  }
}

}  // namespace
