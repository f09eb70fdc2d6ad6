/*
 * Turns the fields of one spectrum into one contiguous byte record: the caller's header, the
 * names, then a tail of link block, formula, packed peaks, comment and trailer items. The tail is
 * built first, because its size decides how many synonyms still fit in front of it; names and tail
 * are joined behind the header at the very end. Small helpers make the single parts and
 * build_library_record runs them in order, stopping with -2 when the required parts do not fit.
 * Header bytes must already be in the output buffer, since the CAS value is read back from them.
 * The input is not read-only: the names text is rewritten, and the compound hash and peptide data
 * may be changed in place.
 */
#include "userlib/record_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spec_extra.h"
#include "formats/comment_items.h"
#include "formats/compound_names.h"
#include "formats/record_writer_parts.h"
#include "formats/record_writers.h"
#include "formats/ri_labels.h"
#include "formats/tagged_synonyms.h"
#include "platform/ascii.h"
#include "userlib/library_record.h"
#include "userlib/name_keys.h"

namespace userlib {

namespace {

// The separator is appended with an explicit length, and the size check in append_synonyms counts
// that same length, so this text and kSeparatorLength must change together.
constexpr char kSeparator[] = " $$ ";
constexpr int kSeparatorLength = 4;
// Room of the extra text before it is appended to the comment.
constexpr int kExtraTextSize = 2048;
// Values of the unset markers of the RI/BP/MP block.
constexpr int kBpMpDecimals = 2;
// Decimal places passed to append_number_text for the RI value; BP and MP get two.
constexpr int kRiDecimals = 3;
// Name, stored synonyms and the RI text of a "$:29" synonym.
constexpr int kSegmentMax = kNameMaxLength;  // 511
// Tag codes are the two digits after "$:", so 29 stands for a segment starting with "$:29". The
// three codes here are the ones prepare_synonym treats specially.
constexpr int kRiTagCode = 29;
constexpr int kChargeTagCode = 21;
constexpr int kPrecursorTagCode = 4;
// Highest tag code that is stored; append_synonyms skips "$:34" and above in both passes.
constexpr int kLastTagCode = 33;
// A mass key with every bit set counts as unset. It passes a plain lower-bound test, so it has to
// be excluded by name wherever a key is checked.
constexpr MassKey kUnsetKey = 0xFFFFFFFFu;

// Returns the -2 of build_library_record itself, so that a caller can report and leave in one
// statement. The name is cut to 100 characters to keep the message within the buffer.
int fail_too_long(const char* name, int reached) {
  char text[256];
  std::snprintf(text, sizeof text, "Data record for %.100s \n is too long (>%d) to be processed", name, reached);
  show_error(text);
  return -2;
}

// The length test comes first, so a short segment is never read past its end. The casts keep
// characters above 127 from reaching the digit test as negative values.
bool is_tag_like(const char* s, int length) {
  return length >= 4 && s[0] == '$' && s[1] == ':' && ascii::is_digit(static_cast<unsigned char>(s[2])) &&
         ascii::is_digit(static_cast<unsigned char>(s[3]));
}

// Peaks in m/z order (a stable sort by m/z when they are not).
void sort_peaks_by_mz(std::vector<uint32_t>& mz, std::vector<uint32_t>& ab) {
  // Equal m/z values count as sorted, so input with duplicates but no descents is left as it is.
  if (std::is_sorted(mz.begin(), mz.end())) return;
  // Positions are sorted instead of values, so that both arrays can be rearranged alike: m/z 300,
  // 100, 200 gives the order 1, 2, 0, and each abundance follows its m/z. Peaks with equal m/z
  // keep their input order.
  std::vector<size_t> order(mz.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mz[a] < mz[b]; });
  std::vector<uint32_t> m2(mz.size()), a2(ab.size());
  for (size_t i = 0; i < order.size(); ++i) {
    m2[i] = mz[order[i]];
    a2[i] = ab[order[i]];
  }
  mz.swap(m2);
  ab.swap(a2);
}

// The link block: "@", the structure number when above 0, and with a compound
// id, a hash text or an archive library "~" and the tagged items.
void append_link_block(const RecordBuildInput& in, const char* hash, std::vector<uint8_t>& tail) {
  // An archive library gets the tagged items even with compound id 0 and no hash text: the id is
  // written as 0 and the hash as blanks.
  const bool archive = (in.words.nFlags[1] & kW1ArchiveLib) != 0;
  const int hash_length = hash ? static_cast<int>(strnlen(hash, kTaggedTextMax)) : 0;
  const bool items = in.compound_id != 0 || hash_length > 0 || archive;
  // Without a structure number or items not even the closing NUL is written, so the formula then
  // starts right behind the names.
  if (in.structure_number <= 0 && !items) return;
  tail.push_back('@');
  // The digits go in without a terminator; number 12 alone gives "@12" and the NUL that closes the
  // block.
  if (in.structure_number > 0) {
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%d", in.structure_number);
    tail.insert(tail.end(), number, number + n);
  }
  if (items) {
    tail.push_back('~');
    uint8_t item[1 + kTaggedTextMax];
    if (in.compound_id != 0 || archive) {
      const int n = encode_tagged_int(item, kTaggedCompoundId, static_cast<uint32_t>(in.compound_id));
      tail.insert(tail.end(), item, item + n);
    }
    // Stays -1 when there is neither a hash nor an archive library, so that nothing is inserted
    // below; an encoder result of 0 or less is dropped the same way.
    int n = -1;
    if (hash_length > 0) {
      n = encode_tagged_text(item, hash, hash_length);
    } else if (archive) {
      const std::string blanks(kCompoundHashLength, ' ');
      n = encode_tagged_text(item, blanks.data(), kCompoundHashLength);
    }
    if (n > 0) tail.insert(tail.end(), item, item + n);
  }
  tail.push_back('\0');
}

// Collects the optional trailer values. The struct starts zeroed, and each value is set together
// with its bit in `present`, which tells a stored zero from an absent item.
RecordTrailer make_trailer(const RecordBuildInput& in) {
  RecordTrailer t{};
  const bool precursor = in.precursor_code >= kPrecursorPlaceholderCode  /* a precursor, possibly the placeholder */;
  if (precursor) {
    t.present |= 1u << kTrailerPrecursorCode;
    t.precursor_code = in.precursor_code;
  }
  // Keys below kMassKeyOfOne and the unset key are left out. precursor_synonym_redundant repeats
  // this range test and must stay in step with it, or a "$:04" synonym could be dropped without
  // its value being in the trailer.
  if (in.exact_precursor_key >= kMassKeyOfOne && in.exact_precursor_key != kUnsetKey) {
    t.present |= 1u << kTrailerExactPrecursor;
    t.exact_precursor_key = in.exact_precursor_key;
  }
  if (in.exact_mass_key >= kMassKeyOfOne && in.exact_mass_key != kUnsetKey) {
    t.present |= 1u << kTrailerExactMass;
    t.exact_mass_key = in.exact_mass_key;
  }
  if (in.precursor_block && in.precursor_block[3] != 0) {
    t.present |= 1u << kTrailerChargeByte;
    t.charge_byte = in.precursor_block[3];
  }
  // Both a blank and 0 mean that there is no instrument code.
  if (in.instrument != ' ' && in.instrument != 0) {
    t.present |= 1u << kTrailerInstrument;
    t.instrument = in.instrument;
  }
  if (precursor && in.pep && in.pep->kind >= 1) {
    const int kind = in.pep->kind;
    // Kind 1 maps to 3, kind 2 to 1 and higher kinds to 2. Bit 0x80 of the charge mask adds 4 for
    // kinds above 1 only: kind 2 becomes 5 and kind 3 becomes 6, while kind 1 stays 3.
    uint8_t v = kind == 1 ? 3 : kind == 2 ? 1 : 2;
    if (kind > 1 && in.extra && (in.extra->charge_mask & 0x80u)) v = static_cast<uint8_t>(v + 4);
    t.present |= 1u << kTrailerNameKind;
    t.name_kind = v;
  }
  if (precursor) {
    // The bit is set for any precursor, even without extra data; the stage bits are then stored as
    // 0.
    t.present |= 1u << kTrailerStageBits;
    const SpecExtra* e = in.extra;
    t.stage_bits = e ? static_cast<uint16_t>(e->has_pathway ? e->stage_bits_copy : e->stage_bits) : 0;
  }
  return t;
}

// The "$:21" charge synonym is left out when its charge is the one the
// precursor type (slot 2) or, without it, the peptide name (slot 0) gives.
bool charge_synonym_redundant(const SpecExtra* e) {
  // A tagged charge of 0 is never treated as redundant, so such a synonym is kept.
  if (!e || !(e->charge_mask & 0x20u) || e->charge[kChargeTagged] == 0) return false;
  // When the precursor type gives a charge, it alone decides. With a tagged charge of 2, a
  // precursor type charge of 3 and a name charge of 2, the synonym is kept although the name
  // agrees.
  if (e->charge_mask & 0x04u) return e->charge[kChargeTagged] == e->charge[kChargePrecType];
  if (e->charge_mask & 0x01u) return e->charge[kChargeTagged] == e->charge[kChargeName];
  return false;
}

// The "$:04" precursor synonym is left out when trailer item 2 holds the
// comment's exact precursor m/z.
bool precursor_synonym_redundant(const RecordBuildInput& in) {
  const SpecExtra* e = in.extra;
  if (!e || !(e->precursor_mask & 0x01u)) return false;
  if (in.exact_precursor_key < kMassKeyOfOne || in.exact_precursor_key == kUnsetKey) return false;
  // Compared as keys, because a key is what the trailer stores.
  return in.exact_precursor_key == mass_to_key(e->precursor_mz[kPrecMzExact]);
}

// One synonym as stored, into out (kSegmentMax + 1 bytes): its length, or 0
// when it is left out.
int prepare_synonym(const RecordBuildInput& in, const char* seg, int length, int number, char* out) {
  // The cut keeps the text and its NUL within the caller's kSegmentMax + 1 bytes.
  if (length > kSegmentMax) {
    log_message(3, "Synonym %d len=%d truncated to %d characters |%.*s|\n", number, length, kSegmentMax, kSegmentMax,
                seg);
    length = kSegmentMax;
  }
  std::memcpy(out, seg, static_cast<size_t>(length));
  out[length] = '\0';
  const int tag = parse_tag_code(out);
  // Untagged synonyms are compressed like the main name, whereas tagged ones go the other way and
  // have their Greek codes expanded at the end.
  if (tag < 0) {
    compress_greek_names(out);
    return static_cast<int>(std::strlen(out));
  }
  // A result of 0 makes append_synonyms pass over the segment without counting it or using up
  // room.
  if (tag == kChargeTagCode && charge_synonym_redundant(in.extra)) return 0;
  if (tag == kPrecursorTagCode && precursor_synonym_redundant(in)) return 0;
  if (tag == kRiTagCode) {
    char items[kInsertedItemsLimit + 1] = "";
    char ignored[kSegmentMax + 1] = "";
    const int direction = (in.words.nFlags[1] & kW1ShortRiLabel) ? kRiToShortNames : kRiToLongNames;
    // Only the value behind the tag is parsed. When no items are recognised, the value stays as it
    // was.
    const int n = parse_ri_values(out + kTagLength, length - kTagLength, direction, items, sizeof items, ignored,
                                  sizeof ignored);
    if (n > 0) {
      if (ignored[0]) log_message(5, "Saved RI=\"%s\", Ignored RI=\"%s\"\n", items, ignored);
      // This inner n counts bytes, not items. The converted text replaces the value behind the
      // tag, and the cap leaves the last byte of the buffer for the NUL.
      const size_t n = std::min(std::strlen(items), static_cast<size_t>(kSegmentMax - kTagLength));
      std::memcpy(out + kTagLength, items, n);
      out[kTagLength + n] = '\0';
    }
    // A bare "$:29" with no value carries nothing and is dropped.
    if (out[kTagLength] == '\0') return 0;
  }
  // Greek letter codes spelled out, the value kept within the segment limit.
  expand_greek_codes(out, kSegmentMax + 1);
  return static_cast<int>(std::strlen(out));
}

// The synonyms of the names text after its first segment, tagged ones first,
// appended to `names` while the record (head bytes + names + NUL + tail) stays
// within the capacity and the names below the synonym limit. Returns the
// number of synonyms kept.
int append_synonyms(const RecordBuildInput& in, const char* name, std::string& names, int tail_size,
                    int capacity) {
  // This option governs plain synonyms only; tagged ones are stored either way.
  const bool plain_wanted = (in.words.nFlags[0] & kW0IncludeSynonyms) != 0;
  int kept = 0;
  int first_length = 0;
  // The first segment is the main name, which is already in `names`. Its length is measured again
  // in the original text, because the compressed copy may be shorter and would give a wrong
  // starting point.
  const char* first = next_name_segment(in.names, &first_length);
  // Pass 0 takes the tagged segments and pass 1 the plain ones, so tagged synonyms get the room
  // first. The number restarts with each pass and so gives the segment's place in the text, for
  // log messages.
  for (int pass = 0; pass < 2; ++pass) {
    int number = 0;
    int length = 0;
    for (const char* seg = next_name_segment(first + first_length, &length); *seg;
         seg = next_name_segment(seg + length, &length)) {
      ++number;
      const bool tag_like = is_tag_like(seg, length);
      const bool tagged = tag_like && (seg[2] - '0') * 10 + (seg[3] - '0') <= kLastTagCode;
      if (tag_like && !tagged) continue;  // tags above 33 are never stored
      if (tagged != (pass == 0) || (!tagged && !plain_wanted)) continue;
      char text[kSegmentMax + 1];
      const int n = prepare_synonym(in, seg, length, number, text);
      if (n <= 0) continue;
      // With 20 bytes of names and a synonym of 10, the names grow to 20 + 4 + 10 = 34; a tail of
      // 100 then makes the total the header size + 34 + 1 + 100.
      const size_t names_length = names.size() + kSeparatorLength + static_cast<size_t>(n);
      const size_t total = kRecordHeaderSize + names_length + 1 + static_cast<size_t>(tail_size);
      // The kNamesSize test is needed because the names are copied back into the caller's buffer
      // with a NUL. The first synonym that does not fit ends both passes, even if a later one is
      // shorter.
      if (total > static_cast<size_t>(capacity) || names_length >= static_cast<size_t>(g_nMaxSynonLen) ||
          names_length >= static_cast<size_t>(kNamesSize)) {
        log_message(4,
                    "%d synonyms converted for \"%.*s\", form:\"%s\", the rest starting from \"%s\" ignored to "
                    "avoid MS library record overflow.\n",
                    kept, 100, name, in.formula ? in.formula : "", text);
        return kept;
      }
      names.append(kSeparator, kSeparatorLength);
      names.append(text, static_cast<size_t>(n));
      ++kept;
    }
  }
  return kept;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------

int reduce_peaks(int count, uint32_t* mz, uint32_t* abund, int keep) {
  // Tested before keep, so an empty list returns 0 here and the code below can rely on count being
  // greater than keep.
  if (count <= keep) return count;
  if (keep <= 0) return 0;
  std::vector<uint32_t> sorted;
  try {
    sorted.assign(abund, abund + count);
  } catch (...) {
    return -1;
  }
  // Puts the value of rank `keep` at index keep - 1 without a full sort. It works on a copy, since
  // the abundances must stay paired with their m/z values.
  std::nth_element(sorted.begin(), sorted.begin() + (keep - 1), sorted.end(), std::greater<uint32_t>());
  const uint32_t threshold = sorted[static_cast<size_t>(keep - 1)];
  // Fewer than `keep` peaks can lie above the threshold, so at least one place remains for equal
  // ones. For abundances 5, 9, 5, 7, 5 and keep 3, the threshold is 5, two peaks are above it and
  // one place is left; the scan from the end gives it to the last peak, leaving 9, 7, 5.
  int above = 0;
  for (int i = 0; i < count; ++i) above += abund[i] > threshold;
  // Of the peaks equal to the threshold, those nearest the high-m/z end.
  int equal_left = keep - above;
  std::vector<bool> kept(static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; --i) {
    if (abund[i] > threshold) {
      kept[static_cast<size_t>(i)] = true;
    } else if (abund[i] == threshold && equal_left > 0) {
      kept[static_cast<size_t>(i)] = true;
      --equal_left;
    }
  }
  // Compacting in place works because the write position n never passes the read position i.
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (!kept[static_cast<size_t>(i)]) continue;
    mz[n] = mz[i];
    abund[n] = abund[i];
    ++n;
  }
  return n;
}

int append_number_text(char* out, int out_size, int length, const char* label, double value, int decimals) {
  char number[400];
  const int n = record_writer::format_trimmed_double(number, sizeof number, value, decimals);
  if (n <= 0) return -1;
  // An existing closing bar is shared. Adding "MP:" and 80.5 to "|BP:120" gives "|BP:120|MP:80.5",
  // 7 + 1 + 3 + 4 = 15 characters, which needs a buffer of at least 16.
  const bool bar = length == 0 || out[length - 1] != '|';
  const int label_length = static_cast<int>(std::strlen(label));
  const int total = length + (bar ? 1 : 0) + label_length + n;
  // Checked before the first write, so a failed call leaves the text unchanged.
  if (total >= out_size) return -1;
  if (bar) out[length++] = '|';
  std::memcpy(out + length, label, static_cast<size_t>(label_length));
  std::memcpy(out + length + label_length, number, static_cast<size_t>(n));
  out[total] = '\0';
  return total;
}

int make_extra_comment(const RiBpMpBlock* block, char* out, int out_size) {
  if (!block || !out || out_size <= 0) return 0;
  out[0] = '\0';
  int length = 0;
  bool any = false;
  // The array order is the order in the text: BP, MP, RI. Values that are not set are skipped
  // without leaving an empty item.
  const struct {
    bool set;
    const char* label;
    double value;
    int decimals;
  } items[3] = {{bp_mp_is_set(block->dBP), "BP:", block->dBP, kBpMpDecimals},
                {bp_mp_is_set(block->dMP), "MP:", block->dMP, kBpMpDecimals},
                {ri_is_set(block->dRI), "RI:", block->dRI, kRiDecimals}};
  for (const auto& item : items) {
    if (!item.set) continue;
    length = append_number_text(out, out_size, length, item.label, item.value, item.decimals);
    // One item that does not fit discards the whole text; a partial list is not handed back.
    if (length < 0) {
      out[0] = '\0';
      return -1;
    }
    any = true;
  }
  if (!any) return 0;
  // The closing bar and the NUL need two more bytes.
  if (length + 1 >= out_size) {
    out[0] = '\0';
    return -1;
  }
  out[length++] = '|';
  out[length] = '\0';
  return length;
}

int append_extra_text(char* comment, int length, const char* extra, int extra_length, int limit, int* cut) {
  *cut = 0;
  // Also catches a negative limit, which build_library_record can pass when the record has no room
  // left.
  if (extra_length > limit) return -1;
  // Shortened one character at a time, because the need for a blank depends on the character now
  // at the end. For "abc def", 4 extra characters and limit 9, keep falls from 7 to 4: "abc " ends
  // with a blank, 4 + 4 = 8 fits, and 3 characters are cut.
  int keep = length;
  const auto needs_blank = [&](int k) { return k > 0 && comment[k - 1] != ' '; };
  while (keep > 0 && keep + (needs_blank(keep) ? 1 : 0) + extra_length > limit) --keep;
  *cut = length - keep;
  int n = keep;
  if (needs_blank(n)) comment[n++] = ' ';
  std::memcpy(comment + n, extra, static_cast<size_t>(extra_length));
  n += extra_length;
  comment[n] = '\0';
  return n;
}

int parse_ri_values(const char* value, int length, int direction, char* out, int out_size, char* ignored,
                    int ignored_size) {
  if (out_size > 0) out[0] = '\0';
  if (ignored && ignored_size > 0) ignored[0] = '\0';
  if (!value || length <= 0 || out_size <= 0) return 0;
  char work[kSegmentMax + 1];
  if (length > kSegmentMax) length = kSegmentMax;
  // Extraction runs on a copy, because whatever remains in `work` afterwards becomes the ignored
  // text.
  std::memcpy(work, value, static_cast<size_t>(length));
  work[length] = '\0';
  char items[kMovedItemsLimit + 1] = "";
  int count = 0;
  // The first class group that yields items wins; once "S" matches, the others are not searched
  // and their items stay in the rest.
  for (const char* classes : {"S", "MNPV", "U"}) {
    count = extract_ri_labels(work, length, items, classes, 0);
    // A negative result carries the count as its complement: -3 means 2 items, and -1 means none,
    // so the search goes on.
    if (count < 0) count = ~count;
    if (count > 0) break;
  }
  if (count == 0) return 0;
  char converted[kInsertedItemsLimit + 1] = "";
  convert_ri_labels(items, converted, direction);
  std::snprintf(out, static_cast<size_t>(out_size), "%s", converted);
  if (ignored && ignored_size > 0) {
    const char* rest = work;
    while (*rest == ' ') ++rest;
    int rest_length = static_cast<int>(std::strlen(rest));
    while (rest_length > 0 && rest[rest_length - 1] == ' ') --rest_length;
    std::snprintf(ignored, static_cast<size_t>(ignored_size), "%.*s", rest_length, rest);
  }
  return count;
}

// ---- the record -------------------------------------------------------------------------

RecordBuildInput record_build_input(OutputSpectrum* r, const JobOptionWords& words, int32_t structure_number) {
  // Fills in pointers only and copies no text or peaks, so the spectrum must outlive the input and
  // sees the changes made by the build. The capacity stays 0, which selects g_nMaxRecLen.
  RecordBuildInput in;
  in.peak_count = static_cast<int>(r->nPeaks);
  in.mz = r->puMz;
  in.abund = r->puAbund;
  in.names = r->szNames;
  in.formula = r->szFormula;
  in.compound_id = r->COMPOUND_ID;
  in.compound_hash = r->COMPOUND_HASH;
  in.comment = r->szComment;
  in.ri = &r->ri;
  in.structure_number = structure_number;
  in.words = words;
  in.precursor_code = r->nPrecMz100;
  in.exact_precursor_key = r->uPrecMzKey;
  in.exact_mass_key = r->uExactMassKey;
  in.precursor_block = r->abPrecState;
  in.instrument = r->bInstrument;
  in.pep = &r->pepData;
  in.extra = &r->specExtra;
  return in;
}

int build_library_record(const RecordBuildInput& in, uint8_t* out, RecordBuildResult* result) {
  // Cleared before the first check, so a failed build leaves default values instead of those of an
  // earlier record.
  if (result) *result = RecordBuildResult{};
  const int capacity = in.capacity > 0 ? in.capacity : g_nMaxRecLen;
  if (!out || !in.names || capacity <= kRecordHeaderSize) return -2;
  // Header bytes 2 to 5, low byte first: 01 02 00 00 reads as 513. The value is passed on for
  // completing the compound hash.
  const uint32_t cas = static_cast<uint32_t>(out[2]) | (static_cast<uint32_t>(out[3]) << 8) |
                       (static_cast<uint32_t>(out[4]) << 16) | (static_cast<uint32_t>(out[5]) << 24);

  // Compound hash: the InChIKey with its suffix, or 41 blanks.
  if ((in.words.nFlags[1] & kW1CompoundHash) && in.compound_hash)
    complete_compound_hash(in.compound_hash, in.names, cas, hash_name, strip_name_punctuation);
  // A peptide record without charge counts as no peptide.
  if (in.pep && in.pep->charge == 0) {
    // This changes the caller's peptide data and must come before make_trailer, which reads the
    // kind; a record with a precursor then gets name kind 3.
    std::memset(in.pep, 0, sizeof *in.pep);
    in.pep->kind = 1;
  }

  // Name: the first segment, at most 511 characters, Greek names compressed.
  int name_length = 0;
  const char* first = next_name_segment(in.names, &name_length);
  char name[kNameBufferSize];
  if (name_length > kNameMaxLength) name_length = kNameMaxLength;
  std::memcpy(name, first, static_cast<size_t>(name_length));
  name[name_length] = '\0';
  // Compressed before the length is taken, so that the size checks and offsets use the stored
  // form.
  compress_greek_names(name);
  name_length = static_cast<int>(std::strlen(name));
  // Gives up before the tail is built: a name of 100 bytes needs a capacity of at least 132.
  if (name_length + 31 >= capacity) return fail_too_long(name, name_length + 31);

  // The parts after the names, in room kept from record to record.
  thread_local std::vector<uint8_t> tail;
  // Clearing keeps the allocated memory, so later records on the same thread can reuse it.
  tail.clear();
  tail.reserve(static_cast<size_t>(capacity));
  // Where the tail starts if only the main name is stored. The fit checks below use this smallest
  // case, since synonyms are added only into room left over.
  const int head = kRecordHeaderSize + name_length + 1;

  // Has to follow complete_compound_hash, so that the completed hash is what gets stored.
  append_link_block(in, in.compound_hash, tail);

  // Formula: at most 23 characters.
  const char* formula = in.formula ? in.formula : "";
  int formula_length = static_cast<int>(strnlen(formula, 128));
  if (formula_length > kRecordMaxFormula) {
    log_message(3, "Formula truncated to %d characters\n", kRecordMaxFormula);
    formula_length = kRecordMaxFormula;
  }
  tail.insert(tail.end(), formula, formula + formula_length);
  tail.push_back('\0');

  // Peaks: at most 800, the most abundant kept.
  const int count_in = in.peak_count > 0 && in.mz && in.abund ? in.peak_count : 0;
  // Sorting and reducing work on these copies; the caller's peak arrays stay unchanged.
  thread_local std::vector<uint32_t> mz, ab;
  mz.assign(in.mz, in.mz + count_in);
  ab.assign(in.abund, in.abund + count_in);
  // Must precede reduce_peaks, whose choice among equally abundant peaks assumes ascending m/z.
  sort_peaks_by_mz(mz, ab);
  int count = count_in;
  if (count > kRecordMaxPeaks) {
    count = reduce_peaks(count, mz.data(), ab.data(), kRecordMaxPeaks);
    if (count < 0) {
      show_error("Cannot reduce number of peaks");
      return -2;
    }
  }
  // The peak count takes two bytes, low byte first: 800 is stored as 0x20, 0x03.
  tail.push_back(static_cast<uint8_t>(count));
  tail.push_back(static_cast<uint8_t>(count >> 8));
  // Packed into the room left; when they do not fit, their size is counted
  // for the message.
  const size_t peaks_at = tail.size();
  const int room_for_peaks = std::max(capacity - head - static_cast<int>(peaks_at), 0);
  thread_local std::vector<uint8_t> packed_peaks;
  // The buffer only grows, so it may be larger than this record allows; pack_peaks is therefore
  // given room_for_peaks and not the buffer size.
  if (packed_peaks.size() < static_cast<size_t>(room_for_peaks)) packed_peaks.resize(static_cast<size_t>(room_for_peaks));
  const int packed = pack_peaks(count, mz.data(), ab.data(), packed_peaks.data(), room_for_peaks);
  if (packed < 0)
    return fail_too_long(name, head + static_cast<int>(peaks_at) + pack_peaks(count, mz.data(), ab.data(), nullptr, 0));
  tail.insert(tail.end(), packed_peaks.data(), packed_peaks.data() + packed);

  // Comment: within the comment limit less one; the extra text after it.
  char comment[kCommentSize] = "";
  // The configured limit is held between 0 and what the local buffer can take with its NUL.
  int limit = g_nMaxCommentLen - 1;
  if (limit > kCommentSize - 1) limit = kCommentSize - 1;
  if (limit < 0) limit = 0;
  int comment_length = 0;
  if (in.comment) {
    comment_length = static_cast<int>(strnlen(in.comment, kCommentSize - 1));
    if (comment_length > limit) {
      log_message(4, "Comment truncated to %d characters\n", limit);
      comment_length = cut_comment_keeping_overflow_tag(in.comment, comment_length, limit);
    }
    std::memcpy(comment, in.comment, static_cast<size_t>(comment_length));
    comment[comment_length] = '\0';
  }
  uint8_t trailer[kTrailerMaxSize];
  // Encoded ahead of the comment, because the trailer's size reduces the comment's room: capacity
  // 1000, comment at 600 and a trailer of 20 leave 1000 - 600 - 1 - 20 = 379.
  const int trailer_size = encode_trailer_items(make_trailer(in), trailer);
  const int comment_at = head + static_cast<int>(tail.size());
  const int room = capacity - comment_at - 1 - trailer_size;
  if (!g_bRunIgnoresExtraData && in.ri) {
    char extra[kExtraTextSize];
    const int extra_length = make_extra_comment(in.ri, extra, sizeof extra);
    // Trouble with the extra text is only logged; the record is built without it.
    if (extra_length < 0) {
      log_message(4, "Too long extra data; can't add it to the comment\n");
    } else if (extra_length > 0) {
      int cut = 0;
      // Using the smaller of both bounds lets the comment be cut to the record's room here.
      // Without extra text, a comment longer than that room fails below.
      const int n = append_extra_text(comment, comment_length, extra, extra_length, std::min(room, limit), &cut);
      if (n < 0) {
        log_message(4, "Can't add extra data to the comment\n");
      } else {
        comment_length = n;
        if (cut > 0) log_message(4, "%d last comment characters truncated to add extra data\n", cut);
      }
    }
  }
  if (comment_length > room) return fail_too_long(name, comment_at + comment_length + 1 + trailer_size);
  tail.insert(tail.end(), comment, comment + comment_length);
  tail.push_back('\0');
  tail.insert(tail.end(), trailer, trailer + trailer_size);

  // Synonyms, then the stored names back into the caller's text.
  thread_local std::string names;
  names.assign(name, static_cast<size_t>(name_length));
  // The tail must be complete by now, since its size is counted against the capacity for each
  // synonym.
  const int kept = append_synonyms(in, name, names, static_cast<int>(tail.size()), capacity);
  // Only possible after append_synonyms, which still reads its segments from this text.
  std::memcpy(in.names, names.data(), names.size());
  in.names[names.size()] = '\0';

  const int names_end = kRecordHeaderSize + static_cast<int>(names.size());
  std::memcpy(out + kRecordHeaderSize, names.data(), names.size());
  out[names_end] = '\0';
  std::memcpy(out + names_end + 1, tail.data(), tail.size());
  const int length = names_end + 1 + static_cast<int>(tail.size());
  if (result) {
    result->length = length;
    result->packed_peaks = count;
    result->names_count = 1 + kept;
    // comment_at assumed the main name alone, so its head is exchanged for the real end of the
    // names. With head 29, comment_at 129 and names_end 58, the offset is 129 - 29 + 58 + 1 = 159.
    result->comment_offset = comment_at - head + names_end + 1;
  }
  return length;
}

}  // namespace userlib
