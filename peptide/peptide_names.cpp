/*
 * Takes peptide names apart into sequence, charge and a modifications flag, joins such parts
 * again, and normalises modification texts. The functions share no state and work on the caller's
 * buffers. A parenthesised text has to go through convert_mods_to_slashes before
 * check_peptide_mods, which recognises a group only by its leading "/". check_peptide_mods expects
 * the name and its modifications in one buffer, as join_peptide_seq_charge lays them out, and
 * shortens that buffer in place.
 */
#include "peptide/peptide_names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "peptide/mod_codes.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

// strchr also matches the terminator of its set, so a NUL character has to be ruled out first.
bool is_residue(char c) { return c != '\0' && std::strchr("ACDEFGHIKLMNPQRSTVWY", c) != nullptr; }

bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// Copies text[0, n) cut to 511 characters into copy (when given).
int copy_cut(char* copy, const char* text, int n) {
  if (n > kPepNameSize - 1) n = kPepNameSize - 1;
  if (copy) {
    std::memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = '\0';
  }
  return n;
}

int not_a_peptide_name(const char* text, int n, char* copy, int* copy_length) {
  const int kept = copy_cut(copy, text, n);
  if (copy_length) *copy_length = kept;
  return 0;
}

}  // namespace

int parse_peptide_name(const char* text, int length, int* has_mods, char* copy, int* copy_length, int* residues) {
  int dummy_mods = 0, dummy_length = 0, dummy_residues = 0;
  if (!has_mods) has_mods = &dummy_mods;
  if (!copy_length) copy_length = &dummy_length;
  if (!residues) residues = &dummy_residues;
  *has_mods = 0;
  *residues = 0;
  *copy_length = 0;
  if (copy) copy[0] = '\0';
  if (!text) return 0;
  const int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;

  // A bare "$:26" sequence runs to the end or a blank.
  if (n >= 4 && std::memcmp(text, "$:26", 4) == 0) {
    int end = 4;
    while (end < n && text[end] != ' ') ++end;
    *copy_length = copy_cut(copy, text + 4, end - 4);
    // Other characters enter the copy but are not counted: "$:26AC-D" gives the copy "AC-D" and 3
    // residues.
    for (int i = 4; i < end; ++i) *residues += is_residue(text[i]) ? 1 : 0;
    return kBareSequence;
  }

  // The sequence: residue letters, "(O)" after a letter; it must end at "/".
  std::string seq;
  int i = 0;
  while (i < n) {
    if (is_residue(text[i])) {
      seq += text[i++];
    } else if (text[i] == '(' && !seq.empty() && i + 2 < n && text[i + 1] == 'O' && text[i + 2] == ')') {
      // The mark is skipped, not stored: "M(O)K/2" gives the copy "MK/2" with 2 residues. Any
      // other parenthesis ends the scan and then fails the "/" test.
      i += 3;
    } else {
      break;
    }
  }
  if (seq.empty() || i + 1 >= n || text[i] != '/') return not_a_peptide_name(text, n, copy, copy_length);
  const int slash = i;
  int j = slash + 1;
  const bool negative = text[j] == '-';
  if (negative) ++j;
  if (j >= n || !is_digit(text[j])) return not_a_peptide_name(text, n, copy, copy_length);
  int value = 0;
  while (j < n && is_digit(text[j])) {
    // The value stays at or below 9999, so a long run of digits cannot overflow; the run is still
    // consumed to its end.
    if (value < 1000) value = value * 10 + (text[j] - '0');
    ++j;
  }
  const int charge = negative ? -value : value;
  // Zero marks failure and -128 is kBareSequence, so neither can be returned as a charge.
  if (charge == 0 || charge < -127 || charge > 126) return not_a_peptide_name(text, n, copy, copy_length);
  if (j < n) {
    if (text[j] != '_' || j + 1 >= n || !is_digit(text[j + 1])) return not_a_peptide_name(text, n, copy, copy_length);
    *has_mods = 1;
  }
  // Sequence and charge must fit a peptide name with its line feed.
  const int copy_len = static_cast<int>(seq.size()) + (j - slash);
  // j - slash counts the "/" too: "MK/2" has length 2 + 2 = 4. The limit of 510 leaves room for a
  // line feed and the NUL.
  if (copy_len > kPepNameSize - 2) {
    *has_mods = 0;
    return not_a_peptide_name(text, n, copy, copy_length);
  }
  if (copy) {
    std::memcpy(copy, seq.data(), seq.size());
    std::memcpy(copy + seq.size(), text + slash, static_cast<size_t>(j - slash));
    copy[copy_len] = '\0';
  }
  *copy_length = copy_len;
  *residues = static_cast<int>(seq.size());
  return charge;
}

