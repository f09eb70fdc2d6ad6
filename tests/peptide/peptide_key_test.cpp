/*
 * Checks the two forms of a peptide key that one call builds from peptide data and an optional
 * precursor: a readable text of at most 511 characters and a 30-byte binary key. Two helpers fill
 * the input structs with lengths and checksums that agree with their texts, since the key code
 * relies on those fields. The text tests pass null for the binary key and its length; the last
 * test asks for both and checks the key byte by byte.
 */
#include "peptide/peptide_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/checksums.h"
#include "core/mass_keys.h"

namespace {

using namespace peptide;

// The name buffer holds sequence, charge and mods in one string with a line feed before the mods.
// For "PEPTIDEK/2" and mods "0" the sequence length is 8, the name length 10 and the mods length
// 1. The sequence and charge have to leave room for the line feed, as the name length is measured
// up to it.
PepData pep_data(const char* seq, int charge, const char* mods, const char* energy = "", const char* instrument = "") {
  PepData p{};
  std::snprintf(p.szPepName, sizeof p.szPepName, "%s/%d\n%s", seq, charge, mods);
  p.kind = 2;
  p.charge = static_cast<int8_t>(charge);
  p.nSeqLength = static_cast<int32_t>(std::strlen(seq));
  p.nNameLength = static_cast<int32_t>(std::strchr(p.szPepName, '\n') - p.szPepName);
  p.nModsLength = static_cast<int32_t>(std::strlen(mods));
  std::snprintf(p.szCollisionEnergy, sizeof p.szCollisionEnergy, "%s", energy);
  std::snprintf(p.szInstrument, sizeof p.szInstrument, "%s", instrument);
  return p;
}

// An m/z of 0 means none: its text and its four key bytes stay zero.
PeptidePrecursorData precursor(const char* type, double mz) {
  PeptidePrecursorData d{};
  std::snprintf(d.szType, sizeof d.szType, "%s", type);
  d.nTypeLength = static_cast<int32_t>(std::strlen(type));
  d.uTypeCrc = crc16_ccitt(type, std::strlen(type));
  if (mz > 0) {
    std::snprintf(d.szMzText, sizeof d.szMzText, "P=%.2f", mz);
    const MassKey k = mass_to_key(mz);
    // High byte first, so that comparing the bytes orders them as the keys themselves.
    d.abMzKey[0] = static_cast<uint8_t>(k >> 24);
    d.abMzKey[1] = static_cast<uint8_t>(k >> 16);
    d.abMzKey[2] = static_cast<uint8_t>(k >> 8);
    d.abMzKey[3] = static_cast<uint8_t>(k);
  }
  return d;
}

// Also checks for each text that the returned length is that of the string.
std::string key_text(const PeptidePrecursorData* d, const PepData& p) {
  char text[kPeptideKeyTextSize];
  const int n = make_peptide_key_text(text, d, &p, nullptr, nullptr);
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
  return text;
}

// Two blanks go before each part after the mods, and instrument comes before energy. A missing
// instrument or energy leaves no gap, so the second text goes from the type straight to 27.5V.
TEST(MakePeptideKeyText, PartsInOrder) {
  const PeptidePrecursorData d = precursor("[M+2H]2+", 500.25);
  const struct {
    PepData pep;
    const PeptidePrecursorData* d;
    const char* text;
  } cases[] = {
      {pep_data("PEPTIDEK", 2, "1/3,C,CAM", "35eV", "HCD"), &d, "PEPTIDEK/2_1/3,C,CAM  [M+2H]2+  HCD  35eV  P=500.25"},
      {pep_data("PEPTIDEK", 2, "0", "27.5 V"), &d, "PEPTIDEK/2_0  [M+2H]2+  27.5V  P=500.25"},
      {pep_data("PEPTIDEK", 2, "0", "30%"), &d, "PEPTIDEK/2_0  [M+2H]2+  30%  P=500.25"},
      {pep_data("PEPTIDEK", 2, "0", "35 NCE"), &d, "PEPTIDEK/2_0  [M+2H]2+  35  P=500.25"},  // unknown unit left out
      {pep_data("PEPTIDEK", 2, "0", "35.07eV"), &d, "PEPTIDEK/2_0  [M+2H]2+  35eV  P=500.25"},  // tenths truncated
      {pep_data("PEPTIDEK", -3, "0", "", "QTOF"), nullptr, "PEPTIDEK/-3_0    QTOF"},  // empty type: two blanks still
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(key_text(c.d, c.pep), c.text);
  }
}

TEST(MakePeptideKeyText, StaysWithin511Characters) {
  // 8 + "/2" + "_" + 499 = 510 characters: the type no longer fits and ends
  // the text.
  const std::string mods = "1/3,C," + std::string(493, 'X');
  // The type would need two blanks and 6 more characters. Nothing shorter is tried in its place:
  // instrument, energy and m/z are left out as well.
  PepData p = pep_data("PEPTIDEK", 2, mods.c_str(), "35eV", "HCD");
  const PeptidePrecursorData d = precursor("[M+H]+", 500.25);
  std::string t = key_text(&d, p);
  EXPECT_EQ(t.size(), 510u);
  EXPECT_EQ(t.substr(0, 12), "PEPTIDEK/2_1");

  // Mods that pass the room are cut to it.
  PepData q = pep_data("PEPTIDEK", 2, "0");
  std::snprintf(q.szPepName, sizeof q.szPepName, "PEPTIDEK/2\n%s", std::string(500, 'M').c_str());
  // Set by hand, as the helper measured the mods "0". "PEPTIDEK/2_" takes 11 characters, so 500
  // more reach exactly 511.
  q.nModsLength = 500;
  t = key_text(&d, q);
  EXPECT_EQ(t.size(), 511u);
  EXPECT_EQ(t.back(), 'M');

  // A name and charge that leave no room for more end the text there.
  PepData r{};
  std::memset(r.szPepName, 'K', 511);
  r.nSeqLength = 511;
  r.charge = 2;
  char text[kPeptideKeyTextSize];
  EXPECT_EQ(make_peptide_key_text(text, &d, &r, nullptr, nullptr), 511);
}

TEST(MakePeptideKeyText, BinaryKeyBytes) {
  const PepData p = pep_data("PEPTIDEK", 2, "2/3,C,CAM/5,M,Oxidation", "27.5 V", "HC");
  const PeptidePrecursorData d = precursor("[M+2H]2+xyz", 500.25);
  char text[kPeptideKeyTextSize];
  uint8_t key[kPeptideBinaryKeySize + 2];
  // The buffer is two bytes longer than the key and filled with a marker, so that a write past the
  // end shows.
  std::memset(key, 0xAB, sizeof key);
  int length = 0;
  make_peptide_key_text(text, &d, &p, key, &length);
  EXPECT_EQ(length, 30);
  EXPECT_EQ(key[0], 8);
  const uint16_t seq_crc = crc16_ccitt("PEPTIDEK", 8);
  // The checksums are stored low byte first, unlike the energy and the m/z key further on.
  EXPECT_EQ(key[1] | key[2] << 8, seq_crc);
  EXPECT_EQ(key[3], 2);
  // Read from the figure before the first slash of the mods.
  EXPECT_EQ(key[4], 2);   // the mods count
  EXPECT_EQ(key[5], 23);  // the mods length
  EXPECT_EQ(key[6] | key[7] << 8, crc16_ccitt("2/3,C,CAM/5,M,Oxidation", 23));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 8), 10), "[M+2H]2+xy");
  // The type is cut to 10 characters in the key, but its checksum covers the full text, so types
  // that differ later can still be told apart.
  EXPECT_EQ(key[18] | key[19] << 8, d.uTypeCrc);
  EXPECT_EQ(key[20], 'H' - 32);
  EXPECT_EQ(key[21], 'C' - 32);
  EXPECT_EQ(key[22], ' ');
  EXPECT_EQ(key[23], ' ');
  // The energy is held in tenths, high byte first: 27.5 gives 275.
  EXPECT_EQ(key[24] << 8 | key[25], 275);
  EXPECT_EQ(std::memcmp(key + 26, d.abMzKey, 4), 0);
  EXPECT_EQ(key[30], 0xAB);  // nothing past the 30 bytes

  // A short type is blank-padded; no energy gives 0; a count above 255 is 255.
  const PepData q = pep_data("PEPTIDEK", 2, "300/1,K,Acetyl");
  const PeptidePrecursorData e = precursor("[M]+", 0);
  // The buffer still holds the first key, so bytes left unwritten would show up as its old type or
  // instrument.
  make_peptide_key_text(text, &e, &q, key, &length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 8), 10), "[M]+      ");
  // 300 is held at the byte's maximum; plain truncation would give 44.
  EXPECT_EQ(key[4], 255);
  EXPECT_EQ(key[24] << 8 | key[25], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 20), 4), "    ");
}

}  // namespace
