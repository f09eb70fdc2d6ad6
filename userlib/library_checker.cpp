// The library checker: the store's checks of every file, the records and
// their keys, and every peak and loss index rebuilt the plain way (a std::map
// of cells) and compared with what the index files hold.
#include "userlib/library_checker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "chem/ct_record.h"
#include "core/line_source.h"
#include "core/text_file.h"
#include "formats/hooks.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/byte_order.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/name_keys.h"
#include "userlib/peak_index.h"

namespace userlib {

namespace {

// One pair of store numbers serves the peak and loss indexes in turn, so check_peak_indexes must
// close both before it opens the next pair. compare_index and walk_index read whatever is open
// under them.
constexpr int kPeakIndexFile = 2;
constexpr int kPeakDataFile = 3;

// The name is used to find the file and is also its key in c_.entries, so it must match the
// spelling that check_name_sort looks up, such as "ALNUMNAM.INU".
struct FileRow {
  int number;
  const char* name;
  int target;     // data file the keys point into; -1 none (data files, USRSTCRC.INU)
  bool id_keyed;  // the key begins with the output ID (big-endian)
};

// Drives both open_files and check_key_targets. The peak and loss indexes are left out because
// check_peak_indexes opens them pair by pair.
const std::vector<FileRow>& rows() {
  static const std::vector<FileRow> r = {
      {kFileUserDbu, "USER.DBU", -1, false},          {kFileUserInu, "USER.INU", kFileUserDbu, false},
      {kFileFormInu, "FORM.INU", kFileUserDbu, false}, {kFileNameInu, "NAME.INU", kFileUserDbu, false},
      {kFileMwInu, "MW.INU", kFileUserDbu, false},     {kFileRegistryInu, "REGISTRY.INU", kFileUserDbu, false},
      {kFileExactmwInu, "exactmw.inu", kFileUserDbu, false},
      {kFileNamesortDbu, "NAMESORT.DBU", -1, false},   {kFileAlphanamInu, "ALPHANAM.INU", kFileNamesortDbu, false},
      {kFileAlnumnamInu, "ALNUMNAM.INU", kFileNamesortDbu, false},
      {kFileUsrstcrcInu, "USRSTCRC.INU", -1, false},  {kFileMztxtDbu, "mztxt.dbu", -1, false},
      {kFileMztxtInu, "mztxt.inu", kFileMztxtDbu, true}, {kFileMzbinDbu, "mzbin.dbu", -1, false},
      {kFileMzbinInu, "mzbin.inu", kFileMzbinDbu, true}, {kFileInchikeyInu, "inchikey.inu", kFileUserDbu, false},
      {kFileRidataDbu, "ridata.dbu", -1, false},       {kFileRidataInu, "ridata.inu", kFileRidataDbu, true},
      {kFileEvalinfoDbu, "evalinfo.dbu", -1, false},   {kFileEvalinfoInu, "evalinfo.inu", kFileEvalinfoDbu, true},
      {kFileCpdidInu, "cpdid.inu", kFileUserDbu, false}, {kFileCpdhashInu, "cpdhash.inu", kFileUserDbu, false},
      {kFileSpecnoInu, "specno.inu", kFileUserDbu, false}, {kFilePrecmzInu, "precmz.inu", kFileUserDbu, false},
      {kFilePrecmzbInu, "precmzb.inu", kFileMzbinDbu, false},
      {kFileMzbinprInu, "mzbinpr.inu", kFileMzbinDbu, false},
  };
  return r;
}

// The key lengths an index of the set must have (empty for a data file):
// the lengths of the file set's table and USER.INU in either of its two forms.
std::vector<int> expected_key_lengths(int number) {
  // Answered before the table is consulted, since an entry there carries one length and USER.INU
  // may have either.
  if (number == kFileUserInu) return {2, 4};
  static const std::vector<LibraryFileSpec> set = [] {
    const JobOptionWords all{{0, kW1CompoundHash}};
    return library_file_set(1, &all);
  }();
  for (const LibraryFileSpec& f : set)
    if (f.number == number && f.kind == LibraryFileKind::index) return {f.length};
  // open_files takes an empty list to mean a data file, so an index added to rows() but absent
  // from the library_file_set table would be checked as data.
  return {};
}

// Keys and records mix byte orders, so the order is spelled out at each use: bytes 34 12 read as
// 0x1234 here and as 0x3412 through be16.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit a signed int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
// The length is passed explicitly so that zero bytes inside a key or record stay part of the
// compared text.
std::string bytes_text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Appends only the low 16 bits: 0x12345 gives the bytes 45 23. Callers with a wider value must
// append its upper half themselves.
void add_le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Two calls, upper half first, make a 32-bit big-endian key, as check_side_keys does for the
// precursor code.
void add_be16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// One record of the library as the index build reads it.
struct RecordView {
  // Taken from the USER.INU key, not from the record, so that check_records can compare the two.
  uint32_t id = 0;
  // Position of the record in USER.DBU as the index gives it; check_side_keys pairs it with each
  // key text.
  int32_t position = 0;
  std::vector<uint8_t> bytes;
  DecodedLibraryRecord decoded{};
  // Holds kRecordTooShort also when the record could not be read at all; the callback's second
  // argument tells the two cases apart.
  int decode_result = 0;
  // Sized once per walk to kRecordMaxPeaks and not cleared between records, so only the first
  // decoded.peak_count values belong to the current spectrum.
  std::vector<uint32_t> mz, ab;
  // Empty when the spectrum has no m/z text record, which is an ordinary case and not reported.
  std::string mz_text;
};

// Checks one library folder and collects the findings as text lines in a LibraryCheck. open_files
// opens the set and fixes the ID length; check_records must come next, because it fills key_ids_
// and the names that later checks compare against. Most checks walk USER.INU again through
// for_each_record, keeping only what they compare, and the peak index check recomputes its entries
// from those same records. An object serves a single run, since run moves the result out.
class Checker {
 public:
  explicit Checker(const std::string& folder) : folder_(folder) {}
  LibraryCheck run();

 private:
  void problem(const std::string& what) { c_.problems.push_back(what); }
  bool is_open(int n) const { return std::find(opened_.begin(), opened_.end(), n) != opened_.end(); }
  void open_files();
  void check_records();
  void check_structures();
  void check_key_targets();
  void check_side_keys();
  void check_name_sort();
  void check_file_set();
  void check_peak_indexes();
  template <typename F>
  void for_each_record(F&& f);
  // The result points into the peak arrays and text of `r`, so it must be used before the walk
  // moves on to the next record.
  IndexRecordSource source_of(RecordView& r) const;
  // The index recomputed for `mode` against the open pair; returns its problems.
  std::vector<std::string> compare_index(int mode);
  std::vector<std::string> compare_plain(int mode, const std::vector<std::pair<uint32_t, IndexEntry>>& entries);
  std::vector<std::string> compare_merged(int mode, const std::vector<std::pair<uint32_t, IndexEntry>>& entries);
  std::vector<std::string> compare_exact(int mode, const std::vector<std::pair<uint32_t, IndexEntry>>& entries);

