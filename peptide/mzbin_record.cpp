/*
 * Builds one binary spectrum record in a single allocated block: a fixed header, the packed peaks,
 * then a tail of texts and optional fields. build_mzbin_record first settles the name, the formula
 * area and the bits that say which optional fields exist, and writes the tail from those same bits
 * in a fixed order. It then packs the peaks behind the header, fills in the header once their size
 * is known and appends the tail. sort_mzbin_record_peaks works on a finished record and relies on
 * its kind and item size fields. The caller receives the block and has to free it.
 */
#include "peptide/mzbin_record.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/messages.h"
#include "core/spec_extra.h"
#include "core/zlib_binding.h"
#include "formats/record_writers.h"
#include "formats/spec_extra_text.h"
#include "peptide/peak_annotations.h"
#include "peptide/peptide_names.h"
#include "peptide/reporter_windows.h"

namespace peptide {

namespace {

constexpr const char* kMzbinFile = "mzbin.dbu";

// A comment value as a string_view-like pair; empty when absent.
struct Value {
  // Points into the caller's comment or names and ends by length, not at a NUL. Null means absent,
  // whereas a present value may have length 0.
  const char* text = nullptr;
  int length = 0;
  bool present() const { return text != nullptr; }
  std::string str() const { return text ? std::string(text, static_cast<size_t>(length)) : std::string(); }
};

// The keys carry their leading blank and "=", as in " Pep=". A null comment gives an absent value.
Value comment_value(const char* comment, const char* key) {
  Value v;
  if (comment) v.text = get_comment_key_value(comment, key, static_cast<int>(std::strlen(key)), &v.length);
  return v;
}

// Leading unsigned number of a text; false when it does not start with a digit.
bool leading_number(const char* p, int length, int* used, unsigned long* value) {
  int k = 0;
  unsigned long n = 0;
  while (k < length && p[k] >= '0' && p[k] <= '9') {
    // Digits beyond the limit are still counted in k but no longer added, so the value stays at or
    // below 999,999,999 and used still points behind the number.
    if (n < 100000000ul) n = n * 10 + static_cast<unsigned long>(p[k] - '0');
    ++k;
  }
  *used = k;
  *value = n;
  return k > 0;
}

// The text of a tagged synonym after its tag, or empty.
Value tagged_synonym(const char* names, const char* tag) {
  Value v;
  int span = 0;
  const char* at = names ? find_tagged_synonym(names, 0, tag, &span) : nullptr;
  // The span includes the four-character tag, such as "$:30", so a tag with nothing behind it
  // counts as absent.
  if (at && span > 4) {
    v.text = at + 4;
    v.length = span - 4;
  }
  return v;
}

// The flanking residues of " Fullname=" (K.PEPTIDER.A): the characters
// before the first and after the second point.
bool flanking_residues(const Value& full, uint8_t out[2]) {
  // In "K.PEPTIDER.A" the points are at 1 and 10, so the residues are read at 0 and 11. Nothing is
  // written to out unless both are found.
  if (!full.present()) return false;
  const char* s = full.text;
  const int n = full.length;
  const char* first = static_cast<const char*>(std::memchr(s, '.', static_cast<size_t>(n)));
  if (!first || first == s) return false;
  const int i = static_cast<int>(first - s);
  const char* second = static_cast<const char*>(std::memchr(s + i + 1, '.', static_cast<size_t>(n - i - 1)));
  if (!second) return false;
  const int j = static_cast<int>(second - s);
  if (j + 1 >= n) return false;
  // A capital letter or "-" is accepted; anything else on either side refuses both.
  auto residue = [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; };
  if (!residue(s[i - 1]) || !residue(s[j + 1])) return false;
  out[0] = static_cast<uint8_t>(s[i - 1]);
  out[1] = static_cast<uint8_t>(s[j + 1]);
  return true;
}

// A growing byte area of the record's tail (everything after the items).
struct Tail {
  std::vector<uint8_t> bytes;
  void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  // Low byte first, by shifts, so the layout does not depend on the machine: 0x1234 is stored as
  // 34 12.
  void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v);
    u16(v >> 16);
  }
  void text(const char* p, int n) { bytes.insert(bytes.end(), p, p + n); }
  int size() const { return static_cast<int>(bytes.size()); }
};

