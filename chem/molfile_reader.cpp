// Molfile reading: header, counts line, atom and bond blocks, stext entries
// and the property block up to "M  END"; a KCF glycan standing alone or in
// an "S  SKP" block.
#include <cstdlib>
#include <cstring>

#include "chem/ct_record.h"
#include "chem/element_valences.h"
#include "chem/fixed_fields.h"
#include "chem/molfile_lines.h"
#include "chem/mol_struct.h"
#include "chem/nominal_masses.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "platform/ascii.h"

namespace chem {

bool read_structure_line(LineSource* src, char* buffer, int size, bool in_record) {
  LineSourcePos before;
  if (in_record) line_source_tell(src, &before);
  if (!read_source_line(buffer, size, src)) return false;
  if (in_record && std::strncmp(buffer, "$$$$", 4) == 0) {
    // The record ends here: the line belongs to the record reader.
    line_source_seek(src, &before);
    buffer[0] = '\0';
    return false;
  }
  strip_line_end(buffer);
  return true;
}

int8_t charge_from_code(int code) {
  static const int8_t kCharges[12] = {0, 3, 2, 1, 0, -1, -2, -3, 0, 0, 0, 0};
  return code >= 0 && code <= 11 ? kCharges[code] : 0;
}

int parse_counts_line(const char* line, MolStruct* m) {
  const char* p = line;
  int16_t skipped = 0;
  struct {
    void* dest;
    char type;
  } const fields[] = {
      {&m->nNumAtoms, 'N'},     {&m->nNumBonds, 'N'},          {&m->nNumAtomLists, 'N'},
      {&skipped, 'N'},          {&m->cChiralFlag, 'C'},        {&m->nNumStextEntries, 'N'},
      {&m->nNumComponents, 'N'}, {&m->nNumReactants, 'N'},     {&m->nNumProducts, 'N'},
      {&m->nNumIntermediates, 'N'}, {&m->nNumPropertyLines, 'N'},
  };
  for (const auto& f : fields)
    if (scan_fixed_field(f.dest, 3, f.type, &p) == kFieldBad) return -1;
  scan_fixed_field(m->szVersion, 6, 'S', &p);
  if (m->nNumAtoms < 0 || m->nNumBonds < 0 || m->nNumAtomLists < 0 || m->nNumStextEntries < 0 ||
      m->nNumPropertyLines < 0)
    return -1;
  return 0;
}

namespace {

inline bool blank(char c) { return ascii::is_blank(static_cast<unsigned char>(c)); }

// The text of a line from column `col` (1-based), or its end when shorter.
const char* from_column(const char* line, size_t col) {
  const size_t len = std::strlen(line);
  return line + (col - 1 < len ? col - 1 : len);
}

// Cuts a line to 80 characters; true when it was longer.
bool cut_to_80(char* line) {
  if (std::strlen(line) <= kMolMaxLine) return false;
  line[kMolMaxLine] = '\0';
  return true;
}

// ---- header and counts -------------------------------------------------

// 0 success, 2 and 8 (line 1 or 3 cut to 80) warnings; 1, 3, 7 a header line
// missing; 9 line 1 is a "<MASS SPECTRUM>" item header; 666 standalone KCF.
int read_molfile_header(LineSource* src, MolStruct* m) {
  char line[kMolHeaderBuffer];
  int result = 0;
  if (!read_structure_line(src, line, kMolHeaderBuffer, false)) return 1;
  const bool kcf_entry = is_kcf_entry_header(line) != 0;
  if (cut_to_80(line)) result = 2;
  if (line[0] == '>' && std::strstr(line, "<MASS SPECTRUM>")) return 9;
  const char* p = line;
  scan_fixed_field(m->szTitle, 80, 'S', &p);

  if (!read_structure_line(src, line, kMolHeaderBuffer, false)) return 3;
  const bool kcf_nodes = is_kcf_node_header(line) != 0;
  // A KEGG glycan entry keeps other sections (NAME, ...) before its nodes.
  const bool kcf_section = ascii::is_upper(static_cast<unsigned char>(line[0])) && is_kcf_section_line(line);
  cut_to_80(line);
  p = line;
  scan_fixed_field(m->szUserInitials, 2, 'S', &p);
  scan_fixed_field(m->szProgramName, 8, 'S', &p);
  scan_fixed_field(&m->cMonth, 2, 'C', &p);
  scan_fixed_field(&m->cDay, 2, 'C', &p);
  scan_fixed_field(&m->cYear, 2, 'C', &p);
  scan_fixed_field(&m->cHour, 2, 'C', &p);
  scan_fixed_field(&m->cMinute, 2, 'C', &p);
  scan_fixed_field(m->szDimensionalCode, 2, 'S', &p);
  scan_fixed_field(&m->nScalingFactor1, 2, 'N', &p);
  scan_fixed_field(&m->dScalingFactor2, 10, 'D', &p);
  scan_fixed_field(&m->dEnergy, 12, 'D', &p);
  scan_fixed_field(&m->lRegistryNumber, 6, 'L', &p);

  if (!read_structure_line(src, line, kMolHeaderBuffer, false)) return 7;
  if (kcf_entry && ((kcf_nodes && parse_kcf_node_line(line)) || (!kcf_nodes && kcf_section))) return 666;
  if (cut_to_80(line)) result = 8;
  p = line;
  scan_fixed_field(m->szComment, 80, 'S', &p);
  return result;
}

// 0, or 1 no line, 2 too long, 3 a malformed field or a negative count.
int read_counts_line(LineSource* src, MolStruct* m) {
  char line[kMolLineBuffer];
  if (!read_structure_line(src, line, kMolLineBuffer, true)) return 1;
  if (std::strlen(line) > kMolMaxLine) return 2;
  return parse_counts_line(line, m) == 0 ? 0 : 3;
}

// ---- atom, bond and stext blocks ---------------------------------------

// The next line of a block (kMolLineBuffer bytes): 0, `missing` when there
// is none, missing + 1 when it is too long.
int read_block_line(LineSource* src, char* line, int missing) {
  if (!read_structure_line(src, line, kMolLineBuffer, true)) return missing;
  return std::strlen(line) > kMolMaxLine ? missing + 1 : 0;
}

// 0, or 2 no line, 3 too long, 4 a malformed field.
int read_atom_block(LineSource* src, MolStruct* m, bool storing) {
  char line[kMolLineBuffer];
  for (int i = 0; i < m->nNumAtoms; ++i) {
    if (const int r = read_block_line(src, line, 2)) return r;
    if (!storing) continue;
    MolAtom& a = m->pAtoms[i];
    const char* p = line;
    char symbol[4];
    int8_t charge_code = 0;
    if (scan_fixed_field(&a.fX, 10, 'D', &p) == kFieldBad || scan_fixed_field(&a.fY, 10, 'D', &p) == kFieldBad ||
        scan_fixed_field(&a.fZ, 10, 'D', &p) == kFieldBad)
      return 4;
    scan_fixed_field(nullptr, 1, 'J', &p);
    if (scan_fixed_field(symbol, 3, 'S', &p) <= 0) return 4;
    if (scan_fixed_field(&a.cMassDiff, 2, 'C', &p) == kFieldBad ||
        scan_fixed_field(&charge_code, 3, 'C', &p) == kFieldBad ||
        scan_fixed_field(&a.cStereoParity, 3, 'C', &p) == kFieldBad)
      return 4;
    scan_fixed_field(nullptr, 3, 'J', &p);  // hydrogen count
    scan_fixed_field(nullptr, 3, 'J', &p);  // stereo care box
    if (scan_fixed_field(&a.cValence, 3, 'C', &p) == kFieldBad) return 4;
    if (std::strlen(symbol) == 2 && ascii::is_upper(static_cast<unsigned char>(symbol[1])))
      symbol[1] = ascii::to_lower(symbol[1]);
    copy_fixed_text(a.szSymbol, sizeof a.szSymbol, symbol);
    a.cCharge = charge_from_code(charge_code);
    a.cRadical = charge_code == 4 ? 2 : 0;
  }
  return 0;
}

// 0, or 2 no line, 3 too long, 4 a malformed field or an atom number outside
// 1..atom count.
int read_bond_block(LineSource* src, MolStruct* m, bool storing) {
  char line[kMolLineBuffer];
  for (int i = 0; i < m->nNumBonds; ++i) {
    if (const int r = read_block_line(src, line, 2)) return r;
    if (!storing) continue;
    MolBond& b = m->pBonds[i];
    const char* p = line;
    if (scan_fixed_field(&b.nAtom1, 3, 'N', &p) == kFieldBad || scan_fixed_field(&b.nAtom2, 3, 'N', &p) == kFieldBad ||
        scan_fixed_field(&b.cType, 3, 'C', &p) == kFieldBad || scan_fixed_field(&b.cStereo, 3, 'C', &p) == kFieldBad)
      return 4;
    if (b.nAtom1 < 1 || b.nAtom1 > m->nNumAtoms || b.nAtom2 < 1 || b.nAtom2 > m->nNumAtoms) return 4;
  }
  return 0;
}

// 0, or 1 no line, 2 too long.
int skip_stext_entries(LineSource* src, const MolStruct* m) {
  char line[kMolLineBuffer];
  for (int i = 0; i < 2 * m->nNumStextEntries; ++i)
    if (const int r = read_block_line(src, line, 1)) return r;
  return 0;
}

// ---- property block ----------------------------------------------------

// The entries of an "M  CHG", "M  RAD" or "M  ISO" line: a count of 1 to 8
// in columns 7-9, then pairs read free-form. False when the line is to be
// ignored: a bad count, a pair that does not read, an atom number outside
// 1..atoms or (with check_values) a value outside lo..hi.
bool read_property_pairs(const char* line, int atoms, bool check_values, int lo, int hi, int* count,
                         int16_t atom[8], int16_t value[8]) {
  const char* p = from_column(line, 7);
  int16_t n = 0;
  if (scan_fixed_field(&n, 3, 'N', &p) != kFieldParsed || n < 1 || n > 8) return false;
  for (int i = 0; i < n; ++i) {
    if (scan_fixed_field(&atom[i], 0, 'N', &p) != kFieldParsed ||
        scan_fixed_field(&value[i], 0, 'N', &p) != kFieldParsed)
      return false;
    if (atom[i] < 1 || atom[i] > atoms) return false;
    if (check_values && (value[i] < lo || value[i] > hi)) return false;
  }
  *count = n;
  return true;
}

bool is_d_or_t(const char* symbol) {
  return (symbol[0] == 'D' || symbol[0] == 'T') && symbol[1] == '\0';
}

// Replaces the recorded copy of the line just read.
void replace_recorded_line(LineSource* src, const char* text) {
  if (!src->list) return;
  LineNode* node = src->stream ? src->position : (src->position ? src->position->prev : src->list->tail());
  if (!node) return;
  const bool lf = !node->text.empty() && node->text.back() == '\n';
  node->text = text;
  if (lf) node->text += '\n';
}

struct BodyState {
  int skip = 0;            // lines still to pass over
  int alias_atom = 0;      // atom (1-based) whose alias text is the next line
  int other = 0;           // property lines other than the ones handled
  int lines = 0;           // lines read
  bool charges_cleared = false;
  bool isotopes_cleared = false;
};

void apply_charge_lines(MolStruct* m, BodyState& st, const char* keyword, const char* line) {
  int16_t atom[8], value[8];
  int n = 0;
  const bool chg = std::strcmp(keyword, "CHG") == 0;
  const bool rad = std::strcmp(keyword, "RAD") == 0;
  const bool iso = std::strcmp(keyword, "ISO") == 0;
  if (chg || rad) {
    if (!read_property_pairs(line, m->nNumAtoms, true, chg ? -15 : 0, chg ? 15 : 3, &n, atom, value)) return;
    if (!st.charges_cleared) {
      for (int i = 0; i < m->nNumAtoms; ++i) {
        if (m->pAtoms[i].cAliasCount) continue;
        m->pAtoms[i].cCharge = 0;
        m->pAtoms[i].cRadical = 0;
      }
      st.charges_cleared = true;
    }
    for (int i = 0; i < n; ++i) {
      MolAtom& a = m->pAtoms[atom[i] - 1];
      if (chg)
        a.cCharge = static_cast<int8_t>(value[i]);
      else
        a.cRadical = static_cast<int8_t>(value[i]);
    }
  } else if (iso) {
    if (!read_property_pairs(line, m->nNumAtoms, false, 0, 0, &n, atom, value)) return;
    if (!st.isotopes_cleared) {
      for (int i = 0; i < m->nNumAtoms; ++i) m->pAtoms[i].cMassDiff = 0;
      st.isotopes_cleared = true;
    }
    for (int i = 0; i < n; ++i) {
      MolAtom& a = m->pAtoms[atom[i] - 1];
      char symbol[7];
      std::memcpy(symbol, a.szSymbol, 6);
      symbol[6] = '\0';
      if (is_d_or_t(symbol)) {
        a.cMassDiff = 0;
        continue;
      }
      if (a.cAliasCount) continue;
      const int nominal = get_mw(symbol);
      if (nominal != 0 && value[i] - nominal >= -19 && value[i] - nominal <= 19)
        a.cMassDiff = static_cast<int8_t>(value[i] - nominal);
    }
  }
}

// An embedded KCF glycan in an "S  SKP" block of `count` lines.
void read_skp_glycan(LineSource* src, MolStruct* m, CtRecord* ct, bool storing, BodyState& st, int count) {
  LineSourcePos start;
  line_source_tell(src, &start);
  int consumed = 0;
  const int r = read_kcf_glycan(src, m, ct, storing, &consumed, count);
  st.skip = count - consumed;
  st.lines += consumed;
  if (r != 0 || m->nNumAtoms == 0) {
    m->nNumAtoms = 0;
    m->nNumBonds = 0;
    st.other += consumed;
    return;
  }
  m->bGlycanInSkp = 1;
  m->nKcfLines = consumed;
  m->KcfStart = start;
  m->nKcfBytes = src->stream ? static_cast<int32_t>(text_file_tell(src->stream) - start.offset) : -consumed;
  if (m->szComment[0] == '\0') copy_string_padded(m->szComment, kGlycanComment, sizeof m->szComment);
}

// 0, or 2 no line ("M  END" missing), 3 too long, 5 a glycan from an
// "S  SKP" block beside other property lines.
int read_molfile_body(LineSource* src, MolStruct* m, CtRecord* ct, bool storing) {
  BodyState st;
  char line[kMolLineBuffer];
  const bool old_file = m->szVersion[0] == '\0';
  // A V3000 molfile keeps its atoms and bonds in "M  V30" lines of any
  // length, which are not read: they are passed over up to "M  END".
  const bool v3000 = std::strstr(m->szVersion, "V3000") != nullptr;
  auto finish = [&]() { return m->bGlycanInSkp == 1 && st.other > 0 ? 5 : 0; };
  for (;;) {
    // Old files have no "M  END": the counts line says how many lines follow.
    if (old_file && st.lines >= m->nNumPropertyLines) return finish();
    if (!read_structure_line(src, line, kMolLineBuffer, true)) return 2;
    if (!v3000 && std::strlen(line) > kMolMaxLine) return 3;
    ++st.lines;
    if (st.skip > 0) {
      --st.skip;
      continue;
    }
    if (st.alias_atom > 0) {
      ++st.other;
      const int len = squeeze_name_spaces(line);
      if (len > 5)
        log_message(9, "MOLfile atom alias '%s' is too long\n", line);
      else if (len > 0)
        parse_atom_label_marks(line, &m->pAtoms[st.alias_atom - 1]);
      st.alias_atom = 0;
      continue;
    }
    // Head: a letter in column 1, blanks in columns 2-3, a keyword in 4-6.
    char keyword[4] = "";
    {
      int k = 0;
      const size_t len = std::strlen(line);
      for (size_t i = 3; i < 6 && i < len; ++i)
        if (!blank(line[i])) keyword[k++] = line[i];
      keyword[k] = '\0';
      if (len < 3 || blank(line[0]) || !blank(line[1]) || !blank(line[2]) || k == 0) {
        ++st.other;
        continue;
      }
    }
    switch (line[0]) {
      case 'A': {
        char* end = nullptr;
        const long atom = std::strtol(keyword, &end, 10);
        if (m->pAtoms && storing && *end == '\0' && atom >= 1 && atom <= m->nNumAtoms)
          st.alias_atom = static_cast<int>(atom);
        else
          st.skip = 1;
        break;
      }
      case 'G':
        st.skip = 1;
        ++st.other;
        break;
      case 'V':
        ++st.other;
        break;
      case 'S':
        if (std::strcmp(keyword, "SKP") == 0) {
          const char* p = from_column(line, 7);
          int16_t count = 0;
          if (scan_fixed_field(&count, 3, 'N', &p) != kFieldParsed || count <= 0) break;
          if (count >= 5 && m->nNumAtoms == 0 && m->nNumBonds == 0)
            read_skp_glycan(src, m, ct, storing, st, count);
          else
            st.skip = count;
        } else {
          ++st.other;
        }
        break;
      case 'M':
        if (std::strcmp(keyword, "END") == 0) {
          if (std::strcmp(line, "M  END") != 0) {
            replace_recorded_line(src, "M  END");
            log_message(11, "MOLfile line '%s' replaced with 'M  END'\n", line);
          }
          return finish();
        }
        ++st.other;
        if (storing && m->pAtoms) apply_charge_lines(m, st, keyword, line);
        break;
      default:
        ++st.other;
        break;
    }
  }
}

// The steps in order; 0 or the code of read_structure.
int read_steps(LineSource* src, MolStruct* m, CtRecord* ct, bool storing, const LineSourcePos& start,
               int* kcf_flag) {
  int r = read_molfile_header(src, m);
  if (r == 666) {
    // Standalone KCF glycan: read again from its first line.
    *m = MolStruct{};
    if (line_source_seek(src, &start) != 0) return 201;
    int lines = 0;
    r = read_kcf_glycan(src, m, ct, storing, &lines, 999);
    if (r != 0) return r;
    m->bGlycanInSkp = 0;
    m->nKcfLines = lines;
    m->KcfStart = start;
    m->nKcfBytes = src->stream ? static_cast<int32_t>(text_file_tell(src->stream) - start.offset) : -lines;
    copy_string_padded(m->szComment, kGlycanComment, sizeof m->szComment);
    if (kcf_flag) *kcf_flag = 1;
    return 0;
  }
  if (r != 0 && r != 2 && r != 8) return r + 10;
  if ((r = read_counts_line(src, m)) != 0) return r + 20;
  if (storing) {
    m->pAtoms = static_cast<MolAtom*>(alloc_zeroed(m->nNumAtoms > 0 ? m->nNumAtoms : 1, sizeof(MolAtom)));
    if (!m->pAtoms) return 2;
  }
  if ((r = read_atom_block(src, m, storing)) != 0) return r + 30;
  if (storing) {
    m->pBonds = static_cast<MolBond*>(alloc_zeroed(m->nNumBonds > 0 ? m->nNumBonds : 1, sizeof(MolBond)));
    if (!m->pBonds) return 3;
  }
  if ((r = read_bond_block(src, m, storing)) != 0) return r + 40;
  if ((r = skip_stext_entries(src, m)) != 0) return r + 50;
  if ((r = read_molfile_body(src, m, ct, storing)) != 0) return r + 60;
  return 0;
}

}  // namespace

MolStruct* read_structure(LineSource* src, MolStruct* header, CtRecord* ct, int* error, int* kcf_flag) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (kcf_flag) *kcf_flag = 0;
  if (!src) {
    *error = 11;
    return nullptr;
  }
  LineSourcePos start;
  line_source_tell(src, &start);
  const bool storing = header == nullptr;
  MolStruct* m = header;
  if (storing) {
    m = static_cast<MolStruct*>(alloc_zeroed(1, sizeof(MolStruct)));
    if (!m) {
      *error = 1;
      return nullptr;
    }
  } else {
    *m = MolStruct{};
  }
  const int r = read_steps(src, m, ct, storing, start, kcf_flag);
  if (r != 0) {
    *error = r;
    if (storing) free_structure(m);
    if (kcf_flag) *kcf_flag = 0;
    return nullptr;
  }
  return m;
}

