// A finished JCAMP-DX block into the record: the peaks (jcamp_dx_points.cpp:
// the nominal table on the 999 scale and, for exact-m/z runs, the
// accurate-peak text), the name and the NAMES lines, comment, contributor and owner,
// formula, masses, CAS number, retention data, link key, the page or scan
// prefix of the name, and the precursor and charge synonyms.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_state.h"
#include "formats/line_cleaning.h"
#include "formats/sdf_item_value.h"
#include "formats/spec_extra_synonyms.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"

namespace jcamp_detail {

namespace {

// Decimals of a written "$:04" synonym when the run gives none.
constexpr int kDefaultPrecursorDecimals = 4;
// Decimals of the m/z texts of the accurate-peak text when the run gives no
// limit (trailing zeros are dropped), and the most a limit may ask for.
constexpr int kDefaultMzDecimals = 4;
constexpr int kMaxMzDecimals = 10;

// An unset label reads as an empty string, because clearing a slot also empties its text, so
// callers may parse the result without testing the slot first. The reference points into the slot
// and sees its later changes.
const std::string& text_of(const ReaderState& s, int code) { return s.labels[code].text; }
// A label written with an empty value is set but has no text. The two cases differ below: an empty
// owner label keeps the login name out, while an empty CAS NAME lets the next name source have its
// turn.
bool has_text(const ReaderState& s, int code) { return s.labels[code].set && !s.labels[code].text.empty(); }

bool starts_with_digit(const std::string& t) { return !t.empty() && t[0] >= '0' && t[0] <= '9'; }

// The version as integer part and hundredths ("Revision 5.00" gives 5, 0);
// false when no version label is there.
bool block_version(const ReaderState& s, int* major, int* hundredths) {
  // The first version label wins when both are set. A set label without digits still counts as
  // versioned and gives 0 and 0.
  const LabelSlot& l = s.labels[kLabJcampDx].set ? s.labels[kLabJcampDx] : s.labels[kLabJcampDx2];
  if (!l.set) return false;
  const char* d = l.text.c_str();
  while (*d && !(*d >= '0' && *d <= '9')) ++d;
  int m = 0;
  while (*d >= '0' && *d <= '9' && m < 100000) m = m * 10 + (*d++ - '0');
  int h = 0;
  if (*d == '.') {
    ++d;
    // Two places are read and a missing one counts as zero, so "4.1" and "4.10" both give 10,
    // while "4.01" gives 1. Further digits are dropped.
    for (int i = 0; i < 2; ++i) h = h * 10 + ((*d >= '0' && *d <= '9') ? (*d++ - '0') : 0);
  }
  *major = m;
  *hundredths = h;
  return true;
}

std::string trimmed(const std::string& t) {
  size_t a = 0, b = t.size();
  while (a < b && (t[a] == ' ' || t[a] == '\t' || t[a] == '\r')) ++a;
  while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t' || t[b - 1] == '\r')) --b;
  return t.substr(a, b - a);
}

// True when the names text starts with a real name; false when it is empty or its first segment is
// a tagged synonym.
bool names_begin_untagged(const char* names) { return names[0] && parse_tag_code(names) < 0; }

// The NAMES lines into the names text: untagged lines as synonyms (or the
// first name), tagged lines applied to the extra data and placed among the
// names.
void walk_names(const std::string& names_text, bool skip_first, InputSpectrum* rec, const JobOptionWords* w) {
  const bool synonyms = (w->nFlags[0] & kW0IncludeSynonyms) != 0;
  // One bit per tag code already placed, so the codes must stay below 64.
  uint64_t seen = 0;
  bool sequence_stored = false;
  size_t at = 0;
  bool first = true;
  std::string value;
  while (at <= names_text.size()) {
    size_t nl = names_text.find('\n', at);
    if (nl == std::string::npos) nl = names_text.size();
    value = trimmed(names_text.substr(at, nl - at));
    at = nl + 1;
    // finish_block has already made this line the name; taking it again would list it twice.
    if (first && skip_first) {
      first = false;
      continue;
    }
    first = false;
    // An empty line ends the walk, and lines after it are not read. An empty names text ends here
    // on the first pass too.
    if (value.empty()) break;
    char* names = rec->szNames;
    const int tag = value.size() >= static_cast<size_t>(kTagLength) ? parse_tag_code(value.c_str()) : -1;
    const TaggedSynonymDef* def = tag >= 0 ? tag_def_of_code(tag) : nullptr;
    if (!def) {
      int pos;
      // While no untagged name stands in front, this line goes to position 0 and becomes the first
      // name, ahead of tagged segments already there. Later untagged lines are synonyms, dropped
      // when the run does not include synonyms.
      if (!names[0] || !names_begin_untagged(names)) pos = 0;
      else if (synonyms) pos = INT_MAX;
      else continue;
      if (insert_name_segment(names, pos, value.c_str()) != 0) break;
      continue;
    }
    // The first line of a tag wins. Its bit is set only after the segment was inserted.
    if ((seen >> tag) & 1u) {
      log_message(2, "Ignored duplicated tagged synonym (%s) \"%.*s %.*s\"\n", def->title, kTagLength, value.c_str(),
                  static_cast<int>(value.size() - kTagLength), value.c_str() + kTagLength);
      continue;
    }
    char buffer[1024];
    // The hook rewrites the text in place and may use the whole buffer, so it works on a copy. The
    // same rewritten text then feeds the extra data and the names.
    copy_bounded(buffer, sizeof buffer, value);
    if (tag == kTagPeptideMods && g_pfnRewritePeptideMods) g_pfnRewritePeptideMods(buffer, sizeof buffer);
    apply_tagged_value(tag, buffer + kTagLength, &rec->specExtra);
    SpecExtra& e = rec->specExtra;
    // A tagged precursor m/z of at least 1 also fills the input-field slot, with the same decimals
    // and length.
    if (tag == kTagPrecursorMz && has_precursor_slot(&e, kPrecTagged) && e.precursor_mz[kPrecTagged] >= 1.0)
      set_precursor_slot(&e, kPrecInputField, e.precursor_mz[kPrecTagged], e.precursor_decimals[kPrecTagged],
                         e.precursor_length[kPrecTagged]);
    const int has_name = names_begin_untagged(names) ? 1 : 0;
    // Keeps the order name, sequence, modifications, whichever line comes first. With a name
    // present, modifications read first go to 1, and a later sequence, also inserted at 1, pushes
    // them to 2; read after the sequence they go to 2 directly.
    int pos = INT_MAX;
    if (tag == kTagPeptideSequence) pos = has_name;
    else if (tag == kTagPeptideMods) pos = has_name + (sequence_stored ? 1 : 0);
    if (insert_name_segment(names, pos, buffer) != 0) break;
    seen |= uint64_t{1} << tag;
    if (tag == kTagPeptideSequence) sequence_stored = true;
  }
}

// The login name of the user running the program.
std::string user_name() {
  const char* name = nullptr;
  // The effective user decides; the USER variable serves only when the password database has no
  // entry. Without either the result is empty.
  if (const passwd* pw = getpwuid(geteuid())) name = pw->pw_name;
  if (!name) name = std::getenv("USER");
  std::string n = name ? name : "";
  std::string upper = n;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return upper == "BRAMOVIK" ? std::string() : n;
}

// Reads the leading number and ignores what follows, so "12.5 min" gives 12.5. Empty text,
// infinity and NaN clear *ok and give 0.
double number_of(const std::string& t, bool* ok) {
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  *ok = end != t.c_str() && std::isfinite(v);
  return *ok ? v : 0.0;
}

// The exact mass comes from the monoisotopic label, else from the nominal-mass or MW text. The
// integer mass comes from that second text, else from the formula, so the formula must be
// normalised before this call.
void take_masses(const ReaderState& s, InputSpectrum* rec, int32_t formula_mass) {
  const std::string& mono = text_of(s, kLabMonoisotopicMass);
  if (starts_with_digit(mono)) {
    MassKey k = 0;
    if (parse_mz_key(mono.c_str(), &k)) rec->f32MolWeight = k;
  }
  const std::string& mw = has_text(s, kLabNominalMass) ? text_of(s, kLabNominalMass) : text_of(s, kLabMw);
  bool mw_set = false;
  if (starts_with_digit(mw)) {
    bool ok = false;
    const double v = number_of(mw, &ok);
    // The bound keeps the rounded value within 32 bits, as the cast needs.
    if (ok && v < 4294967295.0) {
      // Adding 0.4999 sends an exact half down: 78.5 gives 78, 78.6 gives 79.
      const uint32_t rounded = static_cast<uint32_t>(std::floor(v + 0.4999));
      // A rounded 9999 is not stored and leaves mw_set false, so the formula mass can take its
      // place. The exact mass below may still be taken from the text.
      if (rounded != 9999) {
        rec->mw = rounded;
        mw_set = rounded > 0;
      }
      if (rec->f32MolWeight == 0) {
        MassKey k = 0;
        if (parse_mz_key_decimal(mw.c_str(), &k)) rec->f32MolWeight = k;
      }
    }
  }
  if (!mw_set && formula_mass > 0) rec->mw = static_cast<uint32_t>(formula_mass);
}

void take_retention(const ReaderState& s, InputSpectrum* rec, const JcampReadOptions& opt) {
  bool ok = false;
  double v = number_of(text_of(s, kLabBp), &ok);
  if (ok) rec->ri.dBP = v;
  v = number_of(text_of(s, kLabMp), &ok);
  if (ok) rec->ri.dMP = v;
  v = number_of(text_of(s, kLabLibraryRi), &ok);
  // A library index that is unreadable or below 1 gives way to the other retention index label;
  // the same lower limit then applies to that one.
  if (!(ok && v >= 1)) v = number_of(text_of(s, kLabDotRetentionIndex), &ok);
  if (ok && v >= 1) rec->ri.dRI = v;
  v = number_of(text_of(s, kLabUserRi), &ok);
  if (ok && v >= 1) rec->ri.dRI2 = v;
  if (!opt.bIgnoreExtraData) {
    RiBpMpBlock from_comment;
    reset_ri_bp_mp(&from_comment);
    // Reads the comment in the record, so finish_block must have copied it there first.
    extract_ri_bp_mp(rec->v.n1.comment, &from_comment);
    merge_ri_bp_mp(&rec->ri, &from_comment);
  }
}

// The preferred precursor m/z and charge, stored and written back as "$:04"
// and "$:21" synonyms.
void take_precursor(InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* w) {
  SpecExtra& e = rec->specExtra;
  take_preferred_precursor_and_charge(rec, opt.nPrecursorDecimals >= 0 ? opt.nPrecursorDecimals : kDefaultPrecursorDecimals);
  // An expected precursor without a usable value is the placeholder. (The
  // block's code and key come from the same preferred value, so the code
  // alone tells.)
  if (rec->nPrecMz100 < kPrecursorPlaceholderCode &&
      ((e.spectrum_flags & kSpecFlagsKindStated) || (w->nFlags[0] & kW0KeepAccuratePeakMz)))
    give_precursor_placeholder(&rec->nPrecMz100, &rec->uPrecMzKey, &e);
}

void count_names(InputSpectrum* rec) {
  // Counts one name plus one for each separator: three joined names give nNames 3 and nSynonyms 2.
  int n = rec->szNames[0] ? 1 : 0;
  for (const char* p = rec->szNames; (p = std::strstr(p, kNamesSeparator)) != nullptr; p += kNamesSeparatorLength)
    ++n;
  rec->nNames = n;
  rec->nSynonyms = n > 0 ? n - 1 : 0;
}

}  // namespace

// Moves the block's labels and points into the record, then resets the reader state for the next
// call. The order matters: NAMES, comment and contributor are read for precursor data before the
// preferred one is chosen, and names are counted once nothing more is added to them.
int finish_block(ReaderState& s, InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* w) {
  std::string title = text_of(s, kLabTitle);

  // Peaks (the block's XFACTOR and the run's m/z rounding were applied as
  // the points were read).
  const int mz_decimals =
      opt.nMzDecimals >= 0 ? (opt.nMzDecimals > kMaxMzDecimals ? kMaxMzDecimals : opt.nMzDecimals) : kDefaultMzDecimals;
  // This also starts a new table, so the points cannot be read a second time. A count of 0 does
  // not stop the rest: the record still gets its labels and the state is still reset.
  const int count = s.points.to_record(rec, mz_decimals, title);

  // Name.
  int major = 0, hundredths = 0;
  const bool versioned = block_version(s, &major, &hundredths);
  const bool v410 = versioned && major == 4 && hundredths == 10;
  std::string name;
  bool names_first_used = false;
  // The name comes from CAS NAME, then NAME, then the title.
  if (has_text(s, kLabCasName)) {
    name = text_of(s, kLabCasName);
  } else if (has_text(s, kLabName)) {
    name = text_of(s, kLabName);
  } else {
    std::string t = title;
    const char* after = nullptr;
    // The words must end at a blank or at the end of the text: "Mass Spectrum Benzene" becomes
    // "Benzene", while a longer word that merely begins this way keeps the title whole.
    const bool spectrum_title = matches_prefix(t.c_str(), "MASS SPECTRUM", &after) &&
                                (*after == '\0' || *after == ' ' || *after == '\t');
    if (spectrum_title) t = trimmed(after);
    if (t.empty() && spectrum_title && versioned && major == 5 && has_text(s, kLabNames)) {
      const std::string& all = text_of(s, kLabNames);
      name = trimmed(all.substr(0, all.find('\n')));
      names_first_used = true;
    } else {
      name = t;
      title.clear();
    }
  }
  // Noted before the numbered fallback name is made, so that name never counts as one given by the
  // block.
  const bool had_name = !name.empty();
  copy_bounded(rec->szNames, kNamesSize, name);
  if (had_name && g_pfnParsePeptideName) g_pfnParsePeptideName(rec, rec->szNames);
  // NAMES lines are walked for version 5 blocks, and for blocks without a version label only if a
  // name was found. Version 4.10 blocks use them for the contributor below.
  if ((versioned && major == 5) || (!versioned && had_name))
    walk_names(text_of(s, kLabNames), names_first_used, rec, w);
  if (!rec->szNames[0])
    std::snprintf(rec->szNames, kNamesSize, "%s #%lu", "MASS SPECTRUM", static_cast<unsigned long>(rec->ident));

  // Comment, contributor, owner.
  char work[256];
  copy_bounded(rec->v.n1.comment, kCommentSize, text_of(s, kLabSampleDescription));
  copy_bounded(rec->v.n1.contributor, kCommentSize, text_of(s, kLabOrigin));
  parse_precursor_fields(rec->v.n1.comment, static_cast<int>(std::strlen(rec->v.n1.comment)), &rec->specExtra, work,
                         sizeof work);
  parse_precursor_fields(rec->v.n1.contributor, static_cast<int>(std::strlen(rec->v.n1.contributor)), &rec->specExtra,
                         work, sizeof work);
  copy_bounded(rec->owner, sizeof rec->owner, s.labels[kLabOwner].set ? text_of(s, kLabOwner) : user_name());
  // Runs after the contributor was searched for precursor fields, so the text built here is not
  // searched. NAMES "X" with title "T" and a CAS NAME gives "ORIGIN:<<X>> T".
  if (v410 && has_text(s, kLabNames) && !rec->v.n1.contributor[0]) {
    std::string c = "ORIGIN:<<" + text_of(s, kLabNames).substr(0, 2045) + ">>";
    if (has_text(s, kLabCasName) && !title.empty()) c += " " + title;
    copy_bounded(rec->v.n1.contributor, kCommentSize, c);
  }

  // Formula and masses.
  int32_t formula_mass = 0;
  if (has_text(s, kLabMolform)) {
    char formula[128];
    copy_bounded(formula, sizeof formula, text_of(s, kLabMolform));
    int charge = 0;
    formula_mass = normalize_ion_formula(formula, &charge, w);
    if (formula_mass > 0) {
      copy_bounded(rec->formula, sizeof rec->formula, formula);
      // A charge outside -127 to 126 is dropped, but the formula and its mass are kept.
      if (charge != 0 && charge >= -127 && charge <= 126) set_formula_charge(&rec->specExtra, charge);
    } else if (formula_mass < 0) {
      log_message(2, "Error: Wrong chemical formula=\"%s\"->\"%s\" ignored\n", text_of(s, kLabMolform).c_str(),
                  formula);
      formula_mass = 0;
    }
  }
  take_masses(s, rec, formula_mass);
  take_retention(s, rec, opt);
  rec->casno = parse_registry_number(text_of(s, kLabCasNo).c_str());

  // Link key.
  {
    // A link code outside the label table, or one whose label is unset in this block, falls back
    // to the special link label.
    const int code = s.link_code >= 0 && s.link_code < kJcampLabelCount ? s.link_code : kLabSpecialLinkId;
    const LabelSlot& l = s.labels[code].set ? s.labels[code] : s.labels[kLabSpecialLinkId];
    if (l.set) copy_bounded(rec->szMsOrSdfKeyValue, sizeof rec->szMsOrSdfKeyValue, l.text);
  }

  // Page or scan of an NTUPLES block.
  const bool page = s.labels[kLabPage].set, scan = s.labels[kLabScanNumber].set;
  if (scan || page) {
    std::string prefix;
    // The scan number wins when both labels are set. Scan 12 with retention time 3.5 turns
    // "Benzene" into "SCAN 12 RT=3.5 Benzene".
    if (scan) {
      prefix = "SCAN " + text_of(s, kLabScanNumber) + " ";
      const LabelSlot& rt = s.labels[kLabRetentionTime].set ? s.labels[kLabRetentionTime] : s.labels[kLabDotRetentionTime];
      if (rt.set && !rt.text.empty()) prefix += "RT=" + rt.text + " ";
    } else {
      prefix = text_of(s, kLabPage) + " ";
    }
    // The strict comparison leaves room for the ending NUL. A prefix that does not fit is left
    // out, so the name is not cut.
    if (prefix.size() + std::strlen(rec->szNames) < static_cast<size_t>(kNamesSize)) {
      const std::string all = prefix + rec->szNames;
      copy_bounded(rec->szNames, kNamesSize, all);
    }
    // Only the page and scan labels go; the header labels stay for the next page or scan, which
    // the reader accepts without a new title. Closing the table keeps stray value lines out of it.
    s.clear_label(kLabPage);
    s.clear_label(kLabScanNumber);
    s.start_peaks(-1);
    s.peaks_open = false;
  } else {
    s.clear_labels();
    s.peaks_open = false;
  }

  set_instrument_code(rec);
  take_precursor(rec, opt, w);
  // Comes after take_precursor, which may write synonyms into the names.
  count_names(rec);
  return count > 0 ? count : 0;
}

}  // namespace jcamp_detail
