// Every process-wide hook of the base layer: a function pointer through which
// core code calls a step that a higher layer provides. Each is null until
// start-up installs it (install_hooks in engine/hooks.h); what a null hook
// does is said with it.
#pragma once

struct TextFile;

// ---- Line source: character translation and decoding ----------------------
// Installed by the formats layer: the two readers by install_text_input_reading
// (formats/text_encoding.h), the entity lookups by load_char_entities
// (formats/char_translation.h) when a dictionary is loaded.
// Reads one byte of the stream and stores its translation at dst: returns the
// number of bytes stored, -2 at the end of the stream, -1 when room is 0 or
// the translation does not fit (the byte is then put back).
using ReadTranslatedCharFn = int (*)(char* dst, int room, TextFile* stream);
// When text starts with a known entity ("&XXXX;" or "$c"), returns 1 with its
// replacement text and length; else 0.
using LookupEntityFn = int (*)(const char* text, const char** replacement, int* length);

// Reads one line (up to and including LF, at most max bytes) with decoding
// and translation: returns the number of bytes stored, or -1 at the end
// (nothing read); first_cr receives the offset of the first CR stored, or -1.
// When set, it is used in place of the per-character hook.
using ReadTextLineFn = int (*)(char* dst, int max, TextFile* stream, long* first_cr);

// All null by default: bytes then pass unchanged and no entities expand.
extern ReadTextLineFn g_pfnReadTextLine;
extern ReadTranslatedCharFn g_pfnReadTranslatedChar;
extern LookupEntityFn g_pfnLookupHexEntity;
extern LookupEntityFn g_pfnLookupLetterEntity;

// Sets every hook of this layer back to null (tests).
void reset_core_hooks();
