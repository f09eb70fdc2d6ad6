/*
 * Checks how an input path is classified, how output file names are built and how the folder of
 * the search program is found. Each test lays out folders and files in a temporary directory,
 * calls the functions on a table of cases and compares the results. User libraries are made with
 * the store's own calls, so the store has to be initialised before the helper runs. Output names
 * depend on the shared `theApp.strOutName`, which the tests set case by case and put back through
 * a guard object. The search for the program reads a user profile that the fixture moves into a
 * temporary folder.
 */
#include "engine/program_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/application.h"
#include "platform/ini_store.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Missing parent folders are made too, and an existing folder is no error, so "dirfull.L/FULL.D"
// needs one call.
void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

// A user library folder: USER.DBU and an ID index USER.INU with `ids` keys,
// the names spelt as given.
void make_user_library(const std::string& folder, int ids, const char* inu = "USER.INU",
                       const char* dbu = "USER.DBU") {
  // The assertions below return from this helper only. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, or a test would go on with half a library.
  make_dir(folder);
  const std::string inu_path = folder + "/" + inu;
  ASSERT_EQ(ctree_create_index_file(1, inu_path.c_str(), 4, 0, 0, 0, 0, 0), 0);
  for (int i = 1; i <= ids; ++i) {
    // The number goes into the last of four bytes, so id 3 becomes 0,0,0,3. More than 255 ids
    // would wrap to 0 and repeat keys.
    const unsigned char key[4] = {0, 0, 0, static_cast<unsigned char>(i)};
    ASSERT_EQ(ctree_add_key(1, key, sizeof key, i, 1), 0);
  }
  // Closed again so that the code under test can open the files itself and finds numbers 1 and 0
  // free.
  ASSERT_EQ(ctree_close_file(1, 0), 0);
  const std::string dbu_path = folder + "/" + dbu;
  ASSERT_EQ(ctree_create_data_file(0, dbu_path.c_str(), 18, 0, 6), 0);
  ASSERT_EQ(ctree_close_file(0, 0), 0);
}

// Keeps the application's output name and INI file as they were.
class AppState {
 public:
  // Only the INI name is cleared here. The output name stays until a test sets it.
  AppState() : out_name_(theApp.strOutName), ini_(theApp.strIniFile) { theApp.strIniFile.clear(); }
  // A destructor does the restoring, so it also happens when a failed ASSERT leaves the test
  // early.
  ~AppState() {
    theApp.strOutName = out_name_;
    theApp.strIniFile = ini_;
  }

 private:
  std::string out_name_, ini_;
};

// Starts the store for each test and closes its files in TearDown, which runs before the member
// `dir` is destroyed.
class InputTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ctree_init(28, 42, 32), 0); }
  void TearDown() override { ctree_close_all(); }
  std::string at(const std::string& rel) const { return dir.path() + "/" + rel; }

  TempDir dir;
};

