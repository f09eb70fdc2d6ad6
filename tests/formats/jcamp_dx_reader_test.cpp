#include "formats/jcamp_dx_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/text_file.h"
#include "formats/jcamp_dx_writer.h"
#include "tests/test_support.h"

namespace {

using testing_support::InputRecord;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kJcampData = std::string(MORVADEL_TEST_DATA) + "/jcamp/";

using Peaks = std::vector<std::pair<int, int>>;

struct Block {
  int result = 0;
  std::string names, formula, comment, contributor, accurate;
  uint32_t cas = 0, mw = 0;
  double ri = 0, bp = 0;
  int32_t prec100 = 0;
  MassKey prec_key = 0;
  uint8_t spectrum_flags = 0;
  Peaks peaks;
};

// Reads every block of a JCAMP-DX text (or file), as the run does: one call
// per block until the end or an error, then the release call.
std::vector<Block> read_all(const std::string& text_or_path, uint32_t w0 = kW0IncludeSynonyms,
                            JcampReadOptions opt = JcampReadOptions(), bool is_path = false) {
  TempDir dir;
  std::string path = text_or_path;
  if (!is_path) {
    path = dir.file("in.jdx");
    write_file(path, text_or_path);
  }
  TextFile* f = text_file_open(path.c_str(), "r");
  EXPECT_NE(f, nullptr);
  std::vector<Block> blocks;
  const JobOptionWords words{{w0, 0}};
  InputRecord in;
  for (uint32_t n = 1; n < 100; ++n) {
    in.reset();
    init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
    in->ident = n;
    Block b;
    b.result = read_jacamp_dx_block(f, in.get(), opt, &words);
    if (b.result == kEndOfInput) break;
    b.names = in->szNames;
    b.formula = in->formula;
    b.comment = in->v.n1.comment;
    b.contributor = in->v.n1.contributor;
    b.cas = in->casno;
    b.mw = in->mw;
    b.ri = in->ri.dRI;
    b.bp = in->ri.dBP;
    b.prec100 = in->nPrecMz100;
    b.prec_key = in->uPrecMzKey;
    b.spectrum_flags = in->specExtra.spectrum_flags;
    for (uint32_t i = 0; i < in->nPeaks; ++i) b.peaks.emplace_back(in->anMz[i], in->anAbund[i]);
    if (in->pAccPeaks)
      for (const char* p = in->pAccPeaks->achText; *p; p += std::strlen(p) + 1) b.accurate += std::string(p) + "\n";
    blocks.push_back(b);
    if (b.result < 0) break;
  }
  EXPECT_EQ(read_jacamp_dx_block(nullptr, in.get(), opt, &words), 0);
  text_file_close(f);
  return blocks;
}

const char* const kHeader =
    "##TITLE=Toluene\n##JCAMP-DX=4.24\n##DATA TYPE=MASS SPECTRUM\n##MOLFORM=C7H8\n##CAS REGISTRY NO=108-88-3\n";

TEST(JcampDxReader, LabelsMatchWithoutCaseAndSeparators) {
  for (const char* label : {"CAS REGISTRY NO", "Cas_Registry-No", "casregistryno"}) {
    const std::string text = std::string("##TITLE=T\n##DATA TYPE=MASS SPECTRUM\n##") + label +
                             "=108-88-3\n##NPOINTS=1\n##PEAK TABLE=(XY..XY)\n91,100\n##END=\n";
    const std::vector<Block> b = read_all(text);
    ASSERT_EQ(b.size(), 1u) << label;
    EXPECT_EQ(b[0].cas, 108883u) << label;
  }
}

TEST(JcampDxReader, PeaksNamesAndValues) {
  const std::string text = std::string(kHeader) +
                           "##MW=92\n##BP=110.6\n##Library_RI=1042\n##SAMPLE DESCRIPTION=a comment $$ not this\n"
                           "##ORIGIN=a lab\n##NPOINTS=4\n##PEAK TABLE=(XY..XY)\n"
                           "91, 100; 92, 60 65,8.2 ?,5\n39+ 4\n##END=\n";
  const std::vector<Block> b = read_all(text);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].result, 3);
  EXPECT_EQ(b[0].names, "Toluene");
  EXPECT_EQ(b[0].formula, "C7H8");
  EXPECT_EQ(b[0].cas, 108883u);
  EXPECT_EQ(b[0].mw, 92u);
  EXPECT_DOUBLE_EQ(b[0].bp, 110.6);
  EXPECT_DOUBLE_EQ(b[0].ri, 1042);
  EXPECT_EQ(b[0].comment, "a comment");
  EXPECT_EQ(b[0].contributor, "a lab");
  // The fifth pair is beyond NPOINTS; '?' is a missing value.
  EXPECT_EQ(b[0].peaks, (Peaks{{65, 82}, {91, 999}, {92, 599}}));
}

