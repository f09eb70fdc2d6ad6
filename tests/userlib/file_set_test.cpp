// The output library's file set: the files each flag combination creates,
// reopening in any letter case, the close modes, the tidy-up, the final
// indexing pair and failures that must leave every other open file alone.
#include "userlib/file_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/text_file.h"
#include "tests/userlib/userlib_fixture.h"
#include "userlib/library_files.h"
#include "userlib/name_keys.h"
#include "userlib/name_sort_spool.h"

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using namespace userlib;

namespace {

using FileSet = UserLibTest;

// Spelling and letter case matter, because the tests compare these names exactly with the folder's
// content. The order does not, as both sides are sorted. cpdhash.inu is left out: it needs
// kW1CompoundHash.
const std::vector<std::string> kFullSet = {
    "USER.DBU",     "USER.INU",     "FORM.INU",     "NAME.INU",     "MW.INU",       "REGISTRY.INU",
    "exactmw.inu",  "NAMESORT.DBU", "ALPHANAM.INU", "ALNUMNAM.INU",
    "USRSTCRC.INU", "mztxt.inu",    "mztxt.dbu",    "mzbin.inu",    "mzbin.dbu",    "inchikey.inu",
    "ridata.inu",   "ridata.dbu",   "evalinfo.inu", "evalinfo.dbu", "logfile.txt",  "logfile.txt.tmp",
    "cpdid.inu",    "specno.inu",   "precmz.inu",   "precmzb.inu",  "mzbinpr.inu",  "USERID.NUM"};

// Works on its own copy, so kFullSet stays intact. A name that is not in the list is passed over
// silently.
std::vector<std::string> without(std::vector<std::string> names, const std::vector<std::string>& gone) {
  for (const std::string& g : gone) names.erase(std::remove(names.begin(), names.end(), g), names.end());
  return names;
}

std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// What one open call hands back. logs starts at -1, a value no test expects, so a call that leaves
// it unset cannot pass for one that reports 0 opened logs.
struct OpenSet {
  TextFile* log = nullptr;
  TextFile* temp = nullptr;
  int logs = -1;
};

int open_set(const std::string& folder, int four, int reopen, const JobOptionWords& w, OpenSet* s) {
  return open_user_library(folder.c_str(), four, reopen, &w, &s->log, &s->temp, &s->logs);
}

// Each case creates a set in a fresh folder, checks files and layouts, closes it, and reopens it
// with the same words. The name-sort key grows from 40 to 70 when a names flag (MS/MS or peptide)
// meets one of bits 20-24; the last two cases show that neither half is enough alone. The ID key
// has 4 bytes with four_byte_ids and 2 without.
TEST_F(FileSet, EachFlagCombinationCreatesItsFilesAndReopens) {
  struct Case {
    const char* what;
    uint32_t w0, w1;
    int four_byte_ids;
    std::vector<std::string> files;
    int id_key_length, namesort_key_length, logs;
  } cases[] = {
      {"full set", 0, 0, 1, kFullSet, 4, 40, 3},
      {"reduced set", kW0MinimalSet, 0, 0,
       {"USER.DBU", "USER.INU", "USRSTCRC.INU", "mztxt.inu", "mztxt.dbu", "precmz.inu", "USERID.NUM"}, 2, 0, 0},
      {"no exactmw, archive, compound hash", kW0Msms2008Compat, kW1ArchiveLib | kW1CompoundHash, 1,
       with(without(kFullSet, {"exactmw.inu", "mzbin.inu", "mzbin.dbu", "precmzb.inu", "mzbinpr.inu"}),
            {"cpdhash.inu"}),
       4, 40, 3},
      {"MS/MS names with a bit of 20-24", kW0MsmsIncNames | kW0MsmsSpectra, 0, 0, kFullSet, 2, 70, 3},
      {"peptide names with bit 24", kW0PepIncNames | kW0ExactMzSortByIntensity, 0, 1, kFullSet, 4, 70, 3},
      {"bits 20-24 alone", kW0MsmsSpectra | kW0PrecursorNonInteger, 0, 1, kFullSet, 4, 40, 3},
      {"MS/MS names alone", kW0MsmsIncNames, 0, 1, kFullSet, 4, 40, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const JobOptionWords w = option_words(c.w0, c.w1);
    OpenSet s;
    ASSERT_EQ(open_set(dir.path(), c.four_byte_ids, 0, w, &s), 1);
    EXPECT_EQ(s.logs, c.logs);
    // Bit 0 of logs stands for logfile.txt, so it must agree with the log pointer; 3 means that
    // both logs were opened.
    EXPECT_EQ(s.log != nullptr, (c.logs & 1) != 0);
    EXPECT_EQ(folder_names(dir.path()), sorted(c.files));
    EXPECT_EQ(ctree_get_file_param(kFileUserInu, 1), c.id_key_length);
    // The name-sort entries of a full set, with their key length.
    EXPECT_EQ(name_sort_held_for(dir.path()), c.namesort_key_length != 0);
    if (c.namesort_key_length) {
      EXPECT_EQ(name_sort_key_length(w), c.namesort_key_length);
    }
    // Every file of the set is open under its number with its layout.
    for (const LibraryFileSpec& f : library_file_set(c.four_byte_ids, &w)) {
      if (f.kind == LibraryFileKind::text) continue;
      // Parameter 1 is the key or record length, 4 the kind of file (2 for an index, otherwise 1),
      // and 3 whether an index takes duplicate keys. Text files are skipped above because they
      // have no file number in the store.
      EXPECT_EQ(ctree_get_file_param(f.number, 1), f.length) << f.name;
      EXPECT_EQ(ctree_get_file_param(f.number, 4), f.kind == LibraryFileKind::index ? 2 : 1) << f.name;
      if (f.kind == LibraryFileKind::index) {
        EXPECT_EQ(ctree_get_file_param(f.number, 3), f.duplicates) << f.name;
      }
    }
    // The set is still empty, so a mode with kCloseDeleteEmpty would remove files here and the
    // reopening below would fail for want of them.
    EXPECT_EQ(close_user_library(kCloseKeepNameSortTemps, &w, &s.log, &s.temp), 1);
    EXPECT_EQ(s.log, nullptr);
    EXPECT_EQ(s.temp, nullptr);
    EXPECT_EQ(ctree_count_entries(kFileUserDbu), -1);  // nothing left open
    EXPECT_EQ(folder_names(dir.path()), sorted(c.files));

    OpenSet r;
    ASSERT_EQ(open_set(dir.path(), c.four_byte_ids, 1, w, &r), 1);
    EXPECT_EQ(r.logs, c.logs);
    // An entry count of 0 means open and empty; a number that is not open would give -1.
    EXPECT_EQ(ctree_count_entries(kFileUserInu), 0);
    close_user_library(kCloseKeepNameSortTemps, &w, &r.log, &r.temp);
  }
}

// The ID list is compared byte for byte, with its plain line feeds. Null log pointers are a valid
// request: the set opens without creating either log.
TEST_F(FileSet, NewSetWritesTheIdListHeader) {
  const JobOptionWords w = option_words(0, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(read_file(file("USERID.NUM")),
            "ID Numbers, Times and Names in the User Spectra Database\n\nID #   DATE and TIME        NAME\n\n");
  // No logs were asked for.
  EXPECT_FALSE(is_regular_file(file("logfile.txt").c_str()));
  close_user_library(0, &w, nullptr, nullptr);
}

TEST_F(FileSet, ReopenFindsFilesWrittenInAnyLetterCaseAndCreateLeavesOneSpelling) {
  const JobOptionWords w = option_words(0, 0);
  OpenSet s;
  ASSERT_EQ(open_set(folder(), 1, 0, w, &s), 1);
  // One stored spectrum makes the old index recognisable: a count of 1 after reopening shows that
  // the renamed file was found and not replaced by a new, empty one.
  store_bare_spectrum(7);
  text_file_puts(s.log, "first\r\n");
  close_user_library(kCloseKeepNameSortTemps, &w, &s.log, &s.temp);
  // The folder as another system wrote it: every name in the other case.
  for (const std::string& name : folder_names(folder())) {
    std::string other = name;
    for (char& ch : other) ch = std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch);
    ASSERT_EQ(std::rename(file(name).c_str(), file(other).c_str()), 0);
  }
  OpenSet r;
  // The folder is given with a trailing slash here, which must not upset the search for the files.
  ASSERT_EQ(open_set(folder() + "/", 1, 1, w, &r), 1);
  EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);
  ASSERT_NE(r.log, nullptr);
  text_file_puts(r.log, "second\r\n");  // continues the existing log
  close_user_library(kCloseKeepNameSortTemps, &w, &r.log, &r.temp);
  // Both lines are in the file under its changed name, and no second logfile.txt has appeared
  // beside it.
  EXPECT_EQ(read_file(file("LOGFILE.TXT")), "first\r\nsecond\r\n");
  EXPECT_FALSE(is_regular_file(file("logfile.txt").c_str()));

  // A new set in the same folder replaces the old files whatever their case.
  OpenSet n;
  ASSERT_EQ(open_set(folder(), 1, 0, w, &n), 1);
  close_user_library(kCloseKeepNameSortTemps, &w, &n.log, &n.temp);
  // The comparison covers the whole folder, so an old file left in the other letter case would
  // show up as an extra name.
  EXPECT_EQ(folder_names(folder()), sorted(kFullSet));
}

// A new set over an older, larger one (compound hashes, exact masses, peak
// indexes, temporaries, in any letter case): every file of the older set
// goes, also those that the new words do not create.
TEST_F(FileSet, ANewSmallerSetLeavesNoFileOfTheOlderOne) {
  const JobOptionWords big = option_words(0, kW1CompoundHash);
  OpenSet b;
  ASSERT_EQ(open_set(folder(), 1, 0, big, &b), 1);
  close_user_library(kCloseKeepNameSortTemps, &big, &b.log, &b.temp);
  // None of these names is created by the flags used here, so they stand for leftovers of other
  // runs. The clean-up has to know them by name, while notes.txt must survive it.
  for (const char* extra : {"PEAK.INU", "mzdata.dbu", "HPSTRUCT.IN$", "USRSTRUC.DB"}) write_file(file(extra), "old");
  ASSERT_EQ(std::rename(file("exactmw.inu").c_str(), file("EXACTMW.INU").c_str()), 0);
  write_file(file("notes.txt"), "not the library's");

  // The new words ask for neither compound hashes nor exact masses. Clearing just the files about
  // to be created would therefore leave cpdhash.inu and EXACTMW.INU behind.
  const JobOptionWords minimal = option_words(kW0MinimalSet | kW0Msms2008Compat, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &minimal, nullptr, nullptr, nullptr), 1);
  close_user_library(0, &minimal, nullptr, nullptr);
  EXPECT_EQ(folder_names(folder()), sorted({"USER.DBU", "USER.INU", "USRSTCRC.INU", "mztxt.inu", "mztxt.dbu",
                                            "precmz.inu", "USERID.NUM", "notes.txt"}));
}

