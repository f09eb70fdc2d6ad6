// morvadel-libcheck FOLDER: reopens a user library read-only and checks it
// whole (userlib/library_checker.h): its files, records and keys, the stored
// structures, the sorted names and the peak and loss indexes. One line per
// problem, then a summary.
// Exit status 0 clean, 1 problems found, 2 the library cannot be opened.
#include <cstdio>
#include <string>

#include "engine/hooks.h"
#include "userlib/file_set.h"
#include "userlib/library_checker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvadel-libcheck FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  for (char& c : folder)
    if (c == '\\') c = '/';
  // The stored structures are decoded as the converter reads them.
  install_hooks();
  if (userlib::start_database() != 1) return 2;
  const userlib::LibraryCheck check = userlib::check_user_library(folder);
  userlib::stop_database();
  for (const std::string& p : check.problems) std::printf("%s\n", p.c_str());
  if (!check.opened) {
    std::printf("%s: cannot be opened as a user library\n", folder.c_str());
    return 2;
  }
  std::printf("%s: %zu spectra, %zu peak and loss indexes checked, %zu problem%s\n", folder.c_str(),
              check.names.size(), check.peak_indexes.size(), check.problems.size(),
              check.problems.size() == 1 ? "" : "s");
  return check.problems.empty() ? 0 : 1;
}
