// The run's peak work arrays: allocated by the conversion driver for one
// input (2000 entries each), filled by the per-spectrum step and the HP/Agilent reader; the loop hands
// the m/z and abundances to the text and library writers as arguments.
#pragma once

#include <cstdint>

extern int32_t* g_pnPeakMz;
extern int32_t* g_pnPeakAbund;
extern int16_t* g_pnPeakAux16;
extern uint8_t* g_pbPeakTag;
// 2000 while a conversion runs, 0 outside: set by the driver, read by nothing (kept as the run's limit).
extern int g_nMaxPeakCount;

// Allocates the four arrays zeroed (m/z, abundance, 16-bit values, tags);
// false (and nothing left allocated) when memory runs out.
bool alloc_peak_work_arrays();
void free_peak_work_arrays();
