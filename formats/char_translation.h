// Character translation of text inputs: the per-byte translation table (with
// built-in texts for 0x7F-0xFF that a file "Vrantab.tbl" can change) and the
// "&XXXX;" and "$c" entity dictionaries named by "TranslateHexUnc=".
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct TextFile;

// One replacement text per byte value: null = the byte passes unchanged,
// "" = the byte is dropped.
extern const char* g_apszCharTrans[256];  // set and read: the translation here

// How often each byte value was dropped from text inputs since the last
// report (reported and cleared at the end of each input).
extern int g_anIgnoredChars[256];  // set: text readers, cleared by the driver; read: Convert handler

// Code points of UTF-8 text inputs that were dropped (no byte, no dictionary
// text, no Greek letter code): counted per code point, reported with their
// U+XXXX numbers at the end of each input.
void count_ignored_code_point(uint32_t code);
// The counted code points in ascending order with their counts; the counts
// are cleared.
std::vector<std::pair<uint32_t, int>> take_ignored_code_points();

// Entries loaded into the two entity dictionaries (0 = no expansion).
extern int g_nHexUncEntries;  // set: the dictionary loading here; read: the settings dump
extern int g_nGreekEntries;   // set: the dictionary loading here; read: the settings dump

// Loads "Vrantab.tbl" (beside the program, else in the folder of the user
// store) when it exists, and installs the translating line reader of text
// inputs. Returns the number of entries the file changed.
int load_char_table();
// Same with an explicit table file (a missing file changes nothing).
int load_char_table_from(const char* path);
// Releases the loaded texts; the entries that pointed into them become null
// (those bytes then pass unchanged).
void free_char_table();
// Restores the built-in entries (releasing any loaded texts).
void reset_char_table();

// Copies src replacing each byte by its entry's text, at most size - 1 bytes
// (a replacement that does not fit whole ends the copy); the rest of dst is
// zero-filled.
void translate_text(char* dst, const char* src, size_t size);
// Reads one byte: -2 at the end, -1 when room <= 0; with translation on and
// an entry for the byte, stores the entry's text and returns its length (or
// puts the byte back and returns -1 when it does not fit); else stores the
// byte and returns 1.
int read_translated_char(char* dst, int room, TextFile* stream);

// Clears both dictionaries, loads the file and returns the number of entries
// (0 when the file cannot be opened).
int load_char_entities(const char* path);
// As load_char_entities, but -1 when the file cannot be opened.
int load_entity_dictionary(const char* path);
// Empties both dictionaries and removes the entity hooks of the line reader.
void clear_char_entities();

// When text starts with a well-formed "&XXXX;" whose code is in the
// dictionary: 1 with its text and length; else 0.
int lookup_hex_entity(const char* text, const char** replacement, int* length);
// The same for "$" and a letter.
int lookup_letter_entity(const char* text, const char** replacement, int* length);
// The dictionary text of a Unicode code point (null when none).
const char* hex_entity_text(uint32_t code, int* length);

// The code of a well-formed entity at *pos (0 when not well-formed); *pos
// then steps past its 6 or 2 characters.
int parse_hex_entity(const char** pos);
int parse_letter_entity(const char** pos);
// 0-15 for 0-9, A-F and a-f; else -1.
int hex_digit_value(int c);

// Per-byte view of the table for the line reader: the class of each byte
// (0 unchanged, 1 translated: text and length below) and whether every byte
// below 0x7F passes unchanged (so runs of plain ASCII can be copied whole).
struct CharTransView {
  uint8_t cls[256];
  uint8_t len[256];
  const char* text[256];
  bool low_plain;
};
const CharTransView& char_trans_view();
