#include "engine/program_folders.h"

#include <cstdio>

#include "engine/application.h"
#include "platform/ascii.h"
#include "platform/ini_store.h"
#include "platform/paths.h"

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
  struct Candidate {
    const char* key;
    const char* file;
    const char* section;
    const char* entry;
  };
  static const Candidate kCandidates[] = {
      {"WORKDIR32", "Vornms.ini", "MAIN", "Library Directory"},
      {"PATH32", "Vornms.ini", "MAIN", "Library Directory"},
      {"WORKDIR16", "Startup.ini", "Directories", "BaseDirectoryPath"},
      {"PATH16", "Startup.ini", "Directories", "BaseDirectoryPath"},
  };
  for (const Candidate& c : kCandidates) {
    const std::string work = platform::to_slashes(theApp.GetProfileString("VORNMS", c.key, ""));
    if (work.empty()) continue;
    std::optional<std::string> ini = platform::find_name_nocase(work, c.file);
    if (!ini) continue;
    std::string dir = platform::to_slashes(ini_value(*ini, c.section, c.entry));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (is_search_program_dir(dir)) return dir;
  }
  return {};
}

bool is_hp_library_dir(const std::string& path) {
  const size_t n = path.size();
  if (n <= 2 || path[n - 2] != '.' || (path[n - 1] != 'L' && path[n - 1] != 'l')) return false;
  return has_file_nocase(path, "FULL.D");
}

size_t trim_path_end(std::string& text) {
  size_t eol = text.find_first_of("\r\n");
  if (eol != std::string::npos) text.resize(eol);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '/' || text.back() == '\\')) {
    if (text.size() == 1 && text[0] == '/') break;  // keep the root
    text.pop_back();
  }
  return text.size();
}

bool is_user_library_dir(const std::string& path, std::string* out) {
  std::string folder = platform::to_slashes(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (has_file_nocase(folder, "USER.INU") && has_file_nocase(folder, "USER.DBU")) {
      if (out) *out = folder;
      return true;
    }
    if (attempt == 1) break;
    std::optional<std::string> alias = platform::find_name_nocase(folder, "ALIAS.MSD");
    if (!alias) break;
    FILE* f = std::fopen(alias->c_str(), "rb");
    if (!f) break;
    char buf[platform::kMaxPath + 1];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string target(buf, n);
    if (trim_path_end(target) == 0) break;
    folder = platform::to_slashes(target);
  }
  return false;
}

std::string get_file_name_ext(const std::string& path) {
  std::string p = platform::to_slashes(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return std::string(platform::file_name_of(p));
}

int get_input_type(const std::string& path_in, std::string* redirected_out) {
  std::string path = platform::to_slashes(path_in);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (is_hp_library_dir(path)) return 1;
  if (platform::file_kind(path) == platform::FileKind::folder && is_user_library_dir(path, redirected_out))
    return 5;
  const std::string_view ext = platform::extension_of(path);
  auto is = [&](const char* e) { return ascii::equals_nocase(ext, e); };
  if (is(".SDF") || is(".mySDF")) return 4;
  if (is(".MSP") || is(".myMSP")) return 3;
  if (is(".ELU")) return 2;
  if (is(".JDX") || is(".DX") || is(".HPJ") || is(".JX") || is(".JC") || is(".JCM")) return 6;
  return 3;
}

bool check_output_file_name(std::string* name_out, std::string* ext_out) {
  const std::string& given = theApp.strOutName;
  if (given.empty()) return false;
  const size_t dot = given.rfind('.');
  std::string name = dot == std::string::npos ? given : given.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : given.substr(dot);
  if (name.empty()) return false;
  static const char kBad[] = "\\/:*?<>|\"";
  if (name.find_first_of(kBad) != std::string::npos || ext.find_first_of(kBad) != std::string::npos) return false;
  if (ascii::equals_nocase(ext, ".eval") || ascii::equals_nocase(ext, ".cmpnd") || ascii::equals_nocase(ext, ".msarc")) {
    name += ext;
    ext.clear();
  }
  if (name.size() > 256 || ext.size() > 256) return false;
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
    case -1:
    case -99: return ".MSP";
    case -3: return ".SDF";
    case -2: return ".HPJ";
    case 1: return ".HP";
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
  if (ascii::equals_nocase(own_ext, ".eval") || ascii::equals_nocase(own_ext, ".cmpnd") ||
      ascii::equals_nocase(own_ext, ".msarc")) {
    stem += own_ext;
    own_ext.clear();
  }
  const char* by_type = extension_for_type(type);
  const std::string out_ext = type == 5 ? own_ext : (by_type ? by_type : "");
  return insert_before_decoy_suffix(stem, suffix) + out_ext;
}

std::string make_output_file_name(const std::string& input, int type) {
  return make_numbered_output_name(input, type, nullptr, 0, 0);
}
