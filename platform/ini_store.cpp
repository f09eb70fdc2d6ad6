#include "platform/ini_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/line_file.h"
#include "platform/paths.h"

namespace platform {
namespace {


thread_local std::string t_last_error;

// Reads the lines of a settings file. False when the file cannot be read:
// missing (the reason then stays empty: a missing file is no fault), a line
// longer than kMaxIniLine, no text at all, or a read error (the reason is
// kept for ini_last_error).
bool read_lines(const std::string& file, std::vector<std::string>& lines, bool& crlf) {
  lines.clear();
  crlf = false;
  LineFile in(kMaxIniLine);
  if (!in.open(file)) {
    if (errno != ENOENT) t_last_error = std::strerror(errno);
    return false;
  }
  std::string line;
  for (;;) {
    const LineFile::Status status = in.next(line);
    if (status == LineFile::Status::end) break;
    if (status != LineFile::Status::line) {
      t_last_error = line_file_problem(in, status);
      lines.clear();
      return false;
    }
    crlf = crlf || in.crlf();  // kept when the file is written again
    lines.push_back(line);
  }
  return true;
}

// A settings file is read and indexed once, and read again only when it
// has changed (another inode, size or time), so that a run that asks for
// every setting reads a large file once, not once per key.
struct ParsedIni {
  dev_t dev = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  std::vector<std::string> lines;
  bool crlf = false;
  // Lower-case section name -> the lines [first, end) of its first section.
  std::unordered_map<std::string, std::pair<size_t, size_t>> sections;
};
thread_local std::unordered_map<std::string, ParsedIni> t_parsed;
thread_local long t_file_reads = 0;

std::optional<std::string_view> section_name(std::string_view line);
bool split_key_line(std::string_view line, std::string_view& key, std::string_view& value);

bool same_file_state(const ParsedIni& p, const struct stat& st) {
  return p.dev == st.st_dev && p.inode == st.st_ino && p.size == st.st_size &&
         p.modified.tv_sec == st.st_mtim.tv_sec && p.modified.tv_nsec == st.st_mtim.tv_nsec &&
         p.changed.tv_sec == st.st_ctim.tv_sec && p.changed.tv_nsec == st.st_ctim.tv_nsec;
}

void index_sections(ParsedIni& p, const struct stat& st) {
  p.dev = st.st_dev;
  p.inode = st.st_ino;
  p.size = st.st_size;
  p.modified = st.st_mtim;
  p.changed = st.st_ctim;
  p.sections.clear();
  std::pair<size_t, size_t>* open = nullptr;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const std::optional<std::string_view> name = section_name(p.lines[i]);
    if (!name) continue;
    if (open) open->second = i;
    const auto [it, added] = p.sections.emplace(ascii::lower(*name), std::pair<size_t, size_t>{i + 1, i + 1});
    open = added ? &it->second : nullptr;  // only the first section of a name counts
  }
  if (open) open->second = p.lines.size();
}

// The parsed file, read again only when it changed; null when it cannot be
// read (missing: the reason stays empty; else t_last_error says why).
ParsedIni* parsed_file(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    t_parsed.erase(file);
    if (errno != ENOENT) t_last_error = std::strerror(errno);
    return nullptr;
  }
  auto found = t_parsed.find(file);
  if (found != t_parsed.end() && same_file_state(found->second, st)) return &found->second;
  ParsedIni p;
  ++t_file_reads;
  if (!read_lines(file, p.lines, p.crlf)) {
    t_parsed.erase(file);
    return nullptr;
  }
  index_sections(p, st);
  return &(t_parsed[file] = std::move(p));
}

// Keeps what was just written as the file's parsed state.
void remember_written(const std::string& file, std::vector<std::string> lines, bool crlf) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    t_parsed.erase(file);
    return;
  }
  ParsedIni& p = t_parsed[file];
  p.lines = std::move(lines);
  p.crlf = crlf;
  index_sections(p, st);
}

