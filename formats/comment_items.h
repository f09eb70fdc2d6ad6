// Named items of comment texts: blank-separated name=value items, found,
// quoted, read, moved, inserted and removed; the comment items that name
// tagged synonyms are moved into the names text; the collision-energy and
// instrument texts of peptide records are read from them.
#pragma once

#include <climits>

#include "core/mass_keys.h"
#include "core/pep_data.h"
#include "core/spec_extra.h"

// Largest texts the item movers build (the target reaching these lengths
// refuses the move or insert).
inline constexpr int kMovedItemsLimit = 256;
inline constexpr int kInsertedItemsLimit = 508;

// get_named_value flags.
inline constexpr int kItemFound = 0x01;
inline constexpr int kItemBlankBefore = 0x04;  // a preceding blank belongs to the item span
inline constexpr int kItemBlankAfter = 0x08;   // a following blank belongs to the item span
inline constexpr int kItemNoClosingQuote = 0x10;

// The next item whose "=" lies at or after start: the end offset of its value
// with its name start and length; -1 when there is none or its "=" lies at or
// beyond limit; -2 when its quoted value has no closing quote or the closing
// quote is followed by something other than a blank or the end.
int find_named_item(int limit, const char* text, int start, int* name_start, int* name_length);

// Normalises one name=value line in place: blanks before "=" removed, blanks
// in the name made "_", blanks after "=" removed, double quotes inside the
// value made "''", a value with a blank or "=" quoted. Returns the new
// length; the capacity (text unchanged) when the result would not fit.
int quote_named_value(char* text, int capacity);

// Looks up an item by its name given as " Name=" (at the text start without
// the blank; letter case ignored). Returns the flags above (0 not found);
// the value (quotes and the blanks inside them removed), and the item span
// with one adjoining blank as offsets [item_start, item_end).
int get_named_value(const char* name, const char* text, const char** value, int* value_length, int* item_start,
                    int* item_end);

// Inserts the item source[position, position + length) into target at
// target_offset with a separating blank and removes it, with one adjoining
// blank, from source. Returns the offset after the inserted item, -1 (both
// unchanged) when the item begins or ends with white space, the offset is no
// item boundary or the target would reach 256 characters.
int move_named_item(int position, char* source, int length, int target_offset, char* target);
// Inserts name=value into target at target_offset with a separating blank.
// Returns the offset after it, -1 when the name or value begins or ends with
// a blank, the offset is no item boundary or the target would reach 508
// characters.
int insert_named_item(const char* name, int name_length, const char* value, int value_length, int target_offset,
                      char* target);
// Removes text[position, position + length) and one adjoining blank: the new
// length, -1 when the item begins or ends with white space.
int remove_named_item(int position, char* text, int length);

// Moves the comment items that name tagged synonyms into the names text
// (after the first name and the tagged synonyms that follow it), moving the
// extra-data slots that they duplicate. With exact_mass_key given, an "MW"
// item with a decimal value of at least 1 gives the key and is removed.
// When the collected synonyms do not fit the names text, the comment, the
// extra data and the names are left as they were. Returns 0; *added (when
// given) receives the number of synonyms added.
int parse_comment_specials(char* comment, char* names, SpecExtra* extra, MassKey* exact_mass_key,
                           int* added = nullptr);
// Fills the collision-energy and instrument texts of the peptide data from
// comment items whose tags are not in the names text (names may be null).
int parse_comment_specials_edit(const char* comment, const char* names, PepData* pep);

// Cuts a comment of length characters to at most limit characters. A
// comment of a rewritten MSP peptide library ends with " OverflowRec=n", the
// number of the record in overflow.txt that holds what was cut from it
// before: that tag stays at the end of the cut comment. Returns the new
// length.
int cut_comment_keeping_overflow_tag(char* comment, int length, int limit);
