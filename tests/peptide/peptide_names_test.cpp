#include "peptide/peptide_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peptide/mod_codes.h"
#include "platform/ascii.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::LogCapture;

// ---- parse_peptide_name ------------------------------------------------------

struct NameCase {
  const char* text;
  int charge;
  int has_mods;
  const char* copy;
  int residues;
};

TEST(ParsePeptideName, TableOfNames) {
  const NameCase cases[] = {
      {"PEPTIDEK/2", 2, 0, "PEPTIDEK/2", 8},
      {"PEPTIDEK/-3", -3, 0, "PEPTIDEK/-3", 8},
      {"PEPTIDEK/126", 126, 0, "PEPTIDEK/126", 8},
      {"PEPM(O)K/3_1", 3, 1, "PEPMK/3", 5},
      {"PEPTIDEK/2_1/3,C,CAM_35 eV", 2, 1, "PEPTIDEK/2", 8},
      // Not peptide names: the copy is the whole text.
      {"PEPTIDEK/0", 0, 0, "PEPTIDEK/0", 0},
      {"PEPTIDEK/127", 0, 0, "PEPTIDEK/127", 0},
      {"PEPTIDEK/-128", 0, 0, "PEPTIDEK/-128", 0},
      {"PEPTIDEK/2 35eV", 0, 0, "PEPTIDEK/2 35eV", 0},
      {"PEPTIDEK/2_x", 0, 0, "PEPTIDEK/2_x", 0},
      {"peptidek/2", 0, 0, "peptidek/2", 0},
      {"PEPBIDEK/2", 0, 0, "PEPBIDEK/2", 0},  // B is no residue letter
      {"/2", 0, 0, "/2", 0},
      {"(O)K/2", 0, 0, "(O)K/2", 0},
      {"PEPTIDEK/", 0, 0, "PEPTIDEK/", 0},
      {"PC 16:0/18:1", 0, 0, "PC 16:0/18:1", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    int has_mods = -1, length = -1, residues = -1;
    char copy[kPepNameSize];
    EXPECT_EQ(parse_peptide_name(c.text, -1, &has_mods, copy, &length, &residues), c.charge);
    EXPECT_EQ(has_mods, c.has_mods);
    EXPECT_STREQ(copy, c.copy);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.copy)));
    EXPECT_EQ(residues, c.residues);
  }
}

