#include "peptide/peak_annotations.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mass_keys.h"
#include "core/messages.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;

constexpr const char* kAminoAcids = "ACDEFGHIKLMNPQRSTVWY";

bool is_amino_acid(char c) { return c != '\0' && std::strchr(kAminoAcids, c) != nullptr; }

bool starts_with(const char* s, int length, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return length >= n && std::memcmp(s, prefix, static_cast<size_t>(n)) == 0;
}

int clamp_isotope_code(long code) { return code < 1 ? 1 : code > 31 ? 31 : static_cast<int>(code); }

// The digits at s[*k] (before end) as a number, capped; *k moves past them.
long read_digits(const char* s, int* k, int end) {
  long n = 0;
  for (; *k < end && is_digit(static_cast<unsigned char>(s[*k])); ++*k)
    if (n < 100000) n = n * 10 + (s[*k] - '0');
  return n;
}

// |n| of the "^n" whose "^" stands at s[k] (0 when n is 0 or missing).
int caret_value(const char* s, int k, int end) {
  int j = k + 1;
  if (j < end && (s[j] == '+' || s[j] == '-')) ++j;
  const long n = read_digits(s, &j, end);
  return n > 127 ? 127 : static_cast<int>(n);
}

// The charge of the first "^n" in s[from, end) with n not 0; 1 without one.
int caret_charge(const char* s, int from, int end) {
  for (int k = from; k < end; ++k)
    if (s[k] == '^')
      if (const int n = caret_value(s, k, end)) return n;
  return 1;
}

// An isotope mark in s[from, end): a sign, an optional count and "i" (not
// the "iT" of a reporter name). *at is the offset of the sign, *code the
// isotope code 8 + the signed count (count 1 when not written).
bool find_isotope_mark(const char* s, int from, int end, int* at, int* code) {
  for (int k = from; k < end; ++k) {
    if (s[k] != '+' && s[k] != '-') continue;
    int j = k + 1;
    long n = read_digits(s, &j, end);
    if (j < end && s[j] == 'i' && !(j + 1 < end && s[j + 1] == 'T')) {
      if (j == k + 1) n = 1;
      *at = k;
      *code = clamp_isotope_code(s[k] == '+' ? kMonoisotopicCode + n : kMonoisotopicCode - n);
      return true;
    }
  }
  return false;
}

// Isotope code of the "i" at s[i] of a sequence ion: the number written just
// before it with its sign (1 when only a sign is there); 0 without a sign.
int isotope_code_before(const char* s, int from, int i) {
  int d = i;
  while (d > from && is_digit(static_cast<unsigned char>(s[d - 1]))) --d;
  long n = 0;
  for (int k = d; k < i; ++k)
    if (n < 1000) n = n * 10 + (s[k] - '0');
  if (d == i) n = 1;
  if (d <= from) return 0;
  if (s[d - 1] == '+') return clamp_isotope_code(kMonoisotopicCode + n);
  if (s[d - 1] == '-') return clamp_isotope_code(kMonoisotopicCode - n);
  return 0;
}

// Class of a composition in braces, by its leading unit: "H" and digits
// only 1; a fucose "F" or "So"/"Sf" 2; "Po"/"Ph" 1; anything else 3.
int composition_class(const char* s, int length) {
  if (length < 1) return 3;
  if (s[0] == 'H') {
    int k = 1;
    while (k < length && is_digit(static_cast<unsigned char>(s[k]))) ++k;
    if (k == length) return 1;
  }
  const char next = length > 1 ? s[1] : '\0';
  if (s[0] == 'F' || (s[0] == 'S' && (next == 'o' || next == 'f'))) return 2;
  if (s[0] == 'P' && (next == 'o' || next == 'h')) return 1;
  return 3;
}

// Class of an intact-glycopeptide ion part "Y...": 1 with an "F" not followed
// by a lower-case letter, 2 for "Y1" (with a "^" charge), 4 for "Y1", an
// optional "^" charge, an optional signed count and a final "i"; else 0.
int y_class(const char* s, int length) {
  for (int k = 0; k < length; ++k)
    if (s[k] == 'F' && !(k + 1 < length && is_lower(static_cast<unsigned char>(s[k + 1])))) return 1;
  if (!starts_with(s, length, "Y1")) return 0;
  int k = 2;
  if (k < length && s[k] == '^') {
    ++k;
    if (k < length && (s[k] == '+' || s[k] == '-')) ++k;
    while (k < length && is_digit(static_cast<unsigned char>(s[k]))) ++k;
  }
  if (k == length) return 2;
  if (s[k] == '+' || s[k] == '-') {
    ++k;
    while (k < length && is_digit(static_cast<unsigned char>(s[k]))) ++k;
  }
  return k + 1 == length && s[k] == 'i' ? 4 : 0;
}

