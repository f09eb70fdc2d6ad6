/*
 * Builds a readable text key and, on request, a fixed-size binary key from one peptide record and
 * its optional precursor data. The name field is first split at its line feed into sequence and
 * mods, and both keys draw on the same pieces. The text is assembled part by part within a size
 * limit, so long parts are cut or left out. The binary key takes lengths and checksums of sequence
 * and mods instead, and its mods are not cut to the text's room.
 */
#include "peptide/peptide_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/checksums.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

// Leaves one byte for the terminating NUL; the caller's text buffer must hold kPeptideKeyTextSize
// bytes.
constexpr size_t kMaxText = kPeptideKeyTextSize - 1;

// The collision energy as v = its number x 10, truncated; the text after the
// number and its blanks and tabs goes to *unit. False without a number.
bool energy_tenths(const char* text, long* v, std::string_view* unit) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  const double x = std::strtod(p, &end);
  if (end == p) return false;
  // "27.59 eV" gives 275.9, stored as 275, with unit "eV". The limits keep the value within the 16
  // bits the binary key has for it.
  double tenths = x * 10.0;
  if (tenths < 0) tenths = 0;
  if (tenths > 65535) tenths = 65535;
  *v = static_cast<long>(tenths);
  while (*end == ' ' || *end == '\t') ++end;
  *unit = std::string_view(end);
  return true;
}

