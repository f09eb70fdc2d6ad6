// Storing one spectrum in the library: the keys and side records it adds,
// every one of them taken back by the rollback, the size limit of any file
// of the set as the limit code, a full disk naming its file, and the
// m/z-and-annotation records with their shared protein-name record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/process_globals.h"
#include "core/zlib_binding.h"
#include "peptide/mzbin_record.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "tests/userlib/userlib_fixture.h"
#include "userlib/library_files.h"
#include "userlib/library_writer.h"
#include "userlib/name_sort_spool.h"
#include "userlib/peak_index.h"
#include "userlib/name_keys.h"

using namespace userlib;
using testing_support::LogCapture;
using testing_support::OutputRecord;

namespace {

const int32_t kMz[] = {41, 43, 58};
const int32_t kAbund[] = {100, 999, 250};

// A heap text block of NUL-terminated texts and one more NUL.
struct Texts {
  explicit Texts(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) bytes += t + '\0';
    bytes += '\0';
    count = static_cast<int32_t>(texts.size());
  }
  TextBlob blob() {
    return TextBlob{bytes.data(), static_cast<int32_t>(bytes.size()), count};
  }
  AccuratePeakText* peak_text() {
    auto* t = accurate_peak_text_alloc(static_cast<int32_t>(bytes.size()));
    t->nLength = static_cast<int32_t>(bytes.size());
    std::memcpy(t->achText, bytes.data(), bytes.size());
    return t;
  }
  std::string bytes;
  int32_t count = 0;
};

// Copies a text block into a record's owned blob.
void set_blob(TextBlob* target, const std::vector<std::string>& texts) {
  Texts t(texts);
  std::free(target->pData);
  target->pData = static_cast<char*>(std::malloc(t.bytes.size()));
  std::memcpy(target->pData, t.bytes.data(), t.bytes.size());
  target->nSize = static_cast<int32_t>(t.bytes.size());
  target->nCount = t.count;
}

// A record with something for every key and side record.
void fill_record(OutputSpectrum* r, const std::string& name) {
  const std::string names = name + " $$ " + name + " synonym $$ $:03[M+H]+";
  std::snprintf(r->szNames, sizeof r->szNames, "%s", names.c_str());
  std::snprintf(r->szFormula, sizeof r->szFormula, "C8H10N4O2");
  std::snprintf(r->szComment, sizeof r->szComment, "Protein=P12345 a comment");
  std::snprintf(r->szInChIKey, sizeof r->szInChIKey, "RYYVLZVUVIJVGH-UHFFFAOYSA-N");
  r->nCas = 58082;
  r->nMw = 194;
  r->nRegNo = 777;
  r->COMPOUND_ID = 4242;
  r->nPrecMz100 = 19508;
  r->uPrecMzKey = mass_to_key(195.0877);
  set_blob(&r->ridata, {"SA1234.5", "SB99"});
  set_blob(&r->statusLines, {"status one", "status two"});  // the status lines
}

// Every store file of the set by its number, and what each holds.
// The entries of every open store file, and under kNameSortEntries the
// name-sort entries.
constexpr int kNameSortEntries = -1;
std::map<int, int32_t> entry_counts() {
  std::map<int, int32_t> counts;
  for (int f = 0; f < kCtreeMaxFiles; ++f)
    if (ctree_get_file_param(f, 4) > 0) counts[f] = ctree_count_entries(f);
  counts[kNameSortEntries] = static_cast<int32_t>(name_sort_count());
  return counts;
}

