#include "userlib/library_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace userlib {

namespace {

inline void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Byte counts of the packed peaks: escapes of the first m/z and of the
// differences, and the unit-run bytes.
constexpr uint8_t kFirstMzEscape = 0xFF;  // +255, repeatable
constexpr uint32_t kFirstMzStep = 255;
constexpr uint8_t kDiffEscape = 0xCC;     // +204, repeatable, then a plain byte
constexpr uint32_t kDiffStep = 204;
constexpr uint8_t kFirstRunByte = 0xCD;   // 0xCD-0xFF: 52-2 unit steps
constexpr int kMaxRun = 52;
constexpr uint32_t kPairedAbundance = 250;  // from here abundances take two bytes

// Value size of each trailer code (index = code).
constexpr int kTrailerValueSize[8] = {0, 4, 4, 4, 1, 1, 1, 2};


}  // namespace

const char* record_decode_error_text(int code) {
  switch (code) {
    case kRecordOk: return "ok";
    case kRecordTooShort: return "record shorter than its header";
    case kRecordNamesUnterminated: return "names not terminated";
    case kRecordLinkBlockBad: return "bad structure link block";
    case kRecordTaggedItemBad: return "bad tagged item";
    case kRecordFormulaUnterminated: return "formula not terminated";
    case kRecordPeakCountMissing: return "peak count missing";
    case kRecordTooManyPeaks: return "too many peaks";
    case kRecordPeaksTruncated: return "peaks run past the record end";
    case kRecordPeakBytesBad: return "bad packed peak bytes";
    case kRecordCommentUnterminated: return "comment not terminated";
    case kRecordTrailerBad: return "bad trailer item";
    default: return "unknown error";
  }
}

// ---- header -------------------------------------------------------------------

void put_record_header(uint8_t* out, uint32_t output_id, bool four_byte_ids, uint32_t cas, uint32_t registry,
                       uint16_t mw) {
  std::memset(out, 0, kRecordHeaderSize);
  put_u16(out, output_id & 0xFFFFu);
  put_u32(out + 2, cas);
  put_u32(out + 6, registry);
  if (four_byte_ids) put_u16(out + 10, output_id >> 16);
  put_u16(out + 14, mw);
}

int get_record_header(const uint8_t* rec, int length, LibraryRecordHeader* out) {
  if (!rec || length < kRecordHeaderSize) return kRecordTooShort;
  out->id_low = get_u16(rec);
  out->cas = get_u32(rec + 2);
  out->registry = get_u32(rec + 6);
  out->id_high = get_u16(rec + 10);
  out->stored_word = get_u32(rec + 10);
  out->mw = get_u16(rec + 14);
  out->tail_word = get_u16(rec + 16);
  return kRecordOk;
}

// ---- tagged items -----------------------------------------------------------------

int encode_tagged_int(uint8_t* out, int kind, uint32_t value) {
  uint8_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (b == 0) {
      b = 0xFF;
      mask = static_cast<uint8_t>(mask | (1u << i));
    }
    out[1 + i] = b;
  }
  out[0] = static_cast<uint8_t>(((kind & 0x3) << 4) | mask);
  return kTaggedIntSize;
}

int encode_tagged_text(uint8_t* out, const char* text, int length) {
  if (length < 1 || length > kTaggedTextMax || std::memchr(text, '\0', static_cast<size_t>(length))) return -1;
  out[0] = static_cast<uint8_t>(0x40 | length);
  std::memcpy(out + 1, text, static_cast<size_t>(length));
  return 1 + length;
}

int decode_tagged_head(uint8_t head, int* size) {
  if (head < 0x10) {
    *size = 0;
    return kTaggedEnd;
  }
  if (head < 0x40) {
    *size = kTaggedIntSize;
    return head >> 4;
  }
  *size = 1 + (head & 0x3F);
  return kTaggedText;
}

int decode_tagged_int(const uint8_t* p, const uint8_t* end, int* kind, uint32_t* value) {
  if (p >= end) return kRecordTaggedItemBad;
  int size = 0;
  const int k = decode_tagged_head(*p, &size);
  if (k < 1 || k > 3 || end - p < size) return kRecordTaggedItemBad;
  const uint8_t mask = *p & 0x0F;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t b = p[1 + i];
    if (mask & (1u << i)) {
      if (b != 0xFF) return kRecordTaggedItemBad;
      b = 0;
    }
    v |= b << (8 * i);
  }
  *kind = k;
  *value = v;
  return kTaggedIntSize;
}

