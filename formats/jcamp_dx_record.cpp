// A finished JCAMP-DX block into the record: the peaks (the m/z factor, the
// nominal table on the 999 scale and, for exact-m/z runs, the accurate-peak
// text), the name and the NAMES lines, comment, contributor and owner,
// formula, masses, CAS number, retention data, link key, the page or scan
// prefix of the name, and the precursor and charge synonyms.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_state.h"
#include "formats/line_cleaning.h"
#include "formats/peak_list.h"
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
constexpr double kNominalScale = 999.0;

struct NominalPeak {
  int32_t mz;
  double intensity;
};

const std::string& text_of(const ReaderState& s, int code) { return s.labels[code].text; }
bool has_text(const ReaderState& s, int code) { return s.labels[code].set && !s.labels[code].text.empty(); }

bool starts_with_digit(const std::string& t) { return !t.empty() && t[0] >= '0' && t[0] <= '9'; }

// value printed as "%.*f" with trailing zeros and a trailing point removed,
// into out (at least 64 bytes); the length, 0 when it does not fit. Values
// whose scaled form is exact in a double and is no tie are formatted with
// integer arithmetic (the same digits as printf); others through printf.
int format_trimmed(char* out, double v, int decimals) {
  static const double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  // A whole number (the common m/z of unit-resolution spectra) has no
  // decimals left once its zeros are dropped.
  if (v >= 0 && v < 1e15 && v == std::floor(v)) decimals = 0;
  const double t = v * kScale[decimals];
  int n;
  if (v >= 0 && t < 4503599627370496.0 && t - std::floor(t) != 0.5) {
    uint64_t scaled = static_cast<uint64_t>(std::floor(t + 0.5));
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + scaled % 10);
      scaled /= 10;
    } while (scaled);
    while (k <= decimals) digits[k++] = '0';  // at least one digit before the point
    n = 0;
    for (int i = k - 1; i >= decimals; --i) out[n++] = digits[i];
    if (decimals > 0) {
      out[n++] = '.';
      for (int i = decimals - 1; i >= 0; --i) out[n++] = digits[i];
    }
  } else {
    n = std::snprintf(out, 64, "%.*f", decimals, v);
    if (n <= 0 || n >= 64) return 0;
  }
  if (decimals > 0) {
    while (n > 0 && out[n - 1] == '0') --n;
    if (n > 0 && out[n - 1] == '.') --n;
  }
  out[n] = '\0';
  return n;
}

