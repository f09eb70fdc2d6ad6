// Adding one spectrum to the open output library: the record, its ID key and
// search keys, the name keys, the exact-mass keys and the side records.
#include "userlib/library_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chem/exact_mass_keys.h"
#include "chem/formula.h"
#include "chem/mw_checks.h"
#include "core/messages.h"
#include "core/process_globals.h"
#include "core/spec_extra.h"
#include "core/string_utils.h"
#include "core/zlib_binding.h"
#include "formats/compound_names.h"
#include "formats/hooks.h"
#include "formats/record_writers.h"
#include "peptide/mzbin_record.h"
#include "platform/store/ctree.h"
#include "userlib/byte_order.h"
#include "userlib/edit_log.h"
#include "userlib/file_set.h"
#include "userlib/library_files.h"
#include "userlib/library_record.h"
#include "userlib/name_keys.h"
#include "userlib/peak_index.h"
#include "userlib/record_builder.h"
#include "userlib/undo_journal.h"

namespace userlib {

namespace {

// All bits set stands for "no key". A test against a lower limit alone would accept it as a huge
// mass, so run() and mz_text_record() exclude it by name.
constexpr MassKey kUnsetKey = 0xFFFFFFFFu;
// Caps the name kept for messages only; the name keys are made from the full names text.
constexpr int kDisplayNameMax = 63;
constexpr int kInchikeyKeyChars = 27;
constexpr int kCompoundHashKeyChars = 41;
constexpr char kNoName[] = "[No name]";
// Exactly 41 characters, the number compound_keys() copies from it with a fixed-length memcpy. A
// replacement of another length would be cut or read past its end.
constexpr char kNoCompoundHash[] = "HASNOTINCHIKEY-NOSTEREONA-N-0-C0000000000";

// The first names segment (at most 63 characters), or "[No name]".
std::string display_name(const char* names) {
  int length = 0;
  const char* first = next_name_segment(names ? names : "", &length);
  if (length <= 0) return kNoName;
  // Cut by bytes: a first segment of 80 characters gives its first 63.
  return std::string(first, static_cast<size_t>(length > kDisplayNameMax ? kDisplayNameMax : length));
}

// Where a failed step leaves the spectrum.
enum StepResult : int { kStepDone = 1, kStepStop = 0 };

// Stores one built record with its keys and side records; one object serves one spectrum and one
// call of run(). Steps return kStepDone to go on, and kStepStop or kLibraryLimitCode to end the
// run at once. Additions that stay in the store are also entered in the undo journal, so a step
// that stops halfway leaves the earlier ones to the caller's rollback and takes back itself only
// what the journal does not hold.
class RecordWriter {
 public:
  // Keeps a reference to the input, so the input and the buffers it points to must outlive the
  // writer. The initialisers run in the order the members are declared: w0_ must stay declared
  // ahead of reduced_, which is computed from it.
  explicit RecordWriter(const LibraryWriteInput& in)
      : in_(in),
        w0_(in.words.nFlags[0]),
        w1_(in.words.nFlags[1]),
        reduced_(w0_ & kW0MinimalSet),
        name_(display_name(in.names)) {
    // The result needs no test here: the header read fails only for a null record or fewer than 18
    // bytes, and write_library_record() turns both away before it constructs the writer.
    LibraryRecordHeader h{};
    get_record_header(in.record, in.length, &h);
    header_ = h;
    // Output ID 70000 is stored as low word 4464 and high word 1, and 1 * 65536 + 4464 gives 70000
    // again. With two-byte IDs the high word is not used and the same spectrum has the ID 4464.
    id_ = in.four_byte_ids ? (static_cast<uint32_t>(h.id_high) << 16 | h.id_low) : h.id_low;
  }

  int run();

 private:
  // ---- store calls that journal what they add ----------------------------
  // A new record of `length` bytes in `file`, journaled: its position, or 0
  // with *error set (the store's error, or the journal's).
  int32_t new_record(int file, int32_t length, int* error) {
    // Only reserves the space; the caller writes the bytes later with ctree_write_var_record().
    const int32_t pos = ctree_new_var_record(file, length);
    if (pos <= 0) {
      *error = ctree_last_error();
      return 0;
    }
    // Journaled directly after the reservation, so that no later failure can leave a record the
    // rollback does not know.
    if (int rc = journal_add_record(file, pos); rc != kCtreeOk) {
      if (rc != kCtreeErrNoMemory) ctree_release_var_record(file, pos);  // not taken back by the journal
      *error = rc;
      // Tells the failure handlers that the error came from the journal, so that they do not judge
      // it as a store error.
      journal_failed_ = true;
      return 0;
    }
    return pos;
  }
  // Adds the key (the index's whole key length) and journals it: 0, or the
  // store's or the journal's error.
  int add_key(int file, const uint8_t* key, int length, int32_t pos, int hint) {
    // The store comes first and the journal second: a key the index refuses is never journaled, so
    // a rollback cannot delete an entry that this spectrum did not add.
    if (ctree_add_key(file, key, length, pos, hint) != kCtreeOk) return ctree_last_error();
    if (int rc = journal_add_key(file, pos, key, length); rc != kCtreeOk) {
      // For kCtreeErrNoMemory the delete is left out because the journal itself takes back the key
      // it could not hold; for other errors the key is still in the index and has to go here.
      if (rc != kCtreeErrNoMemory) ctree_delete_key(file, key, length, pos);
      journal_failed_ = true;
      return rc;
    }
    return kCtreeOk;
  }

  // The outcome of a failed optional step (its message shown): the limit
  // code at the size limit, a stop for a full disk or a journal that could
  // not grow, else the spectrum goes on (kStepDone).
  int optional_step_failed(int error, int file) {
    // Tested before the error is classified, since the error may then be the journal's and would
    // otherwise count as a harmless miss that lets the spectrum go on without an undo entry.
    if (journal_failed_) return journal_stop();
    switch (classify_store_error(error)) {
      // Returned without a message, in line with the steps, which also keep silent for the limit:
      // the spectrum is not lost but can be added again to a new output part.
      case StoreFailure::limit: return kLibraryLimitCode;
      case StoreFailure::disk: report_library_write_error(file); return kStepStop;
      default: return kStepDone;
    }
  }
  // The outcome of a failed step that stops the input (its message shown).
  int essential_step_failed(int error, int file) {
    // Unlike an optional step there is no way on from here by this method's own choice: the store
    // error is handed to store_stop_result(), which picks the code to return.
    if (journal_failed_) return journal_stop();
    return store_stop_result(error, file);
  }
  // The one place that reports a journal failure. This is why the steps test journal_failed_
  // before they show their own message; otherwise the user would get two for one cause.
  int journal_stop() {
    show_errorf("ERROR: Out of RAM. The library writes of --%.100s-- cannot be taken back; SPECTRUM NOT ADDED",
                name_.c_str());
    return kStepStop;
  }
  static bool is_stop(int r) { return r == kStepStop || r == kLibraryLimitCode; }

