// Retention-index labels: the names of RI items in comments and RI texts
// ("SemiStdNP=1300", "stdp=2100"...) with their one-letter column class, the
// short and long name written for each class, and the moving, rewriting and
// reading of RI label items.
#pragma once

struct RiLabelDef {
  const char* name;  // folded: lower-case letters, digits and "#"
  char code;         // column class: M N P S U V
};

inline constexpr int kRiLabelCount = 35;
// Sorted by name in byte order.
extern const RiLabelDef g_aRiLabels[kRiLabelCount];

struct RiClassName {
  char code;
  const char* short_name;
  const char* long_name;
};
inline constexpr int kRiClassCount = 6;
extern const RiClassName g_aRiClassNames[kRiClassCount];

// Class letter of a label name (folded first; at most 63 folded
// characters), 0 when it is no RI label or the length is 0.
char ri_label_code(const char* name, int length);
// Short or long name written for a class; null for other letters.
const char* ri_label_name(char code, int short_name);

// Moves the RI label items of text (scanned up to limit) to the end of
// ri_text (at most 256 characters). With an allowed-class string only the
// first item of each allowed class moves; the others stay, or are removed
// when remove_others is set. Returns the number moved, or its bitwise
// complement when some item could not be moved or removed.
int extract_ri_labels(char* text, int limit, char* ri_text, const char* allowed, int remove_others);

// Directions of convert_ri_labels.
inline constexpr int kRiToShortNames = 1;
inline constexpr int kRiToLongNames = 2;
// Appends the RI label items of ri_text to target (at most 508 characters),
// with names of two or more characters written short (direction 1) or
// one-character names written long (direction 2). Returns the number
// written, or its bitwise complement when some item did not fit.
int convert_ri_labels(const char* ri_text, char* target, int direction);

// Value of the first item of text (scanned up to limit) whose name is a
// label of the class; 0 when there is none.
double ri_label_value(int limit, const char* text, char code);
