// Reading JCAMP-DX blocks: the line loop with its block structure (TITLE,
// DATA TYPE, LINK and BLOCKS, NTUPLES pages and scans, the peak tables) and
// the label store it fills. Turning a finished block into the record is in
// jcamp_dx_record.cpp.
#include "formats/jcamp_dx_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/exact_decimal.h"
#include "core/messages.h"
#include "core/text_file.h"
#include "formats/jcamp_dx_state.h"
#include "formats/jcamp_labels.h"

namespace jcamp_detail {

namespace {

std::unique_ptr<ReaderState> g_state;

// A line longer than this is refused (a JCAMP-DX line holds 80 characters;
// a whole peak table on one line stays far below it).
constexpr size_t kMaxLineBytes = size_t{1} << 24;
// Ignored label lines before the first TITLE that end the call.
constexpr int kMaxIgnoredLabels = 5;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The next line of the stream without its end (LF, CR LF or a lone CR);
// NUL bytes become blanks. *start receives its position. False at the end.
// A line over kMaxLineBytes sets *too_long and is not kept.
bool next_line(TextFile* f, std::string& line, int64_t* start, bool* too_long) {
  line.clear();
  *too_long = false;
  *start = text_file_tell(f);
  bool any = false;
  for (;;) {
    if (f->pos >= f->lim && !text_file_fill(f)) return any;
    any = true;
    const unsigned char* b = f->buf + f->pos;
    const size_t n = f->lim - f->pos;
    size_t i = 0;
    while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
    if (!*too_long) {
      if (line.size() + i > kMaxLineBytes) {
        *too_long = true;
        line.clear();
      } else {
        line.append(reinterpret_cast<const char*>(b), i);
      }
    }
    f->pos += i;
    if (i == n) continue;
    const unsigned char end = b[i];
    ++f->pos;
    if (end == '\r') {
      // CR LF is one line end; a lone CR ends the line too.
      if (f->pos >= f->lim) text_file_fill(f);
      if (f->pos < f->lim && f->buf[f->pos] == '\n') ++f->pos;
    }
    break;
  }
  for (char& c : line)
    if (c == '\0') c = ' ';
  return true;
}

// Position of a "$$" comment in the text, or npos.
size_t comment_at(const std::string& s, size_t from) {
  const size_t at = s.find("$$", from);
  return at;
}

void trim_right(std::string& s) {
  while (!s.empty() && is_white(s.back())) s.pop_back();
}

}  // namespace

ReaderState& state() {
  if (!g_state) g_state = std::make_unique<ReaderState>();
  return *g_state;
}

void release_state() { g_state.reset(); }

bool matches_prefix(const char* text, const char* prefix, const char** after) {
  auto sep = [](char c) { return c == ' ' || c == '-' || c == '_' || c == '\\' || c == '/' || c == '\t'; };
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  const char* a = text;
  const char* b = prefix;
  for (;;) {
    while (*b && sep(*b)) ++b;
    if (!*b) break;
    while (*a && sep(*a)) ++a;
    if (!*a || fold(*a) != fold(*b)) return false;
    ++a;
    ++b;
  }
  if (after) *after = a;
  return true;
}

void ReaderState::clear_labels() {
  for (LabelSlot& l : labels) {
    l.text.clear();
    l.set = false;
    l.appends = 0;
  }
  points.start(PointRules());
  values_taken = 0;
  declared_pairs = -1;
  overflow_logged = false;
  version410 = false;
}

void ReaderState::clear_label(int code) {
  labels[code].text.clear();
  labels[code].set = false;
  labels[code].appends = 0;
}

// The declared pair count of the stored NPOINTS, or -1.
int64_t ReaderState::stored_npoints() const {
  const LabelSlot& l = labels[kLabNpoints];
  if (!l.set) return -1;
  char* end = nullptr;
  const double v = std::strtod(l.text.c_str(), &end);
  if (end == l.text.c_str() || !(v >= 0)) return 0;
  if (v > static_cast<double>(kMaxPairs)) return kMaxPairs;
  return static_cast<int64_t>(std::floor(v + 0.5));
}

void ReaderState::start_peaks(int64_t declared, const PointRules& rules) {
  points.start(rules);
  values_taken = 0;
  declared_pairs = declared;
  overflow_logged = false;
}

namespace {

// Parses one number at p (a plain decimal with an optional exponent). On
// success stores it, moves p past it and returns true.
bool parse_number(const char*& p, const char* end, double* out) {
  const char* s = p;
  bool negative = false;
  if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
  uint64_t mantissa = 0;
  int digits = 0, scale = 0, any = 0;
  bool exact = true;
  while (s < end && *s >= '0' && *s <= '9') {
    if (digits < 18) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*s - '0');
      if (mantissa) ++digits;
    } else {
      ++scale;
      exact = false;
    }
    ++s;
    ++any;
  }
  if (s < end && *s == '.') {
    ++s;
    while (s < end && *s >= '0' && *s <= '9') {
      if (digits < 18) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*s - '0');
        if (mantissa) ++digits;
        --scale;
      } else {
        exact = false;
      }
      ++s;
      ++any;
    }
  }
  if (!any) return false;
  if (s < end && (*s == 'e' || *s == 'E')) {
    const char* e = s + 1;
    bool eneg = false;
    if (e < end && (*e == '-' || *e == '+')) eneg = *e++ == '-';
    if (e < end && *e >= '0' && *e <= '9') {
      int ev = 0;
      while (e < end && *e >= '0' && *e <= '9') {
        if (ev < 10000) ev = ev * 10 + (*e - '0');
        ++e;
      }
      scale += eneg ? -ev : ev;
      s = e;
    }
  }
  double v;
  if (exact && mantissa < (uint64_t{1} << 53) && scale >= -kMaxExactPow10 && scale <= kMaxExactPow10) {
    // One correctly rounded operation, as strtod gives.
    v = scale < 0 ? static_cast<double>(mantissa) / kExactPow10[-scale] : static_cast<double>(mantissa) * kExactPow10[scale];
  } else {
    std::string text(p, static_cast<size_t>(s - p));
    v = std::strtod(text.c_str(), nullptr);
    negative = false;
  }
  *out = negative ? -v : v;
  p = s;
  return true;
}