  int id_key();
  int registry_key();
  int precursor_key(int index, int32_t pos);
  int name_keys();
  int formula_key();
  int inchikey_key();
  int compound_keys();
  int mw_key();
  int exact_mass_keys();
  int mz_text_record();
  int mzbin_records();
  int store_protein_name(const peptide::MzbinProteinInfo& protein, int32_t* position);
  int ridata_records();
  int status_records();
  int record_body();
  int id_key_bytes(uint8_t* key) const;

  const LibraryWriteInput& in_;
  const uint32_t w0_, w1_;
  // Set by kW0MinimalSet. It leaves out the search keys except the ID and precursor keys, and the
  // mzbin, RIDATA and status records; the m/z text record does not depend on it.
  const bool reduced_;
  const std::string name_;
  LibraryRecordHeader header_{};
  // Also the key of the side records, which use all four bytes even in a library with two-byte
  // IDs.
  uint32_t id_ = 0;
  int32_t position_ = 0;  // the USER.DBU record
  // This and the placeholder flag are worked out once at the start of run() and handed to the name
  // keys; they are never both true.
  bool precursor_present_ = false;
  bool precursor_placeholder_ = false;
  // Never cleared again: after a journal failure the spectrum cannot be completed.
  bool journal_failed_ = false;
};

// ---- step by step -----------------------------------------------------------

int RecordWriter::run() {
  // Precursor state of the spectrum.
  const int32_t code = in_.precursor_code;
  const MassKey key = in_.exact_precursor_key;
  // Without the extra data no flag is set, so a spectrum whose precursor code and key are both
  // zero then gets no placeholder state.
  const uint8_t flags = in_.extra ? in_.extra->spectrum_flags : 0;
  // Either value is enough: a spectrum may have only the exact key or only the code. In a minimal
  // library the answer is always no.
  precursor_present_ = !reduced_ && ((key >= kMassKeyOfOne && key != kUnsetKey) || code >= kPrecursorCodeOfOne);
  // Both values must lie below the limit for a real precursor, so a real precursor in a minimal
  // library, where the flag above is forced to false, does not turn into a placeholder. Two zero
  // values count only when the spectrum flags state the kind.
  precursor_placeholder_ = !precursor_present_ && code < kPrecursorCodeOfOne && key < kMassKeyOfOne &&
                           (key >= kPrecursorPlaceholderKey || code >= kPrecursorPlaceholderCode ||
                            (key == 0 && code == 0 && (flags & kSpecFlagsKindStated)));

  // The record, then its ID key.
  int error = kCtreeOk;
  // Space only; the bytes follow in record_body(). new_record() is not used because it would
  // journal the record at once, while a refused ID key must still be able to release it without
  // leaving a journal entry.
  position_ = ctree_new_var_record(kFileUserDbu, in_.length);
  if (position_ <= 0) {
    error = ctree_last_error();
    // Nothing has been added at this point, so the limit can be returned without any take-back.
    if (classify_store_error(error) == StoreFailure::limit) return kLibraryLimitCode;
    show_errorf("DATABASE ERROR %u: Could add to data file.  Out of Disk Space?", static_cast<unsigned>(error));
    return store_stop_result(error, kFileUserDbu);
  }
  // The ID key comes before the other keys, so a duplicate ID is found while the bare record is
  // all there is to release.
  if (int r = id_key(); r != kStepDone) return r;

  if (int r = registry_key(); r != kStepDone) return r;
  // Not subject to the minimal set. The limit is the placeholder code, so spectra with a
  // placeholder precursor can also be found through this index.
  if (code >= kPrecursorPlaceholderCode) {
    if (int r = precursor_key(kFilePrecmzInu, position_); r != kStepDone)
      return r;
  }
  if (!reduced_) {
    // Run in the order listed, and the first result other than kStepDone ends the run.
    // formula_key() stands ahead of exact_mass_keys(), which relies on it to report a formula that
    // cannot be normalised.
    for (int (RecordWriter::*step)() : {&RecordWriter::name_keys, &RecordWriter::formula_key,
                                        &RecordWriter::inchikey_key, &RecordWriter::compound_keys,
                                        &RecordWriter::mw_key, &RecordWriter::exact_mass_keys})
      if (int r = (this->*step)(); r != kStepDone) return r;
  }
  // These steps store data of their own, keyed by the ID instead of by the position of the main
  // record. Each decides for itself whether the options and the input call for it.
  for (int (RecordWriter::*step)() : {&RecordWriter::mz_text_record, &RecordWriter::mzbin_records,
                                      &RecordWriter::ridata_records, &RecordWriter::status_records})
    if (int r = (this->*step)(); r != kStepDone) return r;
  // The body is written last, so the index filing that follows it sees only spectra whose keys and
  // side records have been dealt with.
  return record_body();
}

// The ID key: 4-byte libraries the output ID big-endian, else its low 16 bits.
int RecordWriter::id_key() {
  // Room for the longer form; id_key_bytes() fills two or four bytes.
  uint8_t key[4];
  const int length = id_key_bytes(key);
  // Calls the store directly instead of add_key(), because the record is not journaled yet and
  // must be released here when the key is refused.
  if (ctree_add_key(kFileUserInu, key, length, position_, 1) != kCtreeOk) {
    // Read at once: the release further down is a store call too and may replace the last error.
    const int error = ctree_last_error();
    // A refused ID key is a duplicate ID; a full disk is reported as such.
    if (classify_store_error(error) == StoreFailure::other)
      show_errorf("ERROR(%u): ID number %u (segment %d) assigned to --%.100s-- already in use.\n"
                  "Each spectrum MUST have a unique ID number.  SPECTRUM NOT ADDED",
                  static_cast<unsigned>(error), static_cast<unsigned>(header_.id_low),
                  static_cast<int>(in_.four_byte_ids ? header_.id_high : 0), name_.c_str());
    // The journal has no entry for this record, so a rollback would leave its space occupied.
    if (ctree_release_var_record(kFileUserDbu, position_) != kCtreeOk)
      show_errorf("ERROR(%u), could not delete bad data record", static_cast<unsigned>(ctree_last_error()));
    return store_stop_result(error, kFileUserInu);
  }
  // Journaled together: the rollback takes the key back, then the record.
  if (int rc = journal_add_record(kFileUserDbu, position_); rc != kCtreeOk) {
    // Neither the key nor the record is in the journal, so both go by hand, the key first so that
    // it never points to a released record.
    ctree_delete_key(kFileUserInu, key, length, position_);
    if (rc != kCtreeErrNoMemory) ctree_release_var_record(kFileUserDbu, position_);
    journal_failed_ = true;
    return journal_stop();
  }
  if (int rc = journal_add_key(kFileUserInu, position_, key, length); rc != kCtreeOk) {
    // The record is in the journal by now and is left to the rollback; only the key has to be
    // removed here.
    if (rc != kCtreeErrNoMemory) ctree_delete_key(kFileUserInu, key, length, position_);
    journal_failed_ = true;
    return journal_stop();
  }
  return kStepDone;
}

// REGISTRY.INU: the CAS number, least significant byte first.
int RecordWriter::registry_key() {
  // A CAS number of 0 means none. A key for it would gather all spectra without a number under one
  // entry.
  if (header_.cas == 0 || reduced_) return kStepDone;
  // The value fills the first four bytes and the rest stay zero. CAS value 50000 (0xC350) gives 50
  // C3 00 00 00 00 00 00. The index gets its whole key length, so the zeros are part of the key.
  uint8_t key[8] = {};
  put_le32(key, header_.cas);
  // A failure here goes through essential_step_failed(), unlike the formula and InChIKey keys,
  // which a spectrum may lack.
  if (int error = add_key(kFileRegistryInu, key, sizeof key, position_, 0); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("ERROR(%u): Could not add CASNO %lu to index file for --%.100s--", static_cast<unsigned>(error),
                  static_cast<unsigned long>(header_.cas), name_.c_str());
    return essential_step_failed(error, kFileRegistryInu);
  }
  return kStepDone;
}

// precmz.inu (and precmzb.inu for the mzbin record): the precursor code
// big-endian.
int RecordWriter::precursor_key(int index, int32_t pos) {
  // With the most significant byte first, comparing the bytes gives the order of the numbers, as a
  // search over a range of m/z needs. A precursor of 500.25 has the code 50025 (0xC369) and the
  // bytes 00 00 C3 69, then four zeros.
  uint8_t key[8] = {};
  put_be32(key, static_cast<uint32_t>(in_.precursor_code));
  // The position decides what the entry leads to: the main record for precmz.inu, the
  // m/z-and-annotation record for precmzb.inu. The key bytes are the same in both.
  if (int error = add_key(index, key, sizeof key, pos, (w0_ & kW0PrecursorOrder) ? 1 : 0); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf(index == kFilePrecmzInu ? "ERROR: Cannot add PrecursorMZ->spectrum key, Id=%ld 100xMz=%ld, err=%d"
                                          : "ERROR: Cannot add PrecursorMZ->binSpectrum key, Id=%ld 100xMz=%ld, err=%d",
                  static_cast<long>(id_), static_cast<long>(in_.precursor_code), error);
    return essential_step_failed(error, index);
  }
  return kStepDone;
}

// NAME.INU and the name-sort entries of the name and every synonym.
int RecordWriter::name_keys() {
  // Collects what add_record_name_keys() needs. The descriptor, text and precursor data are locals
  // that the structure only points to, so they have to stay in scope until that call has returned.
  NameKeyInput keys;
  keys.output_id = id_;
  keys.record_position = position_;
  keys.names = in_.names;
  keys.pep = in_.pep;
  keys.precursor_block = in_.precursor_block;
  keys.precursor_present = precursor_present_;
  keys.precursor_placeholder = precursor_placeholder_;
  keys.words = in_.words;
  uint8_t descriptor[kPrecursorDescriptorSize];
  char text[kPrecursorTextMax] = "";
  PeptidePrecursorData precursor{};
  // The precursor details are collected only for the two name-sort forms, and only when there is a
  // real or placeholder precursor; otherwise the pointers keep their defaults.
  if ((precursor_present_ || precursor_placeholder_) &&
      (name_sort_first_form(in_.words) || name_sort_second_form(in_.words))) {
    // The charge is byte 3 of the precursor block read as a signed number: 0xFE means -2, not 254.
    // Without the block it is 0.
    const int charge = in_.precursor_block ? static_cast<int8_t>(in_.precursor_block[3]) : 0;
    int text_length = 0, descriptor_length = 0;
    // The result decides only about the descriptor. The text and the precursor data are passed on
    // either way, which is why both are initialised above.
    if (collect_precursor_info(in_.names, in_.pep, &precursor, in_.instrument, charge, text, sizeof text, &text_length,
                               descriptor, &descriptor_length, precursor_placeholder_, in_.exact_precursor_key))
      keys.descriptor = descriptor;
    keys.precursor_text = text;
    keys.peptide_precursor = &precursor;
  }
  // Has its own result convention: 1 for success, the limit code passed through, and anything else
  // ends the spectrum.
  const int r = add_record_name_keys(keys);
  if (r == kLibraryLimitCode) return r;
  return r == 1 ? kStepDone : kStepStop;
}

// FORM.INU: the hash of the normalised formula.
int RecordWriter::formula_key() {
  // Without a formula no key is made, so the index has no entry for "no formula".
  if (!in_.formula || !in_.formula[0]) return kStepDone;
  char copy[kMaxFormulaText + 1];
  copy_formula_text(copy, in_.formula);
  // Works on a copy, because the caller's formula is still needed as it was given. A formula that
  // is not recognised is reported but still indexed, by the hash of what the copy then holds.
  if (normalize_formula(copy, 0, (w1_ & kW1IsotopesInFormula) ? 1 : 0) == -1)
    show_errorf("ID:%d:%d, Formula '%s' not recognized for%s\"%s\"", static_cast<int>(header_.id_high),
                static_cast<int>(header_.id_low), copy, g_szMessageSeparator, name_.c_str());
  uint8_t key[8] = {};
  // The hash has 32 bits, so two different formulas can share a key. An entry found here is a
  // candidate, not proof of the same formula.
  put_le32(key, hash_name(copy));
  if (int error = add_key(kFileFormInu, key, sizeof key, position_, 0); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("WARNING(%u): Could not add formula %s to index file for --%s-- is already in the database",
                  static_cast<unsigned>(error), copy, name_.c_str());
    return optional_step_failed(error, kFileFormInu);
  }
  return kStepDone;
}

// inchikey.inu: the first 27 characters of the InChIKey, or "None".
int RecordWriter::inchikey_key() {
  // 27 characters and four bytes that stay zero, 31 in all.
  uint8_t key[kInchikeyKeyChars + 4] = {};
  const char* text = in_.inchikey ? in_.inchikey : "";
  // At least 27 characters, so the fixed-length copy stays within the text; a longer one is cut. A
  // text of 26 or fewer counts as missing, and such spectra all share the key "None".
  if (std::strlen(text) > 26)
    std::memcpy(key, text, kInchikeyKeyChars);
  else
    std::memcpy(key, "None", 4);
  if (int error = add_key(kFileInchikeyInu, key, sizeof key, position_, 0); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("ID:%d:%d, InChIKey '%.*s' cannot be added to index for \"%s\"", static_cast<int>(header_.id_high),
                  static_cast<int>(header_.id_low), kInchikeyKeyChars, reinterpret_cast<const char*>(key),
                  name_.c_str());
    return optional_step_failed(error, kFileInchikeyInu);
  }
  return kStepDone;
}

// cpdhash.inu, cpdid.inu and specno.inu.
int RecordWriter::compound_keys() {
  // The three parts do not depend on each other: when one key fails without stopping the spectrum,
  // the next part is still tried.
  if (w1_ & kW1CompoundHash) {
    uint8_t key[kCompoundHashKeyChars + 4] = {};
    const char* hash = in_.compound_hash ? in_.compound_hash : "";
    // Accepts 40 characters or more that begin with a capital letter. A 40-character hash leaves
    // the 41st byte zero, and a longer one is cut at 41. Anything else gets the fixed substitute,
    // so each spectrum has an entry to add when this option is on.
    if (std::strlen(hash) > 39 && hash[0] >= 'A' && hash[0] <= 'Z')
      std::memcpy(key, hash, strnlen(hash, kCompoundHashKeyChars));
    else
      std::memcpy(key, kNoCompoundHash, kCompoundHashKeyChars);
    if (int error = add_key(kFileCpdhashInu, key, sizeof key, position_, 0); error != kCtreeOk) {
      if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
        show_errorf("ID:%d:%d, Err=%d, CompoundHash '%.*s' cannot be added to index for \"%s\"",
                    static_cast<int>(header_.id_high), static_cast<int>(header_.id_low), error, kCompoundHashKeyChars,
                    reinterpret_cast<const char*>(key), name_.c_str());
      if (int r = optional_step_failed(error, kFileCpdhashInu); r != kStepDone) return r;
    }
  }
  // Zero and negative values mean no compound ID, and no substitute is indexed for them.
  if (in_.compound_id > 0) {
    uint8_t key[8] = {};
    put_be32(key, static_cast<uint32_t>(in_.compound_id));
    if (int error = add_key(kFileCpdidInu, key, sizeof key, position_, 0); error != kCtreeOk) {
      if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
        show_errorf("WARNING(%u): Could not add compound id=%d to index file  --%s--", static_cast<unsigned>(error),
                    static_cast<int>(in_.compound_id), name_.c_str());
      if (int r = optional_step_failed(error, kFileCpdidInu); r != kStepDone) return r;
    }
  }
  // The registry number is indexed only for archive libraries, although the header can carry it in
  // others too.
  if ((w1_ & kW1ArchiveLib) && header_.registry > 0) {
    uint8_t key[8] = {};
    put_be32(key, header_.registry);
    if (int error = add_key(kFileSpecnoInu, key, sizeof key, position_, 0); error != kCtreeOk) {
      if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
        show_errorf("WARNING(%u): Could not add VORNNO=%d to index file  --%s--", static_cast<unsigned>(error),
                    static_cast<int>(header_.registry), name_.c_str());
      if (int r = optional_step_failed(error, kFileSpecnoInu); r != kStepDone) return r;
    }
  }
  return kStepDone;
}

// MW.INU: the nominal MW (little-endian), when it is within the MW limit.
int RecordWriter::mw_key() {
  // The value comes from the stored header, where add_spectrum_to_library() has already put 0 for
  // a weight that does not fit 16 bits.
  const uint32_t mw = header_.mw;
  if (mw == 0 || mw > static_cast<uint32_t>(g_nMaxMw)) {
    // The skipped weight is logged only when it may surprise: there is a formula to compute it
    // from and no real precursor code.
    if (in_.formula && in_.formula[0] && in_.precursor_code < kPrecursorCodeOfOne)
      log_message(4, "Not indexed MW:%d for output ID:%ld, form=\"%s\", \"%s\"\n", static_cast<int>(mw),
                  static_cast<long>(id_), in_.formula, name_.c_str());
    return kStepDone;
  }
  // MW 300 (0x012C) gives 2C 01 00 00 00 00: the low byte first, then the high byte and four
  // zeros.
  uint8_t key[6] = {static_cast<uint8_t>(mw), static_cast<uint8_t>(mw >> 8)};
  if (int error = add_key(kFileMwInu, key, sizeof key, position_, 0); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("MW KEY ERROR: output ID:%ld, MW:%d,%s\"%s\"", static_cast<long>(id_), static_cast<int>(mw),
                  g_szMessageSeparator, name_.c_str());
    return optional_step_failed(error, kFileMwInu);
  }
  return kStepDone;
}

// Adds the exact-mass keys from a normalised copy of the formula and the given mass key, by way of
// add_exact_mass_key(), which does its own journaling and messages. Nothing is added in the
// 2008-compatible mode.
int RecordWriter::exact_mass_keys() {
  if (w0_ & kW0Msms2008Compat) return kStepDone;
  char copy[kMaxFormulaText + 1];
  copy_formula_text(copy, in_.formula);
  const int keep_isotopes = (w1_ & kW1IsotopesInFormula) ? 1 : 0;
  // The result is not looked at because formula_key() has already reported a formula that cannot
  // be normalised.
  if (copy[0]) normalize_formula(copy, 0, keep_isotopes);
  const int r = add_exact_mass_key(position_, id_, copy, in_.exact_mass_key, keep_isotopes);
  if (r == kLibraryLimitCode) return r;
  // Success is 0 here, not 1 as for the name keys, so the result has to be translated before run()
  // sees it.
  return r == 0 ? kStepDone : kStepStop;
}

// ---- side records -------------------------------------------------------------

// Where storing a side record failed.
enum SideStage { kSideCreate, kSideKey, kSideWrite };

// Stores one side record: a new record in `data` holding its bytes, then
// its key in `index`; both are journaled once both have succeeded. On a
// failure whatever was added is taken back: the failing call's error is
// returned with its stage (a record whose space was found but whose bytes
// could not be written: kSideWrite, nothing added), and *undo_error gets the
// error of a take-back that failed (0 when none).
int store_side_record(int data, int index, const uint8_t* key, int key_length, int hint, const void* bytes,
                      int length, SideStage* stage, int* undo_error, bool* journal_failed,
                      int32_t* stored = nullptr) {
  *undo_error = kCtreeOk;
  *stage = kSideCreate;
  // Becomes nonzero when space was found but the bytes could not be written; this is all that
  // tells the write stage from the create stage.
  int32_t write_failed_at = 0;
  const int32_t pos = ctree_add_var_record(data, bytes, length, &write_failed_at);
  if (pos <= 0) {
    if (write_failed_at != 0) *stage = kSideWrite;
    return ctree_last_error();
  }
  *stage = kSideKey;
  // In contrast to new_record(), the bytes are already in the record when the key is added, so a
  // key never leads to an unwritten side record.
  if (ctree_add_key(index, key, key_length, pos, hint) != kCtreeOk) {
    // Saved before the release below, whose own failure would replace the store's last error and
    // hide the cause.
    const int error = ctree_last_error();
    if (ctree_release_var_record(data, pos) != kCtreeOk) *undo_error = ctree_last_error();
    return error;
  }
  // The record is journaled before its key, so a rollback that goes backwards removes the key
  // first.
  int rc = journal_add_record(data, pos);
  if (rc == kCtreeOk) {
    rc = journal_add_key(index, pos, key, key_length);
    // The journal takes back the key it could not hold, the record is in it.
    if (rc != kCtreeOk && rc != kCtreeErrNoMemory) ctree_delete_key(index, key, key_length, pos);
  } else {
    // The record did not get into the journal, so the key must go as well, and before the record
    // it points to.
    ctree_delete_key(index, key, key_length, pos);
    if (rc != kCtreeErrNoMemory) ctree_release_var_record(data, pos);
  }
  // The caller has to look at this flag before it classifies the returned error, since the error
  // may be the journal's. The position is handed out only when the record, key and both journal
  // entries are in place.
  if (rc != kCtreeOk) *journal_failed = true;
  else if (stored) *stored = pos;
  return rc;
}

// The m/z text record (mztxt.dbu): the accurate-peak lines, NUL-separated,
// with the final NUL; compressed when asked and shorter.
int RecordWriter::mz_text_record() {
  const AccuratePeakText* t = in_.mz_text;
  const MassKey key = in_.exact_precursor_key;
  if (!t || t->nLength <= 2) return kStepDone;
  // Kept only for spectra whose precursor is at least a placeholder, by its code or by its exact
  // key.
  if (!(in_.precursor_code >= kPrecursorPlaceholderCode || (key >= kPrecursorPlaceholderKey && key != kUnsetKey))) return kStepDone;
  // The lines up to the empty one, and its NUL.
  int32_t end = 0;
  // Steps from line to line. For the text A, NUL, BC, NUL, NUL the position goes 0, 2, 5 and stops
  // there at the empty line. A last line without its NUL is dropped.
  while (end < t->nLength && t->achText[end] != '\0') {
    const void* nul = std::memchr(t->achText + end, '\0', static_cast<size_t>(t->nLength - end));
    if (!nul) break;
    end = static_cast<int32_t>(static_cast<const char*>(nul) - t->achText) + 1;
  }
  std::vector<uint8_t> plain(t->achText, t->achText + end);
  // Added by hand, so that the closing empty line is there even when the input ended without one.
  // The example above gives 5 + 1 = 6 bytes.
  plain.push_back('\0');
  const std::vector<uint8_t>* bytes = &plain;
  std::vector<uint8_t> packed;
  if (w0_ & kW0ExactMzCompressText) {
    // Output room for data that does not shrink: 1000 plain bytes get 1000 + 100 + 13 = 1113, and
    // four more for the head.
    unsigned long packed_length = plain.size() + plain.size() / 10 + 13;
    packed.resize(4 + packed_length);
    // The length now holds the compressed size. The head counts in the comparison: for 1000 plain
    // bytes, 995 packed ones are used (999 in all) and 996 are not. A failed compression is no
    // error; the plain bytes are stored instead.
    if (zlib_compress(packed.data() + 4, &packed_length, plain.data(), plain.size()) == 0 &&
        4 + packed_length < plain.size()) {
      // The head holds the plain size in its upper 24 bits and the mark 2 in its low byte. For
      // 1000 bytes the value is 0x3E802, stored as 02 E8 03 00.
      put_le32(packed.data(), static_cast<uint32_t>(plain.size()) << 8 | 2u);
      packed.resize(4 + packed_length);
      bytes = &packed;
    }
  }
  uint8_t id_key[4];
  put_be32(id_key, id_);
  SideStage stage;
  int undo_error = 0;
  const int error = store_side_record(kFileMztxtDbu, kFileMztxtInu, id_key, 4, 1, bytes->data(),
                                      static_cast<int>(bytes->size()), &stage, &undo_error, &journal_failed_);
  if (error == kCtreeOk) return kStepDone;
  if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit) {
    // Indexed by SideStage, so the order must follow that enum, and each text must take an int and
    // then a string, as the snprintf below passes them.
    static const char* const kMessages[] = {"ERROR(%d): Could not create a new m/z text rec for %.100s.",
                                            "ERROR(%d): Could not create add m/z text key for name %.100s.",
                                            "ERROR(%d): Could not write a new m/z text rec for name %.100s."};
    char text[256];
    std::snprintf(text, sizeof text, kMessages[stage], error, name_.c_str());
    show_error(text);
  }
  // Names the file whose call failed, so that a full disk is reported for the index or for the
  // data file as the case may be.
  return optional_step_failed(error, stage == kSideKey ? kFileMztxtInu : kFileMztxtDbu);
}

// A protein-name text of the mzbin records, once per library: the position of
// the record that holds it with its use count (raised when it is there), or
// 0 when it could not be stored.
int RecordWriter::store_protein_name(const peptide::MzbinProteinInfo& protein, int32_t* position) {
  *position = 0;
  // The record is a four-byte use count and then the name's bytes without a terminator.
  const int length = 4 + protein.length;
  uint8_t key[8] = {};
  put_le32(key, protein.crc);
  uint8_t found[8];
  std::vector<uint8_t> record(static_cast<size_t>(length));
  // Different names can have the same checksum, so the loop goes through the entries whose first
  // four key bytes match and lets the text decide.
  for (int32_t pos = ctree_find_key_ge(kFileMzbinprInu, key, found, sizeof found);
       pos > 0 && std::memcmp(found, key, 4) == 0; pos = ctree_next_key2(kFileMzbinprInu, found, sizeof found)) {
    // Tested before the read because the buffer has exactly this length; another length cannot be
    // the same name anyway.
    if (ctree_get_var_length(kFileMzbinDbu, pos) != length) continue;
    if (ctree_read_var_record(kFileMzbinDbu, pos, record.data(), length) != kCtreeOk) {
      show_errorf("ERROR(%d): Could not read prot. name rec for %.100s.", ctree_last_error(), name_.c_str());
      // The position stays 0 and the spectrum goes on without a link to its protein name.
      return kStepDone;
    }
    if (std::memcmp(record.data() + 4, protein.text, static_cast<size_t>(protein.length)) != 0) continue;
    // The raised count goes back with the spectrum.
    if (journal_add_rewrite(kFileMzbinDbu, pos, record.data(), length) != kCtreeOk) {
      journal_failed_ = true;
      return journal_stop();
    }
    put_le32(record.data(), get_le32(record.data()) + 1);
    if (ctree_write_var_record(kFileMzbinDbu, pos, record.data(), length) != kCtreeOk) {
      const int error = ctree_last_error();
      show_errorf("ERROR(%d): Could not update prot. name counter for %.100s.", error, name_.c_str());
      return optional_step_failed(error, kFileMzbinDbu);
    }
    *position = pos;
    return kStepDone;
  }
  // A name not found starts with a count of 1 for this spectrum.
  put_le32(record.data(), 1);
  std::memcpy(record.data() + 4, protein.text, static_cast<size_t>(protein.length));
  SideStage stage;
  int undo_error = 0;
  // The caller's position is set by the call only on full success, so it keeps its 0 after a
  // failure that lets the spectrum go on.
  const int error = store_side_record(kFileMzbinDbu, kFileMzbinprInu, key, sizeof key, 0, record.data(), length,
                                      &stage, &undo_error, &journal_failed_, position);
  if (error == kCtreeOk) return kStepDone;
  if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
    show_errorf("ERROR(%d): Could not create a prot. name rec for %.100s.", error, name_.c_str());
  return optional_step_failed(error, stage == kSideKey ? kFileMzbinprInu : kFileMzbinDbu);
}

// The m/z-and-annotation record (mzbin.dbu) with its keys, built by the
// peptide layer. The header's 8-byte value and the tag-3 and tag-4 items
// stay as the builder leaves them (zeros, none), and no option bits go into
// the flags word. The protein slot of the record is filled here with the
// position of the protein-name record, not with the checksum the builder
// leaves 0.
int RecordWriter::mzbin_records() {
  if (!(w0_ & kW0ExactMzShortBinary) || reduced_ || (w1_ & kW1ArchiveLib)) return kStepDone;
  peptide::MzbinInput request;
  if (in_.mz_text && in_.mz_text->nLength > 0) {
    request.peak_lines = in_.mz_text->achText;
    request.peak_lines_length = in_.mz_text->nLength;
    // Counts the terminated lines up to the empty one, the same lines that mz_text_record() keeps.
    // An unterminated last line breaks out before the increment and is not counted.
    for (int32_t at = 0; at < in_.mz_text->nLength && in_.mz_text->achText[at] != '\0'; ++request.peak_count) {
      const void* nul = std::memchr(in_.mz_text->achText + at, '\0', static_cast<size_t>(in_.mz_text->nLength - at));
      if (!nul) break;
      at = static_cast<int32_t>(static_cast<const char*>(nul) - in_.mz_text->achText) + 1;
    }
  }
  request.precursor_mz100 = in_.precursor_code;
  request.precursor_key = in_.exact_precursor_key;
  request.exact_mass_key = in_.exact_mass_key;
  request.names = in_.names;
  request.id = id_;
  request.formula = in_.formula ? in_.formula : "";
  request.comment = in_.comment ? in_.comment : "";
  request.pep = in_.pep;
  if (in_.extra) get_preferred_charge(in_.extra, &request.precursor_charge);
  request.extended = (in_.words.nFlags[1] & kW1Glycopep) ? 1 : 0;
  uint8_t* built = nullptr;
  peptide::MzbinProteinInfo protein;
  const int length = peptide::build_mzbin_record(request, &built, &protein);
  // Frees the builder's memory on each of the returns below, whichever step fails.
  struct Free {
    uint8_t* p;
    ~Free() { std::free(p); }
  } release{built};
  // No record built is not a failure: the spectrum is stored without one, and without its
  // precmzb.inu key.
  if (length <= 0 || !built) return kStepDone;
  if (w0_ & kW0ExactMzSortByIntensity) peptide::sort_mzbin_record_peaks(built, length);

  // The slot needs four bytes within the record, or the position would be written past the end of
  // the built bytes.
  if (protein.text && protein.length > 0 && protein.slot_offset >= 0 && protein.slot_offset + 4 <= length) {
    int32_t protein_position = 0;
    // Done before the record is written, because the position has to be among its bytes. It is 0
    // when the name could not be stored.
    if (int r = store_protein_name(protein, &protein_position); r != kStepDone) return r;
    put_le32(built + protein.slot_offset, static_cast<uint32_t>(protein_position));
  }
  int error = kCtreeOk;
  // Space, key and bytes are separate steps here, the first two journaled as they succeed. A later
  // failure therefore only returns, and the rollback removes what was added.
  const int32_t pos = new_record(kFileMzbinDbu, length, &error);
  if (pos <= 0) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("ERROR(%d): Could not create a m/z bin rec for %.100s.", error, name_.c_str());
    return essential_step_failed(error, kFileMzbinDbu);
  }
  uint8_t id_key[4];
  put_be32(id_key, id_);
  if (error = add_key(kFileMzbinInu, id_key, 4, pos, 1); error != kCtreeOk) {
    if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit)
      show_errorf("ERROR(%d): Could not create a new m/z bin rec key for name %.100s.", error, name_.c_str());
    return essential_step_failed(error, kFileMzbinInu);
  }
  if (ctree_write_var_record(kFileMzbinDbu, pos, built, length) != kCtreeOk) {
    error = ctree_last_error();
    show_errorf("ERROR(%d): Could not write a new m/z bin rec for name %.100s.", error, name_.c_str());
    return essential_step_failed(error, kFileMzbinDbu);
  }
  // A second precursor key, leading to this record instead of the main one, under the same
  // condition that run() uses for precmz.inu.
  if (in_.precursor_code >= kPrecursorPlaceholderCode) return precursor_key(kFilePrecmzbInu, pos);
  return kStepDone;
}

