#include "engine/program_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/messages.h"
#include "engine/application.h"
#include "platform/ascii.h"
#include "platform/ini_store.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"

namespace {

bool has_file_nocase(const std::string& folder, const char* name) {
  std::optional<std::string> p = platform::find_name_nocase(folder, name);
  return p && platform::can_read_file(*p);
}

// A file inside a folder given as a relative path of fixed names.
bool probe_exists(const std::string& folder, const char* rel) {
  std::string cur = folder;
  std::string_view rest(rel);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::optional<std::string> next = platform::find_name_nocase(cur, part);
    if (!next) return false;
    cur = *next;
  }
  return platform::file_kind(cur) == platform::FileKind::file;
}

}  // namespace

bool is_search_program_dir(const std::string& folder) {
  if (folder.empty() || platform::file_kind(platform::to_slashes(folder)) != platform::FileKind::folder)
    return false;
  static const char* const kProbes[] = {"VORN$.EXE", "VORNMS.EXE", "KELDARO/ALIAS.MSD", "KELDARO/VORN.DB",
                                        "KELDARO/CORE.DB"};
  const std::string f = platform::to_slashes(folder);
  for (const char* probe : kProbes)
    if (probe_exists(f, probe)) return true;
  return false;
}

namespace {

std::string ini_value(const std::string& file, const char* section, const char* key) {
  std::optional<std::string> v = platform::ini_read(file, section, key);
  return v ? *v : std::string();
}

}  // namespace

std::string find_search_program_dir() {
  // The search program names its working folder in the user's profile; its
  // own INI file there names the library folder.
  struct Candidate {
    const char* key;
    const char* file;
    const char* section;
    const char* entry;
    bool trim_separator;  // the 32-bit program's value may end in a separator
  };
  static const Candidate kCandidates[] = {
      {"WORKDIR32", "Vornms.ini", "MAIN", "Library Directory", true},
      {"PATH32", "Vornms.ini", "MAIN", "Library Directory", true},
      {"WORKDIR16", "Startup.ini", "Directories", "BaseDirectoryPath", false},
      {"PATH16", "Startup.ini", "Directories", "BaseDirectoryPath", false},
  };
  for (const Candidate& c : kCandidates) {
    const std::string work = platform::to_slashes(theApp.GetProfileString("VORNMS", c.key, ""));
    if (work.empty() || work.size() > platform::kMaxPath) continue;  // too long: refused, not cut
    std::optional<std::string> ini = platform::find_name_nocase(work, c.file);
    if (!ini) continue;
    std::string dir = platform::to_slashes(ini_value(*ini, c.section, c.entry));
    if (dir.size() > platform::kMaxPath) continue;
    if (c.trim_separator && dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (is_search_program_dir(dir)) return dir;
  }
  return {};
}

bool is_hp_library_dir(const std::string& path) {
  const size_t n = path.size();
  if (n <= 2 || path[n - 2] != '.' || (path[n - 1] != 'L' && path[n - 1] != 'l')) return false;
  return has_file_nocase(platform::to_slashes(path), "FULL.D");
}

size_t trim_path_end(std::string& text) {
  const size_t eol = text.find_first_of(std::string_view("\r\n\0", 3));
  if (eol != std::string::npos) text.resize(eol);
  while (!text.empty()) {
    const char c = text.back();
    if (c != ' ' && c != '/' && c != '\\') break;
    if (c != ' ') {
      if (text.size() == 1) break;                         // the root folder
      if (text[text.size() - 2] == ':') break;             // "C:\" keeps its separator
    }
    text.pop_back();
  }
  return text.size();
}

namespace {

// The ID index of a user library, opened read-only just long enough to count
// its keys (and, when it holds none, the data file its records). File number
// 28 is used by no other file of the program, so the probe cannot collide
// with a library or index that is open at the time.
constexpr int kProbeFile = 28;

// Entries of a store file, or -1 when it does not open.
int32_t probe_entries(const std::string& path) {
  if (ctree_open_file(kProbeFile, path.c_str(), kCtreeModeReadOnly) != 0) return -1;
  const int32_t count = ctree_count_entries(kProbeFile);
  ctree_close_file(kProbeFile, 0);
  return count;
}

// The user-library test on the folder itself: USER.INU and USER.DBU readable in the
// folder and the ID index holding at least one entry. An ID index that is
// there but does not open (a library not closed by a stopped run, one being
// written, a damaged one), or that says it is empty while USER.DBU holds
// records (a damaged header), still makes the folder a library: opening it
// as the input says what is wrong. `both_out` tells whether the two files
// were there.
bool is_user_library_folder(const std::string& folder, bool* both_out) {
  std::optional<std::string> inu = platform::find_name_nocase(folder, "USER.INU");
  std::optional<std::string> dbu = platform::find_name_nocase(folder, "USER.DBU");
  *both_out = inu && dbu && platform::can_read_file(*inu) && platform::can_read_file(*dbu);
  if (!*both_out) return false;
  const int32_t keys = probe_entries(*inu);
  return keys != 0 || probe_entries(*dbu) != 0;
}

// The folder named by the first line of ALIAS.MSD, or "" when there is none
// or it is too long to be a path (it is refused, never cut).
std::string read_alias_target(const std::string& folder) {
  std::optional<std::string> alias = platform::find_name_nocase(folder, "ALIAS.MSD");
  if (!alias || !platform::can_read_file(*alias)) return {};
  FILE* f = std::fopen(alias->c_str(), "rb");
  if (!f) return {};
  // One byte more than the longest path and its line break tells a line that
  // is too long from one that fits.
  std::string text(platform::kMaxPath + 2, '\0');
  const size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  text.resize(n);
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos && n > platform::kMaxPath)
    return {};
  if (trim_path_end(text) == 0 || text.size() > platform::kMaxPath) return {};
  return platform::to_slashes(text);
}

}  // namespace

