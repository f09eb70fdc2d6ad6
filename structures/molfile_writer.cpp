/*
 * Turns a drawing record into molfile text and checks that the text still describes the same
 * compound. structure_to_molfile builds an atom table, gives aromatic bonds alternating orders
 * when asked, writes a V2000 record into the output list, reads those lines back into dest and
 * compares the two formulas. Glycans leave this path early and are written as KCF text between a
 * molfile header and its end line, without being read back. wrap_standalone_glycan puts the same
 * kind of frame around KCF text that already exists.
 */
#include "structures/molfile_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chem/element_valences.h"
#include "chem/mol_struct.h"
#include "core/checksums.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "structures/molfile_record.h"

namespace structures {

namespace {

using chem::CtAtom;
using chem::CtRecord;

constexpr int kMaxNameLine = 80;
// The valence of an atom that has neither bonds nor hydrogens.
constexpr uint8_t kNoValence = 15;

// An element-like atom: a name of one upper-case letter and an optional
// lower-case one that names an element ("Ph" does not). Any other atom is
// an alias.
bool element_like(const CtAtom& a) {
  const size_t n = strnlen(a.name, sizeof a.name);
  if (n < 1 || n > 2) return false;
  if (!std::isupper(static_cast<unsigned char>(a.name[0]))) return false;
  if (n == 2 && !std::islower(static_cast<unsigned char>(a.name[1]))) return false;
  return a.element_row < chem::kElementRows;
}

std::string atom_name(const CtAtom& a) { return std::string(a.name, strnlen(a.name, sizeof a.name)); }

// The segment index of a neighbour slot and whether the atom is at the
// segment's first point.
int segment_of(int ref, bool* at_first) {
  *at_first = ref < 0;
  // References 1 and -2 both mean segment 0, and 2 and -3 mean segment 1. References 0 and -1 come
  // out as -1, no segment, which the bond writer tests for.
  return ref < 0 ? -ref - 2 : ref - 1;
}

// Molfile coordinates of an atom from its grid position.
void molfile_xy(const CtAtom& a, const CtRecord* t, double* x, double* y) {
  // A zero scale would mean a division by zero, so the bare grid position is used instead, with y
  // turned over because molfile y grows upward.
  if (t && t->dXScale != 0 && t->dYScale != 0) {
    *x = (a.x - t->dXOffset) / t->dXScale;
    *y = (a.y - t->dYOffset) / t->dYScale;
  } else {
    *x = a.x;
    *y = -a.y;
  }
}

// ---- alternating bonds ----------------------------------------------------------

// The search for one double bond per aromatic atom that needs one: a
// matching over the aromatic bonds between such atoms, by backtracking that
// takes the atom with the fewest choices first, bounded by a step cap.
struct AltSearch {
  CtAtom* table;
  int count;
  std::vector<uint8_t> needs;    // the atom needs one double bond among its aromatic bonds
  std::vector<uint8_t> matched;
  long steps = 0;
  long cap;
  // Set once the cap is passed; it stops every level of the recursion from trying further
  // partners, so the search ends soon after.
  bool capped = false;

  bool free_partner(int atom, int slot) const {
    const CtAtom& a = table[atom];
    // Type 4 is the aromatic bond. A bond already set to 2 no longer qualifies, and matched rules
    // out an atom that has its partner.
    if (a.bond_type[slot] != 4) return false;
    const int b = a.neighbour[slot];
    return b < count && needs[static_cast<size_t>(b)] && !matched[static_cast<size_t>(b)];
  }

