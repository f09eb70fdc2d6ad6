/*
 * Resolves field names, two-digit tag codes and instrument type names against two constant tables.
 * A free field name is first normalised to a key, found by binary search and turned into an item
 * code; a tag code goes straight to its row through an index column held in the same table. Both
 * searches rely on the row order of their tables, and nothing here writes to shared state.
 */
#include "formats/tagged_synonyms.h"

#include <cstring>

#include "platform/ascii.h"

// Rows must stay in strcmp order of the key, or the binary search misses entries. The last column
// is a separate index by row number: row 4 holds 22 because row 22 carries code 4. Adding or
// moving a row therefore means recomputing that column throughout.
const TaggedSynonymDef g_aTaggedSynonymDefs[kTaggedSynonymCount] = {
    {"$:21", "$charge", "$Charge", "Charge", 21, 32},
    {"$:05", "$collisionenergy", "$Collision_energy", "Collision energy", 5, 3},
    {"$:12", "$collisiongas", "$Collision_gas", "Collision gas", 12, 13},
    {"$:01", "$compoundtype", "$Compound_type", "Compound type", 1, 23},
    {"$:28", "$inchikey", "$InChIKey", "InChIKey", 28, 22},
    {"$:31", "$info", "$Info", "Info", 31, 1},
    {"$:16", "$insourcevoltage", "$In-source_voltage", "In-source voltage", 16, 8},
    {"$:07", "$instrument", "$Instrument", "Instrument", 7, 7},
    {"$:06", "$instrumenttype", "$Instrument_type", "Instrument type", 6, 30},
    {"$:19", "$ionformula", "$Ion_Formula", "Ion Formula", 19, 29},
    {"$:10", "$ionization", "$Ionization", "Ionization", 10, 10},
    {"$:11", "$ionmode", "$Ion_mode", "Ion mode", 11, 11},
    {"$:20", "$ionmw", "$Ion_MW", "Ion MW", 20, 2},
    {"$:02", "$ionname", "$Ion_name", "Ion name", 2, 24},
    {"$:23", "$knownimpurity", "$Known_impurity", "Known impurity", 23, 16},
    {"$:18", "$link", "$Link", "Link", 18, 17},
    {"$:14", "$massrange", "$Mass_range", "Mass range", 14, 6},
    {"$:15", "$maximumintensity", "$Maximum_intensity", "Maximum intensity", 15, 19},
    {"$:30", "$msnpathway", "$msN_pathway", "msN pathway", 30, 15},
    {"$:17", "$notes", "$Notes", "Notes", 17, 9},
    {"$:27", "$peptidemods", "$Peptide_mods", "Peptide mods", 27, 12},
    {"$:26", "$peptidesequence", "$Peptide_sequence", "Peptide sequence", 26, 0},
    {"$:04", "$precursormz", "$Precursor_m/z", "Precursor m/z", 4, 27},
    {"$:03", "$precursortype", "$Precursor_type", "Precursor type", 3, 14},
    {"$:13", "$pressure", "$Pressure", "Pressure", 13, 25},
    {"$:24", "$relatedcas", "$Related_CAS#", "Related CASNO", 24, 28},
    {"$:29", "$retentionindex", "$Retention_index", "Retention index", 29, 21},
    {"$:22", "$salt", "$Salt", "Salt", 22, 20},
    {"$:25", "$saltmixcas", "$Salt/mix_CAS#", "Salt/Mix CASNO", 25, 4},
    {"$:09", "$sampleinlet", "$Sample_inlet", "Sample inlet", 9, 26},
    {"$:08", "$specialfragmentation", "$Special_fragmentation", "Special fragmentation", 8, 18},
    {"$:33", "$spectrumlink", "$Spectrum_link", "Spectrum link", 33, 5},
    {"$:00", "$spectrumtype", "$Spectrum_type", "Spectrum type", 0, 33},
    {"$:32", "$status", "$Status", "Status", 32, 31},
};

