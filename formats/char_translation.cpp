/*
 * Replaces bytes and entities of text inputs by short texts. g_apszCharTrans holds one text per
 * byte: BuiltInInit fills it at program start, a table file can override entries with texts kept
 * in one owned buffer, and rebuild_view must follow each change because the line reader works from
 * the copy in s_view. The "&XXXX;" and "$c" dictionaries are separate maps, filled by
 * load_entities, which also sets or clears the lookup hooks. The state is static and no lock is
 * taken here, so loading must not overlap with reading.
 */
#include "formats/char_translation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/line_source.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/text_encoding.h"
#include "platform/ascii.h"
#include "platform/ini_store.h"
#include "platform/line_file.h"
#include "platform/paths.h"

int g_anIgnoredChars[256] = {0};
int g_nHexUncEntries = 0;
int g_nGreekEntries = 0;

namespace {

// Created on first use, so counting does not depend on the order of static initialisation. The
// map's ordering gives the ascending list.
std::map<uint32_t, int>& ignored_code_points() {
  static std::map<uint32_t, int> counts;
  return counts;
}

}  // namespace

void count_ignored_code_point(uint32_t code) { ++ignored_code_points()[code]; }

std::vector<std::pair<uint32_t, int>> take_ignored_code_points() {
  std::map<uint32_t, int>& counts = ignored_code_points();
  std::vector<std::pair<uint32_t, int>> list(counts.begin(), counts.end());
  counts.clear();
  return list;
}

