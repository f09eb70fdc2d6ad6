// The alias file through which the library-search program finds a library
// kept outside its own folder.
#include "engine/library_output.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(AliasFile, WrittenForALibraryElsewhereAndRemovedForOneInTheBaseFolder) {
  TempDir dir;
  const std::string base = dir.file("search");
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  // No base folder: nothing to do.
  for (const char* none : {"", "/", "<None>/"}) EXPECT_EQ(write_alias_file(none, dir.file("libs/mylib/")), 1) << none;

  // A library elsewhere: base/<name>/alias.msd holds its folder.
  EXPECT_EQ(write_alias_file(base + "/", dir.file("libs/mylib/")), 1);
  EXPECT_EQ(read_file(base + "/mylib/alias.msd"), dir.file("libs/mylib") + "\n");
  EXPECT_FALSE(exists(base + "/mylib/alias.msd.part"));

  // A library in the base folder needs none: a stale alias of it (in any
  // letter case) goes.
  write_file(base + "/mylib/ALIAS.MSD", "/old/place\n");
  std::remove((base + "/mylib/alias.msd").c_str());
  EXPECT_EQ(write_alias_file(base + "/", base + "/mylib/"), 1);
  EXPECT_FALSE(exists(base + "/mylib/ALIAS.MSD"));

  // A folder in the way of the alias folder: 0.
  write_file(dir.file("blocked"), "a file");
  EXPECT_EQ(write_alias_file(dir.file("blocked") + "/", dir.file("libs/other/")), 0);
}
