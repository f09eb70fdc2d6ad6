// The temporary name-sort entries of the library being written: one entry
// for each name and synonym that has a name key, holding its sort key (the
// 40-byte name key, or 70 bytes in the extended forms) and its NAMESORT.DBU
// record (the output ID, then the key text). When the library is finished
// the entries are walked in key order, entries of equal keys in the order
// they were added, to build NAMESORT.DBU, ALNUMNAM.INU and ALPHANAM.INU.
//
// The entries are kept in memory up to a budget; past it they are sorted and
// written as one run to a work file in the library folder (without a name
// there, see platform::open_unnamed_work_file, so that nothing is left behind
// by a failure or a killed run), and the walk merges the runs. A full batch is
// sorted and written by a thread of its own while the next entries fill a
// second arena of the same size; a run it could not write is reported by the
// next entry that fills an arena, or by the walk. Memory therefore stays the
// same (twice the budget at most) whatever the number of spectra. The spool
// lives as long as its library: across the sources of a merge, from the first
// open to the last close.
//
// The entries take the place of a temporary data file of those records: the
// store's size limit still applies to the sum of their lengths as it would
// to that file (a 24-byte record header each), so a library whose names
// would not fit NAMESORT.DBU is cut into parts as before.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace userlib {

// Starts an empty spool for the library in `folder` whose sort keys are
// `key_length` bytes; a spool held before is dropped.
void name_sort_begin(const std::string& folder, int key_length);
// True while a spool is held for `folder` (a merge that goes on with it).
bool name_sort_held_for(const std::string& folder);
// Drops the spool and its work file.
void name_sort_discard();

// Adds an entry: `key` of the spool's key length and the record bytes.
// Returns 0 with its sequence number, or kCtreeErrSizeLimit when the entries
// would pass the store's size limit, kCtreeErrNoMemory, or kCtreeErrIo when
// the work file could not be written (its path and the system's reason are
// then reported: "Could not write library file "PATH": REASON").
int name_sort_add(const uint8_t* key, const uint8_t* record, int record_length, uint64_t* sequence);
// Takes back the entry `sequence` of `record_length` bytes: the newest entry
// not yet taken back (the undo journal takes a spectrum back newest first).
void name_sort_take_back(uint64_t sequence, int record_length);
// Entries held and not taken back.
uint64_t name_sort_count();

// Calls `visit` for every entry in key order (equal keys in the order they
// were added) until it returns nonzero, which the walk then returns; 0 after
// the last entry. The walk ends the spool's use: nothing is added after it. kCtreeErrIo (after the report) when the work file cannot
// be read back, kCtreeErrNoMemory when the walk's buffers cannot be had.
using NameSortVisit = std::function<int(const uint8_t* key, const uint8_t* record, int record_length)>;
int name_sort_walk(const NameSortVisit& visit);

// Tests only: the memory budget in bytes before entries go to the work file
// (0 restores the default).
void name_sort_set_budget_for_tests(size_t bytes);

}  // namespace userlib
