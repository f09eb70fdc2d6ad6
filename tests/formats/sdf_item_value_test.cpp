/*
 * Feeds SDFile data items through header classification and value reading, then checks the
 * spectrum, the record state and the log they leave behind. SdfItems holds one record and passes
 * the same line source to both steps, so the value reader takes its lines from where the header
 * was found. State builds up from item to item, which makes item order decide duplicates and
 * conflicts. The later tests call the names-text insertion, the line cleaners and the entity
 * loader directly.
 */
#include "formats/sdf_item_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/line_list.h"
#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "formats/field_tags.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/line_cleaning.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::write_file;

// One record read item by item from SDFile data-item lines.
class SdfItems {
 public:
  // The record state points at this object's own vectors, so an SdfItems must stay where it was
  // built.
  explicit SdfItems(SdfItemSwitches sw = {}) : sw_(sw) {
    reset_ri_bp_mp(&ri_);
    st_.pRiData = &ridata_;
    st_.pStatus = &status_;
  }
  // Reads every item of the text; returns the item bits of each.
  std::vector<int> read(const std::string& text) {
    LineList list;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      // A last line without a newline ends at the final character: for "ab", nl becomes 1 and the
      // piece is both characters.
      if (nl == std::string::npos) nl = text.size() - 1;
      list.add_tail(std::string_view(text).substr(at, nl - at + 1));
      at = nl + 1;
    }
    LineSource src = line_source_from_list(&list);
    std::vector<int> bits;
    char line[kSdfValueLine];
    SdfItemOptions opts;
    while (read_source_line(line, sizeof line, &src)) {
      // Cleared for each line, then handed to the value reader: the "07" of RIDATA_07 ends up in
      // front of its value, as "071234.5".
      char digits[3] = {};
      const int32_t item = classify_sdf_item_header(line, digits, opts);
      if (item == 0) continue;
      bits.push_back(read_sdf_tag_value(in_.get(), item, &src, 1.0, 0.0, &ri_, &st_, digits, sw_));
    }
    return bits;
  }
  InputSpectrum* in() { return in_.get(); }
  SdfRecordState& st() { return st_; }
  RiBpMpBlock& ri() { return ri_; }
  std::vector<std::string> ridata_, status_;

 private:
  SdfItemSwitches sw_;
  InputSpectrumHolder in_;
  RiBpMpBlock ri_{};
  SdfRecordState st_;
};

TEST(SdfItemValue, NamesSynonymsAndTags) {
  LogCapture log(5);
  SdfItemSwitches sw;
  sw.bSynonyms = true;
  SdfItems r(sw);
  const auto bits = r.read(
      "> <PRECURSOR M/Z>\n445.1201\n\n"
      "> <NAME>\nCaffeine\n\n"
      "> <SYNONYMS>\nGuaranine\n$:00MS2\n$:34odd\n\n"
      "> <PEPMASS>\n100.5\n\n"
      "> <RIDATA_07>\n1234.5\n\n"
      "> <RIDATA_01>\nNA\n\n");
  // "Caffeine" comes first although the precursor was stored before it. nNames counts all five
  // parts, nSynonyms the four after the name, and nNameItems the one NAME item.
  EXPECT_STREQ(r.in()->szNames, "Caffeine $$ $:04445.1201 $$ Guaranine $$ $:00MS2 $$ $:34odd");
  EXPECT_EQ(r.in()->nNames, 5);
  EXPECT_EQ(r.in()->nSynonyms, 4);
  EXPECT_EQ(r.in()->nNameItems, 1);
  ASSERT_EQ(bits.size(), 6u);
  EXPECT_EQ(bits[0], kItemBitName | kItemBitPrecursorMz);  // stored as "$:04", which sets the precursor
  EXPECT_EQ(bits[1], 0x3);
  EXPECT_EQ(bits[2], 0);  // a SYNONYMS item read to its empty line
  EXPECT_EQ(bits[3], 0);  // the second "$:04" is a duplicate
  // "NA" counts as no value, so only the item's two digits are stored.
  EXPECT_EQ(r.ridata_, (std::vector<std::string>{"071234.5", "01"}));
  EXPECT_NE(log.text().find("Ignored duplicated tagged synonym (Precursor m/z) \"$:04100.5\" (\"$:04445.1201\" has "
                            "already been saved)\n"),
            std::string::npos);
}

