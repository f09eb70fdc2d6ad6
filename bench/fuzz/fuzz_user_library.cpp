// libFuzzer target: the input becomes a user library folder (USER.DBU and
// USER.INU, MW.INU, the accurate-peak, RIDATA and status side files,
// precmz.inu, the structure files and logfile.txt; see
// user_library_fuzz_input.h), written through the store so that its records
// reach the decoders behind the store's checksums. Then it is made hostile
// as a received library may be: one file damaged (a flipped byte or a cut),
// a header field set to any value with its checksum made valid (a key length
// of 1024, counts, the root page...), two files of the set swapped. The
// folder is read as a conversion reads an input library: opened, its keys
// walked, each spectrum unpacked with its side records and structure and
// prepared by the per-spectrum step, written as MSP text, compared with
// itself for the edit log, and the folder's edit log merged with the ID map
// of the walk; on request the library checker reads it too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench/fuzz/fuzz_input.h"
#include "bench/fuzz/user_library_fuzz_input.h"
#include "core/messages.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"
#include "engine/hooks.h"
#include "engine/per_spectrum.h"
#include "formats/record_writers.h"
#include "platform/store/ctree.h"
#include "userlib/edit_log.h"
#include "userlib/file_set.h"
#include "userlib/input_library.h"
#include "userlib/library_checker.h"
#include "userlib/peak_index.h"

