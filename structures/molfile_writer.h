// The MOLfile writer: a structure in the drawing form (CtRecord) back into
// V2000 MOLfile text, as it leaves the system inside SDFile records, as one
// MOLfile per spectrum and in the library's structure file. Aromatic bonds
// are written as alternating single and double bonds; the text written is
// read back so that the record handed on is exactly the one the text gives.
// A glycan is written as KCF text inside a pseudo-MOLfile.
#pragma once

#include <cstdint>
#include <string>

#include "chem/atom_table.h"
#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/line_source.h"

namespace structures {

// The structure checksum: crc32 over the record up to its transform
// (chem::kCtChecksumBytes), taken with the status flags at 0.
uint32_t structure_checksum(const chem::CtRecord* ct);

// What becomes of aromatic bonds (type 4) in a written MOLfile.
enum class AromaticBonds { alternate, keep };

// Failures of structure_to_molfile with aromatic bonds.
inline constexpr int kAromaticNotAlternated = -1;     // no alternating assignment found
inline constexpr int kAromaticFormulaChanged = -2;    // the assignment would change the structure

// Writes the structure `src` as a MOLfile (its lines and "$$$$" appended to
// `out`), reads the text back into `dest` (src is copied into dest first
// unless they are the same record) and sets *checksum (may be null) to the
// checksum of dest. dest's formula text, component count and total charge
// are those of the structure. The comment line says "CAS rn = %lu" and
// "Spec ID = %ld" for a non-zero CAS number and ID; the name line is the
// first name of `names`. Messages about disconnected parts are logged when
// message_switch is from 1 to 9. Aromatic bonds are written as alternating
// single and double bonds, every atom keeping its hydrogens; with
// AromaticBonds::keep they are written as read (type 4). Returns 0,
// kAromaticNotAlternated (also when no table can be allocated) or
// kAromaticFormulaChanged (the text read back would be another compound),
// 1 when the writer failed, or the code of the read-back.
int structure_to_molfile(const chem::CtRecord* src, long id, unsigned long cas, const char* names,
                         const char* second, LineList* out, chem::CtRecord* dest, uint32_t* checksum,
                         double bond_length, int message_switch, AromaticBonds aromatic = AromaticBonds::alternate);

// Writes one MOLfile of `count` atoms of the table and the record end
// "$$$$" to `out`. `transform` (may be null) gives the molfile coordinates of
// the grid; `segment_stereo` the stereo value of each segment. Returns 0, or
// 1 when the alias lines written differ from those counted.
int write_molfile_v2000(LineSource* out, int count, const chem::CtAtom* table, const char* names,
                        const char* comment, const chem::CtRecord* transform, const int8_t* segment_stereo);

// Steps that the search for alternating bonds may take before it gives up.
inline constexpr int kAltPathStepCap = 200000;

// Replaces the aromatic bonds (type 4) of the table by single and double
// bonds so that every aromatic atom that needs one double bond (by its
// standard valence) gets exactly one. Returns 1 when done (or when there was
// no aromatic bond), 0 when no such assignment was found within `step_cap`
// steps; the table is then left unchanged.
int mark_alternating_bonds(chem::CtAtom* table, int count, int step_cap = kAltPathStepCap);

// Sets the order of the bond in neighbour slot `slot` of atom `atom` in both
// atoms' neighbour lists.
void mark_bond(chem::CtAtom* table, int atom, int slot, int order);

// The pseudo-MOLfile header of a glycan and its KCF text.
void write_kcf_mol_header(LineSource* out, const char* names, const char* second, int item_count);
void write_kcf_glycan(const chem::CtRecord* ct, const char* entry_name, LineSource* out, double bond_length);

// A glycan read from KCF text alone (its lines at the head of `lines`) is
// put inside the pseudo-MOLfile that carries KCF text in an "S  SKP" block,
// closed by "M  END": header lines written into a record (names, library
// ID) then take their own lines instead of the ENTRY line and the first
// node, and the text reads back as the same glycan. The ct is marked as a
// glycan of an "S  SKP" block, as the text now reads. Returns true when it
// wrapped; a molfile or a glycan already inside one is left alone.
bool wrap_standalone_glycan(LineList* lines, chem::CtRecord* ct, const char* name_line);

// The first " $$ "-separated name of a names text, at most 80 characters.
std::string first_name_of(const char* names);

}  // namespace structures
