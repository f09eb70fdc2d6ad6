#include "formats/msp_reader.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "formats/aux_sdfile.h"
#include "formats/comment_items.h"
#include "formats/hooks.h"
#include "formats/line_cleaning.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_synonyms.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"


namespace {

// Key-line delimiters: blank , ; : ( ) [ ] tab }
inline bool is_delim(unsigned char c) {
  switch (c) {
    case ' ': case ',': case ';': case ':': case '(': case ')':
    case '[': case ']': case '\t': case '}':
      return true;
    default:
      return false;
  }
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next token of a line: leading delimiters skipped, the token ended by a
// NUL at its delimiter, the cursor moved past that delimiter. *term receives
// the delimiter (0 at the line end). Null when the line has no more token.
char* next_tok(char** cursor, char* term) {
  char* p = *cursor;
  while (*p && is_delim(static_cast<unsigned char>(*p))) ++p;
  if (!*p) {
    *cursor = p;
    if (term) *term = '\0';
    return nullptr;
  }
  char* s = p;
  while (*p && !is_delim(static_cast<unsigned char>(*p))) ++p;
  if (term) *term = *p;
  if (*p) *p++ = '\0';
  *cursor = p;
  return s;
}

// The rest of a line after a key: blanks and tabs skipped; a colon that
// follows blanks ("Key : value") is skipped with the blanks after it.
char* rest_after_key(char* cursor, char term) {
  while (is_blank(*cursor)) ++cursor;
  if (term != ':' && *cursor == ':') {
    ++cursor;
    while (is_blank(*cursor)) ++cursor;
  }
  return cursor;
}

// Start and length of the first token without changing the line.
const char* first_token(const char* line, int* length) {
  const char* p = line;
  while (*p && is_delim(static_cast<unsigned char>(*p))) ++p;
  const char* s = p;
  while (*p && !is_delim(static_cast<unsigned char>(*p))) ++p;
  *length = static_cast<int>(p - s);
  return s;
}

bool starts_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (ascii::to_upper(*text) != ascii::to_upper(*prefix)) return false;
  return true;
}

bool equals_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (ascii::to_upper(*a) != ascii::to_upper(*b)) return false;
  return *a == *b;
}

// A line whose first token is exactly "NAME": the start of the next record.
bool is_record_start(const char* line) {
  int len = 0;
  const char* t = first_token(line, &len);
  return len == 4 && starts_nocase(t, "NAME");
}

// A key line written before the name line: its first token begins with a
// letter or "$" and the first character after the token that is not a
// blank is ":" (or "=" of an "RI=" line).
bool is_key_form(const char* line) {
  const char* p = line;
  while (is_blank(*p)) ++p;
  if (!ascii::is_alpha(static_cast<unsigned char>(*p)) && *p != '$') return false;
  const char* s = p;
  while (*p && !is_delim(static_cast<unsigned char>(*p))) {
    if (*p == '=') return p - s == 2 && starts_nocase(s, "ri");
    ++p;
  }
  while (is_blank(*p)) ++p;
  return *p == ':';
}

bool is_empty_line(const char* line) {
  for (const char* p = line; *p; ++p)
    if (!is_blank(*p)) return false;
  return true;
}

int64_t pos_value(const LineSourcePos& p) { return p.offset; }

bool same_pos(const LineSource* src, const LineSourcePos& a, const LineSourcePos& b) {
  return src->stream ? a.offset == b.offset : a.position == b.position;
}

// Reads one line into buf (kMspLineBuffer bytes) and cleans it. A line too
// long for the buffer is cut there (its rest is read and dropped) and logged
// with its input position. Returns 1, or 0 at the end of the input.
// The line is used as a text only (no routine reads past its NUL): the
// buffer behind it is not zero-filled per line.
int read_msp_line(LineSource* src, char* buf, int keep_tabs, LineSourcePos* at) {
  line_source_tell(src, at);
  const int len = read_source_line_text(buf, kMspLineBuffer, src);
  if (len < 0) return 0;
  const size_t n = static_cast<size_t>(len);
  if (n >= static_cast<size_t>(kMspLineBuffer - 1) && buf[n - 1] != '\n')
    log_message(1, "MSP line at input position %lld is longer than %d characters; it was cut: \"%.60s...\"\n",
                static_cast<long long>(pos_value(*at)), kMspLineBuffer - 2, buf);
  clean_text(buf, keep_tabs);
  return 1;
}

