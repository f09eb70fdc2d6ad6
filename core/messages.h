// The one message, log and progress service every part of the converter
// reports through: errors, yes/no questions, leveled log lines with the
// per-spectrum context line, and progress with the user's cancel reply.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/progress_sink.h"
#include "platform/paths.h"

// ---- process-wide state -------------------------------------------------
// 0 = no log; a message of level n is written when n <= g_nLogLevel.
extern int g_nLogLevel;  // set: command line, start-up, dialog; read: log writer, steps that skip work
// Log file path; empty = no log.
extern char g_szLogFile[platform::kMaxPath + 1];  // set: command line, start-up, dialog; read: log writer
// The program runs minimised without a user (the "Background" switch).
extern int g_bBackground;  // set: command line, GUI program; read: questions here, progress sinks
// 6.0 when a user library is written (six phases), 1.0 for text output only.
extern double g_dProgressScale;  // set and read: the progress reports here
// Number of inputs of a merged run (at least 1).
extern double g_dProgressSources;  // set and read: the progress reports here
// Number of spectra expected in the current source.
extern int64_t g_llProgressRunTotal;  // set: driver, HP/Agilent source, peptide pre-step; read: progress
// Put between the sentences of joined messages: a line break, or a blank
// when logging is on.
extern char g_szMessageSeparator[2];  // set: start-up; read: every step that joins a message

// The spectrum that the next log lines concern (set and read only by the spectrum context functions).
extern int g_nContextId;
extern unsigned g_nContextCas;
extern int g_nContextRn;
extern char g_szContextFormula[128];
extern char g_szContextName[512];
extern char g_szContextComment[2048];
// -1 no context; 0 context set, line not yet written; >0 messages written.
extern int g_nContextState;
// Messages logged while no context was set.
extern int g_nContextHeld;

// ---- progress ----------------------------------------------------------
// The progress sink of the current run (may be null).
void set_progress_sink(ProgressSink* sink);
ProgressSink* get_progress_sink();

// Request codes of the progress sink.
enum ProgressRequest {
  kProgressTitle = 1,  // text: label, range 0..100, position 0
  kProgressClear = 2,  // label cleared, position 0
  kProgressPosition = 3,  // number: percent; negative leaves the bar
  kProgressMessage = 4,  // text: message with an OK button
  kProgressQuestion = 5,  // text: Yes/No question; reply 1 yes, 0 no
  kProgressLabel = 6,  // text: label only
};

// Sends one request to the sink after letting it pump pending events.
// Returns the sink's reply, 0 when there is no sink.
int send_progress_request(int code, const char* text, int number = 0);

// Progress flags: 0x10 start of a library run, 0x40 start of a text-only run,
// 0x20 clear, 0x08 second half of a phase, the low byte otherwise the phase,
// bits 8 and up the source number (0xFFFF: a label for a later source).
int report_progress(uint32_t flags, const char* text);
int report_progress(uint32_t flags, int64_t position);
int progress_percent(uint32_t flags, int64_t position);

// ---- errors, questions, log lines --------------------------------------
int show_error(const char* text);
// show_error of a printf-formatted text (at most 1023 characters).
int show_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ask_yes_no(const char* text);
// A leveled log line. Lines of levels 0 and 1 ("L0: " in the log) are
// errors: they are also echoed through the progress sink (stderr for the
// terminal), whether or not a log is written.
int log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char* text);
int log_text(int level, const char* text);

// ---- spectrum context --------------------------------------------------
// begin_spectrum_context starts a spectrum: the lines logged while it is read
// are held until set_spectrum_context names it, and then written under its
// context line (leveled lines indented). end_spectrum_context ends it; lines
// still held then (no context was set) are written as they came.
// reset_spectrum_context only clears the context (nothing is held after it).
void set_spectrum_context(int id, unsigned cas, int registry_number, const char* formula,
                          const char* names, const char* comment);
void begin_spectrum_context();
void reset_spectrum_context();
void end_spectrum_context();
// Whether lines are being held for a spectrum whose context is not set yet.
bool spectrum_context_holding();
// The input named on the echoed line of a spectrum with errors ("" for none).
void set_echo_input_name(const char* name);
void get_context_id(int* out);

// ---- helpers -----------------------------------------------------------
// "MM/DD/YY at HH:MM:SS" of the current local time, in a shared buffer.
const char* make_date_time_text();
// Full path of `path` in a shared buffer, or null when it cannot be formed
// or is too long. kind: 0 missing, 1 file, 2 folder; readonly 0/1.
const char* get_full_path_info(const char* path, int* kind_out, int* readonly_out);
// Sets up the log file; returns the logging level now in force. result_flag:
// 0 nothing created, 1 log folder created, -1 log folder could not be created.
int open_log_file(int level, const char* name, int* result_flag);
// Creates every missing folder of `path`. >= 0 the length of the longest
// prefix that already existed; < 0 failure (-2 a prefix is a file; -1 with
// errno telling why).
int create_folder_path(const char* path);

// Closes the cached log file handle (at exit, or before a test removes it).
void close_log_file();
