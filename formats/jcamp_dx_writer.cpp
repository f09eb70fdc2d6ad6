#include "formats/jcamp_dx_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chem/formula.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "core/text_file.h"
#include "formats/compound_names.h"
#include "formats/jcamp_labels.h"
#include "formats/line_cleaning.h"
#include "formats/record_writer_parts.h"
#include "formats/record_writers.h"
#include "formats/ri_labels.h"
#include "formats/spec_extra_text.h"
#include "formats/tagged_synonyms.h"

using namespace record_writer;

namespace {

// Label codes of the table (formats/jcamp_labels.h) that the writer uses.
enum WriterLabel : int {
  kLabelTitle = 1,
  kLabelJcampDx = 2,
  kLabelDataType = 5,
  kLabelEnd = 12,
  kLabelXyData = 13,
  kLabelNpoints = 22,
  kLabelSampleDescription = 32,
  kLabelCasName = 33,
  kLabelNames = 34,
  kLabelMolform = 36,
  kLabelCasNo = 37,
  kLabelMw = 38,
  kLabelBp = 40,
  kLabelMp = 41,
  kLabelLibraryRi = 45,
  kLabelUserRi = 46,
};

constexpr int kLineWidth = 76;
constexpr char kNotAvailable[] = "<not available>";
// Version 4.10 joins the names into one text while it stays below this.
constexpr size_t kJoinedNamesLimit = 508;
// The formula copy that is checked before it is written.
constexpr size_t kFormulaCopySize = 76;
// Peak abundances are written on this scale.
constexpr double kWrittenScale = 9999.0;

const char* label(int code) { return jcamp_label_by_code(code); }

// "##LABEL=value", or "##LABEL= value" with the blank after "=" that some
// labels are written with.
void put_label_line(TextFile* f, int code, const char* value, bool blank = false) {
  put(f, "##");
  put(f, label(code));
  put(f, blank ? "= " : "=");
  put(f, value);
  put_char(f, '\n');
}

void put_label_line_spaced(TextFile* f, int code, const char* value) { put_label_line(f, code, value, true); }

bool is_blank(char c) { return c == ' '; }

// A byte inside a UTF-8 sequence (not its first byte): a cut there would
// split a character.
bool inside_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a piece of a wrapped value ends (exclusive) and where the next one
// starts. rest is the value left, room the characters the line can take.
//   Without continuation the reader joins the lines with one blank: the
//   value is cut at a blank (the blanks at the cut are dropped), never so
//   that the piece ends with "=" (that would read as a continuation mark).
//   A word longer than the line is cut inside (*word_cut is set): the
//   reader then reads a blank into it.
//   With continuation the lines are joined as they are: the cut keeps every
//   blank, moving a run of blanks at the cut to the start of the next line.
//   In both cases the next line does not start with "$$" (a comment line),
//   and no character of a multi-byte sequence is split.
void choose_cut(const char* rest, size_t left, size_t room, bool continuation, size_t* piece_end,
                size_t* next_start, bool* word_cut) {
  if (left <= room) {
    *piece_end = left;
    *next_start = left;
    return;
  }
  auto comment_at = [&](size_t at) { return at + 1 < left && rest[at] == '$' && rest[at + 1] == '$'; };
  size_t end = room;
  if (!continuation) {
    // The last blank within the room after which the value goes on with
    // something other than a comment mark, and whose piece does not end
    // with "=".
    for (size_t b = room; b > 0; --b) {
      if (!is_blank(rest[b])) continue;
      size_t piece = b;
      while (piece > 0 && is_blank(rest[piece - 1])) --piece;
      size_t next = b;
      while (next < left && is_blank(rest[next])) ++next;
      if (piece == 0 || next >= left || rest[piece - 1] == '=' || comment_at(next)) continue;
      *piece_end = piece;
      *next_start = next;
      return;
    }
    *word_cut = true;
    auto ends_with_mark = [&](size_t e) {
      while (e > 0 && is_blank(rest[e - 1])) --e;
      return e > 0 && rest[e - 1] == '=';
    };
    while (end > 1 && (ends_with_mark(end) || comment_at(end) || inside_character(rest[end]))) --end;
    *piece_end = end;
    *next_start = end;
    return;
  }
  while (end > 0 && is_blank(rest[end - 1])) --end;
  if (end == 0) end = room;
  while (end > 1 && (comment_at(end) || inside_character(rest[end]))) --end;
  *piece_end = end;
  *next_start = end;
}

// Removes one '#' of every "##" until the piece holds none.
void unmark_labels(std::string& piece) {
  for (size_t at; (at = piece.find("##")) != std::string::npos;) piece.erase(at, 1);
}

// A value cut into the pieces of its lines.
struct WrappedValue {
  std::vector<std::string> pieces;
  bool word_cut = false;  // a word was cut inside (without continuation)
};

// Cuts value into lines of at most 76 characters (less the continuation
// mark; the first line also less its prefix of prefix characters).
WrappedValue wrap_value(const char* value, size_t prefix, bool cont) {
  WrappedValue w;
  const size_t width = kLineWidth - (cont ? 1u : 0u);
  bool first = true;
  const char* rest = value ? value : "";
  size_t left = std::strlen(rest);
  std::string piece;
  while (left > 0) {
    const size_t used = first ? prefix : 0;
    const size_t room = width > used ? width - used : 1;
    first = false;
    size_t end = 0, next = 0;
    choose_cut(rest, left, room, cont, &end, &next, &w.word_cut);
    piece.assign(rest, end);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    rest += next;
    left -= next;
    if (piece.empty()) {
      // An all-blank piece goes with the blanks that follow it.
      while (left > 0 && *rest == ' ') {
        ++rest;
        --left;
      }
      continue;
    }
    if (!w.pieces.empty()) unmark_labels(piece);
    w.pieces.push_back(piece);
  }
  return w;
}

size_t prefix_of(const char* label_text) { return label_text ? std::strlen(label_text) + 3 : 1; }

int put_wrapped(TextFile* f, const char* label_text, const WrappedValue& w, bool cont) {
  if (label_text) {
    put(f, "##");
    put(f, label_text);
    put_char(f, '=');
  } else {
    put_char(f, ' ');
  }
  for (size_t i = 0; i < w.pieces.size(); ++i) {
    if (i > 0) {
      if (cont) put_char(f, '=');
      put_char(f, '\n');
    }
    put(f, w.pieces[i].data(), w.pieces[i].size());
  }
  put_char(f, '\n');
  return w.pieces.empty() ? 1 : static_cast<int>(w.pieces.size());
}

// A value written without continuation, as the 5.00 comment and first name
// are, unless one of its words is longer than a line: a reader would then
// read a blank into that word, so the value is written with the mark.
int write_jcamp_whole(TextFile* f, const char* label_text, const char* value) {
  const WrappedValue plain = wrap_value(value, prefix_of(label_text), false);
  if (!plain.word_cut) return put_wrapped(f, label_text, plain, false);
  return put_wrapped(f, label_text, wrap_value(value, prefix_of(label_text), true), true);
}

// The 9999-scaled abundance of a peak.
uint32_t scaled_abundance(int32_t abund, double largest) {
  if (abund <= 0 || largest <= 0) return 0;
  return static_cast<uint32_t>(std::floor(static_cast<double>(abund) * kWrittenScale / largest + 0.49));
}

// Version 4.10: the RI items of a "$:29" synonym become the record's RI
// values and go in front of the comment; the synonym leaves the names.
void take_ri_synonym(OutputSpectrum* r) {
  int span = 0;
  char* at = find_tagged_synonym(r->szNames, 0, "$:29", &span);
  if (!at || at == r->szNames) return;  // only a synonym after the first name
  char value[kCommentSize];
  const int value_length = span - kTagLength;
  if (value_length < 0) return;
  copy_bounded(value, sizeof value, std::string_view(at + kTagLength, static_cast<size_t>(value_length)));
  char ri_text[260] = "";
  const int limit = static_cast<int>(std::strlen(value));
  extract_ri_labels(value, limit, ri_text, "S", 0);
  extract_ri_labels(value, static_cast<int>(std::strlen(value)), ri_text, "MNPV", 0);
  extract_ri_labels(value, static_cast<int>(std::strlen(value)), ri_text, "U", 0);
  const int ri_length = static_cast<int>(std::strlen(ri_text));
  if (ri_length > 0) {
    double ri = ri_label_value(ri_length, ri_text, 'S');
    if (ri == 0) ri = ri_label_value(ri_length, ri_text, 'M');
    if (ri != 0) r->ri.dRI = ri;
    const double user = ri_label_value(ri_length, ri_text, 'U');
    if (user != 0) r->ri.dRI2 = user;
  }
  // The synonym with the separator before it leaves the names.
  char* from = at - kNamesSeparatorLength;
  const size_t tail = std::strlen(at + span);
  std::memmove(from, at + span, tail + 1);
  if (ri_length > 0) {
    std::string comment = " ";
    comment += ri_text;
    comment += ' ';
    comment += r->szComment;
    if (comment.size() <= kCommentSize - 1) copy_bounded(r->szComment, sizeof r->szComment, comment);
  }
}

// A name segment ready for output: cut to 511 bytes, Greek codes spelled,
// trailing white space and a trailing " #" removed.
std::string output_name(const char* s, int length) {
  char work[kMaxValueLength + 2];
  if (length > kMaxValueLength) length = kMaxValueLength;
  std::memcpy(work, s, static_cast<size_t>(length));
  work[length] = '\0';
  expand_greek_codes(work, kMaxValueLength + 1);
  std::string name(work);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.size() >= 2 && name.back() == '#' && name[name.size() - 2] == ' ') {
    name.pop_back();
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  return name;
}

void write_names_v5(TextFile* f, const OutputSpectrum* r) {
  int written = 0;
  int length = 0;
  for (const char* s = next_name_segment(r->szNames, &length); *s; s = next_name_segment(s + length, &length)) {
    const bool tagged = length >= kTagLength && parse_tag_code(s) >= 0;
    const std::string name = output_name(s, length);
    if (name.empty()) continue;
    if (written == 0 && tagged) {
      write_jcamp_labelled(f, label(kLabelCasName), kNotAvailable, 0);
      ++written;
    }
    // The first name without the continuation mark (unless a word of it is
    // longer than a line), the others with it.
    if (written == 0) write_jcamp_whole(f, label(kLabelCasName), name.c_str());
    else write_jcamp_labelled(f, written == 1 ? label(kLabelNames) : nullptr, name.c_str(), 1);
    ++written;
  }
  if (written == 0) write_jcamp_labelled(f, label(kLabelCasName), kNotAvailable, 0);
}

void write_names_v410(TextFile* f, const OutputSpectrum* r) {
  std::string joined;
  int length = 0;
  for (const char* s = next_name_segment(r->szNames, &length); *s; s = next_name_segment(s + length, &length)) {
    if (length >= kTagLength && parse_tag_code(s) >= 0) continue;
    const std::string name = output_name(s, length);
    if (name.empty()) continue;
    if (joined.empty()) {
      joined = name;
      if (length > kMaxValueLength) break;  // a first name cut to 511 bytes ends the list
      continue;
    }
    if (joined.size() + kNamesSeparatorLength + name.size() >= kJoinedNamesLimit) break;
    joined += kNamesSeparator;
    joined += name;
  }
  write_jcamp_labelled(f, label(kLabelCasName), joined.empty() ? kNotAvailable : joined.c_str(), 0);
}

void write_first_name_only(TextFile* f, const OutputSpectrum* r) {
  int length = 0;
  const char* s = next_name_segment(r->szNames, &length);
  std::string name;
  if (*s) {
    if (length > kMaxValueLength) length = kMaxValueLength;
    name.assign(s, static_cast<size_t>(length));
  }
  write_jcamp_labelled(f, label(kLabelCasName), name.empty() ? kNotAvailable : name.c_str(), 0);
}

void write_bp_mp_line(TextFile* f, int code, double value) {
  char text[64];
  if (bp_mp_is_set(value) && format_trimmed_double(text, sizeof text, value, 2) > 0) {
    put_label_line_spaced(f, code, text);
  } else {
    put(f, "##");
    put(f, label(code));
    put(f, "= -300\n");
  }
}

// A retention index with 3 decimals, or "0".
void write_ri_line(TextFile* f, int code, double value) {
  char text[64];
  if (!(value > 0 || value < 0) || format_trimmed_double(text, sizeof text, value, 3) <= 0) std::strcpy(text, "0");
  put_label_line_spaced(f, code, text);
}

void put_npoints(TextFile* f, int count) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  put_label_line_spaced(f, kLabelNpoints, text);
  put_label_line(f, kLabelXyData, "(XY..XY)");
}

