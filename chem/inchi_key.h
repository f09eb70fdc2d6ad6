// InChIKeys of structures given as MOLfile text, through the InChI library
// (libinchi 1.03), and the stereo layers of the InChI copied into a comment
// as the items "Sp3", "Sp2" and "StrIso" ("cpdSp3", "cpdSp2", "cpdStrIso" for
// the compound's own structure).
//
// The library of that version takes no molfile text: the text is read with
// the molfile reader (chem/mol_struct.h) and its connection table (elements,
// charges, radicals, isotopic masses, bonds with their types and wedges,
// hydrogens) is handed to the library's input structure. Atom aliases and
// "M  ISO" lines are taken as the library's own molfile reader takes them,
// so that a key is the one that reader makes of the same text.
#pragma once

#include <string>

namespace chem {

// Bytes of a key buffer that holds an InChIKey alone (27 characters and the
// terminator), and of one that holds a compound hash.
inline constexpr int kInchiKeySize = 28;
inline constexpr int kCompoundHashSize = 42;
// Atoms the library takes at most.
inline constexpr int kInchiMaxAtoms = 1024;

// Results of make_inchikey: the library's own codes (0 okay, 1 okay with
// warnings, 2 error, 3 fatal error, 4 unknown error, 5 busy, -1 no structure)
// and, when the library made an InChI but no key came of it, kInchiNoKey.
// Only 0 and 1 mean that a key was made.
inline constexpr int kInchiOkay = 0;
inline constexpr int kInchiWarning = 1;
inline constexpr int kInchiError = 2;
inline constexpr int kInchiNoKey = 20;
inline bool inchi_key_made(int result) { return result == kInchiOkay || result == kInchiWarning; }

// Stereo modes of make_inchikey.
inline constexpr int kStereoNone = 0;       // the key alone
inline constexpr int kStereoSpectrum = 1;   // also "Sp3", "Sp2", "StrIso" items
inline constexpr int kStereoCompound = 2;   // also "cpdSp3", "cpdSp2", "cpdStrIso"

// Clears key_size bytes of `key` and computes the InChIKey of the MOLfile
// text into it (at most 28 bytes: the 27 characters and the terminator).
// With stereo mode 1 or 2 and a comment of positive capacity, the stereo
// items of the InChI are set in the comment (set_stereo_fields). A null key
// returns 0 at once. Returns the library's result code (above), or
// kInchiNoKey when no key came of a structure the library accepted; every
// result but 0 and 1 leaves the key empty and is logged at level 4 with the
// library's message ("InChI error: \"%s\"").
int make_inchikey(char* key, int key_size, const char* molfile_text, int stereo_mode, char* comment,
                  int comment_capacity);

// Edits the comment (capacity bytes) in place so that its stereo items of
// the mode hold the layers "/t", "/b" and "/i" of the InChI: replaced,
// removed when the layer is absent, appended when missing. Returns 0.
int set_stereo_fields(int stereo_mode, char* comment, int capacity, const char* inchi);

// The InChI itself (empty on failure) with the same input and options as
// make_inchikey; for tests and tools. *result receives the library's code.
std::string make_inchi_text(const char* molfile_text, int stereo_mode, int* result);

}  // namespace chem
