/*
 * Reads one structure from a molfile record into a drawing record, then edits the recorded text
 * lines to follow the run's options. read_structure_from seeks, parses and converts, and hands the
 * parsed atoms and the line list to rewrite_molfile_lines. That pass notes the atom and bond lines
 * first, straightens and measures the coordinates, edits the lines in place and then rebuilds the
 * property block. The alias step sets a flag on an atom that the valence step and the property
 * cleaning test later, so their order is fixed.
 */
#include "structures/molfile_record.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "chem/element_valences.h"
#include "chem/nominal_masses.h"
#include "core/messages.h"
#include "core/text_file.h"
#include "formats/sdf_record_end.h"
#include "userlib/edit_log.h"

namespace structures {

namespace {

using chem::MolAtom;
using chem::MolStruct;

// Columns (0-based) of the V2000 lines that the rewriting edits.
constexpr size_t kCountsVersionColumn = 30;
constexpr size_t kAtomXColumn = 0;
constexpr size_t kAtomYColumn = 10;
constexpr size_t kCoordinateWidth = 10;
constexpr size_t kAtomSymbolColumn = 31;
constexpr size_t kAtomMassDiffColumn = 34;
constexpr size_t kAtomChargeColumn = 36;
constexpr size_t kAtomValenceColumn = 48;
// First column after the valence field (48 + 3), so trimming the zero fields from here on cannot
// remove a valence.
constexpr size_t kAtomLineKept = 51;
constexpr size_t kBondTypeColumn = 6;
constexpr size_t kBondLineKept = 12;

// Straightening bound and the smallest move written.
constexpr double kLinearBound = 0.026;
constexpr double kSmallestMove = 0.0002;
constexpr int kEntriesPerLine = 8;

// The line end of a line ("\n", "\r\n" or none) split from its text.
size_t body_length(const std::string& line) {
  // The line feed is tested first because it stands last: "ab\r\n" has size 4 and gives 2. A lone
  // carriage return at the end is cut as well, and an empty line gives 0.
  size_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') --n;
  if (n > 0 && line[n - 1] == '\r') --n;
  return n;
}

// An empty view gives true, so a field that a short line does not reach counts as unset.
bool blanks_and_zeros(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '0') return false;
  return true;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

LineNode* advance(LineNode* n, int k) {
  while (n && k-- > 0) n = n->next;
  return n;
}

// The integer of a field, or `fallback` when it holds no number.
int field_int(const std::string& line, size_t column, size_t width, int fallback) {
  const size_t n = body_length(line);
  if (column >= n) return fallback;
  const std::string field = line.substr(column, std::min(width, n - column));
  char* end = nullptr;
  const long v = std::strtol(field.c_str(), &end, 10);
  if (end == field.c_str()) return fallback;
  while (*end == ' ') ++end;
  // Blanks may follow the number but nothing else may, so "1 2" gives the fallback rather than 1.
  return *end ? fallback : static_cast<int>(v);
}

// Writes a coordinate as "%10.4f" when it differs from the one in the line by
// more than 0.00005 (a line shorter than 20 characters is left alone).
void rewrite_coordinate(std::string& line, size_t column, double value) {
  if (body_length(line) < kAtomYColumn + kCoordinateWidth) return;
  if (std::fabs(value) < 0.00005) value = 0;  // no "-0.0000"
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%10.4f", value);
  // The format widens instead of cutting: 100000 prints as "100000.0000", 11 characters, and
  // put_field_at_column would drop its last digit. Such a field keeps its old number.
  if (n != static_cast<int>(kCoordinateWidth)) return;  // does not fit the field
  const std::string old = line.substr(column, kCoordinateWidth);
  char* end = nullptr;
  const double current = std::strtod(old.c_str(), &end);
  if (end != old.c_str() && std::fabs(current - value) <= 0.00005) return;
  put_field_at_column(line, text, column, kCoordinateWidth, true);
}

// The molfile charge code of a charge and radical (see the atom block).
int charge_code(int charge, int radical) {
  // Charge +1 gives 3, +3 gives 1 and -1 gives 5. Charge 0 would give 4, the code of a doublet
  // radical, so it is kept out here. A charge together with a radical has no code and ends as 0;
  // the "M  CHG" and "M  RAD" lines carry it.
  if (radical == 0 && charge >= -3 && charge <= 3 && charge != 0) return 4 - charge;
  if (charge == 0 && radical == 2) return 4;
  return 0;
}

// An atom with an alias: with alias removal the alias goes into the atom
// line (symbol, mass difference, charge code) and the atom is marked so that
// its "A  " lines go. An alias that is neither an element nor a letter text
// is written as carbon and keeps its "A  " lines; a letter text that is no
// element keeps the line as it is, so that no invalid symbol is written.
// Without alias removal the line is left as it is.
void write_atom_alias_fields(MolAtom& a, std::string& line, bool remove_aliases) {
  if (!remove_aliases) return;
  char symbol[7];
  std::memcpy(symbol, a.szSymbol, 6);
  symbol[6] = '\0';
  const bool letter = std::isalpha(static_cast<unsigned char>(symbol[0])) != 0;
  if (letter) {
    // Returning before the flag is set keeps the atom's "A  " lines, and rewrite_molfile_lines
    // then leaves its valence field alone too.
    if (chem::get_atom_type_quiet(symbol) >= chem::kElementRows) return;
    put_field_at_column(line, std::to_string(charge_code(a.cCharge, a.cRadical)), kAtomChargeColumn, 3, true);
    a.uFlags |= chem::kAtomAliasWritten;
  } else {
    std::strcpy(symbol, "C");
  }
  const int diff = a.cMassDiff >= -3 && a.cMassDiff <= 4 ? a.cMassDiff : 0;
  put_field_at_column(line, std::to_string(diff), kAtomMassDiffColumn, 2, true);
  put_field_at_column(line, symbol, kAtomSymbolColumn, 3, false);
}

void write_atom_valence(const MolAtom& a, std::string& line) {
  char text[8];
  std::snprintf(text, sizeof text, "%3d", a.cValence);
  put_field_at_column(line, text, kAtomValenceColumn, 3, true);
}

// Removes `count` lines from `node` on; returns the line after them.
LineNode* remove_lines(LineList* list, LineNode* node, int count) {
  while (node && count-- > 0) node = list->remove(node);
  return node;
}

// Cleans the property block from `p` on: aliases written into atom lines,
// "V  ", "G  " and "S  SKP" blocks (kept in a glycan) and every "M  " line but
// "M  END" go. Returns the "M  END" line, inserted or appended when missing.
LineNode* clean_property_block(LineList* list, LineNode* p, const MolStruct* m, bool glycan) {
  while (p) {
    // The reference dies with its node, so each branch reads its numbers from the line before it
    // removes anything.
    const std::string& t = p->text;
    if (starts_with(t, "M  END")) return p;
    // The data part or the record end has been reached without an end line, so one is put in front
    // of it and the data lines stay untouched.
    if (starts_with(t, ">") || starts_with(t, "$$$$")) return list->insert_before(p, "M  END\n");
    if (starts_with(t, "A  ")) {
      const int atom = field_int(t, 3, 3, 0);
      // The number comes from the text and may be out of range, so it is checked before it indexes
      // the atoms. The two lines of an entry are removed or passed as a pair, which keeps an alias
      // text that looks like a property line from being judged as one.
      if (atom >= 1 && atom <= m->nNumAtoms && m->pAtoms &&
          (m->pAtoms[atom - 1].uFlags & chem::kAtomAliasWritten))
        p = remove_lines(list, p, 2);
      else
        p = advance(p, 2);
    } else if (starts_with(t, "V  ")) {
      p = list->remove(p);
    } else if (starts_with(t, "G  ")) {
      p = remove_lines(list, p, 2);
    } else if (starts_with(t, "S  SKP")) {
      // A line "S  SKP  2" covers itself and two more, so count is 3. In a glycan, stepping over
      // the block as a whole keeps its inner lines from being tested as property lines.
      const int skipped = field_int(t, 6, 3, 0);
      const int count = 1 + (skipped > 0 ? skipped : 0);
      p = glycan ? advance(p, count) : remove_lines(list, p, count);
    } else if (starts_with(t, "M  ")) {
      // The charges, radicals and isotopes dropped here are written again from the atoms by
      // atom_property_lines, unless the structure is a glycan.
      p = list->remove(p);
    } else {
      p = p->next;
    }
  }
  return list->add_tail("M  END\n");
}

// The "M  CHG", "M  RAD" and "M  ISO" lines of the atoms.
std::string atom_property_lines(const MolStruct* m) {
  std::vector<int> atoms, values;
  std::string text;
  auto collect = [&](const char* keyword, auto value_of) {
    atoms.clear();
    values.clear();
    for (int i = 0; i < m->nNumAtoms; ++i) {
      int v = 0;
      if (value_of(m->pAtoms[i], &v)) {
        atoms.push_back(i + 1);
        values.push_back(v);
      }
    }
    text += format_property_lines(keyword, atoms.data(), values.data(), static_cast<int>(atoms.size()));
  };
  collect("CHG", [](const MolAtom& a, int* v) { return (*v = a.cCharge) != 0; });
  collect("RAD", [](const MolAtom& a, int* v) { return (*v = a.cRadical) != 0; });
  collect("ISO", [](const MolAtom& a, int* v) {
    if (a.cMassDiff == 0) return false;
    // The property line holds an absolute mass while the atom holds a difference: carbon with +1
    // gives 12 + 1 = 13. Without a known nominal mass there is nothing to add to, and the atom is
    // left out.
    const int nominal = nominal_mass_of(a.szSymbol, strnlen(a.szSymbol, sizeof a.szSymbol));
    *v = nominal + a.cMassDiff;
    return nominal > 0;
  });
  return text;
}

bool is_single_double_pair(const StraightenRow& r) {
  // The bond count is tested as well because a row stores just two bonds: an atom with a third one
  // may still show a single and a double bond in its slots.
  return r.bonds == 2 && ((r.type[0] == 1 && r.type[1] == 2) || (r.type[0] == 2 && r.type[1] == 1));
}

int64_t read_structure_from(LineSource* src, int64_t position, chem::CtRecord* ct, char* comment_out,
                            int comment_size, char* name_out, int name_size, int* error, double bond_length,
                            int message_level, const JobOptionWords* words, int* kcf_flag, int* v2000_flag,
                            bool to_edit_log) {
  int own_error = 0, own_kcf = 0;
  if (!error) error = &own_error;
  if (!kcf_flag) kcf_flag = &own_kcf;
  *error = 0;
  *kcf_flag = 0;
  if (v2000_flag) *v2000_flag = 0;
  if (comment_out && comment_size > 0) comment_out[0] = '\0';
  if (name_out && name_size > 0) name_out[0] = '\0';
  if (ct) *ct = chem::CtRecord{};
  if (!src) return 0;
  // Offsets go out as offset + 1, matching the position argument, so that 0 is left to mean that
  // nothing was read. A list source has no offset and gives 1.
  auto offset_after = [src]() -> int64_t { return src->stream ? text_file_tell(src->stream) + 1 : 1; };
  if (src->stream && position > 0 && text_file_seek(src->stream, position - 1, SEEK_SET) != 0) {
    *error = kMolErrSeek;
    return offset_after();
  }
  LineSourcePos start;
  line_source_tell(src, &start);
  // Where the structure's lines begin in the list: after the last line
  // recorded, or at the next line a list source hands out.
  LineNode* const recorded_before = src->stream ? src->position : nullptr;
  LineNode* const list_first = src->stream ? nullptr : src->position;

  MolStruct header{};
  int code = 0;
  MolStruct* m = chem::read_structure(src, ct ? nullptr : &header, ct, &code, kcf_flag);
  if (!m) {
    if (ct) *ct = chem::CtRecord{};
    if (code == kMolErrTagLine) {
      line_source_seek(src, &start);
      *error = kMolErrTagLine;
      return 0;
    }
    // The code is not passed on: result 0 with *error 0 is how a caller tells the end of the input
    // from a failure.
    if (code == 11 || code == 13) return 0;  // no header line: the end of the input
    *error = code;
    return offset_after();
  }
  const bool v2000 = std::strstr(m->szVersion, "V2000") != nullptr;
  if (v2000_flag) *v2000_flag = v2000 ? 1 : 0;
  // A V3000 molfile is read as far as its header: the record goes on
  // without a structure.
  if (ct && message_level != 0 && std::strstr(m->szVersion, "V3000"))
    log_message(2, "V3000 molfile: its structure is not read (only V2000 and older molfiles are)\n");
  if (!ct) {
    // Header only: the two texts come from the header.
    if (comment_out && comment_size > 0) std::snprintf(comment_out, static_cast<size_t>(comment_size), "%s", m->szComment);
    if (name_out && name_size > 0) std::snprintf(name_out, static_cast<size_t>(name_size), "%s", m->szTitle);
    return offset_after();
  }
  const int r = chem::molfile_to_ct(ct, comment_out, comment_out ? static_cast<size_t>(comment_size) : 0, name_out,
                                    name_out ? static_cast<size_t>(name_size) : 0, m, message_level, words);
  if (r != 0) *error = kMolErrCtBase + r;
  if (*error == 0 && src->list) {
    // The link to the first new line exists only after the reading, which is why the line before
    // it was remembered. If the list was empty before, the structure begins at its head.
    LineNode* first = src->stream ? (recorded_before ? recorded_before->next : src->list->head()) : list_first;
    if (to_edit_log)
      userlib::cache_old_structure_lines(userlib::kCacheSet, src->list, static_cast<int>(src->list->size()));
    const MolfileRewrite options = molfile_rewrite_options(words, *kcf_flag != 0, v2000);
    ct->dAvgBondLength = rewrite_molfile_lines(src->list, first, m, bond_length, options, nullptr);
    // The rewriting may have removed the line the recording stood at.
    if (src->stream) src->position = src->list->tail();
  }
  chem::free_structure(m);
  if (*error) *ct = chem::CtRecord{};
  return offset_after();
}

}  // namespace

void put_field_at_column(std::string& line, std::string_view text, size_t column, size_t width, bool right) {
  const size_t n = body_length(line);
  std::string end = line.substr(n);
  line.resize(n);
  if (line.size() < column + width) line.resize(column + width, ' ');
  // Text wider than the field is cut on the right, which protects the neighbouring columns: "1000"
  // in width 3 is stored as "100".
  std::string field(text.substr(0, width));
  if (field.size() < width) {
    if (right)
      field.insert(0, width - field.size(), ' ');
    else
      field.append(width - field.size(), ' ');
  }
  line.replace(column, width, field);
  line += end;
}

void trim_zero_fields(std::string& line, size_t column) {
  const size_t n = body_length(line);
  // Example with column 12: "  1  2  1  0  0  0  0" becomes "  1  2  1  0". A single other
  // character after the column, such as a nonzero digit, keeps the whole line.
  if (n <= column || !blanks_and_zeros(std::string_view(line).substr(column, n - column))) return;
  line.erase(column, n - column);
}

std::string format_property_line(const char* keyword, const int* atoms, const int* values, int count) {
  char text[96];
  // The printed number is count itself while the loop stops at eight, so callers must pass at most
  // eight. Atom 3 with charge -1 gives "M  CHG  1   3  -1".
  int len = std::snprintf(text, sizeof text, "M  %s%3d", keyword, count);
  for (int i = 0; i < count && i < kEntriesPerLine; ++i)
    len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len), " %3d %3d", atoms[i], values[i]);
  return std::string(text, static_cast<size_t>(len)) + "\n";
}

