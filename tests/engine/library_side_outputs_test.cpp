// What a conversion into a user library stores beside the spectrum records,
// read back from the folder the program writes: the m/z-and-annotation
// records of annotated MS/MS peptide spectra (with their shared protein-name
// records), and the structures of spectra (from the MOL folder of an MSP
// file, from the structure libraries of an HP/Agilent folder) in the
// library's structure files, each record carrying its structure's number.
// A spectrum taken back at a library limit takes its structure back too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mass_keys.h"
#include "peptide/mzbin_record.h"
#include "peptide/peak_annotations.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "tests/chem/structure_test_support.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "userlib/file_set.h"
#include "userlib/library_record.h"

using testing_support::count_of;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::split_lines;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// One stored spectrum as the checks need it.
struct Stored {
  uint32_t id = 0;
  std::string first_name;
  int32_t structure = 0;
};

class LibrarySideOutputs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  void TearDown() override {
    for (int file : opened_) ctree_close_file(file, 0);
    userlib::stop_database();
  }
  testing_support::RunResult run(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return run_program(args, work.path(), config.path(), options);
  }
  std::string log() { return read_file(work.file("RUN.LOG")); }

  // Opens a store file of a written library read-only under its number.
  bool open(const std::string& folder, int number, const char* name) {
    const std::optional<std::string> path = platform::find_name_nocase(folder, name);
    if (!path || ctree_open_file(number, path->c_str(), kCtreeModeReadOnly) != kCtreeOk) return false;
    opened_.push_back(number);
    return true;
  }
  void close_all() {
    for (int file : opened_) ctree_close_file(file, 0);
    opened_.clear();
  }

  // Every spectrum of the library in ID order.
  std::vector<Stored> spectra(const std::string& folder) {
    std::vector<Stored> out;
    if (!open(folder, userlib::kFileUserDbu, "USER.DBU") || !open(folder, userlib::kFileUserInu, "USER.INU")) {
      ADD_FAILURE() << "no library in " << folder;
      return out;
    }
    // 2-byte IDs, or 4 in a large library.
    const int id_length = ctree_get_file_param(userlib::kFileUserInu, 1);
    uint8_t key[4] = {};
    std::vector<uint32_t> mz(userlib::kRecordMaxPeaks), abund(userlib::kRecordMaxPeaks);
    for (int32_t pos = ctree_first_key(userlib::kFileUserInu, key, id_length); pos > 0;
         pos = ctree_next_key(userlib::kFileUserInu, key, id_length)) {
      const int32_t length = ctree_get_var_length(userlib::kFileUserDbu, pos);
      std::vector<uint8_t> rec(static_cast<size_t>(length > 0 ? length : 0));
      if (length <= 0 || ctree_read_var_record(userlib::kFileUserDbu, pos, rec.data(), length) != kCtreeOk) {
        ADD_FAILURE() << "unreadable record at " << pos;
        continue;
      }
      userlib::DecodedLibraryRecord d{};
      EXPECT_EQ(userlib::decode_library_record(rec.data(), length, &d, mz.data(), abund.data(), userlib::kRecordMaxPeaks),
                userlib::kRecordOk);
      Stored s;
      s.id = 0;
      for (int i = 0; i < id_length; ++i) s.id = s.id << 8 | key[i];
      const std::string names(d.names);
      s.first_name = names.substr(0, names.find(" $$ "));
      s.structure = d.has_link ? d.structure_number : 0;
      out.push_back(s);
    }
    close_all();
    return out;
  }

  TempDir work, config;

 private:
  std::vector<int> opened_;
};

