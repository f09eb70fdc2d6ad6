#include "chem/inchi_key.h"

#include <inchi_api.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chem/fixed_fields.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "chem/nominal_masses.h"
#include "core/line_list.h"
#include "core/line_source.h"
#include "core/messages.h"

namespace chem {

namespace {

// Options of the two modes. The library reads options written with "/" only
// on Windows; on Linux they are given with "-".
constexpr char kKeyOptions[] = "-W60 -AuxNone";
constexpr char kStereoOptions[] =
    "-W60 -ONLYRECSALT -ONLYRECMET -ONLYFIXEDH -ONLYEXACT -NoVarH -MOVEPOS:0 -Key -Tabbed -AUXNONE -SUU";

// Frees the library's output on every path.
struct InchiOutput {
  inchi_Output out{};
  ~InchiOutput() { FreeINCHI(&out); }
};

// Molfile text into a line list, one line per "\n" (each line keeps it).
void split_into(LineList* list, const char* text) {
  const char* p = text;
  while (*p) {
    const char* lf = std::strchr(p, '\n');
    const size_t n = lf ? static_cast<size_t>(lf - p + 1) : std::strlen(p);
    list->add_tail(std::string_view(p, n));
    p += n;
  }
}

struct StructureFree {
  void operator()(MolStruct* m) const { free_structure(m); }
};

// The molfile's bond type as the library's; -1 for a type it has no form
// for. Zero-order bonds are left out (0).
int inchi_bond_type(int molfile_type) {
  switch (molfile_type) {
    case 0: return 0;
    case 1: return INCHI_BOND_TYPE_SINGLE;
    case 2: return INCHI_BOND_TYPE_DOUBLE;
    case 3: return INCHI_BOND_TYPE_TRIPLE;
    case 4: return INCHI_BOND_TYPE_ALTERN;
    default: return -1;
  }
}

// The molfile's bond stereo as the library's 2D stereo (the narrow end of a
// wedge is the bond's first atom, in whose list the bond is given). A wedge
// drawn on a double bond (a sulfoxide's S=O) counts as on a single one, as
// the library's own molfile reader takes it.
int inchi_bond_stereo(int bond_type, int molfile_stereo) {
  if (bond_type == INCHI_BOND_TYPE_DOUBLE && molfile_stereo == 3) return INCHI_BOND_STEREO_DOUBLE_EITHER;
  switch (molfile_stereo) {
    case 1: return INCHI_BOND_STEREO_SINGLE_1UP;
    case 4: return INCHI_BOND_STEREO_SINGLE_1EITHER;
    case 6: return INCHI_BOND_STEREO_SINGLE_1DOWN;
    default: return INCHI_BOND_STEREO_NONE;
  }
}

// ---- the molfile as the InChI library's own reader takes it ---------------
// The key of a MOLfile text is the key that the InChI library's molfile
// reader (inchi_main) makes of the same text. This program's reader takes
// two things its own way: atom aliases ("A  " lines, read here as elements
// with their hydrogens) and "M  ISO" lines (masses far from the element's
// are left out). For those the InChI reader's reading is taken:
// - an alias names the atom's element, with the charge its "+" and "-" marks
//   give; its hydrogens ("OH", "NH2") are not counted and the atom takes no
//   implicit ones; "D" and "T" alone are hydrogen isotopes; an alias that
//   names no single element leaves no InChI;
// - any "M  ISO" line sets aside the mass differences of the atom block; its
//   masses are taken as they stand (above 0), entry by entry up to the first
//   entry that names no atom of the structure; an atom written "D" or "T"
//   keeps its mass.

struct InchiAlias {
  bool given = false;
  bool valid = false;
  char element[3] = "";
  int charge = 0;
  int isotope = 0;  // mass of a "D" or "T" alias
};

struct InchiReading {
  std::vector<InchiAlias> aliases;  // per atom
  bool iso_lines = false;           // the molfile has "M  ISO" lines
  std::vector<int> iso_mass;        // per atom, 0: none
};

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// An alias text as the InChI reader takes it (see above).
InchiAlias read_inchi_alias(std::string_view text) {
  InchiAlias a;
  a.given = true;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  int heavy = 0;
  char hydrogen = '\0';  // the first of H, D and T met
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_upper_letter(c)) {
      std::string symbol(1, c);
      if (++i < text.size() && is_lower_letter(text[i])) symbol += text[i++];
      if (symbol == "H" || symbol == "D" || symbol == "T") {
        if (!hydrogen) hydrogen = c;
        while (i < text.size() && is_digit_char(text[i])) ++i;
        continue;
      }
      ++heavy;
      std::memcpy(a.element, symbol.c_str(), symbol.size() + 1);
      // A count after an element ("Cl2") makes the alias no single element.
      if (i < text.size() && is_digit_char(text[i])) return a;
    } else if (c == '+' || c == '-') {
      // A run of signs counts each; a number after it multiplies the last.
      int sum = 0, last = 0;
      for (; i < text.size() && (text[i] == '+' || text[i] == '-'); ++i) {
        last = text[i] == '+' ? 1 : -1;
        sum += last;
      }
      int number = 0;
      bool digits = false;
      for (; i < text.size() && is_digit_char(text[i]); ++i) {
        digits = true;
        if (number < 1000) number = number * 10 + (text[i] - '0');
      }
      if (digits) sum += last * (number - 1);
      a.charge += sum;
    } else if (c == '.' || c == '^' || c == ':') {
      ++i;  // radical marks
    } else {
      return a;
    }
  }
  if (heavy == 1) {
    a.valid = true;
  } else if (heavy == 0 && hydrogen) {
    a.valid = true;
    std::strcpy(a.element, "H");
    a.isotope = hydrogen == 'D' ? 2 : hydrogen == 'T' ? 3 : 0;
  }
  return a;
}