TEST(ParsePeptideName, LengthLimitsTheText) {
  // The name is the first segment only: a following synonym is not read.
  const char* names = "PEPTIDEK/2 $$ $:26PEPTIDEK";
  EXPECT_EQ(parse_peptide_name(names, 10, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(parse_peptide_name(names, -1, nullptr, nullptr, nullptr, nullptr), 0);
  // A charge cut by the length is still read up to it.
  EXPECT_EQ(parse_peptide_name("PEPTIDEK/23", 10, nullptr, nullptr, nullptr, nullptr), 2);
}

TEST(ParsePeptideName, BareSequenceSynonym) {
  char copy[kPepNameSize];
  int length = 0, residues = 0;
  EXPECT_EQ(parse_peptide_name("$:26PEPTIDEK rest", -1, nullptr, copy, &length, &residues), kBareSequence);
  EXPECT_STREQ(copy, "PEPTIDEK");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(residues, 8);
}

TEST(ParsePeptideName, LongTextsAreCutNeverOverflowTheCopy) {
  // The copy buffer is 512 bytes; a guard after it must stay untouched.
  struct {
    char copy[kPepNameSize];
    char guard[16];
  } out;
  std::memset(out.guard, 0x5A, sizeof out.guard);
  const std::string long_name(2000, 'A');
  int length = 0;
  EXPECT_EQ(parse_peptide_name(long_name.c_str(), -1, nullptr, out.copy, &length, nullptr), 0);
  EXPECT_EQ(length, kPepNameSize - 1);
  EXPECT_EQ(std::strlen(out.copy), static_cast<size_t>(kPepNameSize - 1));
  // A peptide name whose sequence and charge would not leave room for the
  // line feed of a peptide name is no peptide name.
  const std::string long_peptide = std::string(600, 'K') + "/2";
  EXPECT_EQ(parse_peptide_name(long_peptide.c_str(), -1, nullptr, out.copy, &length, nullptr), 0);
  EXPECT_EQ(length, kPepNameSize - 1);
  for (char g : out.guard) EXPECT_EQ(g, 0x5A);
}

// ---- join_peptide_seq_charge ---------------------------------------------------

TEST(JoinPeptideSeqCharge, WritesSequenceChargeSeparatorAndMods) {
  char out[64];
  EXPECT_EQ(join_peptide_seq_charge(out, sizeof out, "PEPTIDEK", 8, "0", 1, 2, '_'), 12);
  EXPECT_STREQ(out, "PEPTIDEK/2_0");
  EXPECT_EQ(join_peptide_seq_charge(out, sizeof out, "PEPTIDEK", 8, "1/3,C,CAM", 9, -3, '\n'), 21);
  EXPECT_STREQ(out, "PEPTIDEK/-3\n1/3,C,CAM");
}

TEST(JoinPeptideSeqCharge, RefusesWhenTheCapacityIsBelowLengthPlusModsPlusSeven) {
  char out[32];
  std::memset(out, 'x', sizeof out);
  // 8 + 1 + 7 = 16 bytes needed.
  EXPECT_EQ(join_peptide_seq_charge(out, 15, "PEPTIDEK", 8, "0", 1, 2, '_'), 0);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(join_peptide_seq_charge(out, 16, "PEPTIDEK", 8, "0", 1, 2, '_'), 12);
}

// ---- convert_mods_to_slashes -----------------------------------------------------

TEST(ConvertModsToSlashes, TableOfTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"2(3,C,CAM)(5,M,Oxidation)", "2/3,C,CAM/5,M,Oxidation"},
      {"1(3,K,Label:13C(6)15N(2))", "1/3,K,Label:13C(6)15N(2)"},  // parentheses inside a name
      {"2/3,C,CAM/5,M,Oxidation", "2/3,C,CAM/5,M,Oxidation"},      // already slashes
      {"0", "0"},
      {"2(3,C,CAM)(5,M,Oxid", "2/3,C,CAM(5,M,Oxid"},  // an open group stays as it is
      {"(3,C,CAM)", "(3,C,CAM)"},                     // no count: unchanged
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    char out[128];
    EXPECT_EQ(convert_mods_to_slashes(out, in, static_cast<int>(std::strlen(in))), static_cast<int>(std::strlen(want)));
    EXPECT_STREQ(out, want);
    // In place gives the same.
    char same[128];
    std::strcpy(same, in);
    convert_mods_to_slashes(same, same, static_cast<int>(std::strlen(same)));
    EXPECT_STREQ(same, want);
  }
}

// ---- check_peptide_mods and the code tables --------------------------------------

struct ModsCase {
  const char* mods;
  const char* checked;
  const char* message;  // expected log text, or null for none
};

