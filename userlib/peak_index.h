// Peak and loss search indexes of a user library, rebuilt from the records
// after the last source of a run: one index mode per letter (N M L R 2 V, the
// exact-m/z letters H A D J W, one precursor letter 4 U Q or P). Each mode
// picks index peaks from every record (the selection below, shared with the
// library checker) and files one small entry per peak into its cells, which
// go to a temporary file in large pieces (pass 1), then reads the cells back
// in key order and writes the index records and keys (pass 2). File layouts:
// docs/library-format.md ("Peak and loss indexes").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/mass_keys.h"
#include "core/option_words.h"
#include "userlib/byte_order.h"

namespace platform {
class FolderSyncAhead;
}

namespace userlib {

// ---- modes ---------------------------------------------------------------------
enum PeakIndexMode : int {
  kIndexPeak = 1,             // N
  kIndexMaxMass = 2,          // M
  kIndexLoss = 3,             // L
  kIndexRank = 4,             // R
  kIndexScaledRank = 5,       // 2
  kIndexRankMsms = 6,         // P
  kIndexRankMsmsV1 = 7,       // Q
  kIndexRankMsmsV2 = 8,       // U
  kIndexRankMsmsV3 = 9,       // 4
  kIndexRankAccuMz = 10,      // H
  kIndexAccurateMz = 11,      // A
  kIndexAccurateLoss = 12,    // D
  kIndexRankAccuLoss = 13,    // J
  kIndexScaledRankAccuMz = 14,  // W
  kIndexRankedLoss = 15,      // V
};
inline constexpr int kIndexModeCount = 15;

// Cell layouts of pass 1: A (m/z x 100 + class), B (value x 16 + class),
// C (mass key >> 16, 8-byte entries), D (mass key >> 16, 10-byte entries).
enum class CellLayout { a, b, c, d };
// Pass 2 kinds: plain ID lists, merged precursor records, exact-mass records.
enum class IndexWriteKind { plain, merged, exact };

struct PeakIndexModeInfo {
  int mode;
  char letter;
  const char* name;        // used in messages
  const char* index_name;  // .INU
  const char* data_name;   // .DBU
  int mz_limit;            // exclusive
  CellLayout layout;
  IndexWriteKind write_kind;
};

// The mode of a letter (upper-cased first), 0 for any other letter.
int index_kind_of_letter(char letter);
// The table row of a mode 1-15, null otherwise.
const PeakIndexModeInfo* peak_index_mode(int mode);
// Key length of the mode's index, the 4-byte record position included.
int peak_index_key_length(int mode, bool four_byte_ids);
// True for the modes that read the accurate peaks of the m/z text records.
inline bool index_mode_reads_mz_text(int mode) { return mode >= kIndexRankMsmsV1 && mode <= kIndexScaledRankAccuMz; }

// The letters the final indexing builds for these option words, in order.
std::string final_index_letters(const JobOptionWords& words);
// True when one of those letters reads the m/z text pair.
bool final_indexing_reads_mz_text(const JobOptionWords& words);
// The index files of letters, named by their stems ("PEAK_AM2, LOSS_AM0").
std::string index_stems(const std::string& letters);
// The letters that the last build_final_indexes did not build (a failure or
// a cancel stopped it), in order; empty when it built them all.
const std::string& letters_not_built();

// ---- selection -------------------------------------------------------------------
// One accurate peak line of a record's m/z text.
struct AccuratePeak {
  double mz;
  double abundance;
  std::string_view annotation;
};

// What one library record gives the selection.
struct IndexRecordSource {
  uint32_t id = 0;
  int mw = 0;                       // nominal MW of the record header
  int peak_count = 0;
  const uint32_t* mz = nullptr;     // integer peaks, m/z ascending
  const uint32_t* abund = nullptr;  // 0-999 (larger values are taken as 999)
  int32_t precursor_code = 0;       // 100 x precursor m/z, 0 none
  MassKey exact_precursor_key = 0;  // 0 none
  bool has_charge = false;
  int charge = 0;                   // signed charge byte
  const char* mz_text = nullptr;    // accurate peak lines, NUL-separated; null none
  int mz_text_length = 0;
  // The accurate peaks parsed from mz_text beforehand (accurate_count of
  // them) when accurate_parsed; otherwise the selection parses mz_text.
  const AccuratePeak* accurate = nullptr;
  int accurate_count = 0;
  bool accurate_parsed = false;
};

// One index entry: the cell it is filed into and its fields. Plain entries
// (layouts A and B) use word..peak_defect; exact entries (C and D) key, value
// and (D) extra.
struct IndexEntry {
  uint32_t cell = 0;
  uint16_t word = 0xFFFF;
  uint16_t id_low = 0;
  uint8_t segment = 0;
  uint8_t tag = 0xFF;
  uint8_t precursor_defect = 0;
  uint8_t peak_defect = 0;
  MassKey key = 0;
  uint8_t value = 0;
  uint16_t extra = 0;
};

// Outcome of the selection for one record (besides the entries).
enum IndexSelectNote : int {
  kSelectFiled = 0,
  kSelectNoPeaks = 1,  // the record has no peaks ("numpeaks=0")
  kSelectSkipped = 2,  // the mode does not take this record (no precursor, charge...)
};

// Appends the index entries of one record for `mode` to `out` (the entries
// carry the ID's low half and the segment, its high half).
int select_index_entries(int mode, const IndexRecordSource& record, std::vector<IndexEntry>* out);

// Packs an entry into its stored form (8 bytes; 10 for layout D); returns the size.
inline int pack_index_entry(CellLayout layout, const IndexEntry& e, uint8_t* out) {
  switch (layout) {
    case CellLayout::a:
    case CellLayout::b:
      put_le16(out, e.word);
      put_le16(out + 2, e.id_low);
      out[4] = e.segment;
      out[5] = e.tag;
      out[6] = e.precursor_defect;
      out[7] = e.peak_defect;
      return 8;
    case CellLayout::c:
      put_le32(out, e.key);
      put_le16(out + 4, e.id_low);
      out[6] = e.segment;
      out[7] = e.value;
      return 8;
    case CellLayout::d:
      put_le32(out, e.key);
      put_le16(out + 4, e.id_low);
      out[6] = e.segment;
      out[7] = e.value;
      put_le16(out + 8, e.extra);
      return 10;
  }
  return 0;
}
inline IndexEntry unpack_index_entry(CellLayout layout, const uint8_t* in) {
  IndexEntry e;
  if (layout == CellLayout::a || layout == CellLayout::b) {
    e.word = get_le16(in);
    e.id_low = get_le16(in + 2);
    e.segment = in[4];
    e.tag = in[5];
    e.precursor_defect = in[6];
    e.peak_defect = in[7];
  } else {
    e.key = get_le32(in);
    e.cell = e.key >> 16;
    e.id_low = get_le16(in + 4);
    e.segment = in[6];
    e.value = in[7];
    if (layout == CellLayout::d) e.extra = get_le16(in + 8);
  }
  return e;
}
// The bytes [*first, *end) of a packed entry that the selection of `mode`
// sets; the others always hold what a default IndexEntry packs to.
void varying_entry_bytes(int mode, int* first, int* end);

// Parses accurate peak lines ("m/z abundance", optionally TAB annotation),
// NUL-separated, up to the first empty line. The annotations point into the
// text.
std::vector<AccuratePeak> parse_accurate_peaks(const char* text, int length);
// The same, appended to `out`.
void parse_accurate_peaks(const char* text, int length, std::vector<AccuratePeak>* out);
// The lines of a stored m/z text record (plain, or compressed: byte 2 and the
// size in the next 3 bytes, then zlib data). False when it does not unpack.
bool unpack_mz_text_record(const uint8_t* record, int length, std::string* text);

// ---- pass 2 record layouts (shared with the checker) ------------------------------
inline constexpr int kPlainRecordMaxIds = 1000;
inline constexpr int kMergedRecordMaxItems = 249;
inline constexpr int kExactRecordMaxBytes = 2000;

// One item of a merged precursor record: its class list and its place there.
struct MergedItemRef {
  int list;
  int index;
};
// Cuts the items of one nominal precursor into records. `lists` holds the
// merge values of the 16 precursor-defect class lists, each ascending. The
// merge takes the smallest head value (the lower class on ties); a record
// holds up to 249 items and ends early past 0x4000 above its first value.
// A full record spanning at most 256 is widened (each list while under 1,985
// bytes and within 511 of the first value); when that gathers more than 447
// items they are shared out into records of whole class lists of near-equal
// size. Each record's items come in merge order.
std::vector<std::vector<MergedItemRef>> cut_merged_records(const std::vector<std::vector<uint32_t>>& lists);
// First cell and the cell limit of the exact modes.
int exact_first_cell(int mode);
inline constexpr uint32_t kExactLastCell = 40864;

// ---- building ----------------------------------------------------------------------
// Results of build_index_by_letter.
enum IndexBuildResult : int { kIndexBuilt = 0, kIndexPass1Failed = 1, kIndexPass2Failed = 2 };
inline constexpr int kIndexCancelled = -88;

// Builds the index of one letter from the library open for indexing (USER.DBU,
// USER.INU and, for the accurate modes, the m/z text pair). `folder` ends with
// "/". Peak_Tmp.idx is removed on every path.
int build_index_by_letter(char letter, const char* folder, int segment_count);

// The whole final indexing of a closed library: reopens it, builds every
// letter of the words, closes it. Returns 0, -88 cancelled, or a positive
// code after the failure was reported. With `sync_ahead`, each letter's index
// files are handed to it once written, so that they go to the disk while the
// next letter is written.
int build_final_indexes(const char* folder, const JobOptionWords& words,
                        platform::FolderSyncAhead* sync_ahead = nullptr);

// ---- pass 1 of the first letters while the spectra are stored ---------------------------
// A new library opened for writing in `folder` with these words starts
// filing the first letter group of its final indexing (not when the words
// build no peak index, or when those letters read the accurate peaks). The
// library writer and the journal tell it each record: written whole under
// its ID key (pending), its spectrum done (the record stays) or taken back.
// A library closed to be indexed keeps it for build_final_indexes, which
// uses it only when it saw exactly the records that pass 1 would read; any
// other close, a reopened library or a record out of key order drops it.
void start_early_index_filing(const char* folder, int four_byte_ids, const JobOptionWords& words);
void early_filing_record_stored(const uint8_t* key, int key_length, const uint8_t* record, int length);
void early_filing_spectrum_done();
void early_filing_spectrum_taken_back();
void early_filing_records_done();
void early_filing_library_closed(bool to_be_indexed);
void drop_early_index_filing();

}  // namespace userlib
