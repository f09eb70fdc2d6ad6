#include "formats/sdf_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/messages.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "formats/aux_sdfile.h"
#include "formats/comment_items.h"
#include "formats/field_tags.h"
#include "formats/hooks.h"
#include "formats/line_cleaning.h"
#include "formats/sdf_record_end.h"
#include "formats/spec_extra_synonyms.h"
#include "platform/ascii.h"

namespace {

constexpr int kSdfLineBuffer = 4100;
constexpr int kSdfMaxLine = 4096;
// Error codes of the molfile reader that still give a record.
constexpr int kMolTagLine = 19;      // a "<MASS SPECTRUM>" header where the molfile begins
constexpr int kMolTooBigFirst = 72;  // 72-74: too big for the drawing form
constexpr int kMolTooBigLast = 74;

bool is_record_end(const char* line) { return std::strncmp(line, "$$$$", 4) == 0; }

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int trim_line(char* line, int n) {
  while (n > 0 && is_white(static_cast<unsigned char>(line[n - 1]))) --n;
  line[n] = '\0';
  return n;
}

// The header line that was just recorded leaves the recording list.
void drop_last_recorded(LineSource* src) {
  if (!src->list || !src->position) return;
  LineNode* prev = src->position->prev;
  src->list->remove(src->position);
  src->position = prev;
}

void record_line(LineSource* src, const char* text) {
  if (src->list && src->stream) src->position = src->list->insert_after(src->position, text);
}

// Moves the start of the next record into place after a damaged record:
// after the next "$$$$" line, or at the first header line of a molfile whose
// counts line (V2000/V3000) is the line `min_counts` or later from `from`
// (a record whose "$$$$" is missing). Nothing is recorded.
void skip_to_next_record(LineSource* src, const LineSourcePos& from, int min_counts) {
  if (!src->stream) return;
  LineSource plain = line_source_from_file(src->stream);
  if (line_source_seek(&plain, &from) != 0) return;
  LineSourcePos last[4];
  char line[kSdfLineBuffer];
  for (int k = 0;; ++k) {
    line_source_tell(&plain, &last[k % 4]);
    const int n = read_source_line_text(line, sizeof line, &plain);
    if (n < 0) return;
    trim_line(line, n);
    if (is_record_end(line)) return;
    if (k >= 3 && k >= min_counts && is_molfile_counts_line(line)) {
      line_source_seek(&plain, &last[(k - 3) % 4]);
      return;
    }
  }
}

// The scratch record of the data items, and the second one of a
// "<MASS SPECTRUM>" item: large, so one each per thread, reset per use.
InputSpectrum& items_scratch() {
  static thread_local InputSpectrumHolder holder;
  return *holder;
}
InputSpectrum& spectrum_scratch() {
  static thread_local InputSpectrumHolder holder;
  return *holder;
}

// dst takes src whole (its owned blocks move; dst keeps its tag descriptor).
void take_whole(InputSpectrum* dst, InputSpectrum* src) {
  const void* tag = dst->pTagDesc;
  reset_input_spectrum(dst);
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  dst->pTagDesc = tag;
  src->pAccPeaks = nullptr;
  src->ridata = TextBlob{nullptr, 0, 0};
  src->statusLines = TextBlob{nullptr, 0, 0};
  reset_input_spectrum_keep_tag(src);
}

bool has_peaks(const InputSpectrum& in) { return in.nPeaks > 0; }

void merge_comment_ri(InputSpectrum* r, InputSpectrum* s, bool ignore_extra) {
  if (ignore_extra) return;
  extract_ri_bp_mp(r->v.n1.comment, &r->ri);
  RiBpMpBlock from;
  reset_ri_bp_mp(&from);
  extract_ri_bp_mp(s->v.n1.comment, &from);
  merge_ri_bp_mp(&s->ri, &from);
}

// The text of a "<MASS SPECTRUM>" item: its lines up to an item header or
// "$$$$" (which ends the record; *record_end then set), trailing empty lines
// left out. A header is left for the caller to read again.
void collect_spectrum_lines(LineSource* src, LineList* out, bool* record_end) {
  *record_end = false;
  char line[kSdfLineBuffer];
  for (;;) {
    LineSourcePos here;
    line_source_tell(src, &here);
    const int n = read_source_line_text(line, sizeof line, src);
    if (n < 0) break;
    if (is_record_end(line)) {
      *record_end = true;
      break;
    }
    if (line[0] == '>' && line[1] == ' ') {
      line_source_seek(src, &here);
      break;
    }
    out->add_tail(line);
  }
  while (out->tail() && out->tail()->text.find_first_not_of(" \t\r\n") == std::string::npos) out->remove(out->tail());
}

// The item codes of the header lines met so far: the same items come back
// in every record, so each header is classified once per run's names.
class HeaderCodes {
 public:
  int32_t code(const char* line, char* ri_digits, const SdfItemOptions& names) {
    if (!same(names)) {
      codes_.clear();
      key_ = text(names.link_key_name);
      formula_ = text(names.formula_name);
      mw_ = text(names.mw_name);
    }
    auto it = codes_.find(line);
    if (it != codes_.end()) {
      std::memcpy(ri_digits, it->second.digits, 3);
      return it->second.code;
    }
    const int32_t c = classify_sdf_item_header(line, ri_digits, names);
    if (codes_.size() >= kMaxHeaders) codes_.clear();
    Entry& e = codes_[line];
    e.code = c;
    std::memcpy(e.digits, ri_digits, 3);
    return c;
  }