// The RIDATA block of the spectrum as one record (ridata.dbu).
int RecordWriter::ridata_records() {
  const TextBlob* b = in_.ridata;
  // A block of one byte or less, or without entries, is treated as no data.
  if (reduced_ || (w1_ & kW1IgnoreRiData) || !b || !b->pData || b->nSize <= 1 || b->nCount <= 0) return kStepDone;
  uint8_t id_key[4];
  put_be32(id_key, id_);
  SideStage stage;
  int undo_error = 0;
  // The block goes in whole as it is; its entries are not split up as the status entries are.
  const int error = store_side_record(kFileRidataDbu, kFileRidataInu, id_key, 4, 1, b->pData, b->nSize, &stage,
                                      &undo_error, &journal_failed_);
  if (error == kCtreeOk) return kStepDone;
  if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit) {
    static const char* const kMessages[] = {"Error %d could not create RiData record for lib ID=%ld\n",
                                            "Error %d adding RIDATA key for lib ID=%ld\n",
                                            "Error %d writing RIDATA record for lib ID=%ld\n"};
    log_message(0, kMessages[stage], error, static_cast<long>(id_));
    // A failed take-back gets a line of its own, as it leaves a record without a key in the data
    // file.
    if (undo_error != kCtreeOk)
      log_message(0, stage == kSideKey ? "Error %d deleting bad RIDATA record for lib ID=%ld\n"
                                       : "Error %d deleting RIDATA key for lib ID=%ld\n",
                  undo_error, static_cast<long>(id_));
  }
  return optional_step_failed(error, stage == kSideKey ? kFileRidataInu : kFileRidataDbu);
}

