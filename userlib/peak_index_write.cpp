// Pass 2 of the peak and loss index build: one letter's cells read back in
// key order and made into its index records and keys (plain ID lists, merged
// precursor records, exact-mass records), handed to the writing thread in
// the order the index files receive them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "userlib/byte_order.h"
#include "userlib/peak_index_internal.h"

namespace userlib {

namespace {

// Plain cells are numbered m/z times classes plus class. With these values cell 70512 is m/z 705,
// class 12, and the cells run from 0 to 199999.
constexpr int kPlainMzValues = 2000;
constexpr int kPlainClasses = 100;
constexpr int kMaxExactSegments = 31;

// Text longer than the buffer is cut off by snprintf rather than overrunning it. Callers return
// their own error code afterwards, since nothing is returned here.
template <typename... Args>
void put_error(LetterStream& out, const char* format, Args... args) {
  char text[1024];
  std::snprintf(text, sizeof text, format, args...);
  out.put_text(LetterStream::Kind::error, text);
}

// ---- plain ID lists ---------------------------------------------------------------

int make_plain_records(const ModeContext& m, CellReader& cells, uint32_t begin, uint32_t end, LetterStream& out) {
  const bool ranked_loss = m.mode == kIndexRankedLoss;
  const int values = ranked_loss ? kPrecursorValues : kPlainMzValues;
  const int classes = ranked_loss ? 16 : kPlainClasses;
  const bool big_endian_mz = m.mode == kIndexRankMsmsV1;
  const bool word_fields = m.mode == kIndexRankMsms || m.mode == kIndexRankMsmsV1;
  const int key_length = peak_index_key_length(m.mode, m.four_byte_ids);
  std::vector<uint16_t> ids;
  std::vector<uint8_t> bytes;
  int pending_segment = -1;
  int segment_total = 0;
  // A piece may begin or end inside the classes of one m/z; the piece that
  // ends an m/z reports it done.
  for (uint32_t cell = begin; cell < end; ++cell) {
    // The class is the fast-moving part. In ranked loss mode, with 16 classes, cell 8003 splits
    // into value 500 and class 3.
    const int v = static_cast<int>(cell) / classes, cls = static_cast<int>(cell) % classes;
    bool stopped = false;
    // Turns the collected IDs into one record and empties the list; with nothing collected it does
    // nothing. The key takes its segment from pending_segment, so this has to run before that
    // variable moves on to the next segment.
    auto write_pending = [&]() {
      if (ids.empty()) return;
      uint8_t key[32] = {};
      int k = 0;
      // Byte order depends on the mode: 500 is stored as 01 F4 in the big-endian mode and as F4 01
      // in the others.
      if (big_endian_mz)
        put_be16(key, static_cast<uint32_t>(v));
      else
        put_le16(key, static_cast<uint32_t>(v));
      k = 2;
      key[k++] = static_cast<uint8_t>(ranked_loss ? cls + 1 : cls);
      // The segment byte exists only with four-byte IDs and moves the later fields up by one,
      // which is why they are placed through k and not at fixed offsets.
      if (m.four_byte_ids) key[k++] = static_cast<uint8_t>(pending_segment);
      put_le16(key + k, static_cast<uint32_t>(ids.size()));
      k += 2;
      if (word_fields) {
        put_le16(key + k, 0xFFFF);
        put_le16(key + k + 2, 0);
      }
      bytes.resize(ids.size() * 2);
      for (size_t i = 0; i < ids.size(); ++i) put_le16(bytes.data() + 2 * i, ids[i]);
      RecordNote note;
      note.kind = RecordNote::plain;
      note.value = v;
      note.cls = cls;
      note.count = static_cast<int>(ids.size());
      note.max_rec = static_cast<uint32_t>(ids.size());
      // A refusal can only be noted here, because the reader's callback has no return value to end
      // the walk with. The callback then ignores the remaining entries and the cell loop returns.
      if (!out.put_record(bytes.data(), static_cast<int>(bytes.size()), key, key_length, note)) stopped = true;
      ids.clear();
    };
    // Compares a finished segment's list with the count of pass 1.
    auto check_count = [&](int where) {
      if (pending_segment < 0 || m.info->layout != CellLayout::a) return;
      const uint16_t counted = cells.filed_count(pending_segment, cell);
      // The total is cut to 16 bits to match the width of the filed count, so 65540 entries
      // compare equal to a count of 4. A mismatch is only logged and the build goes on.
      if (counted != static_cast<uint16_t>(segment_total)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Internal error-%d: mode=%d nseg=%d id_seg=%d mz=%d ab=%d count=%d cell_count=%d\n", where,
                      m.mode, m.segment_count, pending_segment, v, cls, segment_total, counted);
        if (!out.put_text(LetterStream::Kind::log, text)) stopped = true;
      }
    };
    pending_segment = -1;
    segment_total = 0;
    const int rc = cells.for_each(cell, [&](const uint8_t* s, bool from_file) {
      if (stopped) return;
      const IndexEntry e = unpack_index_entry(m.info->layout, s);
      // Only the low part of an ID is stored, so a list must never mix segments. The old segment
      // is written and checked before its total is reset and the new segment takes over.
      if (pending_segment >= 0 && e.segment != pending_segment) {
        write_pending();
        check_count(from_file ? 2 : 1);
        segment_total = 0;
      }
      pending_segment = e.segment;
      ids.push_back(e.id_low);
      ++segment_total;
      // A long segment is split over several records. segment_total keeps counting across the
      // splits, so the check still sees the whole segment.
      if (ids.size() == kPlainRecordMaxIds) write_pending();
    });
    if (rc != 0) {
      out.put_text(LetterStream::Kind::error, cells.error_text().c_str());
      return rc;
    }
    // No segment change follows the last entries of a cell, so they are flushed here. The check
    // comes after, and is skipped if that flush was refused.
    if (!stopped) write_pending();
    if (!stopped) check_count(3);
    if (stopped) return kIndexCancelled;
    ids.clear();
    if (cls == classes - 1 && !out.put_progress(v + 1, values)) return kIndexCancelled;
  }
  return 0;
}

// ---- merged precursor records ----------------------------------------------------------

int make_merged_records(const ModeContext& m, CellReader& cells, const std::vector<int32_t>& precursor_counts,
                        uint32_t begin, uint32_t end, LetterStream& out) {
  const int key_length = peak_index_key_length(m.mode, m.four_byte_ids);
  // Only the piece that starts at cell 0 hands out the type key, so it appears once per letter and
  // ahead of that piece's records.
  if (begin == 0) {
    uint8_t type_key[16] = {};
    type_key[2] = static_cast<uint8_t>(m.mode == kIndexRankMsmsV2 ? 2 : 3);
    if (!out.put_type_key(type_key, key_length)) return kIndexCancelled;
  }
  // The bytes are laid out exactly as stored in the record: ID, two defects, word, segment and
  // tag.
  struct Item {
    uint8_t b[8];
    // Orders by word first and peak defect second. Word 500 with defect -3, stored as 125, gives
    // 500 * 256 + 125 = 128125.
    uint32_t merge() const { return static_cast<uint32_t>(b[4] | b[5] << 8) * 256 + b[3]; }
  };
  std::vector<Item> lists[16];
  std::vector<std::vector<uint32_t>> merge_values(16);
  std::vector<uint8_t> bytes;
  // The divisions drop any remainder, so begin and end must be multiples of 16. An end of 40 would
  // leave cells 32 to 39 unread.
  for (int p = static_cast<int>(begin / 16); p < static_cast<int>(end / 16); ++p) {
    if (precursor_counts[static_cast<size_t>(p)] == 0) continue;
    for (int cls = 0; cls < 16; ++cls) {
      std::vector<Item>& items = lists[cls];
      items.clear();
      const int rc = cells.for_each(static_cast<uint32_t>(p * 16 + cls), [&](const uint8_t* s, bool) {
        const IndexEntry e = unpack_index_entry(CellLayout::b, s);
        Item it;
        put_le16(it.b, e.id_low);
        // Adding 128 makes the signed defect an unsigned byte that keeps its order: -5 becomes 123
        // and 5 becomes 133. The sort and the hi and lo limits rely on this.
        it.b[2] = static_cast<uint8_t>(e.precursor_defect + 128);
        it.b[3] = static_cast<uint8_t>(e.peak_defect + 128);
        put_le16(it.b + 4, e.word);
        it.b[6] = e.segment;
        it.b[7] = e.tag;
        items.push_back(it);
      });
      if (rc != 0) {
        out.put_text(LetterStream::Kind::error, cells.error_text().c_str());
        return rc;
      }
      std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
        if (x.merge() != y.merge()) return x.merge() < y.merge();
        return x.b[2] < y.b[2];
      });
      // Filled after the sort so that position i here is item i of lists[cls]. The list and index
      // pairs that come back from the cutting are looked up in lists on that basis.
      merge_values[static_cast<size_t>(cls)].clear();
      for (const Item& it : items) merge_values[static_cast<size_t>(cls)].push_back(it.merge());
    }
    for (const std::vector<MergedItemRef>& record : cut_merged_records(merge_values)) {
      const size_t n = record.size();
      bytes.assign(2 + 8 * n, 0);
      put_be16(bytes.data(), static_cast<uint32_t>(p));
      uint8_t hi = 0, lo = 255;
      for (size_t i = 0; i < n; ++i) {
        const Item& it = lists[record[i].list][static_cast<size_t>(record[i].index)];
        std::memcpy(bytes.data() + 2 + 8 * i, it.b, 8);
        hi = std::max(hi, it.b[2]);
        lo = std::min(lo, it.b[2]);
      }
      // The first and last items supply the word limits in the key, so a record must hold at least
      // one item.
      const Item& first = lists[record.front().list][static_cast<size_t>(record.front().index)];
      const Item& last = lists[record.back().list][static_cast<size_t>(record.back().index)];
      uint8_t key[16] = {};
      put_be16(key, static_cast<uint32_t>(p));
      key[2] = hi;
      key[3] = lo;
      // This equals the record length in 16-bit units: three items take 2 + 24 = 26 bytes, and 4 *
      // 3 + 1 = 13.
      put_le16(key + 4, static_cast<uint32_t>(4 * n + 1));
      // Dividing by 256 drops the defect byte and recovers the word, so 128125 gives 500 again.
      put_le16(key + 6, first.merge() / 256);
      put_le16(key + 8, last.merge() / 256);
      RecordNote note;
      note.kind = RecordNote::merged;
      note.value = p;
      note.count = static_cast<int>(n);
      note.max_rec = static_cast<uint32_t>(precursor_counts[static_cast<size_t>(p)]);
      if (!out.put_record(bytes.data(), static_cast<int>(bytes.size()), key, key_length, note))
        return kIndexCancelled;
    }
    if (!out.put_progress(p + 1, kPrecursorValues)) return kIndexCancelled;
  }
  return 0;
}

