// Name keys: the 40-byte key and its word key, the name hash, the precursor
// descriptor, and the name indexes of a real library (NAME.INU, the
// temporary name-sort entries, their rollback, and the sorted indexes built
// from them).
#include "userlib/name_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/progress_sink.h"
#include "formats/compound_names.h"
#include "tests/userlib/userlib_fixture.h"
#include "peptide/peptide_key.h"
#include "userlib/library_record.h"
#include "userlib/name_sort_spool.h"

using testing_support::LogCapture;
using namespace userlib;

namespace {

std::string key_text(const std::string& text, int mode) {
  uint8_t key[kNameKeySize];
  if (make_name_key(text.c_str(), mode, key) < 1) return "(none)";
  std::string s(reinterpret_cast<char*>(key), kNameKeySize);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string pad(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

}  // namespace

TEST(NameKeys, KeyAndWordKey) {
  struct Case {
    std::string text;
    int mode;
    std::string key;
  };
  const std::vector<Case> cases = {
      // The word key runs from the first significant word on; the suffix plays no part.
      {"2-methyl-.alpha.-pinene (Related)", kNameKeyName, "2METHYLALPHAPINENE METHYLALPHAPINENE"},
      {"2-methyl-\xE0-pinene", kNameKeyName, "2METHYLALPHAPINENE METHYLALPHAPINENE"},
      {"Ethanol", kNameKeyName, "ETHANOL ETHANOL"},
      {"cis-2-Butene", kNameKeyName, "CIS2BUTENE BUTENE"},
      {"N,N-Dimethylformamide", kNameKeySynonym, "NNDIMETHYLFORMAMIDE DIMETHYLFORMAMIDE"},
      {".beta.-D-Glucose (Salt/Mix)", kNameKeyName, "BETADGLUCOSE GLUCOSE"},
      {"tert-Butyl alcohol (CAS)", kNameKeyName, "TERTBUTYLALCOHOL BUTYLALCOHOL"},
      {"cis", kNameKeyName, "CIS CIS"},  // no significant word: the last skipped one
      {"123", kNameKeyName, "123"},       // no letters: no word key
      // The alphanumeric part gives way to the word key.
      {"1,2,3,4,5,6-Hexachlorocyclohexane isomer mixture", kNameKeyName,
       "123456HEXACHLOROCYCL HEXACHLOROCYCLOHEX"},
      // The tag check of synonyms.
      {"#:", kNameKeySynonym, "(none)"},
      {"#", kNameKeySynonym, "(none)"},
      {"&=x", kNameKeySynonym, "(none)"},
      {"$:0535", kNameKeySynonym, "(none)"},
      {"#1 abc", kNameKeySynonym, "1ABC ABC"},
      {"&=x", kNameKeyName, "X X"},
      {"--", kNameKeyName, "(none)"},
      {"Ethanol", 2, "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_text(c.text, c.mode), c.key) << c.text;
  uint8_t key[kNameKeySize];
  EXPECT_EQ(make_name_key("2-methyl-.alpha.-pinene (Related)", kNameKeyName, key), 37);

  // A text of 600 Greek letter codes is read up to 516 characters and spelled
  // without growing any buffer.
  const std::string greek(600, '\xE0');
  EXPECT_EQ(key_text(greek, kNameKeyName), "ALPHAALPHAALPHAALPHAALPHAALPHAALP ALPHA");
}

TEST(NameKeys, HashAndPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1,2-DI(CHLORO)-[X] Y, Z", "1,2DICHLOROXYZ"},
      {",1,", "1"},
      {"A,1", "A1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(strip_name_punctuation(buf), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(buf, c.out);
  }
  // CRC-32 of the bytes (the check value of the IEEE polynomial).
  EXPECT_EQ(hash_name("123456789"), 0xCBF43926u);
  EXPECT_EQ(hash_name("ETHANOL"), 0x25E41D2Au);
}

namespace {

// The name key made the plain way, step by step as it is defined: the
// suffix and the tag check, the Greek letter codes spelled, the letters and
// digits, the first significant word.
std::string reference_name_key(const std::string& given, int mode) {
  if ((mode & 0xFF) != kNameKeyName) return "(none)";
  std::string text = given.substr(0, std::min<size_t>(given.find('\0'), kNameKeyTextMax));
  for (const std::string suffix : {" (Related)", " (Salt/Mix)", " (CAS)"}) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      text.resize(text.size() - suffix.size());
      break;
    }
  }
  if ((mode & kNameKeyTagCheck) && !text.empty() && std::string("\"!#$%&").find(text[0]) != std::string::npos &&
      (text.size() == 1 || text[1] == ':' || text[1] == '='))
    return "(none)";
  std::string spelled;
  for (const unsigned char c : text) {
    if (c < 0x7F) {
      spelled += static_cast<char>(c);
      continue;
    }
    for (const GreekLetterCode& g : g_aGreekLetterCodes) {
      if (g.code == c) {
        spelled += g.name;
        break;
      }
    }
  }
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto same = [&upper](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (upper(a[i]) != upper(b[i])) return false;
    return true;
  };
  std::string alnum;
  for (const char c : spelled)
    if (letter(c) || (c >= '0' && c <= '9')) alnum += upper(c);
  if (alnum.empty()) return "(none)";
  static const char* const kPrefixes[] = {"dl",   "cis",  "trans", "syn",  "anti", "gem",  "tert",  "sec",
                                          "meso", "tri",  "iso",   "di",   "exo",  "endo", "tetra", "as",
                                          "sym",  "meta", "ortho", "para", "bi",   "bis",  "homo",  "nor",
                                          "erythro", "threo", "myo", "lyxo", "muco"};
  size_t from = std::string::npos, last_skipped = std::string::npos;
  for (size_t i = 0; i < spelled.size();) {
    if (!letter(spelled[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < spelled.size() && letter(spelled[end])) ++end;
    const std::string w = spelled.substr(i, end - i);
    bool skipped = w.size() == 1;
    if (i > 0 && spelled[i - 1] == '.' && end < spelled.size() && spelled[end] == '.')
      for (const GreekLetterCode& g : g_aGreekLetterCodes) skipped = skipped || same("." + w + ".", g.name);
    for (const char* p : kPrefixes) skipped = skipped || same(w, p);
    if (!skipped) {
      from = i;
      break;
    }
    last_skipped = i;
    i = end;
  }
  if (from == std::string::npos) from = last_skipped;
  std::string word;
  for (size_t i = from; i < spelled.size() && word.size() < kWordKeyMax; ++i)
    if (letter(spelled[i])) word += upper(spelled[i]);
  alnum.resize(std::min(alnum.size(), kNameKeySize - 2 - word.size()));
  std::string key = alnum + " " + word + " ";
  return std::to_string(key.size()) + ":" + key + std::string(kNameKeySize - key.size(), ' ');
}

std::string name_key_with_length(const std::string& text, int mode) {
  uint8_t key[kNameKeySize];
  const int n = make_name_key(text.c_str(), mode, key);
  if (n < 1) return "(none)";
  return std::to_string(n) + ":" + std::string(reinterpret_cast<char*>(key), kNameKeySize);
}

std::string reference_stripped(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (std::string("[]()- ").find(c) != std::string::npos) continue;
    const auto digit = [&name](size_t k) { return k < name.size() && name[k] >= '0' && name[k] <= '9'; };
    if (c == ',' && !(i > 0 && digit(i - 1) && digit(i + 1))) continue;
    out += c;
  }
  return out;
}

}  // namespace

TEST(NameKeys, KeysAndStrippedNamesMatchThePlainSteps) {
  // Generated names of words, prefixes, dotted and coded Greek letters,
  // digits, punctuation and other high bytes, from empty to past the 516
  // characters a key reads; each as a name and as a synonym.
  const std::vector<std::string> pieces = {
      "methyl", "Pinene", "cis", "TRANS", "tert", "di", "n", "N", "x", "2", "1,2", "10", "-", ",", ", ", " ", "(",
      ")", "[", "]", ".", ".alpha.", ".BETA.", ".Delta.", ".+/-.", ".eta", "\xE0", "\xE1", "\xEB", "\x7F", "\xF1",
      "\x80", "\xFF", "\xC9", "erythro", "myo", "as", "acid", "\"", "#", "$", ":", "=", "!", "&", "%",
      " (Related)", " (Salt/Mix)", " (CAS)", "Benzenepropanoic"};
  uint64_t seed = 88172645463325252u;
  const auto next = [&seed](size_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<size_t>(seed % n);
  };
  std::vector<std::string> texts = {"", " ", "-", ",,,", "()[]- ,", "#", "#:", "\xE0", "\x7F", std::string(516, 'a'),
                                    std::string(600, '\xE0'), std::string(700, '-') + "x"};
  for (int i = 0; i < 4000; ++i) {
    std::string t;
    const size_t parts = i % 50 == 0 ? 150 + next(200) : next(12);
    for (size_t k = 0; k < parts; ++k) t += pieces[next(pieces.size())];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    for (const int mode : {kNameKeyName, kNameKeySynonym})
      ASSERT_EQ(name_key_with_length(t, mode), reference_name_key(t, mode)) << t << " mode " << mode;
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const int n = strip_name_punctuation(buf.data());
    ASSERT_EQ(std::string(buf.data()), reference_stripped(t)) << t;
    ASSERT_EQ(n, static_cast<int>(std::strlen(buf.data())));
  }
}

TEST(NameKeys, PrecursorDescriptor) {
  const char* names = "X $$ $:03[M+H]+ $$ $:0535 $$ $:04445.12 $$ $:00MS2";
  PeptidePrecursorData data;
  char text[kPrecursorTextMax];
  int text_length = 0, descriptor_length = 0;
  uint8_t d[kPrecursorDescriptorSize];
  ASSERT_TRUE(collect_precursor_info(names, nullptr, &data, 2, 1, text, sizeof text, &text_length, d,
                                     &descriptor_length, false, 0));
  EXPECT_EQ(descriptor_length, 21);
  EXPECT_STREQ(text, "[M+H]+ Qtof 35 445.12");
  EXPECT_EQ(text_length, 21);
  const MassKey key = mass_to_key(445.12);
  const uint16_t crc = crc16_ccitt("[M+H]+", 6);
  const std::vector<uint8_t> want = {1,   '[', 'M', '+', 'H', ']', '+', ' ', ' ', ' ', ' ',
                                     static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), 20, 2, 0x01, 0x5E,
                                     static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                     static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  EXPECT_EQ(std::vector<uint8_t>(d, d + 21), want);
  EXPECT_STREQ(data.szType, "[M+H]+");
  EXPECT_EQ(data.nTypeLength, 6);
  EXPECT_EQ(data.uTypeCrc, crc);
  EXPECT_STREQ(data.szMzText, "P=445.12");

  // Charges: negative ones after every positive one; instrument classes;
  // the pathway's stage and last precursor; in-source; the placeholder.
  struct Case {
    const char* names;
    int instrument, charge;
    bool placeholder;
    MassKey key;
    uint8_t charge_byte, instrument_class, stage;
    int16_t energy;
    MassKey stored_key;
    const char* type;
  };
  const Case cases[] = {
      {"X", ' ', -1, false, 0, 128, 1, 2, -1, 0, "          "},
      {"X", 31, -2, false, 0, 129, 127, 2, -1, 0, "          "},
      {"X", 4, 127, false, 0, 127, 16, 2, -1, 0, "          "},
      {"X $$ $:30[M-H]- => 300.1 => 250.25", 1, 1, false, 0, 128, 17, 4, -1, mass_to_key(250.25), "[M-H]-    "},
      {"X $$ $:00in-source $$ $:05 42.25", 5, 0, false, mass_to_key(99.5), 0, 18, 2, 423, mass_to_key(99.5),
       "[in-source"},
      {"X $$ $:04445.12 $$ $:00MS3", 3, 1, true, 0, 1, 19, 3, -1, 0, "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ASSERT_TRUE(collect_precursor_info(c.names, nullptr, nullptr, c.instrument, c.charge, nullptr, 0, nullptr, d,
                                       nullptr, c.placeholder, c.key));
    EXPECT_EQ(d[0], c.charge_byte);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 1), 10), c.type);
    EXPECT_EQ(d[13], c.instrument_class);
    EXPECT_EQ(d[14], c.stage);
    EXPECT_EQ(static_cast<int16_t>((d[15] << 8) | d[16]), c.energy);
    EXPECT_EQ(static_cast<MassKey>((d[17] << 24) | (d[18] << 16) | (d[19] << 8) | d[20]), c.stored_key);
  }

  // A peptide record gets its precursor data, not the descriptor.
  PepData pep{};
  pep.kind = 2;
  pep.charge = 2;
  EXPECT_FALSE(collect_precursor_info(names, &pep, &data, 2, 2, nullptr, 0, nullptr, d, &descriptor_length, false, 0));
  EXPECT_EQ(descriptor_length, 0);
  EXPECT_STREQ(data.szMzText, "P=445.12");
  EXPECT_EQ(data.abMzKey[0], static_cast<uint8_t>(key >> 24));
}

