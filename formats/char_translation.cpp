#include "formats/char_translation.h"

#include "engine/messages.h"
#include "platform/paths.h"

int g_anIgnoredChars[256] = {0};
int g_nHexUncEntries = 0;
int g_nGreekEntries = 0;

int load_entity_dictionary(const char* path) {
  // The dictionaries themselves are read by the character translation of
  // text inputs; until that exists, a named file is only checked.
  if (!path || platform::file_kind(path) != platform::FileKind::file) return -1;
  return 0;
}
