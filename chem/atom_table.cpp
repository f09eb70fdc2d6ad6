// Atom table extraction: the drawing form back into atoms, bonds and labels.
#include "chem/atom_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "chem/element_valences.h"
#include "core/messages.h"
#include "platform/ascii.h"

namespace chem {

namespace {

// Turns a drawing record into a table of atom rows and can then number the connected parts of that
// table. Points at equal coordinates share one row, so extraction first makes atoms from the
// segment end points, then joins them with bonds, then adds or merges the lone points, and last
// settles carbon defaults, element rows and valences. That order matters: bonds need the
// point-to-atom map, and the finish needs complete bond sums and marks. The helpers share one
// Extraction state, and label text passes through the label parser before it reaches a row.
inline bool is_digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }
inline bool is_lower(char c) { return ascii::is_lower(static_cast<unsigned char>(c)); }

// A decimal number at text[*i] (advancing *i); -1 when no digit stands there.
// Large values stop at 999.
int read_count(const char* text, size_t* i) {
  // Telling "no digits" (-1) apart from a written 0 lets each caller choose its own default for a
  // missing count.
  if (!is_digit(text[*i])) return -1;
  int value = 0;
  while (is_digit(text[*i])) {
    value = value * 10 + (text[*i] - '0');
    // Clamping inside the loop keeps the next step at 9999 or less, so a long digit run cannot
    // overflow, while its digits are still consumed.
    if (value > 999) value = 999;
    ++*i;
  }
  return value;
}

}  // namespace

// Two aromatic bonds give 2 + 1 = 3, three give 4, and one aromatic plus one single bond gives 1 +
// 1 + 1 = 3. Either out pointer may be null.
int atom_bond_order_sum(const CtAtom* atom, int* aromatic_count, int* odd_count) {
  int sum = 0, aromatic = 0, odd = 0;
  for (int i = 0; i < atom->num_neighbours && i < kMaxNeighbours; ++i) {
    const int type = atom->bond_type[i];
    if (type >= 1 && type <= 3) {
      sum += type;
    } else if (type == 4) {
      ++aromatic;
    } else {
      sum += 1;
      ++odd;
    }
  }
  if (aromatic > 0) sum += aromatic + 1;
  // odd is never negative before this, so the complement is always below zero (0 becomes -1). A
  // caller testing odd == 0 thus rejects these aromatic counts as well as real odd bonds.
  if (aromatic == 1 || aromatic > 3) odd = ~odd;
  if (aromatic_count) *aromatic_count = aromatic;
  if (odd_count) *odd_count = odd;
  return sum;
}

// Edits the text in place: "CH3" becomes "C" and returns 3, while "He" stays whole because of its
// lower-case letter. D and T are removed even when isotope_counts is null; their numbers are then
// dropped. The counts are added to, so the caller must initialise them.
int strip_hydrogen_counts(char* text, int* isotope_counts) {
  if (!text) return 0;
  int hydrogens = 0;
  size_t out = 0;
  for (size_t i = 0; text[i] != '\0';) {
    const char c = text[i];
    if ((c == 'H' || c == 'D' || c == 'T') && !is_lower(text[i + 1])) {
      ++i;
      int n = read_count(text, &i);
      // Only a missing number means one; a written "H0" adds nothing here, unlike in
      // parse_atom_label.
      if (n < 0) n = 1;
      if (c == 'H')
        hydrogens += n;
      else if (isotope_counts)
        isotope_counts[c == 'D' ? 0 : 1] += n;
      continue;
    }
    // out never passes i, so the write cannot overwrite characters still to be read.
    text[out++] = c;
    ++i;
  }
  text[out] = '\0';
  return hydrogens;
}

