/*
 * Rewrites "Comment:" lines of spectrum records in place so that the text stays within
 * kMaxCommentText, sending what is cut to an overflow record. edit_msp_comment drives the work: it
 * strips control characters, puts numbers for sample names, shortens the protein text, takes the
 * homolog list out, and then decides which samples and homologs go back. Items are found by key as
 * offsets, which an edit makes stale, so they are looked up again. Sample numbering relies on a
 * SourceTable: collect_sources enters names with empty numbers, and number_sources replaces only
 * names whose number has been filled in by then.
 */
#include "peptide/peplib_comment.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/messages.h"
#include "core/text_file.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

using ascii::is_digit;

// Room the " OverflowRec=n" tag may need.
constexpr long kTagRoom = 26;

// Letter case ignored (ASCII); inline, since every line and item is compared.
inline unsigned char folded(char c) { return static_cast<unsigned char>(ascii::to_lower(c)); }
// There is no stop at a NUL or a length check here, so both pointers must have n readable bytes;
// starts_nocase and find_msp_item compare the sizes first.
inline bool same_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}
inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_nocase(text.data(), prefix.data(), prefix.size());
}

std::string_view trim_right_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "name,count,count" read from the right (names may hold commas).
bool parse_sample_entry(std::string_view piece, SampleList::Entry* e) {
  // Reading from the right keeps commas in the name: "liver, left,3,5" gives the name "liver,
  // left", counts ",3,5" and first 3. The counts keep their leading comma so that entry_text can
  // join the parts again unchanged.
  const size_t last = piece.rfind(',');
  // A comma at position 0 leaves no room for a name, and last - 1 below would wrap around.
  if (last == std::string_view::npos || last == 0) return false;
  const size_t middle = piece.rfind(',', last - 1);
  if (middle == std::string_view::npos || middle == 0) return false;
  auto is_count = [](std::string_view t) {
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty()) return false;
    for (char c : t)
      if (!is_digit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  const std::string_view first = piece.substr(middle + 1, last - middle - 1);
  if (!is_count(first) || !is_count(piece.substr(last + 1))) return false;
  e->name.assign(piece.substr(0, middle));
  e->counts.assign(piece.substr(middle));
  // strtol needs a terminated string, which a view into the line does not give, hence the copy.
  e->first = std::strtol(std::string(first).c_str(), nullptr, 10);
  return true;
}

// Rebuilds an entry in the form its list was written in, "(a,1,2)" or "/a,1,2", so that the output
// parses again as the same kind of list.
std::string entry_text(const SampleList& list, const SampleList::Entry& e, const std::string& name) {
  return list.parenthesised ? "(" + name + e.counts + ")" : "/" + name + e.counts;
}

// A name that is absent from the table, or has no number yet, stands as it is. The result refers
// either to the table or to the name passed in, so both must outlive its use.
const std::string& numbered(const SourceTable& table, const std::string& name, bool replace) {
  if (replace) {
    const auto it = table.find(name);
    if (it != table.end() && !it->second.empty()) return it->second;
  }
  return name;
}

std::string with_quotes(const std::string& text, bool quoted) { return quoted ? "\"" + text + "\"" : text; }

// The value of an item without its quotes.
std::string_view item_value(std::string_view comment, const MspItem& item) {
  // An unclosed quote is possible, since find_msp_item then ends the item at the end of the text;
  // the back quote is therefore removed only when it is there.
  std::string_view v = comment.substr(item.value, item.end - item.value);
  if (item.quoted) {
    v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  }
  return v;
}

// RSP1/RTR1: a "sp|"/"tr|" description cut to the protein-name limit.
bool shorten_prefixed_protein(std::string& value, int limit) {
  // The limit covers the whole value, while the cuts work on the body after the three-character
  // prefix. They run from mildest to hardest, each only while the body is still too long. With
  // limit 43 the target is 40: a body of 56 characters, "P12345|ABC_HUMAN Protein kinase (EC 2)
  // (Fragment) [Homo]", loses the bracket part (49 left), then "(Fragment)" (38 left), and the
  // rest stays.
  const size_t target = limit > 3 ? static_cast<size_t>(limit - 3) : 0;
  std::string body = value.substr(3);
  const std::string before = body;
  auto trim = [&body] { body.assign(trim_right_blanks(body)); };
  if (body.size() > target) {
    const size_t bracket = body.find('[');
    if (bracket != std::string::npos) {
      body.resize(bracket);
      trim();
    }
  }
  // Parenthesised groups at the end, one by one.
  while (body.size() > target && !body.empty() && body.back() == ')') {
    int depth = 0;
    size_t open = std::string::npos;
    // Scans back to the parenthesis that matches the last one, so a nested group such as "(a (b))"
    // goes as a whole. Without a match nothing is cut here and the loop ends, as it could make no
    // progress.
    for (size_t k = body.size(); k-- > 0;) {
      if (body[k] == ')') ++depth;
      if (body[k] == '(' && --depth == 0) {
        open = k;
        break;
      }
    }
    if (open == std::string::npos) break;
    body.resize(open);
    trim();
  }
  if (body.size() > target) {
    const size_t open = body.find('(');
    if (open != std::string::npos) {
      body.resize(open);
      trim();
    }
  }
  if (body.size() > target) {
    const size_t bar = body.find('|');
    // Keeps the part up to the first blank after the bar: "P12345|ABC_HUMAN Protein" becomes
    // "P12345|ABC_HUMAN".
    const size_t blank = bar == std::string::npos ? std::string::npos : body.find(' ', bar);
    if (blank != std::string::npos) body.resize(blank);
  }
  if (body.size() > target) {
    body.resize(target);
    // The dots overwrite the last three characters instead of being added, so the body stays at
    // exactly the target length.
    if (target >= 3) body.replace(target - 3, 3, "...");
  }
  if (body == before) return false;
  value = value.substr(0, 3) + body;
  return true;
}

// The length to cut a text at so that no UTF-8 sequence is split.
size_t utf8_cut(const std::string& text, size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

// Names differing only in ASCII case compare as equivalent, so an ordered container using this
// order holds them as one key. Bytes are compared unsigned, and a name that is a prefix of another
// comes first.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = folded(a[i]), y = folded(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The colon is part of the label, so "Comments:" cannot match the shorter label and the order of
// the two does not matter. *label_end is set only on success, to 8 or 9.
bool is_comment_line(std::string_view line, size_t* label_end) {
  if (line.empty() || folded(line[0]) != 'c') return false;
  for (const char* label : {"Comment:", "Comments:"}) {
    if (starts_nocase(line, label)) {
      *label_end = std::char_traits<char>::length(label);
      return true;
    }
  }
  return false;
}

// Compacts the line in place: w trails r, and the bytes between them are erased at the end, which
// keeps the line end. A TAB becomes a blank and is not counted as removed; a carriage return
// counts as a line end only when last or before a newline, otherwise it is dropped like other
// control characters.
int clean_comment_chars(std::string& line, size_t from) {
  int removed = 0;
  size_t w = from;
  size_t r = from;
  const size_t n = line.size();
  for (; r < n; ++r) {
    const unsigned char c = static_cast<unsigned char>(line[r]);
    if (c == '\n' || (c == '\r' && (r + 1 == n || line[r + 1] == '\n'))) break;  // the line end
    if (c == '\t') {
      line[w++] = ' ';
    } else if (c < 32) {
      ++removed;
    } else {
      line[w++] = static_cast<char>(c);
    }
  }
  if (w != r) line.erase(w, r - w);
  return removed;
}

// The key comes with its leading blank so that it matches only at the start of a word; at the very
// start of the comment it matches without it. The item's key offset excludes the blank and its
// value range includes the quotes: in Mods=0 Sample="a b" the key is at 7, the value at 14 and the
// end at 19.
bool find_msp_item(std::string_view comment, std::string_view key, MspItem* item) {
  const std::string_view bare = key.substr(key.size() && key[0] == ' ' ? 1 : 0);
  size_t at = std::string_view::npos;
  if (starts_nocase(comment, bare)) {
    at = 0;
  } else if (!key.empty()) {
    const unsigned char second = key.size() > 1 ? folded(key[1]) : 0;
    for (size_t k = comment.find(' '); k != std::string_view::npos && k + key.size() <= comment.size();
         k = comment.find(' ', k + 1)) {
      // Comparing the letter after the blank first spares the full comparison at most words.
      if (folded(comment[k + 1]) == second && same_nocase(comment.data() + k, key.data(), key.size())) {
        at = k + 1;
        break;
      }
    }
  }
  if (at == std::string_view::npos) return false;
  size_t v = at + bare.size();
  while (v < comment.size() && (comment[v] == ' ' || comment[v] == '\t')) ++v;
  size_t e = v;
  const bool quoted = v < comment.size() && comment[v] == '"';
  if (quoted) {
    const size_t close = comment.find('"', v + 1);
    e = close == std::string_view::npos ? comment.size() : close + 1;
  } else {
    while (e < comment.size() && comment[e] != ' ' && comment[e] != '\t' && comment[e] != '\r' && comment[e] != '\n') ++e;
  }
  *item = MspItem{at, v, e, quoted};
  return true;
}

// Tries the counted forms first, "2/a,3,4/b,5,6", "2(a,3,4)(b,5,6)" or either with "k:n" in front,
// and falls back to a plain list of names. One bad entry rejects the counted reading as a whole:
// "2/liver" becomes the plain names "2" and "liver", and "293T/HeLa" also stays plain.
SampleList parse_sample_list(std::string_view v) {
  SampleList list;
  size_t p = 0;
  while (p < v.size() && is_digit(static_cast<unsigned char>(v[p]))) ++p;
  if (p > 0 && p < v.size()) {
    size_t q = p;
    std::string_view number = v.substr(0, p);
    if (v[q] == ':') {  // "k:n" of a list split before
      size_t r = q + 1;
      while (r < v.size() && is_digit(static_cast<unsigned char>(v[r]))) ++r;
      // In "k:n" the number after the colon is the total of the list before it was split, and that
      // is the count kept.
      number = v.substr(q + 1, r - q - 1);
      q = r;
    }
    // Filled apart from the result so that a half-read counted list is simply dropped when an
    // entry fails.
    SampleList counted;
    counted.counted = true;
    counted.count = std::strtol(std::string(number).c_str(), nullptr, 10);
    bool ok = q < v.size() && !number.empty();
    if (ok && v[q] == '(') {
      counted.parenthesised = true;
      while (ok && q < v.size()) {
        const size_t close = v[q] == '(' ? v.find(')', q) : std::string_view::npos;
        SampleList::Entry e;
        ok = close != std::string_view::npos && parse_sample_entry(v.substr(q + 1, close - q - 1), &e);
        if (ok) counted.entries.push_back(e);
        // When no closing parenthesis was found this wraps to 0, but ok is false by then and ends
        // the loop.
        q = close + 1;
      }
    } else if (ok && v[q] == '/') {
      while (ok && q < v.size()) {
        size_t next = v.find('/', q + 1);
        if (next == std::string_view::npos) next = v.size();
        SampleList::Entry e;
        ok = parse_sample_entry(v.substr(q + 1, next - q - 1), &e);
        if (ok) counted.entries.push_back(e);
        q = next;
      }
    } else {
      ok = false;
    }
    if (ok && !counted.entries.empty()) return counted;
  }
  // A plain list of names separated by "/" or ",".
  size_t start = 0;
  // Runs one step past the end to store the last name. Empty names are stored too, so there is one
  // more entry than separators and number_sources can rebuild the text exactly.
  for (size_t k = 0; k <= v.size(); ++k) {
    if (k == v.size() || v[k] == '/' || v[k] == ',') {
      SampleList::Entry e;
      e.name.assign(v.substr(start, k - start));
      list.entries.push_back(e);
      if (k < v.size()) list.separators.push_back(v[k]);
      start = k + 1;
    }
  }
  return list;
}

// Takes the value with or without its quotes. emplace leaves a name already in the table alone, so
// a number it has is kept; the returned count includes such repeats.
int collect_sources(std::string_view value, SourceTable& table) {
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  }
  int n = 0;
  for (const SampleList::Entry& e : parse_sample_list(value).entries) {
    if (e.name.empty()) continue;
    table.emplace(e.name, std::string());
    ++n;
  }
  return n;
}

// Rebuilds the value, with numbers for names when replace is set, and returns whether it held any
// name. *movable receives the length of the rebuilt entries whose first count is 0, which the
// length step may move out: "3/a,0,2/b,1,1/c,0,1" gives 12 without replacement. A plain list
// leaves it at 0.
bool number_sources(std::string_view value, bool quoted, const SourceTable& table, bool replace, std::string* out,
                    int* movable) {
  *movable = 0;
  const SampleList list = parse_sample_list(value);
  std::string text;
  bool any = false;
  if (list.counted) {
    // The count as written ("n" or "k:n").
    size_t head = 0;
    while (head < value.size() && value[head] != '(' && value[head] != '/') ++head;
    text.assign(value.substr(0, head));
    for (const SampleList::Entry& e : list.entries) {
      const std::string t = entry_text(list, e, numbered(table, e.name, replace));
      if (e.first == 0) *movable += static_cast<int>(t.size());
      text += t;
      any = true;
    }
    *out = with_quotes(text, quoted);
    return any;
  }
  for (size_t k = 0; k < list.entries.size(); ++k) {
    const std::string& name = list.entries[k].name;
    text += name.empty() ? name : numbered(table, name, replace);
    any = any || !name.empty();
    if (k < list.separators.size()) text += list.separators[k];
  }
  // A single plain name in quotes loses them.
  *out = with_quotes(text, quoted && list.entries.size() > 1);
  return any;
}

// Moves out entries whose first count is 0 and those that no longer fit the allowance; a later,
// shorter entry may still be kept. With count 3, entries /a,1,2 /b,0,1 /c,2,2 and allowance 10,
// the head takes 3 and "a" brings the length to 9, so kept is "1:3/a,1,2" and moved is
// "2/b,0,1/c,2,2". When nothing moves it returns 0 with both outputs empty, so the caller must
// leave the value alone.
int split_sample_list(const SampleList& list, long allowance, std::string* kept, std::string* moved) {
  kept->clear();
  moved->clear();
  if (!list.counted) return 0;
  const long n = list.count;
  // k is not known until the loop is done, so it is given as many digits as n, which it cannot
  // exceed.
  const long head = static_cast<long>(2 * std::to_string(n).size() + 1);  // "k:n"
  std::string keep, move;
  long moved_count = 0, length = head;
  for (const SampleList::Entry& e : list.entries) {
    const std::string t = entry_text(list, e, e.name);
    if (e.first != 0 && length + static_cast<long>(t.size()) <= allowance) {
      keep += t;
      length += static_cast<long>(t.size());
    } else {
      move += t;
      ++moved_count;
    }
  }
  if (moved_count == 0) return 0;
  const long k = std::max(0L, n - moved_count);
  *kept = std::to_string(k) + ":" + std::to_string(n) + keep;
  *moved = std::to_string(moved_count) + move;
  return static_cast<int>(moved_count);
}

std::vector<std::string> parse_homolog_list(std::string_view value) {
  // Entries after the ",Unknown_" marker already stand after the ranked ones.
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t k = 0; k <= value.size(); ++k) {
    if (k < value.size() && value[k] != ',') continue;
    const std::string_view e = value.substr(start, k - start);
    const size_t slash = e.find('/');
    // An entry needs text on both sides of its first slash. A single one that fails empties the
    // result, and edit_msp_comment then moves the list whole instead of shortening it.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == e.size()) return {};
    entries.emplace_back(e);
    start = k + 1;
  }
  return entries;
}