void put_end(TextFile* f, const JobOptionWords* w) {
  if (w->nFlags[1] & kW1NewRiLabel) {
    put(f, "##");
    put(f, label(kLabelEnd));
    put(f, "=\n");
  }
}

// The annotated list as the peaks: m/z texts as written, intensities on the
// 9999 scale. Returns false when the list is not to be used.
bool write_annotated_peaks(TextFile* f, const AccuratePeakText* a, const JobOptionWords* w) {
  if (!(w->nFlags[0] & kW0ExactMzText) || !a || a->nLength <= 0) return false;
  int lines = 0;
  double largest = 0;
  for (int32_t at = 0; at < a->nLength && a->achText[at];) {
    const char* line = a->achText + at;
    const size_t n = strnlen(line, static_cast<size_t>(a->nLength - at));
    if (const char* tab = static_cast<const char*>(std::memchr(line, '\t', n))) {
      ++lines;
      const double v = std::atof(tab + 1);
      if (v > largest) largest = v;
    }
    at += static_cast<int32_t>(n) + 1;
  }
  if (lines == 0 && a->nLength <= kAnnotatedLengthAlways) return false;
  const double factor = largest > 0.000001 ? kWrittenScale / largest : largest;
  put_npoints(f, lines);
  char text[128];
  for (int32_t at = 0; at < a->nLength && a->achText[at];) {
    const char* line = a->achText + at;
    const size_t n = strnlen(line, static_cast<size_t>(a->nLength - at));
    at += static_cast<int32_t>(n) + 1;
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', n));
    if (!tab) continue;
    const std::string mz(line, static_cast<size_t>(tab - line));
    const int len = std::snprintf(text, sizeof text, "%6s %10.1f\n", mz.c_str(), std::atof(tab + 1) * factor);
    if (len > 0) put(f, text, static_cast<size_t>(len < static_cast<int>(sizeof text) ? len : sizeof text - 1));
  }
  put_end(f, w);
  return true;
}

}  // namespace

