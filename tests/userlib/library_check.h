// Reads a closed user library folder back and checks it whole: every store
// file of the set passes the store's own checks (B+tree invariants of each
// index, the record chain and checksums of each data file), every key points
// at a live record of its data file, every side record belongs to a spectrum
// of the library, USER.INU and USER.DBU hold the same spectra, and every
// spectrum record decodes. The store must be started.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/store/ctree.h"
#include "userlib/file_set.h"
#include "userlib/library_record.h"

struct LibraryContents {
  std::vector<std::string> problems;       // empty when the library is whole
  std::map<uint32_t, std::string> names;   // output ID -> stored names text
  std::map<std::string, int32_t> entries;  // file name -> records or keys held
  bool opened = false;                     // USER.DBU and USER.INU opened
};

namespace library_check_detail {

struct FileRow {
  int number;
  const char* name;
  int target;     // data file the keys point into; -1 none (data files, USRSTCRC.INU)
  bool id_keyed;  // the key begins with the output ID (big-endian)
};

inline const std::vector<FileRow>& rows() {
  using namespace userlib;
  static const std::vector<FileRow> r = {
      {kFileUserDbu, "USER.DBU", -1, false},          {kFileUserInu, "USER.INU", kFileUserDbu, false},
      {kFileFormInu, "FORM.INU", kFileUserDbu, false}, {kFileNameInu, "NAME.INU", kFileUserDbu, false},
      {kFileMwInu, "MW.INU", kFileUserDbu, false},     {kFileRegistryInu, "REGISTRY.INU", kFileUserDbu, false},
      {kFileExactmwInu, "exactmw.inu", kFileUserDbu, false},
      {kFileNamesortDbu, "NAMESORT.DBU", -1, false},   {kFileAlphanamInu, "ALPHANAM.INU", kFileNamesortDbu, false},
      {kFileAlnumnamInu, "ALNUMNAM.INU", kFileNamesortDbu, false},
      {kFileNamesortTmpDbu, "NAMESORT.DB$", -1, false},
      {kFileNamesortTmpInu, "NAMESORT.IN$", kFileNamesortTmpDbu, false},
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

}  // namespace library_check_detail

inline LibraryContents check_library(const std::string& folder) {
  using namespace library_check_detail;
  LibraryContents c;
  auto problem = [&](const std::string& what) { c.problems.push_back(what); };
  std::vector<int> opened;
  for (const FileRow& row : rows()) {
    const std::optional<std::string> path = platform::find_name_nocase(folder, row.name);
    if (!path) continue;
    const int rc = ctree_open_file(row.number, path->c_str(), kCtreeModeReadOnly);
    if (rc != kCtreeOk) {
      problem(std::string(row.name) + ": does not open (error " + std::to_string(rc) + ")");
      continue;
    }
    opened.push_back(row.number);
    c.entries[row.name] = ctree_count_entries(row.number);
    char why[256] = "";
    const bool data = ctree_get_file_param(row.number, 4) == 1;
    if ((data ? ctree_check_data(row.number, why, sizeof why) : ctree_check_index(row.number, why, sizeof why)) != 0)
      problem(std::string(row.name) + ": " + why);
  }
  auto is_open = [&](int n) {
    for (int o : opened)
      if (o == n) return true;
    return false;
  };
  c.opened = is_open(userlib::kFileUserDbu) && is_open(userlib::kFileUserInu);
  if (!c.opened) problem("USER.DBU or USER.INU is missing");

  // Every spectrum by its ID key.
  const int id_length = c.opened ? ctree_get_file_param(userlib::kFileUserInu, 1) : 0;
  if (c.opened) {
    std::vector<uint8_t> key(static_cast<size_t>(id_length));
    std::vector<uint8_t> rec;
    for (int32_t pos = ctree_first_key(userlib::kFileUserInu, key.data()); pos > 0;
         pos = ctree_next_key(userlib::kFileUserInu, key.data())) {
      uint32_t id = 0;
      for (int i = 0; i < id_length; ++i) id = id << 8 | key[static_cast<size_t>(i)];
      const int32_t length = ctree_get_var_length(userlib::kFileUserDbu, pos);
      if (length <= 0) {
        problem("ID " + std::to_string(id) + ": key without a record");
        continue;
      }
      rec.resize(static_cast<size_t>(length));
      if (ctree_read_var_record(userlib::kFileUserDbu, pos, rec.data(), length) != 0) {
        problem("ID " + std::to_string(id) + ": record unreadable");
        continue;
      }
      userlib::DecodedLibraryRecord d{};
      std::vector<uint32_t> mz(userlib::kRecordMaxPeaks), ab(userlib::kRecordMaxPeaks);
      const int rc = userlib::decode_library_record(rec.data(), length, &d, mz.data(), ab.data(),
                                                    userlib::kRecordMaxPeaks);
      if (rc != userlib::kRecordOk) problem("ID " + std::to_string(id) + ": " + userlib::record_decode_error_text(rc));
      const uint32_t stored_id = id_length == 4 ? (static_cast<uint32_t>(d.header.id_high) << 16 | d.header.id_low)
                                                : d.header.id_low;
      if (stored_id != id) problem("ID " + std::to_string(id) + ": record holds ID " + std::to_string(stored_id));
      c.names[id] = std::string(d.names);
    }
    if (static_cast<int32_t>(c.names.size()) != ctree_count_entries(userlib::kFileUserDbu))
      problem("USER.DBU holds " + std::to_string(ctree_count_entries(userlib::kFileUserDbu)) + " records, USER.INU " +
              std::to_string(c.names.size()) + " keys");
  }

  // Every key points at a live record; ID-keyed side records belong to a
  // spectrum of the library.
  for (const FileRow& row : rows()) {
    if (row.target < 0 || !is_open(row.number) || row.number == userlib::kFileUserInu) continue;
    if (!is_open(row.target)) {
      if (ctree_count_entries(row.number) > 0) problem(std::string(row.name) + ": keys without their data file");
      continue;
    }
    const int length = ctree_get_file_param(row.number, 1);
    std::vector<uint8_t> key(static_cast<size_t>(length));
    int dangling = 0, orphans = 0;
    for (int32_t pos = ctree_first_key(row.number, key.data()); pos > 0; pos = ctree_next_key(row.number, key.data())) {
      if (ctree_get_var_length(row.target, pos) <= 0) ++dangling;
      if (row.id_keyed) {
        const uint32_t id = static_cast<uint32_t>(key[0]) << 24 | static_cast<uint32_t>(key[1]) << 16 |
                            static_cast<uint32_t>(key[2]) << 8 | key[3];
        if (!c.names.count(id)) ++orphans;
      }
    }
    if (dangling) problem(std::string(row.name) + ": " + std::to_string(dangling) + " dangling keys");
    if (orphans) problem(std::string(row.name) + ": " + std::to_string(orphans) + " keys of missing spectra");
  }
  for (int n : opened) ctree_close_file(n, 0);
  return c;
}

// The text of every problem, one per line (for test messages).
inline std::string problems_text(const LibraryContents& c) {
  std::string t;
  for (const std::string& p : c.problems) t += p + "\n";
  return t;
}