bool is_value_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '+'; }

}  // namespace

bool ReaderState::take_values(const char* p, const char* end) {
  const int64_t limit = 2 * (declared_pairs >= 0 ? declared_pairs : kMaxPairs);
  while (p < end) {
    while (p < end && (is_value_separator(*p) || *p == '\r')) {
      // A '+' that starts a number belongs to it.
      if (*p == '+' && p + 1 < end && ((p[1] >= '0' && p[1] <= '9') || p[1] == '.')) break;
      ++p;
    }
    if (p >= end) break;
    double v;
    if (*p == '?') {
      v = std::nan("");
      ++p;
    } else if (!parse_number(p, end, &v)) {
      return false;
    }
    // A sign may start the next number, as in "50-3.5".
    if (p < end && !is_value_separator(*p) && *p != '?' && *p != '-') return false;
    if (values_taken < limit) {
      // Every second number completes a pair.
      if (values_taken++ % 2 == 0) pending_x = v;
      else points.add(pending_x, v);
    } else if (!overflow_logged) {
      overflow_logged = true;
      log_message(2, "JCAMP-DX: more values than the %lld points declared in \"%.80s\"; the rest is ignored\n",
                  static_cast<long long>(declared_pairs >= 0 ? declared_pairs : kMaxPairs),
                  labels[kLabTitle].text.c_str());
    }
  }
  return true;
}

namespace {

bool is_peak_label(int code) {
  return code == kLabXyData || code == kLabPeakTable || code == kLabXyPoints || code == kLabDataTable;
}

// The value of a label or value line as stored: a "$$" comment and trailing
// white space removed, except that CAS NAME keeps its "$$" in version 4.10
// blocks (it separates the names there).
void clean_value(std::string& v, int code, bool v410) {
  if (!(code == kLabCasName && v410)) {
    const size_t c = comment_at(v, 0);
    if (c != std::string::npos) v.erase(c);
  }
  trim_right(v);
}

const char* block_title(const ReaderState& s) { return s.labels[kLabTitle].text.c_str(); }

}  // namespace

void ReaderState::store(int code, std::string& value, bool label_line) {
  LabelSlot& l = labels[code];
  const bool append_label = code == kLabNames || code == kLabSynonym || (code == kLabCasName && !version410);
  if (label_line && !append_label) {
    l.text = value;
    l.set = true;
    l.appends = 0;
    return;
  }
  if (!l.set) {
    l.text = value;
    l.set = true;
    l.appends = 0;
    return;
  }
  if (l.text.size() + value.size() > kMaxLabelText) return;
  const bool lines = code == kLabNames || code == kLabSynonym;
  if (!label_line && !l.text.empty() && l.text.back() == '=') {
    // The writer's continuation mark: the next line goes on the same text.
    l.text.pop_back();
    if (version410) l.text += '\n';
  } else {
    l.text += lines ? '\n' : ' ';
  }
  l.text += value;
  ++l.appends;
}

}  // namespace jcamp_detail

