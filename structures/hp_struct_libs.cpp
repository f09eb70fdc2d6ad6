/*
 * Turns the ".ind" tables of a folder's structure libraries into one temporary index and answers
 * lookups by CAS number from it. Opening gathers the candidate files, enters their offsets under a
 * library number and keeps each useful library's descriptor in the array slot of that number. A
 * lookup seeks in the index and gets back the slot and the offset, which loading hands to the
 * record decoder. The index lives under a fixed store file number, so one set of libraries can be
 * open at a time, and closing the set deletes the index.
 */
#include "structures/hp_struct_libs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/progress_sink.h"
#include "core/text_file.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/library_files.h"

namespace structures {

namespace {

constexpr int kIndEntrySize = 8;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The CAS number and the library's number, each a little-endian u32: the
// form in which the structure outputs look a spectrum's structure up.
void make_key(uint8_t key[kHpStructIndexKeyLength], uint32_t cas, int library) {
  // Low byte first: CAS number 50000 (0xC350) in library 2 gives 50 C3 00 00 02 00 00 00. Lookups
  // rely on the CAS number filling the first four bytes and the library's low byte being the
  // fifth.
  for (int i = 0; i < 4; ++i) {
    key[i] = static_cast<uint8_t>(cas >> (8 * i));
    key[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(library) >> (8 * i));
  }
}

// A regular, non-empty, visible file.
bool usable_file(const std::string& path, const char* name) {
  if (name[0] == '.') return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The ".sdb" files of the folder that have a companion ".ind", in name order
// (letter case ignored), at most kMaxHpStructLibs.
std::vector<std::string> find_struct_libraries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (!ascii::ends_with_nocase(name, ".sdb")) continue;
      const std::string path = platform::join_path(folder, name);
      if (!usable_file(path, e->d_name)) continue;
      // The suffix test above guarantees the four characters cut here: "Main.SDB" asks for
      // "Main.ind", which is then found in any letter case.
      const std::string companion = name.substr(0, name.size() - 4) + ".ind";
      std::optional<std::string> ind = platform::find_name_nocase(folder, companion);
      struct stat st;
      // Unlike the ".sdb", an empty companion passes here; it yields no key, and the library is
      // dropped during indexing.
      if (!ind || ::stat(ind->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(name);
    }
    ::closedir(d);
  }
  // Names that differ only in case fall back to a plain comparison, so the order, and with it the
  // library numbers, does not depend on how the folder is read.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = ascii::compare_nocase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  // The cut comes before any library is opened: one that later proves useless is not replaced by a
  // fifth.
  if (names.size() > static_cast<size_t>(kMaxHpStructLibs)) names.resize(kMaxHpStructLibs);
  return names;
}

bool open_library_file(StructLibraryFile* f, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Checks the descriptor rather than the path, so the answer is about the file really opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  f->fd = fd;
  f->size = static_cast<int64_t>(st.st_size);
  f->path = path;
  return true;
}

void close_library_file(StructLibraryFile* f) {
  if (f->fd >= 0) ::close(f->fd);
  *f = StructLibraryFile();
}

// Adds the entries of one ".ind" file under library number `library`;
// returns the number of keys added, or -1 when a cancel stopped the walk.
long index_library(const std::string& ind_path, const StructLibraryFile& sdb, int library) {
  FILE* ind = std::fopen(ind_path.c_str(), "rb");
  if (!ind) return 0;
  long keys = 0;
  uint8_t entry[kIndEntrySize];
  // A shorter remainder at the end is ignored: a file of 20 bytes gives two entries.
  while (std::fread(entry, 1, sizeof entry, ind) == sizeof entry) {
    if (g_bCancelRequested) {
      std::fclose(ind);
      return -1;
    }
    const uint32_t cas = le32(entry);
    const uint32_t offset = le32(entry + 4);
    // Zero cannot serve as either value: a lookup refuses CAS number 0 and takes a position of 0
    // as nothing found.
    if (cas == 0 || offset == 0) continue;
    // A structure must begin inside its library (its length word at least)
    // and be addressable by a record position.
    if (offset > 0x7FFFFFFFu || static_cast<int64_t>(offset) + 2 > sdb.size) continue;
    uint8_t key[kHpStructIndexKeyLength];
    make_key(key, cas, library);
    // A refused add, such as a CAS number repeated within this library, is not counted and does
    // not stop the walk.
    if (ctree_add_key(kHpStructIndexFile, key, sizeof key, static_cast<int32_t>(offset), 0) == 0) ++keys;
  }
  std::fclose(ind);
  return keys;
}

// Deletes an existing file of that name (letter case ignored) and returns
// the path to create.
std::string fresh_path(const std::string& folder, const char* name) {
  const std::string path = userlib::library_file_path(folder, name);
  if (!path.empty()) ::unlink(path.c_str());
  return path;
}

// Opens (reopen: continues at the end of) or creates an output structure
// file; *created tells whether it was made here.
TextFile* open_output_file(const std::string& path, bool reopen, bool binary_zero, bool* created) {
  *created = false;
  // A continued file leaves *created false, which protects it from deletion when a failed opening
  // is undone.
  if (reopen && userlib::is_regular_file(path.c_str())) {
    TextFile* f = text_file_open(path.c_str(), "r+");
    if (f) text_file_seek(f, 0, SEEK_END);
    return f;
  }
  TextFile* f = userlib::open_file_not_indexed(path.c_str(), "w+");
  if (!f) return nullptr;
  *created = true;
  // Only a new file gets these four bytes; a continued one keeps its own beginning.
  if (binary_zero) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    text_file_write(f, zero, sizeof zero);
  }
  return f;
}

void close_output_files(HpStructLibs* libs, bool delete_created) {
  if (libs->pStructFile) text_file_close(libs->pStructFile);
  if (libs->pPointerFile) text_file_close(libs->pPointerFile);
  libs->pStructFile = libs->pPointerFile = nullptr;
  if (delete_created) {
    if (libs->struct_created) ::unlink(libs->struct_path.c_str());
    if (libs->pointer_created) ::unlink(libs->pointer_path.c_str());
  }
  libs->struct_created = libs->pointer_created = false;
}

}  // namespace

