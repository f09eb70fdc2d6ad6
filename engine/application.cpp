#include "engine/application.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/ascii.h"
#include "platform/ini_store.h"

CDravik32App theApp;

void CDravik32App::reset() { *this = CDravik32App(); }

namespace {

const char* ini_key(const char* key) { return ascii::equals_nocase(key, "HP") ? "Input" : key; }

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

}  // namespace

std::string CDravik32App::GetProfileString(const char* section, const char* key,
                                           const char* def) const {
  if (!strIniFile.empty()) {
    std::optional<std::string> v = platform::ini_read(strIniFile, section, ini_key(key));
    if (v && !v->empty() && *v != "!!NoValue!!") return *v;
  }
  std::optional<std::string> v = platform::user_store_read(section, key);
  return v ? *v : std::string(def ? def : "");
}

int CDravik32App::GetProfileInt(const char* section, const char* key, int def) const {
  if (!strIniFile.empty()) {
    std::optional<int> v = parse_profile_int(platform::ini_read(strIniFile, section, ini_key(key)));
    if (v && *v != INT_MIN) return *v;
  }
  std::optional<int> v = parse_profile_int(platform::user_store_read(section, key));
  return v ? *v : def;
}

bool CDravik32App::WriteProfileString(const char* section, const char* key,
                                      const char* value) const {
  if (!strIniFile.empty()) return platform::ini_write(strIniFile, section, ini_key(key), value ? value : "");
  return platform::user_store_write(section, key, value ? value : "");
}

bool CDravik32App::WriteProfileInt(const char* section, const char* key, int value) const {
  return WriteProfileString(section, key, std::to_string(value).c_str());
}