bool exact_key_unset(MassKey k) { return k < 0x40000000u || k == 0xFFFFFFFFu; }

// Why a record ended before its peak count line.
enum EndReason { kEndPeaks = 0, kEndNextName, kEndInput, kEndEmptyLines };

// Everything one record needs while its key lines are read.
struct Rec {
  InputSpectrum* in = nullptr;
  LineSource* src = nullptr;
  const MspReaderOptions* opt = nullptr;
  MspReaderState* st = nullptr;
  const char* link_key = nullptr;  // link-key item name, or null
  uint64_t tags_seen = 0;        // bit n: tag code n stored
  bool pep_seq_stored = false;
  RiBpMpBlock comment_ri{};      // RI/BP/MP taken out of the comment
  MassKey exact_key = 0;         // "ExactMass" / "MonoisotopicMW"
  bool exact_key_given = false;
  bool peaks_read = false;
  std::vector<std::string>* ridata = nullptr;
  std::vector<std::string>* status = nullptr;
};

void set_record_precursor(InputSpectrum* in, double mz) {
  in->nPrecMz100 = static_cast<int32_t>(std::lround(mz * 100.0));
  in->uPrecMzKey = mz < kMassKeyLimit ? mass_to_key(mz) : 0;
}

// Stores a synonym value (room: bytes of its buffer from value on). from_key:
// a tagged key line (a duplicate is dropped); else a "Synon" line (a
// duplicate is stored untagged).
void store_synonym(Rec& r, char* value, int room, bool from_key) {
  InputSpectrum* in = r.in;
  if (trim_trailing_blanks(value) == 0) return;
  int tag = parse_tag_code(value);
  const TaggedSynonymDef* def = tag >= 0 ? tag_def_of_code(tag) : nullptr;
  if (!def) tag = -1;
  if (def && ((r.tags_seen >> tag) & 1u)) {
    log_message(2, "Ignored duplicated tagged synonym (%s) \"%.*s %s\"\n", def->label + 1, kTagLength, value,
                value + kTagLength);
    if (from_key) return;
    tag = -1;
    def = nullptr;
  }
  if (tag == kTagRetentionIndex && std::strcmp(value + kTagLength, "NA") == 0) {
    tag = -1;
    def = nullptr;
  }
  if (!def) {
    if (!r.opt->bSynonyms) return;
    insert_name_segment(in->szNames, INT_MAX, value);
    return;
  }
  int pos = INT_MAX;
  const bool has_name = in->szNames[0] != '\0';
  if (tag == kTagPeptideSequence) {
    pos = has_name ? 1 : 0;
  } else if (tag == kTagPeptideMods) {
    if (g_pfnRewritePeptideMods) g_pfnRewritePeptideMods(value, room);
    pos = (has_name ? 1 : 0) + (r.pep_seq_stored ? 1 : 0);
  }
  if (insert_name_segment(in->szNames, pos, value) != 0) return;
  const int took = apply_tagged_value(tag, value + kTagLength, &in->specExtra);
  if (tag == kTagPrecursorMz && took == kTagTookPrecursor) {
    const double mz = in->specExtra.precursor_mz[kPrecTagged];
    if (mz >= 1.0) set_record_precursor(in, mz);
  }
  r.tags_seen |= uint64_t{1} << tag;
  if (tag == kTagPeptideSequence) r.pep_seq_stored = true;
}

// The formula value: normalised, or refused with a message.
void take_formula(Rec& r, const char* value) {
  InputSpectrum* in = r.in;
  // A formula too long to normalise is refused, not cut: a cut one could
  // read as another formula.
  if (std::strlen(value) > static_cast<size_t>(kMaxFormulaText)) {
    log_message(2, "Error: Wrong chemical formula=\"%s\" ignored: longer than %d characters\n", value,
                kMaxFormulaText);
    in->formula[0] = '\0';
    return;
  }
  char text[128];
  copy_bounded(text, sizeof text, value);
  if (r.opt->pfnNormalizeFormula(text, r.opt->nFormulaOrder) < 0) {
    log_message(2, "Error: Wrong chemical formula=\"%s\" ignored\n", value);
    in->formula[0] = '\0';
    return;
  }
  copy_bounded(in->formula, sizeof in->formula, text);
}

