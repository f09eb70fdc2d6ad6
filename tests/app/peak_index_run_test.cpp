// The peak and loss indexes that a run builds after its last source, read
// back from the index files and recomputed by the library checker; the
// checker program's exit status.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "platform/store/ctree.h"
#include "tests/fixture_sweep.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "tests/userlib/store_damage.h"
#include "userlib/file_set.h"
#include "userlib/index_build_parts.h"
#include "userlib/library_record.h"
#include "userlib/peak_index.h"
#include "userlib/peak_index_internal.h"

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool exists(const std::string& path) { return std::filesystem::exists(path); }

struct IndexKey {
  std::vector<uint8_t> key;
  int32_t record_length;
};

// Every key of an index file of `folder` with its record's length.
std::vector<IndexKey> read_index(const std::string& folder, const std::string& stem) {
  std::vector<IndexKey> keys;
  if (ctree_open_file(2, (folder + "/" + stem + ".INU").c_str(), kCtreeModeReadOnly) != 0) return keys;
  if (ctree_open_file(3, (folder + "/" + stem + ".DBU").c_str(), kCtreeModeReadOnly) != 0) {
    ctree_close_file(2, 0);
    return keys;
  }
  std::vector<uint8_t> key(static_cast<size_t>(ctree_get_file_param(2, 1)));
  const int key_size = static_cast<int>(key.size());
  for (int32_t pos = ctree_first_key(2, key.data(), key_size); pos > 0; pos = ctree_next_key(2, key.data(), key_size))
    keys.push_back({key, pos == 1 ? 0 : ctree_get_var_length(3, pos)});
  ctree_close_file(2, 0);
  ctree_close_file(3, 0);
  return keys;
}

// n spectra "Compound i" sharing the peak 41 (999) and with the IDs first...
std::string same_peak_spectra(int n, int first_id = 0) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "Name: Compound " + std::to_string(i) + "\n";
    if (first_id) text += "ID: " + std::to_string(first_id + i) + "\n";
    text += "MW: 100\nNum Peaks: 2\n41 999; " + std::to_string(50 + i % 40) + " 300\n\n";
  }
  return text;
}

// Records the progress requests of the final indexing; cancels at the
// `cancel_at`-th position when asked.
class IndexSink : public ProgressSink {
 public:
  int request(int code, const char* text, int number) override {
    if (code == kProgressLabel && text) labels.push_back(text);
    if (code == kProgressPosition) {
      positions.push_back(number);
      if (cancel_at > 0 && static_cast<int>(positions.size()) >= cancel_at) return 1;
    }
    return 0;
  }
  void echo_error(const char*) override {}
  std::vector<std::string> labels;
  std::vector<int> positions;
  int cancel_at = 0;
};

class PeakIndexRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(userlib::start_database(), 1); }
  void TearDown() override { userlib::stop_database(); }
  testing_support::RunResult run(const std::vector<std::string>& args) {
    return run_program(args, work.path(), config.path());
  }
  void expect_clean(const std::string& folder) {
    const LibraryContents c = check_library(folder);
    EXPECT_TRUE(c.problems.empty()) << folder << "\n" << problems_text(c);
  }
  TempDir work, config;
};

}  // namespace

