// Process-wide values that the command line sets and every subsystem reads (each says who).
#pragma once

#include <cstdint>

// Input record limits (options MAXRECLEN=, MAXSYNLEN=, MAXCOMLEN=, MAXMW=).
extern int g_nMaxRecLen;      // default 5200; set: command line; read: readers, library writer
extern int g_nMaxSynonLen;    // default 4600; set: command line; read: readers, library writer
extern int g_nMaxCommentLen;  // default 1024; set: command line, MS/MS settings; read: readers, writers
extern int g_nMaxMw;          // default 4000; set: command line, MS/MS settings; read: MW check, writer
// Largest values the options accept: a record of twice MAXRECLEN must still
// fit a read buffer (and no record of 20000 bytes or more is ever stored),
// and the names of a record fit their 65536-byte text.
inline constexpr int kMaxRecLenCap = 20000;
inline constexpr int kMaxSynonLenCap = 65532;

// Settings given on the command line: the stored settings neither supply
// nor receive them during the run (bits below).
extern uint32_t g_nOverrideMask;  // set: start-up; read: dialog model, options dialog, Convert handler

// Check names of "EvalLib=" libraries ("CheckEvalLibNameId").
extern int g_bCheckEvalLibNameId;  // set: command line; read: the input-library reader
// Character translation of text inputs ("TranslateTextInput"; on by default).
extern int g_bTranslateTextInput;  // set: command line; read: text readers, MSP writer
// Replace structures of an SDFile from the auxiliary SDFile ("ReplStruct").
extern int g_bReplaceStructures;  // set: command line; read: the per-spectrum step
// Switches the check of a spectrum's formula against its structure's off
// (the formula is then neither normalised nor compared, and no exact-mass
// key is taken from it). Read by that check; set by nothing: no option names it, the check keeps it.
extern int g_bNoStructFormulaCheck;

// One of the four record-limit options ("MAXRECLEN=" above 5200 up to
// kMaxRecLenCap, "MAXSYNLEN=" above 4600 up to kMaxSynonLenCap, "MAXCOMLEN=" 1..2048, "MAXMW=" 1..65535; prefixes compared
// exactly). Returns 1 when the text is one of the four options (a value out
// of range is then ignored), else 0. A null text restores all defaults.
int set_input_record_limit(const char* text);
// Whether the text begins with one of the four record-limit prefixes.
bool set_input_record_limit_matches(const char* text);

// Override mask bits.
enum OverrideBits : uint32_t {
  kOverrideDb = 0x1,
  kOverrideText = 0x2,
  kOverrideLinkMolfile = 0x4,
  kOverrideNeedSubset = 0x8,
  kOverrideKeepIds = 0x10,
  kOverrideCalcMw = 0x20,
  kOverrideMsms = 0x40,
  kOverrideTextFileType = 0x80,
  kOverrideLinkMolfileFormat = 0x100,
  kOverrideIncludeSynonyms = 0x200,
  kOverrideMzMpy = 0x400,
  kOverrideMzAdd = 0x800,
  kOverrideLibraryDir = 0x1000,
  kOverrideOutputDir = 0x2000,
  kOverrideMsms2008 = 0x4000,
  kOverridePeakMzDecPlaces = 0x8000,
  kOverrideAccuratePeakMz = 0x10000,
  kOverridePrecurMzDecPlaces = 0x20000,
  // Every output-kind option sets these four.
  kOverrideOutputKind = kOverrideDb | kOverrideText | kOverrideLinkMolfile | kOverrideTextFileType,
};
