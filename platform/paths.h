// File-system paths on Linux. "/" separates; a "\" in a path given to the
// program is read as "/". Paths longer than kMaxPath are refused, never cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Longest path the program accepts (bytes, without the terminating zero).
inline constexpr size_t kMaxPath = 4095;

enum class FileKind { missing = 0, file = 1, folder = 2 };

// Every "\" becomes "/".
std::string to_slashes(std::string_view path);
bool is_absolute(std::string_view path);
bool ends_with_separator(std::string_view path);
// `folder` and `name` joined with exactly one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);
// The absolute, lexically normalised form of `path` ("." and ".." segments
// and repeated separators folded; a trailing "/" kept). Relative paths are
// taken from the current folder. nullopt when the result would be longer than
// kMaxPath or the current folder cannot be read.
std::optional<std::string> full_path(std::string_view path);
std::string current_folder();

FileKind file_kind(const std::string& path);
// A file counts as read-only when its owner write bit is clear or it cannot be
// opened for writing by this process.
bool is_read_only(const std::string& path);
bool can_read_file(const std::string& path);

// The folder part of a path, without the final separator ("" when none).
std::string folder_of(std::string_view path);
// The last component of a path (after the last separator).
std::string_view file_name_of(std::string_view path);
// The extension including its dot ("" when none) of the last component.
std::string_view extension_of(std::string_view path);
// The last component without its extension.
std::string stem_of(std::string_view path);

// Looks for a fixed file name (FULL.D, USER.INU...) inside `folder` without
// regard to letter case. Returns the existing path, or nullopt when no entry
// of that name exists.
std::optional<std::string> find_name_nocase(std::string_view folder, std::string_view name);

// The running program's own file (from /proc/self/exe), "" when unknown.
std::string program_file_path();
// Its folder, with no trailing separator.
std::string program_folder();

}  // namespace platform
