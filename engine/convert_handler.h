// One conversion run over the inputs of the main dialog: output names, the
// per-input settings, the run header and the settings dump in the log, and
// the conversion of each input and output part.
#pragma once

class CDravik32Dlg;

// Result of a run.
enum ConvertResult {
  kConvertAllDone = 0,     // every input converted
  kConvertInputFailed = 1,  // at least one input failed
  kConvertNoInput = 2,      // nothing to convert
  kConvertCancelled = 130,  // the user cancelled the run
};

// The Convert handler: converts every input of `dialog.m_lstInputs`.
int OnConvert(CDravik32Dlg& dialog);
