// Damaged and hostile libraries as a user may receive them: every file of a
// small library damaged in turn (bytes flipped with the store's checksums
// made valid again and without, header fields set to other values, index
// pages changed, files cut, files of the set swapped), then converted to MSP
// and checked. Nothing may crash or draw a sanitizer report; every spectrum
// that the conversion loses is reported, and such a conversion exits with 1;
// what the checker reads it reads without failing.
//
// The conversions run the program's own entry point in a forked child of
// the test (no new process image), which keeps the campaign cheap under the
// sanitizers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/hooks.h"
#include "engine/startup.h"
#include "tests/test_support.h"
#include "tests/userlib/library_check.h"
#include "tests/userlib/store_damage.h"

using testing_support::count_of;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
namespace sd = store_damage;

namespace {

constexpr int kSpectra = 7;

// Seven MS/MS spectra with accurate peaks, a precursor, a retention index,
// a status line and (the first three) a structure of the MOL folder; each
// has its own name, ID and comment, so that one damaged field still leaves
// it known.
void write_input(const TempDir& work) {
  std::string text;
  for (int k = 1; k <= kSpectra; ++k) {
    const std::string n = std::to_string(k);
    text += "Name: Compound " + n + "\nID: " + n + "\nFormula: C2H6O\nMW: 46\nPrecursorMZ: " + std::to_string(46 + k) +
            ".0523\nPrecursor_type: [M+H]+\nComments: tag " + n + "\nRIDATA_01: " + std::to_string(1200 + k) +
            "\nOLDSTATUS: checked " + n + "\nNum Peaks: 3\n" + std::to_string(27 + k) + ".0231 120; " +
            std::to_string(29 + k) + ".0387 999; " + std::to_string(45 + k) + ".0335 300\n\n";
  }
  write_file(work.file("seven.msp"), text);
  fs::create_directories(work.file("seven.MOL"));
  const std::string ethanol =
      "drawn\n  -TEST-  0101250000 2D\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
      "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
      "    1.3000    0.7500    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
      "    2.6000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
      "  1  2  1  0  0  0  0\n  2  3  1  0  0  0  0\nM  END\n";
  for (int k = 1; k <= 3; ++k) write_file(work.file("seven.MOL/ID" + std::to_string(k) + ".MOL"), ethanol);
}

// The files a conversion to MSP reads; the others (the name, formula, peak
// and loss indexes...) only the checker reads.
const std::set<std::string>& read_by_conversion() {
  static const std::set<std::string> files = {"USER.DBU",   "USER.INU",     "mztxt.dbu",    "mztxt.inu",
                                              "ridata.dbu", "ridata.inu",   "evalinfo.dbu", "evalinfo.inu",
                                              "USRSTRUC.DB", "USRSTPTR.DBU"};
  return files;
}

struct Outcome {
  int status = -1;
  bool signaled = false;
  std::string err;
};

// The program's entry point in a forked child, in `cwd`, with the user store
// under `config`; its stdout and stderr go to files.
Outcome run_in_child(const std::vector<std::string>& args, const std::string& cwd, const std::string& config) {
  const std::string err_path = cwd + "/child.err", out_path = cwd + "/child.out";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(120);
    dup2(out, 1);
    dup2(err, 2);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::vector<std::string> words = {"morvadel"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = run_morvadel(static_cast<int>(words.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  Outcome o;
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid) return o;
  o.signaled = WIFSIGNALED(raw);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  o.err = read_file(err_path);
  return o;
}

// One way to damage a file (its bytes, in place); false when it does not
// apply to this file. Conversions cost more than checks under the
// sanitizers, so each damage says where it is used: converted on no file,
// on USER.DBU and USER.INU, or on every file a conversion reads; checked on
// every file, or on those a conversion reads (each kind of fault is met
// somewhere, most of them on the main pair).
enum ConvertedOn { kNowhere, kMainPair, kEveryFileRead };
struct Damage {
  std::string what;
  std::function<bool(std::string&)> apply;
  ConvertedOn converted = kNowhere;
  bool checked_everywhere = false;
};

std::vector<Damage> store_file_damages() {
  using F = std::function<bool(std::string&)>;
  auto header_field = [](size_t field, uint32_t value) -> F {
    return [=](std::string& f) {
      if (f.size() < sd::kPage) return false;
      sd::set_header_field(f, field, value);
      return true;
    };
  };
  auto flip = [](size_t at, uint8_t mask, bool data_only) -> F {
    return [=](std::string& f) {
      if (f.size() <= at || (data_only && !sd::is_data_file(f))) return false;
      f[at] = static_cast<char>(f[at] ^ mask);
      return true;
    };
  };
  auto in_first_record = [](size_t offset, uint8_t mask, bool fix) -> F {
    return [=](std::string& f) {
      const std::vector<size_t> records = sd::record_positions(f);
      if (records.empty() || records[0] + offset >= f.size()) return false;
      f[records[0] + offset] = static_cast<char>(f[records[0] + offset] ^ mask);
      if (fix) sd::fix_record_crcs(f, records[0]);
      return true;
    };
  };
  auto in_root_page = [](size_t offset, uint8_t mask) -> F {
    return [=](std::string& f) {
      if (f.size() < 2 * sd::kPage || sd::is_data_file(f)) return false;
      const size_t at = sd::get32(f, sd::kRoot) * sd::kPage + offset;
      if (at >= f.size()) return false;
      f[at] = static_cast<char>(f[at] ^ mask);
      return true;
    };
  };
  auto key_in_root = [in_root_page](size_t key_offset, uint8_t mask) -> F {
    return [=](std::string& f) {
      if (f.size() < 2 * sd::kPage) return false;
      return in_root_page(16 + key_offset, mask)(f);
    };
  };
  auto cut = [](size_t size) -> F {
    return [=](std::string& f) {
      if (f.size() <= size) return false;
      f.resize(size);
      return true;
    };
  };
  return {
      {"header byte flipped", flip(20, 0x01, false), kMainPair, true},
      {"kind changed", header_field(sd::kKind, 3)},
      {"key length 1024", header_field(sd::kKeyLength, 1024), kEveryFileRead, true},
      {"key length 2", header_field(sd::kKeyLength, 2)},
      {"entry count 0", header_field(sd::kEntries, 0), kMainPair},
      {"entry count huge", header_field(sd::kEntries, 0x7FFFFFFF), kMainPair, true},
      {"root page 0", header_field(sd::kRoot, 0)},
      {"page count 1000", header_field(sd::kPages, 1000)},
      {"tree height 5", header_field(sd::kHeight, 5)},
      {"data end past the file", header_field(sd::kDataEnd, 0x7FFFFFF0)},
      {"data end at the header", header_field(sd::kDataEnd, sd::kPage)},
      {"last record inside a record", header_field(sd::kLastRecord, sd::kPage + 30)},
      {"record length flipped", in_first_record(4, 0x10, false)},
      {"record length flipped, checksums fixed", in_first_record(4, 0x01, true), kMainPair},
      {"record released, checksums fixed", in_first_record(12, 0x01, true), kMainPair},
      {"record body flipped, checksums fixed", in_first_record(sd::kRecordHeader + 3, 0x55, true), kEveryFileRead,
       true},
      {"record body flipped", in_first_record(sd::kRecordHeader + 1, 0x01, false)},
      {"page entry count raised", in_root_page(2, 0x08), kMainPair, true},
      {"page entry count lowered", in_root_page(2, 0x01), kMainPair},
      {"page kind changed", in_root_page(0, 0x03)},
      {"page link changed", in_root_page(4, 0x05)},
      {"first key changed", key_in_root(0, 0x80)},
      {"first position changed", key_in_root(2, 0x40), kEveryFileRead, true},
      {"cut after the header", cut(sd::kPage + 100), kEveryFileRead, true},
      {"cut in the header", cut(100)},
  };
}

std::vector<Damage> text_file_damages() {
  auto at = [](size_t offset, char c) {
    return [=](std::string& f) {
      if (f.size() <= offset) return false;
      f[offset] = c;
      return true;
    };
  };
  return {
      {"first byte changed", at(0, '\x01')},
      {"counts line garbled", [](std::string& f) {
         const size_t p = f.find("V2000");
         if (p == std::string::npos || p < 20) return false;
         f[p - 20] = 'x';
         return true;
       }, kEveryFileRead, true},
      {"count raised", [](std::string& f) {
         if (f.size() < 4) return false;
         f[0] = static_cast<char>(f[0] + 7);
         return true;
       }, kEveryFileRead, true},
      {"position past the end", [](std::string& f) {
         if (f.size() < 8) return false;
         f[6] = '\x7F';
         return true;
       }},
      {"cut in the middle", [](std::string& f) {
         if (f.size() < 2) return false;
         f.resize(f.size() / 2);
         return true;
       }, kEveryFileRead, true},
      {"emptied", [](std::string& f) {
         f.clear();
         return true;
       }},
  };
}

class DamagedLibraryCampaign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checker reads the stored structures through the reader's hook.
    install_hooks();
    ASSERT_EQ(userlib::start_database(), 1);
    write_input(work);
    ASSERT_EQ(run_program({"-ExactMZ", "-Status:Y", "-KeepIDs:Yes", work.file("lib.LOG"), work.file("clean") + "/",
                           work.file("seven.msp")},
                          work.path(), config.path())
                  .status,
              0);
    clean = work.file("clean/seven");
    ASSERT_TRUE(check_library(clean).problems.empty()) << problems_text(check_library(clean));
  }
  void TearDown() override {
    userlib::stop_database();
    reset_hooks();
  }
  // Converts the library at `folder` to MSP: which of the spectra came out
  // (by name, ID or comment, each unique to one spectrum).
  std::set<int> convert(const std::string& folder, Outcome* o) {
    fs::remove_all(work.file("out"));
    *o = run_in_child({"-OUTMSP", "-KeepIDs:Yes", "-ExactMZ", "-Status:Y", work.file("out.LOG"),
                       work.file("out") + "/", folder},
                      work.path(), config.path());
    std::set<int> found;
    std::string msp;
    for (const auto& e : fs::directory_iterator(work.file("out")))
      if (e.path().extension() == ".MSP") msp += read_file(e.path().string());
    for (int k = 1; k <= kSpectra; ++k) {
      const std::string n = std::to_string(k);
      if (count_of(msp, "Name: Compound " + n + "\n") || count_of(msp, "\nID: " + n + "\n") ||
          count_of(msp, "tag " + n))
        found.insert(k);
    }
    return found;
  }
  // Every spectrum the conversion lost is named by its ID, or counted in a
  // line about the index, or the whole input was refused with a message; a
  // conversion that lost any exits with 1.
  void expect_losses_reported(const std::set<int>& found, const Outcome& o, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(o.signaled) << o.err;
    EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.err;
    for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(count_of(o.err, report), 0) << o.err;
    if (static_cast<int>(found.size()) == kSpectra) return;
    EXPECT_EQ(o.status, 1) << o.err;
    const bool refused = count_of(o.err, "Could not open input library") > 0 ||
                         count_of(o.err, "No spectrum could be read") > 0;
    const bool counted = count_of(o.err, "the walk of its keys stopped") > 0 || count_of(o.err, "index led to") > 0;
    for (int k = 1; k <= kSpectra; ++k) {
      if (found.count(k) || refused || counted) continue;
      EXPECT_TRUE(std::regex_search(o.err, std::regex("ID=" + std::to_string(k) + "\\b"))) << "spectrum " << k
                                                                                            << " lost silently:\n"
                                                                                            << o.err;
    }
  }
  // Every damage that `wanted` takes, of every file of the clean library,
  // in a fresh copy handed to `f` with a text naming it.
  void for_each_damage(const std::function<bool(const std::string&, const Damage&)>& wanted,
                       const std::function<void(const std::string&)>& f) {
    for (const auto& entry : fs::directory_iterator(clean)) {
      const std::string name = entry.path().filename().string();
      const std::string bytes = read_file(entry.path().string());
      const bool store_file = bytes.size() >= sd::kPage && sd::get32(bytes, 0) == 0x5453564D;
      for (const Damage& d : store_file ? store_file_damages() : text_file_damages())
        if (wanted(name, d) && damaged_copy(name, d.apply)) f(name + ": " + d.what);
    }
  }
  // A copy of the clean library with `name` changed by `damage`; false when
  // the damage does not apply to it.
  bool damaged_copy(const std::string& name, const std::function<bool(std::string&)>& damage) {
    std::string bytes = read_file(clean + "/" + name);
    if (!damage(bytes)) return false;
    fresh_copy();
    fs::remove(work.file("lib/" + name));
    write_file(work.file("lib/" + name), bytes);
    return true;
  }
  // The clean library as "lib": its files linked, not copied (nothing
  // writes into them; a damaged one is replaced by a file of its own).
  void fresh_copy() {
    fs::remove_all(work.file("lib"));
    fs::create_directory(work.file("lib"));
    for (const auto& e : fs::directory_iterator(clean))
      fs::create_hard_link(e.path(), work.file("lib") + "/" + e.path().filename().string());
  }

  TempDir work, config;
  std::string clean;
};

}  // namespace

