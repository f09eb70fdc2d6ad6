// The m/z-and-annotation record, decoded field by field: records of
// compounds and of peptides, the comment fields, the formula area and its
// tagged items, the chemical name of a peptide, the isotope-envelope check
// of glycopeptide records, the sorted form, and the annotated MSP files of
// tests/data/msp read by the MSP reader and packed.
#include "peptide/mzbin_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/line_source.h"
#include "core/mass_keys.h"
#include "core/text_file.h"
#include "core/zlib_binding.h"
#include "formats/hooks.h"
#include "formats/text_spectra.h"
#include "peptide/peak_annotations.h"
#include "peptide/peptide_hooks.h"
#include "peptide/reconcile.h"
#include "tests/test_support.h"

namespace {

using namespace peptide;
using testing_support::count_of;
using testing_support::InputRecord;
using testing_support::LogCapture;

// Everything a record holds, read back by its layout.
struct Decoded {
  int kind = 0, replicates = 0;
  uint32_t id = 0, precursor_key = 0, exact_key = 0, packed = 0, items_bytes = 0, ratio_key = 0;
  uint8_t value8[8] = {};
  struct Item {
    uint32_t mz_key, word;  // word: the annotation word, or the 16-bit intensity key of a 6-byte item
  };
  std::vector<Item> items;
  std::string name, formula;
  std::vector<uint8_t> tags;  // the formula area after the formula's NUL
  uint32_t protein_slot = 0;
  int protein_slot_offset = -1;
  int peptide_class = -1, charge = 0;
  std::string flanking;
  int denominator = -1;
  uint32_t flags = 0;
  std::string chemical, msn, energy;
  bool chemical_compressed = false;
  int end = 0;  // bytes read; must be the record length

  int name_length() const { return static_cast<int>(packed & 0x3FF); }
  int residues() const { return static_cast<int>((packed >> 10) & 0x3FF); }
  int area_length() const { return static_cast<int>((packed >> 20) & 0x3F); }
};

Decoded decode(const uint8_t* r, int length) {
  Decoded d;
  d.kind = static_cast<int>(get_u16(r));
  d.replicates = static_cast<int>(get_u16(r + 2));
  d.id = get_u32(r + 4);
  std::memcpy(d.value8, r + 8, 8);
  d.precursor_key = get_u32(r + 16);
  d.exact_key = get_u32(r + 20);
  d.packed = get_u32(r + 24);
  d.items_bytes = get_u32(r + 28);
  d.ratio_key = get_u32(r + 32);
  const int size = packed_item_size(d.kind);
  int at = kMzbinHeaderSize;
  for (uint32_t k = 0; size && k < d.items_bytes / static_cast<uint32_t>(size); ++k, at += size)
    d.items.push_back({get_u32(r + at), size == 6 ? get_u16(r + at + 4) : get_u32(r + at + 4)});
  d.name.assign(reinterpret_cast<const char*>(r + at), static_cast<size_t>(d.name_length()));
  at += d.name_length();
  EXPECT_EQ(r[at], 0) << "name terminator";
  ++at;
  const int area = d.area_length();
  d.formula = reinterpret_cast<const char*>(r + at);
  const int after_formula = at + static_cast<int>(d.formula.size()) + 1;
  d.tags.assign(r + after_formula, r + at + area + 1);
  at += area + 1;
  if (d.packed & kMzbinHasProteinChecksum) {
    d.protein_slot_offset = at;
    d.protein_slot = get_u32(r + at);
    at += 4;
  }
  if (d.packed & kMzbinHasPeptideClass) {
    d.peptide_class = static_cast<int>(get_u16(r + at));
    at += 2;
  }
  if (d.packed & kMzbinHasFlanking) {
    d.flanking.assign(reinterpret_cast<const char*>(r + at), 2);
    at += 2;
  }
  if (d.packed & kMzbinHasCharge) d.charge = static_cast<int8_t>(r[at++]);
  if (d.packed & kMzbinHasReplicates) {
    d.denominator = static_cast<int>(get_u16(r + at) | static_cast<uint32_t>(r[at + 2]) << 16);
    at += 3;
  }
  if (d.packed & kMzbinHasFlags) {
    d.flags = get_u16(r + at);
    at += 2;
  }
  if (d.flags & kMzbinChemicalName) {
    const uint32_t stored = get_u16(r + at);
    at += 2;
    const int n = static_cast<int>(stored & 0x7FFF);
    if (stored & kMzbinCompressedName) {
      d.chemical_compressed = true;
      unsigned long original = get_u16(r + at);
      std::vector<unsigned char> out(original + 1);
      EXPECT_EQ(zlib_uncompress(out.data(), &original, r + at + 2, static_cast<unsigned long>(n - 2)), 0);
      d.chemical.assign(reinterpret_cast<const char*>(out.data()), original);
    } else {
      d.chemical.assign(reinterpret_cast<const char*>(r + at), static_cast<size_t>(n));
    }
    at += n;
  }
  if (d.flags & kMzbinMsnPathway) {
    d.msn.assign(reinterpret_cast<const char*>(r + at + 1), r[at]);
    at += 1 + r[at];
  }
  if (d.flags & kMzbinCollisionEnergy) {
    d.energy.assign(reinterpret_cast<const char*>(r + at + 1), r[at]);
    at += 1 + r[at];
  }
  d.end = at;
  EXPECT_EQ(at, length) << "the record ends where its fields end";
  return d;
}

// Peak lines as the library writer holds them: NUL-separated, a final NUL.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + '\0';
  t += '\0';
  return t;
}