  // One call matches one atom and recurses for the rest. In a benzene ring numbered around, atom 0
  // has two choices and takes 1, atom 2 then has one choice left, 3, and 4 pairs with 5; the
  // fourth call finds no open atom and succeeds.
  bool solve() {
    if (++steps > cap) {
      capped = true;
      return false;
    }
    int best = -1, best_choices = 1 << 30;
    for (int i = 0; i < count; ++i) {
      if (!needs[static_cast<size_t>(i)] || matched[static_cast<size_t>(i)]) continue;
      int choices = 0;
      for (int s = 0; s < table[i].num_neighbours; ++s)
        if (free_partner(i, s)) ++choices;
      if (choices < best_choices) {
        best = i;
        best_choices = choices;
      }
      if (choices == 0) break;
    }
    if (best < 0) return true;  // every atom that needs a double bond has one
    if (best_choices == 0) return false;
    CtAtom& a = table[best];
    for (int s = 0; s < a.num_neighbours && !capped; ++s) {
      if (!free_partner(best, s)) continue;
      const int b = a.neighbour[s];
      mark_bond(table, best, s, 2);
      matched[static_cast<size_t>(best)] = matched[static_cast<size_t>(b)] = 1;
      if (solve()) return true;
      // Both the bond order and the two marks go back before the next partner is tried, since all
      // levels share the same table.
      mark_bond(table, best, s, 4);
      matched[static_cast<size_t>(best)] = matched[static_cast<size_t>(b)] = 0;
    }
    return false;
  }
};

// Whether an atom with aromatic bonds needs one double bond among them: its
// standard valence leaves a free valence when every aromatic bond is single.
bool needs_double_bond(const CtAtom& a) {
  int sum = a.num_h, aromatic = 0;
  for (int s = 0; s < a.num_neighbours; ++s) {
    const int t = a.bond_type[s];
    if (t == 4)
      ++aromatic;
    else
      sum += t >= 1 && t <= 3 ? t : 1;
  }
  if (aromatic == 0) return false;
  sum += aromatic;
  // An aromatic CH with one hydrogen and two aromatic bonds has the sum 3; with a valence of 4 one
  // place is free and it needs a double bond. Furan's oxygen has the sum 2 at valence 2 and needs
  // none.
  const int v = chem::atom_valence(a.name, a.element_row < chem::kElementRows ? a.element_row : -1, sum, 0,
                                   a.charge, a.radical);
  return v > 0 && v - sum >= 1;
}

// Each connected set of atoms that need a double bond must have an even size.
bool even_sets(const AltSearch& s) {
  std::vector<uint8_t> seen(static_cast<size_t>(s.count), 0);
  std::vector<int> stack;
  for (int start = 0; start < s.count; ++start) {
    if (!s.needs[static_cast<size_t>(start)] || seen[static_cast<size_t>(start)]) continue;
    int size = 0;
    stack.assign(1, start);
    seen[static_cast<size_t>(start)] = 1;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      ++size;
      for (int k = 0; k < s.table[i].num_neighbours; ++k) {
        const int j = s.table[i].neighbour[k];
        if (s.table[i].bond_type[k] != 4 || j >= s.count || !s.needs[static_cast<size_t>(j)] ||
            seen[static_cast<size_t>(j)])
          continue;
        seen[static_cast<size_t>(j)] = 1;
        stack.push_back(j);
      }
    }
    if (size % 2) return false;
  }
  return true;
}

// ---- the MOLfile ------------------------------------------------------------------

// The alias text of an atom: its name, the charge ("+", "-", with the
// magnitude above 1) and one "^" per radical dot (at most two).
std::string alias_text(const CtAtom& a) {
  // Name "Ph" with charge +2 gives "Ph+2", and charge -1 with radical 2 gives "Ph-^". A radical
  // value of 1 adds no dot.
  std::string t = atom_name(a);
  if (a.charge != 0) {
    t += a.charge > 0 ? "+" : "-";
    if (std::abs(a.charge) > 1) t += std::to_string(std::abs(a.charge));
  }
  const int dots = a.radical == 2 ? 1 : a.radical == 3 ? 2 : 0;
  t.append(static_cast<size_t>(dots), '^');
  return t;
}

int isotope_value(const CtAtom& a) {
  const std::string n = atom_name(a);
  return n == "D" ? 2 : n == "T" ? 3 : 0;
}

// The valence column of an atom.
int valence_field(const CtAtom& a) {
  // A stored valence is the starting value. A stored 0 with hydrogens present is replaced by the
  // bond orders plus the hydrogens, so that the hydrogens are not lost from the text: two single
  // bonds and one hydrogen give 3.
  int v = a.valence;
  if (v == 0 && a.num_h > 0) {
    int aromatic = 0, odd = 0;
    const int sum = chem::atom_bond_order_sum(&a, &aromatic, &odd);
    if (odd < 0) {
      log_message(1, "Atom has wrong number of aromatic bonds\n");
      v = 0;
    } else {
      v = sum + a.num_h;
    }
  }
  // A standard carbon needs no valence.
  if (atom_name(a) == "C" && v == 4 && (a.valence == 0 || (a.num_neighbours != 0 && a.num_neighbours != 2)) &&
      a.radical == 0 && a.charge == 0)
    v = 0;
  return v;
}

std::string glycan_residue_name(const CtRecord* ct, int k) {
  const int slots = ct->bResidueSlots > 0 ? ct->bResidueSlots : 1;
  const int first = k * slots;
  if (first >= chem::kCtMaxLabels) return "";
  // A name may run on through all slots of its residue, so the length limit covers them together,
  // cut where the label array ends. With 2 slots, residue 3 (counted from 0) begins at label 6.
  const int n = std::min(slots, chem::kCtMaxLabels - first) * chem::kCtLabelSize;
  const char* p = ct->aszLabel[first];
  return std::string(p, strnlen(p, static_cast<size_t>(n)));
}

// The residue (from 1) whose label stands at a point; 0 when none.
int find_point(const CtRecord* ct, int point) {
  for (int k = 0; k < ct->nLabels && k < chem::kCtMaxLabels; ++k)
    if (ct->anLabelX[k] == ct->anPointX[point] && ct->anLabelY[k] == ct->anPointY[point]) return k + 1;
  return 0;
}

}  // namespace