// The structure files of a library folder: the MOLfiles of USRSTRUC.DB by
// record position (byte offset + 1) and the positions of USRSTPTR.DBU.
struct StructureFiles {
  std::map<int32_t, std::vector<std::string>> molfiles;
  uint32_t pointer_count = 0;
  std::vector<uint32_t> pointers;
};
StructureFiles read_structure_files(const std::string& folder) {
  StructureFiles s;
  const std::string text = read_file(folder + "/USRSTRUC.DB");
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("$$$$\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "USRSTRUC.DB ends inside a structure: " << text.substr(at);
      break;
    }
    s.molfiles[static_cast<int32_t>(at + 1)] = split_lines(text.substr(at, end - at));
    at = end + 5;
  }
  const std::string pointers = read_file(folder + "/USRSTPTR.DBU");
  if (pointers.size() >= 4) s.pointer_count = le32(pointers, 0);
  EXPECT_EQ(pointers.size() % 4, 0u);
  for (size_t i = 4; i + 4 <= pointers.size(); i += 4) s.pointers.push_back(le32(pointers, i));
  return s;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A chain of n carbon atoms (n >= 1): a distinct structure for each n.
std::string carbon_chain(int n) {
  char line[128];
  std::string text = "chain\n  -TEST-  0101250000 2D\n\n";
  std::snprintf(line, sizeof line, "%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", n, n - 1);
  text += line;
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f C   0  0  0  0  0  0  0  0  0  0  0  0\n", 1.3 * i,
                  (i % 2) * 0.75, 0.0);
    text += line;
  }
  for (int i = 1; i < n; ++i) {
    std::snprintf(line, sizeof line, "%3d%3d  1  0  0  0  0\n", i, i + 1);
    text += line;
  }
  return text + "M  END\n";
}

}  // namespace

// ---- m/z-and-annotation records ----------------------------------------------

