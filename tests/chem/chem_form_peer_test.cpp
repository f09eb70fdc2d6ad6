// Exact masses and isotope patterns against the npm peers mf-parser and
// isotopic-distribution (tests/data/isotopes/peer_masses.tsv, made by
// make_peer_fixture.js beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chem/chem_form.h"

namespace {

struct PeerPeak {
  double mass;
  double abundance;
};

struct PeerRow {
  std::string formula;
  std::string data;  // "native" or "table"
  double mono = 0;
  std::vector<PeerPeak> peaks;
};

std::vector<PeerRow> load_rows() {
  std::ifstream in(std::string(MORVADEL_TEST_DATA) + "/isotopes/peer_masses.tsv");
  std::vector<PeerRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PeerRow r;
    std::string mono, peaks;
    std::getline(fields, r.formula, '\t');
    std::getline(fields, r.data, '\t');
    std::getline(fields, mono, '\t');
    std::getline(fields, peaks, '\t');
    r.mono = std::strtod(mono.c_str(), nullptr);
    std::istringstream list(peaks);
    std::string item;
    while (std::getline(list, item, ';')) {
      const size_t colon = item.find(':');
      r.peaks.push_back({std::strtod(item.c_str(), nullptr), std::strtod(item.c_str() + colon + 1, nullptr)});
    }
    rows.push_back(r);
  }
  return rows;
}

// Elements whose masses and compositions agree between the converter's
// table and the peers' own data (to well below the tolerances), so that
// their "native" rows must agree as well.
bool only_shared_elements(const std::string& formula) {
  static const std::set<std::string> shared = {"C", "H", "N", "O", "Cl", "Na"};
  for (size_t i = 0; i < formula.size();) {
    if (formula[i] == '[' || std::isdigit(static_cast<unsigned char>(formula[i])) || formula[i] == ']') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < formula.size() && std::islower(static_cast<unsigned char>(formula[j]))) ++j;
    if (!shared.count(formula.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

struct Deviation {
  double mono = 0, mass = 0, abundance = 0;
  std::string worst_mono, worst_mass, worst_abundance;
};

// Compares one row; records the largest deviations. Peaks of at least
// 1e-3 count with their relative abundance error, smaller ones with their
// absolute error.
void compare(const PeerRow& r, Deviation* dev) {
  CChemForm form;
  ElementCount list[kElementListSize];
  double mono = 0;
  ASSERT_GT(form.parse_formula(r.formula.c_str(), list, &mono, nullptr, nullptr, nullptr, 1), 0) << r.formula;
  if (std::fabs(mono - r.mono) > dev->mono) {
    dev->mono = std::fabs(mono - r.mono);
    dev->worst_mono = r.formula;
  }
  IsotopePattern p;
  const int n = form.isotope_pattern(nullptr, r.formula.c_str(), 1, &p);
  ASSERT_GT(n, 0) << r.formula;
  for (const PeerPeak& peer : r.peaks) {
    int best = -1;
    for (int k = 0; k < kMaxPatternPeaks; ++k)
      if (p.abundance[k] > 0 && std::fabs(p.mass[k] - peer.mass) < 0.5) best = k;
    ASSERT_GE(best, 0) << r.formula << " has no peak near " << peer.mass;
    const double dm = std::fabs(p.mass[best] - peer.mass);
    const double da = peer.abundance >= 1e-3 ? std::fabs(p.abundance[best] - peer.abundance) / peer.abundance
                                             : std::fabs(p.abundance[best] - peer.abundance) * 1e3;
    if (peer.abundance >= 1e-3 && dm > dev->mass) {
      dev->mass = dm;
      dev->worst_mass = r.formula;
    }
    if (da > dev->abundance) {
      dev->abundance = da;
      dev->worst_abundance = r.formula;
    }
  }
  // No peak of ours above 1e-5 that the peer lacks.
  for (int i = 0; i < n; ++i) {
    const int k = p.peak[i];
    if (p.abundance[k] < 1e-5) continue;
    bool found = false;
    for (const PeerPeak& peer : r.peaks) found |= std::fabs(p.mass[k] - peer.mass) < 0.5;
    EXPECT_TRUE(found) << r.formula << " peak " << p.mass[k];
  }
}

TEST(ChemFormPeer, MassesAndPatternsAgreeWithThePeersOnTheSameElementData) {
  const std::vector<PeerRow> rows = load_rows();
  Deviation dev;
  int count = 0;
  for (const PeerRow& r : rows) {
    if (r.data != "table") continue;
    ++count;
    compare(r, &dev);
  }
  EXPECT_GE(count, 200);
  EXPECT_LE(dev.mono, 1e-6) << dev.worst_mono;
  EXPECT_LE(dev.mass, 1e-6) << dev.worst_mass;
  EXPECT_LE(dev.abundance, 1e-4) << dev.worst_abundance;
  std::printf("table rows: %d formulas, mono %.2e u, peak mass %.2e u, abundance %.2e\n", count, dev.mono, dev.mass,
              dev.abundance);
}

TEST(ChemFormPeer, FormulasOfSharedElementsAgreeWithThePeersOwnData) {
  const std::vector<PeerRow> rows = load_rows();
  Deviation dev;
  int count = 0;
  for (const PeerRow& r : rows) {
    if (r.data != "native" || !only_shared_elements(r.formula) || r.formula.find('[') != std::string::npos) continue;
    ++count;
    compare(r, &dev);
  }
  EXPECT_GE(count, 40);
  EXPECT_LE(dev.mono, 1e-6) << dev.worst_mono;
  // The table keeps the 17O and 18O defects it states (-0.0008683 and
  // -0.000839); the peers use the newer -0.00086824 and -0.00084039, so
  // peaks that hold 18O sit up to a few micro-u apart.
  EXPECT_LE(dev.mass, 5e-6) << dev.worst_mass;
  EXPECT_LE(dev.abundance, 1e-4) << dev.worst_abundance;
  std::printf("native rows of shared elements: %d formulas, mono %.2e u, peak mass %.2e u, abundance %.2e\n", count,
              dev.mono, dev.mass, dev.abundance);
}

// The example of the peers' documentation: C6H13O6+ and its M+1 peak.
TEST(ChemFormPeer, ProtonatedGlucoseIon) {
  CChemForm form;
  IsotopePattern p;
  ASSERT_GT(form.isotope_pattern(nullptr, "C6H13O6", 1, &p), 1);
  EXPECT_NEAR(p.mass[0] - kElectronMass, 181.0706645, 1e-7);
  EXPECT_NEAR(p.mass[1] - kElectronMass, 182.074112, 1e-6);
}

}  // namespace
