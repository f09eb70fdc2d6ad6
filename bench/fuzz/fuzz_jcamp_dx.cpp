// libFuzzer target: the JCAMP-DX reader over the input bytes, block after
// block until the end or an error, each block written back as JCAMP-DX (to
// a discarding stream); then the reader's state is released as at the end of
// an input. The first input byte picks the option words, the second the m/z
// factor and decimals.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/jcamp_dx_writer.h"

namespace {

int g_memfd = -1;
char g_input_path[64];
TextFile* g_sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_memfd < 0) {
    g_memfd = memfd_create("fuzz_jcamp", 0);
    if (g_memfd < 0) std::abort();
    std::snprintf(g_input_path, sizeof g_input_path, "/proc/self/fd/%d", g_memfd);
    g_nLogLevel = 20;
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
    g_sink = text_file_open("/dev/null", "w");
    if (!g_sink) std::abort();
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

  JobOptionWords words{{0, 0}};
  if (sel & 0x01) words.nFlags[0] |= kW0IncludeSynonyms;
  if (sel & 0x02) words.nFlags[0] |= kW0ExactMzText;
  if (sel & 0x04) words.nFlags[0] |= kW0Msms2008Compat;
  if (sel & 0x08) words.nFlags[0] |= kW0KeepZeroAbund;
  if (sel & 0x10) words.nFlags[0] |= kW0AllowNoPeaks;
  if (sel & 0x20) words.nFlags[0] |= kW0KeepAccuratePeakMz;
  if (sel & 0x40) words.nFlags[1] |= kW1IsotopesInFormula;
  if (sel & 0x80) words.nFlags[1] |= kW1NewRiLabel;
  JcampReadOptions opt;
  opt.dMzMultiplier = (sel2 & 1) ? 1.5 : 1.0;
  opt.dMzAddend = (sel2 & 2) ? -0.3 : 0.0;
  opt.nMzDecimals = static_cast<int>((sel2 >> 2) & 7) - 1;
  opt.nPrecursorDecimals = static_cast<int>((sel2 >> 5) & 3) - 1;
  opt.pszLinkKeyName = (sel2 & 0x80) ? "ID" : nullptr;

  static InputSpectrumHolder* in = new InputSpectrumHolder;
  static OutputSpectrumHolder* out = new OutputSpectrumHolder;
  for (int call = 1; call <= 1000; ++call) {
    in->reset();
    init_spec_extra(&(*in)->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
    (*in)->ident = static_cast<uint32_t>(call);
    const int r = read_jacamp_dx_block(f, in->get(), opt, &words);
    if (r == kEndOfInput || r < 0) break;
    if (r == 0) continue;
    out->reset();
    copy_spectrum_record(out->get(), in->get(), nullptr, 1, 0, nullptr, 1, 0);
    write_jacamp_dx_spec(g_sink, call, static_cast<int>((*in)->nPeaks), (*in)->anMz, (*in)->anAbund, out->get(),
                         "fuzz.jdx", (*in)->pAccPeaks, &words);
  }
  release_jcamp_reader();
  in->reset();
  out->reset();
  text_file_close(f);
  return 0;
}
