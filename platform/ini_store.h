// Settings files in the classic profile (INI) form:
//   [Section]
//   Key=Value
// Section and key names match without regard to case, the value is the rest
// of the line after "=" with blanks trimmed, and the first occurrence wins. A
// write changes the key's line in place, or appends the key to its section
// (or a new section to the file), keeping every other line as it was, and
// replaces the file atomically (temporary file, then rename).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest line of a settings file (room for a key and a path of the
// longest length and more); a longer line makes the file unusable.
inline constexpr size_t kMaxIniLine = 8192;

// nullopt when the file, the section or the key does not exist, and when the
// file cannot be read (then ini_last_error() says why).
std::optional<std::string> ini_read(const std::string& file, std::string_view section,
                                    std::string_view key);
// Creates the file (not its folder) when missing. False on any failure (a
// file that cannot be read is not replaced); the file is then left as it was
// and ini_last_error() says why.
bool ini_write(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value);

// Why the last ini_read, ini_write or user-store call of this thread failed;
// empty when it did not fail or only found nothing (a missing file, section
// or key). For example "line 3 is longer than 8192 characters" or
// "No space left on device".
const std::string& ini_last_error();

// The user's home folder: $HOME, else that of the user's account ("" when
// neither is known).
std::string home_folder();
// How many times this thread has read a settings file from the disk (each
// file is read again only when it has changed); for the tests.
long ini_file_reads();

// The per-user settings store: ${XDG_CONFIG_HOME:-~/.config}/VORN/Dravik Converter.ini.
std::string user_store_path();
// Writes into the user store, creating its folder on first use.
bool user_store_write(std::string_view section, std::string_view key, std::string_view value);
std::optional<std::string> user_store_read(std::string_view section, std::string_view key);

}  // namespace platform
