// InChIKeys through the InChI library: the 2,000 molfiles of the InChI
// project's own regression set against its reference keys, the library's
// rejections, and the stereo items of the comment.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "../test_support.h"
#include "chem/inchi_key.h"
#include "structure_test_support.h"

using namespace structure_test;
using testing_support::LogCapture;

namespace {

const std::string kData = MORVADEL_TEST_DATA;

// The molfile part of an SDFile record (up to "M  END") and the value of one
// of its data items.
std::string molfile_of(const std::vector<std::string>& record) {
  std::string text;
  for (const std::string& line : record) {
    text += line;
    if (line.compare(0, 6, "M  END") == 0) break;
  }
  return text;
}
std::string item_of(const std::vector<std::string>& record, const std::string& name) {
  for (size_t i = 0; i + 1 < record.size(); ++i)
    if (record[i].find("<" + name + ">") != std::string::npos) {
      std::string v = record[i + 1];
      while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
      return v;
    }
  return "";
}

std::string key_of(const std::string& molfile, int* rc = nullptr) {
  char key[chem::kInchiKeySize];
  const int r = chem::make_inchikey(key, sizeof key, molfile.c_str(), chem::kStereoNone, nullptr, 0);
  if (rc) *rc = r;
  return key;
}

TEST(InchiKey, EveryMculeRecordGivesTheReferenceKey) {
  // The reference keys of the InChI project's regression run, by Mcule ID.
  std::map<std::string, std::string> reference;
  std::ifstream in(kData + "/sdf/mcule.inchikeys.txt");
  for (std::string id, key; in >> id >> key;) reference[id] = key;
  ASSERT_EQ(reference.size(), 2000u);

  const auto records = read_sdf_records(kData + "/sdf/mcule.sdf.gz");
  ASSERT_EQ(records.size(), 2000u);
  int matched = 0;
  std::string mismatches;
  for (const auto& record : records) {
    const std::string id = item_of(record, "Mcule_ID");
    int rc = -9;
    const std::string key = key_of(molfile_of(record), &rc);
    if (key == reference[id] && chem::inchi_key_made(rc))
      ++matched;
    else
      mismatches += id + ": " + key + " (" + std::to_string(rc) + ") expected " + reference[id] + "\n";
  }
  EXPECT_EQ(matched, 2000) << mismatches;
}

// The keys of the small molecules are those that inchi_main (Debian
// libinchi-bin: `inchi_main small.sdf out.txt log.txt prb.txt -Key -AuxNone`)
// and Open Babel (`obabel small.sdf -oinchikey`) give for the same molfiles
// (the sulfoxides: inchi_main).
TEST(InchiKey, SimpleMoleculesAndTheirIsotopesChargesAndStereo) {
  struct Case {
    const char* what;
    std::string molfile;
    const char* key;
  };
  const Case cases[] = {
      // Ethanol; its hydrogens come from the library's rules.
      {"ethanol", molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}}, {{1, 2}, {2, 3}}),
       "LFQSCWFLJHTTHZ-UHFFFAOYSA-N"},
      // Deuterated methanol: a "D" atom is hydrogen of mass 2.
      {"CH3OD", molfile({{"C"}, {"O", 1.3, 0.75}, {"D", 2.6, 0}}, {{1, 2}, {2, 3}}),
       "OKKJLVBELUTLKV-VMNATFBRSA-N"},
      // Acetate anion from an "M  CHG" line.
      {"acetate", molfile({{"C"}, {"C", 1.3, 0.75}, {"O", 2.6, 0}, {"O", 1.3, 2.25}}, {{1, 2}, {2, 3}, {2, 4, 2}},
                          "M  CHG  1   3  -1\n"),
       "QTBSBXVTEAMEQO-UHFFFAOYSA-M"},
      // Methyl radical: a valence of 15 in the atom block means no hydrogens.
      {"carbon, no hydrogens", molfile({{"C", 0, 0, 0, 15}}, {}), "OKTJSMMVPCPJKN-UHFFFAOYSA-N"},
      // (E)- and (Z)-but-2-ene by their drawing.
      {"E-butene", molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"C", 2.6, 0}, {"C", 3.9, 0.75}}, {{1, 2}, {2, 3, 2}, {3, 4}}),
       "IAQRGUVFOMOMEM-ONEGZZNKSA-N"},
      {"Z-butene", molfile({{"C", 0, 0}, {"C", 1.3, 0.75}, {"C", 2.6, 0}, {"C", 1.3, -0.75}}, {{1, 2}, {2, 3, 2}, {3, 4}}),
       "IAQRGUVFOMOMEM-ARJAWSKDSA-N"},
      // (R)- and (S)-bromochlorofluoromethane by a wedge from the carbon.
      {"wedge up", molfile({{"C"}, {"F", 1.3, 0.75}, {"Cl", -1.3, 0.75}, {"Br", 0, -1.5}}, {{1, 2}, {1, 3}, {1, 4, 1, 1}}),
       "YNKZSBSRKWVMEZ-SFOWXEAESA-N"},
      {"wedge down", molfile({{"C"}, {"F", 1.3, 0.75}, {"Cl", -1.3, 0.75}, {"Br", 0, -1.5}}, {{1, 2}, {1, 3}, {1, 4, 1, 6}}),
       "YNKZSBSRKWVMEZ-PVQJCKRUSA-N"},
      // (R)- and (S)-methyl ethyl sulfoxide by a wedge drawn on the S=O
      // double bond, which inchi_main takes as it takes one on a single bond.
      {"wedge up on S=O", molfile({{"C"}, {"S", 1.3, 0.75}, {"O", 1.3, 2.25}, {"C", 2.6, 0}, {"C", 3.9, 0.75}},
                                  {{1, 2}, {2, 3, 2, 1}, {2, 4}, {4, 5}}),
       "VTRRCXRVEQTTOE-RXMQYKEDSA-N"},
      {"wedge down on S=O", molfile({{"C"}, {"S", 1.3, 0.75}, {"O", 1.3, 2.25}, {"C", 2.6, 0}, {"C", 3.9, 0.75}},
                                    {{1, 2}, {2, 3, 2, 6}, {2, 4}, {4, 5}}),
       "VTRRCXRVEQTTOE-YFKPBYRVSA-N"},
  };
  for (const Case& c : cases) {
    int rc = -9;
    EXPECT_EQ(key_of(c.molfile, &rc), c.key) << c.what;
    EXPECT_TRUE(chem::inchi_key_made(rc)) << c.what << " " << rc;
  }
}