TEST(JcampDxReader, BadValuesAndBadStarts) {
  struct Case {
    const char* what;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"text in the peaks", std::string(kHeader) + "##NPOINTS=2\n##XYDATA=(XY..XY)\n91,100 92,x\n", kJcampError},
      {"text before TITLE", "hello\n##TITLE=x\n", kJcampError},
      {"five labels before TITLE", "##A=1\n##B=2\n##C=3\n##D=4\n##E=5\n##TITLE=x\n", kJcampError},
      {"block without peaks", std::string(kHeader) + "##END=\n", kJcampError},
      {"empty input", "", kEndOfInput},
      {"blank lines only", "\n  \n\r\n", kEndOfInput},
      // A table without NPOINTS skips its block (logged): nothing is left.
      {"no NPOINTS", std::string(kHeader) + "##XYDATA=(XY..XY)\n91,100\n", kEndOfInput},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const std::vector<Block> b = read_all(c.text);
    const int result = b.empty() ? kEndOfInput : b.back().result;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// A line of any length is read whole: a data line of 3,000 pairs (far more
// than 514 bytes) gives all its pairs, and the 2,000 most intense are kept.
TEST(JcampDxReader, LongLinesAndMoreThan2000Peaks) {
  std::string data;
  for (int i = 1; i <= 3000; ++i) data += std::to_string(i) + "," + std::to_string(i % 1000 + 1) + " ";
  const std::string text = std::string(kHeader) + "##NPOINTS=3000\n##XYDATA=(XY..XY)\n" + data + "\n";
  LogCapture log;
  const std::vector<Block> b = read_all(text);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(b[0].result, 2000);
  // Intensities i % 1000 + 1: those below 334 are dropped; the kept peaks
  // are sorted by m/z.
  for (size_t i = 1; i < b[0].peaks.size(); ++i) EXPECT_LT(b[0].peaks[i - 1].first, b[0].peaks[i].first);
  for (const auto& [mz, a] : b[0].peaks) EXPECT_GE(mz % 1000 + 1, 334) << mz;
  EXPECT_EQ(b[0].peaks.back(), std::make_pair(2999, 999));
  EXPECT_NE(log.text().find("has 3000 peaks; the 2000 most intense are kept"), std::string::npos) << log.text();
}

// Points become peaks as they are read: nominal m/z of any size keep their
// most intense point, an exact-m/z run keeps its 10,000 most intense points
// (of equal ones the first read) in the order read, and an XFACTOR after the
// table does not change the points before it (logged).
TEST(JcampDxReader, PointsBecomePeaksAsTheyAreRead) {
  // Far m/z: 70000-70009 twice each, the second time more intense.
  std::string data = "100,50\n";
  for (int round = 1; round <= 2; ++round)
    for (int m = 70000; m < 70010; ++m) data += std::to_string(m) + "," + std::to_string(round * 10 + m % 10) + "\n";
  LogCapture log;
  std::vector<Block> b = read_all(std::string(kHeader) + "##NPOINTS=21\n##XYDATA=(XY..XY)\n" + data);
  ASSERT_EQ(b.size(), 1u);
  Peaks expected{{100, 999}};
  for (int m = 70000; m < 70010; ++m)
    expected.emplace_back(m, static_cast<int>(std::floor((20 + m % 10) * 999.0 / 50 + 0.49)));
  EXPECT_EQ(b[0].peaks, expected);

  // 30,000 exact points of intensities 1..999 repeating: the 30 points of
  // each intensity from 999 down to 667 and the first 10 of intensity 666,
  // in the order read.
  data.clear();
  for (int i = 0; i < 30000; ++i) data += std::to_string(100 + i) + "," + std::to_string(i % 999 + 1) + "\n";
  b = read_all(std::string(kHeader) + "##NPOINTS=30000\n##XYDATA=(XY..XY)\n" + data, kW0ExactMzText);
  ASSERT_EQ(b.size(), 1u);
  std::string accurate;
  for (int i = 0, taken_666 = 0; i < 30000; ++i) {
    const int y = i % 999 + 1;
    if (y < 666 || (y == 666 && taken_666++ >= 10)) continue;
    accurate += std::to_string(100 + i) + "\t" + std::to_string(y) + "\n";
  }
  EXPECT_TRUE(b[0].accurate == accurate);
  EXPECT_NE(log.text().find("has 30000 exact peaks; the 10000 most intense are kept"), std::string::npos)
      << log.text();

  // An XFACTOR after the table.
  b = read_all(std::string(kHeader) + "##XFACTOR=2\n##NPOINTS=1\n##XYDATA=(XY..XY)\n50,10\n##XFACTOR=3\n");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].peaks, (Peaks{{100, 999}}));
  EXPECT_NE(log.text().find("##XFACTOR=3 after the peaks of \"Toluene\" does not apply to them"), std::string::npos);
}

