// The output user library's file set: start-up of the store, creating and
// reopening the set, closing it, the final-indexing pair and the tidy-up.
#include "userlib/file_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/text_file.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/library_files.h"
#include "userlib/name_keys.h"
#include "userlib/name_sort_spool.h"
#include "userlib/peak_index.h"

namespace userlib {
namespace {

constexpr LibraryFileKind kData = LibraryFileKind::data;
constexpr LibraryFileKind kIndex = LibraryFileKind::index;
constexpr LibraryFileKind kText = LibraryFileKind::text;

constexpr const char* kLogfileName = "logfile.txt";
constexpr const char* kTempLogfileName = "logfile.txt.tmp";
constexpr const char* kIdListName = "USERID.NUM";
constexpr const char* kIdListHeader =
    "ID Numbers, Times and Names in the User Spectra Database\n\nID #   DATE and TIME        NAME\n\n";

// The store files this module has opened (bit n for file n): only these are
// ever closed or deleted here, so a failure never touches the input library,
// the structure files or the run's temporary indexes.
uint64_t g_open_files = 0;

bool is_open(int file) { return file >= 0 && (g_open_files >> file) & 1u; }
void mark_open(int file) { g_open_files |= uint64_t{1} << file; }


// The first file that could not be written back while closing (its pages,
// the truncation or the sync failed), with the system's reason.
std::string g_close_failed_path;
int g_close_failed_errno = 0;

void close_file(int file) {
  if (!is_open(file)) return;
  const char* path = ctree_file_path(file);
  const std::string kept = path ? path : "";
  if (ctree_close_file(file, 0) != kCtreeOk && g_close_failed_path.empty()) {
    g_close_failed_path = kept.empty() ? "?" : kept;
    g_close_failed_errno = ctree_last_system_error();
  }
  g_open_files &= ~(uint64_t{1} << file);
}

// Starts collecting close failures; reports the first one, returning false.
void begin_closing() {
  g_close_failed_path.clear();
  g_close_failed_errno = 0;
}
bool closed_cleanly() {
  if (g_close_failed_path.empty()) return true;
  show_errorf("Could not write library file \"%s\": %s", g_close_failed_path.c_str(),
              std::strerror(g_close_failed_errno ? g_close_failed_errno : EIO));
  return false;
}

void delete_file(int file) {
  if (!is_open(file)) return;
  ctree_delete_file(file);
  g_open_files &= ~(uint64_t{1} << file);
}

// An index (with its data file, or -1) that is deleted when it holds no key
// and `may_delete` is set, else closed.
void close_or_delete_if_empty(int index, int data, bool may_delete) {
  if (may_delete && is_open(index) && ctree_count_entries(index) == 0) {
    delete_file(index);
    delete_file(data);
  } else {
    close_file(index);
    close_file(data);
  }
}

void close_stream(TextFile** stream) {
  if (stream && *stream) {
    text_file_close(*stream);
    *stream = nullptr;
  }
}

bool reduced_set(const JobOptionWords* w) { return w && (w->nFlags[0] & kW0MinimalSet); }

// A file refused because its writer never closed it, or because it is not a
// readable store file: the folder is named so that the user knows which
// library is lost and that a new conversion into it replaces it.
void report_damaged_folder(const std::string& folder, const std::string& path, int error) {
  if (error == kCtreeErrNotClean)
    show_errorf("Library folder \"%s\" was left unfinished: \"%s\" was not closed by the run that wrote it. "
                "The library cannot be opened; convert into this folder again to replace it.",
                folder.c_str(), std::string(platform::file_name_of(path)).c_str());
  else if (error == kCtreeErrBadFormat || error == kCtreeErrCorrupt)
    show_errorf("Library folder \"%s\" is damaged: \"%s\" is not a readable library file. "
                "The library cannot be opened; convert into this folder again to replace it.",
                folder.c_str(), std::string(platform::file_name_of(path)).c_str());
}

// The folder as given, "\" read as "/", without a final separator (for
// messages).
std::string folder_text(const char* folder) {
  std::string dir = platform::to_slashes(folder ? folder : "");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

constexpr std::string_view kPeakIndexNames[] = {
    "LOSS.DBU",     "LOSS.INU",     "MAXMASS.DBU",  "MAXMASS.INU",  "PEAK.DBU",     "PEAK.INU",
    "PEAK_AM0.DBU", "PEAK_AM0.INU", "PEAK_AM2.DBU", "PEAK_AM2.INU", "PEAK_PM0.DBU", "PEAK_PM0.INU",
    "PEAK_EM0.DBU", "PEAK_EM0.INU", "PEAK_EM1.DBU", "PEAK_EM1.INU", "PEAK_EM2.DBU", "PEAK_EM2.INU",
    "LOSS_EM1.DBU", "LOSS_EM1.INU", "LOSS_EM0.DBU", "LOSS_EM0.INU", "LOSS_AM0.DBU", "LOSS_AM0.INU",
    "Peak_Tmp.idx"};

// Files of an earlier library that a new one must not inherit.
// Besides the files of the original list, the name-sort temporaries that
// earlier versions kept in the folder between the sources of a merge.
constexpr std::string_view kStaleOnCreate[] = {"mzdata.dbu",   "mzdata.inu",   "HPSTRUCT.IN$", "STRUCCRC.IN$",
                                               "SDFINDEX.IN$", "NAMESORT.IN$", "NAMESORT.DB$"};

// The page cache while a library is written: room for the pages that the
// indexes taking keys in any order (names, formulas, MW, CAS, InChIKey; then
// ALPHANAM.INU as the name-sort walk builds it) come back to. At a million
// spectra these files hold some 100 MB; the key lanes (see
// ctree_defer_keys) work on them beside the writer, each with a share of
// the cache, and with the shares below they keep up with it: a run's peak
// memory stays near 77 MiB at a million spectra (70 MiB at 100,000; with
// 64 MiB here, 56 of them for the keys, 117 MiB) in the same time.
constexpr size_t kLibraryWriteCache = size_t{24} << 20;
// Of it, the caches of the key lanes (4 MiB each). What stays in the main
// cache while spectra are written (the record files, written behind their
// appends; USER.INU, keys in order) needs few pages. Less for the lanes
// makes them the bottleneck: at a million spectra one lane with 20 MiB
// took the records 4 s longer, one with 16 MiB twice as long.
constexpr size_t kKeyThreadCache = size_t{16} << 20;

constexpr std::string_view kStructureFiles[] = {"USRSTPTR.DBU", "USRSTRUC.DB", "USRSTCRC.INU"};

// Everything of an empty library. Besides the files of the original list,
// the side indexes cpdid.inu, cpdhash.inu and specno.inu, the mzbin pair and
// the name-sort temporaries go too, so an empty run leaves nothing behind.
constexpr std::string_view kEmptyLibraryFiles[] = {
    "USER.DBU",     "USER.INU",     "FORM.INU",     "NAME.INU",     "MW.INU",       "REGISTRY.INU",
    "NAMESORT.DBU", "ALPHANAM.INU", "ALNUMNAM.INU", "USERID.NUM",   "mztxt.inu",    "mztxt.dbu",
    "mzdata.inu",   "mzdata.dbu",   "precmz.inu",   "precmzb.inu",  "exactmw.inu",  "inchikey.inu",
    "mzbinpr.inu",  "ridata.dbu",   "ridata.inu",   "evalinfo.dbu", "evalinfo.inu", "logfile.txt",
    "logfile.txt.tmp", "cpdid.inu", "cpdhash.inu",  "specno.inu",   "mzbin.inu",    "mzbin.dbu",
    "NAMESORT.IN$", "NAMESORT.DB$"};

template <size_t N>
int delete_list(const char* folder, const std::string_view (&names)[N]) {
  return delete_names_nocase(folder ? folder : "", std::vector<std::string_view>(names, names + N));
}

// Every name the program writes into a library folder: the rows of the set
// whatever the words choose, the peak and loss indexes, the structure files,
// the ID list and the temporary files of a run.
const std::vector<std::string_view>& all_library_file_names() {
  static const std::vector<std::string_view> names = [] {
    JobOptionWords every_row{};
    every_row.nFlags[1] = kW1CompoundHash;
    std::vector<std::string_view> v;
    for (const LibraryFileSpec& f : library_file_set(1, &every_row)) v.push_back(f.name);
    v.insert(v.end(), std::begin(kPeakIndexNames), std::end(kPeakIndexNames));
    v.insert(v.end(), std::begin(kStructureFiles), std::end(kStructureFiles));
    v.insert(v.end(), std::begin(kStaleOnCreate), std::end(kStaleOnCreate));
    v.insert(v.end(), std::begin(kEmptyLibraryFiles), std::end(kEmptyLibraryFiles));
    v.push_back(kIdListName);
    std::sort(v.begin(), v.end(), [](std::string_view a, std::string_view b) { return ascii::compare_nocase(a, b) < 0; });
    v.erase(std::unique(v.begin(), v.end(), [](std::string_view a, std::string_view b) { return ascii::equals_nocase(a, b); }),
            v.end());
    return v;
  }();
  return names;
}

// The edit logs of a full set: created empty, or on reopening the existing
// log continued at its end and the temporary log started anew.
void open_edit_logs(const std::string& dir, int reopen, TextFile** logfile, TextFile** temp_logfile,
                    int* opened_logs) {
  if (!reopen) delete_names_nocase(dir, {kLogfileName, kTempLogfileName});
  if (logfile) {
    TextFile* f = nullptr;
    if (!reopen) {
      const std::string path = library_file_path(dir, kLogfileName);
      if (!path.empty()) f = open_file_not_indexed(path.c_str(), "w+b");
    } else {
      const std::string path = library_file_path(dir, kLogfileName);
      if (!path.empty()) {
        if (is_regular_file(path.c_str())) {
          f = open_file_not_indexed(path.c_str(), "r+b");
          if (f && text_file_seek(f, 0, SEEK_END) != 0) {
            text_file_close(f);
            f = nullptr;
          }
        } else {
          f = open_file_not_indexed(path.c_str(), "w+b");
        }
      }
    }
    *logfile = f;
    if (f && opened_logs) *opened_logs |= kOpenedLogfile;
  }
  if (temp_logfile) {
    const std::string path = library_file_path(dir, kTempLogfileName);
    TextFile* f = path.empty() ? nullptr : open_file_not_indexed(path.c_str(), "w+b");
    *temp_logfile = f;
    if (f && opened_logs) *opened_logs |= kOpenedTempLogfile;
  }
}

bool write_id_list(const std::string& dir) {
  delete_names_nocase(dir, {kIdListName});
  const std::string path = library_file_path(dir, kIdListName);
  TextFile* f = path.empty() ? nullptr : open_file_not_indexed(path.c_str(), "w");
  if (!f) return false;
  const bool ok = text_file_puts(f, kIdListHeader) >= 0;
  return text_file_close(f) == 0 && ok;
}

}  // namespace

std::vector<LibraryFileSpec> library_file_set(int four_byte_ids, const JobOptionWords* words) {
  const uint32_t w0 = words ? words->nFlags[0] : 0, w1 = words ? words->nFlags[1] : 0;
  const bool full = !(w0 & kW0MinimalSet);
  const bool exactmw = full && !(w0 & kW0Msms2008Compat);
  const bool mzbin = full && !(w1 & kW1ArchiveLib);
  const bool cpdhash = full && (w1 & kW1CompoundHash);
  struct Row {
    LibraryFileSpec spec;
    bool present;
  };
  const Row rows[] = {
      {{kFileUserDbu, "USER.DBU", kData, 18, 0, 0, 6}, true},
      {{kFileUserInu, "USER.INU", kIndex, four_byte_ids ? 4 : 2, 0, 0, 0}, true},
      {{kFileFormInu, "FORM.INU", kIndex, 8, 0, 1, 0}, full},
      {{kFileNameInu, "NAME.INU", kIndex, 4, 0, 0, 0}, full},
      {{kFileMwInu, "MW.INU", kIndex, 6, 0, 1, 0}, full},
      {{kFileRegistryInu, "REGISTRY.INU", kIndex, 8, 0, 1, 0}, full},
      {{kFileExactmwInu, "exactmw.inu", kIndex, 11, 4, 1, 0}, exactmw},
      {{kFileNamesortDbu, "NAMESORT.DBU", kData, 4, 0, 0, 6}, full},
      {{kFileAlphanamInu, "ALPHANAM.INU", kIndex, 22, 12, 1, 0}, full},
      {{kFileAlnumnamInu, "ALNUMNAM.INU", kIndex, 22, 12, 1, 0}, full},
      {{kFileUsrstcrcInu, "USRSTCRC.INU", kIndex, 12, 0, 1, 0}, true},
      {{kFileMztxtInu, "mztxt.inu", kIndex, 4, 0, 0, 0}, true},
      {{kFileMztxtDbu, "mztxt.dbu", kData, 4, 0, 0, 6}, true},
      {{kFileMzbinInu, "mzbin.inu", kIndex, 4, 0, 0, 0}, mzbin},
      {{kFileMzbinDbu, "mzbin.dbu", kData, 38, 0, 0, 6}, mzbin},
      {{kFileInchikeyInu, "inchikey.inu", kIndex, 31, 4, 1, 0}, full},
      {{kFileRidataInu, "ridata.inu", kIndex, 4, 0, 0, 0}, full},
      {{kFileRidataDbu, "ridata.dbu", kData, 4, 0, 0, 6}, full},
      {{kFileEvalinfoInu, "evalinfo.inu", kIndex, 6, 0, 0, 0}, full},
      {{kFileEvalinfoDbu, "evalinfo.dbu", kData, 4, 0, 0, 6}, full},
      {{-1, kLogfileName, kText, 0, 0, 0, 0}, full},
      {{-1, kTempLogfileName, kText, 0, 0, 0, 0}, full},
      {{kFileCpdidInu, "cpdid.inu", kIndex, 8, 0, 1, 0}, full},
      {{kFileCpdhashInu, "cpdhash.inu", kIndex, 45, 4, 1, 0}, cpdhash},
      {{kFileSpecnoInu, "specno.inu", kIndex, 8, 0, 1, 0}, full},
      {{kFilePrecmzInu, "precmz.inu", kIndex, 8, 0, 1, 0}, true},
      {{kFilePrecmzbInu, "precmzb.inu", kIndex, 8, 0, 1, 0}, mzbin},
      {{kFileMzbinprInu, "mzbinpr.inu", kIndex, 8, 0, 1, 0}, mzbin},
  };
  std::vector<LibraryFileSpec> set;
  for (const Row& r : rows)
    if (r.present) set.push_back(r.spec);
  return set;
}

bool is_library_file_name(std::string_view name) {
  for (std::string_view known : all_library_file_names())
    if (ascii::equals_nocase(known, name)) return true;
  return false;
}

bool holds_user_library(const std::string& folder) {
  for (const char* name : {"USER.DBU", "USER.INU"}) {
    const std::optional<std::string> path = platform::find_name_nocase(folder, name);
    if (!path || !is_regular_file(path->c_str())) return false;
  }
  return true;
}

// ---- start-up and shut-down ----------------------------------------------
int start_database() {
  int ok = 1;
  if (!ctree_get_instance()) {
    if (ctree_register_instance() != kCtreeOk) ok = 0;
    else ctree_switch_instance(1);
  }
  if (ok && ctree_init(28, 42, 32) != kCtreeOk) ok = 0;
  if (!ok) {
    show_error("Insufficient free RAM to run program.  Remove memory resident programs");
    return 0;
  }
  g_open_files = 0;
  return 1;
}

void stop_database() {
  drop_early_index_filing();
  ctree_close_all();
  ctree_switch_instance(0);
  g_open_files = 0;
}

// ---- opening ---------------------------------------------------------------
int open_user_library(const char* folder, int four_byte_ids, int reopen, const JobOptionWords* words,
                      TextFile** logfile, TextFile** temp_logfile, int* opened_logs) {
  // Whatever was filed for a library before is no longer what it holds.
  drop_early_index_filing();
  if (opened_logs) *opened_logs = 0;
  if (logfile) *logfile = nullptr;
  if (temp_logfile) *temp_logfile = nullptr;
  const std::string dir = platform::to_slashes(folder ? folder : "");
  int error = kCtreeOk;
  std::string failed_path, wrong_file;
  // A new set starts in a folder without any file of an older library, in
  // whatever letter case it was written, also those that these words do not
  // create (they would index records that are no longer there).
  if (!reopen) delete_names_nocase(dir, all_library_file_names());
  // A new library files the first peak and loss indexes while it is
  // written; the filing is set up on a thread while the files are made.
  if (!reopen && words) start_early_index_filing(dir.c_str(), four_byte_ids, *words);
  for (const LibraryFileSpec& f : library_file_set(four_byte_ids, words)) {
    if (f.kind == kText) {
      // Both logs are handled at the first of their two rows.
      if (error == kCtreeOk && std::string_view(f.name) == kLogfileName) open_edit_logs(dir, reopen, logfile, temp_logfile, opened_logs);
      continue;
    }
    std::string path;
    int rc;
    if (!reopen) {
      // An old file of the name goes first, in whatever letter case it was
      // written; a file this process holds open is never replaced.
      int held = 0;
      delete_names_nocase(dir, {f.name}, &held);
      if (error != kCtreeOk) continue;
      path = platform::join_path(dir, f.name);
      if (path.size() > platform::kMaxPath) rc = kCtreeErrBadArgument;
      else if (held) rc = kCtreeErrOpen;
      else if (f.kind == kIndex) rc = create_index_file(f.number, path.c_str(), f.length, f.key_type, f.duplicates, f.open_mode);
      else rc = create_data_file(f.number, path.c_str(), f.length, f.open_mode);
    } else {
      if (error != kCtreeOk) break;
      path = library_file_path(dir, f.name);
      if (path.empty()) {
        path = platform::join_path(dir, f.name);
        rc = kCtreeErrBadArgument;
      } else {
        rc = ctree_open_file(f.number, path.c_str(), f.open_mode);
        // A file under the name that is not the set's file (another kind,
        // keys of another length) is refused like a damaged one.
        if (rc == kCtreeOk) {
          const std::string problem = f.kind == kIndex ? store_file_problem(f.number, true, {f.length})
                                                       : store_file_problem(f.number, false);
          if (!problem.empty()) {
            ctree_close_file(f.number, 0);
            wrong_file = problem;
            rc = kCtreeErrBadFormat;
          }
        }
      }
    }
    if (rc == kCtreeOk) {
      mark_open(f.number);
      // The indexes whose keys come in any order take them on the key
      // thread, NAME.INU too (its keys are added "if absent": an equal hash
      // is no failure). USER.INU (in order, and the ID check) stays here,
      // and so do the other indexes without duplicates, whose refusal of an
      // equal key the writer needs at once.
      const bool any_order = f.duplicates || f.number == kFileNameInu;
      if (f.kind == kIndex && any_order && f.open_mode != kCtreeModeReadOnly) ctree_defer_keys(f.number, true);
    } else {
      error = rc;
      failed_path = path;
    }
  }
  if (!reopen) delete_list(dir.c_str(), kStaleOnCreate);
  if (error != kCtreeOk) {
    show_errorf("Unable to create/reopen database files (%d)(new_form=%d bOpnExist=%d nFlags[0]=0x%08x)", error,
                four_byte_ids, reopen, words ? words->nFlags[0] : 0u);
    show_errorf("File: \"%.*s\"", 251, failed_path.c_str());
    if (!wrong_file.empty())
      show_errorf("Library file \"%s\" %s", failed_path.c_str(), wrong_file.c_str());
    else if (reopen)
      report_damaged_folder(folder_text(folder), failed_path, error);
    drop_early_index_filing();
    return 0;
  }
  delete_peak_index_files(dir.c_str());
  if (!reopen) {
    delete_names_nocase(dir, {"USRSTPTR.DBU", "USRSTRUC.DB"});
    write_id_list(dir);
  }
  // Writing a library inserts keys all over its indexes: the pages they
  // come back to stay in the cache.
  ctree_set_cache_budget(kLibraryWriteCache, kKeyThreadCache);
  // The name-sort entries: a new library starts them, a merge goes on with
  // those of its earlier sources.
  if (!reduced_set(words) && (!reopen || !name_sort_held_for(dir)))
    name_sort_begin(dir, words ? name_sort_key_length(*words) : name_sort_key_length(JobOptionWords{}));
  return 1;
}

// ---- closing ---------------------------------------------------------------
int close_user_library(int mode, const JobOptionWords* words, TextFile** logfile, TextFile** temp_logfile) {
  // Only a library closed for good (to be indexed) keeps its early filing.
  early_filing_library_closed(mode & kCloseDeleteEmpty);
  begin_closing();
  const bool reduced = reduced_set(words);
  const bool delete_empty = mode & kCloseDeleteEmpty;
  close_file(kFileUserDbu);
  close_file(kFileUserInu);
  if (!reduced) {
    close_file(kFileFormInu);
    close_or_delete_if_empty(kFileInchikeyInu, -1, delete_empty);
    close_or_delete_if_empty(kFileRidataInu, kFileRidataDbu, delete_empty);
    close_or_delete_if_empty(kFileEvalinfoInu, kFileEvalinfoDbu, delete_empty);
    // Archive libraries keep their compound-id and hash indexes even empty.
    const bool keep_compound = words && (words->nFlags[1] & kW1ArchiveLib);
    close_or_delete_if_empty(kFileCpdidInu, -1, delete_empty && !keep_compound);
    close_or_delete_if_empty(kFileCpdhashInu, -1, delete_empty && !keep_compound);
    close_or_delete_if_empty(kFileSpecnoInu, -1, delete_empty);
  }
  close_stream(logfile);
  close_stream(temp_logfile);
  if (!reduced) {
    for (int f : {kFileNameInu, kFileMwInu, kFileRegistryInu, kFileExactmwInu, kFileAlnumnamInu,
                  kFileAlphanamInu, kFileNamesortDbu})
      close_file(f);
  }
  close_file(kFileUsrstcrcInu);
  close_or_delete_if_empty(kFileMztxtInu, kFileMztxtDbu, delete_empty && (mode & kCloseDeleteEmptyMzText));
  close_or_delete_if_empty(kFileMzbinInu, kFileMzbinDbu, delete_empty);
  close_or_delete_if_empty(kFilePrecmzInu, -1, delete_empty);
  close_or_delete_if_empty(kFilePrecmzbInu, -1, delete_empty);
  close_or_delete_if_empty(kFileMzbinprInu, -1, delete_empty);
  if (!(mode & kCloseKeepNameSortTemps)) name_sort_discard();
  // The cache's memory goes back to the system; reading needs little.
  ctree_set_cache_budget(kCtreeDefaultCacheBudget);
  ctree_trim_cache();
  // Files the words did not name (a set opened with other words) are closed
  // all the same, so no file of the set outlives the call.
  for (int f = 0; f < kCtreeMaxFiles; ++f) close_file(f);
  return closed_cleanly() ? 1 : 0;
}

// ---- final indexing --------------------------------------------------------
int reopen_library_for_indexing(const char* folder, int with_mztext) {
  const std::string dir = platform::to_slashes(folder ? folder : "");
  struct Step {
    int file;
    const char* name;
    const char* message;
    std::vector<int> key_lengths;  // empty: a data file
  };
  const Step main_pair[] = {{kFileUserDbu, "USER.DBU", "Error in Opening Data File, return error: %d", {}},
                            {kFileUserInu, "USER.INU", "Error in Opening Index File For Data, return error: %d",
                             {2, 4}}};
  const Step text_pair[] = {
      {kFileMztxtDbu, "mztxt.dbu", "Error in Opening text peaks Data File, return error: %d", {}},
      {kFileMztxtInu, "mztxt.inu", "Error in Opening text peaks Index File For Data, return error: %d", {4}}};
  // Opens the two files of a pair; on a failure the pair is left closed.
  // The indexing only reads them: they are opened read-only, so that a run
  // stopped while the indexes are built leaves them as they were, closed.
  auto open_pair = [&](const Step (&pair)[2]) {
    for (const Step& s : pair) {
      const std::string path = library_file_path(dir, s.name);
      int rc = path.empty() ? kCtreeErrBadArgument : ctree_open_file(s.file, path.c_str(), kCtreeModeReadOnly);
      std::string problem;
      if (rc == kCtreeOk) {
        problem = store_file_problem(s.file, !s.key_lengths.empty(), s.key_lengths);
        if (!problem.empty()) {
          ctree_close_file(s.file, 0);
          rc = kCtreeErrBadFormat;
        }
      }
      if (rc != kCtreeOk) {
        show_errorf(s.message, problem.empty() ? ctree_last_error() : rc);
        if (!problem.empty())
          show_errorf("Library file \"%s\" %s", path.c_str(), problem.c_str());
        else
          report_damaged_folder(folder_text(folder), path, rc);
        close_file(pair[0].file);
        return false;
      }
      mark_open(s.file);
    }
    return true;
  };
  if (!open_pair(main_pair)) return 0;
  if (with_mztext && !open_pair(text_pair)) return 2;
  return 1;
}

int close_library_after_indexing(int with_mztext) {
  begin_closing();
  close_file(kFileUserDbu);
  close_file(kFileUserInu);
  if (with_mztext) close_or_delete_if_empty(kFileMztxtInu, kFileMztxtDbu, true);
  return closed_cleanly() ? 1 : 0;
}

// ---- clean-up --------------------------------------------------------------
int delete_peak_index_files(const char* folder) { return delete_list(folder, kPeakIndexNames); }

int tidy_output_library(const char* folder) {
  const std::string dir = platform::to_slashes(folder ? folder : "");
  // 1. Structure files that hold no structure.
  uint32_t structures = 0;
  const std::string pointers = library_file_path(dir, "USRSTPTR.DBU");
  if (!pointers.empty()) {
    const int fd = ::open(pointers.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t b[4];
    if (fd >= 0) {
      if (::read(fd, b, 4) == 4)
        structures = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
      ::close(fd);
    }
  }
  int result = 0;
  if (structures == 0) {
    delete_list(dir.c_str(), kStructureFiles);
    result = 1;
  }
  // 2. The temporary edit log.
  delete_names_nocase(dir, {kTempLogfileName});
  // 3. A library with spectra stays. Its ID index is opened read-only under
  // the first free file number; a failed open leaves nothing open, so no
  // other file of the run is closed.
  const std::string ids = library_file_path(dir, "USER.INU");
  if (!ids.empty() && is_regular_file(ids.c_str())) {
    for (int file = kFileUserInu; file < kCtreeMaxFiles; ++file) {
      const int rc = ctree_open_file(file, ids.c_str(), kCtreeModeReadOnly);
      if (rc == kCtreeErrFileNumberInUse) continue;
      if (rc == kCtreeOk) {
        const int32_t keys = ctree_count_entries(file);
        ctree_close_file(file, 0);
        if (keys > 0) return result;
      }
      break;
    }
  }
  // 4. Empty or unreadable: the library goes.
  delete_list(dir.c_str(), kEmptyLibraryFiles);
  delete_peak_index_files(dir.c_str());
  if (result == 0) delete_list(dir.c_str(), kStructureFiles);
  return 3;
}

}  // namespace userlib