// The property block of the text (the lines after the atom, bond and stext
// lines) read for aliases and "M  ISO" lines.
InchiReading read_inchi_properties(const LineList& lines, const MolStruct& m) {
  InchiReading r;
  const int n = m.nNumAtoms;
  r.aliases.resize(static_cast<size_t>(n));
  r.iso_mass.assign(static_cast<size_t>(n), 0);
  const size_t first = 4 + static_cast<size_t>(m.nNumAtoms) + static_cast<size_t>(m.nNumBonds) +
                       2 * static_cast<size_t>(m.nNumStextEntries > 0 ? m.nNumStextEntries : 0);
  LineNode* line = lines.at(first);
  auto atom_number = [n](const char* p) {
    int16_t v = 0;
    return scan_fixed_field(&v, 3, 'N', &p) == kFieldParsed && v >= 1 && v <= n ? static_cast<int>(v) : 0;
  };
  for (; line; line = line->next) {
    const std::string& t = line->text;
    if (t.compare(0, 6, "M  END") == 0) break;
    if (t.compare(0, 3, "A  ") == 0) {
      const int atom = t.size() > 3 ? atom_number(t.c_str() + 3) : 0;
      if (!line->next) break;
      line = line->next;
      if (atom) {
        std::string text = line->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        r.aliases[static_cast<size_t>(atom - 1)] = read_inchi_alias(text);
      }
    } else if (t.compare(0, 6, "M  ISO") == 0) {
      r.iso_lines = true;
      const char* p = t.c_str() + 6;
      int16_t count = 0;
      if (scan_fixed_field(&count, 3, 'N', &p) != kFieldParsed) continue;
      for (int k = 0; k < count; ++k) {
        int32_t atom = 0, mass = 0;
        if (scan_fixed_field(&atom, 0, 'L', &p) != kFieldParsed || atom < 1 || atom > n) break;
        if (scan_fixed_field(&mass, 0, 'L', &p) != kFieldParsed) break;
        r.iso_mass[static_cast<size_t>(atom - 1)] = mass > 0 ? mass : 0;
      }
    }
  }
  return r;
}

