/*
 * Checks how a record's precursor type tag is found in its names, compared with the m/z worked out
 * from its formula, and reported in the log. Two tests call the tag lookup and the outcome
 * classifier directly. The others fill a Record, pass it to interpret_precursor_type with a pair
 * of option words and search the text that LogCapture collected. Whether the QC table header was
 * already written is remembered between calls, so the tests that read the log call reset_qc_table
 * before their first record.
 */
#include "formats/precursor_interpretation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/spectrum_records.h"
#include "tests/test_support.h"

using testing_support::LogCapture;
using testing_support::count_of;
using testing_support::split_lines;

namespace {

struct Record {
  // An MS/MS record: formula, names with tagged synonyms, precursor m/z.
  void set(const char* formula, const std::string& names, double mz) {
    std::strcpy(r->szFormula, formula);
    std::strcpy(r->szNames, names.c_str());
    r->uPrecMzKey = mass_to_key(mz);
    // Hundredths of the m/z, rounded by adding 0.5 before the cast: 181.0707 gives 18107.57 and so
    // 18107. The key above keeps the finer value.
    r->nPrecMz100 = static_cast<int32_t>(mz * 100 + 0.5);
  }
  testing_support::OutputRecord out;
  // Must stay below out, because members are initialised in the order in which they are declared.
  OutputSpectrum* r = out.get();
};

JobOptionWords qc_words() { return JobOptionWords{{0, kW1Tab4QC}}; }

TEST(PrecursorInterpretation, CommentTags) {
  const char names[] = "Glucose $$ $:03[M+H]+ $$ $:04181.0707 $$ x$:05 10";
  int length = 0;
  const char* v = find_comment_tag("$:03", &length, names);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, length), "[M+H]+");
  EXPECT_EQ(get_comment_tag("$:04", names), "181.0707");
  EXPECT_EQ(get_comment_tag("$:05", names), "");  // not right after " $$ "
  EXPECT_EQ(find_comment_tag("$:11", &length, names), nullptr);
  // length still held 6 from the first lookup, so 0 here shows that a failed lookup resets it.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(get_comment_tag("$:03", "$:03[M+H]+"), "");  // the first segment is the name
}

TEST(PrecursorInterpretation, OutcomeClasses) {
  // Values on both sides of the class limits: 0.0001 is already a small difference, 0.15 still is
  // one, 0.6 is still medium, and anything above that is big.
  const struct {
    double d;
    const char* cls;
  } by_difference[] = {
      {0.00005, "exact_eql_interp"}, {0.0001, "exact_diff_small"}, {0.15, "exact_diff_small"},
      {0.1500001, "exact_diff_med"}, {0.6, "exact_diff_med"},      {0.6000001, "exact_diff_big"},
  };
  for (const auto& c : by_difference) {
    PrecursorOutcome o;
    o.has_stated = true;
    o.stated = 181.1;
    o.d = c.d;
    o.type = "[M+H]+";
    EXPECT_STREQ(precursor_outcome_class(o), c.cls) << c.d;
  }
  // One outcome is changed step by step from here on, so a flag that is not cleared again carries
  // over into the next check.
  PrecursorOutcome o;
  EXPECT_STREQ(precursor_outcome_class(o), "no_precursor_mz");
  o.has_stated = true;
  o.stated_integer = o.nominal_whole = true;
  o.stated = 181;
  o.nominal_mz = 181;
  EXPECT_STREQ(precursor_outcome_class(o), "nominal_eql");
  o.nominal_mz = 180;
  EXPECT_STREQ(precursor_outcome_class(o), "nominal_diff");
  o.stated_integer = false;
  o.unknown_loss = true;
  EXPECT_STREQ(precursor_outcome_class(o), "unknown_loss");
  o.unknown_loss = false;
  o.type = "[M+H]-";
  EXPECT_STREQ(precursor_outcome_class(o), "suspicious_precur_type");
  // The type is still "[M+H]-", which gave suspicious_precur_type a moment ago, so this also shows
  // that the charge flag takes precedence over the suspicious type.
  o.charge_not_in_type = true;
  EXPECT_STREQ(precursor_outcome_class(o), "struct_charge_not_in_precur_type");
  o.charge_not_in_type = false;
  o.type = "[M+H]+";
  o.parts = 2;
  EXPECT_STREQ(precursor_outcome_class(o), "disconnected");
}

TEST(PrecursorInterpretation, AgreeingPrecursorWritesOnlyTheQcTable) {
  reset_qc_table();
  LogCapture log(4);
  Record rec;
  rec.set("C6H12O6", "Glucose $$ $:03[M+H]+ $$ $:04181.0707 $$ $:11P", 181.0707);
  const JobOptionWords w = qc_words();
  interpret_precursor_type(rec.r, 0, &w);
  // The second call must add a row but no second header.
  interpret_precursor_type(rec.r, 0, &w);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "TAB4QC:CAS r.n.\tVORN.r.n\tInp.Lib.ID\tName\t"), 1) << text;  // one header per run
  EXPECT_EQ(count_of(text, "TAB4QC:0\t0\t0\tGlucose\t"), 2) << text;
  EXPECT_EQ(text.find("Input precursor"), std::string::npos) << text;
  const std::vector<std::string> lines = split_lines(text);
  const std::string row = lines.back();
  EXPECT_NE(row.find("\t181.0707\t181\t181.0707\t"), std::string::npos) << row;  // stated, nominal, calculated
  EXPECT_NE(row.find("\tC6H13O6\t+0\t4"), std::string::npos) << row;           // ion formula, charge, decimals

  // Without the table setting an agreeing precursor logs nothing.
  LogCapture quiet(4);
  const JobOptionWords none{{0, 0}};
  interpret_precursor_type(rec.r, 0, &none);
  EXPECT_EQ(quiet.text(), "");
}

