// Packed structure records decoded into the drawing form: coordinates,
// segments, labels, free marks, stereo marks, the trailer, the limits of the
// drawing form's tables, records that end early, and the transform of a
// loaded structure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "chem/atom_table.h"
#include "structures/packed_struct.h"
#include "tests/formats/hp_library_writer.h"
#include "tests/test_support.h"

using hp_fixture::LabelSpec;
using hp_fixture::Pt;
using hp_fixture::StructSpec;

namespace {

int decode(const std::string& body, chem::CtRecord* ct) {
  return structures::decode_ct_record(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()),
                                      ct);
}

// Ethanol: C-C drawn as a free segment, the oxygen attached to the second
// carbon and labelled "OH".
StructSpec ethanol() {
  StructSpec s;
  s.free_segments = {{Pt{0, 0}, Pt{20, 0}}};
  s.attached = {{Pt{30, 17}, 1}};
  LabelSpec oh;
  oh.point = 2;
  oh.code = 2;
  s.labels = {oh};
  return s;
}

TEST(PackedCoordinates, EscapeCoding) {
  EXPECT_EQ(hp_fixture::encode_coordinate(300), std::string("\x7F\x7F\x2E"));
  EXPECT_EQ(hp_fixture::encode_coordinate(-200), std::string("\x81\xB7"));
  EXPECT_EQ(hp_fixture::encode_coordinate(-128), std::string("\x80"));
  for (int v : {0, 5, 126, 127, 254, 300, -5, -127, -128, -200, -1000, 5000}) {
    StructSpec s;
    s.free_segments = {{Pt{v, -v}, Pt{1, 2}}};
    auto ct = std::make_unique<chem::CtRecord>();
    ASSERT_EQ(decode(hp_fixture::structure_body(s), ct.get()), structures::kPackedOk) << v;
    EXPECT_EQ(ct->anPointX[0], v);
    EXPECT_EQ(ct->anPointY[0], -v);
  }
}

TEST(PackedRecord, EthanolGivesItsFormula) {
  auto ct = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(decode(hp_fixture::structure_body(ethanol()), ct.get()), structures::kPackedOk);
  EXPECT_EQ(ct->nSegPoints, 4);
  EXPECT_EQ(ct->nPoints, 4);
  // The attached segment runs from its new point to the referenced one.
  EXPECT_EQ(ct->anPointX[2], 30);
  EXPECT_EQ(ct->anPointX[3], 20);
  EXPECT_EQ(ct->nLabels, 1);
  EXPECT_EQ(ct->abLabelPoint[0], 2);
  EXPECT_EQ(ct->anLabelX[0], 30);
  EXPECT_STREQ(ct->aszLabel[0], "OH");
  EXPECT_EQ(ct->uScaleCode, 10);
  EXPECT_EQ(ct->uStatusFlags, 0);
  char formula[chem::kCtFormulaSize];
  int atoms = 0, components = 0, charge = 0;
  EXPECT_EQ(chem::ct_to_atom_table(ct.get(), nullptr, 0, &atoms, formula, &components, &charge), 0);
  EXPECT_STREQ(formula, "C2H6O");
  EXPECT_EQ(atoms, 3);
}

TEST(PackedRecord, LabelsAndFreeMarks) {
  StructSpec s = ethanol();
  LabelSpec own;  // a label at a point of its own
  own.at = Pt{-40, 7};
  own.text = "CH3CH2Cl";  // 6 characters kept
  LabelSpec code;
  code.point = 0;
  code.code = 21;  // the empty text
  s.labels.push_back(own);
  s.labels.push_back(code);
  s.free_marks = {Pt{5, 6}, Pt{-7, 8}};
  auto ct = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(decode(hp_fixture::structure_body(s), ct.get()), structures::kPackedOk);
  EXPECT_EQ(ct->nSegPoints, 4);
  EXPECT_EQ(ct->nPoints, 5);
  EXPECT_EQ(ct->abLabelPoint[1], 4);
  EXPECT_EQ(ct->anPointX[4], -40);
  EXPECT_EQ(std::string(ct->aszLabel[1], 6), "CH3CH2");
  EXPECT_STREQ(ct->aszLabel[2], "");
  EXPECT_EQ(ct->nFreeMarks, 2);
  EXPECT_EQ(ct->anFreeX[1], -7);
  EXPECT_EQ(ct->anFreeY[1], 8);
}

