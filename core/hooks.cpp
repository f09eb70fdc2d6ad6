/*
 * Defines the four hook pointers; constant initialisation makes them null before any other code
 * runs, so an early caller finds none set.
 */
#include "core/hooks.h"

ReadTextLineFn g_pfnReadTextLine = nullptr;
ReadTranslatedCharFn g_pfnReadTranslatedChar = nullptr;
LookupEntityFn g_pfnLookupHexEntity = nullptr;
LookupEntityFn g_pfnLookupLetterEntity = nullptr;

void reset_core_hooks() {
  g_pfnReadTextLine = nullptr;
  g_pfnReadTranslatedChar = nullptr;
  g_pfnLookupHexEntity = nullptr;
  g_pfnLookupLetterEntity = nullptr;
}
