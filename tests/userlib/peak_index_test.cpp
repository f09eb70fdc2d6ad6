// Which letters the final indexing builds and which peaks of a record each
// index mode takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "userlib/peak_index.h"

using namespace userlib;

namespace {

JobOptionWords words(uint32_t w0, uint32_t w1 = 0) {
  JobOptionWords w{};
  w.nFlags[0] = w0;
  w.nFlags[1] = w1;
  return w;
}

// A record of integer peaks with an optional precursor and charge.
struct Rec {
  std::vector<uint32_t> mz, ab;
  int mw = 0;
  int32_t precursor_code = 0;
  bool has_charge = false;
  int charge = 0;
  uint32_t id = 7;
  std::string text;
  IndexRecordSource source() const {
    IndexRecordSource s;
    s.id = id;
    s.mw = mw;
    s.peak_count = static_cast<int>(mz.size());
    s.mz = mz.data();
    s.abund = ab.data();
    s.precursor_code = precursor_code;
    s.has_charge = has_charge;
    s.charge = charge;
    if (!text.empty()) {
      s.mz_text = text.data();
      s.mz_text_length = static_cast<int>(text.size());
    }
    return s;
  }
};

std::vector<IndexEntry> select(int mode, const Rec& r) {
  std::vector<IndexEntry> out;
  select_index_entries(mode, r.source(), &out);
  return out;
}

}  // namespace

TEST(PeakIndexLetters, LettersMapToModesAndUnknownLettersToNone) {
  const std::string letters = "NMLR2PQU4HADJWV";
  for (size_t i = 0; i < letters.size(); ++i) {
    const int mode = index_kind_of_letter(letters[i]);
    ASSERT_NE(peak_index_mode(mode), nullptr) << letters[i];
    EXPECT_EQ(peak_index_mode(mode)->letter, letters[i]);
  }
  EXPECT_EQ(index_kind_of_letter('n'), kIndexPeak);
  EXPECT_EQ(index_kind_of_letter('w'), kIndexScaledRankAccuMz);
  EXPECT_EQ(index_kind_of_letter('X'), 0);
  EXPECT_EQ(index_kind_of_letter('3'), 0);
  EXPECT_EQ(peak_index_mode(0), nullptr);
}

TEST(PeakIndexLetters, FinalIndexingOrderFollowsTheSettings) {
  struct Case {
    uint32_t w0, w1;
    const char* letters;
    bool mz_text;
  } cases[] = {
      {0, 0, "NMLR2V", false},
      {kW0PrecursorIndex, 0, "NMLR2VP", false},
      {kW0ExactMzText | kW0PrecursorIndex | kW0PrecursorNonInteger | kW0PrecursorNonIntegerV2, 0, "NMLR2VHADJWU",
       true},
      {kW0ExactMzText | kW0PrecursorNonIntegerV3 | kW0PrecursorNonInteger, 0, "NMLR2VHADJW4", true},
      // An archive library gets neither the exact-m/z letters nor a non-integer precursor index.
      {kW0ExactMzText | kW0PrecursorIndex | kW0PrecursorNonIntegerV3, kW1ArchiveLib, "NMLR2VP", false},
      // The precursor index of non-integer m/z reads the accurate peaks even
      // without the exact-m/z letters.
      {kW0PrecursorNonInteger, 0, "NMLR2VQ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(final_index_letters(words(c.w0, c.w1)), c.letters);
    EXPECT_EQ(final_indexing_reads_mz_text(words(c.w0, c.w1)), c.mz_text) << c.letters;
  }
}

TEST(PeakIndexLetters, KeyLengthsFollowIdSizeAndMode) {
  EXPECT_EQ(peak_index_key_length(kIndexPeak, false), 9);
  EXPECT_EQ(peak_index_key_length(kIndexPeak, true), 10);
  EXPECT_EQ(peak_index_key_length(kIndexRankMsms, false), 13);
  EXPECT_EQ(peak_index_key_length(kIndexRankMsmsV1, true), 14);
  EXPECT_EQ(peak_index_key_length(kIndexRankMsmsV2, false), 14);
  EXPECT_EQ(peak_index_key_length(kIndexAccurateMz, false), 15);
  EXPECT_EQ(peak_index_key_length(kIndexRankAccuLoss, true), 17);
  EXPECT_EQ(peak_index_key_length(kIndexRankedLoss, false), 9);
}

// An abundance decoded from a pair code can pass 999; it is taken as 999, so
// its class stays inside the 100 classes of its m/z.
TEST(PeakIndexSelection, AbundancesAbove999AreClampedToTheLastClass) {
  Rec r;
  r.mz = {41, 43};
  r.ab = {1279, 500};
  const std::vector<IndexEntry> e = select(kIndexPeak, r);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].cell, 41u * 100 + 99);
  EXPECT_EQ(e[1].cell, 43u * 100 + 49);
  EXPECT_EQ(e[0].id_low, 7);
  EXPECT_EQ(e[0].segment, 0);
}

