#include "engine/library_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/messages.h"
#include "engine/conversion_driver.h"
#include "core/progress_sink.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/name_keys.h"
#include "userlib/peak_index.h"

namespace {

// The run's library folder: locked from its first call to the end of the
// library, and the state of a merge library between two sources.
struct LibraryOutput {
  platform::PathLock lock;
  std::string locked_folder;
  bool continues = false;
  std::string folder;
  JobOptionWords words{};
  int four_byte_ids = 1;
};

LibraryOutput& library_output() {
  static LibraryOutput state;
  return state;
}

std::string without_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

const char* spectr_suffix(long n) { return n == 1 ? "um" : "a"; }

}  // namespace

LibraryFolderResult prepare_library_folder(const std::string& folder_in, bool new_library) {
  LibraryOutput& state = library_output();
  const std::string folder = without_slash(platform::to_slashes(folder_in));
  if (new_library) {
    const platform::FileKind kind = platform::file_kind(folder);
    if (kind == platform::FileKind::folder) {
      if (ask_yes_no(join_quoted("Output Directory", folder, "already exists. Overwrite?").c_str()) == 0)
        return LibraryFolderResult::dropped;
    } else if (kind == platform::FileKind::file || create_folder_path(folder.c_str()) < 0 ||
               platform::file_kind(folder) != platform::FileKind::folder) {
      show_error(join_quoted("Could not create output directory", folder, nullptr).c_str());
      return LibraryFolderResult::dropped;
    }
  }
  if (state.lock.held() && state.locked_folder == folder) return LibraryFolderResult::ready;
  state.lock.release();
  state.locked_folder.clear();
  switch (state.lock.lock_folder(folder)) {
    case platform::LockResult::locked:
      state.locked_folder = folder;
      return LibraryFolderResult::ready;
    case platform::LockResult::busy:
      show_error(join_quoted("Output library", folder, "is being written by another run; this input is not converted")
                     .c_str());
      return LibraryFolderResult::busy;
    default:
      show_error((join_quoted("Could not create output directory", folder, nullptr) + ": " +
                  std::strerror(state.lock.error()))
                     .c_str());
      return LibraryFolderResult::dropped;
  }
}

void release_library_folder() {
  LibraryOutput& state = library_output();
  state.lock.release();
  state.locked_folder.clear();
}

void note_library_continues(const std::string& folder, const JobOptionWords& words, int four_byte_ids) {
  LibraryOutput& state = library_output();
  state.continues = true;
  state.folder = folder;
  state.words = words;
  state.four_byte_ids = four_byte_ids;
}

void note_library_done() { library_output().continues = false; }

bool library_continues() { return library_output().continues; }

int finish_library(const char* folder, const JobOptionWords& words, long count) {
  const std::string shown = without_slash(folder ? folder : "");
  log_printf("\nStarting final indexing of %ld spectr%s in the library \"%s\"\n", count, spectr_suffix(count),
             shown.c_str());
  int result = 0;
  const int walked = userlib::add_name_sort_keys(words);
  if (walked < 0) result = -4;  // cancelled, or the disk is full (reported)
  // The final indexing of the accurate peaks reads the m/z text pair; without
  // it an empty pair goes.
  const bool with_mztext = userlib::final_indexing_reads_mz_text(words);
  const int mode = userlib::kCloseDeleteEmpty | (with_mztext ? 0 : userlib::kCloseDeleteEmptyMzText);
  const bool closed = userlib::close_user_library(mode, &words, nullptr, nullptr) == 1;
  if (!closed) result = -4;
  const bool indexed = !(words.nFlags[0] & kW0MinimalSet);
  if (result == 0 && indexed && userlib::build_final_indexes(folder, words) != 0) result = -4;
  // A library left without its sorted names or some of its indexes (a
  // cancel, a full disk) holds its spectra, but a search program would miss
  // them: the log and stderr say what it lacks.
  if (result != 0 && indexed) {
    const bool attempted = walked >= 0 && closed;
    std::string lacks = userlib::index_stems(attempted ? userlib::letters_not_built()
                                                       : userlib::final_index_letters(words));
    if (!lacks.empty()) lacks = "it lacks the peak and loss indexes " + lacks;
    if (walked < 0) lacks = "its sorted name indexes are incomplete" + (lacks.empty() ? "" : " and " + lacks);
    if (!lacks.empty())
      log_message(0, "The library \"%s\" was not finished%s: %s; convert into it again to finish it\n",
                  shown.c_str(), g_bCancelRequested ? " (the run was cancelled)" : "", lacks.c_str());
  }
  note_library_done();
  return result;
}

bool finish_library_output() {
  LibraryOutput& state = library_output();
  bool ok = true;
  if (state.continues) {
    const std::string folder = state.folder;
    const JobOptionWords words = state.words;
    if (userlib::open_user_library(folder.c_str(), state.four_byte_ids, 1, &words, nullptr, nullptr, nullptr) == 1) {
      const int32_t count = ctree_count_entries(userlib::kFileUserDbu);
      ok = finish_library(folder.c_str(), words, count > 0 ? count : 0) == 0;
    } else {
      userlib::close_user_library(0, &words, nullptr, nullptr);
      ok = false;
    }
    note_library_done();
    userlib::tidy_output_library(folder.c_str());
  }
  release_library_folder();
  return ok;
}

int write_alias_file(const std::string& base_folder, const std::string& library_folder) {
  const std::string base = without_slash(platform::to_slashes(base_folder));
  if (base.empty() || base == "/" || base == "<None>") return 1;
  const std::string library = without_slash(platform::to_slashes(library_folder));
  const std::string parent = platform::folder_of(library);
  const std::string name(platform::file_name_of(library));
  const std::optional<std::string> full_parent = platform::full_path(parent), full_base = platform::full_path(base);
  const std::string alias_folder = platform::join_path(base, name);
  if (full_parent && full_base && without_slash(*full_parent) == without_slash(*full_base)) {
    // The library is in the base folder: a stale alias of it goes.
    userlib::delete_names_nocase(alias_folder, {"alias.msd"});
    return 1;
  }
  if (create_folder_path(alias_folder.c_str()) < 0) return 0;
  userlib::delete_names_nocase(alias_folder, {"alias.msd"});
  // Written whole under a temporary name and renamed, like every output.
  platform::NewOutputFile file;
  if (file.begin(platform::join_path(alias_folder, "alias.msd")) != platform::LockResult::locked) return 0;
  std::FILE* f = std::fopen(file.temp_path().c_str(), "w");
  if (!f) return 0;
  const std::string text = (full_parent ? without_slash(platform::join_path(*full_parent, name)) : library) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) return 0;
  return file.commit() ? 1 : 0;
}