namespace {

QuietSink g_quiet;
std::string g_base, g_folder;
TextFile* g_null = nullptr;
OutputSpectrumHolder* g_out = nullptr;
OutputSpectrumHolder* g_out2 = nullptr;

// Most spectra read per input.
constexpr int kMaxSpectra = 2000;

void clean_up() {
  if (!g_base.empty()) std::system(("rm -rf '" + g_base + "'").c_str());
}

void setup_once() {
  log_quietly(&g_quiet);
  std::strcpy(g_szMessageSeparator, " ");
  install_hooks();
  struct stat st;
  char base[64];
  std::snprintf(base, sizeof base, "%s/fuzz_ulib_XXXXXX", stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(base)) std::abort();
  g_base = base;
  std::atexit(clean_up);
  g_folder = std::string(base) + "/LIB";
  if (mkdir(g_folder.c_str(), 0755) != 0) std::abort();
  if (userlib::start_database() != 1) std::abort();
  if (!alloc_peak_work_arrays()) std::abort();
  g_nMaxPeakCount = kMaxPeaks;
  g_null = text_file_open("/dev/null", "w");
  if (!g_null) std::abort();
  g_out = new OutputSpectrumHolder();
  g_out2 = new OutputSpectrumHolder();
}

void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct StoreFile {
  int number;
  const char* name;
  bool index;
  int key_length;
  int duplicates;
};
// The files written, in the order of the file table of the input form.
const StoreFile kFiles[kUserLibFuzzFiles] = {
    {userlib::kFileUserDbu, "USER.DBU", false, 18, 0},       {userlib::kFileUserInu, "USER.INU", true, 4, 0},
    {userlib::kFileMztxtDbu, "mztxt.dbu", false, 4, 0},      {userlib::kFileRidataDbu, "ridata.dbu", false, 4, 0},
    {userlib::kFileEvalinfoDbu, "evalinfo.dbu", false, 4, 0}, {userlib::kFilePrecmzInu, "precmz.inu", true, 8, 1},
    {userlib::kFileMztxtInu, "mztxt.inu", true, 4, 0},       {userlib::kFileRidataInu, "ridata.inu", true, 4, 0},
    {userlib::kFileEvalinfoInu, "evalinfo.inu", true, 6, 0}, {userlib::kFileMwInu, "MW.INU", true, 6, 1},
};

std::string path_of(const StoreFile& f) { return g_folder + "/" + f.name; }

int32_t add_record(int file, const std::string& bytes) {
  if (bytes.empty()) return 0;
  const int32_t pos = ctree_new_var_record(file, static_cast<int32_t>(bytes.size()));
  if (pos <= 0) return 0;
  ctree_write_var_record(file, pos, bytes.data(), static_cast<int32_t>(bytes.size()));
  return pos;
}

void write_whole(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Writes the library folder; false when the store refuses to create it.
bool build_library(const uint8_t* data, size_t size, bool two_byte_ids) {
  const int id_length = two_byte_ids ? 2 : 4;
  for (const StoreFile& f : kFiles) {
    const std::string path = path_of(f);
    const int rc = f.index ? ctree_create_index_file(f.number, path.c_str(),
                                                     f.number == userlib::kFileUserInu ? id_length : f.key_length, 0,
                                                     f.duplicates, 0, 0, 0)
                           : ctree_create_data_file(f.number, path.c_str(), f.key_length, 0, 6);
    if (rc != kCtreeOk) return false;
  }
  std::string log, structures, pointers;
  uint32_t last_id = 0;
  int32_t last_pos = 0;
  int status_no = 0;
  for (const UserLibFuzzChunk& c : unpack_user_lib_fuzz_input(data, size)) {
    uint8_t key[8] = {};
    switch (c.kind) {
      case 0: {
        const int32_t pos = add_record(userlib::kFileUserDbu, c.bytes);
        if (pos <= 0) break;
        const uint8_t* r = reinterpret_cast<const uint8_t*>(c.bytes.data());
        const uint32_t low = c.bytes.size() >= 2 ? (r[0] | (r[1] << 8)) : 0;
        const uint32_t high = c.bytes.size() >= 12 ? (r[10] | (r[11] << 8)) : 0;
        last_id = two_byte_ids ? low : (high << 16 | low);
        last_pos = pos;
        status_no = 0;
        if (two_byte_ids) {
          key[0] = static_cast<uint8_t>(low >> 8);
          key[1] = static_cast<uint8_t>(low);
        } else {
          put_be32(key, last_id);
        }
        ctree_add_key(userlib::kFileUserInu, key, id_length, pos, 0);
        uint8_t mw_key[6] = {};
        if (c.bytes.size() >= 16) std::memcpy(mw_key, r + 14, 2);
        ctree_add_key(userlib::kFileMwInu, mw_key, sizeof mw_key, pos, 0);
        break;
      }
      case 1:
      case 2: {
        const int data_file = c.kind == 1 ? userlib::kFileMztxtDbu : userlib::kFileRidataDbu;
        const int32_t pos = add_record(data_file, c.bytes);
        put_be32(key, last_id);
        if (pos > 0) ctree_add_key(data_file + 1, key, 4, pos, 0);
        break;
      }
      case 3: {
        const int32_t pos = add_record(userlib::kFileEvalinfoDbu, c.bytes);
        put_be32(key, last_id);
        ++status_no;
        key[4] = static_cast<uint8_t>(status_no >> 8);
        key[5] = static_cast<uint8_t>(status_no);
        if (pos > 0) ctree_add_key(userlib::kFileEvalinfoInu, key, 6, pos, 0);
        break;
      }
      case 4: log += c.bytes; break;
      case 5:
        if (last_pos > 0 && c.bytes.size() >= 4) {
          std::memcpy(key, c.bytes.data(), 4);
          ctree_add_key(userlib::kFilePrecmzInu, key, 8, last_pos, 0);
        }
        break;
      case 6: structures += c.bytes; break;
      case 7: pointers += c.bytes; break;
    }
  }
  for (const StoreFile& f : kFiles) ctree_close_file(f.number, 0);
  write_whole(g_folder + "/logfile.txt", log);
  write_whole(g_folder + "/USRSTRUC.DB", structures);
  // The pointer file: its count, then the positions as given.
  const uint32_t count = static_cast<uint32_t>(pointers.size() / 4);
  std::string pointer_file(4, '\0');
  for (int i = 0; i < 4; ++i) pointer_file[static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
  write_whole(g_folder + "/USRSTPTR.DBU", pointer_file + pointers);
  return true;
}

// Flips a byte of one file, or cuts it.
void damage(const uint8_t* head) {
  const std::string path = path_of(kFiles[head[0] % kUserLibFuzzFiles]);
  const off_t offset = static_cast<off_t>((head[1] | (head[2] << 8))) * 7;
  if (head[3] == 0) {
    if (truncate(path.c_str(), offset) != 0) return;
    return;
  }
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (!file) return;
  if (std::fseek(file, offset, SEEK_SET) == 0) {
    const int c = std::fgetc(file);
    if (c != EOF && std::fseek(file, offset, SEEK_SET) == 0) std::fputc(c ^ head[3], file);
  }
  std::fclose(file);
}

// Sets one header field of one file to any value and makes the header's
// checksum valid again, so that the store takes the file as it is.
void patch_header(const uint8_t* patch) {
  const std::string path = path_of(kFiles[patch[0] % kUserLibFuzzFiles]);
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (!file) return;
  uint8_t header[72];
  if (std::fread(header, 1, sizeof header, file) == sizeof header) {
    std::memcpy(header + kUserLibFuzzFieldOffsets[patch[1] % kUserLibFuzzHeaderFields], patch + 2, 4);
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, header, 68));
    for (int i = 0; i < 4; ++i) header[68 + i] = static_cast<uint8_t>(crc >> (8 * i));
    if (std::fseek(file, 0, SEEK_SET) == 0) std::fwrite(header, 1, sizeof header, file);
  }
  std::fclose(file);
}

// One file of the set in place of another, and the other way round.
void swap_files(const uint8_t* swap) {
  const std::string a = path_of(kFiles[swap[0] % kUserLibFuzzFiles]);
  const std::string b = path_of(kFiles[swap[1] % kUserLibFuzzFiles]);
  if (a == b) return;
  const std::string t = g_folder + "/swap.tmp";
  if (std::rename(a.c_str(), t.c_str()) != 0) return;
  std::rename(b.c_str(), a.c_str());
  std::rename(t.c_str(), b.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_out) setup_once();
  if (size < kUserLibFuzzHead) return 0;
  const uint8_t flags = data[0];
  if (!build_library(data, size, flags & 0x01)) {
    ctree_close_all();
    return 0;
  }
  if (flags & 0x20) damage(data + 1);
  const uint8_t hostile = data[5];
  if (hostile & kUserLibFuzzPatch) patch_header(data + 6);
  if (hostile & kUserLibFuzzSwap) swap_files(data + 12);

  uint32_t w0 = 0, w1 = 0;
  if (flags & 0x02) w0 |= kW0ExactMzText;
  if (flags & 0x04) w0 |= kW0IncludeSynonyms;
  if (flags & 0x08) w0 |= kW0Com2Tag;
  if (flags & 0x10) w0 |= kW0KeepIds;
  if (flags & 0x80) w1 |= kW1ArchiveLib | kW1CompoundHash;
  userlib::InputLibrary lib;
  userlib::InputLibraryOptions options;
  options.precursor_order = (flags & 0x40) != 0;
  if (userlib::open_input_library(g_folder, options, &lib)) {
    if (!lib.status_open) w1 |= kW1IgnoreStatus;
    if (!lib.ridata_open) w1 |= kW1IgnoreRiData;
    const JobOptionWords words{{w0, w1}};
    SpectrumIds ids{};
    seed_spectrum_ids(ids, 1);
    AccuratePeakText* annotated = nullptr;
    SpectrumReadContext ctx;
    ctx.nKind = reader_kind(kInputUserLibrary, userlib::kInFileUserDbu);
    ctx.pInputLibrary = &lib;
    ctx.pIds = &ids;
    ctx.pOut = g_out->get();
    ctx.pOut2 = g_out2->get();
    ctx.ppAnnotated = &annotated;
    ctx.nTextType = -1;
    ctx.words = words;
    IdMap map;
    uint8_t key[8] = {};
    for (int n = 0; n < kMaxSpectra; ++n) {
      const int32_t pos = userlib::next_input_key(lib, key, userlib::kKeyNext);
      if (pos <= 0) break;
      g_out->reset();
      g_out2->reset();
      ++ids.nRecord;
      begin_spectrum_context();
      ctx.nRecordPosition = pos;
      const int peaks = read_sdf_spec(ctx);
      if (peaks > 0) {
        write_text_record(kTextOutputMsp, g_null, static_cast<int32_t>(ids.nOutputId), static_cast<int32_t>(ids.nInputId),
                          peaks, g_pnPeakMz, g_pnPeakAbund, g_out->get(), nullptr, nullptr, "LIB", annotated, &words);
        (*g_out)->nId = ids.nOutputId;
        if (userlib::log_record_edit(g_out->get(), g_out2->get(), nullptr) > 0)
          userlib::log_record_edit(g_out->get(), g_out2->get(), g_null);
        add_id_map_entry(map, static_cast<int32_t>((*g_out)->nRegNo), static_cast<int32_t>(ids.nInputId),
                         static_cast<int32_t>(ids.nOutputId));
        ++ids.nCount;
      }
      end_spectrum_context();
    }
    std::free(annotated);
    userlib::merge_edit_logs(lib.edit_log, g_null, nullptr, map.pEntries, map.nCount, "LIB");
    free_id_map(map);
    userlib::close_input_library(&lib);
  }
  ctree_close_all();
  if (hostile & kUserLibFuzzIndex) {
    // The final indexing of a library that a run adds to, every letter.
    const JobOptionWords all{{w0 | kW0ExactMzText | kW0PrecursorNonIntegerV2, w1 & ~kW1ArchiveLib}};
    userlib::build_final_indexes(g_folder.c_str(), all);
    ctree_close_all();
  }
  if (hostile & kUserLibFuzzCheck) userlib::check_user_library(g_folder);
  ctree_close_all();
  return 0;
}
