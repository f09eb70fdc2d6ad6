// Every process-wide hook of the formats layer: a function pointer through
// which a reader or writer calls a step of a higher layer (peptide names,
// the library's name keys, comment text and edit log, the structure
// reader). Each is null until start-up installs it (install_hooks in
// engine/hooks.h); a null hook skips its step as said with it.
#pragma once

#include <cstdint>

struct AccuratePeakText;
struct InputSpectrum;
namespace chem {
struct CtRecord;
}
struct JobOptionWords;
struct LineSource;
struct OutputSpectrum;
struct RiBpMpBlock;
struct SpecExtra;
struct TextFile;

// ---- Peptide names of the readers (MSP reader, SDFile data items) ----------
// A null hook skips its step. Which module provides each hook: the hooks
// table of docs/architecture.md.
// Rewrites the parenthesised modification form into the slash-separated one.
using RewritePeptideModsFn = void (*)(char* value, int size);
// Parses a first compound name as a peptide name (sequence/charge) and
// stores its charge; returns non-zero when a charge was stored.
using ParsePeptideNameFn = int (*)(InputSpectrum* in, const char* name);

extern RewritePeptideModsFn g_pfnRewritePeptideMods;
extern ParsePeptideNameFn g_pfnParsePeptideName;

// ---- Record writers ----------------------------------------------------------
// Steps of the user-library layer; each stays null until start-up installs
// it, and a null hook skips its step.

// Builds the comment extra text "|BP:..|MP:..|RI:..|" of the set values into
// out (out_size bytes, terminated): its length (0 when no value is set), or
// a negative value when a value does not fit.
using MakeExtraCommentFn = int (*)(const RiBpMpBlock* block, char* out, int out_size);
// The 32-bit hash of a name (upper-cased and stripped of punctuation).
using HashNameFn = uint32_t (*)(const char* name);
// Strips "[]()- " and commas not between digits, in place; the new length.
using StripNamePunctuationFn = int (*)(char* name);
// Compares a new record with an old one: without a stream the number of
// differing fields, with a stream the edit-log block is written.
using LogRecordEditFn = int (*)(OutputSpectrum* new_record, OutputSpectrum* old_record, TextFile* stream);

extern MakeExtraCommentFn g_pfnMakeExtraComment;
extern HashNameFn g_pfnHashName;
extern StripNamePunctuationFn g_pfnStripNamePunctuation;
extern LogRecordEditFn g_pfnLogRecordEdit;

// ---- SDFile reader: the molfile of a record ---------------------------------
// The one entry through which a reader takes in a structure:
// read_molfile_struct of structures/molfile_record.h (installed by
// install_hooks). Contract: reads the molfile (or KCF glycan) at the source
// (position: file offset + 1, 0 = where the source stands; ignored for a
// line-list source) into `ct` (zeroed first and again on any error; null:
// the header only), with header line 3 into comment_out and line 1 into
// name_out (each cut to its size less one). A source that records its
// lines into a list gets them rewritten by the run's options (option words:
// alias removal, valences, V2000 conversion, straightening, rescaling to
// bond_length). *error: 0, 19 (a "<MASS SPECTRUM>" item header: the source
// is set back before it), 79 (the seek failed), 72-74 (too big for the
// drawing form), otherwise the molfile reader's code (or 71 + ...). Returns
// the file offset after the structure plus 1 (1 for a list source), or 0
// when nothing was read (the end of the input: *error 0). *kcf_flag: 1 for a
// standalone KCF glycan; *v2000_flag (may be null): 1 when the counts line
// says "V2000". While the hook is null no structure can be read.
using ReadMolfileStructFn = int64_t (*)(LineSource* src, int64_t position, chem::CtRecord* ct, char* comment_out,
                                        int comment_size, char* name_out, int name_size, int* error,
                                        double bond_length, int message_level, const JobOptionWords* words,
                                        int* kcf_flag, int* v2000_flag);
extern ReadMolfileStructFn g_pfnReadMolfileStruct;
// The *error codes of a structure too big for the drawing form: it was
// read, only not drawn.
inline constexpr int kReadMolfileTooBigFirst = 72;
inline constexpr int kReadMolfileTooBigLast = 74;
inline bool read_molfile_too_big(int error) {
  return error >= kReadMolfileTooBigFirst && error <= kReadMolfileTooBigLast;
}

// Sets every hook of this layer back to null (tests).
void reset_formats_hooks();