TEST(SdfItemValue, InstrumentTypeExpansion) {
  SdfItemSwitches sw;
  sw.bExtended = true;
  SdfItems r(sw);
  r.read("> <NAME>\nX\n\n> <Instrument_type>\nLC-ESI-QFT\n\n> <COMMENT>\nsome note\n\n> <Spectrum_type>\n2\n\n");
  // "LC-ESI-QFT" is split three ways: QFT becomes "$:06HCD", ESI becomes "$:10ESI", and LC goes to
  // the comment as "Separation=LC". The later COMMENT item is added behind that instead of
  // replacing it.
  EXPECT_STREQ(r.in()->szNames, "X $$ $:06HCD $$ $:10ESI $$ $:00MS2");
  EXPECT_STREQ(r.in()->v.n1.comment, "Separation=LC some note");
}

TEST(SdfItemValue, IonizationAlreadyPresentIsKept) {
  LogCapture log(5);
  SdfItemSwitches sw;
  sw.bExtended = true;
  SdfItems r(sw);
  r.read("> <NAME>\nX\n\n> <Ionization>\nAPCI\n\n> <Instrument_type>\nLC-ESI-QFT\n\n");
  // The earlier APCI wins over the ESI of the instrument type, but the rest of that value is still
  // used, so "$:06HCD" is added.
  EXPECT_STREQ(r.in()->szNames, "X $$ $:10APCI $$ $:06HCD");
  EXPECT_NE(log.text().find("Ionization from <INSTRUMENT TYPE>=\"LC-ESI-QFT\" ignored because it is different from "
                            "spectrum's \"APCI\""),
            std::string::npos);
}

TEST(SdfItemValue, NumbersAndRegistryNumbers) {
  LogCapture log(5);
  SdfItems r;
  auto bits = r.read(
      "> <CASNO>\n50-00-0\n\n"
      "> <CAS/VORN>\n-123\n\n"
      "> <ID>\n77 extra\n\n"
      "> <MW>\n180.0634\n\n"
      "> <NUM PEAKS>\n0\n\n"
      "> <BP>\n-300\n\n"
      "> <MP>\n12.5\n\n"
      "> <MAX M/Z DECIMAL PLACES>\n4\n\n"
      "> <MOLFILE NAME>\nabc.mol\n\n");
  // Hyphens are skipped, so 50-00-0 reads as 50000; likewise the minus of -123 is lost in specno.
  EXPECT_EQ(r.in()->casno, 50000u);
  EXPECT_EQ(r.in()->specno, 123u);
  EXPECT_EQ(r.in()->ident, 77u);
  EXPECT_EQ(r.in()->mw, 180u);
  // 180.0634 is kept as 180 and 634; the count of 4 decimals is what preserves the zero in .0634.
  EXPECT_EQ(r.in()->nMwDecimals, 4);
  EXPECT_EQ(r.in()->nMwDigits, 634);
  EXPECT_NE(r.in()->f32MolWeight, 0u);
  EXPECT_EQ(r.in()->nDeclaredPeaks, 0u);
  EXPECT_EQ(r.ri().dBP, -300.0);
  EXPECT_EQ(r.ri().dMP, 12.5);
  // The stored number is one more than the 4 given in the item.
  EXPECT_EQ(r.st().nMzDecimalPlaces, 5);
  EXPECT_TRUE(r.st().bStructFileNamed);
  EXPECT_STREQ(r.in()->szMsOrSdfKeyValue, "abc.mol");
  EXPECT_EQ(bits[0], 0x80);
  EXPECT_EQ(bits[1], 0x100);
  EXPECT_NE(log.text().find("Unacceptable number of peaks=\"0\" ignored\n"), std::string::npos);

  SdfItemSwitches sw;
  // With this switch a count of 0 is accepted and reported as state 3, where the first record
  // above logged and ignored it.
  sw.bZeroPeaks = true;
  SdfItems z(sw);
  z.read("> <NUM PEAKS>\n0\n\n");
  EXPECT_EQ(z.st().nState, 3);
  SdfItems big;
  big.read("> <NUM PEAKS>\n200001\n\n");
  EXPECT_EQ(big.in()->nDeclaredPeaks, 0u);
}