// Reading stops at once when the run is cancelled inside a block: the
// block it cut is not finished and gives nothing.
// A block that expects a precursor but gives none gets the 0.75 placeholder,
// marked as an expected precursor as the other readers mark it.
TEST(JcampDxReader, PrecursorPlaceholder) {
  struct Case {
    const char* what;
    uint32_t w0;
    int32_t prec100;
    uint8_t flags;
  } cases[] = {
      {"nothing expects one", 0, 0, 0},
      {"the run expects one", kW0KeepAccuratePeakMz, 75, kSpecFlagPrecursorExpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Block> b = read_all(std::string(kHeader) + "##NPOINTS=1\n##PEAK TABLE=(XY..XY)\n91,100\n##END=\n",
                                          kW0IncludeSynonyms | c.w0);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].prec100, c.prec100);
    if (c.prec100 == 75) {
      EXPECT_EQ(b[0].prec_key, 0u);
    }
    EXPECT_EQ(b[0].spectrum_flags & (kSpecFlagPrecursorExpected | kSpecFlagInSource), c.flags);
  }
}

TEST(JcampDxReader, CancelInsideABlock) {
  TempDir dir;
  std::string text = std::string(kHeader) + "##NPOINTS=200000\n##XYDATA=(XY..XY)\n";
  for (int i = 0; i < 200000; ++i) text += std::to_string(50 + i % 400) + "," + std::to_string(i % 997 + 1) + "\n";
  write_file(dir.file("big.jdx"), text);
  TextFile* f = text_file_open(dir.file("big.jdx").c_str(), "r");
  ASSERT_NE(f, nullptr);
  int fills = 0;
  f->watch = [](TextFile*, void* arg) { return ++*static_cast<int*>(arg) >= 3; };
  f->watch_arg = &fills;
  InputRecord in;
  init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
  const JobOptionWords words{{kW0IncludeSynonyms | kW0ExactMzText, 0}};
  EXPECT_EQ(read_jacamp_dx_block(f, in.get(), JcampReadOptions(), &words), kEndOfInput);
  EXPECT_TRUE(f->stopped);
  EXPECT_EQ(in->nPeaks, 0u);
  EXPECT_EQ(in->pAccPeaks, nullptr);
  EXPECT_EQ(read_jacamp_dx_block(nullptr, in.get(), JcampReadOptions(), &words), 0);
  text_file_close(f);
}

