/*
 * Builds library folders and structure files as byte strings in memory and writes the folders to
 * disk. build_library takes its positions from layout_of before it appends any record, so the
 * sizes used there have to match what peak_record and header_record emit. The folder files are
 * big-endian, the structure files little-endian. For the latter, structure_body codes a record,
 * with_length puts its size in front, and build_struct_library joins such records and indexes
 * them. No state is kept between calls.
 */
#include "tests/formats/hp_library_writer.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace hp_fixture {

namespace {

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}
void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void le16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

uint32_t unpack(uint16_t p) { return static_cast<uint32_t>(p & 0x3FFF) << (3 * (p >> 14)); }

std::string peak_record(const Record& r) {
  std::string s(12, '\0');
  put16(s, static_cast<uint32_t>(r.peaks.size()));
  put16(s, 0);
  uint16_t largest = 0;
  // Compares unpacked values, because packed ones do not sort by size: 0x4001 stands for 8 and
  // 0x3FFF for 16,383.
  for (const Peak& p : r.peaks)
    if (unpack(p.packed) > unpack(largest)) largest = p.packed;
  put16(s, r.packed_max ? *r.packed_max : largest);
  for (const Peak& p : r.peaks) {
    put16(s, p.mass20);
    put16(s, p.packed);
  }
  return s;
}

std::string header_record(const Record& r) {
  std::string s;
  put16(s, 0);
  put32(s, r.cas);
  put32(s, r.mw1000);
  // The cast keeps the two's complement bits of a negative value: -1141 is stored as 0xFB8B.
  put16(s, static_cast<uint16_t>(r.mp10));
  put16(s, static_cast<uint16_t>(r.bp10));
  // Seven 4-byte values: the fourth the library RI, the seventh the user RI.
  for (int i = 0; i < 7; ++i) put32(s, i == 3 ? static_cast<uint32_t>(r.library_ri)
                                            : i == 6 ? static_cast<uint32_t>(r.user_ri1000) : 0u);
  s.append(12, '\0');
  for (const std::string* t : {&r.name, &r.formula, &r.misc}) {
    put16(s, static_cast<uint32_t>(t->size()));
    s += *t;
  }
  return s;
}

}  // namespace

// 19998 needs exponent 1: 19998 >> 3 = 2499, giving 0x49C3, which unpacks to 19992. Values from
// 8,388,608 up exceed the last exponent and become 0xFFFF.
uint16_t pack_abundance(uint32_t value) {
  for (unsigned e = 0; e < 4; ++e) {
    const uint32_t m = value >> (3 * e);
    if (m <= 0x3FFF) return static_cast<uint16_t>(e << 14 | m);
  }
  return 0xFFFF;
}

Peak peak(double mz, uint32_t abundance) {
  return {static_cast<uint16_t>(std::lround(mz * 20)), pack_abundance(abundance)};
}

Record ethanol_record() {
  Record r;
  r.cas = 64175;
  r.mw1000 = 46000;
  r.mp10 = -1141;
  r.bp10 = 784;
  r.name = "Ethanol $ Ethyl alcohol";
  r.formula = "C2H6O";
  r.misc = "test comment";
  r.peaks = {peak(31, 9999), peak(45, 5000), peak(46, 2000)};
  return r;
}

// An ethanol peak record takes 18 + 3 * 4 = 30 bytes, so two of them start at 512 and 542 and the
// directory at 572. Its header record takes 60 + 23 + 5 + 12 = 100 bytes.
Layout layout_of(const std::vector<Record>& records) {
  Layout l;
  int64_t at = 512;
  for (const Record& r : records) {
    l.peak_records.push_back(at);
    at += 18 + 4 * static_cast<int64_t>(r.peaks.size());
  }
  l.directory = at;
  int64_t h = 0;
  for (const Record& r : records) {
    l.header_records.push_back(h);
    h += 54 + 6 + static_cast<int64_t>(r.name.size() + r.formula.size() + r.misc.size());
  }
  return l;
}

