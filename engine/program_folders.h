// Where the library-search program keeps its libraries, what kind each
// input is, and what the outputs are called.
#pragma once

#include <string>

// The library folder of the search program, or "" when none is found.
std::string find_search_program_dir();
// True when one of the search program's files is in the folder.
bool is_search_program_dir(const std::string& folder);
// An HP/Agilent library folder: a name ending in ".L" (any case) holding a
// readable FULL.D.
bool is_hp_library_dir(const std::string& path);
// Cuts a text at its first line break and drops trailing blanks and
// separators; returns the new length.
size_t trim_path_end(std::string& text);
// 1 HP/Agilent folder, 5 user library folder, 4 SDFile, 3 MSP or other
// text, 2 eluent data, 6 JCAMP-DX. `redirected_out` receives the folder a
// user library is read from.
int get_input_type(const std::string& path, std::string* redirected_out);
// The file name with its extension.
std::string get_file_name_ext(const std::string& path);
// The single output name of the command line split into name and
// extension; false when none is given or it is not a valid file name.
bool check_output_file_name(std::string* name_out, std::string* ext_out);
std::string insert_before_decoy_suffix(const std::string& stem, const std::string& suffix);
// Output names: type -1/-99 MSP, -3 SDFile, -2 JCAMP-DX, 1 HP/Agilent
// input, 5 user-library input.
std::string make_numbered_output_name(const std::string& input, int type, int* single_out, int part,
                                      int numbering);
std::string make_output_file_name(const std::string& input, int type);

// A user library folder: USER.INU and USER.DBU readable inside it, or an
// ALIAS.MSD whose first line names such a folder (followed once). `out`
// receives the folder to read.
bool is_user_library_dir(const std::string& path, std::string* out);
