/*
 * Writes a text log of how two versions of a library record differ, and merges two such logs while
 * renumbering their spectra. log_record_edit compares field by field through a BlockWriter; the
 * structures do not come from the records but from two process-wide caches, which the caller has
 * to fill and switch on beforehand. merge_edit_logs goes over both logs twice: first to learn the
 * last kind of block for each spectrum outside the ID map, then to copy, renumber, mark or drop
 * the blocks. It finds blocks by the same header and end lines that log_record_edit writes, so the
 * two must change together.
 */
#include "userlib/edit_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_list.h"
#include "core/mass_keys.h"
#include "core/messages.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "formats/compound_names.h"
#include "formats/tagged_synonyms.h"
#include "userlib/library_record.h"

namespace userlib {

namespace {

constexpr int kMaxEditLine = 4095;
constexpr int kTagCount = 34;  // "$:00" to "$:33"

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // Equal to "%4.4d-%02.2d-%02.2d-%02.2d:%02.2d:%02.2d".
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string greek_spelled(std::string_view text) {
  // The codes are expanded in place, so the spelled text has to fit these 1024 bytes too.
  char buf[1024];
  copy_bounded(buf, sizeof buf, text);
  expand_greek_codes(buf, sizeof buf);
  return buf;
}

// The names text split into the name, the plain synonyms and the tagged
// values (by tag; a tag met twice keeps the later value, with a warning).
struct NameParts {
  std::string name;
  std::vector<std::string> synonyms;
  std::map<int, std::string> tagged;
  std::vector<std::string> warnings;
};

// The first piece is the name whatever it looks like; later ones are synonyms or tagged values.
// `side` only words the warnings.
NameParts split_names(const char* names, const char* side) {
  NameParts parts;
  std::string_view all(names);
  size_t at = 0;
  bool first = true;
  // With <= an empty text still gives an empty name, and a separator at the very end gives an
  // empty synonym.
  while (at <= all.size()) {
    size_t end = all.find(kNamesSeparator, at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view s = all.substr(at, end - at);
    if (first) {
      parts.name = greek_spelled(s);
      first = false;
    } else {
      // The code takes four characters and the value follows directly: "$:05abc" is tag 5 with
      // "abc". A code beyond the last tag stays a plain synonym.
      const int tag = s.size() >= 4 ? parse_tag_code(std::string(s.substr(0, 4)).c_str()) : -1;
      if (tag >= 0 && tag < kTagCount) {
        const std::string value(s.substr(4));
        auto it = parts.tagged.find(tag);
        if (it != parts.tagged.end()) {
          const TaggedSynonymDef* def = tag_def_of_code(tag);
          const char* label = def && def->label ? def->label + 1 : "";
          char line[2200];
          std::snprintf(line, sizeof line, "==>WARNING: Two %s values of %s: \"%.1000s\" and \"%.1000s\"\r\n", side,
                        tag == kTagRetentionIndex ? "RI" : label, it->second.c_str(), value.c_str());
          parts.warnings.emplace_back(line);
        }
        parts.tagged[tag] = value;
      } else {
        parts.synonyms.push_back(greek_spelled(s));
      }
    }
    if (end == all.size()) break;
    at = end + kNamesSeparatorLength;
  }
  return parts;
}

// Entries lie back to back, each ended by a zero byte; both the count and the size bound the walk.
// The four bytes "ab\0c" with a count of 2 give "ab" and "c", the last one ending with the blob.
std::vector<std::string> blob_entries(const TextBlob& b) {
  std::vector<std::string> out;
  if (!b.pData || b.nSize <= 0) return out;
  int at = 0;
  for (int i = 0; i < b.nCount && at < b.nSize; ++i) {
    const void* nul = std::memchr(b.pData + at, '\0', static_cast<size_t>(b.nSize - at));
    const int end = nul ? static_cast<int>(static_cast<const char*>(nul) - b.pData) : b.nSize;
    out.emplace_back(b.pData + at, static_cast<size_t>(end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> acc_lines(const AccuratePeakText* acc) {
  std::vector<std::string> out;
  if (!acc) return out;
  int at = 0;
  // There is no count here: an empty string or the length ends the list.
  while (at < acc->nLength && acc->achText[at]) {
    const void* nul = std::memchr(acc->achText + at, '\0', static_cast<size_t>(acc->nLength - at));
    const int end = nul ? static_cast<int>(static_cast<const char*>(nul) - acc->achText) : acc->nLength;
    out.emplace_back(acc->achText + at, static_cast<size_t>(end - at));
    at = end + 1;
  }
  return out;
}

// Several values mean "no precursor"; log_record_edit uses this so that a change from one of them
// to another is not reported.
bool precursor_absent(uint32_t code) {
  return code == 0 || is_placeholder_code(code) || is_placeholder_key(code);
}

// The size of the value tells its scale, so the tests run from the largest range down: mass keys
// first, then hundredths, where 12345 prints as "123.45".
std::string precursor_text(uint32_t code) {
  char buf[48];
  if (code >= kMassKeyOfOne)
    std::snprintf(buf, sizeof buf, "%.*f", key_decimals(code), key_to_mass(code));
  else if (code >= static_cast<uint32_t>(kPrecursorCodeOfOne) && code < kPrecursorPlaceholderKey)
    std::snprintf(buf, sizeof buf, "%.2f", code / 100.0);
  else if (code >= static_cast<uint32_t>(kPrecursorPlaceholderCode))
    std::snprintf(buf, sizeof buf, "%.2f", kPrecursorPlaceholderMz);
  else
    std::snprintf(buf, sizeof buf, "%d", 0);
  return buf;
}

uint32_t precursor_code(const OutputSpectrum& r) {
  // A usable mass key wins over the value in hundredths: key 0 with 25010 hundredths gives 25010.
  // The same mass held as a key in one record and as hundredths in the other therefore counts as a
  // change.
  return r.uPrecMzKey >= 0x40000000u && r.uPrecMzKey != 0xFFFFFFFFu ? r.uPrecMzKey
                                                                    : static_cast<uint32_t>(r.nPrecMz100);
}

std::string exact_mw_text(MassKey key) {
  if (key < 0x40000000u || key == 0xFFFFFFFFu) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", key_decimals(key), key_to_mass(key));
  return buf;
}

// A block writer: counts the differing fields and, with a stream, writes
// each one.
struct BlockWriter {
  // Null means count only.
  TextFile* stream;
  int count = 0;
  void line(const std::string& text) {
    if (stream) text_file_printf(stream, "%s\r\n", text.c_str());
  }
  void lines(const std::vector<std::string>& list) {
    // An empty value still takes one line, so OLD VALUE and NEW VALUE are each followed by
    // something.
    if (list.empty()) line("");
    for (const std::string& l : list) line(l);
  }
  void field(const char* name, const std::vector<std::string>& old_lines, const std::vector<std::string>& new_lines) {
    // Counted before the stream is looked at, so that a run without a stream gives the same
    // number.
    ++count;
    if (!stream) return;
    text_file_printf(stream, "@@%s\r\n@@OLD VALUE=\r\n", name);
    lines(old_lines);
    text_file_puts(stream, "@@NEW VALUE=\r\n");
    lines(new_lines);
  }
  void field(const char* name, const std::string& old_value, const std::string& new_value) {
    field(name, std::vector<std::string>{old_value}, std::vector<std::string>{new_value});
  }
};

std::string number(long long v) { return std::to_string(v); }

// The spectrum as the log shows it: the accurate peak lines when there are
// some (acc, made once by the caller), else "m/z<TAB>abundance" per peak.
bool spectrum_empty(const OutputSpectrum& r, const std::vector<std::string>& acc) {
  // A single peak of 0 and 0 counts as no spectrum, so exchanging it for an empty peak list is not
  // logged.
  return acc.empty() && (r.nPeaks == 0 || (r.nPeaks == 1 && r.puMz && r.puAbund && r.puMz[0] == 0 && r.puAbund[0] == 0));
}

// Empties `acc`, so the caller must finish its own tests on that list first.
std::vector<std::string> spectrum_lines(const OutputSpectrum& r, std::vector<std::string>&& acc) {
  if (!acc.empty()) return std::move(acc);
  std::vector<std::string> out;
  for (uint32_t i = 0; r.puMz && r.puAbund && i < r.nPeaks; ++i)
    out.push_back(std::to_string(r.puMz[i]) + "\t" + std::to_string(r.puAbund[i]));
  return out;
}

// ---- structure caches -----------------------------------------------------------

struct StructureCache {
  LineList lines;
  bool on = false;
};

// kCacheGet returns the cache's own list, which the next kCacheSet or kCacheEmpty changes. Setting
// works while the cache is off, but only an enabled cache can be read.
LineList* run_cache(StructureCache& c, int operation, const LineList* lines, int count) {
  switch (operation) {
    case kCacheGet: return c.on ? &c.lines : nullptr;
    case kCacheSet: {
      // Cleared before the copy, so `lines` must not be the list that kCacheGet returned. Null
      // lines just empty the cache.
      c.lines.clear();
      if (!lines) return nullptr;
      int k = 0;
      for (LineNode* n = lines->head(); n && k < count; n = n->next, ++k) {
        // The first three lines of a molfile are free text and may begin with anything; after them
        // "$$$$" ends the record and ">" starts its data fields, neither of which is structure.
        if (k >= 3 && (n->text.rfind("$$$$", 0) == 0 || n->text.rfind(">", 0) == 0)) break;
        c.lines.add_tail(n->text);
      }
      return nullptr;
    }
    case kCacheEmpty: c.lines.clear(); return nullptr;
    case kCacheOff: c.on = false; return nullptr;
    case kCacheOn: c.on = true; return nullptr;
    default: return nullptr;
  }
}

StructureCache& old_cache() {
  static StructureCache c;
  return c;
}
StructureCache& new_cache() {
  static StructureCache c;
  return c;
}

bool structures_differ(const LineList* a, const LineList* b) {
  const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na == 0 && nb == 0) return false;
  // Past this test both lists are non-null and equally long, which the loop relies on.
  if (na != nb) return true;
  LineNode* x = a->head();
  LineNode* y = b->head();
  // The three header lines are left out: a changed title or program line is no change of
  // structure.
  for (size_t k = 0; x && y; ++k, x = x->next, y = y->next)
    if (k >= 3 && x->text != y->text) return true;
  return false;
}

void write_structure_side(TextFile* stream, const LineList* l) {
  if (!l || l->empty()) {
    text_file_puts(stream, "\r\n");
    return;
  }
  for (LineNode* n = l->head(); n; n = n->next) text_file_puts(stream, format_edit_line(n->text).c_str());
}

}  // namespace

// Gives line ends the log's form: "abc\n" becomes "abc\r\n", and an empty text becomes a blank
// line. Other text without a newline comes back without one.
std::string format_edit_line(const std::string& line) {
  if (line.empty() || line == "\n") return "\r\n";
  std::string s = line.substr(0, kMaxEditLine);
  // A line of 5000 bytes keeps 4093 and gets its line end, 4095 in all.
  if (line.size() >= static_cast<size_t>(kMaxEditLine)) {
    s.resize(kMaxEditLine - 2);
    return s + "\r\n";
  }
  if (s.back() == '\n' && (s.size() < 2 || s[s.size() - 2] != '\r')) {
    s.pop_back();
    s += "\r\n";
  }
  return s;
}

LineList* cache_old_structure_lines(int operation, const LineList* lines, int count) {
  return run_cache(old_cache(), operation, lines, count);
}
LineList* cache_new_structure_lines(int operation, const LineList* lines, int count) {
  return run_cache(new_cache(), operation, lines, count);
}

// Returns the number of differing fields, or -1 when a record is null or the new one has ID 0.
// With a stream the block is written even if nothing differs, so a first call without one can tell
// whether there is anything to log.
int log_record_edit(OutputSpectrum* new_record, OutputSpectrum* old_record, TextFile* stream) {
  if (!new_record || !old_record || new_record->nId == 0) return -1;
  const OutputSpectrum& o = *old_record;
  const OutputSpectrum& n = *new_record;
  BlockWriter w{stream};
  if (stream) {
    const OutputSpectrum& head = o.nId ? o : n;
    // Must begin as kBeginMarkers has it, with the digits right after "ID=", or a merge will not
    // recognise the block.
    text_file_printf(stream, "##%s DATA, ID=%ld:%ld, executed %s\r\n", "EDIT", static_cast<long>(head.nId),
                     static_cast<long>(head.nRegNo), timestamp().c_str());
    text_file_printf(stream, "! Reason: %s\r\n", "Morvadel conversion");
  }
  // Names, synonyms and tagged fields.
  const NameParts on = split_names(o.szNames, "OLD"), nn = split_names(n.szNames, "NEW");
  if (stream)
    for (const auto* warnings : {&on.warnings, &nn.warnings})
      for (const std::string& l : *warnings) text_file_puts(stream, l.c_str());
  if (on.name != nn.name) w.field("NAME", on.name, nn.name);
  if (on.synonyms != nn.synonyms) w.field("SYNONYMS", on.synonyms, nn.synonyms);
  // Walking the numbers gives a fixed order of fields and catches tags that only one record has. A
  // missing tag and one with an empty value count as different.
  for (int tag = 0; tag < kTagCount; ++tag) {
    auto a = on.tagged.find(tag), b = nn.tagged.find(tag);
    const bool ha = a != on.tagged.end(), hb = b != nn.tagged.end();
    if (!ha && !hb) continue;
    if (ha && hb && a->second == b->second) continue;
    const TaggedSynonymDef* def = tag_def_of_code(tag);
    const std::string label = tag == kTagRetentionIndex ? "RI" : def && def->label ? def->label + 1 : "";
    w.field(label.c_str(), ha ? a->second : "", hb ? b->second : "");
  }
  if (o.nId != n.nId) w.field("ID", number(static_cast<int32_t>(o.nId)), number(static_cast<int32_t>(n.nId)));
  if (o.nRegNo != n.nRegNo) w.field("EPA#", number(o.nRegNo), number(n.nRegNo));
  if (o.nCas != n.nCas) w.field("CAS#", number(o.nCas), number(n.nCas));
  if (std::strcmp(o.COMPOUND_HASH, n.COMPOUND_HASH) != 0) w.field("COMPOUND_HASH", o.COMPOUND_HASH, n.COMPOUND_HASH);
  if (o.COMPOUND_ID != n.COMPOUND_ID) w.field("COMPOUND_ID", number(o.COMPOUND_ID), number(n.COMPOUND_ID));
  if (std::strcmp(o.szFormula, n.szFormula) != 0) w.field("FORMULA", o.szFormula, n.szFormula);
  if (o.nMw != n.nMw) w.field("MW", number(o.nMw), number(n.nMw));
  if (o.uExactMassKey != n.uExactMassKey)
    w.field("EXACT_MW", exact_mw_text(o.uExactMassKey), exact_mw_text(n.uExactMassKey));
  {
    const uint32_t a = precursor_code(o), b = precursor_code(n);
    if (a != b && !(precursor_absent(a) && precursor_absent(b)))
      w.field("PRECURSORMZ", precursor_text(a), precursor_text(b));
  }
  {
    // The byte holds a signed charge: 0xFF is -1.
    const int a = static_cast<int8_t>(o.abPrecState[3]), b = static_cast<int8_t>(n.abPrecState[3]);
    if (a != b) w.field("EXTRA_CHARGE", number(a), number(b));
  }
  if (std::strcmp(o.szComment, n.szComment) != 0) w.field("COMMENT", o.szComment, n.szComment);
  {
    const std::vector<std::string> a = blob_entries(o.statusLines), b = blob_entries(n.statusLines);
    if (a != b) w.field("OLDSTATUS", a, b);
  }
  // RIDATA: unnumbered entries pairwise, numbered ones by number.
  {
    auto split = [&](const TextBlob& blob, const char* side, std::vector<std::string>* plain,
                     std::map<int, std::string>* numbered) {
      for (const std::string& e : blob_entries(blob)) {
        // Two leading digits are the entry's number: "05abc" is number 5 with "abc". That bounds
        // the numbers to 0 to 99, which the loop below covers.
        if (e.size() >= 2 && std::isdigit(static_cast<unsigned char>(e[0])) && std::isdigit(static_cast<unsigned char>(e[1]))) {
          const int nn_ = (e[0] - '0') * 10 + (e[1] - '0');
          auto it = numbered->find(nn_);
          if (it != numbered->end() && stream)
            text_file_printf(stream, "==>WARNING: Two %s values of RIDATA_%02d: \"%s\" and \"%s\"\r\n", side, nn_,
                             it->second.c_str(), e.substr(2).c_str());
          (*numbered)[nn_] = e.substr(2);
        } else {
          plain->push_back(e);
        }
      }
    };
    std::vector<std::string> pa, pb;
    std::map<int, std::string> na, nb;
    split(o.ridata, "OLD", &pa, &na);
    split(n.ridata, "NEW", &pb, &nb);
    if (pa != pb) w.field("RIDATA_UNNUMBERED", pa, pb);
    for (int k = 0; k < 100; ++k) {
      auto a = na.find(k), b = nb.find(k);
      const bool ha = a != na.end(), hb = b != nb.end();
      if ((!ha && !hb) || (ha && hb && a->second == b->second)) continue;
      char label[16];
      std::snprintf(label, sizeof label, "RIDATA_%c%c", '0' + k / 10, '0' + k % 10);
      w.field(label, ha ? a->second : "", hb ? b->second : "");
    }
  }
  // The spectrum.
  {
    std::vector<std::string> acc_a = acc_lines(o.pAccPeaks), acc_b = acc_lines(n.pAccPeaks);
    if (!(spectrum_empty(o, acc_a) && spectrum_empty(n, acc_b))) {
      // Taken before the lists are moved away. A switch between accurate lines and plain peaks is
      // logged even if the texts agree.
      const bool ta = !acc_a.empty(), tb = !acc_b.empty();
      const std::vector<std::string> a = spectrum_lines(o, std::move(acc_a)), b = spectrum_lines(n, std::move(acc_b));
      if (ta != tb || a != b) w.field("MS SPECTRUM", a, b);
    }
  }
  // The structure.
  {
    // A cache that is switched off gives null, which compares as an empty structure.
    const LineList* a = cache_old_structure_lines(0, nullptr, 0);
    const LineList* b = cache_new_structure_lines(0, nullptr, 0);
    if (structures_differ(a, b)) {
      ++w.count;
      if (stream) {
        text_file_puts(stream, "@@STRUCTURE\r\n@@OLD VALUE=\r\n");
        write_structure_side(stream, a);
        text_file_puts(stream, "@@NEW VALUE=\r\n");
        write_structure_side(stream, b);
      }
    }
  }
  if (stream) {
    text_file_printf(stream, "##END %s DATA\r\n\r\n", "EDIT");
    text_file_flush(stream);
  }
  return w.count;
}

// ---- merge ---------------------------------------------------------------------------

namespace {

constexpr size_t kMaxLogLine = 10000;
// These three arrays run in parallel: the index parse_header finds in the first also picks the
// block's kind.
const char* const kBeginMarkers[] = {"##EDIT DATA, ID=", "##INSERT DATA, ID=", "##DELETE DATA, ID="};
const char* const kEndMarkers[] = {"##END EDIT DATA", "##END INSERT DATA", "##END DELETE DATA"};
const int kMarkerKinds[] = {4, 2, 1};  // EDIT, INSERT, DELETE
constexpr int kKindDelete = 1;
constexpr const char kOriginPrefix[] = "##ORIGIN LIB=";
constexpr const char kOpenForWrite[] = "Log file open for write at ";

std::vector<std::string> split_lines_keep_ends(const std::string& all) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    end = end == std::string::npos ? all.size() : end + 1;
    // A line of 25000 bytes comes out as pieces of 10000, 10000 and 5000, so nothing is lost, but
    // each piece is then treated as a line.
    if (end - at > kMaxLogLine) end = at + kMaxLogLine;
    lines.push_back(all.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string read_all(FILE* f) {
  std::string s;
  if (!f) return s;
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

std::string read_all(TextFile* f) {
  std::string s;
  if (!f) return s;
  // Text still waiting to be written must reach the file before it is read back.
  text_file_flush(f);
  text_file_seek(f, 0, SEEK_SET);
  char buf[65536];
  size_t n;
  while ((n = text_file_read(f, buf, sizeof buf)) > 0) s.append(buf, n);
  return s;
}

// A block header: its marker index, the ID, the second number, and where
// the ID's digits end. False when the line is no header with a usable ID
// (*marker is then -1 for no header at all).
bool parse_header(const std::string& line, int* marker, uint32_t* id, uint32_t* second, bool* has_second,
                  size_t* id_begin, size_t* id_end) {
  *marker = -1;
  for (int i = 0; i < 3; ++i)
    if (line.rfind(kBeginMarkers[i], 0) == 0) *marker = i;
  // With *marker at -1 the line is ordinary text; a false result with a marker set means a header
  // whose ID cannot be used.
  if (*marker < 0) return false;
  size_t p = std::strlen(kBeginMarkers[*marker]);
  *id_begin = p;
  uint64_t v = 0;
  // Stopping just past 32 bits keeps the 64-bit sum from overflowing on a long run of digits.
  while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])) && v <= 0xFFFFFFFFu)
    v = v * 10 + static_cast<uint64_t>(line[p++] - '0');
  *id_end = p;
  // Something must follow the digits on the line. "##EDIT DATA, ID=12:34, " gives ID 12 and second
  // number 34, with the digits from 16 up to 18.
  if (v == 0 || v > 0xFFFFFFFFu || p >= line.size() || line[p] == '\r' || line[p] == '\n') return false;
  *id = static_cast<uint32_t>(v);
  *second = 0;
  *has_second = line[p] == ':';
  if (*has_second) {
    uint64_t s = 0;
    for (size_t q = p + 1; q < line.size() && std::isdigit(static_cast<unsigned char>(line[q])) && s <= 0xFFFFFFFFu; ++q)
      s = s * 10 + static_cast<uint64_t>(line[q] - '0');
    *second = static_cast<uint32_t>(s);
  }
  return true;
}

struct MapLookup {
  IdMapEntry* map;
  int32_t count;
  // The signed fields are compared as unsigned, so that 0 is the smallest number; find depends on
  // that.
  static bool less(const IdMapEntry& a, const IdMapEntry& b) {
    const uint32_t ai = static_cast<uint32_t>(a.nInputNo), bi = static_cast<uint32_t>(b.nInputNo);
    if (ai != bi) return ai < bi;
    return static_cast<uint32_t>(a.nRegistryNo) < static_cast<uint32_t>(b.nRegistryNo);
  }
  // Tries the exact pair, then, if allowed, the first entry with that ID, reached by probing with
  // number 0. With (5, 20) and (5, 30) in the map, 5 and 99 find (5, 20) by ID alone and nothing
  // otherwise.
  IdMapEntry* find(uint32_t id, uint32_t second, bool by_id_alone) const {
    IdMapEntry probe{static_cast<int32_t>(id), static_cast<int32_t>(second), 0, 0};
    IdMapEntry* e = std::lower_bound(map, map + count, probe, less);
    if (e != map + count && static_cast<uint32_t>(e->nInputNo) == id &&
        static_cast<uint32_t>(e->nRegistryNo) == second)
      return e;
    if (!by_id_alone) return nullptr;
    probe.nRegistryNo = 0;
    e = std::lower_bound(map, map + count, probe, less);
    return e != map + count && static_cast<uint32_t>(e->nInputNo) == id ? e : nullptr;
  }
};

void write_line(TextFile* out, const std::string& line) { text_file_write(out, line.data(), line.size()); }

}  // namespace

int merge_edit_logs(FILE* first, TextFile* output, TextFile* second, IdMapEntry* map, int32_t count,
                    const char* origin_library) {
  if (!output) return 0;
  // find needs this order. The caller's own array is sorted, and its entries are marked further
  // down.
  std::sort(map, map + count, MapLookup::less);
  const MapLookup lookup{map, count};
  const std::vector<std::string> streams[2] = {split_lines_keep_ends(read_all(first)),
                                               split_lines_keep_ends(read_all(second))};
  // Pass 1: the blocks of spectra that are not in the map, with the kind of
  // the last block met for each.
  std::map<std::pair<uint32_t, uint32_t>, int> kinds;
  int first_header_stream = -1;
  // The second number counts only if the first log has no header at all; otherwise 7:12 and 7:15
  // share one key. Both passes must build keys alike, hence the stream is settled before the first
  // key is made.
  auto key_of = [&](uint32_t id, uint32_t sec) {
    return std::make_pair(id, first_header_stream == 1 ? sec : 0u);
  };
  for (int s = 0; s < 2; ++s) {
    for (const std::string& line : streams[s]) {
      if (line.rfind("##", 0) != 0) continue;
      int marker;
      uint32_t id, sec;
      bool has_second;
      size_t b, e;
      if (!parse_header(line, &marker, &id, &sec, &has_second, &b, &e)) continue;
      if (first_header_stream < 0) first_header_stream = s;
      // The first log may match by ID alone; the second must match both numbers.
      if (lookup.find(id, sec, s == 0)) continue;
      // Later blocks overwrite earlier ones: an INSERT followed by a DELETE leaves DELETE.
      kinds[key_of(id, sec)] = kMarkerKinds[marker];
    }
  }
  // Pass 2.
  std::vector<std::string> pending_origins;
  for (int s = 0; s < 2; ++s) {
    bool skipping = false;
    bool skip_empty = true;
    for (std::string line : streams[s]) {
      if (line.rfind(kOpenForWrite, 0) == 0) continue;
      if (skipping) {
        // The end line is dropped with its block, and so are the blank lines after it.
        for (const char* m : kEndMarkers)
          if (line.rfind(m, 0) == 0) skipping = false, skip_empty = true;
        continue;
      }
      if (line == "\r\n" && skip_empty) continue;
      skip_empty = false;
      // Held back until the fate of the next block is known: written ahead of a header found in
      // the map, thrown away with a skipped block or at an end line.
      if (line.rfind(kOriginPrefix, 0) == 0) {
        pending_origins.push_back(line);
        continue;
      }
      bool is_end = false;
      for (const char* m : kEndMarkers) is_end = is_end || line.rfind(m, 0) == 0;
      if (is_end) pending_origins.clear();
      // The old label takes 17 characters with its "@@"; the new one is what log_record_edit
      // writes.
      if (line.rfind("@@Retention_index", 0) == 0) line = "@@RI" + line.substr(17);
      // Unwraps a line that is quoted as a whole; the closing quote must stand right before the
      // line end.
      if (!line.empty() && line[0] == '"') {
        const size_t last = line.rfind('"');
        if (last > 0 && line.compare(last + 1, std::string::npos, "\r\n") == 0)
          line = line.substr(1, last - 1) + "\r\n";
      }
      int marker;
      uint32_t id, sec;
      bool has_second;
      size_t b, e;
      if (parse_header(line, &marker, &id, &sec, &has_second, &b, &e)) {
        if (IdMapEntry* entry = lookup.find(id, sec, s == 0)) {
          for (const std::string& o : pending_origins) write_line(output, o);
          pending_origins.clear();
          // The mark stays in the map, so a spectrum gets one origin line however many blocks it
          // has in either log.
          if (!(entry->nReserved & kIdMapOriginWritten)) {
            char origin[1200];
            std::snprintf(origin, sizeof origin, "%s\"%.1000s\" ID=%d %s\r\n", kOriginPrefix, origin_library,
                          static_cast<int>(id), timestamp().c_str());
            write_line(output, origin);
            entry->nReserved |= kIdMapOriginWritten;
          }
          // Only the ID's digits are exchanged: with output ID 7, "ID=12:34" becomes "ID=7:34".
          write_line(output, line.substr(0, b) + std::to_string(entry->nOutputId) + line.substr(e));
          continue;
        }
        auto k = kinds.find(key_of(id, sec));
        // A spectrum outside the map keeps its blocks only when the last of them is a DELETE.
        if (k != kinds.end() && k->second != kKindDelete) {
          skipping = true;
          pending_origins.clear();
          continue;
        }
        // Goes right after the digits, as in "ID=12(deleted):34"; the test keeps a repeated merge
        // from adding it twice.
        if (line.find("(deleted)") == std::string::npos) line.insert(e, "(deleted)");
        write_line(output, line);
        continue;
      }
      // A header without a usable ID is reported but still copied.
      if (marker >= 0) {
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        log_message(11, "Logfile line without ID:\"%s\"\n", shown.c_str());
        write_line(output, line);
        continue;
      }
      // The quotes are replaced in place, so the buffer leaves room for the text to grow.
      std::vector<char> buf(line.size() * 2 + 2);
      std::memcpy(buf.data(), line.c_str(), line.size() + 1);
      replace_curly_quotes(buf.data(), buf.size());
      write_line(output, buf.data());
    }
  }
  text_file_flush(output);
  return 0;
}

}  // namespace userlib