// Two annotated peptide spectra of one protein: each gets its mzbin record
// under its ID, whose items decode back to the peaks and annotations of the
// input, and whose protein slot holds the position of the one protein-name
// record they share (its use count 2).
TEST_F(LibrarySideOutputs, AnnotatedPeptideSpectraRoundTripThroughTheirMzbinRecords) {
  write_file(work.file("pep.msp"),
             "Name: PEPTIDEK/2\nMW: 927\nComment: Mods=0 Parent=464.7 Protein=\"sp|P12345|TEST_HUMAN\" Nreps=3/5\n"
             "Num peaks: 4\n"
             "147.1128\t300\t\"y1/0.00\"\n"
             "227.1026\t120\t\"b2/0.01\"\n"
             "244.1656\t999\t\"y2^2/0.00\"\n"
             "400.5000\t50\t\"?\"\n\n"
             "Name: SAMPLER/1\nMW: 757\nComment: Mods=0 Parent=758.4 Protein=\"sp|P12345|TEST_HUMAN\"\n"
             "Num peaks: 2\n"
             "175.1190\t999\t\"y1/0.00\"\n"
             "288.2030\t500\t\"y2/0.00\"\n");
  const auto r = run({"-PPB", work.file("RUN.LOG"), work.file("OUT") + "/", work.file("pep.msp")});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string folder = work.file("OUT/pep");
  {
    const LibraryContents c = check_library(folder);
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_EQ(c.entries.at("mzbin.inu"), 2);
    EXPECT_EQ(c.entries.at("mzbinpr.inu"), 1);
  }
  ASSERT_TRUE(open(folder, userlib::kFileMzbinDbu, "mzbin.dbu"));
  ASSERT_TRUE(open(folder, userlib::kFileMzbinInu, "mzbin.inu"));

  // What each peak of the input should decode to: ion code (y 1, b 2, ? 7),
  // ion number (y: residues minus the number), charge.
  struct Peak {
    double mz, intensity;
    int code, number, charge;
  };
  const struct {
    uint32_t id;
    int residues;
    std::string name;
    std::vector<Peak> peaks;
  } cases[] = {
      {1, 8, "PEPTIDEK/2", {{147.1128, 300, 1, 7, 1}, {227.1026, 120, 2, 2, 1}, {244.1656, 999, 1, 6, 2},
                            {400.5, 50, 7, 0, 1}}},
      {2, 7, "SAMPLER/1", {{175.1190, 999, 1, 6, 1}, {288.2030, 500, 1, 5, 1}}},
  };
  std::set<uint32_t> protein_positions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t key[4] = {static_cast<uint8_t>(c.id >> 24), static_cast<uint8_t>(c.id >> 16),
                            static_cast<uint8_t>(c.id >> 8), static_cast<uint8_t>(c.id)};
    const int32_t pos = ctree_find_key_equal(userlib::kFileMzbinInu, key, sizeof key);
    ASSERT_GT(pos, 0);
    const int32_t length = ctree_get_var_length(userlib::kFileMzbinDbu, pos);
    ASSERT_GT(length, peptide::kMzbinHeaderSize);
    std::vector<uint8_t> rec(static_cast<size_t>(length));
    ASSERT_EQ(ctree_read_var_record(userlib::kFileMzbinDbu, pos, rec.data(), length), kCtreeOk);
    const uint8_t* p = rec.data();
    EXPECT_EQ(peptide::get_u16(p), static_cast<uint32_t>(peptide::kItemsAnnotated));
    EXPECT_EQ(peptide::get_u32(p + 4), c.id);
    const uint32_t packed = peptide::get_u32(p + 24);
    EXPECT_EQ(static_cast<int>((packed >> peptide::kMzbinResiduesShift) & 0x3FF), c.residues);
    ASSERT_NE(packed & peptide::kMzbinHasProteinChecksum, 0u);
    const uint32_t items = peptide::get_u32(p + 28);
    ASSERT_EQ(items, 8u * c.peaks.size());
    for (size_t k = 0; k < c.peaks.size(); ++k) {
      SCOPED_TRACE(k);
      const uint8_t* item = p + peptide::kMzbinHeaderSize + 8 * k;
      const Peak& want = c.peaks[k];
      EXPECT_NEAR(key_to_mass(peptide::get_u32(item)), want.mz, 1e-4);
      const uint32_t word = peptide::get_u32(item + 4);
      EXPECT_EQ(word >> 18, static_cast<uint32_t>(intensity_to_key16(want.intensity) >> 2));
      EXPECT_EQ(static_cast<int>(word & 0xF), want.code);
      if (want.code != 7) {
        EXPECT_EQ(static_cast<int>((word >> 4) & 0xFF), want.number);
      }
      EXPECT_EQ(static_cast<int>((word >> 13) & 0x1F), want.charge);
    }
    // The name with its modifications follows the items.
    const char* name = reinterpret_cast<const char*>(p + peptide::kMzbinHeaderSize + items);
    EXPECT_EQ(std::string(name, packed & peptide::kMzbinNameLengthMask).substr(0, c.name.size()), c.name);
    // The protein slot: after the name, its NUL, the formula area and its NUL.
    const size_t slot = peptide::kMzbinHeaderSize + items + (packed & peptide::kMzbinNameLengthMask) + 1 +
                        ((packed >> peptide::kMzbinFormulaAreaShift) & 0x3F) + 1;
    ASSERT_LE(slot + 4, rec.size());
    protein_positions.insert(peptide::get_u32(p + slot));
  }
  // One protein-name record, used by both.
  ASSERT_EQ(protein_positions.size(), 1u);
  const int32_t protein = static_cast<int32_t>(*protein_positions.begin());
  ASSERT_GT(protein, 0);
  const std::string text = "sp|P12345|TEST_HUMAN";
  ASSERT_EQ(ctree_get_var_length(userlib::kFileMzbinDbu, protein), static_cast<int32_t>(4 + text.size()));
  std::vector<uint8_t> rec(4 + text.size());
  ASSERT_EQ(ctree_read_var_record(userlib::kFileMzbinDbu, protein, rec.data(), static_cast<int32_t>(rec.size())),
            kCtreeOk);
  EXPECT_EQ(peptide::get_u32(rec.data()), 2u);
  EXPECT_EQ(std::string(rec.begin() + 4, rec.end()), text);
}

