/*
 * Finds and opens molfiles in a folder, edits molfile line lists, and keeps a library's structure
 * text, pointer entries and index keys in step. A run opens the set with open_output_struct_files,
 * sets a mark before a spectrum's structure, and then either goes on to the next mark or calls
 * take_back_struct_files. Keys added through add_structure_index_key are remembered in one list
 * shared by the whole process; marking, taking back and closing empty it, so a take back reaches
 * only to the latest mark. Record positions come from the files' write position, so code that
 * reads or seeks in them goes back to the end.
 */
#include "structures/structure_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "chem/atom_table.h"
#include "core/checksums.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/text_encoding.h"
#include "platform/store/ctree.h"
#include "structures/molfile_record.h"
#include "structures/molfile_writer.h"
#include "userlib/library_files.h"

namespace structures {

namespace {

constexpr size_t kMaxSourceNames = 80;

void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The checksum and source keys added since the last mark, for take back.
struct AddedKey {
  int file;
  int32_t position;
  std::vector<unsigned char> key;
};
std::vector<AddedKey>& added_keys() {
  static std::vector<AddedKey> keys;
  return keys;
}

std::string in_folder(const char* folder, const std::string& name) {
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// The number in a MOL file name after the prefix: digits (a sign only for
// the signed prefixes) directly followed by ".MOL".
bool mol_name_number(const char* name, const char* prefix, bool is_unsigned, int64_t* number) {
  const size_t pl = std::strlen(prefix);
  if (strncasecmp(name, prefix, pl) != 0) return false;
  const char* p = name + pl;
  const char* digits = p;
  // digits stays on the sign while p steps over it, so that strtoll reads the sign too:
  // "ID-12.MOL" gives -12, while "S-12.MOL" fails the digit test below.
  if (!is_unsigned && (*p == '-' || *p == '+')) ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p != '.' || strcasecmp(p + 1, "MOL") != 0) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(digits, &end, 10);
  if (errno != 0 || end != p) return false;
  *number = v;
  return true;
}

}  // namespace

std::string mol_file_path(const char* folder, int link_mode, long registry, unsigned long cas, long id) {
  char name[64];
  // A number of 0 passes the choice on to the next mode. Registry mode alone can fall back to the
  // CAS number but not to the ID: with registry 0, CAS 0 and ID 7 it gives an empty path.
  if ((link_mode & kMolLinkRegistry) && registry != 0)
    std::snprintf(name, sizeof name, "N%ld.MOL", registry);
  else if ((link_mode & (kMolLinkCas | kMolLinkRegistry)) && cas != 0)
    std::snprintf(name, sizeof name, "S%lu.MOL", cas);
  else if ((link_mode & kMolLinkId) && id != 0)
    std::snprintf(name, sizeof name, "ID%ld.MOL", id);
  else
    return "";
  return in_folder(folder, name);
}

// Scans the folder instead of building a name, because several spellings stand for one number:
// "ID12.MOL", "id12.mol" and "ID012.MOL" all match prefix "ID" and number 12. Closing the returned
// file is left to the caller.
TextFile* open_input_molfile_by_number(const char* folder, const char* prefix, int64_t number) {
  if (!folder || !*folder || !prefix) return nullptr;
  DIR* dir = opendir(folder);
  if (!dir) return nullptr;
  const bool is_unsigned = std::strcmp(prefix, "S") == 0;
  std::vector<std::string> found;
  while (const dirent* e = readdir(dir)) {
    int64_t n = 0;
    if (e->d_name[0] == '.' || !mol_name_number(e->d_name, prefix, is_unsigned, &n) || n != number) continue;
    found.push_back(e->d_name);
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting makes the choice repeatable. The order is by byte:
  // "ID012.MOL" comes before "ID12.MOL".
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    const std::string path = in_folder(folder, name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (TextFile* f = text_file_open(path.c_str(), "r")) {
      decide_text_encoding(f, true);
      return f;
    }
  }
  return nullptr;
}

TextFile* open_input_molfile_by_name(const char* folder, const char* name) {
  if (!name || !*name) return nullptr;
  TextFile* f = text_file_open(in_folder(folder, name).c_str(), "r");
  if (f) decide_text_encoding(f, true);
  return f;
}

// Works in place: out never runs ahead of i, so no character is overwritten before it is read. "
// a  b " becomes "a b" and 3 is returned.
int collapse_blanks(char* text) {
  if (!text) return 0;
  size_t out = 0;
  bool blank = true;  // drops leading blanks
  for (size_t i = 0; text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      if (!blank) text[out++] = ' ';
      blank = true;
    } else {
      text[out++] = static_cast<char>(c);
      blank = false;
    }
  }
  if (out > 0 && text[out - 1] == ' ') --out;
  text[out] = '\0';
  return static_cast<int>(out);
}

std::string join_struct_source_names(const char* first, const char* second) {
  std::string a = first ? first : "", b = second ? second : "";
  // collapse_blanks only moves the terminator inside the buffer. Without the resize the string
  // would keep its old length, and the leftover tail would be joined and hashed as well.
  a.resize(collapse_blanks(a.data()));
  b.resize(collapse_blanks(b.data()));
  std::string text = a;
  // "A" and "B" give "A/B", "A" alone stays "A", and "B" alone gets a leading tab, which keeps it
  // distinct from a first text "B".
  if (!b.empty()) text += (a.empty() ? "\t" : "/") + b;
  if (text.size() > kMaxSourceNames) text.resize(kMaxSourceNames);
  return text;
}

int add_struct_source_key(TextFile* pointer_file, int32_t record, const char* names, const char* second) {
  if (!pointer_file) return -1;
  const std::string text = join_struct_source_names(names, second);
  const uint32_t crc = text.empty() ? 0 : crc32(text.data(), static_cast<uint16_t>(text.size()));
  unsigned char count_bytes[4] = {0, 0, 0, 0};
  if (text_file_seek(pointer_file, 0, SEEK_SET) != 0) return -1;
  if (text_file_read(pointer_file, count_bytes, 4) != 4) std::memset(count_bytes, 0, 4);
  const uint32_t count = get_u32(count_bytes) + 1;
  put_u32(count_bytes, count);
  unsigned char record_bytes[4];
  put_u32(record_bytes, static_cast<uint32_t>(record));
  // The count goes back to the head, then the record number to the end. take_back_struct_files
  // relies on this layout of 4 bytes of count and 4 bytes per entry.
  if (text_file_seek(pointer_file, 0, SEEK_SET) != 0 || text_file_write(pointer_file, count_bytes, 4) != 4 ||
      text_file_seek(pointer_file, 0, SEEK_END) != 0 || text_file_write(pointer_file, record_bytes, 4) != 4 ||
      text_file_flush(pointer_file) != 0)
    return -1;
  // The count keeps keys of equal names apart: entries 3 and 5 with the same names share the
  // checksum but differ in bytes 4 to 7. Bytes 8 to 11 stay zero; the position goes to the store
  // as its own argument.
  unsigned char key[kStructSourceKeyLength] = {};
  put_u32(key, crc);
  put_u32(key + 4, count);
  return add_structure_index_key(kFileStructSourceIndex, key, kStructSourceKeyLength, record);
}

int add_structure_index_key(int file, const void* key, int length, int32_t position) {
  // Only a key that the store accepted is remembered. Otherwise a take back would try to delete a
  // key that this call did not add.
  const int rc = ctree_add_key(file, key, length, position, 0);
  if (rc == 0) {
    const unsigned char* bytes = static_cast<const unsigned char*>(key);
    try {
      added_keys().push_back({file, position, std::vector<unsigned char>(bytes, bytes + length)});
    } catch (const std::bad_alloc&) {
      // A key that could not be remembered could not be taken back: it goes
      // at once (its structure is then found by no key).
      ctree_delete_key(file, key, length, position);
      return -1;
    }
  }
  return rc;
}

void mark_struct_files(TextFile* structures, TextFile* pointers, StructureFilesMark* mark) {
  // Keys added before this point can no longer be taken back. A null file is marked -1, which
  // take_back_struct_files skips.
  added_keys().clear();
  mark->structures = structures ? text_file_tell(structures) : -1;
  mark->pointers = pointers ? text_file_tell(pointers) : -1;
}

int take_back_struct_files(TextFile* structures, TextFile* pointers, const StructureFilesMark& mark) {
  int result = 0;
  std::vector<AddedKey>& keys = added_keys();
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    if (ctree_delete_key(k->file, k->key.data(), static_cast<int>(k->key.size()), k->position) != 0) result = -1;
  keys.clear();
  // Pending bytes before the mark are written first: the cut gives up only
  // what lies behind it.
  auto cut = [&result](TextFile* f, int64_t at) {
    if (!f || at < 0 || text_file_tell(f) <= at) return false;
    if (text_file_flush(f) != 0 || text_file_truncate(f, at) != 0) {
      result = -1;
      return false;
    }
    return true;
  };
  cut(structures, mark.structures);
  if (cut(pointers, mark.pointers)) {
    // The count at the head of the pointer file is the number of positions
    // that follow it.
    unsigned char count[4];
    // A mark at byte 24 leaves 20 bytes of entries, so the count becomes 5. A mark below 4 has no
    // complete count before it and is reported as a failure.
    put_u32(count, mark.pointers >= 4 ? static_cast<uint32_t>((mark.pointers - 4) / 4) : 0u);
    if (mark.pointers < 4 || text_file_seek(pointers, 0, SEEK_SET) != 0 || text_file_write(pointers, count, 4) != 4 ||
        text_file_seek(pointers, 0, SEEK_END) != 0 || text_file_flush(pointers) != 0)
      result = -1;
  }
  return result;
}

void default_molfile_name(const char* names, char* name_line) {
  if (!name_line || name_line[0] || !names || !*names) return;
  copy_bounded(name_line, 81, first_name_of(names));
}

int write_empty_molfile_header(TextFile* file, int* line_number, const char* name_line) {
  if (!file || !line_number) return -1;
  // line_number is both input and result: at 2, the first two lines count as written and the
  // remaining three follow; at 5 or more nothing is written. After an error it stays on the line
  // that failed.
  for (; *line_number < 5; ++*line_number) {
    int r = 0;
    switch (*line_number) {
      case 0: r = text_file_printf(file, "%.80s\n", name_line ? name_line : ""); break;
      case 1: r = text_file_printf(file, "%33s\n", ""); break;
      case 2: r = text_file_puts(file, "No Structure\n"); break;
      case 3: r = text_file_puts(file, "  0  0  0  0  0  0  0  0  0  0  0\n"); break;
      default: r = text_file_puts(file, "M  END\n"); break;
    }
    if (r < 0) return -1;
  }
  return 0;
}

int make_noble_gas_molfile(std::string* text, const char* symbol) {
  if (!text || !text->empty() || !symbol) return 0;
  static const char* const kGases[] = {"He", "Ne", "Ar", "Kr", "Xe", "Rn"};
  for (const char* gas : kGases) {
    if (std::strcmp(symbol, gas) != 0) continue;
    char molfile[256];
    // In a V2000 atom line a valence field of 15 means zero valence, which keeps readers from
    // adding implicit hydrogens.
    std::snprintf(molfile, sizeof molfile,
                  "\n  SingleAtom\n\n  1  0  0  0  0  0  0  0  0  0  1 V2000\n   12.8673   -8.8613    0.0000 %-2.2s  0  0"
                  "  0  0  0 15  0  0  0  0  0  0\nM  END\n",
                  gas);
    *text = molfile;
    return 1;
  }
  return 0;
}

int replace_molfile_lines(LineList* target, LineList* source) {
  if (!target || !source) return -1;
  const int nt = count_molfile_lines(target), ns = count_molfile_lines(source);
  // The checks come before the first change, so a -1 leaves the lines of both lists in place.
  if (nt <= 0 || ns <= 0 || static_cast<size_t>(nt) > target->size() || static_cast<size_t>(ns) > source->size())
    return -1;
  for (int i = 0; i < nt; ++i) target->remove(target->head());
  // Drops what follows the molfile in the source, such as data items. Walking from tail to head
  // with add_head keeps the order: for lines A and B, B is put in front first, then A before it.
  // Lines behind the old molfile in target stay behind the new one.
  source->remove_after(source->at(static_cast<size_t>(ns - 1)));
  for (LineNode* n = source->tail(); n; n = n->prev) target->add_head(n->text);
  source->clear();
  return 0;
}

int open_output_struct_files(const char* library_folder, int reopen, StructureFiles* files) {
  *files = StructureFiles{};
  const std::string folder = library_folder ? library_folder : "";
  auto fail = [&](const std::string& path) {
    std::string message = std::string("Cannot create output struct. file") + g_szMessageSeparator + path;
    show_error(message.c_str());
    close_output_struct_files(files);
    return -1;
  };
  const std::string crc_path = userlib::library_file_path(folder, "STRUCCRC.IN$");
  if (crc_path.empty()) return fail(folder + "STRUCCRC.IN$");
  int r = -1;
  if (reopen && userlib::is_regular_file(crc_path.c_str())) r = ctree_open_file(kFileStructCrcIndex, crc_path.c_str(), 0);
  if (r != 0) {
    std::remove(crc_path.c_str());
    r = userlib::create_index_file(kFileStructCrcIndex, crc_path.c_str(), kStructCrcKeyLength, 0, 1, 0);
  }
  if (r != 0) return fail(crc_path);
  // Set only after success, because close_output_struct_files closes or deletes the index by this
  // flag.
  files->checksum_index = true;

  const std::string db_path = userlib::library_file_path(folder, "USRSTRUC.DB");
  const bool db_exists = reopen && userlib::is_regular_file(db_path.c_str());
  files->structures = db_path.empty() ? nullptr : userlib::open_file_not_indexed(db_path.c_str(), db_exists ? "r+" : "w+");
  // Record positions are taken from text_file_tell, so a continued file has to stand at its end
  // before the first write.
  if (!files->structures || (db_exists && text_file_seek(files->structures, 0, SEEK_END) != 0)) return fail(db_path);

  const std::string ptr_path = userlib::library_file_path(folder, "USRSTPTR.DBU");
  const bool ptr_exists = reopen && userlib::is_regular_file(ptr_path.c_str());
  files->pointers = ptr_path.empty() ? nullptr : userlib::open_file_not_indexed(ptr_path.c_str(), ptr_exists ? "r+" : "w+");
  if (!files->pointers) return fail(ptr_path);
  if (ptr_exists) {
    if (text_file_seek(files->pointers, 0, SEEK_END) != 0) return fail(ptr_path);
  } else {
    // A new pointer file gets its count of 0 at once, so that a mark taken before the first entry
    // is already at 4.
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (text_file_write(files->pointers, zero, 4) != 4 || text_file_flush(files->pointers) != 0) return fail(ptr_path);
  }
  return 0;
}

void close_output_struct_files(StructureFiles* files, bool keep_checksum_index) {
  if (!files) return;
  if (files->structures) text_file_close(files->structures);
  if (files->pointers) text_file_close(files->pointers);
  if (files->checksum_index) {
    if (keep_checksum_index)
      ctree_close_file(kFileStructCrcIndex, 0);
    else
      ctree_delete_file(kFileStructCrcIndex);
  }
  added_keys().clear();
  *files = StructureFiles{};
}

void remove_kept_checksum_index(const char* library_folder) {
  const std::string path = userlib::library_file_path(library_folder ? library_folder : "", "STRUCCRC.IN$");
  if (!path.empty() && userlib::is_regular_file(path.c_str())) std::remove(path.c_str());
}

int count_structure_parts(chem::CtRecord* ct, int message_switch) {
  int atoms = 0, components = 0, charge = 0;
  chem::ct_to_atom_table(ct, nullptr, 0, &atoms, ct->szFormula, &components, &charge);
  ct->nComponents = components;
  ct->nTotalCharge = charge;
  if (message_switch && components > 1)
    log_message(9, "Structure is made out of %d disconnected parts%s\n", components,
                (ct->bKindFlags & chem::kCtGlycan) ? " (Glycan)" : "");
  return components;
}

int same_structure_in_file(TextFile* file, LineList* list, int32_t position, const chem::CtRecord* ct,
                           char* text_out) {
  LineList own;
  LineList* lines = list ? list : &own;
  lines->clear();
  if (!file || position <= 0) return 0;
  LineSource src = line_source_recording(file, lines);
  auto stored = std::make_unique<chem::CtRecord>();
  char text[82] = "";
  const int error = read_molfile_record(&src, position, stored.get(), text, sizeof text, 0);
  // The read moved the file. Appends and text_file_tell need it at its end again, whether or not
  // the structures match.
  text_file_seek(file, 0, SEEK_END);
  if (text_out) std::memcpy(text_out, text, sizeof text);
  const bool same = error == 0 && std::memcmp(stored.get(), ct, chem::kCtChecksumBytes) == 0;
  if (!same) lines->clear();
  return same ? 1 : 0;
}

}  // namespace structures
