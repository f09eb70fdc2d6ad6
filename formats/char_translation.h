// Character translation of text inputs: the per-byte translation table
// ("Vrantab.tbl" beside the program) and the "&XXXX;" and "$c" entity
// dictionaries named by "TranslateHexUnc=".
#pragma once

// How often each byte value was dropped from text inputs since the last
// report (reported and cleared at the end of each input).
extern int g_anIgnoredChars[256];

// Entries loaded into the two entity dictionaries.
extern int g_nHexUncEntries;
extern int g_nGreekEntries;

// Loads the entity dictionaries from a text file; returns the number of
// entries loaded, or a negative value when the file cannot be read.
int load_entity_dictionary(const char* path);
