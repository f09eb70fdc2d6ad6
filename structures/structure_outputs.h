// The per-spectrum structure outputs: one spectrum's structure written into
// the library's structure file (one copy of identical structures), its MOL
// file, and the molfile block of its SDFile record, with its InChIKey and
// compound hash made from the MOLfile text written (make_structure_keys, for
// every input). write_structure_outputs serves every input but HP/Agilent
// library folders; write_structure_record and write_mol_files serve those,
// whose structures come packed from the structure libraries beside them.
#pragma once

#include <cstdint>
#include <string>

#include "chem/ct_record.h"
#include "core/line_list.h"
#include "core/option_words.h"
#include "core/output_ids.h"
#include "core/spectrum_records.h"
#include "core/text_file.h"

namespace structures {

// The run's structure outputs, the same for every spectrum.
struct StructureOutputContext {
  TextFile* structure_file = nullptr;  // USRSTRUC.DB (STRUCCRC.IN$ open), or null
  TextFile* pointer_file = nullptr;    // USRSTPTR.DBU, or null
  TextFile* sdf_out = nullptr;         // the SDFile text output, or null
  const char* mol_dir = nullptr;       // the output MOL folder, or null
  int mol_link_mode = 0;               // kMolLinkId, kMolLinkCas, kMolLinkRegistry
  JobOptionWords words{};
  double bond_length = 0;              // requested average bond length (0: as read)
};

// One spectrum's structure.
struct SpectrumStructure {
  OutputSpectrum* out = nullptr;    // receives the InChIKey and compound hash
  chem::CtRecord* ct = nullptr;
  LineList* lines = nullptr;        // the molfile lines as read (and rewritten)
  char* name_line = nullptr;        // the molfile's name line, 81 bytes
  int32_t position = 0;             // out: record position in USRSTRUC.DB, or 0
  long working_id = 0;              // input ID, else the running number
  const SpectrumIds* ids = nullptr;
  int num_peaks = 0;
};

// Writes one spectrum's structure to the outputs of the context, makes its
// keys, and returns the number of lines written to the structure file and
// the SDFile text output together.
int write_structure_outputs(const StructureOutputContext& ctx, SpectrumStructure& s);

// Makes the InChIKey (into out->szInChIKey when `inchikey` is set) and the
// compound hash (into out->COMPOUND_HASH when `hash_mode` is 1 or 2; the
// placeholder kNoCompoundHash when it cannot be made) from MOLfile text.
void make_structure_keys(OutputSpectrum* out, const std::string& key_text, bool inchikey, int hash_mode);
// The same into the given fields (28 and 42 bytes; a null one is not made;
// the comment receives the stereo items of a compound hash): the keys of
// every structure, HP/Agilent ones included, are made here.
void make_structure_keys(char* inchikey_out, char* hash_out, char* comment, const std::string& key_text,
                         bool inchikey, int hash_mode);

// ---- HP/Agilent structure libraries ----------------------------------------------
// Reads the packed structure at `offset` of structure library `library`
// (0-3) into `ct`, scaled to the bond length; 0 or an error code.
using LoadCtStructureFn = int (*)(int library, int64_t offset, chem::CtRecord* ct, double bond_length);
// The structure libraries open beside an HP/Agilent input, indexed by CAS
// number in HPSTRUCT.IN$ (kFileHpStructIndex: u32 CAS number and u32
// library number, little-endian).
struct HpStructureLibraries {
  int count = 0;                  // libraries open (at most 4)
  LoadCtStructureFn load = nullptr;
};

// load, then structure_to_molfile on the same ct (with the aromatic bonds
// written as read when no alternating assignment keeps the structure); the
// first failure.
int read_ct_as_molfile(const HpStructureLibraries& libs, int library, int64_t offset, unsigned long cas, long id,
                       const char* names, const char* second, LineList* list, chem::CtRecord* ct,
                       uint32_t* checksum, double bond_length, int message_switch);

// The outputs and keys of one HP/Agilent spectrum's structure.
struct HpStructureRecord {
  unsigned long cas = 0;
  long id = 0;
  char* inchikey = nullptr;        // 28 bytes, or null
  char* compound_hash = nullptr;   // 42 bytes, or null
  char* names = nullptr;
  const char* formula = nullptr;
  char* comment = nullptr;         // 2048 bytes
  char* structure_key = nullptr;   // 64 bytes out
  int* structure_key_number = nullptr;
  uint8_t* glycan = nullptr;       // out: 1 for a glycan structure, else 0
};
// Writes the structure of a CAS number from the structure libraries into
// `output` (index mode 1: USRSTRUC.DB with the checksum index and the
// pointer file; 0: a MOL file or the SDFile output). Returns the record
// position (or that of an identical stored structure), 0 when nothing was
// written, the file position after an empty header, -1 on a write failure,
// or the negative position when the position cannot be told.
int64_t write_structure_record(int index_mode, TextFile* output, TextFile* pointer_file,
                               const HpStructureLibraries& libs, HpStructureRecord& record, double bond_length,
                               const JobOptionWords* words, int message_switch);

// The MOL file (MSP text output, text type 0) or the SDFile molfile block
// (text type 2) of one HP/Agilent spectrum. Returns 1 when written, 0 when
// not, -1 when the MOL file cannot be created.
int write_mol_files(int text_type, const char* mol_dir, int mol_link_mode, TextFile* sdf_out, long registry,
                    const HpStructureLibraries& libs, HpStructureRecord& record, double bond_length,
                    const JobOptionWords* words);

}  // namespace structures