void take_mw(InputSpectrum* in, const char* value) {
  char* end = nullptr;
  const double x = std::strtod(value, &end);
  if (end == value || !std::isfinite(x) || x < 0 || x >= 4294967296.0) return;
  in->mw = static_cast<uint32_t>(std::floor(x));
  if (in->mw == 0) return;
  const char* dot = std::strchr(value, '.');
  if (!dot || !ascii::is_digit(static_cast<unsigned char>(dot[1]))) return;
  int digits = 0;
  int32_t v = 0;
  for (const char* p = dot + 1; ascii::is_digit(static_cast<unsigned char>(*p)) && digits < 9; ++p, ++digits)
    v = v * 10 + (*p - '0');
  in->nMwDecimals = static_cast<uint8_t>(digits);
  in->nMwDigits = v;
  if (digits > 0 && x >= 1.0 && exact_key_unset(in->f32MolWeight)) {
    MassKey k = 0;
    if (parse_mz_key_decimal(value, &k)) in->f32MolWeight = k;
  }
}

bool parse_number(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

uint32_t parse_decimal(const char* text) {
  uint64_t v = 0;
  const char* p = text;
  while (is_blank(*p)) ++p;
  for (; ascii::is_digit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(v);
}

// Key rows (the order in which they are tested).
enum Row {
  kRowNone = 0,
  kRowStatus = 2,
  kRowCompound = 3,
  kRowFormula = 4,
  kRowMw = 5,
  kRowExactMass = 6,
  kRowId = 7,
  kRowMzDecimals = 8,
  kRowComment = 9,
  kRowSynonym = 10,
  kRowRiData = 11,
  kRowTagged = 12,
  kRowCas = 13,
  kRowCompoundRep = 14,
  kRowBp = 15,
  kRowMp = 16,
  kRowRiUser = 17,
  kRowRegistry = 18,
  kRowNumPeaks = 19,
  kRowMolfileName = 20,
};

bool is_ridata_key(const char* key) {
  return std::strlen(key) == 9 && starts_nocase(key, "RIDATA_") && ascii::is_digit(static_cast<unsigned char>(key[7])) &&
         ascii::is_digit(static_cast<unsigned char>(key[8]));
}

int classify_key_text(const char* key, const MspReaderOptions& opt, int* tag_code) {
  if (opt.bCompound && (starts_nocase(key, "COMPOUND_ID") || starts_nocase(key, "COMPOUND_HASH")))
    return kRowCompound;
  if (starts_nocase(key, "FORM")) return kRowFormula;
  if (equals_nocase(key, "MW")) return kRowMw;
  if (equals_nocase(key, "MonoisotopicMW") || equals_nocase(key, "ExactMass")) return kRowExactMass;
  if (equals_nocase(key, "ID")) return kRowId;
  if (equals_nocase(key, "Max_m/z_decimal_places")) return kRowMzDecimals;
  if (starts_nocase(key, "COMMENT") || starts_nocase(key, "CONTRIB")) return kRowComment;
  if (starts_nocase(key, "SYNON")) return kRowSynonym;
  if (opt.bRiData && is_ridata_key(key)) return kRowRiData;
  if (lookup_comment_field(key, static_cast<int>(std::strlen(key)), tag_code)) return kRowTagged;
  if (starts_nocase(key, "CAS")) return kRowCas;
  if (starts_nocase(key, "COMPOUND_REP")) return kRowCompoundRep;
  if (starts_nocase(key, "BP")) return kRowBp;
  if (starts_nocase(key, "MP")) return kRowMp;
  if (starts_nocase(key, "RI_USER")) return kRowRiUser;
  if (starts_nocase(key, "VORN")) return kRowRegistry;
  if (starts_nocase(key, "NUM")) return kRowNumPeaks;
  char folded[64];
  normalize_field_name(key, -1, folded, static_cast<int>(sizeof folded), 1);
  const char* f = folded[0] == '$' ? folded + 1 : folded;
  if (std::strcmp(f, "molfilename") == 0) return kRowMolfileName;
  return kRowNone;
}

// The key rows of the last keys seen, per thread: a library repeats the
// same few keys in every record, and the row of a key depends only on its
// text and the two options that add rows.
struct KeyRowMemo {
  static constexpr size_t kMaxKey = 23;
  static constexpr int kSlots = 64;
  struct Slot {
    char key[kMaxKey + 1] = {};
    uint8_t len = 0xFF;  // 0xFF: empty
    bool compound = false;
    bool ri_data = false;
    int row = kRowNone;
    int tag = -1;
  };
  Slot slots[kSlots];
};
thread_local KeyRowMemo t_key_rows;

int classify_key(const char* key, const MspReaderOptions& opt, int* tag_code) {
  const size_t len = strnlen(key, KeyRowMemo::kMaxKey + 1);
  if (len > KeyRowMemo::kMaxKey) return classify_key_text(key, opt, tag_code);
  unsigned h = static_cast<unsigned>(len);
  for (size_t i = 0; i < len; ++i) h = h * 31u + static_cast<unsigned char>(key[i]);
  KeyRowMemo::Slot& slot = t_key_rows.slots[h % KeyRowMemo::kSlots];
  if (slot.len == len && slot.compound == opt.bCompound && slot.ri_data == opt.bRiData &&
      std::memcmp(slot.key, key, len) == 0) {
    if (slot.row == kRowTagged) *tag_code = slot.tag;
    return slot.row;
  }
  int tag = -1;
  const int row = classify_key_text(key, opt, &tag);
  if (row == kRowTagged) *tag_code = tag;
  std::memcpy(slot.key, key, len);
  slot.len = static_cast<uint8_t>(len);
  slot.compound = opt.bCompound;
  slot.ri_data = opt.bRiData;
  slot.row = row;
  slot.tag = tag;
  return row;
}

// Reads the peaks after a peak count line; returns with r.peaks_read set.
void read_peaks(Rec& r, char* cursor) {
  InputSpectrum* in = r.in;
  r.peaks_read = true;
  r.st->bPeakCountSeen = true;
  const char* p = cursor;
  // The count as written, its sign included ("-5" is a count of -5, which
  // the peak list reports as unacceptable, not a count of 5).
  while (*p && !ascii::is_digit(static_cast<unsigned char>(*p)) &&
         !(*p == '-' && ascii::is_digit(static_cast<unsigned char>(p[1]))))
    ++p;
  long count = 0;
  if (*p) {
    char* end = nullptr;
    count = std::strtol(p, &end, 10);
  }
  in->nPeaks = 0;
  if (count == 0) return;
  if (count < INT32_MIN) count = INT32_MIN;
  in->nPeaks = static_cast<uint32_t>(static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count));
  PeakListResult res;
  const int n = parse_peak_list_text(in, false, r.src, r.opt->dMzMultiplier, r.opt->dMzAddend, kPeakModeMsp,
                                     r.opt->peaks, r.st->nMzDecimalPlaces, &res);
  in->nPeaks = static_cast<uint32_t>(n > 0 ? n : 0);
  char* comment = in->v.n1.comment;
  const size_t used = std::strlen(comment);
  if (res.dIntensityThreshold > 0 && used < 2016)
    std::snprintf(comment + used, kCommentSize - used, "%sIntensityThresholdUsed=%.3f%%", used ? " " : "",
                  res.dIntensityThreshold);
  r.st->nMaxMzDecimals = res.nMaxMzDecimals;
}

// Handles one key line (not a name line). pre_name: a key line written
// before the name line (a peak count there is not taken).
void handle_key_line(Rec& r, char* line, bool pre_name) {
  InputSpectrum* in = r.in;
  const MspReaderOptions& opt = *r.opt;
  char* p = line;
  while (is_blank(*p)) ++p;
  if (starts_nocase(p, "ri=")) p[2] = ':';

  // Status lines keep their tabs.
  if (opt.bStatus && r.status) {
    int len = 0;
    const char* t = first_token(line, &len);
    if (len >= 9 && starts_nocase(t, "OLDSTATUS")) {
      char* cur = const_cast<char*>(t) + len;
      const char term = *cur;
      if (*cur) ++cur;
      char* value = rest_after_key(cur, term);
      if (*value) r.status->emplace_back(value);
      return;
    }
  }
  tabs_to_blanks(line, static_cast<int>(std::strlen(line)));

  char* cur = line;
  char term = 0;
  char* key;
  while ((key = next_tok(&cur, &term)) != nullptr) {
    const bool link = r.link_key && in->szMsOrSdfKeyValue[0] == '\0' && equals_nocase(key, r.link_key);
    int tag = -1;
    const int row = classify_key(key, opt, &tag);
    char* value = nullptr;
    bool single = false;  // the value is the next token; the line goes on
    switch (row) {
      case kRowFormula: case kRowMw: case kRowExactMass: case kRowId: case kRowMzDecimals:
      case kRowCas: case kRowCompoundRep: case kRowBp: case kRowMp: case kRowRiUser: case kRowRegistry:
      case kRowCompound:
        value = next_tok(&cur, &term);
        single = row != kRowCompound;
        break;
      case kRowNumPeaks:
        break;
      case kRowNone:
        if (link) {
          value = next_tok(&cur, &term);
          if (value) trim_trailing_blanks(value);
        }
        break;
      default:
        value = rest_after_key(cur, term);
        break;
    }
    if (link && value) copy_bounded(in->szMsOrSdfKeyValue, kKeyFieldSize, value);
    if (row == kRowNone) return;  // the rest of the line is skipped
    if (!value && row != kRowNumPeaks) {
      if (single) continue;
      return;
    }
    double x = 0;
    switch (row) {
      case kRowCompound:
        if (starts_nocase(key, "COMPOUND_ID")) in->COMPOUND_ID = static_cast<int32_t>(parse_decimal(value));
        else copy_bounded(in->COMPOUND_HASH, sizeof in->COMPOUND_HASH, value);
        return;
      case kRowFormula:
        take_formula(r, value);
        break;
      case kRowMw:
        take_mw(in, value);
        break;
      case kRowExactMass: {
        MassKey k = 0;
        if (parse_mz_key(value, &k)) {
          r.exact_key = k;
          r.exact_key_given = true;
        }
        break;
      }
      case kRowId:
        in->ident = parse_decimal(value);
        break;
      case kRowMzDecimals: {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        if (end != value && v >= 0 && v <= 7) r.st->nMzDecimalPlaces = static_cast<int>(v) + 1;
        break;
      }
      case kRowComment: {
        char work[64];
        parse_precursor_fields(value, static_cast<int>(std::strlen(value)), &in->specExtra, work,
                               static_cast<int>(sizeof work));
        const int limit = g_nMaxCommentLen < kCommentSize ? g_nMaxCommentLen : kCommentSize - 1;
        copy_bounded(in->v.n1.comment, static_cast<size_t>(limit > 0 ? limit : 0) + 1, value);
        trim_trailing_blanks(in->v.n1.comment);
        {
          const int length = trim_trailing_blanks(value);
          if (length > limit)
            log_message(3, "Comment len=%d truncated to %d characters |%.60s|\n", length, limit, value);
        }
        if (!opt.bIgnoreExtraData) extract_ri_bp_mp(in->v.n1.comment, &r.comment_ri);
        return;
      }
      case kRowSynonym:
        store_synonym(r, value, kMspLineBuffer - static_cast<int>(value - line), false);
        return;
      case kRowRiData: {
        std::string entry(key + 7, 2);
        if (!(key[7] == '0' && key[8] == '1' && std::strcmp(value, "NA") == 0)) entry += value;
        r.ridata->push_back(std::move(entry));
        return;
      }
      case kRowTagged: {
        char tagged[kMspLineBuffer];
        const TaggedSynonymDef* def = tag_def_of_code(tag);
        if (!def) return;
        // An empty value is skipped like an empty synonym: it states nothing.
        if (trim_trailing_blanks(value) == 0) return;
        std::memcpy(tagged, def->tag, kTagLength);
        copy_bounded(tagged + kTagLength, sizeof tagged - kTagLength, value);
        store_synonym(r, tagged, static_cast<int>(sizeof tagged), true);
        return;
      }
      case kRowCas: {
        const uint32_t n = parse_registry_number(value);
        in->casno = value[0] == '-' ? 0u - n : n;
        break;
      }
      case kRowCompoundRep: {
        const uint32_t n = parse_decimal(value);
        if (n >= 1 && n <= kMaxNegativeCas) in->casno = 0u - n;
        break;
      }
      case kRowBp:
        if (parse_number(value, &x)) in->ri.dBP = x;
        break;
      case kRowMp:
        if (parse_number(value, &x)) in->ri.dMP = x;
        break;
      case kRowRiUser:
        if (parse_number(value, &x)) in->ri.dRI2 = x;
        break;
      case kRowRegistry:
        in->specno = parse_registry_number(value);
        break;
      case kRowNumPeaks:
        if (!pre_name) read_peaks(r, cur);
        return;
      case kRowMolfileName:
        trim_trailing_blanks(value);
        copy_bounded(in->szMsOrSdfKeyValue, kKeyFieldSize, value);
        r.st->bStructFileNamed = true;
        return;
      default:
        return;
    }
  }
}

// Keeps the first junk line for the message.
struct SkipLog {
  int count = 0;
  int64_t first_pos = 0;
  char first[81] = {};
  void add(const char* line, const LineSourcePos& at) { add_block(1, line, pos_value(at)); }
  void add_block(int lines, const char* first_line, int64_t pos) {
    if (lines <= 0) return;
    if (count == 0) {
      first_pos = pos;
      copy_bounded(first, sizeof first, first_line);
    }
    count += lines;
  }
};

// Lines before a name line that can be pre-name key lines while the form is
// being detected.
constexpr int kMaxDetectPreNameKeys = 64;
constexpr int kMaxDetectJunk = 5;

}  // namespace