// The accurate-peak text of an exact-m/z run: "m/z<TAB>intensity" per pair,
// intensities on the 999 scale, pairs printed as 0 left out unless zero
// abundances are kept. More lines or bytes than a record holds keep the most
// intense pairs (logged).
void build_accurate_text(const std::vector<double>& v, size_t pairs, InputSpectrum* rec, const JcampReadOptions& opt,
                         bool keep_zero, const std::string& title) {
  double largest = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const double y = v[2 * i + 1];
    if (v[2 * i] >= 0.5 && y > largest) largest = y;
  }
  if (!(largest > 0) || !std::isfinite(largest)) return;
  const int decimals =
      opt.nMzDecimals >= 0 ? (opt.nMzDecimals > kMaxMzDecimals ? kMaxMzDecimals : opt.nMzDecimals) : kDefaultMzDecimals;
  // The lines one after another, each ended by a NUL; where each begins.
  static thread_local std::string text;
  static thread_local std::vector<size_t> starts;
  static thread_local std::vector<double> scaled_of;
  text.clear();
  starts.clear();
  scaled_of.clear();
  char mz[64], ab[64];
  for (size_t i = 0; i < pairs; ++i) {
    const double x = v[2 * i], y = v[2 * i + 1];
    if (!(x >= 0.5) || !(x < kMassKeyLimit) || std::isnan(y) || (y <= 0 && !keep_zero)) continue;
    // y x 999 / largest, as written: y x (999 / largest) can round the other
    // way at the second decimal.
    const double scaled = y > 0 ? y * kNominalScale / largest : 0.0;
    const int nm = format_trimmed(mz, x, decimals);
    const int na = format_trimmed(ab, scaled, 2);
    if (nm <= 0 || na <= 0) continue;
    if (!keep_zero && na == 1 && ab[0] == '0') continue;
    starts.push_back(text.size());
    scaled_of.push_back(scaled);
    text.append(mz, static_cast<size_t>(nm));
    text += '\t';
    text.append(ab, static_cast<size_t>(na));
    text += '\0';
  }
  if (starts.empty()) return;
  size_t bytes = text.size() + 1;
  if (starts.size() > static_cast<size_t>(kMaxAccuratePeaks) || bytes > static_cast<size_t>(kMaxAccuratePeakText) - 4) {
    // The most intense lines that fit, in their order.
    const size_t before = starts.size();
    std::vector<size_t> order(before);
    for (size_t i = 0; i < before; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [](size_t a, size_t b) { return scaled_of[a] > scaled_of[b]; });
    auto line_length = [&](size_t i) { return (i + 1 < before ? starts[i + 1] : text.size()) - starts[i]; };
    size_t keep = 0;
    bytes = 1;
    while (keep < before && keep < static_cast<size_t>(kMaxAccuratePeaks) &&
           bytes + line_length(order[keep]) <= static_cast<size_t>(kMaxAccuratePeakText) - 4)
      bytes += line_length(order[keep++]);
    order.resize(keep);
    std::sort(order.begin(), order.end());
    std::string kept;
    kept.reserve(bytes);
    for (size_t i : order) kept.append(text, starts[i], line_length(i));
    text.swap(kept);
    log_message(2, "JCAMP-DX: \"%.80s\" has %zu exact peaks; the %zu most intense are kept\n", title.c_str(), before,
                keep);
  }
  AccuratePeakText* acc = accurate_peak_text_alloc(static_cast<int32_t>(bytes));
  if (!acc) return;
  acc->nLength = static_cast<int32_t>(bytes);
  std::memcpy(acc->achText, text.data(), text.size());
  acc->achText[text.size()] = '\0';
  std::free(rec->pAccPeaks);
  rec->pAccPeaks = acc;
}

// The nominal peak table: m/z = floor(factor x m/z + addend + 0.5), pairs
// without a positive m/z or intensity dropped, intensities on the 999
// scale, one peak per m/z (the most intense), the 2000 most intense kept.
int build_nominal_peaks(const std::vector<double>& v, size_t pairs, InputSpectrum* rec, const JcampReadOptions& opt,
                        bool keep_zero, const std::string& title) {
  std::vector<NominalPeak> peaks;
  peaks.reserve(pairs < 65536 ? pairs : 65536);
  double largest = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const double x = v[2 * i], y = v[2 * i + 1];
    if (std::isnan(x) || std::isnan(y) || !(y > 0)) continue;
    const double m = std::floor(opt.dMzMultiplier * x + opt.dMzAddend + 0.5);
    if (!(m > 0) || m > static_cast<double>(INT32_MAX)) continue;
    peaks.push_back({static_cast<int32_t>(m), y});
    if (y > largest) largest = y;
  }
  if (peaks.empty() || !(largest > 0) || !std::isfinite(largest)) {
    rec->nPeaks = 0;
    return 0;
  }
  std::sort(peaks.begin(), peaks.end(), [](const NominalPeak& a, const NominalPeak& b) {
    return a.mz != b.mz ? a.mz < b.mz : a.intensity > b.intensity;
  });
  size_t n = 0;
  for (size_t i = 0; i < peaks.size(); ++i) {
    if (n > 0 && peaks[n - 1].mz == peaks[i].mz) continue;
    NominalPeak p = peaks[i];
    p.intensity = std::floor(p.intensity * kNominalScale / largest + 0.49);
    if (p.intensity <= 0 && !keep_zero) continue;
    peaks[n++] = p;
  }
  peaks.resize(n);
  if (n > static_cast<size_t>(kMaxPeaks)) {
    std::sort(peaks.begin(), peaks.end(), [](const NominalPeak& a, const NominalPeak& b) {
      return a.intensity != b.intensity ? a.intensity > b.intensity : a.mz > b.mz;
    });
    peaks.resize(kMaxPeaks);
    std::sort(peaks.begin(), peaks.end(), [](const NominalPeak& a, const NominalPeak& b) { return a.mz < b.mz; });
    log_message(2, "JCAMP-DX: \"%.80s\" has %zu peaks; the %d most intense are kept\n", title.c_str(), n, kMaxPeaks);
    n = kMaxPeaks;
  }
  for (size_t i = 0; i < n; ++i) {
    rec->anMz[i] = peaks[i].mz;
    rec->anAbund[i] = static_cast<int32_t>(peaks[i].intensity);
  }
  rec->nPeaks = static_cast<uint32_t>(n);
  return static_cast<int>(n);
}

