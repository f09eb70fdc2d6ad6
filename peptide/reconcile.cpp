#include "peptide/reconcile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/comment_items.h"
#include "formats/names_insert.h"
#include "formats/record_writers.h"
#include "peptide/peptide_names.h"
#include "peptide/precursor_preference.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

constexpr char kSep[] = " $$ ";
constexpr int kSepLength = 4;

// The " Mods=" item of a comment: its value and its span (with one adjoining
// blank) as offsets into the comment.
struct ModsItem {
  bool found = false;
  bool unclosed = false;  // the quoted value has no closing quote
  int value = 0, value_length = 0;
  int item = 0, item_length = 0;  // "Mods=..." without the adjoining blank
  int span = 0, span_end = 0;     // what removing the item cuts out
};

// Where an unclosed quoted value ends: at the blank before the next
// name=value item, else at the end of the text. Nothing after the item is
// taken into it.
int unclosed_value_end(const char* text, int from) {
  const int n = static_cast<int>(std::strlen(text));
  for (int k = from; k < n; ++k) {
    if (text[k] != ' ') continue;
    int t = k + 1;
    while (t < n && text[t] != ' ' && text[t] != '=' && text[t] != '"') ++t;
    if (t > k + 1 && t < n && text[t] == '=') return k;
  }
  return n;
}

ModsItem find_mods(const char* text) {
  ModsItem m;
  const char* value = nullptr;
  int value_length = 0, start = 0, end = 0;
  const int flags = get_named_value(" Mods=", text, &value, &value_length, &start, &end);
  if (!flags) return m;
  m.found = true;
  m.span = start;
  m.item = start + ((flags & kItemBlankBefore) ? 1 : 0);
  m.value = static_cast<int>(value - text);
  m.value_length = value_length;
  int item_end = end - ((flags & kItemBlankAfter) ? 1 : 0);
  if (flags & kItemNoClosingQuote) {
    m.unclosed = true;
    const int quote = m.item + 5;  // "Mods=" then the opening quote
    item_end = unclosed_value_end(text, quote + 1);
    int v = quote + 1, v_end = item_end;
    while (v < v_end && text[v] == ' ') ++v;
    while (v_end > v && text[v_end - 1] == ' ') --v_end;
    m.value = v;
    m.value_length = v_end - v;
    end = item_end;
    if (!(flags & kItemBlankBefore) && text[end] == ' ') ++end;
  }
  m.item_length = item_end - m.item;
  m.span_end = end;
  return m;
}

void remove_item(char* text, const ModsItem& m) {
  std::memmove(text + m.span, text + m.span_end, std::strlen(text + m.span_end) + 1);
}

// Rewrites the item's value in place into the slash form; the rest of the
// text closes up.
void rewrite_value_to_slashes(char* text, ModsItem& m) {
  char* v = text + m.value;
  char slashed[kCommentSize];
  const int n = convert_mods_to_slashes(slashed, v, m.value_length);
  const int shrink = m.value_length - n;
  if (shrink <= 0) return;
  char* rest = text + m.value + m.value_length;
  std::memmove(v + n, rest, std::strlen(rest) + 1);
  std::memcpy(v, slashed, static_cast<size_t>(n));
  m.value_length = n;
  m.item_length -= shrink;
  m.span_end -= shrink;
}

std::string value_of(const char* text, const ModsItem& m) {
  return std::string(text + m.value, static_cast<size_t>(m.value_length));
}

void log_missing_quote(const char* text, const ModsItem& m) {
  log_message(1, "Missing closing quote in Comment <%.*s>. Mods have been removed from Comment.", m.item_length,
              text + m.item);
}

// Looks up Mods= in the comment: an item without its closing quote is
// logged and removed (the result then holds no item); otherwise the value
// is rewritten into the slash form and handed back.
ModsItem take_mods_item(char* comment, std::string* value) {
  ModsItem item = find_mods(comment);
  if (item.found && item.unclosed) {
    log_missing_quote(comment, item);
    remove_item(comment, item);
    return ModsItem();
  }
  if (item.found) {
    rewrite_value_to_slashes(comment, item);
    *value = value_of(comment, item);
  }
  return item;
}

void remove_differing_mods(char* comment, const ModsItem& item, const std::string& value, const char* mods) {
  log_message(2,
              "Comment contains Mods=\"%.*s\" different from synonym: \"%s\". Mods have been removed from Comment.",
              static_cast<int>(value.size()), value.c_str(), mods);
  remove_item(comment, item);
}