// Names must match in full apart from letter case: usrstruc.db is known, USER.DB is not. A folder
// holds a library when both USER.DBU and USER.INU are there as regular files. Their content does
// not count, so two empty files are enough.
TEST(LibraryFileNames, TheProgramsNamesInAnyLetterCase) {
  for (const char* name : {"USER.DBU", "user.inu", "CPDHASH.INU", "Peak_Tmp.idx", "loss_em0.dbu", "usrstruc.db",
                           "NAMESORT.IN$", "logfile.txt.tmp", "USERID.NUM", "STRUCCRC.IN$", "SDFINDEX.IN$"})
    EXPECT_TRUE(is_library_file_name(name)) << name;
  for (const char* name : {"notes.txt", "USER.DB", "alias.msd", "lib.MSP", ""})
    EXPECT_FALSE(is_library_file_name(name)) << name;
  TempDir dir;
  EXPECT_FALSE(holds_user_library(dir.path()));
  write_file(dir.file("user.dbu"), "");
  EXPECT_FALSE(holds_user_library(dir.path()));
  ASSERT_EQ(mkdir(dir.file("USER.INU").c_str(), 0755), 0);
  EXPECT_FALSE(holds_user_library(dir.path()));  // a folder of that name is no library file
  ASSERT_EQ(rmdir(dir.file("USER.INU").c_str()), 0);
  write_file(dir.file("USER.INU"), "");
  EXPECT_TRUE(holds_user_library(dir.path()));
}