int decode_tagged_text(const uint8_t* p, const uint8_t* end, const char** text, int* length) {
  if (p >= end) return kRecordTaggedItemBad;
  int size = 0;
  if (decode_tagged_head(*p, &size) != kTaggedText || end - p < size) return kRecordTaggedItemBad;
  *text = reinterpret_cast<const char*>(p + 1);
  *length = size - 1;
  return size;
}

// ---- packed peaks -------------------------------------------------------------------

namespace {

// The packed peaks written into out (kWrite) or only counted; -1 when they
// do not fit out_size bytes or the m/z values are not ascending.
template <bool kWrite>
int pack_peaks_into(int count, const uint32_t* mz, const uint32_t* abund, uint8_t* out, size_t out_size) {
  // First m/z: 0xFF for every 255, then the remainder.
  const size_t first_escapes = mz[0] / kFirstMzStep;
  if (first_escapes >= out_size) return -1;
  if constexpr (kWrite) {
    std::memset(out, kFirstMzEscape, first_escapes);
    out[first_escapes] = static_cast<uint8_t>(mz[0] % kFirstMzStep);
  }
  size_t used = first_escapes + 1;
  // Differences: 0xCC for every 204 above 203, then the remainder; runs of
  // two or more unit differences as one byte each (up to 52 steps).
  for (int i = 1; i < count;) {
    if (mz[i] < mz[i - 1]) return -1;
    const uint32_t d = mz[i] - mz[i - 1];
    if (d != 1) {
      const size_t escapes = d / kDiffStep;
      if (escapes >= out_size - used) return -1;
      if constexpr (kWrite) {
        for (size_t k = 0; k < escapes; ++k) out[used + k] = kDiffEscape;
        out[used + escapes] = static_cast<uint8_t>(d % kDiffStep);
      }
      used += escapes + 1;
      ++i;
      continue;
    }
    int run = 1;
    while (i + run < count && mz[i + run] >= mz[i + run - 1] && mz[i + run] - mz[i + run - 1] == 1) ++run;
    i += run;
    // One byte per 52 steps, and a lone unit step left over as 1.
    const size_t bytes = static_cast<size_t>(run / kMaxRun + (run % kMaxRun != 0));
    if (bytes > out_size - used) return -1;
    for (; run >= 2; run -= std::min(run, kMaxRun)) {
      if constexpr (kWrite) out[used] = static_cast<uint8_t>(0xFF - (std::min(run, kMaxRun) - 2));
      ++used;
    }
    if (run == 1) {
      if constexpr (kWrite) out[used] = 1;
      ++used;
    }
  }
  // Abundances: one byte below 250, else 255 - (value mod 5) and value / 5.
  if (out_size - used >= static_cast<size_t>(count) * 2) {
    // Room for two bytes each: both are written, the second counts only for
    // a pair.
    for (int i = 0; i < count; ++i) {
      const uint32_t a = abund[i] > kRecordMaxAbundance ? kRecordMaxAbundance : abund[i];
      const bool pair = a >= kPairedAbundance;
      if constexpr (kWrite) {
        out[used] = static_cast<uint8_t>(pair ? 255 - a % 5 : a);
        out[used + 1] = static_cast<uint8_t>(a / 5);
      }
      used += 1 + pair;
    }
    return static_cast<int>(used);
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t a = abund[i] > kRecordMaxAbundance ? kRecordMaxAbundance : abund[i];
    const size_t n = a < kPairedAbundance ? 1 : 2;
    if (n > out_size - used) return -1;
    if constexpr (kWrite) {
      out[used] = static_cast<uint8_t>(n == 1 ? a : 255 - a % 5);
      if (n == 2) out[used + 1] = static_cast<uint8_t>(a / 5);
    }
    used += n;
  }
  return static_cast<int>(used);
}

// The most bytes that ascending m/z values can take: the first m/z with its
// escapes, one byte per difference plus the escapes of the differences (at
// most the whole span over 204), and two bytes per abundance.
size_t packed_peaks_bound(int count, const uint32_t* mz) {
  return mz[0] / kFirstMzStep + 1 + (mz[count - 1] - mz[0]) / kDiffStep + static_cast<size_t>(count - 1) +
         2 * static_cast<size_t>(count);
}

// Where c is 1 a, where it is 0 b, by masks: the compiler turns a plain
// condition back into a jump, which the random m/z steps and abundances of
// real spectra would mispredict about every other time.
inline uint32_t pick(uint32_t c, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & (0u - c)); }

