// The cells of the index build: entries filed in record order come back per
// cell newest first, whole (the bytes a letter does not keep put back), with
// the pass-1 counts of every (segment, cell), however small the reader's sort
// space; and the streams that carry pass 2 to the writing thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "userlib/peak_index_internal.h"

using namespace userlib;

namespace {

struct Filed {
  uint32_t cell;
  IndexEntry entry;
};

// Files `entries` in order, ends the filing and reads every cell back with
// the given sort space; checks each cell against the reverse filing order,
// the fresh entries (those of the partition's last, unfilled chunk) and, for
// layout A, the per-segment counts.
void expect_read_back(int mode, const std::vector<Filed>& entries, size_t sort_bytes, const char* what) {
  SCOPED_TRACE(what);
  const PeakIndexModeInfo* info = peak_index_mode(mode);
  testing_support::TempDir dir;
  IndexCells cells(mode, true);
  ASSERT_TRUE(cells.open(dir.file("Peak_Tmp.idx")));
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> by_cell;
  std::map<uint32_t, std::vector<size_t>> order_in_partition;  // each entry's place among its partition's
  std::map<uint32_t, size_t> partition_count;
  std::map<std::pair<int, uint32_t>, int> counts;
  for (const Filed& f : entries) {
    std::vector<uint8_t> packed(16, 0);
    pack_index_entry(info->layout, f.entry, packed.data());
    packed.resize(static_cast<size_t>(index_entry_size(info->layout)));
    ASSERT_TRUE(cells.file(f.cell, f.entry.segment, packed.data()));
    by_cell[f.cell].push_back(packed);
    const uint32_t partition = f.cell / cells.partition_cells();
    order_in_partition[f.cell].push_back(partition_count[partition]++);
    ++counts[{f.entry.segment, f.cell}];
  }
  ASSERT_TRUE(cells.end_filing());
  // A file gone bad cannot be told from here; the entries all come back.
  CellReader reader(cells, sort_bytes);
  const uint32_t per_chunk = cells.entries_per_chunk();
  for (uint32_t cell = 0; cell < index_cell_count(info->layout); ++cell) {
    std::vector<std::vector<uint8_t>> got;
    std::vector<bool> from_file;
    ASSERT_EQ(reader.for_each(cell,
                              [&](const uint8_t* e, bool file) {
                                got.emplace_back(e, e + index_entry_size(info->layout));
                                from_file.push_back(file);
                              }),
              0);
    const auto it = by_cell.find(cell);
    if (it == by_cell.end()) {
      EXPECT_TRUE(got.empty()) << "cell " << cell;
      continue;
    }
    std::vector<std::vector<uint8_t>> want(it->second.rbegin(), it->second.rend());
    EXPECT_EQ(got, want) << "cell " << cell;
    const size_t in_partition = partition_count[cell / cells.partition_cells()];
    const size_t spilled = in_partition / per_chunk * per_chunk;
    const std::vector<size_t>& places = order_in_partition[cell];
    for (size_t k = 0; k < from_file.size() && k < places.size(); ++k)
      EXPECT_EQ(from_file[k], places[places.size() - 1 - k] < spilled) << "cell " << cell << " entry " << k;
    if (info->layout != CellLayout::a) continue;
    for (const auto& [key, n] : counts) {
      if (key.second == cell) {
        EXPECT_EQ(reader.filed_count(key.first, cell), static_cast<uint16_t>(n)) << "cell " << cell;
      }
    }
  }
}

IndexEntry plain_entry(uint32_t id) {
  IndexEntry e;
  e.id_low = static_cast<uint16_t>(id & 0xFFFF);
  e.segment = static_cast<uint8_t>(id >> 16);
  return e;
}

}  // namespace

// Peak entries (only ID and segment kept): one cell far past a chunk, cells
// of one partition side by side, a second segment, and sort spaces that hold
// the whole partition, a few cells or less than one cell.
TEST(PeakIndexCells, EntriesComeBackPerCellNewestFirst) {
  std::vector<Filed> entries;
  uint32_t id = 1;
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i, ++id) {
    if ((id & 0xFFFF) == 0) ++id;
    const uint32_t cell = i % 3 == 0 ? 4199 : static_cast<uint32_t>(4100 + random() % 200);
    entries.push_back({cell, plain_entry(i > 4000 ? id + 0x10000 : id)});
  }
  entries.push_back({199999, plain_entry(3)});  // the last cell of the layout
  for (const size_t sort_bytes : {size_t{4} << 20, size_t{600}, size_t{1}})
    expect_read_back(kIndexPeak, entries, sort_bytes, ("sort space " + std::to_string(sort_bytes)).c_str());
}