TEST(PeakIndexSelection, LimitsOfTheModes) {
  // Losses: 64 is the last one indexed.
  Rec loss;
  loss.mw = 200;
  loss.mz = {135, 136, 150, 199, 200};
  loss.ab = {999, 999, 4, 999, 999};
  std::vector<uint32_t> loss_values;
  for (const IndexEntry& e : select(kIndexLoss, loss)) loss_values.push_back(e.cell / 100);
  EXPECT_EQ(loss_values, (std::vector<uint32_t>{64, 1, 0}));

  // Ranked losses skip the peak at the MW and rank the rest.
  Rec ranked = loss;
  const std::vector<IndexEntry> rl = select(kIndexRankedLoss, ranked);
  ASSERT_EQ(rl.size(), 3u);  // 135, 136 and 199; not 200 (the MW) nor 150 (below 5)
  for (const IndexEntry& e : rl) EXPECT_NE(e.cell / 16, 1u) << "loss 0 filed";
  EXPECT_EQ(rl[0].tag, 16);
  EXPECT_EQ(rl[0].cell % 16, 15u);

  // Ranks: 16 at most, the strongest first, ties by the higher m/z.
  Rec many;
  for (uint32_t i = 1; i <= 20; ++i) {
    many.mz.push_back(50 + i);
    many.ab.push_back(i == 20 ? 500 : 100);
  }
  const std::vector<IndexEntry> ranks = select(kIndexRank, many);
  ASSERT_EQ(ranks.size(), 16u);
  EXPECT_EQ(ranks[0].cell, 70u * 100 + 16);
  EXPECT_EQ(ranks[1].cell, 69u * 100 + 15);
}

TEST(PeakIndexSelection, PrecursorAndChargeConditions) {
  Rec plain;
  plain.mz = {100, 150};
  plain.ab = {999, 500};
  for (int mode : {kIndexRankMsms, kIndexRankMsmsV1, kIndexRankMsmsV2, kIndexRankMsmsV3, kIndexAccurateLoss})
    EXPECT_TRUE(select(mode, plain).empty()) << "mode " << mode << " without a precursor";
  Rec msms = plain;
  msms.precursor_code = 20012;  // 200.12
  const std::vector<IndexEntry> p = select(kIndexRankMsms, msms);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].word, 2001);  // tenths, rounded
  msms.has_charge = true;
  msms.charge = 2;
  EXPECT_TRUE(select(kIndexAccurateLoss, msms).empty()) << "charge 2";
  msms.charge = 1;
  EXPECT_EQ(select(kIndexAccurateLoss, msms).size(), 2u);
  msms.charge = -1;
  for (const IndexEntry& e : select(kIndexAccurateLoss, msms)) EXPECT_TRUE(e.value & 0x80);
}

// The accurate peak lines replace the integer peaks in the accurate modes.
TEST(PeakIndexSelection, AccuratePeaksGiveExactKeys) {
  Rec r;
  r.mz = {100, 150};
  r.ab = {999, 500};
  r.precursor_code = 30000;
  r.text = std::string("100.0504 999") + '\0' + "150.1234 500\tp" + '\0' + '\0';
  const std::vector<IndexEntry> e = select(kIndexAccurateMz, r);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].key, mass_to_key(100.0504));
  EXPECT_EQ(e[0].cell, e[0].key >> 16);
  EXPECT_EQ(e[0].value, 100);  // the strongest peak rescaled to 99,900
  EXPECT_EQ(e[1].key, mass_to_key(150.1234));
  EXPECT_EQ(parse_accurate_peaks(r.text.data(), static_cast<int>(r.text.size()))[1].annotation, "p");
  // The integer modes keep the integer peaks.
  EXPECT_EQ(select(kIndexPeak, r)[0].cell, 100u * 100 + 99);
}