// The version as integer part and hundredths ("Revision 5.00" gives 5, 0);
// false when no version label is there.
bool block_version(const ReaderState& s, int* major, int* hundredths) {
  const LabelSlot& l = s.labels[kLabJcampDx].set ? s.labels[kLabJcampDx] : s.labels[kLabJcampDx2];
  if (!l.set) return false;
  const char* d = l.text.c_str();
  while (*d && !(*d >= '0' && *d <= '9')) ++d;
  int m = 0;
  while (*d >= '0' && *d <= '9' && m < 100000) m = m * 10 + (*d++ - '0');
  int h = 0;
  if (*d == '.') {
    ++d;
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

bool names_begin_untagged(const char* names) { return names[0] && parse_tag_code(names) < 0; }

// The NAMES lines into the names text: untagged lines as synonyms (or the
// first name), tagged lines applied to the extra data and placed among the
// names.
void walk_names(const std::string& names_text, bool skip_first, InputSpectrum* rec, const JobOptionWords* w) {
  const bool synonyms = (w->nFlags[0] & kW0IncludeSynonyms) != 0;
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
    if (first && skip_first) {
      first = false;
      continue;
    }
    first = false;
    if (value.empty()) break;
    char* names = rec->szNames;
    const int tag = value.size() >= static_cast<size_t>(kTagLength) ? parse_tag_code(value.c_str()) : -1;
    const TaggedSynonymDef* def = tag >= 0 ? tag_def_of_code(tag) : nullptr;
    if (!def) {
      int pos;
      if (!names[0] || !names_begin_untagged(names)) pos = 0;
      else if (synonyms) pos = INT_MAX;
      else continue;
      if (insert_name_segment(names, pos, value.c_str()) != 0) break;
      continue;
    }
    if ((seen >> tag) & 1u) {
      log_message(2, "Ignored duplicated tagged synonym (%s) \"%.*s %.*s\"\n", def->title, kTagLength, value.c_str(),
                  static_cast<int>(value.size() - kTagLength), value.c_str() + kTagLength);
      continue;
    }
    char buffer[1024];
    copy_bounded(buffer, sizeof buffer, value);
    if (tag == kTagPeptideMods && g_pfnRewritePeptideMods) g_pfnRewritePeptideMods(buffer, sizeof buffer);
    apply_tagged_value(tag, buffer + kTagLength, &rec->specExtra);
    SpecExtra& e = rec->specExtra;
    if (tag == kTagPrecursorMz && has_precursor_slot(&e, kPrecTagged) && e.precursor_mz[kPrecTagged] >= 1.0)
      set_precursor_slot(&e, kPrecInputField, e.precursor_mz[kPrecTagged], e.precursor_decimals[kPrecTagged],
                         e.precursor_length[kPrecTagged]);
    const int has_name = names_begin_untagged(names) ? 1 : 0;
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
  if (const passwd* pw = getpwuid(geteuid())) name = pw->pw_name;
  if (!name) name = std::getenv("USER");
  std::string n = name ? name : "";
  std::string upper = n;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return upper == "BRAMOVIK" ? std::string() : n;
}

double number_of(const std::string& t, bool* ok) {
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  *ok = end != t.c_str() && std::isfinite(v);
  return *ok ? v : 0.0;
}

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
    if (ok && v < 4294967295.0) {
      const uint32_t rounded = static_cast<uint32_t>(std::floor(v + 0.4999));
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
  if (!(ok && v >= 1)) v = number_of(text_of(s, kLabDotRetentionIndex), &ok);
  if (ok && v >= 1) rec->ri.dRI = v;
  v = number_of(text_of(s, kLabUserRi), &ok);
  if (ok && v >= 1) rec->ri.dRI2 = v;
  if (!opt.bIgnoreExtraData) {
    RiBpMpBlock from_comment;
    reset_ri_bp_mp(&from_comment);
    extract_ri_bp_mp(rec->v.n1.comment, &from_comment);
    merge_ri_bp_mp(&rec->ri, &from_comment);
  }
}

// The preferred precursor m/z and charge, stored and written back as "$:04"
// and "$:21" synonyms.
void take_precursor(InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* w) {
  SpecExtra& e = rec->specExtra;
  take_preferred_precursor_and_charge(rec, opt.nPrecursorDecimals >= 0 ? opt.nPrecursorDecimals : kDefaultPrecursorDecimals);
  // An expected precursor without a usable value is the 0.75 placeholder.
  if (rec->nPrecMz100 < 75 && ((e.spectrum_flags & kSpecFlagsKindStated) || (w->nFlags[0] & kW0KeepAccuratePeakMz))) {
    rec->nPrecMz100 = 75;
    rec->uPrecMzKey = 0;
  }
}

void count_names(InputSpectrum* rec) {
  int n = rec->szNames[0] ? 1 : 0;
  for (const char* p = rec->szNames; (p = std::strstr(p, kNamesSeparator)) != nullptr; p += kNamesSeparatorLength)
    ++n;
  rec->nNames = n;
  rec->nSynonyms = n > 0 ? n - 1 : 0;
}

}  // namespace

int finish_block(ReaderState& s, InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* w) {
  const uint32_t w0 = w->nFlags[0];
  const bool keep_zero = (w0 & kW0KeepZeroAbund) != 0;
  std::string title = text_of(s, kLabTitle);

  // Peaks.
  const size_t pairs = s.values.size() / 2;
  {
    bool ok = false;
    const double factor = number_of(text_of(s, kLabXFactor), &ok);
    if (ok && factor > 0 && std::fabs(factor - 1.0) > 0.0000001)
      for (size_t i = 0; i < pairs; ++i) s.values[2 * i] *= factor;
  }
  if (w0 & kW0ExactMzText) build_accurate_text(s.values, pairs, rec, opt, keep_zero, title);
  const int count = build_nominal_peaks(s.values, pairs, rec, opt, keep_zero, title);

  // Name.
  int major = 0, hundredths = 0;
  const bool versioned = block_version(s, &major, &hundredths);
  const bool v410 = versioned && major == 4 && hundredths == 10;
  std::string name;
  bool names_first_used = false;
  if (has_text(s, kLabCasName)) {
    name = text_of(s, kLabCasName);
  } else if (has_text(s, kLabName)) {
    name = text_of(s, kLabName);
  } else {
    std::string t = title;
    const char* after = nullptr;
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
  const bool had_name = !name.empty();
  copy_bounded(rec->szNames, kNamesSize, name);
  if (had_name && g_pfnParsePeptideName) g_pfnParsePeptideName(rec, rec->szNames);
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
    const int code = s.link_code >= 0 && s.link_code < kJcampLabelCount ? s.link_code : kLabSpecialLinkId;
    const LabelSlot& l = s.labels[code].set ? s.labels[code] : s.labels[kLabSpecialLinkId];
    if (l.set) copy_bounded(rec->szMsOrSdfKeyValue, sizeof rec->szMsOrSdfKeyValue, l.text);
  }

  // Page or scan of an NTUPLES block.
  const bool page = s.labels[kLabPage].set, scan = s.labels[kLabScanNumber].set;
  if (scan || page) {
    std::string prefix;
    if (scan) {
      prefix = "SCAN " + text_of(s, kLabScanNumber) + " ";
      const LabelSlot& rt = s.labels[kLabRetentionTime].set ? s.labels[kLabRetentionTime] : s.labels[kLabDotRetentionTime];
      if (rt.set && !rt.text.empty()) prefix += "RT=" + rt.text + " ";
    } else {
      prefix = text_of(s, kLabPage) + " ";
    }
    if (prefix.size() + std::strlen(rec->szNames) < static_cast<size_t>(kNamesSize)) {
      const std::string all = prefix + rec->szNames;
      copy_bounded(rec->szNames, kNamesSize, all);
    }
    s.clear_label(kLabPage);
    s.clear_label(kLabScanNumber);
    s.values.clear();
    s.peaks_open = false;
  } else {
    s.clear_labels();
    s.peaks_open = false;
  }

  set_instrument_code(rec);
  take_precursor(rec, opt, w);
  count_names(rec);
  return count > 0 ? count : 0;
}

}  // namespace jcamp_detail
