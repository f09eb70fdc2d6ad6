#include "engine/library_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <vector>

#include "core/messages.h"
#include "engine/conversion_driver.h"
#include "core/progress_sink.h"
#include "peptide/peplib_preprocessor.h"
#include "platform/ascii.h"
#include "platform/large_buffer.h"
#include "platform/paths.h"
#include "platform/safe_output.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/name_keys.h"
#include "userlib/peak_index.h"

namespace {

// The library being written: its own folder and the folder beside it where
// it is built (locked from its creation to the end of the library, so that a
// second run is refused). Set by prepare_library_folder, cleared when the
// library is put in place or dropped; read by the functions of this file.
struct LibraryOutput {
  platform::PathLock lock;
  std::string final_folder;  // where the library goes, without a final "/"
  std::string build_folder;  // where it is written: final_folder + ".part"
  bool created_final = false;  // this run made the final folder (for a text output inside it)
  // A file of the build folder that the sync ahead of the final indexing
  // could not sync (its errno): the library is not installed.
  int sync_ahead_error = 0;
};

LibraryOutput& library_output() {
  static LibraryOutput state;
  return state;
}

// A library was finished since the last release of its memory.
bool g_library_finished = false;

std::string without_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

const char* spectr_suffix(long n) { return n == 1 ? "um" : "a"; }

// The folder beside a library's own where a new one is built, and where a
// file system that cannot swap two folders keeps the old one for a moment.
constexpr const char* kBuildSuffix = ".part";
constexpr const char* kAsideSuffix = ".part.old";

bool exists_no_follow(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_real_folder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names that the program writes into a library folder: the library's own
// files and the work files that the run puts beside them (the peptide
// pre-step's, the subset's temporary key index).
bool is_program_file_name(std::string_view name) {
  if (userlib::is_library_file_name(name)) return true;
  for (std::string_view work : {peptide::kPeplibTempMsp, peptide::kPeplibReferences, peptide::kPeplibOverflow,
                                peptide::kPeplibLog})
    if (ascii::equals_nocase(name, work)) return true;
  return ascii::starts_with_nocase(name, "SBST") && ascii::ends_with_nocase(name, ".TMP");
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(d);
  }
  return names;
}

// The first entry of `folder` whose name the program writes into a library
// folder, or "".
std::string first_program_file(const std::string& folder) {
  for (const std::string& name : folder_entries(folder))
    if (is_program_file_name(name)) return name;
  return {};
}

// Empties `old`, a library folder that a new one replaced (or a folder a
// killed run left beside the library): the program's own files go; any
// other entry moves into `library` when that holds none of the name, and is
// removed when `old` held a user library and it cannot move. Returns the
// first entry left, or "" when `old` is empty.
std::string clear_replaced_folder(const std::string& old, const std::string& library) {
  const bool held_library = userlib::holds_user_library(old);
  const bool library_there = is_real_folder(library);
  std::string left;
  for (const std::string& name : folder_entries(old)) {
    const std::string path = platform::join_path(old, name);
    if (is_program_file_name(name)) {
      if (platform::remove_tree(path) != 0 && left.empty()) left = name;
      continue;
    }
    if (library_there && platform::rename_no_replace(path, platform::join_path(library, name))) continue;
    if (held_library && platform::remove_tree(path) == 0) continue;
    if (left.empty()) left = name;
  }
  return left;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ""PATH" is in the way of the output library "FINAL": WHY; move it away".
std::string in_the_way(const std::string& path, const std::string& final, const std::string& why) {
  return quoted(path) + g_szMessageSeparator + "is in the way of the output library " + quoted(final) + ": " + why +
         "; move it away";
}

// Locks `path`, a folder beside the library `final`: `ready`, `busy` when
// another run holds it, else `failed` (both reported).
LibraryFolderResult lock_library_folder(platform::PathLock& lock, const std::string& path, const std::string& final,
                                        LibraryFolderResult failed) {
  switch (lock.lock_folder(path)) {
    case platform::LockResult::locked:
      return LibraryFolderResult::ready;
    case platform::LockResult::busy:
      show_error(join_quoted("Output library", final, "is being written by another run; this input is not converted")
                     .c_str());
      return LibraryFolderResult::busy;
    default:
      show_error((join_quoted("Could not create output directory", final, nullptr) + ": " + quoted(path) + ": " +
                  std::strerror(lock.error()))
                     .c_str());
      return failed;
  }
}

// A folder that a killed run left beside the library (the new library it was
// building, or the old one it was replacing) is cleared, so that this run
// starts afresh; the old library is put back when the run stopped between
// the two renames of a file system that cannot swap folders. `ready` when
// nothing is in the way.
LibraryFolderResult clear_stale_folders(const std::string& final) {
  for (const char* suffix : {kAsideSuffix, kBuildSuffix}) {
    const std::string path = final + suffix;
    if (!exists_no_follow(path)) continue;
    if (!is_real_folder(path)) {
      show_error(in_the_way(path, final, "it is not a folder of this program").c_str());
      return LibraryFolderResult::refused;
    }
    platform::PathLock lock;
    const LibraryFolderResult locked = lock_library_folder(lock, path, final, LibraryFolderResult::refused);
    if (locked != LibraryFolderResult::ready) return locked;
    if (suffix == kAsideSuffix && !exists_no_follow(final)) {
      if (platform::rename_no_replace(path, final)) {
        log_printf("The library \"%s\" was put back from \"%s\", where a stopped run had left it.\n", final.c_str(),
                   path.c_str());
        continue;
      }
    }
    const std::string left = clear_replaced_folder(path, final);
    if (!left.empty() || ::rmdir(path.c_str()) != 0) {
      show_error(in_the_way(path, final,
                            "it holds " + quoted(left.empty() ? std::string("?") : left) +
                                ", which this program did not write")
                     .c_str());
      return LibraryFolderResult::refused;
    }
  }
  return LibraryFolderResult::ready;
}

// The name shown for a library folder: a library being built is shown under
// its own name.
std::string shown_library_name(const char* folder) {
  const LibraryOutput& state = library_output();
  const std::string f = without_slash(platform::to_slashes(folder ? folder : ""));
  return !state.build_folder.empty() && f == state.build_folder ? state.final_folder : f;
}

void reset_state(LibraryOutput& state) {
  ctree_set_deferred_sync_folder(nullptr);
  state.lock.release();
  state.final_folder.clear();
  state.build_folder.clear();
  state.created_final = false;
  state.sync_ahead_error = 0;
}

}  // namespace

LibraryFolderResult prepare_library_folder(const std::string& folder_in, bool new_library, bool needs_folder) {
  LibraryOutput& state = library_output();
  const std::string final = without_slash(platform::to_slashes(folder_in));
  if (!new_library) {
    // A later source of a merge adds to the library the first one began;
    // when that one wrote none, neither does this one.
    return state.lock.held() && state.final_folder == final ? LibraryFolderResult::ready : LibraryFolderResult::dropped;
  }
  discard_library_output();
  const std::string build = final + kBuildSuffix;
  if (std::strlen(kAsideSuffix) + final.size() > platform::kMaxPath) {
    show_error(join_quoted("Could not create output directory", final, "The path is too long.").c_str());
    return LibraryFolderResult::refused;
  }
  // A library is never written through a symbolic link: the files that the
  // replacement removes would be removed wherever it points.
  if (platform::is_symbolic_link(final)) {
    show_error(join_quoted("Output library folder", final,
                           "is a symbolic link; no library is written through it. Name the folder it points to, or "
                           "another output folder")
                   .c_str());
    return LibraryFolderResult::refused;
  }
  switch (platform::file_kind(final)) {
    case platform::FileKind::folder: {
      if (ask_yes_no(join_quoted("Output Directory", final, "already exists. Overwrite?").c_str()) == 0)
        return LibraryFolderResult::dropped;
      // Files of a library's names in a folder that holds no library are
      // not this program's to replace.
      const std::string clash = userlib::holds_user_library(final) ? std::string() : first_program_file(final);
      if (!clash.empty()) {
        show_error(join_quoted("Output Directory", final,
                               ("holds " + quoted(clash) +
                                " but no VORN MS user library (USER.DBU and USER.INU); it is not overwritten. "
                                "Move that file away or name another output folder")
                                   .c_str())
                       .c_str());
        return LibraryFolderResult::refused;
      }
      break;
    }
    case platform::FileKind::file:
      show_error(join_quoted("Could not create output directory", final, nullptr).c_str());
      return LibraryFolderResult::dropped;
    case platform::FileKind::missing: {
      const std::string parent = platform::folder_of(final);
      if (!parent.empty() && platform::file_kind(parent) != platform::FileKind::folder &&
          (create_folder_path(parent.c_str()) < 0 || platform::file_kind(parent) != platform::FileKind::folder)) {
        show_error(join_quoted("Could not create output directory", final, nullptr).c_str());
        return LibraryFolderResult::dropped;
      }
      break;
    }
  }
  const LibraryFolderResult stale = clear_stale_folders(final);
  if (stale != LibraryFolderResult::ready) return stale;

  // The new library's folder, locked against other runs until it is done.
  if (::mkdir(build.c_str(), 0777) != 0 && errno != EEXIST) {
    show_error((join_quoted("Could not create output directory", final, nullptr) + ": " + std::strerror(errno)).c_str());
    return LibraryFolderResult::dropped;
  }
  const LibraryFolderResult locked = lock_library_folder(state.lock, build, final, LibraryFolderResult::dropped);
  if (locked != LibraryFolderResult::ready) return locked;
  state.final_folder = final;
  state.build_folder = build;
  // Every file of the new library is synced before the folder takes its
  // name (install_library_output): the store need not sync each one.
  ctree_set_deferred_sync_folder(build.c_str());
  // A folder another run raced into existence beside ours is started afresh.
  for (const std::string& name : folder_entries(build)) platform::remove_tree(platform::join_path(build, name));
  // A text output goes inside the library's own folder.
  if (needs_folder && platform::file_kind(final) == platform::FileKind::missing) {
    if (create_folder_path(final.c_str()) < 0 || platform::file_kind(final) != platform::FileKind::folder) {
      show_error(join_quoted("Could not create output directory", final, nullptr).c_str());
      discard_library_output();
      return LibraryFolderResult::dropped;
    }
    state.created_final = true;
  }
  return LibraryFolderResult::ready;
}

const std::string& library_build_folder() { return library_output().build_folder; }

bool install_library_output() {
  LibraryOutput& state = library_output();
  if (state.build_folder.empty()) return false;
  const std::string final = state.final_folder, build = state.build_folder;
  auto fail = [&](const std::string& why) {
    show_error(join_quoted("Could not put the new library in place of", final, why.c_str()).c_str());
    discard_library_output();
    return false;
  };
  // Everything of the new library is on the disk before it takes the name.
  if (state.sync_ahead_error != 0) return fail(std::strerror(state.sync_ahead_error));
  if (!platform::sync_folder_files(build)) return fail(std::strerror(errno));
  std::string old;  // where the replaced folder is now
  platform::PathLock old_lock;
  if (exists_no_follow(final)) {
    if (!is_real_folder(final)) return fail("it is no longer a folder");
    // The replaced folder stays locked until it is gone.
    if (old_lock.lock_folder(final) != platform::LockResult::locked)
      return fail("it is being written by another run");
    struct stat st;
    if (stat(final.c_str(), &st) == 0) (void)::chmod(build.c_str(), st.st_mode & 07777);
    if (platform::exchange_paths(build, final)) {
      old = build;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // A file system that cannot swap: the old folder steps aside first; a
      // run stopped in between finds it there and puts it back.
      const std::string aside = final + kAsideSuffix;
      if (!platform::rename_no_replace(final, aside)) return fail(std::strerror(errno));
      if (!platform::rename_no_replace(build, final)) {
        const int err = errno;
        (void)platform::rename_no_replace(aside, final);
        return fail(std::strerror(err));
      }
      old = aside;
    } else {
      return fail(std::strerror(errno));
    }
  } else if (!platform::rename_no_replace(build, final)) {
    return fail(std::strerror(errno));
  }
  const std::string parent = platform::folder_of(final);
  (void)platform::sync_folder(parent.empty() ? std::string(".") : parent);
  if (!old.empty()) {
    const std::string left = clear_replaced_folder(old, final);
    if (!left.empty() || ::rmdir(old.c_str()) != 0)
      log_printf("Files of the replaced folder \"%s\" that this program did not write are kept in \"%s\".\n",
                 final.c_str(), old.c_str());
  }
  reset_state(state);
  return true;
}

void discard_library_output() {
  LibraryOutput& state = library_output();
  if (state.build_folder.empty()) return;
  platform::remove_tree(state.build_folder);
  if (state.created_final) ::rmdir(state.final_folder.c_str());  // only when nothing was put into it
  if (userlib::holds_user_library(state.final_folder))
    log_printf("The library \"%s\" is left as it was before this run.\n", state.final_folder.c_str());
  else
    log_printf("No library is written into \"%s\".\n", state.final_folder.c_str());
  reset_state(state);
}

void release_memory_of_finished_library() {
  if (!g_library_finished) return;
  g_library_finished = false;
  ctree_trim_cache();
  platform::release_free_heap_memory();
}

int finish_library(const char* folder, const JobOptionWords& words, long count) {
  g_library_finished = true;
  const std::string shown = shown_library_name(folder);
  log_printf("\nStarting final indexing of %ld spectr%s in the library \"%s\"\n", count, spectr_suffix(count),
             shown.c_str());
  int result = 0;
  // The filing done while the spectra were stored ends, and the making of
  // the first index records begins, while the names are sorted.
  userlib::early_filing_records_done();
  const int walked = userlib::add_name_sort_keys(words);
  if (walked < 0) result = -4;  // cancelled, or the disk is full (reported)
  // The final indexing of the accurate peaks reads the m/z text pair; without
  // it an empty pair goes.
  const bool with_mztext = userlib::final_indexing_reads_mz_text(words);
  const int mode = userlib::kCloseDeleteEmpty | (with_mztext ? 0 : userlib::kCloseDeleteEmptyMzText);
  const bool closed = userlib::close_user_library(mode, &words, nullptr, nullptr) == 1;
  if (!closed) result = -4;
  const bool indexed = !(words.nFlags[0] & kW0MinimalSet);
  // The files written so far are complete: while the peak and loss indexes
  // are built, they go to the disk, so that the sync before the library
  // takes its name finds mostly the new indexes left to write.
  LibraryOutput& state = library_output();
  platform::FolderSyncAhead ahead;
  const bool new_folder = !state.build_folder.empty() &&
                          without_slash(platform::to_slashes(folder ? folder : "")) == state.build_folder;
  if (result == 0 && indexed && new_folder) ahead.start(state.build_folder);
  if (result == 0 && indexed && userlib::build_final_indexes(folder, words, &ahead) != 0) result = -4;
  // Filing done while the library was written and not used goes.
  userlib::drop_early_index_filing();
  // A library that will not be installed needs no sync.
  if (result != 0)
    ahead.cancel();
  else if (const int error = ahead.finish(); error != 0)
    state.sync_ahead_error = error;
  // A library left without its sorted names or some of its indexes (a
  // cancel, a full disk) would hide spectra from a search program: the log
  // and stderr say what it lacks, and the run does not put it in place. An
  // empty library has nothing to lack: it is dropped.
  if (result != 0 && indexed && count > 0) {
    const bool attempted = walked >= 0 && closed;
    std::string lacks = userlib::index_stems(attempted ? userlib::letters_not_built()
                                                       : userlib::final_index_letters(words));
    if (!lacks.empty()) lacks = "it lacks the peak and loss indexes " + lacks;
    if (walked < 0) lacks = "its sorted name indexes are incomplete" + (lacks.empty() ? "" : " and " + lacks);
    if (!lacks.empty())
      log_message(0, "The library \"%s\" was not finished%s: %s\n",
                  shown.c_str(), g_bCancelRequested ? " (the run was cancelled)" : "", lacks.c_str());
  }
  return result;
}

bool finish_library_output(LibraryContinuation& continuation) {
  LibraryOutput& state = library_output();
  bool ok = true;
  if (continuation.continues && !state.build_folder.empty()) {
    const std::string folder = state.build_folder;
    const JobOptionWords words = continuation.words;
    if (userlib::open_user_library(folder.c_str(), continuation.four_byte_ids, 1, &words, nullptr, nullptr, nullptr) ==
        1) {
      const int32_t count = ctree_count_entries(userlib::kFileUserDbu);
      ok = finish_library(folder.c_str(), words, count > 0 ? count : 0) == 0;
    } else {
      userlib::close_user_library(0, &words, nullptr, nullptr);
      ok = false;
    }
    continuation.continues = false;
    const bool empty = userlib::tidy_output_library(folder.c_str()) == 3;
    if (ok && !empty) ok = install_library_output();
  }
  continuation.continues = false;
  discard_library_output();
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
