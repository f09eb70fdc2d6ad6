// Inserting an item into a names text (the main name and its synonyms
// joined by a separator, " $$ " in the spectrum records).
#pragma once

// Inserts text up to its first line feed as item k of names (item 0 is the
// main name). k = 0 puts it at the start, followed by the separator when
// names is not empty; k >= 1 puts it, preceded by the separator, just before
// the k-th separator, or at the end when names holds exactly k - 1
// separators. With consume set the inserted line and its line feed are taken
// off the front of text. Returns 1 when inserted; 0 (nothing changed) when
// the line is empty, names would reach 65,536 bytes, k > 0 and the separator
// is empty, or names holds fewer than k - 1 separators.
int names_insert_at(char* names, int k, char* text, const char* separator, int consume);
