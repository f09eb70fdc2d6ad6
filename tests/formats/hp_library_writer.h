// Hand-made HP/Agilent library folders for the tests, the benchmark and the
// fuzz seeds: FULL.D, HEADER and HEADER.IND for given records (big-endian,
// as the reader expects), and structure libraries ("*.sdb" with their
// ".ind") of packed structure records. Needs nothing but the standard
// library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hp_fixture {

// One peak as stored: the mass in twentieths of a unit and the packed
// abundance.
struct Peak {
  uint16_t mass20;
  uint16_t packed;
};

// The packed form of an abundance: the smallest exponent whose 14-bit
// mantissa holds the value (lower bits are dropped beyond 16,383).
uint16_t pack_abundance(uint32_t value);
// A peak at m/z (rounded to twentieths) with the given abundance.
Peak peak(double mz, uint32_t abundance);

struct Record {
  uint32_t cas = 0;
  uint32_t mw1000 = 0;  // molecular weight times 1000
  int16_t mp10 = 0;     // melting point times 10
  int16_t bp10 = 0;     // boiling point times 10
  int32_t library_ri = 0;
  int32_t user_ri1000 = 0;
  std::string name;     // synonyms separated by " $ "
  std::string formula;
  std::string misc;     // the comment
  std::vector<Peak> peaks;
  std::optional<uint16_t> packed_max;  // the record's largest abundance; default: the peaks' largest
};

// Ethanol: CAS 64175, MW 46, MP -114.1, BP 78.4, one synonym, a comment and
// three peaks (m/z 31, 45, 46).
Record ethanol_record();

// The bytes of the three files.
struct Folder {
  std::string full_d, header, header_ind;
};

Folder build_library(const std::vector<Record>& records);
// Creates `folder` when missing and writes the files under the given names.
void write_library(const std::string& folder, const Folder& files, const char* full_d = "FULL.D",
                   const char* header = "HEADER", const char* header_ind = "HEADER.IND");

// Where things lie inside a built folder (byte positions), for tests that
// damage a file at a chosen place.
struct Layout {
  std::vector<int64_t> peak_records;    // in FULL.D
  int64_t directory = 0;                // in FULL.D
  std::vector<int64_t> header_records;  // in HEADER
};
Layout layout_of(const std::vector<Record>& records);

// ---- structure libraries ------------------------------------------------------

struct Pt {
  int x, y;
};

struct LabelSpec {
  int point = -1;         // index of a segment point; -1: a point of its own at `at`
  Pt at{0, 0};
  int code = -1;          // a predefined text (0-21); -1: `text`
  std::string text;
};

struct StructSpec {
  std::vector<std::array<Pt, 2>> free_segments;
  std::vector<std::pair<Pt, uint8_t>> attached;       // new point, earlier point
  std::vector<std::array<uint8_t, 2>> referenced;     // two earlier points
  std::vector<uint8_t> types;                         // per segment (0 when missing)
  std::vector<LabelSpec> labels;
  std::vector<Pt> free_marks;
  std::string trailer;                                // raw bytes after the free marks
};

// The escape-coded bytes of one coordinate.
std::string encode_coordinate(int v);
// A record's bytes without the length word, and with it (u16 little-endian).
std::string structure_body(const StructSpec& spec);
std::string pack_structure(const StructSpec& spec);
std::string with_length(const std::string& body);

// A ".sdb" of the given records (each with its length word) and its ".ind"
// of (CAS number, offset) entries, little-endian.
struct StructLibrary {
  std::string sdb, ind;
};
StructLibrary build_struct_library(const std::vector<std::pair<uint32_t, std::string>>& cas_and_records);

void write_bytes(const std::string& path, const std::string& bytes);

}  // namespace hp_fixture
