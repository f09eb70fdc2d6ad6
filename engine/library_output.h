// The output user library of a run, around the translation loop: its folder
// (the overwrite question, the folder beside it where the library is built,
// the lock that keeps other runs out), putting the finished library in place
// of the old one, the library kept open in spirit between the inputs of a
// merge, the end of a library (name-sort indexes, closing, the final
// indexing), and the alias file through which the library-search program
// finds a library kept outside its own folder.
//
// A library NAME is written in the folder NAME.part beside it and takes the
// name NAME only when it is closed and indexed: the two folders are swapped
// in one step and the old one is removed. A failed, cancelled or killed run
// leaves NAME as it was; the NAME.part a killed run left is cleared by the
// next run into NAME.
#pragma once

#include <cstdint>
#include <string>

#include "core/option_words.h"

struct ConversionJob;
struct LibraryContinuation;

enum class LibraryFolderResult {
  ready,    // the library is being built and this run holds its lock
  dropped,  // no library is written (the user declined, or it cannot be created; reported)
  busy,     // another run writes this library (reported)
  refused,  // the folder may not be written (a symbolic link, another's files in the way; reported)
};

// Prepares the library whose own folder is `folder` ("/"-separated, with or
// without its final "/"). For a new library (the first source, or a new
// output part) an existing folder is replaced only when the user agrees
// ("Output Directory "..." already exists. Overwrite?"), when it is no
// symbolic link, and when it holds a user library or none of the program's
// file names; what a killed run left beside it is cleared; the folder where
// the library is built is created and locked for the rest of the library
// (for a merge: until its last input). `needs_folder`: a text output goes
// inside the library's own folder, which is created when missing. A later
// source of a merge (new_library false) goes on with the library its first
// source began.
LibraryFolderResult prepare_library_folder(const std::string& folder, bool new_library, bool needs_folder);
// The folder where the library being prepared is written, without a final
// "/" ("" when none).
const std::string& library_build_folder();
// Puts the finished library in place of its own folder: its files written to
// the disk, the two folders swapped, and the old library removed (entries of
// the old folder that are not the program's move into the new one). False
// after a reported failure; the library is then dropped and the old one
// stays.
bool install_library_output();
// Drops the library being built (a failed, cancelled or empty run): its
// folder goes, the old library stays as it was. Nothing happens when no
// library is being built.
void discard_library_output();

// Ends the library of one input or merge: the name-sort indexes from the
// temporary entries, the files closed (an empty m/z text pair removed unless
// the final indexing reads it), then the final indexing. `count` spectra are
// logged as indexed. Returns 0, or -4 after a reported failure (a file that
// could not be written, a cancel).
int finish_library(const char* folder, const JobOptionWords& words, long count);
// Before another library is written: the store's cache frames that hold no
// page and the free heap memory (most of it freed by finishing the last
// library) go back to the system; nothing when no library was finished
// since.
void release_memory_of_finished_library();

// A run that ends with a merge library still waiting for its next source
// (`continuation`, the run's merge state, says so; the merge stopped early):
// the library is reopened, finished, tidied and put in place; a library of
// no spectrum is dropped. The continuation is then over. False when that
// failed (reported).
bool finish_library_output(LibraryContinuation& continuation);

// The alias file "alias.msd" of the library-search program: in the base
// folder's subfolder named after the library, it holds the library folder's
// path, so that a library kept elsewhere is found; a library inside the base
// folder needs none, and a stale one is deleted. Returns 1 at once when there
// is no base folder ("", "/", "<None>/"); 0 when a folder or the file cannot
// be created.
int write_alias_file(const std::string& base_folder, const std::string& library_folder);
