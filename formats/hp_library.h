// Reader of HP/Agilent mass-spectral library folders: a folder named *.L
// holding FULL.D (file header, peak records, spectrum directory), HEADER
// (one header record per spectrum: CAS number, MW, melting and boiling
// point, retention indexes, names, formula, comment) and HEADER.IND (the
// position of each header record). Every number in these files is
// big-endian. The spectrum loop drives the order: open the three files, read
// the FULL.D header for the number of spectra, then per spectrum number its
// directory entry, its peak record, the normalisation and its header record.
//
// Every position read from the files is checked against the size of the file
// it points into before anything is read there; a record that does not fit
// its file is reported with the file and the spectrum number, never read
// past the file's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/option_words.h"

struct AccuratePeakText;
struct OutputSpectrum;

// A window of a file's bytes that serves nearby reads.
struct HpFileWindow {
  std::vector<char> bytes;
  int64_t start = 0;
  size_t length = 0;
};

// One open file of the folder. FULL.D is read in two places at once (the
// directory and the peak records), each with a window of its own.
struct HpLibraryFile {
  int fd = -1;
  int64_t size = 0;
  std::string path;
  HpFileWindow windows[2];
};

struct HpLibrary {
  HpLibraryFile data;    // FULL.D
  HpLibraryFile header;  // HEADER
  HpLibraryFile index;   // HEADER.IND
};

// The fields of the 512-byte FULL.D header, in host order. Only the
// directory position and the spectrum count are used.
struct HpFileHeader {
  uint32_t anUnused4[9];  // bytes 248, 264, 268, 272, 282, 286, 290, 294 and one spare
  uint16_t anUnused2[5];  // bytes 252, 254, 256, 258, 276
  uint32_t uDirectoryWord;  // byte 260: directory position in 16-bit words from 1
  uint32_t uCount;          // byte 278: number of spectra
};

// Byte position of a position given in 16-bit words counted from 1.
inline int64_t hp_word_to_byte(uint32_t word) { return 2 * static_cast<int64_t>(word) - 2; }

// Size of the FULL.D header, of a peak record's head and of a directory entry.
inline constexpr int kHpFileHeaderSize = 512;
inline constexpr int kHpPeakHeadSize = 18;
inline constexpr int kHpDirectoryEntrySize = 12;
// Size of a header record's fixed head.
inline constexpr int kHpHeaderHeadSize = 54;
// Name lengths from this value up are refused.
inline constexpr int kHpMaxNameLength = 0x8000;
// Longest formula kept (without the terminator) and longest comment.
inline constexpr int kHpFormulaSize = 128;
inline constexpr int kHpMaxMiscLength = 4096;
// The MW value that means "none" after rounding.
inline constexpr uint32_t kHpNoMw = 9999;

// The head of a peak record, in host order; the count is the number of
// peaks read from the file and, after read_hp_peaks, the number of peaks in
// the run's peak arrays.
struct HpPeakHead {
  uint16_t anUnused[8];  // bytes 0-11 and 14 (words), not used
  uint16_t nPeaks;       // byte 12
  uint16_t uPackedMax;   // byte 16: largest abundance, packed
};

// A packed abundance: the low 14 bits are a mantissa m, the top 2 bits an
// exponent e; the value is m x 8^e.
uint32_t unpack_hp_abundance(uint16_t packed);

// Opens FULL.D, HEADER and HEADER.IND of the folder (names found without
// regard to letter case). On failure shows "Cannot Open HP Data File",
// "Cannot Open HP Header File" or "Cannot Open HP Header Index File" with
// the file's path, closes what was opened and returns 0; else 1.
int open_hp_library(HpLibrary* lib, const char* folder);
void close_hp_library(HpLibrary* lib);

// Reads the 512-byte header; returns the number of spectra, or -1 when the
// header cannot be read.
int64_t read_hp_file_header(HpLibrary* lib, HpFileHeader* header);

// The data position (in words from 1) of spectrum `index` (from 0) from the
// directory at `directory_pos` (bytes); 0 when the entry does not lie inside
// FULL.D or cannot be read.
uint32_t get_hp_data_offset(HpLibrary* lib, int64_t index, int64_t directory_pos);

// Reads the peak record at byte_pos into the run's peak arrays (integer
// m/z, abundances scaled to 9999) and sets head->nPeaks to their number.
// With word 0 bit 0x40000000 or 0x10000 and a holder, the accurate-peak text
// of the spectrum replaces the holder's and *decimals_out receives the
// largest number of decimals of its masses. special: the run's 9999
// normalisation switch. spectrum_no names the record in messages. Returns 1,
// or 0 after "Cannot Read Data File" (with the file and the spectrum) or
// "Too MANY PEAKS".
int read_hp_peaks(HpLibrary* lib, int64_t byte_pos, HpPeakHead* head, const JobOptionWords* words,
                  AccuratePeakText** holder, int* decimals_out, int special, int64_t spectrum_no);

// Normalises the run's peak arrays to 999 (abundances kept as they are with
// keep_abund; zero abundances become 1 unless keep_zero; special: values of
// a 9999/10000 scale become tenths), sorts them by m/z and merges equal m/z.
// Returns the new count, or 0 (with a level-1 message) when the spectrum is
// to be skipped: 2000 peaks or more, no memory, or no peak with m/z above 0
// and an abundance.
int normalize_hp_peaks(int count, int keep_abund, int keep_zero, int special);

// Reads the header record of spectrum `index` (from 0) into the output
// record (reset first) and sets the log context. Returns 1, or 0 after an
// error (logged at level 1, then shown as "Cannot read HP header file" with
// the file and the spectrum).
int read_hp_header(HpLibrary* lib, int64_t index, OutputSpectrum* out, const JobOptionWords* words);

// Reverses the order of 2 or 4 bytes in place; any other size shows
// "Internal Error" and leaves the bytes.
void swap_bytes(int size, void* buffer);

// Name synonyms: leading blanks are skipped (one is kept before a leading
// "$"), a leading " $ " is removed, blanks directly before a " $ " are
// removed and each " $ " becomes " $$ ". text must have room for the longer
// result (length + length / 3 + 1 bytes). Returns the new length.
int fix_hp_name_separators(char* text, int length);
// Removes trailing blanks and NULs, then shortens every run of three or more
// blanks to two. Returns the new length.
int clean_hp_text(char* text, int length);
