// The structure libraries beside an HP/Agilent folder: which files are
// taken, the temporary CAS index, entries that point outside their library,
// the output library's structure files, and the clean-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/store/ctree.h"
#include "structures/hp_struct_libs.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"

using hp_fixture::LabelSpec;
using hp_fixture::Pt;
using hp_fixture::StructSpec;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

std::string record(int bonds) {
  StructSpec s;
  for (int i = 0; i < bonds; ++i) s.free_segments.push_back({Pt{0, 20 * i}, Pt{20, 20 * i}});
  return hp_fixture::pack_structure(s);
}

class HpStructLibsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(userlib::start_database(), 1);
    input = dir.file("LIB.L");
    output = dir.file("out");
    ::mkdir(input.c_str(), 0755);
    ::mkdir(output.c_str(), 0755);
  }
  void TearDown() override {
    structures::close_hp_struct_libs(&libs);
    userlib::stop_database();
    userlib::start_database();
  }
  void write(const std::string& stem, const hp_fixture::StructLibrary& lib, const char* sdb = ".sdb",
             const char* ind = ".ind") {
    hp_fixture::write_bytes(input + "/" + stem + sdb, lib.sdb);
    hp_fixture::write_bytes(input + "/" + stem + ind, lib.ind);
  }
  int bonds_of(uint32_t cas) {
    auto ct = std::make_unique<chem::CtRecord>();
    const int rc = structures::load_hp_structure(&libs, cas, ct.get(), 0.0);
    return rc == structures::kPackedOk ? ct->nSegPoints / 2 : -rc - 100;
  }

  TempDir dir;
  std::string input, output;
  structures::HpStructLibs libs;
};

TEST_F(HpStructLibsTest, IndexesTheLibrariesByCasNumber) {
  LogCapture log(7);
  write("A", hp_fixture::build_struct_library({{64175, record(1)}, {67561, record(2)}}));
  // Mixed letter case of the extension and its companion; a later library
  // does not replace a structure of an earlier one.
  write("b", hp_fixture::build_struct_library({{71238, record(3)}, {64175, record(4)}}), ".SDB", ".Ind");
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), false, false), 0);
  EXPECT_EQ(libs.nLibs, 2);
  EXPECT_EQ(bonds_of(64175), 1);
  EXPECT_EQ(bonds_of(67561), 2);
  EXPECT_EQ(bonds_of(71238), 3);
  EXPECT_EQ(bonds_of(50000), -101);  // not stored
  int library = -1;
  int64_t offset = 0;
  ASSERT_EQ(structures::find_hp_structure(&libs, 71238, &library, &offset), 1);
  EXPECT_EQ(library, 1);
  EXPECT_EQ(offset, 16);
  const std::string t = log.text();
  EXPECT_NE(t.find("Found Struct. lib. (#1, 2 struct.): \"" + input + "/A.sdb\""), std::string::npos);
  EXPECT_NE(t.find("Found Struct. lib. (#2, 2 struct.): \"" + input + "/b.SDB\""), std::string::npos);
  // The temporary indexes lie in the output folder and go with the close.
  EXPECT_TRUE(userlib::is_regular_file((output + "/HPSTRUCT.IN$").c_str()));
  EXPECT_TRUE(userlib::is_regular_file((output + "/STRUCCRC.IN$").c_str()));
  structures::close_hp_struct_libs(&libs);
  EXPECT_FALSE(userlib::is_regular_file((output + "/HPSTRUCT.IN$").c_str()));
  EXPECT_FALSE(userlib::is_regular_file((output + "/STRUCCRC.IN$").c_str()));
  EXPECT_EQ(structures::find_hp_structure(&libs, 64175, nullptr, nullptr), 0);
}

TEST_F(HpStructLibsTest, WhichFilesAreTaken) {
  const hp_fixture::StructLibrary one = hp_fixture::build_struct_library({{64175, record(1)}});
  write("NOIND", one, ".sdb", ".txt");  // no companion
  hp_fixture::write_bytes(input + "/EMPTY.sdb", "");
  hp_fixture::write_bytes(input + "/EMPTY.ind", one.ind);
  hp_fixture::write_bytes(input + "/.HIDDEN.sdb", one.sdb);
  hp_fixture::write_bytes(input + "/.HIDDEN.ind", one.ind);
  for (const char* stem : {"E", "D", "C", "B", "A"}) write(stem, one);
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), false, false), 0);
  // At most four, in name order.
  ASSERT_EQ(libs.nLibs, 4);
  EXPECT_EQ(libs.libs[0].path, input + "/A.sdb");
  EXPECT_EQ(libs.libs[3].path, input + "/D.sdb");
}

TEST_F(HpStructLibsTest, EntriesOutsideTheirLibraryAreDropped) {
  hp_fixture::StructLibrary lib = hp_fixture::build_struct_library({{64175, record(1)}, {67561, record(2)}});
  auto le32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  lib.ind += le32(71238) + le32(static_cast<uint32_t>(lib.sdb.size()));  // at the very end
  lib.ind += le32(50000) + le32(0xFFFFFFF0u);                            // far outside
  lib.ind += le32(0) + le32(16) + le32(58082) + le32(0);                  // zero CAS, zero offset
  lib.ind += "\x01\x02\x03";                                              // a partial entry
  write("A", lib);
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), false, false), 0);
  EXPECT_EQ(bonds_of(64175), 1);
  EXPECT_EQ(bonds_of(67561), 2);
  for (uint32_t cas : {71238u, 50000u, 58082u}) EXPECT_EQ(bonds_of(cas), -101) << cas;
  // A record whose length runs past the library's end is refused when read.
  hp_fixture::StructLibrary cut = hp_fixture::build_struct_library({{64175, record(3)}});
  cut.sdb.resize(cut.sdb.size() - 1);
  structures::close_hp_struct_libs(&libs);
  write("A", cut);
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), false, false), 0);
  EXPECT_EQ(bonds_of(64175), -structures::kPackedShortRead - 100);
}

TEST_F(HpStructLibsTest, NothingToDo) {
  EXPECT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), "", false, false), -1);
  // No structure library: no temporary index either.
  EXPECT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), false, false), 0);
  EXPECT_EQ(libs.nLibs, 0);
  EXPECT_FALSE(userlib::is_regular_file((output + "/HPSTRUCT.IN$").c_str()));
}

TEST_F(HpStructLibsTest, OutputLibraryStructureFiles) {
  write("A", hp_fixture::build_struct_library({{64175, record(1)}}));
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), true, false), 0);
  ASSERT_NE(libs.pStructFile, nullptr);
  ASSERT_NE(libs.pPointerFile, nullptr);
  EXPECT_EQ(bonds_of(64175), 1);  // the index was reopened
  structures::close_hp_struct_libs(&libs);
  // USRSTPTR.DBU starts with a 4-byte zero; both files stay for the library.
  EXPECT_EQ(testing_support::read_file(output + "/USRSTPTR.DBU"), std::string(4, '\0'));
  EXPECT_TRUE(userlib::is_regular_file((output + "/USRSTRUC.DB").c_str()));
  // Reopened: continued at their end.
  testing_support::write_file(output + "/USRSTRUC.DB", "kept");
  ASSERT_EQ(structures::open_hp_struct_libs(&libs, input.c_str(), output.c_str(), true, true), 0);
  structures::close_hp_struct_libs(&libs);
  EXPECT_EQ(testing_support::read_file(output + "/USRSTRUC.DB"), "kept");
}

}  // namespace
