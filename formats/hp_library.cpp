#include "formats/hp_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "chem/mw_checks.h"
#include "core/large_file.h"
#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "core/string_utils.h"
#include "formats/char_translation.h"
#include "formats/comment_items.h"
#include "formats/line_cleaning.h"
#include "formats/record_writers.h"
#include "formats/ri_labels.h"
#include "platform/paths.h"

namespace {

// ---- bounded reads ---------------------------------------------------------

// Reads within the file only: a read that would pass the file's end (or
// start before it) reads nothing and fails. Nearby reads are served from the
// file's window, so the sequential walks of the loop (directory, peak
// records, header index, header records) cost few system calls.
constexpr size_t kWindowSize = 64 * 1024;

// n bytes at pos, only when they lie wholly inside the file; `window`
// chooses which of the file's windows serves the read.
bool read_at(HpLibraryFile& f, int64_t pos, void* dst, size_t n, int window = 0) {
  if (f.fd < 0 || pos < 0 || pos > f.size || static_cast<uint64_t>(f.size - pos) < n) return false;
  if (n == 0) return true;
  HpFileWindow& w = f.windows[window];
  if (pos >= w.start && static_cast<uint64_t>(pos - w.start) + n <= w.length) {
    std::memcpy(dst, w.bytes.data() + (pos - w.start), n);
    return true;
  }
  if (n > kWindowSize / 2) return read_file_range(f.fd, f.size, pos, dst, n);
  const size_t fill = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kWindowSize), f.size - pos));
  if (w.bytes.size() < kWindowSize) w.bytes.resize(kWindowSize);
  w.length = 0;
  if (!read_file_range(f.fd, f.size, pos, w.bytes.data(), fill)) return false;
  w.start = pos;
  w.length = fill;
  std::memcpy(dst, w.bytes.data(), n);
  return true;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// A big-endian field of the given size converted to host order in place.
void to_host_order(int size, void* field) {
  static const uint16_t probe = 1;
  if (*reinterpret_cast<const uint8_t*>(&probe) == 1) swap_bytes(size, field);
}

// ---- messages ----------------------------------------------------------------

long long ll(int64_t v) { return static_cast<long long>(v); }

// "First sentence" followed by the file and the record it concerns.
void show_file_error(const char* first, const HpLibraryFile& f, int64_t spectrum_no, const std::string& detail) {
  std::string m = first;
  m += g_szMessageSeparator;
  m += "\"" + f.path + "\"";
  if (spectrum_no > 0) m += ", spectrum #" + std::to_string(spectrum_no);
  if (!detail.empty()) m += ": " + detail;
  show_error(m.c_str());
}

