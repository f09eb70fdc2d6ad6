// Reading a user library as the input of a conversion: the folder's files
// opened read-only, its ID (or precursor) index walked key by key, and each
// stored spectrum unpacked into an InputSpectrum with its side records
// (accurate peaks, RIDATA, status entries).
//
// Everything read is untrusted: every decoder is bounded by the record's
// end, side records by their stored length, mzdata lookups by the entry
// count, the data file's size and the accurate-peak text limit. A damaged
// record gives a negative code and a log line naming the record, never a
// read past its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"

namespace userlib {

// Store file numbers of the input library; none of them is a number of the
// output file set.
enum InputLibraryFile : int {
  kInFileUserDbu = 11,
  kInFileUserInu = 12,  // USER.INU, or precmz.inu when read in precursor order
  kInFileHiresDbu = 22,  // mztxt.dbu: accurate peaks
  kInFileHiresInu = 23,
  kInFileRidataDbu = 35,
  kInFileRidataInu = 36,
  kInFileStatusDbu = 37,  // evalinfo.dbu: status entries
  kInFileStatusInu = 38,
};

// Key kinds of an input library: 2-byte or 4-byte output IDs.
inline constexpr int kInputKeyKind2 = 2;
inline constexpr int kInputKeyKind16 = 16;
inline bool is_user_lib_kind2(int kind) { return kind == kInputKeyKind2; }

// Results of read_input_record and read_user_lib_spectrum.
enum InputRecordResult : int {
  kInputRecordOk = 0,
  kInputRecordLengthBad = -1,
  kInputRecordReadError = -2,
  kInputRecordNoMemory = -3,
  kInputRecordUnpackFailed = -7,
};

// The open input library of one conversion.
struct InputLibrary {
  std::string folder;        // with its final "/"
  std::string name;          // last component of the folder (EvalLib)
  int key_length = 0;        // key length of the walked index
  int key_kind = kInputKeyKind16;  // kInputKeyKind2 or kInputKeyKind16
  bool open = false;
  bool by_precursor_order = false;  // walking precmz.inu instead of USER.INU
  bool hires_open = false;
  bool ridata_open = false;
  bool status_open = false;
  FILE* edit_log = nullptr;  // the folder's logfile.txt, or null
  TextFile* structures = nullptr;  // the folder's USRSTRUC.DB read-only, or null
  int32_t record_count = 0;  // keys of the walked index
  int unusable_files = 0;    // side files that are there but could not be used (reported)
  bool walk_started = false;  // next_input_key has returned a key
  int32_t keys_walked = 0;    // keys next_input_key has returned
  int walk_error = 0;         // store error that ended the walk early (a damaged index), 0 when none
};

// What open_input_library is asked to open.
struct InputLibraryOptions {
  bool ridata = true;           // ridata.dbu/.inu when both exist and hold entries
  bool status = true;           // evalinfo.dbu/.inu likewise, and logfile.txt
  bool precursor_order = false;  // walk precmz.inu when it exists
};

// Opens USER.DBU and USER.INU of `folder` read-only (names found without
// regard to case) and the side files the options ask for. Every file is
// checked for its kind and the key length its readers expect (USER.INU 2 or
// 4, precmz.inu 8, mztxt.inu and ridata.inu 4, evalinfo.inu 6). Returns 1,
// or 0 when USER.DBU or USER.INU cannot be used (a level-0 message names the
// file and the reason); side files that are there but cannot be used are
// reported, counted in unusable_files and left closed.
int open_input_library(const std::string& folder, const InputLibraryOptions& options, InputLibrary* lib);
// Closes every file the input library holds open.
void close_input_library(InputLibrary* lib);

// Entries of the open index `file`, or a negative store error; the key
// length (parameter 1) and the key kind go out.
int32_t count_library_records(int file, int* key_length, int* kind);

// The walk over the input's index. Mode kKeyNext: the first key when the
// walk has not started (whatever `key` holds: a damaged library may hold a
// key of zeros), else the next one. Mode kKeyVerify: checks that `key`
// exists, returns its record position and goes on from it. 0 at the end
// (walk_error tells a damaged index from the end); -1 when the key checked
// is not there.
enum InputKeyMode : int { kKeyNext = 0, kKeyVerify = 1 };
int32_t next_input_key(InputLibrary& lib, uint8_t* key, int mode);

// Reads the record at `position` of the data file and unpacks it.
// kInputRecordLengthBad after "ERROR: Input lib record len too long: %ld\n"
// (twice the record limit or more) or for an empty record; a record above
// the limit is read with a "SEVERE WARNING" line.
int read_input_record(int file, int kind, int32_t position, InputSpectrum* in, const JobOptionWords& words);
// Unpacks one record of `length` bytes; 0, or kInputRecordUnpackFailed after
// a log line naming the record and what is wrong with it.
int unpack_input_record(const uint8_t* rec, int length, int kind, InputSpectrum* in, const JobOptionWords& words);

// One spectrum: the record, the accurate peaks (word 0 kW0ExactMzText), the
// RIDATA and status entries, the EvalLib fix of the comment. The structure
// number of the record goes to *structure_number. 0 or a negative code.
int read_user_lib_spectrum(const InputLibrary& lib, int32_t position, InputSpectrum* in,
                           const JobOptionWords& words, int32_t* structure_number, int wanted_decimals);

// Side records of the spectrum `id`. RIDATA: 0, -1 too long, -2 read error,
// -4 not unpacked, -5 a first byte that is neither text nor packed.
int read_input_ridata(const InputLibrary& lib, uint32_t id, InputSpectrum* in);
// Status entries: their count (negative when some could not be read).
int read_input_mztext(const InputLibrary& lib, uint32_t id, InputSpectrum* in);
// Accurate peaks of `id` from mztxt.dbu: the NUL-separated lines, or an
// empty vector when there are none. -1 when the record cannot be read or
// unpacked.
int read_input_hires_peaks(const InputLibrary& lib, uint32_t id, std::vector<char>* text);
// Accurate peaks from the mzdata.dbu/mzdata.inu pair beside the library: the
// entry at running - 1 (stepping back while its ID is above `id`). 1 found,
// 0 not there, -1 damaged (message logged).
int read_text_peaks(const std::string& folder, uint32_t running, uint32_t id, std::vector<char>* text);

// Turns peak text (";"-separated "mz abund;" items, LF-separated lines or
// NUL-separated lines) into NUL-separated "mz\tabund" lines and trims
// trailing decimals as asked (-1: to the significant ones; -2: no trim).
// Returns the line count; *decimals_out and *whole_mz_out are written when
// the lines were measured.
int parse_text_peaks(std::vector<char>* block, int wanted_decimals, int* decimals_out, int* whole_mz_out);

// Replaces or appends "EvalLib=<name> EvalLibID=<id>" in the comment (size
// bytes). 0 appended, 4 or 5 replaced, 1 nothing to do, -1 no room.
int fix_evallib(char* comment, size_t size, const std::string& library_name, uint32_t id);

}  // namespace userlib