// Fills the library's atoms from a structure read from a molfile (and its
// text, for what the InChI reader reads its own way). Returns an empty
// text, or why the structure cannot be given to the library.
std::string fill_inchi_atoms(const MolStruct& m, const LineList& lines, std::vector<inchi_Atom>* atoms) {
  const int n = m.nNumAtoms;
  if (n > kInchiMaxAtoms) return "Too many atoms (" + std::to_string(n) + ")";
  atoms->assign(static_cast<size_t>(n), inchi_Atom{});
  const InchiReading reading = read_inchi_properties(lines, m);
  for (int i = 0; i < n; ++i) {
    const MolAtom& a = m.pAtoms[i];
    const InchiAlias& alias = reading.aliases[static_cast<size_t>(i)];
    inchi_Atom& t = (*atoms)[static_cast<size_t>(i)];
    t.x = a.fX;
    t.y = a.fY;
    t.z = a.fZ;
    t.num_iso_H[0] = -1;  // the library adds the hydrogens its rules imply
    const int iso_mass = reading.iso_mass[static_cast<size_t>(i)];
    if (alias.given) {
      if (!alias.valid) return "Alias names no element";
      std::strcpy(t.elname, alias.element);
      t.charge = static_cast<S_CHAR>(alias.charge);
      t.num_iso_H[0] = 0;
      if (alias.isotope) t.isotopic_mass = static_cast<AT_NUM>(alias.isotope);
      if (iso_mass) t.isotopic_mass = static_cast<AT_NUM>(iso_mass);
    } else {
      char symbol[7];
      std::memcpy(symbol, a.szSymbol, 6);
      symbol[6] = '\0';
      // The atom block's mass difference (unless "M  ISO" lines set it
      // aside), from the element's mass the library itself takes.
      int mass_diff = reading.iso_lines ? 0 : a.cMassDiff;
      // The hydrogen isotopes are hydrogen atoms with a mass of their own,
      // which "M  ISO" lines do not change.
      const bool hydrogen_isotope = std::strcmp(symbol, "D") == 0 || std::strcmp(symbol, "T") == 0;
      if (hydrogen_isotope) {
        mass_diff += symbol[0] == 'D' ? 1 : 2;
        std::strcpy(symbol, "H");
      }
      if (std::strlen(symbol) >= sizeof t.elname) return std::string("Unknown element '") + symbol + "'";
      std::strcpy(t.elname, symbol);
      t.charge = a.cCharge;
      t.radical = a.cRadical >= 0 && a.cRadical <= 3 ? a.cRadical : 0;
      if (mass_diff != 0) t.isotopic_mass = static_cast<AT_NUM>(ISOTOPIC_SHIFT_FLAG + mass_diff);
      if (iso_mass && !hydrogen_isotope) t.isotopic_mass = static_cast<AT_NUM>(iso_mass);
    }
  }
  // Bonds, each once, in the list of its first atom.
  for (int b = 0; b < m.nNumBonds; ++b) {
    const MolBond& bond = m.pBonds[b];
    const int a1 = bond.nAtom1 - 1, a2 = bond.nAtom2 - 1;
    if (a1 < 0 || a2 < 0 || a1 >= n || a2 >= n || a1 == a2) continue;
    const int type = inchi_bond_type(bond.cType);
    if (type < 0) return "Unknown bond type " + std::to_string(bond.cType);
    if (type == 0) continue;
    // A second bond between the same atoms is left out.
    bool twice = false;
    for (const auto& [from, to] : {std::pair{a1, a2}, std::pair{a2, a1}}) {
      const inchi_Atom& f = (*atoms)[static_cast<size_t>(from)];
      for (int k = 0; k < f.num_bonds; ++k)
        if (f.neighbor[k] == to) twice = true;
    }
    if (twice) continue;
    inchi_Atom& f = (*atoms)[static_cast<size_t>(a1)];
    if (f.num_bonds >= MAXVAL) return "Too many bonds at atom " + std::to_string(a1 + 1);
    f.neighbor[f.num_bonds] = static_cast<AT_NUM>(a2);
    f.bond_type[f.num_bonds] = static_cast<S_CHAR>(type);
    f.bond_stereo[f.num_bonds] = static_cast<S_CHAR>(inchi_bond_stereo(type, bond.cStereo));
    ++f.num_bonds;
  }
  // Hydrogens stated by the molfile: a valence field (15: none).
  for (int i = 0; i < n; ++i) {
    const MolAtom& a = m.pAtoms[i];
    inchi_Atom& t = (*atoms)[static_cast<size_t>(i)];
    if (reading.aliases[static_cast<size_t>(i)].given) {
      continue;
    } else if (a.cValence != 0) {
      int order_sum = 0, bonds = 0, zero = 0, aromatic = 0;
      atom_bond_summary(m.pBonds, m.nNumBonds, i + 1, &order_sum, &bonds, &zero, &aromatic);
      const int h = a.cValence == 15 ? 0 : a.cValence - order_sum;
      t.num_iso_H[0] = static_cast<S_CHAR>(h > 0 ? h : 0);
    }
  }
  return "";
}

