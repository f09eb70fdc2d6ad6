/*
 * Holds the option values with their defaults and parses the four record-limit options into them.
 * The parser matches the text against a table of prefix, target and range, and stores a number
 * only when it converts and lies in range.
 */
#include "core/process_globals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

int g_nMaxRecLen = 5200;
int g_nMaxSynonLen = 4600;
int g_nMaxCommentLen = 1024;
int g_nMaxMw = 4000;
uint32_t g_nOverrideMask = 0;
int g_bCheckEvalLibNameId = 0;
int g_bTranslateTextInput = 1;
int g_bReplaceStructures = 0;
int g_bNoStructFormulaCheck = 0;

namespace {

// A base-10 value; false for anything that is not a plain number.
bool read_decimal(const char* text, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it, so an old error must be wiped
  // first.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text) return false;
  *out = v;
  return true;
}

}  // namespace

namespace {
// Must list the same prefixes as kOptions below, or the two functions disagree on what counts as
// an option.
const char* const kLimitPrefixes[] = {"MAXRECLEN=", "MAXSYNLEN=", "MAXCOMLEN=", "MAXMW="};
}

bool set_input_record_limit_matches(const char* text) {
  if (!text) return false;
  for (const char* p : kLimitPrefixes)
    if (std::strncmp(text, p, std::strlen(p)) == 0) return true;
  return false;
}

int set_input_record_limit(const char* text) {
  if (!text) {
    g_nMaxRecLen = 5200;
    g_nMaxSynonLen = 4600;
    g_nMaxCommentLen = 1024;
    g_nMaxMw = 4000;
    return 0;
  }
  struct Option {
    const char* prefix;
    int* target;
    long low, high;
  };
  static const Option kOptions[] = {
      {"MAXRECLEN=", &g_nMaxRecLen, 5201, kMaxRecLenCap},
      {"MAXSYNLEN=", &g_nMaxSynonLen, 4601, kMaxSynonLenCap},
      {"MAXCOMLEN=", &g_nMaxCommentLen, 1, 2048},
      {"MAXMW=", &g_nMaxMw, 1, 65535},
  };
  for (const Option& o : kOptions) {
    const size_t n = std::strlen(o.prefix);
    if (std::strncmp(text, o.prefix, n) != 0) continue;
    long v;
    if (read_decimal(text + n, &v) && v >= o.low && v <= o.high) *o.target = static_cast<int>(v);
    // A recognised option with a refused value still returns 1: "MAXMW=70000" leaves g_nMaxMw
    // unchanged.
    return 1;
  }
  return 0;
}