// The element buffer needs room for max_len bytes including the terminator. Marks may stand
// anywhere in the label: "NH3+" gives element "N", three hydrogens and charge 1. A null label
// gives empty text and zero marks.
int parse_atom_label(bool keep_h, const char* label, int max_len, char* element, int* radical, int* charge,
                     int* num_h) {
  int hydrogens = 0, chg = 0, dots = 0, result = 0;
  bool singlet = false;
  size_t n = 0;
  const size_t m = max_len > 1 ? static_cast<size_t>(max_len) : 1;
  const size_t len = label ? std::strlen(label) : 0;
  // A one-character label is either a mark or the element itself. A lone "H" is therefore kept as
  // element text with no hydrogen count, whatever keep_h says.
  if (len == 1) {
    const char c = label[0];
    if (c == '+')
      chg = 1;
    else if (c == '-')
      chg = -1;
    else if (c == '.')
      dots = 1;
    else if (c == ':')
      singlet = true;
    else if (c != '^')
      element[n++] = c;  // a letter or any other character
  } else if (len > 1) {
    size_t i = 0;
    // Reading stops as soon as the element text fills up, so marks behind that place are not seen.
    while (i < len && n < m) {
      const char c = label[i];
      if (c == '.') {
        ++dots;
        ++i;
      } else if (c == '^') {
        ++i;
      } else if (c == ':') {
        singlet = true;
        ++i;
      } else if (c == '+' || c == '-') {
        ++i;
        const int k = read_count(label, &i);
        // The number follows its sign and signs add up: "+2" and "++" both give 2, and a bare "-"
        // gives -1.
        chg += (c == '+' ? 1 : -1) * (k < 0 ? 1 : k);
      } else if (c == 'H' && !keep_h && !is_lower(label[i + 1])) {
        ++i;
        const int k = read_count(label, &i);
        // Both a missing number and a written 0 count as one hydrogen.
        hydrogens += k <= 0 ? 1 : k;
      } else {
        element[n++] = c;
        ++i;
      }
    }
    // Filling all m characters leaves no room for the terminator, so the last one is given up and
    // the label counts as cut, even if it ended exactly there.
    if (n >= m) {
      n = m - 1;
      result = static_cast<int>(len);
    }
  }
  element[n] = '\0';
  int h_out = hydrogens;
  // "H+" reaches this with no element text and one hydrogen: it becomes element "H" with charge 1.
  // The count is then cleared so the same hydrogen is not reported twice.
  if (!keep_h && result == 0 && n == 0 && hydrogens > 0) {
    // Hydrogen alone: "H" or "H2" is the element text.
    if (hydrogens == 1 || m < 3)
      std::strcpy(element, "H");
    else
      std::snprintf(element, m, "H%d", hydrogens);
    h_out = 0;
  }
  int rad = dots == 0 ? 0 : dots == 1 ? 2 : 3;
  // A ":" outranks one or two dots, but three or more dots keep the triplet code 3.
  if (singlet && dots < 3) rad = 1;
  if (radical) *radical = rad;
  if (charge) *charge = chg;
  if (num_h) *num_h = h_out;
  return result;
}