// Each status entry as one record (evalinfo.dbu), keyed by the ID and the
// entry's number.
int RecordWriter::status_records() {
  const TextBlob* b = in_.status;
  if (reduced_ || (w1_ & kW1IgnoreStatus) || !b || !b->pData || b->nSize <= 1) return kStepDone;
  const char* p = b->pData;
  const char* end = b->pData + b->nSize;
  // Ends at the stated count, at the end of the block or at an empty entry, whichever comes first.
  // The numbers start at 1.
  for (int i = 1; i <= b->nCount && p < end && *p; ++i) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    if (p + n >= end) break;  // an unterminated entry is not stored
    uint8_t key[6];
    // Four bytes of ID and two of entry number, both with the most significant byte first: ID
    // 70000 and entry 3 give 00 01 11 70 00 03, so the entries of one spectrum lie together and in
    // order.
    put_be32(key, id_);
    key[4] = static_cast<uint8_t>(i >> 8);
    key[5] = static_cast<uint8_t>(i);
    SideStage stage;
    int undo_error = 0;
    // The entry is stored without its NUL; the record length marks its end.
    const int error = store_side_record(kFileEvalinfoDbu, kFileEvalinfoInu, key, sizeof key, 1, p,
                                        static_cast<int>(n), &stage, &undo_error, &journal_failed_);
    if (error != kCtreeOk) {
      if (!journal_failed_ && classify_store_error(error) != StoreFailure::limit) {
        static const char* const kMessages[] = {"Error %d could not create Status record for lib ID=%ld, %ld\n",
                                                "Error %d adding Status key for lib ID=%ld, %ld\n",
                                                "Error %d writing Status record for lib ID=%ld, %ld\n"};
        log_message(0, kMessages[stage], error, static_cast<long>(id_), static_cast<long>(i));
        if (undo_error != kCtreeOk)
          log_message(0, stage == kSideKey ? "Error %d deleting bad Status record for lib ID=%ld, %ld\n"
                                           : "Error %d deleting Status key for lib ID=%ld, %ld\n",
                      undo_error, static_cast<long>(id_), static_cast<long>(i));
      }
      // An entry that fails without stopping the spectrum is passed over, and the next one keeps
      // its own number, so the numbers can have a gap.
      if (int r = optional_step_failed(error, stage == kSideKey ? kFileEvalinfoInu : kFileEvalinfoDbu); r != kStepDone)
        return r;
    }
    p += n + 1;
  }
  return kStepDone;
}

