/*
 * Resets, copies and edits the input and output spectrum records, which own heap blocks for peaks
 * and side texts. The resets free those blocks before clearing the record, so a record must be
 * zero-filled before its first reset. copy_spectrum_record carries a spectrum from input to output
 * and either duplicates the heap data or moves the side texts. Peaks enter an output through
 * set_output_peaks, which replaces the old arrays. The remaining routines edit names, comments and
 * values in place, inside fixed buffers.
 */
#include "core/spectrum_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/string_utils.h"
#include "platform/ascii.h"

namespace {

void release_blob(TextBlob* blob) {
  std::free(blob->pData);
  blob->pData = nullptr;
  blob->nSize = 0;
  blob->nCount = 0;
}

// Duplicates or moves a side text. A copy that cannot be allocated leaves
// the target empty (size and count 0) and is logged.
void take_blob(TextBlob* dst, TextBlob* src, bool duplicate) {
  // An empty source returns before the target is released, so the target keeps what it held.
  if (src->nCount == 0 || src->nSize == 0 || !src->pData) return;
  release_blob(dst);
  if (!duplicate) {
    *dst = *src;
    // The block now belongs to dst. Clearing the source keeps its next reset from freeing the same
    // memory.
    src->pData = nullptr;
    src->nSize = 0;
    src->nCount = 0;
    return;
  }
  char* copy = static_cast<char*>(alloc_bytes(static_cast<size_t>(src->nSize)));
  if (!copy) {
    log_message(0, "Insufficient memory\n");
    return;
  }
  std::memcpy(copy, src->pData, static_cast<size_t>(src->nSize));
  dst->pData = copy;
  dst->nSize = src->nSize;
  dst->nCount = src->nCount;
}

inline bool is_ws(char c) { return ascii::is_space(static_cast<unsigned char>(c)); }

// The names text (64 KB) is by far the largest part of both records, and it
// is a text: every routine that writes it keeps it terminated and none reads
// past its terminator. Zero-filling the record therefore clears the names
// only up to and including their terminator; the bytes behind it are zero
// already (the record was zero-filled when it was made, and a reset clears
// every text it held), or are left from a text shortened in place, which no
// routine reads. This keeps a reset from writing 64 KB per record.
void zero_record_but_names_tail(void* record, size_t size, size_t names_at) {
  char* base = static_cast<char*>(record);
  char* names = base + names_at;
  const size_t used = strnlen(names, kNamesSize);
  std::memset(base, 0, names_at);
  // used equals kNamesSize only when no terminator was found; the whole field is cleared then.
  std::memset(names, 0, used < kNamesSize ? used + 1 : kNamesSize);
  std::memset(names + kNamesSize, 0, size - names_at - kNamesSize);
}

}  // namespace

AccuratePeakText* accurate_peak_text_alloc(int32_t length) {
  if (length < 0) return nullptr;
  // The block is the length field plus the text. The length is not stored in it here, so the
  // caller has to set nLength.
  return static_cast<AccuratePeakText*>(alloc_zeroed(sizeof(int32_t) + static_cast<size_t>(length), 1));
}

void reset_ri_bp_mp(RiBpMpBlock* block) {
  // dBP and dMP use -300 as their empty value, not 0; merge_ri_bp_mp falls back to the same
  // number.
  block->dBP = -300.0;
  block->dMP = -300.0;
  block->dRI = 0.0;
  block->dRI2 = 0.0;
}

void init_input_spec_extra(InputSpectrum* in) { init_spec_extra_limits(&in->specExtra); }

void reset_input_spectrum(InputSpectrum* in) {
  std::free(in->pAccPeaks);
  std::free(in->statusLines.pData);
  std::free(in->ridata.pData);
  // The peak arrays (16 KB) are read only up to nPeaks, which the reset sets
  // to 0: they are left as they are, and the bytes around them cleared.
  constexpr size_t peaks_at = offsetof(InputSpectrum, anMz);
  constexpr size_t peaks_end = offsetof(InputSpectrum, other_dbs);
  // Everything from anMz up to other_dbs escapes the clearing, so both peak arrays must lie in
  // that stretch. A field added between them would keep its old value across a reset.
  static_assert(offsetof(InputSpectrum, anAbund) > peaks_at && offsetof(InputSpectrum, anAbund) < peaks_end);
  char* base = reinterpret_cast<char*>(in);
  // The size given is peaks_at, not the record size, so szNames must end before anMz; otherwise
  // the length of the last memset would wrap around.
  zero_record_but_names_tail(in, peaks_at, offsetof(InputSpectrum, szNames));
  std::memset(base + peaks_end, 0, sizeof *in - peaks_end);
  // The defaults that are not zero have to follow the clearing, which would wipe them.
  in->bInstrument = 32;
  reset_ri_bp_mp(&in->ri);
  init_input_spec_extra(in);
}

