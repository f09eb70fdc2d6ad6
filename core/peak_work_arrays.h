// The run's peak work arrays: allocated by the conversion driver for one
// input (2000 entries each) and shared by the per-spectrum step, the text
// writers and the library writer.
#pragma once

#include <cstdint>

extern int32_t* g_pnPeakMz;
extern int32_t* g_pnPeakAbund;
extern int16_t* g_pnPeakAux16;
extern uint8_t* g_pbPeakTag;
// 2000 while a conversion runs, 0 outside.
extern int g_nMaxPeakCount;

// Allocates the four arrays zeroed (m/z, abundance, 16-bit values, tags);
// false (and nothing left allocated) when memory runs out.
bool alloc_peak_work_arrays();
void free_peak_work_arrays();