namespace {

class NameIndexes : public UserLibTest {
 protected:
  void open(uint32_t w0, uint32_t w1 = 0) {
    words_ = option_words(w0, w1);
    ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &words_, nullptr, nullptr, nullptr), 1);
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) close_user_library(0, &words_, nullptr, nullptr);
    g_bCancelRequested = 0;
    UserLibTest::TearDown();
  }
  // Stores a bare spectrum and the name keys of its names.
  int add(uint32_t id, const std::string& names, NameKeyInput in = {}) {
    in.output_id = id;
    in.record_position = store_bare_spectrum(id);
    in.names = names.c_str();
    in.words = words_;
    return add_record_name_keys(in);
  }
  // The name-sort keys in the order the walk gives them.
  std::vector<std::string> sort_keys() {
    std::vector<std::string> out;
    const size_t length = static_cast<size_t>(name_sort_key_length(words_));
    name_sort_walk([&](const uint8_t* key, const uint8_t*, int) {
      out.emplace_back(reinterpret_cast<const char*>(key), length);
      return 0;
    });
    return out;
  }
  // Every key of an index in order, its record position cut off.
  std::vector<std::string> keys(int index, int length) {
    std::vector<std::string> out;
    std::vector<uint8_t> k(static_cast<size_t>(length));
    for (int32_t p = ctree_first_key(index, k.data(), static_cast<int>(k.size())); p > 0;
         p = ctree_next_key(index, k.data(), static_cast<int>(k.size())))
      out.emplace_back(reinterpret_cast<char*>(k.data()), static_cast<size_t>(length - 4));
    return out;
  }

  JobOptionWords words_{};
  bool opened_ = false;
};

}  // namespace

