#include "chem/molfile_to_ct.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "chem/element_valences.h"
#include "core/messages.h"

namespace chem {

namespace {

struct DefaultValence {
  const char* symbol;
  int valence;
};

const DefaultValence kDefaultValences[] = {
    {"H", 1},  {"Li", 1}, {"Be", 2}, {"B", 3},  {"C", 4},  {"N", 3},  {"O", 2},  {"F", 1},  {"Na", 1},
    {"Mg", 2}, {"Al", 3}, {"Si", 4}, {"P", 3},  {"S", 2},  {"Cl", 1}, {"Ar", 0}, {"K", 1},  {"Ca", 2},
    {"Sc", 3}, {"Ti", 2}, {"V", 3},  {"Cr", 2}, {"Mn", 2}, {"Fe", 2}, {"Co", 5}, {"Ni", 2}, {"Cu", 2},
    {"Zn", 4}, {"Ga", 2}, {"Ge", 4}, {"As", 3}, {"Se", 2}, {"Br", 1}, {"Kr", 0}, {"Rb", 1}, {"Sr", 2},
    {"Y", 1},  {"Zr", 1}, {"Ag", 1}, {"Sn", 2}, {"Sb", 3}, {"Te", 2}, {"I", 1},  {"Cs", 1}, {".", 1},
    {"+", 1},  {"-", 1},  {":", 1},  {"D", 1},  {"T", 1},  {"Au", 2}, {"Hg", 2}, {"Pb", 2},
};
static_assert(sizeof kDefaultValences / sizeof kDefaultValences[0] == 53);

// Terminated copy of a 6-character symbol field.
struct Symbol {
  char text[7];
  explicit Symbol(const char* field) {
    const size_t n = strnlen(field, 6);
    std::memcpy(text, field, n);
    text[n] = '\0';
  }
  bool is(const char* s) const { return std::strcmp(text, s) == 0; }
};

// Nearest grid value, kept inside the 16-bit grid.
int16_t to_grid(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int16_t>(std::lround(v));
}

bool wanted(int level) { return level <= g_nLogLevel && g_szLogFile[0] != '\0'; }

void copy_out(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The label of an atom placed in the drawing: symbol ("D" or "T" for a
// hydrogen isotope), hydrogens, radical mark and charge, at most 6 characters.
void make_label(const MolAtom& a, char out[kCtLabelSize]) {
  const Symbol sym(a.szSymbol);
  char text[40];
  if (sym.is("H") && (a.cMassDiff == 1 || a.cMassDiff == 2))
    std::snprintf(text, sizeof text, "%s", a.cMassDiff == 1 ? "D" : "T");
  else
    std::snprintf(text, sizeof text, "%s", sym.text);
  size_t n = std::strlen(text);
  if (a.cNumH == 1)
    n += std::snprintf(text + n, sizeof text - n, "H");
  else if (a.cNumH > 1)
    n += std::snprintf(text + n, sizeof text - n, "H%d", a.cNumH);
  if (a.cRadical >= 1 && a.cRadical <= 3) {
    static const char* const kMarks[] = {"", ":", ".", ".."};
    n += std::snprintf(text + n, sizeof text - n, "%s", kMarks[static_cast<int>(a.cRadical)]);
  }
  if (a.cCharge != 0) {
    const int magnitude = a.cCharge < 0 ? -a.cCharge : a.cCharge;
    n += std::snprintf(text + n, sizeof text - n, "%c", a.cCharge < 0 ? '-' : '+');
    if (magnitude > 1) std::snprintf(text + n, sizeof text - n, "%d", magnitude);
  }
  std::memset(out, 0, kCtLabelSize);
  std::memcpy(out, text, strnlen(text, kCtLabelSize));
}

int non_negative(int v) { return v < 0 ? 0 : v; }

int8_t to_i8(int v) { return static_cast<int8_t>(std::clamp(v, -128, 127)); }

// Hydrogen count, label need and valence field of one atom.
void assign_hydrogens(MolStruct* m, int index, bool glycan, const StructureOptions& opt, int level, int* zero_ends) {
  MolAtom& a = m->pAtoms[index];
  const Symbol sym(a.szSymbol);
  const int number = index + 1;
  const int row = get_atom_type3(sym.text, glycan);
  int S = 0, B = 0, Z = 0, A = 0;
  if (const int suspicious = atom_bond_summary(m->pBonds, m->nNumBonds, number, &S, &B, &Z, &A))
    log_message(level, "Atom '%s' has %d aromatic bond%s\n", sym.text, suspicious, suspicious == 1 ? "" : "s");
  if (B == 0) log_message(level + 3, "Structure has a disconnected atom '%s', #%d\n", sym.text, number);
  *zero_ends += Z;
  const int charge = a.cCharge, radical = a.cRadical;
  const int V = atom_valence(sym.text, row, S, A, charge, radical);
  const int D = V != 0 && charge == 0 && radical == 0 ? default_hydrogen_count(sym.text, S) : 0;
  int F = a.cValence;
  int S2 = S, V2 = V, D2 = D, Zc = 0;
  if (opt.remove_aliases && Z > 0) {
    S2 = S + Z;
    V2 = atom_valence(sym.text, row, S2, A, charge, radical);
    D2 = default_hydrogen_count(sym.text, S2);
    Zc = Z;
  }
  const ValenceMode mode = opt.valences;
  const bool clear = mode == ValenceMode::kClearAll || (mode == ValenceMode::kClearKnown && V2 != 0);
  const bool one_letter_c = sym.is("C");
  bool label = false;
  int H = 0;
  if (glycan) {
    if (sym.text[0] == '\0') std::memcpy(a.szSymbol, "?", 2);
  } else if (a.cAliasCount != 0) {
    label = true;
    if (opt.remove_aliases && row < kElementRows && !is_hydrogen_symbol(sym.text)) {
      if (!clear) {
        F = F == 0 ? S2 + a.cNumH : F + Zc;
        H = non_negative(F - S2);
      } else {
        F = 0;
        H = non_negative(V2 - S2);
      }
    } else {
      H = a.cNumH;
    }
  } else if (B == 0 && F == 15) {
    // Zero valence. A lone carbon is labelled, or the drawing would give it
    // the hydrogens of an unlabelled vertex.
    H = 0;
    label = one_letter_c;
  } else if (mode == ValenceMode::kNone) {
    if (one_letter_c && B == 0) {
      // A lone carbon: the valence field when one is given, else the
      // standard valence (methane drawn as one atom is CH4).
      label = true;
      H = F != 0 ? non_negative(F) : V;
    } else if (one_letter_c && charge == 0 && radical == 0 && F <= 0) {
      H = 0;
    } else {
      if (Zc != 0 && F != 0) F += Zc;
      if (F >= S2 && F + S2 != 0) {
        H = non_negative(F - S2);
        if (H > 0 || charge != 0 || radical != 0 || D2 != 0) label = true;
      } else {
        H = non_negative(V - S);
        // Zero-order bonds that count once aliases are removed: the valence
        // field takes the standard valence with them.
        if (Zc != 0 && V != 0 && V2 != 0 && V2 - S2 != H) F = V + Zc;
      }
    }
  } else {
    int value = 0;
    if (clear) {
      F = 0;
      value = V2;
    } else if (mode == ValenceMode::kSetAll || (mode == ValenceMode::kSetKnown && V != 0 && F == 0)) {
      if ((one_letter_c || is_hydrogen_symbol(sym.text)) && charge == 0 && radical == 0 && S + D == V && D2 == D) {
        F = 0;
        value = D2 + S2;
      } else if (V == 0) {
        value = V + Zc;
        if (mode == ValenceMode::kSetAll) {
          F = S2;
          value = S2;
        }
      } else {
        F = V + Zc;
        value = F;
      }
    } else if (mode == ValenceMode::kSetKnown && V != 0 && F != 0) {
      value = F;
      if (one_letter_c && F != V) label = true;
    } else if (F != 0) {
      F += Zc;
      value = F;
    }
    H = non_negative(value - S2);
  }
  a.cValence = to_i8(F);
  a.cNumH = to_i8(H);
  a.cNodeDefined = label ? 1 : 0;
}

// Moves every atom whose grid point an earlier atom holds to the nearest
// free point (rings of growing size around it, in a fixed order).
void separate_coinciding_atoms(std::vector<int16_t>& gx, std::vector<int16_t>& gy) {
  std::set<std::pair<int, int>> used;
  for (size_t i = 0; i < gx.size(); ++i) {
    std::pair<int, int> p{gx[i], gy[i]};
    for (int r = 1; used.count(p) != 0; ++r) {
      bool found = false;
      for (int dy = -r; dy <= r && !found; ++dy)
        for (int dx = -r; dx <= r && !found; ++dx) {
          if (std::abs(dx) != r && std::abs(dy) != r) continue;
          const int x = gx[i] + dx, y = gy[i] + dy;
          if (x < -32768 || x > 32767 || y < -32768 || y > 32767 || used.count({x, y}) != 0) continue;
          p = {x, y};
          found = true;
        }
    }
    used.insert(p);
    gx[i] = static_cast<int16_t>(p.first);
    gy[i] = static_cast<int16_t>(p.second);
  }
}

bool needs_label(const MolAtom& a) {
  const Symbol sym(a.szSymbol);
  return !sym.is("C") || a.cCharge != 0 || a.cRadical != 0 || (sym.is("H") && a.cMassDiff != 0) ||
         a.cAliasCount != 0 || a.cNodeDefined == 1;
}

}  // namespace

StructureOptions structure_options(const JobOptionWords* words) {
  StructureOptions opt;
  if (!words) return opt;
  const uint32_t w0 = words->nFlags[0];
  opt.remove_aliases = (w0 & kW0SdfRemAliases) && (w0 & kW0CopySdf2Sdf);
  if ((w0 & kW0CopySdf2Sdf) && (w0 & (kW0SetValences | kW0ClearValences))) {
    const bool all = (w0 & kW0ValenceAllAtoms) != 0;
    if (w0 & kW0SetValences)
      opt.valences = all ? ValenceMode::kSetAll : ValenceMode::kSetKnown;
    else
      opt.valences = all ? ValenceMode::kClearAll : ValenceMode::kClearKnown;
  }
  return opt;
}

int order_bond_atoms(const MolBond* bond, int* low, int* high) {
  const bool swapped = bond->nAtom1 > bond->nAtom2;
  if (low) *low = swapped ? bond->nAtom2 : bond->nAtom1;
  if (high) *high = swapped ? bond->nAtom1 : bond->nAtom2;
  return swapped ? 1 : 0;
}

int cmp_bonds_by_atoms(const MolBond* a, const MolBond* b) {
  int la, ha, lb, hb;
  order_bond_atoms(a, &la, &ha);
  order_bond_atoms(b, &lb, &hb);
  if (la != lb) return la < lb ? -1 : 1;
  if (ha != hb) return ha < hb ? -1 : 1;
  return 0;
}

int atom_bond_summary(const MolBond* bonds, int num_bonds, int atom, int* order_sum, int* bond_count,
                      int* zero_order, int* aromatic) {
  int sum = 0, count = 0, zero = 0, arom = 0;
  for (int i = 0; i < num_bonds; ++i) {
    if (bonds[i].nAtom1 != atom && bonds[i].nAtom2 != atom) continue;
    const int type = bonds[i].cType;
    if (type >= 1 && type <= 3)
      sum += type;
    else if (type == 4)
      ++arom;
    else if (type == 0)
      ++zero;
    else
      sum += 1;
    ++count;
  }
  bool suspicious = false;
  if (arom == 2)
    sum += 3;
  else if (arom == 3)
    sum += 4;
  else if (arom != 0) {
    sum += arom * 3 / 2;
    suspicious = true;
  }
  if (order_sum) *order_sum = sum;
  if (bond_count) *bond_count = count;
  if (zero_order) *zero_order = zero;
  if (aromatic) *aromatic = arom;
  return suspicious ? arom : 0;
}

int default_hydrogen_count(const char* symbol, int order_sum) {
  if (!symbol) return 0;
  const Symbol sym(symbol);
  if (std::strlen(sym.text) < 1 || std::strlen(sym.text) > 2) return 0;
  for (const DefaultValence& d : kDefaultValences)
    if (sym.is(d.symbol)) return non_negative(d.valence - order_sum);
  return 0;
}

int molfile_to_ct(CtRecord* ct, char* comment_out, size_t comment_size, char* title_out, size_t title_size,
                  MolStruct* m, int level, const JobOptionWords* words) {
  if (!m) return 0;
  copy_out(comment_out, comment_size, m->szComment);
  copy_out(title_out, title_size, m->szTitle);
  if (!m->pAtoms || !m->pBonds || m->nNumAtoms <= 0) return 0;
  const int L = level == 0 ? 9999 : level;
  const int num_atoms = m->nNumAtoms, num_bonds = m->nNumBonds < 0 ? 0 : m->nNumBonds;
  if (num_bonds > kCtMaxBonds) {
    // The drawing form holds fewer bonds: the structure stays empty, and
    // says so rather than passing for a structure without atoms.
    log_message(L, "Structure has %d bonds, more than the %d that a stored structure can hold: structure left out\n",
                num_bonds, kCtMaxBonds);
    if (ct) ct->uStatusFlags |= kCtTooBig;
    return 0;
  }
  if (!ct) return 0;
  for (int i = 0; i < num_bonds; ++i) {
    const MolBond& b = m->pBonds[i];
    if (b.nAtom1 < 1 || b.nAtom1 > num_atoms || b.nAtom2 < 1 || b.nAtom2 > num_atoms) return 0;
  }
  m->nCtAtoms = m->nNumAtoms;
  m->nCtBonds = m->nNumBonds;
  const bool glycan = m->nKcfLines > 0;
  const StructureOptions opt = structure_options(words);
  MolAtom* atoms = m->pAtoms;
  const MolBond* bonds = m->pBonds;

  // Checks: bonds to the same atom, bonds and atoms that overlap.
  for (int i = 0; i < num_bonds; ++i) {
    const MolAtom& a1 = atoms[bonds[i].nAtom1 - 1];
    const MolAtom& a2 = atoms[bonds[i].nAtom2 - 1];
    if (bonds[i].nAtom1 == bonds[i].nAtom2)
      log_message(L, "Bond #%d connects atom '%.*s', #%d to itself.\n", i + 1, 6, a1.szSymbol, bonds[i].nAtom1);
    else if (a1.fX == a2.fX && a1.fY == a2.fY && a1.fZ == a2.fZ)
      log_message(L + 6, "Bond #%d, type=%d connects overlapping atoms '%.*s', #%d and '%.*s', #%d.\n", i + 1,
                  bonds[i].cType, 6, a1.szSymbol, bonds[i].nAtom1, 6, a2.szSymbol, bonds[i].nAtom2);
  }
  if (wanted(L + 6))
    for (int i = 0; i < num_atoms; ++i)
      for (int j = i + 1; j < num_atoms; ++j)
        if (atoms[i].fX == atoms[j].fX && atoms[i].fY == atoms[j].fY && atoms[i].fZ == atoms[j].fZ)
          log_message(L + 6, "Overlapping atoms '%.*s', #%d and '%.*s', #%d.\n", 6, atoms[i].szSymbol, i + 1, 6,
                      atoms[j].szSymbol, j + 1);

  // Hydrogens and labels.
  int zero_ends = 0;
  for (int i = 0; i < num_atoms; ++i) assign_hydrogens(m, i, glycan, opt, L, &zero_ends);
  if (zero_ends > 0)
    log_message(L + 3, "Structure has %d zero-order bond%s\n", zero_ends / 2, zero_ends / 2 == 1 ? "" : "s");

  // Points needed: two per bond and one per atom without bonds. A glycan
  // also needs a label per residue.
  {
    std::vector<bool> bonded(static_cast<size_t>(num_atoms), false);
    for (int i = 0; i < num_bonds; ++i) {
      bonded[static_cast<size_t>(bonds[i].nAtom1 - 1)] = true;
      bonded[static_cast<size_t>(bonds[i].nAtom2 - 1)] = true;
    }
    const int lone = static_cast<int>(std::count(bonded.begin(), bonded.end(), false));
    if (glycan && num_atoms > kCtMaxLabels) return kCtTooManyLabels;
    if (2 * num_bonds + lone > kCtMaxPoints) return kCtTooManyPoints;
  }

  // Bounds, in x and in -y.
  double min_x = atoms[0].fX, max_x = atoms[0].fX, min_y = -atoms[0].fY, max_y = -atoms[0].fY;
  for (int i = 1; i < num_atoms; ++i) {
    min_x = std::min(min_x, atoms[i].fX);
    max_x = std::max(max_x, atoms[i].fX);
    min_y = std::min(min_y, -atoms[i].fY);
    max_y = std::max(max_y, -atoms[i].fY);
  }

  // Atoms that (almost) coincide, measured against the average bond.
  if (num_bonds > 0 && wanted(L + 3)) {
    double total = 0;
    for (int i = 0; i < num_bonds; ++i) {
      const MolAtom& a1 = atoms[bonds[i].nAtom1 - 1];
      const MolAtom& a2 = atoms[bonds[i].nAtom2 - 1];
      total += std::hypot(a2.fX - a1.fX, a2.fY - a1.fY);
    }
    const double average = total / num_bonds;
    if (average > 0 && std::isfinite(average)) {
      const double f = 10.0 / average;
      for (int i = 0; i < num_atoms; ++i)
        for (int j = i + 1; j < num_atoms; ++j) {
          const double dx = (atoms[j].fX - atoms[i].fX) * f;
          const double dy = (atoms[i].fY - atoms[j].fY) * f;
          if (std::fabs(dx) < 1.0001 && std::fabs(dy) < 1.0001)
            log_message(L + 3,
                        "Structure has%s overlapping atoms %.*s and %.*s: dx=%.1f dy=%.1f (assuming avg. bond "
                        "length=%.1f)\n",
                        dx == 0 && dy == 0 ? "" : " almost", 6, atoms[i].szSymbol, 6, atoms[j].szSymbol, dx, dy,
                        10.0);
        }
    }
  }

  // Transform into the grid: 256 by 171 units at most.
  const double range_x = max_x - min_x, range_y = max_y - min_y;
  const double sx = range_x > 0.00001 * (std::fabs(min_x) + std::fabs(max_x)) ? 256.0 / range_x : 0.0;
  const double sy = range_y > 0.00001 * (std::fabs(min_y) + std::fabs(max_y)) ? 171.0 / range_y : 0.0;
  double s = 1.0;
  if (sx > 0 && sy > 0)
    s = std::min(sx, sy);
  else if (sx > 0)
    s = sx;
  else if (sy > 0)
    s = sy;
  if (!std::isfinite(s)) s = 1.0;
  ct->dXScale = s;
  ct->dYScale = -s;
  ct->dXOffset = -s * min_x;
  ct->dYOffset = -s * min_y;
  std::vector<int16_t> gx(static_cast<size_t>(num_atoms)), gy(static_cast<size_t>(num_atoms));
  for (int i = 0; i < num_atoms; ++i) {
    gx[static_cast<size_t>(i)] = to_grid(ct->dXOffset + ct->dXScale * atoms[i].fX);
    gy[static_cast<size_t>(i)] = to_grid(ct->dYOffset + ct->dYScale * atoms[i].fY);
  }

  // Segments: a glycan's edges in file order; a molecule's bonds in the order
  // of their atoms, each from its lower atom.
  std::vector<int> order(static_cast<size_t>(num_bonds));
  std::iota(order.begin(), order.end(), 0);
  if (!glycan)
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return cmp_bonds_by_atoms(&bonds[a], &bonds[b]) < 0; });
  auto segment_ends = [&](int idx, int* first, int* second) {
    if (glycan) {
      *first = bonds[idx].nAtom1 - 1;
      *second = bonds[idx].nAtom2 - 1;
    } else {
      order_bond_atoms(&bonds[idx], first, second);
      --*first;
      --*second;
    }
  };