std::string first_name_of(const char* names) {
  if (!names) return "";
  const char* sep = std::strstr(names, kNamesSeparator);
  const size_t n = sep ? static_cast<size_t>(sep - names) : std::strlen(names);
  return std::string(names, n < kMaxNameLine ? n : kMaxNameLine);
}

uint32_t structure_checksum(const CtRecord* ct) {
  // The status flags are cleared in a copy, so they cannot change the sum and the caller's record
  // stays as it is. The sum runs over raw bytes, so leftovers in unused fields within the range
  // count too.
  CtRecord copy = *ct;
  copy.uStatusFlags = 0;
  return crc32(&copy, static_cast<uint16_t>(chem::kCtChecksumBytes));
}

void mark_bond(CtAtom* table, int atom, int slot, int order) {
  // Each bond is stored at both of its atoms, and the two copies must change together because the
  // search and the writer may read either side. If the other side is missing, this side keeps the
  // new order and a message is logged.
  CtAtom& a = table[atom];
  a.bond_type[slot] = static_cast<uint8_t>(order);
  CtAtom& b = table[a.neighbour[slot]];
  for (int k = 0; k < b.num_neighbours; ++k) {
    if (b.neighbour[k] == atom) {
      b.bond_type[k] = static_cast<uint8_t>(order);
      return;
    }
  }
  log_message(4, "mark_bond ERROR: cannot find mirror bond");
}

