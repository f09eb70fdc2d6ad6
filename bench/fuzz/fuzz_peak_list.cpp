// libFuzzer target: parse_peak_list_text on the input bytes as a peak list.
// The first input byte picks the mode (and the line reader), the declared
// count and the options; the rest is the list text, read from a memory file
// through a LineSource.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/peak_list.h"
#include "formats/text_encoding.h"

namespace {

int g_memfd = -1;
char g_input_path[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_memfd < 0) {
    g_memfd = memfd_create("fuzz_peaks", 0);
    if (g_memfd < 0) std::abort();
    std::snprintf(g_input_path, sizeof g_input_path, "/proc/self/fd/%d", g_memfd);
    g_nLogLevel = 20;
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
  }
  if (size < 2) return 0;
  const uint8_t sel = data[0];
  const uint8_t sel2 = data[1];
  data += 2;
  size -= 2;
  if (ftruncate(g_memfd, 0) != 0) std::abort();
  if (size && pwrite(g_memfd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  TextFile* f = text_file_open(g_input_path, "r");
  if (!f) std::abort();

  static InputSpectrumHolder* scratch = new InputSpectrumHolder;
  InputSpectrum* rec = scratch->get();
  scratch->reset();
  init_input_spec_extra(rec);
  static const int kModes[4] = {kPeakModeMsp, kPeakModeJcamp, kPeakModeSdfItem, kPeakModeMsp};
  const int mode = kModes[sel & 3];
  // The fourth choice reads the MSP list through the program's translating
  // line reader (plain lines then come straight from the file's buffer).
  if ((sel & 3) == 3)
    install_text_input_reading();
  else
    remove_text_input_reading();
  static const int kDeclared[4] = {kPeaksNotDeclared, 0, 3, 2500};
  rec->nPeaks = static_cast<uint32_t>(kDeclared[(sel >> 2) & 3]);
  PeakListOptions opt;
  opt.nDecimals = (sel2 & 7) - 1;
  opt.bKeepZeroAbund = sel & 0x10;
  opt.bAbundAsGiven = sel & 0x20;
  opt.bKeepMzTexts = sel & 0x40;
  opt.bAcceptLeadingZero = sel & 0x80;
  opt.bTenthsScale = sel2 & 0x08;
  const bool stop_at_blank = sel2 & 0x10;
  const double mult = (sel2 & 0x20) ? 10.0 : 1.0;
  const double addend = (sel2 & 0x40) ? -0.5 : 0.0;
  const int mz_dec = (sel2 >> 7) ? 3 : 0;
  LineSource src = line_source_from_file(f);
  PeakListResult result;
  parse_peak_list_text(rec, stop_at_blank, &src, mult, addend, mode, opt, mz_dec, &result);
  scratch->reset();
  text_file_close(f);
  return 0;
}