// ---- exact-mass records -------------------------------------------------------------------

int make_exact_records(const ModeContext& m, CellReader& cells, uint32_t begin, uint32_t end, LetterStream& out) {
  const bool signed_lists = m.mode != kIndexRankAccuMz;
  const bool losses = m.mode == kIndexAccurateLoss || m.mode == kIndexRankAccuLoss;
  const int segments = std::max(1, m.segment_count);
  const uint32_t first = static_cast<uint32_t>(exact_first_cell(m.mode));
  if (segments > kMaxExactSegments) {
    if (begin != first) return 8;  // reported by the letter's first piece
    put_error(out, "%s: Number of ID segments = %d exceeded max = %d", m.info->name, segments, kMaxExactSegments);
    return 8;
  }
  const int key_length = peak_index_key_length(m.mode, m.four_byte_ids);
  // The largest an item can get: ID 2, value 1 and low mass word 2 bytes, plus 2 for the extra
  // word in the loss modes.
  const int max_item = losses ? 7 : 5;
  // The items of a list, each as its order (mass key, the extra word as the
  // mode orders it, in-segment ID; one number, distinct within a list) and
  // its value byte.
  struct Item {
    uint64_t order;
    uint8_t value;
    MassKey key() const { return static_cast<MassKey>(order >> 32); }
    uint16_t id_low() const { return static_cast<uint16_t>(order); }
  };
  // The ranked loss mode swaps the bytes of the extra word so that its low byte sorts first:
  // 0x1234 is ordered as 0x3412. extra_of swaps it back, and the two must change together.
  const auto order_of = [&](const IndexEntry& e) {
    uint64_t extra = 0;
    if (m.mode == kIndexAccurateLoss) extra = e.extra;
    if (m.mode == kIndexRankAccuLoss) extra = static_cast<uint64_t>(e.extra & 0xFF) << 8 | e.extra >> 8;
    return static_cast<uint64_t>(e.key) << 32 | extra << 16 | e.id_low;
  };
  const auto extra_of = [&](const Item& it) -> uint16_t {
    const uint32_t x = static_cast<uint32_t>(it.order >> 16) & 0xFFFF;
    if (m.mode == kIndexRankAccuLoss) return static_cast<uint16_t>((x & 0xFF) << 8 | x >> 8);
    return static_cast<uint16_t>(x);
  };
  std::vector<std::vector<Item>> lists(static_cast<size_t>(segments * 2));
  std::vector<uint8_t> rec;
  for (uint32_t cell = begin; cell < end; ++cell) {
    for (auto& l : lists) l.clear();
    bool any = false;
    int rc = cells.for_each(cell, [&](const uint8_t* s, bool) {
      IndexEntry e = unpack_index_entry(m.info->layout, s);
      const int sign = signed_lists && (e.value & 0x80) ? 1 : 0;
      // The sign now lives in the list number, such as list 7 for segment 3 negative. Clearing the
      // bit frees it for the same-mass flag set in the record.
      if (signed_lists) e.value &= 0x7F;
      const size_t list = static_cast<size_t>(signed_lists ? 2 * e.segment + sign : e.segment);
      if (list < lists.size()) lists[list].push_back({order_of(e), e.value});
      any = true;
    });
    if (rc != 0) {
      out.put_text(LetterStream::Kind::error, cells.error_text().c_str());
      return rc;
    }
    if (any) {
      for (size_t li = 0; li < lists.size(); ++li) {
        std::vector<Item>& list = lists[li];
        if (list.empty()) continue;
        std::sort(list.begin(), list.end(), [](const Item& x, const Item& y) { return x.order < y.order; });
        const int segment = static_cast<int>(signed_lists ? li / 2 : li);
        const bool negative = signed_lists && (li & 1);
        size_t at = 0;
        while (at < list.size()) {
          rec.assign(3, 0);
          put_le16(rec.data(), cell);
          rec[2] = static_cast<uint8_t>(segment);
          uint8_t vmax = 0, vmin = 255;
          int xmax_low = 0, xmin_low = 31;
          uint16_t xmax = 0;
          int count = 0;
          int repeat_at = -1;  // the repeat byte of the run of equal extra words
          // Hides the function's begin inside this loop. It keeps the index of the record's first
          // item, which the key and the note need after at has moved on.
          const size_t begin = at;
          // Room is tested for the largest item before the actual size is known, so a record never
          // passes the limit but may close a few bytes early.
          while (at < list.size() && static_cast<int>(rec.size()) + max_item <= kExactRecordMaxBytes) {
            const Item& e = list[at];
            const uint16_t extra = extra_of(e);
            // The count test makes the first item of each record write its mass word in full, so a
            // record can be read without the previous one. Later items with an equal low word set
            // 0x80 and omit it.
            const bool same_low = count > 0 && (list[at - 1].key() & 0xFFFF) == (e.key() & 0xFFFF);
            uint8_t b[2];
            put_le16(b, e.id_low());
            rec.insert(rec.end(), b, b + 2);
            rec.push_back(static_cast<uint8_t>(e.value | (same_low ? 0x80 : 0)));
            if (!same_low) {
              put_le16(b, e.key() & 0xFFFF);
              rec.insert(rec.end(), b, b + 2);
            }
            if (losses) {
              if (count > 0 && extra_of(list[at - 1]) == extra) {
                // The low three bits count further repeats. For ten equal extra words the first is
                // written out, the second adds 0xF8, the third to ninth raise it to 0xFF, and the
                // tenth starts a new 0xF8.
                if (repeat_at >= 0 && (rec[static_cast<size_t>(repeat_at)] & 7) < 7) {
                  ++rec[static_cast<size_t>(repeat_at)];
                } else {
                  repeat_at = static_cast<int>(rec.size());
                  rec.push_back(0xF8);
                }
              } else {
                // In both loss modes the bytes come out in the order used for sorting: 0x1234 is
                // written 12 34 here and 34 12 in the ranked mode.
                if (m.mode == kIndexAccurateLoss)
                  put_be16(b, extra);
                else
                  put_le16(b, extra);
                rec.insert(rec.end(), b, b + 2);
                repeat_at = -1;
              }
              xmax = std::max(xmax, extra);
              xmax_low = std::max(xmax_low, extra & 0xFF);
              xmin_low = std::min(xmin_low, extra & 0xFF);
            }
            vmax = std::max(vmax, e.value);
            vmin = std::min(vmin, e.value);
            ++count;
            ++at;
          }
          uint8_t key[24] = {};
          // The list ascends by mass key, so the last item taken has the record's highest key and
          // the item at begin its lowest.
          put_be32(key, list[at - 1].key());
          key[4] = vmax;
          put_le16(key + 5, list[begin].key() & 0xFFFF);
          key[7] = vmin;
          key[8] = static_cast<uint8_t>(segment);
          // The top bit marks a negative list, so twelve items are stored as 0x800C. This leaves
          // fifteen bits for the count.
          put_le16(key + 9, static_cast<uint32_t>(count) + (negative ? 0x8000u : 0u));
          if (m.mode == kIndexAccurateLoss) put_le16(key + 11, xmax);
          if (m.mode == kIndexRankAccuLoss) {
            key[11] = static_cast<uint8_t>(xmax_low);
            key[12] = static_cast<uint8_t>(xmin_low);
          }
          RecordNote note;
          note.kind = RecordNote::exact;
          note.value = static_cast<int>(cell);
          note.cls = segment;
          note.first_id = list[begin].id_low();
          note.mass = key_to_mass(list[begin].key());
          if (!out.put_record(rec.data(), static_cast<int>(rec.size()), key, key_length, note))
            return kIndexCancelled;
        }
      }
    }
    // Reported for empty cells too, and counted from the mode's first cell rather than from the
    // start of this piece.
    if (!out.put_progress(cell - first + 1, kExactLastCell - first + 1)) return kIndexCancelled;
  }
  return 0;
}

}  // namespace

