// The text writers with the hooks that the library record builder provides:
// the "|BP:..|MP:..|RI:..|" text behind the MSP comment, and the name hash of
// the compound-hash suffix, as a user runs the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

class BuilderHooks : public ::testing::Test {
 protected:
  std::string convert(const std::string& input, std::vector<std::string> switches, const std::string& kind) {
    write_file(work.file("in.msp"), input);
    std::vector<std::string> args = {"-" + kind};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {work.file("RUN.LOG"), work.file("out") + "/", work.file("in.msp")});
    const auto r = run_program(args, work.path(), config.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(work.file(kind == "OUTMSP" ? "out/in.MSP" : "out/in.SDF"));
  }
  TempDir work, config;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(BuilderHooks, ExtraDataFollowsTheMspComment) {
  const std::string in = "Name: Test compound\nComment: abc |RI:1234.5| def |BP:78.5\nNum Peaks: 2\n10 100; 20 999\n";
  const std::string msp = convert(in, {}, "OUTMSP");
  EXPECT_TRUE(has(msp, "\nComment: abc def |BP:78.5|RI:1234.5|\n")) << msp;
  EXPECT_TRUE(has(msp, "\nRI: 1234.5\n")) << msp;
  // Unless the run ignores extra data: the comment stays as it was read.
  const std::string kept = convert(in, {"-NOEXTRA"}, "OUTMSP");
  EXPECT_TRUE(has(kept, "\nComment: abc |RI:1234.5| def |BP:78.5\n")) << kept;
  // SDFile records carry the values as items of their own.
  const std::string sdf = convert(in, {}, "OUTSDF");
  EXPECT_TRUE(has(sdf, ">  <COMMENT>\nabc def\n")) << sdf;
  EXPECT_TRUE(has(sdf, ">  <RETENTION INDEX>\n1234.5\n")) << sdf;
}

TEST_F(BuilderHooks, CompoundHashSuffixFromTheNameHash) {
  const std::string in =
      "Name: Carveol 2\nCOMPOUND_HASH: BAAAAAAAAAAAAA-UHFFFAOYSA-N\nNum Peaks: 2\n10 100; 20 999\n";
  const std::string msp = convert(in, {"-CompoundHash"}, "OUTMSP");
  // CRC-32 of "CARVEOL" is 0xFEE4B4DC; the designator of "Carveol 2" is 2.
  EXPECT_TRUE(has(msp, "\nCOMPOUND_HASH: BAAAAAAAAAAAAA-UHFFFAOYSA-N-2-X00FEE4B4DC\n")) << msp;
}