// The count of each (segment, cell) is what the cell received while the
// segment was current: a cell filed in the first and third segments but not
// the second, a cell first filed in the last segment, a cell with more than
// 65,536 entries in one segment (counted modulo 65,536), a segment without
// entries at all.
TEST(PeakIndexCells, SegmentCountsAreEachSegmentsOwn) {
  std::vector<Filed> entries;
  const auto add = [&](uint32_t cell, uint32_t segment, int n) {
    for (int i = 0; i < n; ++i)
      entries.push_back({cell, plain_entry(segment << 16 | static_cast<uint32_t>(1 + i % 60000))});
  };
  add(5000, 0, 3);
  add(5001, 0, 65536 + 7);
  add(5000, 1, 0);
  add(6000, 1, 2);
  add(5001, 1, 1);
  add(5000, 3, 4);
  add(7000, 3, 5);
  add(5001, 3, 65536);
  expect_read_back(kIndexPeak, entries, size_t{4} << 20, "three segments");
}

// A reader's sort space grows as its loads need, doubling, but never past
// the sort space it was given unless a single cell needs more: with loads
// that grow from partition to partition (each within the sort space) the
// doubling alone would take it past, and each worker of a large library
// would hold twice its share.
TEST(PeakIndexCells, SortSpaceStaysWithinItsBound) {
  int first = 0, end = 0;
  varying_entry_bytes(kIndexPeak, &first, &end);
  const size_t kept = static_cast<size_t>(end - first);
  struct Case {
    size_t sort_entries;
    std::vector<uint32_t> per_partition;  // entries of one cell in each partition, in order
  } cases[] = {
      {200, {150, 190}},       // the second load needs more room, within the sort space
      {200, {10, 60, 130, 199}},  // several doublings
      {200, {150, 500, 190}},  // one cell beyond the sort space: room for it alone
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    IndexCells cells(kIndexPeak, true);
    ASSERT_TRUE(cells.open(dir.file("Peak_Tmp.idx")));
    uint8_t packed[16] = {};
    uint32_t largest = 0;
    for (size_t p = 0; p < c.per_partition.size(); ++p) {
      for (uint32_t i = 0; i < c.per_partition[p]; ++i) {
        pack_index_entry(CellLayout::a, plain_entry(1 + i), packed);
        ASSERT_TRUE(cells.file(static_cast<uint32_t>(p) * cells.partition_cells(), 0, packed));
      }
      largest = std::max(largest, c.per_partition[p]);
    }
    ASSERT_TRUE(cells.end_filing());
    const size_t sort_bytes = c.sort_entries * kept;
    CellReader reader(cells, sort_bytes);
    for (size_t p = 0; p < c.per_partition.size(); ++p) {
      uint32_t seen = 0;
      ASSERT_EQ(reader.for_each(static_cast<uint32_t>(p) * cells.partition_cells(), [&](const uint8_t*, bool) { ++seen; }),
                0);
      EXPECT_EQ(seen, c.per_partition[p]);
    }
    EXPECT_LE(reader.sort_capacity(), std::max(sort_bytes, largest * kept)) << c.per_partition.size() << " loads";
  }
}

// Letters that keep other bytes: the ranked losses keep the tag, the merged
// precursor records and the exact losses keep everything.
TEST(PeakIndexCells, EveryLayoutKeepsWhatItsLetterSets) {
  struct Case {
    int mode;
    uint32_t cells_from, cells_span;
  } cases[] = {{kIndexRankedLoss, 16, 400}, {kIndexRankMsmsV2, 6400, 64}, {kIndexRankAccuLoss, 0x3900, 200}};
  for (const Case& c : cases) {
    std::vector<Filed> entries;
    for (uint32_t i = 1; i <= 3000; ++i) {
      IndexEntry e = plain_entry(i);
      e.tag = static_cast<uint8_t>(1 + i % 16);
      if (c.mode != kIndexRankedLoss) {
        e.word = static_cast<uint16_t>(i * 7);
        e.precursor_defect = static_cast<uint8_t>(i);
        e.peak_defect = static_cast<uint8_t>(i * 3);
        e.key = 0x39000000u + i * 977;
        e.value = static_cast<uint8_t>(i % 200);
        e.extra = static_cast<uint16_t>(i * 13);
      }
      entries.push_back({c.cells_from + (i * 37) % c.cells_span, e});
    }
    expect_read_back(c.mode, entries, 256, peak_index_mode(c.mode)->name);
  }
}

