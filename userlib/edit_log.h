// The edit log of a user library (logfile.txt): one EDIT block per spectrum
// whose content a conversion changed, comparing the record as read (old)
// with the record as written (new) field by field; the structure-line caches
// that hold both sides' molfile lines; and the merge that carries an input
// library's edit history into the output's log under the new IDs.
//
// Block text (CR LF lines):
//   ##EDIT DATA, ID=<id>:<registry no.>, executed YYYY-MM-DD-hh:mm:ss
//   ! Reason: Morvadel conversion
//   @@<FIELD>  @@OLD VALUE=  <old lines>  @@NEW VALUE=  <new lines>   (per field)
//   ##END EDIT DATA
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/output_ids.h"
#include "core/spectrum_records.h"

class LineList;
struct TextFile;

namespace userlib {

// Compares the new record with the old one: without a stream the number of
// differing fields, with a stream the block is written (and flushed) when
// any differs. -1 when a record is missing or the new record's ID is 0.
int log_record_edit(OutputSpectrum* new_record, OutputSpectrum* old_record, TextFile* stream);

// The structure-line caches: the edit log compares the structure of a
// spectrum as read (the old cache, filled by the molfile reader) with the
// one written (the new cache, filled by the structure outputs). Operations:
// kCacheGet returns the list (null while the cache is off); kCacheSet
// replaces it with up to `count` lines of `lines`, stopping from the fourth
// line on at a line that begins "$$$$" or ">"; kCacheEmpty empties it;
// kCacheOff and kCacheOn switch it off and on (both caches start off). The
// result is the cache's list for kCacheGet, else null.
enum StructureCacheOperation : int { kCacheGet = 0, kCacheSet = 1, kCacheEmpty = 2, kCacheOff = 3, kCacheOn = 4 };
LineList* cache_old_structure_lines(int operation, const LineList* lines = nullptr, int count = 0);
LineList* cache_new_structure_lines(int operation, const LineList* lines = nullptr, int count = 0);

// One edit-log line as written: at most 4095 characters, a bare LF or a cut
// line ends in CR LF, an empty line becomes CR LF.
std::string format_edit_line(const std::string& line);

// Bit of an ID map entry's flag word: its origin line has been written.
inline constexpr int32_t kIdMapOriginWritten = 0x800;

// Merges the input library's log (first, may be null) and the run's
// temporary log (second, may be null) into the output log: block headers
// renumbered to the output IDs with one "##ORIGIN LIB=" line per spectrum,
// history of spectra left out dropped, deletions kept and marked
// "(deleted)". The map is sorted here. Returns 0.
int merge_edit_logs(FILE* first, TextFile* output, TextFile* second, IdMapEntry* map, int32_t count,
                    const char* origin_library);

}  // namespace userlib
