// Cost of the library record and the name keys: builds N generated EI-like
// spectra (a name, three synonyms, a formula, 40-300 peaks, a comment with a
// retention index) into records, decodes every record again, then stores the
// name keys and name-sort entries of each into a new file set and builds the
// sorted name indexes from them.
//
//   bench_userlib_record [spectra] [folder]
//
// Prints spectra per second for building, decoding and the name keys, the
// sorted-index build, the mean record length and the peak memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/spectrum_records.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/library_record.h"
#include "userlib/name_keys.h"
#include "userlib/record_builder.h"
#include "userlib/undo_journal.h"

using namespace userlib;

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// mz and ab run in parallel, one entry per peak. names holds the main name first, then the
// synonyms, separated by " $$ ".
struct Spectrum {
  std::string names, formula, comment;
  std::vector<uint32_t> mz, ab;
};

std::vector<Spectrum> generate(int n) {
  // The fixed seed gives repeated runs of the same program the same spectra, so their figures can
  // be compared.
  std::mt19937 rng(7);
  static const char* const words[] = {"methyl", "ethyl", "propyl", "benzene", "phenol", "acid", "ester",
                                      "chloro", "amino", "hydroxy", "pyridine", ".alpha.", "cis", "tert"};
  std::vector<Spectrum> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Spectrum& s = out[static_cast<size_t>(i)];
    // The 14 must equal the number of entries in words; a larger number would read past the array.
    auto word = [&] { return std::string(words[rng() % 14]); };
    // The index at the end makes every main name different, as in "3-methylethyl-acid 17". The
    // synonyms have no such number and may repeat between spectra.
    s.names = std::to_string(rng() % 9 + 1) + "-" + word() + word() + "-" + word() + " " + std::to_string(i);
    for (int k = 0; k < 3; ++k) s.names += " $$ " + word() + "-" + word() + word();
    s.formula = "C" + std::to_string(rng() % 30 + 1) + "H" + std::to_string(rng() % 60 + 1) + "O2";
    s.comment = "VORN MS# " + std::to_string(i) + " Seq# M" + std::to_string(rng() % 9999);
    // rng() % 261 gives 0 to 260, hence 40 to 300 peaks.
    const int peaks = 40 + static_cast<int>(rng() % 261);
    uint32_t m = 14 + rng() % 30;
    for (int k = 0; k < peaks; ++k) {
      // About three steps in four are 1 and the others 1 to 20. The step is never 0, so the m/z
      // values rise strictly and none occurs twice.
      m += (rng() % 4 == 0) ? 1 + rng() % 20 : 1;
      s.mz.push_back(m);
      s.ab.push_back(rng() % 1000);
    }
  }
  return out;
}

// Linux gives ru_maxrss in KiB. It is the peak of the whole process, so it includes the generated
// spectra and the kept records.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string folder = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "bench_record").string();
  std::filesystem::create_directories(folder);
  const std::vector<Spectrum> spectra = generate(n);

  // Build.
  std::vector<std::vector<uint8_t>> records(static_cast<size_t>(n));
  // Filled in the build loop and read again when the name keys are made, after the names buffer
  // has been reused for other spectra.
  std::vector<std::string> stored_names(static_cast<size_t>(n));
  std::vector<char> names(kNamesSize), comment(kCommentSize), hash(42);
  RiBpMpBlock ri{-300, -300, 1234.5, 0};
  JobOptionWords words{};
  words.nFlags[0] = kW0IncludeSynonyms;
  std::vector<uint8_t> out(static_cast<size_t>(5200) + 1);
  long long bytes = 0;
  // The build time also covers filling the text buffers and copying each finished record out.
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    const Spectrum& s = spectra[static_cast<size_t>(i)];
    // The work buffers are refilled from the spectrum for each record; snprintf cuts a text that
    // is too long and still terminates it.
    std::snprintf(names.data(), names.size(), "%s", s.names.c_str());
    std::snprintf(comment.data(), comment.size(), "%s", s.comment.c_str());
    // The header goes into out before build_library_record is given the same buffer. IDs start at
    // 1, and the name keys below use the same i + 1.
    put_record_header(out.data(), static_cast<uint32_t>(i + 1), true, 0, 0, 200);
    RecordBuildInput in;
    in.peak_count = static_cast<int>(s.mz.size());
    in.mz = s.mz.data();
    in.abund = s.ab.data();
    in.names = names.data();
    in.formula = s.formula.c_str();
    in.comment = comment.data();
    in.ri = &ri;
    in.words = words;
    // A positive result is the record's length in out; zero or less ends the program with status
    // 1.
    const int length = build_library_record(in, out.data());
    if (length <= 0) return 1;
    // Copies just the bytes in use, because out is overwritten by the next record.
    records[static_cast<size_t>(i)].assign(out.begin(), out.begin() + length);
    stored_names[static_cast<size_t>(i)] = names.data();
    bytes += length;
  }
  const double build_s = seconds_since(t);

  // Decode.
  std::vector<uint32_t> mz(2000), ab(2000);
  t = Clock::now();
  long long peaks = 0;
  for (const auto& r : records) {
    DecodedLibraryRecord d;
    if (decode_library_record(r.data(), static_cast<int>(r.size()), &d, mz.data(), ab.data(), 2000) != 0) return 2;
    // Only the peak count is kept, for the mean printed at the end; the decoded peaks are
    // overwritten by the next record.
    peaks += d.peak_count;
  }
  const double decode_s = seconds_since(t);

  // Name keys into a new file set, then the sorted indexes.
  if (!start_database()) return 3;
  if (!open_user_library(folder.c_str(), 1, 0, &words, nullptr, nullptr, nullptr)) return 4;
  t = Clock::now();
  for (int i = 0; i < n; ++i) {
    journal_begin_file(-1, nullptr);
    // Reserves a small record only to get a position for the name keys to refer to; the built
    // records are not stored. This cost is part of the name-key figure.
    const int32_t pos = ctree_new_var_record(kFileUserDbu, 64);
    NameKeyInput in;
    in.output_id = static_cast<uint32_t>(i + 1);
    in.record_position = pos;
    // Points into stored_names, which stays unchanged while the keys are made.
    in.names = stored_names[static_cast<size_t>(i)].c_str();
    in.words = words;
    if (add_record_name_keys(in) != 1) return 5;
  }
  const double keys_s = seconds_since(t);
  t = Clock::now();
  // Has to follow the loop above, which adds the entries it works from, and to come before the
  // library is closed. Its result is used as the number of entries.
  const int walked = add_name_sort_keys(words);
  // Taken before the library closes, so the time for closing is not in the figure.
  const double sort_s = seconds_since(t);
  close_user_library(0, &words, nullptr, nullptr);
  stop_database();

  // Both means divide the totals summed in the build and decode loops by n.
  std::printf("spectra: %d, mean record %.0f bytes, %.1f peaks\n", n, static_cast<double>(bytes) / n,
              static_cast<double>(peaks) / n);
  std::printf("build:     %10.0f spectra/s\n", n / build_s);
  std::printf("decode:    %10.0f spectra/s\n", n / decode_s);
  std::printf("name keys: %10.0f spectra/s (4 names each, NAME.INU and NAMESORT entries)\n", n / keys_s);
  std::printf("sorted name indexes: %d entries in %.2f s (%.0f entries/s)\n", walked, sort_s, walked / sort_s);
  std::printf("peak memory: %ld KiB\n", peak_kib());
  return 0;
}
