/*
 * Holds the one application object, theApp, and reads and writes the stored settings behind it. A
 * read tries the INI file when one is in use and then the user store; a write goes to just one of
 * the two. Failures are shown through show_error, and the sets of files and settings already
 * reported keep each message to once until reset clears them.
 */
#include "engine/application.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "core/messages.h"
#include "platform/ascii.h"
#include "platform/ini_store.h"
#include "platform/paths.h"

CDravik32App theApp;

namespace {

// Settings files already reported as unreadable or unsaveable in this run:
// each is reported once, not once per setting.
std::set<std::string> g_reportedReadFiles, g_reportedWriteFiles, g_reportedSettings;

}  // namespace

void CDravik32App::reset() {
  *this = CDravik32App();
  g_reportedReadFiles.clear();
  g_reportedWriteFiles.clear();
  g_reportedSettings.clear();
}

void report_unusable_setting(const char* section, const char* key, const std::string& value,
                             const std::string& file, const char* problem) {
  // Section and key alone identify a setting here: a second bad value for the same key, even from
  // another file, stays silent.
  if (!g_reportedSettings.insert(std::string(section) + "/" + key).second) return;
  show_error(("Stored setting [" + std::string(section) + "] " + key + "=\"" + ascii::shown_value(value) +
              "\" in \"" + ascii::shown_value(file) + "\" " + problem + "; it is ignored")
                 .c_str());
}

const char* stored_folder_problem(const std::string& folder) {
  if (folder.size() > platform::kMaxPath) return "is too long for a folder path";
  if (platform::file_kind(folder) != platform::FileKind::folder) return "is not an existing folder";
  return nullptr;
}

namespace {

const char* ini_key(const char* key) { return ascii::equals_nocase(key, "HP") ? "Input" : key; }

// A missing setting stays empty so that the caller can go on to its next source, while text
// without leading digits gives 0: "12abc" gives 12, "abc" and "" give 0. Values beyond int are
// clamped, so "3000000000" gives INT_MAX.
std::optional<int> parse_profile_int(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Like the profile functions of old: leading digits count, anything else is 0.
  const char* s = text->c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s) return 0;
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return v > 0 ? INT_MAX : INT_MIN;
  return static_cast<int>(v);
}

// A settings file that cannot be read: its values are ignored (the next
// source or the default applies).
void report_unreadable(const std::string& file) {
  // With no error text the value is merely absent, which is not reported.
  const std::string& why = platform::ini_last_error();
  if (why.empty() || !g_reportedReadFiles.insert(file).second) return;
  show_error(("Settings file \"" + ascii::shown_value(file) + "\" cannot be read (" + why +
              "); its settings are ignored")
                 .c_str());
}

std::optional<std::string> read_ini(const std::string& file, const char* section, const char* key) {
  std::optional<std::string> v = platform::ini_read(file, section, key);
  if (!v) report_unreadable(file);
  return v;
}

std::optional<std::string> read_user_store(const char* section, const char* key) {
  std::optional<std::string> v = platform::user_store_read(section, key);
  if (!v) report_unreadable(platform::user_store_path());
  return v;
}

}  // namespace

std::string CDravik32App::GetProfileString(const char* section, const char* key, const char* def,
                                           std::string* source_out) const {
  if (!strIniFile.empty()) {
    std::optional<std::string> v = read_ini(strIniFile, section, ini_key(key));
    // An empty value or the marker text counts as absent in the INI file. The user store is then
    // asked under the key as given, not under its INI name.
    if (v && !v->empty() && *v != "!!NoValue!!") {
      if (source_out) *source_out = strIniFile;
      return *v;
    }
  }
  std::optional<std::string> v = read_user_store(section, key);
  if (source_out) *source_out = v ? platform::user_store_path() : std::string();
  return v ? *v : std::string(def ? def : "");
}

int CDravik32App::GetProfileInt(const char* section, const char* key, int def) const {
  if (!strIniFile.empty()) {
    std::optional<int> v = parse_profile_int(read_ini(strIniFile, section, ini_key(key)));
    // INT_MIN from the INI file counts as absent. An empty value that was read does not: it parses
    // to 0 and is returned, unlike in GetProfileString.
    if (v && *v != INT_MIN) return *v;
  }
  std::optional<int> v = parse_profile_int(read_user_store(section, key));
  return v ? *v : def;
}

bool CDravik32App::WriteProfileString(const char* section, const char* key,
                                      const char* value) const {
  // The target is chosen once. A failed INI write is not redirected to the user store; the caller
  // just gets false.
  const bool ini = !strIniFile.empty();
  const bool ok = ini ? platform::ini_write(strIniFile, section, ini_key(key), value ? value : "")
                      : platform::user_store_write(section, key, value ? value : "");
  if (!ok) {
    const std::string file = ini ? strIniFile : platform::user_store_path();
    if (g_reportedWriteFiles.insert(file).second)
      show_error(("Settings file \"" + ascii::shown_value(file) + "\" cannot be saved (" +
                  platform::ini_last_error() + "); it is left as it was")
                     .c_str());
  }
  return ok;
}

bool CDravik32App::WriteProfileInt(const char* section, const char* key, int value) const {
  return WriteProfileString(section, key, std::to_string(value).c_str());
}