class LibraryWriter : public UserLibTest {
 protected:
  void SetUp() override {
    UserLibTest::SetUp();
  }
  void TearDown() override {
    if (opened_) close_user_library(0, &words_, nullptr, nullptr);
    unsetenv("MORVADEL_STORE_SIZE_LIMIT");
    UserLibTest::TearDown();
  }
  void open(uint32_t w0, uint32_t w1 = 0) {
    words_ = option_words(w0, w1);
    ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &words_, nullptr, nullptr, nullptr), 1);
    opened_ = true;
  }
  void close(int mode = kCloseDeleteEmpty) {
    ASSERT_EQ(close_user_library(mode, &words_, nullptr, nullptr), 1);
    opened_ = false;
  }
  // The end of a library as a run ends it: the sorted names, closing, the
  // peak and loss indexes; the checker then sees a whole library.
  void finish() {
    ASSERT_GE(add_name_sort_keys(words_), 0);
    close();
    ASSERT_EQ(build_final_indexes(folder().c_str(), words_), 0);
  }
  // Stores a filled record under `id` with the m/z text block of `lines`.
  int store(uint32_t id, OutputSpectrum* r, const std::vector<std::string>& lines = {"41\tb1", "43\ty2"}) {
    journal_begin_file(-1, nullptr);
    Texts t(lines);
    AccuratePeakText* text = lines.empty() ? nullptr : t.peak_text();
    const int rc = add_spectrum_to_library(id, 3, kMz, kAbund, r, nullptr, nullptr, text, 1, 0, words_);
    std::free(text);
    return rc;
  }
  // The first key of an index (without the position of a duplicate index).
  std::vector<uint8_t> first_key(int index) {
    const int length = ctree_get_file_param(index, 1);
    std::vector<uint8_t> key(static_cast<size_t>(length));
    EXPECT_GT(ctree_first_key(index, key.data(), static_cast<int>(key.size())), 0) << index;
    if (ctree_get_file_param(index, 3) == 1) key.resize(key.size() - 4);
    return key;
  }

  JobOptionWords words_{};
  bool opened_ = false;
};

// Everything one spectrum can add: its record, the ID key, the search keys,
// the name keys, the exact-mass keys and the side records.
constexpr uint32_t kEveryFileW0 = kW0IncludeSynonyms | kW0ExactMzShortBinary;
constexpr uint32_t kEveryFileW1 = kW1CompoundHash;

}  // namespace

// Every key and record that a spectrum adds is journaled: the rollback
// leaves every file of the set as it was, while a spectrum stored before
// keeps everything it added.
TEST_F(LibraryWriter, TheRollbackTakesBackEverythingTheSpectrumAdded) {
  open(kEveryFileW0, kEveryFileW1);
  OutputRecord kept, taken_back;
  fill_record(kept.get(), "Caffeine");
  ASSERT_EQ(store(1, kept.get()), kAddStored);
  const std::map<int, int32_t> before = entry_counts();
  // Every file that a spectrum writes got something.
  for (int f : std::initializer_list<int>{kFileUserDbu, kFileUserInu, kFileFormInu, kFileNameInu, kFileMwInu, kFileRegistryInu,
                kFileExactmwInu, kNameSortEntries, kFileMztxtDbu, kFileMztxtInu,
                kFileMzbinDbu, kFileMzbinInu, kFileInchikeyInu, kFileRidataDbu, kFileRidataInu, kFileEvalinfoDbu,
                kFileEvalinfoInu, kFileCpdidInu, kFileCpdhashInu, kFilePrecmzInu, kFilePrecmzbInu, kFileMzbinprInu})
    EXPECT_GT(before.at(f), 0) << f;

  // A second spectrum with other names (new name hashes) and the same
  // protein (its use count is raised), taken back.
  fill_record(taken_back.get(), "Theophylline");
  ASSERT_EQ(store(2, taken_back.get()), kAddStored);
  EXPECT_GT(entry_counts().at(kFileNameInu), before.at(kFileNameInu));
  EXPECT_EQ(journal_rollback(), 0);
  EXPECT_EQ(entry_counts(), before);
  finish();

  const LibraryContents c = check_library(folder());
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.size(), 1u);
  // The protein record counts one user again.
  ASSERT_EQ(ctree_open_file(kFileMzbinDbu, (folder() + "/mzbin.dbu").c_str(), kCtreeModeReadOnly), 0);
  ASSERT_EQ(ctree_open_file(kFileMzbinprInu, (folder() + "/mzbinpr.inu").c_str(), kCtreeModeReadOnly), 0);
  uint8_t key[8];
  const int32_t protein = ctree_first_key(kFileMzbinprInu, key, sizeof key);
  uint8_t record[10];
  ASSERT_EQ(ctree_read_var_record(kFileMzbinDbu, protein, record, sizeof record), 0);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 4), 6), "P12345");
  ctree_close_file(kFileMzbinDbu, 0);
  ctree_close_file(kFileMzbinprInu, 0);
}

