// Peptide names (sequence, "/", charge, optionally "_" and the
// modifications), the joining of sequence, charge and modifications, and the
// modification texts: the parenthesised form turned into the slash form and
// the check that shortens modification names to codes.
#pragma once

namespace peptide {

// Capacity of the peptide name copies (PepData::szPepName and the copy of
// parse_peptide_name): 511 characters and the terminator.
inline constexpr int kPepNameSize = 512;
// Result of parse_peptide_name for a bare "$:26" sequence text.
inline constexpr int kBareSequence = -128;

// Parses text[0, length) (length < 0: up to the NUL) as a peptide name:
// amino-acid letters (ACDEFGHIKLMNPQRSTVWY, "(O)" allowed after a letter), a
// "/" and a non-zero charge in -127..126 that ends the text or is followed by
// "_" and a digit (then *has_mods is 1). Returns the charge, 0 when the text
// is no peptide name, kBareSequence for a text beginning "$:26" (the
// sequence runs to the end or a blank). The copy (kPepNameSize bytes, may be
// null) receives the sequence-slash-charge text without "(O)" and without
// the modification part; for a text that is no peptide name the whole text,
// cut to 511 characters. *copy_length is the copy's length, *residues the
// number of letters before the "/" (0 when no peptide name).
int parse_peptide_name(const char* text, int length, int* has_mods, char* copy, int* copy_length, int* residues);

// Writes sequence[0, length), "/", the charge in decimal, the separator
// character, mods[0, mods_length) and a NUL into out. Returns the length
// without the NUL, or 0 (out untouched) when capacity is below length +
// mods_length + 7.
int join_peptide_seq_charge(char* out, int capacity, const char* sequence, int length, const char* mods,
                            int mods_length, int charge, char separator);

// Rewrites a modifications text of the parenthesised form ("2(3,C,CAM)(5,M,
// Oxidation)") into the slash form ("2/3,C,CAM/5,M,Oxidation") into out,
// which may be text itself; a group runs to its matching ")" so that names
// holding parentheses ("Label:13C(6)") stay whole. Any other text is copied
// unchanged. Returns the new length (never above length); out is terminated.
int convert_mods_to_slashes(char* out, const char* text, int length);

// Checks the modifications text that starts at buffer[position] (a count N,
// then N groups "/position,residue,name"; "0" when none) and shortens each
// name to its code when the code is shorter. When fewer well-formed groups
// than N are found the error service reports it ("Wrong Mods format" when
// one is missing, "Wrong Mods Count" otherwise) and the text is kept up to
// the last good group. The buffer is cut at the end of the checked text;
// returns the new total length of the buffer.
int check_peptide_mods(char* buffer, int position);

}  // namespace peptide