int segment_count(const char* names) {
  if (!names[0]) return 0;
  int n = 1;
  for (const char* p = names; (p = std::strstr(p, kSep)) != nullptr; p += kSepLength) ++n;
  return n;
}

// Cuts the first " $$ " + tag segment up to the next " $$ " or the end; the
// names and synonym counts follow. True when there was one.
bool remove_tagged_synonym(InputSpectrum* in, const char* tag) {
  char pattern[16];
  std::snprintf(pattern, sizeof pattern, "%s%s", kSep, tag);
  char* at = std::strstr(in->szNames, pattern);
  if (!at) return false;
  const char* next = std::strstr(at + kSepLength, kSep);
  const char* end = next ? next : at + std::strlen(at);
  std::memmove(at, end, std::strlen(end) + 1);
  if (in->nNames > 0) --in->nNames;
  if (in->nSynonyms > 0) --in->nSynonyms;
  return true;
}

bool insert_names_item(InputSpectrum* in, int k, const std::string& text) {
  char line[600];
  std::snprintf(line, sizeof line, "%s", text.c_str());
  if (!names_insert_at(in->szNames, k, line, kSep, 0)) return false;
  ++in->nNames;
  ++in->nSynonyms;
  return true;
}

// Copies at most size - 1 characters of text into a fixed field.
void set_field(char* field, int size, std::string_view text) {
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The generated name S/charge_M replaces the names text from its start to
// the end of the first name (leading blanks included). True when replaced;
// *name receives the name (or what it would have been).
bool replace_first_name(InputSpectrum* in, int first_end, const char* s, const char* m, int charge,
                        std::string* name) {
  char generated[kPepNameSize];
  const int n = join_peptide_seq_charge(generated, sizeof generated, s, static_cast<int>(std::strlen(s)), m,
                                        static_cast<int>(std::strlen(m)), charge, '_');
  if (n == 0) {
    *name = std::string(s) + "/" + std::to_string(charge) + "_" + m;
    return false;
  }
  *name = generated;
  const int used = static_cast<int>(strnlen(in->szNames, kNamesSize));
  return replace_in_buffer(in->szNames, used, kNamesSize, in->szNames, first_end, generated, n) == 0;
}

// Collision energy written after the mods of a name: blanks and underscores,
// a positive number, blanks, then exactly "eV", "V" or "%" to the end of the
// name. The number directly followed by the unit, or empty.
std::string energy_after_mods(const char* name, int from, int length) {
  int k = from;
  while (k < length && (name[k] == ' ' || name[k] == '_')) ++k;
  const int start = k;
  bool digit = false;
  double value = 0;
  while (k < length && (ascii::is_digit(static_cast<unsigned char>(name[k])) || name[k] == '.')) {
    digit = digit || name[k] != '.';
    ++k;
  }
  if (!digit) return {};
  value = std::strtod(std::string(name + start, static_cast<size_t>(k - start)).c_str(), nullptr);
  if (!(value > 0)) return {};
  const int number_end = k;
  while (k < length && name[k] == ' ') ++k;
  const std::string_view unit(name + k, static_cast<size_t>(length - k));
  if (!ascii::equals_nocase(unit, "eV") && !ascii::equals_nocase(unit, "V") && unit != "%") return {};
  std::string text(name + start, static_cast<size_t>(number_end - start));
  text += unit;
  return text.size() <= 63 ? text : std::string();
}

// The sequence synonym: the record has a "$:26" sequence S.
void reconcile_sequence(InputSpectrum* in, PepData* pep, bool compat, char* comment) {
  SpecExtra& x = in->specExtra;
  char* s = x.peptide_sequence;
  char* m = x.peptide_mods;
  uint8_t& flags = in->abPrecState[2];
  const int charge = static_cast<int8_t>(in->abPrecState[3]);
  bool comment_holds_mods = false;
  bool have_value = false;
  std::string v;

  // 4.1 The comment's Mods= against the synonym.
  ModsItem item = take_mods_item(comment, &v);
  if (item.found) {
    if (m[0] && !v.empty()) {
      if (v != m) {
        remove_differing_mods(comment, item, v, m);
      } else if (compat) {
        comment_holds_mods = true;
      } else {
        log_message(5, "Comment contains the same Mods as synonym: \"%s\". Mods have been removed from Comment.", m);
        remove_item(comment, item);
      }
    } else {
      have_value = !v.empty();
    }
  }

  // 4.2 Modifications taken from the comment, or "0".
  const int limit = x.peptide_mods_limit < static_cast<int>(sizeof x.peptide_mods)
                        ? x.peptide_mods_limit
                        : static_cast<int>(sizeof x.peptide_mods);
  if (!m[0] && limit > 1) {
    bool insert = !compat;
    if (have_value) {
      bool cut = false;
      size_t keep = v.size();
      if (v.size() >= static_cast<size_t>(limit)) {
        log_message(1, "Truncating to %d chars too long Mods=\"%.*s\"", limit - 1, static_cast<int>(v.size()),
                    v.c_str());
        keep = static_cast<size_t>(limit - 1);
        cut = true;
      }
      set_field(m, limit, std::string_view(v).substr(0, keep));
      if (compat) {
        comment_holds_mods = true;
      } else {
        if (!cut) remove_item(comment, item);
        log_message(9, "%s Mods from comment to synonym", cut ? "Copied" : "Moved");
      }
    } else {
      set_field(m, limit, "0");
      log_message(3, "Replaced missing Mods with '0'");
    }
    if (insert) {
      const int count = segment_count(in->szNames);
      if (!insert_names_item(in, count < 2 ? count : 2, std::string("$:27") + m)) {
        log_message(1, "Not enough room in names to save Mods=\"%s\" to synonym. Ignoring these Mods", m);
        m[0] = '\0';
      }
    }
  }

  // 4.3 The first name: a generated name must read S/charge_M; "?" becomes one.
  flags |= kPepFlagSequenceTaken;
  {
    int l = 0;
    const char* first = next_name_segment(in->szNames, &l);
    const int first_end = static_cast<int>(first - in->szNames) + l;
    std::string generated;
    if (has_charge_slot(&x, kChargeNameMods)) {
      int has_mods = 0, copy_length = 0, residues = 0;
      const int c = parse_peptide_name(first, l, &has_mods, nullptr, &copy_length, &residues);
      if (c == 0 || c == kBareSequence || !has_mods) {
        log_message(1,
                    "Program error: charge has been lost in 'generated' peptide name: ChargeFromName=%d "
                    "GeneratedNameFlag=%d \"%.*s\"",
                    c, has_mods, l, first);
      } else {
        flags |= kPepFlagGeneratedName;
        const int sl = static_cast<int>(std::strlen(s));
        const int ml = static_cast<int>(std::strlen(m));
        const bool same = residues == sl && sl < l && std::strncmp(first, s, static_cast<size_t>(sl)) == 0 &&
                          first[sl] == '/' && c == charge && copy_length < l && first[copy_length] == '_' &&
                          l == copy_length + 1 + ml &&
                          std::strncmp(first + copy_length + 1, m, static_cast<size_t>(ml)) == 0;
        if (!same) {
          log_message(1, "Name=\"%.*s\" differs from Seq=\"%s\" Charge=+%d Mods=\"%s\"", l, first, s, charge, m);
          if (replace_first_name(in, first_end, s, m, charge, &generated))
            log_message(9, "Name has been replaced with \"%s\"", generated.c_str());
          else
            log_message(1, "Not enough room to replace this name with \"%s\"", generated.c_str());
        }
      }
    } else if (l == 1 && first[0] == '?') {
      if (replace_first_name(in, first_end, s, m, charge, &generated))
        flags |= kPepFlagGeneratedName;
      else
        log_message(1, "Not enough room to replace name \"?\" with generated peptide name");
    }
  }

  // 4.4 PepData from the sequence and the modifications.
  if (pep && m[0] && s[0] && charge != 0) {
    const int sl = static_cast<int>(std::strlen(s));
    int ml = static_cast<int>(std::strlen(m));
    // The name buffer holds the sequence, "/", a charge of up to four
    // characters, the line feed and the mods: longer mods are cut.
    const int room = kPepNameSize - 7 - sl;
    if (ml > room) {
      log_message(1, "Truncating to %d chars too long Mods=\"%.*s\"", room, ml, m);
      ml = room;
    }
    const int n = join_peptide_seq_charge(pep->szPepName, kPepNameSize, s, sl, m, ml, charge, '\n');
    pep->kind = 3;
    pep->charge = static_cast<int8_t>(charge);
    pep->nSeqLength = sl;
    pep->nModsLength = ml;
    pep->nNameLength = n - ml - 1;
  }

  // 4.5 Compatibility: the facts go to the main name and the comment.
  if (compat && m[0] && s[0] && charge != 0) {
    remove_tagged_synonym(in, "$:26");
    remove_tagged_synonym(in, "$:27");
    if (!comment_holds_mods) {
      std::string text = "Mods=";
      text += std::strchr(m, ' ') ? std::string("\"") + m + "\"" : std::string(m);
      if (comment[0]) text += std::string(" ") + comment;
      if (text.size() + 1 > static_cast<size_t>(kCommentSize))
        log_message(1, "Not enough room to insert Mods into Comment. Mods omitted.");
      else
        std::memcpy(comment, text.c_str(), text.size() + 1);
    }
    const size_t ml = std::strlen(m);
    char* underscore = std::strchr(in->szNames, '_');
    if (has_charge_slot(&x, kChargeNameMods) && underscore && std::strncmp(underscore + 1, m, ml) == 0 &&
        (underscore[1 + ml] == '\0' || std::strncmp(underscore + 1 + ml, kSep, kSepLength) == 0)) {
      char* rest = underscore + 1 + ml;
      std::memmove(underscore, rest, std::strlen(rest) + 1);
      if (pep) pep->kind = 2;
    } else if (pep) {
      const char* lf = std::strchr(pep->szPepName, '\n');
      if (!lf) {
        log_message(1, "Program error: PepData->szPepName[] does not have \\n delimiter. Main name is missing.");
      } else if (insert_names_item(in, 0, std::string(pep->szPepName, static_cast<size_t>(lf - pep->szPepName)))) {
        pep->kind = 2;
      } else {
        log_message(1, "Not enough room in names to insert PeptideSequence/Charge as the main name.");
      }
    }
  }
}

// The peptide name: no sequence synonym; the first name may be a peptide
// name.
void reconcile_name(InputSpectrum* in, PepData* pep, bool extended, char* comment) {
  SpecExtra& x = in->specExtra;
  uint8_t& flags = in->abPrecState[2];
  const int charge = static_cast<int8_t>(in->abPrecState[3]);
  int l = 0;
  const char* first = next_name_segment(in->szNames, &l);
  char* name = in->szNames + (first - in->szNames);
  int has_mods = 0, copy_length = 0, residues = 0;
  char copy[kPepNameSize];
  const int c = l > 0 ? parse_peptide_name(name, l, &has_mods, copy, &copy_length, &residues) : 0;
  std::string energy;
  flags |= kPepFlagSequenceName;

  if (c != 0 && c >= -127 && c <= 126) {
    std::string mods;
    ModsItem item = find_mods(comment);
    if (!item.found || item.value_length == 0) {
      log_message(2, "Missing Mods in comment replaced with '0'");
      mods = "0";
    } else {
      if (item.unclosed)
        log_message(1, "Missing closing quote in %.*s", item.item_length, comment + item.item);
      const std::string v = value_of(comment, item);
      const int n = static_cast<int>(v.size());
      // The name's own modification part: the same text, then "_", a blank
      // or the end; a collision energy may follow.
      const int after = copy_length + 1 + n;
      if (has_mods && after <= l && name[copy_length] == '_' &&
          std::memcmp(name + copy_length + 1, v.data(), v.size()) == 0 &&
          (after == l || name[after] == '_' || name[after] == ' ')) {
        flags |= kPepFlagGeneratedName;
        if (after < l) {
          if (name[after] == '_') name[after] = ' ';
          energy = energy_after_mods(name, after, l);
        }
      }
      if (extended && pep && (pep->szCollisionEnergy[0] == '\0' || pep->szInstrument[0] == '\0'))
        parse_comment_specials_edit(in->v.n1.comment, in->szNames, pep);
      if (!has_charge_slot(&x, kChargeNameMods)) {
        rewrite_value_to_slashes(comment, item);
        mods = value_of(comment, item);
      } else {
        char slashed[kCommentSize];
        const int sn = convert_mods_to_slashes(slashed, v.data(), n);
        mods.assign(slashed, static_cast<size_t>(sn));
      }
      if (copy_length + 1 + static_cast<int>(mods.size()) >= kPepNameSize) {
        const int keep = kPepNameSize - 2 - copy_length;
        log_message(1, "Truncating to %d chars too long Mods=%.*s", keep, static_cast<int>(mods.size()),
                    mods.c_str());
        mods.resize(static_cast<size_t>(keep));
      }
    }
    if (pep) {
      std::string text(copy, static_cast<size_t>(copy_length));
      text += '\n';
      text += mods;
      set_field(pep->szPepName, kPepNameSize, text);
      pep->kind = 2;
      pep->charge = static_cast<int8_t>(charge);
      pep->nSeqLength = residues;
      pep->nNameLength = copy_length;
      pep->nModsLength = static_cast<int>(mods.size());
    }
  } else {
    flags |= kPepFlagSequenceTaken;
    if (pep) {
      int kept = l;
      if (kept > kPepNameSize - 1) {
        kept = kPepNameSize - 1;
        log_message(1, "Truncating to %d chars too long name \"%.*s\"", kept, l, name);
      }
      set_field(pep->szPepName, kPepNameSize, std::string_view(name, static_cast<size_t>(kept)));
      pep->kind = 1;
      pep->charge = static_cast<int8_t>(charge);
      pep->nSeqLength = 0;
      pep->nModsLength = 0;
      pep->nNameLength = kept;
    }
  }
  if (pep && pep->szCollisionEnergy[0] == '\0')
    set_field(pep->szCollisionEnergy, static_cast<int>(sizeof pep->szCollisionEnergy), energy);
}

}  // namespace

