#include "engine/hp_translation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/messages.h"
#include "core/output_ids.h"
#include "core/peak_work_arrays.h"
#include "core/progress_sink.h"
#include "core/spectrum_records.h"
#include "engine/conversion_job.h"
#include "engine/conversion_settings.h"
#include "engine/subset.h"
#include "engine/translation_loop.h"
#include "formats/hp_library.h"
#include "formats/record_writers.h"
#include "formats/spec_extra_synonyms.h"
#include "platform/paths.h"
#include "structures/hp_struct_libs.h"
#include "structures/structure_files.h"
#include "structures/structure_outputs.h"
#include "userlib/library_writer.h"
#include "userlib/undo_journal.h"

namespace {

// Highest spectrum count of a folder (16 x 65,535).
constexpr int64_t kMaxHpSpectra = kMaxOutputCount;
// Highest count plus first output ID a small-format library takes.
constexpr int64_t kSmallLibraryIds = static_cast<int64_t>(kMaxSmallLibraryId) - 1;

std::string sentence2(const char* first, const std::string& second) {
  std::string m = first;
  m += g_szMessageSeparator;
  m += second;
  return m;
}

// The folder where the temporary structure index goes: the output library,
// else the folder of a text output that carries structures. Empty when the
// run writes no structures (then the libraries are not opened).
std::string structure_output_folder(const ConversionJob& job, bool library, bool text) {
  if (job.pAuxKeyDef) return {};  // structures come from the auxiliary SDFile
  if (library) return job.szOutLibDir;
  if (text && (job.nTextType == kTextOutputSdf || job.szOutputMolDir[0] || job.nMolLinkKind > 0)) {
    const std::string folder = platform::folder_of(job.szOutputTextPath);
    return folder.empty() ? std::string(".") : folder;
  }
  return {};
}

// The structure libraries of the folder being read, for the structure
// outputs' loader (which takes no context of its own).
thread_local const structures::HpStructLibs* t_struct_libs = nullptr;
int load_from_struct_libs(int library, int64_t offset, chem::CtRecord* ct, double bond_length) {
  if (!t_struct_libs || library < 0 || library >= t_struct_libs->nLibs) return -1;
  return structures::load_ct_structure(t_struct_libs->libs[library], offset, ct, bond_length);
}

// The structure outputs' view of one spectrum: its CAS number and ID, and
// the fields of its output record that receive the InChIKey and compound
// hash (and the "$:28" synonym).
struct HpSpectrumStructure {
  structures::HpStructureRecord rec;
  HpSpectrumStructure(OutputSpectrum* out, long id) {
    rec.cas = out->nCas;
    rec.id = id;
    rec.inchikey = out->szInChIKey;
    rec.compound_hash = out->COMPOUND_HASH;
    rec.names = out->szNames;
    rec.formula = out->szFormula;
    rec.comment = out->szComment;
    // The structure's formula goes into the record for the writers'
    // formula check.
    rec.structure_key = out->szStructFormula;
    rec.structure_key_number = &out->nStructComponents;
    rec.glycan = &out->bStructGlycan;
  }
};

}  // namespace

int64_t check_hp_spectrum_count(ConversionJob& job, HpFileHeader* header) {
  HpLibrary* lib = job.pHpLibrary;
  const bool library = job.szOutLibDir[0] != '\0';
  HpFileHeader scratch{};
  const int64_t count = lib ? read_hp_file_header(lib, header ? header : &scratch) : -1;
  char msg[512];
  if (count <= 0 || count > kMaxHpSpectra) {
    std::snprintf(msg, sizeof msg, "Too many/few spectra: %ld", static_cast<long>(count));
    show_error(sentence2(msg, "\"" + (lib ? lib->data.path : std::string(job.szInputPath)) + "\"").c_str());
    return -1;
  }
  // The small library format numbers at most 65,535 spectra; a text output
  // has no such limit.
  if (library && job.nLibFormat == 0 && count + job.nNextOutputId > kSmallLibraryIds && !job.pSubset) {
    std::snprintf(msg, sizeof msg, "Too many spectra: %ld.%sConversion cannot be done.%s%s",
                  static_cast<long>(count), g_szMessageSeparator, g_szMessageSeparator, kLargeLibraryHint);
    show_error(msg);
    return -1;
  }
  return count;
}

HpSpectrumSource::HpSpectrumSource(ConversionJob& job, const JobOptionWords& words) : job_(job), words_(words) {}

HpSpectrumSource::~HpSpectrumSource() { close(); }

bool HpSpectrumSource::check_count() {
  count_ = check_hp_spectrum_count(job_, &header_);
  return count_ >= 0;
}

bool HpSpectrumSource::open(bool library, bool text) {
  // Structure libraries beside the folder.
  const std::string struct_folder = structure_output_folder(job_, library, text);
  bool opened = true;
  // A later source of a merge continues the library's structure files.
  const bool reopen = library && (job_.nSourceWord & kSourceNumberMask) > 1;
  if (!struct_folder.empty() &&
      structures::open_hp_struct_libs(&struct_libs_, job_.szInputPath, struct_folder.c_str(), library, reopen) < 0)
    opened = false;

  // Spectrum numbers: all, or the subset's ID range.
  next_number_ = 1;
  last_ = count_;
  int64_t lo = 0, hi = 0;
  if (job_.pSubset && job_.pSubset->nKind == kSubsetIds && get_subset_range(job_.pSubset, &lo, &hi)) {
    next_number_ = std::max<int64_t>(next_number_, lo);
    last_ = std::min<int64_t>(last_, hi);
  }
  if (!opened) last_ = 0;  // nothing is read
  g_llProgressRunTotal = count_;
  return opened;
}