// Peptide spectra converted again keep their sequence, charge and
// modifications: MSP -> library -> MSP -> library, and library -> library,
// give the same m/z-and-annotation records as the first library. The
// records: named "?" with sequence and modification synonyms (the name is
// generated), with a sequence synonym only (no modifications: "0"), and a
// peptide name whose modifications are a comment item.
TEST_F(LibrarySideOutputs, PeptideSpectraConvertedAgainKeepTheirMzbinRecords) {
  write_file(work.file("pep.msp"),
             "Name: ?\nSynon: $:26PEPCIDEK\nSynon: $:271/3,C,CAM\nSynon: $:212\nPrecursorMZ: 467.2063\n"
             "Comment: Parent=467.2063 Protein=\"sp|P1|A\"\nNum peaks: 3\n"
             "147.1128\t300\t\"y1/0.00\"\n227.1026\t120\t\"b2/0.01\"\n400.5000\t999\t\"\"\n\n"
             "Name: ?\nSynon: $:26SAMPLER\nSynon: $:211\nPrecursorMZ: 758.4\nComment: Parent=758.4\n"
             "Num peaks: 2\n175.1190\t999\t\"y1/0.00\"\n288.2030\t500\t\"y2/0.00\"\n\n"
             "Name: PEPMTIDEK/2\nPrecursorMZ: 470.2\nComment: Mods=1/4,M,Oxidation Parent=470.2\n"
             "Num peaks: 2\n147.1128\t999\t\"y1/0.00\"\n245.0\t100\t\"b2/0.01\"\n");
  const std::vector<std::string> options = {"-PPB", "-MsmsOnly:Y", "-Msms2008-Compat:N"};
  auto convert = [&](const std::string& input, const std::string& folder, bool text) {
    std::vector<std::string> args = options;
    if (text) args.push_back("-OUTMSP");
    for (const std::string& a : {work.file("RUN.LOG"), work.file(folder) + "/", input}) args.push_back(a);
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err << log();
  };
  convert(work.file("pep.msp"), "one", false);
  convert(work.file("one/pep"), "text", true);
  convert(work.file("text/pep.MSP"), "two", false);
  convert(work.file("one/pep"), "three", false);
  EXPECT_EQ(count_of(log(), "The synonym has been removed"), 0) << log();
  EXPECT_EQ(count_of(log(), "Missing Mods in comment replaced"), 0) << log();

  // Each library's mzbin records by ID, without the 8 bytes that the writer
  // gives and the protein slot (positions in that library's files).
  auto records = [&](const std::string& folder) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    EXPECT_TRUE(open(folder, userlib::kFileMzbinDbu, "mzbin.dbu"));
    EXPECT_TRUE(open(folder, userlib::kFileMzbinInu, "mzbin.inu"));
    for (uint32_t id = 1; id <= 3; ++id) {
      const uint8_t key[4] = {0, 0, 0, static_cast<uint8_t>(id)};
      const int32_t pos = ctree_find_key_equal(userlib::kFileMzbinInu, key, sizeof key);
      if (pos <= 0) continue;
      const int32_t length = ctree_get_var_length(userlib::kFileMzbinDbu, pos);
      std::vector<uint8_t> rec(static_cast<size_t>(length > 0 ? length : 0));
      if (length <= 0 || ctree_read_var_record(userlib::kFileMzbinDbu, pos, rec.data(), length) != kCtreeOk) continue;
      std::fill(rec.begin() + 8, rec.begin() + 16, 0);
      out[id] = rec;
    }
    close_all();
    return out;
  };
  const auto one = records(work.file("one/pep"));
  ASSERT_EQ(one.size(), 3u);
  // The first pass: the names and modifications of the peptide data.
  const std::vector<std::string> names = {"PEPCIDEK/2\n1/3,C,u4", "SAMPLER/1\n0", "PEPMTIDEK/2\n1/4,M,u35"};
  for (const auto& [id, rec] : one) {
    const uint32_t packed = peptide::get_u32(rec.data() + 24);
    const size_t items = peptide::get_u32(rec.data() + 28);
    const char* name = reinterpret_cast<const char*>(rec.data() + peptide::kMzbinHeaderSize + items);
    EXPECT_EQ(std::string(name, packed & peptide::kMzbinNameLengthMask), names[id - 1]) << id;
  }
  for (const char* again : {"two/pep", "three/pep"}) {
    const auto other = records(work.file(again));
    EXPECT_EQ(other.size(), one.size()) << again;
    for (const auto& [id, rec] : one) {
      auto it = other.find(id);
      ASSERT_NE(it, other.end()) << again << " " << id;
      // The protein slot of the first record lies after its name and formula.
      std::vector<uint8_t> a = rec, b = it->second;
      if (id == 1 && a.size() == b.size()) {
        const uint32_t packed = peptide::get_u32(a.data() + 24);
        const size_t slot = peptide::kMzbinHeaderSize + peptide::get_u32(a.data() + 28) +
                            (packed & peptide::kMzbinNameLengthMask) + 1 +
                            ((packed >> peptide::kMzbinFormulaAreaShift) & 0x3F) + 1;
        std::fill(a.begin() + static_cast<long>(slot), a.begin() + static_cast<long>(slot) + 4, 0);
        std::fill(b.begin() + static_cast<long>(slot), b.begin() + static_cast<long>(slot) + 4, 0);
      }
      EXPECT_TRUE(a == b) << again << " record " << id;
    }
  }
}