bool is_user_library_dir(const std::string& path, std::string* out) {
  std::string folder = platform::to_slashes(path);
  bool both = false;
  if (is_user_library_folder(folder, &both)) {
    if (out) *out = folder;
    return true;
  }
  if (both) return false;
  // The folder stands for a library kept elsewhere; one redirection only.
  folder = read_alias_target(folder);
  if (folder.empty() || !is_user_library_folder(folder, &both)) return false;
  if (out) *out = folder;
  return true;
}

std::string get_file_name_ext(const std::string& path) {
  std::string p = platform::to_slashes(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return std::string(platform::file_name_of(p));
}

InputType get_input_type(const std::string& path_in, std::string* redirected_out) {
  std::string path = platform::to_slashes(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (is_hp_library_dir(path)) return kInputHpLibrary;
  if (platform::file_kind(path) == platform::FileKind::folder && is_user_library_dir(path, redirected_out))
    return kInputUserLibrary;
  const std::string_view ext = platform::extension_of(path);
  auto is = [&](const char* e) { return ascii::equals_nocase(ext, e); };
  if (is(".SDF") || is(".mySDF")) return kInputSdf;
  if (is(".MSP") || is(".myMSP")) return kInputText;
  if (is(".ELU")) return kInputEluent;
  if (is(".JDX") || is(".DX") || is(".HPJ") || is(".JX") || is(".JC") || is(".JCM")) return kInputJcamp;
  return kInputText;
}

namespace {

constexpr size_t kMaxNamePart = 255;

bool is_joined_extension(std::string_view ext) {
  return ascii::equals_nocase(ext, ".eval") || ascii::equals_nocase(ext, ".cmpnd") ||
         ascii::equals_nocase(ext, ".msarc");
}

}  // namespace

bool check_output_file_name(std::string* name_out, std::string* ext_out) {
  const std::string& given = theApp.strOutName;
  if (given.empty()) return false;
  const size_t dot = given.rfind('.');
  std::string name = dot == std::string::npos ? given : given.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : given.substr(dot);
  if (name.empty()) return false;
  static const char kBad[] = "\\/:*?<>|\"";
  if (name.find_first_of(kBad) != std::string::npos || ext.find_first_of(kBad) != std::string::npos) return false;
  if (is_joined_extension(ext)) {
    name += ext;
    ext.clear();
  }
  // Each part must fit a file name (at most 255 bytes); a longer one is
  // refused rather than cut.
  if (name.size() > kMaxNamePart || ext.size() > kMaxNamePart) return false;
  if (name_out) *name_out = name;
  if (ext_out) *ext_out = ext;
  return true;
}

std::string insert_before_decoy_suffix(const std::string& stem, const std::string& suffix) {
  if (suffix.empty()) return stem;
  for (const char* ending : {"_decoy", "_rec"}) {
    if (ascii::ends_with_nocase(stem, ending)) {
      const size_t at = stem.size() - std::char_traits<char>::length(ending);
      return stem.substr(0, at) + suffix + stem.substr(at);
    }
  }
  return stem + suffix;
}

namespace {

const char* extension_for_type(int type) {
  switch (type) {
    case kOutputNameMsp:
    case kOutputNameMspToo: return ".MSP";
    case kOutputNameSdf: return ".SDF";
    case kOutputNameJcamp: return ".HPJ";
    case kInputHpLibrary: return ".HP";
    default: return nullptr;
  }
}

}  // namespace

std::string make_numbered_output_name(const std::string& input, int type, int* single_out, int part,
                                      int numbering) {
  std::string suffix;
  if (numbering && part > 0) suffix = "#" + std::to_string(part + 1);
  std::string name, ext;
  if (check_output_file_name(&name, &ext)) {
    if (single_out) *single_out = 1;
    const char* by_type = extension_for_type(type);
    if (ext.size() <= 1) ext = (by_type && type < 0) ? by_type : "";
    return insert_before_decoy_suffix(name, suffix) + ext;
  }
  if (single_out) *single_out = 0;
  const std::string file = get_file_name_ext(input);
  const size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  std::string own_ext = dot == std::string::npos ? std::string() : file.substr(dot);
  if (is_joined_extension(own_ext)) {
    stem += own_ext;
    own_ext.clear();
  }
  const char* by_type = extension_for_type(type);
  const std::string out_ext = type == kInputUserLibrary ? own_ext : (by_type ? by_type : "");
  return insert_before_decoy_suffix(stem, suffix) + out_ext;
}

std::string make_output_file_name(const std::string& input, int type) {
  return make_numbered_output_name(input, type, nullptr, 0, 0);
}

const char* make_output_folder(const std::string& folder) {
  int err = 0;
  if (platform::file_kind(folder) == platform::FileKind::missing) {
    errno = 0;
    const int r = create_folder_path(folder.c_str());
    err = r == -2 ? ENOTDIR : (r < 0 ? (errno ? errno : EIO) : 0);
  } else if (platform::file_kind(folder) == platform::FileKind::file) {
    err = ENOTDIR;
  }
  if (platform::file_kind(folder) == platform::FileKind::folder) return nullptr;
  return err == ENOTDIR ? "a file is in the way" : std::strerror(err ? err : EIO);
}