// The bytes of the ID key; returns their length.
int RecordWriter::id_key_bytes(uint8_t* key) const {
  // Used both for the index key and for the early filing, so the two agree. ID 70000 gives 00 01
  // 11 70; in a two-byte library ID 4464 gives 11 70. The caller must provide four bytes.
  if (in_.four_byte_ids) {
    put_be32(key, id_);
    return 4;
  }
  key[0] = static_cast<uint8_t>(id_ >> 8);
  key[1] = static_cast<uint8_t>(id_);
  return 2;
}

// Last, the record body; the record whole goes to the early index filing.
int RecordWriter::record_body() {
  if (ctree_write_var_record(kFileUserDbu, position_, in_.record, in_.length) != kCtreeOk) {
    const int error = ctree_last_error();
    show_errorf("DATABASE ERROR #%u writing new data record for --%.100s--", static_cast<unsigned>(error),
                name_.c_str());
    return essential_step_failed(error, kFileUserDbu);
  }
  // The key is built again from the ID because id_key() kept its copy local. The filing is told
  // only after the store has accepted the body.
  uint8_t key[4];
  const int length = id_key_bytes(key);
  early_filing_record_stored(key, length, in_.record, in_.length);
  return kStepDone;
}

}  // namespace

// Returns 1 when the spectrum is stored, kLibraryLimitCode at the size limit, and 0 for other
// stops or for a record that is null or shorter than its header. After a failure, what was
// journaled is still in the library until the caller rolls it back.
int write_library_record(const LibraryWriteInput& in) {
  if (!in.record || in.length < kRecordHeaderSize) return 0;
  return RecordWriter(in).run();
}