void HpSpectrumSource::close() { structures::close_hp_struct_libs(&struct_libs_); }

HpSpectrumSource::Read HpSpectrumSource::next(OutputSpectrum* out, AccuratePeakText** annotated, SpectrumIds& ids,
                                              int* peaks, int* decimals) {
  const int64_t n = next_number_++;
  const uint32_t w0 = words_.nFlags[0];
  // The spectrum's messages go under its number until its header names it.
  set_spectrum_context(static_cast<int>(n), 0, 0, "", "", "");
  if (!in_subset(job_.pSubset, static_cast<uint32_t>(n), kSubsetIds)) return Read::skipped;
  // Directory entry: a damaged directory ends the input.
  HpLibrary* lib = job_.pHpLibrary;
  const int64_t directory = hp_word_to_byte(header_.uDirectoryWord);
  const uint32_t word = get_hp_data_offset(lib, n - 1, directory);
  if (word == 0) {
    const int64_t entry = directory + kHpDirectoryEntrySize * (n - 1);
    char msg[512];
    std::snprintf(msg, sizeof msg, "Error getting spectrum #%ld offset.", static_cast<long>(n));
    char detail[256];
    if (entry < 0 || entry + 4 > lib->data.size)
      std::snprintf(detail, sizeof detail, "\"%s\": the directory entry at byte %lld lies outside the file "
                    "(%lld bytes)", lib->data.path.c_str(), static_cast<long long>(entry),
                    static_cast<long long>(lib->data.size));
    else
      std::snprintf(detail, sizeof detail, "\"%s\": the directory entry at byte %lld holds no position",
                    lib->data.path.c_str(), static_cast<long long>(entry));
    show_error(sentence2(msg, detail).c_str());
    return Read::stopped;
  }
  // Peaks.
  ++visited;
  std::free(*annotated);
  *annotated = nullptr;
  HpPeakHead head;
  *decimals = 0;
  const bool special = (words_.nFlags[1] & kW1Norm9999) != 0;
  if (!read_hp_peaks(lib, hp_word_to_byte(word), &head, &words_, annotated, decimals, special, n)) {
    ++unreadable;
    return Read::skipped;
  }
  *peaks = normalize_hp_peaks(head.nPeaks, (w0 & kW0KeepHpAbundNoLibrary) != 0, (w0 & kW0KeepZeroAbund) != 0,
                              special);
  if (*peaks == 0) return Read::skipped;
  // Header record.
  if (!read_hp_header(lib, n - 1, out, &words_)) {
    ++unreadable;
    return Read::skipped;
  }
  set_record_instrument_code(out);
  if (!in_subset(job_.pSubset, out->nCas, kSubsetCas)) return Read::skipped;
  ids.nRecord = static_cast<uint32_t>(n);
  ids.nInputId = static_cast<uint32_t>(n);
  ids.nCas = out->nCas;
  // Output ID.
  const int32_t id = (w0 & kW0KeepIds) ? static_cast<int32_t>(n) : id_from_count(static_cast<int32_t>(ids.nCount));
  ids.nOutputId = static_cast<uint32_t>(id);
  out->nId = ids.nOutputId;
  return Read::spectrum;
}

void HpSpectrumSource::write_mol_files(int text_kind, OutputSpectrum* out, long id) const {
  if (text_kind != kTextOutputMsp && text_kind != kTextOutputSdf) return;
  t_struct_libs = &struct_libs_;
  const structures::HpStructureLibraries loader{struct_libs_.nLibs, load_from_struct_libs};
  HpSpectrumStructure s(out, id);
  structures::write_mol_files(text_kind, job_.szOutputMolDir, static_cast<int>(words_.nFlags[0] & kW0MolLinkKindMask),
                              text_kind == kTextOutputSdf ? job_.pOutputText : nullptr, static_cast<long>(out->nRegNo),
                              loader, s.rec, job_.dBondLength, &words_);
  t_struct_libs = nullptr;
}

void HpSpectrumSource::report_text_refused() const {
  show_error(sentence2("Write to text file error.  Input stopped.", "\"" + std::string(job_.szOutputTextPath) + "\"")
                 .c_str());
}

int32_t HpSpectrumSource::store_structure(OutputSpectrum* out, long id) {
  structures::mark_struct_files(struct_libs_.pStructFile, struct_libs_.pPointerFile, &struct_mark_);
  if (!struct_libs_.pStructFile || struct_libs_.nLibs == 0 || out->nCas == 0) return 0;
  t_struct_libs = &struct_libs_;
  const structures::HpStructureLibraries loader{struct_libs_.nLibs, load_from_struct_libs};
  HpSpectrumStructure s(out, id);
  // The library's structure file gets no SDFile record ends.
  JobOptionWords library_words = words_;
  library_words.nFlags[0] &= ~static_cast<uint32_t>(kW0SdfTextOutput);
  const int64_t position = structures::write_structure_record(1, struct_libs_.pStructFile, struct_libs_.pPointerFile,
                                                              loader, s.rec, job_.dBondLength, &library_words, 5);
  t_struct_libs = nullptr;
  if (position == -1) {
    // What was written of it goes.
    log_message(0, "Output ID=%ld: the structure could not be written into \"%s\"\n", id,
                struct_libs_.struct_path.c_str());
    take_back_structure();
  }
  return position > 0 && position <= structures::kMaxStructurePosition ? static_cast<int32_t>(position) : 0;
}

void HpSpectrumSource::take_back_structure() {
  structures::take_back_struct_files(struct_libs_.pStructFile, struct_libs_.pPointerFile, struct_mark_);
}
