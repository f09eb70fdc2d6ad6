// The structure libraries beside an HP/Agilent library folder: files
// "*.sdb" of packed structure records, each with a companion ".ind" of
// 8-byte entries (two u32, little-endian like the records: the spectrum's
// CAS number and the record's offset in the ".sdb"). When such a folder is
// converted, up to four libraries (in name order) are indexed by CAS number
// in the temporary index HPSTRUCT.IN$ of the output folder, from which the
// structure outputs fetch a spectrum's structure.
//
// HPSTRUCT.IN$ (store file 8) has 8-byte keys: the CAS number (u32,
// big-endian), then the library's number (one byte, 0-3) and three zero
// bytes; the record position is the structure's offset in that library. The
// first structure of a CAS number in a library is kept. STRUCCRC.IN$ (store
// file 9) is the structure checksum index of the output structure files.
#pragma once

#include <cstdint>
#include <string>

#include "chem/ct_record.h"
#include "structures/packed_struct.h"

struct TextFile;

namespace structures {

inline constexpr int kHpStructIndexFile = 8;   // HPSTRUCT.IN$
inline constexpr int kStructCrcIndexFile = 9;  // STRUCCRC.IN$
inline constexpr int kHpStructIndexKeyLength = 8;
inline constexpr int kMaxHpStructLibs = 4;

struct HpStructLibs {
  StructLibraryFile libs[kMaxHpStructLibs];
  int nLibs = 0;
  std::string index_path;  // HPSTRUCT.IN$ while open
  std::string crc_path;    // STRUCCRC.IN$ while open
  bool index_open = false;
  bool crc_open = false;
  // The output library's structure files (only with an output library).
  TextFile* pStructFile = nullptr;   // USRSTRUC.DB
  TextFile* pPointerFile = nullptr;  // USRSTPTR.DBU
  std::string struct_path, pointer_path;
  bool struct_created = false, pointer_created = false;
};

// Finds the structure libraries of the HP/Agilent folder input_folder and
// indexes them into HPSTRUCT.IN$ in output_folder (the output library's
// folder when library_output is set, else the folder of the text output),
// and with an output library opens its structure files (reopen: existing
// ones are continued at their end). Returns 0 (also when no structure
// library exists, and when a cancel ended the indexing) or -1 when no output
// folder is given. The store must have been started.
int open_hp_struct_libs(HpStructLibs* libs, const char* input_folder, const char* output_folder,
                        bool library_output, bool reopen);

// Closes the libraries and the output structure files and deletes the two
// temporary indexes. Safe to call twice.
void close_hp_struct_libs(HpStructLibs* libs);

// The structure of a CAS number: 1 with the library's number and the
// record's offset, 0 when the index holds none (or is not open).
int find_hp_structure(const HpStructLibs* libs, uint32_t cas, int* library_out, int64_t* offset_out);

// Finds and loads the structure of a CAS number (load_ct_structure). Returns
// kPackedOk, a decoding code, or 1 when no structure is stored for it.
int load_hp_structure(const HpStructLibs* libs, uint32_t cas, chem::CtRecord* ct, double bond_length);

}  // namespace structures
