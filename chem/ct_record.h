// The drawing form in which the library stores and compares structures: up
// to 254 points in a small integer grid, line segments between consecutive
// point pairs with a bond type and a stereo mark, and text labels at the
// points of the atoms that need one (plain carbon atoms stay unlabelled
// vertices). The structure checksum covers the record up to its transform
// (kCtChecksumBytes); the fields mirror that stored layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chem {

inline constexpr int kCtMaxPoints = 254;
inline constexpr int kCtMaxSegments = 127;
inline constexpr int kCtMaxLabels = 254;
inline constexpr int kCtLabelSize = 6;

// Segment types.
inline constexpr uint8_t kSegSingle = 0;
inline constexpr uint8_t kSegDouble = 1;
inline constexpr uint8_t kSegTriple = 2;
inline constexpr uint8_t kSegAromatic = 3;

// Kind flags.
inline constexpr uint8_t kCtGlycan = 0x80;
inline constexpr uint8_t kCtGlycanInSkp = 0x40;

// Status flags.
inline constexpr uint16_t kCtTooBig = 0x2;  // structure too big for the drawing form

struct CtRecord {
  int16_t anPointX[kCtMaxPoints];  // grid units; y grows downwards
  int16_t anPointY[kCtMaxPoints];
  int16_t nSegPoints;              // two per segment: points 2k, 2k+1 end segment k
  int16_t nPoints;                 // lone points (atoms without bonds) follow
  uint8_t abSegType[kCtMaxSegments];   // kSegSingle..kSegAromatic (molfile type - 1)
  int8_t acSegStereo[kCtMaxSegments];  // molfile stereo, negated when the segment runs
                                       // from the higher-numbered atom to the lower
  int16_t anFreeX[kCtMaxPoints];   // free marks (packed-record decoder only)
  int16_t anFreeY[kCtMaxPoints];
  int16_t nFreeMarks;
  int16_t anLabelX[kCtMaxLabels];  // grid position of each label
  int16_t anLabelY[kCtMaxLabels];
  int16_t nLabels;
  uint16_t uScaleCode;             // half the average segment length; glycan: KCF lines
  uint8_t bResidueSlots;           // glycan: 6-character label slots per residue
  uint8_t bKindFlags;              // kCtGlycan, kCtGlycanInSkp
  uint8_t abLabelPoint[kCtMaxLabels];          // point index of each label (residue)
  char aszLabel[kCtMaxLabels][kCtLabelSize];   // label texts; glycan: residue names
  uint16_t uStatusFlags;           // kCtTooBig
  // Molfile coordinates to grid: grid = offset + scale * coordinate.
  double dXOffset, dXScale, dYOffset, dYScale;
  double dAvgBondLength;
  char szFormula[64];
  int32_t nComponents;
  int32_t nReserved;
  int32_t nTotalCharge;
};

// Bytes covered by the structure checksum: everything before the transform.
inline constexpr size_t kCtChecksumBytes = 5094;
static_assert(offsetof(CtRecord, uStatusFlags) + sizeof(uint16_t) == kCtChecksumBytes);
static_assert(offsetof(CtRecord, dXOffset) == 5096);

}  // namespace chem