// Sorted without regard to case, as the binary search in lookup_instrument_type needs. A null
// inlet marks a type that names no inlet.
const InstrumentTypeDef g_aInstrumentTypes[kInstrumentTypeCount] = {
    {"EI-QTOF", "Q-TOF", "EI", nullptr},
    {"ESI-IT", "IT/ion trap", "ESI", nullptr},
    {"ESI-ITFT", "IT-FT/ion trap with FTMS", "ESI", nullptr},
    {"ESI-QTOF", "Q-TOF", "ESI", nullptr},
    {"GC-EI-TOF", "Other", "EI", "GC"},
    {"LC-APCI-QTOF", "Q-TOF", "APCI", "LC"},
    {"LC-ESI-IT", "IT/ion trap", "ESI", "LC"},
    {"LC-ESI-ITFT", "IT-FT/ion trap with FTMS", "ESI", "LC"},
    {"LC-ESI-QFT", "HCD", "ESI", "LC"},
    {"LC-ESI-QQ", "QqQ", "ESI", "LC"},
    {"LC-ESI-QQQ", "QqQ", "ESI", "LC"},
    {"LC-ESI-QTOF", "Q-TOF", "ESI", "LC"},
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int parse_tag_code(const char* text) {
  // The tests run left to right and stop at the first mismatch, so a text shorter than four
  // characters is not read past its NUL.
  if (!text || text[0] != '$' || text[1] != ':' || !is_digit(text[2]) || !is_digit(text[3])) return -1;
  const int code = (text[2] - '0') * 10 + (text[3] - '0');
  // Two digits can reach 99, so "$:34" and above are refused; "$:05" gives 5 whatever follows it.
  return code < kTaggedSynonymCount ? code : -1;
}

const TaggedSynonymDef* tag_def_of_code(int code) {
  if (code < 0 || code >= kTaggedSynonymCount) return nullptr;
  const int row = g_aTaggedSynonymDefs[code].row_of_code;
  // Confirms that the index column and the code column agree, so a table edited in only one of
  // them yields null instead of the wrong tag.
  if (row < 0 || row >= kTaggedSynonymCount || g_aTaggedSynonymDefs[row].code != code) return nullptr;
  return &g_aTaggedSynonymDefs[row];
}

int normalize_field_name(const char* name, int length, char* out, int out_size, int keep_as_is) {
  if (!out || out_size <= 0) return 0;
  int n = 0;
  // One byte is held back for the NUL; a longer name is cut without notice.
  const int limit = out_size - 1;
  if (!name) name = "";
  const size_t len = length < 0 ? std::strlen(name) : static_cast<size_t>(length);
  if (!keep_as_is && name[0] != '$' && n < limit) out[n++] = '$';
  for (size_t i = 0; i < len && name[i] && n < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Blanks, control bytes and the four listed separators drop out, so "Precursor_m/z" and
    // "precursor mz" both become "$precursormz".
    const bool keep = ascii::is_alnum(c) ||
                      (c > 0x20 && c < 0x7F && !ascii::is_alnum(c) && c != '_' && c != '/' && c != '\\' && c != '-');
    if (keep) out[n++] = ascii::to_lower(static_cast<char>(c));
  }
  out[n] = '\0';
  // "Related_CAS#" and "Related CASNO" both end as "$relatedcas". The length tests require at
  // least one character before the ending, so a bare "cas#" stays whole when no "$" was added.
  if (n > 4 && std::strcmp(out + n - 4, "cas#") == 0) {
    out[--n] = '\0';
  } else if (n > 5 && std::strcmp(out + n - 5, "casno") == 0) {
    n -= 2;
    out[n] = '\0';
  }
  return n;
}

char* fold_field_key(const char* text, int length, char* out) {
  int n = 0;
  // Here zero, not a negative length, asks for the whole string. A negative one converts to a huge
  // size_t and the loop still stops at the NUL.
  const size_t len = length == 0 ? std::strlen(text) : static_cast<size_t>(length);
  for (size_t i = 0; i < len && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (ascii::is_alnum(c) || c == '#') out[n++] = ascii::to_lower(static_cast<char>(c));
  }
  out[n] = '\0';
  return out;
}

// The result is a row number, not a tag code: "$charge" gives 0 while its code is 21. The key must
// already be normalised, since the comparison is exact.
int find_tagged_synonym_key(const char* key) {
  int lo = 0, hi = kTaggedSynonymCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = std::strcmp(key, g_aTaggedSynonymDefs[mid].key);  // byte order (unsigned)
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

int32_t field_code_by_name(const char* name, int length) {
  char key[260];
  normalize_field_name(name, length, key, sizeof key, 0);
  // These three aliases have no row of their own, so they are matched before the search.
  if (std::strcmp(key, "$conevoltage") == 0) return tagged_item_code(kTagInSourceVoltage);
  if (std::strcmp(key, "$aux") == 0) return tagged_item_code(kTagNotes);
  if (std::strcmp(key, "$ri") == 0) return tagged_item_code(kTagRetentionIndex);
  const int row = find_tagged_synonym_key(key);
  // Zero is free to mean not found because item codes hold the tag code plus one: tag 0 becomes
  // 0x10000.
  if (row < 0) return 0;
  return tagged_item_code(g_aTaggedSynonymDefs[row].code);
}

// Goes from name to item code to row, so aliases resolve as well: "RI" becomes "$ri", then code
// 29, whose row gives "$:29". On failure *out_code is left untouched. The returned text belongs to
// the constant table.
const char* lookup_comment_field(const char* name, int length, int* out_code) {
  const int32_t item = field_code_by_name(name, length);
  if (item == 0) return nullptr;
  const int code = item_tag_code(item);
  const TaggedSynonymDef* def = tag_def_of_code(code);
  if (!def) return nullptr;
  if (out_code) *out_code = code;
  return def->tag;
}

// The three output pointers must not be null, as they are cleared before anything else. Test the
// return value rather than the inlet, which can be null on a match. For "esi-qtof" the search
// visits rows 5, 2 and 3 and matches at row 3.
int lookup_instrument_type(const char* type, const char** instrument, const char** ionization,
                           const char** inlet) {
  *instrument = *ionization = *inlet = nullptr;
  if (!type) return 0;
  int lo = 0, hi = kInstrumentTypeCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = ascii::compare_nocase(type, g_aInstrumentTypes[mid].type);
    if (c == 0) {
      *instrument = g_aInstrumentTypes[mid].instrument;
      *ionization = g_aInstrumentTypes[mid].ionization;
      *inlet = g_aInstrumentTypes[mid].inlet;
      return 1;
    }
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 0;
}
