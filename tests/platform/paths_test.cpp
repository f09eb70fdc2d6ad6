/*
 * Checks the path helpers: text functions that fold, split and join names, and functions that ask
 * the file system about a name's kind, its write permission or its spelling on disk. Tests of the
 * second sort make their files in a temporary folder.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Paths, FullPathFoldsSegments) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/../c/./d", "/a/c/d"}, {"/a//b/", "/a/b/"}, {"\\a\\b\\", "/a/b/"}, {"/..", "/"}, {"/", "/"},
  };
  // Backslashes count as separators, a trailing separator is kept, and ".." at the root stays at
  // the root.
  for (const Case& c : cases) EXPECT_EQ(platform::full_path(c.in), std::string(c.out)) << c.in;
  EXPECT_EQ(platform::full_path("x.msp"), platform::current_folder() + "/x.msp");
  EXPECT_EQ(platform::full_path(""), std::nullopt);
  // With its slash this path has kMaxPath + 1 characters; it is refused, not cut.
  EXPECT_EQ(platform::full_path("/" + std::string(platform::kMaxPath, 'a')), std::nullopt);
}

TEST(Paths, NameParts) {
  EXPECT_EQ(platform::extension_of("/x/lib.v2/data.MSP"), ".MSP");
  // The dot in the folder name lib.v2 must not be taken for the start of an extension.
  EXPECT_EQ(platform::extension_of("/x/lib.v2/data"), "");
  EXPECT_EQ(platform::stem_of("a\\b\\c.tar.gz"), "c.tar");
  EXPECT_EQ(platform::folder_of("/x/y.msp"), "/x");
  EXPECT_EQ(platform::folder_of("/y.msp"), "/");
  EXPECT_EQ(platform::folder_of("y.msp"), "");
  EXPECT_EQ(platform::join_path("/a/", "/b"), "/a/b");
}

TEST(Paths, FixedNamesFoundWithoutCase) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("full.d"), "x");
  EXPECT_EQ(platform::find_name_nocase(dir.path(), "FULL.D"), dir.file("full.d"));
  EXPECT_EQ(platform::find_name_nocase(dir.path(), "USER.INU"), std::nullopt);
}

TEST(Paths, KindsAndReadOnly) {
  testing_support::TempDir dir;
  const std::string f = dir.file("f");
  testing_support::write_file(f, "x");
  EXPECT_EQ(platform::file_kind(f), platform::FileKind::file);
  EXPECT_EQ(platform::file_kind(dir.path()), platform::FileKind::folder);
  EXPECT_EQ(platform::file_kind(dir.file("none")), platform::FileKind::missing);
  EXPECT_FALSE(platform::is_read_only(f));
  chmod(f.c_str(), 0444);
  EXPECT_TRUE(platform::is_read_only(f));
  EXPECT_FALSE(platform::program_file_path().empty());
}