// The library's short message, else the last line of its log.
std::string library_reason(const inchi_Output& out) {
  if (out.szMessage && *out.szMessage) return out.szMessage;
  if (!out.szLog) return "";
  std::string log = out.szLog;
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == ' ')) log.pop_back();
  const size_t lf = log.find_last_of('\n');
  return lf == std::string::npos ? log : log.substr(lf + 1);
}

// Reads the text and runs the library on it. Returns the library's code;
// *reason receives why no InChI was made (empty when one was).
int run_inchi(const char* molfile_text, int stereo_mode, InchiOutput* result, std::string* reason) {
  LineList lines;
  split_into(&lines, molfile_text ? molfile_text : "");
  LineSource src = line_source_from_list(&lines);
  int error = 0, kcf = 0;
  std::unique_ptr<MolStruct, StructureFree> m(read_structure(&src, nullptr, nullptr, &error, &kcf));
  if (!m) {
    *reason = "Cannot read the MOLfile (error " + std::to_string(error) + ")";
    return kInchiError;
  }
  if (kcf) {
    *reason = "A glycan has no InChI";
    return kInchiError;
  }
  std::vector<inchi_Atom> atoms;
  if (std::string why = fill_inchi_atoms(*m, lines, &atoms); !why.empty()) {
    *reason = why;
    return kInchiError;
  }
  char options[sizeof kStereoOptions];
  std::strcpy(options, stereo_mode == kStereoNone ? kKeyOptions : kStereoOptions);
  inchi_Input input{};
  input.atom = atoms.empty() ? nullptr : atoms.data();
  input.szOptions = options;
  input.num_atoms = static_cast<AT_NUM>(atoms.size());
  const int rc = GetINCHI(&input, &result->out);
  if (rc != inchi_Ret_OKAY && rc != inchi_Ret_WARNING) *reason = library_reason(result->out);
  return rc;
}

// Finds the value of the item `name` in the comment: the name stands at the
// start or after a blank and is followed by "=". Sets the item's start and
// the value's start and end (a quoted value: inside the quotes).
struct ItemSpan {
  size_t name = 0, value = 0, value_end = 0, end = 0;  // end: after a closing quote
};
bool find_item(const std::string& comment, const char* name, ItemSpan* span) {
  const size_t len = std::strlen(name);
  for (size_t at = comment.find(name); at != std::string::npos; at = comment.find(name, at + 1)) {
    if (at > 0 && comment[at - 1] != ' ') continue;
    if (at + len >= comment.size() || comment[at + len] != '=') continue;
    span->name = at;
    size_t v = at + len + 1;
    if (v < comment.size() && comment[v] == '"') {
      const size_t close = comment.find('"', v + 1);
      span->value = v + 1;
      span->value_end = close == std::string::npos ? comment.size() : close;
      span->end = close == std::string::npos ? comment.size() : close + 1;
    } else {
      const size_t blank = comment.find(' ', v);
      span->value = v;
      span->value_end = blank == std::string::npos ? comment.size() : blank;
      span->end = span->value_end;
    }
    return true;
  }
  return false;
}