TEST(SdfItemValue, OverflowingAndNegativeCasNumbers) {
  LogCapture log(5);
  struct Case {
    const char* item;
    // The field is unsigned, so a negative number is held modulo 2^32: -12 becomes 4294967284.
    // COMPOUND_REP values are negated before storing, which is why 60000000 falls below the
    // -50,000,000 limit and gives 0.
    uint32_t cas;
  };
  const Case cases[] = {
      {"> <CASNO>\n99999999999\n\n", 0},         // does not fit 32 bits: absent
      {"> <CASNO>\n-50000000\n\n", 0u - 50000000u},
      {"> <CASNO>\n-50000001\n\n", 0},          // below -50,000,000: absent
      {"> <COMPOUND_REP>\n12\n\n", 0u - 12u},
      {"> <COMPOUND_REP>\n60000000\n\n", 0},
  };
  for (const Case& c : cases) {
    SdfItems r;
    r.read(c.item);
    EXPECT_EQ(r.in()->casno, c.cas) << c.item;
  }
  // One log covers the whole table, so these two checks need only one case of each kind to have
  // written its message.
  EXPECT_NE(log.text().find("too large"), std::string::npos);
  EXPECT_NE(log.text().find("out of range"), std::string::npos);
  EXPECT_EQ(parse_registry_number("4294967295"), 4294967295u);
  EXPECT_EQ(parse_registry_number("4294967296"), 0u);
  // Blanks, tabs and hyphens are passed over wherever they stand, and reading stops at the 'x'.
  EXPECT_EQ(parse_registry_number(" -\t50-00-0x"), 50000u);
}