void reset_input_spectrum_keep_tag(InputSpectrum* in) {
  // The pointer is carried across the reset and never freed here, so the record does not own what
  // it points to.
  const void* tag = in->pTagDesc;
  reset_input_spectrum(in);
  in->pTagDesc = tag;
}

void clear_structure_formula(OutputSpectrum* out) {
  std::memset(out->szStructFormula, 0, sizeof out->szStructFormula);
  // A first byte of 1 and a component count of -1 mark a formula not derived yet, as distinct from
  // an empty text and a count of 0.
  out->szStructFormula[0] = 1;
  out->nStructComponents = -1;
  out->bStructGlycan = 0;
}

void reset_output_spectrum(OutputSpectrum* out) {
  std::free(out->ridata.pData);
  std::free(out->statusLines.pData);
  std::free(out->pAccPeaks);
  std::free(out->puMz);
  std::free(out->puAbund);
  // This also nulls the five pointers just freed, so a second reset frees nothing twice.
  zero_record_but_names_tail(out, sizeof *out, offsetof(OutputSpectrum, szNames));
  out->bInstrument = 32;
  reset_ri_bp_mp(&out->ri);
  init_spec_extra_limits(&out->specExtra);
}

// Replaces the peaks of an output. acc, mz and abund must not point into the output's own arrays,
// because those are freed before the new data is read. A null mz or abund gives zeros for that
// column.
void set_output_peaks(OutputSpectrum* out, const AccuratePeakText* acc, uint32_t nPeaks, const int32_t* mz,
                      const int32_t* abund) {
  std::free(out->pAccPeaks);
  out->pAccPeaks = nullptr;
  out->nAccTexts = 0;
  out->nAccLastNul = 0;
  if (acc && acc->nLength > 0) {
    const int32_t len = acc->nLength;
    AccuratePeakText* copy = static_cast<AccuratePeakText*>(alloc_bytes(sizeof(int32_t) + static_cast<size_t>(len)));
    // When this copy cannot be allocated, the output has no accurate texts, but the integer peaks
    // are still stored.
    if (copy) {
      copy->nLength = len;
      std::memcpy(copy->achText, acc->achText, static_cast<size_t>(len));
      int32_t count = 0;
      int32_t last_nul = 0;
      int32_t at = 0;
      // The texts stand one after another, each with its terminator, and an empty text ends the
      // list. For "12.01" and "13.5" in 11 bytes the terminators are at 5 and 10, so the count is
      // 2 and the last terminator 10.
      while (at < len && copy->achText[at] != '\0') {
        const char* nul = static_cast<const char*>(std::memchr(copy->achText + at, '\0', static_cast<size_t>(len - at)));
        if (!nul) break;  // an unterminated last text is not counted
        last_nul = static_cast<int32_t>(nul - copy->achText);
        ++count;
        at = last_nul + 1;
      }
      out->pAccPeaks = copy;
      out->nAccTexts = count;
      out->nAccLastNul = last_nul;
    }
  }
  if (nPeaks > static_cast<uint32_t>(kMaxPeaks)) return;
  std::free(out->puMz);
  std::free(out->puAbund);
  // One element more than needed, so a spectrum without peaks still asks for a block of non-zero
  // size and a null pointer can only mean failure.
  out->puMz = static_cast<uint32_t*>(alloc_zeroed(nPeaks + 1, sizeof(uint32_t)));
  out->puAbund = out->puMz ? static_cast<uint32_t*>(alloc_zeroed(nPeaks + 1, sizeof(uint32_t))) : nullptr;
  // Both arrays or neither: a half-finished pair is undone and the count set to 0, so no loop over
  // nPeaks reads through a null pointer.
  if (!out->puMz || !out->puAbund) {
    std::free(out->puMz);
    std::free(out->puAbund);
    out->puMz = nullptr;
    out->puAbund = nullptr;
    out->nPeaks = 0;
    return;
  }
  for (uint32_t i = 0; i < nPeaks; ++i) {
    out->puMz[i] = mz ? static_cast<uint32_t>(mz[i]) : 0;
    out->puAbund[i] = abund ? static_cast<uint32_t>(abund[i]) : 0;
  }
  out->nPeaks = nPeaks;
}

