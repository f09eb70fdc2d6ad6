/*
 * Finds records of a second SDFile by link key through a temporary key index. index_aux_sdfile
 * reads the stream once from its start and stores the position of each new key; find_aux_sdf_key
 * turns a key into that position, which read_aux_sdf_record takes to fetch the record. AuxKeyDef
 * carries the shared state: nIndexFile stays negative until the pass is complete, so earlier
 * lookups find nothing. A store failure or a cancel drops the index and closes the stream, as
 * close_aux_sdfile does.
 */
#include "formats/aux_sdfile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/messages.h"
#include "core/progress_sink.h"
#include "core/string_utils.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/store/ctree.h"

namespace {

// The stored form of a key: the value padded with blanks to 250 bytes, then
// four zero bytes.
void make_key(const char* value, unsigned char* key) {
  // Indexing and lookup both build their keys here, so equal values give equal bytes. "AB" becomes
  // 2 letters, 248 blanks and the zero bytes; a value is cut at 250 bytes, and trailing blanks do
  // not tell two values apart.
  std::memset(key, ' ', kAuxKeyCompared);
  std::memset(key + kAuxKeyCompared, 0, kAuxKeyLength - kAuxKeyCompared);
  const size_t n = strnlen(value, kAuxKeyCompared);
  std::memcpy(key, value, n);
}

void log_cannot_index() { log_message(1, "Cannot index the auxiliary SDFile. File will be ignored.\n"); }

// Drops the index (when it exists) and its lock.
void drop_index(AuxKeyDef* def, bool open) {
  // The lock is released last, so the name stays taken until the index file has been removed.
  if (open) ctree_delete_file(kFileAuxSdfIndex);
  if (!def->strIndexPath.empty()) std::remove(def->strIndexPath.c_str());
  def->strIndexPath.clear();
  def->indexLock.release();
  def->nIndexFile = -1;
}

}  // namespace

const char* aux_input_key_name(const void* key_def) {
  return key_def ? static_cast<const AuxKeyDef*>(key_def)->szInputKey : nullptr;
}

int read_aux_sdf_record(AuxKeyDef* def, int64_t position, InputSpectrum* record, int* text_state, bool take_all,
                        chem::CtRecord* ct, LineList* lines, char* name_line) {
  if (!def || !def->pStream) return kEndOfInput;
  // Allocated once per thread, then reset on each use so that no structure data of an earlier
  // record remains.
  static thread_local std::unique_ptr<chem::CtRecord> own;
  if (!ct) {
    if (!own) own = std::make_unique<chem::CtRecord>();
    *own = chem::CtRecord{};
    ct = own.get();
  }
  LineSource src = lines ? line_source_recording(def->pStream, lines) : line_source_from_file(def->pStream);
  SdfReadOptions opt = def->options;
  opt.nItemMode = kSdfItems;
  opt.bTakeAll = take_all;
  opt.bRecordAll = false;
  opt.pKeyDef = def;
  SdfRecordInfo info;
  info.pCt = ct;
  const int r = read_sdf_record(&src, position, record, text_state, opt, &info);
  // Copied before the error test, so a caller gets the name line of a failed record too.
  if (name_line) copy_bounded(name_line, 81, info.szName);
  if (r != 0) return r;
  if (!record->szNames[0] && info.szName[0]) {
    copy_bounded(record->szNames, kNamesSize, info.szName);
    record->nNames = 1;
  }
  // This also applies while indexing: with "NAME" the molfile's name line becomes the index key of
  // a record without a key value.
  if (ascii::equals_nocase(def->szAuxKey, "NAME") && !record->szMsOrSdfKeyValue[0])
    copy_bounded(record->szMsOrSdfKeyValue, kAuxKeyCompared + 1, info.szName);
  if (!record->v.n1.comment[0] && info.szComment[0])
    copy_bounded(record->v.n1.comment, sizeof record->v.n1.comment, info.szComment);
  return 0;
}

int32_t find_aux_sdf_key(const AuxKeyDef* def, const char* key, bool quiet) {
  if (!def || !key || !*key || def->nIndexFile < 0) return 0;
  unsigned char wanted[kAuxKeyLength], found[kAuxKeyLength];
  make_key(key, wanted);
  // The search returns the next higher key when the wanted one is absent, hence the comparison:
  // looking for "AB" where only "AC" is stored finds "AC", which must count as not found.
  const int32_t pos = ctree_find_key_ge(def->nIndexFile, wanted, found, sizeof found);
  if (pos > 0 && std::memcmp(wanted, found, kAuxKeyCompared) == 0) return pos;
  if (!quiet) log_message(7, "Link Key '%s' not found in the auxiliary SDFile\n", key);
  return 0;
}