TEST_F(FileSet, BackslashesInTheFolderAreReadAsSlashes) {
  const JobOptionWords w = option_words(kW0MinimalSet, 0);
  // Were the backslash not converted, it would become part of a name on this platform, and
  // USER.DBU would not be found inside the folder.
  std::string folder_text = folder() + "\\";
  ASSERT_EQ(open_user_library(folder_text.c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  close_user_library(0, &w, nullptr, nullptr);
  EXPECT_TRUE(is_regular_file(file("USER.DBU").c_str()));
}

// Opening stops at the first file that fails. What was opened before stays open, so the caller has
// to call close_user_library after a failure as well.
TEST_F(FileSet, ReopenWithAMissingFileFailsNamingItAndLeavesTheRestToClose) {
  const JobOptionWords w = option_words(0, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 0, 0, &w, nullptr, nullptr, nullptr), 1);
  close_user_library(kCloseKeepNameSortTemps, &w, nullptr, nullptr);
  ASSERT_EQ(unlink(file("exactmw.inu").c_str()), 0);
  {
    LogCapture log;
    OpenSet s;
    EXPECT_EQ(open_set(folder(), 0, 1, w, &s), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "L0: Unable to create/reopen database files (12)(new_form=0 bOpnExist=1 nFlags[0]=0x00000000)",
                               "L0: File: \"" + file("exactmw.inu") + "\""}));
    // The files before it are open; none after it was opened, the logs neither.
    EXPECT_EQ(ctree_count_entries(kFileRegistryInu), 0);
    EXPECT_EQ(ctree_count_entries(kFileNamesortDbu), -1);
    EXPECT_EQ(s.logs, 0);
    // Mode 0 keeps the empty files; the reopening with kW0Msms2008Compat further down depends on
    // them.
    close_user_library(0, &w, &s.log, &s.temp);
  }
  EXPECT_EQ(ctree_count_entries(kFileUserDbu), -1);
  // Without exact-mass keys the file is not needed.
  const JobOptionWords no_exact = option_words(kW0Msms2008Compat, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 0, 1, &no_exact, nullptr, nullptr, nullptr), 1);
  close_user_library(kCloseKeepNameSortTemps, &no_exact, nullptr, nullptr);
}

