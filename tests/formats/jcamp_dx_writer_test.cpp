#include "formats/jcamp_dx_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text_file.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/line_cleaning.h"
#include "tests/test_support.h"

namespace {

using testing_support::count_of;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::split_lines;
using testing_support::TempDir;

constexpr uint32_t kV410Words = kW0IncludeSynonyms;  // one of the three 5.00 bits only
constexpr uint32_t kV500Words = kW0IncludeSynonyms | kW0ExactMzText | kW0Msms2008Compat;

struct Written {
  int result = 0;
  std::string text;
};

struct Spectrum {
  OutputSpectrumHolder holder;
  std::vector<int32_t> mz{41, 43, 58};
  std::vector<int32_t> abund{120, 999, 300};
  OutputSpectrum* operator->() { return holder.get(); }

  Written write(uint32_t w0, uint32_t w1 = 0, const char* input_name = "lib1.msp",
                const AccuratePeakText* annotated = nullptr) {
    TempDir dir;
    const std::string path = dir.file("out.jdx");
    TextFile* f = text_file_open(path.c_str(), "w");
    const JobOptionWords words{{w0, w1}};
    Written w;
    w.result = write_jacamp_dx_spec(f, 7, static_cast<int>(mz.size()), mz.data(), abund.data(), holder.get(),
                                    input_name, annotated, &words);
    text_file_close(f);
    w.text = read_file(path);
    return w;
  }
};

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : split_lines(text))
    if (l == line) return true;
  return false;
}

TEST(JcampDxWriter, SimpleRecordLines) {
  Spectrum s;
  std::snprintf(s->szNames, sizeof s->szNames, "%s", "Acetone");
  std::snprintf(s->szFormula, sizeof s->szFormula, "%s", "C3H6O");
  s->nCas = 64175;
  s->nMw = 58;
  const Written w = s.write(kV410Words);
  ASSERT_EQ(w.result, 1);
  const std::vector<std::string> lines = split_lines(w.text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "##TITLE=Library Entry 7");
  EXPECT_EQ(lines[1], "##JCAMPDX=Revision 4.10");
  EXPECT_EQ(lines[2], "##DATA TYPE=MASS SPECTRUM");
  for (const char* line : {"##NAMES=lib1.msp", "##CAS NAME=Acetone", "##MOLFORM=C3H6O", "##CAS REGISTRY NO=000064-17-5",
                           "##MP= -300", "##BP= -300", "##MW= 58", "##$RETENTION INDEX= 0",
                           "##$CONDENSED SPECTRUM=NO", "##NPOINTS= 3", "##XYDATA=(XY..XY)", "    41       1201",
                           "    43       9999", "    58       3003"})
    EXPECT_TRUE(has_line(w.text, line)) << line << "\n" << w.text;
  EXPECT_EQ(count_of(w.text, "##END="), 0);
  // The new RI labels bring the library labels and the closing END label.
  const Written v = s.write(kV410Words, kW1NewRiLabel);
  for (const char* line : {"##$RETENTION INDEX= 0", "##Library_RI= 0", "##Library_RT= 0", "##END="})
    EXPECT_TRUE(has_line(v.text, line)) << line;
}