namespace {

// Built-in texts of the bytes 0x7F-0xFF (Windows-1252 reading).
const char* const kBuiltIn[129] = {
    ".DELTA.",                                                                  // 7F
    "E=", "",   ",",   "f",   ",,",  "...", "*",   "**",                        // 80-87
    "^",  "%%", "S",   "<",   "OE",  "",    "Z",   "",                          // 88-8F
    "",   "`",  "'",   "``",  "''",  "o",   "-",   "--",                        // 90-97
    "~",  "TM", "S",   ">",   "oe",  "",    "z",   "Y%",                        // 98-9F
    " ",  "-!", "c/",  "L-",  "(x)", "Y-",  "|",   "#",                         // A0-A7
    "':", "(c)", "a-", "<<",  "-i",  "",    "(R)", "'-",                        // A8-AF
    "'o", ".+/-.", "'2", "'3", "''", "*u",  "!P",  "(.)",                       // B0-B7
    ",,", "'1", "o-",  ">>",  "1/4", "1/2", "3/4", "-?",                        // B8-BF
    "A`", "A'", "A^",  "A~",  "A%",  "A*",  "AE",  "C,",                        // C0-C7
    "E`", "E'", "E^",  "E%",  "I`",  "I'",  "I^",  "I%",                        // C8-CF
    "D-", "N~", "O`",  "O'",  "O^",  "O~",  "O%",  "x",                         // D0-D7
    "O/", "U`", "U'",  "U^",  "U%",  "Y'",  "TH",  "ss",                        // D8-DF
    "a`", "a'", "a^",  "a~",  "a%",  "a*",  "ae",  "c,",                        // E0-E7
    "e`", "e'", "e^",  "e%",  "i`",  "i'",  "i^",  "i%",                        // E8-EF
    "d/", "n~", "o`",  "o'",  "o^",  "o~",  "o%",  "-:",                        // F0-F7
    "o/", "u`", "u'",  "u^",  "u%",  "y'",  "th",  "y%",                        // F8-FF
};

// Texts loaded from the table file: one owned buffer.
char* s_pLoaded = nullptr;
// Allocated size of s_pLoaded; points_into_loaded needs it to tell loaded texts from the built-in
// literals.
size_t s_nLoaded = 0;

// Holds copies of the table's pointers, so it is stale after a change to g_apszCharTrans until
// rebuild_view has run.
CharTransView s_view;

// Derives class, length and the low_plain flag for all 256 bytes. An empty text still gets class
// 1, with length 0: the byte is translated to nothing, which differs from a null entry that lets
// it pass.
void rebuild_view() {
  s_view.low_plain = true;
  for (int c = 0; c < 256; ++c) {
    const char* t = g_apszCharTrans[c];
    s_view.text[c] = t;
    if (!t) {
      s_view.cls[c] = 0;
      s_view.len[c] = 0;
      continue;
    }
    s_view.cls[c] = 1;
    const size_t n = std::strlen(t);
    // Table-file lines are at most 259 characters, so a text fits a byte.
    s_view.len[c] = static_cast<uint8_t>(n < 255 ? n : 255);
    // One translated byte below 0x7F is enough to rule out copying ASCII runs whole. 0x7F is left
    // out of the test as it has a built-in text.
    if (c < 0x7F) s_view.low_plain = false;
  }
}

// Construction is the action: the static object below fills the table at start, and
// reset_char_table builds a temporary to do it again. Index c - 0x7F runs from 0 to 128, so 0x80
// takes entry 1, "E=".
struct BuiltInInit {
  BuiltInInit() {
    for (int c = 0; c < 256; ++c) g_apszCharTrans[c] = c >= 0x7F ? kBuiltIn[c - 0x7F] : nullptr;
    rebuild_view();
  }
};

// Keys are the 16-bit codes of "&XXXX;" entities; the map below is keyed by the letter's character
// code, so "$a" and "$A" are separate entries.
std::map<uint16_t, std::string> s_hexMap;
std::map<uint16_t, std::string> s_greekMap;

bool points_into_loaded(const char* p) {
  return s_pLoaded && p >= s_pLoaded && p < s_pLoaded + s_nLoaded;
}

// Longest lines of the table file and of the entity file.
constexpr size_t kTableLineMax = 259;
constexpr size_t kEntityLineMax = 255;

// Reads the lines of a text file (without their line ends) that are at most
// max_len characters long; longer lines are skipped. A file with no line
// break within many times that length (no text file) is refused and
// reported, never read whole.
bool read_lines(const char* path, size_t max_len, std::vector<std::string>* lines) {
  platform::LineFile in(max_len);
  if (!in.open(path)) return false;
  std::string line;
  for (;;) {
    const platform::LineFile::Status status = in.next(line);
    if (status == platform::LineFile::Status::end) return true;
    if (status == platform::LineFile::Status::too_long) continue;
    if (status != platform::LineFile::Status::line) {
      log_message(0, "\"%s\" is not read: %s\n", ascii::shown_value(path).c_str(),
                  platform::line_file_problem(in, status).c_str());
      lines->clear();
      return false;
    }
    lines->push_back(line);
  }
}

// One line of the table file: its byte code and replacement text, or false
// when the line does not fit the form.
bool parse_table_line(const std::string& line, int* code, std::string* text) {
  // The form is a hexadecimal code, then a text in braces: "80 {EUR}" gives code 128 and "EUR".
  // Characters between the digits and the brace are ignored, and "{}" gives an empty text, which
  // drops the byte.
  if (line.empty() || line[0] == ';') return false;
  int value = 0;
  size_t i = 0;
  while (i < line.size() && hex_digit_value(static_cast<unsigned char>(line[i])) >= 0) {
    value = value * 16 + hex_digit_value(static_cast<unsigned char>(line[i]));
    // Stops a long run of digits before the value can overflow.
    if (value > 0xFFFF) return false;
    ++i;
  }
  // Control bytes below 32 cannot be given a text, so line ends and tabs keep their meaning.
  if (i == 0 || value < 32 || value > 255) return false;
  const size_t open = line.find('{', i);
  if (open == std::string::npos) return false;
  // The first closing brace ends the text, so a replacement cannot contain one.
  const size_t close = line.find('}', open + 1);
  if (close == std::string::npos) return false;
  *code = value;
  text->assign(line, open + 1, close - open - 1);
  return true;
}

// A null entry differs from every text, the empty one included, since passing a byte and dropping
// it are not the same.
bool differs(int code, const std::string& text) {
  const char* cur = g_apszCharTrans[code];
  return !cur || text != cur;
}

// The program folder wins over the user store's folder. The name matches in any letter case, but a
// folder of that name is passed over; an empty result makes load_char_table_from return 0.
std::string table_file_path() {
  const std::string name = "Vrantab.tbl";
  std::string folders[2] = {platform::program_folder(), platform::folder_of(platform::user_store_path())};
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    if (auto p = platform::find_name_nocase(folder, name)) {
      if (platform::file_kind(*p) == platform::FileKind::file) return *p;
    }
  }
  return std::string();
}

}  // namespace

const char* g_apszCharTrans[256];
static BuiltInInit s_builtInInit;