namespace {

// Working state of one extraction, passed to each helper. The record and table are borrowed; the
// two vectors have one entry per table row, so a row index is valid in both.
struct Extraction {
  const CtRecord* ct = nullptr;
  CtAtom* table = nullptr;
  int capacity = 0;
  int count = 0;
  bool glycan = false;
  // Label slots that one glycan residue name spans; stays 1 for other drawings.
  int slots = 1;
  std::vector<uint8_t> named;     // the atom took a name from a label
  std::vector<uint8_t> merges;    // lone points merged into the atom
};

// A label's text, terminated (a glycan residue keeps its whole name here,
// the atom's name takes its first 6 characters).
struct ParsedLabel {
  // Room for the whole label area plus a terminator, since a glycan name may span many slots.
  char text[kCtMaxLabels * kCtLabelSize + 1];
  char element[24];
  int radical = 0, charge = 0, num_h = 0;
};

// For a glycan, label k starts k * slots labels into the area: with 3 slots, label 2 starts at
// slot 6. The length is clipped to the area, and a start beyond it gives empty text. Glycan names
// are not searched for marks.
void parse_label(const Extraction& ex, int label, ParsedLabel* out) {
  const char* area = &ex.ct->aszLabel[0][0];
  if (ex.glycan) {
    const size_t room = static_cast<size_t>(ex.slots) * kCtLabelSize;
    const size_t start = static_cast<size_t>(label) * room;
    const size_t total = sizeof ex.ct->aszLabel;
    const size_t n = start < total ? strnlen(area + start, room < total - start ? room : total - start) : 0;
    std::memcpy(out->text, area + start, n);
    out->text[n] = '\0';
    const size_t e = n < 6 ? n : 6;
    std::memcpy(out->element, out->text, e);
    out->element[e] = '\0';
    out->radical = out->charge = out->num_h = 0;
    return;
  }
  // A label that fills its whole slot may lack a terminator, hence the bounded length and the
  // terminator added here.
  const size_t n = strnlen(ex.ct->aszLabel[label], kCtLabelSize);
  std::memcpy(out->text, ex.ct->aszLabel[label], n);
  out->text[n] = '\0';
  parse_atom_label(false, out->text, 20, out->element, &out->radical, &out->charge, &out->num_h);
}

// Names are zero-padded to 6 bytes, and a name of six or more characters leaves no terminator.
// Printing and comparing must therefore be bounded by the field size.
void set_name(CtAtom& a, const char* element) {
  std::memset(a.name, 0, sizeof a.name);
  const size_t n = strnlen(element, sizeof a.name);
  std::memcpy(a.name, element, n);
}

bool same_name(const CtAtom& a, const char* element) {
  return std::strncmp(a.name, element, sizeof a.name) == 0;
}

// Replaces name and marks together, clamping them to the narrow fields of the row. It does not
// touch ex.named, so the caller has to update that flag.
void take_label(CtAtom& a, const ParsedLabel& l) {
  set_name(a, l.element);
  a.num_h = static_cast<uint8_t>(l.num_h > 255 ? 255 : l.num_h);
  a.charge = static_cast<int8_t>(l.charge > 127 ? 127 : l.charge < -127 ? -127 : l.charge);
  a.radical = static_cast<uint8_t>(l.radical);
}

// Matches exact grid positions only. Rows are created only after this search fails, so at most one
// row exists for a position.
int find_atom(const Extraction& ex, int x, int y) {
  for (int i = 0; i < ex.count; ++i)
    if (ex.table[i].x == x && ex.table[i].y == y) return i;
  return -1;
}

// New atom row at a point; -1 when the table is full.
int new_atom(Extraction& ex, int x, int y) {
  if (ex.count >= ex.capacity) {
    log_message(3, "e_extract_ct 5: too many atoms. Ret=-1");
    return -1;
  }
  CtAtom& a = ex.table[ex.count];
  // Clearing the row matters because the neighbour count and marks are later built up from zero in
  // a table the caller supplied.
  std::memset(&a, 0, sizeof a);
  a.x = x;
  a.y = y;
  return ex.count++;
}

// The labels of a segment point: a new atom takes them, an atom met again
// gets them added.
void label_segment_point(Extraction& ex, int point, int atom, bool is_new) {
  CtAtom& a = ex.table[atom];
  ParsedLabel l;
  for (int k = 0; k < ex.ct->nLabels && k < kCtMaxLabels; ++k) {
    if (ex.ct->abLabelPoint[k] != point) continue;
    parse_label(ex, k, &l);
    const bool has_element = l.element[0] != '\0';
    if (is_new) {
      if (!has_element)
        log_message(4, "e_extract_ct 7a: empty name for an atom: '%.*s'->'%.*s'(%d,str#%d->%d).", 6, l.text, 6,
                    l.element, point, k, atom);
      if (!ex.named[atom]) {
        take_label(a, l);
        // A label with marks but no element, such as "+", leaves the atom unnamed, so a later
        // label can still replace it entirely.
        ex.named[atom] = has_element;
      } else if (has_element && !same_name(a, l.element)) {
        log_message(4,
                    "e_extract_ct 6:two diferent names for an atom: new '%.*s'->'%.*s'(%d,str#%d->%d). Replaced "
                    "with new.",
                    6, l.text, 6, l.element, point, k, atom);
        take_label(a, l);
      } else if (has_element) {
        log_message(4,
                    "e_extract_ct 7:two identical names for an atom: new '%.*s'->'%.*s'(%d,str#%d->%d). Ignored.",
                    6, l.text, 6, l.element, point, k, atom);
      }
      continue;
    }
    if (!ex.named[atom]) {
      log_message(4, "e_extract_ct 8:add name to old atom:'%.*s'(%d,str#%d->%d).", 6, l.text, point, k, atom);
      take_label(a, l);
      ex.named[atom] = has_element;
    } else if (!has_element) {
      log_message(4,
                  "e_extract_ct 9a: name of an old atom differrs: new '%.*s'->'%.*s'(%d,str#%d->%d). Ignored new.",
                  6, l.text, 6, l.element, point, k, atom);
    } else if (!same_name(a, l.element)) {
      log_message(4,
                  "e_extract_ct 9: name of an old atom differs: new '%.*s'->'%.*s'(%d,str#%d->%d). Replaced with "
                  "new.",
                  6, l.text, 6, l.element, point, k, atom);
      take_label(a, l);
    } else {
      log_message(4, "e_extract_ct 10: duplicated name of an old atom: '%.*s'->'%.*s'(%d,str#%d->%d).", 6, l.text,
                  6, l.element, point, k, atom);
    }
  }
}

// The labels of a lone point: a point at the place of an existing atom is
// merged into it, any other becomes an atom.
void label_lone_point(Extraction& ex, int point, int atom, bool is_new) {
  CtAtom& a = ex.table[atom];
  ParsedLabel l;
  bool any = false;
  for (int k = 0; k < ex.ct->nLabels && k < kCtMaxLabels; ++k) {
    if (ex.ct->abLabelPoint[k] != point) continue;
    parse_label(ex, k, &l);
    const bool has_element = l.element[0] != '\0';
    if (is_new) {
      if (!any) {
        take_label(a, l);
        ex.named[atom] = has_element;
      } else if (has_element && !same_name(a, l.element)) {
        log_message(4, "e_extract_ct 11: different new name of an atom: '%.*s'->'%.*s'(%d->%d).", 6, a.name, 6,
                    l.element, point, atom);
        take_label(a, l);
        ex.named[atom] = 1;
      } else {
        log_message(4, "e_extract_ct 12:duplicated new name of an atom: '%.*s'(%d->%d).", 6, l.element, point,
                    atom);
      }
      any = true;
      continue;
    }
    any = true;
    // The merge count only feeds the log messages.
    const int times = ++ex.merges[atom];
    if (has_element && !ex.named[atom]) {
      log_message(4, "e_extract_ct 13: attached 'isolated' atom %d time(s): '%s'(%d->%d).", times, l.element, point,
                  atom);
      // Only the name is set, so marks the atom already holds survive and the label's marks are
      // added to them.
      set_name(a, l.element);
      ex.named[atom] = 1;
      a.num_h = static_cast<uint8_t>(a.num_h + l.num_h);
      a.radical = static_cast<uint8_t>(a.radical + l.radical);
      a.charge = static_cast<int8_t>(a.charge + l.charge);
    } else if (has_element && !same_name(a, l.element)) {
      // The name field may have no terminator, so a terminated copy is made for the "%s" in the
      // message.
      char old_name[7];
      std::memcpy(old_name, a.name, 6);
      old_name[6] = '\0';
      log_message(4,
                  "e_extract_ct 14:name of a new atom differs from name of a 'isolated' atom %d time(s): "
                  "'%s'->'%s'(%d->%d).",
                  times, old_name, l.element, point, atom);
    } else if (has_element) {
      log_message(4, "e_extract_ct 15:ignoring duplicated 'isolated' atom %d time(s): '%.*s'->'%.*s'(%d->%d).",
                  times, 6, l.text, 6, l.element, point, atom);
    } else {
      log_message(4, "e_extract_ct 16: 'isolated' atom without name %d time(s): (%d->%d), radical=%d charge=%d.",
                  times, point, atom, l.radical, l.charge);
      // A label holding only marks adjusts the atom beneath it: a lone "+" placed on an existing
      // "N" raises its charge by 1.
      a.num_h = static_cast<uint8_t>(a.num_h + l.num_h);
      a.radical = static_cast<uint8_t>(a.radical + l.radical);
      a.charge = static_cast<int8_t>(a.charge + l.charge);
    }
  }
  // An unlabelled lone point on an existing atom changes nothing but the merge count. A new one
  // keeps its empty row, which the finish turns into carbon.
  if (!is_new && !any) {
    const int times = ++ex.merges[atom];
    log_message(4, "e_extract_ct 16: 'isolated' atom without name %d time(s): (%d->%d), radical=%d charge=%d.",
                times, point, atom, 0, 0);
  }
}

int index_of_neighbour(const CtAtom& a, int other) {
  for (int i = 0; i < a.num_neighbours; ++i)
    if (a.neighbour[i] == other) return i;
  return -1;
}

}  // namespace