// NAME.INU holds one hash per distinct name (a second equal hash is not
// reported); names and synonyms without a key get neither hash nor entry;
// everything a spectrum added is taken back with it.
TEST_F(NameIndexes, HashesAndTemporaryEntriesAreTakenBackWithTheSpectrum) {
  open(0);
  journal_begin_file(-1, nullptr);
  LogCapture log;
  ASSERT_EQ(add(1, "Ethanol $$ ETHANOL $$ Ethyl alcohol $$ #: $$ $:0535"), 1);
  EXPECT_EQ(ctree_count_entries(kFileNameInu), 2);
  EXPECT_EQ(name_sort_count(), 3u);
  EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();
  uint8_t hash[4];
  const uint32_t h = hash_name("ETHYLALCOHOL");
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<uint8_t>(h >> (8 * i));
  EXPECT_GT(ctree_find_key_equal(kFileNameInu, hash, sizeof hash), 0);
  // The temporary entries and the hashes go with the spectrum: a rolled-back
  // spectrum leaves no key behind.
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(name_sort_count(), 0u);
  EXPECT_EQ(ctree_count_entries(kFileNameInu), 0);

  // A hash that a kept spectrum added stays when a later spectrum with the
  // same name is taken back.
  journal_begin_file(-1, nullptr);
  ASSERT_EQ(add(2, "Ethanol"), 1);
  journal_begin_file(-1, nullptr);
  ASSERT_EQ(add(3, "Ethanol $$ Alcohol"), 1);
  EXPECT_EQ(ctree_count_entries(kFileNameInu), 2);
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(ctree_count_entries(kFileNameInu), 1);
  const uint32_t e = hash_name("ETHANOL");
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<uint8_t>(e >> (8 * i));
  EXPECT_GT(ctree_find_key_equal(kFileNameInu, hash, sizeof hash), 0);
}

