// libFuzzer target: the input bytes become an HP/Agilent library folder
// (FULL.D, HEADER, HEADER.IND and a structure library A.sdb with its A.ind;
// see hp_fuzz_input.h) and the folder is read as the spectrum loop reads it:
// the file header, then per spectrum its directory entry, peak record,
// normalisation and header record, the record written as MSP or SDFile text,
// and its structure looked up in the indexed structure library. Every entry
// of A.ind is also decoded directly and its drawing turned into an atom
// table. The option words come from the input's size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/fuzz/fuzz_input.h"
#include "bench/fuzz/hp_fuzz_input.h"
#include "chem/atom_table.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/hp_library.h"
#include "formats/record_writers.h"
#include "platform/store/ctree.h"
#include "structures/hp_struct_libs.h"
#include "structures/packed_struct.h"
#include "userlib/file_set.h"

namespace {

QuietSink g_quiet;
std::string g_folder, g_output;
TextFile* g_text = nullptr;
OutputSpectrumHolder* g_out = nullptr;

// Most spectra read per input (the directory may name many more).
constexpr int64_t kMaxSpectra = 3000;

std::string g_base;

// At exit: the work folder removed.
void clean_up() {
  if (!g_base.empty()) std::system(("rm -rf '" + g_base + "'").c_str());
}

void setup_once() {
  set_progress_sink(&g_quiet);
  g_bBackground = 1;
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
  std::strcpy(g_szMessageSeparator, " ");
  // In memory where possible: the store syncs the files it closes.
  struct stat st;
  char base[64];
  std::snprintf(base, sizeof base, "%s/fuzz_hp_XXXXXX", stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(base)) std::abort();
  g_base = base;
  std::atexit(clean_up);
  g_folder = std::string(base) + "/LIB.L";
  g_output = std::string(base) + "/out";
  if (mkdir(g_folder.c_str(), 0755) != 0 || mkdir(g_output.c_str(), 0755) != 0) std::abort();
  if (userlib::start_database() != 1) std::abort();
  if (!alloc_peak_work_arrays()) std::abort();
  g_nMaxPeakCount = kMaxPeaks;
  g_text = text_file_open("/dev/null", "w");
  if (!g_text) std::abort();
  g_out = new OutputSpectrumHolder();
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// The drawing of a decoded structure as atoms and a formula.
void use_structure(const chem::CtRecord* ct) {
  std::unique_ptr<chem::CtAtom[]> table(new chem::CtAtom[chem::kCtMaxPoints]);
  char formula[chem::kCtFormulaSize];
  int atoms = 0, components = 0, charge = 0;
  chem::ct_to_atom_table(ct, table.get(), chem::kCtMaxPoints, &atoms, formula, &components, &charge);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_out) setup_once();
  std::string parts[kHpFuzzParts];
  unpack_hp_fuzz_input(data, size, parts);
  for (int i = 0; i < kHpFuzzParts; ++i) write_file(g_folder + "/" + kHpFuzzNames[i], parts[i]);

  // Option words: exact-m/z text with or without the HP scale, zero
  // abundances kept, the 9999 scale, MSP or SDFile text.
  static const uint32_t kWord0[] = {0, kW0ExactMzText | kW0KeepAccuratePeakMz,
                                    kW0ExactMzText | kW0KeepAccuratePeakMz | kW0KeepHpAbundNoLibrary,
                                    kW0KeepZeroAbund | kW0IncludeSynonyms, kW0ExactMzText | kW0SdfTextOutput};
  const JobOptionWords words{{kWord0[size % 5], (size / 5) % 2 ? static_cast<uint32_t>(kW1Norm9999) : 0u}};
  const int kind = (words.nFlags[0] & kW0SdfTextOutput) ? kTextOutputSdf : kTextOutputMsp;
  const bool special = (words.nFlags[1] & kW1Norm9999) != 0;

  HpLibrary lib;
  if (!open_hp_library(&lib, g_folder.c_str())) return 0;
  structures::HpStructLibs struct_libs;
  structures::open_hp_struct_libs(&struct_libs, g_folder.c_str(), g_output.c_str(), false, false);

  HpFileHeader header;
  const int64_t count = read_hp_file_header(&lib, &header);
  const int64_t directory = hp_word_to_byte(header.uDirectoryWord);
  AccuratePeakText* annotated = nullptr;
  auto ct = std::make_unique<chem::CtRecord>();
  for (int64_t n = 1; n <= count && n <= kMaxSpectra; ++n) {
    begin_spectrum_context();
    set_spectrum_context(static_cast<int>(n), 0, 0, "", "", "");
    const uint32_t word = get_hp_data_offset(&lib, n - 1, directory);
    if (word == 0) {
      end_spectrum_context();
      break;
    }
    std::free(annotated);
    annotated = nullptr;
    HpPeakHead head;
    int decimals = 0;
    if (read_hp_peaks(&lib, hp_word_to_byte(word), &head, &words, &annotated, &decimals, special, n)) {
      const int peaks = normalize_hp_peaks(head.nPeaks, words.nFlags[0] & kW0KeepHpAbundNoLibrary,
                                           words.nFlags[0] & kW0KeepZeroAbund, special);
      if (peaks > 0 && read_hp_header(&lib, n - 1, g_out->get(), &words)) {
        write_text_record(kind, g_text, static_cast<int32_t>(n), static_cast<int32_t>(n), peaks, g_pnPeakMz,
                          g_pnPeakAbund, g_out->get(), nullptr, nullptr, "LIB.L", annotated, &words);
        if (structures::load_hp_structure(&struct_libs, (*g_out)->nCas, ct.get(), 0.0) == structures::kPackedOk)
          use_structure(ct.get());
      }
    }
    end_spectrum_context();
  }
  std::free(annotated);
  close_hp_library(&lib);
  structures::close_hp_struct_libs(&struct_libs);

  // Every entry of the structure index, decoded directly.
  structures::StructLibraryFile sdb;
  sdb.fd = memfd_create("sdb", 0);
  if (sdb.fd < 0) std::abort();
  if (!parts[3].empty() && pwrite(sdb.fd, parts[3].data(), parts[3].size(), 0) != static_cast<ssize_t>(parts[3].size()))
    std::abort();
  sdb.size = static_cast<int64_t>(parts[3].size());
  const std::string& ind = parts[4];
  for (size_t at = 0; at + 8 <= ind.size() && at < 8 * 1000; at += 8) {
    uint32_t offset = 0;
    std::memcpy(&offset, ind.data() + at + 4, 4);
    if (structures::load_ct_structure(sdb, offset, ct.get(), (at / 8) % 2 ? 1.5 : 0.0) == structures::kPackedOk)
      use_structure(ct.get());
  }
  close(sdb.fd);
  // The store's page cache is released after each input, as at the end of a
  // run, so that nothing of it is left at exit.
  ctree_close_all();
  return 0;
}
