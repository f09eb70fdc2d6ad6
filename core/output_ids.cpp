#include "core/output_ids.h"

#include <cstdlib>
#include <cstring>
#include <new>

int32_t id_from_count(int32_t n) { return n + (n - 1) / 65535; }

// The exact inverse of id_from_count: each block of 65,536 IDs holds 65,535
// counts. (The form id - (id - 1) / 65535 is one short at the last ID of
// every block from the second on, e.g. 131,071 and 1,048,575.)
int32_t count_from_id(int32_t id) { return id - id / 65536; }

void seed_spectrum_ids(SpectrumIds& ids, int32_t next_output_id) {
  if (next_output_id <= 0) return;
  if ((next_output_id & 0xFFFF) == 0) ++next_output_id;
  ids.nCount = static_cast<uint32_t>(count_from_id(next_output_id));
}

int add_id_map_entry(IdMap& map, int32_t registry_no, int32_t input_no, int32_t output_id) {
  if (map.nCount >= map.nCapacity) {
    const int64_t grown = static_cast<int64_t>(map.nCapacity) + 100000;
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(IdMapEntry))) return 1;
    auto* bigger = static_cast<IdMapEntry*>(std::calloc(static_cast<size_t>(grown), sizeof(IdMapEntry)));
    if (!bigger) return 1;
    if (map.nCount > 0) std::memcpy(bigger, map.pEntries, static_cast<size_t>(map.nCount) * sizeof(IdMapEntry));
    std::free(map.pEntries);
    map.pEntries = bigger;
    map.nCapacity = static_cast<int32_t>(grown);
  }
  IdMapEntry& e = map.pEntries[map.nCount++];
  e.nInputNo = input_no;
  e.nRegistryNo = registry_no;
  e.nOutputId = output_id;
  e.nReserved = 0;
  return 0;
}

void free_id_map(IdMap& map) {
  std::free(map.pEntries);
  map = IdMap();
}
