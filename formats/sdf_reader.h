// The SDFile reader: one record (a molfile, data items with an optional
// mass spectrum, the end line "$$$$") into an InputSpectrum, and the merges
// that join a record with the data of an auxiliary SDFile record.
//
// The molfile is read through g_pfnReadMolfileStruct (formats/hooks.h); the
// data items by classify_sdf_item_header and read_sdf_tag_value
// (formats/field_tags.h, formats/sdf_item_value.h); a "<MASS SPECTRUM>" item
// by the text spectrum dispatcher (formats/text_spectra.h).
//
// A damaged record costs that record only: a molfile that cannot be read, a
// line that is too long, or text where an item header or "$$$$" belongs
// makes the reader skip to the start of the next record (after the next
// "$$$$", or to a molfile header that begins without one) and return the
// record's error code; the next call reads the next record.
#pragma once

#include <cstdint>

#include "chem/ct_record.h"
#include "core/line_source.h"
#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "formats/read_results.h"
#include "formats/sdf_item_value.h"
#include "formats/text_spectra.h"

struct AuxKeyDef;

// What read_sdf_record reads besides the molfile.
enum SdfItemMode : int {
  kSdfMolfileOnly = 0,  // the molfile only
  kSdfItems = 1,        // molfile and data items
  kSdfAuxVariant = 2,   // the same; the items are matched by the input-side link key (auxiliary key mode)
};

// Results of the data part after the molfile (read_sdf_record adds
// kSdfDataCodeBase to those that are errors).
inline constexpr int kSdfDataEnded = 0;       // ended at "$$$$"
inline constexpr int kSdfDataLongLine = 1;    // a line longer than 4,096 characters
inline constexpr int kSdfDataUnexpected = 3;  // text where an item header or "$$$$" belongs
inline constexpr int kSdfDataNoEnd = 4;       // the input ended first (accepted)
inline constexpr int kSdfDataBinary = 5;      // a long line beginning with NUL after empty lines only
inline constexpr int kSdfDataCodeBase = 92;

struct SdfReadOptions {
  int nItemMode = kSdfItems;
  // Take-all mode: a record without peaks takes the items' record whole.
  bool bTakeAll = false;
  // Every line of the record is kept in the recording list (the SDFile copy,
  // the auxiliary key mode); otherwise the lines of the items that are taken
  // are left out of it.
  bool bRecordAll = false;
  // The run's link keys (null: none).
  const AuxKeyDef* pKeyDef = nullptr;
  SdfItemSwitches items;  // switches of the data items
  TextReadOptions text;   // "<MASS SPECTRUM>" items, and the m/z multiplier and addend of every peak list
  double dBondLength = 0;
  int nMessageLevel = 4;  // of the molfile reader
  bool bKeepRiData = true;   // RIDATA_nn items are kept
  bool bKeepStatus = true;   // OLDSTATUS items are kept
  bool bCommentSpecials = false;  // name=value specials of the comment become tagged synonyms
  bool bIgnoreExtraData = false;  // "|RI:", "|BP:", "|MP:" stay in the comment
  JobOptionWords words{};         // for the molfile's line rewriting
};

// What one record gave besides the InputSpectrum.
struct SdfRecordInfo {
  chem::CtRecord* pCt = nullptr;  // in: receives the structure (may be null: header only)
  char szComment[81] = "";        // the molfile's header line 3
  char szName[81] = "";           // the molfile's header line 1
  bool bTooBig = false;           // the structure is too big for the drawing form
  bool bMassSpectrum = false;     // a "<MASS SPECTRUM>" item gave peaks
  bool bBadMs = false;            // a "<MASS SPECTRUM>" item without peaks
  bool bNameItem = false;         // the items held a NAME
  int64_t llRecordPos = 0;        // file offset where the record began
  const char* pszWhy = "";        // what failed, for the caller's message
};

// Reads one record at `position` (file offset + 1; 0: where the source
// stands) into `record` (which the caller has reset; the items are joined
// into it). A source that records its lines keeps the record's lines
// (see SdfReadOptions::bRecordAll). `text_state` is the text form of the
// run's "<MASS SPECTRUM>" items (0 until the first is read). Returns 0;
// kEndOfInput when nothing was read; otherwise the record's error (the
// molfile reader's code, or kSdfDataCodeBase + a data-part code), the
// source then standing at the start of the next record.
int read_sdf_record(LineSource* src, int64_t position, InputSpectrum* record, int* text_state,
                    const SdfReadOptions& opt, SdfRecordInfo* info);

// Fills record R from auxiliary record A: numbers that R lacks, names that
// it lacks (as synonyms), the formula, the peaks when R has none (or one
// peak of m/z 0), and the texts that R lacks; differences are logged at
// level 11.
void merge_aux_record(InputSpectrum* r, InputSpectrum* a);
// The same without names and peaks.
void merge_aux_fields(InputSpectrum* r, InputSpectrum* a);
// Appends each " $$ " segment of aux_names that `names` does not hold
// (letter case ignored) as a synonym; logs each at `level` (negative: no
// message). Returns how many were added.
int add_aux_synonyms(char* names, const char* aux_names, int level);
