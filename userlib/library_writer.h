// Adding one spectrum to the open output library: the LibraryRecord is built
// (userlib/record_builder.h) and stored with all its keys and side records
// in the file set (userlib/file_set.h). Keys and side records go in first and
// the record body last; every record and key added is entered in the undo
// journal (userlib/undo_journal.h), so that the translation loop can take the
// spectrum back whole when storing fails or the library reaches its size
// limit. Key layouts: docs/library-format.md.
//
// Failures:
// - the store's size limit in any file of the set gives kLibraryLimitCode
//   (nothing reported): the loop rolls the spectrum back and starts a new
//   output part;
// - a full disk or an I/O error in any file stops the input: the step's
//   message and "Could not write library file "PATH": REASON";
// - other failures of the record, its ID key and the essential keys and
//   side records (those a search of the library cannot do without) stop the
//   input with their messages; failures of the search keys and side records
//   that the library can do without are reported and the spectrum is kept.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/spectrum_records.h"

struct TextFile;

namespace userlib {

// Results of add_spectrum_to_library (besides kLibraryLimitCode).
enum AddSpectrumResult : int {
  kAddStored = 0,
  kAddNoMemory = -1,
  kAddNotBuilt = -2,
  kAddTooLong = -3,  // record of 20000 bytes or more
  kAddNotStored = -4,
};

// Builds and stores one spectrum under `output_id`: its peak_count peaks
// (m/z ascending, abundances at most 999) in mz and abund, the output record
// (its names, comment and compound hash are rewritten to their stored form),
// the m/z text block (the accurate-peak texts, may be null), the structure
// number (0 none). With an old record and an edit-log stream the changes are
// logged through the edit-log hook. Returns kAddStored, a negative
// AddSpectrumResult, or kLibraryLimitCode.
int add_spectrum_to_library(uint32_t output_id, int peak_count, const int32_t* mz, const int32_t* abund,
                            OutputSpectrum* record, OutputSpectrum* old_record, TextFile* edit_log,
                            const AccuratePeakText* mz_text, int four_byte_ids, int32_t structure_number,
                            const JobOptionWords& words);

// What write_library_record stores besides the record bytes.
struct LibraryWriteInput {
  const uint8_t* record = nullptr;  // the built record (its header holds the ID, CAS number, MW)
  int length = 0;
  bool four_byte_ids = true;
  const char* names = "";           // the stored names
  const char* formula = "";
  const char* inchikey = "";
  const AccuratePeakText* mz_text = nullptr;
  int32_t precursor_code = 0;       // 100 x precursor m/z
  MassKey exact_precursor_key = 0;
  MassKey exact_mass_key = 0;
  const uint8_t* precursor_block = nullptr;  // 8 bytes (may be null)
  uint8_t instrument = 32;
  const char* comment = "";         // the comment as stored in the record
  const PepData* pep = nullptr;
  const SpecExtra* extra = nullptr;
  const TextBlob* ridata = nullptr;  // RIDATA entries (may be null)
  const TextBlob* status = nullptr;  // status entries (may be null)
  int32_t compound_id = 0;
  const char* compound_hash = "";
  JobOptionWords words{};
};

// Stores the built record with its keys and side records. Returns 1, 0 after
// a reported failure that stops the input, or kLibraryLimitCode; whatever was
// added before a failure is in the journal.
int write_library_record(const LibraryWriteInput& in);

// The exact-mass keys of a spectrum (exactmw.inu) for its USER.DBU record at
// `position`: the monoisotopic key (the given key when valid, else from the
// formula) and up to 16 keys of the formula's isotope envelope, each
// journaled. Problems of the computation and refused keys are logged (level
// 3). Returns 0; the store's error of a refused key (the envelope keys stop
// there); kLibraryLimitCode at the size limit; kAddNotStored after a
// reported disk failure.
int add_exact_mass_key(int32_t position, uint32_t output_id, const char* formula, MassKey given_key,
                       int keep_isotopes);

}  // namespace userlib
