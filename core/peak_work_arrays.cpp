/*
 * Owns a run's four peak arrays as one unit: after allocation either all four exist, zeroed, or
 * none does. A repeated call frees the earlier set first, so it does not leak, but pointers copied
 * from the globals before it become invalid.
 */
#include "core/peak_work_arrays.h"

#include <cstdlib>

#include "core/spectrum_records.h"

int32_t* g_pnPeakMz = nullptr;
int32_t* g_pnPeakAbund = nullptr;
int16_t* g_pnPeakAux16 = nullptr;
uint8_t* g_pbPeakTag = nullptr;
int g_nMaxPeakCount = 0;

bool alloc_peak_work_arrays() {
  free_peak_work_arrays();
  g_pnPeakMz = static_cast<int32_t*>(std::calloc(kMaxPeaks, sizeof(int32_t)));
  // Each allocation is tried only when the one before it succeeded, so testing the last pointer
  // covers all four.
  g_pnPeakAbund = g_pnPeakMz ? static_cast<int32_t*>(std::calloc(kMaxPeaks, sizeof(int32_t))) : nullptr;
  g_pnPeakAux16 = g_pnPeakAbund ? static_cast<int16_t*>(std::calloc(kMaxPeaks, sizeof(int16_t))) : nullptr;
  g_pbPeakTag = g_pnPeakAux16 ? static_cast<uint8_t*>(std::calloc(kMaxPeaks, sizeof(uint8_t))) : nullptr;
  if (!g_pbPeakTag) {
    free_peak_work_arrays();
    return false;
  }
  return true;
}

void free_peak_work_arrays() {
  std::free(g_pnPeakMz);
  std::free(g_pnPeakAbund);
  std::free(g_pnPeakAux16);
  std::free(g_pbPeakTag);
  g_pnPeakMz = g_pnPeakAbund = nullptr;
  g_pnPeakAux16 = nullptr;
  g_pbPeakTag = nullptr;
}
