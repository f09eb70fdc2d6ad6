// Whole runs with SDFile input: SDFiles written from the MSP fixtures read
// back through MSP into SDFile again, structure SDFiles copied record for
// record, SDFiles converted into user libraries, and an MSP library that
// takes its structures from an auxiliary SDFile by link key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixture_sweep.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"

using testing_support::count_of;
using testing_support::msp_fixture_names;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string kData = MORVADEL_TEST_DATA;

// One SDFile record as a reader of the format sees it: the molfile lines
// and the data items in order (name, value lines joined by "\n").
struct SdfRecord {
  std::vector<std::string> molfile;
  std::vector<std::pair<std::string, std::string>> items;
  std::string value(const std::string& name) const {
    for (const auto& [n, v] : items)
      if (n == name) return v;
    return "";
  }
  std::vector<std::string> item_names() const {
    std::vector<std::string> names;
    for (const auto& it : items) names.push_back(it.first);
    return names;
  }
};

std::vector<SdfRecord> parse_sdf(const std::string& text) {
  std::vector<SdfRecord> records;
  SdfRecord rec;
  bool in_items = false, in_value = false;
  for (std::string line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("$$$$", 0) == 0) {
      records.push_back(rec);
      rec = SdfRecord();
      in_items = in_value = false;
      continue;
    }
    if (!in_value && line.rfind(">", 0) == 0 && line.find('<') != std::string::npos) {
      const size_t open = line.find('<'), close = line.find('>', open);
      rec.items.emplace_back(line.substr(open + 1, close - open - 1), "");
      in_items = in_value = true;
      continue;
    }
    if (in_value) {
      if (line.empty()) {
        in_value = false;
      } else {
        std::string& v = rec.items.back().second;
        v += (v.empty() ? "" : "\n") + line;
      }
    } else if (!in_items) {
      rec.molfile.push_back(line);
    }
  }
  return records;
}

// The synonyms less a tagged synonym whose tag came before (a reader keeps
// the first of a tag and logs the others).
std::string without_repeated_tags(const std::string& synonyms) {
  std::set<std::string> seen;
  std::string out;
  for (const std::string& s : split_lines(synonyms)) {
    const bool tagged = s.size() >= 4 && s[0] == '$' && s[1] == ':' && isdigit(s[2]) && isdigit(s[3]);
    if (tagged && !seen.insert(s.substr(0, 4)).second) continue;
    out += (out.empty() ? "" : "\n") + s;
  }
  return out;
}

bool ascii_only(const SdfRecord& r) {
  auto plain = [](const std::string& t) {
    for (unsigned char c : t)
      if (c >= 0x80) return false;
    return true;
  };
  for (const std::string& line : r.molfile)
    if (!plain(line)) return false;
  for (const auto& [name, value] : r.items)
    if (!plain(name) || !plain(value)) return false;
  return true;
}

std::string stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

class SdfRun : public ::testing::Test {
 protected:
  testing_support::RunResult run(const std::vector<std::string>& args) {
    return run_program(args, work.path(), config.path());
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }
  TempDir work, config;
};

class SdfRunSweep : public SdfRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(SdfRunSweep, SdfWrittenFromMspReadsBackThroughMspToTheSameRecords) {
  ASSERT_GE(msp_fixture_names().size(), 10u);
  const std::string& name = GetParam();
  const std::string s = stem(name);
  ASSERT_EQ(run({"-OUTSDF", "-IncludeSynonyms:Yes", work.file("RUN.LOG"), work.file("a") + "/", kData + "/msp/" + name})
                .status,
            0);
  ASSERT_EQ(run({"-OUTMSP", "-IncludeSynonyms:Yes", work.file("RUN.LOG"), work.file("b") + "/", work.file("a/" + s + ".SDF")})
                .status,
            0)
      << log();
  ASSERT_EQ(run({"-OUTSDF", "-IncludeSynonyms:Yes", work.file("RUN.LOG"), work.file("c") + "/", work.file("b/" + s + ".MSP")})
                .status,
            0);
  const auto first = parse_sdf(read_file(work.file("a/" + s + ".SDF")));
  const auto again = parse_sdf(read_file(work.file("c/" + s + ".SDF")));
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    for (const char* item : {"NAME", "FORMULA", "CASNO", "PRECURSOR M/Z", "NUM PEAKS", "MASS SPECTRAL PEAKS"})
      EXPECT_EQ(first[i].value(item), again[i].value(item)) << item;
    EXPECT_EQ(without_repeated_tags(first[i].value("SYNONYMS")), again[i].value("SYNONYMS"));
  }
}
INSTANTIATE_FOR_EVERY_MSP_FIXTURE(SdfRunSweep);