std::string format_text(const char* format, long long a, long long b, long long c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// ---- opening -----------------------------------------------------------------

bool open_one(HpLibraryFile& f, const std::string& folder, const char* name) {
  std::optional<std::string> found = platform::find_name_nocase(folder, name);
  f.path = found ? *found : platform::join_path(folder, name);
  if (!found) return false;
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  f.fd = fd;
  f.size = static_cast<int64_t>(st.st_size);
  return true;
}

void close_one(HpLibraryFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  f.size = 0;
  for (HpFileWindow& w : f.windows) w.length = 0;
}

// ---- peaks -------------------------------------------------------------------

struct RawPeak {
  uint16_t mass;  // twentieths of a unit
  uint32_t value;  // unpacked abundance
};

struct MzAbund {
  int32_t mz;
  int32_t abund;
};

int16_t nominal_mz(uint16_t mass) { return static_cast<int16_t>(mass / 20.0 + 0.5); }

// Equal neighbouring m/z merged, keeping the larger abundance.
void merge_equal_mz(std::vector<MzAbund>& peaks) {
  size_t n = 0;
  for (const MzAbund& p : peaks) {
    if (n > 0 && peaks[n - 1].mz == p.mz) {
      peaks[n - 1].abund = std::max(peaks[n - 1].abund, p.abund);
      continue;
    }
    peaks[n++] = p;
  }
  peaks.resize(n);
}

// Decimal digits of v at out; returns the number written.
int put_uint(char* out, uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// A value given in hundredths, written with two decimals.
int put_hundredths(char* out, uint64_t hundredths) {
  int n = put_uint(out, hundredths / 100);
  out[n++] = '.';
  out[n++] = static_cast<char>('0' + hundredths / 10 % 10);
  out[n++] = static_cast<char>('0' + hundredths % 10);
  return n;
}

// The accurate-peak lines of the raw peaks ("m/z\tintensity", each ended by
// a NUL), sorted by mass; the largest number of decimals of the masses goes
// to *decimals. Masses and intensities are exact in hundredths, so they are
// written from integers: a fractional mass with two decimals, a whole one as
// its integer m/z; the intensity as stored (as_is), in tenths of the 9999
// scale (999 from 9990 up), or per 999 of the divisor, with two decimals.
// Null when there is no line or no memory.
AccuratePeakText* build_accurate_text(const std::vector<RawPeak>& raw, uint32_t divisor, bool special, bool as_is,
                                      int* decimals) {
  if (raw.empty()) return nullptr;
  static thread_local std::vector<uint32_t> order;
  order.resize(raw.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Records hold their peaks in mass order as a rule: sorted only when not.
  auto by_mass = [&](uint32_t a, uint32_t b) { return raw[a].mass < raw[b].mass; };
  if (!std::is_sorted(order.begin(), order.end(), by_mass)) std::stable_sort(order.begin(), order.end(), by_mass);
  static thread_local std::string text;
  text.clear();
  text.reserve(raw.size() * 20 + 1);
  int most = 0;
  char line[64];
  for (uint32_t i : order) {
    const RawPeak& p = raw[i];
    int n;
    if (p.mass % 20 != 0) {
      // Twentieths are exact hundredths; the trailing zero of x.x0 is not a
      // significant decimal.
      const uint32_t hundredths = p.mass * 5u;
      n = put_hundredths(line, hundredths);
      most = std::max(most, hundredths % 10 != 0 ? 2 : 1);
    } else {
      n = put_uint(line, p.mass / 20u);
    }
    line[n++] = '\t';
    if (as_is)
      n += put_uint(line + n, p.value);
    else if (special)
      n += put_hundredths(line + n, p.value > 9990 ? 99900u : p.value * 10ull);
    else
      n += put_hundredths(line + n, divisor ? static_cast<uint64_t>(std::floor(p.value * 99900.0 / divisor + 0.49999))
                                            : 0u);
    line[n++] = '\0';
    text.append(line, static_cast<size_t>(n));
  }
  // The record: the lines and one more NUL.
  const int32_t length = static_cast<int32_t>(text.size() + 1);
  AccuratePeakText* acc = accurate_peak_text_alloc(length);
  if (!acc) return nullptr;
  acc->nLength = length;
  std::memcpy(acc->achText, text.data(), text.size());
  acc->achText[text.size()] = '\0';
  *decimals = most;
  return acc;
}

// ---- header record -----------------------------------------------------------

// Work buffers of one header record: the name (with room for the longer
// synonym separators), the formula and the comment.
constexpr int kNameBufferSize = 128 * 1024;
struct HeaderBuffers {
  char name[kNameBufferSize];
  char formula[kHpFormulaSize];
  char misc[kHpMaxMiscLength + 1];  // the longest comment and its terminator
  std::vector<char> long_formula;
};

HeaderBuffers& header_buffers() {
  static thread_local std::unique_ptr<HeaderBuffers> b(new HeaderBuffers());
  return *b;
}

// Reads one length-prefixed text field of a header record.
class HeaderCursor {
 public:
  HeaderCursor(HpLibraryFile& f, int64_t pos) : f_(f), pos_(pos) {}
  bool length(uint16_t* out) {
    uint8_t b[2];
    if (!read_at(f_, pos_, b, 2)) return false;
    pos_ += 2;
    *out = be16(b);
    return true;
  }
  bool text(char* dst, uint16_t n) {
    if (!read_at(f_, pos_, dst, n)) return false;
    pos_ += n;
    dst[n] = '\0';
    return true;
  }
  int64_t pos() const { return pos_; }

 private:
  HpLibraryFile& f_;
  int64_t pos_;
};

// The RI label name written for a class (the long form).
const char* class_label(char code) { return ri_label_name(code, 0); }

void append_ri_item(char* ri_text, size_t size, const char* name, long value) {
  char item[64];
  const int n = std::snprintf(item, sizeof item, "%s%s=%ld", ri_text[0] ? " " : "", name, value);
  const size_t used = std::strlen(ri_text);
  if (n > 0 && used + static_cast<size_t>(n) < size) std::memcpy(ri_text + used, item, static_cast<size_t>(n) + 1);
}

}  // namespace

// ---- public ------------------------------------------------------------------

uint32_t unpack_hp_abundance(uint16_t packed) {
  const uint32_t mantissa = packed & 0x3FFFu;
  const unsigned exponent = packed >> 14;
  return mantissa << (3 * exponent);
}

void swap_bytes(int size, void* buffer) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  if (size == 2) {
    std::swap(b[0], b[1]);
  } else if (size == 4) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  } else {
    show_error("Internal Error");
  }
}

