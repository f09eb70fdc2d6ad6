// libFuzzer target: the decoders of a stored library record (USER.DBU), as
// the input-library reader and the library checker use them on records
// written by anyone. The input is one record, copied into a heap buffer of
// exactly its length so that any read past its end is reported.
//
// Besides "no crash, no read past the end" it checks that what decodes
// encodes back: peaks re-packed and decoded again give the same peaks, the
// trailer items re-encoded give the same items, and the tagged items of the
// link block give back their values; and that the curly-quote replacement of
// the decoded texts stays within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "userlib/library_record.h"

using namespace userlib;

namespace {

constexpr int kMaxPeaks = 2000;  // what the input-library reader accepts

void check(bool ok) {
  if (!ok) std::abort();
}

void check_peaks_round_trip(int count, const uint32_t* mz, const uint32_t* abund) {
  for (int i = 0; i < count; ++i)
    if (abund[i] > kRecordMaxAbundance) return;  // stored as 999 when packed again
  const int need = pack_peaks(count, mz, abund, nullptr, 0);
  check(need >= 0);
  std::vector<uint8_t> packed(static_cast<size_t>(need));
  check(pack_peaks(count, mz, abund, packed.data(), need) == need);
  std::vector<uint32_t> mz2(static_cast<size_t>(count) + 1), ab2(static_cast<size_t>(count) + 1);
  check(decode_packed_peaks(packed.data(), need, count, mz2.data(), ab2.data()) == need);
  check(std::memcmp(mz, mz2.data(), sizeof(uint32_t) * static_cast<size_t>(count)) == 0);
  check(std::memcmp(abund, ab2.data(), sizeof(uint32_t) * static_cast<size_t>(count)) == 0);
}

void check_trailer_round_trip(const RecordTrailer& t) {
  uint8_t bytes[kTrailerMaxSize];
  const int n = encode_trailer_items(t, bytes);
  RecordTrailer back;
  check(decode_trailer_items(bytes, n, &back) == kRecordOk);
  check(back.present == t.present);
  check(back.precursor_code == t.precursor_code && back.exact_precursor_key == t.exact_precursor_key &&
        back.exact_mass_key == t.exact_mass_key && back.charge_byte == t.charge_byte &&
        back.instrument == t.instrument && back.name_kind == t.name_kind && back.stage_bits == t.stage_bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int length = static_cast<int>(size);
  std::vector<uint8_t> rec(data, data + size);
  rec.shrink_to_fit();
  const uint8_t* r = rec.data();

  static std::vector<uint32_t> mz(kMaxPeaks), abund(kMaxPeaks);
  DecodedLibraryRecord d;
  const int rc = decode_library_record(r, length, &d, mz.data(), abund.data(), kMaxPeaks);
  check(rc <= 0);
  if (rc == kRecordOk) {
    check(d.peaks_offset + d.peaks_length <= length);
    check(d.comment.data() + d.comment.size() < reinterpret_cast<const char*>(r) + length);
    check_peaks_round_trip(d.peak_count, mz.data(), abund.data());
    check_trailer_round_trip(d.trailer);
    // The reader's curly-quote replacement on the decoded texts, in buffers
    // with little or no room to grow.
    for (std::string_view text : {d.comment, d.names}) {
      for (size_t room : {size_t{1}, size_t{3}}) {
        std::vector<char> buf(text.size() + room, '\0');
        std::memcpy(buf.data(), text.data(), text.size());
        buf.shrink_to_fit();
        const int n = replace_curly_quotes(buf.data(), buf.size());
        check(n >= 0 && std::memchr(buf.data(), '\0', buf.size()) != nullptr);
      }
    }
    if (d.has_compound_id) {
      uint8_t item[kTaggedIntSize];
      encode_tagged_int(item, kTaggedCompoundId, d.compound_id);
      int kind = 0;
      uint32_t value = 0;
      check(decode_tagged_int(item, item + sizeof item, &kind, &value) == kTaggedIntSize);
      check(kind == kTaggedCompoundId && value == d.compound_id);
    }
  }

  // The pieces on their own, at any offset, as a repairing reader calls them:
  // the peaks with the stored count lowered step by step, and the tail.
  if (size >= 3) {
    const int count = (r[0] | (r[1] << 8)) % (kMaxPeaks + 1);
    decode_packed_peaks(r + 2, length - 2, count, mz.data(), abund.data());
    RecordTrailer t;
    int bad = -1;
    if (decode_trailer_items(r + 2, length - 2, &t, &bad) < 0) check(bad >= 0 && bad < length - 2);
    int kind = 0, text_length = 0;
    uint32_t value = 0;
    const char* text = nullptr;
    decode_tagged_int(r + 2, r + length, &kind, &value);
    if (decode_tagged_text(r + 2, r + length, &text, &text_length) > 0)
      check(text + text_length <= reinterpret_cast<const char*>(r) + length);
  }
  DecodedLibraryRecord front;
  if (decode_record_front(r, length, &front) == kRecordOk) {
    for (int count = front.peak_count; count >= 0 && count > front.peak_count - 3; --count) {
      if (count > kMaxPeaks) continue;
      const int used = decode_packed_peaks(r + front.peaks_offset, length - front.peaks_offset, count, mz.data(),
                                           abund.data());
      if (used >= 0) decode_record_tail(r, length, front.peaks_offset + used, &front);
    }
  }
  return 0;
}
