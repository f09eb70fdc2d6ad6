/*
 * Checks the editing of "name=value" items in comment texts: they are found, quoted, cut out,
 * moved and inserted in place in fixed char buffers, and a refused edit must leave the text as it
 * was. The middle tests work on a whole record. Its precursor and charge fields are parsed from
 * the comment into slots first; then the special items leave the comment and join the names text
 * as "$:nn" tagged synonyms, taking their slots along. That order matters, because the second step
 * moves what the first one filled. The last tests fill the same extra data by single steps and
 * through the SDFile item reader.
 */
#include "formats/comment_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/line_list.h"
#include "core/line_source.h"
#include "core/spectrum_records.h"
#include "formats/field_tags.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_text.h"
#include "tests/test_support.h"

namespace {

using testing_support::LogCapture;

// The result is the offset just past the item, so passing it back as the start walks through the
// text: 0 gives 5, 5 gives 12, and 12 gives -1 for no further item. -2 reports a quoted value that
// is never closed, or one whose closing quote is directly followed by more text.
TEST(CommentItems, FindNamedItemTable) {
  struct Case {
    const char* text;
    int start;
    int limit;
    int end;
    const char* name;
  } cases[] = {
      {"CE=35 Mods=0", 0, 100, 5, "CE"},
      {"CE=35 Mods=0", 5, 100, 12, "Mods"},
      {"CE=35 Mods=0", 12, 100, -1, nullptr},
      {"a Name=\"x y\" b=1", 0, 100, 12, "Name"},
      {"Name=\"x y", 0, 100, -2, nullptr},
      {"Name=\"x y\"z", 0, 100, -2, nullptr},
      {"CE=35 Mods=0", 0, 2, -1, nullptr},  // "=" beyond the limit
      {"plain text", 0, 100, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int ns = -1, nl = -1;
    EXPECT_EQ(find_named_item(c.limit, c.text, c.start, &ns, &nl), c.end);
    if (c.name) {
      EXPECT_EQ(std::string(c.text + ns, static_cast<size_t>(nl)), c.name);
    }
  }
}

// The first "=" splits the line. Blanks inside the name become underscores, and the value is
// quoted when it holds a blank or another "=". Double quotes inside the value turn into two single
// quotes, so that only the outer pair can end it. A double quote before the "=" leaves the whole
// line alone.
TEST(CommentItems, QuoteNamedValueTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Name with blanks=a b", "Name_with_blanks=\"a b\""},
      {"Name = value", "Name=value"},
      {"Note=say \"hi\"", "Note=\"say ''hi''\""},
      {"Note=\"already quoted\"", "Note=\"already quoted\""},
      {"Note=\"say \"hi\" now\"", "Note=\"say ''hi'' now\""},
      {"Eq=a=b", "Eq=\"a=b\""},
      {"no item here", "no item here"},
      {"\"quoted\" name=a b", "\"quoted\" name=a b"},
      {"Name=\t value", "Name=value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(quote_named_value(text, sizeof text), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(text, c.out);
  }
  char small[11] = "A=b c d e";
  // A result not below the buffer size tells the caller that the quoted form did not fit. The
  // buffer then keeps its old text, not a cut one with an open quote.
  EXPECT_EQ(quote_named_value(small, sizeof small), 11);  // "A=\"b c d e\"" needs 12 bytes
  EXPECT_STREQ(small, "A=b c d e");
}

// The name is passed with a leading blank but also matches at the very start of the text, in any
// letter case; "XMods=" fails because the name must not begin inside a word. The value is returned
// as pointer and length, without its quotes and outer blanks.
TEST(CommentItems, GetNamedValueTable) {
  struct Case {
    const char* text;
    int flags;
    const char* value;
    const char* without_item;  // text with the item span cut out
  } cases[] = {
      {"Mods=0 CE=35", 0x09, "0", "CE=35"},
      {"CE=35 Mods=2(0,C,CAM)", 0x05, "2(0,C,CAM)", "CE=35"},
      {"CE=35 mods=\" 1 x \" z", 0x05, "1 x", "CE=35 z"},
      {"CE=35 Mods=\"open", 0x15, "open", "CE=35"},
      {"Mods=0", 0x01, "0", ""},
      {"CE=35 XMods=0", 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* v = nullptr;
    int n = 0, s = 0, e = 0;
    EXPECT_EQ(get_named_value(" Mods=", c.text, &v, &n, &s, &e), c.flags);
    if (!c.value) continue;
    EXPECT_EQ(std::string(v, static_cast<size_t>(n)), c.value);
    // The span takes one neighbouring blank along with the item, so cutting it leaves neither a
    // double blank in the middle nor a stray one at an end.
    std::string rest(c.text);
    rest.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
    EXPECT_EQ(rest, c.without_item);
  }
}

// The result is the new length. One blank goes with the item: taking 3 characters at offset 4 out
// of 11 leaves 7, not 8.
TEST(CommentItems, RemoveNamedItem) {
  struct Case {
    const char* text;
    int pos, len;
    int result;
    const char* after;
  } cases[] = {
      {"A=1 B=2 C=3", 4, 3, 7, "A=1 C=3"},
      {"A=1 B=2", 0, 3, 3, "B=2"},
      {"A=1", 0, 3, 0, ""},
      {"A=1 B=2", 3, 4, -1, "A=1 B=2"},  // begins with a blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(remove_named_item(c.pos, text, c.len), c.result);
    EXPECT_STREQ(text, c.after);
  }
}

TEST(CommentItems, MoveNamedItemBoundariesAndLimit) {
  char source[64] = "x=1 RI=1234 y=2";
  char target[kMovedItemsLimit] = "";
  // The result is the end of the moved item in the target, which the next call can use as the
  // place to append.
  int off = move_named_item(4, source, 7, 0, target);
  EXPECT_EQ(off, 7);
  EXPECT_STREQ(target, "RI=1234");
  EXPECT_STREQ(source, "x=1 y=2");
  off = move_named_item(0, source, 3, off, target);  // appended after the items there
  EXPECT_STREQ(target, "RI=1234 x=1");
  EXPECT_STREQ(source, "y=2");
  // An item put at offset 0 gets its blank behind it. The result 3 is again the end of the new
  // item, not the length of the target, which is now 15.
  EXPECT_EQ(move_named_item(0, source, 3, 0, target), 3);  // before the first item
  EXPECT_STREQ(target, "y=2 RI=1234 x=1");
  char more[16] = "z=9";
  EXPECT_EQ(move_named_item(0, more, 3, 2, target), -1);  // inside an item
  EXPECT_STREQ(more, "z=9");

  // The target may not reach 256 characters.
  char big[kMovedItemsLimit];
  // Offset 250 is the end of the text and so a legal place, which leaves the length as the only
  // reason to refuse. The 1 in the sums is the blank between the items.
  std::memset(big, 'a', 250);
  big[250] = '\0';
  char item[16] = "b=1234";  // 250 + 1 + 6 = 257
  EXPECT_EQ(move_named_item(0, item, 6, 250, big), -1);
  EXPECT_STREQ(item, "b=1234");
  big[248] = '\0';
  char item2[16] = "b=123";  // 248 + 1 + 5 = 254
  EXPECT_EQ(move_named_item(0, item2, 5, 248, big), 254);
  EXPECT_STREQ(item2, "");
}

TEST(CommentItems, InsertNamedItemChecksAndLimit) {
  char target[kInsertedItemsLimit] = "A=1";
  EXPECT_EQ(insert_named_item("B", 1, "2", 1, 3, target), 7);
  EXPECT_STREQ(target, "A=1 B=2");
  // Three refusals that must not touch the target: a name ending in a blank, a value beginning
  // with one, and offset 1, which lies inside "A=1".
  EXPECT_EQ(insert_named_item("C ", 2, "3", 1, 7, target), -1);
  EXPECT_EQ(insert_named_item("C", 1, " 3", 2, 7, target), -1);
  EXPECT_EQ(insert_named_item("C", 1, "3", 1, 1, target), -1);
  EXPECT_STREQ(target, "A=1 B=2");

  std::memset(target, 'a', 500);
  target[500] = '\0';
  // The 8 added characters are the separating blank, "B=" and five digits. With one digit less the
  // text reaches 507, the longest length accepted.
  EXPECT_EQ(insert_named_item("B", 1, "12345", 5, 500, target), -1);  // 500 + 8 = 508
  EXPECT_EQ(insert_named_item("B", 1, "1234", 4, 500, target), 507);
  EXPECT_EQ(std::strlen(target), 507u);
}

// Brings a record into the state that parse_comment_specials works from: slot orders set, both
// texts copied, and the precursor and charge fields of the comment already in their slots. Without
// the parse in the constructor the slot tests would find nothing to move.
struct Specials {
  InputSpectrumHolder in;
  Specials(const char* names, const char* comment) {
    init_spec_extra(&in->specExtra, g_anPrecOrderText, g_anChargeOrderText);
    std::snprintf(in->szNames, sizeof in->szNames, "%s", names);
    std::snprintf(in->v.n1.comment, sizeof in->v.n1.comment, "%s", comment);
    char work[64];
    parse_precursor_fields(comment, -1, &in->specExtra, work, sizeof work);
  }
  // Returns the number of synonyms added. With a null key no exact mass is wanted, and an "MW="
  // item then stays in the comment.
  int run(MassKey* key = nullptr) {
    int added = 0;
    EXPECT_EQ(parse_comment_specials(in->v.n1.comment, in->szNames, &in->specExtra, key, &added), 0);
    return added;
  }
};

// A comment cut to its limit keeps the overflow tag of a rewritten peptide
// library at its end.
TEST(CommentItems, CutKeepingTheOverflowTag) {
  struct Case {
    const char* comment;
    int limit;
    const char* cut;
  } cases[] = {
      {"abcdef", 10, "abcdef"},
      {"abcdef", 3, "abc"},
      {"abcdefghij OverflowRec=7", 20, "abcdef OverflowRec=7"},
      {"abcdefghij OverflowRec=7", 24, "abcdefghij OverflowRec=7"},
      {"ab OverflowRec=7 and a long rest", 16, "ab OverflowRec=7"},     // text after the tag goes first
      {"ab OverflowRec=7 and a long rest", 20, "ab OverflowRec=7 and"},  // the tag is inside
      {"a OverflowRec=1 b OverflowRec=23 c", 18, "a O OverflowRec=23"},  // the last tag
      {"abcdefghij OverflowRec=", 15, "abcdefghij Over"},              // no number: no tag
      {"abcdefghij OverflowRec=7", 5, "abcde"},                        // no room for the tag
      {"abcdefghij OverflowRec=7", 13, "OverflowRec=7"},               // room for the tag alone
  };
  for (const Case& c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.comment);
    const int n = cut_comment_keeping_overflow_tag(text, static_cast<int>(std::strlen(text)), c.limit);
    EXPECT_STREQ(text, c.cut) << c.comment << " " << c.limit;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.cut)));
    EXPECT_LE(n, c.limit);
  }
}