struct Built {
  Decoded d;
  MzbinProteinInfo protein;
  std::vector<uint8_t> bytes;
};

Built build(MzbinInput in, const std::string& peaks) {
  in.peak_lines = peaks.data();
  in.peak_lines_length = static_cast<int>(peaks.size());
  if (in.peak_count == 0)
    for (size_t k = 0; k + 1 < peaks.size(); ++k)
      if (peaks[k] == '\0') ++in.peak_count;
  Built b;
  uint8_t* record = nullptr;
  const int n = build_mzbin_record(in, &record, &b.protein);
  EXPECT_GT(n, 0);
  if (n > 0) {
    b.bytes.assign(record, record + n);
    b.d = decode(record, n);
  }
  std::free(record);
  return b;
}

PepData peptide_data(const char* sequence, int charge, const char* mods, int kind) {
  PepData p{};
  p.kind = static_cast<int16_t>(kind);
  p.charge = static_cast<int8_t>(charge);
  p.nSeqLength = static_cast<int32_t>(std::strlen(sequence));
  std::snprintf(p.szPepName, sizeof p.szPepName, "%s/%d\n%s", sequence, charge, mods);
  p.nNameLength = static_cast<int32_t>(std::strchr(p.szPepName, '\n') - p.szPepName);
  p.nModsLength = static_cast<int32_t>(std::strlen(mods));
  return p;
}

TEST(MzbinRecord, CompoundRecord) {
  MzbinInput in;
  in.names = "Perylene $$ Dibenz[de,kl]anthracene";
  in.formula = "C20H12";
  in.id = 77;
  const uint8_t value8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  in.value8 = value8;
  in.option_bits = 0x25;  // only the low five bits are kept
  in.comment = "Spec=EI Nreps=3/5";
  const Built b = build(in, lines_of({"112.03071\t49.8", "113.03854\t87.5\tTheoretical m/z 113.039125, Formula C9H5",
                                      "124.03076\t0", "125.03855\t1000", "252.09323\t999"}));
  const Decoded& d = b.d;
  EXPECT_EQ(d.kind, kItemsPlain);
  EXPECT_EQ(d.id, 77u);
  EXPECT_EQ(std::memcmp(d.value8, value8, 8), 0);
  EXPECT_EQ(d.residues(), 0);
  EXPECT_EQ(d.name, "Perylene");
  EXPECT_EQ(d.formula, "C20H12");
  EXPECT_TRUE(d.tags.empty());
  // Intensity 0 and 1000 are left out: three 6-byte items.
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items_bytes, 18u);
  EXPECT_EQ(d.items[0].mz_key, mass_to_key_up(112.03071));
  EXPECT_EQ(d.items[0].word, intensity_to_key16(49.8));
  EXPECT_EQ(d.items[2].mz_key, mass_to_key_up(252.09323));
  EXPECT_EQ(d.replicates, 3);
  EXPECT_EQ(d.denominator, 5);
  EXPECT_EQ(d.flags, 0x05u | 3u << 5);  // name kind 3: not a peptide
  EXPECT_EQ(d.precursor_key, 0u);
  EXPECT_EQ(d.ratio_key, 0xFFFFFFFFu);
  EXPECT_EQ(b.protein.slot_offset, -1);
}