MolStruct* free_structure(MolStruct* structure) {
  if (!structure) return nullptr;
  std::free(structure->pAtoms);
  std::free(structure->pBonds);
  std::free(structure);
  return nullptr;
}

// ---- atom aliases ------------------------------------------------------

int parse_atom_label_marks(const char* text, MolAtom* atom) {
  if (!text || !atom) return 0;
  const size_t given = std::strlen(text);
  // Charge and radical marks, left to right.
  char rest[64];
  size_t n = 0;
  int charge = 0, radical = 0;
  for (size_t i = 0; text[i] != '\0';) {
    const char c = text[i];
    if (c == '+' || c == '-') {
      int before_last = 0, last = 0;
      while (text[i] == '+' || text[i] == '-') {
        before_last += last;
        last = text[i] == '+' ? 1 : -1;
        ++i;
      }
      int number = -1;
      while (ascii::is_digit(static_cast<unsigned char>(text[i]))) {
        number = (number < 0 ? 0 : number) * 10 + (text[i] - '0');
        if (number > 1000) number = 1000;
        ++i;
      }
      charge += before_last + last * (number < 0 ? 1 : number);
    } else if (c == '.' || c == '^') {
      int run = 0;
      while (text[i] == c) {
        ++run;
        ++i;
      }
      radical += run + 1;
    } else if (c == ':') {
      radical += 1;
      ++i;
    } else {
      if (n < sizeof rest - 1) rest[n++] = c;
      ++i;
    }
  }
  rest[n] = '\0';
  if (charge > 127) charge = 127;
  if (charge < -127) charge = -127;
  if (radical > 3) radical = 3;
  if (charge != 0) atom->cCharge = static_cast<int8_t>(charge);
  if (radical != 0) atom->cRadical = static_cast<int8_t>(radical);

  int result = 0;
  if (n == 1 && (rest[0] == 'H' || rest[0] == 'D' || rest[0] == 'T')) {
    // Hydrogen and its isotopes.
    if (rest[0] != 'H') atom->cMassDiff = rest[0] == 'D' ? 1 : 2;
    rest[0] = 'H';
    atom->uFlags |= kAtomAliasRecognised;
    result |= 1;
  } else {
    // An element with hydrogens: "CH3", "NH2", "H2N".
    const char* h = nullptr;
    for (size_t i = 0; i < n; ++i)
      if (rest[i] == 'H' && !ascii::is_lower(static_cast<unsigned char>(rest[i + 1]))) {
        h = rest + i;
        break;
      }
    int hydrogens = 0;
    std::string_view candidate(rest, n);
    if (h) {
      const char* p = h + 1;
      if (ascii::is_digit(static_cast<unsigned char>(*p))) {
        while (ascii::is_digit(static_cast<unsigned char>(*p))) {
          hydrogens = hydrogens * 10 + (*p - '0');
          if (hydrogens > 127) hydrogens = 127;
          ++p;
        }
      } else {
        hydrogens = 1;
      }
      candidate = *p ? std::string_view(p) : std::string_view(rest, static_cast<size_t>(h - rest));
    }
    if (!candidate.empty() && candidate.size() <= 2) {
      char symbol[3] = {candidate[0], candidate.size() > 1 ? candidate[1] : '\0', '\0'};
      if (get_atom_type_quiet(symbol) < kElementRows) {
        std::memcpy(rest, symbol, 3);
        n = std::strlen(rest);
        atom->cNumH = static_cast<int8_t>(hydrogens);
        atom->uFlags |= kAtomAliasRecognised;
        result |= 1;
      }
    }
  }
  copy_fixed_text(atom->szSymbol, sizeof atom->szSymbol, rest);
  ++atom->cAliasCount;
  if (given >= 6) result |= 2;
  return result;
}

}  // namespace chem