// ---- structure files --------------------------------------------------------------

// An MSP file with its MOL folder: each structure is stored once in
// USRSTRUC.DB (a second spectrum of the same structure shares it), listed in
// USRSTPTR.DBU, and each record carries its structure's position; a
// spectrum without a MOLfile carries none. The temporary checksum index is
// gone after the run.
TEST_F(LibrarySideOutputs, MspWithMolFolderStoresEachStructureOnceAndRecordsPointAtIt) {
  using structure_test::molfile;
  write_file(work.file("four.msp"),
             "Name: Ethanol\nFormula: C2H6O\nCASNO: 64175\nID: 1\nNum Peaks: 2\n31 999; 46 300\n\n"
             "Name: Methanol\nFormula: CH4O\nID: 2\nNum Peaks: 2\n31 999; 32 600\n\n"
             "Name: Argon\nFormula: Ar\nID: 3\nNum Peaks: 1\n40 999\n\n"
             "Name: Ethanol again\nFormula: C2H6O\nCASNO: 64175\nID: 4\nNum Peaks: 2\n31 999; 45 500\n");
  ASSERT_EQ(mkdir(work.file("four.MOL").c_str(), 0755), 0);
  const std::string ethanol = molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}, "", "drawn ethanol");
  write_file(work.file("four.MOL/ID1.MOL"), ethanol);
  write_file(work.file("four.MOL/ID2.MOL"), molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}}, "", "drawn methanol"));
  write_file(work.file("four.MOL/ID4.MOL"), ethanol);
  const auto r = run({"-KeepIDs:Y", work.file("RUN.LOG"), work.file("OUT") + "/", work.file("four.msp")});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string folder = work.file("OUT/four");
  {
    const LibraryContents c = check_library(folder);
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    EXPECT_EQ(c.entries.at("USRSTCRC.INU"), 2);
  }
  const StructureFiles files = read_structure_files(folder);
  ASSERT_EQ(files.molfiles.size(), 2u);
  const int32_t first = files.molfiles.begin()->first, second = files.molfiles.rbegin()->first;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(files.molfiles.at(first)[0], "Ethanol");
  EXPECT_EQ(files.molfiles.at(first)[2], "CAS rn = 64175, Library ID = 1");
  EXPECT_EQ(files.molfiles.at(second)[0], "Methanol");
  EXPECT_EQ(files.pointer_count, 2u);
  EXPECT_EQ(files.pointers, (std::vector<uint32_t>{static_cast<uint32_t>(first), static_cast<uint32_t>(second)}));

  const std::vector<Stored> stored = spectra(folder);
  ASSERT_EQ(stored.size(), 4u);
  const int32_t want[] = {first, second, 0, first};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(stored[i].structure, want[i]) << stored[i].first_name;
  EXPECT_FALSE(exists(folder + "/STRUCCRC.IN$"));
}