// bDuplicate decides ownership. When set, side texts and peaks are copied and the input keeps its
// own. When 0, the requested side texts move out of the input, and the output's peak arrays are
// not touched. The result is 0 in every case.
int copy_spectrum_record(OutputSpectrum* out, InputSpectrum* in, const AccuratePeakText* acc, int bWithStatus,
                         uint32_t nEvalLibId, const char* pszLibFolder, int bWithRidata, int bDuplicate) {
  {
    // A bounded copy with the rest zero-filled: as for the reset above, the
    // rest is zero already behind the text that the output held before.
    const size_t old_used = strnlen(out->szNames, sizeof out->szNames);
    const size_t n = strnlen(in->szNames, sizeof out->szNames - 1);
    std::memcpy(out->szNames, in->szNames, n);
    const size_t zero_end = old_used < sizeof out->szNames ? old_used + 1 : sizeof out->szNames;
    // Clears from the new end through the old terminator. Old length 10 and new length 4 clear the
    // 7 bytes 4 to 10; old length 3 and new length 8 write just the terminator.
    std::memset(out->szNames + n, 0, zero_end > n + 1 ? zero_end - n : 1);
  }
  copy_string_padded(out->szFormula, in->formula, sizeof out->szFormula);
  // No structure formula until the structure outputs derive one.
  clear_structure_formula(out);
  // A contributor text, when there is one, takes the place of the comment.
  const char* comment = in->v.n1.contributor[0] ? in->v.n1.contributor : in->v.n1.comment;
  copy_string_padded(out->szComment, comment, sizeof out->szComment);

  out->nMw = in->mw;
  out->nMwDecimals = in->nMwDecimals;
  out->nMwDigits = in->nMwDigits;
  out->uExactMassKey = in->f32MolWeight;
  out->nCas = in->casno;
  out->nRegNo = in->specno;
  out->ri = in->ri;
  std::memcpy(out->abPrecState, in->abPrecState, sizeof out->abPrecState);
  out->nPrefPrecSlot = in->nPrefPrecSlot;
  out->nPrecMz100 = in->nPrecMz100;
  out->uPrecMzKey = in->uPrecMzKey;
  out->specExtra = in->specExtra;
  out->bInstrument = in->bInstrument;
  out->nId = in->ident;

  if (bWithStatus) take_blob(&out->statusLines, &in->statusLines, bDuplicate != 0);

  if (bDuplicate) {
    const AccuratePeakText* src = nullptr;
    // Texts given by the caller win over the input's own. With neither, src stays null and
    // set_output_peaks still drops the output's old ones.
    if (acc && acc->nLength > 0) {
      src = acc;
    } else if (in->pAccPeaks && in->pAccPeaks->nLength > 0) {
      src = in->pAccPeaks;
    }
    set_output_peaks(out, src, in->nPeaks, in->anMz, in->anAbund);
  } else if (bWithStatus && pszLibFolder && *pszLibFolder) {
    // Reached only without duplication. The result is ignored, so an item that is already there or
    // does not fit leaves the comment as it is.
    add_evallib_to_comment(nEvalLibId, out->szComment, pszLibFolder);
  }

  if (bWithRidata) take_blob(&out->ridata, &in->ridata, bDuplicate != 0);

  out->COMPOUND_ID = in->COMPOUND_ID;
  std::memcpy(out->COMPOUND_HASH, in->COMPOUND_HASH, sizeof out->COMPOUND_HASH);
  return 0;
}