std::string format_property_lines(const char* keyword, const int* atoms, const int* values, int count) {
  std::string text;
  for (int i = 0; i < count; i += kEntriesPerLine) {
    const int n = count - i < kEntriesPerLine ? count - i : kEntriesPerLine;
    text += format_property_line(keyword, atoms + i, values + i, n);
  }
  return text;
}

// The cross product is |AB| times the distance, so dividing by |AB| squared leaves the distance as
// a share of |AB|. For A (0,0), B (2,0) and P (1,0.04) this is -0.08 / 4 = -0.02. The sign is such
// that adding (y1 - y2, x2 - x1) times the factor to P puts it on the line: here y changes by 2 *
// -0.02 = -0.04.
double perp_offset_factor(double x1, double y1, double x2, double y2, double px, double py) {
  const double d = (y1 - y2) * (y1 - y2) + (x1 - x2) * (x1 - x2);
  if (d == 0) return 0;
  return -((x1 - px) * (y2 - py) - (y1 - py) * (x2 - px)) / d;
}

int straighten_atoms(int count, const StraightenRow* rows, double* x, double* y, bool* moved) {
  std::vector<uint8_t> marked(static_cast<size_t>(count > 0 ? count : 0), 0);
  int moves = 0;
  auto move = [&](int i, double dx, double dy) {
    if (std::fabs(dx) <= kSmallestMove && std::fabs(dy) <= kSmallestMove) return;
    x[i] += dx;
    y[i] += dy;
    moved[i] = true;
    ++moves;
  };
  for (int i = 0; i < count; ++i) {
    const StraightenRow& r = rows[i];
    if (!is_single_double_pair(r)) continue;
    const int a = r.type[0] == 1 ? r.neighbour[0] : r.neighbour[1];
    const int b = r.type[0] == 2 ? r.neighbour[0] : r.neighbour[1];
    if (a < 0 || b < 0 || a >= count || b >= count) continue;
    const double w = perp_offset_factor(x[a], y[a], x[b], y[b], x[i], y[i]);
    // A marked atom is moved whatever its offset: its chain partner was already put on the common
    // line, and leaving this one behind would bend the chain.
    if (!(std::fabs(w) < kLinearBound || marked[static_cast<size_t>(i)])) continue;
    // A chain of two such atoms goes onto the line through its outer atoms.
    const StraightenRow& rb = rows[b];
    if (is_single_double_pair(rb)) {
      const int a2 = rb.type[0] == 1 ? rb.neighbour[0] : rb.neighbour[1];
      if (a2 >= 0 && a2 < count && a2 != i) {
        const double f2 = perp_offset_factor(x[a2], y[a2], x[i], y[i], x[b], y[b]);
        if (std::fabs(f2) < kLinearBound || marked[static_cast<size_t>(i)]) {
          const double f = perp_offset_factor(x[a], y[a], x[a2], y[a2], x[i], y[i]);
          move(i, (y[a] - y[a2]) * f, (x[a2] - x[a]) * f);
          // Takes effect if b has the higher index and is still to be visited; it is then measured
          // against the same two outer atoms.
          marked[static_cast<size_t>(b)] = 1;
          continue;
        }
      }
    }
    move(i, (y[a] - y[b]) * w, (x[b] - x[a]) * w);
  }
  return moves;
}

