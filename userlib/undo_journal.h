// The undo journal of one spectrum: every record and key that storing the
// spectrum adds to the library is entered here, so that the spectrum can be
// taken back completely (newest addition first) when a later step fails or
// the library reaches its size limit, and the input resumed where the
// spectrum began.
//
// One journal serves the process. The loop begins it before each spectrum;
// the writers add an entry right after each successful addition.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextFile;

namespace userlib {

enum JournalKind : uint8_t {
  kJournalRecord = 0,     // a record added: released
  kJournalKey = 1,        // a key added: deleted
  kJournalRewrite = 2,    // a record rewritten in place: its earlier bytes written back
  kJournalNameSort = 3,   // a name-sort entry added (name_sort_spool.h): taken back
  kJournalKeyIfAbsent = 4,  // a key asked for "if absent": deleted when the index holds it
                            // with the entry's position
};

struct JournalEntry {
  uint8_t kind;        // JournalKind
  int32_t file;        // data file (record) or index (key)
  int32_t position;    // the record's position; for a key the position it points to
  int32_t key_offset;  // where the key bytes (a rewritten record's earlier bytes, a name-sort
                       // entry's sequence number) start in the key store
  int32_t key_length;  // for a name-sort entry: the length of its record
};

// Empties the entries and the key store (keeping their room); the remembered
// input position and stream stay.
void journal_reset();
// Resets and remembers the input library record whose ID key is high half,
// low half (as the ID index stores them, big-endian): the saved position is
// high * 65536 + low. No stream is remembered.
void journal_begin_record(uint16_t id_high, uint16_t id_low);
// Resets and remembers the input offset; the stream is remembered only when
// the offset is not negative and a stream is given, and a rollback then seeks
// it back to the offset.
void journal_begin_file(int64_t offset, TextFile* stream);

// Enter a record just added to data file `file`, or a key just added to index
// `key_file` (the `length` bytes are the index's whole key). Return 0, or an
// error code (kCtreeErr*) that the writer treats as a failure to store the
// spectrum: kCtreeErrBadPosition for a position outside 1..0x7FFFFFFF (never
// cut to 32 bits), kCtreeErrBadArgument for a key length that is not the
// index's, kCtreeErrNoMemory when the journal cannot grow. When the journal
// cannot grow the addition is undone here at once (the key deleted, the
// record released), so a rollback still leaves nothing of the spectrum; the
// caller must not undo it again.
int journal_add_record(int file, int64_t position);
int journal_add_key(int key_file, int64_t position, const void* key, int length);
// Enter a key just asked for with ctree_add_key_if_absent, whether it went in
// or an equal key refused it (on the key thread that is not known yet). A
// rollback, like a journal that cannot grow, deletes it only when the index
// holds that key with that position (ctree_delete_key_if_present), so a key
// that another record owns stays; not finding it is no failure.
int journal_add_key_if_absent(int key_file, int64_t position, const void* key, int length);
// Enter a record of data file `file` about to be rewritten in place (its
// length unchanged): `earlier` holds its `length` bytes before the rewrite,
// which a rollback writes back. kCtreeErrNoMemory when the journal cannot
// grow (the caller then does not rewrite the record).
int journal_add_rewrite(int file, int64_t position, const void* earlier, int length);

// Enter the name-sort entry `sequence` just added with a record of
// `record_length` bytes. kCtreeErrNoMemory when the journal cannot grow (the
// entry is then taken back here at once).
int journal_add_name_sort(uint64_t sequence, int record_length);

// Takes back every entry, newest first (keys deleted, records released,
// rewritten records restored, name-sort entries taken back),
// resets the journal and, when a stream is remembered, seeks it back to the
// remembered offset and forgets it. Returns the OR of all results (0 when
// everything was taken back).
int journal_rollback();
// The remembered input position (offset, or the input record's ID).
int64_t journal_get_saved_pos();

// True when an addition of the current spectrum could not be entered (and
// the spectrum must not be kept); cleared by a reset or a rollback.
bool journal_incomplete();
// Number of entries held.
size_t journal_entry_count();

// Tests only: the journal refuses to hold more than `entries` entries or
// `key_bytes` key bytes, as if it could not grow (0 restores no limit).
void journal_set_limits_for_tests(size_t entries, size_t key_bytes);

}  // namespace userlib
