// Hooks of the run layer and the one place where start-up installs the hooks
// of every layer.
//
// Hooks are process-wide function pointers through which a lower layer
// calls a step of a higher one without including it; every other call is a
// direct one. The hooks of each layer are declared in that layer's hooks.h
// (core/hooks.h, formats/hooks.h, this file);
// docs/architecture.md lists them with the module that provides each.
#pragma once

class CDravik32Dlg;
struct ConversionSettings;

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