// The same bytes as pack_peaks_into<true> for ascending m/z values with room
// for the bound above, without a bound check per byte and without a jump on
// the kind of a step or of an abundance. A unit step either starts a byte
// or extends the run byte written last, which it then rewrites in place.
int pack_peaks_with_room(int count, const uint32_t* mz, const uint32_t* abund, uint8_t* out) {
  const size_t first_escapes = mz[0] / kFirstMzStep;
  std::memset(out, kFirstMzEscape, first_escapes);
  out[first_escapes] = static_cast<uint8_t>(mz[0] % kFirstMzStep);
  uint32_t used = static_cast<uint32_t>(first_escapes + 1);
  uint32_t run = 0;  // unit steps in the last byte when it is a run byte (1-52), else 0
  for (int i = 1; i < count; ++i) {
    const uint32_t d = mz[i] - mz[i - 1];
    if (d >= kDiffStep) [[unlikely]] {
      const uint32_t escapes = d / kDiffStep;
      std::memset(out + used, kDiffEscape, escapes);
      out[used + escapes] = static_cast<uint8_t>(d % kDiffStep);
      used += escapes + 1;
      run = 0;
      continue;
    }
    const uint32_t unit = d == 1;
    run = (run == static_cast<uint32_t>(kMaxRun) ? 1 : run + 1) & (0u - unit);
    const uint32_t fresh = (unit ^ 1) | (run == 1);
    // A lone unit step is the byte 1; a run of r steps the byte 0xFF - (r - 2).
    out[used - 1 + fresh] = static_cast<uint8_t>(pick(unit, 0x101 - run - (run == 1) * 0xFF, d));
    used += fresh;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t a = std::min(abund[i], kRecordMaxAbundance);
    const uint32_t pair = a >= kPairedAbundance;
    const uint32_t fifth = a / 5;
    out[used] = static_cast<uint8_t>(pick(pair, 255 - (a - 5 * fifth), a));
    out[used + 1] = static_cast<uint8_t>(fifth);
    used += 1 + pair;
  }
  return static_cast<int>(used);
}

}  // namespace

int pack_peaks(int count, const uint32_t* mz, const uint32_t* abund, uint8_t* out, int out_size) {
  if (count <= 0) return 0;
  if (!out) return pack_peaks_into<false>(count, mz, abund, nullptr, SIZE_MAX);
  const size_t room = out_size > 0 ? static_cast<size_t>(out_size) : 0;
  bool ascending = true;
  for (int i = 1; i < count; ++i) ascending &= mz[i] >= mz[i - 1];
  if (ascending && packed_peaks_bound(count, mz) <= room) return pack_peaks_with_room(count, mz, abund, out);
  return pack_peaks_into<true>(count, mz, abund, out, room);
}

