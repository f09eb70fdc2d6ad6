// The two records every spectrum passes through: readers fill an
// InputSpectrum, the conversion step copies it into an OutputSpectrum that
// the library, text and edit-log writers consume. Both are plain records
// without constructors; every pointer in them owns its heap block, which only
// the reset operations release. A record is never copied bytewise while it
// owns blocks, except through copy_spectrum_record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/mass_keys.h"
#include "core/pep_data.h"
#include "core/spec_extra.h"

inline constexpr int kMaxPeaks = 2000;
inline constexpr int kNamesSize = 65536;
inline constexpr int kCommentSize = 2048;
// The link-key field: a record's key value and the run's key item names
// (253 characters and the NUL); also the stored key of the auxiliary index.
inline constexpr int kKeyFieldSize = 254;
// Largest accurate-peak text a reader builds.
inline constexpr int kMaxAccuratePeakText = 140000;

struct AuxKeyDef;  // link-key definition of the auxiliary SDFile

// Boiling point, melting point and retention indexes.
struct RiBpMpBlock {
  double dBP;   // -300.0 = unset
  double dMP;   // -300.0 = unset
  double dRI;   // 0.0 = unset
  double dRI2;  // second retention index, kept and copied only
};

inline bool bp_mp_is_set(double v) { return v - -300.0 >= 0.001 || -300.0 - v >= 0.001; }
inline bool ri_is_set(double v) { return v >= 0.00001 || v <= -0.00001; }

// An owned side text: NUL-terminated texts one after another, closed by one
// more NUL. nSize counts all bytes including that final NUL.
struct TextBlob {
  char* pData;
  int32_t nSize;
  int32_t nCount;
};

// An owned heap blob: nLength bytes of texts (one per kept peak, each ended by
// a NUL) and one more NUL. Allocate with accurate_peak_text_alloc, free with
// free().
struct AccuratePeakText {
  int32_t nLength;
  char achText[];
};

struct InputSpectrum {
  uint32_t ident;            // ID in the source (0 = none)
  uint32_t casno;            // CAS number without hyphens (0 = none)
  uint32_t specno;           // registry number of the spectrum (0 = none)
  uint32_t mw;               // nominal molecular weight (0 = none)
  uint32_t other_db;         // other-database flags, passed through
  uint32_t uStoredHeader;    // bytes 10-13 of a stored user-library record header
  char szNames[kNamesSize];  // compound name, then " $$ " and each synonym
  char formula[128];
  uint32_t nPeaks;           // at most kMaxPeaks
  uint32_t nDeclaredPeaks;   // "NUM PEAKS" of an SDFile record (0 = none)
  int32_t anMz[kMaxPeaks];
  int32_t anAbund[kMaxPeaks];
  uint32_t other_dbs;        // second set of other-database flags
  int32_t nStructNo;         // structure number of a stored record's link block
  uint8_t bLinkState;        // 0x21 structure number above 0, 0x22 none (library reader)
  int32_t nSynonyms;         // names after the first
  int32_t nNameItems;        // untagged compound-name items stored (SDFile reader)
  int32_t nNames;            // names in szNames (compound name plus synonyms)
  struct {
    struct {
      char contributor[kCommentSize];
      char comment[kCommentSize];
    } n1;
  } v;
  char owner[256];
  const void* pTagDesc;      // current tagged-synonym descriptor of the reader
  RiBpMpBlock ri;
  uint8_t abPrecState[8];    // precursor/RI state; [2] peptide flags, [3] charge byte
  int16_t nPrefPrecSlot;     // preferred precursor slot + 1 (0 none)
  char szMsOrSdfKeyValue[kKeyFieldSize];
  AccuratePeakText* pAccPeaks;  // owned, may be null
  int32_t nPrecMz100;        // preferred precursor m/z x 100, rounded
  MassKey uPrecMzKey;        // the same m/z as a MassKey
  MassKey f32MolWeight;      // exact mass as a MassKey (0 = none)
  uint8_t nMwDecimals;       // digits after the point in the MW text
  int32_t nMwDigits;         // those digits as an integer
  SpecExtra specExtra;
  uint8_t bInstrument;       // 32 = no instrument type known
  TextBlob ridata;           // RIDATA text (owned)
  TextBlob statusLines;      // the status lines ("OLDSTATUS"; owned)
  int32_t COMPOUND_ID;
  char COMPOUND_HASH[42];
};

