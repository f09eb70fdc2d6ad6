#include "userlib/hooks.h"

namespace userlib {

MakePeptideKeyTextFn g_pfnMakePeptideKeyText = nullptr;

void reset_userlib_hooks() { g_pfnMakePeptideKeyText = nullptr; }

}  // namespace userlib