bool has_basic_residue(const char* sequence, int from, int to) {
  for (int k = from; k < to; ++k)
    if (sequence[k] == 'R' || sequence[k] == 'K' || sequence[k] == 'H') return true;
  return false;
}

// The parse results before a parse: no ion, charge 1.
void clear_parse_fields(PeakAnnotation* a) {
  a->number = 0;
  a->ion = 0;
  a->basic = 0;
  a->charge = 1;
  a->flags = 0;
  a->isotope = 0;
  a->position = 0;
}

// Simple mode recognises nothing of the glycan forms: the ion stays 'i' (or
// is dropped), the fields are cleared.
int refuse_in_simple_mode(PeakAnnotation* a, bool keep_question_mark) {
  if (keep_question_mark) {
    a->charge = 0;
  } else if (a->ion != 'i') {
    a->ion = 0;
  }
  a->number = 0;
  a->flags = 0;
  a->isotope = 0;
  a->position = 0;
  a->basic = 0;
  return 0;
}

// Sequence ions (a, b, y, the precursor p and the unknown "?"): steps of the
// ion letter, prime mark, number, brace losses, charge, marks and flags.
int parse_sequence_ion(char* s, int end, const char* sequence, int seq_length, PeakAnnotation* a,
                       int precursor_charge, double precursor_mz, int extended) {
  const char letter = s[0];
  if (std::strchr("?abpy", letter) == nullptr) return 0;
  a->ion = letter;
  int k = 1;
  if (k < end && s[k] == '\'') {
    a->flags |= kAnnPrime;
    ++k;
  }
  const long number = read_digits(s, &k, end);
  // The prime may also follow the number ("y7'").
  if (k < end && s[k] == '\'' && !(a->flags & kAnnPrime)) {
    a->flags |= kAnnPrime;
    ++k;
  }
  const int after_number = k;

  // Brace losses: "+{G}" / "-{G2}" (glycan) or any other "+{...}" group,
  // taken out of the text.
  bool glycan_loss = false, other_loss = false;
  for (int j = after_number; j + 1 < end;) {
    if ((s[j] == '+' || s[j] == '-') && s[j + 1] == '{') {
      const char* close = static_cast<const char*>(std::memchr(s + j + 2, '}', static_cast<size_t>(end - j - 2)));
      if (close) {
        const int c = static_cast<int>(close - s);
        const int inner = c - (j + 2);
        if ((inner == 1 && s[j + 2] == 'G') || (inner == 2 && s[j + 2] == 'G' && s[j + 3] == '2')) {
          glycan_loss = true;
          a->flags |= kAnnUnconfirmed;
        } else {
          other_loss = true;
          a->flags |= kAnnBraceLoss;
        }
        std::memmove(s + j, s + c + 1, static_cast<size_t>(end - c - 1));
        end -= c + 1 - j;
        s[end] = '\0';
        continue;
      }
    }
    ++j;
  }

  // Charge and marks up to the end of the ion part.
  bool charge_given = false;
  char mark = 0;
  int mark_code = 0;
  for (int j = after_number; j < end; ++j) {
    const char c = s[j];
    if (c == '^') {
      if (const int n = caret_value(s, j, end)) {
        a->charge = static_cast<int8_t>(n);
        charge_given = true;
      }
    } else if (c == '*') {
      mark = '*';
      a->flags &= static_cast<uint8_t>(~kAnnPrime);
    } else if (c == '?') {
      a->flags &= static_cast<uint8_t>(~kAnnPrime);
    } else if (c == 'i' && !(j + 1 < end && s[j + 1] == 'T')) {
      mark = 'i';
      if (extended) mark_code = isotope_code_before(s, after_number, j);
    }
  }
  if (mark) a->ion = mark;

  // The charge of a precursor peak without "^n": the precursor's when the
  // peak lies near the precursor m/z.
  if (letter == 'p' && !charge_given) {
    const int z = precursor_charge < 0 ? -precursor_charge : precursor_charge;
    a->charge = 1;
    if (precursor_mz >= 1.0 && z > 0 && std::abs(a->mz - precursor_mz) <= precursor_mz / (z + 1))
      a->charge = static_cast<int8_t>(z > 127 ? 127 : z);
  }

  // A neutral loss after the number: the ion is a loss ion.
  if (after_number < end && (s[after_number] == '+' || s[after_number] == '-') && a->ion != 'p' &&
      a->ion != 'i' && a->ion != '*')
    a->ion = 'l';

  if (letter == 'a' || letter == 'b' || letter == 'y') {
    if (a->charge > 31) a->charge = 31;
    if (mark == 'i' && extended && mark_code != 0) {
      a->isotope = static_cast<uint8_t>(mark_code);
      a->position = 0;
      if (a->flags & kAnnPrime) a->flags |= kAnnBraceLoss;
    }
    if (extended) {
      bool confirmed;
      if (a->flags & kAnnPrime)
        confirmed = glycan_loss || (!other_loss && a->ion != 'l');
      else
        confirmed = !other_loss;
      if (confirmed)
        a->flags |= letter == 'a' ? kAnnConfirmedA : letter == 'b' ? kAnnConfirmedB : kAnnConfirmedY;
      else
        a->flags |= kAnnUnconfirmed;
    }
    if (number > 0 && number < seq_length) {
      a->number = static_cast<int16_t>(letter == 'y' ? seq_length - number : number);
      if (!extended && sequence) {
        const int from = letter == 'y' ? seq_length - static_cast<int>(number) : 0;
        const int to = letter == 'y' ? seq_length : static_cast<int>(number);
        a->basic = has_basic_residue(sequence, from, to) ? 1 : 0;
      }
    }
  }

  // A prime or a brace loss: a sequence ion with a loss in extended mode,
  // not recognised in simple mode.
  if ((a->flags & kAnnPrime) || glycan_loss || other_loss) {
    if (extended) {
      if (a->ion == 'a' || a->ion == 'b' || a->ion == 'l' || a->ion == 'y') a->ion = 'g';
    } else {
      a->ion = mark == 'i' ? 'i' : 0;
      return 0;
    }
  }
  return 1;
}

}  // namespace