// The key bytes of the indexes, as docs/library-format.md gives them.
// Storing spectra never waits for the key thread: the name hashes (equal
// ones too) are queued like the other keys that come in any order, and
// nothing that stores a spectrum reads an index the thread fills.
TEST_F(LibraryWriter, StoringSpectraDoesNotWaitForTheKeyThread) {
  open(kW0IncludeSynonyms);
  OutputRecord r;
  const uint64_t waits = ctree_key_thread_waits();
  for (uint32_t id = 1; id <= 300; ++id) {
    fill_record(r.get(), "Compound " + std::to_string(id % 40));
    ASSERT_EQ(store(id, r.get()), kAddStored);
  }
  EXPECT_EQ(ctree_key_thread_waits(), waits);
  EXPECT_EQ(ctree_count_entries(kFileNameInu), 80);
}

TEST_F(LibraryWriter, KeysHoldTheirDocumentedBytes) {
  open(kEveryFileW0 | kW0ExactMzCompressText, kEveryFileW1);
  OutputRecord r;
  fill_record(r.get(), "Caffeine");
  r->szInChIKey[0] = '\0';       // indexed as "None"
  r->COMPOUND_HASH[0] = '\0';    // indexed as the placeholder hash
  const std::string long_line(300, '7');  // compressible m/z text
  ASSERT_EQ(store(0x00010002, r.get(), {long_line + "\tb1", long_line + "\ty2"}), kAddStored);

  auto bytes = [](std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return v;
  };
  EXPECT_EQ(first_key(kFileUserInu), bytes({0, 1, 0, 2}));
  EXPECT_EQ(first_key(kFileRegistryInu), bytes({0xE2, 0xE2, 0, 0}));  // 58082 least significant first
  EXPECT_EQ(first_key(kFileMwInu), bytes({194, 0}));
  EXPECT_EQ(first_key(kFilePrecmzInu), bytes({0, 0, 0x4C, 0x34}));     // 19508 big-endian
  EXPECT_EQ(first_key(kFileCpdidInu), bytes({0, 0, 0x10, 0x92}));      // 4242 big-endian
  EXPECT_EQ(first_key(kFileMztxtInu), bytes({0, 1, 0, 2}));
  EXPECT_EQ(first_key(kFileRidataInu), bytes({0, 1, 0, 2}));
  const std::vector<uint8_t> none = first_key(kFileInchikeyInu);
  EXPECT_EQ(std::string(none.begin(), none.begin() + 5), std::string("None\0", 5));
  const std::vector<uint8_t> hash = first_key(kFileCpdhashInu);
  EXPECT_EQ(std::string(hash.begin(), hash.end()), "HASNOTINCHIKEY-NOSTEREONA-N-0-C0000000000");
  uint32_t formula_hash = hash_name("C8H10N4O2");
  EXPECT_EQ(first_key(kFileFormInu), bytes({static_cast<int>(formula_hash & 0xFF), static_cast<int>((formula_hash >> 8) & 0xFF),
                                             static_cast<int>((formula_hash >> 16) & 0xFF),
                                             static_cast<int>(formula_hash >> 24)}));
  // Status entries: the ID and the entry's number, one record each.
  std::vector<uint8_t> k(6);
  std::vector<std::string> status;
  for (int32_t p = ctree_first_key(kFileEvalinfoInu, k.data(), static_cast<int>(k.size())); p > 0;
       p = ctree_next_key(kFileEvalinfoInu, k.data(), static_cast<int>(k.size()))) {
    EXPECT_EQ(std::vector<uint8_t>(k.begin(), k.begin() + 4), bytes({0, 1, 0, 2}));
    EXPECT_EQ(k[5], status.size() + 1);
    char text[32] = {};
    ASSERT_EQ(ctree_read_var_record(kFileEvalinfoDbu, p, text, sizeof text - 1), 0);
    status.emplace_back(text);
  }
  EXPECT_EQ(status, (std::vector<std::string>{"status one", "status two"}));
  // The m/z text record, compressed: byte 2, the plain size, the zlib data.
  std::vector<uint8_t> id(4);
  const int32_t pos = ctree_first_key(kFileMztxtInu, id.data(), static_cast<int>(id.size()));
  const int32_t length = ctree_get_var_length(kFileMztxtDbu, pos);
  std::vector<uint8_t> stored(static_cast<size_t>(length));
  ASSERT_EQ(ctree_read_var_record(kFileMztxtDbu, pos, stored.data(), length), 0);
  ASSERT_EQ(stored[0], 2);
  const std::string plain = long_line + "\tb1" + '\0' + long_line + "\ty2" + '\0' + '\0';
  const unsigned long size = stored[1] | stored[2] << 8 | stored[3] << 16;
  EXPECT_EQ(size, plain.size());
  std::vector<uint8_t> unpacked(size);
  unsigned long unpacked_length = size;
  ASSERT_EQ(zlib_uncompress(unpacked.data(), &unpacked_length, stored.data() + 4, stored.size() - 4), 0);
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), plain);
}

