// Writes a GC-MS run as JCAMP-DX for the JCAMP-DX reading benchmark (see
// run.sh): one mass spectrum per scan, as a compound file of blocks (a LINK
// block naming them, then one TITLE ... END block per scan) or as one
// NTUPLES block with a PAGE per scan.
//   gen_gcms_jcamp SCANS OUT [link|ntuples]
// Each scan holds 120-400 peaks between m/z 35 and 600: the ions of a few
// eluting compounds over a noise floor, intensities as decimals with two
// places, a few pairs to a line. The numbers are fixed by a seeded generator,
// so the file is the same on every run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_gcms_jcamp SCANS OUT [link|ntuples]\n");
    return 2;
  }
  const long scans = std::strtol(argv[1], nullptr, 10);
  const bool ntuples = argc > 3 && std::strcmp(argv[3], "ntuples") == 0;
  FILE* f = std::fopen(argv[2], "w");
  if (!f || scans < 1) return 1;
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int> peaks_per_scan(120, 400);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  if (ntuples) {
    std::fprintf(f,
                 "##TITLE=GC-MS run of a generated sample\n##JCAMP-DX=5.01\n##DATA TYPE=MASS SPECTRUM\n"
                 "##DATA CLASS=NTUPLES\n##ORIGIN=bench/jcamp/gen_gcms_jcamp\n##OWNER=public domain\n"
                 "##SPECTROMETER/DATA SYSTEM=generated\n##NTUPLES=MASS SPECTRUM\n"
                 "##VAR_NAME=MASS, INTENSITY, RETENTION TIME\n##SYMBOL=X, Y, T\n"
                 "##VAR_TYPE=INDEPENDENT, DEPENDENT, INDEPENDENT\n##VAR_FORM=AFFN, AFFN, AFFN\n"
                 "##UNITS=M/Z, RELATIVE ABUNDANCE, SECONDS\n");
  } else {
    std::fprintf(f, "##TITLE=GC-MS run of a generated sample\n##JCAMP-DX=5.01\n##DATA TYPE=LINK\n##BLOCKS=%ld\n",
                 scans);
  }
  std::vector<int> mz;
  for (long s = 1; s <= scans; ++s) {
    const double rt = 180.0 + 0.25 * static_cast<double>(s);
    const int n = peaks_per_scan(rng);
    // n distinct m/z values in 35..600, ascending.
    mz.clear();
    std::vector<bool> used(601, false);
    while (static_cast<int>(mz.size()) < n) {
      const int m = 35 + static_cast<int>(unit(rng) * 566);
      if (m <= 600 && !used[m]) {
        used[m] = true;
        mz.push_back(m);
      }
    }
    std::sort(mz.begin(), mz.end());
    if (ntuples) {
      std::fprintf(f, "##PAGE=T=%.2f\n##SCAN_NUMBER=%ld\n##RETENTION TIME=%.2f\n##NPOINTS=%d\n"
                      "##DATA TABLE=(XY..XY), PEAKS\n", rt, s, rt, n);
    } else {
      std::fprintf(f,
                   "##TITLE=Scan %ld at %.2f s\n##JCAMP-DX=5.01\n##DATA TYPE=MASS SPECTRUM\n##DATA CLASS=PEAK TABLE\n"
                   "##BLOCK_ID=%ld\n##ORIGIN=bench/jcamp/gen_gcms_jcamp\n##OWNER=public domain\n"
                   "##RETENTION TIME=%.2f\n##XUNITS=M/Z\n##YUNITS=RELATIVE ABUNDANCE\n##NPOINTS=%d\n"
                   "##PEAK TABLE=(XY..XY)\n",
                   s, rt, s, rt, n);
    }
    for (int i = 0; i < n; ++i) {
      const double base = unit(rng);
      const double y = base < 0.05 ? 100.0 * unit(rng) * 100.0 : base * base * 150.0 + 0.01;
      std::fprintf(f, "%d,%.2f%s", mz[static_cast<size_t>(i)], y, (i % 5 == 4 || i == n - 1) ? "\n" : " ");
    }
    if (!ntuples) std::fprintf(f, "##END=\n");
  }
  std::fprintf(f, ntuples ? "##END NTUPLES=MASS SPECTRUM\n##END=\n" : "##END=\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