TEST(JcampDxWriter, CasNumbers) {
  struct Case {
    uint32_t cas;
    const char* text;
  };
  const Case cases[] = {
      {50000, "000050-00-0"},
      {0, "000000-00-0"},
      {64175, "000064-17-5"},
      {7732185, "007732-18-5"},
      {2000000001u, "2000000-00-1"},  // more than nine digits keep them all
      {kFirstNegativeCas, "000000-00-0"},  // a compound-representative code is no CAS number
      {0xFFFFFFFFu, "000000-00-0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(format_cas_dashes(c.cas), c.text) << c.cas;
}

TEST(JcampDxWriter, ValuesThatAreNotSet) {
  Spectrum s;
  std::snprintf(s->szNames, sizeof s->szNames, "%s", "X");
  s->nMw = 0;
  s->nCas = kFirstNegativeCas + 5;  // the code -49999995
  Written w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##MW= 9999"));
  EXPECT_TRUE(has_line(w.text, "##CAS REGISTRY NO=000000-00-0"));
  s->ri.dMP = 5.5;
  s->ri.dBP = 80.126;
  s->ri.dRI = 650.5;
  w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##MP= 5.5"));
  EXPECT_TRUE(has_line(w.text, "##BP= 80.13"));
  EXPECT_TRUE(has_line(w.text, "##$RETENTION INDEX= 650.5"));
}

TEST(JcampDxWriter, SpectraWithoutPeaks) {
  Spectrum s;
  s.abund = {0, 0, 0};
  LogCapture log;
  Written w = s.write(kV410Words);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.text, "");
  EXPECT_NE(log.text().find("Spectrum has no peaks"), std::string::npos);
  // Allowed: one peak m/z 0, abundance 0.
  w = s.write(kV410Words | kW0AllowNoPeaks);
  EXPECT_EQ(w.result, 1);
  EXPECT_TRUE(has_line(w.text, "##NPOINTS= 1"));
  EXPECT_TRUE(has_line(w.text, "     0          0"));
}

TEST(JcampDxWriter, BadFormulaIsLeftOut) {
  Spectrum s;
  std::snprintf(s->szFormula, sizeof s->szFormula, "%s", "C6H6Xx");
  LogCapture log;
  const Written w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##MOLFORM="));
  EXPECT_NE(log.text().find("Cannot interpret chemical formula \"C6H6Xx\". Formula ignored."), std::string::npos);
}

TEST(JcampDxWriter, NamesByVersion) {
  Spectrum s;
  std::snprintf(s->szNames, sizeof s->szNames, "%s", "Benzene $$ Cyclohexatriene $$ $:04123.45 $$ [6]Annulene");
  // 4.10: untagged names joined under CAS NAME; tagged ones left out.
  Written w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=Benzene $$ Cyclohexatriene $$ [6]Annulene")) << w.text;
  // 5.00: one name per line, tagged ones kept, the NAMES line without the input name.
  w = s.write(kV500Words);
  EXPECT_TRUE(has_line(w.text, "##JCAMPDX=Revision 5.00"));
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=Benzene"));
  EXPECT_TRUE(has_line(w.text, "##NAMES=Cyclohexatriene"));
  EXPECT_TRUE(has_line(w.text, " $:04123.45"));
  EXPECT_TRUE(has_line(w.text, " [6]Annulene"));
  EXPECT_EQ(count_of(w.text, "lib1.msp"), 0);
  // Without synonyms only the first name.
  w = s.write(0);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=Benzene"));
  EXPECT_EQ(count_of(w.text, "Annulene"), 0);
  // A names text that starts with a tagged synonym.
  std::snprintf(s->szNames, sizeof s->szNames, "%s", "$:00MS2 $$ Glucose");
  w = s.write(kV500Words);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=<not available>"));
  EXPECT_TRUE(has_line(w.text, "##NAMES=$:00MS2"));
  s->szNames[0] = '\0';
  w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=<not available>"));
}

TEST(JcampDxWriter, RetentionIndexSynonymOfVersion410) {
  Spectrum s;
  std::snprintf(s->szNames, sizeof s->szNames, "%s", "Octane $$ $:29SemiStdNP=800 StdNP=801 $$ n-Octane");
  std::snprintf(s->szComment, sizeof s->szComment, "%s", "from a test");
  const Written w = s.write(kV410Words);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=Octane $$ n-Octane")) << w.text;
  EXPECT_TRUE(has_line(w.text, "##$RETENTION INDEX= 800")) << w.text;
  EXPECT_NE(w.text.find("##SAMPLE DESCRIPTION= SemiStdNP=800"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("from a test"), std::string::npos);
}

// Writes one labelled value; returns its lines.
std::vector<std::string> labelled_lines(const char* label, const std::string& value, int continuation) {
  TempDir dir;
  const std::string path = dir.file("w.jdx");
  TextFile* f = text_file_open(path.c_str(), "w");
  const int count = write_jcamp_labelled(f, label, value.c_str(), continuation);
  text_file_close(f);
  std::vector<std::string> lines = split_lines(read_file(path));
  EXPECT_EQ(static_cast<int>(lines.size()), count);
  return lines;
}

// Joined as the reader joins them: a line ending in "=" with the next one
// directly (continuation), other lines with one blank.
std::string joined_value(const std::vector<std::string>& lines, const char* label, bool continuation) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = i > 0 ? lines[i] : label ? lines[i].substr(std::string(label).size() + 3) : lines[i].substr(1);
    if (continuation && !joined.empty() && joined.back() == '=') joined.pop_back();
    else if (!joined.empty()) joined += ' ';
    joined += l;
  }
  return joined;
}