int mark_alternating_bonds(CtAtom* table, int count, int step_cap) {
  bool any = false;
  for (int i = 0; i < count && !any; ++i)
    for (int s = 0; s < table[i].num_neighbours; ++s)
      if (table[i].bond_type[s] == 4) any = true;
  if (!any) return 1;

  // The changes go into a copy, so each return of 0 leaves the caller's table as it was.
  std::vector<CtAtom> work(table, table + count);
  AltSearch search{work.data(), count, {}, {}, 0, step_cap};
  search.needs.resize(static_cast<size_t>(count));
  search.matched.assign(static_cast<size_t>(count), 0);
  // Worked out for every atom before the first bond changes, because the test counts bonds of type
  // 4.
  for (int i = 0; i < count; ++i) search.needs[static_cast<size_t>(i)] = needs_double_bond(work[i]) ? 1 : 0;
  const bool done = even_sets(search) && search.solve();
  if (!done) {
    log_message(4, "mark_alternating_bonds: Cannot make alt path.");
    log_message(4, "mark_alternating_bonds: Could not set alternating bonds.");
    return 0;
  }
  // The aromatic bonds left over are single.
  for (int i = 0; i < count; ++i)
    for (int s = 0; s < work[i].num_neighbours; ++s)
      if (work[i].bond_type[s] == 4) mark_bond(work.data(), i, s, 1);
  // A valence taken from the aromatic bonds (their count plus one) is taken
  // again from the bonds as now assigned, so that every atom keeps its
  // hydrogens: furan's oxygen keeps valence 2, not 3.
  for (int i = 0; i < count; ++i) {
    CtAtom& a = work[i];
    if (a.valence == 0 || a.valence == kNoValence) continue;
    // The caller's table is asked because it still has the aromatic types, which the copy has lost
    // by now.
    bool aromatic = false;
    for (int s = 0; s < table[i].num_neighbours; ++s)
      if (table[i].bond_type[s] == 4) aromatic = true;
    if (!aromatic) continue;
    const int v = chem::atom_bond_order_sum(&a, nullptr, nullptr) + a.num_h;
    a.valence = static_cast<uint8_t>(v == 0 ? kNoValence : v);
  }
  // No atom may end with two double bonds among its aromatic ones.
  for (int i = 0; i < count; ++i) {
    int doubles = 0;
    for (int s = 0; s < table[i].num_neighbours; ++s)
      if (table[i].bond_type[s] == 4 && work[i].bond_type[s] == 2) ++doubles;
    if (doubles > 1) {
      log_message(4, "mark_alternating_bonds: Valence error: %d double bonds to aromatic atom.", doubles);
      log_message(4, "mark_alternating_bonds: Could not set alternating bonds.");
      return 0;
    }
  }
  std::copy(work.begin(), work.end(), table);
  return 1;
}

