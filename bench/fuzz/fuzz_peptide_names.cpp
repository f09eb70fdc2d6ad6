// libFuzzer target: peptide names, modification texts and the
// reconciliation of peptide records. The input bytes are used twice: as one
// name or modifications text for the parsers (parse_peptide_name,
// convert_mods_to_slashes, check_peptide_mods), and as an MSP file whose
// records are read with the peptide hooks installed and reconciled under
// the four combinations of the compatibility and extended-names bits, after
// which the peptide key text is built from the PepData. Broken limits of
// the fixed buffers abort.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/messages.h"
#include "core/option_words.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/peak_list.h"
#include "formats/text_spectra.h"
#include "peptide/peptide_hooks.h"
#include "peptide/peptide_key.h"
#include "peptide/peptide_names.h"
#include "peptide/reconcile.h"

namespace {

// Answers each request with 0 and drops error echoes, so nothing waits for a user while inputs run
// in a loop.
class QuietSink : public ProgressSink {
 public:
  bool is_visible() const override { return false; }
  int request(int, const char*, int) override { return 0; }
  void echo_error(const char*) override {}
};
QuietSink g_quiet;
// A negative value also means that setup_once has not run yet.
int g_memfd = -1;
char g_input_path[64];

// Runs once, on the first input. The memory file has no name of its own, so text_file_open is
// given its /proc/self/fd path; each open there starts at offset 0 with its own file position.
void setup_once() {
  g_memfd = memfd_create("fuzz_input", 0);
  if (g_memfd < 0) std::abort();
  std::snprintf(g_input_path, sizeof g_input_path, "/proc/self/fd/%d", g_memfd);
  peptide::install_peptide_hooks();
  set_progress_sink(&g_quiet);
  g_bBackground = 1;
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
}

// strnlen returning the full size of a field means it holds no terminator, which counts as a
// broken limit. The two lengths are compared with the name text only for kind 2 and above.
void check_pep(const PepData& pep) {
  const size_t n = strnlen(pep.szPepName, sizeof pep.szPepName);
  if (n >= sizeof pep.szPepName || strnlen(pep.szCollisionEnergy, 64) >= 64 || strnlen(pep.szInstrument, 64) >= 64)
    std::abort();
  if (pep.kind >= 2 && (pep.nNameLength < 0 || static_cast<size_t>(pep.nNameLength) > n ||
                        pep.nModsLength < 0 || static_cast<size_t>(pep.nModsLength) > n))
    std::abort();
}

void parse_texts(const uint8_t* data, size_t size) {
  // Names and modification texts are NUL-terminated: the bytes up to the
  // first NUL.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // From here on size excludes the first NUL and what follows it, so the output buffer below is
  // exactly one byte longer than the text and a longer result would leave the heap block.
  size = text.size();
  char copy[peptide::kPepNameSize];
  int has_mods = 0, length = 0, residues = 0;
  peptide::parse_peptide_name(text.c_str(), static_cast<int>(text.size()), &has_mods, copy, &length, &residues);
  if (length < 0 || length >= peptide::kPepNameSize || std::strlen(copy) != static_cast<size_t>(length)) std::abort();
  std::unique_ptr<char[]> out(new char[size + 1]);
  if (peptide::convert_mods_to_slashes(out.get(), text.c_str(), static_cast<int>(size)) > static_cast<int>(size))
    std::abort();
  char name[peptide::kPepNameSize];
  // The fixed prefix is 11 characters long (8 residues, the slash, the charge and the line break),
  // hence the 11 passed below as the start of the modifications. snprintf cuts longer texts to fit
  // the buffer.
  std::snprintf(name, sizeof name, "PEPTIDEK/2\n%s", text.c_str());
  const int total = peptide::check_peptide_mods(name, 11);
  if (total < 0 || total >= peptide::kPepNameSize || std::strlen(name) != static_cast<size_t>(total)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_memfd < 0) setup_once();
  parse_texts(data, size);

  // Emptying the file first matters: after a 50-byte input, a 10-byte one would otherwise keep 40
  // old bytes at its end.
  if (ftruncate(g_memfd, 0) != 0) std::abort();
  if (size && pwrite(g_memfd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  TextFile* f = text_file_open(g_input_path, "r");
  if (!f) std::abort();
  LineSource src = line_source_from_file(f);
  // Memory from calloc must go back through free, so the default delete would not do; the deleter
  // resets the record first.
  auto in = std::unique_ptr<InputSpectrum, void (*)(InputSpectrum*)>(
      static_cast<InputSpectrum*>(std::calloc(1, sizeof(InputSpectrum))), [](InputSpectrum* p) {
        reset_input_spectrum(p);
        std::free(p);
      });
  reset_input_spectrum(in.get());
  TextReadOptions opt;
  opt.msp.bSynonyms = true;
  // Kept outside the loop, like the record itself, so each read starts from what the one before
  // left.
  int form = 0;
  // Each record gets one entry by its number, not all four: record 5 takes entry 1, and a file
  // with a single record runs only with no bits set.
  static const uint32_t kWords[] = {0, kW0Msms2008Compat, kW0PepIncNames | 0x100000u,
                                    kW0Msms2008Compat | kW0PepIncNames | 0x100000u};
  for (int record = 0; record < 1000; ++record) {
    const int n = read_text_spec(&src, in.get(), &form, opt, nullptr);
    if (n <= 0) break;
    PepData pep{};
    const JobOptionWords words{{kWords[record % 4], 0}};
    peptide::reconcile_peptide_names(in.get(), &pep, &words);
    if (strnlen(in->szNames, kNamesSize) >= static_cast<size_t>(kNamesSize) ||
        strnlen(in->v.n1.comment, kCommentSize) >= static_cast<size_t>(kCommentSize))
      std::abort();
    check_pep(pep);
    peptide::PeptidePrecursorData precursor{};
    std::snprintf(precursor.szType, sizeof precursor.szType, "%s", "[M+2H]2+");
    // Must match the type text above, which has 8 characters.
    precursor.nTypeLength = 8;
    std::snprintf(precursor.szMzText, sizeof precursor.szMzText, "%s", "P=500.25");
    char key[peptide::kPeptideKeyTextSize];
    uint8_t binary[peptide::kPeptideBinaryKeySize];
    int key_length = 0;
    const int t = peptide::make_peptide_key_text(key, &precursor, &pep, binary, &key_length);
    if (t < 0 || t >= peptide::kPeptideKeyTextSize || std::strlen(key) != static_cast<size_t>(t)) std::abort();
  }
  text_file_close(f);
  return 0;
}
