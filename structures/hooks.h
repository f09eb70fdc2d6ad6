// Hooks of the structures layer: steps of modules that are not built yet,
// called through process-wide function pointers. Each is null until start-up
// installs it (install_hooks in engine/hooks.h); a null hook skips its step
// as said with it.
#pragma once

class LineList;

// ---- Edit log: the structure-line caches -------------------------------------
// The edit log compares the structure of a spectrum as read (the old cache)
// with the one written (the new cache). Operations: kCacheGet returns the
// list (null while the cache is off); kCacheSet replaces it with up to
// `count` lines of `lines`, stopping from the fourth line on at a line that
// begins "$$$$" or ">"; kCacheEmpty empties it; kCacheOff and kCacheOn switch
// it off and on (both caches start off). The result is the cache's list for
// kCacheGet, else null.
//
// While a hook is null nothing is cached: the molfile readers and the
// structure outputs go on without it.
enum StructureCacheOperation : int { kCacheGet = 0, kCacheSet = 1, kCacheEmpty = 2, kCacheOff = 3, kCacheOn = 4 };
using CacheStructureLinesFn = LineList* (*)(int operation, const LineList* lines, int count);
extern CacheStructureLinesFn g_pfnCacheOldStructureLines;
extern CacheStructureLinesFn g_pfnCacheNewStructureLines;

// The two calls through the hooks; they do nothing while a hook is null.
LineList* cache_old_structure_lines(int operation, const LineList* lines = nullptr, int count = 0);
LineList* cache_new_structure_lines(int operation, const LineList* lines = nullptr, int count = 0);

// Sets every hook of this layer back to null (tests).
void reset_structures_hooks();