// Keeps leading entries up to the limit and the room, followed by "+" and the number left out. For
// A/1, B/2, C/3 with room 8, the first needs 3 plus 2 for "+2"; adding the second would need 7
// plus 2, so kept is "A/1+2", left_out is "B/2,C/3" and 1 is returned. If not even the first entry
// fits, it returns 0 and both outputs are empty.
int shorten_protein_list(const std::vector<std::string>& entries, int limit, long room, std::string* kept,
                         std::string* left_out) {
  kept->clear();
  left_out->clear();
  const int n = static_cast<int>(entries.size());
  int taken = 0;
  std::string text;
  for (; taken < n && taken < limit; ++taken) {
    std::string next = text;
    if (taken) next += ',';
    next += entries[static_cast<size_t>(taken)];
    const int rest = n - taken - 1;
    const size_t suffix = rest > 0 ? 1 + std::to_string(rest).size() : 0;
    // The suffix is counted before the entry is accepted, so the text still fits if the loop stops
    // right after it.
    if (static_cast<long>(next.size() + suffix) > room) break;
    text = std::move(next);
  }
  if (taken == 0) return 0;
  if (taken < n) text += "+" + std::to_string(n - taken);
  for (int k = taken; k < n; ++k) {
    if (k > taken) *left_out += ',';
    *left_out += entries[static_cast<size_t>(k)];
  }
  *kept = std::move(text);
  return taken;
}