// Each damage of every file a conversion reads that is marked for it:
// converted, every lost spectrum reported.
TEST_F(DamagedLibraryCampaign, EveryFileDamagedInTurnIsConverted) {
  int conversions = 0;
  for_each_damage([](const std::string& name, const Damage& d) {
    const bool main_pair = name == "USER.DBU" || name == "USER.INU";
    return (main_pair && d.converted != kNowhere) ||
           (read_by_conversion().count(name) && d.converted == kEveryFileRead);
  }, [&](const std::string& what) {
    Outcome o;
    const std::set<int> found = convert(work.file("lib"), &o);
    expect_losses_reported(found, o, what);
    ++conversions;
  });
  EXPECT_GT(conversions, 30);
}

// The checker reads every damaged library through (a file it cannot use is
// reported, never read past).
TEST_F(DamagedLibraryCampaign, EveryFileDamagedInTurnIsChecked) {
  int checks = 0;
  for_each_damage([](const std::string& name, const Damage& d) {
    return d.checked_everywhere || read_by_conversion().count(name) > 0;
  }, [&](const std::string& what) {
    const LibraryContents c = check_library(work.file("lib"));
    EXPECT_LE(c.names.size(), static_cast<size_t>(kSpectra)) << what;
    ++checks;
  });
  EXPECT_GT(checks, 200);
}