// The memory that reading a table takes does not grow with its points:
// while a million points are read, the heap grows by less than 4 MB (their
// values alone are 16 MB).
TEST(JcampDxReader, TableMemoryDoesNotGrowWithItsPoints) {
  TempDir dir;
  std::string text = std::string(kHeader) + "##NPOINTS=1000000\n##XYDATA=(XY..XY)\n";
  char pair[64];
  for (int i = 0; i < 1000000; ++i) {
    std::snprintf(pair, sizeof pair, "%.5f,%d%c", 40 + i * 0.0004, i % 9973 + 1, i % 5 == 4 ? '\n' : ' ');
    text += pair;
  }
  write_file(dir.file("big.jdx"), text);
  text.clear();
  text.shrink_to_fit();
  struct Watch {
    size_t start = 0, most = 0;
  } watch;
  watch.start = mallinfo2().uordblks;
  TextFile* f = text_file_open(dir.file("big.jdx").c_str(), "r");
  ASSERT_NE(f, nullptr);
  f->watch = [](TextFile*, void* arg) {
    Watch* w = static_cast<Watch*>(arg);
    w->most = std::max(w->most, mallinfo2().uordblks);
    return false;
  };
  f->watch_arg = &watch;
  InputRecord in;
  init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
  const JobOptionWords words{{kW0IncludeSynonyms | kW0ExactMzText, 0}};
  LogCapture log;
  EXPECT_GT(read_jacamp_dx_block(f, in.get(), JcampReadOptions(), &words), 0);
  EXPECT_LT(watch.most > watch.start ? watch.most - watch.start : 0, size_t{4} << 20);
  EXPECT_EQ(read_jacamp_dx_block(nullptr, in.get(), JcampReadOptions(), &words), 0);
  text_file_close(f);
}

TEST(JcampDxReader, LinkBlocks) {
  // A LINK block before any peaks is skipped, with the IR block in it; the
  // mass spectrum after it is read.
  std::vector<Block> b = read_all(read_file(kJcampData + "link_block.jdx"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].names, "Toluene");
  // XFACTOR 0.1 with the values 910, 920, 650.
  EXPECT_EQ(b[0].peaks, (Peaks{{65, 80}, {91, 999}, {92, 599}}));
  // A LINK block after peaks is an error.
  LogCapture log;
  b = read_all(std::string(kHeader) + "##NPOINTS=1\n##XYDATA=(XY..XY)\n91,100\n##DATA TYPE=LINK\n");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].result, kJcampError);
  EXPECT_NE(log.text().find("Fatal Error: Peaks in the LINK block"), std::string::npos);
}

// Scans of an NTUPLES block come one per call, named by their scan and
// retention time; the "##END=" after "##END NTUPLES=" ends the input cleanly.
TEST(JcampDxReader, NtuplesScansAndPages) {
  std::vector<Block> b = read_all(read_file(kJcampData + "ntuples_scans.jdx"));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].names, "SCAN 1 RT=61.5 GC-MS run");
  EXPECT_EQ(b[0].peaks, (Peaks{{50, 333}, {51, 666}, {52, 999}}));
  EXPECT_EQ(b[1].names, "SCAN 2 RT=62.0 GC-MS run");
  EXPECT_EQ(b[1].peaks, (Peaks{{40, 10}, {41, 20}, {43, 999}, {44, 75}}));
  EXPECT_EQ(b[0].contributor, "made for the reader tests");
  EXPECT_EQ(b[1].contributor, "made for the reader tests");
  // Pages of a version 4.10 block: the names text of CAS NAME keeps its
  // synonyms, the header stays for the second page.
  b = read_all(read_file(kJcampData + "pages_v410.jdx"));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].names, "first Benzene $$ Cyclohexatriene $$ [6]Annulene");
  EXPECT_EQ(b[1].names, "second Benzene $$ Cyclohexatriene $$ [6]Annulene");
  EXPECT_EQ(b[1].cas, 71432u);
  EXPECT_EQ(b[0].comment,
            "A comment long enough to be wrapped over more than one line by the writer,  with a second line");
  EXPECT_EQ(b[0].contributor, "ORIGIN:<<lib1.msp>> Library Entry 1");
}