// A FORMULA item is the formula as written: a charge is taken off, but a
// blank inside it is refused (JCAMP-DX alone writes "C7 H8").
TEST(SdfItemValue, FormulaItemRefusesInnerBlanks) {
  const struct {
    const char* value;
    const char* formula;
  } cases[] = {{"C6H6", "C6H6"}, {"C6H5O-", "C6H5O"}, {"CA.CL2", "CaCl2"}, {"C6 H6", ""}, {"C6H5 Cl", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log(5);
    SdfItems r;
    r.read(std::string("> <FORMULA>\n") + c.value + "\n\n");
    EXPECT_STREQ(r.in()->formula, c.formula);
    const bool refused = log.text().find("Wrong chemical formula=\"" + std::string(c.value) + "\"") != std::string::npos;
    // Checked in both directions: an accepted formula must not be logged as wrong either.
    EXPECT_EQ(refused, c.formula[0] == '\0') << log.text();
  }
}

TEST(SdfItemValue, ItemStates) {
  SdfItems r;
  r.read("> <ID>\n\n");
  EXPECT_EQ(r.st().nState, 6);  // no value line
  SdfItems s;
  s.read("> <OLDSTATUS>\nline\tone\nline two\n\n");
  EXPECT_EQ(s.status_, (std::vector<std::string>{"line\tone", "line two"}));
  EXPECT_EQ(store_string_list2(s.in(), s.status_), 2);
  // Each line is 8 characters and a terminator, making 18, and one more zero byte closes the list.
  EXPECT_EQ(s.in()->statusLines.nSize, 19);
  EXPECT_EQ(std::memcmp(s.in()->statusLines.pData, "line\tone\0line two\0\0", 19), 0);
  // Empty strings are left out, since an empty entry would look like the end of the list. "0712"
  // and "01" take 5 + 3 bytes, plus 1 to close: 9.
  EXPECT_EQ(store_string_list(s.in(), {"", "0712", "", "01"}), 2);
  EXPECT_EQ(s.in()->ridata.nCount, 2);
  EXPECT_EQ(s.in()->ridata.nSize, 9);
}

TEST(SdfItemValue, WrongTagCodeIsLogged) {
  LogCapture log(5);
  SdfItems r;
  InputSpectrum* in = r.in();
  LineList list;
  list.add_tail("value\n");
  list.add_tail("\n");
  LineSource src = line_source_from_list(&list);
  SdfItemSwitches sw;
  RiBpMpBlock ri;
  reset_ri_bp_mp(&ri);
  // The code is passed in directly instead of coming from classify_sdf_item_header(). It yields no
  // item bits and a log line in place of a synonym.
  EXPECT_EQ(read_sdf_tag_value(in, 0x300002, &src, 1.0, 0.0, &ri, &r.st(), nullptr, sw), 0);
  EXPECT_NE(log.text().find("Error: Wrong nInpSdfId=0x  300002, nSdfId=0x  300002 (nVal=47, len_syn_tag=34); "
                            "synonym ignored\n"),
            std::string::npos);
}

TEST(SdfItemValue, NamesTextRefusesWhatDoesNotFit) {
  LogCapture log(5);
  std::vector<char> names(kNamesSize, '\0');
  std::string big(kNamesSize - 10, 'n');
  ASSERT_EQ(insert_name_segment(names.data(), 0, big.c_str()), 0);
  EXPECT_EQ(insert_name_segment(names.data(), 1, "abcdef"), -1);  // 65526 + 4 + 6 + 1 > 65536
  // 65526 + 4 + 5 + 1 is 65536. This works only because the refused call before it left the text
  // unchanged.
  EXPECT_EQ(insert_name_segment(names.data(), 1, "abcde"), 0);    // exactly fits
  EXPECT_EQ(std::strlen(names.data()), static_cast<size_t>(kNamesSize - 1));
  EXPECT_NE(log.text().find("Names text is full; \"abcdef\" dropped\n"), std::string::npos);

  // The number is the position the new part takes among the " $$ " parts; one past the end, such
  // as 9, appends.
  char small[64] = "A $$ B";
  ASSERT_EQ(insert_name_segment(small, 1, "X"), 0);
  EXPECT_STREQ(small, "A $$ X $$ B");
  ASSERT_EQ(insert_name_segment(small, 0, "F"), 0);
  EXPECT_STREQ(small, "F $$ A $$ X $$ B");
  ASSERT_EQ(insert_name_segment(small, 9, "E"), 0);
  EXPECT_STREQ(small, "F $$ A $$ X $$ B $$ E");
}

TEST(LineCleaning, CleanersAndHelpers) {
  TempDir dir;
  const std::string p = dir.file("c.txt");
  // The literal is split because "\x0C" followed directly by 'c' would be read as one longer hex
  // escape.
  write_file(p, "a\tb\x01\xE0\xE9\x0C" "c\r\n");
  // These counters are global, so they are cleared here for exact counts and again below so that
  // nothing carries over to other tests.
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[64];
  ASSERT_EQ(clean_line_keep_tabs(buf, sizeof buf, &src, 1), 1);
  // 0x01 and 0xE9 are dropped and counted, 0xE0 is kept, the form feed turns into a blank, and the
  // line end is removed.
  EXPECT_STREQ(buf, "a\tb\xE0 c");
  EXPECT_EQ(g_anIgnoredChars[0x01], 1);
  EXPECT_EQ(g_anIgnoredChars[0xE9], 1);
  EXPECT_EQ(clean_line(buf, sizeof buf, &src), 0);
  text_file_close(f);
  std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);

  char t[] = "x\ty \t\r\n";
  EXPECT_EQ(trim_trailing_blanks(t), 3);
  tabs_to_blanks(t, 3);
  EXPECT_STREQ(t, "x y");

  char line[] = "Key: value one;rest";
  // next_token_value() takes no text: it goes on from the position strtok() keeps internally, so
  // this call must come first.
  std::strtok(line, ":");
  char out[8];
  EXPECT_EQ(next_token_value(out, ";", sizeof out), 1);
  // The 8-byte buffer holds 7 characters. The rest of the token, "ne", is lost, and the next call
  // starts at "rest".
  EXPECT_STREQ(out, "value o");
  EXPECT_EQ(next_token_value(out, ";", sizeof out), 1);
  EXPECT_STREQ(out, "rest");
  EXPECT_EQ(next_token_value(out, ";", sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(LineCleaning, LoneCarriageReturnEndsTheLine) {
  TempDir dir;
  const std::string p = dir.file("j.jdx");
  // The length is given because the text contains zero bytes, which would otherwise end it. The
  // carriage return after "##X", the two zero bytes and the newline together count as one line
  // end, so no empty line appears.
  write_file(p, std::string("##TITLE=a\r##NPOINTS=2\r\n##X\r\0\0\nnext\n", 35));
  TextFile* f = text_file_open(p.c_str(), "r");
  LineSource src = line_source_from_file(f);
  char buf[64];
  std::vector<std::string> lines;
  while (read_line_cr_aware(buf, sizeof buf, &src)) lines.emplace_back(buf);
  text_file_close(f);
  EXPECT_EQ(lines, (std::vector<std::string>{"##TITLE=a\n", "##NPOINTS=2\n", "##X\n", "next\n"}));
}

TEST(LineCleaning, SingleQuoteEntityLineIsSkipped) {
  TempDir dir;
  const std::string p = dir.file("e.txt");
  write_file(p, "&0041; \"\n$a \"\n&0042; \"B\"\n");
  // Both entries with a single quote are skipped, and loading still goes on to the third line, the
  // one entry counted.
  EXPECT_EQ(load_char_entities(p.c_str()), 1);
  EXPECT_EQ(g_nGreekEntries, 0);
  clear_char_entities();
}

}  // namespace
