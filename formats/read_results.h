// What a spectrum reader returns besides a number of peaks: 0 is no record
// of its form or a skipped spectrum, another negative value an error that
// stops the input. The text, SDFile and JCAMP-DX readers, the per-spectrum
// step and the translation loop share these two.
#pragma once

// The input has no further record.
inline constexpr int kEndOfInput = -9999;
// A record was read but rejected (it has no peaks); the input goes on.
inline constexpr int kRecordRejected = 0x0FFFFFFF;