TEST_F(SdfRun, StructureFilesAreCopiedRecordForRecord) {
  const std::string mcule = work.file("mcule.sdf");
  ASSERT_EQ(std::system(("gzip -dc " + kData + "/sdf/mcule.sdf.gz > " + mcule).c_str()), 0);
  for (const std::string& input : {kData + "/sdf/test2.sdf", mcule}) {
    SCOPED_TRACE(input);
    std::remove(work.file("RUN.LOG").c_str());
    const auto r = run({"-OUTSDF", "-AllowNoPeaks", "-CopySdf2Sdf", "-KeepIDs:No", work.file("RUN.LOG"),
                        work.file("copy") + "/", input});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto in = parse_sdf(read_file(input));
    const auto out = parse_sdf(read_file(work.file("copy/" + stem(std::string(input.substr(input.rfind('/') + 1))) + ".SDF")));
    // test2.sdf ends with a record whose molfile has no counts line: it is
    // skipped with a log line; every other record is copied as it was.
    const bool damaged_last = input.find("test2") != std::string::npos;
    ASSERT_EQ(out.size(), in.size() - (damaged_last ? 1 : 0));
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      // Text beyond ASCII is read as any text input is (letters outside the
      // single-byte set spelled out: "β" as ".beta."): such records keep
      // their lines and items, the others every byte.
      if (ascii_only(in[i])) {
        EXPECT_EQ(out[i].molfile, in[i].molfile);
        EXPECT_EQ(out[i].items, in[i].items);
      } else {
        EXPECT_EQ(out[i].molfile.size(), in[i].molfile.size());
        EXPECT_EQ(out[i].item_names(), in[i].item_names());
      }
    }
    if (damaged_last) {
      EXPECT_EQ(count_of(log(), "SDFile record 8 at input position 19600 is skipped: its molfile cannot be read"), 1)
          << log();
    }
    EXPECT_EQ(count_of(log(), "Converted " + std::to_string(out.size()) + " spectra from"), 1);
  }
  // Without the copy a record without peaks is one record with its items and
  // its one zero peak, as a record read from MSP text.
  ASSERT_EQ(run({"-OUTSDF", "-AllowNoPeaks", work.file("RUN.LOG"), work.file("nopeaks") + "/", kData + "/sdf/test2.sdf"})
                .status,
            0);
  const auto out = parse_sdf(read_file(work.file("nopeaks/test2.SDF")));
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0].value("NAME"), "warburganal [from molfile]");
  EXPECT_EQ(out[0].value("MASS SPECTRAL PEAKS"), "0 0");
}