  // Scale code: half the average segment length; long segments are brought
  // down to 20 grid units.
  if (num_bonds > 0) {
    double total = 0;
    for (int idx : order) {
      int i = 0, j = 0;
      segment_ends(idx, &i, &j);
      total += std::hypot(gx[static_cast<size_t>(j)] - gx[static_cast<size_t>(i)],
                          gy[static_cast<size_t>(j)] - gy[static_cast<size_t>(i)]);
    }
    const double average = total / num_bonds;
    if (average >= 20) {
      const double f = 20.0 / average;
      for (size_t i = 0; i < gx.size(); ++i) {
        gx[i] = to_grid(gx[i] * f);
        gy[i] = to_grid(gy[i] * f);
      }
      ct->dXOffset *= f;
      ct->dXScale *= f;
      ct->dYOffset *= f;
      ct->dYScale *= f;
      ct->uScaleCode = 10;
    } else {
      ct->uScaleCode = static_cast<uint16_t>(std::floor(average * 0.5 + 0.49999));
    }
  }

  // The drawing tells atoms apart by their grid points: atoms that land on
  // one point (drawn on top of each other, or a 3D structure seen from above)
  // would become one atom. Each later one moves to the nearest free point.
  separate_coinciding_atoms(gx, gy);

  std::vector<int> first_point(static_cast<size_t>(num_atoms), -1);
  int points = 0;
  auto add_point = [&](int atom) -> bool {
    if (points >= kCtMaxPoints) return false;
    ct->anPointX[points] = gx[static_cast<size_t>(atom)];
    ct->anPointY[points] = gy[static_cast<size_t>(atom)];
    if (first_point[static_cast<size_t>(atom)] < 0) first_point[static_cast<size_t>(atom)] = points;
    ++points;
    return true;
  };
  auto add_label = [&](int atom, const char* text) -> bool {
    if (ct->nLabels >= kCtMaxLabels) return false;
    const int k = ct->nLabels++;
    const int p = first_point[static_cast<size_t>(atom)];
    ct->abLabelPoint[k] = static_cast<uint8_t>(p);
    ct->anLabelX[k] = ct->anPointX[p];
    ct->anLabelY[k] = ct->anPointY[p];
    if (text) std::memcpy(ct->aszLabel[k], text, kCtLabelSize);
    return true;
  };