// Adds the keys made from the formula and the given mass key, journaling each. Returns 0 when the
// spectrum may go on, even if a key was refused, the limit code at the size limit, and
// kAddNotStored for a full disk or a journal failure.
int add_exact_mass_key(int32_t position, uint32_t output_id, const char* formula, MassKey given_key,
                       int keep_isotopes) {
  // At most 63 characters of the formula are used.
  char text[64];
  copy_bounded(text, sizeof text, formula ? formula : "");
  ExactMassKeySet keys;
  make_exact_mass_keys(text, given_key, keep_isotopes, &keys);
  log_exact_mass_key_problems(static_cast<long>(output_id), text, keys);
  for (int i = 0; i < keys.count; ++i) {
    const ExactMassKey& k = keys.keys[i];
    int error = kCtreeOk;
    // The same order as RecordWriter::add_key(), written out here because this function stands
    // outside the class and has no journal flag to set.
    if (ctree_add_key(kFileExactmwInu, k.bytes, sizeof k.bytes, position, 0) != kCtreeOk) {
      error = ctree_last_error();
    } else if (int rc = journal_add_key(kFileExactmwInu, position, k.bytes, kExactMassKeyBytes); rc != kCtreeOk) {
      if (rc != kCtreeErrNoMemory) ctree_delete_key(kFileExactmwInu, k.bytes, sizeof k.bytes, position);
      show_error("ERROR: Out of RAM. The exact-mass keys of the spectrum cannot be taken back; SPECTRUM NOT ADDED");
      return kAddNotStored;
    }
    if (error == kCtreeOk) continue;
    switch (classify_store_error(error)) {
      case StoreFailure::limit: return kLibraryLimitCode;
      case StoreFailure::disk: report_library_write_error(kFileExactmwInu); return kAddNotStored;
      default: break;
    }
    // Byte 4 of the key holds the rank, which decides below how a refused key is treated.
    const int rank = k.bytes[4];
    // A refused key from the given mass is only logged and the loop goes on, so the formula's
    // masses still get their chance. A refused key from the formula ends the loop, with 0 so that
    // the spectrum is kept.
    if (rank == 0 && !keys.mono_from_formula) {
      log_message(3, "Spec id=%ld %s(0) err=%d, Exact (monoisotopic) mass=%.*f\n", static_cast<long>(output_id),
                  "ADDKEY", error, key_decimals(given_key), keys.masses[i]);
    } else if (rank == 0) {
      log_message(3, "Spec id=%ld %s(1) err=%d, formula='%s', exact mass=%.5f\n", static_cast<long>(output_id),
                  "ADDKEY", error, text, keys.masses[i]);
      return 0;
    } else {
      log_message(3, "Spec id=%ld ADDKEY(2) err=%d formula='%s', mass=%.5f, rank=%d, ord=%d\n",
                  static_cast<long>(output_id), error, text, keys.masses[i], rank,
                  static_cast<int>(static_cast<int8_t>(k.bytes[6])));
      return 0;
    }
  }
  return 0;
}