const char* format_cas_dashes(uint32_t cas) {
  static char text[24];
  if (cas_is_negative(cas)) cas = 0;
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%09u", cas);
  // The check digit, the two digits before it, and the rest.
  std::snprintf(text, sizeof text, "%.*s-%.2s-%c", n - 3, digits, digits + n - 3, digits[n - 1]);
  return text;
}

int write_jcamp_labelled(TextFile* f, const char* label_text, const char* value, int continuation) {
  const bool cont = continuation != 0;
  return put_wrapped(f, label_text, wrap_value(value, prefix_of(label_text), cont), cont);
}

int write_jacamp_dx_spec(TextFile* f, int32_t entry, int peak_count, const int32_t* mz, const int32_t* abund,
                         OutputSpectrum* r, const char* input_name, const AccuratePeakText* annotated,
                         const JobOptionWords* w) {
  if (!f || !r || !w) return 0;
  const uint32_t w0 = w->nFlags[0], w1 = w->nFlags[1];
  if (peak_count < 0 || !mz || !abund) peak_count = 0;

  // Peaks with an abundance, and the largest abundance.
  int positive = 0;
  int32_t largest = 0;
  for (int i = 0; i < peak_count; ++i) {
    if (abund[i] > 0) {
      ++positive;
      if (abund[i] > largest) largest = abund[i];
    }
  }
  const bool zero_peak = (w0 & kW0AllowNoPeaks) &&
                         (positive == 0 || (peak_count == 1 && mz[0] == 0 && abund[0] == 0));
  if (!zero_peak && positive == 0) {
    log_message(2, "Spectrum has no peaks\n");
    return 0;
  }

  // The formula as it will be written.
  char formula[128];
  copy_bounded(formula, kFormulaCopySize, r->szFormula);
  if (formula[0] && normalize_formula(formula, 0, (w1 & kW1IsotopesInFormula) ? 1 : 0) < 0) {
    log_message(3, "Cannot interpret chemical formula \"%s\". Formula ignored.\n", formula);
    formula[0] = '\0';
  }

  const bool v5 = (w0 & kW0IncludeSynonyms) && (w0 & kW0ExactMzText) && (w0 & kW0Msms2008Compat);
  char text[128];
  std::snprintf(text, sizeof text, "Library Entry %ld", static_cast<long>(entry));
  put_label_line(f, kLabelTitle, text);
  put_label_line(f, kLabelJcampDx, v5 ? "Revision 5.00" : "Revision 4.10");
  put_label_line(f, kLabelDataType, "MASS SPECTRUM");

  if (!v5) take_ri_synonym(r);

  // SAMPLE DESCRIPTION: the comment.
  {
    char comment[kCommentSize + 1];
    copy_bounded(comment, sizeof comment, r->szComment);
    expand_greek_codes(comment, kCommentSize);
    trim_trailing_blanks(comment);
    // Version 4.10 readers turn a continuation mark into a line break: its
    // comment is never marked.
    if (v5) write_jcamp_whole(f, label(kLabelSampleDescription), comment);
    else write_jcamp_labelled(f, label(kLabelSampleDescription), comment, 0);
  }
  if (!v5) put_label_line(f, kLabelNames, input_name ? input_name : "");

  if (!(w0 & kW0IncludeSynonyms)) write_first_name_only(f, r);
  else if (v5) write_names_v5(f, r);
  else write_names_v410(f, r);

  put_label_line(f, kLabelMolform, formula);
  put_label_line(f, kLabelCasNo, format_cas_dashes(r->nCas));
  write_bp_mp_line(f, kLabelMp, r->ri.dMP);
  write_bp_mp_line(f, kLabelBp, r->ri.dBP);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(r->nMw) > 0 ? static_cast<int>(r->nMw) : 9999);
  put_label_line_spaced(f, kLabelMw, text);
  if (w1 & kW1NewRiLabel) {
    write_ri_line(f, kLabelUserRi, r->ri.dRI2);
    write_ri_line(f, kLabelLibraryRi, r->ri.dRI);
    put(f, "##Library_RT= 0\n");
  } else {
    write_ri_line(f, kLabelUserRi, r->ri.dRI > 0 ? r->ri.dRI : r->ri.dRI2 > 0 ? r->ri.dRI2 : 0.0);
  }
  put(f, "##$CONDENSED SPECTRUM=NO\n");

  if (!zero_peak && write_annotated_peaks(f, annotated, w)) return 1;

  const bool keep_zero = (w0 & kW0KeepZeroAbund) != 0;
  if (zero_peak) {
    put_npoints(f, 1);
    put(f, "     0          0\n");
  } else {
    put_npoints(f, keep_zero ? peak_count : positive);
    for (int i = 0; i < peak_count; ++i) {
      if (abund[i] <= 0 && !keep_zero) continue;
      char line[32];
      char* p = line;
      p += format_uint_padded(p, static_cast<uint32_t>(mz[i]), 6);
      p += format_uint_padded(p, scaled_abundance(abund[i], largest), 11);
      *p++ = '\n';
      put(f, line, static_cast<size_t>(p - line));
    }
  }
  put_end(f, w);
  return 1;
}