 private:
  static constexpr size_t kMaxHeaders = 4096;
  struct Entry {
    int32_t code;
    char digits[3];
  };
  static std::string text(const char* s) { return s ? s : ""; }
  bool same(const SdfItemOptions& n) const {
    return key_ == text(n.link_key_name) && formula_ == text(n.formula_name) && mw_ == text(n.mw_name);
  }
  std::unordered_map<std::string, Entry> codes_;
  std::string key_, formula_, mw_;
};

struct DataResult {
  int code = kSdfDataEnded;
  LineSourcePos resync;  // where to look for the next record after an error
  int min_counts = 3;
};

// The data part after the molfile: the items into `scratch` (a
// "<MASS SPECTRUM>" into `record`), up to "$$$$".
DataResult read_data_part(LineSource* src, InputSpectrum* record, InputSpectrum* scratch, int* text_state,
                          const SdfReadOptions& opt, SdfRecordInfo* info, SdfRecordState* st, bool v2000) {
  DataResult res;
  LineSource plain = line_source_from_file(src->stream);
  const bool can_pause = !opt.bRecordAll && src->stream && src->list;
  SdfItemOptions names;
  if (opt.pKeyDef)
    names.link_key_name = opt.nItemMode == kSdfAuxVariant ? opt.pKeyDef->szInputKey : opt.pKeyDef->szAuxKey;
  names.formula_name = opt.items.pszSdfFormula;
  names.mw_name = opt.items.pszSdfMw;
  const double mult = opt.text.msp.dMzMultiplier, add = opt.text.msp.dMzAddend;
  char line[kSdfLineBuffer];
  bool in_values = false;      // value lines that are passed over
  LineSource* values_src = src; // where they are read (not recorded after a taken item)
  bool first = true;
  bool after_spectrum = false; // the last item was a "<MASS SPECTRUM>"
  bool spectrum_seen = false;
  int empties = 0;             // empty lines just before, where an item header belongs
  LineSourcePos empty_at[2];
  for (;;) {
    LineSourcePos here;
    LineSource* from = in_values ? values_src : src;
    line_source_tell(from, &here);
    const int raw = read_source_line_text(line, sizeof line, from);
    if (raw < 0) {
      res.code = kSdfDataNoEnd;
      return res;
    }
    if (raw > kSdfMaxLine) {
      info->pszWhy = "a line longer than 4,096 characters";
      res.code = kSdfDataLongLine;
      res.resync = here;
      return res;
    }
    const int n = trim_line(line, raw);
    // An old molfile (no V2000 mark) followed by "M  END", as other
    // programs write it: the line ends the molfile (and leaves the recorded
    // lines when they become V2000).
    if (first && !v2000 && std::strcmp(line, "M  END") == 0) {
      first = false;
      if (opt.words.nFlags[1] & kW1ToV2000) {
        drop_last_recorded(src);
        log_message(11, "Removed unexpected \"M  END\" line from pre-V2000 molfile\n");
      }
      continue;
    }
    first = false;
    if (in_values) {
      // "$$$$" among value lines ends the record unless it is a value itself.
      if (is_record_end(line) && dollar_line_ends_record(from)) return res;
      if (n == 0) in_values = false;
      continue;
    }
    if (is_record_end(line)) return res;
    if (n == 0) {
      empty_at[empties % 2] = here;
      ++empties;
      continue;
    }
    if (line[0] != '>') {
      if (after_spectrum) {
        char message[kSdfLineBuffer + 64];
        std::snprintf(message, sizeof message, "Num Peaks=%d.%s Unexpected data:\n\"%.200s\"",
                      static_cast<int>(record->nPeaks), info->bBadMs ? " Bad MS." : "", line);
        show_error(message);
      }
      info->pszWhy = "text where a data item or \"$$$$\" belongs";
      res.code = kSdfDataUnexpected;
      // A molfile header may begin with up to two empty lines.
      res.resync = empties >= 2 ? empty_at[empties % 2] : empties == 1 ? empty_at[0] : here;
      return res;
    }
    empties = 0;
    after_spectrum = false;

    // "<MASS SPECTRUM>": a peak list in any text spectrum form, once.
    if (!spectrum_seen && std::strstr(line, "<MASS SPECTRUM>")) {
      spectrum_seen = true;
      after_spectrum = true;
      if (can_pause) drop_last_recorded(src);
      LineList text;
      bool record_end = false;
      collect_spectrum_lines(can_pause ? &plain : src, &text, &record_end);
      LineSource text_src = line_source_from_list(&text);
      InputSpectrum& ms = spectrum_scratch();
      reset_input_spectrum(&ms);
      const int peaks = read_text_spec(&text_src, &ms, text_state, opt.text, nullptr);
      if (peaks > 0 && peaks != kRecordRejected && ms.nPeaks > 0) {
        info->bMassSpectrum = true;
        if (!has_peaks(*record) && !record->szNames[0])
          take_whole(record, &ms);
        else
          merge_aux_record(record, &ms);
      } else {
        info->bBadMs = true;
        if (can_pause) record_line(src, (std::string(line) + "\n").c_str());
      }
      if (record_end) {
        if (can_pause) record_line(src, "$$$$\n");
        return res;
      }
      continue;
    }

    char ri_digits[3] = "";
    static thread_local HeaderCodes header_codes;
    const int32_t code = header_codes.code(line, ri_digits, names);
    if (code == 0) {  // not taken: its value lines are passed over (and recorded)
      in_values = true;
      values_src = src;
      continue;
    }
    const int field = code & kItemFieldMask;
    const bool pause = can_pause && field != kFieldOwner;
    if (pause) drop_last_recorded(src);
    if (field == kFieldName) info->bNameItem = true;
    st->nState = 0;
    read_sdf_tag_value(scratch, code, pause ? &plain : src, mult, add, &scratch->ri, st, ri_digits, opt.items);
    if (st->nState == kItemStateRecordEnd) {
      if (pause) record_line(src, "$$$$\n");
      return res;
    }
    if (st->nState == kItemStateValueLines) {
      in_values = true;
      values_src = pause ? &plain : src;
    }
  }
}

// Joins the items' record with the record (whose peaks a "<MASS SPECTRUM>"
// may have given).
void join_items(InputSpectrum* record, InputSpectrum* scratch, const SdfRecordState& st, const SdfRecordInfo& info,
                const SdfReadOptions& opt, bool items_read) {
  if (opt.bCommentSpecials) {
    MassKey k = 0;
    parse_comment_specials(scratch->v.n1.comment, scratch->szNames, &scratch->specExtra, &k);
    if (k != 0 && (scratch->f32MolWeight < 0x40000000u || scratch->f32MolWeight == 0xFFFFFFFFu))
      scratch->f32MolWeight = k;
  }
  strip_record_charge_synonym(scratch->szNames, &scratch->specExtra);
  const bool peak_item = (st.nItemBits & kItemBitPeaks) != 0;
  const char* aux_key = opt.pKeyDef ? opt.pKeyDef->szAuxKey : "";
  const bool key_value = scratch->szMsOrSdfKeyValue[0] != '\0';
  bool copied = false, merged = false;
  if ((info.bNameItem && peak_item && has_peaks(*scratch) && !has_peaks(*record)) ||
      (opt.bTakeAll && !has_peaks(*record))) {
    merge_comment_ri(record, scratch, opt.bIgnoreExtraData);
    take_whole(record, scratch);
    copied = true;
  } else if (items_read && *aux_key && key_value) {
    merge_aux_record(record, scratch);
    merge_comment_ri(record, scratch, opt.bIgnoreExtraData);
    merge_ri_bp_mp(&record->ri, &scratch->ri);
    merged = true;
  } else if ((st.nItemBits & kItemBitId) && !has_peaks(*record) && !has_peaks(*scratch)) {
    record->ident = scratch->ident;
  } else if (peak_item && !info.bNameItem && has_peaks(*scratch) && !has_peaks(*record) && !key_value && !*aux_key) {
    take_whole(record, scratch);
    if (!record->szNames[0]) {
      copy_bounded(record->szNames, kNamesSize, "<No Name>");
      record->nNames = 1;
    }
    copied = true;
  }
  if (!copied && !merged && (!opt.bTakeAll || has_peaks(*record))) {
    // A record without a spectrum keeps the names its items give (they are
    // the only names it has).
    if (!record->szNames[0] && scratch->szNames[0] && !has_peaks(*record)) {
      std::memcpy(record->szNames, scratch->szNames, std::strlen(scratch->szNames) + 1);
      record->nNames = scratch->nNames;
      record->nSynonyms = scratch->nSynonyms;
      record->nNameItems = scratch->nNameItems;
      record->specExtra = scratch->specExtra;
    }
    merge_aux_fields(record, scratch);
  }
}

// The preferred precursor and charge written back as synonyms, the
// instrument code and the precursor placeholder.
void finish_record(InputSpectrum* in, const SdfReadOptions& opt) {
  take_preferred_precursor_and_charge(in, opt.text.msp.nPrecursorDecimals);
  const SpecExtra& e = in->specExtra;
  set_instrument_code(in);
  if (has_peaks(*in) && precursor_below_placeholder(in->nPrecMz100, in->uPrecMzKey) &&
      (e.spectrum_flags & kSpecFlagsKindStated))
    give_precursor_placeholder(&in->nPrecMz100, &in->uPrecMzKey, &in->specExtra);
}

bool name_segment_present(const char* names, const char* seg, size_t len) {
  const char* p = names;
  for (;;) {
    const char* end = std::strstr(p, kNamesSeparator);
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == len && ascii::equals_nocase(std::string_view(p, n), std::string_view(seg, len))) return true;
    if (!end) return false;
    p = end + kNamesSeparatorLength;
  }
}