int open_hp_library(HpLibrary* lib, const char* folder_in) {
  *lib = HpLibrary();
  std::string folder = platform::to_slashes(folder_in ? folder_in : "");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct Want {
    HpLibraryFile* file;
    const char* name;
    const char* message;
  };
  const Want wants[] = {{&lib->data, "FULL.D", "Cannot Open HP Data File"},
                        {&lib->header, "HEADER", "Cannot Open HP Header File"},
                        {&lib->index, "HEADER.IND", "Cannot Open HP Header Index File"}};
  for (const Want& w : wants) {
    if (!open_one(*w.file, folder, w.name)) {
      show_file_error(w.message, *w.file, 0, "");
      close_hp_library(lib);
      return 0;
    }
  }
  return 1;
}

void close_hp_library(HpLibrary* lib) {
  close_one(lib->data);
  close_one(lib->header);
  close_one(lib->index);
}

int64_t read_hp_file_header(HpLibrary* lib, HpFileHeader* header) {
  uint8_t b[kHpFileHeaderSize];
  if (!read_at(lib->data, 0, b, sizeof b)) return -1;
  *header = HpFileHeader();
  // Every numeric field of the header comes to host order; only two are used.
  static const int kOffsets4[] = {248, 264, 268, 272, 282, 286, 290, 294};
  static const int kOffsets2[] = {252, 254, 256, 258, 276};
  for (size_t i = 0; i < std::size(kOffsets4); ++i) {
    std::memcpy(&header->anUnused4[i], b + kOffsets4[i], 4);
    to_host_order(4, &header->anUnused4[i]);
  }
  for (size_t i = 0; i < std::size(kOffsets2); ++i) {
    std::memcpy(&header->anUnused2[i], b + kOffsets2[i], 2);
    to_host_order(2, &header->anUnused2[i]);
  }
  std::memcpy(&header->uDirectoryWord, b + 260, 4);
  to_host_order(4, &header->uDirectoryWord);
  std::memcpy(&header->uCount, b + 278, 4);
  to_host_order(4, &header->uCount);
  return header->uCount;
}

uint32_t get_hp_data_offset(HpLibrary* lib, int64_t index, int64_t directory_pos) {
  uint8_t b[4];
  if (index < 0 || directory_pos < 0) return 0;
  if (!read_at(lib->data, directory_pos + kHpDirectoryEntrySize * index, b, sizeof b, 1)) return 0;
  return be32(b);
}