int ion_code(char ion) {
  if (ion == '\0') return 0;
  const char* p = std::strchr(kIonLetters, ion);
  return p ? static_cast<int>(p - kIonLetters) + 1 : 0;
}

int packed_item_size(int kind) {
  switch (kind) {
    case kItemsPlain:
    case kItemsPlainSorted: return kPlainItemSize;
    case kItemsAnnotated:
    case kItemsAnnotatedSorted:
    case kItemsExtended: return kAnnotatedItemSize;
    default: return 0;
  }
}

int parse_peak_annotation(const char* text, int length, const char* sequence, int seq_length,
                          PeakAnnotation* a, int precursor_charge, double precursor_mz, int extended) {
  clear_parse_fields(a);
  if (!text) return 0;
  if (length < 0) length = static_cast<int>(std::strlen(text));

  // The ion part: up to the first "/" (after a leading "Int/"), else up to
  // the first ",", cut at an "=" before that end.
  const int search_from = starts_with(text, length, "Int/") ? 4 : 0;
  const char* slash = search_from < length
                          ? static_cast<const char*>(std::memchr(text + search_from, '/', static_cast<size_t>(length - search_from)))
                          : nullptr;
  int end = length;
  if (slash) {
    end = static_cast<int>(slash - text);
  } else if (const char* comma = static_cast<const char*>(std::memchr(text, ',', static_cast<size_t>(length)))) {
    end = static_cast<int>(comma - text);
  }
  if (const char* eq = static_cast<const char*>(std::memchr(text, '=', static_cast<size_t>(end))))
    end = static_cast<int>(eq - text);
  if (end >= kMaxAnnotationIonPart) {
    log_message(0, "Too long peak annotation: \"%.*s\"\n", length, text);
    a->charge = 0;
    return 0;
  }
  char s[kMaxAnnotationIonPart + 1];
  std::memcpy(s, text, static_cast<size_t>(end));
  s[end] = '\0';
  a->position = static_cast<uint8_t>(end);
  if (end == 0) return 0;

  // Reporter ions of isobaric tags.
  if (starts_with(s, end, "TMT") || starts_with(s, end, "iTRAQ") || starts_with(s, end, "p-TMT") ||
      starts_with(s, end, "p-RP")) {
    a->ion = 'q';
    return 1;
  }

  if (s[0] == 'I') {
    // Internal fragments "Int/SEQ^n" (an isotope peak of one when an "i"
    // comes before any "^").
    if (starts_with(s, end, "Int")) {
      a->ion = 'F';
      for (int k = 3; k < end; ++k) {
        if (s[k] == '^') break;
        if (s[k] == 'i') {
          a->ion = 'i';
          a->flags |= kAnnUnconfirmed;
          int at = 0, code = 0;
          if (extended && find_isotope_mark(s, 3, end, &at, &code)) a->isotope = static_cast<uint8_t>(code);
          break;
        }
      }
      a->charge = static_cast<int8_t>(caret_charge(s, 3, end));
      return 1;
    }
    // Immonium ions: "I", a residue and one more upper-case letter (not
    // followed by another), or "CAM" (not followed by an upper-case letter).
    if (end >= 3 && is_amino_acid(s[1])) {
      const bool one_letter = is_upper(static_cast<unsigned char>(s[2])) &&
                              !(end > 3 && is_upper(static_cast<unsigned char>(s[3])));
      const bool cam = end >= 5 && std::memcmp(s + 2, "CAM", 3) == 0 &&
                       !(end > 5 && is_upper(static_cast<unsigned char>(s[5])));
      if (one_letter || cam) {
        a->ion = 'M';
        return 1;
      }
    }
    return 0;
  }

  // Intact-glycopeptide ions "Y1", "Y1^2", "Y1+2i", "Y0-F".
  if (s[0] == 'Y' && end > 1 && is_digit(static_cast<unsigned char>(s[1]))) {
    a->charge = static_cast<int8_t>(caret_charge(s, 1, end));
    int k = 1;
    while (k < end && is_digit(static_cast<unsigned char>(s[k]))) ++k;
    const int cls = y_class(s, end);
    int at = 0, code = 0;
    if (find_isotope_mark(s, k, end, &at, &code)) {
      a->ion = 'i';
      a->flags = static_cast<uint8_t>(kAnnPrime | kAnnBraceLoss | (cls == 4 ? kAnnUnconfirmed : 0));
      a->isotope = static_cast<uint8_t>(code);
      a->position = static_cast<uint8_t>(at);
    } else {
      a->ion = 'Y';
      a->number = static_cast<int16_t>(cls);
    }
    return extended ? 1 : refuse_in_simple_mode(a, false);
  }

  // Compositions in braces ("{HexNAc}", "{Hex(1)HexNAc(2)}+i") and formulas
  // beginning with C that hold H ("C6H10O5").
  const bool braces = s[0] == '{';
  if (braces || (s[0] == 'C' && std::strchr(s, 'H'))) {
    a->charge = static_cast<int8_t>(caret_charge(s, 0, end));
    int cls = 0, after = 1;
    if (braces) {
      const char* close = std::strchr(s, '}');
      const int c = close ? static_cast<int>(close - s) : end;
      cls = composition_class(s + 1, c - 1);
      after = c;
    }
    int at = 0, code = 0;
    if (find_isotope_mark(s, after, end, &at, &code)) {
      a->ion = 'i';
      a->flags = static_cast<uint8_t>(braces && (cls == 1 || cls == 2) ? kAnnPrime : kAnnPrime | kAnnUnconfirmed);
      a->isotope = static_cast<uint8_t>(code);
      a->position = static_cast<uint8_t>(at);
    } else {
      a->ion = 'G';
      a->number = static_cast<int16_t>(cls);
    }
    if (!braces) a->flags |= kAnnFormula;
    return extended ? 1 : refuse_in_simple_mode(a, false);
  }

  // An unknown ion with a composition: "?{...}", optionally an isotope peak.
  if (s[0] == '?' && end > 1 && s[1] == '{') {
    a->ion = '?';
    a->flags = kAnnPrime;
    a->charge = static_cast<int8_t>(caret_charge(s, 1, end));
    a->isotope = kMonoisotopicCode;
    const char* close = static_cast<const char*>(std::memchr(s, '}', static_cast<size_t>(end)));
    const int after = close ? static_cast<int>(close - s) : end;
    int at = 0, code = 0;
    if (find_isotope_mark(s, after, end, &at, &code)) {
      a->isotope = static_cast<uint8_t>(code);
      a->position = static_cast<uint8_t>(at);
    }
    return extended ? 1 : refuse_in_simple_mode(a, true);
  }

  return parse_sequence_ion(s, end, sequence, seq_length, a, precursor_charge, precursor_mz, extended);
}

