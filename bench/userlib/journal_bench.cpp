// Cost of the undo journal and of the file set: stores N spectra (a record
// and its ID key plus ten side keys each) into a new full file set, once
// without the journal and once journaling every addition and taking back one
// spectrum in ten; then times creating and closing an empty set. Each kind
// of run is done twice, alternating, and the faster one counts.
//
//   bench_userlib_journal [spectra] [folder]
//
// Prints spectra per second for both runs, the rollbacks per second and the
// peak memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/undo_journal.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One spectrum; with `journal` every addition is entered.
bool store(uint32_t id, bool journal) {
  static uint8_t body[600];
  const int32_t pos = ctree_new_var_record(userlib::kFileUserDbu, sizeof body);
  if (pos == 0 || ctree_write_var_record(userlib::kFileUserDbu, pos, body, sizeof body) != 0) return false;
  if (journal && userlib::journal_add_record(userlib::kFileUserDbu, pos) != 0) return false;
  uint8_t id_key[4];
  put_be32(id_key, id);
  if (ctree_add_key(userlib::kFileUserInu, id_key, sizeof id_key, pos, 1) != 0) return false;
  if (journal && userlib::journal_add_key(userlib::kFileUserInu, pos, id_key, 4) != 0) return false;
  const int side[] = {userlib::kFileFormInu,     userlib::kFileMwInu,       userlib::kFileRegistryInu,
                      userlib::kFilePrecmzInu,   userlib::kFileInchikeyInu, userlib::kFileExactmwInu,
                      userlib::kFileExactmwInu,  userlib::kFileExactmwInu,  userlib::kFileCpdidInu,
                      userlib::kFileSpecnoInu};
  for (int i = 0; i < 10; ++i) {
    uint8_t key[64] = {};
    put_be32(key, id * 2654435761u + static_cast<uint32_t>(i));
    const int f = side[i];
    if (ctree_add_key(f, key, ctree_get_file_param(f, 1), pos, 0) != 0) return false;
    if (journal && userlib::journal_add_key(f, pos, key, ctree_get_file_param(f, 1)) != 0) return false;
  }
  return true;
}

// `rollback_every`: 0 never, n: every n-th spectrum is taken back.
double run(const std::string& folder, uint32_t spectra, bool journal, uint32_t rollback_every,
           uint32_t* rolled_back) {
  const JobOptionWords w{{0, 0}};
  if (userlib::open_user_library(folder.c_str(), 1, 0, &w, nullptr, nullptr, nullptr) != 1) std::exit(2);
  const auto t = Clock::now();
  for (uint32_t id = 1; id <= spectra; ++id) {
    if (journal) userlib::journal_begin_record(static_cast<uint16_t>(id >> 16), static_cast<uint16_t>(id));
    if (!store(id, journal)) std::exit(3);
    if (journal && rollback_every && id % rollback_every == 0) {
      if (userlib::journal_rollback() != 0) std::exit(4);
      ++*rolled_back;
    }
  }
  const double s = seconds_since(t);
  userlib::close_user_library(userlib::kCloseDeleteEmpty, &w, nullptr, nullptr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t spectra = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp/morvadel-journal-bench";
  std::filesystem::create_directories(folder);
  if (!userlib::start_database()) return 2;
  uint32_t rolled_back = 0;
  double plain = 1e30, journaled = 1e30, with_rollbacks = 1e30;
  for (int round = 0; round < 2; ++round) {
    plain = std::min(plain, run(folder, spectra, false, 0, &rolled_back));
    journaled = std::min(journaled, run(folder, spectra, true, 0, &rolled_back));
    with_rollbacks = std::min(with_rollbacks, run(folder, spectra, true, 10, &rolled_back));
  }
  std::printf("spectra: %u, 12 additions each\n", spectra);
  std::printf("without journal: %.0f spectra/s\n", spectra / plain);
  std::printf("with journal: %.0f spectra/s\n", spectra / journaled);
  std::printf("with journal, every 10th spectrum rolled back: %.0f spectra/s\n", spectra / with_rollbacks);

  const JobOptionWords w{{0, 0}};
  const int rounds = 200;
  const auto t = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (userlib::open_user_library(folder.c_str(), 1, 0, &w, nullptr, nullptr, nullptr) != 1) return 5;
    userlib::close_user_library(userlib::kCloseDeleteEmpty, &w, nullptr, nullptr);
  }
  std::printf("create + close of a full set: %.2f ms\n", 1000.0 * seconds_since(t) / rounds);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory: %ld KiB\n", ru.ru_maxrss);
  userlib::stop_database();
  std::filesystem::remove_all(folder);
  return 0;
}