// 2,500 IDs in one cell give records of 1000, 1000 and 500 IDs whose keys
// differ only in the count; a library of 2-byte IDs has no segment byte in
// its keys, one of 4-byte IDs has it.
TEST_F(PeakIndexRun, ACellOf2500IdsGivesRecordsOf1000And1000And500) {
  write_file(work.file("many.msp"), same_peak_spectra(2500));
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "4-byte IDs" : "2-byte IDs");
    std::vector<std::string> args = {work.file("RUN.LOG"), work.path() + (large ? "/big/" : "/small/"),
                                     work.file("many.msp")};
    if (large) args.insert(args.begin(), "-L");
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string folder = work.path() + (large ? "/big/many" : "/small/many");
    expect_clean(folder);
    EXPECT_FALSE(exists(folder + "/Peak_Tmp.idx"));
    std::vector<IndexKey> cell;
    for (const IndexKey& k : read_index(folder, "PEAK"))
      if (k.key[0] == 41 && k.key[1] == 0 && k.key[2] == 99) cell.push_back(k);
    ASSERT_EQ(cell.size(), 3u);
    const size_t count_at = large ? 4 : 3;
    ASSERT_EQ(cell[0].key.size(), large ? 10u : 9u);
    std::vector<int> counts;
    for (const IndexKey& k : cell) {
      counts.push_back(k.key[count_at] | k.key[count_at + 1] << 8);
      EXPECT_EQ(k.record_length, 2 * counts.back());
      if (large) {
        EXPECT_EQ(k.key[3], 0) << "segment";
      }
    }
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{500, 1000, 1000}));
    const std::string log = testing_support::read_file(work.file("RUN.LOG"));
    EXPECT_FALSE(contains(log, "Internal error")) << log;
  }
}

