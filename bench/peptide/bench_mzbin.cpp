// m/z-and-annotation records per second: every record of a peptide MSP
// (gen_peptide_msp --peplib) is read with its annotated peak lines, its
// peptide facts reconciled, and built into a record in simple mode
// (8-byte annotated items) and in extended mode (with the isotope-envelope
// check). Reading is timed apart from building.
//
//   bench_mzbin INPUT.msp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/line_source.h"
#include "core/messages.h"
#include "core/text_file.h"
#include "formats/text_spectra.h"
#include "peptide/mzbin_record.h"
#include "peptide/peptide_hooks.h"
#include "peptide/reconcile.h"

namespace {

// The whole input is read into a vector of these first, and the build step then runs over that
// vector twice, simple before extended, so neither build timing includes file access. Each entry
// owns copies of what the reader left in its reused holder, which lets the file be closed before
// building starts. The build input only borrows pointers into the entries, so the vector must stay
// unchanged while records are built.
struct Spectrum {
  std::string names, comment, peaks;
  int lines = 0;
  PepData pep{};
  int32_t mz100 = 0;
  MassKey key = 0;
  int charge = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mzbin INPUT.msp\n");
    return 2;
  }
  peptide::install_peptide_hooks();
  g_nLogLevel = 0;
  TextFile* f = text_file_open(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "bench_mzbin: cannot read %s\n", argv[1]);
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::vector<Spectrum> spectra;
  {
    LineSource src = line_source_from_file(f);
    InputSpectrumHolder in;
    TextReadOptions opt;
    opt.msp.peaks.bKeepMzTexts = true;
    opt.msp.bSynonyms = true;
    int form = 0;
    const JobOptionWords words{{kW0Msms2008Compat, 0}};
    // Reading ends at the first result that is not positive, whether that means end of input or an
    // error.
    while (read_text_spec(&src, in.get(), &form, opt, nullptr) > 0) {
      Spectrum s;
      // Runs before names and comment are copied, so the copies hold whatever this step leaves in
      // the record.
      peptide::reconcile_peptide_names(in.get(), &s.pep, &words);
      s.names = in->szNames;
      s.comment = in->v.n1.comment;
      // The explicit length is needed because the text holds NUL bytes between lines; a plain
      // C-string copy would stop at the first.
      if (in->pAccPeaks) s.peaks.assign(in->pAccPeaks->achText, static_cast<size_t>(in->pAccPeaks->nLength));
      // Counts NULs but leaves out the last byte: the five bytes a, NUL, b, NUL, NUL give 2 lines.
      // Writing k + 1 < size() also keeps empty text from wrapping below zero.
      for (size_t k = 0; k + 1 < s.peaks.size(); ++k) s.lines += s.peaks[k] == '\0';
      s.mz100 = in->nPrecMz100;
      s.key = in->uPrecMzKey;
      // The signed cast makes a byte of 0xFF read as -1 rather than 255.
      s.charge = static_cast<int8_t>(in->abPrecState[3]);
      spectra.push_back(std::move(s));
    }
  }
  text_file_close(f);
  const double read_s = seconds_since(t0);
  std::printf("%zu spectra read in %.3f s\n", spectra.size(), read_s);

  for (int extended = 0; extended <= 1; ++extended) {
    t0 = std::chrono::steady_clock::now();
    size_t bytes = 0, items = 0;
    for (const Spectrum& s : spectra) {
      peptide::MzbinInput in;
      in.peak_lines = s.peaks.data();
      in.peak_lines_length = static_cast<int>(s.peaks.size());
      in.peak_count = s.lines;
      in.precursor_mz100 = s.mz100;
      in.precursor_key = s.key;
      in.names = s.names.c_str();
      in.comment = s.comment.c_str();
      in.pep = &s.pep;
      in.precursor_charge = s.charge;
      in.extended = extended;
      uint8_t* record = nullptr;
      peptide::MzbinProteinInfo protein;
      const int n = peptide::build_mzbin_record(in, &record, &protein);
      bytes += static_cast<size_t>(n);
      // Bytes 28 and 29 form a little-endian 16-bit count, so 0x2C, 0x01 gives 300. They are read
      // only when a record was built.
      if (n > 0) items += record[28] | record[29] << 8;
      // The caller owns the record. Starting from nullptr keeps this call harmless when nothing
      // was allocated.
      std::free(record);
    }
    const double s = seconds_since(t0);
    std::printf("%-8s %9.3f s %10.0f records/s %6.1f bytes/record\n", extended ? "extended" : "simple", s,
                static_cast<double>(spectra.size()) / s, static_cast<double>(bytes) / static_cast<double>(spectra.size()));
    (void)items;
  }
  return 0;
}