TEST(PrecursorInterpretation, RepairsDifferencesAndErrorsAreLogged) {
  reset_qc_table();
  LogCapture log(4);
  const JobOptionWords none{{0, 0}};
  Record rec;
  // Four records, four results: "M+H+" is repaired to "[M+H]+"; 203.2 is 0.1474 from the
  // calculated 203.0526 and so a small difference; "M+H" has no charge sign and ends in error 14;
  // 203.7 is 0.6474 away, past 0.6, and so a big one.
  rec.set("C6H12O6", "Glucose $$ $:03M+H+ $$ $:04181.0707", 181.0707);
  interpret_precursor_type(rec.r, 0, &none);
  rec.set("C6H12O6", "Glucose $$ $:03[M+Na]+ $$ $:04203.2", 203.2);
  interpret_precursor_type(rec.r, 0, &none);
  rec.set("C6H12O6", "Glucose $$ $:03M+H $$ $:04181.0707", 181.0707);
  interpret_precursor_type(rec.r, 0, &none);
  rec.set("C6H12O6", "Glucose $$ $:03[M+Na]+ $$ $:04203.7", 203.7);
  interpret_precursor_type(rec.r, 0, &none);
  const std::string text = log.text();
  EXPECT_NE(text.find("Input precursor (exact_diff_big)"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Precursor type interpretation all: formula (0 parts), ion type, interpreted as, compound "
                      "type: \"C6H12O6\"|M+H+|[M+H]+|Unknown compound type"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Input precursor (exact_diff_small) (0 parts) m/z = 203.2 differs from calculated = 203.0526 "
                      "(nom.=203) by 0.1474: C6H12O6|[M+Na]+|same|Unknown compound type"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Program error 14 in calculating precursor m/z = 181.0707 from formula (0 parts), ion type, "
                      "compound type: \"C6H12O6\"|M+H|Unknown compound type"),
            std::string::npos)
      << text;
  // A mark writes the QC row even without the table setting.
  EXPECT_EQ(count_of(text, "TAB4QC:CAS r.n."), 1) << text;
  EXPECT_NE(text.find("\t*err*\t"), std::string::npos) << text;
}

TEST(PrecursorInterpretation, QcValuesKeepTheTableShape) {
  reset_qc_table();
  LogCapture log(4);
  Record rec;
  rec.set("C6H12O6", "Glu\tcose $$ $:03[M+H]+ $$ $:04181.0707", 181.0707);
  // Line breaks and tabs inside a value would break the row, so each such character becomes one
  // blank; "\r\n" therefore leaves two.
  std::strcpy(rec.r->szComment, "line one\r\nline\ttwo");
  const JobOptionWords w = qc_words();
  interpret_precursor_type(rec.r, 0, &w);
  const std::vector<std::string> lines = split_lines(log.text());
  const std::string row = lines.back();
  ASSERT_EQ(row.find("TAB4QC:0\t"), row.find("TAB4QC:"));
  // A tab left inside the name or the comment would raise this count above kQcColumns.
  int tabs = 0;
  for (char c : row) tabs += c == '\t';
  EXPECT_EQ(tabs, kQcColumns);  // 37 columns and the decimals count
  EXPECT_NE(row.find("Glu cose"), std::string::npos) << row;
  EXPECT_NE(row.find("line one  line two"), std::string::npos) << row;
}

TEST(PrecursorInterpretation, ChargeAndIonModeMarks) {
  reset_qc_table();
  LogCapture log(4);
  const JobOptionWords none{{0, 0}};
  Record rec;
  rec.set("C6H12O6", "Glucose $$ $:03[M-H]- $$ $:04179.0561 $$ $:11Positive", 179.0561);
  interpret_precursor_type(rec.r, 0, &none);
  rec.set("C6H12O6", "Glucose $$ $:03[M]+ $$ $:04180.0628 $$ $:10CI", 180.0628);
  interpret_precursor_type(rec.r, 0, &none);
  // "$:0491.039" is the tag "$:04" followed by the value 91.039, the m/z of the doubly charged
  // ion.
  rec.set("C6H12O6", "Glucose $$ $:03[M+2H]2+ $$ $:0491.039 $$ $:10EI", 91.039);
  interpret_precursor_type(rec.r, 0, &none);
  const std::vector<std::string> lines = split_lines(log.text());
  std::vector<std::string> rows;
  // Keeps the data rows, which start with the CAS number 0, and drops the header and the message
  // lines.
  for (const std::string& l : lines)
    if (l.find("TAB4QC:0") != std::string::npos) rows.push_back(l);
  ASSERT_EQ(rows.size(), 2u) << log.text();  // the CI [M]+ row has no mark
  EXPECT_NE(rows[0].find("\tPositive\tyes\t"), std::string::npos) << rows[0];       // ion mode against charge
  EXPECT_NE(rows[1].find("\tsame\t\t\t*no*\t"), std::string::npos) << rows[1];      // EI with charge 2
  EXPECT_NE(log.text().find("(struct_charge_not_in_precur_type)"), std::string::npos) << log.text();
}

}  // namespace