int write_molfile_v2000(LineSource* out, int count, const CtAtom* table, const char* names, const char* comment,
                        const CtRecord* transform, const int8_t* segment_stereo) {
  if (count < 0) count = 0;
  const std::string name = first_name_of(names);
  line_source_printf(out, "%s\n", name.c_str());
  line_source_printf(out, "-MORVADEL-05049912252D 1   1.0         0.0    %6ld\n", 0L);
  line_source_printf(out, "%.80s\n", comment ? comment : "");

  // Property lines: aliases, charges with radicals, charges above 3 and
  // triplet or singlet radicals need them; then every charge and radical of an
  // element-like atom goes there.
  bool property_lines = false;
  int aliases = 0;
  for (int i = 0; i < count; ++i) {
    const CtAtom& a = table[i];
    const bool alias = !element_like(a);
    if (alias) ++aliases;
    if (alias || (a.charge != 0 && a.radical != 0) || std::abs(a.charge) > 3 || a.radical == 3 || a.radical == 1)
      property_lines = true;
  }
  std::vector<int> chg_atoms, chg_values, rad_atoms, rad_values, iso_atoms, iso_values;
  for (int i = 0; i < count; ++i) {
    const CtAtom& a = table[i];
    // With property lines in use, the charges and radicals of element-like atoms go there and the
    // atom lines keep code 0, because a reader that finds "M  CHG" or "M  RAD" lines ignores the
    // codes of the atom lines.
    if (property_lines && element_like(a)) {
      if (a.charge != 0) {
        chg_atoms.push_back(i + 1);
        chg_values.push_back(a.charge);
      }
      if (a.radical != 0) {
        rad_atoms.push_back(i + 1);
        rad_values.push_back(a.radical);
      }
    }
    if (const int iso = isotope_value(a)) {
      iso_atoms.push_back(i + 1);
      iso_values.push_back(iso);
    }
  }
  const auto lines_of = [](size_t n) { return static_cast<int>((n + 7) / 8); };
  // Must agree with the lines written at the end: two per alias and one for "M  END". One alias
  // and one charged element-like atom give 1 + 2 + 1 = 4.
  const int property_count = lines_of(chg_atoms.size()) + lines_of(rad_atoms.size()) + lines_of(iso_atoms.size()) +
                             2 * aliases + 1;
  int bonds = 0;
  for (int i = 0; i < count; ++i) bonds += table[i].num_neighbours;
  line_source_printf(out, "%3d%3d  0  0  0  0  0  0  0  0%3d%s\n", count, bonds / 2, property_count, " V2000");

  // Coordinates, with nearly linear atoms straightened.
  std::vector<double> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
  std::vector<StraightenRow> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    molfile_xy(table[i], transform, &x[static_cast<size_t>(i)], &y[static_cast<size_t>(i)]);
    StraightenRow& r = rows[static_cast<size_t>(i)];
    // The full bond count goes in though two bonds are stored, so that a branched atom is not
    // taken for a linear one.
    r.bonds = table[i].num_neighbours;
    for (int s = 0; s < 2 && s < r.bonds; ++s) {
      r.neighbour[s] = table[i].neighbour[s];
      r.type[s] = table[i].bond_type[s];
    }
  }
  std::unique_ptr<bool[]> moved(new bool[static_cast<size_t>(count) + 1]());
  straighten_atoms(count, rows.data(), x.data(), y.data(), moved.get());
  for (double* v : {x.data(), y.data()})
    for (int i = 0; i < count; ++i)
      if (std::fabs(v[i]) < 0.00005) v[i] = 0;  // no "-0.0000"

  static const int kChargeCodes[7] = {7, 6, 5, 0, 3, 2, 1};  // charge -3..+3
  for (int i = 0; i < count; ++i) {
    const CtAtom& a = table[i];
    const bool alias = !element_like(a);
    const std::string n = atom_name(a);
    std::string symbol = n;
    int mass_diff = 0;
    if (n == "D" || n == "T") {
      // Written as hydrogen with the difference from mass 1; the "M  ISO" line gives the full mass
      // 2 or 3 as well.
      symbol = "H";
      mass_diff = n == "D" ? 1 : 2;
    } else if (alias) {
      // A carbon holds the place, since the real text follows in the "A  " lines.
      symbol = "C";
    }
    int code = 0;
    if (!property_lines && !alias) {
      if (a.charge >= -3 && a.charge <= 3) code = kChargeCodes[a.charge + 3];
      if (a.charge == 0 && a.radical == 2) code = 4;
    }
    line_source_printf(out, "%10.4f%10.4f%10.4f %-3.3s%2d%3d  0     0%3d  0  0  0  0\n", x[static_cast<size_t>(i)],
                       y[static_cast<size_t>(i)], 0.0, symbol.c_str(), mass_diff, code, valence_field(a));
  }

  // Bonds, each once from the lower-numbered atom; a wedge starts at its mark.
  for (int i = 0; i < count; ++i) {
    const CtAtom& a = table[i];
    for (int s = 0; s < a.num_neighbours; ++s) {
      const int j = a.neighbour[s];
      if (j <= i) continue;
      bool at_first = false;
      const int segment = segment_of(a.segment_ref[s], &at_first);
      const int stereo =
          segment_stereo && segment >= 0 && segment < chem::kCtMaxSegments ? segment_stereo[segment] : 0;
      // A molfile wedge starts at the bond's first atom. With stereo 1 and a negative reference,
      // atom i is at the segment's first point and stays first; with stereo 1 and a positive
      // reference, j is there, so the two are swapped. Stereo -1 reverses both cases.
      if (stereo != 0) {
        // The atom at the segment's first point has a negative reference; a
        // negative stereo value starts at the second point.
        const bool swap = (a.segment_ref[s] < 0) == (stereo < 0);
        line_source_printf(out, "%3u%3u%3u%3u  0  0  0\n", static_cast<unsigned>((swap ? j : i) + 1),
                           static_cast<unsigned>((swap ? i : j) + 1), static_cast<unsigned>(a.bond_type[s]),
                           static_cast<unsigned>(std::abs(stereo)));
      } else {
        line_source_printf(out, "%3u%3u%3u  0  0  0  0\n", static_cast<unsigned>(i + 1), static_cast<unsigned>(j + 1),
                           static_cast<unsigned>(a.bond_type[s]));
      }
    }
  }

  // Property lines.
  int aliases_written = 0;
  for (int i = 0; i < count; ++i) {
    if (element_like(table[i])) continue;
    line_source_printf(out, "A  %d\n", i + 1);
    line_source_printf(out, "%s\n", alias_text(table[i]).c_str());
    ++aliases_written;
  }
  const std::string props =
      format_property_lines("CHG", chg_atoms.data(), chg_values.data(), static_cast<int>(chg_atoms.size())) +
      format_property_lines("RAD", rad_atoms.data(), rad_values.data(), static_cast<int>(rad_atoms.size())) +
      format_property_lines("ISO", iso_atoms.data(), iso_values.data(), static_cast<int>(iso_atoms.size()));
  for (size_t at = 0; at < props.size();) {
    const size_t lf = props.find('\n', at);
    line_source_printf(out, "%s", props.substr(at, lf + 1 - at).c_str());
    at = lf + 1;
  }
  line_source_printf(out, "M  END\n");
  line_source_printf(out, "$$$$\n");
  return aliases_written == aliases ? 0 : 1;
}