// Files of the set in each other's place: keys of other lengths, records of
// another kind. No crash, every loss reported (a swap that puts another file
// under the name of one the conversion reads is converted too).
TEST_F(DamagedLibraryCampaign, SwappedFiles) {
  const std::pair<const char*, const char*> swaps[] = {
      {"USER.INU", "precmz.inu"},  {"USER.INU", "MW.INU"},        {"mztxt.inu", "ridata.inu"},
      {"mztxt.inu", "FORM.INU"},   {"evalinfo.inu", "PEAK.INU"},  {"evalinfo.dbu", "ridata.dbu"},
      {"USER.DBU", "NAMESORT.DBU"}, {"USER.DBU", "USER.INU"},     {"USRSTRUC.DB", "USERID.NUM"},
      {"MW.INU", "inchikey.inu"},  {"ALNUMNAM.INU", "REGISTRY.INU"}, {"PEAK.DBU", "LOSS_EM1.DBU"},
  };
  for (const auto& [a, b] : swaps) {
    const std::string what = std::string(a) + " <-> " + b;
    fresh_copy();
    fs::rename(work.file(std::string("lib/") + a), work.file("lib/swap"));
    fs::rename(work.file(std::string("lib/") + b), work.file(std::string("lib/") + a));
    fs::rename(work.file("lib/swap"), work.file(std::string("lib/") + b));
    if (read_by_conversion().count(a)) {
      Outcome o;
      const std::set<int> found = convert(work.file("lib"), &o);
      expect_losses_reported(found, o, what);
    }
    const LibraryContents c = check_library(work.file("lib"));
    EXPECT_FALSE(c.problems.empty()) << what;
  }
}