TEST(JcampDxReader, ContinuationLines) {
  // 5.00: "=" at a line end joins the next line directly; NAMES lines are
  // one name each; a line starting with a blank continues the NAMES text.
  const std::string text =
      "##TITLE=Library Entry 1\n##JCAMPDX=Revision 5.00\n##DATA TYPE=MASS SPECTRUM\n"
      "##SAMPLE DESCRIPTION=first part\n second part\n##CAS NAME=Ethanol\n##NAMES=Ethyl=\n alcohol\n Alcohol\n"
      " $:04123.45\n##NPOINTS= 1\n##XYDATA=(XY..XY)\n    46       9999\n";
  const std::vector<Block> b = read_all(text);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].names, "Ethanol $$ Ethyl alcohol $$ Alcohol $$ $:04123.45");
  EXPECT_EQ(b[0].comment, "first part  second part");
  // Without synonyms the untagged NAMES lines are dropped, tagged ones kept.
  const std::vector<Block> n = read_all(text, 0);
  EXPECT_EQ(n[0].names, "Ethanol $$ $:04123.45");
}

// The m/z factor is the factor itself: 2.0 doubles the m/z.
TEST(JcampDxReader, MzFactorAndAddend) {
  JcampReadOptions opt;
  opt.dMzMultiplier = 2.0;
  opt.dMzAddend = 1.0;
  const std::vector<Block> b =
      read_all(std::string(kHeader) + "##NPOINTS=2\n##XYDATA=(XY..XY)\n10,100\n20.4,50\n", kW0IncludeSynonyms, opt);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].peaks, (Peaks{{21, 999}, {42, 499}}));
}

TEST(JcampDxReader, LineEndsAndByteOrderMark) {
  const std::string lf = std::string(kHeader) + "##NPOINTS=2\n##XYDATA=(XY..XY)\n91,100\n92,50\n";
  std::string crlf, cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& text : {lf, crlf, cr, "\xEF\xBB\xBF" + lf}) {
    const std::vector<Block> b = read_all(text);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].names, "Toluene");
    EXPECT_EQ(b[0].peaks, (Peaks{{91, 999}, {92, 499}}));
  }
}

TEST(JcampDxReader, IonFormulas) {
  struct Case {
    const char* in;
    const char* out;
    int charge;
  };
  const Case cases[] = {
      {"C6H5O-", "C6H5O", -1}, {"C7H7+", "C7H7", 1},     {"Fe+3", "Fe", 3},      {"C6H6", "C6H6", 0},
      {"CA.CL2", "CaCl2", 0},  {"ca.cl2", "CaCl2", 0},   {"C^13H4", "C13H4", 0}, {"C2H6/", "C2H6", 0},
      {"C6H6++", "C6H6++", 0},  // two signs: no charge taken
      {"C7 H8", "C7H8", 0},     {"C 7 H 8", "C7H8", 0}, {"C CL4", "CCl4", 0},  {"C6 H5 Cl", "C6H5Cl", 0},
  };
  for (const Case& c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(extract_ion_formula_charge(text), c.charge) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char formula[128] = "C7H7+";
  int charge = 0;
  EXPECT_EQ(normalize_ion_formula(formula, &charge, nullptr), 91);
  EXPECT_EQ(charge, 1);
}

// ---- the peer's reading of the same files -----------------------------------

struct PeerBlock {
  std::string title, data_type, x_units;
  std::vector<std::pair<double, double>> points;
};

std::map<std::string, PeerBlock> peer_blocks() {
  std::map<std::string, PeerBlock> blocks;
  std::ifstream in(kJcampData + "peer_peaks.tsv");
  std::string line, file;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    if (f.size() >= 6 && f[0] == "#") {
      file = f[1];
      blocks[file] = PeerBlock{f[2], f[3], f[4], {}};
    } else if (f.size() == 2) {
      blocks[file].points.emplace_back(std::stod(f[0]), std::stod(f[1]));
    }
  }
  return blocks;
}