// The files listed by name are empty and "missing.sdf" does not exist, so their types can come
// from the extension alone. The folders are told apart by what they hold.
TEST_F(InputTypeTest, FoldersAndExtensions) {
  make_dir(at("lower.l"));
  write_file(at("lower.l/full.d"), "x");
  make_dir(at("upper.L"));  // no FULL.D
  make_dir(at("dirfull.L/FULL.D"));  // FULL.D that is no file
  // Names in mixed case, so the library is recognised only if its two files are looked up without
  // regard to case.
  ASSERT_NO_FATAL_FAILURE(make_user_library(at("lib"), 3, "user.inu", "User.Dbu"));
  ASSERT_NO_FATAL_FAILURE(make_user_library(at("emptylib"), 0));
  ASSERT_NO_FATAL_FAILURE(make_user_library(at("libdotl.L"), 1));
  for (const char* name : {"a.mysdf", "b.SDF", "c.msp", "d.MyMsp", "e.elu", "f.jcm", "g.JCM", "h.dx",
                           "i.JDX", "j.hpj", "k.jx", "l.Jc", "m.txt", "noext", "n.L"})
    write_file(at(name), "");

  // Expected codes: 1 for a folder with a FULL.D file, 5 for a user library, 2, 4 and 6 by
  // extension, and 3 for whatever matches none of these. "a.mysdf" counts as SDF because its
  // extension ends that way.
  const struct {
    std::string path;
    int type;
  } cases[] = {
      {at("lower.l"), 1},
      {at("lower.l/"), 1},
      {at("upper.L"), 3},  // examined as a user library, then ".L" is no known extension
      {at("dirfull.L"), 3},
      {at("lib"), 5},
      {at("emptylib"), 3},  // an ID index without entries is no library
      {at("libdotl.L"), 5},
      {at("a.mysdf"), 4}, {at("b.SDF"), 4}, {at("c.msp"), 3}, {at("d.MyMsp"), 3}, {at("e.elu"), 2},
      {at("f.jcm"), 6}, {at("g.JCM"), 6}, {at("h.dx"), 6}, {at("i.JDX"), 6}, {at("j.hpj"), 6},
      {at("k.jx"), 6}, {at("l.Jc"), 6},
      {at("m.txt"), 3}, {at("noext"), 3}, {at("n.L"), 3},  // a file named .L is no folder
      {at("missing.sdf"), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Fresh for each case, so a folder reported for one path cannot pass for the next.
    std::string redirected;
    EXPECT_EQ(get_input_type(c.path, &redirected), c.type);
    // The folder is reported for user libraries alone; without an alias it is the given path
    // itself.
    if (c.type == 5) {
      EXPECT_EQ(redirected, c.path);
    } else {
      EXPECT_EQ(redirected, "");
    }
  }
  // Backslashes in a given path are separators.
  std::string backslashed = at("lower.l");
  // Replaces the leading slash as well, so no forward slash is left to help. The call after it
  // also shows that the second argument may be null.
  for (char& ch : backslashed)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(get_input_type(backslashed, nullptr), 1);
  // The probe of the ID index leaves no store file open.
  EXPECT_EQ(ctree_count_entries(28), -1);
}

// A folder without library files may hold an alias file whose first line names the real library.
// Blanks, separators and line ends after that path are dropped, and the alias name is matched in
// any case.
TEST_F(InputTypeTest, AliasFileRedirectsOnce) {
  ASSERT_NO_FATAL_FAILURE(make_user_library(at("real"), 2));
  ASSERT_NO_FATAL_FAILURE(make_user_library(at("hollow"), 0));
  std::string real_backslashed = at("real");
  for (char& ch : real_backslashed)
    if (ch == '/') ch = '\\';
  const struct {
    const char* folder;
    std::string alias;  // first bytes of ALIAS.MSD
    const char* alias_name;
    std::string expected;  // folder read, "" when no user library
  } cases[] = {
      {"one", at("real") + "\n", "ALIAS.MSD", at("real")},
      {"crlf", at("real") + "\\  \r\nsecond line\r\n", "alias.msd", at("real")},
      {"backslashes", real_backslashed + "\\", "Alias.Msd", at("real")},
      {"twice", at("one") + "\n", "ALIAS.MSD", ""},  // a second redirect is not followed
      {"hollow_target", at("hollow") + "\n", "ALIAS.MSD", ""},
      {"blank", "  \r\n" + at("real"), "ALIAS.MSD", ""},  // only the first line counts
      {"nowhere", at("nowhere_at_all") + "\n", "ALIAS.MSD", ""},
      {"too_long", at("real") + std::string(platform::kMaxPath, '/') + "x\n", "ALIAS.MSD", ""},
  };
  // All folders are made before the first check, so a row may point at the folder of another one,
  // as "twice" does with "one", whatever their order.
  for (const auto& c : cases) {
    make_dir(at(c.folder));
    write_file(at(c.folder) + "/" + c.alias_name, c.alias);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string out;
    const bool is_library = is_user_library_dir(at(c.folder), &out);
    // An empty expected folder stands for "no library", so one column checks both the result and
    // the path written to `out`.
    EXPECT_EQ(is_library, !c.expected.empty());
    EXPECT_EQ(out, c.expected);
    // Both functions have to agree. These folder names have no extension, so a folder that is no
    // library falls through to type 3.
    EXPECT_EQ(get_input_type(at(c.folder), nullptr), is_library ? 5 : 3);
  }
  // A library folder that holds both files is never redirected, even when
  // its index is empty.
  write_file(at("hollow/ALIAS.MSD"), at("real") + "\n");
  // The alias now names a library with two ids, so following it would give true.
  EXPECT_FALSE(is_user_library_dir(at("hollow"), nullptr));
}

// The function shortens the string in place and returns its new length.
TEST(TrimPathEnd, CutsAtTheLineBreakAndDropsTrailingSeparators) {
  // The case with an embedded zero passes its length, 7, because a plain literal would end at
  // "/lib" and never show that the text is cut at the zero.
  const struct {
    std::string in, out;
  } cases[] = {
      {"/lib/user\r\nnext", "/lib/user"},
      {"/lib/user\nnext", "/lib/user"},
      {"/lib/user/ \\  ", "/lib/user"},
      {"C:\\VORNMS\\LIB\\", "C:\\VORNMS\\LIB"},
      {"C:\\\\", "C:\\"},  // the separator after a drive colon stays
      {"/", "/"},
      {"///", "/"},
      {"   \n/lib", ""},
      {std::string("/lib\0/x", 7), "/lib"},
      {"a b", "a b"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // For `C:\\` with two backslashes one is dropped and one stays, which gives length 3.
    EXPECT_EQ(trim_path_end(text), c.out.size()) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(CheckOutputFileName, SplitsAndValidatesTheSingleName) {
  AppState keep;
  // The length limit applies to the name part: 255 characters plus ".msp" pass and 256 fail. With
  // ".msarc" the ending counts as name, so 250 + 6 = 256 is refused too.
  const struct {
    std::string given;
    bool ok;
    const char* name;
    const char* ext;
  } cases[] = {
      {"", false, "", ""},
      {"out.txt", true, "out", ".txt"},
      {"a.b.c", true, "a.b", ".c"},
      {"plain", true, "plain", ""},
      {"name.", true, "name", "."},
      {"n.msarc", true, "n.msarc", ""},
      {"n.MSARC", true, "n.MSARC", ""},
      {"n.Eval", true, "n.Eval", ""},
      {"n.cmpnd", true, "n.cmpnd", ""},
      {".msp", false, "", ""},  // no name
      {"a*b.msp", false, "", ""},
      {"ab.m?p", false, "", ""},
      {"a<b", false, "", ""}, {"a>b", false, "", ""}, {"a|b", false, "", ""},
      {"a\"b", false, "", ""}, {"a:b", false, "", ""}, {"a/b", false, "", ""}, {"a\\b", false, "", ""},
      {std::string(255, 'n') + ".msp", true, nullptr, ".msp"},
      {std::string(256, 'n') + ".msp", false, "", ""},  // too long: refused, not cut
      {std::string(250, 'n') + ".msarc", false, "", ""},  // joined name too long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 40));
    theApp.strOutName = c.given;
    // The question marks have to be overwritten, even when the right extension is empty.
    std::string name = "?", ext = "?";
    ASSERT_EQ(check_output_file_name(&name, &ext), c.ok);
    // After a refusal the two strings are not checked.
    if (!c.ok) continue;
    // The 255-character name has no text in the table, and comparing a std::string with a null
    // pointer is undefined.
    if (c.name) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(ext, c.ext);
  }
}

// A usable single name wins over the input's name. An extension of its own is kept; otherwise the
// type picks one, such as .SDF for -3 and .HPJ for -2.
TEST(OutputNames, NumberedAndDecoySuffixes) {
  AppState keep;
  // `part` counts from 0 and the number in the name from 1, so part 2 gives "#3". The number goes
  // before a final "_decoy" or "_rec", which gives "x#3_decoy"; with two such endings only the
  // last is moved behind it.
  const struct {
    const char* given;  // single output name
    const char* input;
    int type;
    int part;
    int numbering;
    const char* expected;
    int single;
  } cases[] = {
      // A single output name from the command line.
      {"n.msarc", "/in/a.msp", -1, 0, 1, "n.msarc.MSP", 1},
      {"out.txt", "/in/a.msp", -1, 1, 1, "out#2.txt", 1},
      {"out", "/in/a.msp", -3, 0, 1, "out.SDF", 1},
      {"out.", "/in/a.msp", -2, 0, 1, "out.HPJ", 1},
      {"out", "/in/a.msp", -99, 0, 1, "out.MSP", 1},
      {"out", "/in/lib.L", 1, 0, 1, "out", 1},
      {"out", "/in/lib", 5, 2, 1, "out#3", 1},
      {"out_decoy", "/in/a.msp", -1, 2, 1, "out#3_decoy.MSP", 1},
      {"bad?name", "/in/a.msp", -1, 0, 1, "a.MSP", 0},  // unusable: named after the input
      // Named after the input.
      {"", "/in/x_decoy.msp", -1, 2, 1, "x#3_decoy.MSP", 0},
      {"", "/in/x_DECOY.msp", -3, 1, 1, "x#2_DECOY.SDF", 0},
      {"", "/in/x_rec.msp", -2, 3, 1, "x#4_rec.HPJ", 0},
      {"", "/in/y_rec_decoy.msp", -1, 1, 1, "y_rec#2_decoy.MSP", 0},
      {"", "/in/x_decoy.msp", -1, 2, 0, "x_decoy.MSP", 0},  // numbering off
      {"", "/in/x.msp", -1, 0, 1, "x.MSP", 0},  // the first part has no number
      {"", "/in/lib.L/", 1, 0, 1, "lib.HP", 0},
      {"", "/in/mylib.ulb/", 5, 1, 1, "mylib#2.ulb", 0},
      {"", "/in/arch.msarc", 5, 0, 1, "arch.msarc", 0},
      {"", "/in/arch.msarc", -99, 0, 1, "arch.msarc.MSP", 0},
      {"", "c:\\in\\data.sdf", 4, 1, 1, "data#2", 0},
      {"", "/in/noext", -3, 0, 1, "noext.SDF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " | " + c.input);
    theApp.strOutName = c.given;
    // Starts at a value that is no valid answer, so the function has to write 0 or 1 in each case.
    int single = -1;
    EXPECT_EQ(make_numbered_output_name(c.input, c.type, &single, c.part, c.numbering), c.expected);
    EXPECT_EQ(single, c.single);
  }
  theApp.strOutName.clear();
  // Without a part or a number the plain function gives the same name as part 0 above.
  EXPECT_EQ(make_output_file_name("/in/x_decoy.msp", -1), "x_decoy.MSP");
  EXPECT_EQ(make_output_file_name("/in/lib/", 5), "lib");
  EXPECT_EQ(insert_before_decoy_suffix("abc", ""), "abc");
  // Backslashes separate here too, and one at the end does not make the name empty.
  EXPECT_EQ(get_file_name_ext("c:\\in\\lib.L\\"), "lib.L");
}

// Gives each test an empty user profile and a folder tree of its own. `keep` is a member, so the
// application's names are put back only after TearDown.
class SearchProgramTest : public ::testing::Test {
 protected:
  // Has to come before the first profile access, so that reads and writes stay out of the profile
  // of whoever runs the tests.
  void SetUp() override { setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string at(const std::string& rel) const { return dir.path() + "/" + rel; }
  // A folder that holds one of the search program's files.
  std::string program_dir(const std::string& rel, const std::string& probe) {
    // The probe may lie in a subfolder, as "KELDARO/ALIAS.MSD" does, so its parent is created, not
    // just `rel`. The path returned is still that of `rel`.
    make_dir(std::filesystem::path(at(rel + "/" + probe)).parent_path().string());
    write_file(at(rel + "/" + probe), "");
    return at(rel);
  }

  TempDir config, dir;
  AppState keep;
};

TEST_F(SearchProgramTest, ProbeFiles) {
  const struct {
    const char* probe;
    bool is_program;
  } cases[] = {
      {"VORN$.EXE", true}, {"vornms.exe", true}, {"KELDARO/ALIAS.MSD", true},
      {"keldaro/vorn.db", true}, {"Keldaro/Core.Db", true},
      {"VORN.DB", false}, {"KELDARO/USER.INU", false},
  };
  // Each case gets its own folder, p0, p1 and so on, so the file of one case cannot make the next
  // one succeed.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    const std::string folder = program_dir("p" + std::to_string(n++), c.probe);
    EXPECT_EQ(is_search_program_dir(folder), c.is_program);
  }
  EXPECT_FALSE(is_search_program_dir(""));
  EXPECT_FALSE(is_search_program_dir(at("p0/VORN$.EXE")));  // a file, not a folder
  EXPECT_FALSE(is_search_program_dir(at("nowhere")));
}

// The profile entries are set one after another and the search is repeated after each change, so
// the result shows which entry decided. Later steps depend on what earlier ones left in the
// profile.
TEST_F(SearchProgramTest, FolderFromProfileAndTheProgramsIniFiles) {
  EXPECT_EQ(find_search_program_dir(), "");  // nothing in the profile

  const std::string lib32 = program_dir("lib32", "KELDARO/VORN.DB");
  const std::string lib16 = program_dir("lib16", "VORNMS.EXE");
  make_dir(at("work32"));
  make_dir(at("path32"));
  make_dir(at("work16"));
  make_dir(at("empty"));
  // WORKDIR32 names a folder whose INI file points nowhere useful.
  write_file(at("work32/Vornms.ini"), "[MAIN]\nLibrary Directory=" + at("empty") + "\n");
  // PATH32's INI file is found without regard to case; its value may use
  // backslashes and end in one.
  std::string lib32_backslashed = lib32 + "\\";
  for (char& ch : lib32_backslashed)
    if (ch == '/') ch = '\\';
  write_file(at("path32/VORNMS.INI"), "[main]\nlibrary directory=" + lib32_backslashed + "\n");
  write_file(at("work16/startup.ini"), "[Directories]\nBaseDirectoryPath=" + lib16 + "\n");

  // Leads through work16/startup.ini to `lib16`, the only entry so far.
  ASSERT_TRUE(platform::user_store_write("VORNMS", "WORKDIR16", at("work16")));
  EXPECT_EQ(find_search_program_dir(), lib16);
  ASSERT_TRUE(platform::user_store_write("VORNMS", "PATH32", at("path32")));
  EXPECT_EQ(find_search_program_dir(), lib32);  // the 32-bit program is asked first
  // The INI file in work32 names a folder without any program file, so this entry yields nothing
  // and the search has to go on.
  ASSERT_TRUE(platform::user_store_write("VORNMS", "WORKDIR32", at("work32")));
  EXPECT_EQ(find_search_program_dir(), lib32);  // WORKDIR32 fails, PATH32 passes

  // Emptying PATH32 takes the 32-bit way out. WORKDIR32 still leads to the empty folder and
  // WORKDIR16 now names it directly, so PATH16 is the one entry left that can succeed.
  ASSERT_TRUE(platform::user_store_write("VORNMS", "PATH32", ""));
  ASSERT_TRUE(platform::user_store_write("VORNMS", "WORKDIR16", at("empty")));
  ASSERT_TRUE(platform::user_store_write("VORNMS", "PATH16", at("work16")));
  EXPECT_EQ(find_search_program_dir(), lib16);

  // The remaining entries all end at the folder "empty", and the answer is an empty string again.
  ASSERT_TRUE(platform::user_store_write("VORNMS", "PATH16", ""));
  EXPECT_EQ(find_search_program_dir(), "");
}

}  // namespace