template <typename T>
void merge_number(T* r, T a, const char* format) {
  if (*r == 0) {
    *r = a;
  } else if (a != 0 && a != *r) {
    log_message(11, format, static_cast<long>(a), static_cast<long>(*r));
  }
}

void merge_text(char* r, const char* a, size_t size, const char* format) {
  if (!a[0]) return;
  if (!r[0])
    copy_bounded(r, size, a);
  else if (std::strcmp(r, a) != 0)
    log_message(11, format, a, r);
}

}  // namespace

int add_aux_synonyms(char* names, const char* aux_names, int level) {
  int added = 0;
  const char* p = aux_names;
  while (*p) {
    const char* end = std::strstr(p, kNamesSeparator);
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len > 0 && !name_segment_present(names, p, len)) {
      const size_t used = std::strlen(names);
      const bool first = used == 0;
      const size_t need = used + (first ? 0 : kNamesSeparatorLength) + len;
      if ((first && need < static_cast<size_t>(kNamesSize)) || (!first && need < static_cast<size_t>(kNamesSize) - 4)) {
        if (!first) std::memcpy(names + used, kNamesSeparator, kNamesSeparatorLength);
        std::memcpy(names + used + (first ? 0 : kNamesSeparatorLength), p, len);
        names[need] = '\0';
        ++added;
        if (level >= 0) {
          const std::string seg(p, len);
          log_message(level, "Name '%s' from the auxiliary file has been added as a synonym\n", seg.c_str());
        }
      }
    }
    if (!end) break;
    p = end + kNamesSeparatorLength;
  }
  return added;
}