// On -1 the rows filled so far stay in the table, so its content should be used only after a
// non-negative return.
int e_extract_ct(const CtRecord* ct, CtAtom* table, int capacity) {
  if (!ct || !table || capacity <= 0) return -1;
  Extraction ex;
  ex.ct = ct;
  ex.table = table;
  ex.capacity = capacity;
  ex.glycan = (ct->bKindFlags & kCtGlycan) != 0;
  ex.slots = ex.glycan ? (ct->bResidueSlots > 0 ? ct->bResidueSlots : 1) : 1;
  ex.named.assign(static_cast<size_t>(capacity), 0);
  ex.merges.assign(static_cast<size_t>(capacity), 0);
  // Counts of a record from elsewhere are kept inside the arrays.
  const int points = ct->nPoints < 0 ? 0 : ct->nPoints > kCtMaxPoints ? kCtMaxPoints : ct->nPoints;
  int seg_points = ct->nSegPoints < 0 ? 0 : ct->nSegPoints > points ? points : ct->nSegPoints;
  // Segments take their points in pairs. With 5 segment points the fifth falls out here and is
  // handled below as a lone point.
  seg_points &= ~1;
  int point_atom[kCtMaxPoints];

  // Atoms at the segment points: equal grid positions are one atom.
  for (int p = 0; p < seg_points; ++p) {
    const int x = ct->anPointX[p], y = ct->anPointY[p];
    int atom = find_atom(ex, x, y);
    const bool is_new = atom < 0;
    if (is_new && (atom = new_atom(ex, x, y)) < 0) return -1;
    label_segment_point(ex, p, atom, is_new);
    point_atom[p] = atom;
  }

  // Bonds from the segments.
  for (int k = 0; k < seg_points / 2; ++k) {
    const int i = point_atom[2 * k], j = point_atom[2 * k + 1];
    CtAtom& a = table[i];
    CtAtom& b = table[j];
    // Stored types count from 0, so 0 becomes single and 3 aromatic; 255 also means single.
    const int type = ct->abSegType[k] == 255 ? 1 : ct->abSegType[k] + 1;
    // Both ends share one grid position and so one atom; keeping the bond would make the atom its
    // own neighbour.
    if (i == j) {
      log_message(4, "e_extract_ct 0: bond (xl[%d,%d]=%d,yl[]=%d,type=%d) is a point. \"%.*s\" j-valence=%d: ignored",
                  2 * k, 2 * k + 1, a.x, a.y, type, 6, a.name, a.num_neighbours);
      continue;
    }
    const int slot_a = index_of_neighbour(a, j);
    if (slot_a >= 0) {
      const int slot_b = index_of_neighbour(b, i);
      const int old = a.bond_type[slot_a];
      // A second segment between the same atoms does not add up: single over double stays 2, not
      // 3. Both rows are updated so the two directions agree.
      const int larger = old > type ? old : type;
      log_message(4, "e_extract_ct 3: sum.bond_type=%d+%d, replaced with %d (atoms %d, %d connected by 2 bonds).",
                  old, type, larger, i, j);
      a.bond_type[slot_a] = static_cast<uint8_t>(larger);
      if (slot_b >= 0) b.bond_type[slot_b] = static_cast<uint8_t>(larger);
      continue;
    }
    // Both ends are checked before either row is written, so a bond is never recorded on one side
    // only.
    if (a.num_neighbours + 1 > kNeighbourLimit) {
      log_message(4, "e_extract_ct 1: \"%.*s\" j-valence=%d > %d. Ret=-1", 6, a.name, a.num_neighbours + 1,
                  kNeighbourLimit);
      return -1;
    }
    if (b.num_neighbours + 1 > kNeighbourLimit) {
      log_message(4, "e_extract_ct 2: \"%.*s\" l-valence=%d > %d. Ret=-1", 6, b.name, b.num_neighbours + 1,
                  kNeighbourLimit);
      return -1;
    }
    a.neighbour[a.num_neighbours] = static_cast<uint8_t>(j);
    a.bond_type[a.num_neighbours] = static_cast<uint8_t>(type);
    // The sign tells which end of the segment the atom is: segment 0 stores -2 at its first point
    // and 1 at its second.
    a.segment_ref[a.num_neighbours] = static_cast<int8_t>(-(k + 1) - 1);
    ++a.num_neighbours;
    b.neighbour[b.num_neighbours] = static_cast<uint8_t>(i);
    b.bond_type[b.num_neighbours] = static_cast<uint8_t>(type);
    b.segment_ref[b.num_neighbours] = static_cast<int8_t>(k + 1);
    ++b.num_neighbours;
  }

  // Lone points: atoms of their own, or merged into the atom at their place.
  for (int p = seg_points; p < points; ++p) {
    const int x = ct->anPointX[p], y = ct->anPointY[p];
    int atom = find_atom(ex, x, y);
    const bool is_new = atom < 0;
    if (is_new && (atom = new_atom(ex, x, y)) < 0) return -1;
    label_lone_point(ex, p, atom, is_new);
  }

  // Finish: unnamed atoms are carbon; element rows and valences.
  for (int i = 0; i < ex.count; ++i) {
    CtAtom& a = table[i];
    int aromatic = 0, odd = 0;
    const int sum = atom_bond_order_sum(&a, &aromatic, &odd);
    const bool named = ex.named[i] != 0 && a.name[0] != '\0';
    if (!named) {
      set_name(a, "C");
      std::memcpy(a.symbol, "C\0\0\0\0\0", sizeof a.symbol);
      // Hydrogens are filled in only when no label gave some and the bonds are regular; the
      // complemented odd count shuts out atoms with one or more than three aromatic bonds.
      if (a.num_h == 0 && odd == 0) a.num_h = static_cast<uint8_t>(atom_free_valence("C", sum, a.charge, a.radical));
    }
    if (ex.glycan) {
      a.element_row = kNoAtomType;
      continue;
    }
    // The name is tried as it stands first, without a message. Label parsing leaves D and T in the
    // name, so "CD3" gets its second try as "C".
    int row = get_atom_type_quiet(a.name);
    if (row == kNoAtomType) {
      char stripped[7];
      std::memcpy(stripped, a.name, 6);
      stripped[6] = '\0';
      strip_hydrogen_counts(stripped, nullptr);
      row = get_atom_type(stripped);
    }
    a.element_row = static_cast<uint8_t>(row);
    if (row < kElementRows) {
      // A named atom with one single bond and two hydrogens gets 1 + 2 = 3. Since a sum of nothing
      // is stored as 15, the value 0 is left for an unlabelled carbon that has hydrogens.
      if (named) {
        const int v = sum + a.num_h;
        a.valence = static_cast<uint8_t>(v == 0 ? 15 : v);
      } else if (a.num_h == 0) {
        a.valence = static_cast<uint8_t>(a.num_neighbours == 0 ? 15 : sum);
      } else {
        a.valence = 0;
      }
    }
  }
  return ex.count;
}

// Walks depth first with its own stack, using label 0 as "not visited". labels needs num_atoms
// bytes; after a negative return it is only partly filled.
int label_components(int num_atoms, const CtAtom* table, uint8_t* labels) {
  if (num_atoms <= 0 || !table || !labels) return 0;
  std::memset(labels, 0, static_cast<size_t>(num_atoms));
  std::vector<int> stack;
  int components = 0;
  for (int start = 0; start < num_atoms; ++start) {
    if (labels[start]) continue;
    if (++components > 254) return -2;
    labels[start] = static_cast<uint8_t>(components);
    stack.assign(1, start);
    // mark_component: every atom reached from the start gets its number.
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      for (int k = 0; k < table[i].num_neighbours && k < kMaxNeighbours; ++k) {
        const int j = table[i].neighbour[k];
        if (j >= num_atoms) return -1;
        if (labels[j] == 0) {
          // Labelling before pushing puts each atom on the stack at most once, so rings end the
          // walk normally.
          labels[j] = static_cast<uint8_t>(components);
          stack.push_back(j);
        } else if (labels[j] != components) {
          return -1;
        }
      }
    }
  }
  return components;
}

}  // namespace chem
