// The tests' view of the library checker (userlib/library_checker.h, the
// checks of `morvadel-libcheck`): every library a test writes is read back
// whole through it, its peak and loss indexes recomputed from the records.
#pragma once

#include <string>

#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/library_checker.h"
#include "userlib/library_record.h"

using LibraryContents = userlib::LibraryCheck;

inline LibraryContents check_library(const std::string& folder) { return userlib::check_user_library(folder); }

// The text of every problem, one per line (for test messages).
inline std::string problems_text(const LibraryContents& c) { return userlib::library_check_text(c); }
