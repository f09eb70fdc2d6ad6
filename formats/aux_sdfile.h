// The auxiliary SDFile of a run: a second SDFile ("StructSource=") whose
// records are found by a link key and complete the spectra of the main
// input with their data, names, peaks and structures. Its records are
// indexed once per input in the temporary key index SDFINDEX.IN$.
#pragma once

#include <cstdint>
#include <string>

#include "core/line_list.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/sdf_reader.h"
#include "platform/safe_output.h"

// The store's file number of the key index.
inline constexpr int kFileAuxSdfIndex = 8;
inline constexpr int kAuxKeyLength = kKeyFieldSize;  // stored key bytes
inline constexpr int kAuxKeyCompared = 250;  // bytes of a key that count
inline constexpr char kAuxIndexName[] = "SDFINDEX.IN$";
// A record position is its byte offset plus 1; the store addresses
// positions up to this value, so a larger auxiliary SDFile is refused.
inline constexpr int64_t kMaxAuxPosition = 0x7FFFFFFF;

// The link-key definition of a run; both spectrum records point to it.
struct AuxKeyDef {
  char szInputKey[kKeyFieldSize] = "";  // the input's key item name ("MSKEY=")
  char szAuxKey[kKeyFieldSize] = "";    // the auxiliary SDFile's key item name ("SDFKEY=")
  int16_t nIndexFile = -1;    // kFileAuxSdfIndex while indexed, else negative
  TextFile* pStream = nullptr;  // the auxiliary SDFile (owned by the driver)
  std::string strPath;          // its path (for messages)
  std::string strIndexPath;     // the key index while it exists
  platform::PathLock indexLock; // held while the index exists
  SdfReadOptions options;       // how its records are read (items, switches)
};

// The input-side key item name of a definition (the record's tag
// descriptor), or null.
const char* aux_input_key_name(const void* key_def);

// Reads the auxiliary record at `position` (file offset + 1) into `record`
// (items joined as for a main record; reset by the caller), its structure
// into ct (null: a fresh one is used and dropped) and its lines into
// `lines` (null: not kept). A record without a name takes the molfile's
// name line; with the auxiliary key item "NAME" and no key value, the name
// line is the key value; a record without comment takes the molfile's
// comment line. Returns 0, kEndOfInput or the record's error.
int read_aux_sdf_record(AuxKeyDef* def, int64_t position, InputSpectrum* record, int* text_state, bool take_all,
                        chem::CtRecord* ct, LineList* lines, char* name_line = nullptr);

// The record position of a key (above 0), or 0 when the key is empty, the
// index is missing or the key is not there (logged at level 7 unless
// quiet).
int32_t find_aux_sdf_key(const AuxKeyDef* def, const char* key, bool quiet);

// Builds the key index in `folder` (with a "/" at its end, or empty for the
// current folder). Returns 0 when the index is ready; -1 when the file is
// not used (logged: too large, the index cannot be made, a cancel): the
// stream is then closed and the definition has no index.
int index_aux_sdfile(AuxKeyDef* def, const std::string& folder, uint32_t progress_flags);

// Deletes the index and closes the auxiliary SDFile.
void close_aux_sdfile(AuxKeyDef* def);