TEST_F(SdfRun, MspRecordsTakeTheirStructuresFromTheAuxiliarySdfileByKey) {
  auto molfile = [](const std::string& name, const char* element) {
    return name + "\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
                  "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
                  "    1.3000    0.7500    0.0000 " + element + "   0  0  0  0  0  0  0  0  0  0  0  0\n"
                  "  1  2  1  0  0  0  0\nM  END\n";
  };
  const std::string first = molfile("first", "O") + "> <KEY>\nK1\n\n$$$$\n";
  const std::string second = molfile("second", "N") + "> <KEY>\nK2\n\n$$$$\n";
  write_file(work.file("structs.sdf"), first + second + molfile("again", "S") + "> <KEY>\nK1\n\n$$$$\n");
  write_file(work.file("lib.msp"),
             "Name: Methanol\nLinkId: K1\nNum Peaks: 2\n31 999; 32 600\n\n"
             "Name: Methylamine\nLinkId: K2\nNum Peaks: 2\n30 999; 31 600\n\n"
             "Name: Unlinked\nLinkId: K9\nNum Peaks: 1\n40 999\n");
  const auto r = run({"-OUTSDF", "-MSKEY=LinkId", "-SDFKEY=KEY", "-StructSource=" + work.file("structs.sdf"), "-LOG7",
                      work.file("RUN.LOG"), work.file("out") + "/", work.file("lib.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = parse_sdf(read_file(work.file("out/lib.SDF")));
  ASSERT_EQ(out.size(), 3u);
  // The first record of a key wins; the spectrum's name heads the molfile.
  ASSERT_GE(out[0].molfile.size(), 8u);
  EXPECT_EQ(out[0].molfile[0], "Methanol");
  EXPECT_NE(out[0].molfile[5].find(" O "), std::string::npos);
  ASSERT_GE(out[1].molfile.size(), 8u);
  EXPECT_NE(out[1].molfile[5].find(" N "), std::string::npos);
  EXPECT_EQ(out[2].molfile[2], "No Structure");
  const std::string text = log();
  EXPECT_EQ(count_of(text, "Auxiliary  SDFile indexing: duplicated key 'K1', record @" +
                               std::to_string(first.size() + second.size()) + " byte ignored. Record @0 byte will be used."),
            1)
      << text;
  EXPECT_EQ(count_of(text, "Auxiliary  SDFile indexing completed. 2 keys saved, 1 records with dupl. keys ignored."), 1);
  EXPECT_EQ(count_of(text, "Link Key 'K9' not found in the auxiliary SDFile"), 1);
  EXPECT_EQ(count_of(text, "Stucture linking keys: Input file key=\"LinkId\", Auxiliary SDfile key=\"KEY\""), 1);
  // The temporary key index is gone after the run.
  EXPECT_EQ(read_file(work.file("out/SDFINDEX.IN$")), "");
}

// JCAMP-DX blocks take their structures by the link-key label the same
// way; a block without a structure still begins its SDFile record with an
// empty molfile.
TEST_F(SdfRun, JcampBlocksTakeTheirStructuresFromTheAuxiliarySdfileByKey) {
  write_file(work.file("structs.sdf"),
             "methanol\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
             "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "    1.3000    0.7500    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "  1  2  1  0  0  0  0\nM  END\n> <KEY>\nK1\n\n$$$$\n");
  auto block = [](const std::string& title, const std::string& key, const std::string& npoints,
                  const std::string& peaks) {
    return "##TITLE= " + title + "\n##JCAMP-DX= 5.00\n##DATA TYPE= MASS SPECTRUM\n##LinkId= " + key +
           "\n##NPOINTS= " + npoints + "\n##PEAK TABLE= (XY..XY)\n" + peaks + "##END=\n";
  };
  write_file(work.file("blocks.jdx"),
             block("Methanol", "K1", "2", "31, 999\n32, 600\n") + block("Unlinked", "K9", "1", "40, 999\n"));
  const auto r = run({"-OUTSDF", "-MSKEY=LinkId", "-SDFKEY=KEY", "-StructSource=" + work.file("structs.sdf"), "-LOG7",
                      work.file("RUN.LOG"), work.file("out") + "/", work.file("blocks.jdx")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = parse_sdf(read_file(work.file("out/blocks.SDF")));
  ASSERT_EQ(out.size(), 2u) << read_file(work.file("out/blocks.SDF"));
  ASSERT_EQ(out[0].molfile.size(), 8u);
  EXPECT_EQ(out[0].molfile[0], "Methanol");
  EXPECT_NE(out[0].molfile[5].find(" O "), std::string::npos);
  EXPECT_EQ(out[0].value("MASS SPECTRAL PEAKS"), "31 999\n32 600");
  EXPECT_EQ(out[0].value("SYNONYMS"), "$:28OKKJLVBELUTLKV-UHFFFAOYSA-N");
  EXPECT_EQ((std::vector<std::string>{"Unlinked", std::string(33, ' '), "No Structure", "  0  0  0  0  0  0  0  0  0  0  0",
                                      "M  END"}),
            out[1].molfile);
  EXPECT_EQ(out[1].value("NAME"), "Unlinked");
  const std::string text = log();
  EXPECT_EQ(count_of(text, "Auxiliary  SDFile indexing completed. 1 keys saved, 0 records with dupl. keys ignored."), 1)
      << text;
  EXPECT_EQ(count_of(text, "Cannot find <LinkId>='K9' in the auxiliary SDFile"), 1) << text;
}

TEST_F(SdfRun, CopiedSdfileTakesStructuresFromTheAuxiliarySdfileByKey) {
  write_file(work.file("structs.sdf"),
             "methylamine\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
             "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "    1.3000    0.7500    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "  1  2  1  0  0  0  0\nM  END\n> <KEY>\nK2\n\n$$$$\n");
  // Records without structure: an old-style empty header closed by "M  END"
  // as other programs write it, keyed by an item whose name (LINK) is also a
  // tagged-synonym name.
  const std::string empty = std::string(33, ' ') + "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n";
  write_file(work.file("main.sdf"), "Rec one\n" + empty + "> <LINK>\nK2\n\n> <Other>\nkept\n\n$$$$\n" + "Rec two\n" +
                                        empty + "> <LINK>\nK7\n\n$$$$\n");
  const auto r = run({"-OUTSDF", "-CopySdf2Sdf", "-AllowNoPeaks", "-KeepIDs:No", "-MSKEY=LINK", "-SDFKEY=KEY",
                      "-StructSource=" + work.file("structs.sdf"), "-LOG7", work.file("RUN.LOG"), work.file("out") + "/",
                      work.file("main.sdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = parse_sdf(read_file(work.file("out/main.SDF")));
  ASSERT_EQ(out.size(), 2u) << read_file(work.file("out/main.SDF"));
  ASSERT_EQ(out[0].molfile.size(), 8u);
  EXPECT_EQ(out[0].molfile[0], "methylamine");
  EXPECT_NE(out[0].molfile[5].find(" N "), std::string::npos);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"LINK", "K2"}, {"Other", "kept"}}), out[0].items);
  EXPECT_EQ(out[1].molfile[0], "Rec two");
  EXPECT_EQ(out[1].molfile[2], "No Structure");
  const std::string text = log();
  EXPECT_EQ(count_of(text, "Auxiliary SDFile struct. replacement success: Key LINK=\"K2\""), 1) << text;
  EXPECT_EQ(count_of(text, "Auxiliary SDFile struct. not found: Key LINK=\"K7\""), 1) << text;
}

// In the auxiliary key mode a copied record's formula is compared with the
// structure it takes from the auxiliary SDFile.
TEST_F(SdfRun, CopiedSdfileFormulaIsCheckedAgainstTheAuxiliaryStructure) {
  write_file(work.file("structs.sdf"),
             "methylamine\n  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
             "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "    1.3000    0.7500    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0\n"
             "  1  2  1  0  0  0  0\nM  END\n> <KEY>\nK2\n\n$$$$\n");
  const std::string empty = std::string(33, ' ') + "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n";
  const struct {
    const char* formula;
    int messages;
  } cases[] = {{"CH5N", 0}, {"C2H6O", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    write_file(work.file("main.sdf"),
               "Rec one\n" + empty + "> <LINK>\nK2\n\n> <FORMULA>\n" + c.formula + "\n\n$$$$\n");
    std::remove(work.file("RUN.LOG").c_str());
    const auto r = run({"-OUTSDF", "-CopySdf2Sdf", "-AllowNoPeaks", "-KeepIDs:No", "-MSKEY=LINK", "-SDFKEY=KEY",
                        "-StructSource=" + work.file("structs.sdf"), "-LOG7", work.file("RUN.LOG"),
                        work.file("out") + "/", work.file("main.sdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = log();
    EXPECT_EQ(count_of(text, "differs from struct chem.form=CH5N"), c.messages) << text;
  }
}

// The user library, the default output. The store is started for the
// library checker, which reads each library back whole.
class SdfLibraryRun : public SdfRun {
 protected:
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  void TearDown() override { userlib::stop_database(); }
};

// An input SDFile of tests/data/sdf by name, unpacked into `work` when it
// is packed.
std::string sdf_input(const TempDir& work, const std::string& name) {
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".gz") != 0) return kData + "/sdf/" + name;
  const std::string unpacked = work.file(name.substr(0, name.size() - 3));
  EXPECT_EQ(std::system(("gzip -dc " + kData + "/sdf/" + name + " > " + unpacked).c_str()), 0);
  return unpacked;
}

class SdfLibrarySweep : public SdfLibraryRun, public ::testing::WithParamInterface<std::string> {};

// SDFiles with spectra (written from MSP fixtures) and the structure
// SDFiles without them: the library holds one spectrum for every record
// that MSP output writes, under the same first name.
TEST_P(SdfLibrarySweep, SdfilesConvertIntoLibrariesThatReopenWhole) {
  std::string input;
  const std::string& name = GetParam();
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msp") == 0) {
    ASSERT_EQ(run({"-OUTSDF", "-IncludeSynonyms:Yes", work.file("RUN.LOG"), work.file("sdf") + "/", kData + "/msp/" + name})
                  .status,
              0);
    input = work.file("sdf/" + stem(name) + ".SDF");
  } else {
    input = sdf_input(work, name);
  }
  const std::string s = stem(input.substr(input.rfind('/') + 1));
  std::remove(work.file("lib.LOG").c_str());
  const auto lib = run({"-AllowNoPeaks", "-MakeInChIKeys:No", work.file("lib.LOG"), work.file("lib") + "/", input});
  ASSERT_EQ(lib.status, 0) << lib.err << log();
  ASSERT_EQ(run({"-OUTMSP", "-AllowNoPeaks", "-MakeInChIKeys:No", work.file("RUN.LOG"), work.file("text") + "/", input})
                .status,
            0);
  std::vector<std::string> names;
  for (const std::string& line : split_lines(read_file(work.file("text/" + s + ".MSP"))))
    if (line.rfind("Name: ", 0) == 0) names.push_back(line.substr(6));
  const LibraryContents c = check_library(work.file("lib/" + s));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  ASSERT_EQ(c.names.size(), names.size());
  // Names beyond ASCII are stored in the library's character set, which
  // MSP output spells out (".beta."); a nameless record is "[No name]"
  // only in text.
  size_t i = 0;
  for (const auto& [id, stored] : c.names) {
    const std::string& name = names[i++];
    const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char ch) { return ch < 0x80; });
    if (plain && name != "[No name]" && name.find(".beta.") == std::string::npos) {
      EXPECT_EQ(stored.substr(0, stored.find(" $$ ")), name) << id;
    }
  }
  EXPECT_EQ(count_of(read_file(work.file("lib.LOG")), "Converted " + std::to_string(names.size()) + " spectra from"), 1);
}
INSTANTIATE_TEST_SUITE_P(Sdf, SdfLibrarySweep,
                         ::testing::Values("massbank_five_spectra.msp", "msdial_pos.msp", "test_spectra_collection.msp",
                                           "test2.sdf", "mcule.sdf.gz"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return testing_support::fixture_test_name(info.param);
                         });

TEST_F(SdfLibraryRun, MspRecordsTakeInchikeysFromTheAuxiliarySdfileIntoTheLibrary) {
  const std::string molfile_tail = "  -TEST-\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
                                   "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
                                   "    1.3000    0.7500    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
                                   "  1  2  1  0  0  0  0\nM  END\n> <KEY>\nK1\n\n$$$$\n";
  write_file(work.file("structs.sdf"), "methanol\n" + molfile_tail);
  write_file(work.file("lib.msp"),
             "Name: Methanol\nLinkId: K1\nNum Peaks: 2\n31 999; 32 600\n\n"
             "Name: Unlinked\nLinkId: K9\nNum Peaks: 1\n40 999\n");
  const auto r = run({"-MSKEY=LinkId", "-SDFKEY=KEY", "-StructSource=" + work.file("structs.sdf"), work.file("RUN.LOG"),
                      work.file("out") + "/", work.file("lib.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const LibraryContents c = check_library(work.file("out/lib"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  ASSERT_EQ(c.names.size(), 2u);
  // The linked record carries the InChIKey of its structure; the other has
  // no structure and no key.
  EXPECT_NE(c.names.begin()->second.find("$:28OKKJLVBELUTLKV-UHFFFAOYSA-N"), std::string::npos) << c.names.begin()->second;
  EXPECT_EQ(c.names.rbegin()->second.find("$:28"), std::string::npos) << c.names.rbegin()->second;
  // The temporary key index is not left in the library folder.
  EXPECT_EQ(read_file(work.file("out/lib/SDFINDEX.IN$")), "");
}

// At the store's size limit (lowered here) the record that does not fit is
// taken back and the second output part resumes the SDFile at that record:
// the parts hold every record once.
TEST_F(SdfLibraryRun, SizeLimitResumesTheSdfileAtTheRecordTakenBack) {
  std::string msp;
  for (int i = 0; i < 40; ++i)
    msp += "Name: Compound " + std::to_string(i) + "\nFormula: C4H10\nComments: " + std::string(900, 'x') +
           "\nNum Peaks: 3\n41 100; 43 999; 58 250\n\n";
  write_file(work.file("big.msp"), msp);
  ASSERT_EQ(run({"-OUTSDF", work.file("RUN.LOG"), work.file("sdf") + "/", work.file("big.msp")}).status, 0);
  testing_support::ProgramOptions small_store;
  small_store.environment = {{"MORVADEL_STORE_SIZE_LIMIT", "40000"}};
  const auto r = run_program({work.file("lib.LOG"), work.file("out") + "/", work.file("sdf/big.SDF")}, work.path(),
                             config.path(), small_store);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(read_file(work.file("lib.LOG")), "Write to library: reached 2GB limit."), 1);
  std::multiset<std::string> names;
  for (const char* part : {"out/big", "out/big#2"}) {
    SCOPED_TRACE(part);
    const LibraryContents c = check_library(work.file(part));
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_FALSE(c.names.empty());
    for (const auto& [id, stored] : c.names) names.insert(stored.substr(0, stored.find(" $$ ")));
  }
  EXPECT_EQ(names.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(names.count("Compound " + std::to_string(i)), 1u) << i;
}

}  // namespace
