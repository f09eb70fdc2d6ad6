// The MSP record writer: key lines, the peak count line and the peaks, in
// the form the MSP reader takes back.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/messages.h"
#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/comment_items.h"
#include "formats/field_tags.h"
#include "formats/record_writer_parts.h"
#include "formats/record_writers.h"
#include "formats/small_copy.h"
#include "formats/tagged_synonyms.h"

using namespace record_writer;

namespace {

constexpr char kPrecursorLabel[] = "PrecursorMZ";

void put_labelled(TextFile* f, const char* label, const char* value, int length) {
  put(f, label);
  put(f, ": ", 2);
  put(f, value, static_cast<size_t>(length));
  put_char(f, '\n');
}

// A tagged segment outside raw-tag mode: the label of its tag, or nothing
// when the value is already carried by the record's own fields.
const char* tagged_label(int code, const OutputSpectrum* r) {
  const SpecExtra& e = r->specExtra;
  if (code == kTagCharge && has_charge_slot(&e, kChargeName) && has_charge_slot(&e, kChargeTagged) &&
      e.charge[kChargeName] == record_charge(r))
    return nullptr;
  if (code == kTagPrecursorMz) {
    if (has_precursor_slot(&e, kPrecMzExact) && has_precursor_slot(&e, kPrecTagged) &&
        mass_to_key(e.precursor_mz[kPrecMzExact]) == r->uPrecMzKey)
      return nullptr;
    if (precursor_matches_tagged(r)) return kPrecursorLabel;
  }
  const TaggedSynonymDef* def = tag_def_of_code(code);
  if (!def) return nullptr;
  return def->label[0] == '$' ? def->label + 1 : def->label;
}

void write_names(TextFile* f, const OutputSpectrum* r, const JobOptionWords* w) {
  const bool raw = raw_tag_mode(w);
  const bool synonyms = (w->nFlags[0] & kW0IncludeSynonyms) != 0;
  char work[kSpelledValueSize];
  int segment = 0;
  int length = 0;
  uint64_t tags_seen = 0;
  for (const char* s = next_name_segment(r->szNames, &length); *s; s = next_name_segment(s + length, &length)) {
    int code = length >= kTagLength ? parse_tag_code(s) : -1;
    // A tag that came before in these names: the reader takes a second
    // labelled line of a tag for a duplicate and drops it, a "Synon" line
    // it keeps (as the plain synonym it is here).
    if (code >= 0 && !raw) {
      const uint64_t bit = uint64_t{1} << code;
      if (tags_seen & bit) code = -1;
      tags_seen |= bit;
    }
    const bool untagged = code < 0;
    int n = 0;
    if (segment == 0) {
      if (untagged) {
        const char* v = prepare_name_value(s, length, true, segment, work, &n);
        put_labelled(f, "Name", v, n);
        ++segment;
        continue;
      }
      put(f, "Name: [No name]\n");
    }
    ++segment;
    if (untagged || raw) {
      if (untagged && !synonyms) continue;
      const char* v = prepare_name_value(s, length, untagged, segment - 1, work, &n);
      put_labelled(f, "Synon", v, n);
      continue;
    }
    const char* label = tagged_label(code, r);
    if (!label) continue;
    // The value as the reader takes it back from the labelled line: without
    // the blanks after the tag.
    int skip = kTagLength;
    while (skip < length && s[skip] == ' ') ++skip;
    const char* v = prepare_name_value(s + skip, length - skip, false, segment - 1, work, &n);
    put_labelled(f, label, v, n);
  }
  if (segment == 0) put(f, "Name: \n");
}

void put_ri_line(TextFile* f, const char* label, double value, int decimals) {
  char text[64];
  if (!format_trimmed_double(text, sizeof text, value, decimals)) return;
  put(f, label);
  put_char(f, ' ');
  put(f, text);
  put_char(f, '\n');
}

// The comment with the extra data (BP, MP, RI) after it, within the comment
// length limit less one; the comment's end gives way to the extra text.
int build_comment(const OutputSpectrum* r, char* out, int out_size) {
  int limit = g_nMaxCommentLen - 1;
  if (limit > out_size - 1) limit = out_size - 1;
  if (limit < 0) limit = 0;
  const char* comment = r->szComment;
  int length = static_cast<int>(strnlen(comment, sizeof r->szComment));
  char extra[kCommentSize];
  int extra_length = 0;
  if (!g_bRunIgnoresExtraData && g_pfnMakeExtraComment) {
    extra_length = g_pfnMakeExtraComment(&r->ri, extra, sizeof extra);
    if (extra_length < 0) {
      log_message(4, "Cannot add extra data to comment.\n");
      extra_length = 0;
    }
    if (extra_length > static_cast<int>(sizeof extra) - 1) extra_length = static_cast<int>(sizeof extra) - 1;
  }
  if (length > out_size - 1) length = out_size - 1;
  std::memcpy(out, comment, static_cast<size_t>(length));
  out[length] = '\0';
  if (extra_length == 0) {
    if (length > limit) {
      log_message(4, "Comment truncated to %d characters\n", limit);
      length = cut_comment_keeping_overflow_tag(out, length, limit);
    }
    return length;
  }
  if (extra_length > limit) extra_length = limit;
  int keep = length;
  const int room = limit - extra_length - (length > 0 ? 1 : 0);
  if (keep > room) keep = room > 0 ? room : 0;
  if (keep < length) {
    log_message(4, "%d last comment characters truncated to add extra data\n", length - keep);
    keep = cut_comment_keeping_overflow_tag(out, length, keep);
  }
  int n = 0;
  if (keep > 0) {
    n = keep;
    out[n++] = ' ';
  }
  std::memcpy(out + n, extra, static_cast<size_t>(extra_length));
  n += extra_length;
  out[n] = '\0';
  return n;
}

void write_ridata(TextFile* f, const TextBlob& blob) {
  if (!blob.pData || blob.nSize <= 0) return;
  const char* p = blob.pData;
  const char* end = blob.pData + blob.nSize;
  for (int i = 0; i < blob.nCount && p < end; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    put(f, "RIDATA_");
    if (n >= 1) put_char(f, p[0]);
    if (n >= 2) put_char(f, p[1]);
    put_char(f, ':');
    if (n > 2) put(f, p + 2, n - 2);
    put_char(f, '\n');
    p += n + 1;
  }
}

void write_status(TextFile* f, const TextBlob& blob) {
  if (!blob.pData || blob.nSize <= 0) return;
  const char* p = blob.pData;
  const char* end = blob.pData + blob.nSize;
  for (int i = 0; i < blob.nCount && p < end; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    if (p + n >= end) break;  // an unterminated text is not written
    put(f, "OLDSTATUS:");
    put_status_text(f, p);
    put_char(f, '\n');
    p += n + 1;
  }
}

// The annotated lines as written: per line the m/z and the intensity with
// one blank, then the annotation (its leading blanks and tabs dropped) in
// double quotes when there is one; a line without a tab is not written. The
// lines (each ended by a NUL before end) are converted in one pass into out,
// which must hold the length of the texts plus two bytes per line. Runs of
// plain lines go sixteen bytes at a time; the others one by one. Returns the
// bytes written.
size_t convert_annotated_lines(char* out, const char* text, const char* end, int lines, int* counted = nullptr) {
  auto one_line = [end](char*& w, const char*& p) {
    char* const start = w;
    if (!copy_to_stop<true>(w, p, end)) return false;
    if (*p == '\0') {  // no tab: the line is left out
      w = start;
      ++p;
      return true;
    }
    *w++ = ' ';
    ++p;
    if (!copy_to_stop<true>(w, p, end)) return false;
    if (*p) {
      ++p;
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      *w++ = ' ';
      *w++ = '"';
      if (!copy_to_stop<false>(w, p, end)) return false;
      *w++ = '"';
    }
    *w++ = '\n';
    ++p;
    return true;
  };
  return convert_peak_lines(out, text, end, lines, one_line, counted);
}

// "Num peaks: " and the count.
size_t put_peak_count(char* out, int lines) {
  constexpr char kLabel[] = "Num peaks: ";
  std::memcpy(out, kLabel, sizeof kLabel - 1);
  char* end = std::to_chars(out + sizeof kLabel - 1, out + sizeof kLabel + 15, lines).ptr;
  *end++ = '\n';
  return static_cast<size_t>(end - out);
}

void write_peaks(TextFile* f, int peak_count, const int32_t* mz, const int32_t* abund,
                 const AccuratePeakText* annotated, const JobOptionWords* w) {
  int lines = 0;
  if (write_annotated_in_place(f, annotated, w, peak_count, put_peak_count, convert_annotated_lines, &lines)) return;
  lines = annotated_line_count(annotated);
  if (use_annotated_peaks(w, annotated, lines, peak_count)) {
    put_int_line(f, "Num peaks: ", lines);
    const char* const text = annotated->achText;
    const size_t room = static_cast<size_t>(annotated->nLength) + 2 * static_cast<size_t>(lines) + 16;
    // Straight into the file's buffer; a section larger than the buffer
    // goes through one kept between records.
    if (char* out = text_file_reserve(f, room)) {
      text_file_commit(f, convert_annotated_lines(out, text, text + annotated->nLength, lines));
      return;
    }
    static thread_local std::vector<char> section;
    if (section.size() < room) section.resize(room);
    put(f, section.data(), convert_annotated_lines(section.data(), text, text + annotated->nLength, lines));
    return;
  }
  if (!mz || !abund) peak_count = 0;
  put_int_line(f, "Num peaks: ", peak_count);
  // Five peaks to a line; the groups are formatted into one line buffer.
  char line[5 * 24 + 2];
  int n = 0;
  for (int i = 0; i < peak_count; ++i) {
    // "%4u%5u;"
    n += format_uint_padded(line + n, static_cast<uint32_t>(mz[i]), 4);
    n += format_uint_padded(line + n, static_cast<uint32_t>(abund[i]), 5);
    line[n++] = ';';
    if (i % 5 == 4 || i == peak_count - 1) {
      line[n++] = '\n';
      put(f, line, static_cast<size_t>(n));
      n = 0;
    }
  }
}

}  // namespace

