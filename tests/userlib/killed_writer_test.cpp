// A library whose writer was killed in the middle of writing, or one with a
// garbled file, must refuse to open with a message that names its folder, and
// never open as a silently incomplete library; a new conversion into the
// folder replaces it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/userlib/userlib_fixture.h"
#include "userlib/file_set.h"

using testing_support::LogCapture;
using namespace userlib;

namespace {

using KilledWriter = UserLibTest;

// The child: creates the library and stores spectra without end, saying on
// `ready` when the first ones are in.
[[noreturn]] void write_until_killed(const std::string& folder, int ready) {
  const JobOptionWords w = option_words(0, 0);
  TextFile* log = nullptr;
  TextFile* temp = nullptr;
  if (open_user_library(folder.c_str(), 1, 0, &w, &log, &temp, nullptr) != 1) _exit(2);
  uint8_t body[200] = {};
  for (uint32_t id = 1; id < 5000000; ++id) {
    const int32_t pos = ctree_new_var_record(kFileUserDbu, sizeof body);
    if (pos == 0 || ctree_write_var_record(kFileUserDbu, pos, body, sizeof body) != 0) _exit(3);
    if (ctree_add_key(kFileUserInu, id_key(id).data(), 4, pos, 1) != 0) _exit(4);
    const uint8_t form[8] = {static_cast<uint8_t>(id % 7), 0, 0, 0, 0, 0, 0, 0};
    if (ctree_add_key(kFileFormInu, form, sizeof form, pos, 0) != 0) _exit(5);
    if (id == 300 && write(ready, "x", 1) != 1) _exit(6);
  }
  pause();
  _exit(0);
}

TEST_F(KilledWriter, FolderRefusesToOpenNamingItAndANewRunReplacesIt) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fds[0]);
    write_until_killed(folder(), pipe_fds[1]);
  }
  close(pipe_fds[1]);
  char c = 0;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);  // the writer is busy storing spectra
  close(pipe_fds[0]);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  const JobOptionWords w = option_words(0, 0);
  {
    LogCapture log;
    EXPECT_EQ(open_user_library(folder().c_str(), 1, 1, &w, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "L0: Unable to create/reopen database files (13)(new_form=1 bOpnExist=1 nFlags[0]=0x00000000)",
                  "L0: File: \"" + file("USER.DBU") + "\"",
                  "L0: Library folder \"" + folder() +
                      "\" was left unfinished: \"USER.DBU\" was not closed by the run that wrote it. The library "
                      "cannot be opened; convert into this folder again to replace it."}));
    close_user_library(0, &w, nullptr, nullptr);
  }
  {
    LogCapture log;
    EXPECT_EQ(reopen_library_for_indexing((folder() + "/").c_str(), 0), 0);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "L0: Error in Opening Data File, return error: 13");
    EXPECT_NE(lines[1].find("Library folder \"" + folder() + "\""), std::string::npos);
  }

  // "Overwrite? Y": a new library is created in the same folder.
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  store_bare_spectrum(1);
  close_user_library(kCloseDeleteEmpty | kCloseDeleteEmptyMzText, &w, nullptr, nullptr);
  ASSERT_EQ(reopen_library_for_indexing(folder().c_str(), 0), 1);
  EXPECT_EQ(ctree_count_entries(kFileUserInu), 1);
  EXPECT_EQ(ctree_count_entries(kFileUserDbu), 1);
  close_library_after_indexing(0);
}

TEST_F(KilledWriter, GarbledFileRefusesToOpenNamingTheFolder) {
  const JobOptionWords w = option_words(0, 0);
  ASSERT_EQ(open_user_library(folder().c_str(), 1, 0, &w, nullptr, nullptr, nullptr), 1);
  close_user_library(kCloseKeepNameSortTemps, &w, nullptr, nullptr);
  testing_support::write_file(file("NAME.INU"), std::string(9000, '\x5a'));
  LogCapture log;
  EXPECT_EQ(open_user_library(folder().c_str(), 1, 1, &w, nullptr, nullptr, nullptr), 0);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "L0: Unable to create/reopen database files (14)(new_form=1 bOpnExist=1 nFlags[0]=0x00000000)");
  EXPECT_EQ(lines[2], "L0: Library folder \"" + folder() +
                          "\" is damaged: \"NAME.INU\" is not a readable library file. The library cannot be "
                          "opened; convert into this folder again to replace it.");
  close_user_library(0, &w, nullptr, nullptr);
}

}  // namespace