TEST_F(NameIndexes, SortedIndexesFromTheTemporaryEntries) {
  open(0);
  ASSERT_EQ(add(1, "2-Propanol $$ 2-methyl-.alpha.-pinene (Related)"), 1);
  ASSERT_EQ(add(2, "Ethanol"), 1);
  ASSERT_EQ(add(3, "123"), 1);
  EXPECT_EQ(add_name_sort_keys(words_), 4);
  EXPECT_EQ(keys(kFileAlnumnamInu, 22), (std::vector<std::string>{pad("123", 18), pad("2METHYLALPHAPINENE", 18),
                                                                 pad("2PROPANOL", 18), pad("ETHANOL", 18)}));
  EXPECT_EQ(keys(kFileAlphanamInu, 22), (std::vector<std::string>{pad("ETHANOL", 18), "METHYLALPHAPINENE ",
                                                                 "PROPANOL 2PROPANOL"}));
  EXPECT_EQ(ctree_count_entries(kFileNamesortDbu), 4);
  // Each NAMESORT.DBU record is its temporary record: the output ID and the key text.
  std::vector<uint8_t> k(22);
  const int32_t pos = ctree_first_key(kFileAlnumnamInu, k.data(), static_cast<int>(k.size()));
  char rec[64] = {};
  ASSERT_EQ(ctree_read_var_record(kFileNamesortDbu, pos, rec, sizeof rec), 0);
  EXPECT_EQ(rec[0], 3);
  EXPECT_EQ(std::string(rec + 4, 3), "123");
}