// What the peer's points give as this program's nominal peaks and as its
// accurate-peak text.
Peaks nominal_from(const PeerBlock& p) {
  double largest = 0;
  for (const auto& [x, y] : p.points) largest = y > largest ? y : largest;
  std::map<int, double> best;
  for (const auto& [x, y] : p.points) {
    const int mz = static_cast<int>(std::floor(x + 0.5));
    if (y > 0 && (!best.count(mz) || best[mz] < y)) best[mz] = y;
  }
  Peaks peaks;
  for (const auto& [mz, y] : best) {
    const int a = static_cast<int>(std::floor(y * 999 / largest + 0.49));
    if (a > 0) peaks.emplace_back(mz, a);
  }
  return peaks;
}

TEST(JcampDxReader, SharedFilesAsThePeerReadsThem) {
  const std::map<std::string, PeerBlock> peer = peer_blocks();
  ASSERT_EQ(peer.size(), 3u);
  for (const char* file : {"ISAS_MS1.DX", "mass_ACD.jdx"}) {
    const PeerBlock& p = peer.at(file);
    ASSERT_EQ(p.x_units, "M/Z") << file;
    const std::vector<Block> b =
        read_all(kJcampData + file, kW0IncludeSynonyms | kW0ExactMzText, JcampReadOptions(), true);
    ASSERT_EQ(b.size(), 1u) << file;
    EXPECT_EQ(b[0].peaks, nominal_from(p)) << file;
    // Exact m/z: the peer's values, rounded to 4 and 2 decimals.
    double largest = 0;
    for (const auto& [x, y] : p.points) largest = y > largest ? y : largest;
    std::string accurate;
    char mz[64], ab[64];
    for (const auto& [x, y] : p.points) {
      std::snprintf(mz, sizeof mz, "%g", std::round(x * 10000) / 10000);
      std::snprintf(ab, sizeof ab, "%.2f", y * 999 / largest);
      std::string a = ab;
      while (a.back() == '0') a.pop_back();
      if (a.back() == '.') a.pop_back();
      if (a != "0") accurate += std::string(mz) + "\t" + a + "\n";
    }
    EXPECT_EQ(b[0].accurate, accurate) << file;
  }
  EXPECT_EQ(read_all(kJcampData + "ISAS_MS1.DX", 0, JcampReadOptions(), true)[0].names, "2-Chlorphenol");
  EXPECT_EQ(read_all(kJcampData + "mass_ACD.jdx", 0, JcampReadOptions(), true)[0].names, "MASS SPECTRUM #1");
  // ISAS_MS2.DX holds a continuous spectrum over time (the peer reads 346
  // points with x in seconds): no m/z peaks come from it. Its block is
  // skipped with a log line and the input ends without an error.
  const PeerBlock& continuous = peer.at("ISAS_MS2.DX");
  EXPECT_EQ(continuous.x_units, "SECONDS");
  EXPECT_EQ(continuous.points.size(), 346u);
  LogCapture log;
  EXPECT_TRUE(read_all(kJcampData + "ISAS_MS2.DX", 0, JcampReadOptions(), true).empty());
  EXPECT_NE(log.text().find("JCAMP-DX block \"PFK\" skipped: DATA TYPE=CONTINUOUS MASS SPECTRUM"), std::string::npos);
}