void fill_output_peaks_and_names(OutputSpectrum* out, uint32_t nPeaks, const int32_t* mz, const int32_t* abund,
                                 const AccuratePeakText* acc, uint32_t nId, int32_t nKeepSynonyms,
                                 const char* pCommentBase, int32_t nCommentLength, const char* pCommentStart) {
  set_output_peaks(out, acc, nPeaks, mz, abund);
  out->nId = nId;

  // A negative count keeps all names.
  if (nKeepSynonyms >= 0) {
    char* names = out->szNames;
    char* p = names;
    int32_t kept = 0;
    for (;;) {
      char* sep = std::strstr(p, kNamesSeparator);
      if (!sep) break;
      // With nKeepSynonyms 1 the first separator is passed and the second ends the text, which
      // leaves two names. With 0 only the first name stays.
      if (kept == nKeepSynonyms) {
        // Cut after the (k + 1)-th name, without its trailing blanks.
        char* end = sep;
        while (end > names && end[-1] == ' ') --end;
        std::memset(end, 0, static_cast<size_t>(names + sizeof out->szNames - end));
        break;
      }
      ++kept;
      // 4 is the length of the separator and has to follow any change to kNamesSeparator.
      p = sep + 4;
    }
  }

  if (nCommentLength > 0 && pCommentBase && pCommentStart) {
    // Never look past the end of the source: at most base + length - start bytes.
    const char* source_end = pCommentBase + nCommentLength;
    // Compared before subtracting, since a start past the end would wrap to a huge size. With
    // length 100 and a start at offset 90, at most 10 bytes are read; a start at or past the end
    // empties the comment.
    size_t room = pCommentStart < source_end ? static_cast<size_t>(source_end - pCommentStart) : 0;
    if (room > sizeof out->szComment - 1) room = sizeof out->szComment - 1;
    const size_t n = strnlen(pCommentStart, room);
    std::memcpy(out->szComment, pCommentStart, n);
    std::memset(out->szComment + n, 0, sizeof out->szComment - n);
  }
}