const CharTransView& char_trans_view() { return s_view; }

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int load_char_table_from(const char* path) {
  // Comes before the early returns, so the translating reader is installed even when there is no
  // table file and the built-in texts apply.
  install_text_input_reading();
  if (!path || !*path) return 0;
  std::vector<std::string> lines;
  if (!read_lines(path, kTableLineMax, &lines)) return 0;
  // First pass: the room that the changed texts need.
  size_t total = 0;
  int code;
  std::string text;
  for (const std::string& line : lines)
    if (parse_table_line(line, &code, &text) && differs(code, text)) total += text.size() + 1;
  // Each counted text needs one more byte for its end: "EUR" adds 4. With nothing to change, texts
  // loaded earlier stay in place.
  if (total == 0) return 0;
  free_char_table();
  char* buffer = static_cast<char*>(std::malloc(total));
  if (!buffer) return 0;
  s_pLoaded = buffer;
  s_nLoaded = total;
  // Second pass: copy each changed text and point its entry at it.
  size_t used = 0;
  int changed = 0;
  for (const std::string& line : lines) {
    if (!parse_table_line(line, &code, &text) || !differs(code, text)) continue;
    if (used + text.size() + 1 > total) break;
    std::memcpy(buffer + used, text.c_str(), text.size() + 1);
    g_apszCharTrans[code] = buffer + used;
    used += text.size() + 1;
    ++changed;
  }
  // Without this the line reader would go on using the old texts.
  rebuild_view();
  return changed;
}

int load_char_table() { return load_char_table_from(table_file_path().c_str()); }

void free_char_table() {
  if (!s_pLoaded) return;
  // Entries must be cleared before the buffer is freed, or they would dangle. They become null,
  // not the built-in texts; reset_char_table brings those back.
  for (int c = 0; c < 256; ++c)
    if (points_into_loaded(g_apszCharTrans[c])) g_apszCharTrans[c] = nullptr;
  std::free(s_pLoaded);
  s_pLoaded = nullptr;
  s_nLoaded = 0;
  rebuild_view();
}

void reset_char_table() {
  free_char_table();
  // The constructor rewrites all 256 entries and the view, so bytes below 0x7F pass unchanged
  // again.
  BuiltInInit again;
  (void)again;
}

void translate_text(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return;
  size_t n = 0;
  if (src) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p && n < size - 1; ++p) {
      const char* t = g_apszCharTrans[*p];
      if (!t) {
        dst[n++] = static_cast<char>(*p);
        continue;
      }
      const size_t len = std::strlen(t);
      // Text is not cut inside a replacement: with size 4, "a" followed by 0xBC ("1/4") leaves
      // room for 2, so the result is just "a".
      if (len > size - 1 - n) break;
      std::memcpy(dst + n, t, len);
      n += len;
    }
  }
  // Also writes the terminating zero; a null src gives an all-zero dst.
  std::memset(dst + n, 0, size - n);
}

int read_translated_char(char* dst, int room, TextFile* stream) {
  const int c = text_file_getc(stream);
  // Tested before the room, so the end of the stream is reported even when dst is full.
  if (c < 0) return -2;
  if (room <= 0) {
    text_file_ungetc(c, stream);
    return -1;
  }
  const char* t = g_bTranslateTextInput ? g_apszCharTrans[c] : nullptr;
  if (!t) {
    dst[0] = static_cast<char>(c);
    return 1;
  }
  const int len = static_cast<int>(std::strlen(t));
  // The byte goes back so that the next call, with more room, meets it again: 0xBC needs room for
  // 3 characters.
  if (len > room) {
    text_file_ungetc(c, stream);
    return -1;
  }
  std::memcpy(dst, t, static_cast<size_t>(len));
  // The result is 0 for a dropped byte, which is not the end of input. No terminating zero is
  // stored.
  return len;
}

// ---- entity dictionaries ---------------------------------------------------

int parse_hex_entity(const char** pos) {
  // "&03B1;" gives 0x03B1 and steps 6 characters. The first character that is not a hex digit, the
  // terminating zero included, ends the test, so nothing past the text's end is read. "&0000;"
  // also returns 0 but moves *pos, so callers that must tell it from a malformed entity compare
  // the pointer.
  const char* p = *pos;
  if (!p || p[0] != '&') return 0;
  int code = 0;
  for (int i = 1; i <= 4; ++i) {
    const int v = hex_digit_value(static_cast<unsigned char>(p[i]));
    if (v < 0) return 0;
    code = code * 16 + v;
  }
  if (p[5] != ';') return 0;
  *pos = p + 6;
  return code;
}