// Two failures at different points of the set: a folder blocks MW.INU, or a file number that the
// set needs is taken when it reaches ALNUMNAM.INU. In both, the close that follows may release
// just the files opened by the set and not the two opened here.
TEST_F(FileSet, FailedCreateTouchesNoOtherOpenFile) {
  // Files of the run that are not the library's: an input library index under
  // number 12 and a temporary index under number 13, which the set also uses.
  TempDir other;
  ASSERT_EQ(ctree_create_index_file(12, other.file("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ctree_add_key(12, id_key(5).data(), 4, 100, 1), 0);
  ASSERT_EQ(ctree_create_index_file(13, other.file("SUBSET.IN$").c_str(), 4, 0, 0, 0, 0, 0), 0);
  const JobOptionWords w = option_words(0, 0);
  struct Case {
    const char* what;
    bool block_mw;  // a folder named MW.INU where the index must go
    int error;
    const char* failing;
  } cases[] = {{"file cannot be created", true, kCtreeErrOpen, "MW.INU"},
               {"file number in use", false, kCtreeErrFileNumberInUse, "ALNUMNAM.INU"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.block_mw) {
      // A folder of that name cannot be opened as a file, which makes the creation fail at a known
      // place.
      ASSERT_EQ(mkdir(dir.file("MW.INU").c_str(), 0755), 0);
    }
    LogCapture log;
    OpenSet s;
    EXPECT_EQ(open_set(dir.path(), 1, 0, w, &s), 0);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "L0: Unable to create/reopen database files (" + std::to_string(c.error) +
                            ")(new_form=1 bOpnExist=0 nFlags[0]=0x00000000)");
    EXPECT_EQ(lines[1], "L0: File: \"" + dir.file(c.failing) + "\"");
    EXPECT_FALSE(is_regular_file(dir.file("precmz.inu").c_str()));  // nothing after the failure
    close_user_library(0, &w, &s.log, &s.temp);
    // The run's other files are still open and usable.
    EXPECT_EQ(ctree_find_key_equal(12, id_key(5).data(), 4), 100);
    EXPECT_EQ(ctree_add_key(13, id_key(9).data(), 4, 1, 0), 0);
    // The key is taken out again because index 13 is shared by both cases; left in, it would make
    // the second add a duplicate.
    ASSERT_EQ(ctree_delete_key(13, id_key(9).data(), 4, 1), 0);
    // The files the set did open were closed properly.
    EXPECT_EQ(ctree_open_file(0, dir.file("USER.DBU").c_str(), kCtreeModeReadOnly), 0);
    ctree_close_file(0, 0);
  }
}

TEST_F(FileSet, PathsTooLongAreRefusedNotCut) {
  // folder() plus the slash plus 4089 - folder().size() letters make 4090 bytes, whatever the
  // temporary folder is called. With "/USER.DBU" the path has 4099. The subtraction is unsigned,
  // so folder() must be shorter than 4089 bytes.
  const std::string deep = folder() + "/" + std::string(4089 - folder().size(), 'd');  // 4090 bytes
  const JobOptionWords w = option_words(kW0MinimalSet, 0);
  LogCapture log;
  EXPECT_EQ(open_user_library(deep.c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 0);
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "L0: Unable to create/reopen database files (20)(new_form=1 bOpnExist=0 nFlags[0]=0x08000000)");
  // The message shows the first 251 characters of the path. That shortening is for the log line;
  // the path itself is refused, not opened in a cut form.
  EXPECT_EQ(lines[1], "L0: File: \"" + (deep + "/USER.DBU").substr(0, 251) + "\"");
  close_user_library(0, &w, nullptr, nullptr);
}

// Two sides of one rule. A leftover whose name the clean-up knows is spared while the process has
// it open, and a file of the new set that is held open makes the creation fail instead of being
// overwritten.
TEST_F(FileSet, CreateNeverDeletesAFileThisProcessHoldsOpen) {
  // The auxiliary SDFile's key index lives in the library folder while the
  // run reads; a stale flat file of an older library does not.
  ASSERT_EQ(ctree_create_index_file(8, file("SDFINDEX.IN$").c_str(), 254, 0, 0, 0, 0, 0), 0);
  write_file(file("mzdata.dbu"), "old");
  write_file(file("peak_am0.inu"), "old");
  const JobOptionWords w = option_words(kW0MinimalSet, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  close_user_library(0, &w, nullptr, nullptr);
  EXPECT_TRUE(is_regular_file(file("SDFINDEX.IN$").c_str()));
  EXPECT_FALSE(is_regular_file(file("mzdata.dbu").c_str()));
  EXPECT_FALSE(is_regular_file(file("peak_am0.inu").c_str()));
  std::vector<uint8_t> key(254, ' ');
  // Adding a key proves more than the file's presence: the index can still be written through the
  // number it was opened under.
  EXPECT_EQ(ctree_add_key(8, key.data(), static_cast<int>(key.size()), 3, 0), 0);
  EXPECT_EQ(ctree_close_file(8, 0), 0);

  // A file of the set itself that the run holds open, in another letter
  // case (an input library read from the output folder), is not replaced:
  // the new set fails on it and the held file stays usable.
  TempDir held_dir;
  ASSERT_EQ(ctree_create_index_file(8, held_dir.file("user.inu").c_str(), 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ctree_add_key(8, id_key(5).data(), 4, 100, 1), 0);
  LogCapture log;
  // The set wants USER.INU while user.inu is held. It fails with 12 and must not create a second
  // spelling beside the held file, as the last check confirms.
  EXPECT_EQ(open_user_library(held_dir.path().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 0);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "L0: Unable to create/reopen database files (12)(new_form=1 bOpnExist=0 nFlags[0]=0x08000000)");
  EXPECT_EQ(lines[1], "L0: File: \"" + held_dir.file("USER.INU") + "\"");
  close_user_library(0, &w, nullptr, nullptr);
  EXPECT_EQ(ctree_find_key_equal(8, id_key(5).data(), 4), 100);
  EXPECT_EQ(ctree_close_file(8, 0), 0);
  EXPECT_TRUE(is_regular_file(held_dir.file("user.inu").c_str()));
  EXPECT_FALSE(is_regular_file(held_dir.file("USER.INU").c_str()));
}

TEST_F(FileSet, CloseModesKeepOrDeleteEmptyOptionalFiles) {
  const std::vector<std::string> full_hash = with(kFullSet, {"cpdhash.inu"});
  const std::vector<std::string> empty_optional = {"inchikey.inu", "evalinfo.inu", "evalinfo.dbu", "cpdid.inu",
                                                   "cpdhash.inu",  "specno.inu",   "mzbin.inu",    "mzbin.dbu",
                                                   "precmz.inu",   "precmzb.inu",  "mzbinpr.inu"};
  struct Case {
    const char* what;
    int mode;
    uint32_t w1;
    std::vector<std::string> left;
  } cases[] = {
      {"0: every file kept", 0, kW1CompoundHash, full_hash},
      {"1: everything kept", kCloseKeepNameSortTemps, kW1CompoundHash, full_hash},
      {"2: empty side files deleted, m/z text kept", kCloseDeleteEmpty, kW1CompoundHash,
       without(full_hash, empty_optional)},
      {"6: the empty m/z text pair too", kCloseDeleteEmpty | kCloseDeleteEmptyMzText, kW1CompoundHash,
       without(full_hash, with(empty_optional, {"mztxt.inu", "mztxt.dbu"}))},
      {"3: temporaries kept", kCloseDeleteEmpty | kCloseKeepNameSortTemps, kW1CompoundHash,
       without(full_hash, empty_optional)},
      {"2 in an archive library keeps the compound indexes", kCloseDeleteEmpty, kW1CompoundHash | kW1ArchiveLib,
       without(full_hash, {"inchikey.inu", "evalinfo.inu", "evalinfo.dbu", "specno.inu", "precmz.inu",
                           "mzbin.inu", "mzbin.dbu", "precmzb.inu",
                           "mzbinpr.inu"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const JobOptionWords w = option_words(0, c.w1);
    OpenSet s;
    ASSERT_EQ(open_set(dir.path(), 1, 0, w, &s), 1);
    // A RIDATA record with its key: that pair is not empty and stays.
    const int32_t pos = ctree_new_var_record(kFileRidataDbu, 4);
    ASSERT_GT(pos, 0);
    ASSERT_EQ(ctree_add_key(kFileRidataInu, id_key(1).data(), 4, pos, 1), 0);
    close_user_library(c.mode, &w, &s.log, &s.temp);
    EXPECT_EQ(folder_names(dir.path()), sorted(c.left));
    // The name-sort entries stay for a merge's next source (mode bit 0).
    EXPECT_EQ(name_sort_held_for(dir.path()), (c.mode & kCloseKeepNameSortTemps) != 0);
  }
}

// Whatever flags and close mode came before, a library without spectra is removed completely. The
// result 3 stands for that case; with spectra present the tidy-up returns 1 when the structure
// files go and 0 when they stay.
TEST_F(FileSet, AnEmptyRunLeavesNothingBehind) {
  struct Case {
    const char* what;
    uint32_t w0, w1;
    int close_mode;
  } cases[] = {{"full set closed after a failure", 0, kW1CompoundHash, 0},
               {"full set closed normally", 0, 0, kCloseDeleteEmpty | kCloseDeleteEmptyMzText},
               {"merged source closed keeping temporaries", kW0MsmsIncNames | kW0MsmsSpectra, 0,
                kCloseKeepNameSortTemps},
               {"archive library", 0, kW1ArchiveLib | kW1CompoundHash, kCloseDeleteEmpty},
               {"reduced set", kW0MinimalSet, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const JobOptionWords w = option_words(c.w0, c.w1);
    OpenSet s;
    ASSERT_EQ(open_set(dir.path(), 1, 0, w, &s), 1);
    close_user_library(c.close_mode, &w, &s.log, &s.temp);
    // Structure files of the run, and peak indexes of a final indexing.
    write_file(dir.file("USRSTPTR.DBU"), std::string(4, '\0'));
    write_file(dir.file("USRSTRUC.DB"), "");
    write_file(dir.file("PEAK.INU"), "");
    write_file(dir.file("notes.txt"), "the user's own file");
    EXPECT_EQ(tidy_output_library(dir.path().c_str()), 3);
    // Comparing the whole folder shows both that no library file remains and that a file with a
    // foreign name is not touched.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"notes.txt"});
  }
}

// One spectrum keeps the library; the structure files are judged separately by the count in
// USRSTPTR.DBU. Without structures USRSTCRC.INU goes too, even if there was no pointer file.
// logfile.txt.tmp is removed in all four cases, also when the result is 0.
TEST_F(FileSet, TidyKeepsALibraryWithSpectra) {
  const JobOptionWords w = option_words(0, 0);
  struct Case {
    const char* what;
    bool structure_files;
    std::string pointer_bytes;  // USRSTPTR.DBU
    int result;
    bool structures_kept;
  } cases[] = {{"no structure files", false, "", 1, false},
               {"structure count 0", true, std::string(4, '\0'), 1, false},
               {"short pointer file", true, "\3", 1, false},
               {"three structures", true, std::string("\3\0\0\0", 4), 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OpenSet s;
    ASSERT_EQ(open_set(dir.path(), 1, 0, w, &s), 1);
    store_bare_spectrum(1);
    close_user_library(kCloseDeleteEmpty, &w, &s.log, &s.temp);
    if (c.structure_files) {
      // The two names are in different letter case, so the tidy-up has to find them without
      // relying on one spelling.
      write_file(dir.file("usrstptr.dbu"), c.pointer_bytes);
      write_file(dir.file("USRSTRUC.DB"), "structures");
    }
    EXPECT_EQ(tidy_output_library(dir.path().c_str()), c.result);
    EXPECT_TRUE(is_regular_file(dir.file("USER.DBU").c_str()));
    EXPECT_TRUE(is_regular_file(dir.file("logfile.txt").c_str()));
    EXPECT_FALSE(is_regular_file(dir.file("logfile.txt.tmp").c_str()));
    EXPECT_EQ(is_regular_file(dir.file("USRSTCRC.INU").c_str()), c.structures_kept);
    EXPECT_EQ(is_regular_file(dir.file("USRSTRUC.DB").c_str()), c.structures_kept);
  }
}

// The tidy-up has to read the ID index to count spectra, but may not assume that a particular file
// number is free. The library is therefore built under numbers 0 and 2 and closed again, while
// number 1 stays in use by the other one.
TEST_F(FileSet, TidyCountsWithoutDisturbingOtherOpenFiles) {
  // Number 1 belongs to another library that is open (an input library);
  // the tidy-up must count this one without closing that one.
  TempDir input;
  ASSERT_EQ(ctree_create_index_file(1, input.file("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ctree_add_key(1, id_key(3).data(), 4, 30, 1), 0);
  ASSERT_EQ(ctree_create_index_file(9, input.file("STRUCCRC.IN$").c_str(), 8, 0, 1, 0, 0, 0), 0);
  // This library: written by an earlier call of this run, with spectra.
  ASSERT_EQ(ctree_create_data_file(0, file("USER.DBU").c_str(), 18, 0, 6), 0);
  ASSERT_EQ(ctree_create_index_file(2, file("USER.INU").c_str(), 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ctree_add_key(2, id_key(1).data(), 4, 8192, 1), 0);
  ctree_close_file(0, 0);
  ctree_close_file(2, 0);
  // One key in USER.INU keeps the library, and 1 reports that it has no structures.
  EXPECT_EQ(tidy_output_library(folder().c_str()), 1);
  EXPECT_TRUE(is_regular_file(file("USER.INU").c_str()));
  // An unreadable ID index: the library goes, the other files stay open.
  write_file(file("USER.INU"), std::string(100, 'x'));
  EXPECT_EQ(tidy_output_library(folder().c_str()), 3);
  EXPECT_FALSE(is_regular_file(file("USER.DBU").c_str()));
  EXPECT_EQ(ctree_find_key_equal(1, id_key(3).data(), 4), 30);
  // A count of 0 means that index 9 is still open though empty; had it been closed, the result
  // would be -1.
  EXPECT_EQ(ctree_count_entries(9), 0);
}

// Deletion goes by a fixed list of names and not by a pattern: the 25 names are matched in any
// letter case, while PEAK_XX.INU stays despite its prefix. The return value counts the files
// deleted, so a second call gives 0.
TEST_F(FileSet, PeakIndexFilesAreDeletedInAnyCase) {
  const char* names[] = {"LOSS.DBU", "loss.inu", "MAXMASS.DBU", "MAXMASS.INU", "PEAK.DBU", "PEAK.INU",
                         "PEAK_AM0.DBU", "PEAK_AM0.INU", "Peak_Am2.dbu", "PEAK_AM2.INU", "PEAK_PM0.DBU",
                         "PEAK_PM0.INU", "PEAK_EM0.DBU", "PEAK_EM0.INU", "PEAK_EM1.DBU", "PEAK_EM1.INU",
                         "PEAK_EM2.DBU", "PEAK_EM2.INU", "LOSS_EM1.DBU", "LOSS_EM1.INU", "LOSS_EM0.DBU",
                         "LOSS_EM0.INU", "LOSS_AM0.DBU", "LOSS_AM0.INU", "PEAK_TMP.IDX"};
  for (const char* n : names) write_file(file(n), "x");
  write_file(file("PEAK_XX.INU"), "x");
  write_file(file("USER.DBU"), "x");
  EXPECT_EQ(delete_peak_index_files(folder().c_str()), 25);
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"PEAK_XX.INU", "USER.DBU"}));
  EXPECT_EQ(delete_peak_index_files(folder().c_str()), 0);
}

TEST_F(FileSet, EditLogsContinueOnReopenAndTheTemporaryOneStartsAnew) {
  const JobOptionWords w = option_words(0, 0);
  OpenSet s;
  ASSERT_EQ(open_set(folder(), 1, 0, w, &s), 1);
  EXPECT_EQ(s.logs, kOpenedLogfile | kOpenedTempLogfile);
  text_file_puts(s.log, "##EDIT DATA, ID=1:0\r\n");
  text_file_puts(s.temp, "temporary\r\n");
  close_user_library(kCloseKeepNameSortTemps, &w, &s.log, &s.temp);
  // Read before the library is reopened, because reopening empties the temporary log.
  EXPECT_EQ(read_file(file("logfile.txt.tmp")), "temporary\r\n");

  OpenSet r;
  ASSERT_EQ(open_set(folder(), 1, 1, w, &r), 1);
  // Finishes the block begun in the first session. The two halves must join without a gap or a new
  // header between them.
  text_file_puts(r.log, "##END EDIT DATA\r\n");
  close_user_library(kCloseKeepNameSortTemps, &w, &r.log, &r.temp);
  EXPECT_EQ(read_file(file("logfile.txt")), "##EDIT DATA, ID=1:0\r\n##END EDIT DATA\r\n");
  EXPECT_EQ(read_file(file("logfile.txt.tmp")), "");

  // A library without its log gets a new one on reopening.
  ASSERT_EQ(unlink(file("logfile.txt").c_str()), 0);
  OpenSet m;
  ASSERT_EQ(open_set(folder(), 1, 1, w, &m), 1);
  EXPECT_EQ(m.logs, kOpenedLogfile | kOpenedTempLogfile);
  close_user_library(kCloseKeepNameSortTemps, &w, &m.log, &m.temp);
  EXPECT_TRUE(is_regular_file(file("logfile.txt").c_str()));
}

// The return value tells how far the opening got: 1 for success, 2 when the main pair is open but
// the m/z text pair is not, and 0 when the main pair failed. After 2 the caller still has to
// close; after 0 there is nothing left to close.
TEST_F(FileSet, FinalIndexingPair) {
  const JobOptionWords w = option_words(0, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  store_bare_spectrum(1);
  close_user_library(kCloseDeleteEmpty, &w, nullptr, nullptr);  // the empty m/z text pair stays

  ASSERT_EQ(reopen_library_for_indexing(folder().c_str(), 1), 1);
  EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);
  EXPECT_EQ(ctree_count_entries(kFileMztxtInu), 0);
  // The argument 1 includes the m/z text pair, which is empty and is therefore deleted on closing.
  // The next reopening relies on this to find it missing.
  close_library_after_indexing(1);
  EXPECT_FALSE(is_regular_file(file("mztxt.inu").c_str()));
  EXPECT_FALSE(is_regular_file(file("mztxt.dbu").c_str()));
  EXPECT_EQ(ctree_count_entries(kFileUserDbu), -1);

  {
    LogCapture log;
    EXPECT_EQ(reopen_library_for_indexing(folder().c_str(), 1), 2);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"L0: Error in Opening text peaks Data File, return error: 12"});
    EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);  // the main pair stays open
    close_library_after_indexing(0);
  }
  // With the index renamed, USER.DBU can still be opened but its index cannot, so the call has to
  // close the data file again itself.
  ASSERT_EQ(std::rename(file("USER.INU").c_str(), file("USER.OLD").c_str()), 0);
  {
    LogCapture log;
    EXPECT_EQ(reopen_library_for_indexing(folder().c_str(), 0), 0);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"L0: Error in Opening Index File For Data, return error: 12"});
    EXPECT_EQ(ctree_count_entries(kFileUserDbu), -1);  // nothing of the call stays open
  }
}

TEST_F(FileSet, StartAndStopTheStore) {
  userlib::stop_database();
  EXPECT_EQ(ctree_get_instance(), 0);
  ASSERT_EQ(userlib::start_database(), 1);
  EXPECT_EQ(ctree_get_instance(), 1);
  ASSERT_EQ(ctree_create_index_file(3, file("x.inu").c_str(), 4, 0, 0, 0, 0, 0), 0);
  // Stops the store with index 3 still open. Stopping has to close it, or the reopening after the
  // restart would not return 0.
  userlib::stop_database();
  EXPECT_EQ(ctree_get_instance(), 0);
  // The file was closed cleanly.
  ASSERT_EQ(userlib::start_database(), 1);
  EXPECT_EQ(ctree_open_file(3, file("x.inu").c_str(), kCtreeModeReadOnly), 0);
}

}  // namespace
