/*
 * Forwards each structure-line call to the function installed in its global pointer, or answers
 * null. The pointers are tested and called without a lock, so set or reset them only while no call
 * runs.
 */
#include "structures/hooks.h"

CacheStructureLinesFn g_pfnCacheOldStructureLines = nullptr;
CacheStructureLinesFn g_pfnCacheNewStructureLines = nullptr;

LineList* cache_old_structure_lines(int operation, const LineList* lines, int count) {
  return g_pfnCacheOldStructureLines ? g_pfnCacheOldStructureLines(operation, lines, count) : nullptr;
}

LineList* cache_new_structure_lines(int operation, const LineList* lines, int count) {
  return g_pfnCacheNewStructureLines ? g_pfnCacheNewStructureLines(operation, lines, count) : nullptr;
}

void reset_structures_hooks() {
  g_pfnCacheOldStructureLines = nullptr;
  g_pfnCacheNewStructureLines = nullptr;
}
