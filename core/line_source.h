// The source of text lines for the structure and record readers: an open
// file, an open file whose lines are also recorded into a LineList, or a
// LineList alone. Recording keeps the exact text of a block while it is
// parsed, lets a reader rewind to a saved position and lets the structure
// writers append lines to the same list.
//
// Line ends: a LF ends a line; CR LF becomes LF; a CR inside a line stays; a
// CR at the end of the read buffer is joined with a following LF or dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hooks.h"
#include "core/line_list.h"
#include "core/text_file.h"

struct LineSource {
  TextFile* stream = nullptr;   // the file read from (may be null)
  LineList* list = nullptr;     // recorded or supplied lines (may be null)
  LineNode* position = nullptr; // with a file: the last line recorded;
                                // without a file: the next line to hand out
};

// Saved position for tell and seek.
struct LineSourcePos {
  int64_t offset = 0;           // file offset, when there is a file
  LineNode* position = nullptr; // list position, when there is a list
};

// The three modes. With a file and a list, lines read are recorded at the
// list's tail; with a list only, lines are handed out from its head.
inline LineSource line_source_from_file(TextFile* f) { return LineSource{f, nullptr, nullptr}; }
inline LineSource line_source_recording(TextFile* f, LineList* list) {
  return LineSource{f, list, list ? list->tail() : nullptr};
}
inline LineSource line_source_from_list(LineList* list) {
  return LineSource{nullptr, list, list ? list->head() : nullptr};
}

inline void line_source_tell(const LineSource* src, LineSourcePos* pos) {
  pos->offset = src->stream ? text_file_tell(src->stream) : 0;
  pos->position = src->list ? src->position : nullptr;
}
// Returns 0, or -1 when the file cannot be positioned.
int line_source_seek(LineSource* src, const LineSourcePos* pos);

// Next line into buffer (|length| bytes, zero-filled first), or null at the
// end. A positive length reads the rest of an overlong line (and records it
// whole); a negative length leaves it for the next call.
char* read_source_line(char* buffer, int length, LineSource* src);
// The same line as read_source_line, for callers that treat the buffer as a
// text and do not rely on its zeroed tail: the line and its terminating NUL
// are written, the bytes behind the NUL are left unspecified (a short line
// then costs no fill of a large buffer). Returns the length of the line (up
// to its NUL), or -1 at the end, where the buffer holds an empty text.
int read_source_line_text(char* buffer, int length, LineSource* src);

// One line of a file (with character translation and entity expansion when
// those are installed); null at the end or when size <= 1.
char* read_file_line(char* buffer, int size, TextFile* file);
// Turns a first CR LF into LF; a CR ending the text is joined with a following
// LF from the file or dropped.
void normalize_line_end(char* text, TextFile* file);

// Inserts "M  END\n" after the current position of a recording source.
// Returns 1 when it inserted, else 0.
int insert_m_end_line(LineSource* src);
// Formats a text (at most 31,871 characters) and writes it to the file and/or
// appends it to the list. Returns the number of characters, or -1.
int line_source_printf(LineSource* src, const char* format, ...) __attribute__((format(printf, 2, 3)));

