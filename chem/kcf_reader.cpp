// KCF glycans (KEGG Chemical Function format): an ENTRY line, a NODE
// section with one line per residue and its drawing position, an EDGE
// section with one line per linkage, and "///".
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "chem/ct_record.h"
#include "chem/molfile_lines.h"
#include "chem/mol_struct.h"
#include "core/string_utils.h"
#include "platform/ascii.h"

namespace chem {

namespace {

inline bool ws(char c) { return c == ' ' || c == '\t'; }
inline bool ws_or_end(char c) { return ws(c) || c == '\r' || c == '\n'; }
inline bool digit(char c) { return ascii::is_digit(static_cast<unsigned char>(c)); }

// Nothing but blanks, tabs, CR and LF from p to the end.
bool only_white_space(const char* p) {
  while (*p && ws_or_end(*p)) ++p;
  return *p == '\0';
}

// Stops at CR, LF and the terminator as well as at text, so a missing field is noticed by the test
// that follows and not looked for past the line.
const char* skip_ws(const char* p) {
  while (ws(*p)) ++p;
  return p;
}

// A decimal integer starting with a digit at p; *end behind it.
bool read_whole(const char* p, long* value, const char** end) {
  // strtol would skip leading blanks and take a sign, so the digit test comes first. A number too
  // large for long saturates at its maximum, which the range checks in read_kcf_glycan then
  // refuse.
  if (!digit(*p)) return false;
  char* stop = nullptr;
  *value = std::strtol(p, &stop, 10);
  *end = stop;
  return true;
}

// A finite decimal real at p (sign, digits, point, exponent).
bool read_real(const char* p, double* value, const char** end) {
  // Keeps strtod from skipping blanks or line ends and from accepting a word such as "nan".
  if (!(digit(*p) || *p == '+' || *p == '-' || *p == '.')) return false;
  char* stop = nullptr;
  *value = std::strtod(p, &stop);
  // A lone sign or point leaves stop at p, and "1e999" overflows to infinity; both are refused.
  if (stop == p || !std::isfinite(*value)) return false;
  *end = stop;
  return true;
}

// "NODE" or "EDGE", one white-space character, a count of at least 1, then
// only white space.
int section_header(const char* line, const char* word, int bit, long* count) {
  // line[4] is read only once four characters have matched, so a shorter line is not overrun.
  if (std::strncmp(line, word, 4) != 0 || !ws(line[4])) return 0;
  const char* p = skip_ws(line + 5);
  long n = 0;
  if (!read_whole(p, &n, &p) || n < 1 || !only_white_space(p)) return 0;
  if (count) *count = n;
  return bit;
}

}  // namespace

int is_kcf_entry_header(const char* line) {
  if (!line || std::strncmp(line, "ENTRY", 5) != 0) return 0;
  const size_t len = std::strlen(line);
  if (len < 7 || !ws(line[6])) return 0;
  // The word "Glycan" ends at the last lower-case 'n' (else the last 'N').
  const char* n = std::strrchr(line, 'n');
  if (!n) n = std::strrchr(line, 'N');
  if (!n) return 0;
  const size_t at = static_cast<size_t>(n - line);
  if (at < 7) return 0;
  const char* word = n - 5;
  // With line[6] blank, a match can only start at index 7 or later, which puts n at 12 or later.
  // read_kcf_glycan relies on this when it measures the entry name.
  if (!ascii::equals_nocase(std::string_view(word, 6), "glycan") || !ws(word[-1])) return 0;
  return only_white_space(n + 1) ? 1 : 0;
}

// The line tests return a different bit for each kind: 1 entry, 2 NODE header, 4 node, 8 EDGE
// header, 16 edge, 32 terminator; 0 means no match.
int is_kcf_node_header(const char* line, long* count) {
  return line ? section_header(line, "NODE", 2, count) : 0;
}

int is_kcf_edge_header(const char* line, long* count) {
  return line ? section_header(line, "EDGE", 8, count) : 0;
}

int is_kcf_terminator(const char* line) {
  return line && std::strncmp(line, "///", 3) == 0 && only_white_space(line + 3) ? 32 : 0;
}

// Accepts an indented continuation line, or a keyword of capitals, digits and underscores that
// starts with a capital. "///" and an empty line fail, which ends the search for the NODE header.
bool is_kcf_section_line(const char* line) {
  if (!line || line[0] == '\0') return false;
  if (ws(line[0])) return true;
  if (!ascii::is_upper(static_cast<unsigned char>(line[0]))) return false;
  const char* p = line;
  while (ascii::is_upper(static_cast<unsigned char>(*p)) || digit(*p) || *p == '_') ++p;
  return *p == '\0' || ws_or_end(*p);
}

int parse_kcf_node_line(const char* line, KcfNode* node) {
  if (!line || !ws(line[0])) return 0;
  const char* p = skip_ws(line);
  long number = 0;
  if (!read_whole(p, &number, &p) || number < 1 || !ws(*p)) return 0;
  p = skip_ws(p);
  const char* name = p;
  while (*p && !ws_or_end(*p)) ++p;
  const size_t name_len = static_cast<size_t>(p - name);
  if (name_len == 0) return 0;
  // A name that reads entirely as a number is a coordinate: the name is missing.
  {
    char copy[64];
    const size_t n = name_len < sizeof copy - 1 ? name_len : sizeof copy - 1;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    double v;
    const char* end = nullptr;
    // In "1 10.5 3.0" the name would be "10.5", so the line is refused. "6dGal" passes because the
    // number stops at the "d". Names of 64 characters or more skip the test.
    if (name_len < sizeof copy && read_real(copy, &v, &end) && *end == '\0') return 0;
  }
  if (!ws(*p)) return 0;
  double x = 0, y = 0;
  p = skip_ws(p);
  if (!read_real(p, &x, &p) || !ws(*p)) return 0;
  p = skip_ws(p);
  if (!read_real(p, &y, &p) || !only_white_space(p)) return 0;
  // The target is written only after the whole line has been accepted.
  if (node) {
    node->number = number;
    const size_t n = name_len < sizeof node->name - 1 ? name_len : sizeof node->name - 1;
    std::memcpy(node->name, name, n);
    node->name[n] = '\0';
    node->x = x;
    node->y = y;
  }
  return 4;
}

// Reads "1 2:b1 1:4" as edge 1 from node 2 (anomer 2 for "b", position 1) to node 1 (position 4).
// The parts after a colon are optional and stay 0 when absent; a position is one digit, so "2:b12"
// is refused.
int parse_kcf_edge_line(const char* line, KcfEdge* edge) {
  if (!line || !ws(line[0])) return 0;
  KcfEdge e{};
  const char* p = skip_ws(line);
  if (!read_whole(p, &e.number, &p) || e.number < 1 || !ws(*p)) return 0;
  p = skip_ws(p);
  if (!read_whole(p, &e.node1, &p) || e.node1 < 1) return 0;
  if (*p == ':') {
    ++p;
    if (ascii::is_lower(static_cast<unsigned char>(*p))) e.anomer = *p++ - 'a' + 1;
    if (digit(*p)) e.position1 = *p++ - '0';
  }
  if (!ws(*p)) return 0;
  p = skip_ws(p);
  if (!read_whole(p, &e.node2, &p) || e.node2 < 1) return 0;
  if (*p == ':') {
    ++p;
    if (digit(*p)) e.position2 = *p++ - '0';
  }
  if (!only_white_space(p)) return 0;
  if (edge) *edge = e;
  return 16;
}

// Works through the sections in order and returns 0 or an error code. Without storing, it checks
// the lines and sets the counts but allocates no arrays. The structure is changed only after the
// terminator has been read.
int read_kcf_glycan(LineSource* src, MolStruct* structure, CtRecord* ct, bool storing, int* lines,
                    int budget) {
  char line[kKcfLineBuffer];
  int used = 0;
  MolAtom* atoms = nullptr;
  MolBond* bonds = nullptr;
  // 1 a line was read, 0 none, -1 the budget is used up.
  auto next = [&]() -> int {
    // Checked before reading, so the line beyond the budget stays in the source.
    if (used >= budget) return -1;
    if (!read_structure_line(src, line, kKcfLineBuffer, true)) return 0;
    ++used;
    return 1;
  };
  // Both pointers start null, so this serves every exit, before or after the allocations.
  auto fail = [&](int code) {
    std::free(atoms);
    std::free(bonds);
    if (lines) *lines = used;
    return code;
  };
  // Turns the result of next into an error code: 667 for a spent budget, the caller's own code
  // when no line was read, 0 to go on.
  auto read_or = [&](int none) -> int {
    const int r = next();
    if (r < 0) return 667;
    return r == 0 ? none : 0;
  };

  // Entry line; the entry name stands between column 7 and the word "Glycan".
  if (int r = read_or(201)) return fail(r);
  if (!is_kcf_entry_header(line)) return fail(202);
  char entry[81] = "";
  {
    const char* n = std::strrchr(line, 'n');
    if (!n) n = std::strrchr(line, 'N');
    // For "ENTRY  Glycan" the length is 0, the entry stays empty and the title is left alone.
    std::string_view name(line + 7, static_cast<size_t>(n - 5 - (line + 7)));
    name = ascii::trim_space(name);
    if (name.size() > 80) name = name.substr(0, 80);
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = '\0';
  }

  // The NODE header; a KEGG entry's other sections before it are passed over.
  long node_count = 0;
  for (;;) {
    if (int r = read_or(203)) return fail(r);
    if (is_kcf_node_header(line, &node_count)) break;
    // A malformed NODE line also looks like a section keyword, so it is refused here before it
    // could be passed over.
    if (std::strncmp(line, "NODE", 4) == 0 || !is_kcf_section_line(line)) return fail(204);
  }
  // The counts are stored as int16_t, hence the limit.
  if (node_count > 32767) return fail(204);
  const int n = static_cast<int>(node_count);
  // The header guarantees n is at least 1. Ten residues get 25 slots each; from 255 residues on
  // the result is 0 and no labels are written.
  int slots = 254 / n;
  if (ct) ct->bResidueSlots = static_cast<uint8_t>(slots);
  if (storing && !(atoms = static_cast<MolAtom*>(alloc_zeroed(static_cast<size_t>(n), sizeof(MolAtom)))))
    return fail(205);

  for (int i = 0; i < n; ++i) {
    if (int r = read_or(206)) return fail(r);
    KcfNode node;
    if (!parse_kcf_node_line(line, &node)) return fail(207);
    if (node.number > n) return fail(208);
    if (!storing) continue;
    MolAtom& a = atoms[node.number - 1];
    // n lines with distinct numbers from 1 to n fill every atom, so refusing a repeat also rules
    // out gaps. The lines may come in any order.
    if (a.cNodeDefined) return fail(200);
    a.fX = node.x;
    a.fY = node.y;
    copy_fixed_text(a.szSymbol, sizeof a.szSymbol, node.name);
    if (ct && slots > 0) {
      // The whole name, in the residue's label slots.
      const size_t room = static_cast<size_t>(slots) * kCtLabelSize;
      char* area = &ct->aszLabel[0][0] + static_cast<size_t>(node.number - 1) * room;
      copy_fixed_text(area, room, node.name);
    }
    a.cNodeDefined = 1;
  }

  long edge_count = 0;
  if (int r = read_or(210)) return fail(r);
  if (!is_kcf_edge_header(line, &edge_count) || edge_count > 32767) return fail(211);
  const int m = static_cast<int>(edge_count);
  if (storing && !(bonds = static_cast<MolBond*>(alloc_zeroed(static_cast<size_t>(m), sizeof(MolBond)))))
    return fail(212);
  for (int i = 0; i < m; ++i) {
    if (int r = read_or(213)) return fail(r);
    KcfEdge edge;
    if (!parse_kcf_edge_line(line, &edge)) return fail(214);
    if (edge.number > m) return fail(215);
    // Both ends must be nodes of the NODE section.
    if (edge.node1 > n || edge.node2 > n) return fail(216);
    if (!storing) continue;
    MolBond& b = bonds[edge.number - 1];
    // The array starts zeroed and node numbers start at 1, so a nonzero first atom means this edge
    // number was already used.
    if (b.nAtom1 != 0) return fail(200);
    b.nAtom1 = static_cast<int16_t>(edge.node1);
    b.nAtom2 = static_cast<int16_t>(edge.node2);
    b.cType = static_cast<int8_t>(edge.anomer);
    // Packs both positions into one byte, the first in the high half: 1 and 4 give 0x14. Positions
    // of 8 or 9 in the high half make the stored int8_t negative, so it must be read back as
    // unsigned.
    b.cStereo = static_cast<int8_t>(static_cast<uint8_t>(edge.position1 << 4 | edge.position2));
  }

  if (int r = read_or(217)) return fail(r);
  if (!is_kcf_terminator(line)) return fail(218);

  if (structure->szTitle[0] == '\0' && entry[0] != '\0')
    copy_string_padded(structure->szTitle, entry, sizeof structure->szTitle);
  structure->nNumAtoms = static_cast<int16_t>(n);
  structure->nNumBonds = static_cast<int16_t>(m);
  // The structure takes over the new arrays and its old ones are freed; fail must not be called
  // after this point.
  if (storing) {
    std::free(structure->pAtoms);
    std::free(structure->pBonds);
    structure->pAtoms = atoms;
    structure->pBonds = bonds;
  }
  if (lines) *lines = used;
  return 0;
}

}  // namespace chem