void write_kcf_mol_header(LineSource* out, const char* names, const char* second, int item_count) {
  line_source_printf(out, "%.80s\n", names ? names : "");
  line_source_printf(out, "  -VORNMS-12099911132D 1   1.0         0.0          \n");
  line_source_printf(out, "%.80s\n", second ? second : "");
  line_source_printf(out, "  0  0  0  0  0  0  0  0  0  0999 V2000\n");
  // The count tells a reader how many of the following lines to pass over, so it must be the exact
  // number of KCF lines.
  line_source_printf(out, "S  SKP%3d\n", item_count);
}

void write_kcf_glycan(const CtRecord* ct, const char* entry_name, LineSource* out, double bond_length) {
  const int residues = ct->nLabels < 0 ? 0 : std::min<int>(ct->nLabels, chem::kCtMaxLabels);
  const int segments = std::max(0, static_cast<int>(ct->nSegPoints) / 2);
  line_source_printf(out, "ENTRY \t%s \tGlycan\n", entry_name ? entry_name : "");
  line_source_printf(out, "NODE  \t%d\n", residues);
  // The transform for the requested bond length.
  double sx = 0, sy = 0;
  if (bond_length > 0 && segments > 0) {
    double total = 0;
    for (int k = 0; k < segments; ++k) {
      const double dx = ct->anPointX[2 * k + 1] - ct->anPointX[2 * k];
      const double dy = ct->anPointY[2 * k + 1] - ct->anPointY[2 * k];
      total += std::sqrt(dx * dx + dy * dy);
    }
    const double average = total / segments;
    // Grid units per output unit: an average of 60 for a requested 10 gives 6, and a label at
    // (120, 60) is written as 20.00 and -10.00. The minus turns y over. An average of 0 leaves
    // both factors at 0, which selects the bare grid position below.
    sx = average / bond_length;
    sy = -average / bond_length;
  }
  for (int k = 0; k < residues; ++k) {
    const std::string name = glycan_residue_name(ct, k);
    const double x = sx != 0 ? ct->anLabelX[k] / sx : ct->anLabelX[k];
    const double y = sy != 0 ? ct->anLabelY[k] / sy : -ct->anLabelY[k];
    line_source_printf(out, "      \t%d \t%s \t%.2f \t%.2f\n", k + 1, name.c_str(), x, y);
  }
  line_source_printf(out, "EDGE  \t%d\n", segments);
  for (int e = 0; e < segments && e < chem::kCtMaxSegments; ++e) {
    const int r1 = find_point(ct, 2 * e), r2 = find_point(ct, 2 * e + 1);
    const int anomer = ct->abSegType[e];
    // One byte holds both linkage positions, the first residue's in the upper half. The cast to
    // unsigned keeps a set high bit from making the value negative. 0x14 with anomer 1 between
    // residues 2 and 1 gives "2:a1" and "1:4".
    const int positions = static_cast<uint8_t>(ct->acSegStereo[e]);
    const int p1 = positions >> 4, p2 = positions & 0xF;
    std::string first = std::to_string(r1), second = std::to_string(r2);
    if (anomer || p1) {
      first += ':';
      if (anomer) first += static_cast<char>(anomer + 96);
      if (p1) first += static_cast<char>('0' + p1);
    }
    if (p2) {
      second += ':';
      second += static_cast<char>('0' + p2);
    }
    // An edge with an end at no residue is still written, with residue number 0 and a leading "?".
    line_source_printf(out, "%c      \t%d \t%s \t%s\n", r1 && r2 ? ' ' : '?', e + 1, first.c_str(), second.c_str());
  }
  line_source_printf(out, "///\n");
}