void merge_aux_fields(InputSpectrum* r, InputSpectrum* a) {
  merge_number(&r->ident, a->ident, "Aux. file ident=%ld differs from MS ident=%ld\n");
  merge_number(&r->casno, a->casno, "Aux. file casno=%ld differs from MS casno=%ld\n");
  merge_number(&r->specno, a->specno, "Aux. file specno=%ld differs from MS specno=%ld\n");
  merge_number(&r->mw, a->mw, "Aux. file mw=%ld differs from MS mw=%ld\n");
  merge_number(&r->f32MolWeight, a->f32MolWeight, "Aux. file f32MolWeight=%ld differs from MS f32MolWeight=%ld\n");
  merge_number(&r->other_db, a->other_db, "Aux. file other_db=%ld differs from MS other_db=%ld\n");
  if (a->formula[0]) {
    if (!r->formula[0])
      copy_string_padded(r->formula, a->formula, sizeof r->formula);
    else if (std::strcmp(r->formula, a->formula) != 0)
      log_message(11, "Aux. file formula='%s' differs MS formula='%s'\n", a->formula, r->formula);
  }
  merge_number(&r->other_dbs, a->other_dbs, "Aux. file other_dbs=%ld differs from MS other_dbs=%ld\n");
  merge_text(r->v.n1.contributor, a->v.n1.contributor, sizeof r->v.n1.contributor,
             "Aux. file v.n1.contributor='%s' differs MS v.n1.contributor='%s'\n");
  merge_text(r->v.n1.comment, a->v.n1.comment, sizeof r->v.n1.comment,
             "Aux. file v.n1.comment='%s' differs MS v.n1.comment='%s'\n");
  merge_text(r->owner, a->owner, sizeof r->owner, "Aux. file owner='%s' differs MS owner='%s'\n");
  merge_text(r->szMsOrSdfKeyValue, a->szMsOrSdfKeyValue, sizeof r->szMsOrSdfKeyValue,
             "Aux. file szMsOrSdfKeyValue='%s' differs MS szMsOrSdfKeyValue='%s'\n");
}

