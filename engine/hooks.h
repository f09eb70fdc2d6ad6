// Hooks of the run layer and the one place where start-up installs the hooks
// of every layer.
//
// Hooks are process-wide function pointers through which code calls a step
// that another module provides without including it: a lower layer calling a
// higher one, or a step whose module is not built yet. The hooks of each
// layer are declared in that layer's hooks.h (core/hooks.h,
// formats/hooks.h, this file); docs/architecture.md lists them with the
// module that provides each.
#pragma once

class CDravik32Dlg;
struct ConversionSettings;
struct InputSpectrum;
struct JobOptionWords;
struct OutputSpectrum;
struct PepData;

// ---- Per-spectrum step (engine/per_spectrum.cpp) ---------------------------
// A null hook skips its step. Which module provides each hook: the hooks
// table of docs/architecture.md.
// Checks the preferred precursor m/z and charge of a spectrum just read and
// reconciles its peptide names, synonyms and comment, filling the PepData of
// the output record (peptide/reconcile.h).
using ReconcilePeptideNamesFn = int (*)(InputSpectrum* in, PepData* pep, const JobOptionWords* words);
// Checks the stated MW against the formula (MW checks).
using CheckSpectrumMwFn = int (*)(OutputSpectrum* out, const JobOptionWords* words);
// Interprets the precursor type of an MS/MS spectrum and checks its
// precursor m/z (precursor-type interpretation).
using InterpretPrecursorTypeFn = int (*)(OutputSpectrum* out, int has_structure_source, const JobOptionWords* words);

extern ReconcilePeptideNamesFn g_pfnReconcilePeptideNames;
extern CheckSpectrumMwFn g_pfnCheckSpectrumMw;
extern InterpretPrecursorTypeFn g_pfnInterpretPrecursorType;

// ---- The Convert handler's dialog steps (engine/convert_handler.cpp) -------
// Set by the dialog program's main dialog for the length of its run; null
// in morvadel, where nothing is shown and nobody is asked.
// Shows the library folder or text file that the run writes now.
using ShowRunOutputFn = void (*)(const char* path);
// Asks for the subset of a later input of a run whose subset is not for all
// inputs (`last`: the run's last input). 1: OK, the settings' subset fields
// hold the chosen subset; 0: Cancel, the for-all field holds the dialog's
// check negated (negative: no subset for this input and the rest); -1:
// nobody can be asked (a null hook counts as -1): the input is converted
// without a subset.
using EditInputSubsetFn = int (*)(CDravik32Dlg& dialog, ConversionSettings& settings, const char* input, bool last);

extern ShowRunOutputFn g_pfnShowRunOutput;
extern EditInputSubsetFn g_pfnEditInputSubset;

// Installs every hook of every layer whose provider is built; start-up calls
// it once before the command line is read.
void install_hooks();
// Sets every hook of every layer back to null (tests).
void reset_hooks();
