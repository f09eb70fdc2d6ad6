// Text spectrum inputs: the dispatcher that reads one spectrum of a text
// input whose form is known, or finds the form by trying the readers in
// turn, and the four simple forms besides MSP:
//   2 Scan listing      a "Scan" line, a skipped line, then lines of
//                       blank-separated "m/z abundance" pairs;
//   3 numbered cards    80-column lines of 13 six-digit peaks (three digits
//                       m/z, three abundance) numbered 01, 02, ... in
//                       columns 79-80;
//   4 JCAMP-style       "##TITLE=", "##MOLFORM=", "##MW=", "##NPOINTS=",
//                       "##XYDATA=" and the peak lines;
//   5 ASCII MS report   "filename:", "scan:", "rettime:", ... header lines
//                       and a "mass intensity %base" table.
#pragma once

#include <cstdint>

#include "core/line_source.h"
#include "core/spectrum_records.h"
#include "formats/msp_reader.h"

enum TextForm : int {
  kTextFormDetect = 0,
  kTextFormMsp = 1,
  kTextFormScan = 2,
  kTextFormCards = 3,
  kTextFormJcamp = 4,
  kTextFormReport = 5,
};

// Option bit of TextReadOptions::nOptionBits: a precursor is expected even
// when the record states no spectrum kind.
inline constexpr uint32_t kTextOptPrecursorExpected = 0x80;

struct TextReadOptions {
  // MSP reader options; their m/z multiplier (the factor itself) and addend
  // serve every form. bResync is set by the dispatcher (on for a known MSP
  // input, off while the form is detected).
  MspReaderOptions msp;
  bool bRetryRejected = true;   // a rejected record is reported and the next one read
  bool bRawAbundances = false;  // simple forms: abundances as read, not scaled to 999
  bool bKeepZeros = false;      // simple forms: peaks of abundance 0 are kept
  bool bTextRecord = false;     // Scan listing: also build the m/z text record
  uint32_t nOptionBits = 0;     // kTextOptPrecursorExpected
};

// Reads one spectrum of a text input.
//   src              the input;
//   in               the record (reset here, its tag descriptor kept);
//   text_form        in/out: the form (TextForm); 0 = detect on this record,
//                    and the detected form is stored for the next calls;
//   opt              options;
//   spectrum_counter the caller's running spectrum number, increased for
//                    every rejected record that is skipped (may be null).
// Returns:
//   n > 0                 the number of peaks, in in->anMz/anAbund (in->nPeaks);
//   kRecordRejected   a record without peaks, only with bRetryRejected
//                         off (with it on, such records are logged, counted
//                         and skipped, and the next record is returned);
//   0                     no further record: the end of the input, or (form
//                         0) an input that none of the readers recognises.
//                         The read position is then where the call began.
// After a result above 0 the read position is where the next record begins.
int read_text_spec(LineSource* src, InputSpectrum* in, int* text_form, const TextReadOptions& opt,
                   int* spectrum_counter);

// The four simple readers: the number of peaks, 0 when the form does not
// match (the caller restores the position). m/z = floor(multiplier x m/z +
// addend + 0.5).
int read_scan_text_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                        const TextReadOptions& opt);
int read_card_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                   const TextReadOptions& opt);
int read_jcamp_text_spec(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                         const TextReadOptions& opt);
int read_ascii_ms_report(LineSource* src, InputSpectrum* in, double mz_multiplier, double mz_addend,
                         const TextReadOptions& opt);

// For a table sorted by m/z: equal consecutive m/z keep the larger
// abundance; a peak of abundance 0 is dropped unless zeros are kept. Sets and
// returns in->nPeaks.
int merge_equal_mz(InputSpectrum* in, bool keep_zeros);
// Sorts both arrays by ascending m/z (in place) and clears the entry after
// the last when there is room.
void sort_peaks_by_mz(int32_t* mz, int32_t* abund, int count);
// Every abundance a becomes floor(a x 999 / largest + 0.5), at most 999
// (negative values 0). Returns count, or 0 when the largest abundance is 0 or
// less (the spectrum then has no peaks; nothing is changed).
int rescale_to_999(int32_t* abund, int count);
// Keeps letters and digits only; a capital directly after another capital
// in the text as given is lower-cased ("CL2" becomes "Cl2", "C CL4"
// becomes "CCl4"). Returns the new length.
int normalize_label_text(char* text);
// Reads lines of at most 2,097 characters until one is non-empty once its
// white space is collapsed (runs become one blank, ends trimmed). Returns 1
// with that text in buffer (kMspLineBuffer bytes), 0 at the end.
int read_nonblank_line(char* buffer, LineSource* src);
// Numbers of a report line: 3 when three numbers were read, 2, 1 or 0.
// m/z = floor(multiplier x first + addend + 0.5).
int parse_report_peak(const char* line, int32_t* mz, double* intensity, double* third, double mz_multiplier,
                      double mz_addend);