int is_msp_name_start(const char* line) {
  int len = 0;
  const char* t = first_token(line, &len);
  return len >= 4 && starts_nocase(t, "NAME") ? 1 : 0;
}

int read_msp_spec(LineSource* src, InputSpectrum* in, const MspReaderOptions& opt, MspReaderState* state) {
  MspReaderState local;
  MspReaderState& st = state ? *state : local;
  st = MspReaderState{};
  if (!src || !in) return 0;
  char line[kMspLineBuffer];
  std::memset(line, 0, sizeof line);
  LineSourcePos at;

  // The name line; key lines right before it are kept for later, junk is
  // skipped (resync) or counted (detection). Key lines that junk or an empty
  // line separates from the name line belong to no record (the rest of a
  // broken one): they are dropped with the junk.
  SkipLog skipped;
  int junk = 0;
  bool have_pre_keys = false;
  int pre_keys = 0;        // key lines seen (bounds the detection)
  int block_keys = 0;      // key lines of the current block
  LineSourcePos pre_start;
  char pre_first[81] = {};
  auto drop_pre_keys = [&] {
    if (!have_pre_keys) return;
    skipped.add_block(block_keys, pre_first, pos_value(pre_start));
    have_pre_keys = false;
    block_keys = 0;
  };
  for (;;) {
    if (!read_msp_line(src, line, 0, &at)) {
      drop_pre_keys();
      // Only a known MSP input loses these lines; while the form is being
      // detected they are simply not MSP.
      if (skipped.count > 0 && opt.bResync)
        log_message(1, "MSP input: %d line(s) from input position %lld to the end of the input were skipped: \"%s\"\n",
                    skipped.count, static_cast<long long>(skipped.first_pos), skipped.first);
      return 0;
    }
    int len = 0;
    first_token(line, &len);
    if (len == 0) {
      if (is_empty_line(line)) drop_pre_keys();
      continue;
    }
    if (is_msp_name_start(line)) break;
    if (is_key_form(line) && (opt.bResync || pre_keys < kMaxDetectPreNameKeys)) {
      if (!have_pre_keys) {
        pre_start = at;
        copy_bounded(pre_first, sizeof pre_first, line);
      }
      have_pre_keys = true;
      ++pre_keys;
      ++block_keys;
      continue;
    }
    drop_pre_keys();
    skipped.add(line, at);
    if (!opt.bResync && ++junk > kMaxDetectJunk) return 0;
  }
  const LineSourcePos name_at = at;
  // The record begins with its first key line when it has some before its name.
  st.llRecordPos = pos_value(have_pre_keys ? pre_start : at);
  st.nSkippedLines = skipped.count;
  if (skipped.count > 0 && opt.bResync)
    log_message(1,
                "MSP input: %d line(s) before the name line at input position %lld were skipped, from position "
                "%lld: \"%s\"\n",
                skipped.count, static_cast<long long>(pos_value(name_at)), static_cast<long long>(skipped.first_pos),
                skipped.first);

  // The name.
  {
    char* cur = line;
    char term = 0;
    next_tok(&cur, &term);
    char* name = rest_after_key(cur, term);
    trim_trailing_blanks(name);
    if (!*name) name = const_cast<char*>("<No Name>");
    copy_bounded(in->szNames, kNamesSize, name);
  }
  in->nNames = 1;
  in->nNameItems = 1;
  if (g_pfnParsePeptideName) g_pfnParsePeptideName(in, in->szNames);
  const char* link_key = opt.pszLinkKeyName;
  if (!link_key && in->pTagDesc) link_key = aux_input_key_name(in->pTagDesc);
  if (link_key && !*link_key) link_key = nullptr;
  if (link_key && starts_nocase(link_key, "NAME")) copy_bounded(in->szMsOrSdfKeyValue, kKeyFieldSize, in->szNames);

  // Fields that the record's lines set.
  in->formula[0] = '\0';
  in->v.n1.comment[0] = '\0';
  in->f32MolWeight = 0;
  in->mw = 0;
  in->ident = 0;
  in->casno = 0;
  in->nSynonyms = 0;
  reset_ri_bp_mp(&in->ri);
  init_spec_extra_limits(&in->specExtra);

  static thread_local std::vector<std::string> ridata, status;
  ridata.clear();
  status.clear();
  Rec r;
  r.in = in;
  r.src = src;
  r.opt = &opt;
  r.st = &st;
  r.link_key = link_key;
  reset_ri_bp_mp(&r.comment_ri);
  r.ridata = &ridata;
  r.status = &status;

  // Key lines written before the name line.
  if (have_pre_keys) {
    LineSourcePos after_name;
    line_source_tell(src, &after_name);
    line_source_seek(src, &pre_start);
    for (;;) {
      LineSourcePos here;
      line_source_tell(src, &here);
      if (same_pos(src, here, name_at)) break;
      if (!read_msp_line(src, line, 1, &here)) break;
      if (is_key_form(line)) handle_key_line(r, line, true);
    }
    line_source_seek(src, &after_name);
  }

  // Key lines up to the peaks.
  EndReason reason = kEndPeaks;
  int empties = 0;
  for (;;) {
    if (!read_msp_line(src, line, 1, &at)) {
      reason = kEndInput;
      break;
    }
    if (is_empty_line(line)) {
      if (++empties >= 4) {
        reason = kEndEmptyLines;
        break;
      }
      continue;
    }
    empties = 0;
    if (is_record_start(line)) {
      line_source_seek(src, &at);
      reason = kEndNextName;
      break;
    }
    handle_key_line(r, line, false);
    if (r.peaks_read) break;
  }
  if (!r.peaks_read) {
    static const char* const kWhy[] = {"", "the next record begins", "the input ends", "four empty lines follow"};
    log_message(1, "MSP record \"%.80s\" at input position %lld has no \"Num Peaks\" line: %s\n", in->szNames,
                static_cast<long long>(st.llRecordPos), kWhy[reason]);
    in->nPeaks = 0;
  }

  // Records without peaks.
  const bool zero_only = in->nPeaks == 1 && in->anMz[0] == 0 && in->anAbund[0] == 0;
  if (opt.bZeroPeaks) {
    if (in->nPeaks == 0 || zero_only) {
      in->nPeaks = 1;
      in->anMz[0] = 0;
      in->anAbund[0] = 0;
    }
  } else if (in->nPeaks == 0) {
    log_message(3, "Spectrum has no peaks. Spectrum ignored.\n");
    if (in->szNames[0]) return kRecordRejected;
  }

  // Comment specials.
  if (opt.bCommentSpecials) {
    MassKey k = 0;
    parse_comment_specials(in->v.n1.comment, in->szNames, &in->specExtra, &k);
    if (k != 0 && exact_key_unset(in->f32MolWeight)) in->f32MolWeight = k;
  }
  // RI/BP/MP of the comment.
  merge_ri_bp_mp(&in->ri, &r.comment_ri);
  // The preferred precursor and charge, written back as synonyms.
  take_preferred_precursor_and_charge(in, opt.nPrecursorDecimals);
  // A charge synonym that the precursor type makes redundant, also one that
  // the write-back above has just made equal to it: the record reads as it
  // will read again from its own output.
  strip_record_charge_synonym(in->szNames, &in->specExtra);
  // The exact mass of its own key line wins.
  if (r.exact_key_given) in->f32MolWeight = r.exact_key;
  // Names and synonyms stored.
  {
    int n = in->szNames[0] ? 1 : 0;
    for (const char* p = in->szNames; (p = std::strstr(p, kNamesSeparator)) != nullptr; p += kNamesSeparatorLength) ++n;
    in->nNames = n;
    in->nSynonyms = n > 0 ? n - 1 : 0;
  }
  // The side lists.
  if (!ridata.empty()) store_string_list(in, ridata);
  if (!status.empty()) store_string_list2(in, status);
  return static_cast<int>(in->nPeaks);
}