void put_u16_le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Returns the text's length. Without text or pep it returns 0, with *key_length set to 0 and any
// text buffer holding an empty string.
int make_peptide_key_text(char* text, const PeptidePrecursorData* precursor, const PepData* pep,
                          uint8_t* binary, int* key_length) {
  if (key_length) *key_length = 0;
  if (!text) return 0;
  text[0] = '\0';
  if (!pep) return 0;
  const char* name = pep->szPepName;
  const size_t name_size = strnlen(name, sizeof pep->szPepName);
  // The stated length is not relied on: a negative one counts as 0, and one beyond the stored name
  // is cut to it.
  size_t seq = pep->nSeqLength > 0 ? static_cast<size_t>(pep->nSeqLength) : 0;
  if (seq > name_size) seq = name_size;
  if (seq > kMaxText) seq = kMaxText;
  // The mods start after the first line feed. Without one, mods points at the name's end and its
  // length is 0.
  const char* lf = static_cast<const char*>(std::memchr(name, '\n', name_size));
  const char* mods = lf ? lf + 1 : name + name_size;
  size_t mods_length = static_cast<size_t>(name + name_size - mods);
  // A negative nModsLength means no limit: all text after the line feed is taken.
  if (pep->nModsLength >= 0 && static_cast<size_t>(pep->nModsLength) < mods_length)
    mods_length = static_cast<size_t>(pep->nModsLength);

  std::string type;
  if (precursor) {
    size_t n = precursor->nTypeLength > 0 ? static_cast<size_t>(precursor->nTypeLength) : 0;
    type.assign(precursor->szType, strnlen(precursor->szType, n < 127 ? n : 127));
  }
  long tenths = 0;
  std::string_view unit;
  const bool has_energy = pep->szCollisionEnergy[0] != '\0' && energy_tenths(pep->szCollisionEnergy, &tenths, &unit);

  // 1. Sequence, "/" and the charge.
  std::string t(name, seq);
  t += '/';
  t += std::to_string(static_cast<int>(pep->charge));
  if (t.size() > kMaxText) t.resize(kMaxText);
  const size_t l = t.size();
  // Runs once; a break skips all remaining parts and keeps the text built so far.
  do {
    if (l + 1 >= kMaxText) break;
    // 2. "_" and the mods, cut to the room left.
    size_t keep = mods_length;
    if (l + 1 + keep > kMaxText) keep = kMaxText - 1 - l;
    t += '_';
    t.append(mods, keep);
    // 3. The precursor type, two blanks before it even when it is empty.
    if (!type.empty() && t.size() + 2 + type.size() >= kMaxText) break;
    if (t.size() + 2 <= kMaxText) t += "  " + type;
    // 4. The instrument.
    const size_t instrument = strnlen(pep->szInstrument, sizeof pep->szInstrument);
    // An instrument that does not fit is left out whole and the later parts are still tried,
    // whereas a type that does not fit ends the text.
    if (instrument > 0 && t.size() + 2 + instrument <= kMaxText) {
      t += "  ";
      t.append(pep->szInstrument, instrument);
    }
    // 5. The collision energy: one decimal only when it has tenths.
    if (has_energy) {
      char number[32];
      std::snprintf(number, sizeof number, "%.*f", tenths % 10 ? 1 : 0, static_cast<double>(tenths) / 10.0);
      std::string part = std::string("  ") + number;
      // Unlike the instrument, the number is cut to the room left.
      if (t.size() + part.size() > kMaxText) part.resize(t.size() < kMaxText ? kMaxText - t.size() : 0);
      t += part;
      // The unit is added as written and only when it is V, eV or %; other text after the number
      // is dropped.
      if ((ascii::equals_nocase(unit, "v") || ascii::equals_nocase(unit, "ev") || unit == "%") &&
          t.size() + unit.size() <= kMaxText)
        t += unit;
    }
    // 6. The precursor m/z text.
    if (precursor && precursor->szMzText[0]) {
      const size_t n = strnlen(precursor->szMzText, sizeof precursor->szMzText);
      if (t.size() + 2 + n <= kMaxText) {
        t += "  ";
        t.append(precursor->szMzText, n);
      }
    }
  } while (false);
  std::memcpy(text, t.data(), t.size());
  text[t.size()] = '\0';

  if (binary) {
    std::memset(binary, 0, kPeptideBinaryKeySize);
    // Single-byte lengths keep only the low 8 bits: 300 is stored as 44.
    binary[0] = static_cast<uint8_t>(seq);
    put_u16_le(binary + 1, crc16_ccitt(name, seq));
    binary[3] = static_cast<uint8_t>(pep->charge);
    long count = 0;
    // Reads the number the mods begin with. Holding it at 256 prevents overflow on long digit
    // runs, and the byte then stores 255: "1/..." gives 1, "300" gives 255.
    for (size_t i = 0; i < mods_length && ascii::is_digit(static_cast<unsigned char>(mods[i])); ++i)
      if ((count = count * 10 + (mods[i] - '0')) > 255) count = 256;
    binary[4] = static_cast<uint8_t>(mods_length == 0 ? 0 : count > 255 ? 255 : count);
    binary[5] = static_cast<uint8_t>(mods_length);
    put_u16_le(binary + 6, crc16_ccitt(mods, mods_length));
    // Cut or padded with blanks to 10 bytes; the checksum after it comes ready-made from the
    // precursor data.
    for (size_t i = 0; i < 10; ++i) binary[8 + i] = i < type.size() ? static_cast<uint8_t>(type[i]) : ' ';
    put_u16_le(binary + 18, precursor ? precursor->uTypeCrc : 0);
    for (size_t i = 0; i < 4; ++i) {
      const unsigned char c = static_cast<unsigned char>(pep->szInstrument[i]);
      // False from the first NUL on, so leftover bytes behind a short instrument name do not get
      // into the key.
      const bool in_text = c != 0 && strnlen(pep->szInstrument, i + 1) > i;
      binary[20 + i] = in_text ? static_cast<uint8_t>(c - 32) : ' ';
    }
    const uint16_t v = has_energy ? static_cast<uint16_t>(tenths) : 0;
    // High byte first, unlike the checksums: 35 eV is 350, stored as 1 and 94.
    binary[24] = static_cast<uint8_t>(v >> 8);
    binary[25] = static_cast<uint8_t>(v);
    // Without a precursor these four bytes keep the zeros set above.
    if (precursor) std::memcpy(binary + 26, precursor->abMzKey, 4);
    if (key_length) *key_length = kPeptideBinaryKeySize;
  }
  return static_cast<int>(t.size());
}

}  // namespace peptide
