// The undo journal of one spectrum.
#include "userlib/undo_journal.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/text_file.h"
#include "platform/store/ctree.h"
#include "userlib/name_sort_spool.h"
#include "userlib/peak_index.h"

namespace userlib {
namespace {

// What is needed to take back the changes made for the current spectrum. Entries stand in the
// order of the changes; variable-length bytes (index keys, earlier record contents, sort
// sequences) share one pool and are found by offset, so the pool may move as it grows.
struct Journal {
  std::vector<JournalEntry> entries;
  std::vector<uint8_t> keys;
  // A record id or a stream offset, depending on which begin function ran last.
  int64_t saved_pos = -1;
  TextFile* stream = nullptr;
  // Set when a change could not be journalled; it stays set until the next reset.
  bool incomplete = false;
  size_t entry_limit = 0;  // 0: no limit (tests set one)
  size_t key_limit = 0;
};

// One journal serves the whole process, so beginning a new spectrum discards the entries of the
// one before.
Journal& journal() {
  static Journal j;
  return j;
}

// Entries keep positions as 32-bit signed values; the check below makes the narrowing casts
// lossless.
constexpr int64_t kMaxPosition = 0x7FFFFFFF;

bool valid_position(int64_t position) { return position >= 1 && position <= kMaxPosition; }

// Room for one more entry and `key_bytes` more key bytes; false when the
// journal cannot grow.
bool make_room(Journal& j, size_t key_bytes) {
  if (j.entry_limit && j.entries.size() >= j.entry_limit) return false;
  if (j.key_limit && j.keys.size() + key_bytes > j.key_limit) return false;
  // Key offsets are 32-bit.
  if (j.keys.size() + key_bytes > static_cast<size_t>(kMaxPosition)) return false;
  // Reserving both vectors beforehand means the insertions that follow need no allocation, so an
  // entry and its bytes are added together or not at all.
  try {
    j.entries.reserve(j.entries.size() + 1);
    j.keys.reserve(j.keys.size() + key_bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Takes back a key entry: a key added is deleted; a key asked for "if
// absent" is deleted only when the index holds it with that position (an
// equal key of another record refused it: nothing is removed, and that is
// no failure).
int undo_key(JournalKind kind, int key_file, const void* key, int length, int32_t position) {
  return kind == kJournalKeyIfAbsent ? ctree_delete_key_if_present(key_file, key, length, position)
                                     : ctree_delete_key(key_file, key, length, position);
}

}  // namespace

// Leaves the saved position, the stream and the test limits alone; journal_rollback still needs
// the first two after its reset.
void journal_reset() {
  Journal& j = journal();
  j.entries.clear();
  j.keys.clear();
  j.incomplete = false;
}

void journal_begin_record(uint16_t id_high, uint16_t id_low) {
  // The spectrum before is done: its record stays.
  early_filing_spectrum_done();
  journal_reset();
  Journal& j = journal();
  // Joins the two halves of the id: high 1 and low 2 give 65538. With no stream set, a rollback
  // does not seek.
  j.saved_pos = static_cast<int64_t>(id_high) << 16 | id_low;
  j.stream = nullptr;
}

void journal_begin_file(int64_t offset, TextFile* stream) {
  early_filing_spectrum_done();
  journal_reset();
  Journal& j = journal();
  j.saved_pos = offset;
  // A negative offset cannot be sought to, so the stream is dropped and a rollback leaves it where
  // it is.
  j.stream = offset >= 0 ? stream : nullptr;
}

int journal_add_record(int file, int64_t position) {
  Journal& j = journal();
  if (!valid_position(position)) {
    j.incomplete = true;
    return kCtreeErrBadPosition;
  }
  if (!make_room(j, 0)) {
    // A rollback could not know of this record, so it is released at once.
    ctree_release_var_record(file, static_cast<int32_t>(position));
    j.incomplete = true;
    return kCtreeErrNoMemory;
  }
  j.entries.push_back({kJournalRecord, file, static_cast<int32_t>(position), static_cast<int32_t>(j.keys.size()), 0});
  return kCtreeOk;
}

namespace {

// A key entry of `kind` (kJournalKey or kJournalKeyIfAbsent).
int add_key_entry(JournalKind kind, int key_file, int64_t position, const void* key, int length) {
  Journal& j = journal();
  if (!valid_position(position)) {
    j.incomplete = true;
    return kCtreeErrBadPosition;
  }
  // The rollback hands the stored bytes to the index as a whole key.
  if (!key || length < 1 || length != ctree_get_file_param(key_file, 1)) {
    j.incomplete = true;
    return kCtreeErrBadArgument;
  }
  if (!make_room(j, static_cast<size_t>(length))) {
    // The key is already in the index but cannot be journalled, so it is taken out here in the way
    // a rollback would do it.
    undo_key(kind, key_file, key, length, static_cast<int32_t>(position));
    j.incomplete = true;
    return kCtreeErrNoMemory;
  }
  // Taken before the insertion, so it marks the first new byte: with 20 bytes in the pool, an
  // 8-byte key gets offset 20 and the pool grows to 28.
  const int32_t offset = static_cast<int32_t>(j.keys.size());
  const uint8_t* bytes = static_cast<const uint8_t*>(key);
  j.keys.insert(j.keys.end(), bytes, bytes + length);
  j.entries.push_back({kind, key_file, static_cast<int32_t>(position), offset, length});
  return kCtreeOk;
}

}  // namespace

int journal_add_key(int key_file, int64_t position, const void* key, int length) {
  return add_key_entry(kJournalKey, key_file, position, key, length);
}

int journal_add_key_if_absent(int key_file, int64_t position, const void* key, int length) {
  return add_key_entry(kJournalKeyIfAbsent, key_file, position, key, length);
}

// `earlier` must be the contents from before the rewrite, because a rollback writes exactly these
// bytes back to the same position.
int journal_add_rewrite(int file, int64_t position, const void* earlier, int length) {
  Journal& j = journal();
  if (!valid_position(position) || !earlier || length < 1) {
    j.incomplete = true;
    return kCtreeErrBadArgument;
  }
  if (!make_room(j, static_cast<size_t>(length))) return kCtreeErrNoMemory;
  const int32_t offset = static_cast<int32_t>(j.keys.size());
  const uint8_t* bytes = static_cast<const uint8_t*>(earlier);
  j.keys.insert(j.keys.end(), bytes, bytes + length);
  j.entries.push_back({kJournalRewrite, file, static_cast<int32_t>(position), offset, length});
  return kCtreeOk;
}

int journal_add_name_sort(uint64_t sequence, int record_length) {
  Journal& j = journal();
  if (!make_room(j, sizeof sequence)) {
    name_sort_take_back(sequence, record_length);
    j.incomplete = true;
    return kCtreeErrNoMemory;
  }
  const int32_t offset = static_cast<int32_t>(j.keys.size());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&sequence);
  j.keys.insert(j.keys.end(), bytes, bytes + sizeof sequence);
  // Here the length field holds the sort record's length, not the size of the pooled bytes, which
  // is that of the sequence. File and position are not used for this kind.
  j.entries.push_back({kJournalNameSort, -1, 0, offset, record_length});
  return kCtreeOk;
}

// Undoes the journalled changes and returns 0 when each step reported 0. Results are combined with
// OR, so a failure does not stop the remaining entries from being undone.
int journal_rollback() {
  Journal& j = journal();
  int result = 0;
  // The spectrum's record, when it was written whole, goes too.
  early_filing_spectrum_taken_back();
  // Newest first: when one record was rewritten twice, the oldest contents are written last and
  // remain.
  for (auto e = j.entries.rbegin(); e != j.entries.rend(); ++e) {
    if (e->kind == kJournalKey || e->kind == kJournalKeyIfAbsent)
      result |= undo_key(static_cast<JournalKind>(e->kind), e->file, j.keys.data() + e->key_offset, e->key_length,
                         e->position);
    else if (e->kind == kJournalRewrite)
      result |= ctree_write_var_record(e->file, e->position, j.keys.data() + e->key_offset, e->key_length);
    else if (e->kind == kJournalNameSort) {
      // Copied out because the pool gives no alignment for a 64-bit value.
      uint64_t sequence;
      std::memcpy(&sequence, j.keys.data() + e->key_offset, sizeof sequence);
      name_sort_take_back(sequence, e->key_length);
    }
    else
      result |= ctree_release_var_record(e->file, e->position);
  }
  journal_reset();
  if (j.stream) {
    // Puts the stream back to the offset saved by journal_begin_file. Clearing the pointer
    // afterwards keeps a second rollback from seeking again.
    result |= text_file_seek(j.stream, j.saved_pos, SEEK_SET);
    j.stream = nullptr;
  }
  return result;
}

int64_t journal_get_saved_pos() { return journal().saved_pos; }

bool journal_incomplete() { return journal().incomplete; }

size_t journal_entry_count() { return journal().entries.size(); }

// A limit of 0 means none. Limits outlast journal_reset and have to be cleared by another call.
void journal_set_limits_for_tests(size_t entries, size_t key_bytes) {
  journal().entry_limit = entries;
  journal().key_limit = key_bytes;
}

}  // namespace userlib
