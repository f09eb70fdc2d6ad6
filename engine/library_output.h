// The output user library of a run, around the translation loop: its folder
// (the overwrite question, creation, the lock that keeps other runs out), the
// library kept open in spirit between the inputs of a merge, the end of a
// library (name-sort indexes, closing, the final indexing), and the alias
// file through which the library-search program finds a library kept
// outside its own folder.
#pragma once

#include <cstdint>
#include <string>

#include "core/option_words.h"

struct ConversionJob;

enum class LibraryFolderResult {
  ready,    // the folder exists and this run holds its lock
  dropped,  // no library is written (the user declined, or it cannot be created; reported)
  busy,     // another run writes this library (reported)
};

// The folder of the library that one call writes ("/"-separated, with or
// without its final "/"). For a new library (the first source, or a new
// output part) an existing folder is overwritten only when the user agrees
// ("Output Directory "..." already exists. Overwrite?") and a missing one is
// created with its parents. The folder is then locked for the rest of the
// library (for a merge: until its last input): a second run is refused.
LibraryFolderResult prepare_library_folder(const std::string& folder, bool new_library);
// Unlocks the library folder (when the library is done, or a call that
// never wrote it ends).
void release_library_folder();

// A merge source closed the library for the next source (close mode 1):
// remembered, so that a run that ends before its last source still finishes
// the library (finish_library_output).
void note_library_continues(const std::string& folder, const JobOptionWords& words, int four_byte_ids);
// The library is complete (or removed); forgets the merge state.
void note_library_done();
bool library_continues();

// Ends the library of one input or merge: the name-sort indexes from the
// temporary entries, the files closed (an empty m/z text pair removed unless
// the final indexing reads it), then the final indexing. `count` spectra are
// logged as indexed. Returns 0, or -4 after a reported failure (a file that
// could not be written, a cancel).
int finish_library(const char* folder, const JobOptionWords& words, long count);

// A run that ends with a merge library still waiting for its next source
// (the merge stopped early): the library is reopened, finished and tidied.
// False when that failed (reported).
bool finish_library_output();

// The alias file "alias.msd" of the library-search program: in the base
// folder's subfolder named after the library, it holds the library folder's
// path, so that a library kept elsewhere is found; a library inside the base
// folder needs none, and a stale one is deleted. Returns 1 at once when there
// is no base folder ("", "/", "<None>/"); 0 when a folder or the file cannot
// be created.
int write_alias_file(const std::string& base_folder, const std::string& library_folder);