int join_peptide_seq_charge(char* out, int capacity, const char* sequence, int length, const char* mods,
                            int mods_length, int charge, char separator) {
  // The 7 covers "/", a charge of up to four characters such as "-127", the separator and the NUL;
  // the caller must keep the charge within that width.
  if (!out || length < 0 || mods_length < 0 || capacity < length + mods_length + 7) return 0;
  char number[8];
  const int digits = std::snprintf(number, sizeof number, "%d", charge);
  char* p = out;
  if (length > 0) std::memcpy(p, sequence, static_cast<size_t>(length));
  p += length;
  *p++ = '/';
  std::memcpy(p, number, static_cast<size_t>(digits));
  p += digits;
  *p++ = separator;
  if (mods_length > 0) std::memcpy(p, mods, static_cast<size_t>(mods_length));
  p += mods_length;
  *p = '\0';
  return static_cast<int>(p - out);
}

int convert_mods_to_slashes(char* out, const char* text, int length) {
  if (!out || !text || length <= 0) {
    if (out) out[0] = '\0';
    return 0;
  }
  // Reads never fall behind writes ("(" becomes "/", ")" is dropped), so out
  // may be text itself.
  int r = 0, w = 0;
  while (r < length && is_digit(text[r])) out[w++] = text[r++];
  // Without a leading count the text is not taken for the parenthesised form and is copied as it
  // is.
  if (w > 0) {
    while (r < length && text[r] == '(') {
      // Counting the depth finds the matching bracket: "1(4,K,Label:13C(6))" becomes
      // "1/4,K,Label:13C(6)", where stopping at the first ")" would cut the name short.
      int depth = 0, close = -1;
      for (int k = r; k < length; ++k) {
        if (text[k] == '(') {
          ++depth;
        } else if (text[k] == ')' && --depth == 0) {
          close = k;
          break;
        }
      }
      if (close < 0) break;  // an open group: the rest stays as it is
      out[w++] = '/';
      for (int k = r + 1; k < close; ++k) out[w++] = text[k];
      r = close + 1;
    }
  }
  while (r < length) out[w++] = text[r++];
  out[w] = '\0';
  return w;
}

int check_peptide_mods(char* buffer, int position) {
  if (!buffer || position < 0) return 0;
  const int total = static_cast<int>(std::strlen(buffer));
  if (position > total) return total;
  // The texts the messages quote, before anything is shortened; the line
  // feed between the name and its mods is shown as a blank, so that the
  // message stays one log line.
  std::string whole(buffer, static_cast<size_t>(total));
  for (char& c : whole)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string mods(buffer + position, static_cast<size_t>(total - position));

  char* text = buffer + position;
  const int n = total - position;
  int r = 0;
  long count = 0;
  while (r < n && is_digit(text[r])) {
    if (count < 100000) count = count * 10 + (text[r] - '0');
    ++r;
  }
  if (count == 0) {
    // A text without leading digits also lands here. An empty text at the end of the buffer grows
    // by one character, so the buffer needs a spare byte.
    text[0] = '0';
    text[1] = '\0';
    return position + 1;
  }
  int w = r;  // the count stays as written
  long found = 0;
  auto field_end = [&](int from, const char* stops) {
    int k = from;
    while (k < n && std::strchr(stops, text[k]) == nullptr) ++k;
    return k;
  };
  while (found < count && r < n && text[r] == '/') {
    const int f1 = r + 1;
    const int e1 = field_end(f1, ",/ ");
    // An empty field, or a text that ends before the name, makes the group malformed; w has not
    // moved yet, so the group is dropped whole.
    if (e1 == f1 || e1 >= n) break;
    const int f2 = e1 + 1;
    const int e2 = field_end(f2, ",/ ");
    if (e2 == f2 || e2 >= n) break;
    const int f3 = e2 + 1;
    const int e3 = field_end(f3, "/ ");
    if (e3 == f3) break;
    // Position, separator, residue, separator as written; the name or its
    // shorter code.
    const int head = f3 - r;
    // w never passes r, so the moved head ends at or before f3 and the name is still intact for
    // the lookup. After a 15-character name has become a 3-character code, w trails r by 12.
    std::memmove(text + w, text + r, static_cast<size_t>(head));
    w += head;
    int name_length = e3 - f3;
    int code_length = 0;
    const char* code = lookup_mod_code(text + f3, &name_length, &code_length);
    if (code && code_length < e3 - f3) {
      std::memcpy(text + w, code, static_cast<size_t>(code_length));
      w += code_length;
    } else {
      std::memmove(text + w, text + f3, static_cast<size_t>(e3 - f3));
      w += e3 - f3;
    }
    ++found;
    r = e3;
    if (e3 >= n || text[e3] != '/') break;  // the last group ends at a blank or the end
  }
  // Everything past the last accepted group goes, including groups beyond the count:
  // "1/3,C,CAM/5,M,Oxidation" keeps only the first group.
  text[w] = '\0';
  if (found < count) {
    char message[1400];
    if (count - found == 1)
      std::snprintf(message, sizeof message, "Wrong Mods format %s in %s...", mods.c_str(), whole.c_str());
    else
      std::snprintf(message, sizeof message, "Wrong Mods Count in %s should be %ld not %ld.", whole.c_str(), found,
                    count);
    show_error(message);
  }
  return position + w;
}

}  // namespace peptide
