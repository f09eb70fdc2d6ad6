// One description of each conversion option: its switch, the command-line
// and main-dialog members that hold it, its stored-settings key and override
// bit, its field of the settings record and of the conversion job, its
// option-word bit and its line in the settings dump. The plain copies
// between these places (command line into the dialog, stored settings into
// the dialog and into an INI file, dialog into the settings record, settings
// record into the job, job into the option words, the dump's label-and-value
// lines) are loops over this table; what an option needs beyond a plain copy
// stays written out where it happens.
#pragma once

#include <cstdint>
#include <span>

class CDravikCommandLineInfo;
class CDravik32Dlg;
struct ConversionSettings;
struct ConversionJob;

// A 32-bit or a one-byte integer member of a record.
template <class Record>
struct OptionField {
  int32_t Record::*wide = nullptr;
  uint8_t Record::*narrow = nullptr;

  constexpr OptionField() = default;
  constexpr OptionField(int32_t Record::*member) : wide(member) {}
  constexpr OptionField(uint8_t Record::*member) : narrow(member) {}

  constexpr bool present() const { return wide || narrow; }
  int get(const Record& r) const { return wide ? r.*wide : r.*narrow; }
  void set(Record& r, int v) const {
    if (wide)
      r.*wide = v;
    else
      r.*narrow = static_cast<uint8_t>(v);
  }
};

// How the command line's value reaches the main dialog.
enum class FromCommandLine : uint8_t {
  none,        // the command line does not hold it
  always,      // copied as it is
  when_given,  // copied, with the override bit, when it is not -1 (not given)
  by_hand,     // the start-up copies it itself (its value needs translating)
};

// How the main dialog's value is stored.
enum class Stored : uint8_t {
  none,
  option,       // an integer of the Options dialog: read again whenever the options are
  at_start,     // an integer read once when the dialog's state is set up
  text,         // a text, read where its value is checked (only the INI copy is a loop)
};

// How the settings record gets the field.
enum class ToSettings : uint8_t {
  none,
  copied,          // the dialog's value as it is
  unset_as,        // the dialog's value, with -1 (not given) read as `unset_as`
  built,           // computed from several values (build_conversion_settings)
};

// The line of the settings dump.
enum class DumpLine : uint8_t {
  none,
  yes_no,                // "label: Y" or "label: N"
  yes_when_set,          // "label: Y" when the field is set
  yes_when_set_library,  // the same, only for library output
};

// Where the dump's label-and-value lines stand among its other lines; the
// rows of one place are written in table order.
enum class DumpPlace : uint8_t {
  none,
  mw_from_formula,
  keep_ids,
  msms,
  compatibility,   // 2008 compatibility, peptide library, comment tags
  peaks,           // no peaks, normalisation, structure copies
  structure_text,  // glycopeptides, RI class labels, multiline comments
  zero_abundances,
  ri_data,         // RIDATA and isotopes
  synonyms,
  sdf_copy,        // the SDFile copy and the molfile options
};

struct OptionRow {
  // The switch that sets the field (matched where the switch table puts it),
  // a second word for the same switch, and whether the switch turns the
  // field off ("OldRI" clears the new-RI-label field).
  const char* switch_word = nullptr;
  const char* switch_alias = nullptr;
  bool switch_inverted = false;
  // Y/N and on switches that only set the field are acted on from this row;
  // others parse their value themselves.
  bool switch_sets_field = false;
  OptionField<CDravikCommandLineInfo> command_line{};
  FromCommandLine from_command_line = FromCommandLine::none;
  uint32_t override_bit = 0;  // given on the command line: not read or written in the stored settings
  OptionField<CDravik32Dlg> dialog{};
  Stored stored = Stored::none;
  const char* stored_key = nullptr;  // in section "Output"
  const char* saved_key = nullptr;   // the key an INI file written gets, when not stored_key
  int stored_default = 0;
  OptionField<ConversionSettings> settings{};
  ToSettings to_settings = ToSettings::none;
  int unset_as = 0;
  OptionField<ConversionJob> job{};  // copied from the settings field
  uint8_t word = 0;                  // option word 0 or 1
  uint32_t word_bits = 0;            // set in it when the job's field is
  const char* dump_label = nullptr;
  DumpLine dump = DumpLine::none;
  DumpPlace dump_place = DumpPlace::none;
};

// The rows, in the order of the keys of a written INI file and of the dump's
// lines within each place.
std::span<const OptionRow> option_rows();

// The section of the options' stored keys.
inline constexpr const char* kOptionSection = "Output";

// The option whose switch (or second switch word) is exactly `word`; null when none.
const OptionRow* option_by_switch(const char* word);

// The copies that are loops over the table.
void copy_command_line_options(const CDravikCommandLineInfo& c, CDravik32Dlg& d, uint32_t* mask);
void copy_dialog_options(const CDravik32Dlg& d, ConversionSettings& s);
void copy_settings_options(const ConversionSettings& s, ConversionJob& j);
void set_option_word_bits(const ConversionJob& j, uint32_t words[2]);
void log_option_lines(const ConversionSettings& s, DumpPlace place, bool to_library);