// The last layer of the InChI that begins with `prefix`, up to the next "/".
std::string last_layer(const char* inchi, const char* prefix) {
  const std::string_view text(inchi);
  const size_t at = text.rfind(prefix);
  if (at == std::string_view::npos) return "";
  const size_t end = text.find('/', at + 1);
  return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

}  // namespace

int set_stereo_fields(int stereo_mode, char* comment, int capacity, const char* inchi) {
  if (!comment || capacity <= 0 || !inchi) return 0;
  static const char* const kNames[2][3] = {{"Sp3", "Sp2", "StrIso"}, {"cpdSp3", "cpdSp2", "cpdStrIso"}};
  static const char* const kLayers[3] = {"/t", "/b", "/i"};
  const int row = stereo_mode == kStereoCompound ? 1 : 0;
  std::string text(comment, strnlen(comment, static_cast<size_t>(capacity)));
  for (int i = 0; i < 3; ++i) {
    const char* name = kNames[row][i];
    const std::string layer = last_layer(inchi, kLayers[i]);
    ItemSpan item;
    const bool present = find_item(text, name, &item);
    if (present && !layer.empty()) {
      const size_t old_len = item.value_end - item.value;
      if (text.size() - old_len + layer.size() < static_cast<size_t>(capacity))
        text.replace(item.value, old_len, layer);
      else
        text.replace(item.value, old_len, std::string(old_len, '!'));
    } else if (present) {
      // The item goes with the blanks after it.
      size_t end = item.end;
      while (end < text.size() && text[end] == ' ') ++end;
      text.erase(item.name, end - item.name);
    } else if (!layer.empty()) {
      std::string add = text.empty() ? "" : " ";
      add += name;
      add += "=" + layer;
      if (text.size() + add.size() < static_cast<size_t>(capacity)) text += add;
    }
  }
  std::memcpy(comment, text.c_str(), text.size() + 1);
  return 0;
}

int make_inchikey(char* key, int key_size, const char* molfile_text, int stereo_mode, char* comment,
                  int comment_capacity) {
  if (!key) return 0;
  if (key_size > 0) std::memset(key, 0, static_cast<size_t>(key_size));
  InchiOutput result;
  std::string reason;
  int rc = run_inchi(molfile_text, stereo_mode, &result, &reason);
  const char* inchi = result.out.szInChI;
  if (rc != inchi_Ret_OKAY && rc != inchi_Ret_WARNING) {
    log_message(4, "InChI error: \"%s\"", reason.c_str());
    return rc;
  }
  if (!inchi || !*inchi) {
    log_message(4, "InChI error: \"%s\"", "No InChI was made");
    return kInchiNoKey;
  }
  char made[kInchiKeySize + 4] = "";
  const int key_rc = GetINCHIKeyFromINCHI(inchi, 0, 0, made, nullptr, nullptr);
  if (key_rc != INCHIKEY_OK || std::strlen(made) != kInchiKeySize - 1) {
    log_message(4, "InChI error: \"No InChIKey from %s (code %d)\"", inchi, key_rc);
    rc = kInchiNoKey;
  } else if (key_size > 0) {
    const size_t n = static_cast<size_t>(key_size < kInchiKeySize ? key_size : kInchiKeySize);
    std::memcpy(key, made, n);
    key[n - 1] = '\0';
  }
  if ((stereo_mode == kStereoSpectrum || stereo_mode == kStereoCompound) && comment && comment_capacity > 0)
    set_stereo_fields(stereo_mode, comment, comment_capacity, inchi);
  return rc;
}

std::string make_inchi_text(const char* molfile_text, int stereo_mode, int* result) {
  InchiOutput out;
  std::string reason;
  const int rc = run_inchi(molfile_text, stereo_mode, &out, &reason);
  if (result) *result = rc;
  return out.out.szInChI ? out.out.szInChI : "";
}

}  // namespace chem
