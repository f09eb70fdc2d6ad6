// Writing the preferred precursor m/z and charge of the spectrum extra data
// back into the names text as "$:04" and "$:21" tagged synonyms, removing a
// redundant charge synonym, and the instrument code of a record.
#pragma once

#include "core/spectrum_records.h"

// Instrument codes of a record.
enum InstrumentCode : int {
  kInstrNone = 0,
  kInstrIonTrap = 1,
  kInstrQTof = 2,
  kInstrTripleQuad = 3,
  kInstrHcd = 4,
  kInstrIonTrapFt = 5,
  kInstrOther = 31,
  kInstrUnset = 32,  // a blank: no instrument type known
};

// Decimals option of add_precursor_mz_synonym for the user-library input.
inline constexpr int kPrecDecimalsLibrary = -2;

// Adds (or rewrites) the "$:04" synonym for the preferred precursor slot
// (slot + 1; 0 none). Returns 1 when a synonym was added, 2 when the stored
// one was rewritten, 0 when nothing was to be done, -1 when it could not be
// written (logged).
int add_precursor_mz_synonym(SpecExtra* extra, InputSpectrum* in, int preferred, int decimals_option);
// The record takes the preferred precursor m/z of its extra data (slot,
// m/z x 100 and key), written back as its "$:04" synonym (the record then
// holds the value as printed into it, so a written record reads back to
// itself), and the preferred charge as its "$:21" synonym.
void take_preferred_precursor(InputSpectrum* in, int decimals_option);

// Adds a "$:21" synonym for the preferred charge slot (slot + 1) when no
// stated charge is there, or brings a stored "$:21" in line with the
// precursor-type charge. Returns 1 added, 2 rewritten, 0 nothing, -1 refused.
int add_charge_synonym(SpecExtra* extra, InputSpectrum* in, int preferred);

// Removes the " $$ " segment of the "$:21" synonym: the new length, 0 when
// there is none, -1 when it is not a separate segment (it is the first).
int strip_charge_synonym(char* names);
// The same, only when the precursor-type charge (slot 2) and the "$:21"
// charge (slot 5) are both present and equal; then slot 5 is cleared.
int strip_record_charge_synonym(char* names, SpecExtra* extra);

// Instrument code from the first "$:06" synonym after the first name.
int instrument_code_from_synonyms(const char* names);
// Instrument code from an "inst=" item of the comment (or " HCD=").
int instrument_code_from_comment(const char* comment);
// Sets the record's instrument code: synonyms, else comment, else the stored
// code (a blank becomes 0). Returns 1 when the code is non-zero.
int set_instrument_code(InputSpectrum* in);
int set_record_instrument_code(OutputSpectrum* out);