MolfileRewrite molfile_rewrite_options(const JobOptionWords* words, bool standalone_kcf, bool v2000) {
  MolfileRewrite o;
  const chem::StructureOptions so = chem::structure_options(words);
  o.remove_aliases = so.remove_aliases;
  o.valences = so.valences;
  const uint32_t w1 = words ? words->nFlags[1] : 0;
  o.straighten = !(w1 & kW1NoInChIKeys) || (w1 & kW1CompoundHash);
  o.to_v2000 = (w1 & kW1ToV2000) && !standalone_kcf && !v2000;
  return o;
}

double rewrite_molfile_lines(LineList* list, LineNode* first, MolStruct* m, double bond_length,
                             const MolfileRewrite& options, int* moved) {
  if (moved) *moved = 0;
  if (!list || !m) return 0;
  const bool glycan = m->nKcfLines > 0 || m->bGlycanInSkp;
  if (m->nKcfLines > 0 && !m->bGlycanInSkp) return 0;  // KCF text: no molfile lines
  LineNode* counts = advance(first ? first : list->head(), 3);
  if (!counts) return 0;
  // Without one of these two switches the counts line, the bond lines and the property block stay
  // as read, and just coordinate and valence fields may change.
  const bool clean = options.remove_aliases || (options.to_v2000 && !glycan);
  // The number of property lines is about to change, and 999 with an "M  END" line spares counting
  // them.
  if (clean) put_field_at_column(counts->text, "999 V2000", kCountsVersionColumn, 9, false);

  const int na = m->pAtoms ? m->nNumAtoms : 0;
  const int nb = m->pBonds ? m->nNumBonds : 0;
  std::vector<LineNode*> atom_lines(static_cast<size_t>(na)), bond_lines(static_cast<size_t>(nb));
  LineNode* p = counts->next;
  for (auto& node : atom_lines) {
    node = p;
    p = p ? p->next : nullptr;
  }
  for (auto& node : bond_lines) {
    node = p;
    p = p ? p->next : nullptr;
  }
  LineNode* const properties = advance(p, 2 * m->nNumStextEntries);

  // Straightening.
  std::vector<double> x(static_cast<size_t>(na)), y(static_cast<size_t>(na));
  std::unique_ptr<bool[]> atom_moved(new bool[static_cast<size_t>(na) + 1]());
  for (int i = 0; i < na; ++i) {
    x[static_cast<size_t>(i)] = m->pAtoms[i].fX;
    y[static_cast<size_t>(i)] = m->pAtoms[i].fY;
  }
  int moves = 0;
  if (options.straighten && na > 0 && !glycan) {
    std::vector<StraightenRow> rows(static_cast<size_t>(na));
    for (int k = 0; k < nb; ++k) {
      const chem::MolBond& bond = m->pBonds[k];
      const int a1 = bond.nAtom1 - 1, a2 = bond.nAtom2 - 1;
      if (a1 < 0 || a2 < 0 || a1 >= na || a2 >= na) continue;
      for (const auto& [from, to] : {std::pair{a1, a2}, std::pair{a2, a1}}) {
        StraightenRow& r = rows[static_cast<size_t>(from)];
        if (r.bonds < 2) {
          r.neighbour[r.bonds] = to;
          r.type[r.bonds] = bond.cType;
        }
        ++r.bonds;
      }
    }
    moves = straighten_atoms(na, rows.data(), x.data(), y.data(), atom_moved.get());
    for (int i = 0; i < na; ++i) {
      m->pAtoms[i].fX = x[static_cast<size_t>(i)];
      m->pAtoms[i].fY = y[static_cast<size_t>(i)];
    }
  }
  if (moved) *moved = moves > 0 ? 1 : 0;

  // Rescaling to the requested average bond length.
  double result = 0, s = 1, sx = 0, sy = 0;
  bool rescale = false;
  if (std::fabs(bond_length) > 0.001 && nb > 0) {
    double length_sum = 0, x_sum = 0, y_sum = 0;
    for (int k = 0; k < nb; ++k) {
      const int a1 = m->pBonds[k].nAtom1 - 1, a2 = m->pBonds[k].nAtom2 - 1;
      if (a1 < 0 || a2 < 0 || a1 >= na || a2 >= na) continue;
      const MolAtom& u = m->pAtoms[a1];
      const MolAtom& v = m->pAtoms[a2];
      length_sum += std::sqrt((u.fX - v.fX) * (u.fX - v.fX) + (u.fY - v.fY) * (u.fY - v.fY));
      x_sum += u.fX + v.fX;
      y_sum += u.fY + v.fY;
    }
    result = length_sum;
    if (length_sum > 0.001) {
      result = length_sum / nb;
      s = std::fabs(bond_length) / result;
      sx = x_sum / nb;
      sy = y_sum / nb;
      // A factor within 1% of 1 is left alone unless the shift is at least as large as the
      // requested length. A negative request meets that test at once, so it forces rescaling to
      // its magnitude. With an average of 2 and a request of 1, s is 0.5.
      rescale = std::fabs(s - 1) > 0.01 || bond_length <= std::fabs(sx) || bond_length <= std::fabs(sy);
    }
  }
  if (!rescale) {
    s = 1;
    sx = sy = 0;
  }

  // Atom lines.
  if (!glycan) {
    const bool valence_edit = options.valences != chem::ValenceMode::kNone;
    for (int i = 0; i < na; ++i) {
      LineNode* node = atom_lines[static_cast<size_t>(i)];
      if (!node) break;
      MolAtom& a = m->pAtoms[i];
      std::string& line = node->text;
      if (a.cAliasCount || rescale || valence_edit || atom_moved[static_cast<size_t>(i)]) {
        if (options.remove_aliases) trim_zero_fields(line, kAtomLineKept);
        if (rescale || atom_moved[static_cast<size_t>(i)]) {
          // The scaled numbers go into the text alone; the atoms in m, and the average returned,
          // stay at the old scale.
          rewrite_coordinate(line, kAtomXColumn, (a.fX - sx) * s);
          rewrite_coordinate(line, kAtomYColumn, (a.fY - sy) * s);
        }
        // Must come before the valence step, which tests the flag set in here: an alias left in
        // the text keeps its valence field.
        if (a.cAliasCount) write_atom_alias_fields(a, line, options.remove_aliases);
        if (valence_edit && (!a.cAliasCount || (a.uFlags & chem::kAtomAliasWritten))) {
          if (options.valences != chem::ValenceMode::kSetKnown) {
            write_atom_valence(a, line);
          } else if (a.cValence != 0) {
            const size_t n = body_length(line);
            const std::string field =
                n > kAtomValenceColumn ? line.substr(kAtomValenceColumn, std::min<size_t>(3, n - kAtomValenceColumn)) : "";
            // kSetKnown fills a gap and no more: a field that is missing, blank or 0 is written,
            // while a valence already given in the text wins.
            if (blanks_and_zeros(field)) write_atom_valence(a, line);
          }
        }
      }
      if (options.remove_aliases) trim_zero_fields(line, kAtomLineKept);
    }
  }

  // Bond lines.
  if (clean && !glycan) {
    for (LineNode* node : bond_lines) {
      if (!node) break;
      if (field_int(node->text, kBondTypeColumn, 3, 0) == 0) put_field_at_column(node->text, "1", kBondTypeColumn, 3, true);
      if (options.remove_aliases) trim_zero_fields(node->text, kBondLineKept);
    }
  }

  // The property block: cleaned, then the atoms' own property lines.
  if (clean) {
    // Runs after the atom lines because the alias flags set there decide which "A  " entries go.
    LineNode* m_end = clean_property_block(list, properties, m, glycan);
    if (!glycan) {
      const std::string lines = atom_property_lines(m);
      // Each line becomes a list entry of its own, so the text is cut at its line feeds. Inserting
      // in front of the same node keeps the order CHG, RAD, ISO, and find cannot miss because
      // format_property_line ends each line with a line feed.
      for (size_t at = 0; at < lines.size();) {
        const size_t lf = lines.find('\n', at);
        list->insert_before(m_end, std::string_view(lines).substr(at, lf + 1 - at));
        at = lf + 1;
      }
    }
  }
  return result;
}

