#include "userlib/name_keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/messages.h"
#include "core/progress_sink.h"
#include "core/string_utils.h"
#include "formats/compound_names.h"
#include "formats/record_writers.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "peptide/peptide_key.h"
#include "platform/ascii.h"
#include "platform/store/ctree.h"
#include "userlib/byte_order.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/name_sort_spool.h"
#include "userlib/undo_journal.h"

namespace userlib {

namespace {

constexpr int kSegmentMax = kNameMaxLength;  // 511
constexpr int kNameSortTextMax = 514;        // key text and precursor text of a name-sort record
constexpr int kNameSortExtra = 30;           // bytes after the name key in the 74-byte form
constexpr int kPositionBytes = 4;            // record position the store appends to duplicate keys
constexpr int kSortIndexKey = 18;            // ALNUMNAM.INU / ALPHANAM.INU key bytes before the position
constexpr int kPeptideTagCode = 26;
constexpr uint32_t kW0WideFormBits = 0x01F00000;

bool is_letter(unsigned char c) { return ascii::is_alpha(c); }

// The dotted name of each Greek letter code byte, null for other bytes.
const char* greek_name_of(unsigned char c) {
  static const auto table = [] {
    std::array<const char*, 256> t{};
    for (const GreekLetterCode& g : g_aGreekLetterCodes)
      if (!t[g.code]) t[g.code] = g.name;
    return t;
  }();
  return table[c];
}

// The longest dotted Greek name (".epsilon.").
constexpr size_t kLongestGreekName = 9;

// Whether any of the n bytes is 0x7F or above (a Greek letter code or a byte
// that a key leaves out): a maximum over the bytes, which the compiler takes
// many at a time.
bool has_byte_from_7f(const char* text, size_t n) {
  unsigned char top = 0;
  for (size_t i = 0; i < n; ++i) top = std::max(top, static_cast<unsigned char>(text[i]));
  return top >= 0x7F;
}

bool equals_icase(const char* a, size_t n, const char* b) { return ascii::equals_nocase({a, n}, b); }

// A letter run [start, end) of the spelled text (`length` characters) that
// the word key skips when it comes first: one letter, a dotted Greek word, or
// a prefix word.
bool skipped_word(const char* s, size_t length, size_t start, size_t end) {
  // The prefix words by length, so that a word is compared with those of its
  // own length only.
  static const char* const kPrefixes[][12] = {
      {},
      {},
      {"dl", "di", "as", "bi"},
      {"cis", "syn", "gem", "sec", "tri", "iso", "exo", "sym", "bis", "nor", "myo"},
      {"anti", "tert", "meso", "endo", "meta", "para", "homo", "lyxo", "muco"},
      {"trans", "tetra", "ortho", "threo"},
      {},
      {"erythro"},
  };
  const size_t n = end - start;
  if (n == 1) return true;
  if (start > 0 && s[start - 1] == '.' && end < length && s[end] == '.') {
    for (const GreekLetterCode& g : g_aGreekLetterCodes)
      if (equals_icase(s + start - 1, n + 2, g.name)) return true;
  }
  if (n >= std::size(kPrefixes)) return false;
  for (const char* p : kPrefixes[n])
    if (p && equals_icase(s + start, n, p)) return true;
  return false;
}

// The value of the tagged synonym `tag` of the names text (trimmed), or an
// empty view.
std::string tagged_value(const char* names, const char* tag) {
  int span = 0;
  const char* p = find_tagged_synonym(names, 0, tag, &span);
  if (!p || span < kTagLength) return {};
  std::string v(p + kTagLength, static_cast<size_t>(span - kTagLength));
  while (!v.empty() && v.back() == ' ') v.pop_back();
  size_t b = 0;
  while (b < v.size() && v[b] == ' ') ++b;
  return v.substr(b);
}

// Instrument class of the precursor descriptor.
uint8_t instrument_class(int code) {
  switch (code) {
    case 1: return 17;   // IT
    case 2: return 20;   // Q-TOF
    case 3: return 19;   // QqQ
    case 4: return 16;   // HCD
    case 5: return 18;   // IT-FT
    case 31: return 127; // stated, not recognised
    case 0:
    case ' ': return 1;  // none
    default: return 2;
  }
}

const char* instrument_name(int code) {
  switch (code) {
    case 1: return "IT";
    case 2: return "Qtof";
    case 3: return "QqQ";
    case 4: return "Hcd";
    case 5: return "IT-FT";
    default: return nullptr;
  }
}

// Appends " text" to out (size bytes) while it fits.
void append_part(char* out, int size, int* length, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  if (n == 0 || *length + 1 + n >= size) return;
  if (*length > 0) out[(*length)++] = ' ';
  std::memcpy(out + *length, text, static_cast<size_t>(n));
  *length += n;
  out[*length] = '\0';
}

// The 30 bytes after the name key of a peptide record of kind 2 under the
// first extended form: sequence length and CRC, charge, mods length and CRC,
// collision energy x 10 (big-endian) when there is one, then blanks.
void peptide_sort_bytes(const PepData& pep, uint8_t* out) {
  std::memset(out, ' ', kNameSortExtra);
  const int seq = pep.nSeqLength < 0 ? 0 : pep.nSeqLength > 511 ? 511 : pep.nSeqLength;
  out[0] = static_cast<uint8_t>(seq);
  put_le16(out + 1, crc16_ccitt(pep.szPepName, static_cast<size_t>(seq)));
  out[3] = static_cast<uint8_t>(pep.charge);
  out[4] = static_cast<uint8_t>(pep.nModsLength);
  const int lf = pep.nNameLength;
  int mods = pep.nModsLength;
  if (lf >= 0 && lf < static_cast<int>(sizeof pep.szPepName) && mods > 0) {
    if (mods > static_cast<int>(sizeof pep.szPepName) - lf) mods = static_cast<int>(sizeof pep.szPepName) - lf;
    put_le16(out + 5, crc16_ccitt(pep.szPepName + lf, static_cast<size_t>(mods)));
  } else {
    put_le16(out + 5, crc16_ccitt("", 0));
  }
  if (pep.szCollisionEnergy[0]) {
    const double e = std::strtod(pep.szCollisionEnergy, nullptr);
    put_be16(out + 7, static_cast<uint32_t>(static_cast<int32_t>(std::floor(e * 10.0 + 0.5))) & 0xFFFFu);
  }
}

bool peptide_with_sequence(const PepData* pep) {
  return pep && pep->charge != 0 && pep->nSeqLength > 0 && pep->nModsLength > 0 && pep->szPepName[0];
}

}  // namespace

// ---- name hash ----------------------------------------------------------------------------

uint32_t hash_name(const char* name) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  return crc32(name, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
}

int strip_name_punctuation(char* name) {
  if (!name) return 0;
  // The bytes that always go; a comma goes unless it stands between digits.
  static constexpr auto kDropped = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'[', ']', '(', ')', '-', ' '}) t[c] = true;
    return t;
  }();
  const size_t n = std::strlen(name);
  size_t w = 0;
  unsigned char before = 0;  // the byte before this one as it was read
  for (size_t r = 0; r < n; ++r) {
    const unsigned char c = static_cast<unsigned char>(name[r]);
    bool keep = !kDropped[c];
    if (c == ',') keep = ascii::is_digit(before) && r + 1 < n && ascii::is_digit(static_cast<unsigned char>(name[r + 1]));
    // Written in every case (w <= r) and kept only when it counts.
    name[w] = static_cast<char>(c);
    w += keep;
    before = c;
  }
  name[w] = '\0';
  return static_cast<int>(w);
}

