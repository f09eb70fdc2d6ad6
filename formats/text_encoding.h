// Text encodings of text inputs. Records, outputs and the library are
// single-byte (Windows-1252 reading); most text files on Linux are UTF-8.
// The line reader of text inputs therefore decides once per file how to read
// it: a UTF-8 byte-order mark is always dropped; the file is decoded as UTF-8
// when it has the mark or when its first 64 KiB are valid UTF-8 holding
// multi-byte sequences. UTF-16 (little- or big-endian) is recognised by its
// byte-order mark, or without one by the NUL bytes of its ASCII characters
// (one byte of each pair), and read like UTF-8 input. Decoded code points U+00A0-U+00FF become the same
// byte and the Windows-1252 specials become their bytes 0x80-0x9F (both then
// translated as usual); other code points are looked up in the "&XXXX;"
// dictionary; Greek letters that have a single-byte code become that code
// (translation off) or its dotted name ".alpha." (translation on); any other
// code point is dropped and counted by its number. A file whose lines end
// with CR alone is read with CR as its line end.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextFile;

// Values of TextFile::encoding.
inline constexpr uint8_t kEncodingUndecided = 0;
inline constexpr uint8_t kEncodingSingleByte = 1;
inline constexpr uint8_t kEncodingUtf8 = 2;
inline constexpr uint8_t kEncodingUtf16Le = 3;
inline constexpr uint8_t kEncodingUtf16Be = 4;
inline constexpr uint8_t kEncodingForm = 0x0F;  // the bits above name the form
inline constexpr uint8_t kEncodingBom = 0x10;   // with a Unicode form: the file starts with a mark
// With kEncodingSingleByte: the sample holds NUL bytes, so the file is no
// text or text in an encoding that is not read (UTF-32, for instance).
inline constexpr uint8_t kEncodingHasNul = 0x20;
// With any of the above: the file ends its lines with CR alone (old Mac
// text); a lone CR then ends a line as LF does.
inline constexpr uint8_t kEncodingCrLines = 0x40;

// Bytes looked at to decide the encoding.
inline constexpr size_t kEncodingSample = 65536;

// The encoding of a file that starts with these bytes (at most the sample):
// kEncodingUtf8 or a UTF-16 form (each possibly with kEncodingBom), or
// kEncodingSingleByte (possibly with kEncodingHasNul).
// `complete` tells whether the data is the whole file (else a sequence cut
// at its end is not held against it).
uint8_t detect_text_encoding(const unsigned char* data, size_t n, bool complete);

// Decodes one UTF-8 sequence at p (n bytes available): its length (1-4)
// with *cp set, 0 when the bytes are no valid sequence, -1 when a valid
// beginning is cut by the end of the data.
int utf8_decode(const unsigned char* p, size_t n, uint32_t* cp);

// The single byte of a code point (U+0000-U+007F, U+00A0-U+00FF and the
// Windows-1252 specials), or -1.
int code_point_to_byte(uint32_t cp);

// The single-byte Greek letter code and dotted name of a Greek letter (alpha
// U+03B1 and the others that have one; Delta U+0394 is 0x7F), or null.
struct GreekLetterCode;
const GreekLetterCode* greek_letter_of(uint32_t cp);

// Whether sample bytes hold CR line ends and no LF at all.
bool has_cr_line_ends(const unsigned char* data, size_t n);

// Decides the encoding of a file (once; logged at level 4 unless quiet, as
// for the small structure files that a run opens per spectrum), and whether
// its lines end with CR alone.
void decide_text_encoding(TextFile* f, bool quiet = false);

// Reads one line of a text input (up to and including LF, at most max
// bytes) with decoding and character translation. Returns the number of
// bytes stored, or -1 at the end (nothing read). first_cr receives the offset
// of the first CR stored, or -1.
int read_text_line(char* dst, int max, TextFile* f, long* first_cr);

// A line of printable ASCII (0x20-0x7E) and tabs ended by a LF that lies
// whole in the file's read buffer, when read_text_line would hand it out
// unchanged: copied to dst without its LF, tabs as blanks, NUL-terminated
// (dst holds max bytes; the line has fewer than max characters). Returns its
// length, or -1 for any other line, which is then left unread.
int take_printable_line(char* dst, int max, TextFile* f);

// Installs / removes the translating line reader of text inputs.
void install_text_input_reading();
void remove_text_input_reading();