// Ranges of pass 2 cover the cells once, end at partition bounds that are
// multiples of the step and hold about the entries asked for.
TEST(PeakIndexCells, RangesOfPass2) {
  testing_support::TempDir dir;
  IndexCells cells(kIndexRankMsmsV2, false);
  ASSERT_TRUE(cells.open(dir.file("Peak_Tmp.idx")));
  uint8_t packed[8] = {};
  for (uint32_t cell = 0; cell < 200000; cell += 7) ASSERT_TRUE(cells.file(cell, 0, packed));
  ASSERT_TRUE(cells.end_filing());
  const auto ranges = cells.cut_ranges(0, 200000, 16, 2000);
  ASSERT_GT(ranges.size(), 10u);
  EXPECT_EQ(ranges.front().first, 0u);
  EXPECT_EQ(ranges.back().second, 200000u);
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LT(ranges[i].first, ranges[i].second);
    if (i + 1 < ranges.size()) {
      EXPECT_EQ(ranges[i].second, ranges[i + 1].first);
      EXPECT_EQ(ranges[i].second % cells.partition_cells(), 0u);
      EXPECT_EQ(ranges[i].second % 16, 0u);
    }
  }
  EXPECT_EQ(cells.entry_total(), (200000u + 6) / 7);
}

// A stream hands over every item in order, through a capacity far below what
// passes; a writer that stops releases a maker waiting on a full stream.
TEST(PeakIndexStreams, ItemsArriveInOrderAndAStopReleasesTheMaker) {
  StreamBuffers buffers;
  LetterStream stream(buffers, 4096);
  std::thread maker([&] {
    for (int i = 0; i < 5000; ++i) {
      std::vector<uint8_t> record(1 + i % 300, static_cast<uint8_t>(i));
      uint8_t key[12] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      RecordNote note;
      note.value = i;
      ASSERT_TRUE(stream.put_record(record.data(), static_cast<int>(record.size()), key, sizeof key, note));
      if (i % 1000 == 999) {
        ASSERT_TRUE(stream.put_progress(i + 1, 5000));
        ASSERT_TRUE(stream.put_text(LetterStream::Kind::log, ("line " + std::to_string(i) + "\n").c_str()));
      }
    }
    stream.finish(7);
  });
  int records = 0, progress = 0, lines = 0;
  LetterStream::Item item{};
  while (stream.next(&item)) {
    if (item.kind == LetterStream::Kind::record) {
      ASSERT_EQ(item.note.value, records);
      ASSERT_EQ(item.length, 1 + records % 300);
      ASSERT_EQ(item.bytes[item.length - 1], static_cast<uint8_t>(records));
      ASSERT_EQ(item.key[0] | item.key[1] << 8, records);
      ++records;
    } else if (item.kind == LetterStream::Kind::progress) {
      EXPECT_EQ(item.done, records);
      ++progress;
    } else if (item.kind == LetterStream::Kind::log) {
      EXPECT_EQ(std::string(item.text), "line " + std::to_string(records - 1) + "\n");
      ++lines;
    }
  }
  maker.join();
  EXPECT_EQ(item.code, 7);
  EXPECT_EQ(records, 5000);
  EXPECT_EQ(progress, 5);
  EXPECT_EQ(lines, 5);

  LetterStream stopped(buffers, 1024);
  bool refused = false;
  std::thread waiting([&] {
    uint8_t record[512] = {};
    for (int i = 0; i < 1000 && !refused; ++i)
      refused = !stopped.put_record(record, sizeof record, record, 8, RecordNote{});
    stopped.finish(0);
  });
  while (!stopped.next(&item) || item.kind != LetterStream::Kind::record) {
  }
  stopped.stop();
  waiting.join();
  EXPECT_TRUE(refused);
}