bool wrap_standalone_glycan(LineList* lines, CtRecord* ct, const char* name_line) {
  if (!(ct->bKindFlags & chem::kCtGlycan) || (ct->bKindFlags & chem::kCtGlycanInSkp)) return false;
  // The KCF text's lines (a glycan's scale code counts them) end at "///".
  constexpr int kMaxSkippedLines = 999;
  const int kcf_lines = ct->uScaleCode;
  // The upper bound is what the three-column count of the "S  SKP" line can hold. This test and
  // the one for "///" come before the first change, so a result of false leaves both the lines and
  // the record as they were.
  if (kcf_lines < 5 || kcf_lines > kMaxSkippedLines) return false;
  LineNode* last = lines->at(static_cast<size_t>(kcf_lines - 1));
  if (!last || last->text.compare(0, 3, "///") != 0) return false;
  // Placed directly behind the KCF text, so lines that follow it in the list stay outside the
  // molfile.
  lines->insert_after(last, "M  END\n");
  LineList header;
  LineSource sink{nullptr, &header, nullptr};
  write_kcf_mol_header(&sink, name_line, chem::kGlycanComment, kcf_lines);
  // Walking the header backwards and adding each line at the head leaves the lines in their right
  // order.
  for (LineNode* n = header.tail(); n; n = n->prev) lines->add_head(n->text);
  // Also makes a second call return false instead of adding another header.
  ct->bKindFlags |= chem::kCtGlycanInSkp;
  return true;
}

