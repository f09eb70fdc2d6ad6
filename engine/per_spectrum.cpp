#include "engine/per_spectrum.h"

#include <cstring>
#include <memory>
#include <string>

#include "chem/atom_table.h"
#include "chem/formula.h"
#include "chem/mw_checks.h"
#include "core/messages.h"
#include "core/peak_work_arrays.h"
#include "core/process_globals.h"
#include "core/string_utils.h"
#include "engine/hooks.h"
#include "engine/subset.h"
#include "core/text_file.h"
#include "formats/aux_sdfile.h"
#include "formats/compound_names.h"
#include "formats/hooks.h"
#include "formats/jcamp_dx_reader.h"
#include "formats/line_cleaning.h"
#include "formats/precursor_interpretation.h"
#include "formats/record_writers.h"
#include "formats/sdf_item_value.h"
#include "formats/sdf_reader.h"
#include "formats/tagged_synonyms.h"
#include "formats/text_spectra.h"
#include "peptide/reconcile.h"
#include "structures/molfile_record.h"
#include "structures/structure_files.h"
#include "structures/structure_outputs.h"
#include "userlib/input_library.h"

namespace {

// Word-0 bits any one of which turns precursor-type interpretation on.
constexpr uint32_t kW0PrecursorTypeBits = 0x1F00000u;

void clean_names(char* names) {
  expand_tabs_in_tag32_synonym(names);
  for (unsigned char* p = reinterpret_cast<unsigned char*>(names); *p; ++p)
    if ((*p < 0x20 || *p == 0x7F || *p >= 0x80) && !is_name_letter_byte(*p)) *p = ' ';
  squeeze_name_spaces(names);
}

bool has_no_peaks(const InputSpectrum& in) {
  return in.nPeaks == 0 || (in.nPeaks == 1 && in.anMz[0] == 0 && in.anAbund[0] == 0);
}

// The structure of one spectrum: its drawing, its molfile lines and name.
struct StructureScratch {
  chem::CtRecord ct;
  LineList lines;
  char comment[81];
  char name[81];
  void reset() {
    ct = chem::CtRecord{};
    lines.clear();
    comment[0] = name[0] = '\0';
  }
};

// A MOLfile of the input's MOL folder for a text spectrum: by registry
// number (when MSP files are linked by it), by ID, then by CAS number. The
// first file found is read into the scratch; a structure too big for the
// drawing form is marked.
void read_input_molfile(const SpectrumReadContext& ctx, const InputSpectrum& in, uint32_t working_id,
                        StructureScratch& st, bool* too_big) {
  TextFile* f = nullptr;
  if (ctx.bMspLinkedByRn && in.specno)
    f = structures::open_input_molfile_by_number(ctx.pszInputMolDir, "N", static_cast<int32_t>(in.specno));
  if (!f && working_id) f = structures::open_input_molfile_by_number(ctx.pszInputMolDir, "ID", working_id);
  if (!f && in.casno) f = structures::open_input_molfile_by_number(ctx.pszInputMolDir, "S", in.casno);
  if (!f) return;
  LineSource src = line_source_recording(f, &st.lines);
  int error = 0, kcf = 0;
  structures::read_molfile_struct(&src, 0, &st.ct, st.comment, sizeof st.comment, st.name, sizeof st.name, &error,
                                  ctx.dBondLength, 4, &ctx.words, &kcf, nullptr);
  text_file_close(f);
  if (structures::molfile_too_big(error)) {
    *too_big = true;
    st.ct.uStatusFlags |= chem::kCtTooBig;
  } else if (error != 0 || st.lines.size() < 6) {
    log_message(3, "Error %d reading molfile from \"%s\" for ID=%ld or CAS=%lu\n", error, ctx.pszInputMolDir,
                static_cast<long>(working_id), static_cast<unsigned long>(in.casno));
  }
}

bool structure_present(const chem::CtRecord& ct);

// The input library's folder without its final "/", for messages.
std::string library_name_of(const SpectrumReadContext& ctx) {
  std::string folder = ctx.pInputLibrary ? ctx.pInputLibrary->folder : std::string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The stored structure of a user-library spectrum: the record at
// `position` (its byte offset plus 1) of the input's USRSTRUC.DB into the
// scratch, as a MOLfile of the MOL folder is read. A position outside the
// file or a record without a structure leaves the scratch empty with
// "Structure (fptr=%ld) is missing\n"; a structure too big for the drawing
// form is marked. A record the molfile reader refuses (a damaged structure)
// costs the spectrum its structure only: it is reported (level 1) with the
// spectrum's ID and the library, and the spectrum goes on without it, as it
// does when the structure is missing.
void read_library_structure(SpectrumReadContext& ctx, const InputSpectrum& in, int32_t position,
                            StructureScratch& st, bool* too_big) {
  TextFile* f = ctx.pInputLibrary ? ctx.pInputLibrary->structures : nullptr;
  if (!f || position <= 0) return;
  const int64_t size = text_file_size(f);
  if (size <= 0 || position > size) {
    // Nothing to read there: the spectrum goes on without its structure.
    log_message(3, "Structure (fptr=%ld) is missing\n", static_cast<long>(position));
    return;
  }
  int error = 0, kcf = 0;
  LineSource src = line_source_recording(f, &st.lines);
  structures::read_molfile_struct(&src, position, &st.ct, st.comment, sizeof st.comment, st.name, sizeof st.name,
                                  &error, ctx.dBondLength, 4, &ctx.words, &kcf, nullptr);
  if (structures::molfile_too_big(error)) {
    *too_big = true;
    st.ct.uStatusFlags |= chem::kCtTooBig;
    return;
  }
  if (error != 0) {
    st.reset();
    log_message(1,
                "ERROR: The structure of spectrum ID=%lu (position %ld of USRSTRUC.DB in the input library \"%s\") "
                "cannot be read (error %d); the spectrum is converted without it\n",
                static_cast<unsigned long>(in.ident), static_cast<long>(position), library_name_of(ctx).c_str(),
                error);
    return;
  }
  if (st.lines.size() < 6 || !structure_present(st.ct)) {
    st.reset();
    log_message(3, "Structure (fptr=%ld) is missing\n", static_cast<long>(position));
  }
}

}  // namespace

namespace {

// One spectrum of a user-library input into the scratch record: 1 when it
// is to be prepared, 0 when it is skipped (unreadable, or outside the
// subset). The record as read goes into the second output record, the old
// side of the edit-log comparison.
int read_library_spectrum(SpectrumReadContext& ctx, InputSpectrum& in, int32_t* structure_number) {
  reset_input_spectrum(&in);
  SpectrumIds& ids = *ctx.pIds;
  ctx.llPositionOut = ctx.nRecordPosition;
  *structure_number = 0;
  if (!ctx.pInputLibrary || userlib::read_user_lib_spectrum(*ctx.pInputLibrary, ctx.nRecordPosition, &in, ctx.words,
                                                            structure_number, ctx.nPeakDecimals) != 0) {
    // The record is lost: named by the ID of its key when the walk knows it.
    if (ctx.nLibraryKeyId != 0)
      log_message(1, "ERROR: Spectrum ID=%lu of the input library \"%s\" cannot be read; it is not converted\n",
                  static_cast<unsigned long>(ctx.nLibraryKeyId), library_name_of(ctx).c_str());
    else
      log_message(1,
                  "ERROR: The spectrum at record %ld of the input library \"%s\" cannot be read; it is not converted\n",
                  static_cast<long>(ctx.nRecordPosition), library_name_of(ctx).c_str());
    ++ctx.nUnreadable;
    ++ctx.nDamageLosses;
    return 0;
  }
  if (!g_bRunIgnoresExtraData) extract_ri_bp_mp(in.v.n1.comment, &in.ri);
  expand_greek_codes(in.szNames, kNamesSize - 1);
  ids.nInputId = in.ident;
  ids.nCas = in.casno;
  if (!in_subset(ctx.pSubset, in.casno, 2) || !in_subset(ctx.pSubset, in.ident, 1) ||
      !in_subset(ctx.pSubset, in.specno, 3))
    return 0;
  if (ctx.pOut2) {
    copy_spectrum_record(ctx.pOut2, &in, in.pAccPeaks, 1, 0, nullptr, 1, 1);
    ctx.pOut2->nId = in.ident;
    set_output_peaks(ctx.pOut2, in.pAccPeaks, in.nPeaks, in.anMz, in.anAbund);
  }
  return 1;
}

}  // namespace

TextReadOptions text_read_options(const SpectrumReadContext& ctx) {
  const uint32_t w0 = ctx.words.nFlags[0], w1 = ctx.words.nFlags[1];
  TextReadOptions opts;
  opts.bRetryRejected = true;
  opts.msp.dMzMultiplier = ctx.dMzMultiplier;
  opts.msp.dMzAddend = ctx.dMzAddend;
  opts.msp.nPrecursorDecimals = ctx.nPrecursorDecimals;
  opts.msp.peaks.nDecimals = ctx.nPeakDecimals;
  opts.msp.peaks.bKeepZeroAbund = (w0 & kW0KeepZeroAbund) != 0;
  opts.msp.peaks.bKeepMzTexts = (w0 & kW0ExactMzText) != 0;
  opts.msp.peaks.bTenthsScale = (w1 & kW1Norm9999) != 0;
  opts.msp.bSynonyms = (w0 & kW0IncludeSynonyms) != 0;
  opts.msp.bRiData = (w1 & kW1IgnoreRiData) == 0;
  opts.msp.bStatus = (w1 & kW1IgnoreStatus) == 0;
  opts.msp.bCompound = (w1 & (kW1CompoundHash | kW1CompoundLib | kW1ArchiveLib)) != 0;
  opts.msp.bCommentSpecials = (w0 & kW0Com2Tag) != 0;
  opts.msp.bZeroPeaks = (w0 & kW0AllowNoPeaks) != 0;
  opts.msp.bIgnoreExtraData = g_bRunIgnoresExtraData != 0;
  opts.msp.pfnNormalizeFormula = (w1 & kW1IsotopesInFormula) ? normalize_formula_iso : normalize_formula_noiso;
  opts.bKeepZeros = opts.msp.peaks.bKeepZeroAbund;
  opts.bTextRecord = opts.msp.peaks.bKeepMzTexts;
  return opts;
}

SdfReadOptions sdf_read_options(const SpectrumReadContext& ctx) {
  SdfReadOptions opt;
  opt.text = text_read_options(ctx);
  // A "<MASS SPECTRUM>" item holds one spectrum: rejected text is not
  // passed over in search of another.
  opt.text.bRetryRejected = false;
  opt.text.msp.bZeroPeaks = false;
  const uint32_t w0 = ctx.words.nFlags[0], w1 = ctx.words.nFlags[1];
  opt.items.bSynonyms = opt.text.msp.bSynonyms;
  opt.items.bExtended = false;  // values as written: the comment and instrument types unchanged
  opt.items.bCompound = opt.text.msp.bCompound;
  opt.items.bZeroPeaks = (w0 & kW0AllowNoPeaks) != 0;
  opt.items.pfnNormalizeFormula = opt.text.msp.pfnNormalizeFormula;
  opt.items.pPeakOptions = &opt.text.msp.peaks;
  opt.items.pszSdfFormula = ctx.pszSdfFormula ? ctx.pszSdfFormula : "";
  opt.items.pszSdfMw = ctx.pszSdfMw ? ctx.pszSdfMw : "";
  opt.dBondLength = ctx.dBondLength;
  opt.bKeepRiData = (w1 & kW1IgnoreRiData) == 0;
  opt.bKeepStatus = (w1 & kW1IgnoreStatus) == 0;
  opt.bCommentSpecials = (w0 & kW0Com2Tag) != 0;
  opt.bIgnoreExtraData = g_bRunIgnoresExtraData != 0;
  opt.words = ctx.words;
  return opt;
}

namespace {

bool structure_present(const chem::CtRecord& ct) { return ct.nPoints > 0 || ct.nLabels > 0; }

// The structure of an SDFile record from the auxiliary SDFile, by the
// record's link key (auxiliary key mode).
void replace_from_aux_sdfile(const SpectrumReadContext& ctx, InputSpectrum& in, StructureScratch& st) {
  AuxKeyDef* aux = ctx.pAuxKeyDef;
  const bool present = structure_present(st.ct);
  const bool quiet = present && g_bReplaceStructures;
  const char* key_name = aux->szInputKey;
  const int32_t pos = find_aux_sdf_key(aux, in.szMsOrSdfKeyValue, quiet);
  if (pos <= 0) {
    if (quiet)
      ctx.pOut->bPrepFlag = 2;
    else
      log_message(3, "Auxiliary SDFile struct. not found: Key %s=\"%s\" ID=%ld CAS r.n.=%lu VORN r.n.=%ld\n", key_name,
                  in.szMsOrSdfKeyValue, static_cast<long>(in.ident), static_cast<unsigned long>(in.casno),
                  static_cast<long>(in.specno));
    return;
  }
  static thread_local InputSpectrumHolder second;
  second.reset();
  LineList lines;
  auto ct = std::make_unique<chem::CtRecord>();
  int state = 0;
  const int r = read_aux_sdf_record(aux, pos, second.get(), &state, true, ct.get(), &lines);
  if (r != 0 || lines.size() < 6) {
    log_message(3,
                "Error %d reading struct from auxiliary SDFile for: Key %s=\"%s\" ID=%ld CAS r.n.=%lu VORN r.n.=%ld. "
                "%d lines have been read.\n",
                r, key_name, in.szMsOrSdfKeyValue, static_cast<long>(in.ident), static_cast<unsigned long>(in.casno),
                static_cast<long>(in.specno), static_cast<int>(lines.size()));
  } else if (structure_present(*ct)) {
    ctx.pOut->bPrepFlag = 2;
    // An empty old-style header followed by "M  END" (as other programs
    // write a record without structure) is replaced whole.
    if (structures::count_molfile_lines(&st.lines) < 0 && st.lines.size() > 4 && !structure_present(st.ct) &&
        st.lines.at(4)->text.compare(0, 6, "M  END") == 0)
      st.lines.remove(st.lines.at(4));
    const bool ok = structures::replace_molfile_lines(&st.lines, &lines) == 0;
    if (ok) st.ct = *ct;
    log_message(3, ok ? "Auxiliary SDFile struct. replacement success: Key %s=\"%s\" ID=%ld CAS r.n.=%lu VORN r.n.=%ld\n"
                      : "Auxiliary SDFile struct. replacement failed: Key %s=\"%s\" ID=%ld CAS r.n.=%lu VORN r.n.=%ld\n",
                key_name, in.szMsOrSdfKeyValue, static_cast<long>(in.ident), static_cast<unsigned long>(in.casno),
                static_cast<long>(in.specno));
  } else {
    log_message(3, "Auxiliary SDFile struct. is empty: Key %s=\"%s\" ID=%ld CAS r.n.=%lu VORN r.n.=%ld\n", key_name,
                in.szMsOrSdfKeyValue, static_cast<long>(in.ident), static_cast<unsigned long>(in.casno),
                static_cast<long>(in.specno));
  }
}

// The data and structure of a text record from the auxiliary SDFile record
// of its link key.
void add_from_aux_sdfile(const SpectrumReadContext& ctx, InputSpectrum& in, StructureScratch& st) {
  AuxKeyDef* aux = ctx.pAuxKeyDef;
  const int32_t pos = find_aux_sdf_key(aux, in.szMsOrSdfKeyValue, false);
  if (pos <= 0) return;
  int state = 0;
  const int r = read_aux_sdf_record(aux, pos, &in, &state, false, &st.ct, &st.lines, st.name);
  if (r != 0)
    log_message(3, "Error %d reading data from auxiliary SDFile for ID=%ld or CAS=%lu\n", r,
                static_cast<long>(in.ident), static_cast<unsigned long>(in.casno));
  if (st.lines.size() > 5 && structure_present(st.ct)) {
    ctx.pOut->bPrepFlag = 2;
  } else {
    if (st.lines.size() <= 5)
      log_message(3, "No structure added from auxiliary SDFile for ID=%ld or CAS=%lu\n", static_cast<long>(in.ident),
                  static_cast<unsigned long>(in.casno));
    st.reset();
  }
}

// The formula derived from the spectrum's structure into the output record,
// for the writers' formula check: the structure's formula when it begins
// with a letter (or the byte 3), else the mark of a formula that cannot be
// derived.
void take_structure_formula(OutputSpectrum& out, chem::CtRecord& ct) {
  clear_structure_formula(&out);
  if (!structure_present(ct)) return;
  if (ct.szFormula[0] == '\0') {
    int atoms = 0, components = 0;
    chem::count_struct_components(&ct, &atoms, ct.szFormula, &components);
  }
  out.bStructGlycan = (ct.bKindFlags & chem::kCtGlycan) ? 1 : 0;
  const unsigned char first = static_cast<unsigned char>(ct.szFormula[0]);
  if ((first >= 0x41 && first <= 0x7F) || first == 3) {
    copy_string_padded(out.szStructFormula, ct.szFormula, sizeof out.szStructFormula);
    out.nStructComponents = ct.nComponents;
  } else {
    out.szStructFormula[0] = 2;
  }
}

// The structure outputs of one spectrum (structure file, SDFile text
// output, MOL folder) and its structure keys, after the bond-length and
// too-big reports.
void write_spectrum_structures(SpectrumReadContext& ctx, OutputSpectrum& out, SpectrumIds& ids, StructureScratch& st,
                               uint32_t working_id, int num_peaks, bool too_big) {
  if (ctx.dBondLength < -0.01 && st.ct.dAvgBondLength > 0.01 && st.ct.dAvgBondLength < 0.8 * -ctx.dBondLength)
    log_message(6, "Average bond length = %.2f (ID=%ld)\n", st.ct.dAvgBondLength, static_cast<long>(working_id));
  if (too_big) log_message(1, "Structure is too big. Structure ignored.\n");
  structures::StructureOutputContext outputs;
  outputs.structure_file = too_big ? nullptr : ctx.pStructFile;
  outputs.pointer_file = too_big ? nullptr : ctx.pStructPtrFile;
  outputs.sdf_out = ctx.pSdfOut;
  outputs.mol_dir = too_big ? nullptr : ctx.pszOutputMolDir;
  outputs.mol_link_mode = static_cast<int>(ctx.words.nFlags[0] & kW0MolLinkKindMask);
  outputs.words = ctx.words;
  outputs.bond_length = ctx.dBondLength;
  structures::SpectrumStructure spectrum_structure;
  spectrum_structure.out = &out;
  spectrum_structure.ct = &st.ct;
  spectrum_structure.lines = &st.lines;
  spectrum_structure.name_line = st.name;
  spectrum_structure.working_id = static_cast<long>(working_id);
  spectrum_structure.ids = &ids;
  spectrum_structure.num_peaks = num_peaks;
  structures::write_structure_outputs(outputs, spectrum_structure);
  ctx.nStructPosOut = spectrum_structure.position;
  if (too_big) clear_structure_formula(&out);
  else take_structure_formula(out, st.ct);
}

// The data and structure of a JCAMP-DX block from the auxiliary SDFile
// record of its link key. True when a structure came with it (the scratch
// then holds it); otherwise the scratch is left empty.
bool add_jcamp_block_from_aux_sdfile(const SpectrumReadContext& ctx, InputSpectrum& in, StructureScratch& st) {
  AuxKeyDef* aux = ctx.pAuxKeyDef;
  const int32_t pos = find_aux_sdf_key(aux, in.szMsOrSdfKeyValue, false);
  if (pos <= 0) {
    log_message(3, "Cannot find <%s>='%s' in the auxiliary SDFile\n", aux->szInputKey[0] ? aux->szInputKey : "Key",
                in.szMsOrSdfKeyValue);
    return false;
  }
  int state = 0;
  const int r = read_aux_sdf_record(aux, pos, &in, &state, false, &st.ct, &st.lines, st.name);
  if (r != 0 || st.lines.size() <= 5)
    log_message(3, "Error %d reading data from auxiliary SDFile for ID=%ld or CAS=%lu\n", r,
                static_cast<long>(in.ident), static_cast<unsigned long>(in.casno));
  if (r == 0 && st.lines.size() > 5 && structure_present(st.ct)) return true;
  st.reset();
  return false;
}

// A name for a record without peaks and without a name: the link key, the
// molfile's name line and its comment line.
void name_from_structure(const SpectrumReadContext& ctx, InputSpectrum& in, const StructureScratch& st,
                         bool allow_no_peaks) {
  std::string name;
  const AuxKeyDef* def = ctx.pAuxKeyDef;
  if (allow_no_peaks && def && def->szAuxKey[0] && !def->szInputKey[0] && in.szMsOrSdfKeyValue[0])
    name = std::string(def->szAuxKey) + ": " + in.szMsOrSdfKeyValue;
  if (st.name[0]) name += name.empty() ? std::string(st.name) : std::string(" / ") + st.name;
  if (st.comment[0]) {
    if (name.empty()) {
      name = st.comment;
    } else if (in.v.n1.comment[0] || in.v.n1.contributor[0]) {
      name += std::string(" / ") + st.comment;
    } else {
      copy_bounded(in.v.n1.comment, sizeof in.v.n1.comment, st.comment);
      const size_t used = std::strlen(in.v.n1.comment);
      if (used + 16 <= sizeof in.v.n1.comment) std::strcat(in.v.n1.comment, " [from molfile]");
    }
  }
  if (name.empty()) return;
  if (name.size() + 16 <= static_cast<size_t>(kNamesSize)) name += " [from molfile]";
  if (!in.szNames[0]) {
    copy_bounded(in.szNames, kNamesSize, name);
    in.nNames = 1;
  } else if (insert_name_segment(in.szNames, 0, name.c_str()) == 0) {  // before the tagged synonyms
    ++in.nNames;
    ++in.nSynonyms;
  }
}

// No untagged name: the names are empty or begin with a tagged synonym.
bool lacks_name(const InputSpectrum& in) { return !in.szNames[0] || parse_tag_code(in.szNames) >= 0; }

}  // namespace

int read_sdf_spec(SpectrumReadContext& ctx) {
  const int kind = reader_input_type(ctx.nKind);
  if (kind != kInputText && kind != kInputSdf && kind != kInputUserLibrary) return -1;
  ctx.bRecordWritten = false;
  // The scratch record is large (the names text alone is 64 KiB): one per
  // thread, reset for each call.
  static thread_local InputSpectrumHolder scratch;
  InputSpectrum& in = *scratch;
  static thread_local StructureScratch structure;
  structure.reset();
  AuxKeyDef* const aux = ctx.pAuxKeyDef;
  const bool aux_indexed = aux && aux->pStream && aux->nIndexFile >= 0;
  // The auxiliary key mode: an SDFile copied with the structures of the
  // auxiliary SDFile.
  const bool aux_mode = kind == kInputSdf && (ctx.words.nFlags[0] & kW0CopySdf2Sdf) && aux && aux->pStream;
  const bool allow_no_peaks = (ctx.words.nFlags[0] & kW0AllowNoPeaks) != 0 || aux_mode;
  if (ctx.pOut) ctx.pOut->bPrepFlag = 1;  // no structure
  // The record position is the stream position plus 1 (0 is never one).
  {
    const int64_t pos = ctx.pInput ? text_file_tell(ctx.pInput) : -1;
    ctx.llPositionOut = pos >= 0 ? pos + 1 : pos;
  }
  bool too_big = false;
  const bool sdf_copy =
      kind == kInputSdf && (ctx.words.nFlags[0] & kW0CopySdf2Sdf) && ctx.pSdfOut && !ctx.pStructFile;

  if (kind == kInputUserLibrary) {
    int32_t structure_number = 0;
    if (read_library_spectrum(ctx, in, &structure_number) == 0) return 0;
    read_library_structure(ctx, in, structure_number, structure, &too_big);
  } else if (kind == kInputText) {
    // One text spectrum: the reader options follow the option words.
    const TextReadOptions opts = text_read_options(ctx);
    LineSource src = line_source_from_file(ctx.pInput);
    in.pTagDesc = aux;
    // The dispatcher counts from the record before this one: a rejected
    // record it skips is logged under its own number.
    int counter = static_cast<int>(ctx.pIds->nRecord) - 1;
    const int r = read_text_spec(&src, &in, &ctx.nTextTypeState, opts, &counter);
    ctx.pIds->nRecord = static_cast<uint32_t>(counter + 1);
    // 0: the real end of the input (the reader skips and logs damaged records).
    if (r == 0) return kEndOfInput;
    if (r < 0) return r;
    if (r == kRecordRejected) in.nPeaks = 0;
    if (aux_indexed && in.szMsOrSdfKeyValue[0]) add_from_aux_sdfile(ctx, in, structure);
  } else {
    // One SDFile record: its molfile into the structure scratch (with its
    // lines), its items into the record.
    reset_input_spectrum(&in);
    in.pTagDesc = aux;
    init_spec_extra(&in.specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
    SdfReadOptions opt = sdf_read_options(ctx);
    opt.pKeyDef = aux_mode ? aux : nullptr;
    opt.nItemMode = aux_mode ? kSdfAuxVariant : kSdfItems;
    opt.bRecordAll = sdf_copy || aux_mode;
    if (aux_mode) opt.items.bZeroPeaks = true;
    LineSource src = line_source_recording(ctx.pInput, &structure.lines);
    SdfRecordInfo info;
    info.pCt = &structure.ct;
    const int r = read_sdf_record(&src, 0, &in, &ctx.nTextTypeState, opt, &info);
    if (r == kEndOfInput) return r;
    if (r != 0) {
      // A damaged record costs that record only: the reader stands at the next one.
      log_message(1, "SDFile record %lu at input position %lld is skipped: %s (error %d)\n",
                  static_cast<unsigned long>(ctx.pIds->nRecord), static_cast<long long>(info.llRecordPos),
                  info.pszWhy, r);
      ++ctx.nUnreadable;
      return 0;
    }
    copy_bounded(structure.name, sizeof structure.name, info.szName);
    copy_bounded(structure.comment, sizeof structure.comment, info.szComment);
    too_big = info.bTooBig;
    if (structure_present(structure.ct) && !g_bReplaceStructures)
      ctx.pOut->bPrepFlag = 2;
    else if (aux_mode && aux_indexed && in.szMsOrSdfKeyValue[0])
      replace_from_aux_sdfile(ctx, in, structure);
    // A copied record ends with its "$$$$".
    if (sdf_copy && structure.lines.tail() && structure.lines.tail()->text.compare(0, 4, "$$$$") != 0)
      structure.lines.add_tail("$$$$\n");
  }

  // IDs and the log context.
  SpectrumIds& ids = *ctx.pIds;
  ids.nInputId = in.ident;
  ids.nCas = in.casno;
  const uint32_t working_id = in.ident ? in.ident : ids.nRecord;
  if (kind == kInputSdf && has_no_peaks(in) && lacks_name(in)) name_from_structure(ctx, in, structure, allow_no_peaks);
  set_spectrum_context(static_cast<int>(working_id), in.casno, static_cast<int>(in.specno), in.formula,
                       in.szNames, in.v.n1.comment);
  if (in.casno != 0 && !cas_is_negative(in.casno) && is_bad_cas(in.casno))
    log_message(8, "CAS=%lu is invalid\n", static_cast<unsigned long>(in.casno));
  if (kind == kInputSdf && !has_no_peaks(in) && is_no_name(in.szNames)) log_message(3, "Spectrum has no name\n");

  // No peaks.
  if (has_no_peaks(in) && !allow_no_peaks) {
    log_message(8, "Spectrum ignored because it has no peaks\n");
    return 0;
  }
  // Subset: CAS, working ID, registry number.
  if (!in_subset(ctx.pSubset, in.casno, 2) || !in_subset(ctx.pSubset, working_id, 1) ||
      !in_subset(ctx.pSubset, in.specno, 3))
    return 0;
  // Output ID.
  if (ctx.words.nFlags[0] & kW0KeepIds)
    ids.nOutputId = in.ident ? in.ident : static_cast<uint32_t>(id_from_count(static_cast<int32_t>(ids.nRecord)));
  else
    ids.nOutputId = static_cast<uint32_t>(id_from_count(static_cast<int32_t>(ids.nCount)));
  // Names.
  clean_names(in.szNames);
  // Into the output record.
  OutputSpectrum& out = *ctx.pOut;
  peptide::reconcile_peptide_names(&in, &out.pepData, &ctx.words);
  copy_spectrum_record(&out, &in, nullptr, 1, 0, nullptr, 1, 0);
  out.nId = ids.nOutputId;
  if (ctx.ppAnnotated) {
    std::free(*ctx.ppAnnotated);
    *ctx.ppAnnotated = in.pAccPeaks;  // the holder takes the record's text
    in.pAccPeaks = nullptr;
  }
  check_spectrum_mw_nolist(&out, &ctx.words);
  // Peaks into the run's arrays.
  uint32_t n = in.nPeaks > static_cast<uint32_t>(kMaxPeaks) ? static_cast<uint32_t>(kMaxPeaks) : in.nPeaks;
  if (g_pnPeakMz && g_pnPeakAbund) {
    std::memcpy(g_pnPeakMz, in.anMz, n * sizeof(int32_t));
    std::memcpy(g_pnPeakAbund, in.anAbund, n * sizeof(int32_t));
    if (n == 0 && allow_no_peaks) {
      g_pnPeakMz[0] = 0;
      g_pnPeakAbund[0] = 0;
    }
  }
  // Structures: a MOLfile of the input's MOL folder (text inputs), then the
  // structure outputs and the keys, for every spectrum.
  const bool writes_structures =
      ctx.pStructFile || ctx.pSdfOut || ctx.pszOutputMolDir || ctx.nTextType == kTextOutputMsp;
  if (kind == kInputText && writes_structures && ctx.pszInputMolDir && !structure_present(structure.ct))
    read_input_molfile(ctx, in, working_id, structure, &too_big);
  // A spectrum kept without peaks goes out with its one zero peak, as one
  // read from text does: its record gets its data items like any other.
  write_spectrum_structures(ctx, out, ids, structure, working_id, n == 0 && allow_no_peaks ? 1 : static_cast<int>(n),
                            too_big);
  // The structure outputs wrote the whole record: the copy of an SDFile record.
  ctx.bRecordWritten = sdf_copy && structure.lines.size() >= 5;

  // Precursor type and the synonym check.
  if (ctx.words.nFlags[0] & kW0PrecursorTypeBits) interpret_precursor_type(&out, 0, &ctx.words);
  check_synonyms_inchikey(out.szNames, out.szInChIKey, static_cast<long>(ids.nOutputId));
  // A copied SDFile record does not pass the record writers: in the
  // auxiliary key mode its formula is checked against the structure here.
  if (aux_mode) check_formula_vs_record_structure(&out, &ctx.words);
  // Result.
  if (n > 1 || (n == 1 && !(in.anMz[0] == 0 && in.anAbund[0] == 0))) return static_cast<int>(n);
  if (allow_no_peaks) return 1;
  log_message(3, "Spectrum has no peaks. Spectrum ignored.\n");
  return 0;
}

int copy_jcamp_parsed_spec(int32_t* mz, int32_t* abund, OutputSpectrum* out, InputSpectrum* in,
                           const JobOptionWords* words) {
  const uint32_t n = in->nPeaks > static_cast<uint32_t>(kMaxPeaks) ? static_cast<uint32_t>(kMaxPeaks) : in->nPeaks;
  if (n == 0) return 0;
  if (mz && abund) {
    std::memcpy(mz, in->anMz, n * sizeof(int32_t));
    std::memcpy(abund, in->anAbund, n * sizeof(int32_t));
  }
  peptide::reconcile_peptide_names(in, &out->pepData, words);
  copy_spectrum_record(out, in, nullptr, 1, 0, nullptr, 1, 0);
  // The comment, or the contributor when there is none.
  const char* comment = in->v.n1.comment[0] ? in->v.n1.comment : in->v.n1.contributor;
  copy_string_padded(out->szComment, comment, sizeof out->szComment);
  check_spectrum_mw_nolist(out, words);
  return static_cast<int>(n);
}

int read_jacamp_dx_spec(SpectrumReadContext& ctx) {
  if (!ctx.pInput) {
    release_jcamp_reader();
    return 0;
  }
  static thread_local InputSpectrumHolder scratch;
  InputSpectrum& in = *scratch;
  scratch.reset();
  init_spec_extra(&in.specExtra, g_anPrecOrderSdf, g_anChargeOrderSdf);
  in.pTagDesc = ctx.pAuxKeyDef;  // the reader finds the link-key label through it
  ctx.nStructPosOut = 0;         // set again when the block gets a structure
  SpectrumIds& ids = *ctx.pIds;
  in.ident = ids.nRecord;
  if (ctx.pOut) ctx.pOut->bPrepFlag = 1;  // no structure
  {
    const int64_t pos = text_file_tell(ctx.pInput);
    ctx.llPositionOut = pos >= 0 ? pos + 1 : pos;
  }

  JcampReadOptions opt;
  opt.dMzMultiplier = ctx.dMzMultiplier;
  opt.dMzAddend = ctx.dMzAddend;
  opt.nMzDecimals = ctx.nPeakDecimals;
  opt.nPrecursorDecimals = ctx.nPrecursorDecimals;
  opt.bIgnoreExtraData = g_bRunIgnoresExtraData != 0;
  if (in.pTagDesc) opt.pszLinkKeyName = aux_input_key_name(in.pTagDesc);
  const int r = read_jacamp_dx_block(ctx.pInput, &in, opt, &ctx.words);
  if (ctx.ppAnnotated) {
    std::free(*ctx.ppAnnotated);
    *ctx.ppAnnotated = in.pAccPeaks;  // the holder takes the block's text
    in.pAccPeaks = nullptr;
  }
  if (r == kEndOfInput) return r;
  set_spectrum_context(static_cast<int>(in.ident), in.casno, static_cast<int>(in.specno), in.formula, in.szNames,
                       in.v.n1.comment);
  if (r == 0) {
    if (ctx.words.nFlags[0] & kW0AllowNoPeaks) return 0;
    log_message(3, "Spectrum has no peaks. Spectrum ignored.\n");
    return kRecordRejected;
  }
  if (r < 0) {
    log_message(3, "Error reading JCAMP spectrum\n");
    return r;
  }

  // IDs: the input has none of its own.
  const int32_t id = (ctx.words.nFlags[0] & kW0KeepIds) ? id_from_count(static_cast<int32_t>(ids.nRecord))
                                                         : id_from_count(static_cast<int32_t>(ids.nCount));
  ids.nInputId = static_cast<uint32_t>(id);
  ids.nOutputId = static_cast<uint32_t>(id);
  ids.nCas = in.casno;
  in.ident = ids.nInputId;
  if (in.casno != 0 && !cas_is_negative(in.casno) && is_bad_cas(in.casno))
    log_message(8, "CAS=%lu is invalid\n", static_cast<unsigned long>(in.casno));

  // The block's link key finds its data and structure in the auxiliary
  // SDFile; a block without one is copied as it is.
  static thread_local StructureScratch structure;
  structure.reset();
  const AuxKeyDef* aux = ctx.pAuxKeyDef;
  const bool linked = aux && aux->pStream && aux->nIndexFile >= 0 && in.szMsOrSdfKeyValue[0] &&
                      add_jcamp_block_from_aux_sdfile(ctx, in, structure);
  OutputSpectrum& out = *ctx.pOut;
  // Subset: CAS, output ID, registry number.
  auto in_the_subset = [&](uint32_t cas, uint32_t registry) {
    return in_subset(ctx.pSubset, cas, 2) && in_subset(ctx.pSubset, ids.nOutputId, 1) &&
           in_subset(ctx.pSubset, registry, 3);
  };
  if (linked && !in_the_subset(in.casno, in.specno)) return 0;
  clean_names(in.szNames);
  const int n = copy_jcamp_parsed_spec(g_pnPeakMz, g_pnPeakAbund, &out, &in, &ctx.words);
  out.nId = ids.nOutputId;
  if (linked) {
    structures::default_molfile_name(in.szNames, structure.name);
    ctx.pOut->bPrepFlag = 2;
    write_spectrum_structures(ctx, out, ids, structure, ids.nOutputId, n, false);
  } else if (!in_the_subset(out.nCas, out.nRegNo)) {
    return 0;
  } else if (ctx.pSdfOut && (ctx.words.nFlags[0] & kW0SdfTextOutput)) {
    // An SDFile record begins with a molfile: an empty one without structure.
    char name[82] = "";
    structures::default_molfile_name(out.szNames, name);
    int line = 0;
    structures::write_empty_molfile_header(ctx.pSdfOut, &line, name);
  }
  check_synonyms_inchikey(out.szNames, out.szInChIKey, static_cast<long>(ids.nOutputId));
  return n;
}