int parse_letter_entity(const char** pos) {
  const char* p = *pos;
  if (!p || p[0] != '$') return 0;
  const unsigned char c = static_cast<unsigned char>(p[1]);
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
  *pos = p + 2;
  return c;
}

void clear_char_entities() {
  s_hexMap.clear();
  s_greekMap.clear();
  g_nHexUncEntries = 0;
  g_nGreekEntries = 0;
  g_pfnLookupHexEntity = nullptr;
  g_pfnLookupLetterEntity = nullptr;
}

namespace {

// The quoted text of an entity line after position i: between the first
// double quote and the last one. False when the line holds fewer than two.
bool quoted_text(const std::string& line, size_t i, std::string* text) {
  const size_t first = line.find('"', i);
  if (first == std::string::npos) return false;
  // Searching from the right lets the text itself contain double quotes.
  const size_t last = line.rfind('"');
  if (last == first) return false;
  text->assign(line, first + 1, last - first - 1);
  return true;
}

int load_entities(const char* path) {
  // Clearing first means that a file that cannot be read leaves empty dictionaries, not the
  // previous ones.
  clear_char_entities();
  std::vector<std::string> lines;
  if (!path || !read_lines(path, kEntityLineMax, &lines)) return -1;
  for (const std::string& line : lines) {
    const char* p = line.c_str();
    std::string text;
    if (line[0] == '&') {
      const int code = parse_hex_entity(&p);
      // An unmoved pointer marks a malformed entity; the code alone cannot, as 0 is a possible
      // code.
      if (p == line.c_str()) continue;
      if (!quoted_text(line, static_cast<size_t>(p - line.c_str()), &text)) continue;
      // A later line for the same code replaces the earlier one.
      s_hexMap[static_cast<uint16_t>(code)] = text;
    } else if (line[0] == '$') {
      const int code = parse_letter_entity(&p);
      if (code == 0) continue;
      if (!quoted_text(line, 2, &text)) continue;
      s_greekMap[static_cast<uint16_t>(code)] = text;
    }
  }
  // Counts distinct codes, not lines read.
  g_nHexUncEntries = static_cast<int>(s_hexMap.size());
  g_nGreekEntries = static_cast<int>(s_greekMap.size());
  // The hooks are set only for a dictionary with entries.
  g_pfnLookupHexEntity = g_nHexUncEntries > 0 ? lookup_hex_entity : nullptr;
  g_pfnLookupLetterEntity = g_nGreekEntries > 0 ? lookup_letter_entity : nullptr;
  return g_nHexUncEntries + g_nGreekEntries;
}

// The returned text points into the map, so it is valid only until the dictionaries are cleared or
// loaded again. On a miss the outputs are left as they were.
int lookup_in(const std::map<uint16_t, std::string>& map, int code, const char** replacement, int* length) {
  auto it = map.find(static_cast<uint16_t>(code));
  if (it == map.end()) return 0;
  *replacement = it->second.c_str();
  *length = static_cast<int>(it->second.size());
  return 1;
}

}  // namespace

int load_char_entities(const char* path) {
  const int n = load_entities(path);
  return n < 0 ? 0 : n;
}

int load_entity_dictionary(const char* path) { return load_entities(path); }

int lookup_hex_entity(const char* text, const char** replacement, int* length) {
  if (s_hexMap.empty() || !text) return 0;
  const char* p = text;
  const int code = parse_hex_entity(&p);
  if (p == text) return 0;
  return lookup_in(s_hexMap, code, replacement, length);
}

int lookup_letter_entity(const char* text, const char** replacement, int* length) {
  if (s_greekMap.empty() || !text) return 0;
  const char* p = text;
  const int code = parse_letter_entity(&p);
  if (code == 0) return 0;
  return lookup_in(s_greekMap, code, replacement, length);
}

const char* hex_entity_text(uint32_t code, int* length) {
  // Larger codes must stop here: the 16-bit key would turn 0x103B1 into 0x03B1 and find the wrong
  // text.
  if (code > 0xFFFF || s_hexMap.empty()) return nullptr;
  const char* text = nullptr;
  return lookup_in(s_hexMap, static_cast<int>(code), &text, length) ? text : nullptr;
}