int decode_packed_peaks(const uint8_t* p, int avail, int count, uint32_t* mz, uint32_t* abund) {
  if (count <= 0) return 0;
  if (avail < 0) return kRecordPeaksTruncated;
  const uint8_t* const start = p;
  const uint8_t* const end = p + avail;
  uint64_t v = 0;
  for (;;) {
    if (p >= end) return kRecordPeaksTruncated;
    const uint8_t b = *p++;
    v += b;
    if (v > 0xFFFFFFFFu) return kRecordPeakBytesBad;
    if (b != kFirstMzEscape) break;
  }
  mz[0] = static_cast<uint32_t>(v);
  int n = 1;
  while (n < count) {
    if (p >= end) return kRecordPeaksTruncated;
    const uint8_t b = *p++;
    if (b >= kFirstRunByte) {
      const int steps = 257 - b;
      if (steps > count - n) return kRecordPeakBytesBad;
      for (int k = 0; k < steps; ++k, ++n) {
        if (++v > 0xFFFFFFFFu) return kRecordPeakBytesBad;
        mz[n] = static_cast<uint32_t>(v);
      }
      continue;
    }
    uint64_t d = b;
    if (b == kDiffEscape) {
      for (;;) {
        if (p >= end) return kRecordPeaksTruncated;
        const uint8_t e = *p++;
        if (e > kDiffEscape) return kRecordPeakBytesBad;
        d += e;
        if (e != kDiffEscape) break;
        if (d > 0xFFFFFFFFu) return kRecordPeakBytesBad;
      }
    }
    v += d;
    if (v > 0xFFFFFFFFu) return kRecordPeakBytesBad;
    mz[n++] = static_cast<uint32_t>(v);
  }
  for (int i = 0; i < count; ++i) {
    if (p >= end) return kRecordPeaksTruncated;
    const uint8_t b = *p++;
    if (b < kPairedAbundance) {
      abund[i] = b;
      continue;
    }
    if (p >= end) return kRecordPeaksTruncated;
    abund[i] = static_cast<uint32_t>(*p++) * 5 + (255u - b);
  }
  return static_cast<int>(p - start);
}

// ---- trailer ---------------------------------------------------------------------------

int encode_trailer_items(const RecordTrailer& t, uint8_t* out) {
  int n = 0;
  for (int code = kTrailerPrecursorCode; code <= kTrailerStageBits; ++code) {
    if (!t.has(code)) continue;
    out[n++] = static_cast<uint8_t>(code);
    switch (code) {
      case kTrailerPrecursorCode: put_u32(out + n, static_cast<uint32_t>(t.precursor_code)); break;
      case kTrailerExactPrecursor: put_u32(out + n, t.exact_precursor_key); break;
      case kTrailerExactMass: put_u32(out + n, t.exact_mass_key); break;
      case kTrailerChargeByte: out[n] = t.charge_byte; break;
      case kTrailerInstrument: out[n] = t.instrument; break;
      case kTrailerNameKind: out[n] = t.name_kind; break;
      case kTrailerStageBits: put_u16(out + n, t.stage_bits); break;
    }
    n += kTrailerValueSize[code];
  }
  return n;
}

int decode_trailer_items(const uint8_t* p, int avail, RecordTrailer* t, int* bad_offset) {
  *t = RecordTrailer{};
  int at = 0;
  while (at < avail) {
    const int code = p[at];
    if (code < kTrailerPrecursorCode || code > kTrailerStageBits || avail - at - 1 < kTrailerValueSize[code]) {
      if (bad_offset) *bad_offset = at;
      return kRecordTrailerBad;
    }
    const uint8_t* v = p + at + 1;
    switch (code) {
      case kTrailerPrecursorCode: t->precursor_code = static_cast<int32_t>(get_u32(v)); break;
      case kTrailerExactPrecursor: t->exact_precursor_key = get_u32(v); break;
      case kTrailerExactMass: t->exact_mass_key = get_u32(v); break;
      case kTrailerChargeByte: t->charge_byte = *v; break;
      case kTrailerInstrument: t->instrument = *v; break;
      case kTrailerNameKind: t->name_kind = *v; break;
      case kTrailerStageBits: t->stage_bits = get_u16(v); break;
    }
    t->present |= 1u << code;
    at += 1 + kTrailerValueSize[code];
  }
  return kRecordOk;
}

// ---- the whole record ----------------------------------------------------------------------

