// Reads a closed user library folder back, read-only, and checks it whole:
// the store's own invariants of every file (B+tree order of each index, the
// record chain and checksums of each data file), the file set, every spectrum
// record decoding within its bounds, USER.INU and USER.DBU holding the same
// spectra, keys pointing at live records, side keys that the record they
// point to yields again, the name-sort counts, and every peak and loss index
// recomputed from the records and compared with the written index records
// and keys. Used by `morvadel-libcheck` and by the tests. The store must be
// started (start_database); the files are closed again at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace userlib {

struct LibraryCheck {
  std::vector<std::string> problems;       // one line each; empty when the library is whole
  std::map<uint32_t, std::string> names;   // output ID -> stored names text
  std::map<std::string, int32_t> entries;  // file name -> records or keys held
  std::vector<std::string> peak_indexes;   // index files recomputed and compared
  bool opened = false;                     // USER.DBU and USER.INU opened
};

LibraryCheck check_user_library(const std::string& folder);

// The problems, one per line.
std::string library_check_text(const LibraryCheck& check);

}  // namespace userlib
