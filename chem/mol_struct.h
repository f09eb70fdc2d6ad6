// One chemical structure as read from a molfile (V2000, or an older file
// without a version mark) or from a glycan in KCF text (KEGG Chemical
// Function format), standalone or inside an "S  SKP" block of a molfile:
// the header lines, the counts line, the atoms and the bonds, with charges,
// radicals and isotopes from the atom block and the "M  CHG", "M  RAD" and
// "M  ISO" lines, and atom aliases applied.
//
// The record fields mirror the molfile's own fields and keep their prefixed
// names.
#pragma once

#include <cstdint>

#include "core/line_source.h"

namespace chem {

struct CtRecord;

// One atom line or KCF node.
struct MolAtom {
  double fX, fY, fZ;
  char szSymbol[6];      // element symbol or alias label (zero-terminated when
                         // shorter than 6); KCF: first 6 characters of the residue
  int8_t cMassDiff;      // mass minus the element's nominal mass
  int8_t cCharge;
  int8_t cRadical;       // 0 none, 1 singlet, 2 doublet, 3 triplet
  int8_t cStereoParity;
  int8_t cValence;       // the atom block's valence column (15 = zero valence)
  int8_t cNumH;          // hydrogens written in an alias ("NH2": 2)
  int8_t cAliasCount;    // alias texts applied; non-zero: label from an alias
  int8_t cNodeDefined;   // KCF: 1 once the node's line was read; set again by
                         // the connection-table conversion (1 needs a label,
                         // 2 glycan residue placed as a lone point)
  uint8_t uFlags;        // kAtomAliasWritten, kAtomAliasRecognised
};

inline constexpr uint8_t kAtomAliasWritten = 0x1;     // alias written into the atom line
inline constexpr uint8_t kAtomAliasRecognised = 0x2;  // alias read as an element (or H, D, T)

// One bond line or KCF edge. For an edge, cType holds the anomer letter ('a'
// is 1, 'b' 2, ...; 0 when absent) and cStereo the linkage position on the
// first node in its upper 4 bits and on the second node in its lower 4 bits.
struct MolBond {
  int16_t nAtom1, nAtom2;  // 1-based
  int8_t cType;
  int8_t cStereo;
};

struct MolStruct {
  char szTitle[81];         // header line 1, trimmed, at most 80 characters
  // Header line 2 (the program line), in column order.
  char szUserInitials[3];
  char szProgramName[9];
  int8_t cMonth, cDay, cYear, cHour, cMinute;
  char szDimensionalCode[3];
  int16_t nScalingFactor1;
  double dScalingFactor2;
  double dEnergy;
  int32_t lRegistryNumber;
  char szComment[81];       // header line 3, trimmed
  // KCF text: lines read, whether it came from an "S  SKP" block, where it
  // began and its length in bytes (minus its line count for a line list).
  int32_t nKcfLines;
  int32_t bGlycanInSkp;
  LineSourcePos KcfStart;
  int32_t nKcfBytes;
  // Counts line.
  int16_t nNumAtoms;
  int16_t nNumBonds;
  int16_t nCtAtoms;         // copies of the two counts made by molfile_to_ct
  int16_t nCtBonds;
  int16_t nNumAtomLists;
  int8_t cChiralFlag;
  int16_t nNumStextEntries;
  int16_t nNumComponents, nNumReactants, nNumProducts, nNumIntermediates;  // obsolete
  int16_t nNumPropertyLines;  // 999 in V2000 files
  char szVersion[7];          // "V2000"; empty in old files
  MolAtom* pAtoms;          // nNumAtoms rows (at least one allocated)
  MolBond* pBonds;          // nNumBonds rows (at least one allocated)
};

// Molfile charge code (the atom block's "ccc" column) to charge; code 4 is a
// doublet radical of charge 0. Other codes give charge 0.
int8_t charge_from_code(int code);

// Reads the counts line of a molfile (its text, line end removed) into the
// counts block of `m`: 0, or -1 when a field is malformed or a count negative.
int parse_counts_line(const char* line, MolStruct* m);

// Reads one structure from `src`. With `header` (a caller-owned record) only
// the header and counts are filled, the atom and bond lines are read but not
// stored, and `header` is returned on success. Without it a new MolStruct is
// returned that the caller frees with free_structure. On failure the result
// is null and *error holds the code (below); on success *error is 0.
// *kcf_flag becomes 1 for a standalone KCF glycan. `ct` (optional) receives
// the glycan's residue names.
//
// Codes: 1, 2, 3 allocation of the record, atoms, bonds failed; 11, 13, 17 no
// header line 1, 2, 3; 19 header line 1 is a "<MASS SPECTRUM>" item header;
// 21, 22, 23 counts line missing, too long, malformed (negative counts
// included); 32, 33, 34 atom line missing, too long, malformed; 42, 43, 44 bond
// line missing, too long, malformed (an atom number outside 1..atoms
// included); 51, 52 stext line missing, too long; 62, 63 property line missing
// (the input or the record ended before "M  END"), too long; 65 a glycan from
// an "S  SKP" block beside other property lines; 200-218 and 667 the KCF
// codes of read_kcf_glycan.
//
// Reads stop at the end of the record: from the counts line on, a line
// beginning "$$$$" counts as missing and is left unread for the record reader.
MolStruct* read_structure(LineSource* src, MolStruct* header, CtRecord* ct, int* error, int* kcf_flag);

// Frees the atom array, the bond array and the record; returns null.
MolStruct* free_structure(MolStruct* structure);

// Applies an alias text (at most 5 characters) to an atom: charge and radical
// marks are taken out, "D" and "T" become H with a mass difference, an element
// with hydrogens ("NH2", "H2N", "CH3") becomes the symbol with its hydrogen
// count, and the rest becomes the symbol; the alias count goes up. Result:
// bit 0 the text was recognised as an element, bit 1 the text has 6 or more
// characters.
int parse_atom_label_marks(const char* text, MolAtom* atom);

// ---- KCF glycans -------------------------------------------------------

// Line tests; each returns its bit (1, 2, 4, 8, 16, 32) or 0.
int is_kcf_entry_header(const char* line);
// The node and edge headers store their count (at least 1).
int is_kcf_node_header(const char* line, long* count = nullptr);
int is_kcf_edge_header(const char* line, long* count = nullptr);
int is_kcf_terminator(const char* line);

struct KcfNode {
  long number;
  char name[256];  // residue name
  double x, y;
};
struct KcfEdge {
  long number;
  long node1, node2;
  int anomer;      // 'a' 1, 'b' 2, ...; 0 when absent
  int position1;   // linkage positions, 0 when absent
  int position2;
};
int parse_kcf_node_line(const char* line, KcfNode* node = nullptr);
int parse_kcf_edge_line(const char* line, KcfEdge* edge = nullptr);

// A KEGG entry keeps other sections (NAME, COMPOSITION, ...) between its
// ENTRY line and its NODE section: a line that begins a section (an upper-case
// keyword at column 1) or continues one (white space at column 1).
bool is_kcf_section_line(const char* line);

// Reads a KCF glycan of at most `budget` lines into `structure` (storing: the
// atoms and bonds are allocated and filled; otherwise only counted). *lines
// receives the number of lines consumed. Returns 0, or 200 (node or edge
// defined twice), 201-218 by step, 667 (budget used up before "///").
int read_kcf_glycan(LineSource* src, MolStruct* structure, CtRecord* ct, bool storing, int* lines,
                    int budget);

// The comment given to a glycan without one.
inline constexpr const char* kGlycanComment = "Glycan in KEGG Chemical Function (KCF) format";

}  // namespace chem
