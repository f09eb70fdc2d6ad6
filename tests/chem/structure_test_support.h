// Helpers of the structure tests: molfile text into a line list, SDFile
// records (plain or gzip-compressed) as line lists, and the whole road from
// molfile text to the formula of its connection table.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chem/atom_table.h"
#include "chem/ct_record.h"
#include "chem/mol_struct.h"
#include "chem/molfile_to_ct.h"
#include "core/line_list.h"
#include "core/line_source.h"

namespace structure_test {

// Lines of a text, each with its "\n" (a last line without one keeps none).
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

inline void fill_list(LineList* list, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) list->add_tail(l);
}

// The lines of a list as one text.
inline std::string list_text(const LineList& list) {
  std::string t;
  for (LineNode* n = list.head(); n; n = n->next) t += n->text;
  return t;
}

// The records of an SDFile, each up to and including its "$$$$" line.
inline std::vector<std::vector<std::string>> read_sdf_records(const std::string& path) {
  std::vector<std::vector<std::string>> records;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return records;
  std::vector<std::string> current;
  std::string line;
  char buffer[4096];
  while (gzgets(f, buffer, sizeof buffer)) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    current.push_back(line);
    if (line.compare(0, 4, "$$$$") == 0) {
      records.push_back(current);
      current.clear();
    }
    line.clear();
  }
  if (!line.empty()) current.push_back(line);
  if (!current.empty()) records.push_back(current);
  gzclose(f);
  return records;
}

// A V2000 molfile built from atoms and bonds: an atom is its symbol, the
// charge code of its atom line, its valence field and its position; a bond
// its two atoms, type and stereo. `properties` are the lines before "M  END".
struct AtomSpec {
  const char* symbol;
  double x = 0, y = 0;
  int charge_code = 0;
  int valence = 0;
  int mass_diff = 0;
};
struct BondSpec {
  int a, b, type = 1, stereo = 0;
};

inline std::string molfile(std::initializer_list<AtomSpec> atoms, std::initializer_list<BondSpec> bonds,
                           const std::string& properties = "", const std::string& title = "test") {
  std::string text = title + "\n  -TEST-  0101250000 2D\n\n";
  char line[128];
  std::snprintf(line, sizeof line, "%3zu%3zu  0  0  0  0  0  0  0  0999 V2000\n", atoms.size(), bonds.size());
  text += line;
  for (const AtomSpec& a : atoms) {
    std::snprintf(line, sizeof line, "%10.4f%10.4f%10.4f %-3s%2d%3d  0  0  0%3d  0  0  0  0  0  0\n", a.x, a.y, 0.0,
                  a.symbol, a.mass_diff, a.charge_code, a.valence);
    text += line;
  }
  for (const BondSpec& b : bonds) {
    std::snprintf(line, sizeof line, "%3d%3d%3d%3d  0  0  0\n", b.a, b.b, b.type, b.stereo);
    text += line;
  }
  return text + properties + "M  END\n";
}

struct StructureFree {
  void operator()(chem::MolStruct* m) const { chem::free_structure(m); }
};
using StructurePtr = std::unique_ptr<chem::MolStruct, StructureFree>;

// One structure read from lines, converted and counted.
struct Converted {
  int read_error = -1;
  int kcf = 0;
  int ct_result = -1;
  int formula_result = -1;
  int num_atoms = 0;
  int num_components = 0;
  int total_charge = 0;
  std::string formula;
  StructurePtr structure;
  std::unique_ptr<chem::CtRecord> ct = std::make_unique<chem::CtRecord>();
  std::vector<chem::CtAtom> table = std::vector<chem::CtAtom>(chem::kCtMaxPoints);
};

inline Converted convert_lines(const std::vector<std::string>& lines, uint32_t word0 = 0) {
  Converted c;
  LineList list;
  fill_list(&list, lines);
  LineSource src = line_source_from_list(&list);
  *c.ct = chem::CtRecord{};
  c.structure.reset(chem::read_structure(&src, nullptr, c.ct.get(), &c.read_error, &c.kcf));
  if (!c.structure) return c;
  JobOptionWords words{{word0, 0}};
  char comment[81], title[81];
  c.ct_result = chem::molfile_to_ct(c.ct.get(), comment, sizeof comment, title, sizeof title, c.structure.get(), 0,
                                    &words);
  char formula[chem::kCtFormulaSize] = "";
  c.formula_result = chem::ct_to_atom_table(c.ct.get(), c.table.data(), static_cast<int>(c.table.size()),
                                            &c.num_atoms, formula, &c.num_components, &c.total_charge);
  c.formula = formula;
  return c;
}

inline Converted convert_text(const std::string& text, uint32_t word0 = 0) {
  return convert_lines(text_lines(text), word0);
}

}  // namespace structure_test
