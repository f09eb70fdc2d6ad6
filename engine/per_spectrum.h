// The per-spectrum step of every input except HP/Agilent folders: reads one
// spectrum, tests the subset, gives it its output ID and prepares the output
// record that the text and library writers take.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/spectrum_records.h"
#include "engine/program_folders.h"
#include "formats/read_results.h"

struct AuxKeyDef;
struct SdfReadOptions;
struct SubsetSpec;
struct TextFile;
struct TextReadOptions;
namespace userlib {
struct InputLibrary;
}

// The reader kind of SpectrumReadContext: the input type (kInputText,
// kInputSdf or kInputUserLibrary) in the low byte and, for a user library,
// the input library's file number (non-zero) in the next byte.
inline constexpr int reader_kind(InputType type, int library_file = 0) { return type | (library_file << 8); }
inline constexpr int reader_input_type(int kind) { return kind & 0xFF; }
inline constexpr int reader_library_file(int kind) { return (kind >> 8) & 0xFF; }

// Everything one call needs, owned by the translation loop.
struct SpectrumReadContext {
  TextFile* pInput = nullptr;  // input stream (text and SDFile inputs)
  const userlib::InputLibrary* pInputLibrary = nullptr;  // user-library input
  int32_t nRecordPosition = 0;  // the user-library record to read
  int32_t nUnreadable = 0;  // records the reader could not read (damaged), counted for the whole input
  // User-library input: the output ID of the USER.INU key being read (0 when
  // the library is read in precursor order), and the spectra lost to damage
  // (each reported), counted for the whole input.
  uint32_t nLibraryKeyId = 0;
  int32_t nDamageLosses = 0;
  int nKind = reader_kind(kInputText);
  SubsetSpec* pSubset = nullptr;
  SpectrumIds* pIds = nullptr;
  int64_t llPositionOut = -1;  // where the record began
  OutputSpectrum* pOut = nullptr;
  OutputSpectrum* pOut2 = nullptr;       // for the edit-log comparison, or null
  AccuratePeakText** ppAnnotated = nullptr;  // the loop's annotated-peak holder
  int nTextTypeState = 0;      // text form detected on the first record
  const char* pszInputMolDir = nullptr;  // MOL folder of the input, or null
  TextFile* pSdfOut = nullptr;           // SDFile text output, or null
  const char* pszOutputMolDir = nullptr;  // MOL folder of the output, or null
  int bMspLinkedByRn = 0;
  int nTextType = -1;                    // text output type (kTextOutputMsp...), -1 without text output
  TextFile* pStructFile = nullptr;       // the library's USRSTRUC.DB, or null
  TextFile* pStructPtrFile = nullptr;    // the library's USRSTPTR.DBU, or null
  double dBondLength = 0;                // requested average bond length of structures
  int32_t nStructPosOut = 0;             // the spectrum's structure position in USRSTRUC.DB
  JobOptionWords words{};
  double dMzMultiplier = 1.0;  // the factor itself
  double dMzAddend = 0.0;
  int nPeakDecimals = -1;
  int nPrecursorDecimals = -1;
  AuxKeyDef* pAuxKeyDef = nullptr;      // the run's link keys and auxiliary SDFile, or null
  const char* pszSdfFormula = "";        // "SdfFormula=": the item holding the formula
  const char* pszSdfMw = "";             // "SdfMw=": the item holding the MW
  // Out: the structure outputs wrote the whole SDFile record (an SDFile
  // copy); the loop counts it and writes no text record for it.
  bool bRecordWritten = false;
};

// The reader options of a run's text spectra and of its SDFile records.
TextReadOptions text_read_options(const SpectrumReadContext& ctx);
SdfReadOptions sdf_read_options(const SpectrumReadContext& ctx);

// Reads the next spectrum of any input kind that ctx.nKind names (text
// spectrum file, SDFile or user library; despite its established name it is
// not only the SDFile reader) and prepares the output record. JCAMP-DX
// inputs are read block by block through their own reader instead. Returns the number of
// peaks (1-2000) when the spectrum is to be output; 0 when it is skipped;
// kEndOfInput at the end of the input; another negative value is an error code
// that stops the input. The peaks are in the run's peak arrays.
int read_sdf_spec(SpectrumReadContext& ctx);

// Reads the next block of a JCAMP-DX input and prepares the output record.
// Returns the number of peaks (1-2000), 0 when the block is skipped,
// kRecordRejected when it had no peaks, kEndOfInput at the end of the input, or
// another negative value (an error that stops the input). With a null
// input stream it only releases the JCAMP-DX reader's state (the end of an
// input) and returns 0.
int read_jacamp_dx_spec(SpectrumReadContext& ctx);

// Copies a JCAMP-DX block's record into the output record: at most 2000
// peaks into mz and abund (their count is returned; 0 when the record has
// none, and then nothing else is copied), the names after the peptide
// reconciliation, and the comment (the contributor when there is no
// comment); then the MW check.
int copy_jcamp_parsed_spec(int32_t* mz, int32_t* abund, OutputSpectrum* out, InputSpectrum* in,
                           const JobOptionWords* words);