namespace {

bool blank_text(const char* text, int length) {
  for (int i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

}  // namespace

int read_peak_annotation(const char* line, const char* sequence, int seq_length, PeakAnnotation* a,
                         int precursor_charge, double precursor_mz, int extended, int* text_offset) {
  *text_offset = -1;
  clear_parse_fields(a);
  a->mz = a->intensity = 0.0;
  if (!line) return 0;
  const char* p = line;
  while (*p == ' ') ++p;
  char* end = nullptr;
  const double mz = std::strtod(p, &end);
  if (end == p || (*end != '\t' && *end != ' ')) return 0;
  p = end;
  while (*p == '\t' || *p == ' ') ++p;
  const double intensity = std::strtod(p, &end);
  if (end == p) return 0;
  a->mz = mz;
  a->intensity = intensity;
  const bool valid = mz >= 1.0 && intensity > 0.0;
  p = end;
  const bool tab = *p == '\t';
  if (tab) ++p;
  // An empty annotation (nothing, or only blanks and tabs) is none: nothing
  // to parse and nothing to report.
  const char* text = p;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '\0') return valid ? 1 : 0;
  if (tab) {
    int length = static_cast<int>(std::strlen(p));
    if (*p == '"') {
      ++p;
      const char* close = std::strchr(p, '"');
      length = close ? static_cast<int>(close - p) : static_cast<int>(std::strlen(p));
    }
    *text_offset = static_cast<int>(p - line);
    if (seq_length != 0 && !blank_text(p, length) &&
        !parse_peak_annotation(p, length, sequence, seq_length, a, precursor_charge, precursor_mz, extended))
      log_message(10, "Unrecognized peak annotation: \"%.*s\"\n", length, p);
  } else if (seq_length != 0) {
    // Text after the intensity without a TAB before it.
    log_message(10, "Unrecognized peak annotation: \"%s\"\n", text);
  }
  return valid ? 1 : 0;
}

int pack_peak_annotation(const PeakAnnotation* a, uint8_t** cursor, int kind) {
  int size = 0;
  if (kind == kItemsPlain) size = kPlainItemSize;
  if (kind == kItemsAnnotated || kind == kItemsExtended) size = kAnnotatedItemSize;
  if (size == 0) return -1;
  if (!(a->mz >= kMinPackedMz && a->mz <= kMaxPackedMz && a->intensity >= kMinPackedIntensity &&
        a->intensity <= kMaxPackedIntensity))
    return 0;
  uint8_t* out = *cursor;
  put_u32(out, mass_to_key_up(a->mz));
  const uint32_t intensity_key = intensity_to_key16(a->intensity);
  if (size == kPlainItemSize) {
    put_u16(out + 4, intensity_key);
    *cursor = out + size;
    return 1;
  }
  const int code = ion_code(a->ion);
  uint32_t word;
  if (code == 0) {
    word = intensity_key << 16;
  } else {
    word = (intensity_key >> 2) << 18 | static_cast<uint32_t>(code);
    const uint32_t charge = a->charge < 0 ? 0u : static_cast<uint32_t>(a->charge);
    const uint32_t charge15 = charge > 15 ? 15u : charge;
    const uint32_t unconfirmed = (a->flags & kAnnUnconfirmed) ? 1u << 17 : 0u;
    if (kind == kItemsExtended && (a->ion == 'i' || (a->ion == '?' && a->flags == kAnnPrime))) {
      word |= static_cast<uint32_t>(a->flags & 3) << 4 | static_cast<uint32_t>(a->position & 3) << 6 |
              static_cast<uint32_t>(a->isotope & 31) << 8 | charge15 << 13 | unconfirmed;
    } else if (kind == kItemsExtended && (a->ion == 'g' || a->ion == 'l')) {
      word |= static_cast<uint32_t>(a->number & 0x7F) << 4 | static_cast<uint32_t>((a->flags >> 2) & 3) << 11 |
              charge15 << 13 | unconfirmed;
    } else {
      const uint32_t number = a->number < 0 || a->number >= 256 ? 0u : static_cast<uint32_t>(a->number);
      word |= number << 4 | static_cast<uint32_t>(a->basic & 1) << 12 | (charge > 31 ? 31u : charge) << 13;
    }
  }
  put_u32(out + 4, word);
  *cursor = out + size;
  return 1;
}

const char* get_comment_key_value(const char* comment, const char* key, int key_length, int* length) {
  *length = 0;
  if (!comment || !key || key_length <= 0) return nullptr;
  const size_t n = std::strlen(comment);
  const size_t k = static_cast<size_t>(key_length);
  const char* found = nullptr;
  // The key without its leading blank at the comment's start.
  auto same = [](const char* a, const char* b, size_t m) {
    for (size_t i = 0; i < m; ++i)
      if (ascii::to_lower(a[i]) != ascii::to_lower(b[i])) return false;
    return true;
  };
  if (key[0] == ' ' && n >= k - 1 && same(comment, key + 1, k - 1)) {
    found = comment + (k - 1);
  } else {
    // Candidates start where the key's first character (its blank) stands.
    for (const char* p = comment; (p = static_cast<const char*>(std::memchr(p, key[0], n - static_cast<size_t>(p - comment))));
         ++p) {
      if (static_cast<size_t>(p - comment) + k > n) break;
      if (same(p, key, k)) {
        found = p + k;
        break;
      }
    }
  }
  if (!found) return nullptr;
  const char* p = found;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  const char* stop;
  if (*p == '"') {
    start = p + 1;
    stop = std::strchr(start, '"');
    if (!stop) stop = start + std::strlen(start);
    while (start < stop && *start == ' ') ++start;
    while (stop > start && stop[-1] == ' ') --stop;
  } else {
    stop = p;
    while (*stop != '\0' && *stop != ' ' && *stop != '\t') ++stop;
  }
  if (stop == start) return nullptr;
  *length = static_cast<int>(stop - start);
  return start;
}

int peptide_class_code(const char* value, int length) {
  static const char* const kClasses[] = {
      "C-Semitryp_chymo_unconfirmed",
      "C-Semitryp_insample_unconfirmed",
      "C-Semitryp_insource_confirmed",
      "C-Semitryp_insource_unconfirmed",
      "C-Semitryp_irreg/miss_bad",
      "C-Semitryp_irreg/miss_good",
      "C-Semitryp_irreg_inotherpep_unconfirmed",
      "C-Semitryp_ok/miss_bad",
      "C-Semitryp_ok/miss_good",
      "N-Semitryp_chymo_unconfirmed",
      "N-Semitryp_insample_unconfirmed",
      "N-Semitryp_insource_confirmed",
      "N-Semitryp_insource_inotherpep_unconfirmed",
      "N-Semitryp_insource_unconfirmed",
      "N-Semitryp_irreg/miss_bad",
      "N-Semitryp_irreg/miss_good",
      "N-Semitryp_ok/miss_bad",
      "N-Semitryp_ok/miss_good",
      "Tryptic",
      "Tryptic/miss_bad_confirmed",
      "Tryptic/miss_bad_unconfirmed",
      "Tryptic/miss_good_confirmed",
      "Tryptic/miss_good_unconfirmed",
      "Undefined_peptide_class",
  };
  const std::string_view v(value, static_cast<size_t>(length));
  for (size_t row = 0; row < sizeof kClasses / sizeof kClasses[0]; ++row)
    if (ascii::equals_nocase(v, kClasses[row])) return static_cast<int>(row) + 3;
  return v == "Specific" ? 27 : 1;
}

namespace {

int compare_keys(uint32_t intensity_a, uint32_t intensity_b, uint32_t mz_a, uint32_t mz_b) {
  if (intensity_a != intensity_b) return intensity_a > intensity_b ? -1 : 1;
  if (mz_a != mz_b) return mz_a < mz_b ? -1 : 1;
  return 0;
}

}  // namespace

int compare_packed_peaks6(const void* a, const void* b) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  return compare_keys(get_u16(x + 4) >> 2, get_u16(y + 4) >> 2, get_u32(x), get_u32(y));
}

int compare_packed_peaks8(const void* a, const void* b) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  return compare_keys(get_u32(x + 4) >> 18, get_u32(y + 4) >> 18, get_u32(x), get_u32(y));
}

int sort_packed_peaks(uint8_t* items, int count, int kind) {
  const int size = packed_item_size(kind);
  if (size == 0) return -1;
  if (items && count > 1)
    std::qsort(items, static_cast<size_t>(count), static_cast<size_t>(size),
               size == kPlainItemSize ? compare_packed_peaks6 : compare_packed_peaks8);
  if (kind == kItemsPlain) return kItemsPlainSorted;
  if (kind == kItemsAnnotated) return kItemsAnnotatedSorted;
  return kind;
}

}  // namespace peptide
