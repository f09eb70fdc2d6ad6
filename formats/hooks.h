// Every process-wide hook of the formats layer: a function pointer through
// which a reader or writer calls a step that another module provides (a
// higher layer, or a module of this layer that would otherwise make a
// circle). Each is null until start-up installs it (install_hooks in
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

// ---- Data items and tagged values (read_sdf_tag_value) ---------------------
// A null hook skips its step. Which module provides each hook: the hooks
// table of docs/architecture.md.
// Takes an ion charge off the end of a formula text; returns it (0 none).
using ExtractFormulaChargeFn = int (*)(char* formula);
// Stores a formula charge in the extra data.
using SetFormulaChargeFn = void (*)(SpecExtra* extra, int charge);
// Applies a stored tagged synonym (tag code, value after the tag) to the
// extra data. Returns bit 1 when it set a precursor m/z (then *precursor_mz
// holds it) and bit 2 when it set a charge.
using ApplyTaggedValueFn = int (*)(InputSpectrum* in, int tag_code, const char* value, double* precursor_mz);
// Parses the precursor fields of a comment into the extra data; returns the
// item bits 0x20 (precursor m/z) and 0x40 (charge) it set.
using ParseCommentPrecursorFn = int (*)(InputSpectrum* in, const char* comment);
// Quoting normaliser of name=value comment items (in place, size bytes).
using NormalizeCommentItemsFn = void (*)(char* text, int size);
// Rewrites the parenthesised modification form into the slash-separated one.
using RewritePeptideModsFn = void (*)(char* value, int size);
// Parses a first compound name as a peptide name (sequence/charge) and
// stores its charge; returns non-zero when a charge was stored.
using ParsePeptideNameFn = int (*)(InputSpectrum* in, const char* name);
// Reads the peak lines that follow (peak-list parser, SDFile mode): returns
// the number of peaks, sets *state and *max_intensity (the intensity
// threshold used, percent). mz_multiplier is the factor itself (1.0 leaves
// m/z unchanged); mz_decimal_places is the record's MAX M/Z DECIMAL PLACES
// plus 1 (0: not given). Installed by install_peak_list_readers
// (formats/peak_list.h).
using ReadPeakListFn = int (*)(InputSpectrum* in, LineSource* src, int max_peaks, double mz_multiplier,
                               double mz_addend, const void* peak_options, int mz_decimal_places, int* state,
                               double* max_intensity);

extern ExtractFormulaChargeFn g_pfnExtractFormulaCharge;
extern SetFormulaChargeFn g_pfnSetFormulaCharge;
extern ApplyTaggedValueFn g_pfnApplyTaggedValue;
extern ParseCommentPrecursorFn g_pfnParseCommentPrecursor;
extern NormalizeCommentItemsFn g_pfnNormalizeCommentItems;
extern RewritePeptideModsFn g_pfnRewritePeptideMods;
extern ParsePeptideNameFn g_pfnParsePeptideName;
extern ReadPeakListFn g_pfnReadPeakList;

// ---- Record writers ----------------------------------------------------------
// Steps that belong to other parts of the converter; each stays null until
// that part installs it, and a null hook skips its step (a JCAMP-DX record
// is then not written: write_text_record returns 0).

// Checks the record's formula against its structure (may normalise the
// formula and set the exact-mass key); 0, or 3 for an invalid formula.
using CheckFormulaVsStructureFn = int (*)(OutputSpectrum* record, const JobOptionWords* words);
// Writes one JCAMP-DX block; 1 when written, 0 when the spectrum has no peaks.
using WriteJcampDxSpecFn = int (*)(TextFile* stream, int32_t entry, int peak_count, const int32_t* mz,
                                   const int32_t* abund, OutputSpectrum* record, const char* input_name,
                                   const AccuratePeakText* annotated, const JobOptionWords* words);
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

extern CheckFormulaVsStructureFn g_pfnCheckFormulaVsStructure;
extern WriteJcampDxSpecFn g_pfnWriteJcampDxSpec;
extern MakeExtraCommentFn g_pfnMakeExtraComment;
extern HashNameFn g_pfnHashName;
extern StripNamePunctuationFn g_pfnStripNamePunctuation;
extern LogRecordEditFn g_pfnLogRecordEdit;

// ---- MSP reader ----------------------------------------------------------------
// The link-key item name of the input, from the record's tag descriptor
// (null when the run has no link key). Installed with the auxiliary SDFile
// support; while it is null only MspReaderOptions::pszLinkKeyName applies.
using LinkKeyNameFn = const char* (*)(const void* tag_desc);
extern LinkKeyNameFn g_pfnLinkKeyName;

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

// ---- Extra data: precursor types -----------------------------------------------
// Bit mask of a precursor-type text (such as "[M+H]+"); install_hooks
// installs classify_precursor_type (chem/precursor_type.h). While it is null
// every text gives 0.
using PrecursorTypeMaskFn = uint32_t (*)(const char* text, int length);
extern PrecursorTypeMaskFn g_pfnPrecursorTypeMask;

// Sets every hook of this layer back to null (tests).
void reset_formats_hooks();