int64_t read_molfile_struct(LineSource* src, int64_t position, chem::CtRecord* ct, char* comment_out,
                            int comment_size, char* name_out, int name_size, int* error, double bond_length,
                            int message_level, const JobOptionWords* words, int* kcf_flag, int* v2000_flag) {
  return read_structure_from(src, position, ct, comment_out, comment_size, name_out, name_size, error, bond_length,
                             message_level, words, kcf_flag, v2000_flag, true);
}

int read_molfile_record(LineSource* src, int64_t position, chem::CtRecord* ct, char* text_out, int text_size,
                        double bond_length) {
  // Zero words still ask for straightening, because molfile_rewrite_options turns it off on a set
  // bit.
  const JobOptionWords none{{0, 0}};
  int error = 0, kcf = 0;
  // Text written by the system itself is no structure "as read": the edit
  // log's old-structure cache keeps the input's structure.
  const int64_t r = read_structure_from(src, position, ct, text_out, text_size, nullptr, 0, &error, bond_length, 0,
                                        &none, &kcf, nullptr, false);
  // A result of 0 without an error is the end of the input, where no record end can follow; the
  // function then returns 0 with ct zeroed.
  if (r != 0 && error == 0) {
    const int end = check_sdf_record_end(src);
    if (end != kSdfEndOk && end != kSdfEndNoEnd) error = kMolErrRecordEndBase + end;
  }
  if (error && ct) *ct = chem::CtRecord{};
  return error;
}

