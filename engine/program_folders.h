// Where the library-search program keeps its libraries, what kind each
// input is, and what the outputs are called.
#pragma once

#include <cstdint>
#include <string>

// The kind of an input, as get_input_type finds it; the settings record and
// the conversion job keep it in nInputType.
enum InputType : int32_t {
  kInputHpLibrary = 1,    // HP/Agilent library folder
  kInputEluent = 2,       // eluent data (".ELU"): opened, no spectra to convert
  kInputText = 3,         // MSP and the other text spectrum forms
  kInputSdf = 4,          // SDFile
  kInputUserLibrary = 5,  // user library folder
  kInputJcamp = 6,        // JCAMP-DX
};

// Output-type codes of the output names: the text outputs (negative), or the
// input type of a library named after an HP/Agilent or user-library input.
enum OutputNameType : int {
  kOutputNameMsp = -1,
  kOutputNameJcamp = -2,
  kOutputNameSdf = -3,
  kOutputNameMspToo = -99,  // also MSP
};

// The library folder of the search program, or "" when none is found. The
// working folders come from the profile (section "VORNMS", keys WORKDIR32,
// PATH32, WORKDIR16, PATH16, read through theApp's profile functions); the
// library folder from the program's own "Vornms.ini" or "Startup.ini".
std::string find_search_program_dir();
// True when one of the search program's files is in the folder.
bool is_search_program_dir(const std::string& folder);
// An HP/Agilent library folder: a name ending in ".L" (any case) holding a
// readable FULL.D.
bool is_hp_library_dir(const std::string& path);
// Cuts a text at its first line break and drops trailing blanks and
// separators (keeping a lone "/" and the separator after a drive colon);
// returns the new length.
size_t trim_path_end(std::string& text);
// The InputType of a path: an HP/Agilent folder, a user library folder, or
// by the extension: SDFile, MSP, eluent data, JCAMP-DX, any other one text.
// `redirected_out` receives the folder a user library is read from.
InputType get_input_type(const std::string& path, std::string* redirected_out);
// The file name with its extension.
std::string get_file_name_ext(const std::string& path);
// The single output name of the command line split into name and
// extension (".eval", ".cmpnd" and ".msarc" stay with the name); false when
// none is given, it is not a valid file name or a part is longer than 255
// bytes.
bool check_output_file_name(std::string* name_out, std::string* ext_out);
// The suffix goes before a final "_decoy" or "_rec" (any case), else at the end.
std::string insert_before_decoy_suffix(const std::string& stem, const std::string& suffix);
// Output names: type an OutputNameType, or kInputHpLibrary /
// kInputUserLibrary for a library named after its input. With numbering on,
// part n > 0 gets "#(n+1)".
// `single_out` is 1 when the single output name was used.
std::string make_numbered_output_name(const std::string& input, int type, int* single_out, int part,
                                      int numbering);
std::string make_output_file_name(const std::string& input, int type);
// Makes `folder` (a full path) an output folder: a missing one is created
// with its parents. Null when it is an existing folder now, else why not
// ("a file is in the way", or the system's reason).
const char* make_output_folder(const std::string& folder);

// A user library folder: USER.INU and USER.DBU readable inside it (names
// found without regard to case) and the ID index USER.INU holding at least
// one entry, or not opening at all, or USER.DBU holding records (the input
// then says what is wrong with it: not closed by a stopped run, being
// written, damaged); or, when the two files are not both there, an
// ALIAS.MSD whose first line names such a folder (followed once; a line too
// long for a path is refused). `out` receives the folder to read. The files
// are opened read-only through the record-and-index store as file 28, a
// number no other file uses, and closed again; the store must have been
// started (ctree_init).
bool is_user_library_dir(const std::string& path, std::string* out);