using namespace jcamp_detail;

void release_jcamp_reader() { release_state(); }

int read_jacamp_dx_block(TextFile* f, InputSpectrum* rec, const JcampReadOptions& opt, const JobOptionWords* words) {
  if (!f) {
    release_state();
    return 0;
  }
  if (!rec || !words) return kJcampError;
  ReaderState& s = state();
  std::string& line = s.line;
  int current = kStateBeforeTitle;
  int ignored_labels = 0;
  bool block_pending = false;  // a block was started and not skipped
  const char* link_name = opt.pszLinkKeyName && *opt.pszLinkKeyName ? opt.pszLinkKeyName : nullptr;

  auto skip_block = [&](const char* why, const std::string& what) {
    log_message(2, "JCAMP-DX block \"%.80s\" skipped: %s%.80s\n", block_title(s), why, what.c_str());
    s.clear_labels();
    current = kStateSkipping;
    block_pending = false;
  };
  auto finish = [&]() { return finish_block(s, rec, opt, words); };
  // A peak table label: its value lines fill a new table, whose points
  // become peaks by the block's XFACTOR and the run's m/z rounding.
  auto open_table = [&](int code, std::string& v) {
    PointRules rules;
    const double factor = std::strtod(s.labels[kLabXFactor].text.c_str(), nullptr);
    if (s.labels[kLabXFactor].set && factor > 0 && std::fabs(factor - 1.0) > 0.0000001) rules.x_factor = factor;
    rules.mz_multiplier = opt.dMzMultiplier;
    rules.mz_addend = opt.dMzAddend;
    rules.exact = (words->nFlags[0] & kW0ExactMzText) != 0;
    rules.keep_zero = (words->nFlags[0] & kW0KeepZeroAbund) != 0;
    s.start_peaks(s.stored_npoints(), rules);
    s.peaks_open = true;
    s.store(code, v, true);
    current = code;
  };

  for (;;) {
    int64_t start = 0;
    bool too_long = false;
    if (!next_line(f, line, &start, &too_long)) {
      // A cancel makes the input read as ended: the block it cut is not
      // finished (its points may be millions), nothing of it is returned.
      if (f->stopped) {
        s.clear_labels();
        return kEndOfInput;
      }
      break;
    }
    if (too_long) {
      log_message(1, "JCAMP-DX: line at input position %lld is longer than %zu bytes\n", static_cast<long long>(start),
                  kMaxLineBytes);
      return kJcampError;
    }
    // A byte-order mark at the start of the file.
    if (start == 0 && line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
      line.erase(0, 3);
    const char* value = nullptr;
    int link_code = -1;
    const int code = parse_jcamp_label_line(line.c_str(), &value, link_name, &link_code);
    if (link_code >= 0) s.link_code = link_code;
    else if (code == kJcampLinkKeyCode) s.link_code = kJcampLinkKeyCode;

    // Lines before the first TITLE and lines of a skipped block.
    if (current == kStateBeforeTitle || current == kStateSkipping) {
      const bool takes = code == kLabTitle || (current == kStateBeforeTitle && (code == kLabPage || code == kLabScanNumber));
      if (!takes) {
        if (current == kStateSkipping || code == -3) continue;
        if (code == -1) {
          // Blank lines before a block are no data.
          bool blank = true;
          for (char c : line) blank = blank && is_white(c);
          if (blank) continue;
          log_message(1, "JCAMP-DX: text before the first ##TITLE= at input position %lld: \"%.80s\"\n",
                      static_cast<long long>(start), line.c_str());
          return kJcampError;
        }
        if (++ignored_labels >= kMaxIgnoredLabels) {
          log_message(1, "JCAMP-DX: %d label lines without a ##TITLE= before input position %lld\n",
                      kMaxIgnoredLabels, static_cast<long long>(start));
          return kJcampError;
        }
        continue;
      }
    }

    if (code == -3) continue;  // a "$$" comment line
    if (code == -2) {
      // An unknown label: a JCAMP-... label opens another block.
      if (matches_prefix(line.c_str() + 2, "JCAMP", nullptr)) {
        if (s.has_peaks()) {
          log_message(1, "JCAMP-DX: \"%.80s\" inside the block \"%.80s\" after its peaks\n", line.c_str(),
                      block_title(s));
          return kJcampError;
        }
        skip_block("unknown label ", line);
        continue;
      }
      current = -2;  // ignored with its value lines
      continue;
    }

    if (code == -1) {
      // A value line of the current label.
      if (current < 0) continue;
      if (is_peak_label(current)) {
        if (!s.peaks_open) continue;
        size_t end = comment_at(line, 0);
        if (end == std::string::npos) end = line.size();
        if (!s.take_values(line.c_str(), line.c_str() + end)) {
          log_message(1, "JCAMP-DX: a value of \"%.80s\" at input position %lld is not a number: \"%.80s\"\n",
                      block_title(s), static_cast<long long>(start), line.c_str());
          return kJcampError;
        }
        continue;
      }
      std::string v = line;
      clean_value(v, current, s.version410);
      s.store(current, v, false);
      continue;
    }

    // A label line.
    std::string v(value ? value : "");
    clean_value(v, code, s.version410);
    switch (code) {
      case kLabTitle:
        if (s.has_peaks()) {
          text_file_seek(f, start, SEEK_SET);
          return finish();
        }
        s.clear_labels();
        s.peaks_open = false;
        block_pending = true;
        break;
      case kLabJcampDx:
      case kLabJcampDx2: {
        const char* d = v.c_str();
        while (*d && !(*d >= '0' && *d <= '9')) ++d;
        s.version410 = std::lround(std::atof(d) * 100.0) == 410;
        break;
      }
      case kLabDataType:
        if (matches_prefix(v.c_str(), "LINK", nullptr)) {
          if (s.has_peaks()) {
            log_message(1, "Fatal Error: Peaks in the LINK block\n");
            return kJcampError;
          }
          skip_block("a LINK block", "");
          continue;
        }
        if (!matches_prefix(v.c_str(), "MASS SPECTRUM", nullptr)) {
          skip_block("DATA TYPE=", v);
          continue;
        }
        break;
      case kLabBlocks:
        if (s.has_peaks()) {
          log_message(1, "Fatal Error: Peaks in the LINK block\n");
          return kJcampError;
        }
        skip_block("a LINK block", "");
        continue;
      case kLabNpoints:
        s.store(code, v, true);
        s.start_peaks(s.stored_npoints());
        s.peaks_open = false;
        current = code;
        continue;
      case kLabXyData:
      case kLabPeakTable:
      case kLabXyPoints:
        if (!(matches_prefix(v.c_str(), "(XY..XY)", nullptr) || matches_prefix(v.c_str(), "(XY)", nullptr))) {
          skip_block("peak data ", v);
          continue;
        }
        if (!s.labels[kLabNpoints].set) {
          skip_block("no ##NPOINTS= before ", v);
          continue;
        }
        open_table(code, v);
        continue;
      case kLabDataTable:
        if (!(matches_prefix(v.c_str(), "(XY..XY), XYDATA", nullptr) ||
              matches_prefix(v.c_str(), "(XY..XY), PEAKS", nullptr) ||
              matches_prefix(v.c_str(), "(XY..XY), XYPOINTS", nullptr))) {
          skip_block("DATA TABLE=", v);
          continue;
        }
        open_table(code, v);
        continue;
      case kLabPage:
      case kLabScanNumber:
        if (s.has_peaks()) {
          text_file_seek(f, start, SEEK_SET);
          return finish();
        }
        s.clear_label(kLabPage);
        s.clear_label(kLabScanNumber);
        if (code == kLabScanNumber) {
          s.clear_label(kLabRetentionTime);
          s.clear_label(kLabDotRetentionTime);
        }
        s.start_peaks(s.stored_npoints());
        s.peaks_open = false;
        block_pending = true;
        break;
      case kLabEndNtuples:
        if (!matches_prefix(v.c_str(), "MASS SPECTRUM", nullptr) || !s.has_peaks()) {
          log_message(1, "JCAMP-DX: ##END NTUPLES=%.80s of \"%.80s\" %s\n", v.c_str(), block_title(s),
                      s.has_peaks() ? "does not close a mass spectrum" : "follows no peaks");
          return kJcampError;
        }
        return finish();
      case kLabXFactor:
        // The points read so far became peaks with the factor in force then.
        if (s.has_peaks())
          log_message(2, "JCAMP-DX: ##XFACTOR=%.40s after the peaks of \"%.80s\" does not apply to them\n", v.c_str(),
                      block_title(s));
        break;
      default:
        break;
    }
    s.store(code, v, true);
    current = code;
  }

  // The end of the input.
  if (s.has_peaks()) return finish();
  s.clear_labels();
  return block_pending ? kJcampError : kEndOfInput;
}
