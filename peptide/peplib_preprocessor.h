// The MSP peptide-library preprocessor: before an MSP peptide library is
// converted into a peptide library it is rewritten into a work file with its
// spectra sorted by precursor m/z, long comments shortened to 2,047
// characters (the removed parts kept in an overflow file), sample names
// replaced by numbers (listed in a references file) and protein descriptions
// shortened. Driven by an argument vector of options and file names.
#pragma once

#include <string>
#include <vector>

struct TextFile;

namespace peptide {

// Work files the converter places in the output folder.
inline constexpr const char* kPeplibTempMsp = "__temp.msp";
inline constexpr const char* kPeplibReferences = "references.txt";
inline constexpr const char* kPeplibOverflow = "overflow.txt";
inline constexpr const char* kPeplibLog = "__log.txt";

// Results of shorten_peplib_msp.
enum PeplibResult : int {
  kPeplibDone = 0,
  kPeplibTextFileFailed = 1,   // the references, overflow or log file cannot be created
  kPeplibMspFailed = 2,        // the input or the output MSP cannot be opened (or written)
  kPeplibStopped = -1,         // out of memory, or cancelled by the user
};

// args[1..16]: options ("-S2N", "/SORT", "-MPNL" "128", "-NHOM" "5", ...;
// case-blind) and, in order, the input MSP, the output MSP, the references
// file, the overflow file and the log file. When input is given it is the
// open input MSP (read from its start; its name is not opened).
int shorten_peplib_msp(const std::vector<std::string>& args, TextFile* input);

// The converter's call: the fixed option set "-MPNL" "128" "-NHOM" "5"
// "-S2N" "-MZUA" "-RPN1" "-RGI1" "-RTR1" "-RSP1" "-SORT".
int run_shorten_peplib_msp(const char* input_name, const char* output_name, const char* references_name,
                           const char* overflow_name, const char* log_name, TextFile* input);

}  // namespace peptide