// "[name]" lines: returns the section name, or nullopt for other lines.
std::optional<std::string_view> section_name(std::string_view line) {
  std::string_view t = ascii::trim_space(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return ascii::trim_blanks(t.substr(1, close - 1));
}

// "key=value" lines: the key (trimmed) and the value (trimmed).
bool split_key_line(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = ascii::trim_space(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = ascii::trim_blanks(t.substr(0, eq));
  value = ascii::trim_space(t.substr(eq + 1));
  return true;
}

bool make_folders(const std::string& folder) {
  std::string path;
  size_t i = 0;
  while (i <= folder.size()) {
    size_t slash = folder.find('/', i);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    i = slash + 1;
  }
  return file_kind(folder) == FileKind::folder;
}

}  // namespace

const std::string& ini_last_error() { return t_last_error; }

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return {};
}
long ini_file_reads() { return t_file_reads; }

std::optional<std::string> ini_read(const std::string& file, std::string_view section,
                                    std::string_view key) {
  t_last_error.clear();
  const ParsedIni* p = parsed_file(file);
  if (!p) return std::nullopt;
  const auto found = p->sections.find(ascii::lower(section));
  if (found == p->sections.end()) return std::nullopt;
  for (size_t i = found->second.first; i < found->second.second; ++i) {
    std::string_view k, v;
    if (split_key_line(p->lines[i], k, v) && ascii::equals_nocase(k, key)) return std::string(v);
  }
  return std::nullopt;
}

bool ini_write(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value) {
  t_last_error.clear();
  std::vector<std::string> lines;
  bool crlf = false;
  // A missing file starts empty; a file that cannot be read is not replaced.
  // The lines are taken from the parsed file (which is then read again
  // unless this write succeeds).
  if (ParsedIni* p = parsed_file(file)) {
    lines = std::move(p->lines);
    crlf = p->crlf;
    t_parsed.erase(file);
  } else if (!t_last_error.empty()) {
    return false;
  }

  std::string new_line(key);
  new_line.append(1, '=').append(value);
  bool in_section = false, section_seen = false, done = false;
  size_t insert_at = 0;  // after the section's last non-blank line
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = section_name(lines[i])) {
      if (in_section) break;  // end of the first matching section
      in_section = ascii::equals_nocase(*name, section);
      if (in_section) {
        section_seen = true;
        insert_at = i + 1;
      }
      continue;
    }
    if (!in_section) continue;
    std::string_view k, v;
    if (split_key_line(lines[i], k, v) && ascii::equals_nocase(k, key)) {
      lines[i] = new_line;
      done = true;
    } else if (!ascii::trim_space(lines[i]).empty()) {
      insert_at = i + 1;
    }
  }
  if (!done) {
    if (section_seen) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    } else {
      if (!lines.empty() && !ascii::trim_space(lines.back()).empty()) lines.emplace_back();
      std::string header(1, '[');
      header.append(section).push_back(']');
      lines.push_back(std::move(header));
      lines.push_back(new_line);
    }
  }

  // The new file is written beside the old one and replaces it only when it
  // is complete, so a full disk leaves the old file as it was.
  const std::string tmp = file + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    t_last_error = std::strerror(errno);
    return false;
  }
  const char* eol = crlf ? "\r\n" : "\n";
  bool ok = true;
  int err = 0;
  for (const std::string& l : lines) {
    ok = ok && std::fputs(l.c_str(), f) >= 0 && std::fputs(eol, f) >= 0;
    if (!ok && !err) err = errno;
  }
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    t_last_error = std::strerror(err ? err : EIO);
    std::remove(tmp.c_str());
  } else {
    remember_written(file, std::move(lines), crlf);
  }
  return ok;
}

std::string user_store_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && *xdg) ? std::string(xdg) : join_path(home_folder(), ".config");
  return join_path(join_path(base, "VORN"), "Dravik Converter.ini");
}

bool user_store_write(std::string_view section, std::string_view key, std::string_view value) {
  const std::string path = user_store_path();
  if (!make_folders(folder_of(path))) {
    t_last_error = std::strerror(errno ? errno : EIO);
    return false;
  }
  return ini_write(path, section, key, value);
}

std::optional<std::string> user_store_read(std::string_view section, std::string_view key) {
  return ini_read(user_store_path(), section, key);
}

}  // namespace platform
