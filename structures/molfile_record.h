// Reading one structure from a molfile record into the drawing form, and
// rewriting the molfile lines that a recording source kept, by the run's
// options: old molfiles converted to V2000, atom aliases removed, atom
// valences set or cleared, nearly linear atoms straightened, coordinates
// rescaled to a requested average bond length, and the "M  CHG", "M  RAD"
// and "M  ISO" lines made again from the atoms. The rewritten lines are what
// the structure outputs copy into SDFiles, MOLfiles and the library's
// structure file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/option_words.h"
#include "formats/hooks.h"

namespace structures {

// Codes of read_molfile_struct beyond those of the molfile reader.
inline constexpr int kMolErrTagLine = 19;     // a "<MASS SPECTRUM>" item header: no molfile
inline constexpr int kMolErrSeek = 79;        // the position could not be reached
inline constexpr int kMolErrCtBase = 70;      // + the code of molfile_to_ct (72-74: too big)
inline constexpr int kMolErrRecordEndBase = 92;  // + the code of check_sdf_record_end

// True for the codes of a structure too big for the drawing form.
inline bool molfile_too_big(int error) { return read_molfile_too_big(error); }
static_assert(kReadMolfileTooBigFirst == kMolErrCtBase + 2 && kReadMolfileTooBigLast == kMolErrCtBase + 4);

// The switches of the run that the rewriting follows.
struct MolfileRewrite {
  bool remove_aliases = false;  // word 0 kW0SdfRemAliases with kW0CopySdf2Sdf
  chem::ValenceMode valences = chem::ValenceMode::kNone;
  bool straighten = false;      // keys wanted: word 1 kW1NoInChIKeys clear, or kW1CompoundHash
  bool to_v2000 = false;        // word 1 kW1ToV2000, the text is no standalone glycan and no V2000 file
};

// Reads the structure at `src` (position: file offset + 1; 0 reads where the
// source stands; ignored for a list source) into `ct`, which is zeroed first
// and again on any error; without a ct only the header is read. Header line
// 3 goes into comment_out, line 1 into name_out (each cut to its size less
// one; either may be null). When the source keeps its lines in a list, the
// lines of the structure are handed to the edit log's old-structure cache
// and rewritten by the option words; the ct's average bond length is the
// result of the rewriting. *error: 0, kMolErrTagLine (the source is set back
// before the item header; result 0), kMolErrSeek, kMolErrCtBase + the code
// of molfile_to_ct, or the code of the molfile reader; the end of the input
// (no header line) gives result 0 with *error 0. Returns the file offset
// after the structure plus 1 (1 for a list source), or 0 when nothing was
// read. *kcf_flag: 1 for a standalone KCF glycan; *v2000_flag (may be null):
// 1 when the counts line holds "V2000".
int64_t read_molfile_struct(LineSource* src, int64_t position, chem::CtRecord* ct, char* comment_out,
                            int comment_size, char* name_out, int name_size, int* error, double bond_length,
                            int message_level, const JobOptionWords* words, int* kcf_flag, int* v2000_flag);

// Reads back a molfile record that the system wrote itself: the molfile (no
// messages, no options, nothing handed to the edit log) and then the lines up
// to "$$$$" (check_sdf_record_end; its codes other than 0 and 4 give
// kMolErrRecordEndBase + the code). text_out receives header line 3.
// Returns 0 or the error.
int read_molfile_record(LineSource* src, int64_t position, chem::CtRecord* ct, char* text_out, int text_size,
                        double bond_length);

// Rewrites the molfile lines of the list that begin at `first` (null: the
// list's head) for the structure `m` read from them. Returns the average
// bond length when a bond length was requested and there are bonds, else 0;
// *moved (may be null) becomes 1 when atoms were moved by straightening.
double rewrite_molfile_lines(LineList* list, LineNode* first, chem::MolStruct* m, double bond_length,
                             const MolfileRewrite& options, int* moved);

// The switches of rewrite_molfile_lines from the option words, for a
// structure that is (not) a standalone KCF glycan and whose counts line does
// (not) say "V2000".
MolfileRewrite molfile_rewrite_options(const JobOptionWords* words, bool standalone_kcf, bool v2000);

// The number of lines of the molfile at the head of the list, "M  END"
// included; -1 for a counts line that does not parse or an old molfile not
// followed by a line beginning '>' or "$$$$"; -2 when the list ends first.
int count_molfile_lines(const LineList* list);

// ---- line operations (each keeps the line end that the line has) ---------------
// Writes `text` into the 0-based columns [column, column + width), padded
// with blanks on the left (right-justified) or right; a short line is first
// extended with blanks.
void put_field_at_column(std::string& line, std::string_view text, size_t column, size_t width, bool right);
// Keeps only the first `column` characters when everything after them is
// blanks and zeros.
void trim_zero_fields(std::string& line, size_t column);
// "M  CHG", "M  RAD" or "M  ISO" with its count and up to 8 (atom, value)
// entries, and a line feed.
std::string format_property_line(const char* keyword, const int* atoms, const int* values, int count);
// The property lines of a keyword for all entries, 8 to a line.
std::string format_property_lines(const char* keyword, const int* atoms, const int* values, int count);

// The signed distance of P from the line through A and B, divided by |AB|.
double perp_offset_factor(double x1, double y1, double x2, double y2, double px, double py);

// Straightening of nearly linear atoms (an atom between one single and one
// double bond lying within 2.6% of the bond length of the line through its
// neighbours, or a chain of two such atoms, goes onto that line). Per atom:
// its number of bonds and, of its first two bonds, the other atoms (0-based)
// and the bond types. Moves x and y in place and sets moved[i]; returns the
// number of atoms moved.
struct StraightenRow {
  int bonds = 0;
  int neighbour[2] = {-1, -1};
  int type[2] = {0, 0};
};
int straighten_atoms(int count, const StraightenRow* rows, double* x, double* y, bool* moved);

}  // namespace structures
