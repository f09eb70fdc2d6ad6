// What is particular to an HP/Agilent library folder as a source of the
// translation loop: its spectrum count, its spectra read spectrum number by
// spectrum number (directory entry, peak record, normalisation, header
// record), and the structure of each spectrum's CAS number taken from the
// structure libraries beside the folder (into the text output as MOL file or
// SDFile molfile block, into the library's structure files). The loop does
// the rest as for every other input: limits, the text record, the library
// record, the take-back of a spectrum the library refused. Such an input has
// no output parts: any writer error ends it.
#pragma once

#include <cstdint>

#include "core/option_words.h"
#include "formats/hp_library.h"
#include "structures/hp_struct_libs.h"
#include "structures/structure_files.h"

struct AccuratePeakText;
struct ConversionJob;
struct OutputSpectrum;
struct SpectrumIds;

// The spectrum count of the open folder of job.pHpLibrary, read from its
// FULL.D header (into *header when given): -1 after "Too many/few spectra"
// (none, more than 1,048,560, or a header that cannot be read) or, for a
// library without the large format, "Too many spectra" (more than 65,534
// with the next output ID, without a subset). The loop asks before it
// creates the output library, so that a refused folder leaves none.
int64_t check_hp_spectrum_count(ConversionJob& job, HpFileHeader* header = nullptr);

// The spectra of the open folder of job.pHpLibrary, one by one.
class HpSpectrumSource {
 public:
  // What next() found.
  enum class Read {
    spectrum,  // a spectrum to write: its peaks are in the run's peak arrays
    skipped,   // left out by the subset, no peaks, or unreadable (reported)
    stopped,   // a damaged directory (reported): the input ends here
  };

  HpSpectrumSource(ConversionJob& job, const JobOptionWords& words);
  ~HpSpectrumSource();
  HpSpectrumSource(const HpSpectrumSource&) = delete;
  HpSpectrumSource& operator=(const HpSpectrumSource&) = delete;

  // The spectrum count (check_hp_spectrum_count); false when it is refused.
  bool check_count();
  // Opens the structure libraries beside the folder when the run writes
  // structures (a later source of a merge continues the library's structure
  // files) and takes the spectrum numbers to read: all, or the ID subset's
  // range. False when the structure libraries cannot be opened.
  bool open(bool library, bool text);
  // Closes the structure libraries.
  void close();

  // True while spectrum numbers are left.
  bool more() const { return next_number_ <= last_; }
  // Reads the next spectrum number into *out (a spectrum context has been
  // begun for it) and gives it its output ID; *peaks and *decimals receive
  // its peak count and the decimal places of its exact peaks.
  Read next(OutputSpectrum* out, AccuratePeakText** annotated, SpectrumIds& ids, int* peaks, int* decimals);
  // The spectrum number last read (the progress position).
  int64_t number() const { return next_number_ - 1; }

  // The spectrum's MOL file (MSP text with a MOL folder) or the molfile
  // block of its SDFile record, before its text record.
  void write_mol_files(int text_kind, OutputSpectrum* out, long id) const;
  // A spectrum whose text record was not written stops the input:
  // "Write to text file error.  Input stopped." with the output's name.
  void report_text_refused() const;
  // Stores the structure of the spectrum's CAS number in the library's
  // structure files: its record position (that of an identical structure
  // stored before), or 0. The spectrum's InChIKey and compound hash are made
  // from it. take_back_structure gives it back when the spectrum is refused.
  int32_t store_structure(OutputSpectrum* out, long id);
  void take_back_structure();

  // Spectra whose records were read (not left out by an ID subset), and of
  // those, spectra whose peak or header record could not be read.
  int64_t visited = 0;
  int64_t unreadable = 0;

 private:
  ConversionJob& job_;
  const JobOptionWords& words_;
  HpFileHeader header_{};
  int64_t count_ = 0;
  int64_t next_number_ = 1, last_ = 0;
  structures::HpStructLibs struct_libs_;
  structures::StructureFilesMark struct_mark_;  // where the structure files ended before the spectrum
};
