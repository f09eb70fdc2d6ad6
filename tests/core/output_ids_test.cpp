/*
 * Checks the mapping between output counts and ids, which skips ids whose low 16 bits are zero,
 * and the growth of the id map.
 */
#include "core/output_ids.h"

#include <gtest/gtest.h>

TEST(OutputIds, SkipMultiplesOf65536) {
  struct Case {
    int32_t n, id;
  } cases[] = {{1, 1}, {65535, 65535}, {65536, 65537}, {131070, 131071}, {131071, 131073},
               {kMaxOutputCount, kMaxOutputId}};
  for (const Case& c : cases) {
    EXPECT_EQ(id_from_count(c.n), c.id) << c.n;
    EXPECT_EQ(count_from_id(c.id), c.n) << c.id;
  }
  // Samples the range in steps of 997, checking that the mapping reverses.
  for (int32_t n = 1; n <= kMaxOutputCount; n += 997) {
    const int32_t id = id_from_count(n);
    ASSERT_NE(id & 0xFFFF, 0) << n;
    ASSERT_EQ(count_from_id(id), n);
  }
}

TEST(OutputIds, SeedSkipsAMultipleOf65536) {
  SpectrumIds ids{};
  seed_spectrum_ids(ids, 65536);
  // 65536 is no valid id, so the seed moves on to 65537, whose count is 65536.
  EXPECT_EQ(ids.nCount, static_cast<uint32_t>(count_from_id(65537)));
  SpectrumIds none{};
  seed_spectrum_ids(none, 0);
  EXPECT_EQ(none.nCount, 0u);
}

TEST(IdMap, GrowsAndKeepsEntries) {
  IdMap map;
  for (int32_t i = 1; i <= 250000; ++i) ASSERT_EQ(add_id_map_entry(map, i * 2, i, i + 7), 0);
  EXPECT_EQ(map.nCount, 250000);
  // Capacity runs ahead of the count, and entries survive each growth.
  EXPECT_EQ(map.nCapacity, 300000);
  EXPECT_EQ(map.pEntries[199999].nInputNo, 200000);
  EXPECT_EQ(map.pEntries[199999].nRegistryNo, 400000);
  EXPECT_EQ(map.pEntries[199999].nOutputId, 200007);
  free_id_map(map);
  EXPECT_EQ(map.pEntries, nullptr);
}