// The accurate-peak text prints m/z with 4 decimals (the run's limit when
// it gives one) and intensities x 999 / largest with 2, as "%.*f" does,
// trailing zeros dropped: checked on 1,500 random values of up to 8 decimals
// and on halfway intensities.
TEST(JcampDxReader, AccurateTextDigitsAsPrintf) {
  std::string data;
  std::vector<std::pair<double, double>> pairs;
  uint64_t state = 12345;
  auto next = [&]() { return state = state * 6364136223846793005ull + 1442695040888963407ull, state >> 11; };
  for (int i = 0; i < 1500; ++i) {
    const int decimals = static_cast<int>(next() % 9);
    char x[64], y[64];
    std::snprintf(x, sizeof x, "%.*f", decimals, 1.0 + static_cast<double>(next() % 200000000) / 100000.0);
    std::snprintf(y, sizeof y, "%.3f", static_cast<double>(next() % 1000000) / 1000.0 + 0.001);
    data += std::string(x) + "," + y + "\n";
    pairs.emplace_back(std::stod(x), std::stod(y));
  }
  // Intensities 0.125, 0.375 ... of 999 (ties of the second decimal).
  data += "5000.5,0.125\n5001.5,0.375\n5002.5,999\n";
  pairs.emplace_back(5000.5, 0.125);
  pairs.emplace_back(5001.5, 0.375);
  pairs.emplace_back(5002.5, 999);
  const std::string text = std::string(kHeader) + "##NPOINTS=2000\n##XYDATA=(XY..XY)\n" + data;
  LogCapture log;
  const std::vector<Block> b = read_all(text, kW0ExactMzText);
  ASSERT_EQ(b.size(), 1u);
  double largest = 0;
  for (const auto& p : pairs) largest = p.second > largest ? p.second : largest;
  auto trimmed = [](const char* format, int decimals, double v) {
    char t[64];
    std::snprintf(t, sizeof t, format, decimals, v);
    std::string s = t;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  std::string expected;
  auto expected_with = [&](int decimals) {
    std::string expected;
    for (const auto& [x, y] : pairs) {
      const std::string a = trimmed("%.*f", 2, y * 999 / largest);
      if (a != "0") expected += trimmed("%.*f", decimals, x) + "\t" + a + "\n";
    }
    return expected;
  };
  EXPECT_EQ(b[0].accurate, expected_with(4));
  JcampReadOptions seven;
  seven.nMzDecimals = 7;
  EXPECT_EQ(read_all(text, kW0ExactMzText, seven)[0].accurate, expected_with(7));
  // The cases seen on real files: 123.456789 gives 123.4568, 124.00004 gives
  // 124; 99 of 1944 is 50.875 on the 999 scale, printed 50.88 (computing
  // 999 / 1944 first gives 50.87).
  const std::vector<Block> c =
      read_all(std::string(kHeader) + "##NPOINTS=3\n##XYDATA=(XY..XY)\n123.456789,99\n124.00004,1944\n125.5,10\n",
               kW0ExactMzText);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].accurate, "123.4568\t50.88\n124\t999\n125.5\t5.14\n");
}

// A record written by the writer reads back to the same values.
TEST(JcampDxReader, ReadsWhatTheWriterWrites) {
  TempDir dir;
  const std::string path = dir.file("w.jdx");
  TextFile* f = text_file_open(path.c_str(), "w");
  OutputSpectrumHolder out;
  std::snprintf(out->szNames, sizeof out->szNames, "%s", "Acetone $$ 2-Propanone $$ Dimethyl ketone");
  std::snprintf(out->szFormula, sizeof out->szFormula, "%s", "C3H6O");
  std::snprintf(out->szComment, sizeof out->szComment, "%s", "NIST-like comment text");
  out->nCas = 67641;
  out->nMw = 58;
  out->ri.dBP = 56.05;
  int32_t mz[] = {15, 43, 58};
  int32_t ab[] = {10, 999, 270};
  for (uint32_t w0 : {uint32_t{kW0IncludeSynonyms}, uint32_t{kW0IncludeSynonyms | kW0ExactMzText | kW0Msms2008Compat}}) {
    const JobOptionWords words{{w0, 0}};
    ASSERT_EQ(write_jacamp_dx_spec(f, 1, 3, mz, ab, out.get(), "in.msp", nullptr, &words), 1);
  }
  text_file_close(f);
  const std::vector<Block> b = read_all(path, kW0IncludeSynonyms, JcampReadOptions(), true);
  ASSERT_EQ(b.size(), 2u);
  for (const Block& x : b) {
    EXPECT_EQ(x.names, "Acetone $$ 2-Propanone $$ Dimethyl ketone");
    EXPECT_EQ(x.formula, "C3H6O");
    EXPECT_EQ(x.cas, 67641u);
    EXPECT_EQ(x.mw, 58u);
    EXPECT_DOUBLE_EQ(x.bp, 56.05);
    EXPECT_EQ(x.comment, "NIST-like comment text");
    EXPECT_EQ(x.peaks, (Peaks{{15, 10}, {43, 999}, {58, 270}}));
  }
}

}  // namespace