// The store's size limit in any file of the set, the side files included,
// gives the limit code; the rollback then leaves the library as it was.
TEST_F(LibraryWriter, SizeLimitOfAnyFileGivesTheLimitCodeAndTheRollbackLeavesNothing) {
  setenv("MORVADEL_STORE_SIZE_LIMIT", "30000", 1);
  ASSERT_EQ(start_database(), 1);
  open(kEveryFileW0, kEveryFileW1);
  OutputRecord first;
  fill_record(first.get(), "Caffeine");
  ASSERT_EQ(store(1, first.get()), kAddStored);
  const std::map<int, int32_t> before = entry_counts();
  const std::string large(25000, 'x');
  struct Case {
    const char* file;
    void (*make)(OutputSpectrum* r, const std::string& large, std::vector<std::string>* lines);
  };
  const Case cases[] = {
      {"mztxt.dbu", [](OutputSpectrum*, const std::string& l, std::vector<std::string>* lines) { *lines = {l}; }},
      {"ridata.dbu", [](OutputSpectrum* r, const std::string& l, std::vector<std::string>*) { set_blob(&r->ridata, {l}); }},
      {"evalinfo.dbu", [](OutputSpectrum* r, const std::string& l, std::vector<std::string>*) { set_blob(&r->statusLines, {"one", l}); }},
      {"mzbin.dbu",
       [](OutputSpectrum*, const std::string&, std::vector<std::string>* lines) {
         // Peak items enough for a record beyond the limit.
         lines->clear();
         for (int i = 0; i < 6000; ++i) lines->push_back(std::to_string(50 + i) + "\t100");
       }},
  };
  uint32_t id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OutputRecord r;
    fill_record(r.get(), "Compound " + std::to_string(id));
    std::vector<std::string> lines = {"41\tb1"};
    c.make(r.get(), large, &lines);
    LogCapture log;
    EXPECT_EQ(store(id++, r.get(), lines), kLibraryLimitCode);
    EXPECT_EQ(journal_rollback(), 0);
    EXPECT_EQ(entry_counts(), before);
    EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();  // nothing is reported
  }
  finish();
  const LibraryContents c = check_library(folder());
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.size(), 1u);
}

// A full disk in a side file stops the input with a message naming the file;
// the spectrum is taken back and the library closes whole.
TEST_F(LibraryWriter, FullDiskInASideFileStopsNamingTheFile) {
  const std::string ridata = folder() + "/ridata.dbu";
  const bool ok = testing_support::in_child_with_file_size_limit(100000, [&] {
    open(kEveryFileW0, kEveryFileW1);
    OutputRecord first, second;
    fill_record(first.get(), "Caffeine");
    if (store(1, first.get()) != kAddStored) return false;
    fill_record(second.get(), "Theophylline");
    set_blob(&second->ridata, {std::string(150000, 'r')});
    LogCapture log;
    if (store(2, second.get()) != kAddNotStored) return false;
    if (journal_rollback() != 0) return false;
    if (log.text().find("Could not write library file \"" + ridata + "\": File too large") == std::string::npos)
      return false;
    return add_name_sort_keys(words_) >= 0 && close_user_library(kCloseDeleteEmpty, &words_, nullptr, nullptr) == 1;
  });
  ASSERT_TRUE(ok);
  ASSERT_EQ(build_final_indexes(folder().c_str(), words_), 0);
  const LibraryContents c = check_library(folder());
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.size(), 1u);
  EXPECT_EQ(c.entries.at("ridata.dbu"), 1);
}