Folder build_library(const std::vector<Record>& records) {
  Folder f;
  const Layout l = layout_of(records);
  // FULL.D: the header, the peak records, the directory.
  f.full_d.assign(512, '\0');
  // Positions in FULL.D are word numbers from 1: byte 572 becomes 287. Peak records have an even
  // length, so the halving loses nothing.
  set32(f.full_d, 260, static_cast<uint32_t>(l.directory / 2 + 1));
  set32(f.full_d, 278, static_cast<uint32_t>(records.size()));
  for (const Record& r : records) f.full_d += peak_record(r);
  for (int64_t pos : l.peak_records) {
    put32(f.full_d, static_cast<uint32_t>(pos / 2 + 1));
    f.full_d.append(8, '\0');
  }
  // HEADER and HEADER.IND (positions plus 1, after 8 bytes).
  f.header_ind.assign(8, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    f.header += header_record(records[i]);
    put32(f.header_ind, static_cast<uint32_t>(l.header_records[i] + 1));
  }
  return f;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first in the condition, so the file is closed even after a short write, and
  // errors that show up on flushing are caught.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

void write_library(const std::string& folder, const Folder& files, const char* full_d, const char* header,
                   const char* header_ind) {
  ::mkdir(folder.c_str(), 0755);
  // The result of mkdir is not looked at, since the folder may exist from an earlier call; if it
  // could not be made, this write throws.
  write_bytes(folder + "/" + full_d, files.full_d);
  write_bytes(folder + "/" + header, files.header);
  write_bytes(folder + "/" + header_ind, files.header_ind);
}

// A byte of 127 or -127 means that more follows, so a value equal to either needs a closing 0: 127
// becomes 127, 0 and 300 becomes 127, 127, 46.
std::string encode_coordinate(int v) {
  std::string s;
  while (v >= 127) {
    s.push_back(static_cast<char>(127));
    v -= 127;
  }
  // A single byte holds -128..126 except -127.
  while (v < -128 || v == -127) {
    s.push_back(static_cast<char>(-127));
    v += 127;
  }
  s.push_back(static_cast<char>(static_cast<int8_t>(v)));
  return s;
}

std::string structure_body(const StructSpec& spec) {
  const size_t segments = spec.free_segments.size() + spec.attached.size() + spec.referenced.size();
  std::string s;
  s.push_back(static_cast<char>(spec.free_segments.size()));
  s.push_back(static_cast<char>(spec.attached.size()));
  s.push_back(static_cast<char>(spec.referenced.size()));
  s.push_back(static_cast<char>(spec.labels.size()));
  s.push_back(static_cast<char>(spec.free_marks.size()));
  // Four segment types share a byte, two bits each, the first lowest: types 1, 2, 3 give 1 + 8 +
  // 48 = 57. Five segments take two bytes.
  for (size_t i = 0; i < (segments + 3) / 4; ++i) {
    uint8_t b = 0;
    for (size_t k = 0; k < 4; ++k) {
      const size_t seg = 4 * i + k;
      if (seg < spec.types.size()) b |= static_cast<uint8_t>((spec.types[seg] & 3) << (2 * k));
    }
    s.push_back(static_cast<char>(b));
  }
  auto point = [&](Pt p) { s += encode_coordinate(p.x) + encode_coordinate(p.y); };
  for (const auto& seg : spec.free_segments) {
    point(seg[0]);
    point(seg[1]);
  }
  for (const auto& a : spec.attached) {
    point(a.first);
    s.push_back(static_cast<char>(a.second));
  }
  for (const auto& r : spec.referenced) {
    s.push_back(static_cast<char>(r[0]));
    s.push_back(static_cast<char>(r[1]));
  }
  for (const LabelSpec& l : spec.labels) {
    // 255 announces a point with its own coordinates, so it cannot serve as a point index.
    if (l.point < 0) {
      s.push_back(static_cast<char>(255));
      point(l.at);
    } else {
      s.push_back(static_cast<char>(l.point));
    }
    if (l.code >= 0) {
      s.push_back(static_cast<char>(l.code));
    } else {
      s += l.text;
      s.push_back('\0');
    }
  }
  for (Pt m : spec.free_marks) point(m);
  s += spec.trailer;
  return s;
}

std::string with_length(const std::string& body) {
  std::string s;
  le16(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

std::string pack_structure(const StructSpec& spec) { return with_length(structure_body(spec)); }

StructLibrary build_struct_library(const std::vector<std::pair<uint32_t, std::string>>& cas_and_records) {
  StructLibrary lib;
  lib.sdb.assign(16, '\0');  // a small preamble: no record starts at offset 0
  for (const auto& [cas, record] : cas_and_records) {
    le32(lib.ind, cas);
    // The offset is taken before the record is appended, so it names the record's first byte; the
    // first one is 16.
    le32(lib.ind, static_cast<uint32_t>(lib.sdb.size()));
    lib.sdb += record;
  }
  return lib;
}

}  // namespace hp_fixture