// A name-sort record may be longer than 516 bytes (the output ID, a name of
// 511 characters and the precursor text): it is copied whole.
TEST_F(NameIndexes, LongNameSortRecordsAreCopiedWhole) {
  open(kW0MsmsIncNames | 0x00100000);
  const std::string name(511, 'n');
  uint8_t descriptor[kPrecursorDescriptorSize] = {};
  NameKeyInput in;
  in.precursor_present = true;
  in.descriptor = descriptor;
  const std::string text = "[M+H]+ Qtof 35 445.12";
  in.precursor_text = text.c_str();
  ASSERT_EQ(add(9, name, in), 1);
  ASSERT_EQ(add_name_sort_keys(words_), 1);
  std::vector<uint8_t> k(22);
  const int32_t pos = ctree_first_key(kFileAlnumnamInu, k.data(), static_cast<int>(k.size()));
  ASSERT_GT(pos, 0);
  EXPECT_EQ(ctree_get_var_length(kFileNamesortDbu, pos), 4 + 514);
  std::vector<char> rec(518);
  ASSERT_EQ(ctree_read_var_record(kFileNamesortDbu, pos, rec.data(), 518), 0);
  EXPECT_EQ(std::string(rec.data() + 4, 514), name + " " + text.substr(0, 2));
}