// Builds the record of one spectrum, stores it and, for a changed spectrum, writes the edit log.
// The OutputSpectrum is modified on the way: it may get a placeholder precursor, a name, and
// finally the peaks and names as stored.
int add_spectrum_to_library(uint32_t output_id, int peak_count, const int32_t* mz, const int32_t* abund,
                            OutputSpectrum* record, OutputSpectrum* old_record, TextFile* edit_log,
                            const AccuratePeakText* mz_text, int four_byte_ids, int32_t structure_number,
                            const JobOptionWords& words) {
  if (!record) return kAddNotBuilt;
  // 1. Room for the record, and the formula check. The room is kept from
  // spectrum to spectrum: the builder writes every byte of the record.
  thread_local std::vector<uint8_t> buffer;
  try {
    // May allocate when the limit has grown; a failure becomes a return code instead of an
    // exception to the caller.
    buffer.resize(static_cast<size_t>(g_nMaxRecLen) + 1);
  } catch (...) {
    return kAddNoMemory;
  }
  check_formula_vs_record_structure(record, &words);

  // 2. A precursor that is expected but has no value becomes the placeholder.
  if (precursor_below_placeholder(record->nPrecMz100, record->uPrecMzKey) &&
      ((words.nFlags[0] & kW0KeepAccuratePeakMz) || (record->specExtra.spectrum_flags & kSpecFlagsKindStated)))
    give_precursor_placeholder(&record->nPrecMz100, &record->uPrecMzKey, &record->specExtra);

  // 3. An ID that is a multiple of 65,536 is stored but cannot be searched.
  if ((output_id & 0xFFFFu) == 0) {
    // Only a warning, and the spectrum is still added. ID 131072, for instance, is 2 * 65536 and
    // has the low word 0.
    char text[256];
    std::snprintf(text, sizeof text,
                  "Spectrum with id=%ld will not be found in User Spectrum search.\n"
                  "To address this, change input ID or deselect \"Keep IDs unchanged\" option",
                  static_cast<long>(output_id));
    show_error(text);
  }

  // 4. The header.
  const uint16_t mw = record->nMw <= 0xFFFFu ? static_cast<uint16_t>(record->nMw) : 0;
  // RecordWriter later takes the ID, CAS number, registry number and MW from these bytes, not from
  // the OutputSpectrum, so the keys match what is stored.
  put_record_header(buffer.data(), output_id, four_byte_ids != 0, record->nCas, record->nRegNo, mw);

  // 5. The name and the formula.
  {
    int length = 0;
    const char* first = next_name_segment(record->szNames, &length);
    // A view into szNames. The text is rewritten below only when this view is empty, so the later
    // comparisons never read changed characters.
    const std::string_view name(first, static_cast<size_t>(length > 0 ? length : 0));
    if (length <= 0) {
      // An empty name before synonyms (or no name at all) becomes "[No name]".
      const std::string rest(record->szNames);
      // Nothing at all gives "[No name]"; " $$ X" gives "[No name] $$ X"; other text gets the
      // separator put in between. This has to happen before the build input is taken from the
      // record.
      const std::string named = std::string(kNoName) + (rest.empty() ? "" : (rest.compare(0, 4, kNamesSeparator) == 0 ? rest : kNamesSeparator + rest));
      copy_bounded(record->szNames, sizeof record->szNames, named);
    }
    if (length <= 0 || name == "<No Name>" || name == kNoName)
      log_message(5, "Output ID=%ld: The spectrum has no name. The name has been set to \"%s\"\n",
                  static_cast<long>(output_id), length <= 0 ? kNoName : std::string(name).c_str());
    if (!record->szFormula[0] && !(words.nFlags[0] & kW0ExactMzText))
      log_message(6, "Output ID=%ld: The spectrum has no chemical formula.\n", static_cast<long>(output_id));
  }

  // 6. The record.
  RecordBuildInput build = record_build_input(record, words, structure_number);
  // The peaks come from the arguments, not from the spectrum's own arrays.
  build.peak_count = peak_count;
  build.mz = reinterpret_cast<const uint32_t*>(mz);
  build.abund = reinterpret_cast<const uint32_t*>(abund);
  RecordBuildResult built;
  const int length = build_library_record(build, buffer.data(), &built);
  // The builder's three outcomes: 0 means not built, a negative value is a code passed on
  // unchanged, and a positive one is the length, which must stay below 20000.
  if (length == 0) return kAddNotBuilt;
  if (length < 0) return length;
  if (!library_record_storable(length)) return kAddTooLong;

  // 7. The record with its keys and side records.
  LibraryWriteInput in;
  // The input holds only pointers, into the buffer and the spectrum; both stay alive and unchanged
  // until write_library_record() returns.
  in.record = buffer.data();
  in.length = length;
  in.four_byte_ids = four_byte_ids != 0;
  in.names = record->szNames;
  in.formula = record->szFormula;
  in.inchikey = record->szInChIKey;
  in.mz_text = mz_text;
  in.precursor_code = record->nPrecMz100;
  in.exact_precursor_key = record->uPrecMzKey;
  in.exact_mass_key = record->uExactMassKey;
  in.precursor_block = record->abPrecState;
  in.instrument = record->bInstrument;
  // Points to the comment inside the built record, so the side records see it as it is stored.
  in.comment = reinterpret_cast<const char*>(buffer.data()) + built.comment_offset;
  in.pep = &record->pepData;
  in.extra = &record->specExtra;
  in.ridata = &record->ridata;
  in.status = &record->statusLines;  // the status lines ("OLDSTATUS") of the record
  in.compound_id = record->COMPOUND_ID;
  in.compound_hash = record->COMPOUND_HASH;
  in.words = words;
  const int stored = write_library_record(in);
  // Kept apart from kAddNotStored, because at the limit the same spectrum is to be tried again in
  // a new part.
  if (stored == kLibraryLimitCode) return stored;
  if (stored != 1) return kAddNotStored;

  // 8. The edit log of a changed record.
  if (old_record && edit_log) {
    DecodedLibraryRecord decoded{};
    // As many slots as a record can hold peaks; the decoder refuses a higher count before it
    // writes to them.
    std::vector<uint32_t> mz_kept(kRecordMaxPeaks), abund_kept(kRecordMaxPeaks);
    // Reads back the bytes just stored, so the log compares stored values: an abundance of 1200,
    // for example, has become 999.
    if (decode_library_record(buffer.data(), length, &decoded, mz_kept.data(), abund_kept.data(), kRecordMaxPeaks) ==
        kRecordOk) {
      fill_output_peaks_and_names(record, static_cast<uint32_t>(decoded.peak_count),
                                  reinterpret_cast<const int32_t*>(mz_kept.data()),
                                  reinterpret_cast<const int32_t*>(abund_kept.data()), mz_text, output_id,
                                  built.names_count - 1, reinterpret_cast<const char*>(buffer.data()), length,
                                  reinterpret_cast<const char*>(buffer.data()) + built.comment_offset);
      // The first call gets no file and its result decides whether the second one writes, so
      // nothing is logged when it finds no change to report.
      if (log_record_edit(record, old_record, nullptr) > 0) log_record_edit(record, old_record, edit_log);
    }
  }
  // The spectrum is in the library by now, so a record that could not be decoded for the log does
  // not change the result.
  return kAddStored;
}

}  // namespace userlib