  // Problems of one kind beyond the first few are counted, not listed, so a
  // library damaged throughout still gives a short report.
  void problem_of_kind(const std::string& kind, const std::string& what);
  void flush_problem_counts();
  // Whether the file of that name is in the folder (any letter case).
  bool present(const std::string& name) const { return platform::find_name_nocase(folder_, name).has_value(); }

  std::string folder_;
  LibraryCheck c_;
  // Files that opened and passed the kind check. The checks test it through is_open before they
  // touch a side file, and run closes what it lists.
  std::vector<int> opened_;
  // 2 or 4 once USER.DBU and USER.INU are both open, otherwise 0. It decides how IDs are read from
  // keys and which peak index key layout is expected.
  int id_length_ = 0;
  bool reduced_ = false;
  int32_t keys_walked_ = 0;   // USER.INU keys the last record walk met
  // Filled by check_records alone; before that check has run, each ID-keyed side key would look
  // like an orphan.
  std::set<uint32_t> key_ids_;  // the IDs of USER.INU's keys, records readable or not
  int walk_error_ = 0;        // store error that ended that walk early, 0 when none
  // Counts since the last flush. Each check that reports by kind flushes at its end, so the
  // listing limit starts afresh for the next one.
  std::map<std::string, int> kind_counts_;
};

constexpr int kListedPerKind = 10;

// Counts first, then lists: the tenth problem of a kind is still written out, the eleventh only
// raises the count.
void Checker::problem_of_kind(const std::string& kind, const std::string& what) {
  if (++kind_counts_[kind] <= kListedPerKind) problem(what);
}

// Turns the excess into one line per kind. With 25 problems of a kind, 10 have been listed and the
// line says "15 more like the above".
void Checker::flush_problem_counts() {
  for (const auto& [kind, n] : kind_counts_)
    if (n > kListedPerKind) problem(kind + ": " + std::to_string(n - kListedPerKind) + " more like the above");
  kind_counts_.clear();
}

// A file that is absent is passed over here; whether that matters is decided below for the two
// USER files and in check_file_set for the others. A file that fails to open or is of the wrong
// kind is reported and left out of opened_, so later checks treat it as not there.
void Checker::open_files() {
  for (const FileRow& row : rows()) {
    const std::optional<std::string> path = platform::find_name_nocase(folder_, row.name);
    if (!path) continue;
    const int rc = ctree_open_file(row.number, path->c_str(), kCtreeModeReadOnly);
    if (rc != kCtreeOk) {
      problem(std::string(row.name) + " cannot be opened: " +
              open_failure_reason(folder_, rc, ctree_last_system_error()));
      continue;
    }
    // A file under the name that is not the set's file is not read: its
    // keys would not fit the buffers of the checks.
    const std::vector<int> lengths = expected_key_lengths(row.number);
    if (const std::string wrong = store_file_problem(row.number, !lengths.empty(), lengths); !wrong.empty()) {
      problem(std::string(row.name) + " " + wrong + "; it is not read");
      ctree_close_file(row.number, 0);
      continue;
    }
    // Recorded before the content check, so a file with damaged pages is reported and still walked
    // by the later checks.
    opened_.push_back(row.number);
    c_.entries[row.name] = ctree_count_entries(row.number);
    char why[256] = "";
    // The store's own parameter 4 chooses between the data check and the index check, not the row.
    const bool data = ctree_get_file_param(row.number, 4) == 1;
    if ((data ? ctree_check_data(row.number, why, sizeof why) : ctree_check_index(row.number, why, sizeof why)) != 0)
      problem(std::string(row.name) + ": " + why);
  }
  // Only these two files are needed to go on. Without them run skips the record checks and returns
  // the problems found so far.
  c_.opened = is_open(kFileUserDbu) && is_open(kFileUserInu);
  for (const char* name : {"USER.DBU", "USER.INU"})
    if (!present(name)) problem(std::string(name) + " is missing");
  // The length comes from the file itself, since both 2 and 4 bytes are accepted for USER.INU.
  id_length_ = c_.opened ? ctree_get_file_param(kFileUserInu, 1) : 0;
  // A full set has the name, formula, MW and CAS indexes and the sorted
  // names; the reduced set has none of them.
  reduced_ = true;
  // One of these seven files is enough to make the set a full one, and check_file_set then reports
  // the absent ones. Only when all seven are absent is the set taken as reduced.
  for (const char* name :
       {"FORM.INU", "NAME.INU", "MW.INU", "REGISTRY.INU", "NAMESORT.DBU", "ALPHANAM.INU", "ALNUMNAM.INU"})
    reduced_ = reduced_ && !present(name);
}

// Walks USER.INU in key order and calls f(record, read) for each key, with read false when the
// record could not be fetched. One RecordView is reused for the whole walk, so f must copy what it
// wants to keep. Each call reads the library from disk again, which avoids holding all spectra in
// memory.
template <typename F>
void Checker::for_each_record(F&& f) {
  std::vector<uint8_t> key(static_cast<size_t>(id_length_ > 0 ? id_length_ : 4));
  RecordView r;
  r.mz.resize(kRecordMaxPeaks);
  r.ab.resize(kRecordMaxPeaks);
  keys_walked_ = 0;
  // An error left by an earlier store call would otherwise be taken for the end of this walk.
  ctree_clear_error();
  for (int32_t pos = ctree_first_key(kFileUserInu, key.data(), static_cast<int>(key.size())); pos > 0;
       pos = ctree_next_key(kFileUserInu, key.data(), static_cast<int>(key.size()))) {
    ++keys_walked_;
    r.id = 0;
    // The key bytes are big-endian: a 2-byte key 01 02 gives ID 258, a 4-byte key 00 01 00 02
    // gives 65538.
    for (int i = 0; i < id_length_; ++i) r.id = r.id << 8 | key[static_cast<size_t>(i)];
    r.position = pos;
    const int32_t length = ctree_get_var_length(kFileUserDbu, pos);
    // A negative length is an error code; it is raised to 0 so that it does not turn into a huge
    // size when cast.
    r.bytes.assign(static_cast<size_t>(std::max(length, 0)), 0);
    if (length <= 0 || ctree_read_var_record(kFileUserDbu, pos, r.bytes.data(), length) != 0) {
      r.decode_result = kRecordTooShort;
      r.bytes.clear();
      f(r, false);
      continue;
    }
    // Starts from a fresh value so that header or trailer fields of the previous record cannot
    // show through when decoding stops early.
    r.decoded = DecodedLibraryRecord{};
    r.decode_result =
        decode_library_record(r.bytes.data(), length, &r.decoded, r.mz.data(), r.ab.data(), kRecordMaxPeaks);
    r.mz_text.clear();
    if (is_open(kFileMztxtInu) && is_open(kFileMztxtDbu)) {
      // The side index is keyed by four bytes even in a library with 2-byte IDs, so ID 258 is
      // looked up as 00 00 01 02.
      uint8_t id_key[4] = {static_cast<uint8_t>(r.id >> 24), static_cast<uint8_t>(r.id >> 16),
                           static_cast<uint8_t>(r.id >> 8), static_cast<uint8_t>(r.id)};
      const int32_t tpos = ctree_find_key_equal(kFileMztxtInu, id_key, sizeof id_key);
      const int32_t tlen = tpos > 0 ? ctree_get_var_length(kFileMztxtDbu, tpos) : 0;
      if (tlen > 0) {
        std::vector<uint8_t> t(static_cast<size_t>(tlen));
        if (ctree_read_var_record(kFileMztxtDbu, tpos, t.data(), tlen) == 0 &&
            !unpack_mz_text_record(t.data(), tlen, &r.mz_text))
          problem("ID " + std::to_string(r.id) + ": m/z text record does not unpack");
      }
    }
    f(r, true);
    // Drops errors set by the lookups above or inside f, so that they are not mistaken for a
    // failure of the next index step.
    ctree_clear_error();
  }
  // A walk that ends before the last key met a damaged page.
  walk_error_ = ctree_last_error();
}

// Builds the input of select_index_entries from a decoded record. For a record whose peaks cannot
// be used, only the ID and molecular weight are set and the rest keeps its defaults.
IndexRecordSource Checker::source_of(RecordView& r) const {
  IndexRecordSource s;
  s.id = r.id;
  s.mw = r.decoded.header.mw;
  const int rc = r.decode_result;
  // An unterminated comment or a bad trailer leaves the peaks usable, so such a record still takes
  // part in the index comparison. Other decode errors do not.
  const bool peaks_ok = rc == kRecordOk || rc == kRecordCommentUnterminated || rc == kRecordTrailerBad;
  if (!peaks_ok) return s;
  s.peak_count = r.decoded.peak_count;
  s.mz = r.mz.data();
  s.abund = r.ab.data();
  const RecordTrailer& t = r.decoded.trailer;
  // Trailer fields count only when their flag is present; without it the value passed on is 0.
  s.precursor_code = t.has(kTrailerPrecursorCode) ? t.precursor_code : 0;
  s.exact_precursor_key = t.has(kTrailerExactPrecursor) ? t.exact_precursor_key : 0;
  s.has_charge = t.has(kTrailerChargeByte);
  // The stored byte is signed: 0xFF becomes a charge of -1.
  s.charge = static_cast<int8_t>(t.charge_byte);
  if (!r.mz_text.empty()) {
    s.mz_text = r.mz_text.data();
    s.mz_text_length = static_cast<int>(r.mz_text.size());
  }
  return s;
}

// Visits every USER.INU key, checks the record behind it and gathers the IDs and names that later
// checks rely on. The record must decode, have a storable size and hold the same ID as its key.
void Checker::check_records() {
  for_each_record([&](RecordView& r, bool read) {
    // Entered before the read test, so side records of a spectrum whose own record is unreadable
    // are not reported as belonging to no spectrum.
    key_ids_.insert(r.id);
    const std::string id = "ID " + std::to_string(r.id);
    if (!read) {
      problem_of_kind("USER.INU", id + ": key without a readable record");
      return;
    }
    if (r.decode_result != kRecordOk)
      problem_of_kind("USER.DBU", id + ": " + record_decode_error_text(r.decode_result));
    if (!library_record_storable(static_cast<int>(r.bytes.size())))
      problem_of_kind("USER.DBU", id + ": record of " + std::to_string(r.bytes.size()) + " bytes");
    // With 4-byte IDs the header keeps two halves: high 1 and low 2 give 65538. With 2-byte IDs
    // only the low half is compared.
    const uint32_t stored = id_length_ == 4 ? (static_cast<uint32_t>(r.decoded.header.id_high) << 16 |
                                               r.decoded.header.id_low)
                                            : r.decoded.header.id_low;
    if (stored != r.id) problem_of_kind("USER.DBU", id + ": record holds ID " + std::to_string(stored));
    c_.names[r.id] = std::string(r.decoded.names);
  });
  flush_problem_counts();
  const int32_t keys = ctree_count_entries(kFileUserInu);
  // The counts show how much of the library the record checks have covered when the walk broke
  // off.
  if (walk_error_ != 0)
    problem("USER.INU: the walk of its keys stopped after " + std::to_string(keys_walked_) + " of " +
            std::to_string(keys) + " (store error " + std::to_string(walk_error_) + ")");
  // The walk sees only records that have a key; comparing the two counts also shows records that
  // no key points to.
  if (ctree_count_entries(kFileUserDbu) != keys)
    problem("USER.DBU holds " + std::to_string(ctree_count_entries(kFileUserDbu)) + " records, USER.INU " +
            std::to_string(keys) + " keys");
}

// Checks that stored structures can be read at the positions named by USRSTPTR.DBU and by the
// records, and that the records and the structure-source keys name positions the pointer file
// knows. Both sources share one table of results, so a structure used by many spectra is read
// once.
void Checker::check_structures() {
  const std::optional<std::string> structures = platform::find_name_nocase(folder_, "USRSTRUC.DB");
  const std::optional<std::string> pointer_file = platform::find_name_nocase(folder_, "USRSTPTR.DBU");
  TextFile* text = structures ? text_file_open(structures->c_str(), "r") : nullptr;
  if (structures && !text) problem("USRSTRUC.DB cannot be opened");
  const int64_t size = text ? text_file_size(text) : 0;
  // The pointer file: a count, then one position per stored structure.
  std::set<int32_t> pointers;
  // Stays false when the pointer file is absent, unreadable or shorter than 4 bytes; the
  // comparisons against its positions are then skipped, as each one would fail.
  bool have_pointers = false;
  if (pointer_file) {
    if (FILE* f = std::fopen(pointer_file->c_str(), "rb")) {
      std::vector<uint8_t> bytes;
      uint8_t buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(f);
      if (bytes.size() < 4) {
        problem("USRSTPTR.DBU is shorter than its count");
      } else {
        have_pointers = true;
        const uint32_t count = get_le32(bytes.data());
        // A file of 16 bytes has 12 after the count and so holds 3 positions; the count must say 3
        // and no bytes may be left over.
        const size_t held = (bytes.size() - 4) / 4;
        if ((bytes.size() - 4) % 4 != 0 || held != count)
          problem("USRSTPTR.DBU: its count says " + std::to_string(count) + " structures, it holds " +
                  std::to_string(held) + " positions");
        // Takes the positions really held, whatever the count says. The set drops duplicates and
        // puts them in ascending order.
        for (size_t i = 0; i < held; ++i) pointers.insert(static_cast<int32_t>(get_le32(bytes.data() + 4 + 4 * i)));
      }
    } else {
      problem("USRSTPTR.DBU cannot be opened");
    }
  }
  // Each position decoded once, as the conversion reads it: empty when the
  // structure reads, else what is wrong.
  std::map<int32_t, std::string> decoded;
  // Returns the cached verdict for a position, working it out on first use. The reference stays
  // valid while more positions are added, because std::map does not move its elements.
  auto structure_problem = [&](int32_t position) -> const std::string& {
    auto it = decoded.find(position);
    if (it != decoded.end()) return it->second;
    std::string why;
    if (!structures) {
      why = "USRSTRUC.DB is missing";
    } else if (!text) {
      // The failed open has been reported once already; here it becomes the reason given for each
      // structure that depends on the file.
      why = "USRSTRUC.DB cannot be opened";
    } else if (position < 1 || position > size) {
      why = "it lies outside USRSTRUC.DB (" + std::to_string(size) + " bytes)";
    } else {
      // A structure begins the file or follows the "$$$$" line of the one before.
      char before[6] = {};
      const int64_t at = position - 1;
      // Positions count from 1. Position 1 is offset 0 and needs no separator; position 101 is
      // offset 100, so bytes 95 to 99 must be "$$$$" and a line feed. Offsets 1 to 4 leave no room
      // for a separator and are refused.
      const bool starts = at == 0 || (at >= 5 && text_file_seek(text, at - 5, SEEK_SET) == 0 &&
                                      text_file_read(text, before, 5) == 5 && std::memcmp(before, "$$$$\n", 5) == 0);
      if (!starts) {
        why = "it does not begin a stored structure";
      } else if (g_pfnReadMolfileStruct) {
        auto ct = std::make_unique<chem::CtRecord>();
        LineSource src = line_source_from_file(text);
        const JobOptionWords none{{0, 0}};
        int error = 0, kcf = 0;
        char comment[81], name[81];
        g_pfnReadMolfileStruct(&src, position, ct.get(), comment, sizeof comment, name, sizeof name, &error, 0, 4,
                               &none, &kcf, nullptr);
        // A structure that is merely too big for the reader is not counted as damage. An
        // error-free read must still yield at least one point or label.
        if (error != 0 && !read_molfile_too_big(error))
          why = "it cannot be read (error " + std::to_string(error) + ")";
        else if (error == 0 && ct->nPoints <= 0 && ct->nLabels <= 0)
          why = "it holds no structure";
      }
    }
    // An empty reason is stored too, so a good structure is not read again.
    return decoded.emplace(position, why).first->second;
  };
  for (const int32_t p : pointers)
    if (const std::string& why = structure_problem(p); !why.empty())
      problem_of_kind("USRSTPTR.DBU", "USRSTPTR.DBU: the structure at position " + std::to_string(p) + ": " + why);
  // Every record's structure number.
  for_each_record([&](RecordView& r, bool read) {
    // Records without a link, or with a structure number of 0 or below, refer to no structure.
    if (!read || !r.decoded.has_link || r.decoded.structure_number <= 0) return;
    const int32_t p = r.decoded.structure_number;
    const std::string id = "ID " + std::to_string(r.id) + ": structure at position " + std::to_string(p);
    // At most one problem is given per record: an unreadable structure hides the question whether
    // the pointer file lists it.
    if (const std::string& why = structure_problem(p); !why.empty())
      problem_of_kind("Structures", id + ": " + why);
    else if (have_pointers && !pointers.count(p))
      problem_of_kind("Structures", id + " is not in USRSTPTR.DBU");
  });
  // The structure-source keys point at stored structures.
  if (is_open(kFileUsrstcrcInu) && have_pointers) {
    std::vector<uint8_t> key(static_cast<size_t>(ctree_get_file_param(kFileUsrstcrcInu, 1)));
    int strays = 0;
    // The value behind each key is a structure position, not a record of a store data file, which
    // is why this index has no target in rows() and is checked here.
    for (int32_t pos = ctree_first_key(kFileUsrstcrcInu, key.data(), static_cast<int>(key.size())); pos > 0;
         pos = ctree_next_key(kFileUsrstcrcInu, key.data(), static_cast<int>(key.size())))
      if (!pointers.count(pos)) ++strays;
    if (strays) problem("USRSTCRC.INU: " + std::to_string(strays) + " keys of positions not in USRSTPTR.DBU");
  }
  flush_problem_counts();
  if (text) text_file_close(text);
}

void Checker::check_key_targets() {
  for (const FileRow& row : rows()) {
    if (row.target < 0 || !is_open(row.number) || row.number == kFileUserInu) continue;
    if (!is_open(row.target)) {
      // An empty index without its data file does no harm and is not reported.
      if (ctree_count_entries(row.number) > 0) problem(std::string(row.name) + ": keys without their data file");
      continue;
    }
    const int length = ctree_get_file_param(row.number, 1);
    std::vector<uint8_t> key(static_cast<size_t>(length));
    int dangling = 0, orphans = 0;
    for (int32_t pos = ctree_first_key(row.number, key.data(), length); pos > 0;
         pos = ctree_next_key(row.number, key.data(), length)) {
      // Asking for the length is enough to tell whether a record exists at the position; the
      // record itself is not read.
      if (ctree_get_var_length(row.target, pos) <= 0) ++dangling;
      // Only the first four key bytes are the ID, so longer keys such as those of evalinfo.inu
      // work as well. One key can be both dangling and an orphan.
      if (row.id_keyed && !key_ids_.count(be32(key.data()))) ++orphans;
    }
    if (dangling) problem(std::string(row.name) + ": " + std::to_string(dangling) + " dangling keys");
    if (orphans) problem(std::string(row.name) + ": " + std::to_string(orphans) + " keys of missing spectra");
  }
}

// Keys that the record they point to must yield again, and records whose
// key must be there: the nominal MW, the CAS number and the precursor code.
void Checker::check_side_keys() {
  struct Side {
    int file;
    const char* name;
  };
  const Side sides[] = {{kFileMwInu, "MW.INU"}, {kFileRegistryInu, "REGISTRY.INU"}, {kFilePrecmzInu, "precmz.inu"}};
  // Per file number, the pairs of key text and record position found in the index. The position is
  // part of the pair because many records may share one molecular weight or precursor.
  std::map<int, std::set<std::pair<std::string, int32_t>>> held;
  for (const Side& s : sides) {
    if (!is_open(s.file)) continue;
    const int length = ctree_get_file_param(s.file, 1);
    std::vector<uint8_t> key(static_cast<size_t>(length));
    for (int32_t pos = ctree_first_key(s.file, key.data(), length); pos > 0;
         pos = ctree_next_key(s.file, key.data(), length))
      held[s.file].insert({bytes_text(key.data(), static_cast<size_t>(length - 4)), pos});
  }
  // The same pairs as `held`, but computed from the records. Whatever is in `held` and not here is
  // a stray key.
  std::map<int, std::set<std::pair<std::string, int32_t>>> yielded;
  int precursors_unkeyed = 0;
  uint32_t first_unkeyed = 0;
  for_each_record([&](RecordView& r, bool read) {
    if (!read) return;
    const LibraryRecordHeader& h = r.decoded.header;
    std::string k;
    add_le16(k, h.mw);
    yielded[kFileMwInu].insert({k, r.position});
    // A CAS number of 0 means the record has none, so no key is expected.
    if (h.cas != 0) {
      k.clear();
      // Low half first, each half little-endian: 50000 is 0xC350 and gives the bytes 50 C3 00 00.
      add_le16(k, h.cas & 0xFFFF);
      add_le16(k, h.cas >> 16);
      yielded[kFileRegistryInu].insert({k, r.position});
      if (is_open(kFileRegistryInu) && !held[kFileRegistryInu].count({k, r.position}))
        problem_of_kind("REGISTRY.INU",
                        "REGISTRY.INU: no key of CAS " + std::to_string(h.cas) + " for ID " + std::to_string(r.id));
    }
    if (r.decoded.trailer.has(kTrailerPrecursorCode)) {
      const uint32_t code = static_cast<uint32_t>(r.decoded.trailer.precursor_code);
      k.clear();
      // High half first, each half big-endian, so code 0x00012345 gives 00 01 23 45.
      add_be16(k, code >> 16);
      add_be16(k, code & 0xFFFF);
      yielded[kFilePrecmzInu].insert({k, r.position});
      // Every record with a precursor has its key.
      if (!held[kFilePrecmzInu].count({k, r.position}) && precursors_unkeyed++ == 0) first_unkeyed = r.id;
    }
  });
  flush_problem_counts();
  if (precursors_unkeyed)
    problem(std::string(present("precmz.inu") ? "precmz.inu: no key" : "precmz.inu is missing: no key") + " for " +
            std::to_string(precursors_unkeyed) + " records with a precursor (first: ID " +
            std::to_string(first_unkeyed) + ")");
  for (const Side& s : sides) {
    int strays = 0;
    // A record that could not be read yields nothing, so its keys are counted as strays as well.
    for (const auto& entry : held[s.file])
      if (!yielded[s.file].count(entry)) ++strays;
    if (strays) problem(std::string(s.name) + ": " + std::to_string(strays) + " keys that their record does not yield");
  }
}

void Checker::check_name_sort() {
  for (const char* temp : {"NAMESORT.IN$", "NAMESORT.DB$"})
    if (c_.entries.count(temp) && c_.entries.count("ALNUMNAM.INU"))
      problem(std::string(temp) + ": temporary file left beside the sorted name indexes");
  // A reduced set has neither file and ends here; the rest needs both.
  if (!is_open(kFileNamesortDbu) || !is_open(kFileAlnumnamInu)) return;
  const int32_t records = c_.entries["NAMESORT.DBU"];
  // Each name record has exactly one ALNUMNAM.INU key, so the counts must be equal. ALPHANAM.INU
  // may hold fewer keys but not more.
  if (c_.entries["ALNUMNAM.INU"] != records)
    problem("ALNUMNAM.INU holds " + std::to_string(c_.entries["ALNUMNAM.INU"]) + " keys, NAMESORT.DBU " +
            std::to_string(records) + " records");
  if (c_.entries.count("ALPHANAM.INU") && c_.entries["ALPHANAM.INU"] > records)
    problem("ALPHANAM.INU holds more keys than NAMESORT.DBU records");
  // The name entries against the records: each names a spectrum of the
  // library (its output ID, then the name key text), and every spectrum
  // whose name has a key has an entry.
  std::set<uint32_t> named;
  int strays = 0, unreadable = 0;
  std::vector<uint8_t> key(static_cast<size_t>(ctree_get_file_param(kFileAlnumnamInu, 1))), rec;
  for (int32_t pos = ctree_first_key(kFileAlnumnamInu, key.data(), static_cast<int>(key.size())); pos > 0;
       pos = ctree_next_key(kFileAlnumnamInu, key.data(), static_cast<int>(key.size()))) {
    const int32_t n = ctree_get_var_length(kFileNamesortDbu, pos);
    rec.assign(static_cast<size_t>(std::max(n, 0)), 0);
    // Fewer than 4 bytes cannot hold the little-endian ID that starts the entry.
    if (n < 4 || ctree_read_var_record(kFileNamesortDbu, pos, rec.data(), n) != 0) {
      ++unreadable;
      continue;
    }
    const uint32_t id = get_le32(rec.data());
    if (key_ids_.count(id)) named.insert(id);
    else ++strays;
  }
  if (unreadable) problem("NAMESORT.DBU: " + std::to_string(unreadable) + " name entries cannot be read");
  if (strays) problem("NAMESORT.DBU: " + std::to_string(strays) + " name entries of spectra not in the library");
  int unnamed = 0;
  uint32_t first_unnamed = 0;
  // c_.names holds only spectra whose record could be read, so an unreadable one is not reported a
  // second time as lacking a name.
  for (const auto& [id, names] : c_.names) {
    if (named.count(id)) continue;
    // Synonyms are joined by " $$ " and only the first name is tested: "Water $$ Aqua" gives
    // "Water". Without a separator the whole text is taken.
    const std::string first = names.substr(0, names.find(" $$ "));
    uint8_t name_key[kNameKeySize];
    // A name from which no key can be made has no entry in the sorted names, so its absence is no
    // problem.
    if (make_name_key(first.c_str(), kNameKeyName, name_key) < 1) continue;
    if (unnamed++ == 0) first_unnamed = id;
  }
  if (unnamed)
    problem("NAMESORT.DBU: no name entry for " + std::to_string(unnamed) + " of " + std::to_string(c_.names.size()) +
            " spectra (first: ID " + std::to_string(first_unnamed) + ")");
}

void Checker::check_file_set() {
  // The files of a full set that are always there (the optional ones go
  // when they hold nothing).
  if (!reduced_)
    for (const char* name : {"FORM.INU", "NAME.INU", "MW.INU", "REGISTRY.INU", "NAMESORT.DBU", "ALPHANAM.INU",
                             "ALNUMNAM.INU", "USERID.NUM"})
      if (!present(name)) problem(std::string(name) + " is missing");
  // Side pairs: an index and its data file go together.
  for (const auto& [index, data] : {std::pair{"mztxt.inu", "mztxt.dbu"}, std::pair{"mzbin.inu", "mzbin.dbu"},
                                    std::pair{"ridata.inu", "ridata.dbu"}, std::pair{"evalinfo.inu", "evalinfo.dbu"}})
    if (present(index) != present(data))
      problem(std::string(present(index) ? data : index) + " is missing beside " + (present(index) ? index : data));
  // The peak and loss indexes: the six of every full set, each pair whole.
  static const char* const kBase[] = {"PEAK", "MAXMASS", "LOSS", "PEAK_AM0", "PEAK_AM2", "LOSS_AM0"};
  // Reports a half pair as a side effect, so each stem should be asked once. It returns false both
  // for a half pair and for none.
  auto pair_present = [&](const std::string& stem) {
    const bool inu = present(stem + ".INU"), dbu = present(stem + ".DBU");
    if (inu != dbu) problem(stem + (inu ? ".DBU" : ".INU") + " is missing beside " + stem + (inu ? ".INU" : ".DBU"));
    return inu && dbu;
  };
  // Returns the stems without a whole pair as a comma-separated list and puts the number of whole
  // pairs in *found.
  auto missing_of = [&](const auto& stems, int* found) {
    std::string missing;
    *found = 0;
    for (const char* stem : stems) {
      if (pair_present(stem)) ++*found;
      else missing += std::string(missing.empty() ? "" : ", ") + stem;
    }
    return missing;
  };
  int base = 0;
  // Run for a reduced set too: half pairs are reported there as well, and the count shows whether
  // it has peak indexes it should not have.
  const std::string base_missing = missing_of(kBase, &base);
  // The accurate-mass indexes go when they stay empty, but a peak that gives
  // the ranked one gives the one of every peak too, and the other way round.
  for (const char* stem : {"PEAK_EM0", "PEAK_EM1", "PEAK_EM2", "LOSS_EM0", "LOSS_EM1", "PEAK_PM0"}) pair_present(stem);
  if (present("PEAK_EM0.INU") != present("PEAK_EM1.INU"))
    problem(std::string("lacks the accurate-mass index ") + (present("PEAK_EM0.INU") ? "PEAK_EM1" : "PEAK_EM0") +
            " (the final indexing was stopped)");
  if (reduced_ && base > 0) problem("reduced set with peak indexes");
  // No whole pair at all and only some of the six absent are told apart, because the first means
  // indexing gave nothing and the second that it broke off.
  if (!reduced_ && base == 0)
    problem("lacks every peak and loss index (the final indexing did not run or was stopped)");
  else if (!reduced_ && !base_missing.empty())
    problem("lacks the peak and loss indexes " + base_missing + " (the final indexing was stopped)");
  if (present("Peak_Tmp.idx")) problem("Peak_Tmp.idx left in the folder");
}

// Opens each index pair present in the folder, runs the store's checks on it and compares it with
// entries recomputed from the records. An absent pair is skipped, since check_file_set has dealt
// with it.
void Checker::check_peak_indexes() {
  for (int mode = 1; mode <= kIndexModeCount; ++mode) {
    const PeakIndexModeInfo* info = peak_index_mode(mode);
    // PEAK_PM0 is one of four modes: checked once, for the mode it holds.
    if (mode >= kIndexRankMsmsV1 && mode <= kIndexRankMsmsV3) continue;
    const auto inu = platform::find_name_nocase(folder_, info->index_name);
    const auto dbu = platform::find_name_nocase(folder_, info->data_name);
    if (!inu || !dbu) continue;
    // A file its writer did not close was being built when the run stopped.
    auto not_opened = [&](const char* name, int rc) {
      problem(std::string(name) + (rc == kCtreeErrNotClean ? " is incomplete: " : " cannot be opened: ") +
              open_failure_reason(folder_, rc, ctree_last_system_error()));
    };
    if (const int rc = ctree_open_file(kPeakIndexFile, inu->c_str(), kCtreeModeReadOnly); rc != 0) {
      not_opened(info->index_name, rc);
      continue;
    }
    if (const int rc = ctree_open_file(kPeakDataFile, dbu->c_str(), kCtreeModeReadOnly); rc != 0) {
      not_opened(info->data_name, rc);
      // The index is already open at this point and must be released, or its number would still be
      // taken when the next pair is opened.
      ctree_close_file(kPeakIndexFile, 0);
      continue;
    }
    // The comparison reads keys and records by position, so a pair of the wrong kind is reported
    // and not walked.
    if (const std::string wrong = store_file_problem(kPeakIndexFile, true) + store_file_problem(kPeakDataFile, false);
        !wrong.empty()) {
      problem(std::string(info->index_name) + " or " + info->data_name + " " + wrong + "; not compared");
      ctree_close_file(kPeakIndexFile, 0);
      ctree_close_file(kPeakDataFile, 0);
      continue;
    }
    char why[256] = "";
    if (ctree_check_index(kPeakIndexFile, why, sizeof why) != 0) problem(std::string(info->index_name) + ": " + why);
    if (ctree_check_data(kPeakDataFile, why, sizeof why) != 0) problem(std::string(info->data_name) + ": " + why);
    c_.entries[info->index_name] = ctree_count_entries(kPeakIndexFile);
    std::vector<int> candidates{mode};
    if (mode == kIndexRankMsms) {
      // The merged forms begin with a type key; the plain ones are told apart
      // by trying both.
      std::vector<uint8_t> key(static_cast<size_t>(ctree_get_file_param(kPeakIndexFile, 1)));
      const int32_t pos = ctree_first_key(kPeakIndexFile, key.data(), static_cast<int>(key.size()));
      // In the merged forms the first key belongs to position 1 and its third byte is 2 or 3,
      // which selects the variant directly.
      if (pos == 1 && key.size() > 2 && (key[2] == 2 || key[2] == 3))
        candidates = {key[2] == 2 ? kIndexRankMsmsV2 : kIndexRankMsmsV3};
      else
        candidates = {kIndexRankMsms, kIndexRankMsmsV1};
    }
    std::vector<std::string> best;
    bool first = true;
    // The candidate that leaves the fewest problem lines is taken as the form of the file, and
    // only its problems are reported. A candidate without problems ends the search.
    for (int m : candidates) {
      std::vector<std::string> found = compare_index(m);
      if (first || found.size() < best.size()) best = std::move(found);
      first = false;
      if (best.empty()) break;
    }
    for (const std::string& p : best) problem(std::string(info->index_name) + ": " + p);
    c_.peak_indexes.push_back(info->index_name);
    ctree_close_file(kPeakIndexFile, 0);
    ctree_close_file(kPeakDataFile, 0);
  }
}

// Recomputes the entries of one mode by passing every readable record through
// select_index_entries, then hands them to the comparison that matches the way the mode is
// written.
std::vector<std::string> Checker::compare_index(int mode) {
  std::vector<std::pair<uint32_t, IndexEntry>> entries;  // full ID, entry
  std::vector<IndexEntry> one;
  for_each_record([&](RecordView& r, bool read) {
    if (!read) return;
    one.clear();
    select_index_entries(mode, source_of(r), &one);
    for (const IndexEntry& e : one) entries.push_back({r.id, e});
  });
  const PeakIndexModeInfo* info = peak_index_mode(mode);
  const int want_length = peak_index_key_length(mode, id_length_ == 4);
  // Must come before the comparisons, which read fixed offsets inside the key and would run past a
  // shorter one.
  if (ctree_get_file_param(kPeakIndexFile, 1) != want_length)
    return {"key length " + std::to_string(ctree_get_file_param(kPeakIndexFile, 1)) + ", expected " +
            std::to_string(want_length)};
  switch (info->write_kind) {
    case IndexWriteKind::plain: return compare_plain(mode, entries);
    case IndexWriteKind::merged: return compare_merged(mode, entries);
    case IndexWriteKind::exact: return compare_exact(mode, entries);
  }
  return {};
}

// Compares two multisets of texts; returns the problem lines.
std::vector<std::string> compare_multisets(const std::map<std::string, int>& expected,
                                           const std::map<std::string, int>& written, const char* what) {
  // Counts matter, not just presence: a text expected 3 times and written once adds 2 to missing.
  // A record that differs in one byte shows up on both sides, as one missing and one extra.
  std::vector<std::string> out;
  int missing = 0, extra = 0;
  for (const auto& [k, n] : expected) {
    const auto it = written.find(k);
    const int w = it == written.end() ? 0 : it->second;
    if (w < n) missing += n - w;
  }
  for (const auto& [k, n] : written) {
    const auto it = expected.find(k);
    const int e = it == expected.end() ? 0 : it->second;
    if (n > e) extra += n - e;
  }
  if (missing) out.push_back(std::to_string(missing) + " " + what + " missing from the index");
  if (extra) out.push_back(std::to_string(extra) + " " + what + " in the index that the records do not give");
  return out;
}

// Every key of the open index with its record.
template <typename F>
void walk_index(F&& f) {
  // Passes the key, its length less the last four bytes, the position, and the record or null when
  // it cannot be read. Key and record buffers are reused, so the callback must copy what it keeps.
  const int length = ctree_get_file_param(kPeakIndexFile, 1);
  std::vector<uint8_t> key(static_cast<size_t>(length)), rec;
  for (int32_t pos = ctree_first_key(kPeakIndexFile, key.data(), static_cast<int>(key.size())); pos > 0;
       pos = ctree_next_key(kPeakIndexFile, key.data(), static_cast<int>(key.size()))) {
    const int32_t n = ctree_get_var_length(kPeakDataFile, pos);
    rec.assign(static_cast<size_t>(std::max(n, 0)), 0);
    const bool ok = n > 0 && ctree_read_var_record(kPeakDataFile, pos, rec.data(), n) == 0;
    f(key.data(), length - 4, pos, ok ? &rec : nullptr);
  }
}

// Rebuilds the ID lists of every cell and compares key and record together as one text, so a right
// list under a wrong key is still found.
std::vector<std::string> Checker::compare_plain(int mode, const std::vector<std::pair<uint32_t, IndexEntry>>& entries) {
  const bool ranked_loss = mode == kIndexRankedLoss;
  // A cell number joins a mass value and a class. With 100 classes, cell 12345 is value 123, class
  // 45; with 16 classes it is value 771, class 9.
  const int classes = ranked_loss ? 16 : 100;
  const bool four = id_length_ == 4;
  // The plain build: every cell's IDs, newest first, cut at a segment change
  // and at 1000 IDs.
  std::map<uint32_t, std::vector<uint32_t>> cells;
  for (const auto& [id, e] : entries) cells[e.cell].push_back(id);
  std::map<std::string, int> expected, written;
  for (auto& [cell, ids] : cells) {
    // Sorting through reverse iterators gives descending order, the newest ID first.
    std::sort(ids.rbegin(), ids.rend());
    size_t at = 0;
    while (at < ids.size()) {
      // A record ends where the upper 16 bits of the ID change or the limit is reached. IDs 70000,
      // 69999 and 5 give two records, of 2 IDs and of 1, because the first two lie in segment 1
      // and the last in segment 0.
      size_t end = at;
      while (end < ids.size() && end - at < kPlainRecordMaxIds && (ids[end] >> 16) == (ids[at] >> 16)) ++end;
      std::string key;
      const uint32_t v = cell / static_cast<uint32_t>(classes), cls = cell % static_cast<uint32_t>(classes);
      if (mode == kIndexRankMsmsV1)
        add_be16(key, v);
      else
        add_le16(key, v);
      // Ranked losses store their class counted from 1, so class 9 is written as 10.
      key += static_cast<char>(ranked_loss ? cls + 1 : cls);
      // Only 4-byte libraries have a segment byte in the key. Together with the 16-bit IDs in the
      // record it restores the full ID.
      if (four) key += static_cast<char>(ids[at] >> 16);
      add_le16(key, static_cast<uint32_t>(end - at));
      if (mode == kIndexRankMsms || mode == kIndexRankMsmsV1) {
        add_le16(key, 0xFFFF);
        add_le16(key, 0);
      }
      std::string rec;
      // The record keeps the lower halves only, which is why one record must not span two
      // segments.
      for (size_t i = at; i < end; ++i) add_le16(rec, ids[i] & 0xFFFF);
      ++expected[key + '|' + rec];
      at = end;
    }
  }
  std::vector<std::string> out;
  walk_index([&](const uint8_t* key, int length, int32_t pos, const std::vector<uint8_t>* rec) {
    if (!rec) {
      out.push_back("key without a record at " + std::to_string(pos));
      return;
    }
    ++written[bytes_text(key, static_cast<size_t>(length)) + '|' + bytes_text(rec->data(), rec->size())];
  });
  for (std::string& p : compare_multisets(expected, written, "ID records")) out.push_back(std::move(p));
  return out;
}

// Compares two things: the items themselves, and how each precursor's items are cut into records.
// Order within a record and the key's summary of it are checked while walking.
std::vector<std::string> Checker::compare_merged(int mode,
                                                 const std::vector<std::pair<uint32_t, IndexEntry>>& entries) {
  std::map<std::string, int> expected, written, expected_sizes, written_sizes;
  // The record sizes each precursor's class lists are cut into.
  std::map<uint32_t, std::vector<std::vector<uint32_t>>> lists;
  for (const auto& [id, e] : entries) {
    std::vector<std::vector<uint32_t>>& classes = lists[e.cell / 16];
    classes.resize(16);
    // The sort value joins the word and the peak defect shifted to 0..255: word 100 with defect -3
    // gives 100 * 256 + 125 = 25725. The walk below forms the same value from the stored bytes.
    classes[e.cell % 16].push_back(static_cast<uint32_t>(e.word) * 256 + static_cast<uint8_t>(e.peak_defect + 128));
  }
  for (auto& [precursor, classes] : lists) {
    for (std::vector<uint32_t>& values : classes) std::sort(values.begin(), values.end());
    // Only the number of items per record is kept, as a text such as "445/120" for precursor 445
    // with 120 items.
    for (const std::vector<MergedItemRef>& record : cut_merged_records(classes))
      ++expected_sizes[std::to_string(precursor) + "/" + std::to_string(record.size())];
  }
  // The text has the byte layout of the file: the 2-byte precursor that heads a record, then the 8
  // bytes of one item. The walk can therefore add stored bytes without decoding them.
  for (const auto& [id, e] : entries) {
    std::string item;
    add_be16(item, e.cell / 16);
    add_le16(item, e.id_low);
    item += static_cast<char>(e.precursor_defect + 128);
    item += static_cast<char>(e.peak_defect + 128);
    add_le16(item, e.word);
    item += static_cast<char>(e.segment);
    item += static_cast<char>(e.tag);
    ++expected[item];
  }
  std::vector<std::string> out;
  bool type_key = false;
  walk_index([&](const uint8_t* key, int, int32_t pos, const std::vector<uint8_t>* rec) {
    // Position 1 is the type key, not a record of items; it only has to carry the variant number
    // of this mode.
    if (pos == 1) {
      type_key = key[2] == (mode == kIndexRankMsmsV2 ? 2 : 3);
      return;
    }
    // A record is 2 bytes of precursor and at least one item of 8 bytes, so 10 is the smallest
    // size and 26 bytes mean 3 items.
    if (!rec || rec->size() < 10 || (rec->size() - 2) % 8 != 0) {
      out.push_back("record of bad length at " + std::to_string(pos));
      return;
    }
    const uint8_t* r = rec->data();
    const size_t n = (rec->size() - 2) / 8;
    uint8_t hi = 0, lo = 255;
    uint32_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* it = r + 2 + 8 * i;
      hi = std::max(hi, it[2]);
      lo = std::min(lo, it[2]);
      const uint32_t merge = static_cast<uint32_t>(le16(it + 4)) * 256 + it[3];
      // Equal neighbours are allowed; only a falling value breaks the order.
      if (merge < previous) out.push_back("items out of order at " + std::to_string(pos));
      previous = merge;
      ++written[bytes_text(r, 2) + bytes_text(it, 8)];
    }
    ++written_sizes[std::to_string(be16(r)) + "/" + std::to_string(n)];
    const uint8_t* first = r + 2;
    const uint8_t* last = r + 2 + 8 * (n - 1);
    // The key repeats the precursor, the highest and lowest precursor defect, 4 * n + 1 (13 for 3
    // items) and the words of the first and last item. A key that disagrees would mislead a search
    // that picks records by key alone.
    if (n > kMergedRecordMaxItems || be16(key) != be16(r) || key[2] != hi || key[3] != lo ||
        le16(key + 4) != 4 * n + 1 || le16(key + 6) != (le16(first + 4) * 256 + first[3]) / 256 ||
        le16(key + 8) != (le16(last + 4) * 256 + last[3]) / 256)
      out.push_back("key does not describe its record at " + std::to_string(pos));
  });
  if (!type_key) out.push_back("no peak index type key");
  for (std::string& p : compare_multisets(expected, written, "items")) out.push_back(std::move(p));
  for (std::string& p : compare_multisets(expected_sizes, written_sizes, "record sizes (precursor/items)"))
    out.push_back(std::move(p));
  return out;
}

// Decodes the variable-length items of the accurate-mass records and compares them with the
// recomputed entries. The key must also agree with the values gathered while decoding.
std::vector<std::string> Checker::compare_exact(int mode,
                                                const std::vector<std::pair<uint32_t, IndexEntry>>& entries) {
  // In these modes the top bit of an entry's value is a sign that puts it in a separate list; in
  // kIndexRankAccuMz the value is compared whole.
  const bool signed_lists = mode != kIndexRankAccuMz;
  const bool losses = mode == kIndexAccurateLoss || mode == kIndexRankAccuLoss;
  auto item_text = [](int segment, bool negative, MassKey key, uint16_t id, int value, uint16_t extra) {
    return std::to_string(segment) + (negative ? "-" : "+") + std::to_string(key) + "/" + std::to_string(id) + "/" +
           std::to_string(value) + "/" + std::to_string(extra);
  };
  std::map<std::string, int> expected, written;
  for (const auto& [id, e] : entries) {
    const bool negative = signed_lists && (e.value & 0x80);
    ++expected[item_text(e.segment, negative, e.key, e.id_low, signed_lists ? e.value & 0x7F : e.value, e.extra)];
  }
  std::vector<std::string> out;
  walk_index([&](const uint8_t* key, int, int32_t pos, const std::vector<uint8_t>* rec) {
    const std::string at = " at " + std::to_string(pos);
    if (!rec || rec->size() < 8 || rec->size() > kExactRecordMaxBytes) {
      out.push_back("record of bad length" + at);
      return;
    }
    const uint8_t* r = rec->data();
    const size_t size = rec->size();
    const uint32_t cell = le16(r);
    const int segment = r[2];
    // The sign is stored once for the whole record, in the top bit of the key's word at offset 9;
    // the lower 15 bits are the item count.
    const bool negative = le16(key + 9) & 0x8000;
    // Items begin after the 2-byte cell and the segment byte.
    size_t p = 3;
    int count = 0, vmax = 0, vmin = 255, xmax_low = 0, xmin_low = 31;
    uint16_t low = 0, first_low = 0, extra = 0, xmax = 0;
    int repeat_left = 0;
    MassKey previous = 0;
    bool bad = false;
    while (p < size && !bad) {
      if (p + 3 > size) {
        bad = true;
        break;
      }
      const uint16_t id = le16(r + p);
      // The low 7 bits are the value; the top bit says that the lower mass half is the same as in
      // the item before and is not stored again.
      const int value = r[p + 2] & 0x7F;
      const bool repeat_low = r[p + 2] & 0x80;
      p += 3;
      if (!repeat_low || count == 0) {
        // The first item has nothing to repeat, so a repeat bit there marks the record as bad.
        if (p + 2 > size || (repeat_low && count == 0)) {
          bad = true;
          break;
        }
        low = le16(r + p);
        p += 2;
      }
      if (count == 0) first_low = low;
      if (losses) {
        // Loss items carry an extra word, shortened when it repeats. After the first item, a byte
        // from 0xF8 up starts a run: its low 3 bits tell how many further items reuse the word, so
        // 0xFA covers this item and two more. Any other byte begins a new word.
        if (repeat_left > 0) {
          --repeat_left;
        } else if (p < size && r[p] >= 0xF8 && count > 0) {
          repeat_left = r[p] & 7;
          ++p;
        } else if (p + 2 <= size) {
          // The byte order differs by mode, and with it which half of the word comes first and is
          // tested against the run marker.
          extra = mode == kIndexAccurateLoss ? be16(r + p) : le16(r + p);
          p += 2;
        } else {
          bad = true;
          break;
        }
        xmax = std::max(xmax, extra);
        xmax_low = std::max(xmax_low, extra & 0xFF);
        xmin_low = std::min(xmin_low, extra & 0xFF);
      }
      // The cell is the upper half of the mass key: cell 0x0012 with low half 0x3456 gives
      // 0x123456.
      const MassKey mass_key = cell << 16 | low;
      if (mass_key < previous) out.push_back("items out of order" + at);
      previous = mass_key;
      vmax = std::max(vmax, value);
      vmin = std::min(vmin, value);
      ++count;
      ++written[item_text(segment, negative, mass_key, id, value, extra)];
    }
    // A run that promises more items than the record holds is treated like a record that ends
    // within an item.
    if (bad || repeat_left != 0) {
      out.push_back("record cut short" + at);
      return;
    }
    // After the loop `previous` is the mass key of the last item, which the key stores big-endian
    // in its first four bytes. The lower half of the first item, the value range, the segment and
    // the count follow.
    bool key_ok = be32(key) == previous && key[4] == vmax && le16(key + 5) == first_low && key[7] == vmin &&
                  key[8] == segment && (le16(key + 9) & 0x7FFF) == count;
    // The two loss modes extend the key differently: one adds the largest extra word, the other
    // the largest and smallest low byte of it.
    if (mode == kIndexAccurateLoss) key_ok = key_ok && le16(key + 11) == xmax;
    if (mode == kIndexRankAccuLoss) key_ok = key_ok && key[11] == xmax_low && key[12] == xmin_low;
    if (!key_ok) out.push_back("key does not describe its record" + at);
  });
  for (std::string& p : compare_multisets(expected, written, "entries")) out.push_back(std::move(p));
  return out;
}

// check_records goes first among the checks because it fills key_ids_ and the names. The files are
// closed even when the library could not be used, since side files may have been opened by then.
LibraryCheck Checker::run() {
  open_files();
  if (c_.opened) {
    check_records();
    check_structures();
    check_key_targets();
    check_side_keys();
    check_name_sort();
    check_file_set();
    check_peak_indexes();
  }
  for (int n : opened_) ctree_close_file(n, 0);
  // Moving the result out leaves the object empty, so run is meant to be called once.
  return std::move(c_);
}

}  // namespace

LibraryCheck check_user_library(const std::string& folder) { return Checker(folder).run(); }

// One line per problem in the order found; the text is empty when there are none.
std::string library_check_text(const LibraryCheck& check) {
  std::string t;
  for (const std::string& p : check.problems) t += p + "\n";
  return t;
}

}  // namespace userlib