unsigned edit_msp_comment(std::string& line, const SourceTable& sources, TextFile* overflow,
                          CommentEditCounters& counters, const CommentEditOptions& opt) {
  size_t label_end = 0;
  if (!is_comment_line(line, &label_end)) return 0;
  unsigned bits = 0;
  if (clean_comment_chars(line, label_end) > 0) bits |= kEditSpecialChars;

  // The label, the comment text and the line end.
  size_t start = label_end;
  while (start < line.size() && line[start] == ' ') ++start;
  size_t eol = line.size();
  if (eol > start && line[eol - 1] == '\n') --eol;
  if (eol > start && line[eol - 1] == '\r') --eol;
  const std::string prefix = line.substr(0, start);
  const std::string ending = line.substr(eol);
  std::string comment = line.substr(start, eol - start);
  std::string moved_sample, moved_hom;

  // Sample names to numbers, and the lengths the length step needs. Items
  // are looked up again after each edit, since edits move them.
  MspItem sample{};
  bool has_sample = false;
  int movable = 0;
  // mzu_mode needs this pass even without s2n, for the length of the movable entries; the names
  // are then left as they are.
  if ((opt.s2n || opt.mzu_mode) && find_msp_item(comment, " Sample=", &sample)) {
    std::string value;
    if (number_sources(item_value(comment, sample), sample.quoted, sources, opt.s2n, &value, &movable)) {
      has_sample = true;
      if (opt.s2n) bits |= kEditSamples;
      comment.replace(sample.value, sample.end - sample.value, value);
    }
  }

  // Protein descriptions: at most one edit.
  MspItem protein{};
  if ((opt.rsp1 || opt.rtr1 || opt.rgi1 || opt.rpn1) && find_msp_item(comment, " Protein=", &protein)) {
    std::string value(item_value(comment, protein));
    unsigned edit = 0;
    if (opt.rsp1 && value.compare(0, 3, "sp|") == 0 && shorten_prefixed_protein(value, opt.protein_limit))
      edit = kEditRsp1;
    else if (opt.rtr1 && value.compare(0, 3, "tr|") == 0 && shorten_prefixed_protein(value, opt.protein_limit))
      edit = kEditRtr1;
    // rpn1 takes precedence over rgi1, so a "gi|" value is not cut at its second entry when both
    // are set.
    if (!edit && !opt.rpn1 && opt.rgi1 && value.compare(0, 3, "gi|") == 0) {
      const size_t next = value.find("; gi|");
      if (next != std::string::npos) {
        value.resize(next);
        edit = kEditRgi1;
      }
    }
    if (!edit && opt.rpn1) {
      const size_t bar = value.find('|');
      const size_t tax = bar == std::string::npos ? std::string::npos : value.find(" Tax_Id=", bar);
      if (tax != std::string::npos) {
        // Removes everything from the first bar up to the tax item: "NP_1|abc Tax_Id=9606" becomes
        // "NP_1 Tax_Id=9606".
        value.erase(bar, tax - bar);
        edit = kEditRpn1;
      }
    }
    if (edit) {
      bits |= edit;
      comment.replace(protein.value, protein.end - protein.value, with_quotes(value, protein.quoted));
    }
  }

  // The homolog list is taken out (a marker keeps its place, control
  // characters being gone from the text); it goes back, shortened, or to the
  // overflow record.
  constexpr char kHomPlace = '\x01';
  MspItem hom{};
  bool hom_out = false, hom_quoted = false;
  std::string hom_item;  // the whole item as it stood
  std::vector<std::string> homologs;
  if ((opt.nhom > 0 || opt.rhom) && find_msp_item(comment, " Hom=", &hom)) {
    hom_out = true;
    hom_quoted = hom.quoted;
    hom_item = comment.substr(hom.key, hom.end - hom.key);
    // With rhom the list stays empty on purpose, which sends the whole item to the overflow record
    // below.
    if (!opt.rhom) homologs = parse_homolog_list(item_value(comment, hom));
    // One neighbouring blank goes with the item, so that no double or trailing blank remains if
    // the list does not return. put_back_homologs adds a blank on the matching side.
    size_t from = hom.key, to = hom.end;
    if (to < comment.size() && comment[to] == ' ')
      ++to;
    else if (from > 0 && comment[from - 1] == ' ')
      --from;
    comment.replace(from, to - from, 1, kHomPlace);
  }
  bool hom_done = !hom_out;
  // Length of the text as it would be without the marker, which is erased only after the length
  // step.
  auto text_length = [&comment, hom_out] { return static_cast<long>(comment.size()) - (hom_out ? 1 : 0); };
  auto put_back_homologs = [&](long room) {
    std::string kept, left;
    if (shorten_protein_list(homologs, opt.nhom, room, &kept, &left) == 0) return 0L;
    const size_t at = comment.find(kHomPlace);
    std::string text = "Hom=" + with_quotes(kept, hom_quoted);
    if (at + 1 < comment.size())
      text += ' ';
    else if (at > 0)
      text.insert(0, " ");
    // Inserted before the marker, which stays in the comment so that text_length and the final
    // erase remain right.
    comment.insert(at, text);
    moved_hom = left;
    hom_done = true;
    return static_cast<long>(text.size());
  };
  auto move_samples = [&](long allowance) {
    MspItem item;
    if (!find_msp_item(comment, " Sample=", &item)) return;
    std::string kept, moved;
    if (split_sample_list(parse_sample_list(item_value(comment, item)), allowance, &kept, &moved) == 0) return;
    comment.replace(item.value, item.end - item.value, with_quotes(kept, item.quoted));
    moved_sample = moved;
  };

  // The length step: what to move so that the comment fits.
  const long D = text_length();
  long V = 0;
  // The one added to each entry stands for its comma. D excludes the homolog item, so V + D
  // estimates the comment with the full list.
  for (const std::string& h : homologs) V += static_cast<long>(h.size()) + 1;
  const long M = movable;
  long S = 0;
  bool counted = false;
  if (has_sample && find_msp_item(comment, " Sample=", &sample)) {
    S = static_cast<long>(sample.end - sample.value);
    counted = parse_sample_list(item_value(comment, sample)).counted;
  }
  if (opt.mzu_mode && V + D > kMaxCommentText) {
    // First choice: moving only the samples of count 0 makes room for everything else and the tag.
    // Mode 1 has no other way to move samples, while mode 2 goes on to the next cases when this is
    // not enough.
    if (counted && V + D - M + kTagRoom < kMaxCommentText && (opt.mzu_mode == 1 || M > 0)) {
      // Half of the maximum lets every nonzero entry fit while the length sum in split_sample_list
      // cannot overflow.
      move_samples(std::numeric_limits<long>::max() / 2);  // only the entries of count 0
      if (!homologs.empty()) put_back_homologs(kMaxCommentText - kTagRoom - text_length() - 5);
    } else if (opt.mzu_mode == 2 && counted && V + D + kTagRoom < S + 2015) {
      // Homologs come first here, with room reckoned as if the sample value were gone (D - S); the
      // samples then get what the returned length V2 leaves. The 5 is for "Hom=" and one blank.
      const long V2 = homologs.empty() ? 0 : put_back_homologs(kMaxCommentText - kTagRoom - (D - S) - 5);
      move_samples(S - V2 - D + 2026);
    } else if (opt.mzu_mode == 2 && counted && D + kTagRoom < S + 2015) {
      // Even without its samples the comment has no room for the full homolog list, so only the
      // samples are cut here; the list is shortened to the remaining room just below.
      move_samples(S - D + 2026);
    }
  }
  // A homolog list no step put back stays when it fits (shortened), else it
  // moves whole to the overflow record.
  if (!hom_done && !homologs.empty()) put_back_homologs(kMaxCommentText - kTagRoom - text_length() - 5);
  bool hom_whole = false;
  if (!hom_done) {
    // hom_item still has its key and quotes, so the record adds only a blank before it, whereas
    // the rest of a shortened list needs " Hom=" in front.
    moved_hom = hom_item;
    hom_whole = true;
  }
  if (hom_out) comment.erase(comment.find(kHomPlace), 1);

  // Overflow: the tail beyond the limit, and the record that keeps it.
  const std::string tag = " OverflowRec=" + std::to_string(counters.overflow_records + 1);
  std::string tail;
  const bool moved_any = !moved_sample.empty() || !moved_hom.empty();
  // Moved items make the tag certain, so its length counts in that case; otherwise the text may
  // fill the limit exactly without being cut.
  if ((moved_any && comment.size() + tag.size() > static_cast<size_t>(kMaxCommentText)) ||
      comment.size() > static_cast<size_t>(kMaxCommentText)) {
    // Steps back from a UTF-8 continuation byte, so a character at the cut goes whole into the
    // tail.
    const size_t cut = utf8_cut(comment, kMaxCommentText - tag.size());
    tail = comment.substr(cut);
    comment.resize(cut);
  }
  if (moved_any || !tail.empty()) {
    ++counters.overflow_records;
    comment += tag;
    // The record starts with the same number as the tag in the comment, which links the two, and
    // the tail follows behind the original label: "OverflowRec=7 Sample=... Hom=... Comment:
    // tail".
    std::string record = tag.substr(1);
    if (!moved_sample.empty()) record += " Sample=" + moved_sample;
    if (!moved_hom.empty()) record += (hom_whole ? " " : " Hom=") + moved_hom;
    if (!tail.empty()) record += " " + prefix + tail;
    record += '\n';
    // A null overflow skips only the writing; the comment is still shortened, tagged and counted.
    if (overflow) text_file_write(overflow, record.data(), record.size());
    bits |= kEditOverflow;
  }
  if (comment.size() > static_cast<size_t>(kMaxCommentText)) {
    log_message(0, "***TOO LONG COMMENT(%d bytes)\n", static_cast<int>(comment.size()));
    bits |= kEditTooLong;
  }
  // Measures the text without label and line end, the same part the limit applies to.
  counters.longest = std::max(counters.longest, static_cast<long>(comment.size()));
  line = prefix + comment + ending;
  return bits;
}

}  // namespace peptide
