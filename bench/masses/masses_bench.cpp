// Exact masses and isotope patterns per second over a file of formulas (one
// a line; formulas.js writes the benchmark's list), through CChemForm as the
// MW checks and the exact-mass keys call it. Prints the rates and the peak
// memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chem/chem_form.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_masses FORMULAS.txt [rounds]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<std::string> formulas;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) formulas.push_back(line);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (formulas.empty()) return 2;

  CChemForm form;
  ElementCount list[kElementListSize];
  double sum = 0;
  size_t failed = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& f : formulas) {
      double mono = 0;
      if (form.parse_formula(f.c_str(), list, &mono, nullptr, nullptr, nullptr, 1) == 0) ++failed;
      sum += mono;
    }
  }
  double s = seconds_since(t0);
  const double n = static_cast<double>(formulas.size()) * rounds;
  std::printf("exact masses: %.0f/s (%zu formulas x %d rounds, %.3f s, %zu failed, sum %.3f)\n", n / s,
              formulas.size(), rounds, s, failed / rounds, sum / rounds);

  static IsotopePattern pattern;
  long peaks = 0;
  failed = 0;
  t0 = std::chrono::steady_clock::now();
  for (const std::string& f : formulas) {
    const int k = form.isotope_pattern(nullptr, f.c_str(), 1, &pattern);
    if (k < 1) ++failed;
    else peaks += k;
  }
  s = seconds_since(t0);
  std::printf("isotope patterns: %.0f/s (%zu formulas, %.3f s, %zu failed, %ld listed peaks)\n",
              static_cast<double>(formulas.size()) / s, formulas.size(), s, failed, peaks);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
