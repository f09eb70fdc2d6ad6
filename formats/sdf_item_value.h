// Reading the value of one SDFile data item into the InputSpectrum: names
// and synonyms (tagged ones included), formula, MW, masses, registry numbers,
// comment, peak count, peaks, BP/MP/RI, RIDATA and status lists, compound
// items and the link key. The peptide-name steps belong to a higher layer
// and are called through the hooks of formats/hooks.h; a null hook skips its
// step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chem/formula.h"
#include "core/line_source.h"
#include "core/spectrum_records.h"
#include "formats/hooks.h"


// ---- switches and per-record state ------------------------------------------
struct SdfItemSwitches {
  bool bSynonyms = false;    // untagged synonyms are stored
  bool bExtended = false;    // instrument types, stage numbers, comment items, "CONTRIBUTOR="
  bool bCompound = false;    // COMPOUND_ID, COMPOUND_HASH
  bool bZeroPeaks = false;   // a declared peak count of 0 is accepted
  FormulaNormalizer pfnNormalizeFormula = normalize_formula_noiso;
  int nFormulaOrder = 0;
  const void* pPeakOptions = nullptr;  // a PeakListOptions (formats/peak_list.h); null: defaults
  const char* pszSdfFormula = "";  // "SdfFormula=" option
  const char* pszSdfMw = "";       // "SdfMw=" option
};

// Reader states of one item (SdfRecordState::nState); after a peak item the
// peak reader's own state.
enum SdfItemState : int {
  kItemStateValueLines = 2,  // value lines go on
  kItemStateEnded = 3,       // ended by an empty line (or the end of the input)
  kItemStateRecordEnd = 5,   // a "$$$$" line ended the item and its record
  kItemStateNoValue = 6,     // the item had no value line
};

// Reset for every record by the reading caller.
struct SdfRecordState {
  int nState = 0;               // an SdfItemState
  uint8_t abTagsSeen[40] = {};  // tag codes stored, in storing order
  int nTagsSeen = 0;
  uint32_t nItemBits = 0;       // item bits collected over the record
  bool bPeptideSequenceStored = false;
  int nMzDecimalPlaces = 0;     // MAX M/Z DECIMAL PLACES + 1 (0 = not given)
  bool bStructFileNamed = false;
  double dMaxIntensity = 0.0;
  std::vector<std::string>* pRiData = nullptr;  // RIDATA list (null: not kept)
  std::vector<std::string>* pStatus = nullptr;  // status list (null: not kept)
};

inline constexpr int kSdfValueLine = 2098;  // a value line of up to 2,097 characters

// Item bits: what one item set in the record (read_sdf_tag_value returns
// them and collects them in nItemBits).
enum SdfItemBit : int {
  kItemBitName = 0x1,
  kItemBitSynonym = 0x2,        // a further name stored
  kItemBitFormula = 0x4,
  kItemBitMw = 0x8,
  kItemBitExactMass = 0x10,
  kItemBitPrecursorMz = 0x20,
  kItemBitCharge = 0x40,
  kItemBitCas = 0x80,
  kItemBitRegistryNo = 0x100,
  kItemBitId = 0x400,
  kItemBitComment = 0x800,
  kItemBitNumPeaks = 0x2000,
  kItemBitPeaks = 0x4000,
  kItemBitBoilingPoint = 0x10000,
  kItemBitMeltingPoint = 0x20000,
  kItemBitRiUser = 0x40000,
  kItemBitCompoundId = 0x400000,
};

// Reads the value of the item whose header was just classified (item code,
// RIDATA digits for kFieldRiData). Returns the item bits taken (0 = nothing).
int read_sdf_tag_value(InputSpectrum* in, int32_t item, LineSource* src, double mz_multiplier, double mz_addend,
                       RiBpMpBlock* ri, SdfRecordState* st, const char* ri_digits, const SdfItemSwitches& sw);

// Inserts value as a " $$ "-separated segment at segment index pos (at the
// end when pos is past the last). Refuses (returns -1, logs at level 2) when
// the names text would not fit its 65,536 bytes; else 0.
int insert_name_segment(char* names, int pos, const char* value);