int reconcile_peptide_names(InputSpectrum* in, PepData* pep, const JobOptionWords* words) {
  if (!in) return 0;
  const uint32_t w0 = words ? words->nFlags[0] : 0;
  const bool compat = (w0 & kW0Msms2008Compat) != 0;
  const bool extended = (w0 & 0x1F00000u) != 0 && (w0 & kW0PepIncNames) != 0;
  SpecExtra& x = in->specExtra;
  char* s = x.peptide_sequence;
  char* m = x.peptide_mods;
  char* comment = in->v.n1.comment[0] || !in->v.n1.contributor[0] ? in->v.n1.comment : in->v.n1.contributor;

  // The preferred precursor m/z and charge.
  check_preferred_precursor_mz(&x, &in->uPrecMzKey, &in->nPrecMz100);
  check_preferred_precursor_charge(&x, &in->abPrecState[3]);

  // The sequence in the name: a name that begins with the sequence and "/"
  // makes the sequence synonym say nothing more. Not so for a generated
  // name (sequence, charge and modifications, as this step's output names a
  // record) beside its "$:27" synonym: the record is the output of an
  // earlier conversion, and the sequence and modification synonyms it keeps
  // are what reconcile_sequence checks the name against and builds the
  // peptide data from.
  if (s[0]) {
    const size_t sl = std::strlen(s);
    if (std::strncmp(in->szNames, s, sl) == 0 && in->szNames[sl] == '/') {
      in->abPrecState[2] |= kPepFlagSequenceName;
      if (!(m[0] && has_charge_slot(&x, kChargeNameMods))) {
        if (remove_tagged_synonym(in, "$:26"))
          log_message(5, "Name contains the same sequence as synonym: \"%s\". The synonym has been removed.", s);
        s[0] = '\0';
      }
    }
  }

  // The mods synonym against the comment's Mods=.
  if (m[0]) {
    std::string v;
    const ModsItem item = take_mods_item(comment, &v);
    if (item.found && !v.empty()) {
      if (v != m) {
        remove_differing_mods(comment, item, v, m);
      } else {
        if (remove_tagged_synonym(in, "$:27"))
          log_message(5, "Comment contains the same Mods as synonym: \"%s\". The synonym has been removed.", m);
        m[0] = '\0';
      }
    }
  }

  // The sequence synonym, or else a peptide name with a charge.
  if (s[0]) {
    reconcile_sequence(in, pep, compat, comment);
  } else if (x.precursor_mask != 0 && (has_charge_slot(&x, kChargeName) || has_charge_slot(&x, kChargeNameMods))) {
    reconcile_name(in, pep, extended, comment);
  }

  // Compatibility: under it the generated-name mark goes.
  if (compat) clear_charge_slot(&x, kChargeNameMods);
  return 0;
}

}  // namespace peptide