// The accurate-mass modes rank abundances as their keys hold them: two
// abundances closer than a key step tie and the larger loss ranks first; a
// real difference still ranks the stronger peak first.
TEST(PeakIndexSelection, NearEqualAccurateAbundancesTieOnTheirKeys) {
  struct Case {
    const char* second_abundance;
    bool larger_loss_first;
  } cases[] = {{"50.00000005", true}, {"50.001", false}};
  for (const Case& c : cases) {
    Rec r;
    r.mz = {100, 200};
    r.ab = {999, 999};
    r.precursor_code = 50000;
    r.has_charge = true;
    r.charge = 1;
    r.text = std::string("100.0 50") + '\0' + "200.0 " + c.second_abundance + '\0' + '\0';
    const std::vector<IndexEntry> e = select(kIndexRankAccuLoss, r);
    ASSERT_EQ(e.size(), 2u) << c.second_abundance;
    EXPECT_EQ(e[0].value, 16);
    EXPECT_EQ(e[0].key > e[1].key, c.larger_loss_first) << c.second_abundance;
  }
}

// The records one precursor's class lists are cut into: every item once, in
// merge order within a record, at most 249 per record; a dense stretch is
// shared out by whole class lists.
TEST(PeakIndexMergedRecords, RecordsOfOnePrecursor) {
  using Lists = std::vector<std::vector<uint32_t>>;
  const auto spread = [](int count, uint32_t step) {
    std::vector<uint32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<uint32_t>(i) * step);
    return v;
  };
  struct Case {
    const char* what;
    Lists lists;
    std::vector<size_t> sizes;
    bool whole_lists;
  } cases[] = {
      {"a run ends past 0x4000", {{0, 0x4000, 0x4001}}, {2, 1}, false},
      {"a wide run is cut at 249", {spread(300, 10)}, {249, 51}, false},
      {"dense but too few to share out", {spread(150, 0), spread(150, 0)}, {249, 51}, false},
      {"dense: grouped by lists", Lists(16, spread(40, 1)), {240, 200, 200}, true},
      {"dense, uneven lists", {spread(200, 1), spread(30, 1), spread(30, 1), spread(200, 1), spread(30, 1)},
       {230, 230, 30}, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<MergedItemRef>> records = cut_merged_records(c.lists);
    std::vector<size_t> sizes;
    std::vector<std::vector<int>> seen(c.lists.size());
    for (size_t l = 0; l < c.lists.size(); ++l) seen[l].assign(c.lists[l].size(), 0);
    std::vector<int> record_of_list(c.lists.size(), -1);
    for (size_t r = 0; r < records.size(); ++r) {
      sizes.push_back(records[r].size());
      EXPECT_LE(records[r].size(), 249u) << c.what;
      uint32_t previous = 0;
      for (const MergedItemRef& it : records[r]) {
        const uint32_t v = c.lists[static_cast<size_t>(it.list)][static_cast<size_t>(it.index)];
        EXPECT_GE(v, previous) << c.what;
        previous = v;
        ++seen[static_cast<size_t>(it.list)][static_cast<size_t>(it.index)];
        int& owner = record_of_list[static_cast<size_t>(it.list)];
        if (c.whole_lists) {
          EXPECT_TRUE(owner < 0 || owner == static_cast<int>(r)) << c.what << ": list shared";
        }
        owner = static_cast<int>(r);
      }
    }
    EXPECT_EQ(sizes, c.sizes) << c.what;
    for (const std::vector<int>& list : seen)
      for (int n : list) EXPECT_EQ(n, 1) << c.what;
  }
}

TEST(PeakIndexSelection, IdsOfAMultipleOf65536AreNotIndexed) {
  Rec r;
  r.mz = {41};
  r.ab = {999};
  r.id = 0x20000;
  EXPECT_TRUE(select(kIndexPeak, r).empty());
  r.id = 0x20001;
  const std::vector<IndexEntry> e = select(kIndexPeak, r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].segment, 2);
  EXPECT_EQ(e[0].id_low, 1);
}

TEST(PeakIndexSelection, EntriesPackAndUnpack) {
  IndexEntry e;
  e.word = 0x1234;
  e.id_low = 0xBEEF;
  e.segment = 3;
  e.tag = 9;
  e.precursor_defect = 0x81;
  e.peak_defect = 0x7F;
  uint8_t b[10];
  ASSERT_EQ(pack_index_entry(CellLayout::a, e, b), 8);
  const IndexEntry a = unpack_index_entry(CellLayout::a, b);
  EXPECT_EQ(a.word, e.word);
  EXPECT_EQ(a.id_low, e.id_low);
  EXPECT_EQ(a.peak_defect, e.peak_defect);
  e.key = 0x40123456;
  e.value = 0x85;
  e.extra = 0x0102;
  ASSERT_EQ(pack_index_entry(CellLayout::d, e, b), 10);
  const IndexEntry d = unpack_index_entry(CellLayout::d, b);
  EXPECT_EQ(d.key, e.key);
  EXPECT_EQ(d.cell, 0x4012u);
  EXPECT_EQ(d.value, 0x85);
  EXPECT_EQ(d.extra, 0x0102);
}