int read_hp_peaks(HpLibrary* lib, int64_t byte_pos, HpPeakHead* head, const JobOptionWords* words,
                  AccuratePeakText** holder, int* decimals_out, int special, int64_t spectrum_no) {
  uint8_t h[kHpPeakHeadSize];
  if (!read_at(lib->data, byte_pos, h, sizeof h)) {
    show_file_error("Cannot Read Data File", lib->data, spectrum_no,
                    format_text("the peak record at byte %lld lies outside the file (%lld bytes)", ll(byte_pos),
                                ll(lib->data.size)));
    return 0;
  }
  *head = HpPeakHead();
  for (int i = 0; i < 6; ++i) head->anUnused[i] = be16(h + 2 * i);
  head->anUnused[6] = be16(h + 14);
  head->nPeaks = be16(h + 12);
  head->uPackedMax = be16(h + 16);
  const uint16_t count = head->nPeaks;
  if (!g_pnPeakMz || !g_pnPeakAbund) return 0;

  try {
    // The raw peaks, all of them read at once.
    static thread_local std::vector<uint8_t> bytes;
    static thread_local std::vector<RawPeak> raw;
    static thread_local std::vector<MzAbund> peaks;
    bytes.resize(4u * count);
    if (!read_at(lib->data, byte_pos + kHpPeakHeadSize, bytes.data(), bytes.size())) {
      show_file_error("Cannot Read Data File", lib->data, spectrum_no,
                      format_text("the peak record at byte %lld with %lld peaks runs past the end of the file "
                                  "(%lld bytes)",
                                  ll(byte_pos), count, ll(lib->data.size)));
      return 0;
    }
    raw.resize(count);
    uint32_t largest = 0;
    for (uint16_t i = 0; i < count; ++i) {
      raw[i].mass = be16(&bytes[4u * i]);
      raw[i].value = unpack_hp_abundance(be16(&bytes[4u * i + 2]));
      largest = std::max(largest, raw[i].value);
    }
    // The divisor stated in the record is used only when it covers every
    // peak; 0 or a smaller one would give abundances above the scale (or a
    // division by zero).
    uint32_t divisor = unpack_hp_abundance(head->uPackedMax);
    if (divisor == 0 || divisor < largest) divisor = largest;
    const bool special_scale = special && divisor >= 9998.9999 && divisor <= 10000.0001;

    // Nominal peaks: equal m/z in a row merged.
    peaks.clear();
    peaks.reserve(count);
    for (const RawPeak& p : raw) {
      const int32_t mz = nominal_mz(p.mass);
      const int32_t abund =
          divisor ? static_cast<int16_t>(static_cast<uint64_t>(p.value) * 9999u / divisor) : 0;
      if (!peaks.empty() && peaks.back().mz == mz) {
        peaks.back().abund = std::max(peaks.back().abund, abund);
        continue;
      }
      peaks.push_back({mz, abund});
    }

    // The accurate-peak text.
    const uint32_t w0 = words ? words->nFlags[0] : 0;
    if (holder && (w0 & (kW0KeepAccuratePeakMz | kW0ExactMzText))) {
      int decimals = 0;
      AccuratePeakText* acc = build_accurate_text(raw, divisor, special_scale, (w0 & kW0KeepHpAbundNoLibrary) != 0,
                                                  &decimals);
      if (acc) {
        std::free(*holder);
        *holder = acc;
        if (decimals_out) *decimals_out = decimals;
      }
    }

    // More than the run's arrays hold: the most abundant ones.
    if (peaks.size() > static_cast<size_t>(kMaxPeaks)) {
      std::sort(peaks.begin(), peaks.end(), [](const MzAbund& a, const MzAbund& b) {
        return a.abund != b.abund ? a.abund > b.abund : a.mz > b.mz;
      });
      peaks.resize(kMaxPeaks);
      std::sort(peaks.begin(), peaks.end(), [](const MzAbund& a, const MzAbund& b) {
        return a.mz != b.mz ? a.mz < b.mz : a.abund > b.abund;
      });
      merge_equal_mz(peaks);
    }
    for (size_t i = 0; i < peaks.size(); ++i) {
      g_pnPeakMz[i] = peaks[i].mz;
      g_pnPeakAbund[i] = peaks[i].abund;
    }
    head->nPeaks = static_cast<uint16_t>(peaks.size());
  } catch (const std::bad_alloc&) {
    show_error("Too MANY PEAKS");
    return 0;
  }
  return 1;
}

int normalize_hp_peaks(int count, int keep_abund, int keep_zero, int special) {
  if (count >= kMaxPeaks) {
    log_message(1, "Too many peaks. Spectrum ignored\n");
    return 0;
  }
  if (count < 0 || !g_pnPeakMz || !g_pnPeakAbund) count = 0;
  std::vector<MzAbund> work;
  try {
    work.reserve(static_cast<size_t>(count) + 1);
  } catch (const std::bad_alloc&) {
    log_message(1, "Out of memory. Spectrum ignored\n");
    return 0;
  }
  int32_t largest = 0;
  for (int i = 0; i < count; ++i) {
    if (g_pnPeakMz[i] <= 0) continue;
    work.push_back({g_pnPeakMz[i], g_pnPeakAbund[i]});
    largest = std::max(largest, g_pnPeakAbund[i]);
  }
  if (work.empty() || largest <= 0) {
    log_message(1, "No peaks found. Spectrum ignored\n");
    return 0;
  }
  const bool tenths = special && (largest == 9999 || largest == 10000);
  for (MzAbund& p : work) {
    if (!keep_abund) {
      if (tenths)
        p.abund = p.abund < 9990 ? (p.abund + 5) / 10 : 999;
      else
        p.abund = static_cast<int32_t>(std::floor(p.abund * 999.0 / largest + 0.49999));
    }
    if (p.abund == 0 && !keep_zero) p.abund = 1;
  }
  auto by_mz = [](const MzAbund& a, const MzAbund& b) { return a.mz < b.mz; };
  if (!std::is_sorted(work.begin(), work.end(), by_mz)) std::stable_sort(work.begin(), work.end(), by_mz);
  merge_equal_mz(work);
  for (size_t i = 0; i < work.size(); ++i) {
    g_pnPeakMz[i] = work[i].mz;
    g_pnPeakAbund[i] = work[i].abund;
  }
  return static_cast<int>(work.size());
}