int count_molfile_lines(const LineList* list) {
  if (!list) return -2;
  LineNode* p = list->head();
  for (int i = 0; i < 3; ++i) {
    if (!p) return -2;
    p = p->next;
  }
  if (!p) return -2;
  MolStruct m{};
  const std::string counts = p->text.substr(0, body_length(p->text));
  if (chem::parse_counts_line(counts.c_str(), &m) != 0) return -1;
  // Three header lines and the counts line are now behind p. With 2 atoms, 1 bond and an "M  END"
  // right after them, a V2000 molfile gives 4 + 3 + 1 = 8.
  int n = 4;
  p = p->next;
  const int block = m.nNumAtoms + m.nNumBonds + 2 * m.nNumStextEntries;
  for (int i = 0; i < block; ++i, ++n) {
    if (!p) return -2;
    p = p->next;
  }
  if (std::strstr(m.szVersion, "V2000")) {
    // A count of 999 means that the lines run until "M  END". A smaller count limits the search,
    // and -2 also comes back when it is used up without finding that line.
    for (int k = 0; p && (m.nNumPropertyLines == 999 || k < m.nNumPropertyLines); ++k, p = p->next) {
      ++n;
      if (strncasecmp(p->text.c_str(), "M  END", 6) == 0) return n;
    }
    return -2;
  }
  // An old molfile: its property lines, then the data part or the record end.
  if (m.nNumPropertyLines < 999) {
    for (int k = 0; k < m.nNumPropertyLines; ++k, ++n) {
      if (!p) return -2;
      p = p->next;
    }
  }
  if (!p || starts_with(p->text, ">") || starts_with(p->text, "$$$$")) return n;
  return -1;
}

}  // namespace structures
