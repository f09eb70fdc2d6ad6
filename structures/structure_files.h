// The small files and lists that a spectrum's structure travels through: the
// per-spectrum MOLfiles of an input or output MOL folder, the library's
// structure files USRSTRUC.DB (MOLfile text) and USRSTPTR.DBU (record
// pointers) with the checksum index STRUCCRC.IN$ and the structure-source
// index, and the operations on MOLfile line lists that the readers use.
#pragma once

#include <cstdint>
#include <string>

#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/text_file.h"

namespace structures {

// Store file numbers: the index over the HP/Agilent structure libraries, the
// structure checksum index of the output, and the structure-source index of
// the library file set (USRSTCRC.INU).
inline constexpr int kFileHpStructIndex = 8;       // HPSTRUCT.IN$
inline constexpr int kFileStructCrcIndex = 9;      // STRUCCRC.IN$
inline constexpr int kFileStructSourceIndex = 18;  // USRSTCRC.INU
inline constexpr int kStructCrcKeyLength = 8;      // u32 checksum, then the record position
inline constexpr int kStructSourceKeyLength = 12;  // u32 crc32 of the names, u32 count, position

// MOL link modes (word 0 bits 0x7): by ID, by CAS number, by registry number.
inline constexpr int kMolLinkId = 0x1;
inline constexpr int kMolLinkCas = 0x2;
inline constexpr int kMolLinkRegistry = 0x4;

// A structure's record position is its byte position in USRSTRUC.DB plus 1;
// the store addresses positions up to this value.
inline constexpr int64_t kMaxStructurePosition = 0x7FFFFFFF;

// The placeholder compound hash of a spectrum whose hash could not be made.
inline constexpr char kNoCompoundHash[] = "HASNOTINCHIKEY-NOSTEREONA-N";

// The MOL file of a spectrum in `folder` by the link mode: "N%ld.MOL" by
// registry number, else (by CAS or registry number) "S%lu.MOL" by CAS
// number, else "ID%ld.MOL" by ID; empty when the numbers the mode allows are
// all 0.
std::string mol_file_path(const char* folder, int link_mode, long registry, unsigned long cas, long id);

// Opens for reading the first file of the folder (by name order) whose name
// is the prefix, digits that read as `number` ("S": unsigned, else signed)
// and ".MOL", letter case ignored; no folder and no hidden file. Null when
// there is none.
TextFile* open_input_molfile_by_number(const char* folder, const char* prefix, int64_t number);
TextFile* open_input_molfile_by_name(const char* folder, const char* name);

// White space to blanks, runs of blanks to one, no blanks at either end;
// returns the new length.
int collapse_blanks(char* text);
// The names text of a structure source: both texts collapsed, joined by "/"
// (a tab before the second when the first is empty), at most 80 characters.
std::string join_struct_source_names(const char* first, const char* second);
// Appends a record number to the pointer file (its leading u32 count raised
// by 1) and adds the key (crc32 of the joined names, the new count) to the
// structure-source index. Returns the store's result, or -1 on a file error.
int add_struct_source_key(TextFile* pointer_file, int32_t record, const char* names, const char* second);

// Adds a key to the checksum index or the structure-source index and
// remembers it until the next mark, so that it can be taken back. Returns
// the store's result (-1 when it could not be remembered: then it is not
// added).
int add_structure_index_key(int file, const void* key, int length, int32_t position);

// Where the output structure files end before a spectrum's structure is
// written. A spectrum that is then not stored (taken back at a library
// limit, refused, or left out) gives its structure back: the files are cut
// to the mark, the pointer count is lowered to match, and the index keys
// added since the mark are deleted (newest first). A structure that the
// spectrum shared with one stored before it is left alone.
struct StructureFilesMark {
  int64_t structures = -1;  // USRSTRUC.DB write position
  int64_t pointers = -1;    // USRSTPTR.DBU write position
};
void mark_struct_files(TextFile* structures, TextFile* pointers, StructureFilesMark* mark);
// Returns 0, or -1 when a file or key could not be taken back.
int take_back_struct_files(TextFile* structures, TextFile* pointers, const StructureFilesMark& mark);

// An empty name line (81 bytes) becomes the first of the names.
void default_molfile_name(const char* names, char* name_line);
// The counts line of an empty molfile and the "M  END" that closes it (a
// molfile without "M  END" makes other readers drop the record's data items).
inline constexpr char kEmptyMolfileEnd[] = "  0  0  0  0  0  0  0  0  0  0  0\nM  END\n";
// Writes the header lines from *line_number on until 5 exist: the name line,
// 33 blanks, "No Structure", a counts line of zeros and "M  END". Returns 0,
// or -1 on a write error.
int write_empty_molfile_header(TextFile* file, int* line_number, const char* name_line);
// For an empty text and a noble-gas symbol, the single-atom molfile of that
// gas (no hydrogens); returns 1, else 0.
int make_noble_gas_molfile(std::string* text, const char* symbol);
// Replaces the molfile at the head of `target` by the one at the head of
// `source` (both complete); returns 0, or -1 (nothing changed).
int replace_molfile_lines(LineList* target, LineList* source);

// The library's output structure files.
struct StructureFiles {
  TextFile* structures = nullptr;  // USRSTRUC.DB
  TextFile* pointers = nullptr;    // USRSTPTR.DBU
  bool checksum_index = false;     // STRUCCRC.IN$ open as kFileStructCrcIndex
};
// Creates (or with reopen continues) the structure files in the library
// folder. Returns 0, or -1 after "Cannot create output struct. file%s%s"
// with what was opened closed again.
int open_output_struct_files(const char* library_folder, int reopen, StructureFiles* files);
// Closes the two files and deletes the temporary checksum index (with
// keep_checksum_index it is closed, for a later source of a merge that
// reopens the files).
void close_output_struct_files(StructureFiles* files, bool keep_checksum_index = false);

// Deletes the checksum index that an earlier source of a merge kept in the
// library folder, once the library is done (a later source that wrote no
// structures did not open it again).
void remove_kept_checksum_index(const char* library_folder);

// The formula, component count and total charge of the structure into its
// ct; with message_switch non-zero, more than one component is logged at
// level 9. Returns the component count.
int count_structure_parts(chem::CtRecord* ct, int message_switch);

// Reads the structure stored at `position` of the structure file (header
// line 3 into text_out, 82 bytes) into `list` (emptied first; may be null),
// moves the file to its end, and returns 1 when it equals `ct` (its first
// chem::kCtChecksumBytes bytes), else 0.
int same_structure_in_file(TextFile* file, LineList* list, int32_t position, const chem::CtRecord* ct,
                           char* text_out);

}  // namespace structures