TEST(PackedRecord, RefusedRecords) {
  struct Case {
    const char* what;
    std::string body;
    int rc;
  };
  StructSpec bad_attached;  // refers to a point not yet read
  bad_attached.free_segments = {{Pt{0, 0}, Pt{20, 0}}};
  bad_attached.attached = {{Pt{30, 17}, 2}};
  StructSpec bad_referenced;
  bad_referenced.free_segments = {{Pt{0, 0}, Pt{20, 0}}};
  bad_referenced.referenced = {{0, 2}};
  StructSpec bad_label_point = ethanol();
  bad_label_point.labels[0].point = 4;  // only 4 segment points
  StructSpec bad_label_text = ethanol();
  bad_label_text.labels[0].code = -1;
  bad_label_text.labels[0].text = "O\x7F";
  StructSpec short_trailer = ethanol();
  short_trailer.trailer = std::string("\x00\x02\x01\x02\x03", 5);  // no stereo block; a kind-2 item of 4 bytes
  StructSpec trailer_ok = ethanol();
  trailer_ok.trailer = std::string("\x00\x02\x01\x02\x03\x04\x05", 7);
  StructSpec other_kind = ethanol();
  other_kind.trailer = std::string("\x01\x07", 2);
  const std::string too_many = std::string("\x64\x64\x65\x00\x00", 5);  // 100 + 100 + 101 segments
  const Case cases[] = {
      {"301 segments", too_many, structures::kPackedTooManySegments},
      {"attached to a later point", hp_fixture::structure_body(bad_attached), structures::kPackedBadReference},
      {"referenced later point", hp_fixture::structure_body(bad_referenced), structures::kPackedBadReference},
      {"label at no segment point", hp_fixture::structure_body(bad_label_point), structures::kPackedBadReference},
      {"label text not printable", hp_fixture::structure_body(bad_label_text), structures::kPackedBadReference},
      {"kind-2 item of four bytes", hp_fixture::structure_body(short_trailer), structures::kPackedShortTrailer},
      {"kind-2 item of six bytes", hp_fixture::structure_body(trailer_ok), structures::kPackedOk},
      {"another kind ends the record", hp_fixture::structure_body(other_kind), structures::kPackedOk},
      {"empty record", "", structures::kPackedEndsEarly},
  };
  for (const Case& c : cases) {
    auto ct = std::make_unique<chem::CtRecord>();
    EXPECT_EQ(decode(c.body, ct.get()), c.rc) << c.what;
  }
}

// A record cut anywhere before its optional trailer says so; no read passes
// its end (the bytes are copied into a buffer of exactly that size).
TEST(PackedRecord, EveryCutEndsEarly) {
  StructSpec s = ethanol();
  s.labels[0].code = -1;
  s.labels[0].text = "OH";
  s.free_marks = {Pt{300, -300}};
  const std::string body = hp_fixture::structure_body(s);
  for (size_t cut = 0; cut < body.size(); ++cut) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[cut + 1]);
    std::memcpy(bytes.get(), body.data(), cut);
    auto ct = std::make_unique<chem::CtRecord>();
    EXPECT_EQ(structures::decode_ct_record(bytes.get(), static_cast<int>(cut), ct.get()),
              structures::kPackedEndsEarly)
        << cut;
  }
}

// More segments than the drawing form's 127-entry type table: the types
// past it are not unpacked into it, the points past 254 are dropped, and the
// status flag says so.
TEST(PackedRecord, TablesOfTheDrawingFormAreNotOverrun) {
  StructSpec s;
  for (int i = 0; i < 300; ++i) {
    if (i < 150)
      s.free_segments.push_back({Pt{i, 0}, Pt{i, 20}});
    else
      s.referenced.push_back({static_cast<uint8_t>(i - 150), static_cast<uint8_t>(i - 149)});
    s.types.push_back(static_cast<uint8_t>(i % 4));
  }
  LabelSpec far;  // a label at a point of its own, past the 254 points
  far.at = Pt{1, 1};
  far.code = 1;
  s.labels = {far};
  auto ct = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(decode(hp_fixture::structure_body(s), ct.get()), structures::kPackedOk);
  EXPECT_EQ(ct->nSegPoints, 254);
  EXPECT_EQ(ct->nPoints, 254);
  for (int i = 0; i < chem::kCtMaxSegments; ++i) ASSERT_EQ(ct->abSegType[i], i % 4) << i;
  EXPECT_EQ(ct->abLabelPoint[0], 255);
  EXPECT_EQ(ct->anLabelX[0], 1);
  EXPECT_TRUE(ct->uStatusFlags & structures::kCtOverflow);
  // The drawing form is still consistent for the atom table.
  std::unique_ptr<chem::CtAtom[]> table(new chem::CtAtom[chem::kCtMaxPoints]);
  EXPECT_GE(chem::e_extract_ct(ct.get(), table.get(), chem::kCtMaxPoints), 0);
}