// ---- name key ---------------------------------------------------------------------------------

int make_name_key(const char* text, int mode, uint8_t* key) {
  std::memset(key, ' ', kNameKeySize);
  if (!text || (mode & 0xFF) != kNameKeyName) return 0;
  size_t n = strnlen(text, kNameKeyTextMax);
  for (const char* suffix : {" (Related)", " (Salt/Mix)", " (CAS)"}) {
    const size_t s = std::strlen(suffix);
    if (n >= s && std::memcmp(text + n - s, suffix, s) == 0) {
      n -= s;
      break;
    }
  }
  if ((mode & kNameKeyTagCheck) && n > 0 && std::strchr("\"!#$%&", text[0])) {
    const char next = n > 1 ? text[1] : '\0';
    if (next == '\0' || next == ':' || next == '=') return 0;
  }
  // Greek letter codes (0x7F among them) spelled out; other bytes from 0x80
  // up dropped. A text without such bytes is its own spelled form.
  char spelled_copy[kNameKeyTextMax * kLongestGreekName];
  const char* spelled = text;
  size_t length = n;
  if (has_byte_from_7f(text, n)) {
    length = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x7F) {
        spelled_copy[length++] = static_cast<char>(c);
      } else if (const char* g = greek_name_of(c)) {
        const size_t glen = std::strlen(g);
        std::memcpy(spelled_copy + length, g, glen);
        length += glen;
      }
    }
    spelled = spelled_copy;
  }
  // The letters and digits; more than a key holds are not needed. Each
  // byte is written and kept only when it counts.
  int alnum_count = 0;
  char alnum[kNameKeySize];
  for (size_t i = 0; i < length && alnum_count < kNameKeySize; ++i) {
    const unsigned char c = static_cast<unsigned char>(spelled[i]);
    alnum[alnum_count] = ascii::to_upper(static_cast<char>(c));
    alnum_count += ascii::is_alnum(c);
  }
  if (alnum_count == 0) return 0;
  // The word key: letters from the first significant word on (else from
  // the last skipped word).
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t from = kNone;
  size_t last_skipped = kNone;
  for (size_t i = 0; i < length;) {
    if (!is_letter(static_cast<unsigned char>(spelled[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < length && is_letter(static_cast<unsigned char>(spelled[end]))) ++end;
    if (!skipped_word(spelled, length, i, end)) {
      from = i;
      break;
    }
    last_skipped = i;
    i = end;
  }
  if (from == kNone) from = last_skipped;
  char word[kWordKeyMax];
  int word_length = 0;
  for (size_t i = from; i != kNone && i < length && word_length < kWordKeyMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(spelled[i]);
    word[word_length] = ascii::to_upper(static_cast<char>(c));
    word_length += is_letter(c);
  }
  int alnum_length = alnum_count;
  if (alnum_length > kNameKeySize - 2 - word_length) alnum_length = kNameKeySize - 2 - word_length;
  std::memcpy(key, alnum, static_cast<size_t>(alnum_length));
  std::memcpy(key + alnum_length + 1, word, static_cast<size_t>(word_length));
  return alnum_length + 1 + word_length + 1;
}

// ---- precursor descriptor ------------------------------------------------------------------

bool collect_precursor_info(const char* names, const PepData* pep, PeptidePrecursorData* data, int instrument,
                            int charge, char* text, int text_size, int* text_length, uint8_t* descriptor,
                            int* descriptor_length, bool placeholder, MassKey precursor_key) {
  if (text && text_size > 0) text[0] = '\0';
  if (text_length) *text_length = 0;
  if (descriptor_length) *descriptor_length = 0;
  if (!names) names = "";

  // Precursor type, MS stage and charge: "$:03", "$:00", the "$:30" pathway.
  std::string type = tagged_value(names, "$:03");
  const std::string spectrum_type = tagged_value(names, "$:00");
  const std::string pathway = tagged_value(names, "$:30");
  if (type.empty() && str_icase_find(spectrum_type.c_str(), "in-source")) type = "[in-source]";
  int stage = 2;
  if (const char* ms = str_icase_find(spectrum_type.c_str(), "ms"); ms && ascii::is_digit(static_cast<unsigned char>(ms[2])))
    stage = std::atoi(ms + 2);
  int pathway_charge = 0;
  double pathway_mz = 0.0;
  if (!pathway.empty()) {
    const char* last = nullptr;
    int last_length = 0;
    const int arrows = find_last_arrow_part(pathway.c_str(), static_cast<int>(pathway.size()), &last, &last_length);
    if (arrows > 0) {
      stage = arrows + 2;
      while (last_length > 0 && *last == ' ') {
        ++last;
        --last_length;
      }
      // The charge of the last stage when it states one, else of the first.
      pathway_charge = charge_from_precursor_type(last, last_length);
      if (pathway_charge == 0)
        pathway_charge = charge_from_precursor_type(pathway.c_str(), find_arrow(pathway.c_str(),
                                                                                 static_cast<int>(pathway.size())));
      int decimals = 0;
      scan_mz_number(last, last_length, &pathway_mz, &decimals);
      if (type.empty()) type = pathway.substr(0, static_cast<size_t>(find_arrow(pathway.c_str(),
                                                                                 static_cast<int>(pathway.size()))));
      while (!type.empty() && type.back() == ' ') type.pop_back();
    }
  }
  if (type.size() > 127) type.resize(127);
  if (pathway_charge != 0) charge = pathway_charge;

  // Collision energy x 10 (-1 unknown) and the precursor m/z.
  const std::string energy = tagged_value(names, "$:05");
  int energy10 = -1;
  if (!energy.empty()) {
    char* end = nullptr;
    const double e = std::strtod(energy.c_str(), &end);
    if (end != energy.c_str() && std::isfinite(e) && std::fabs(e) < 3000.0)
      energy10 = static_cast<int>(std::floor(e * 10.0 + 0.5));
  }
  double mz = 0.0;
  MassKey key = 0;
  if (!placeholder) {
    const std::string tagged_mz = tagged_value(names, "$:04");
    int decimals = 0;
    if (!tagged_mz.empty()) scan_mz_number(tagged_mz.c_str(), static_cast<int>(tagged_mz.size()), &mz, &decimals);
    if (mz <= 0.0 && pathway_mz > 0.0) mz = pathway_mz;
    if (mz > 0.0 && mz < kMassKeyLimit) {
      key = mass_to_key(mz);
    } else if (precursor_key != 0 && precursor_key != 0xFFFFFFFFu) {
      key = precursor_key;
      mz = key_to_mass(key);
    }
  }

  char mz_text[32] = "";
  if (key != 0) std::snprintf(mz_text, sizeof mz_text, "%.2f", mz);
  if (data) {
    std::memset(data, 0, sizeof *data);
    std::memcpy(data->szType, type.data(), type.size());
    data->nTypeLength = static_cast<int32_t>(type.size());
    data->uTypeCrc = crc16_ccitt(type.data(), type.size());
    if (key != 0) std::snprintf(data->szMzText, sizeof data->szMzText, "P=%.2f", mz);
    put_be32(data->abMzKey, key);
  }

  // Readable text: type (with the stage from ms3 on), instrument, energy, m/z.
  if (text && text_size > 0) {
    int length = 0;
    std::string shown = type;
    if (stage >= 3 && stage <= 19) {
      char staged[160];
      std::snprintf(staged, sizeof staged, "%s(ms%d)", type.c_str(), stage);
      shown = staged;
    }
    append_part(text, text_size, &length, shown.c_str());
    if (const char* inst = instrument_name(instrument)) append_part(text, text_size, &length, inst);
    append_part(text, text_size, &length, energy.c_str());
    append_part(text, text_size, &length, mz_text);
    if (text_length) *text_length = length;
  }

  if (pep && pep->kind >= 2) return false;  // peptide records sort by their own key
  if (!descriptor) return false;
  uint8_t* d = descriptor;
  d[0] = static_cast<uint8_t>(charge >= 0 ? charge : 127 - charge);
  std::memset(d + 1, ' ', 10);
  std::memcpy(d + 1, type.data(), type.size() < 10 ? type.size() : 10);
  put_le16(d + 11, crc16_ccitt(type.data(), type.size()));
  d[13] = instrument_class(instrument);
  d[14] = static_cast<uint8_t>(stage);
  put_be16(d + 15, static_cast<uint32_t>(energy10) & 0xFFFFu);
  put_be32(d + 17, key);
  if (descriptor_length) *descriptor_length = kPrecursorDescriptorSize;
  return true;
}

// ---- the keys of one stored spectrum ------------------------------------------------------------

bool name_sort_first_form(const JobOptionWords& w) {
  return (w.nFlags[0] & kW0WideFormBits) && (w.nFlags[0] & kW0MsmsIncNames);
}
bool name_sort_second_form(const JobOptionWords& w) {
  return (w.nFlags[0] & kW0WideFormBits) && (w.nFlags[0] & kW0PepIncNames);
}
int name_sort_key_length(const JobOptionWords& w) {
  return name_sort_first_form(w) || name_sort_second_form(w) ? kNameKeySize + kNameSortExtra : kNameKeySize;
}

int add_record_name_keys(const NameKeyInput& in) {
  if (!in.names || (in.words.nFlags[0] & kW0MinimalSet)) return 1;  // a reduced set has no name files
  const bool first_form = name_sort_first_form(in.words);
  const bool second_form = name_sort_second_form(in.words);
  const bool wide = first_form || second_form;
  const bool precursor_state = in.precursor_present || in.precursor_placeholder;

  // The upper-cased copy with its Greek letters spelled (9 spare bytes for
  // each such letter: the longest dotted name is 9 characters); on the stack
  // unless the names are long.
  const size_t length = std::strlen(in.names);
  size_t greek = 0;
  for (size_t i = 0; i < length; ++i) greek += greek_name_of(static_cast<unsigned char>(in.names[i])) != nullptr;
  const size_t copy_size = length + kLongestGreekName * greek + 1;
  char small_copy[4096];
  std::vector<char> large_copy;
  char* copy = small_copy;
  if (copy_size > sizeof small_copy) {
    try {
      large_copy.resize(copy_size);
    } catch (...) {
      show_error("ERROR: Out of RAM. Cannot write to the name index.");
      return 0;
    }
    copy = large_copy.data();
  }
  std::memcpy(copy, in.names, length);
  std::memset(copy + length, 0, copy_size - length);
  if (greek > 0) spell_greek_letters(copy, copy_size);
  for (size_t i = 0; i < copy_size; ++i) copy[i] = ascii::to_upper(copy[i]);

  int stored_length = 0, upper_length = 0;
  const char* stored = next_name_segment(in.names, &stored_length);
  const char* upper = next_name_segment(copy, &upper_length);
  for (int segment = 0; *stored; ++segment, stored = next_name_segment(stored + stored_length, &stored_length),
           upper = next_name_segment(upper + upper_length, &upper_length)) {
    // Key text: the stored segment, without the tag of a peptide sequence;
    // the peptide key text for the name of a peptide record.
    char key_text[kNameKeyTextMax + 1];
    int key_length = stored_length > kSegmentMax ? kSegmentMax : stored_length;
    const char* from = stored;
    if (key_length >= 4 && parse_tag_code(stored) == kPeptideTagCode) {
      from += 4;
      key_length -= 4;
    }
    std::memcpy(key_text, from, static_cast<size_t>(key_length));
    key_text[key_length] = '\0';
    const bool peptide = in.pep && in.pep->kind >= 2;
    if (segment == 0 && peptide) {
      char pep_text[512] = "";
      const int n = peptide::make_peptide_key_text(pep_text, in.peptide_precursor, in.pep, nullptr, nullptr);
      if (n > 0) {
        key_length = n > kSegmentMax ? kSegmentMax : n;
        std::memcpy(key_text, pep_text, static_cast<size_t>(key_length));
        key_text[key_length] = '\0';
      }
    }
    uint8_t name_key[kNameKeySize];
    if (make_name_key(key_text, segment == 0 ? kNameKeyName : kNameKeySynonym, name_key) < 1) continue;

    // NAME.INU: the hash of the upper-cased, stripped segment.
    char hashed[kSegmentMax + 1];
    const int hashed_length = upper_length > kSegmentMax ? kSegmentMax : upper_length;
    std::memcpy(hashed, upper, static_cast<size_t>(hashed_length));
    hashed[hashed_length] = '\0';
    strip_name_punctuation(hashed);
    uint8_t hash_key[4];
    const uint32_t h = hash_name(hashed);
    for (int i = 0; i < 4; ++i) hash_key[i] = static_cast<uint8_t>(h >> (8 * i));
    // A second equal hash is not added (nor reported). The key is journaled
    // whether it went in or not (on the key thread that is known only later):
    // a rolled-back spectrum takes back the keys that point at its record,
    // and a hash that another record owns stays.
    if (ctree_add_key_if_absent(kFileNameInu, hash_key, sizeof hash_key, in.record_position, 0) == kCtreeOk) {
      if (int rc = journal_add_key_if_absent(kFileNameInu, in.record_position, hash_key, 4); rc != kCtreeOk) {
        if (rc != kCtreeErrNoMemory)
          ctree_delete_key_if_present(kFileNameInu, hash_key, sizeof hash_key, in.record_position);
        show_error("ERROR: Out of RAM. Cannot write to the name index.");
        return 0;
      }
    } else if (const int error = ctree_last_error(); classify_store_error(error) != StoreFailure::other) {
      return store_stop_result(error, kFileNameInu);
    }

    // The record: the output ID and the key text (with the readable
    // precursor text under the first extended form).
    uint8_t record[4 + kNameSortTextMax];
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(in.output_id >> (8 * i));
    size_t text_length = static_cast<size_t>(key_length);
    std::memcpy(record + 4, key_text, text_length);
    if (precursor_state && first_form && in.precursor_text && in.precursor_text[0]) {
      const size_t extra_length = std::strlen(in.precursor_text);
      record[4 + text_length++] = ' ';
      const size_t room = text_length < kNameSortTextMax ? kNameSortTextMax - text_length : 0;
      std::memcpy(record + 4 + text_length, in.precursor_text, std::min(extra_length, room));
      text_length += std::min(extra_length, room);
    }
    if (text_length > static_cast<size_t>(kNameSortTextMax)) text_length = kNameSortTextMax;
    const int record_length = static_cast<int>(4 + text_length);

    // The sort key: the name key, and in the extended forms 30 bytes that
    // sort spectra of one name by precursor.
    uint8_t key[kNameKeySize + kNameSortExtra] = {};
    std::memcpy(key, name_key, kNameKeySize);
    uint8_t* extra = key + kNameKeySize;
    if (wide) {
      const uint16_t segment_crc = crc16_ccitt(upper, static_cast<size_t>(upper_length));
      uint8_t binary[kNameSortExtra];
      int binary_length = 0;
      const bool peptide_kind2 = segment == 0 && in.pep && in.pep->kind == 2 && peptide_with_sequence(in.pep) &&
                                 in.precursor_block && in.precursor_block[2] == 5;
      if (precursor_state && first_form && in.descriptor) {
        std::memset(extra, ' ', kNameSortExtra);
        put_le16(extra, segment_crc);
        std::memcpy(extra + 2, in.descriptor, kPrecursorDescriptorSize);
      } else if (peptide_kind2 && in.precursor_present && first_form) {
        peptide_sort_bytes(*in.pep, extra);
      } else if (segment == 0 && second_form && peptide_with_sequence(in.pep)) {
        char pep_text[512];
        peptide::make_peptide_key_text(pep_text, in.peptide_precursor, in.pep, binary, &binary_length);
        std::memset(extra, ' ', kNameSortExtra);
        if (binary_length > 0) {
          std::memcpy(extra, binary, static_cast<size_t>(binary_length > kNameSortExtra ? kNameSortExtra
                                                                                        : binary_length));
        } else if (first_form) {
          put_le16(extra, segment_crc);
        } else {
          std::memset(extra, 0, kNameSortExtra);
        }
      } else if (first_form) {
        std::memset(extra, ' ', kNameSortExtra);
        put_le16(extra, segment_crc);
      }
    }
    // The entry is taken back with the spectrum; a failed journal entry has
    // taken it back already.
    uint64_t sequence = 0;
    if (int rc = name_sort_add(key, record, record_length, &sequence); rc != kCtreeOk) {
      if (rc == kCtreeErrSizeLimit) return kLibraryLimitCode;
      // A work file that could not be written is reported with its path.
      if (rc != kCtreeErrIo) show_errorf("ERROR(%d): Could not create a new temp rec for name %.100s.", rc, key_text);
      return 0;
    }
    if (journal_add_name_sort(sequence, record_length) != kCtreeOk) {
      show_error("ERROR: Out of RAM. Cannot write to the name index.");
      return 0;
    }
  }
  return 1;
}

// ---- sorted name indexes ------------------------------------------------------------------------

int add_name_sort_keys(const JobOptionWords& words) {
  if (words.nFlags[0] & kW0MinimalSet) return 0;
  int walked = 0;
  const int rc = name_sort_walk([&walked](const uint8_t* key, const uint8_t* record, int length) -> int {
    ++walked;
    if ((walked & 63) == 0 && (send_progress_request(kProgressPosition, nullptr, -1) != 0 || g_bCancelRequested))
      return -1;
    if (length <= 0) return 0;
    long id = 0;
    if (length >= 4)
      id = static_cast<long>(static_cast<uint32_t>(record[0]) | (static_cast<uint32_t>(record[1]) << 8) |
                             (static_cast<uint32_t>(record[2]) << 16) | (static_cast<uint32_t>(record[3]) << 24));

    // The alphanumeric part and the word key of the name key, 18 bytes each.
    uint8_t alnum[kSortIndexKey + kPositionBytes], alpha[kSortIndexKey + kPositionBytes];
    std::memset(alnum, ' ', sizeof alnum);
    std::memset(alpha, ' ', sizeof alpha);
    int blank = 0;
    while (blank < kNameKeySize && key[blank] != ' ') ++blank;
    std::memcpy(alnum, key, static_cast<size_t>(blank < kSortIndexKey ? blank : kSortIndexKey));
    int word_length = 0;
    while (blank + 1 + word_length < kNameKeySize && word_length < kSortIndexKey && key[blank + 1 + word_length] != ' ')
      ++word_length;
    std::memcpy(alpha, key + blank + 1, static_cast<size_t>(word_length));
    if (word_length > 0 && std::memcmp(alpha, alnum, kSortIndexKey) != 0 && word_length < kSortIndexKey)
      std::memcpy(alpha + word_length + 1, alnum, static_cast<size_t>(kSortIndexKey - word_length - 1));

    // A full disk (or the size limit) ends the walk: every later entry would
    // fail the same way.
    char message[160];
    auto failed = [&](const char* format, int file) {
      const int error = ctree_last_error();
      std::snprintf(message, sizeof message, format, error, id);
      show_error(message);
      if (classify_store_error(error) == StoreFailure::other) return false;
      report_library_write_error(file);
      return true;
    };
    // The record is made and written in one call; its keys follow.
    int32_t write_failed_at = 0;
    const int32_t out = ctree_add_var_record(kFileNamesortDbu, record, length, &write_failed_at);
    if (out <= 0 && write_failed_at == 0)
      return failed("DATABASE ERROR #%d: can't create inc name record for ID=%ld", kFileNamesortDbu) ? -2 : 0;
    if (out <= 0)
      return failed("DATABASE ERROR #%d: can't add inc name record for ID=%ld", kFileNamesortDbu) ? -2 : 0;
    if (ctree_add_key(kFileAlnumnamInu, alnum, sizeof alnum, out, 1) != 0) {
      const bool stop = failed("DATABASE ERROR #%d: can't add inc name AlNum key for ID=%ld", kFileAlnumnamInu);
      ctree_release_var_record(kFileNamesortDbu, out);
      return stop ? -2 : 0;
    }
    if (word_length > 0 && ctree_add_key(kFileAlphanamInu, alpha, sizeof alpha, out, 0) != 0 &&
        failed("DATABASE ERROR #%d: can't add inc name Alpha key for ID=%ld", kFileAlphanamInu))
      return -2;
    return 0;
  });
  if (rc == -1) return -1;
  if (rc != 0) return -2;  // a disk failure, reported
  return walked;
}

}  // namespace userlib
