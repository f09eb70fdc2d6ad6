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
constexpr int64_t kSmallLibraryIds = 65534;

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

// The spectrum's MOL file (MSP text with a MOL folder) or the molfile block
// of its SDFile record (the structure, or the empty header without one).
void write_hp_mol_files(const structures::HpStructLibs& libs, const ConversionJob& job, int text_kind,
                        OutputSpectrum* out, long id, const JobOptionWords& words) {
  if (text_kind != kTextOutputMsp && text_kind != kTextOutputSdf) return;
  t_struct_libs = &libs;
  const structures::HpStructureLibraries loader{libs.nLibs, load_from_struct_libs};
  HpSpectrumStructure s(out, id);
  structures::write_mol_files(text_kind, job.szOutputMolDir, static_cast<int>(words.nFlags[0] & kW0MolLinkKindMask),
                              text_kind == kTextOutputSdf ? job.pOutputText : nullptr, static_cast<long>(out->nRegNo),
                              loader, s.rec, job.dBondLength, &words);
  t_struct_libs = nullptr;
}

// Stores the structure of the spectrum's CAS number in the library's
// structure files: its record position (that of an identical structure
// stored before), or 0 when it has none or it could not be written. The
// spectrum's InChIKey and compound hash are made from it.
int32_t store_hp_structure(const structures::HpStructLibs& libs, OutputSpectrum* out, long id,
                           const JobOptionWords& words, double bond_length, const structures::StructureFilesMark& mark) {
  if (!libs.pStructFile || libs.nLibs == 0 || out->nCas == 0) return 0;
  t_struct_libs = &libs;
  const structures::HpStructureLibraries loader{libs.nLibs, load_from_struct_libs};
  HpSpectrumStructure s(out, id);
  // The library's structure file gets no SDFile record ends.
  JobOptionWords library_words = words;
  library_words.nFlags[0] &= ~static_cast<uint32_t>(kW0SdfTextOutput);
  const int64_t position = structures::write_structure_record(1, libs.pStructFile, libs.pPointerFile, loader, s.rec,
                                                              bond_length, &library_words, 5);
  t_struct_libs = nullptr;
  if (position == -1) {
    // What was written of it goes.
    log_message(0, "Output ID=%ld: the structure could not be written into \"%s\"\n", id, libs.struct_path.c_str());
    structures::take_back_struct_files(libs.pStructFile, libs.pPointerFile, mark);
  }
  return position > 0 && position <= structures::kMaxStructurePosition ? static_cast<int32_t>(position) : 0;
}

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