struct OutputSpectrum {
  uint32_t nCas;
  uint32_t nMw;
  char szNames[kNamesSize];
  char szFormula[128];
  char szComment[kCommentSize];
  char szInChIKey[28];
  uint32_t nRegNo;
  const AuxKeyDef* pAuxKeyDef;
  RiBpMpBlock ri;
  uint8_t abPrecState[8];
  int16_t nPrefPrecSlot;
  int32_t nPrecMz100;
  MassKey uPrecMzKey;
  MassKey uExactMassKey;
  SpecExtra specExtra;
  PepData pepData;
  uint8_t bInstrument;       // 32 = none known
  uint8_t nMwDecimals;
  int32_t nMwDigits;
  uint8_t bPrepFlag;         // set by the per-spectrum step
  // The formula derived from the spectrum's structure, set where the
  // structure is written out. Its first byte is also its status: 0 or 1
  // nothing derived, 2 not derivable, 3 or a letter the derived formula.
  char szStructFormula[64];
  int32_t nStructComponents;  // components of the structure, -1 without
  uint8_t bStructGlycan;      // the structure is a glycan
  TextBlob ridata;
  TextBlob statusLines;
  int32_t COMPOUND_ID;
  char COMPOUND_HASH[42];
  uint32_t nId;
  AccuratePeakText* pAccPeaks;  // owned copy
  int32_t nAccTexts;         // number of texts in pAccPeaks
  int32_t nAccLastNul;       // offset of the last text's terminating NUL
  uint32_t nPeaks;
  uint32_t* puMz;            // owned, nPeaks + 1 slots
  uint32_t* puAbund;         // owned, nPeaks + 1 slots
};

// A heap AccuratePeakText of length bytes (zeroed), or null.
AccuratePeakText* accurate_peak_text_alloc(int32_t length);

void reset_ri_bp_mp(RiBpMpBlock* block);
void init_input_spec_extra(InputSpectrum* in);
// The resets release the owned blocks, zero the record and set the unset
// markers. The names text is cleared up to its terminator only (it is a
// text; see zero_record_but_names_tail): a record read after a reset holds
// the same texts and values as a freshly zeroed one.
void reset_input_spectrum(InputSpectrum* in);
void reset_input_spectrum_keep_tag(InputSpectrum* in);
void reset_output_spectrum(OutputSpectrum* out);
// Marks the record as having no structure formula (status 1).
void clear_structure_formula(OutputSpectrum* out);

// One spectrum record owned on the heap (the records are too large for the
// stack): zero-filled and reset when made, reset again (its owned blocks
// released) when destroyed. Moves hand the record over; copies are refused.
template <typename Record, void (*Reset)(Record*)>
class SpectrumRecordHolder {
 public:
  SpectrumRecordHolder() : record_(new Record()) { Reset(record_.get()); }
  ~SpectrumRecordHolder() {
    if (record_) Reset(record_.get());
  }
  SpectrumRecordHolder(SpectrumRecordHolder&&) noexcept = default;
  SpectrumRecordHolder& operator=(SpectrumRecordHolder&& other) noexcept {
    if (this != &other) {
      if (record_) Reset(record_.get());
      record_ = std::move(other.record_);
    }
    return *this;
  }

  Record* get() const { return record_.get(); }
  Record* operator->() const { return record_.get(); }
  Record& operator*() const { return *record_; }
  // Releases the owned blocks and clears the record for the next spectrum.
  void reset() { Reset(record_.get()); }

 private:
  std::unique_ptr<Record> record_;
};

using InputSpectrumHolder = SpectrumRecordHolder<InputSpectrum, reset_input_spectrum>;
using OutputSpectrumHolder = SpectrumRecordHolder<OutputSpectrum, reset_output_spectrum>;

// Copies an input record into an output record; the status-line and RIDATA
// blobs are duplicated (duplicate set) or moved. Returns 0.
int copy_spectrum_record(OutputSpectrum* out, InputSpectrum* in, const AccuratePeakText* acc, int bWithStatus,
                         uint32_t nEvalLibId, const char* pszLibFolder, int bWithRidata, int bDuplicate);
void set_output_peaks(OutputSpectrum* out, const AccuratePeakText* acc, uint32_t nPeaks, const int32_t* mz,
                      const int32_t* abund);
// Peaks, ID, names cut to the main name and nKeepSynonyms synonyms (all when
// negative) and the comment from a bounded source.
void fill_output_peaks_and_names(OutputSpectrum* out, uint32_t nPeaks, const int32_t* mz, const int32_t* abund,
                                 const AccuratePeakText* acc, uint32_t nId, int32_t nKeepSynonyms,
                                 const char* pCommentBase, int32_t nCommentLength, const char* pCommentStart);
// Appends EvalLib=<folder name> EvalLibID=<id>; 0 when appended, 1 when not.
int add_evallib_to_comment(uint32_t nId, char* comment, const char* pszLibFolder);
// Replaces each tab of the "$:32" synonym by " | "; the count, or -1.
int expand_tabs_in_tag32_synonym(char* names);
void extract_ri_bp_mp(char* text, RiBpMpBlock* block);
void merge_ri_bp_mp(RiBpMpBlock* target, RiBpMpBlock* source);