int write_msp_record(TextFile* f, int32_t output_id, int peak_count, const int32_t* mz, const int32_t* abund,
                     const OutputSpectrum* r, const AccuratePeakText* annotated, const JobOptionWords* w) {
  if (!f || !r || !w) return 0;
  const bool raw = raw_tag_mode(w);
  char text[128];

  write_names(f, r, w);

  if (r->szFormula[0]) {
    put(f, "Formula: ");
    put(f, r->szFormula, strnlen(r->szFormula, sizeof r->szFormula));
    put_char(f, '\n');
  }

  if (exact_mass_key_set(r->uExactMassKey)) {
    const double mass = key_to_mass(r->uExactMassKey);
    const int decimals = key_decimals(r->uExactMassKey);
    if (raw) {
      put_fixed_line(f, "MW: ", mass, decimals);
    } else {
      if (r->nMw != 0) put_int_line(f, "MW: ", static_cast<int>(r->nMw));
      put_fixed_line(f, "ExactMass: ", mass, decimals);
    }
  } else if (r->nMw != 0) {
    put_int_line(f, "MW: ", static_cast<int>(r->nMw));
  }

  if (r->COMPOUND_ID > 0) {
    put(f, field_tag_name(kFieldCompoundId));
    put_int_line(f, ": ", r->COMPOUND_ID);
  }
  if (r->COMPOUND_HASH[0]) {
    put_labelled(f, field_tag_name(kFieldCompoundHash), r->COMPOUND_HASH,
                 static_cast<int>(strnlen(r->COMPOUND_HASH, sizeof r->COMPOUND_HASH)));
  }

  if (r->nPrecMz100 > 99) {
    const SpecExtra& e = r->specExtra;
    bool skip = has_precursor_slot(&e, kPrecMzExact);
    if (raw) {
      skip = skip || has_precursor_slot(&e, kPrecParent);
    } else {
      // A precursor that is the comment's "Parent=" value is written there
      // already: as a PrecursorMZ line it would read back as the stated
      // precursor m/z, printed again with the run's decimals and placed
      // among the names, so the output would not convert to itself.
      skip = skip || precursor_matches_tagged(r) ||
             (has_precursor_slot(&e, kPrecParent) && precursor_key_set(r->uPrecMzKey) &&
              r->uPrecMzKey == mass_to_key(e.precursor_mz[kPrecParent]));
    }
    if (!skip) {
      if (precursor_key_set(r->uPrecMzKey)) {
        put(f, kPrecursorLabel);
        put_fixed_line(f, ": ", key_to_mass(r->uPrecMzKey), key_decimals(r->uPrecMzKey));
      } else {
        std::snprintf(text, sizeof text, "%s: %d.%02d\n", kPrecursorLabel, r->nPrecMz100 / 100,
                      r->nPrecMz100 % 100);
        put(f, text);
      }
    }
  }

  if (cas_is_negative(r->nCas)) {
    put(f, field_tag_name(kFieldCompoundRep));
    put_int_line(f, ": ", static_cast<int32_t>(r->nCas));
  } else {
    put_int_line(f, "CASNO: ", static_cast<unsigned long>(r->nCas));
  }

  if (static_cast<int32_t>(r->nRegNo) > 0) put_int_line(f, "VORNNO: ", static_cast<int32_t>(r->nRegNo));
  if (output_id_written(w, output_id, r->nCas)) put_int_line(f, "ID: ", output_id);

  if (std::fabs(r->ri.dBP + 300.0) * 10.0 > 0.01) put_ri_line(f, "BP:", r->ri.dBP, 2);
  if (std::fabs(r->ri.dMP + 300.0) * 10.0 > 0.01) put_ri_line(f, "MP:", r->ri.dMP, 2);
  if (std::fabs(r->ri.dRI) * 1000.0 > 0.01) put_ri_line(f, "RI:", r->ri.dRI, 3);
  if (std::fabs(r->ri.dRI2) * 1000.0 > 0.01) put_ri_line(f, "RI_USER:", r->ri.dRI2, 3);

  char comment[kCommentSize + 1];
  const int comment_length = build_comment(r, comment, sizeof comment);
  if (comment_length > 0) put_labelled(f, "Comment", comment, comment_length);

  if (!(w->nFlags[1] & kW1IgnoreRiData)) write_ridata(f, r->ridata);
  if (!(w->nFlags[1] & kW1IgnoreStatus)) write_status(f, r->statusLines);

  write_peaks(f, peak_count, mz, abund, annotated, w);
  put_char(f, '\n');
  return f->error ? 0 : 1;
}