TEST(CheckPeptideMods, ShortensNamesAndReportsMissingGroups) {
  const ModsCase cases[] = {
      {"2/3,C,Carbamidomethyl/5,M,Oxidation", "2/3,C,u4/5,M,u35", nullptr},
      {"1/0,K,Label:13C(6)15N(2)", "1/0,K,u259", nullptr},   // a further name (Unimod record 259)
      {"1/4,S,Unknown_#123", "1/4,S,v123", nullptr},
      {"1/4,S,NoSuchModification", "1/4,S,NoSuchModification", nullptr},
      {"1/4,K,Lys4", "1/4,K,Lys4", nullptr},                 // a further name without a Unimod code
      {"1/7,M,Oxidation 35eV", "1/7,M,u35", nullptr},       // the last group ends at a blank
      {"1/3,C,CAM/5,M,Oxidation", "1/3,C,u4", nullptr},      // groups beyond the count are cut
      {"0", "0", nullptr},
      {"00", "0", nullptr},
      // The name is quoted on one line, the line feed before its mods shown as a blank.
      {"3/3,C,CAM", "3/3,C,u4", "L0: Wrong Mods Count in PEPTIDEK/2 3/3,C,CAM should be 1 not 3.\n"},
      {"2/3,C,CAM", "2/3,C,u4", "L0: Wrong Mods format 2/3,C,CAM in PEPTIDEK/2 2/3,C,CAM...\n"},
      {"2/3,C,CAM/5,M", "2/3,C,u4", "Wrong Mods format"},   // a group of two fields is no group
  };
  for (const ModsCase& c : cases) {
    SCOPED_TRACE(c.mods);
    LogCapture log(5);
    char buffer[kPepNameSize];
    const std::string name = std::string("PEPTIDEK/2\n") + c.mods;
    std::strcpy(buffer, name.c_str());
    const int n = check_peptide_mods(buffer, 11);
    EXPECT_STREQ(buffer + 11, c.checked);
    EXPECT_EQ(n, 11 + static_cast<int>(std::strlen(c.checked)));
    const std::string text = log.text();
    if (c.message)
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("Wrong Mods"), std::string::npos) << text;
  }
}

TEST(ModCodes, CommonNamesAndUnknownNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"CAM", "u4"},           {"cam", "u4"},          {"Carbamidomethyl", "u4"}, {"Oxidation", "u35"},
      {"Hydroxylation", "u35a"}, {"None", "n0"},       {"Sodiated_any", "n3"},    {"Pyro_glu", "u27"},
      {"Pyro-glu", "u28"},     {"+N-formyl-met", "u107"}, {"13C6", "u188"},       {"Pelk_ICATd0", "u8"},
      {"Pelk_ICATd8", "u9"},   {"Xlink:SSD", "u273"},  {"Unknown_#7", "v7"},      {"unknown_#0042", "v0042"},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    int length = static_cast<int>(std::strlen(name)), code_length = 0;
    const char* got = lookup_mod_code(name, &length, &code_length);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, code);
    EXPECT_EQ(code_length, static_cast<int>(std::strlen(code)));
  }
  for (const char* name : {"Unknown_#", "Unknown_#7a", "Oxidation2", "", "Lys4"}) {
    SCOPED_TRACE(name);
    int length = static_cast<int>(std::strlen(name)), code_length = 0;
    EXPECT_EQ(lookup_mod_code(name, &length, &code_length), nullptr);
  }
}

// The binary search finds a row only when the tables are sorted the way it
// compares: every row of both tables must be found, with its own code.
TEST(ModCodes, EveryRowOfBothTablesIsFound) {
  int with_code = 0;
  for (const auto& [rows, count] : {std::pair{g_aCommonModCodes, g_nCommonModCodes},
                                     std::pair{g_aUnimodModCodes, g_nUnimodModCodes}}) {
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(rows[i].name);
      if (i > 0) {
        EXPECT_LT(ascii::lower(rows[i - 1].name), ascii::lower(rows[i].name));
      }
      int length = static_cast<int>(std::strlen(rows[i].name)), code_length = 0;
      const char* code = lookup_mod_code(rows[i].name, &length, &code_length);
      if (!rows[i].code) {
        EXPECT_EQ(code, nullptr);
        continue;
      }
      ++with_code;
      ASSERT_NE(code, nullptr);
      // A name of both tables takes the common code.
      EXPECT_TRUE(std::strcmp(code, rows[i].code) == 0 || rows == g_aUnimodModCodes);
      EXPECT_EQ(code[0] == 'u' || code[0] == 'n', true);
    }
  }
  EXPECT_EQ(g_nCommonModCodes, 56);
  EXPECT_EQ(g_nUnimodModCodes, 738);
  EXPECT_EQ(with_code, 56 + 530);
}

}  // namespace