TEST(MzbinRecord, HeaderKeys) {
  struct Case {
    int32_t mz100;
    MassKey key, exact;
    MassKey want_key, want_exact;
  } cases[] = {
      {50025, 0x3C000000u, 0x40000000u, 0x3C000000u, 0x40000000u},   // the writer's keys in range
      {50025, 0x3BFFFFFFu, 0x3FFFFFFFu, mass_to_key(500.25), 0u},     // below: from the m/z x 100; none
      {74, 0, 0xFFFFFFFFu, 0u, 0u},                                   // below 75: none
      {75, 0xFFFFFFFFu, 0xFFFFFFFEu, mass_to_key(0.75), 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    MzbinInput in;
    in.names = "x";
    in.precursor_mz100 = c.mz100;
    in.precursor_key = c.key;
    in.exact_mass_key = c.exact;
    const Built b = build(in, lines_of({"100\t1"}));
    EXPECT_EQ(b.d.precursor_key, c.want_key) << c.mz100;
    EXPECT_EQ(b.d.exact_key, c.want_exact) << c.mz100;
  }
}

TEST(MzbinRecord, CommentFieldsAndTaggedItems) {
  MzbinInput in;
  in.names = "Caffeine $$ $:03[M+H]+ $$ $:30ms2 $$ $:05CE 35";
  in.formula = "C8H10N4O2";
  in.comment = "Protein=\"sp|P1|ALBU_HUMAN Serum albumin\" Pep=Tryptic Fullname=K.AEFVEVTK.L Tfratio=0.25 Conv=T2U";
  in.precursor_charge = -2;
  in.tag3_value = 0x1234;
  in.tag4_id = 0x01020304;
  const Built b = build(in, lines_of({"100\t1"}));
  const Decoded& d = b.d;
  EXPECT_EQ(d.peptide_class, 21);
  EXPECT_EQ(d.flanking, "KL");
  EXPECT_EQ(d.charge, -2);
  EXPECT_EQ(d.ratio_key, double_to_key_hi32(0.25));
  EXPECT_EQ(d.replicates, 0xFFFF);
  EXPECT_EQ(d.denominator, -1);
  // The formula area: tag 1 with the row of T2U, tag 3 with its u16, tag 4
  // with its u32, each on the zero byte of the one before, a final zero.
  const std::vector<uint8_t> tags = {1, 3, 3, 0x34, 0x12, 4, 4, 3, 2, 1, 0};
  EXPECT_EQ(d.tags, tags);
  EXPECT_EQ(d.area_length(), 9 + 11);  // the formula, its NUL, 10 tagged bytes
  // The protein: a zero slot, and its text and CRC-32 for the writer.
  EXPECT_EQ(d.protein_slot, 0u);
  EXPECT_EQ(b.protein.slot_offset, d.protein_slot_offset);
  EXPECT_EQ(std::string(b.protein.text, static_cast<size_t>(b.protein.length)), "sp|P1|ALBU_HUMAN Serum albumin");
  EXPECT_EQ(b.protein.crc, crc32("sp|P1|ALBU_HUMAN Serum albumin", 30));
  // The "$:30" text before "$:03", the "$:05" text.
  EXPECT_EQ(d.msn, "ms2");
  EXPECT_EQ(d.energy, "CE 35");
  EXPECT_EQ(d.flags, 3u << 5 | kMzbinMsnPathway | kMzbinCollisionEnergy);

  // An unknown conversion, a bad flanking text, Pfin= in place of Tfratio=.
  in.comment = "Conv=X2Y Fullname=KAEFVEVTK.L Pfin=7 Pep=Specific";
  in.names = "Caffeine $$ $:03[M+H]+";
  in.tag3_value = 0;
  in.tag4_id = 0;
  in.tag4_flag = 1;
  const Decoded e = build(in, lines_of({"100\t1"})).d;
  const std::vector<uint8_t> tags2 = {2, 1, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(e.tags, tags2);
  EXPECT_TRUE(e.flanking.empty());
  EXPECT_EQ(e.ratio_key, double_to_key_hi32(7.0));
  EXPECT_EQ(e.peptide_class, 27);
  EXPECT_EQ(e.msn, "[M+H]+");
}

TEST(MzbinRecord, LongFormulaLeavesNoRoomForTags) {
  LogCapture log(1);
  MzbinInput in;
  in.names = "x";
  const std::string formula = "C" + std::string(69, '9');
  in.formula = formula.c_str();
  in.tag3_value = 5;
  in.comment = "Conv=I2T";
  const Decoded d = build(in, lines_of({"100\t1"})).d;
  EXPECT_EQ(d.formula, formula.substr(0, 63));
  EXPECT_EQ(d.area_length(), 63);
  EXPECT_TRUE(d.tags.empty());
  EXPECT_EQ(count_of(log.text(), "Too long chem. formula in mzbin.dbu truncated to 63 characters: \"" + formula + "\""), 1);
  // A formula of 59 characters leaves room for tag 1 (2 bytes) only.
  const std::string f59 = "C" + std::string(58, '1');
  in.formula = f59.c_str();
  const Decoded e = build(in, lines_of({"100\t1"})).d;
  EXPECT_EQ(e.tags, (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(e.area_length(), 62);
}

TEST(MzbinRecord, PeptideRecordKeepsItsAnnotations) {
  // PEPTIDEK/2 with Carbamidomethyl shortened to its code, from "$:26"/"$:27"
  // synonyms (kind 3): the chemical name is the first name.
  const PepData pep = peptide_data("PEPTIDEK", 2, "1/3,C,Carbamidomethyl", 3);
  MzbinInput in;
  in.pep = &pep;
  in.names = "Some peptide of albumin $$ $:26PEPTIDEK";
  in.precursor_mz100 = 46524;
  in.comment = "Nreps=12/20 CE=35";
  const Built b = build(in, lines_of({"175.119\t50\t\"y1/0.00\"", "300.2\t999\ty3^2/0.01", "330.1\t20\tb3-H2O/0.02",
                                      "340.1\t20\tzzz", "350.1\t0.001\tb4/0"}));
  const Decoded& d = b.d;
  EXPECT_EQ(d.kind, kItemsAnnotated);
  EXPECT_EQ(d.name, "PEPTIDEK/2\n1/3,C,u4");
  EXPECT_EQ(d.residues(), 8);
  EXPECT_EQ(d.charge, 2);  // the PepData charge when the spectrum has none
  ASSERT_EQ(d.items.size(), 4u);
  struct Want {
    int code, number, charge;
  } want[] = {{1, 7, 1}, {1, 5, 2}, {8, 3, 1}, {0, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t w = d.items[i].word;
    EXPECT_EQ(static_cast<int>(w & 0xF), want[i].code) << i;
    if (want[i].code) {
      EXPECT_EQ(static_cast<int>((w >> 4) & 0xFF), want[i].number) << i;
      EXPECT_EQ(static_cast<int>((w >> 13) & 0x1F), want[i].charge) << i;
    } else {
      EXPECT_EQ(w & 0xFFFF, 0u);  // an unknown annotation: the intensity only
    }
  }
  EXPECT_EQ(d.items[1].word >> 18, static_cast<uint32_t>(intensity_to_key16(999.0) >> 2));
  EXPECT_EQ(d.flags, 2u << 5 | kMzbinChemicalName);
  EXPECT_EQ(d.chemical, "Some peptide of albumin");
  EXPECT_EQ(d.replicates, 12);
  EXPECT_EQ(d.denominator, 20);
  EXPECT_EQ(d.precursor_key, mass_to_key(465.24));
}

TEST(MzbinRecord, NameKindsOfPeptideData) {
  // Kind 2 (facts in the comment) takes its collision energy from CE= (else
  // HCD=); a PepData without residues is no peptide.
  const PepData kind2 = peptide_data("PEPTIDEK", 2, "0", 2);
  MzbinInput in;
  in.pep = &kind2;
  in.names = "PEPTIDEK/2 $$ $:0535";
  in.comment = "HCD=30";
  Decoded d = build(in, lines_of({"100\t1\ty1"})).d;
  EXPECT_EQ(d.flags, 1u << 5 | kMzbinCollisionEnergy);
  EXPECT_EQ(d.energy, "30");
  EXPECT_EQ(d.name, "PEPTIDEK/2\n0");

  PepData kind1{};
  kind1.kind = 1;
  kind1.charge = 1;
  std::snprintf(kind1.szPepName, sizeof kind1.szPepName, "%s", "Glucose");
  in.pep = &kind1;
  in.names = "Glucose";
  in.comment = "";
  d = build(in, lines_of({"100\t1\ty1"})).d;
  EXPECT_EQ(d.kind, kItemsPlain);
  EXPECT_EQ(d.flags, 3u << 5);
  EXPECT_EQ(d.charge, 1);
}

TEST(MzbinRecord, LongNameAndModsLeaveNoRoomForTheChemicalName) {
  // A name and mods text of 510 characters: 509 minus it is negative, so the
  // record gets no chemical name and the flag stays clear.
  LogCapture log(1);
  const std::string sequence(100, 'A');
  std::string mods = "1/3,C,";
  mods += std::string(510 - 103 - mods.size(), 'x');  // after "A...A/2\n"
  const PepData pep = peptide_data(sequence.c_str(), 2, mods.c_str(), 3);
  ASSERT_EQ(std::strlen(pep.szPepName), 510u);
  MzbinInput in;
  in.pep = &pep;
  in.names = "A chemical name that has no room";
  const Decoded d = build(in, lines_of({"100\t1\tb2"})).d;
  EXPECT_EQ(d.name.size(), 510u);
  EXPECT_EQ(d.flags & kMzbinChemicalName, 0u);
  EXPECT_EQ(d.flags, 2u << 5);
  EXPECT_TRUE(d.chemical.empty());
  EXPECT_EQ(count_of(log.text(), "corrupted"), 0);

  // With some room the name is cut to it and logged.
  const PepData shorter = peptide_data(sequence.c_str(), 2, "0", 3);
  in.pep = &shorter;
  const std::string long_name(600, 'n');
  in.names = long_name.c_str();
  const Decoded e = build(in, lines_of({"100\t1\tb2"})).d;
  ASSERT_EQ(e.name.size(), 104u);
  EXPECT_EQ(e.chemical, std::string(509 - 104, 'n'));
  EXPECT_TRUE(e.chemical_compressed);  // 405 equal letters pack well
  EXPECT_EQ(count_of(log.text(), "Too long chem. name in mzbin.dbu (600 characters) truncated to 405 characters"), 1);
}

TEST(MzbinRecord, NameShorterThanItsResiduesIsNoPeptide) {
  LogCapture log(1);
  PepData pep = peptide_data("PEPTIDEK", 2, "0", 3);
  pep.nSeqLength = 40;
  MzbinInput in;
  in.pep = &pep;
  in.names = "PEPTIDEK/2_0 $$ x";
  const Decoded d = build(in, lines_of({"100\t1\ty1"})).d;
  EXPECT_EQ(d.kind, kItemsPlain);
  EXPECT_EQ(d.residues(), 0);
  EXPECT_EQ(d.name, "PEPTIDEK/2_0");
  EXPECT_EQ(count_of(log.text(), "Too large Naa=40 in mzbin.dbu is treated as not a peptide name"), 1);
}

TEST(MzbinRecord, GlycopeptideEnvelopesAreChecked) {
  // Extended records (the glycopeptide option): kind 6, the envelope check
  // logs the missing member and numbers the envelopes in the words.
  LogCapture log(3);
  const PepData pep = peptide_data("NGTK", 3, "0", 3);
  MzbinInput in;
  in.pep = &pep;
  in.names = "NGTK/3_0";
  in.extended = 1;
  const Built b = build(in, lines_of({"204.0867\t100\t{HexNAc}/0.001", "205.0901\t30\t{HexNAc}+1i/0.001",
                                      "207.0968\t5\t{HexNAc}+3i/0.002", "366.1395\t40\t{Hex(1)HexNAc(1)}",
                                      "500.3\t10\tb2/0.01"}));
  const Decoded& d = b.d;
  EXPECT_EQ(d.kind, kItemsExtended);
  ASSERT_EQ(d.items.size(), 5u);
  EXPECT_EQ(count_of(log.text(), "Missing {HexNAc}+2i before m/z=207.0968; 3 peaks in the envelope"), 1);
  EXPECT_EQ(count_of(log.text(), "Missing"), 1);
  EXPECT_EQ(d.items[0].word >> 6 & 3, 1u);
  EXPECT_EQ(d.items[1].word >> 6 & 3, 1u);
  EXPECT_EQ(d.items[2].word >> 6 & 3, 1u);
  EXPECT_EQ(d.items[3].word >> 6 & 3, 2u);  // the second group's family member
  EXPECT_EQ(d.items[1].word >> 8 & 31, 9u);
  EXPECT_EQ(d.items[2].word >> 8 & 31, 11u);
  EXPECT_EQ(d.items[4].word & 0xF, 2u);  // b ions are not collected
}

TEST(MzbinRecord, SortedItems) {
  MzbinInput in;
  in.names = "x";
  std::vector<uint8_t> bytes = build(in, lines_of({"100\t10", "200\t900", "300\t500", "50\t500"})).bytes;
  ASSERT_EQ(sort_mzbin_record_peaks(bytes.data(), static_cast<int>(bytes.size())), 1);
  const Decoded d = decode(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(d.kind, kItemsPlainSorted);
  const double order[] = {200, 50, 300, 100};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.items[static_cast<size_t>(i)].mz_key, mass_to_key_up(order[i]));
  EXPECT_EQ(d.name, "x");
  uint8_t tiny[10] = {};
  EXPECT_EQ(sort_mzbin_record_peaks(tiny, 10), 0);
}

TEST(MzbinRecord, PeakCountBeyondTheLinesReadsNoFurther) {
  MzbinInput in;
  in.names = "x";
  in.peak_count = 1000;
  const Decoded d = build(in, lines_of({"100\t10", "200\t20"})).d;
  EXPECT_EQ(d.items.size(), 2u);
  // Lines without their terminator at the end of the bytes are not read.
  std::string unterminated = "100\t10";
  unterminated += '\0';
  unterminated += "200\t20";
  in.peak_count = 2;
  in.peak_lines = unterminated.data();
  in.peak_lines_length = static_cast<int>(unterminated.size());
  uint8_t* record = nullptr;
  const int n = build_mzbin_record(in, &record, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(get_u32(record + 28), 6u);
  std::free(record);
}

// Reads every record of an MSP file with its m/z text record (the annotated
// peak lines the library writer keeps) and packs it.
struct ReadRecord {
  std::string names, text;
  int lines = 0;
};
std::vector<ReadRecord> read_msp(const std::string& path) {
  std::vector<ReadRecord> out;
  TextFile* f = text_file_open(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return out;
  LineSource src = line_source_from_file(f);
  InputRecord in;
  TextReadOptions opt;
  opt.msp.peaks.bKeepMzTexts = true;
  opt.msp.bSynonyms = true;
  int form = 0;
  while (read_text_spec(&src, in.get(), &form, opt, nullptr) > 0) {
    ReadRecord r;
    r.names = in->szNames;
    if (in->pAccPeaks) {
      r.text.assign(in->pAccPeaks->achText, static_cast<size_t>(in->pAccPeaks->nLength));
      for (size_t k = 0; k + 1 < r.text.size(); ++k)
        if (r.text[k] == '\0') ++r.lines;
    }
    out.push_back(r);
  }
  text_file_close(f);
  return out;
}

// The annotation of each peak line ("" when none), in line order.
std::vector<std::string> annotations_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size() && text[at] != '\0') {
    const std::string line(text.c_str() + at);
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    out.push_back(second == std::string::npos ? "" : line.substr(second + 1));
    at += line.size() + 1;
  }
  return out;
}

TEST(MzbinRecord, AnnotatedMspFilesOfOtherProjects) {
  // Tab-separated peaks with quoted annotations ("Theoretical m/z ...,
  // Formula C9H5"): compound spectra, so their records are of 6-byte items,
  // which keep every peak's m/z and intensity and no annotation. Packed as
  // peptide records, such texts are unknown annotations: each item keeps its
  // peak and an annotation word without an ion.
  for (const char* file : {"rcx_gc-ei_ms_20201028_perylene.msp", "test_gcms_metabolomics.msp"}) {
    SCOPED_TRACE(file);
    const std::vector<ReadRecord> records = read_msp(std::string(MORVADEL_TEST_DATA) + "/msp/" + file);
    ASSERT_FALSE(records.empty());
    int annotated = 0;
    for (const ReadRecord& r : records) {
      const std::vector<std::string> annotations = annotations_of(r.text);
      for (const std::string& a : annotations) annotated += !a.empty();
      MzbinInput in;
      in.names = r.names.c_str();
      const Decoded plain = build(in, r.text).d;
      EXPECT_EQ(plain.kind, kItemsPlain);
      ASSERT_EQ(static_cast<int>(plain.items.size()), r.lines);
      const PepData pep = peptide_data("PEPTIDEK", 1, "0", 3);
      in.pep = &pep;
      const Decoded pepform = build(in, r.text).d;
      ASSERT_EQ(pepform.items.size(), plain.items.size());
      for (size_t i = 0; i < plain.items.size(); ++i) {
        EXPECT_EQ(pepform.items[i].mz_key, plain.items[i].mz_key);
        EXPECT_EQ(pepform.items[i].word, plain.items[i].word << 16);
      }
    }
    EXPECT_GT(annotated, 0);
  }
}

TEST(MzbinRecord, AnnotatedPeptideMspSurvivesIntoTheRecord) {
  // A peptide MSP as the MSP reader reads it and the reconciliation fills its
  // PepData: every recognised annotation of the file is in its item.
  peptide::install_peptide_hooks();
  testing_support::TempDir dir;
  const std::string path = dir.file("pep.msp");
  testing_support::write_file(
      path,
      "Name: PEPTIDEK/2\nMW: 927\nComment: Mods=0 Parent=464.7 Nreps=4/7 Pep=Tryptic\nNum peaks: 6\n"
      "147.1128\t310\t\"y1/0.00\"\n244.1656\t120\t\"y2/0.01\"\n227.1026\t80\t\"b2/0.00\"\n"
      "426.2\t45\t\"y7^2/0.02\"\n446.2\t55\t\"p-H2O^2/0.03\"\n300.5\t5\t\"?\"\n\n");
  TextFile* f = text_file_open(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  LineSource src = line_source_from_file(f);
  InputRecord rec;
  TextReadOptions opt;
  opt.msp.peaks.bKeepMzTexts = true;
  opt.msp.bSynonyms = true;
  int form = 0;
  ASSERT_GT(read_text_spec(&src, rec.get(), &form, opt, nullptr), 0);
  text_file_close(f);
  PepData pep{};
  const JobOptionWords words{{kW0Msms2008Compat, 0}};
  reconcile_peptide_names(rec.get(), &pep, &words);
  ASSERT_EQ(pep.nSeqLength, 8);
  ASSERT_NE(rec->pAccPeaks, nullptr);
  const std::string text(rec->pAccPeaks->achText, static_cast<size_t>(rec->pAccPeaks->nLength));
  MzbinInput in;
  in.pep = &pep;
  in.names = rec->szNames;
  in.comment = rec->v.n1.comment;
  in.precursor_mz100 = rec->nPrecMz100;
  in.precursor_key = rec->uPrecMzKey;
  in.precursor_charge = static_cast<int8_t>(rec->abPrecState[3]);
  const Decoded d = build(in, text).d;
  EXPECT_EQ(d.kind, kItemsAnnotated);
  EXPECT_EQ(d.name, "PEPTIDEK/2\n0");
  EXPECT_EQ(d.peptide_class, 21);
  EXPECT_EQ(d.replicates, 4);
  // The text record is sorted by m/z: 147 y1, 227 b2, 244 y2, 300.5 ?, 426 y7^2, 446 p.
  struct Want {
    double mz;
    int code, number, charge;
  } want[] = {{147.1128, 1, 7, 1}, {227.1026, 2, 2, 1}, {244.1656, 1, 6, 1},
              {300.5, 7, 0, 1},    {426.2, 1, 1, 2},    {446.2, 6, 0, 2}};
  ASSERT_EQ(d.items.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.items[i].mz_key, mass_to_key_up(want[i].mz));
    EXPECT_EQ(static_cast<int>(d.items[i].word & 0xF), want[i].code);
    EXPECT_EQ(static_cast<int>(d.items[i].word >> 4 & 0xFF), want[i].number);
    EXPECT_EQ(static_cast<int>(d.items[i].word >> 13 & 0x1F), want[i].charge);
  }
}

}  // namespace