int fix_hp_name_separators(char* text, int length) {
  std::string in(text, static_cast<size_t>(std::max(length, 0)));
  size_t i = 0;
  while (i < in.size() && in[i] == ' ') ++i;
  std::string s;
  if (i > 0 && i < in.size() && in[i] == '$') s.push_back(' ');
  s.append(in, i, std::string::npos);
  if (s.compare(0, 3, " $ ") == 0) s.erase(0, 3);
  std::string out;
  out.reserve(s.size() + s.size() / 3 + 1);
  for (size_t k = 0; k < s.size();) {
    if (s.compare(k, 3, " $ ") == 0) {
      // Blanks directly before the separator go.
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += " $$ ";
      k += 3;
      continue;
    }
    out.push_back(s[k++]);
  }
  std::memcpy(text, out.data(), out.size());
  text[out.size()] = '\0';
  return static_cast<int>(out.size());
}

int clean_hp_text(char* text, int length) {
  int n = std::max(length, 0);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  // Runs of blanks end at two.
  int w = 0, run = 0;
  for (int r = 0; r < n; ++r) {
    run = text[r] == ' ' ? run + 1 : 0;
    if (run > 2) continue;
    text[w++] = text[r];
  }
  text[w] = '\0';
  return w;
}

int read_hp_header(HpLibrary* lib, int64_t index, OutputSpectrum* out, const JobOptionWords* words) {
  const int64_t number = index + 1;
  // Level 1 with "Spectrum ignored.", then the error naming the file.
  auto fail = [&](const char* log_format, const HpLibraryFile& f, const std::string& detail) {
    log_message(1, log_format, "Spectrum ignored.");
    show_file_error("Cannot read HP header file", f, number, detail);
    return 0;
  };
  uint8_t b[kHpHeaderHeadSize];
  const int64_t entry = 8 + 4 * index;
  if (index < 0 || !read_at(lib->index, entry, b, 4))
    return fail("Cannot read header. %s\n", lib->index,
                format_text("the index entry at byte %lld lies outside the file (%lld bytes)", ll(entry),
                            ll(lib->index.size)));
  const int64_t record = static_cast<int64_t>(be32(b)) - 1;
  if (!read_at(lib->header, record, b, sizeof b))
    return fail("Cannot read header. %s\n", lib->header,
                format_text("the header record at byte %lld lies outside the file (%lld bytes)", ll(record),
                            ll(lib->header.size)));
  reset_output_spectrum(out);
  HeaderBuffers& buf = header_buffers();
  HeaderCursor cur(lib->header, record + kHpHeaderHeadSize);
  auto ends_early = [&](const char* field) {
    char d[160];
    std::snprintf(d, sizeof d, "the %s of the header record at byte %lld runs past the end of the file (%lld bytes)",
                  field, ll(record), ll(lib->header.size));
    return std::string(d);
  };

  // Name.
  uint16_t n = 0;
  if (!cur.length(&n)) return fail("Cannot read name length. %s\n", lib->header, ends_early("name length"));
  if (n >= kHpMaxNameLength) {
    log_message(1, "Name too long. Spectrum ignored.\n");
    show_file_error("Cannot read HP header file", lib->header, number,
                    format_text("the name of the header record at byte %lld is %lld bytes long", ll(record), n));
    return 0;
  }
  if (!cur.text(buf.name, n)) return fail("Cannot read name. %s\n", lib->header, ends_early("name"));
  int name_length = fix_hp_name_separators(buf.name, n);
  clean_hp_text(buf.name, name_length);

  // Formula.
  if (!cur.length(&n)) return fail("Cannot read formula length. %s\n", lib->header, ends_early("formula length"));
  if (n < kHpFormulaSize) {
    if (!cur.text(buf.formula, n)) return fail("Cannot read formula. %s\n", lib->header, ends_early("formula"));
  } else {
    // A long field is accepted when its text (up to a NUL) is short enough.
    buf.long_formula.resize(static_cast<size_t>(n) + 1);
    if (!cur.text(buf.long_formula.data(), n))
      return fail("Cannot read formula. %s\n", lib->header, ends_early("formula"));
    if (std::strlen(buf.long_formula.data()) >= static_cast<size_t>(kHpFormulaSize)) {
      log_message(1, "Formula too large\n");
      show_file_error("Cannot read HP header file", lib->header, number,
                      format_text("the formula of the header record at byte %lld is %lld bytes long", ll(record), n));
      return 0;
    }
    std::memcpy(buf.formula, buf.long_formula.data(), std::strlen(buf.long_formula.data()) + 1);
  }
  clean_hp_text(buf.formula, static_cast<int>(std::strlen(buf.formula)));

  // Miscellaneous text (the comment).
  if (!cur.length(&n)) return fail("Cannot read misc field length. %s\n", lib->header, ends_early("comment length"));
  if (n > kHpMaxMiscLength) {
    log_message(1, "Miscellaneous field too long\n");
    show_file_error("Cannot read HP header file", lib->header, number,
                    format_text("the comment of the header record at byte %lld is %lld bytes long", ll(record), n));
    return 0;
  }
  if (!cur.text(buf.misc, n)) return fail("Cannot read misc field. %s\n", lib->header, ends_early("comment"));
  clean_hp_text(buf.misc, n);

  // The record.
  const uint32_t cas = be32(b + 2);
  uint32_t mw = static_cast<uint32_t>((static_cast<uint64_t>(be32(b + 6)) + 500) / 1000);
  const int16_t melting = static_cast<int16_t>(be16(b + 10));
  const int16_t boiling = static_cast<int16_t>(be16(b + 12));
  const int32_t library_ri = static_cast<int32_t>(be32(b + 26));
  const int32_t user_ri = static_cast<int32_t>(be32(b + 38));
  out->nCas = cas;
  translate_text(out->szNames, buf.name, sizeof out->szNames);
  copy_bounded(out->szFormula, sizeof out->szFormula, buf.formula);
  translate_text(out->szComment, buf.misc, sizeof out->szComment);
  set_spectrum_context(static_cast<int>(number), cas, 0, out->szFormula, out->szNames, out->szComment);
  if (cas != 0 && !cas_is_negative(cas) && is_bad_cas(cas))
    log_message(8, "Invalid value of CAS:%lu\n", static_cast<unsigned long>(cas));
  if (out->szNames[0] == '\0') copy_bounded(out->szNames, sizeof out->szNames, "[No name]");
  if (mw == kHpNoMw) mw = 0;
  out->nMw = mw;
  check_spectrum_mw_nolist(out, words);

  // Boiling and melting point, retention indexes; unset ones from the
  // comment's extra data.
  out->ri.dBP = boiling / 10.0;
  out->ri.dMP = melting / 10.0;
  out->ri.dRI = library_ri;
  out->ri.dRI2 = user_ri / 1000;
  if (!g_bRunIgnoresExtraData) {
    RiBpMpBlock extra;
    reset_ri_bp_mp(&extra);
    extract_ri_bp_mp(out->szComment, &extra);
    merge_ri_bp_mp(&out->ri, &extra);
  }

  // Retention-index items: the comment's RI labels and the two RI values
  // become the retention-index synonym.
  char ri_text[kMovedItemsLimit + 1] = "";
  extract_ri_labels(out->szComment, static_cast<int>(std::strlen(out->szComment)), ri_text, "NMPS", 0);
  if (library_ri != 0) {
    const int limit = static_cast<int>(std::strlen(ri_text));
    double stated = ri_label_value(limit, ri_text, 'M');
    if (stated == 0) stated = ri_label_value(limit, ri_text, 'S');
    if (stated != 0) {
      if (static_cast<long>(stated) != library_ri)
        log_message(9, "Removed RI_lib=%d as different from %s=%d\n", static_cast<int>(library_ri),
                    class_label('M'), static_cast<int>(stated));
    } else {
      append_ri_item(ri_text, sizeof ri_text - 1, class_label('M'), library_ri);
    }
  }
  if (user_ri / 1000 != 0) append_ri_item(ri_text, sizeof ri_text - 1, class_label('U'), user_ri / 1000);
  out->ri.dRI = 0;
  out->ri.dRI2 = 0;
  if (ri_text[0]) {
    const size_t used = std::strlen(out->szNames);
    const std::string synonym = std::string(" $$ $:29") + ri_text;
    if (used + synonym.size() < sizeof out->szNames)
      std::memcpy(out->szNames + used, synonym.c_str(), synonym.size() + 1);
  }
  return 1;
}
