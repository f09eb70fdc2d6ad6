// Output IDs: running numbers that skip every multiple of 65,536, the
// per-spectrum ID counters and the map from input to output IDs.
#pragma once

#include <cstdint>

inline constexpr int32_t kMaxOutputId = 1048575;         // 0xFFFFF
inline constexpr int32_t kMaxOutputCount = 1048560;      // 16 x 65,535
// A library without the large format keeps 16-bit IDs: its highest ID, and
// the most MS1 spectra an MS/MS library of that format takes.
inline constexpr uint32_t kMaxSmallLibraryId = 65535;

// n = 1, 2, ... -> IDs that skip the multiples of 65,536, and back.
int32_t id_from_count(int32_t n);
int32_t count_from_id(int32_t id);

// The loop's ID counters, passed to the per-spectrum step.
struct SpectrumIds {
  uint32_t nRecord;    // running number of the input record, from 1
  uint32_t nCount;     // output IDs handed out
  uint32_t nInputId;   // the record's own ID, else 0
  uint32_t nOutputId;  // output ID of the last spectrum
  uint32_t nCas;       // CAS number of the record
};

// Seeds the counters from the job's next output ID: an ID whose low 16 bits
// are 0 is raised by 1 first.
void seed_spectrum_ids(SpectrumIds& ids, int32_t next_output_id);

struct IdMapEntry {
  int32_t nInputNo;      // the record's own ID, else its running number
  int32_t nRegistryNo;   // registry number of the output spectrum
  int32_t nOutputId;
  int32_t nReserved;
};
static_assert(sizeof(IdMapEntry) == 16, "ID map entries are 16 bytes");

// The run's ID map: grows by 100,000 entries at a time.
struct IdMap {
  IdMapEntry* pEntries = nullptr;
  int32_t nCapacity = 0;
  int32_t nCount = 0;
};
// Appends one entry; 0, or 1 when the map cannot grow (the entry is lost).
int add_id_map_entry(IdMap& map, int32_t registry_no, int32_t input_no, int32_t output_id);
void free_id_map(IdMap& map);
