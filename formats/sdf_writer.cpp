// The SDFile data-item writer: the items of one record after its molfile
// block, through the "$$$$" line, and the edit-log comparison of the record
// as written with the record as read.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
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
#include "platform/ascii.h"

using namespace record_writer;

namespace {

constexpr int kMaxItemNameLength = 63;

// The record's charge came from "Charge=" of the comment or from "$:21".
bool charge_in_comment_or_tagged(const OutputSpectrum* r) {
  return has_charge_slot(&r->specExtra, kChargeComment) || has_charge_slot(&r->specExtra, kChargeTagged);
}

void put_header(TextFile* f, const char* name) {
  put(f, ">  <", 4);
  put(f, name);
  put(f, ">\n", 2);
}

// A value line that an SDFile reader would take for the end of the record
// ("$$$$") or for an item header (">") gets a blank before it, so that the
// record is read as written; the change is logged.
void guard_value_line(TextFile* f, const char* item, const char* value, size_t length) {
  const bool record_end = length >= 4 && std::memcmp(value, "$$$$", 4) == 0;
  if (!record_end && (length == 0 || value[0] != '>')) return;
  log_message(3, "SDFile item <%s>: the value line \"%.*s\" is written with a blank before it, so that it is not read as %s\n",
              item, static_cast<int>(length < 80 ? length : 80), value,
              record_end ? "the end of the record" : "an item header");
  put_char(f, ' ');
}

// One value line of an item (without its line end).
void put_value(TextFile* f, const char* item, const char* value, size_t length) {
  guard_value_line(f, item, value, length);
  put(f, value, length);
}

// A whole item: header, value line, empty line.
void put_item(TextFile* f, const char* name, const char* value, size_t length) {
  put_header(f, name);
  put_value(f, name, value, length);
  put(f, "\n\n", 2);
}
void put_item(TextFile* f, const char* name, const char* value) { put_item(f, name, value, std::strlen(value)); }

void put_value_92(TextFile* f, const char* item, const char* value, int length) {
  guard_value_line(f, item, value, static_cast<size_t>(length));
  int from = 0;
  for (int i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(value[i]) == 0x92) {
      put(f, value + from, static_cast<size_t>(i - from));
      put_char(f, '\'');
      from = i + 1;
    }
  }
  put(f, value + from, static_cast<size_t>(length - from));
}

// The names part: NAME, SYNONYMS shared by consecutive synonyms, and an item
// per tagged value. Returns true when a "$:21" value was written.
bool write_names(TextFile* f, const OutputSpectrum* r, const JobOptionWords* w) {
  const bool raw = raw_tag_mode(w);
  const bool synonyms = (w->nFlags[0] & kW0IncludeSynonyms) != 0;
  char work[kSpelledValueSize];
  bool any_item = false;    // an item header has been written
  bool in_synonyms = false;  // the last item written is SYNONYMS
  bool charge_written = false;
  int segment = 0;
  int length = 0;

  auto open_item = [&](const char* name) {
    if (any_item) put_char(f, '\n');
    put_header(f, name);
    any_item = true;
  };

  for (const char* s = next_name_segment(r->szNames, &length); *s; s = next_name_segment(s + length, &length)) {
    const int code = length >= kTagLength ? parse_tag_code(s) : -1;
    const bool untagged = code < 0;
    int n = 0;
    if (segment == 0) {
      ++segment;
      if (untagged || raw) {
        const char* v = prepare_name_value(s, length, untagged, 0, work, &n);
        open_item(field_tag_name(kFieldName));
        put_value(f, field_tag_name(kFieldName), v, static_cast<size_t>(n));
        put_char(f, '\n');
        if (code == kTagCharge) charge_written = true;
        continue;
      }
      open_item(field_tag_name(kFieldName));
      put(f, "[No name]\n");
    } else {
      ++segment;
    }
    if (untagged || raw) {
      if (untagged && !synonyms) continue;
      const char* v = prepare_name_value(s, length, untagged, segment - 1, work, &n);
      if (!in_synonyms) open_item(field_tag_name(kFieldSynonyms));
      in_synonyms = true;
      put_value(f, field_tag_name(kFieldSynonyms), v, static_cast<size_t>(n));
      put_char(f, '\n');
      if (code == kTagCharge) charge_written = true;
      continue;
    }
    if (code == kTagPrecursorMz && !precursor_matches_tagged(r)) continue;
    const TaggedSynonymDef* def = tag_def_of_code(code);
    if (!def) continue;
    char name[kMaxItemNameLength + 1];
    size_t k = 0;
    for (; def->title[k] && k < static_cast<size_t>(kMaxItemNameLength); ++k) name[k] = ascii::to_upper(def->title[k]);
    name[k] = '\0';
    const char* v = prepare_name_value(s + kTagLength, length - kTagLength, false, segment - 1, work, &n);
    open_item(name);
    in_synonyms = false;
    if (code == kTagStatus) {
      put_value_92(f, name, v, n);
    } else {
      put_value(f, name, v, static_cast<size_t>(n));
    }
    put_char(f, '\n');
    if (code == kTagCharge) charge_written = true;
  }

  // In raw-tag mode the charge of a product-ion spectrum goes with the
  // synonyms when no "$:21" carried it.
  const int charge = record_charge(r);
  if (raw && !charge_written && r->nPrecMz100 > 99 && charge != 0 && !charge_in_comment_or_tagged(r)) {
    if (!in_synonyms) open_item(field_tag_name(kFieldSynonyms));
    char text[32];
    std::snprintf(text, sizeof text, "%s%d\n", "$:21", charge);
    put(f, text);
    charge_written = true;
  }

  if (!any_item) {
    put_item(f, field_tag_name(kFieldName), "[No name]");
  } else {
    put_char(f, '\n');
  }
  return charge_written;
}