  std::vector<bool> bonded(static_cast<size_t>(num_atoms), false);
  for (int i = 0; i < num_bonds; ++i) {
    bonded[static_cast<size_t>(bonds[i].nAtom1 - 1)] = true;
    bonded[static_cast<size_t>(bonds[i].nAtom2 - 1)] = true;
  }

  if (glycan) {
    // Residues: each edge a segment carrying the anomer and the linkage
    // positions; residues without an edge become lone points.
    if (num_atoms > kCtMaxLabels) return kCtTooManyLabels;
    for (int idx : order) {
      const int k = points / 2;
      if (points + 2 > kCtMaxPoints) return kCtTooManyPoints;
      if (k >= kCtMaxSegments) return kCtTooManySegments;
      add_point(bonds[idx].nAtom1 - 1);
      add_point(bonds[idx].nAtom2 - 1);
      ct->abSegType[k] = static_cast<uint8_t>(bonds[idx].cType);
      ct->acSegStereo[k] = bonds[idx].cStereo;
    }
    ct->nSegPoints = static_cast<int16_t>(points);
    for (int i = 0; i < num_atoms; ++i) {
      if (bonded[static_cast<size_t>(i)]) continue;
      if (!add_point(i)) return kCtTooManyPoints;
      atoms[i].cNodeDefined = 2;
    }
    ct->nPoints = static_cast<int16_t>(points);
    // One label per residue, in residue order; the names are already in place.
    for (int i = 0; i < num_atoms; ++i) add_label(i, nullptr);
  } else {
    auto place = [&](int atom) -> int {
      const bool first = first_point[static_cast<size_t>(atom)] < 0;
      if (!add_point(atom)) return kCtTooManyPoints;
      if (first && needs_label(atoms[atom])) {
        char text[kCtLabelSize];
        make_label(atoms[atom], text);
        if (!add_label(atom, text)) return kCtTooManyLabels;
      }
      return 0;
    };
    for (int idx : order) {
      const MolBond& b = bonds[idx];
      const int k = points / 2;
      if (points + 2 > kCtMaxPoints) return kCtTooManyPoints;
      if (k >= kCtMaxSegments) return kCtTooManySegments;
      int low = 0, high = 0;
      const bool reversed = order_bond_atoms(&b, &low, &high) != 0;
      if (const int r = place(low - 1)) return r;
      if (const int r = place(high - 1)) return r;
      ct->abSegType[k] = static_cast<uint8_t>(b.cType <= 1 ? 0 : b.cType - 1);
      ct->acSegStereo[k] = static_cast<int8_t>(reversed ? -b.cStereo : b.cStereo);
    }
    ct->nSegPoints = static_cast<int16_t>(points);
    for (int i = 0; i < num_atoms; ++i) {
      if (bonded[static_cast<size_t>(i)]) continue;
      if (const int r = place(i)) return r;
    }
    ct->nPoints = static_cast<int16_t>(points);
  }

  if (glycan) {
    ct->uScaleCode = static_cast<uint16_t>(m->nKcfLines);
    ct->bKindFlags = static_cast<uint8_t>(kCtGlycan | (m->bGlycanInSkp ? kCtGlycanInSkp : 0));
    if (ct->bResidueSlots == 0) ct->bResidueSlots = 1;
  }
  return 0;
}

}  // namespace chem