// Appends the folder's last component and the ID. Comment "x", folder "/libs/my lib/" and ID 7
// give: x EvalLib="my lib" EvalLibID=7. Returns 0 when appended and 1 when nothing was changed.
// The comment buffer must hold kCommentSize bytes.
int add_evallib_to_comment(uint32_t nId, char* comment, const char* pszLibFolder) {
  if (!comment || !pszLibFolder) return 1;
  static const char kItem[] = "EvalLib=";
  for (const char* p = std::strstr(comment, kItem); p; p = std::strstr(p + 1, kItem)) {
    if (p == comment || is_ws(p[-1])) return 1;
    // The same item with "cpd" in front also counts as present, provided it starts a word.
    if (p - comment >= 3 && std::strncmp(p - 3, "cpd", 3) == 0 && (p - 3 == comment || is_ws(p[-4]))) return 1;
    break;  // glued to a preceding word: the search stops here
  }
  // Last component of the folder; a trailing separator is ignored.
  size_t end = std::strlen(pszLibFolder);
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  if (end > 0 && is_sep(pszLibFolder[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !is_sep(pszLibFolder[start - 1])) --start;
  if (start == 0) return 1;  // no separator before the name
  const char* name = pszLibFolder + start;
  const size_t name_len = end - start;
  bool quote = false;
  for (size_t i = 0; i < name_len; ++i) quote = quote || is_ws(name[i]);

  char id_text[16];
  const int id_len = std::snprintf(id_text, sizeof id_text, "%u", nId);
  const size_t used = std::strlen(comment);
  // 8 is the length of "EvalLib=", and 1 + 10 that of " EvalLibID=". The size is checked before
  // the first write, so a refused item leaves the comment untouched.
  const size_t add = (used ? 1 : 0) + 8 + name_len + (quote ? 2 : 0) + 1 + 10 + static_cast<size_t>(id_len);
  if (used + add + 1 >= static_cast<size_t>(kCommentSize)) return 1;
  char* w = comment + used;
  if (used) *w++ = ' ';
  std::memcpy(w, kItem, 8);
  w += 8;
  if (quote) *w++ = '"';
  std::memcpy(w, name, name_len);
  w += name_len;
  if (quote) *w++ = '"';
  std::memcpy(w, " EvalLibID=", 11);
  w += 11;
  std::memcpy(w, id_text, static_cast<size_t>(id_len));
  w += id_len;
  *w = '\0';
  return 0;
}

// Turns each tab in the first "$:32" synonym into " | ", so a value of "a", tab, "b" becomes "a |
// b". Returns the number replaced. On -1 the replacements already made stay in the text.
int expand_tabs_in_tag32_synonym(char* names) {
  if (!names) return 0;
  char* tag = std::strstr(names, " $$ $:32");
  if (!tag) return 0;
  size_t len = std::strlen(names);
  char* p = tag + 8;
  int replaced = 0;
  for (;;) {
    // The value ends at the next separator or at the end of the text, so tabs in later synonyms
    // are kept.
    char* next_sep = std::strstr(p, kNamesSeparator);
    char* value_end = next_sep ? next_sep : names + len;
    char* tab = static_cast<char*>(std::memchr(p, '\t', static_cast<size_t>(value_end - p)));
    if (!tab) break;
    // Each replacement adds 2 characters. From 65533 the text reaches 65535, which with its
    // terminator fills 65,536 bytes; the buffer must be that large.
    if (len >= 65534) return -1;
    std::memmove(tab + 3, tab + 1, len - static_cast<size_t>(tab - names));  // with the terminator
    std::memcpy(tab, " | ", 3);
    len += 2;
    ++replaced;
    p = tab + 3;
  }
  return replaced;
}

// Reads the values first and cuts the items out afterwards, so all three searches see the unedited
// text. An item without a number stays in the text, and its target keeps its value.
void extract_ri_bp_mp(char* text, RiBpMpBlock* block) {
  if (!text) return;
  struct Span {
    size_t start, end;
  };
  Span spans[3];
  int nspans = 0;
  static const char* const kItems[3] = {"|RI:", "|BP:", "|MP:"};
  double* const targets[3] = {&block->dRI, &block->dBP, &block->dMP};
  for (int i = 0; i < 3; ++i) {
    char* item = std::strstr(text, kItems[i]);
    if (!item) continue;
    char* end = nullptr;
    const double v = std::strtod(item + 4, &end);
    if (end == item + 4) continue;
    *targets[i] = v;
    spans[nspans++] = Span{static_cast<size_t>(item - text), static_cast<size_t>(end - text)};
  }
  if (nspans == 0) return;
  // The join below compares neighbours only, and the cutting relies on the order too.
  for (int i = 1; i < nspans; ++i)  // at most three spans: insertion sort by start
    for (int j = i; j > 0 && spans[j].start < spans[j - 1].start; --j) std::swap(spans[j], spans[j - 1]);
  for (int i = 0; i < nspans; ++i)
    while (text[spans[i].end] && is_ws(text[spans[i].end])) ++spans[i].end;
  // Join spans that meet (or overlap).
  int joined = 0;
  for (int i = 1; i < nspans; ++i) {
    // In "|RI:1200|BP:80|" the spans 0 to 8 and 8 to 14 meet and become 0 to 14. Cut separately,
    // the first could take the bar that opens the second.
    if (spans[i].start <= spans[joined].end) {
      spans[joined].end = std::max(spans[joined].end, spans[i].end);
    } else {
      spans[++joined] = spans[i];
    }
  }
  nspans = joined + 1;
  // Cut from the back, so the offsets of the spans still to be cut stay valid.
  for (int i = nspans - 1; i >= 0; --i) {
    size_t start = spans[i].start;
    size_t end = spans[i].end;
    while (start > 0 && is_ws(text[start - 1])) --start;
    if (text[end] == '|') {
      ++end;
      while (text[end] && is_ws(text[end])) ++end;
    }
    const size_t len = std::strlen(text);
    if (start == 0) {
      std::memmove(text, text + end, len - end + 1);
    } else if (end < len) {
      // One blank replaces the item and the blanks around it: "abc |RI:1200| def" becomes "abc
      // def". At the start or end of the text no blank is left.
      text[start] = ' ';
      std::memmove(text + start + 1, text + end, len - end + 1);
    } else {
      text[start] = '\0';
    }
  }
}

// Values already set in the target win; the source fills only the gaps.
void merge_ri_bp_mp(RiBpMpBlock* target, RiBpMpBlock* source) {
  if (ri_is_set(source->dRI) && !ri_is_set(target->dRI)) target->dRI = source->dRI;
  if (bp_mp_is_set(source->dMP) && !bp_mp_is_set(target->dMP)) target->dMP = source->dMP;
  if (bp_mp_is_set(source->dBP) && !bp_mp_is_set(target->dBP)) target->dBP = source->dBP;
  // Only both values at 0 together count as empty; 0 beside another value is kept. The source is
  // reset as well, so it must be writable.
  if (target->dBP == 0.0 && target->dMP == 0.0) {
    target->dBP = target->dMP = -300.0;
    source->dBP = source->dMP = -300.0;
  }
}