void merge_aux_record(InputSpectrum* r, InputSpectrum* a) {
  const bool had_data = r->szNames[0] || r->nPeaks > 0 || r->formula[0] || r->casno || r->ident;
  const int added = add_aux_synonyms(r->szNames, a->szNames, had_data ? 9 : -1);
  if (added > 0) {
    r->nSynonyms += r->nNames > 0 ? added : added - 1;
    r->nNames += added;
  }
  merge_aux_fields(r, a);
  if (r->nPeaks == 0 || (r->nPeaks == 1 && r->anMz[0] == 0)) {
    const uint32_t n = a->nPeaks > static_cast<uint32_t>(kMaxPeaks) ? static_cast<uint32_t>(kMaxPeaks) : a->nPeaks;
    if (n > 0) {
      r->nPeaks = n;
      std::memcpy(r->anMz, a->anMz, n * sizeof(int32_t));
      std::memcpy(r->anAbund, a->anAbund, n * sizeof(int32_t));
      std::free(r->pAccPeaks);
      r->pAccPeaks = a->pAccPeaks;
      a->pAccPeaks = nullptr;
    }
  }
}

int read_sdf_record(LineSource* src, int64_t position, InputSpectrum* record, int* text_state,
                    const SdfReadOptions& opt, SdfRecordInfo* info) {
  info->bTooBig = info->bMassSpectrum = info->bBadMs = info->bNameItem = false;
  info->szComment[0] = info->szName[0] = '\0';
  info->pszWhy = "";
  if (position > 0 && src->stream && text_file_seek(src->stream, position - 1, SEEK_SET) != 0) {
    info->pszWhy = "the record's position cannot be reached";
    return 79;
  }
  LineSourcePos start;
  line_source_tell(src, &start);
  info->llRecordPos = src->stream ? start.offset : 0;
  if (!g_pfnReadMolfileStruct) return kEndOfInput;

  // The molfile.
  int error = 0, kcf = 0, v2000 = 0;
  const int64_t r = g_pfnReadMolfileStruct(src, 0, info->pCt, info->szComment, sizeof info->szComment, info->szName,
                                           sizeof info->szName, &error, opt.dBondLength, opt.nMessageLevel,
                                           &opt.words, &kcf, &v2000);
  if (r == 0 && error == 0) return kEndOfInput;
  if (error >= kMolTooBigFirst && error <= kMolTooBigLast) {
    info->bTooBig = true;
    if (info->pCt) info->pCt->uStatusFlags |= chem::kCtTooBig;
  } else if (error != 0 && error != kMolTagLine) {
    info->pszWhy = "its molfile cannot be read";
    if (src->stream) {
      skip_to_next_record(src, start, 4);
      if (src->list) {
        src->list->remove_after(start.position);
        src->position = start.position;
      }
    }
    return error;
  }
  if (opt.nItemMode == kSdfMolfileOnly) return 0;

  // The data items.
  InputSpectrum& scratch = items_scratch();
  reset_input_spectrum(&scratch);
  scratch.pTagDesc = record->pTagDesc;
  init_spec_extra(&scratch.specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
  static thread_local std::vector<std::string> ridata, status;
  ridata.clear();
  status.clear();
  SdfRecordState st;
  st.pRiData = opt.bKeepRiData ? &ridata : nullptr;
  st.pStatus = opt.bKeepStatus ? &status : nullptr;
  DataResult d;
  if (src->stream)
    d = read_data_part(src, record, &scratch, text_state, opt, info, &st, v2000 != 0);
  if (d.code != kSdfDataEnded && d.code != kSdfDataNoEnd) {
    skip_to_next_record(src, d.resync, d.min_counts);
    if (src->list) {
      src->list->remove_after(start.position);
      src->position = start.position;
    }
    reset_input_spectrum_keep_tag(&scratch);
    return kSdfDataCodeBase + d.code;
  }
  join_items(record, &scratch, st, *info, opt, true);
  finish_record(record, opt);
  if (!ridata.empty() && record->ridata.nCount == 0) store_string_list(record, ridata);
  if (!status.empty()) store_string_list2(record, status);
  return 0;
}