// Gives the first cell, the cell past the last, and 16 for merged records because their writer
// needs a precursor's sixteen cells together. The exact modes add 1 because kExactLastCell is
// itself a valid cell.
IndexCellRange index_cell_range(const ModeContext& m) {
  switch (m.info->write_kind) {
    case IndexWriteKind::plain:
      return m.mode == kIndexRankedLoss ? IndexCellRange{0, kPrecursorValues * 16, 1}
                                        : IndexCellRange{0, kPlainMzValues * kPlainClasses, 1};
    case IndexWriteKind::merged: return IndexCellRange{0, kPrecursorValues * 16, 16};
    case IndexWriteKind::exact: break;
  }
  return IndexCellRange{static_cast<uint32_t>(exact_first_cell(m.mode)), kExactLastCell + 1, 1};
}

// Runs the writer that fits the mode on one piece of the cell range. precursor_counts is read only
// for merged records and is indexed by precursor there.
void make_index_records(const ModeContext& m, CellReader& cells, const std::vector<int32_t>& precursor_counts,
                        uint32_t begin, uint32_t end, LetterStream& out) {
  int rc = 0;
  switch (m.info->write_kind) {
    case IndexWriteKind::plain: rc = make_plain_records(m, cells, begin, end, out); break;
    case IndexWriteKind::merged: rc = make_merged_records(m, cells, precursor_counts, begin, end, out); break;
    case IndexWriteKind::exact: rc = make_exact_records(m, cells, begin, end, out); break;
  }
  // Reached after success, error and cancellation alike, so the stream gets its closing code once,
  // after everything else the piece has put into it.
  out.finish(rc);
}

}  // namespace userlib