// The two digits after "$:" are the tag and the rest is the value, so "$:212" is tag 21 with the
// value 2. New synonyms go behind the last tagged one and before plain ones such as "syn". Small
// "ce" is not taken, while "COLLISIONV" is.
TEST(CommentSpecials, ItemsBecomeTaggedSynonyms) {
  struct Case {
    const char* names;
    const char* comment;
    const char* names_after;
    const char* comment_after;
  } cases[] = {
      {"X", "Mz_exact=445.1 CE=35", "X $$ $:04445.1 $$ $:0535", ""},
      {"X", "ce=35 COLLISIONV=20", "X $$ $:0520", "ce=35"},
      {"X $$ $:05 40", "CE=35 note", "X $$ $:05 40", "CE=35 note"},  // tag already there
      {"X $$ $:00MS2 $$ syn", "Notes=\"a b\" Precursor_type=[M+H]+", "X $$ $:00MS2 $$ $:17a b $$ $:03[M+H]+ $$ syn",
       ""},
      {"X", "keep=1 CE=35 ConeV=30 x", "X $$ $:0535 $$ $:1630", "keep=1 x"},
      {"X", "CE=35 CollisionV=40", "X $$ $:0535", "CollisionV=40"},  // the tag is collected once
      {"X", "=== header CE=35", "X $$ $:0535", "=== header"},
      {"X", "Mods=1(0,C,CAM) Charge=2", "X $$ $:271(0,C,CAM) $$ $:212", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Specials s(c.names, c.comment);
    s.run();
    EXPECT_STREQ(s.in->szNames, c.names_after);
    EXPECT_STREQ(s.in->v.n1.comment, c.comment_after);
  }
}

// A value moves with its item: the slot filled from the comment is emptied and the tagged slot
// takes over, so one value does not stand in two slots. The 4 decimals are those written in
// "445.1201".
TEST(CommentSpecials, SlotMoves) {
  Specials s("X", "Mz_exact=445.1201 Charge=2");
  EXPECT_EQ(s.run(), 2);
  const SpecExtra& e = s.in->specExtra;
  EXPECT_FALSE(has_precursor_slot(&e, kPrecMzExact));
  EXPECT_TRUE(has_precursor_slot(&e, kPrecTagged));
  EXPECT_DOUBLE_EQ(e.precursor_mz[kPrecTagged], 445.1201);
  EXPECT_EQ(e.precursor_decimals[kPrecTagged], 4);
  EXPECT_FALSE(has_charge_slot(&e, kChargeComment));
  EXPECT_EQ(e.charge[kChargeTagged], 2);
}

// "[M+2H]2+" already states charge 2, so the equal "Charge=2" adds no synonym and the tagged
// charge slot stays empty.
TEST(CommentSpecials, EqualTypeAndTaggedChargeDropsTheChargeSynonym) {
  Specials s("X", "Precursor_type=[M+2H]2+ Charge=2");
  EXPECT_EQ(s.run(), 1);
  EXPECT_STREQ(s.in->szNames, "X $$ $:03[M+2H]2+");
  EXPECT_EQ(s.in->specExtra.charge[kChargePrecType], 2);
  EXPECT_FALSE(has_charge_slot(&s.in->specExtra, kChargeTagged));
}

TEST(CommentSpecials, PrecursorItemFillsTheTaggedSlot) {
  // Without a "Mz_exact=" slot the synonym's own value fills slot 3, so the
  // preferred precursor is not added a second time.
  Specials s("X", "PrecursorMZ=300.25");
  s.run();
  EXPECT_STREQ(s.in->szNames, "X $$ $:04300.25");
  EXPECT_DOUBLE_EQ(s.in->specExtra.precursor_mz[kPrecTagged], 300.25);
}

// "180.0634" is taken as an exact mass and its item leaves the comment. "180" has no decimals, so
// the key stays 0 and the comment stays whole.
TEST(CommentSpecials, ExactMassFromMw) {
  MassKey key = 0;
  Specials s("X", "MW=180.0634 a=b");
  s.run(&key);
  EXPECT_EQ(key, mass_to_key(180.0634));
  EXPECT_STREQ(s.in->v.n1.comment, "a=b");
  MassKey none = 0;
  Specials t("X", "MW=180 a=b");
  t.run(&none);
  EXPECT_EQ(none, 0u);
  EXPECT_STREQ(t.in->v.n1.comment, "MW=180 a=b");
  Specials u("X", "MW=180.06");
  u.run(nullptr);  // no exact mass asked for
  EXPECT_STREQ(u.in->v.n1.comment, "MW=180.06");
}

TEST(CommentSpecials, FullNamesTextKeepsEverything) {
  LogCapture log(2);
  Specials s("", "Mz_exact=445.1 CE=35");
  // This leaves 10 bytes, while the two synonyms need 19 characters and another 4 for the
  // separator in front.
  std::memset(s.in->szNames, 'n', kNamesSize - 10);
  s.in->szNames[kNamesSize - 10] = '\0';
  const SpecExtra before = s.in->specExtra;
  // run() still expects the result 0, so a full names text shows only in the zero count and the
  // log line. The byte compare below makes sure that no slot was moved without its synonym.
  EXPECT_EQ(s.run(), 0);
  EXPECT_STREQ(s.in->v.n1.comment, "Mz_exact=445.1 CE=35");
  EXPECT_EQ(std::strlen(s.in->szNames), static_cast<size_t>(kNamesSize - 10));
  EXPECT_EQ(std::memcmp(&before, &s.in->specExtra, sizeof before), 0);
  EXPECT_NE(log.text().find("Names text is full; \"$:04445.1 $$ $:0535\" dropped"), std::string::npos);
}

// "HCD=" fills both texts, its value as the energy and its own name as the instrument. The first
// energy wins, 30 over the later 40, and an instrument tag in the names keeps that text empty.
// Since pep starts zeroed, an empty text means nothing was written.
TEST(CommentSpecials, EditFormFillsPeptideTexts) {
  struct Case {
    const char* comment;
    const char* names;
    const char* energy;
    const char* instrument;
  } cases[] = {
      {"HCD=35eV x", "X", "35eV", "HCD"},
      {"CE=30 Inst=qtof CE=40", "X", "30", "qtof"},
      {"inst=it CE=30", "X $$ $:06HCD", "30", ""},  // instrument tag already in the names
      {"hcd=30", "X", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    PepData pep{};
    EXPECT_EQ(parse_comment_specials_edit(c.comment, c.names, &pep), 0);
    EXPECT_STREQ(pep.szCollisionEnergy, c.energy);
    EXPECT_STREQ(pep.szInstrument, c.instrument);
  }
}

// The extra-data steps of the SDFile item reader: tagged values, the
// precursor fields of a comment, the formula charge, the comment quoting.
TEST(ExtraDataSteps, FillTheRecord) {
  InputSpectrumHolder in;
  EXPECT_EQ(apply_tagged_value(4, "445.12", &in->specExtra), kTagTookPrecursor);
  EXPECT_DOUBLE_EQ(in->specExtra.precursor_mz[kPrecTagged], 445.12);
  // The sign may follow the number: "2-" is stored as -2.
  EXPECT_EQ(apply_tagged_value(21, "2-", &in->specExtra), kTagTookCharge);
  EXPECT_EQ(in->specExtra.charge[kChargeTagged], -2);
  char work[64];
  EXPECT_EQ(parse_precursor_fields("Parent=300.1 Charge=1", -1, &in->specExtra, work, sizeof work), 3);
  set_formula_charge(&in->specExtra, -1);
  EXPECT_EQ(in->specExtra.charge[kChargeFormula], -1);
  char line[64] = "Name with blanks=a b";
  quote_named_value(line, sizeof line);
  EXPECT_STREQ(line, "Name_with_blanks=\"a b\"");
}

TEST(ExtraDataSteps, SdfItemsReachTheExtraData) {
  InputSpectrumHolder in;
  init_spec_extra(&in->specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
  const std::string text =
      "> <NAME>\nX\n\n> <PRECURSOR M/Z>\n445.1201\n\n> <CHARGE>\n2-\n\n"
      "> <COMMENT>\nParent=445.12\nName with blanks=a b\n\n";
  LineList list;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // Each line keeps its line break. The text must end with one, because otherwise find returns
    // npos and nl + 1 wraps to 0, which would start the loop over without end.
    list.add_tail(std::string_view(text).substr(at, nl - at + 1));
    at = nl + 1;
  }
  LineSource src = line_source_from_list(&list);
  SdfItemSwitches sw;
  sw.bExtended = true;
  SdfRecordState st;
  RiBpMpBlock ri{};
  reset_ri_bp_mp(&ri);
  char line[kSdfValueLine];
  int bits = 0;
  while (read_source_line(line, sizeof line, &src)) {
    char digits[3] = {};
    const int32_t item = classify_sdf_item_header(line, digits, SdfItemOptions{});
    // The item reader takes the value lines from the same source, so this loop goes on behind
    // them. Lines that are no header give 0 and are skipped.
    if (item) bits |= read_sdf_tag_value(in.get(), item, &src, 1.0, 0.0, &ri, &st, digits, sw);
  }
  EXPECT_EQ(bits & 0x60, 0x60);
  // The number is kept in hundredths, 445.1201 as 44512, while the synonym below keeps the digits
  // as they were written.
  EXPECT_EQ(in->nPrecMz100, 44512);
  EXPECT_EQ(in->specExtra.charge[kChargeTagged], -2);
  EXPECT_DOUBLE_EQ(in->specExtra.precursor_mz[kPrecParent], 445.12);
  // Each comment line is quoted before the lines are joined with a blank. Quoting the joined text
  // would take everything after "Parent=" as a single value.
  EXPECT_STREQ(in->v.n1.comment, "Parent=445.12 Name_with_blanks=\"a b\"");
  EXPECT_STREQ(in->szNames, "X $$ $:04445.1201 $$ $:212-");
}

}  // namespace