// IDs on both sides of 65,536 in one cell: one record per segment, the ID
// 65,536 itself left out with its warning.
TEST_F(PeakIndexRun, IdsOfTwoSegmentsGetARecordEach) {
  write_file(work.file("seg.msp"), same_peak_spectra(20, 65530));
  const auto r = run({"-KeepIDs:Y", "-L", work.file("RUN.LOG"), work.path() + "/out/", work.file("seg.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_clean(work.file("out/seg"));
  std::vector<std::pair<int, int>> segment_counts;
  for (const IndexKey& k : read_index(work.file("out/seg"), "PEAK"))
    if (k.key[0] == 41 && k.key[2] == 99) segment_counts.push_back({k.key[3], k.key[4] | k.key[5] << 8});
  std::sort(segment_counts.begin(), segment_counts.end());
  EXPECT_EQ(segment_counts, (std::vector<std::pair<int, int>>{{0, 6}, {1, 13}}));
  const std::string log = testing_support::read_file(work.file("RUN.LOG"));
  EXPECT_TRUE(contains(log, "WARNING in building peak index PEAK.INU/PEAK.DBU: Spectrum with ID=65536 = 64K x 1 "
                            "ignored."))
      << log;
}

// 400 spectra with one accurate peak each, all in one cell of the exact
// indexes: the first record stops below the 2,000-byte limit (399 items of 5
// bytes and its 3-byte head), the last item goes into a second record.
TEST_F(PeakIndexRun, ExactRecordsStopAtThe2000ByteLimit) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    char peak[64];
    std::snprintf(peak, sizeof peak, "100.%05d 999", 100 + 5 * i);
    text += "Name: Exact " + std::to_string(i) + "\nPrecursorMZ: 500.25\nNum Peaks: 1\n" + peak + "\n\n";
  }
  write_file(work.file("exact.msp"), text);
  const auto r = run({"-ExactMZ", work.file("RUN.LOG"), work.path() + "/out/", work.file("exact.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string folder = work.file("out/exact");
  expect_clean(folder);
  for (const char* stem : {"PEAK_EM0", "PEAK_EM1", "PEAK_EM2"}) {
    SCOPED_TRACE(stem);
    std::vector<int> lengths, counts;
    for (const IndexKey& k : read_index(folder, stem)) {
      lengths.push_back(k.record_length);
      counts.push_back((k.key[9] | k.key[10] << 8) & 0x7FFF);
    }
    EXPECT_EQ(lengths, (std::vector<int>{1998, 8}));
    EXPECT_EQ(counts, (std::vector<int>{399, 1}));
  }
}

class PeakIndexSweep : public PeakIndexRun, public ::testing::WithParamInterface<std::string> {
 protected:
  // Converts the fixture with `option` into the folder `into`; the library's folder.
  std::string convert(const std::string& option, const std::string& into) {
    const std::string& name = GetParam();
    const auto r = run({option, work.file(into + ".LOG"), work.path() + "/" + into + "/",
                        std::string(MORVADEL_TEST_DATA) + "/msp/" + name});
    EXPECT_EQ(r.status, 0) << r.err;
    return work.file(into + "/" + name.substr(0, name.rfind('.')));
  }
};

// Every MSP fixture with the exact-m/z text and the v.2 precursor index
// (-PP3) gives every exact and precursor index, each equal to its plain
// recomputation; the MS/MS fixture msdial_pos.msp fills the precursor index.
TEST_P(PeakIndexSweep, EveryIndex) {
  const LibraryContents c = check_library(convert("-PP3", "full"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  for (const char* index : {"PEAK.INU", "MAXMASS.INU", "LOSS.INU", "PEAK_AM0.INU", "PEAK_AM2.INU", "LOSS_AM0.INU"})
    EXPECT_TRUE(c.entries.count(index)) << index;
  if (GetParam() == "msdial_pos.msp") {
    ASSERT_TRUE(c.entries.count("PEAK_PM0.INU"));
    EXPECT_GT(c.entries.at("PEAK_PM0.INU"), 1);
  }
  EXPECT_FALSE(contains(testing_support::read_file(work.file("full.LOG")), "Internal error"));
}

// The reduced set (-MINSET) gets no peak index at all.
TEST_P(PeakIndexSweep, ReducedSet) {
  const std::string folder = convert("-MINSET", "min");
  const LibraryContents m = check_library(folder);
  EXPECT_TRUE(m.problems.empty()) << problems_text(m);
  EXPECT_TRUE(m.peak_indexes.empty());
  EXPECT_FALSE(exists(folder + "/PEAK.INU"));
}
INSTANTIATE_FOR_EVERY_MSP_FIXTURE(PeakIndexSweep);

// MS/MS spectra with decimals under -PP3: the exact-m/z peak and loss
// indexes and the merged precursor index all hold records.
TEST_F(PeakIndexRun, MsmsWithDecimalsFillsTheExactAndPrecursorIndexes) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "Name: Peptide " + std::to_string(i) + "\nPrecursorMZ: " + std::to_string(400 + i) +
            ".2174\nPrecursor_type: [M+H]+\nCharge: 1\nNum Peaks: 4\n101.0712 200\n" + std::to_string(150 + i) +
            ".0913 999\n250.1402 450\n" + std::to_string(380 + i) + ".2068 120\n\n";
  write_file(work.file("msms.msp"), text);
  const auto r = run({"-PP3", work.file("RUN.LOG"), work.path() + "/out/", work.file("msms.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  const LibraryContents c = check_library(work.file("out/msms"));
  EXPECT_TRUE(c.problems.empty()) << problems_text(c);
  for (const char* index : {"PEAK_EM0.INU", "PEAK_EM1.INU", "PEAK_EM2.INU", "LOSS_EM0.INU", "LOSS_EM1.INU"})
    EXPECT_GT(c.entries.count(index) ? c.entries.at(index) : 0, 0) << index;
  EXPECT_GT(c.entries.at("PEAK_PM0.INU"), 1);  // the type key and records
}

// Many peaks of one precursor within one m/z: the merged precursor records
// are shared out by whole precursor-defect classes, so their defect ranges
// do not overlap, and none passes 249 items.
TEST_F(PeakIndexRun, DensePrecursorRecordsSplitByDefectClass) {
  std::string text;
  for (int i = 0; i < 120; ++i)
    text += "Name: Peptide " + std::to_string(i) + "\nPrecursorMZ: " + std::to_string(400.0 + (i % 8) * 0.05) +
            "\nPrecursor_type: [M+H]+\nCharge: 1\nNum Peaks: 4\n150.0 999\n150.1 500\n150.2 400\n150.3 300\n\n";
  write_file(work.file("dense.msp"), text);
  const auto r = run({"-PP3", work.file("RUN.LOG"), work.path() + "/out/", work.file("dense.msp")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_clean(work.file("out/dense"));
  std::vector<std::pair<int, int>> ranges;
  int items = 0;
  for (const IndexKey& k : read_index(work.file("out/dense"), "PEAK_PM0")) {
    if (k.record_length == 0) continue;  // the type key
    const int n = (k.record_length - 2) / 8;
    EXPECT_LE(n, 249);
    items += n;
    ranges.push_back({k.key[3], k.key[2]});
  }
  EXPECT_EQ(items, 480);
  ASSERT_GE(ranges.size(), 2u);
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LT(ranges[i - 1].second, ranges[i].first);
}

namespace {

// n MS/MS spectra with accurate peaks, precursor and charge, spread over
// many cells of every letter.
std::string accurate_msms_spectra(int n) {
  std::string text;
  char line[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "Name: Peptide %d\nPrecursorMZ: %.4f\nPrecursor_type: [M+H]+\nCharge: 1\n", i,
                  300 + (i * 37) % 600 + 0.0137 * (i % 50));
    text += line;
    text += "Num Peaks: 12\n";
    for (int k = 0; k < 12; ++k) {
      std::snprintf(line, sizeof line, "%.4f %d\n", 50 + (i * 7 + k * 71) % 850 + 0.0211 * ((i + k) % 40),
                    1 + (i * 13 + k * 97) % 999);
      text += line;
    }
    text += "\n";
  }
  return text;
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = testing_support::read_file(entry.path().string());
  return files;
}

// The same file names with the same bytes.
void expect_same_files(const std::map<std::string, std::string>& want,
                       const std::map<std::string, std::string>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (const auto& [name, bytes] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_TRUE(got.at(name) == bytes) << name;
  }
}

}  // namespace

// Pass 2 cut into many small pieces, made side by side by the workers and
// written in order, gives the same files, byte for byte, as pieces that each
// hold a whole letter: no record or key lost, repeated or out of place at
// the joins, one type key per letter.
TEST_F(PeakIndexRun, SmallPiecesOfPass2GiveTheSameIndexFiles) {
  write_file(work.file("msms.msp"), accurate_msms_spectra(300));
  ASSERT_EQ(run({"-PP3", work.file("RUN.LOG"), work.path() + "/out/", work.file("msms.msp")}).status, 0);
  const std::string folder = work.file("out/msms");
  JobOptionWords words{};
  words.nFlags[0] = kW0ExactMzText | kW0PrecursorNonIntegerV2;
  ASSERT_EQ(userlib::build_final_indexes(folder.c_str(), words), 0);
  const auto whole = folder_files(folder);
  userlib::set_pass2_piece_entries(1);
  const int rc = userlib::build_final_indexes(folder.c_str(), words);
  userlib::set_pass2_piece_entries(userlib::kDefaultPass2PieceEntries);
  ASSERT_EQ(rc, 0);
  // The workers stay within a window of the piece being written: pieces made
  // far ahead would each hold their records until the writer came to them.
  EXPECT_LE(userlib::pass2_most_pieces_ahead(), 2u * userlib::index_build::pass2_workers());
  expect_same_files(whole, folder_files(folder));
  expect_clean(folder);
}

// A system that gives the final indexing fewer threads than it needs: the
// indexing stops before a pass starts, says so, builds no letter, and the
// run ends without a crash; with the threads, the same call builds them all.
TEST_F(PeakIndexRun, TooFewThreadsStopTheIndexingWithAMessage) {
  write_file(work.file("ei.msp"), same_peak_spectra(50, 1));
  ASSERT_EQ(run({"-L", work.file("RUN.LOG"), work.path() + "/out/", work.file("ei.msp")}).status, 0);
  const std::string folder = work.file("out/ei");
  const JobOptionWords words{};
  userlib::set_index_thread_limit_for_tests(2);
  testing_support::LogCapture log;
  const int rc = userlib::build_final_indexes(folder.c_str(), words);
  userlib::set_index_thread_limit_for_tests(SIZE_MAX);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(userlib::letters_not_built(), userlib::final_index_letters(words));
  EXPECT_NE(log.text().find("Could not start the threads of the final indexing"), std::string::npos) << log.text();
  EXPECT_EQ(userlib::build_final_indexes(folder.c_str(), words), 0);
  EXPECT_EQ(userlib::letters_not_built(), "");
}

// Sets pass 1's batches and decode workers for the length of a test.
struct Pass1Pipeline {
  Pass1Pipeline(size_t batch_records, size_t decode_workers) {
    userlib::set_pass1_pipeline(batch_records, decode_workers);
  }
  ~Pass1Pipeline() {
    userlib::set_pass1_pipeline(userlib::kDefaultPass1BatchRecords, userlib::kDefaultPass1DecodeWorkers);
  }
};

// Pass 1 with its records decoded on workers, in batches of one record up
// to the default, gives the same index files, byte for byte, as the reading
// thread decoding every record itself: each letter files the records in
// their order. An MS/MS library with every letter (accurate m/z texts
// parsed on the workers) and an EI library of two ID segments.
TEST_F(PeakIndexRun, DecodingOnWorkersGivesTheSameIndexFilesAsOneThread) {
  write_file(work.file("msms.msp"), accurate_msms_spectra(300));
  write_file(work.file("ei.msp"), same_peak_spectra(400, 65300));
  ASSERT_EQ(run({"-PP3", work.file("RUN.LOG"), work.path() + "/out/", work.file("msms.msp")}).status, 0);
  ASSERT_EQ(run({"-KeepIDs:Y", "-L", work.file("RUN.LOG"), work.path() + "/out/", work.file("ei.msp")}).status, 0);
  JobOptionWords msms_words{};
  msms_words.nFlags[0] = kW0ExactMzText | kW0PrecursorNonIntegerV2;
  const struct {
    const char* library;
    JobOptionWords words;
  } libraries[] = {{"out/msms", msms_words}, {"out/ei", JobOptionWords{}}};
  for (const auto& library : libraries) {
    SCOPED_TRACE(library.library);
    const std::string folder = work.file(library.library);
    std::map<std::string, std::string> one_thread;
    {
      Pass1Pipeline pipeline(userlib::kDefaultPass1BatchRecords, 0);
      ASSERT_EQ(userlib::build_final_indexes(folder.c_str(), library.words), 0);
      one_thread = folder_files(folder);
    }
    for (const auto& [batch, workers] : std::vector<std::pair<size_t, size_t>>{{1, 3}, {1, 1}, {7, 2}, {512, 3}}) {
      SCOPED_TRACE("batches of " + std::to_string(batch) + ", workers " + std::to_string(workers));
      Pass1Pipeline pipeline(batch, workers);
      ASSERT_EQ(userlib::build_final_indexes(folder.c_str(), library.words), 0);
      expect_same_files(one_thread, folder_files(folder));
    }
    expect_clean(folder);
  }
}

namespace {

// The record bodies of USER.DBU in file order: offset and length.
std::vector<std::pair<size_t, size_t>> record_bodies(const std::string& file) {
  std::vector<std::pair<size_t, size_t>> bodies;
  for (const size_t at : store_damage::record_positions(file))
    bodies.push_back({at + store_damage::kRecordHeader, store_damage::get32(file, at + 4)});
  return bodies;
}

// Offset in a record body of its stored peak count: after the header, the
// names, the structure block and the formula, each NUL-terminated.
size_t peak_count_offset(const std::string& file, size_t body) {
  size_t at = file.find('\0', body + userlib::kRecordHeaderSize) + 1;
  if (file[at] == '@') at = file.find('\0', at) + 1;
  return file.find('\0', at) + 1;
}

}  // namespace

// The log lines of pass 1 keep their order when the records are decoded on
// workers: the lines of damaged records and the warning of an ID left out
// in the order of the IDs, and the messages of a record that cannot be read
// after the lines of every record read before it, with nothing after.
TEST_F(PeakIndexRun, DecodingOnWorkersKeepsTheLogLinesInOrder) {
  write_file(work.file("ei.msp"), same_peak_spectra(300, 65400));
  ASSERT_EQ(run({"-KeepIDs:Y", "-L", work.file("RUN.LOG"), work.path() + "/out/", work.file("ei.msp")}).status, 0);
  const std::string folder = work.file("out/ei");
  const std::string dbu_path = folder + "/USER.DBU";
  std::string dbu = testing_support::read_file(dbu_path);
  const auto bodies = record_bodies(dbu);
  ASSERT_EQ(bodies.size(), 300u);
  const auto refit = [&](size_t record) {
    store_damage::fix_record_crcs(dbu, bodies[record].first - store_damage::kRecordHeader);
  };
  // ID 65420: names without their NUL.
  const auto [names_at, names_length] = bodies[20];
  for (size_t i = names_at + userlib::kRecordHeaderSize; i < names_at + names_length; ++i) dbu[i] = 'A';
  refit(20);
  // ID 65500: more peaks than a record holds; ID 65600: none.
  for (const auto& [record, count] : {std::pair<size_t, int>{100, 801}, {200, 0}}) {
    const size_t at = peak_count_offset(dbu, bodies[record].first);
    dbu[at] = static_cast<char>(count & 0xFF);
    dbu[at + 1] = static_cast<char>(count >> 8);
    refit(record);
  }
  // ID 65660: its checksum no longer matches.
  dbu[bodies[260].first + 2] ^= 0x55;
  write_file(dbu_path, dbu);

  IndexSink quiet;  // the errors are not echoed
  set_progress_sink(&quiet);
  const auto pass1_log = [&](size_t batch, size_t workers) {
    Pass1Pipeline pipeline(batch, workers);
    const std::string path = work.file("index" + std::to_string(batch) + "-" + std::to_string(workers) + ".LOG");
    int flag = 0;
    open_log_file(5, path.c_str(), &flag);
    EXPECT_EQ(userlib::build_final_indexes(folder.c_str(), JobOptionWords{}), userlib::kIndexPass1Failed);
    close_log_file();
    return testing_support::read_file(path);
  };
  const std::string one_thread = pass1_log(userlib::kDefaultPass1BatchRecords, 0);
  const char* const in_order[] = {
      "Error in spectrum record: Name has no zero termination",
      "Wrong number of peaks 801; this spectrum peaks not indexed",
      "WARNING in building peak index PEAK.INU/PEAK.DBU: Spectrum with ID=65536 = 64K x 1 ignored.",
      "For species 65600, numpeaks=0",
      "USER.DBU record cannot be read, species 65660, location",
      "Fatal Processing Error.",
  };
  size_t at = 0;
  for (const char* line : in_order) {
    const size_t found = one_thread.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << one_thread;
    at = found;
  }
  EXPECT_EQ(one_thread.find("numpeaks", at), std::string::npos) << one_thread;
  for (const auto& [batch, workers] : std::vector<std::pair<size_t, size_t>>{{1, 3}, {7, 2}, {512, 3}}) {
    SCOPED_TRACE("batches of " + std::to_string(batch) + ", workers " + std::to_string(workers));
    EXPECT_EQ(pass1_log(batch, workers), one_thread);
  }
  set_progress_sink(nullptr);
}

// The index phases report a label, then percentages within 0-100; a cancel
// stops the indexing with -88 and leaves no temporary file.
TEST_F(PeakIndexRun, ProgressStaysWithinItsRangeAndACancelLeavesNoTemporaryFile) {
  write_file(work.file("lib.msp"), same_peak_spectra(300));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("lib.msp")}).status, 0);
  const std::string folder = work.file("out/lib");
  JobOptionWords words{};
  IndexSink sink;
  set_progress_sink(&sink);
  EXPECT_EQ(userlib::build_final_indexes(folder.c_str(), words), 0);
  ASSERT_FALSE(sink.labels.empty());
  EXPECT_TRUE(contains(sink.labels.front(), "PEAK"));
  ASSERT_FALSE(sink.positions.empty());
  for (int p : sink.positions) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
  expect_clean(folder);

  IndexSink cancelling;
  cancelling.cancel_at = 2;
  set_progress_sink(&cancelling);
  EXPECT_EQ(userlib::build_final_indexes(folder.c_str(), words), userlib::kIndexCancelled);
  set_progress_sink(nullptr);
  EXPECT_FALSE(exists(folder + "/Peak_Tmp.idx"));
  // The library's own files are whole and can be read again.
  const LibraryContents c = check_library(folder);
  EXPECT_EQ(c.names.size(), 300u);
}

// Stops the final indexing at the first position reported after its
// `after_labels`-th phase label ("Building the ... indexes", then "Writing
// the ... index" per letter): by a cancel, or as a killed process ends
// (at once, nothing closed).
class StoppingSink : public ProgressSink {
 public:
  StoppingSink(int after_labels, bool kill) : after_labels_(after_labels), kill_(kill) {}
  int request(int code, const char*, int) override {
    if (code == kProgressLabel) ++labels_;
    if (code != kProgressPosition || labels_ < after_labels_) return 0;
    if (kill_) _exit(9);
    return 1;
  }
  void echo_error(const char*) override {}

 private:
  int labels_ = 0;
  int after_labels_;
  bool kill_;
};

// A final indexing stopped half-way, by a cancel in either pass or by a
// killed process, leaves a library whose records and keys open and convert
// (the indexing opened them read-only) and no index that holds a part of
// what it should: a cancel deletes the letter it was writing and the log
// names every index the library lacks; a killed run leaves that letter's
// files unclosed, which the checker calls incomplete. The checker names the
// missing indexes either way.
TEST_F(PeakIndexRun, AnIndexingStoppedHalfWayLeavesAReadableLibraryAndNamesWhatItLacks) {
  write_file(work.file("lib.msp"), same_peak_spectra(300));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("lib.msp")}).status, 0);
  const std::string folder = work.file("out/lib");
  const JobOptionWords words{};
  const struct {
    const char* what;
    int after_labels;
    bool kill;
  } cases[] = {
      {"cancelled in pass 1", 1, false},
      {"cancelled while the third letter is written", 4, false},
      {"killed while the second letter is written", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    userlib::delete_peak_index_files(folder.c_str());
    StoppingSink sink(c.after_labels, c.kill);
    if (c.kill) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        set_progress_sink(&sink);
        userlib::build_final_indexes(folder.c_str(), words);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    } else {
      set_progress_sink(&sink);
      EXPECT_EQ(userlib::build_final_indexes(folder.c_str(), words), userlib::kIndexCancelled);
      set_progress_sink(nullptr);
      // What was not built is gone, and only that.
      const std::string not_built = userlib::letters_not_built();
      ASSERT_FALSE(not_built.empty());
      for (const char letter : userlib::final_index_letters(words)) {
        const userlib::PeakIndexModeInfo* info = userlib::peak_index_mode(userlib::index_kind_of_letter(letter));
        EXPECT_EQ(exists(folder + "/" + info->index_name), not_built.find(letter) == std::string::npos) << letter;
      }
    }
    const LibraryContents check = check_library(folder);
    EXPECT_EQ(check.names.size(), 300u);
    const std::string problems = problems_text(check);
    EXPECT_TRUE(contains(problems, "lacks ")) << problems;
    EXPECT_FALSE(contains(problems, "missing from the index")) << problems;
    if (c.kill) {
      EXPECT_TRUE(contains(problems, ".INU is incomplete: it was not closed by the run that wrote it")) << problems;
    }
    // The library still converts, every spectrum.
    const std::string out = work.file(std::string("msp-") + (c.kill ? "killed" : "cancelled") +
                                      std::to_string(c.after_labels));
    const auto r = run({"-OUTMSP", out + ".LOG", out + "/", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::count_of(testing_support::read_file(out + "/lib.MSP"), "Name: "), 300);
  }
}

// The checker names what a full library lacks: the sorted-name files, one
// of the six peak and loss indexes, all of them; and name entries that
// cover only a part of the spectra (those of a smaller library put in).
TEST_F(PeakIndexRun, CheckerNamesWhatALibraryLacks) {
  write_file(work.file("lib.msp"), same_peak_spectra(50));
  write_file(work.file("few.msp"), same_peak_spectra(5));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("lib.msp")}).status, 0);
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("few.msp")}).status, 0);
  const std::string folder = work.file("out/lib"), copy = work.file("copy");
  const struct {
    const char* what;
    std::vector<std::string> removed;
    std::vector<std::string> from_few;
    std::vector<std::string> problems;
  } cases[] = {
      {"sorted names removed",
       {"ALNUMNAM.INU", "ALPHANAM.INU", "NAMESORT.DBU"},
       {},
       {"ALNUMNAM.INU is missing", "ALPHANAM.INU is missing", "NAMESORT.DBU is missing"}},
      {"sorted names of five spectra",
       {},
       {"ALNUMNAM.INU", "ALPHANAM.INU", "NAMESORT.DBU"},
       {"NAMESORT.DBU: no name entry for 45 of 50 spectra"}},
      {"one index removed", {"PEAK_AM2.INU", "PEAK_AM2.DBU"}, {}, {"lacks the peak and loss indexes PEAK_AM2 "}},
      {"half an index pair", {"LOSS.DBU"}, {}, {"LOSS.DBU is missing beside LOSS.INU"}},
      {"the formula index removed", {"FORM.INU"}, {}, {"FORM.INU is missing"}},
      {"every index removed",
       {"PEAK.INU", "PEAK.DBU", "MAXMASS.INU", "MAXMASS.DBU", "LOSS.INU", "LOSS.DBU", "PEAK_AM0.INU", "PEAK_AM0.DBU",
        "PEAK_AM2.INU", "PEAK_AM2.DBU", "LOSS_AM0.INU", "LOSS_AM0.DBU"},
       {},
       {"lacks every peak and loss index"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(copy);
    std::filesystem::copy(folder, copy);
    for (const std::string& f : c.removed) ASSERT_TRUE(std::filesystem::remove(copy + "/" + f)) << f;
    for (const std::string& f : c.from_few)
      std::filesystem::copy_file(work.file("out/few/" + f), copy + "/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
    const std::string problems = problems_text(check_library(copy));
    for (const std::string& p : c.problems) EXPECT_TRUE(contains(problems, p)) << p << "\n" << problems;
  }
}

// morvadel-libcheck: 0 for a whole library, 1 when an index does not match
// its records, 2 when there is no library.
TEST_F(PeakIndexRun, CheckerProgramExitStatus) {
  write_file(work.file("lib.msp"), same_peak_spectra(50));
  ASSERT_EQ(run({work.file("RUN.LOG"), work.path() + "/out/", work.file("lib.msp")}).status, 0);
  const std::string folder = work.file("out/lib");
  auto libcheck = [](const std::string& arg, std::string* out) {
    const std::string command = std::string(MORVADEL_LIBCHECK_BIN) + " '" + arg + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    char buffer[512];
    out->clear();
    while (p && std::fgets(buffer, sizeof buffer, p)) *out += buffer;
    const int status = p ? pclose(p) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(libcheck(folder, &out), 0) << out;
  EXPECT_TRUE(contains(out, "50 spectra, 6 peak and loss indexes checked, 0 problems")) << out;
  EXPECT_EQ(libcheck(work.file("nothing"), &out), 2) << out;
  // The rank index in place of the peak index: valid store files, wrong content.
  for (const char* ext : {".INU", ".DBU"})
    std::filesystem::copy_file(folder + "/PEAK_AM0" + ext, folder + "/PEAK" + ext,
                               std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(libcheck(folder, &out), 1) << out;
  EXPECT_TRUE(contains(out, "PEAK.INU: ")) << out;
  // An index of other keys under an index's name (USER.INU of 2-byte IDs
  // as MW.INU, whose keys are 6 bytes): reported, and the check goes on.
  std::filesystem::copy_file(folder + "/USER.INU", folder + "/MW.INU",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(libcheck(folder, &out), 1) << out;
  EXPECT_TRUE(contains(out, "MW.INU has keys of 2 bytes, expected 6; it is not read")) << out;
  EXPECT_TRUE(contains(out, "50 spectra, 6 peak and loss indexes checked")) << out;
}