// Atom aliases and "M  ISO" lines are taken as the InChI library's own
// molfile reader takes them: each record's key is the one inchi_main gives
// (tests/data/sdf/make_alias_isotope.sh names the command; "-": none).
TEST(InchiKey, AliasesAndIsotopesAsInchiMainReadsThem) {
  std::map<int, std::string> expected;
  std::ifstream in(kData + "/sdf/alias_isotope.inchikeys.txt");
  for (std::string n, key; in >> n >> key;) expected[std::stoi(n)] = key;
  const auto records = read_sdf_records(kData + "/sdf/alias_isotope.sdf");
  ASSERT_EQ(records.size(), expected.size());
  ASSERT_GE(records.size(), 29u);
  LogCapture log(9);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i][0]);
    int rc = -9;
    const std::string key = key_of(molfile_of(records[i]), &rc);
    EXPECT_EQ(key.empty() ? "-" : key, expected[static_cast<int>(i) + 1]);
    EXPECT_EQ(chem::inchi_key_made(rc), !key.empty());
  }
}

TEST(InchiKey, RejectedStructuresLeaveTheKeyEmptyAndLogTheReason) {
  LogCapture log(9);
  // An element the library does not know, and a text that is no molfile.
  const std::string unknown = molfile({{"C"}, {"Xx", 1.3, 0.75}}, {{1, 2}});
  char key[chem::kCompoundHashSize];
  std::memset(key, 'x', sizeof key);
  const int rc = chem::make_inchikey(key, sizeof key, unknown.c_str(), chem::kStereoNone, nullptr, 0);
  EXPECT_FALSE(chem::inchi_key_made(rc));
  for (char c : key) EXPECT_EQ(c, '\0');
  EXPECT_FALSE(chem::inchi_key_made(
      chem::make_inchikey(key, sizeof key, "not a molfile\n", chem::kStereoNone, nullptr, 0)));
  const std::string text = log.text();
  EXPECT_NE(text.find("InChI error: \""), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot read the MOLfile"), std::string::npos) << text;
  // A null key buffer does nothing.
  EXPECT_EQ(chem::make_inchikey(nullptr, 0, unknown.c_str(), 0, nullptr, 0), 0);
}

TEST(InchiKey, StereoItemsOfTheComment) {
  struct Case {
    int mode;
    const char* comment;
    const char* inchi;
    int capacity;
    const char* expected;
  };
  const char* sp3 = "InChI=1/C4H9Cl/c1-3-4(2)5/h4H,3H2,1-2H3/t4-/m0/s1";
  const Case cases[] = {
      // No stereo layer: an old "Sp3" item goes, nothing is added.
      {1, "x Sp3=/t1- y", "InChI=1/CH4/h1H4", 100, "x y"},
      {1, "a \"q\" Sp3=\"/t1 -\"  b", "InChI=1/CH4/h1H4", 100, "a \"q\" b"},
      // The last "/t" layer replaces the value in place.
      {1, "x Sp3=old y", "InChI=1/C4H9Cl/c1-3-4(2)5/h4H/t2-/i1+1/t2-", 100, "x Sp3=/t2- y StrIso=/i1+1"},
      // Appended when missing; an empty comment gets no blank first.
      {1, "", sp3, 100, "Sp3=/t4-"},
      {2, "Sp3=keep", sp3, 100, "Sp3=keep cpdSp3=/t4-"},
      // Not an item: no blank before its name.
      {1, "xSp3=old", sp3, 100, "xSp3=old Sp3=/t4-"},
      // A value that would reach the capacity becomes a run of "!".
      {1, "Sp3=ab", sp3, 8, "Sp3=!!"},
  };
  for (const Case& c : cases) {
    char comment[128];
    std::strcpy(comment, c.comment);
    chem::set_stereo_fields(c.mode, comment, c.capacity, c.inchi);
    EXPECT_STREQ(comment, c.expected) << c.comment << " | " << c.inchi;
  }
}

TEST(InchiKey, StereoModeWritesTheLayersOfTheStructure) {
  const std::string wedge =
      molfile({{"C"}, {"F", 1.3, 0.75}, {"Cl", -1.3, 0.75}, {"Br", 0, -1.5}}, {{1, 2}, {1, 3}, {1, 4, 1, 1}});
  char hash[chem::kCompoundHashSize];
  char comment[2048] = "Sp3=old cpdSp3=other";
  const int rc = chem::make_inchikey(hash, sizeof hash, wedge.c_str(), chem::kStereoCompound, comment, sizeof comment);
  EXPECT_TRUE(chem::inchi_key_made(rc));
  EXPECT_EQ(std::strlen(hash), 27u);
  EXPECT_STREQ(comment, "Sp3=old cpdSp3=/t1-");
}

}  // namespace