void put_number_item(TextFile* f, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
void put_number_item(TextFile* f, const char* name, const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  put_item(f, name, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// A whole number item ("%lld").
void put_int_item(TextFile* f, const char* name, long long value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  put_item(f, name, text, static_cast<size_t>(r.ptr - text));
}

// A number item with `decimals` places: the same text as "%.*f", without
// the formatter.
void put_fixed_item(TextFile* f, const char* name, double value, int decimals) {
  char text[128];
  const std::to_chars_result r = to_chars_fixed(text, text + sizeof text, value, decimals);
  if (r.ec != std::errc()) {
    put_number_item(f, name, "%.*f", decimals, value);
    return;
  }
  put_item(f, name, text, static_cast<size_t>(r.ptr - text));
}

void put_trimmed_item(TextFile* f, const char* name, double value, int decimals) {
  char text[64];
  const int n = format_trimmed_double(text, sizeof text, value, decimals);
  if (n > 0) put_item(f, name, text, static_cast<size_t>(n));
}

void write_ridata_items(TextFile* f, const TextBlob& blob) {
  if (!blob.pData || blob.nSize <= 0) return;
  const char* p = blob.pData;
  const char* end = blob.pData + blob.nSize;
  for (int i = 0; i < blob.nCount && p < end; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    if (n > 0) {
      put(f, ">  <RIDATA_", 11);
      put_char(f, p[0]);
      if (n >= 2) put_char(f, p[1]);
      put(f, ">\n", 2);
      if (n > 2) put_value(f, "RIDATA", p + 2, n - 2);
      put(f, "\n\n", 2);
    }
    p += n + 1;
  }
}

void write_status_item(TextFile* f, const TextBlob& blob) {
  if (!blob.pData || blob.nSize <= 0 || blob.nCount <= 0) return;
  put_header(f, field_tag_name(kFieldOldStatus));
  const char* p = blob.pData;
  const char* end = blob.pData + blob.nSize;
  for (int i = 0; i < blob.nCount && p < end; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    if (p + n >= end) break;
    guard_value_line(f, field_tag_name(kFieldOldStatus), p, n);
    put_status_text(f, p);
    put_char(f, '\n');
    p += n + 1;
  }
  put_char(f, '\n');
}

// The annotated lines as written: the m/z, a blank, the abundance and the
// annotation in double quotes; a line without a tab as it is; then the
// closing blank line. out holds the texts plus two bytes per line and one.
size_t convert_sdf_peak_lines(char* out, const char* text, const char* end, int lines, int* counted = nullptr) {
  auto one_line = [end](char*& w, const char*& p) {
    if (!copy_to_stop<true>(w, p, end)) return false;
    if (*p) {
      *w++ = ' ';
      ++p;
      if (!copy_to_stop<true>(w, p, end)) return false;
      if (*p) {
        ++p;
        *w++ = ' ';
        *w++ = '"';
        if (!copy_to_stop<false>(w, p, end)) return false;
        *w++ = '"';
      }
    }
    *w++ = '\n';
    ++p;
    return true;
  };
  char* tail = out + convert_peak_lines(out, text, end, lines, one_line, counted);
  *tail++ = '\n';
  return static_cast<size_t>(tail - out);
}

// The NUM PEAKS item and the header of the peaks item.
size_t put_peak_headers(char* out, int lines) {
  char* p = out;
  auto add = [&p](const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    p += n;
  };
  add(">  <");
  add(field_tag_name(kFieldNumPeaks));
  add(">\n");
  p = std::to_chars(p, p + 16, lines).ptr;
  add("\n\n>  <");
  add(field_tag_name(kFieldPeaks));
  add(">\n");
  return static_cast<size_t>(p - out);
}

// The peaks: the annotated list when it is written (returns true), else the
// peak pairs.
bool write_peaks(TextFile* f, int peak_count, const int32_t* mz, const int32_t* abund,
                 const AccuratePeakText* annotated, const JobOptionWords* w) {
  int lines = 0;
  if (write_annotated_in_place(f, annotated, w, peak_count, put_peak_headers, convert_sdf_peak_lines, &lines))
    return true;
  lines = annotated_line_count(annotated);
  if (use_annotated_peaks(w, annotated, lines, peak_count)) {
    put_int_item(f, field_tag_name(kFieldNumPeaks), lines);
    if (lines <= 0) return true;
    put_header(f, field_tag_name(kFieldPeaks));
    // The lines and the closing blank line, into the file's buffer or, for
    // a section larger than that, through one kept between records.
    const char* const text = annotated->achText;
    const char* const end = text + annotated->nLength;  // every counted line ends with a NUL before it
    const size_t room = static_cast<size_t>(annotated->nLength) + 2 * static_cast<size_t>(lines) + 16;
    if (char* out = text_file_reserve(f, room)) {
      text_file_commit(f, convert_sdf_peak_lines(out, text, end, lines));
      return true;
    }
    static thread_local std::vector<char> section;
    if (section.size() < room) section.resize(room);
    put(f, section.data(), convert_sdf_peak_lines(section.data(), text, end, lines));
    return true;
  }
  if (!mz || !abund) peak_count = 0;
  put_int_item(f, field_tag_name(kFieldNumPeaks), peak_count);
  put_header(f, field_tag_name(kFieldPeaks));
  // "%u %u\n" per peak, gathered into a block of lines.
  char block[2048];
  size_t n = 0;
  for (int i = 0; i < peak_count; ++i) {
    if (n > sizeof block - 24) {
      put(f, block, n);
      n = 0;
    }
    n += static_cast<size_t>(format_uint(block + n, static_cast<uint32_t>(mz[i])));
    block[n++] = ' ';
    n += static_cast<size_t>(format_uint(block + n, static_cast<uint32_t>(abund[i])));
    block[n++] = '\n';
  }
  block[n++] = '\n';
  put(f, block, n);
  return false;
}

// The comparison copy is made bytewise around the names buffer.
static_assert(std::is_trivially_copyable_v<OutputSpectrum> && std::is_standard_layout_v<OutputSpectrum>);

// The written record is the record itself with the peaks written and the
// output ID; it is compared with the record as read and any difference goes
// into the edit log.
void log_edit(OutputSpectrum* r, OutputSpectrum* old_record, TextFile* edit_log, int32_t output_id, int peak_count,
              const int32_t* mz, const int32_t* abund, const AccuratePeakText* written_annotated) {
  // Scratch record for the comparison: the record as written, with its own
  // peak arrays kept from one call to the next.
  static thread_local OutputSpectrumHolder scratch;
  OutputSpectrum* copy = scratch.get();
  AccuratePeakText* own_acc = copy->pAccPeaks;
  uint32_t* own_mz = copy->puMz;
  uint32_t* own_abund = copy->puAbund;
  // Everything but the names buffer bytewise, the names up to their end.
  constexpr size_t names_at = offsetof(OutputSpectrum, szNames);
  constexpr size_t after_names = offsetof(OutputSpectrum, szFormula);
  std::memcpy(static_cast<void*>(copy), r, names_at);
  const size_t names_length = strnlen(r->szNames, sizeof r->szNames - 1);
  std::memcpy(copy->szNames, r->szNames, names_length);
  copy->szNames[names_length] = '\0';
  std::memcpy(reinterpret_cast<char*>(copy) + after_names, reinterpret_cast<const char*>(r) + after_names,
              sizeof(OutputSpectrum) - after_names);
  copy->pAccPeaks = own_acc;
  copy->puMz = own_mz;
  copy->puAbund = own_abund;
  static const int32_t kNoPeak[1] = {0};
  fill_output_peaks_and_names(copy, static_cast<uint32_t>(peak_count), mz ? mz : kNoPeak, abund ? abund : kNoPeak,
                              written_annotated, static_cast<uint32_t>(output_id), -1, nullptr, 0, nullptr);
  if (g_pfnLogRecordEdit(copy, old_record, nullptr) > 0) g_pfnLogRecordEdit(copy, old_record, edit_log);
  // The side texts belong to the record; the scratch only borrowed them.
  copy->ridata = TextBlob{};
  copy->statusLines = TextBlob{};
}

}  // namespace

int write_sdf_record(TextFile* f, int32_t output_id, int peak_count, const int32_t* mz, const int32_t* abund,
                     OutputSpectrum* r, OutputSpectrum* edit_record, TextFile* edit_log,
                     const AccuratePeakText* annotated, const JobOptionWords* w) {
  if (!f || !r || !w) return 0;
  if (!mz || !abund) peak_count = 0;
  const bool raw = raw_tag_mode(w);

  const bool charge_written = write_names(f, r, w);

  if (r->szFormula[0]) put_item(f, field_tag_name(kFieldFormula), r->szFormula, strnlen(r->szFormula, sizeof r->szFormula));
  if (r->nMw != 0) put_int_item(f, field_tag_name(kFieldMw), static_cast<int>(r->nMw));
  if (r->COMPOUND_ID > 0) put_int_item(f, field_tag_name(kFieldCompoundId), r->COMPOUND_ID);
  if (r->COMPOUND_HASH[0])
    put_item(f, field_tag_name(kFieldCompoundHash), r->COMPOUND_HASH, strnlen(r->COMPOUND_HASH, sizeof r->COMPOUND_HASH));
  if (exact_mass_key_set(r->uExactMassKey))
    put_fixed_item(f, field_tag_name(kFieldExactMass), key_to_mass(r->uExactMassKey), key_decimals(r->uExactMassKey));
  if (cas_is_negative(r->nCas)) {
    put_int_item(f, field_tag_name(kFieldCompoundRep), static_cast<int32_t>(r->nCas));
  } else if (r->nCas != 0) {
    put_int_item(f, field_tag_name(kFieldCas), static_cast<long long>(r->nCas));
  }
  if (static_cast<int32_t>(r->nRegNo) > 0)
    put_int_item(f, field_tag_name(kFieldRegistryNo), static_cast<int32_t>(r->nRegNo));
  if (output_id_written(w, output_id, r->nCas)) put_int_item(f, field_tag_name(kFieldId), output_id);

  if (r->nPrecMz100 > 99 && (raw || !precursor_matches_tagged(r))) {
    if (precursor_key_set(r->uPrecMzKey)) {
      put_fixed_item(f, field_tag_name(kFieldPrecursorMz), key_to_mass(r->uPrecMzKey), key_decimals(r->uPrecMzKey));
    } else {
      put_fixed_item(f, field_tag_name(kFieldPrecursorMz), r->nPrecMz100 / 100.0, 2);
    }
  }
  const int charge = record_charge(r);
  if (charge != 0 && !charge_written && !charge_in_comment_or_tagged(r))
    put_int_item(f, field_tag_name(kFieldCharge), charge);

  if (std::fabs(r->ri.dBP + 300.0) * 10.0 > 0.01) put_trimmed_item(f, field_tag_name(kFieldBoilingPoint), r->ri.dBP, 2);
  if (std::fabs(r->ri.dMP + 300.0) * 10.0 > 0.01) put_trimmed_item(f, field_tag_name(kFieldMeltingPoint), r->ri.dMP, 2);
  if (std::fabs(r->ri.dRI) * 1000.0 > 0.01) put_trimmed_item(f, field_tag_name(kFieldRetentionIndex), r->ri.dRI, 3);
  if (std::fabs(r->ri.dRI2) * 1000.0 > 0.01) put_trimmed_item(f, field_tag_name(kFieldRiUser), r->ri.dRI2, 3);

  int limit = g_nMaxCommentLen - 1;
  if (limit < 0) limit = 0;
  if (limit > kCommentSize - 1) limit = kCommentSize - 1;
  const int comment_length = static_cast<int>(strnlen(r->szComment, sizeof r->szComment - 1));
  if (comment_length > limit) {
    log_message(4, "Comment truncated to %d characters\n", limit);
    cut_comment_keeping_overflow_tag(r->szComment, comment_length, limit);
  }
  if (r->szComment[0]) put_item(f, field_tag_name(kFieldComment), r->szComment);

  if (!(w->nFlags[1] & kW1IgnoreRiData)) write_ridata_items(f, r->ridata);
  if (!(w->nFlags[1] & kW1IgnoreStatus)) write_status_item(f, r->statusLines);

  const bool use_annotated = write_peaks(f, peak_count, mz, abund, annotated, w);
  put(f, "$$$$\n", 5);

  if (edit_record && edit_log && g_pfnLogRecordEdit)
    log_edit(r, edit_record, edit_log, output_id, peak_count, mz, abund, use_annotated ? annotated : nullptr);
  return f->error ? 0 : 1;
}