// An output folder that holds no library but an entry of a library file's
// name is not the program's to replace: the input is refused with a message
// naming the entry, and the folder is left as it was.
TEST_F(LibrarySideOutputs, ForeignFolderWithALibraryFileNameIsNotOverwritten) {
  write_file(work.file("one.msp"), "Name: Ethanol\nID: 1\nNum Peaks: 2\n31 999; 46 300\n");
  ASSERT_EQ(mkdir(work.file("OUT").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.file("OUT/one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.file("OUT/one/USRSTRUC.DB").c_str(), 0755), 0);
  write_file(work.file("OUT/one/notes.txt"), "mine");
  const auto r = run({work.file("RUN.LOG"), work.file("OUT") + "/", work.file("one.msp")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(log().find("Output Directory \"" + work.file("OUT/one") + "\" holds \"USRSTRUC.DB\" but no VORN MS user "
                       "library (USER.DBU and USER.INU); it is not overwritten."),
            std::string::npos)
      << log();
  EXPECT_FALSE(exists(work.file("OUT/one/USER.DBU")));
  EXPECT_FALSE(exists(work.file("OUT/one.part")));
  EXPECT_EQ(read_file(work.file("OUT/one/notes.txt")), "mine");
}

// A merge of three MSP files into one library, the middle one without a MOL
// folder: the later sources continue the structure files, a structure seen
// in an earlier source is shared, and no temporary index is left behind.
TEST_F(LibrarySideOutputs, MergedSourcesContinueTheStructureFiles) {
  using structure_test::molfile;
  const std::string ethanol = molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}, "", "drawn ethanol");
  write_file(work.file("a.msp"), "Name: Ethanol\nID: 1\nNum Peaks: 2\n31 999; 46 300\n");
  ASSERT_EQ(mkdir(work.file("a.MOL").c_str(), 0755), 0);
  write_file(work.file("a.MOL/ID1.MOL"), ethanol);
  write_file(work.file("b.msp"), "Name: Plain\nID: 1\nNum Peaks: 1\n41 999\n");
  write_file(work.file("c.msp"), "Name: Methanol\nID: 1\nNum Peaks: 2\n31 999; 32 600\n\n"
                                 "Name: Ethanol once more\nID: 2\nNum Peaks: 2\n31 999; 45 400\n");
  ASSERT_EQ(mkdir(work.file("c.MOL").c_str(), 0755), 0);
  write_file(work.file("c.MOL/ID1.MOL"), molfile({{"C"}, {"O", 1.3, 0.75}}, {{1, 2}}, "", "drawn methanol"));
  write_file(work.file("c.MOL/ID2.MOL"), ethanol);
  const auto r = run({work.file("RUN.LOG"), work.file("OUT") + "/", "=all", work.file("a.msp"), work.file("b.msp"),
                      work.file("c.msp")});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string folder = work.file("OUT/all");
  {
    const LibraryContents c = check_library(folder);
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  }
  const StructureFiles files = read_structure_files(folder);
  ASSERT_EQ(files.molfiles.size(), 2u);
  EXPECT_EQ(files.pointer_count, 2u);
  const int32_t first = files.molfiles.begin()->first, second = files.molfiles.rbegin()->first;
  EXPECT_EQ(files.molfiles.at(first)[0], "Ethanol");
  EXPECT_EQ(files.molfiles.at(second)[0], "Methanol");
  std::map<std::string, int32_t> by_name;
  for (const Stored& s : spectra(folder)) by_name[s.first_name] = s.structure;
  EXPECT_EQ(by_name, (std::map<std::string, int32_t>{
                         {"Ethanol", first}, {"Plain", 0}, {"Methanol", second}, {"Ethanol once more", first}}));
  EXPECT_FALSE(exists(folder + "/STRUCCRC.IN$"));
}

// A spectrum taken back at the size limit takes its structure back: each
// part's structure files hold exactly the structures of its own records,
// and every record's structure number finds its MOLfile in its part.
TEST_F(LibrarySideOutputs, SpectrumTakenBackAtTheLimitLeavesNoStructureBehind) {
  std::string msp;
  ASSERT_EQ(mkdir(work.file("chains.MOL").c_str(), 0755), 0);
  for (int i = 1; i <= 40; ++i) {
    msp += "Name: Chain " + std::to_string(i) + "\nID: " + std::to_string(i) + "\nComments: " +
           std::string(900, 'x') + "\nNum Peaks: 3\n41 100; 43 999; 58 250\n\n";
    write_file(work.file("chains.MOL/ID" + std::to_string(i) + ".MOL"), carbon_chain(i));
  }
  write_file(work.file("chains.msp"), msp);
  ProgramOptions small_store;
  small_store.environment = {{"MORVADEL_STORE_SIZE_LIMIT", "40000"}};
  const auto r = run({"-KeepIDs:Y", work.file("RUN.LOG"), work.file("OUT") + "/", work.file("chains.msp")}, small_store);
  ASSERT_EQ(r.status, 0) << r.err << log();
  EXPECT_EQ(count_of(log(), "Write to library: reached 2GB limit."), 1) << log();

  std::set<std::string> all;
  for (const char* part : {"OUT/chains", "OUT/chains#2"}) {
    SCOPED_TRACE(part);
    const std::string folder = work.file(part);
    const LibraryContents c = check_library(folder);
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
    const std::vector<Stored> stored = spectra(folder);
    ASSERT_FALSE(stored.empty());
    const StructureFiles files = read_structure_files(folder);
    EXPECT_EQ(files.molfiles.size(), stored.size());
    EXPECT_EQ(files.pointer_count, stored.size());
    EXPECT_EQ(files.pointers.size(), stored.size());
    EXPECT_EQ(c.entries.at("USRSTCRC.INU"), static_cast<int32_t>(stored.size()));
    for (const Stored& s : stored) {
      ASSERT_TRUE(files.molfiles.count(s.structure)) << s.first_name << " at " << s.structure;
      EXPECT_EQ(files.molfiles.at(s.structure)[0], s.first_name);
      EXPECT_TRUE(all.insert(s.first_name).second) << s.first_name;
    }
  }
  EXPECT_EQ(all.size(), 40u);
}

// An HP/Agilent folder of three spectra, two of them of CAS 64175, whose
// structure library holds that CAS number's structure.
std::string write_hp_folder_with_structures(const TempDir& work) {
  const std::string folder = work.file("STRUCT.L");
  hp_fixture::Record first = hp_fixture::ethanol_record();
  hp_fixture::Record again = first;
  again.name = "Ethanol again";
  hp_fixture::Record none = first;
  none.name = "No structure";
  none.cas = 67561;
  hp_fixture::write_library(folder, hp_fixture::build_library({first, none, again}));
  hp_fixture::StructSpec s;
  s.free_segments = {{hp_fixture::Pt{0, 0}, hp_fixture::Pt{20, 0}}};
  const hp_fixture::StructLibrary lib = hp_fixture::build_struct_library({{64175, hp_fixture::pack_structure(s)}});
  hp_fixture::write_bytes(folder + "/NIST.SDB", lib.sdb);
  hp_fixture::write_bytes(folder + "/NIST.IND", lib.ind);
  return folder;
}

// The spectra whose CAS number has a structure store it once in the library
// and carry its position; the others carry none.
TEST_F(LibrarySideOutputs, HpFolderStoresTheStructuresOfItsCasNumbers) {
  const std::string folder = write_hp_folder_with_structures(work);
  const auto r = run({work.file("RUN.LOG"), work.file("OUT") + "/", folder});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string library = work.file("OUT/STRUCT.HP");
  {
    const LibraryContents c = check_library(library);
    EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  }
  const StructureFiles files = read_structure_files(library);
  ASSERT_EQ(files.molfiles.size(), 1u);
  EXPECT_EQ(files.molfiles.begin()->first, 1);
  EXPECT_EQ(files.pointer_count, 1u);
  const std::vector<Stored> stored = spectra(library);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].structure, 1);
  EXPECT_EQ(stored[1].structure, 0);
  EXPECT_EQ(stored[2].structure, 1);
  for (const char* temp : {"HPSTRUCT.IN$", "STRUCCRC.IN$"}) EXPECT_FALSE(exists(library + "/" + temp)) << temp;
}

// Two HP/Agilent folders merged into one library: the second continues the
// structure files of the first, and each record's position finds the
// structure of its own CAS number.
TEST_F(LibrarySideOutputs, MergedHpFoldersKeepEachOthersStructures) {
  hp_fixture::StructSpec two_points, three_points;
  two_points.free_segments = {{hp_fixture::Pt{0, 0}, hp_fixture::Pt{20, 0}}};
  three_points.free_segments = {{hp_fixture::Pt{0, 0}, hp_fixture::Pt{20, 0}}};
  three_points.attached = {{hp_fixture::Pt{30, 15}, 1}};
  const struct {
    const char* folder;
    uint32_t cas;
    const hp_fixture::StructSpec& structure;
  } sources[] = {{"A.L", 64175, two_points}, {"B.L", 67561, three_points}};
  for (const auto& source : sources) {
    hp_fixture::Record record = hp_fixture::ethanol_record();
    record.cas = source.cas;
    record.name = std::string("From ") + source.folder;
    hp_fixture::write_library(work.file(source.folder), hp_fixture::build_library({record}));
    const hp_fixture::StructLibrary lib =
        hp_fixture::build_struct_library({{source.cas, hp_fixture::pack_structure(source.structure)}});
    hp_fixture::write_bytes(work.file(source.folder) + "/NIST.SDB", lib.sdb);
    hp_fixture::write_bytes(work.file(source.folder) + "/NIST.IND", lib.ind);
  }
  const auto r = run({work.file("RUN.LOG"), work.file("OUT") + "/", "=all", work.file("A.L"), work.file("B.L")});
  ASSERT_EQ(r.status, 0) << r.err << log();
  const std::string library = work.file("OUT/all");
  const StructureFiles files = read_structure_files(library);
  ASSERT_EQ(files.molfiles.size(), 2u);
  EXPECT_EQ(files.pointer_count, 2u);
  const std::vector<Stored> stored = spectra(library);
  ASSERT_EQ(stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(stored[i].first_name);
    ASSERT_TRUE(files.molfiles.count(stored[i].structure));
    const std::vector<std::string>& molfile = files.molfiles.at(stored[i].structure);
    ASSERT_GT(molfile.size(), 2u);
    EXPECT_NE(molfile[2].find("CAS rn = " + std::to_string(sources[i].cas)), std::string::npos) << molfile[2];
  }
}

// Text outputs of the same folder: each SDFile record begins with its
// structure's molfile block (the empty header without one), and MSP text
// linked by CAS number gets a MOL file for the structure only.
TEST_F(LibrarySideOutputs, HpFolderWritesMolfileBlocksAndMolFiles) {
  const std::string folder = write_hp_folder_with_structures(work);
  ASSERT_EQ(run({"-OUTSDF", work.file("RUN.LOG"), work.file("SDF") + "/", folder}).status, 0) << log();
  const std::string sdf = read_file(work.file("SDF/STRUCT.SDF"));
  std::vector<std::string> records;
  for (size_t at = 0, end; (end = sdf.find("$$$$\n", at)) != std::string::npos; at = end + 5)
    records.push_back(sdf.substr(at, end - at));
  ASSERT_EQ(records.size(), 3u) << sdf;
  const std::string empty_header = std::string(33, ' ') + "\n" + std::string(33, ' ') +
                                   "\nNo Structure\n  0  0  0  0  0  0  0  0  0  0  0\nM  END\n>  <";
  EXPECT_EQ(records[1].rfind(empty_header, 0), 0u) << records[1];
  for (size_t i : {0u, 2u}) {
    const std::vector<std::string> lines = split_lines(records[i]);
    ASSERT_GT(lines.size(), 5u) << records[i];
    EXPECT_NE(lines[2].find("CAS rn = 64175"), std::string::npos) << records[i];
    EXPECT_EQ(count_of(records[i], "M  END\n>  <"), 1) << records[i];
  }

  ASSERT_EQ(run({"-OUTMSP_and_MOL_linked_by_CASrn", "-LOG7", work.file("RUN.LOG"), work.file("MSP") + "/", folder}).status, 0)
      << log();
  EXPECT_NE(read_file(work.file("MSP/STRUCT.MOL/S64175.MOL")).find("M  END\n"), std::string::npos);
  EXPECT_FALSE(exists(work.file("MSP/STRUCT.MOL/S67561.MOL")));
  EXPECT_NE(log().find("Source structure is missing for CAS=67561"), std::string::npos) << log();
}
