// Writes a realistic MSP library for the conversion benchmark.
//
//   gen_msp_library ei|msms COUNT OUTPUT [SEED]
//
// ei:   electron-ionisation records of 50 to 300 integer peaks, written five
//       pairs to a line ("41 120; 43 999; ..."), with a name, synonyms, a
//       formula and its nominal MW, a CAS number with a valid check digit, a
//       registry number and a comment with RI/BP items.
// msms: tandem records with "Precursor_type:", "PrecursorMZ:", instrument
//       and collision energy keys, an exact mass and one accurate pair per
//       line, most of them with a quoted annotation.
//
// The output depends only on the kind, the count and the seed: the random
// numbers come from a fixed generator (splitmix64), not from the library's
// distributions, so every machine writes the same file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[next() % N];
  }
};

const char* const kPrefixes[] = {"Methyl", "Ethyl", "Propyl", "Isopropyl", "Butyl", "tert-Butyl", "Phenyl",
                                 "Benzyl", "Cyclohexyl", "Chloro", "Bromo", "Fluoro", "Nitro", "Amino",
                                 "Hydroxy", "Methoxy", "Acetyl", "Dimethyl", "Trimethylsilyl", "Vinyl"};
const char* const kStems[] = {"benzene", "phenol", "pyridine", "naphthalene", "furan", "thiophene",
                              "cyclohexane", "indole", "quinoline", "piperidine", "pyrrole", "anisole",
                              "toluene", "aniline", "benzoate", "acetate", "butanoate", "hexanal",
                              "octanol", "decane"};
const char* const kSuffixes[] = {"", "", "", " acid", " ester", ", (E)-", ", (Z)-", " hydrochloride",
                                 ", TMS derivative", " oxime"};
const char* const kSources[] = {"Replib", "Mainlib", "Extended library", "Contributed spectra", "Synthetic set"};
const char* const kInstruments[] = {"Q-TOF", "Orbitrap", "IT-FT", "QqQ", "LC-ESI-QTOF", "LC-ESI-ITFT"};
const char* const kLosses[] = {"H2O", "NH3", "CO", "CO2", "CH3", "C2H4", "HCl", "CH2O", "C2H2O", "HCN"};

// Element counts of a formula: C, H, N, O, S, Cl.
struct Formula {
  int c, h, n, o, s, cl;
};

Formula make_formula(Rng& rng, int min_c, int max_c) {
  Formula f{};
  f.c = rng.range(min_c, max_c);
  f.h = rng.range(f.c / 2 + 1, 2 * f.c + 2);
  f.n = rng.range(0, 3) == 0 ? rng.range(1, 4) : 0;
  f.o = rng.range(0, 6);
  f.s = rng.range(0, 9) == 0 ? 1 : 0;
  f.cl = rng.range(0, 7) == 0 ? rng.range(1, 3) : 0;
  return f;
}

std::string formula_text(const Formula& f) {
  std::string t = "C" + std::to_string(f.c);
  auto add = [&t](const char* sym, int count) {
    if (count == 0) return;
    t += sym;
    if (count > 1) t += std::to_string(count);
  };
  add("H", f.h);
  add("Cl", f.cl);
  add("N", f.n);
  add("O", f.o);
  add("S", f.s);
  return t;
}

int nominal_mass(const Formula& f) { return 12 * f.c + f.h + 14 * f.n + 16 * f.o + 32 * f.s + 35 * f.cl; }

double exact_mass(const Formula& f) {
  return 12.0 * f.c + 1.00782503207 * f.h + 14.0030740048 * f.n + 15.99491461956 * f.o + 31.97207100 * f.s +
         34.96885268 * f.cl;
}