// The m/z-and-annotation records: one per spectrum, keyed by ID and by
// precursor; a protein named by several spectra is stored once, its use
// count raised, and every record's protein slot points at it.
TEST_F(LibraryWriter, MzbinRecordsShareOneProteinNameRecord) {
  open(kEveryFileW0, kEveryFileW1);
  OutputRecord a, b, c;
  fill_record(a.get(), "Peptide A");
  fill_record(b.get(), "Peptide B");
  fill_record(c.get(), "Peptide C");
  std::snprintf(c->szComment, sizeof c->szComment, "Protein=Q99999");
  for (uint32_t id = 1; OutputSpectrum* r : {a.get(), b.get(), c.get()}) ASSERT_EQ(store(id++, r), kAddStored);
  EXPECT_EQ(ctree_count_entries(kFileMzbinInu), 3);
  EXPECT_EQ(ctree_count_entries(kFilePrecmzbInu), 3);
  EXPECT_EQ(ctree_count_entries(kFileMzbinprInu), 2);
  EXPECT_EQ(ctree_count_entries(kFileMzbinDbu), 5);
  // Where the builder puts the protein slot of each record: the records
  // are built again from the same spectrum.
  std::map<uint32_t, int> slot_of;  // record ID -> slot offset
  for (uint32_t rid = 1; OutputSpectrum* r : {a.get(), b.get(), c.get()}) {
    static const char kLines[] = "41\tb1\0" "43\ty2\0";
    peptide::MzbinInput in;
    in.peak_lines = kLines;
    in.peak_lines_length = sizeof kLines;
    in.peak_count = 2;
    in.names = r->szNames;
    in.id = rid;
    in.formula = r->szFormula;
    in.comment = r->szComment;
    uint8_t* built = nullptr;
    peptide::MzbinProteinInfo protein;
    ASSERT_GT(peptide::build_mzbin_record(in, &built, &protein), 0);
    std::free(built);
    ASSERT_GE(protein.slot_offset, 0);
    slot_of[rid++] = protein.slot_offset;
  }
  std::map<int32_t, uint32_t> uses;  // protein record -> records pointing at it
  std::vector<uint8_t> id(4);
  for (int32_t p = ctree_first_key(kFileMzbinInu, id.data(), static_cast<int>(id.size())); p > 0;
       p = ctree_next_key(kFileMzbinInu, id.data(), static_cast<int>(id.size()))) {
    std::vector<uint8_t> rec(static_cast<size_t>(ctree_get_var_length(kFileMzbinDbu, p)));
    ASSERT_EQ(ctree_read_var_record(kFileMzbinDbu, p, rec.data(), static_cast<int32_t>(rec.size())), 0);
    const uint32_t rid = static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                         static_cast<uint32_t>(id[2]) << 8 | id[3];
    ASSERT_EQ(slot_of.count(rid), 1u) << rid;
    ASSERT_LE(static_cast<size_t>(slot_of[rid]) + 4, rec.size());
    int32_t slot;
    std::memcpy(&slot, rec.data() + slot_of[rid], 4);
    ++uses[slot];
  }
  ASSERT_EQ(uses.size(), 2u);
  for (const auto& [protein, n] : uses) {
    uint8_t rec[10];
    ASSERT_EQ(ctree_read_var_record(kFileMzbinDbu, protein, rec, sizeof rec), 0);
    EXPECT_EQ(rec[0], n);
  }
  // A later spectrum of a stored protein, even one without m/z text lines,
  // adds no protein record.
  OutputRecord d;
  fill_record(d.get(), "Peptide D");
  ASSERT_EQ(store(4, d.get(), {}), kAddStored);
  EXPECT_EQ(ctree_count_entries(kFileMzbinInu), 4);
  EXPECT_EQ(ctree_count_entries(kFileMzbinprInu), 2);
}

// A spectrum without a name is stored as "[No name]"; an expected precursor
// without a value becomes the 0.75 placeholder with its key.
TEST_F(LibraryWriter, NamelessSpectrumAndPlaceholderPrecursor) {
  open(kW0IncludeSynonyms | kW0KeepAccuratePeakMz);
  OutputRecord r;
  LogCapture log(6);
  ASSERT_EQ(store(7, r.get(), {}), kAddStored);
  EXPECT_NE(log.text().find("Output ID=7: The spectrum has no name. The name has been set to \"[No name]\""),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Output ID=7: The spectrum has no chemical formula."), std::string::npos);
  EXPECT_STREQ(r->szNames, "[No name]");
  EXPECT_EQ(r->nPrecMz100, 75);
  EXPECT_EQ(first_key(kFilePrecmzInu), (std::vector<uint8_t>{0, 0, 0, 75}));
  finish();
  const LibraryContents c = check_library(folder());
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  EXPECT_EQ(c.names.at(7), "[No name]");
}