namespace {

// The link block between `p` (its "@") and its NUL at `nul`.
int decode_link_block(const uint8_t* p, const uint8_t* nul, DecodedLibraryRecord* out) {
  out->has_link = true;
  ++p;
  uint64_t number = 0;
  while (p < nul && *p >= '0' && *p <= '9') {
    number = number * 10 + static_cast<uint64_t>(*p++ - '0');
    if (number > 0x7FFFFFFF) return kRecordLinkBlockBad;
  }
  out->structure_number = static_cast<int32_t>(number);
  if (p == nul) return kRecordOk;
  if (*p != '~') return kRecordLinkBlockBad;
  out->has_items = true;
  ++p;
  while (p < nul) {
    int size = 0;
    const int kind = decode_tagged_head(*p, &size);
    if (kind == kTaggedEnd) return kRecordLinkBlockBad;  // only the NUL ends the items
    if (kind == kTaggedText) {
      const char* text = nullptr;
      int length = 0;
      const int used = decode_tagged_text(p, nul, &text, &length);
      if (used < 0) return used;
      if (out->compound_hash.empty()) out->compound_hash = std::string_view(text, static_cast<size_t>(length));
      p += used;
    } else {
      int k = 0;
      uint32_t value = 0;
      const int used = decode_tagged_int(p, nul, &k, &value);
      if (used < 0) return used;
      if (k == kTaggedCompoundId && !out->has_compound_id) {
        out->has_compound_id = true;
        out->compound_id = value;
      }
      p += used;
    }
  }
  return kRecordOk;
}

// The NUL-terminated text at rec[offset] (before length): its view and the
// offset after its NUL, or -1 when there is no NUL.
int take_text(const uint8_t* rec, int length, int offset, std::string_view* text) {
  if (offset >= length) return -1;
  const void* nul = std::memchr(rec + offset, '\0', static_cast<size_t>(length - offset));
  if (!nul) return -1;
  const int end = static_cast<int>(static_cast<const uint8_t*>(nul) - rec);
  *text = std::string_view(reinterpret_cast<const char*>(rec + offset), static_cast<size_t>(end - offset));
  return end + 1;
}

}  // namespace

int decode_record_front(const uint8_t* rec, int length, DecodedLibraryRecord* out) {
  *out = DecodedLibraryRecord{};
  if (int rc = get_record_header(rec, length, &out->header); rc < 0) return rc;
  int at = take_text(rec, length, kRecordHeaderSize, &out->names);
  if (at < 0) return kRecordNamesUnterminated;
  if (at < length && rec[at] == '@') {
    const void* nul = std::memchr(rec + at, '\0', static_cast<size_t>(length - at));
    if (!nul) return kRecordLinkBlockBad;
    const uint8_t* end = static_cast<const uint8_t*>(nul);
    if (int rc = decode_link_block(rec + at, end, out); rc < 0) return rc;
    at = static_cast<int>(end - rec) + 1;
  }
  at = take_text(rec, length, at, &out->formula);
  if (at < 0) return kRecordFormulaUnterminated;
  if (length - at < 2) return kRecordPeakCountMissing;
  out->peak_count = get_u16(rec + at);
  out->peaks_offset = at + 2;
  return kRecordOk;
}

int decode_record_tail(const uint8_t* rec, int length, int offset, DecodedLibraryRecord* out) {
  out->comment_offset = offset;
  const int at = take_text(rec, length, offset, &out->comment);
  if (at < 0) return kRecordCommentUnterminated;
  return decode_trailer_items(rec + at, length - at, &out->trailer);
}

int decode_library_record(const uint8_t* rec, int length, DecodedLibraryRecord* out, uint32_t* mz,
                          uint32_t* abund, int max_peaks) {
  if (int rc = decode_record_front(rec, length, out); rc < 0) return rc;
  if (out->peak_count > max_peaks) return kRecordTooManyPeaks;
  const int used =
      decode_packed_peaks(rec + out->peaks_offset, length - out->peaks_offset, out->peak_count, mz, abund);
  if (used < 0) return used;
  out->peaks_length = used;
  return decode_record_tail(rec, length, out->peaks_offset + used, out);
}

// ---- texts read from records ---------------------------------------------------------------

int replace_curly_quotes(char* text, size_t size) {
  if (!text || size == 0) return 0;
  size_t length = strnlen(text, size - 1);
  text[length] = '\0';
  int replaced = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != 0x93 && c != 0x94) continue;
    const char plain = c == 0x93 ? '`' : '\'';
    ++replaced;
    if (length + 1 > size - 1) {
      text[i] = '"';
      continue;
    }
    std::memmove(text + i + 2, text + i + 1, length - i);  // with the terminator
    text[i] = text[i + 1] = plain;
    ++length;
    ++i;
  }
  return replaced;
}

}  // namespace userlib
