/*
 * Takes paths apart and puts them together as text, and asks the system what lies behind them. The
 * text functions accept both slash and backslash as separators, while the system queries use the
 * path as given, so a path with backslashes has to go through to_slashes or full_path first.
 * Failures come back as an empty result, false or FileKind::missing rather than as exceptions.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/ascii.h"

namespace platform {

std::string to_slashes(std::string_view path) {
  std::string r(path);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

bool is_absolute(std::string_view path) {
  return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

bool ends_with_separator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Leading separators of the name are dropped, so an absolute name still lands below the folder:
// "/a" and "/b" give "/a/b". With an empty folder the result is relative.
std::string join_path(std::string_view folder, std::string_view name) {
  std::string r(folder);
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  if (!r.empty() && !ends_with_separator(r)) r += '/';
  r += name;
  return r;
}

std::string current_folder() {
  std::vector<char> buf(PATH_MAX + 1);
  if (!getcwd(buf.data(), buf.size())) return {};
  return std::string(buf.data());
}

// Works on the text alone: symbolic links are not resolved and the path need not exist.
// "/a/./b/../c/" becomes "/a/c/", keeping its trailing slash.
std::optional<std::string> full_path(std::string_view path_in) {
  std::string path = to_slashes(path_in);
  if (path.empty()) return std::nullopt;
  if (!is_absolute(path)) {
    std::string cwd = current_folder();
    if (cwd.empty()) return std::nullopt;
    path = join_path(cwd, path);
  }
  const bool trailing = path.back() == '/';
  // These views point into path, which must stay unchanged until r is built.
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root ".." has nothing to remove, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string r;
  for (std::string_view p : parts) {
    r += '/';
    r += p;
  }
  if (r.empty() || trailing) r += '/';
  if (r.size() > kMaxPath) return std::nullopt;
  return r;
}

FileKind file_kind(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return FileKind::missing;
  return S_ISDIR(st.st_mode) ? FileKind::folder : FileKind::file;
}

bool is_read_only(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Tested before access, which grants root writing whatever the mode bits say.
  if ((st.st_mode & S_IWUSR) == 0) return true;
  return access(path.c_str(), W_OK) != 0;
}

bool can_read_file(const std::string& path) {
  return file_kind(path) == FileKind::file && access(path.c_str(), R_OK) == 0;
}

std::string folder_of(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string_view::npos) return {};
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

// The view points into the caller's text and must not outlive it.
std::string_view file_name_of(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

// The dot is included: "a.tar.gz" gives ".gz", and ".profile" is all extension with an empty stem.
std::string_view extension_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string stem_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The exact spelling wins; otherwise the first match in directory order is taken, with the
// spelling found on disk.
std::optional<std::string> find_name_nocase(std::string_view folder, std::string_view name) {
  std::string exact = join_path(folder, name);
  if (file_kind(exact) != FileKind::missing) return exact;
  std::string dir = folder.empty() ? std::string(".") : to_slashes(folder);
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    if (ascii::equals_nocase(e->d_name, name)) {
      found = join_path(folder, e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

std::string program_file_path() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string program_folder() { return folder_of(program_file_path()); }

}  // namespace platform
