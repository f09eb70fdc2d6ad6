// Compound-name normalisation: expanding packed library names (bytes
// 0x80-0xFF standing for word fragments), single-byte Greek letter codes and
// their dotted spellings (".alpha."), the capital-letter rules, the synonym
// check (duplicates and the "$:28" InChIKey synonym) and the comparison form
// of a name, which strips an isomer, peak or fraction designator and reports
// it so that records of isomers can be recognised as one compound.
#pragma once

#include <cstddef>

// ---- tables -------------------------------------------------------------

// Fragment texts of the packed bytes 0x80-0xFF, in byte order.
inline constexpr int kNameFragmentCount = 128;
extern const char* const g_aNameFragments[kNameFragmentCount];

// Single-byte Greek letter codes and their dotted names (0x7F ".DELTA."
// last); the first eleven rows are the small letters in the order in which
// compress_greek_names compares them.
struct GreekLetterCode {
  unsigned char code;
  const char* name;
};
inline constexpr int kGreekLetterCount = 12;
inline constexpr int kSmallGreekLetterCount = 11;
extern const GreekLetterCode g_aGreekLetterCodes[kGreekLetterCount];

// Words skipped by the first capital rule when they stand alone.
inline constexpr int kLocantPrefixCount = 15;
extern const char* const g_aLocantPrefixes[kLocantPrefixCount];

// Spelling variants: the first occurrence of `found` becomes `replacement`.
struct NameVariant {
  const char* found;
  const char* replacement;
};
inline constexpr int kNameVariantCount = 17;
extern const NameVariant g_aNameVariants[kNameVariantCount];

// Names whose final letter or number belongs to the name.
inline constexpr int kExemptNameCount = 201;
extern const char* const g_aExemptNames[kExemptNameCount];

// Named isomers: full name, the suffix carrying the designator, designator.
// Sorted by name with letter case ignored.
struct IsomerPair {
  const char* name;
  const char* suffix;
  char designator;
};
inline constexpr int kIsomerPairCount = 52;
extern const IsomerPair g_aIsomerPairs[kIsomerPairCount];

// ---- sizes --------------------------------------------------------------

inline constexpr int kNameMaxLength = 511;       // longest name or synonym kept
inline constexpr int kNameBufferSize = 512;      // a name and its NUL
inline constexpr int kFragmentWorkSize = 712;    // work buffer of expand_name_fragments
inline constexpr int kInchiKeyLength = 27;
inline constexpr int kNamesRoomForKey = 65501;   // names text must stay below this with a key added

// ---- flags of expand_name_fragments -------------------------------------
inline constexpr int kExpandCapitals = 0x1;         // capital rules and Greek compression
inline constexpr int kExpandCapitalsOnly = 0x2;     // capital rules
inline constexpr int kExpandCompressGreek = 0x4;    // Greek compression
inline constexpr int kExpandCapitalsIfWords = 0x10; // capital rules when a word fragment was expanded

// ---- routines -----------------------------------------------------------

// Expands a packed name in place. Bytes below 0x80 are copied, each byte from
// 0x80 up is replaced by its fragment; the output stops at 511 characters
// (and before a fragment that would fill the work buffer). Then the capital
// rules and Greek compression run as the flags ask, and control bytes 1-29
// become small letters (byte + 96). The result replaces the name, cut to
// name_size - 1 characters (the name buffer normally holds 512 bytes).
// work: kFragmentWorkSize bytes, or null to allocate them.
// Returns the new length, or -1 when no work buffer could be allocated.
int expand_name_fragments(char* name, int flags, char* work, size_t name_size = kNameBufferSize);

// Replaces every Greek letter code and 0x7F by its dotted name and drops
// every other byte from 0x80 up, in place; the result is cut to size - 1
// characters and always terminated.
void expand_greek_codes(char* buffer, size_t size);

// The reverse for the eleven small Greek names: each dotted name (any letter
// case) becomes its code byte, except that ".DELTA." stays and ".Delta."
// becomes ".DELTA.". The name never grows.
void compress_greek_names(char* name);

// Capital-letter rules: the first letter of a word (dotted groups and
// stand-alone locant prefixes skipped), stand-alone h/e/z/o/n/s/r/d/l, and
// the "aS"/"aR" descriptors.
void fix_name_capitals(char* name);

// Reports duplicated synonyms of a names text (kNamesSize bytes) and
// reconciles its "$:28" synonym with the computed InChIKey (inchikey: 28
// bytes, empty when none was computed; filled from the synonym when empty;
// null skips the key part). Returns 0.
int check_synonyms_inchikey(char* names, char* inchikey, long id);

// Comparison form of a name (first 511 characters) into out (out_size bytes)
// and its designator: '1'-'9', 'A'-'Z' or another letter or digit, or '0'
// when the name carries none.
char split_isomer_designator(const char* name, char* out, size_t out_size = kNameBufferSize);

// 1 when the name (letter case ignored) is one of the exempt names.
int is_exempt_name(const char* name);

// Applies each variant row in table order to the first exact occurrence of
// its text, while the name stays within size - 1 characters. Returns the
// number of rows applied.
int apply_name_variants(char* name, size_t size);

// Normalises a derivative suffix at the end of the name: " Deriv",
// " deriv." and " derivavative" become " derivative"; after a TMS or TBDMS
// group the suffix is dropped. The name never grows by more than 5 bytes;
// size is the buffer size.
void fold_derivative_suffix(char* name, size_t size);