// The 30 bytes behind the name key in the extended forms; a negative charge
// sorts after every positive one.
TEST_F(NameIndexes, ExtendedKeysSortByPrecursor) {
  open(kW0MsmsIncNames | 0x00100000);
  uint8_t d[kPrecursorDescriptorSize];
  std::vector<std::string> order;
  for (int charge : {-1, 2, 1}) {
    collect_precursor_info("Caffeine", nullptr, nullptr, 2, charge, nullptr, 0, nullptr, d, nullptr, false,
                           mass_to_key(195.09));
    NameKeyInput in;
    in.precursor_present = true;
    in.descriptor = d;
    ASSERT_EQ(add(static_cast<uint32_t>(10 + charge), "Caffeine", in), 1);
  }
  ASSERT_EQ(add(20, "Caffeine"), 1);  // no precursor: the CRC and blanks
  const std::vector<std::string> k = sort_keys();
  ASSERT_EQ(k.size(), 4u);
  const uint16_t crc = crc16_ccitt("CAFFEINE", 8);
  const std::string crc_bytes = {static_cast<char>(crc), static_cast<char>(crc >> 8)};
  for (const std::string& key : k) {
    EXPECT_EQ(key.substr(0, 40), pad("CAFFEINE CAFFEINE", 40));
    EXPECT_EQ(key.substr(40, 2), crc_bytes);
  }
  EXPECT_EQ(static_cast<uint8_t>(k[0][42]), 1);
  EXPECT_EQ(static_cast<uint8_t>(k[1][42]), 2);
  EXPECT_EQ(k[2].substr(42), std::string(28, ' '));  // no precursor
  EXPECT_EQ(static_cast<uint8_t>(k[3][42]), 128);    // charge -1
  EXPECT_EQ(k[3].substr(63), std::string(7, ' '));
}

// Peptide records: the name keyed by the peptide key text; the first form's
// sequence bytes for a kind-2 record without descriptor; the second form's
// binary key.
TEST_F(NameIndexes, PeptideRecords) {
  PepData pep{};
  pep.kind = 2;
  pep.charge = 2;
  pep.nSeqLength = 8;
  pep.nNameLength = 10;
  pep.nModsLength = 1;
  std::snprintf(pep.szPepName, sizeof pep.szPepName, "PEPTIDEK/2\n0");
  std::snprintf(pep.szCollisionEnergy, sizeof pep.szCollisionEnergy, "35eV");
  const uint8_t block[8] = {0, 0, 5, 2, 0, 0, 0, 0};
  {
    open(kW0MsmsIncNames | 0x00100000);
    NameKeyInput in;
    in.pep = &pep;
    in.precursor_block = block;
    in.precursor_present = true;
    ASSERT_EQ(add(1, "PEPTIDEK/2", in), 1);
    const std::vector<std::string> k = sort_keys();
    ASSERT_EQ(k.size(), 1u);
    // The name is keyed by the peptide key text ("PEPTIDEK/2_0 ... 35eV"),
    // not by the stored name.
    EXPECT_EQ(k[0].substr(0, 40), pad("PEPTIDEK2035EV PEPTIDEKEV", 40));
    const uint16_t seq = crc16_ccitt("PEPTIDEK", 8), mods = crc16_ccitt("\n", 1);
    const std::string want = {8, static_cast<char>(seq), static_cast<char>(seq >> 8), 2, 1,
                              static_cast<char>(mods), static_cast<char>(mods >> 8), 0x01, 0x5E};
    EXPECT_EQ(k[0].substr(40, 9), want);
    EXPECT_EQ(k[0].substr(49), std::string(21, ' '));
    close_user_library(0, &words_, nullptr, nullptr);
    opened_ = false;
  }
  {
    open(kW0PepIncNames | 0x00100000);
    NameKeyInput in;
    in.pep = &pep;
    ASSERT_EQ(add(1, "PEPTIDEK/2", in), 1);
    const std::vector<std::string> k = sort_keys();
    ASSERT_EQ(k.size(), 1u);
    char text[512];
    uint8_t binary[30];
    int binary_length = 0;
    peptide::make_peptide_key_text(text, nullptr, &pep, binary, &binary_length);
    ASSERT_EQ(binary_length, 30);
    EXPECT_EQ(k[0].substr(40), std::string(reinterpret_cast<const char*>(binary), 30));
  }
}

TEST_F(NameIndexes, ReducedSetAndCancel) {
  open(kW0MinimalSet);
  EXPECT_EQ(add_name_sort_keys(words_), 0);
  close_user_library(0, &words_, nullptr, nullptr);
  opened_ = false;
  open(0);
  for (uint32_t id = 1; id <= 70; ++id) ASSERT_EQ(add(id, "Name " + std::to_string(id)), 1);
  g_bCancelRequested = 1;
  EXPECT_EQ(add_name_sort_keys(words_), -1);
}