int translate_hp_spectra(ConversionJob& job, const JobOptionWords& words, SpectrumIds& ids, int text_kind,
                         uint32_t progress_flags, HpReadCounts* counts) {
  HpLibrary* lib = job.pHpLibrary;
  const bool library = job.szOutLibDir[0] != '\0';
  const bool text = job.pOutputText != nullptr;
  const uint32_t w0 = words.nFlags[0], w1 = words.nFlags[1];
  *counts = HpReadCounts();

  // The spectrum count.
  HpFileHeader header{};
  const int64_t count = check_hp_spectrum_count(job, &header);
  if (count < 0) return -1;
  char msg[512];
  const int64_t directory = hp_word_to_byte(header.uDirectoryWord);

  // Structure libraries beside the folder.
  structures::HpStructLibs struct_libs;
  const std::string struct_folder = structure_output_folder(job, library, text);
  bool stopped = false;
  // A later source of a merge continues the library's structure files.
  const bool reopen = library && (job.nSourceWord & kSourceNumberMask) > 1;
  if (!struct_folder.empty() &&
      structures::open_hp_struct_libs(&struct_libs, job.szInputPath, struct_folder.c_str(), library, reopen) < 0)
    stopped = true;

  // Spectrum numbers: all, or the subset's ID range.
  int64_t first = 1, last = count;
  int64_t lo = 0, hi = 0;
  if (job.pSubset && job.pSubset->nKind == kSubsetIds && get_subset_range(job.pSubset, &lo, &hi)) {
    first = std::max<int64_t>(first, lo);
    last = std::min<int64_t>(last, hi);
  }

  const bool keep_abund = (w0 & kW0KeepHpAbundNoLibrary) != 0;
  const bool keep_zero = (w0 & kW0KeepZeroAbund) != 0;
  const bool special = (w1 & kW1Norm9999) != 0;
  OutputSpectrumHolder out;
  AccuratePeakText* annotated = nullptr;
  int32_t written = 0, stored = 0, ms1_count = 0, last_id = 0;
  g_llProgressRunTotal = count;

  for (int64_t n = first; n <= last && !stopped; ++n) {
    // The spectrum's messages go under its number until its header names it.
    begin_spectrum_context();
    set_spectrum_context(static_cast<int>(n), 0, 0, "", "", "");
    do {
      if (!in_subset(job.pSubset, static_cast<uint32_t>(n), kSubsetIds)) break;
      // Directory entry: a damaged directory ends the input.
      const uint32_t word = get_hp_data_offset(lib, n - 1, directory);
      if (word == 0) {
        const int64_t entry = directory + kHpDirectoryEntrySize * (n - 1);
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
        stopped = true;
        break;
      }
      // Peaks.
      ++counts->visited;
      std::free(annotated);
      annotated = nullptr;
      HpPeakHead head;
      int decimals = 0;
      if (!read_hp_peaks(lib, hp_word_to_byte(word), &head, &words, &annotated, &decimals, special, n)) {
        ++counts->unreadable;
        break;
      }
      const int peaks = normalize_hp_peaks(head.nPeaks, keep_abund, keep_zero, special);
      if (peaks == 0) break;
      // Header record.
      if (!read_hp_header(lib, n - 1, out.get(), &words)) {
        ++counts->unreadable;
        break;
      }
      set_record_instrument_code(out.get());
      if (!in_subset(job.pSubset, out->nCas, kSubsetCas)) break;
      ids.nRecord = static_cast<uint32_t>(n);
      ids.nInputId = static_cast<uint32_t>(n);
      ids.nCas = out->nCas;

      // Output ID.
      const int32_t id = (w0 & kW0KeepIds) ? static_cast<int32_t>(n) : id_from_count(static_cast<int32_t>(ids.nCount));
      ids.nOutputId = static_cast<uint32_t>(id);
      out->nId = ids.nOutputId;
      if (job.bMsmsSpectra && !(job.nLibFormat & 1) && is_ms1(*out) && ++ms1_count > 65535) {
        std::snprintf(msg, sizeof msg, "Too many ms1 spectra in ms/ms library: %ld.%sConversion cannot be done.",
                      static_cast<long>(ms1_count), g_szMessageSeparator);
        show_error(msg);
        stopped = true;
        break;
      }
      if (library && id > kMaxOutputId) {
        show_error("Write to library error: Too many spectra.");
        stopped = true;
        break;
      }
      if (w0 & kW0ExactMzText)
        log_message(11, "Peaks have up to %d dec places: Instr=%s ID=%ld\n", decimals,
                    instrument_name(out->bInstrument), static_cast<long>(id));

      // Text output: the MOL file or the SDFile molfile block, then the
      // record.
      if (text) {
        write_hp_mol_files(struct_libs, job, text_kind, out.get(), id, words);
        if (write_text_record(text_kind, job.pOutputText, id, static_cast<int32_t>(n), peaks, out.get(), nullptr,
                              job.pOutputEditLog, job.pszInputName, annotated, &words) != 1) {
          show_error(sentence2("Write to text file error.  Input stopped.", "\"" + std::string(job.szOutputTextPath) + "\"")
                         .c_str());
          stopped = true;
          break;
        }
        ++written;
      }
      // Library output: the structure of the spectrum's CAS number, then
      // the spectrum with its structure number. Any failure ends the input,
      // the spectrum and its structure taken back.
      if (library) {
        userlib::journal_begin_file(-1, nullptr);
        structures::StructureFilesMark mark;
        structures::mark_struct_files(struct_libs.pStructFile, struct_libs.pPointerFile, &mark);
        const int32_t structure = store_hp_structure(struct_libs, out.get(), id, words, job.dBondLength, mark);
        if (userlib::add_spectrum_to_library(static_cast<uint32_t>(id), peaks, g_pnPeakMz, g_pnPeakAbund, out.get(),
                                             nullptr, job.pOutputEditLog, annotated, job.nLibFormat != 0 ? 1 : 0,
                                             structure, words) != userlib::kAddStored) {
          userlib::journal_rollback();
          structures::take_back_struct_files(struct_libs.pStructFile, struct_libs.pPointerFile, mark);
          show_error("Write to library error.  Input stopped.");
          stopped = true;
          break;
        }
        ++stored;
      }
      ++ids.nCount;
      last_id = id;
      if (library && job.nLibFormat == 0 && id > 65535) {
        std::snprintf(msg, sizeof msg, "Too large ID: %ld.%sConversion cannot be done.%s%s", static_cast<long>(id),
                      g_szMessageSeparator, g_szMessageSeparator, kLargeLibraryHint);
        show_error(msg);
        stopped = true;
      }
    } while (false);
    end_spectrum_context();
    if (stopped) break;
    if (report_progress(progress_flags, n) != 0 || g_bCancelRequested) stopped = true;
  }

  std::free(annotated);
  structures::close_hp_struct_libs(&struct_libs);
  counts->text = written;
  counts->library = stored;
  counts->last_output_id = last_id;
  return stopped ? -4 : 0;
}