// A CAS number NNNNNN-NN-C with a valid check digit: the digits before the
// check digit, from the right, weighted 1, 2, 3, ...; the sum modulo 10.
std::string cas_text(Rng& rng) {
  const uint32_t body = static_cast<uint32_t>(rng.range(50, 9999999));  // the digits without the check digit
  uint32_t rest = body;
  int weight = 1, sum = 0;
  while (rest) {
    sum += weight * static_cast<int>(rest % 10);
    rest /= 10;
    ++weight;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u-%02u-%d", body / 100, body % 100, sum % 10);
  return text;
}

std::string compound_name(Rng& rng, long i) {
  std::string name;
  const int parts = rng.range(1, 3);
  for (int p = 0; p < parts; ++p) {
    if (p == 0 && rng.range(0, 2) == 0) name += std::to_string(rng.range(1, 6)) + "-";
    name += rng.pick(kPrefixes);
    name += p + 1 < parts ? "-" : "";
  }
  name += rng.pick(kStems);
  name += rng.pick(kSuffixes);
  // Keeps most names distinct over a large library.
  if (rng.range(0, 3) == 0) name += " " + std::to_string(i % 9973);
  return name;
}

void append_synonyms(std::string& out, Rng& rng, long i) {
  const int count = rng.range(0, 4);
  for (int s = 0; s < count; ++s) out += "Synonym: " + compound_name(rng, i + 7919L * (s + 1)) + "\n";
}

// EI peaks: distinct integer m/z from 15 up to the molecular ion, five pairs
// to a line, the base peak at 999.
void append_ei_peaks(std::string& out, Rng& rng, int mw) {
  const int count = rng.range(50, 300);
  const int top = std::max(mw + 5, count + 20);
  std::vector<char> used(static_cast<size_t>(top) + 1, 0);
  std::vector<int> mzs;
  while (static_cast<int>(mzs.size()) < count) {
    const int mz = rng.range(15, top);
    if (!used[static_cast<size_t>(mz)]) {
      used[static_cast<size_t>(mz)] = 1;
      mzs.push_back(mz);
    }
  }
  std::vector<int> sorted;
  for (int mz = 15; mz <= top; ++mz)
    if (used[static_cast<size_t>(mz)]) sorted.push_back(mz);
  const size_t base = static_cast<size_t>(rng.range(0, count - 1));
  out += "Num Peaks: " + std::to_string(count) + "\n";
  char pair[32];
  for (size_t k = 0; k < sorted.size(); ++k) {
    const double u = rng.unit();
    const int ab = k == base ? 999 : 1 + static_cast<int>(998 * u * u * u);
    std::snprintf(pair, sizeof pair, "%d %d", sorted[k], ab);
    out += pair;
    out += (k % 5 == 4 || k + 1 == sorted.size()) ? "\n" : "; ";
  }
}

void write_ei(std::string& out, Rng& rng, long i) {
  const Formula f = make_formula(rng, 3, 30);
  const int mw = nominal_mass(f);
  out += "Name: " + compound_name(rng, i) + "\n";
  append_synonyms(out, rng, i);
  out += "Formula: " + formula_text(f) + "\n";
  out += "MW: " + std::to_string(mw) + "\n";
  out += "CAS#: " + cas_text(rng) + "; VORNNO: " + std::to_string(100000 + i) + "\n";
  out += "DB#: " + std::to_string(i + 1) + "\n";
  char comment[160];
  std::snprintf(comment, sizeof comment, "Comments: %s; source %s |RI:%d |BP:%.1f\n", rng.pick(kSources),
                rng.range(0, 1) ? "GC-MS, 70 eV" : "EI-B", rng.range(600, 3200), 40.0 + rng.range(0, 3000) / 10.0);
  out += comment;
  append_ei_peaks(out, rng, mw);
  out += "\n";
}

// MS/MS peaks: accurate m/z with four decimals below the precursor,
// abundances with up to two decimals, most with a quoted annotation.
void append_msms_peaks(std::string& out, Rng& rng, double precursor) {
  const int count = rng.range(5, 150);
  std::vector<double> mzs;
  mzs.reserve(static_cast<size_t>(count));
  const double low = 40.0;
  const double span = std::max(precursor - low, 20.0);
  for (int k = 0; k < count; ++k) mzs.push_back(low + span * rng.unit());
  std::sort(mzs.begin(), mzs.end());
  out += "Num Peaks: " + std::to_string(count) + "\n";
  char line[160];
  const int base = rng.range(0, count - 1);
  for (int k = 0; k < count; ++k) {
    const double u = rng.unit();
    const double ab = k == base ? 10000.0 : 1.0 + std::floor(9998.0 * u * u * 100.0) / 100.0;
    const int kind = rng.range(0, 4);
    if (kind == 0) {
      std::snprintf(line, sizeof line, "%.4f %.2f\n", mzs[static_cast<size_t>(k)], ab);
    } else if (kind == 1) {
      std::snprintf(line, sizeof line, "%.4f %.2f \"p-%s/%.1fppm\"\n", mzs[static_cast<size_t>(k)], ab,
                    rng.pick(kLosses), rng.range(-50, 50) / 10.0);
    } else {
      std::snprintf(line, sizeof line, "%.4f\t%.2f\t\"C%dH%dO%d+/%.1fppm\"\n", mzs[static_cast<size_t>(k)], ab,
                    rng.range(2, 20), rng.range(3, 30), rng.range(1, 5), rng.range(-50, 50) / 10.0);
    }
    out += line;
  }
}

void write_msms(std::string& out, Rng& rng, long i) {
  const Formula f = make_formula(rng, 5, 40);
  const double exact = exact_mass(f);
  const bool positive = rng.range(0, 3) != 0;
  const double precursor = positive ? exact + 1.007276 : exact - 1.007276;
  char text[256];
  out += "Name: " + compound_name(rng, i) + "\n";
  append_synonyms(out, rng, i);
  out += positive ? "Precursor_type: [M+H]+\n" : "Precursor_type: [M-H]-\n";
  out += "Spectrum_type: MS2\n";
  std::snprintf(text, sizeof text, "PrecursorMZ: %.4f\n", precursor);
  out += text;
  out += std::string("Instrument_type: ") + rng.pick(kInstruments) + "\n";
  out += "Collision_energy: " + std::to_string(rng.range(10, 60)) + "\n";
  out += "Formula: " + formula_text(f) + "\n";
  out += "MW: " + std::to_string(nominal_mass(f)) + "\n";
  std::snprintf(text, sizeof text, "ExactMass: %.5f\n", exact);
  out += text;
  out += "CAS#: " + cas_text(rng) + "\n";
  out += "DB#: " + std::to_string(i + 1) + "\n";
  std::snprintf(text, sizeof text,
                "Comments: \"accession=BM%07ld\" \"ionization mode=%s\" \"instrument=%s\" \"exact mass=%.5f\"\n", i + 1,
                positive ? "positive" : "negative", rng.pick(kInstruments), exact);
  out += text;
  append_msms_peaks(out, rng, precursor);
  out += "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "ei") != 0 && std::strcmp(argv[1], "msms") != 0)) {
    std::fprintf(stderr, "usage: %s ei|msms COUNT OUTPUT [SEED]\n", argv[0]);
    return 2;
  }
  const bool ei = std::strcmp(argv[1], "ei") == 0;
  const long count = std::strtol(argv[2], nullptr, 10);
  const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20240611u;
  FILE* f = std::fopen(argv[3], "wb");
  if (!f || count < 0) {
    std::perror(argv[3]);
    return 1;
  }
  Rng rng{seed * 2 + (ei ? 0 : 1)};
  std::string out;
  out.reserve(1 << 20);
  for (long i = 0; i < count; ++i) {
    if (ei)
      write_ei(out, rng, i);
    else
      write_msms(out, rng, i);
    if (out.size() > (1u << 20) - 16384) {
      if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) break;
      out.clear();
    }
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
