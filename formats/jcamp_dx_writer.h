// The JCAMP-DX writer: one converted spectrum as one JCAMP-DX mass-spectrum
// block ("##TITLE=" ... "##XYDATA=(XY..XY)" and the peak lines), version
// 4.10 or 5.00 by the run's options. write_text_record calls it for the
// JCAMP-DX text output.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "core/spectrum_records.h"

struct TextFile;

// Writes one block: entry is the number in "##TITLE=Library Entry n",
// input_name the input file's name with its extension (the "##NAMES=" line
// of version 4.10 blocks), annotated the spectrum's accurate-peak text or
// null. The record may be changed on the way (version 4.10 takes the RI items
// of a "$:29" synonym out of the names). Returns 1 when written, 0 when the
// spectrum has no peaks (logged).
int write_jacamp_dx_spec(TextFile* stream, int32_t entry, int peak_count, const int32_t* mz, const int32_t* abund,
                         OutputSpectrum* record, const char* input_name, const AccuratePeakText* annotated,
                         const JobOptionWords* words);

// Writes "##label=" (or one blank when label is null) and the value wrapped
// into lines of at most 76 characters, ending each line but the last with
// "=" when continuation is set (a 77th character). The reader joins marked
// lines without a blank, others with one blank: without continuation the
// value is cut at blanks (dropped at the cut), and only a word longer than a
// line is cut inside it. Lines after the first never start with "##" or
// "$$", which would read as a label or a comment, and "##" inside them loses
// a '#'. Returns the number of lines written.
int write_jcamp_labelled(TextFile* stream, const char* label, const char* value, int continuation);

// A CAS number as "nnnnnn-nn-n" (at least nine digits with leading zeros;
// 50000 gives "000050-00-0"). The compound-representative codes stored from
// kFirstNegativeCas up are no CAS numbers and give "000000-00-0". The text
// lives in one static buffer, overwritten by the next call.
const char* format_cas_dashes(uint32_t cas);