// The rank letters against the plain definition: every peak sorted by
// intensity (abundance, or abundance x m/z x m/z), ties by the higher m/z,
// the first 16 taken; on spectra with many equal abundances, with
// abundances on either side of the steps of 32 that the abundance ranks count
// peaks by, and with peaks past the letters' m/z limits.
TEST(PeakIndexSelection, RanksAreTheSixteenStrongestByIntensityThenMz) {
  std::mt19937 random(11);
  const uint32_t near_steps[] = {0, 5, 31, 32, 33, 63, 64, 95, 96, 990, 991, 992, 999};
  for (int round = 0; round < 300; ++round) {
    Rec r;
    r.mw = 1500 + static_cast<int>(random() % 3000);
    uint32_t mz = 1 + random() % 20;
    const int n = 1 + static_cast<int>(random() % (round % 3 == 2 ? 300 : 120));
    for (int i = 0; i < n; ++i, mz += 1 + random() % (round % 3 == 2 ? 15 : 60)) {
      r.mz.push_back(mz);
      // Rounds of three: mostly ties, any abundance, abundances near the steps.
      r.ab.push_back(round % 3 == 0   ? 1 + random() % 6
                     : round % 3 == 1 ? random() % 1000
                                      : near_steps[random() % std::size(near_steps)]);
    }
    struct Expect {
      int mode;
      uint32_t limit;
      bool scaled, losses;
    } modes[] = {{kIndexRank, 2000, false, false}, {kIndexScaledRank, 2000, true, false},
                 {kIndexRankedLoss, 4000, false, true}};
    for (const Expect& x : modes) {
      std::vector<std::pair<uint64_t, uint32_t>> peaks;  // (intensity, m/z)
      for (size_t i = 0; i < r.mz.size(); ++i) {
        const uint32_t m = r.mz[i];
        if (m >= x.limit) continue;
        if (x.losses && (static_cast<int>(m) >= r.mw || r.ab[i] < 5)) continue;
        peaks.push_back({x.scaled ? uint64_t{r.ab[i]} * m * m : r.ab[i], m});
      }
      std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a > b; });
      peaks.resize(std::min<size_t>(peaks.size(), 16));
      std::vector<uint32_t> want, got;
      for (size_t k = 0; k < peaks.size(); ++k)
        want.push_back(x.losses ? (r.mw - peaks[k].second + 1) * 16 + (15 - k) : peaks[k].second * 100 + (16 - k));
      for (const IndexEntry& e : select(x.mode, r)) got.push_back(e.cell);
      ASSERT_EQ(got, want) << "round " << round << ", mode " << x.mode;
    }
  }
}

// Accurate peak texts are read as strtod reads them, in the common decimal
// form and in every other.
TEST(PeakIndexSelection, AccuratePeakNumbersReadAsStrtodReadsThem) {
  const char* numbers[] = {"100.0504",     "0.1",        "1.",         "-0.0",       "+3.25",      "  12.5",
                           "\t7",          "1e5",        "2.5E-3",     "0x1Ap2",     ".5",         "-.25",
                           "12.5.3",       "9007199254740993", "123456789012345678901", "0.30000000000000004441",
                           "1.00000000000000000000001", "4000.00000000000000000000", "nan", "inf", "1e400",
                           "99999999999999999999.5"};
  for (const char* mz : numbers) {
    for (const char* ab : {"999", "0.004", "12.345678901234567890"}) {
      std::string text = std::string(mz) + " " + ab;
      text += '\0';
      text += '\0';
      const std::vector<AccuratePeak> peaks = parse_accurate_peaks(text.data(), static_cast<int>(text.size()));
      char* end = nullptr;
      const double want_mz = std::strtod(text.data(), &end);
      if (end == text.data()) {
        EXPECT_TRUE(peaks.empty()) << mz;
        continue;
      }
      const double want_ab = std::strtod(end, nullptr);
      ASSERT_EQ(peaks.size(), 1u) << mz << " " << ab;
      EXPECT_EQ(std::memcmp(&peaks[0].mz, &want_mz, sizeof want_mz), 0) << mz;
      EXPECT_EQ(std::memcmp(&peaks[0].abundance, &want_ab, sizeof want_ab), 0) << mz << " " << ab;
    }
  }
}