// The peak lines to read: at most count, ending at an empty line or the end
// of the bytes.
std::vector<const char*> peak_lines(const char* text, int length, int count) {
  // The pointers refer into text, which has to outlive the list.
  std::vector<const char*> lines;
  if (!text || length <= 0 || count <= 0) return lines;
  const char* p = text;
  const char* end = text + length;
  while (p < end && static_cast<int>(lines.size()) < count && *p != '\0') {
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (!nul) break;  // a line without its terminator is not read past the bytes
    lines.push_back(p);
    p = nul + 1;
  }
  return lines;
}

// The name kind of the flags word for a PepData kind.
uint32_t peptide_name_kind(int kind) {
  // The result 2 is the one for which build_mzbin_record stores a chemical name. A record that is
  // not a peptide gets 3 without coming here.
  if (kind < 1) return 0;
  if (kind == 1) return 3;
  if (kind == 2) return 1;
  return 2;
}

}  // namespace

int build_mzbin_record(const MzbinInput& in, uint8_t** record, MzbinProteinInfo* protein) {
  *record = nullptr;
  // The outputs are cleared first, so a failing return leaves a null record and no protein
  // details.
  if (protein) *protein = MzbinProteinInfo{};
  const PepData* pep = in.pep;
  // May be withdrawn below when the name does not fit; the item kind, the residue count and the
  // name kind all follow from its final value.
  bool peptide = pep && pep->nSeqLength > 0;

  // Name and mods: the checked peptide name, else the first name.
  std::string name;
  if (peptide) {
    char buffer[kPepNameSize + 8];
    // Bounded by the field size, so a name that fills its field without a NUL is still copied
    // correctly.
    const size_t n = strnlen(pep->szPepName, sizeof pep->szPepName);
    std::memcpy(buffer, pep->szPepName, n);
    buffer[n] = '\0';
    int total = static_cast<int>(n);
    // The mods follow a line feed directly behind the name. They are checked only when that line
    // feed is where nNameLength says, and the check returns the new total length.
    if (pep->nModsLength > 0 && pep->nNameLength >= 0 && pep->nNameLength < total && buffer[pep->nNameLength] == '\n')
      total = check_peptide_mods(buffer, pep->nNameLength + 1);
    name.assign(buffer, static_cast<size_t>(total));
  }
  auto cut_name = [&name] {
    if (static_cast<int>(name.size()) > kMaxNameAndMods) {
      log_message(1, "Too long Name and Mods in %s truncated to %d characters: \"%s\"\n", kMzbinFile,
                  kMaxNameAndMods, name.c_str());
      name.resize(kMaxNameAndMods);
    }
  };
  cut_name();
  // Has to follow the cut, which can make the name shorter than its residue count. Such a record
  // goes on as a plain one instead of failing.
  if (peptide && static_cast<int>(name.size()) < pep->nSeqLength) {
    log_message(1, "Too large Naa=%d in %s is treated as not a peptide name: \"%s\"\n", pep->nSeqLength, kMzbinFile,
                name.c_str());
    peptide = false;
  }
  if (!peptide) {
    // Falls back to the first name of the list, or to an empty one, and cuts it again because this
    // text has not been measured yet.
    int length = 0;
    const char* first = in.names ? next_name_segment(in.names, &length) : nullptr;
    name.assign(first ? first : "", static_cast<size_t>(length));
    cut_name();
  }
  const int kind = peptide ? (in.extended ? kItemsExtended : kItemsAnnotated) : kItemsPlain;
  const int item_size = packed_item_size(kind);
  // Limited to 1023, the largest number ten bits hold, before it is shifted into the packed word.
  const int residues = peptide ? (pep->nSeqLength > 1023 ? 1023 : pep->nSeqLength) : 0;

  // Comment values.
  const char* comment = in.comment;
  const Value v_protein = comment_value(comment, " Protein=");
  const Value v_pep = comment_value(comment, " Pep=");
  const Value v_fullname = comment_value(comment, " Fullname=");
  const Value v_nreps = comment_value(comment, " Nreps=");
  // " Pfin=" is consulted only when " Tfratio=" is absent.
  Value v_ratio = comment_value(comment, " Tfratio=");
  if (!v_ratio.present()) v_ratio = comment_value(comment, " Pfin=");
  const Value v_conv = comment_value(comment, " Conv=");

  // Header values.
  uint32_t replicates = 0xFFFF, denominator = 0;
  bool has_denominator = false;
  if (v_nreps.present()) {
    int used = 0;
    unsigned long n = 0;
    if (leading_number(v_nreps.text, v_nreps.length, &used, &n)) {
      // Kept at 0xFFFE or below because 0xFFFF stands for no count. "3/12" gives 3 replicates and
      // denominator 12; a plain "3" leaves the denominator field out.
      replicates = n > 0xFFFE ? 0xFFFE : static_cast<uint32_t>(n);
      if (used < v_nreps.length && v_nreps.text[used] == '/') {
        int used2 = 0;
        unsigned long d = 0;
        if (leading_number(v_nreps.text + used + 1, v_nreps.length - used - 1, &used2, &d)) {
          // Stored in three bytes, hence the limit.
          denominator = d > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(d);
          has_denominator = true;
        }
      }
    }
  }
  uint32_t ratio_key = 0xFFFFFFFF;
  if (v_ratio.present()) {
    // Copied because strtod needs a terminated text, and the value in the comment ends only by
    // length.
    const std::string t = v_ratio.str();
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str()) ratio_key = double_to_key_hi32(d);
  }
  MassKey precursor_key = 0;
  // A key within range is preferred; otherwise the value in hundredths is converted, 50025
  // standing for 500.25. If neither qualifies the key stays 0.
  if (in.precursor_key >= kPrecursorPlaceholderKey && in.precursor_key <= 0xFFFFFFFEu)
    precursor_key = in.precursor_key;
  else if (in.precursor_mz100 >= kPrecursorPlaceholderCode)
    precursor_key = mass_to_key(in.precursor_mz100 / 100.0);
  const MassKey exact_key =
      in.exact_mass_key >= 0x40000000u && in.exact_mass_key <= 0xFFFFFFFEu ? in.exact_mass_key : 0;

  // Formula area: the formula, then the tagged items that fit.
  std::string formula = in.formula ? in.formula : "";
  if (static_cast<int>(formula.size()) > kMaxFormulaArea) {
    log_message(1, "Too long chem. formula in %s truncated to %d characters: \"%s\"\n", kMzbinFile, kMaxFormulaArea,
                formula.c_str());
    formula.resize(kMaxFormulaArea);
  }
  std::vector<std::vector<uint8_t>> tags;
  if (v_conv.present()) {
    // The position in this list is what the record stores, so the order is part of the format and
    // new entries belong at the end.
    static const char* const kConversions[] = {"I2T", "I2U", "T2I", "T2U", "U2I", "U2T"};
    int row = -1;
    if (v_conv.length <= 5)
      for (int r = 0; r < 6; ++r)
        if (v_conv.str() == kConversions[r]) row = r;
    if (row >= 0)
      tags.push_back({kTagConversion, static_cast<uint8_t>(row)});
    else
      tags.push_back({kTagConversionUnknown, 1});
  }
  if (in.tag3_value != 0)
    tags.push_back({kTagWriterValue, static_cast<uint8_t>(in.tag3_value), static_cast<uint8_t>(in.tag3_value >> 8)});
  if (in.tag4_id > 0 || in.tag4_flag) {
    const uint32_t id = static_cast<uint32_t>(in.tag4_id);
    tags.push_back({kTagWriterId, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                    static_cast<uint8_t>(id >> 24)});
  }
  int area_items = 0;  // tagged bytes that fit
  size_t fitting = 0;
  // Stops at the first item that does not fit; later, shorter ones are not tried. A formula cut to
  // the full area therefore leaves no room for items.
  for (const auto& t : tags) {
    const int grown = area_items + static_cast<int>(t.size());
    if (static_cast<int>(formula.size()) + 1 + grown > kMaxFormulaArea) break;
    area_items = grown;
    ++fitting;
  }
  // Counts the zero between formula and items but not the final one: 6 formula characters and one
  // 2-byte item make 6 + 1 + 2 = 9.
  const int area_length = static_cast<int>(formula.size()) + (fitting ? area_items + 1 : 0);

  // Optional fields and the flags word.
  uint32_t packed = static_cast<uint32_t>(name.size()) | static_cast<uint32_t>(residues) << kMzbinResiduesShift |
                    static_cast<uint32_t>(area_length) << kMzbinFormulaAreaShift;
  uint8_t flanking[2] = {0, 0};
  // Each bit announces a field in the tail. The tail code below tests the same bits, so a new
  // field needs a change in both places.
  if (v_protein.present()) packed |= kMzbinHasProteinChecksum;
  if (v_pep.present()) packed |= kMzbinHasPeptideClass;
  if (flanking_residues(v_fullname, flanking)) packed |= kMzbinHasFlanking;
  // The caller's charge goes before the one in the peptide data; 0 from both means no charge
  // field.
  const int charge = in.precursor_charge != 0 ? in.precursor_charge : (pep ? pep->charge : 0);
  if (charge != 0) packed |= kMzbinHasCharge;
  if (has_denominator) packed |= kMzbinHasReplicates;

  uint32_t flags = in.option_bits & kMzbinOptionBitsMask;
  const uint32_t name_kind = peptide ? peptide_name_kind(pep->kind) : 3;
  flags |= name_kind << kMzbinNameKindShift;
  // The chemical name of a peptide built from its synonyms: its first name,
  // within the room the name and mods leave (none when they leave none).
  std::vector<uint8_t> chemical;
  if (name_kind == 2 && in.names) {
    int length = 0;
    const char* first = next_name_segment(in.names, &length);
    // Name, mods and chemical name share one allowance, so a long name shortens the chemical one
    // or leaves it out.
    const int room = kChemicalNameRoom - static_cast<int>(name.size());
    if (length > 0 && room > 0) {
      if (length > room) {
        log_message(1, "Too long chem. name in %s (%d characters) truncated to %d characters: \"%.*s\"\n", kMzbinFile,
                    length, room, room, first);
        length = room;
      }
      // Compressing a short text can make it longer, so the work area is larger than the input.
      std::vector<uint8_t> packed_name(static_cast<size_t>(length) + static_cast<size_t>(length) / 10 + 16);
      unsigned long packed_length = packed_name.size();
      if (zlib_compress(packed_name.data(), &packed_length, reinterpret_cast<const unsigned char*>(first),
                        static_cast<unsigned long>(length)) == 0 &&
          packed_length + 2 < static_cast<unsigned long>(length)) {
        // The compressed form carries its size and the plain length in front. For 300 characters
        // packed into 200 bytes the first word holds 202, counting the two length bytes, plus the
        // marker bit; 204 bytes are stored in place of 302.
        const uint32_t stored = static_cast<uint32_t>(packed_length + 2) | kMzbinCompressedName;
        chemical = {static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8), static_cast<uint8_t>(length),
                    static_cast<uint8_t>(length >> 8)};
        chemical.insert(chemical.end(), packed_name.begin(), packed_name.begin() + static_cast<long>(packed_length));
      } else {
        chemical = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
        chemical.insert(chemical.end(), first, first + length);
      }
      flags |= kMzbinChemicalName;
    }
  }
  Value msn = tagged_synonym(in.names, "$:30");
  // "$:03" is looked up only when "$:30" gives nothing.
  if (!msn.present()) msn = tagged_synonym(in.names, "$:03");
  if (msn.present()) flags |= kMzbinMsnPathway;
  Value energy;
  // For peptide data of kind 2 the energy comes from the comment, " CE=" before " HCD="; other
  // records take it from the "$:05" synonym.
  if (peptide && pep->kind == 2) {
    energy = comment_value(comment, " CE=");
    if (!energy.present()) energy = comment_value(comment, " HCD=");
  } else {
    energy = tagged_synonym(in.names, "$:05");
  }
  if (energy.present()) flags |= kMzbinCollisionEnergy;
  // A flags word of 0 is left out of the record altogether.
  if (flags != 0) packed |= kMzbinHasFlags;

  // Everything after the items.
  Tail tail;
  tail.text(name.data(), static_cast<int>(name.size()));
  tail.u8(0);
  tail.text(formula.data(), static_cast<int>(formula.size()));
  tail.u8(0);
  for (size_t t = 0; t < fitting; ++t) {
    // Each item sits on the zero byte that ended the one before.
    if (t > 0) tail.bytes.pop_back();
    tail.bytes.insert(tail.bytes.end(), tags[t].begin(), tags[t].end());
    tail.u8(0);
  }
  int slot_in_tail = -1;
  if (packed & kMzbinHasProteinChecksum) {
    slot_in_tail = tail.size();
    // Reserves four zero bytes for the checksum. The caller gets the checksum and this place
    // through protein and can fill them in later.
    tail.u32(0);
  }
  if (packed & kMzbinHasPeptideClass) tail.u16(static_cast<uint32_t>(peptide_class_code(v_pep.text, v_pep.length)));
  if (packed & kMzbinHasFlanking) tail.text(reinterpret_cast<const char*>(flanking), 2);
  if (packed & kMzbinHasCharge) tail.u8(static_cast<uint32_t>(static_cast<int8_t>(charge)));
  if (packed & kMzbinHasReplicates) {
    tail.u16(denominator);
    tail.u8(denominator >> 16);
  }
  if (packed & kMzbinHasFlags) tail.u16(flags);
  if (flags & kMzbinChemicalName) tail.bytes.insert(tail.bytes.end(), chemical.begin(), chemical.end());
  // The length takes one byte, so longer texts are cut to 255 characters.
  auto short_text = [&tail](const Value& v) {
    const int n = v.length > 255 ? 255 : v.length;
    tail.u8(static_cast<uint32_t>(n));
    tail.text(v.text, n);
  };
  if (flags & kMzbinMsnPathway) short_text(msn);
  if (flags & kMzbinCollisionEnergy) short_text(energy);
  // Noted now so that the finished record can be measured against it.
  const int expected_tail = tail.size();

  // The record: header, items, tail.
  const std::vector<const char*> lines = peak_lines(in.peak_lines, in.peak_lines_length, in.peak_count);
  // Counts an item for each line. Lines left out below only make the block larger than needed, and
  // it never has to move while item pointers into it are held.
  const size_t capacity = kMzbinHeaderSize + lines.size() * static_cast<size_t>(item_size) + tail.bytes.size();
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(1, capacity));
  if (!buffer) {
    log_message(0, "Severe error: binCore allocation failed\n");
    return 0;
  }

  // Items: every peak line read, its annotation parsed and packed.
  const char* sequence = peptide ? pep->szPepName : nullptr;
  const int seq_length = peptide ? pep->nSeqLength : 0;
  const double precursor_mz = precursor_key ? key_to_mass(precursor_key) : in.precursor_mz100 / 100.0;
  AnnotationSet* set = kind == kItemsExtended ? new_annotation_set() : nullptr;
  uint8_t* cursor = buffer + kMzbinHeaderSize;
  for (const char* line : lines) {
    PeakAnnotation a;
    int offset = -1;
    // A line that cannot be read as a peak is left out, so the record may hold fewer items than
    // there were lines.
    if (!read_peak_annotation(line, sequence, seq_length, &a, charge, precursor_mz, in.extended, &offset)) continue;
    PeakAnnotation packed_form = a;
    packed_form.position = 0;  // the envelope index goes here later
    // Remembers where this item starts, since packing moves the cursor; the annotation set gets
    // this pointer together with the real position, which the packed copy holds as 0.
    uint8_t* item = cursor;
    if (pack_peak_annotation(&packed_form, &cursor, kind) != 1) continue;
    if (set && offset >= 0) {
      const int low = a.flags & 3;
      const bool collect = a.ion == 'Y' || a.ion == 'G' ||
                           (a.ion == '?' && low == 1 && !(a.flags & kAnnUnconfirmed)) ||
                           (a.ion == 'i' && (low == 1 || low == 3));
      if (collect) annotation_set_add(set, line, offset, a.position, a.isotope, item);
    }
  }
  // Waits until the last line is packed, because it works on the whole collected set.
  if (set) check_isotope_envelopes(set);
  const int items_bytes = static_cast<int>(cursor - (buffer + kMzbinHeaderSize));

  // The header can be completed only now that the size of the items is known. Bytes 8 to 15 stay
  // zero from calloc when no value8 is given.
  put_u16(buffer + 0, static_cast<uint32_t>(kind));
  put_u16(buffer + 2, replicates);
  put_u32(buffer + 4, in.id);
  if (in.value8) std::memcpy(buffer + 8, in.value8, 8);
  put_u32(buffer + 16, precursor_key);
  put_u32(buffer + 20, exact_key);
  put_u32(buffer + 24, packed);
  put_u32(buffer + 28, static_cast<uint32_t>(items_bytes));
  put_u32(buffer + 32, ratio_key);
  // The tail follows the last item directly, so its start is found from the item size in the
  // header.
  std::memcpy(cursor, tail.bytes.data(), tail.bytes.size());
  cursor += tail.bytes.size();

  const int length = static_cast<int>(cursor - buffer);
  if (length != kMzbinHeaderSize + items_bytes + expected_tail || static_cast<size_t>(length) > capacity) {
    log_message(0, "Severe error: newly created mzbin.dbu record is corrupted\n");
    std::free(buffer);
    return 0;
  }
  // Filled only after the length check has passed. The text still points into the caller's
  // comment, the checksum covers at most 65,535 bytes, and slot_offset counts from the start of
  // the record.
  if (protein && v_protein.present()) {
    protein->text = v_protein.text;
    protein->length = v_protein.length;
    protein->crc = crc32(v_protein.text, static_cast<uint16_t>(v_protein.length > 0xFFFF ? 0xFFFF : v_protein.length));
    protein->slot_offset = kMzbinHeaderSize + items_bytes + slot_in_tail;
  }
  *record = buffer;
  return length;
}

// Sorts the items inside the record. The kind in the first word is read before it is overwritten
// with the result of sort_packed_peaks. Returns 0 with the record unchanged when it is null, too
// short or inconsistent.
int sort_mzbin_record_peaks(uint8_t* record, int length) {
  if (!record || length < kMzbinHeaderSize) return 0;
  const int kind = static_cast<int>(get_u16(record));
  const int size = packed_item_size(kind);
  const uint32_t bytes = get_u32(record + 28);
  // A size of 0 would divide by zero below, and an item area longer than the rest of the record
  // would send the sort past its end.
  if (size == 0 || bytes > static_cast<uint32_t>(length - kMzbinHeaderSize)) return 0;
  const int sorted = sort_packed_peaks(record + kMzbinHeaderSize, static_cast<int>(bytes) / size, kind);
  put_u16(record, static_cast<uint32_t>(sorted));
  return 1;
}

}  // namespace peptide