// Long values wrap into lines of at most 76 characters that read back to
// the same text; no line after the first is a label or a comment line.
TEST(JcampDxWriter, WrappedValuesReadBack) {
  std::string text;
  while (text.size() < 700) text += "The quick brown fox jumps over the lazy dog; Formula= C6H6 $$ x = y ";
  text += "end";
  for (const char* label : {"SAMPLE DESCRIPTION", "NAMES", static_cast<const char*>(nullptr)}) {
    for (int continuation : {0, 1}) {
      const std::vector<std::string> lines = labelled_lines(label, text, continuation);
      EXPECT_GT(lines.size(), 8u);
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 76u) << lines[i];
        if (i > 0) {
          EXPECT_NE(lines[i].substr(0, 2), "$$") << lines[i];
        }
        if (!continuation && i + 1 < lines.size()) {
          EXPECT_NE(lines[i].back(), '=') << lines[i];
        }
      }
      EXPECT_EQ(joined_value(lines, label, continuation != 0), text) << (label ? label : "(none)") << continuation;
    }
  }
  // A word longer than a line is cut inside with continuation and still
  // reads back whole. Label marks on later lines lose a '#'.
  const std::string word = "SMILES=" + std::string(150, 'C') + " ##TITLE=x";
  std::vector<std::string> lines = labelled_lines("NAMES", word, 1);
  EXPECT_EQ(joined_value(lines, "NAMES", true), "SMILES=" + std::string(150, 'C') + " #TITLE=x");
  // Without continuation the long word is cut inside too (no line is
  // longer than 76 characters); a reader reads a blank at each cut.
  lines = labelled_lines("SAMPLE DESCRIPTION", word, 0);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_LE(l.size(), 76u) << l;
  EXPECT_EQ(lines[0], "##SAMPLE DESCRIPTION=SMILES=" + std::string(48, 'C'));
  EXPECT_EQ(lines[1], std::string(76, 'C'));
  EXPECT_EQ(lines[2], std::string(26, 'C') + " #TITLE=x");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].substr(0, 2), "##");
  // The cut never leaves "=" at a line end, splits a UTF-8 character or
  // starts a line with "$$".
  const std::string eq = std::string(53, 'a') + "==" + std::string(40, 'b');
  lines = labelled_lines("SAMPLE DESCRIPTION", eq, 0);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i].back(), '=') << lines[i];
  EXPECT_EQ(joined_value(lines, "SAMPLE DESCRIPTION", false), std::string(53, 'a') + " ==" + std::string(40, 'b'));
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";  // é
  lines = labelled_lines("NAMES", accented, 1);
  EXPECT_EQ(joined_value(lines, "NAMES", true), accented);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_NE(static_cast<unsigned char>(lines[i][lines[i].size() - 2]), 0xC3u) << lines[i];
  const std::string dollars = std::string(54, 'x') + "$$" + std::string(40, 'y');
  for (int continuation : {0, 1}) {
    lines = labelled_lines("SAMPLE DESCRIPTION", dollars, continuation);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].substr(0, 2), "$$") << lines[i];
  }
}

// Every line of a block with long names, synonyms and comments holds at
// most 76 characters and the continuation mark; in 5.00 the comment and the
// first name carry the mark only when a word of theirs is longer than a line.
TEST(JcampDxWriter, LongValuesStayWithinTheLineWidth) {
  Spectrum s;
  const std::string long_word(90, 'N');
  const std::string long_name = "Benzene, 1,2,3-trimethyl-4-(2-methylpropyl)-5-(1,1-dimethylethyl)-6-nitro";
  const std::string synonym = "Synonym with a word longer than a line " + long_word + " and more";
  std::string comment;
  while (comment.size() < 1500) comment += "Comment words that wrap at blanks; ";
  std::snprintf(s->szNames, sizeof s->szNames, "%s $$ %s $$ %s", long_name.c_str(), synonym.c_str(),
                long_word.c_str());
  std::snprintf(s->szComment, sizeof s->szComment, "%s", comment.c_str());
  for (const uint32_t words : {kV410Words, kV500Words}) {
    const Written w = s.write(words);
    for (const std::string& l : split_lines(w.text)) {
      const bool marked = !l.empty() && l.back() == '=' && l.rfind("##", 0) != 0;
      EXPECT_LE(l.size(), marked ? 77u : 76u) << l;
    }
  }
  // 5.00: the comment and the first name wrap at blanks, without the mark.
  Written w = s.write(kV500Words);
  EXPECT_EQ(count_of(w.text, "##CAS NAME=Benzene,\n1,2,3-trimethyl-4-(2-methylpropyl)-5-(1,1-dimethylethyl)-6-nitro\n"),
            1)
      << w.text;
  EXPECT_EQ(count_of(w.text, "##SAMPLE DESCRIPTION=Comment words that wrap at blanks; Comment words that\nwrap"), 1)
      << w.text;
  // A first name that is one word longer than a line carries the mark.
  std::snprintf(s->szNames, sizeof s->szNames, "%s", long_word.c_str());
  w = s.write(kV500Words);
  EXPECT_TRUE(has_line(w.text, "##CAS NAME=" + std::string(64, 'N') + "=")) << w.text;
  EXPECT_TRUE(has_line(w.text, std::string(26, 'N')));
}

}  // namespace
