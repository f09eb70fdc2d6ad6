// The JCAMP-DX label table and the classification of a JCAMP-DX line as a
// label line ("##LABEL=value"), a "$$" comment line or a value line. The
// reader of JCAMP-DX blocks and the simple JCAMP-style peak lists both ask
// it; the writer takes its label texts from the same table.
#pragma once

struct JcampLabelRow {
  const char* pszLabel;
  int nCode;
  int nFlag1;  // 1 in every row
  int nFlag2;  // 0 in every row
};

inline constexpr int kJcampLabelCount = 53;
// Code of the link-key label that is not in the table.
inline constexpr int kJcampLinkKeyCode = 52;

// 53 rows (the code equals the row number) and an end row with an empty
// text and code -1.
extern const JcampLabelRow g_aJcampLabels[kJcampLabelCount + 1];

// The text of the first row with that code, or null.
const char* jcamp_label_by_code(int code);

// Compares two label texts ignoring ASCII letter case and the separators
// blank, '-', '_', '\\', '/' and tab. The first text ends at its NUL or at the
// first '=' when stop_at_equals is set; the second ends at its NUL. Returns
// 0 when equal.
int compare_jcamp_words(const char* text, const char* label, bool stop_at_equals);

// Classifies one line:
//   label code 0-51 of the table for "##LABEL=" (the first matching row);
//   52 for a label equal to the link-key name that is not in the table;
//   -2 for any other "##" line; 39 for "$$.MONOISOTOPIC MASS=", -3 for any
//   other line starting with "$$"; -1 for a value line.
// *value (when given) points after the "=" and the blanks that follow it (at
// the start of the line for a value line, at its end when there is no "=").
// When the label is in the table and equals the link-key name, *link_code
// receives its code.
int parse_jcamp_label_line(const char* line, const char** value, const char* link_key_name, int* link_code);