int open_hp_struct_libs(HpStructLibs* libs, const char* input_folder, const char* output_folder,
                        bool library_output, bool reopen) {
  // Releases whatever an earlier opening left, even when the call then fails for want of an output
  // folder.
  close_hp_struct_libs(libs);
  if (!output_folder || !*output_folder) return -1;
  std::string in = platform::to_slashes(input_folder ? input_folder : "");
  while (in.size() > 1 && in.back() == '/') in.pop_back();
  std::string out = platform::to_slashes(output_folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();

  const std::vector<std::string> names = find_struct_libraries(in);
  if (names.empty()) return 0;

  // The two temporary indexes.
  libs->index_path = fresh_path(out, "HPSTRUCT.IN$");
  libs->crc_path = fresh_path(out, "STRUCCRC.IN$");
  // Without this index the conversion goes on: the result is still 0, and each lookup finds
  // nothing because index_open stays false.
  if (libs->index_path.empty() ||
      ctree_create_index_file(kHpStructIndexFile, libs->index_path.c_str(), kHpStructIndexKeyLength, 0, 0, 0, 0,
                              0) != 0) {
    log_message(0, "Error: Cannot create temp. struct. index \"%s\"\n", libs->index_path.c_str());
    return 0;
  }
  libs->index_open = true;
  // The checksum index is optional here: when it cannot be made, only crc_open stays false.
  if (!libs->crc_path.empty() &&
      ctree_create_index_file(kStructCrcIndexFile, libs->crc_path.c_str(), 8, 0, 1, 0, 0, 0) == 0)
    libs->crc_open = true;

  // Every library in name order; one that gives no key is not kept.
  for (const std::string& name : names) {
    // A library is indexed under the current nLibs, which rises only when it is kept. One without
    // keys has left nothing under that number, so the next can take it: if the second of three is
    // empty, the third becomes number 1.
    StructLibraryFile sdb;
    const std::string sdb_path = platform::join_path(in, name);
    if (!open_library_file(&sdb, sdb_path)) continue;
    std::optional<std::string> ind = platform::find_name_nocase(in, name.substr(0, name.size() - 4) + ".ind");
    const long keys = ind ? index_library(*ind, sdb, libs->nLibs) : 0;
    // Libraries already kept stay open and usable, and the caller still has to close the set. Keys
    // entered for the interrupted library carry a number equal to nLibs, which lookups reject.
    if (keys < 0) {  // cancelled
      close_library_file(&sdb);
      return 0;
    }
    if (keys == 0) {
      close_library_file(&sdb);
      continue;
    }
    log_message(7, "Found Struct. lib. (#%d, %ld struct.): \"%s/%s\"\n", libs->nLibs + 1, keys, in.c_str(),
                name.c_str());
    // The copy takes over the descriptor, so the local one must not be closed. The limit on the
    // names keeps the slot within the array.
    libs->libs[libs->nLibs++] = sdb;
  }

  // The output library's structure files, and the index reopened.
  if (libs->nLibs > 0 && library_output) {
    libs->struct_path = userlib::library_file_path(out, "USRSTRUC.DB");
    libs->pointer_path = userlib::library_file_path(out, "USRSTPTR.DBU");
    libs->pStructFile = open_output_file(libs->struct_path, reopen, false, &libs->struct_created);
    libs->pPointerFile = open_output_file(libs->pointer_path, reopen, true, &libs->pointer_created);
    bool ok = libs->pStructFile && libs->pPointerFile;
    if (ok) {
      ctree_close_file(kHpStructIndexFile, 0);
      libs->index_open = ctree_open_file(kHpStructIndexFile, libs->index_path.c_str(), 0) == 0;
      ok = libs->index_open;
    }
    if (!ok) {
      log_message(0, "Error: Cannot reopen temp. struct. index \"%s\"\n", libs->index_path.c_str());
      // After a failed reopening the store no longer has the file, so it is removed by path; if an
      // output file was the cause, the index is still open and the store deletes it.
      if (libs->index_open) ctree_delete_file(kHpStructIndexFile);
      else ::unlink(libs->index_path.c_str());
      libs->index_open = false;
      // With no library left, the set behaves as if none had been found. Output files made in this
      // call are removed, while the checksum index stays until the set is closed.
      for (int i = 0; i < libs->nLibs; ++i) close_library_file(&libs->libs[i]);
      libs->nLibs = 0;
      close_output_files(libs, true);
    }
  }
  return 0;
}

void close_hp_struct_libs(HpStructLibs* libs) {
  for (int i = 0; i < libs->nLibs; ++i) close_library_file(&libs->libs[i]);
  libs->nLibs = 0;
  // The output structure files are the result of the conversion and stay on disk; only the two
  // indexes are deleted.
  close_output_files(libs, false);
  if (libs->index_open) ctree_delete_file(kHpStructIndexFile);
  if (libs->crc_open) ctree_delete_file(kStructCrcIndexFile);
  libs->index_open = libs->crc_open = false;
}

int find_hp_structure(const HpStructLibs* libs, uint32_t cas, int* library_out, int64_t* offset_out) {
  if (!libs->index_open || cas == 0) return 0;
  uint8_t key[kHpStructIndexKeyLength], found[kHpStructIndexKeyLength];
  // Library 0 makes this the lowest key of the CAS number, so the seek lands on the first library
  // that holds it. If the first entry at or after 50 C3 00 00 00 00 00 00 has 02 as its fifth
  // byte, the answer is library 2.
  make_key(key, cas, 0);
  const int32_t pos = ctree_find_key_ge(kHpStructIndexFile, key, found, sizeof found);
  // The seek may land on another CAS number's key when this one has none, hence the comparison of
  // the first four bytes.
  if (pos <= 0 || std::memcmp(found, key, 4) != 0) return 0;
  // Read as signed, a byte above 127 turns negative and fails the range test below, before it can
  // index the array.
  const int library = static_cast<int8_t>(found[4]);
  if (library < 0 || library >= libs->nLibs || libs->libs[library].fd < 0) return 0;
  if (library_out) *library_out = library;
  if (offset_out) *offset_out = pos;
  return 1;
}

int load_hp_structure(const HpStructLibs* libs, uint32_t cas, chem::CtRecord* ct, double bond_length) {
  int library = 0;
  int64_t offset = 0;
  if (!find_hp_structure(libs, cas, &library, &offset)) return 1;
  return load_ct_structure(libs->libs[library], offset, ct, bond_length);
}

}  // namespace structures