int structure_to_molfile(const CtRecord* src, long id, unsigned long cas, const char* names, const char* second,
                         LineList* out, CtRecord* dest, uint32_t* checksum, double bond_length, int message_switch,
                         AromaticBonds aromatic) {
  if (dest != src) *dest = *src;
  // Kept so that the reading back starts at the first line added here, even when the list already
  // held other records.
  LineNode* const before = out->tail();
  LineSource sink{nullptr, out, out->tail()};
  if (dest->bKindFlags & chem::kCtGlycan) {
    const int residues = std::max<int>(0, dest->nLabels);
    const int edges = std::max(0, static_cast<int>(dest->nSegPoints) / 2);
    // ENTRY, NODE, EDGE and "///" are the four extra lines: 3 residues and 2 edges give 9.
    write_kcf_mol_header(&sink, names, second, edges + residues + 4);
    write_kcf_glycan(dest, first_name_of(names).c_str(), &sink, bond_length);
    line_source_printf(&sink, "M  END\n");
    line_source_printf(&sink, "$$$$\n");
    // The checksum is not set on this path, and dest stays the plain copy of src.
    return 0;
  }
  // The comment line.
  char comment[96] = "";
  if (cas) std::snprintf(comment, sizeof comment, "CAS rn = %lu", cas);
  if (id) {
    const size_t n = std::strlen(comment);
    std::snprintf(comment + n, sizeof comment - n, "%sSpec ID = %ld", n ? ", " : "", id);
  }
  const int capacity = dest->nPoints > 0 ? dest->nPoints : 1;
  std::vector<CtAtom> table(static_cast<size_t>(capacity));
  int atoms = 0, components = 0, charge = 0;
  char formula[chem::kCtFormulaSize] = "";
  chem::ct_to_atom_table(dest, table.data(), capacity, &atoms, formula, &components, &charge);
  std::memcpy(dest->szFormula, formula, sizeof formula);
  dest->nComponents = components;
  dest->nTotalCharge = charge;
  if (message_switch > 0 && message_switch < 10 && components > 1)
    log_message(9, "Structure is made out of %d disconnected parts%s\n", components,
                (dest->bKindFlags & chem::kCtGlycan) ? " (Glycan)" : "");
  if (atoms < 0) atoms = 0;
  // Done before any line is written, so a failure here adds nothing to out. Later failures return
  // with the new lines still in the list.
  if (atoms > 0 && aromatic == AromaticBonds::alternate && mark_alternating_bonds(table.data(), atoms) != 1)
    return kAromaticNotAlternated;
  const int w = write_molfile_v2000(&sink, atoms, table.data(), names, comment, dest, dest->acSegStereo);
  if (w != 0) {
    log_message(3, "Failed to transform structure to MOLfile format.");
    return w;
  }
  // Read back the lines just written.
  LineSource back = line_source_from_list(out);
  back.position = before ? before->next : out->head();
  char text[81];
  // dest now becomes what a reader of the text would get. On an error it comes back zeroed, and so
  // does src when both are the same record. The last argument 0 asks for no rescaling.
  const int e = read_molfile_record(&back, 0, dest, text, sizeof text, 0);
  if (e != 0) {
    log_message(3, "Error detected in MOLfile structure. Structure ignored.");
    return e;
  }
  // Taken from the record as read back, before its formula, component count and charge are filled
  // in below.
  if (checksum) *checksum = structure_checksum(dest);
  char again[chem::kCtFormulaSize] = "";
  int again_components = 0, again_charge = 0, again_atoms = 0;
  chem::ct_to_atom_table(dest, nullptr, 0, &again_atoms, again, &again_components, &again_charge);
  // Both formulas describe the same structure, before and after its trip through the text, so a
  // difference means that atoms or hydrogens were changed on the way.
  if (std::strcmp(formula, again) != 0) {
    // The text written is another compound than the one read: it is not
    // handed on. (A formula of several parts begins with a mark byte.)
    const auto shown = [](const char* f) { return f + (*f == chem::kMultiComponentMark ? 1 : 0); };
    log_message(4, "arom. to alt. bond conversion changed struct. formula from %s to %s. ID=%ld", shown(formula),
                shown(again), id);
    return kAromaticFormulaChanged;
  }
  std::memcpy(dest->szFormula, again, sizeof again);
  dest->nComponents = again_components;
  dest->nTotalCharge = again_charge;
  return 0;
}

}  // namespace structures