int index_aux_sdfile(AuxKeyDef* def, const std::string& folder, uint32_t progress_flags) {
  if (!def || !def->pStream) return -1;
  // `open` tells whether the store has created the index file yet. The -1 lets each failing step
  // return this call directly.
  auto give_up = [&](bool open) {
    drop_index(def, open);
    text_file_close(def->pStream);
    def->pStream = nullptr;
    log_cannot_index();
    return -1;
  };
  // Positions are stored as byte offset + 1 in 31 bits: a larger file
  // cannot be addressed.
  const int64_t size = text_file_size(def->pStream);
  // A file of exactly 2147483647 bytes still passes: its last byte has offset 2147483646, and
  // adding 1 gives the largest 31-bit value.
  if (size > kMaxAuxPosition) {
    log_message(1, "Auxiliary SDFile \"%s\" has %lld bytes; record positions past %lld bytes cannot be indexed\n",
                ascii::shown_value(def->strPath).c_str(), static_cast<long long>(size),
                static_cast<long long>(kMaxAuxPosition - 1));
    return give_up(false);
  }
  const std::string path = folder + kAuxIndexName;
  if (path.size() > platform::kMaxPath) {
    log_message(1, "Auxiliary SDFile index path is too long: %s\n", ascii::shown_value(path).c_str());
    return give_up(false);
  }
  // The fixed name is locked while the index lives, so that two runs on one
  // output folder never share it.
  if (def->indexLock.lock_file(path, platform::PathLock::Open::create) != platform::LockResult::locked) {
    log_message(1, "Auxiliary SDFile index \"%s\" cannot be made: %s\n", ascii::shown_value(path).c_str(),
                def->indexLock.error() ? std::strerror(def->indexLock.error()) : "another run uses it");
    def->indexLock.release();
    return give_up(false);
  }
  // Set only once the lock is held, because drop_index removes the file at this path and until
  // then it could belong to another run.
  def->strIndexPath = path;
  if (ctree_create_index_file(kFileAuxSdfIndex, path.c_str(), kAuxKeyLength, 0, 0, 0, 0, 0) != 0) {
    log_message(1, "Auxiliary SDFile index \"%s\" cannot be made (store error %d)\n", ascii::shown_value(path).c_str(),
                ctree_last_error());
    return give_up(false);
  }

  static thread_local InputSpectrumHolder scratch;
  text_file_seek(def->pStream, 0, SEEK_SET);
  int text_state = 0;
  long keys = 0, duplicates = 0, records = 0;
  bool failed = false;
  for (;;) {
    const int64_t at = text_file_tell(def->pStream);
    scratch.reset();
    const int r = read_aux_sdf_record(def, 0, scratch.get(), &text_state, false, nullptr, nullptr);
    if (r == kEndOfInput) break;
    ++records;
    if (r != 0) {
      log_message(3, "Auxiliary SDFile \"%s\": the record at byte %lld cannot be read (error %d); it is not indexed\n",
                  ascii::shown_value(def->strPath).c_str(), static_cast<long long>(at), r);
      // An error that did not move the stream would return the same record forever; the keys
      // gathered so far are kept.
      if (text_file_tell(def->pStream) <= at) break;
      continue;
    }
    if (scratch->szMsOrSdfKeyValue[0]) {
      unsigned char key[kAuxKeyLength];
      make_key(scratch->szMsOrSdfKeyValue, key);
      const int32_t first = ctree_find_key_equal(kFileAuxSdfIndex, key, sizeof key);
      if (first > 0) {
        log_message(5,
                    "Auxiliary  SDFile indexing: duplicated key '%s', record @%ld byte ignored. Record @%ld byte will "
                    "be used.\n",
                    scratch->szMsOrSdfKeyValue, static_cast<long>(at), static_cast<long>(first - 1));
        // Offset 0 is stored as 1, which leaves 0 free to mean "not found". The size test above
        // keeps the sum within 32 bits.
        ++duplicates;
      } else if (ctree_add_key(kFileAuxSdfIndex, key, sizeof key, static_cast<int32_t>(at + 1), 0) == 0) {
        ++keys;
      } else {
        log_message(1, "Auxiliary SDFile index: store error %d\n", ctree_last_error());
        failed = true;
        break;
      }
    }
    if (records % 50 == 0 && (report_progress(progress_flags, at) != 0 || g_bCancelRequested)) {
      failed = true;
      break;
    }
  }
  if (failed) return give_up(true);
  // Published only after the whole pass, since find_aux_sdf_key treats a negative number as no
  // index.
  def->nIndexFile = kFileAuxSdfIndex;
  log_message(4, "Auxiliary  SDFile indexing completed. %ld keys saved, %ld records with dupl. keys ignored.\n", keys,
              duplicates);
  return 0;
}

void close_aux_sdfile(AuxKeyDef* def) {
  if (!def) return;
  // After a failed indexing both conditions are false and the stream is null, so closing again
  // does nothing.
  if (def->nIndexFile >= 0 || !def->strIndexPath.empty()) drop_index(def, def->nIndexFile >= 0);
  if (def->pStream) text_file_close(def->pStream);
  def->pStream = nullptr;
}