TEST(PackedRecord, StereoMarks) {
  StructSpec s;
  for (int i = 0; i < 12; ++i) s.free_segments.push_back({Pt{0, 2 * i}, Pt{20, 2 * i}});
  s.types.assign(12, chem::kSegSingle);
  s.types[10] = chem::kSegDouble;
  s.types[11] = chem::kSegDouble;
  // Nibbles from segment 0: 0x9 (kind 1 with a step) marks segment 0 and
  // the step 2 moves on by 8; 0x1 marks segment 8; 0x6 (kind 2 reversed)
  // segment 9; 0x3 (kind 3) the double bond 10; 0x7 (kind 3 reversed) leaves
  // the double bond 11 without a mark.
  const uint8_t nibbles[] = {0x9, 0x2, 0x1, 0x6, 0x3, 0x7};
  std::string trailer;
  const int m = static_cast<int>(sizeof nibbles) / 2 + 1;
  trailer.push_back(static_cast<char>(m));
  trailer.push_back('\0');  // first segment
  for (size_t i = 0; i < sizeof nibbles; i += 2) trailer.push_back(static_cast<char>(nibbles[i] | nibbles[i + 1] << 4));
  s.trailer = trailer;
  auto ct = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(decode(hp_fixture::structure_body(s), ct.get()), structures::kPackedOk);
  const int8_t expected[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, -6, 3, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ct->acSegStereo[i], expected[i]) << i;
  // A kind-0 nibble skips (bits 2-3) + 1 segments.
  s.trailer = std::string("\x02\x00", 2) + static_cast<char>(0x4 | 0x1 << 4);  // 0x4: skip 2; then 0x1
  ASSERT_EQ(decode(hp_fixture::structure_body(s), ct.get()), structures::kPackedOk);
  EXPECT_EQ(ct->acSegStereo[0], 0);
  EXPECT_EQ(ct->acSegStereo[2], 1);
}

class PackedFileTest : public ::testing::Test {
 protected:
  structures::StructLibraryFile open(const std::string& bytes) {
    hp_fixture::write_bytes(dir.file("S.sdb"), bytes);
    structures::StructLibraryFile f;
    f.path = dir.file("S.sdb");
    f.fd = ::open(f.path.c_str(), O_RDONLY);
    f.size = static_cast<int64_t>(bytes.size());
    return f;
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }
  testing_support::TempDir dir;
  std::vector<int> fds;
};

TEST_F(PackedFileTest, RecordsOutsideTheirFile) {
  const std::string record = hp_fixture::pack_structure(ethanol());
  structures::StructLibraryFile f = open(std::string(4, '\0') + record + std::string("\x00\x00", 2));
  fds.push_back(f.fd);
  auto ct = std::make_unique<chem::CtRecord>();
  EXPECT_EQ(structures::read_ct_record(f, 4, ct.get()), structures::kPackedOk);
  EXPECT_EQ(structures::read_ct_record(f, static_cast<int64_t>(4 + record.size()), ct.get()),
            structures::kPackedBadLength);
  EXPECT_EQ(structures::read_ct_record(f, f.size, ct.get()), structures::kPackedShortRead);
  EXPECT_EQ(structures::read_ct_record(f, 1 << 30, ct.get()), structures::kPackedShortRead);
  // A length word that claims more bytes than the file holds.
  structures::StructLibraryFile g = open(std::string("\xFF\x7F", 2) + record);
  fds.push_back(g.fd);
  EXPECT_EQ(structures::read_ct_record(g, 0, ct.get()), structures::kPackedShortRead);
  EXPECT_EQ(ct->nPoints, 0);
}

TEST_F(PackedFileTest, LoadedStructuresAreScaledToTheRequestedBond) {
  StructSpec s;
  s.free_segments = {{Pt{0, 0}, Pt{20, 0}}, {Pt{0, 0}, Pt{0, 20}}};
  StructSpec lone;  // one labelled point, no segment
  LabelSpec n;
  n.at = Pt{3, 4};
  n.code = 4;
  lone.labels = {n};
  const std::string a = hp_fixture::pack_structure(s);
  structures::StructLibraryFile f = open(a + hp_fixture::pack_structure(lone));
  fds.push_back(f.fd);
  auto ct = std::make_unique<chem::CtRecord>();
  ASSERT_EQ(structures::load_ct_structure(f, 0, ct.get(), 0.0), structures::kPackedOk);
  EXPECT_DOUBLE_EQ(ct->dXScale, 20 / 0.812);
  EXPECT_DOUBLE_EQ(ct->dYScale, -20 / 0.812);
  EXPECT_DOUBLE_EQ(ct->dAvgBondLength, 20);
  ASSERT_EQ(structures::load_ct_structure(f, 0, ct.get(), 1.5), structures::kPackedOk);
  EXPECT_DOUBLE_EQ(ct->dXScale, 20 / 1.5);
  // Without segments the scale is never 0.
  ASSERT_EQ(structures::load_ct_structure(f, static_cast<int64_t>(a.size()), ct.get(), 0.0), structures::kPackedOk);
  EXPECT_STREQ(ct->aszLabel[0], "N");
  EXPECT_GT(ct->dXScale, 0.0);
  EXPECT_TRUE(std::isfinite(1.0 / ct->dXScale));
}

}  // namespace
