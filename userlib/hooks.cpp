/*
 * Defines the two user-library hook pointers, null at start, and resets them together.
 */
#include "userlib/hooks.h"

namespace userlib {

MakePeptideKeyTextFn g_pfnMakePeptideKeyText = nullptr;
BuildMzbinRecordFn g_pfnBuildMzbinRecord = nullptr;

void reset_userlib_hooks() {
  g_pfnMakePeptideKeyText = nullptr;
  g_pfnBuildMzbinRecord = nullptr;
}

}  // namespace userlib
