// Generated peptide MSP records in the layouts the MSP reader and the
// peptide-name reconciliation read: sequence/charge names with and without
// modifications (and a collision energy after them), "?" names with "$:26"
// sequence and "$:27" modification synonyms or the Peptide_sequence and
// Peptide_mods keys, " Mods=" in the comment in the slash and in the
// parenthesised form, quoted and with a missing closing quote, charges and
// precursor values that agree or disagree, and annotated peaks.
//
// Header-only so that the generator program (gen_peptide_msp) and the
// conversion tests write the same bytes; the output depends only on the
// count and the seed (splitmix64, no library distributions).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace peptide_msp_gen {

struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[next() % N];
  }
};

// The record layouts, one per record in turn.
enum Layout {
  kNameCommentMods,      // SEQ/z, Mods= and Parent= in the comment
  kGeneratedName,        // SEQ/z_MODS, PrecursorMZ key, Mods= in the comment
  kGeneratedNameEnergy,  // SEQ/z_MODS_35 eV (or V, %), Mods= in the comment
  kParenthesisedComment, // SEQ/z, Mods= in the parenthesised form
  kTaggedSynonyms,       // ?, Synon: $:26 / $:27 (parenthesised at times) / $:21 / $:04
  kSequenceModsKeys,     // ?, Peptide_sequence, Peptide_mods, Charge, same Mods= in the comment
  kSequenceKeyComment,   // ?, Peptide_sequence, Charge, Mods= in the comment (moved)
  kNameAndSequence,      // SEQ/z with a redundant $:26 synonym
  kQuotedMods,           // SEQ/z, Mods="..." quoted
  kUnclosedQuote,        // ?, Peptide_sequence, Charge, Mods=" without its closing quote
  kChargeDisagrees,      // SEQ/z with Charge: z + 1
  kPrecursorDisagrees,   // SEQ/z with a PrecursorMZ 0.01 off Parent=
  kLayouts
};

inline const char* layout_name(int layout) {
  static const char* const kNames[kLayouts] = {
      "name, Mods= in comment", "generated name",     "generated name with energy", "parenthesised Mods=",
      "$:26/$:27 synonyms",     "sequence/mods keys", "sequence key, Mods= moved",  "name and $:26",
      "quoted Mods=",           "unclosed quote",     "charges disagree",           "precursors disagree"};
  return layout >= 0 && layout < kLayouts ? kNames[layout] : "";
}

struct Mod {
  int position;
  char residue;
  const char* name;
};

inline double residue_mass(char c) {
  switch (c) {
    case 'G': return 57.02146; case 'A': return 71.03711; case 'S': return 87.03203; case 'P': return 97.05276;
    case 'V': return 99.06841; case 'T': return 101.04768; case 'C': return 103.00919; case 'L': return 113.08406;
    case 'I': return 113.08406; case 'N': return 114.04293; case 'D': return 115.02694; case 'Q': return 128.05858;
    case 'K': return 128.09496; case 'E': return 129.04259; case 'M': return 131.04049; case 'H': return 137.05891;
    case 'F': return 147.06841; case 'R': return 156.10111; case 'Y': return 163.06333; case 'W': return 186.07931;
    default: return 100.0;
  }
}

inline const char* mod_name_for(char residue, Rng& rng) {
  static const char* const kCys[] = {"CAM", "Carbamidomethyl", "Pyro-carbamidomethyl"};
  static const char* const kMet[] = {"Oxidation", "Oxidation", "Dioxidation"};
  static const char* const kSty[] = {"Phospho", "Phospho", "Sulfo"};
  static const char* const kLys[] = {"Acetyl", "Label:13C(6)15N(2)", "iTRAQ4plex", "Methyl", "GlyGly"};
  static const char* const kNq[] = {"Deamidated", "Deamidation", "Gln->pyro-Glu"};
  static const char* const kOther[] = {"Unknown_#42", "Methyl", "Formyl", "Amidated"};
  switch (residue) {
    case 'C': return rng.pick(kCys);
    case 'M': return rng.pick(kMet);
    case 'S': case 'T': case 'Y': return rng.pick(kSty);
    case 'K': return rng.pick(kLys);
    case 'N': case 'Q': return rng.pick(kNq);
    default: return rng.pick(kOther);
  }
}

// "N/p,r,name/..." or "N(p,r,name)(...)"; "0" without mods.
inline std::string mods_text(const std::vector<Mod>& mods, bool parenthesised) {
  std::string t = std::to_string(mods.size());
  for (const Mod& m : mods) {
    t += parenthesised ? "(" : "/";
    t += std::to_string(m.position) + "," + m.residue + "," + m.name;
    if (parenthesised) t += ")";
  }
  return t;
}

// "m/z TAB abundance", with a TAB and the quoted annotation when there is one.
inline void append_peak_line(std::string& out, double mz, int abund, const std::string& annotation) {
  char line[160];
  if (annotation.empty())
    std::snprintf(line, sizeof line, "%.4f\t%d\n", mz, abund);
  else
    std::snprintf(line, sizeof line, "%.4f\t%d\t\"%s\"\n", mz, abund, annotation.c_str());
  out += line;
}

inline void append_peaks(std::string& out, Rng& rng, const std::string& seq, double precursor, int charge) {
  const int n = rng.range(5, 40);
  out += "Num Peaks: " + std::to_string(n) + "\n";
  double mz = 100.0 + rng.range(0, 5000) / 100.0;
  const double step = (precursor * charge - mz) / (n + 1);
  int top = rng.range(0, n - 1);
  for (int i = 0; i < n; ++i) {
    mz += step > 1.0 ? step * (0.5 + rng.range(0, 100) / 100.0) : 1.5;
    const int abund = i == top ? 999 : rng.range(1, 998);
    const int kind = rng.range(0, 9);
    const int ion = rng.range(1, static_cast<int>(seq.size()) - 1);
    std::string annotation;
    switch (kind) {
      case 0: annotation = "b" + std::to_string(ion) + "/0.01"; break;
      case 1: annotation = "y" + std::to_string(ion) + "/-0.02"; break;
      case 2: annotation = "y" + std::to_string(ion) + "^2/0.03"; break;
      case 3: annotation = "b" + std::to_string(ion) + "-H2O/0.01"; break;
      case 4: annotation = "p-NH3^" + std::to_string(charge) + "/0.05"; break;
      case 5: annotation = "a" + std::to_string(ion) + "/0.00"; break;
      case 6: annotation = "?"; break;
      case 7: annotation = "IM/0.01"; break;
      case 8: annotation = "y" + std::to_string(ion) + "i/0.02"; break;
      default: break;  // no annotation
    }
    append_peak_line(out, mz, abund, annotation);
  }
  out += "\n";
}

inline constexpr char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";

// 6 to 28 residues ending in K or R.
inline std::string tryptic_sequence(Rng& rng) {
  const int length = rng.range(6, 28);
  std::string seq;
  for (int i = 0; i < length - 1; ++i) seq += kResidues[rng.next() % 20];
  seq += rng.range(0, 1) ? 'K' : 'R';
  return seq;
}

// Monoisotopic mass of the peptide and its m/z at the charge ("%.4f").
inline double peptide_mz(const std::string& seq, int charge, double* mass, char (&mz_text)[32]) {
  *mass = 18.01056;
  for (char c : seq) *mass += residue_mass(c);
  const double mz = (*mass + 1.00728 * charge) / charge;
  std::snprintf(mz_text, sizeof mz_text, "%.4f", mz);
  return mz;
}

// One record of the given layout.
inline std::string record(Rng& rng, int layout) {
  const std::string seq = tryptic_sequence(rng);
  const int length = static_cast<int>(seq.size());
  const int charge = rng.range(1, 4);
  std::vector<Mod> mods;
  const int wanted = rng.range(0, 3);
  for (int i = 0; i < length && static_cast<int>(mods.size()) < wanted; ++i) {
    const char r = seq[static_cast<size_t>(i)];
    const bool likes = r == 'C' || r == 'M' || r == 'S' || r == 'T' || r == 'K' || r == 'N' || r == 'Q';
    if (likes && rng.range(0, 2) == 0) mods.push_back({i, r, mod_name_for(r, rng)});
  }
  double mass = 0.0;
  char mz_text[32];
  const double mz = peptide_mz(seq, charge, &mass, mz_text);
  const std::string slash = mods_text(mods, false);
  const std::string paren = mods_text(mods, true);
  const std::string name = seq + "/" + std::to_string(charge);
  std::string r;
  switch (layout) {
    case kNameCommentMods:
      r = "Name: " + name + "\nMW: " + std::to_string(static_cast<int>(mass)) + "\nComment: Mods=" + slash +
          " Parent=" + mz_text + " Nreps=3/5\n";
      break;
    case kGeneratedName:
      r = "Name: " + name + "_" + slash + "\nPrecursorMZ: " + mz_text + "\nComment: Mods=" + slash + " Charge=" +
          std::to_string(charge) + "\n";
      break;
    case kGeneratedNameEnergy: {
      static const char* const kEnergies[] = {"35 eV", "35eV", "27.5 V", "30%", "25 ev"};
      r = "Name: " + name + "_" + slash + "_" + rng.pick(kEnergies) + "\nComment: Mods=" + slash + " Parent=" +
          mz_text + "\n";
      break;
    }
    case kParenthesisedComment:
      r = "Name: " + name + "\nComment: Mods=" + paren + " Parent=" + mz_text + "\n";
      break;
    case kTaggedSynonyms:
      r = "Name: ?\nSynon: $:26" + seq + "\nSynon: $:27" + (rng.range(0, 1) ? paren : slash) + "\nSynon: $:21" +
          std::to_string(charge) + "\nSynon: $:04" + mz_text + "\n";
      break;
    case kSequenceModsKeys:
      r = "Name: ?\nPeptide_sequence: " + seq + "\nPeptide_mods: " + slash + "\nCharge: " + std::to_string(charge) +
          "\nPrecursorMZ: " + mz_text + "\nComment: Mods=" + slash + " Protein=P12345\n";
      break;
    case kSequenceKeyComment:
      r = "Name: ?\nPeptide_sequence: " + seq + "\nCharge: " + std::to_string(charge) + "\nComment: Mods=" + slash +
          " Parent=" + mz_text + "\n";
      break;
    case kNameAndSequence:
      r = "Name: " + name + "\nSynon: $:26" + seq + "\nComment: Mods=" + slash + " Parent=" + mz_text + "\n";
      break;
    case kQuotedMods:
      r = "Name: " + name + "\nComment: Mods=\"" + slash + "\" Parent=" + mz_text + "\n";
      break;
    case kUnclosedQuote:
      r = "Name: ?\nPeptide_sequence: " + seq + "\nCharge: " + std::to_string(charge) + "\nComment: Mods=\"" + slash +
          " Parent=" + mz_text + " NCE=30\n";
      break;
    case kChargeDisagrees:
      r = "Name: " + name + "\nCharge: " + std::to_string(charge + 1) + "\nComment: Mods=" + slash + " Parent=" +
          mz_text + "\n";
      break;
    default: {
      char other[32];
      std::snprintf(other, sizeof other, "%.4f", mz + 0.01);
      r = "Name: " + name + "\nPrecursorMZ: " + other + "\nComment: Mods=" + slash + " Parent=" + mz_text + "\n";
      break;
    }
  }
  append_peaks(r, rng, seq, mz, charge);
  return r;
}

// Writes count records, the layouts in turn; returns false on a write error.
inline bool write_library(std::FILE* f, long count, uint64_t seed) {
  Rng rng{seed};
  for (long i = 0; i < count; ++i) {
    const std::string r = record(rng, static_cast<int>(i % kLayouts));
    if (std::fwrite(r.data(), 1, r.size(), f) != r.size()) return false;
  }
  return true;
}

// ---- peptide libraries for the "-msp2peplib" preprocessor -------------------
// Records as a large annotated peptide library writes them: sequence/charge
// names, PrecursorMZ lines in no particular order (one record in 1,000 has
// none), comments with Spec=, Pep=, Fullname=, Mods=, Parent=, Nreps=, a
// counted Sample= list of run names (entries of first count 0 among them),
// a Protein= description (sp|, tr| or gi| forms, some long), a Hom= list of
// up to 9 homologs; one comment in 40 runs past 2,047 characters. Peaks carry
// the annotation forms of such libraries (sequence ions with charges,
// isotopes and losses, precursor losses, internal fragments, immonium and
// reporter ions, glycan compositions and "?").

inline std::string peplib_annotation(Rng& rng, int length, int charge) {
  const int ion = rng.range(1, length - 1);
  const std::string n = std::to_string(ion);
  switch (rng.range(0, 15)) {
    case 0: return "b" + n + "/0.01";
    case 1: return "y" + n + "/-0.02";
    case 2: return "y" + n + "^2/0.03";
    case 3: return "b" + n + "-H2O/0.01";
    case 4: return "y" + n + "-NH3^2/0.02";
    case 5: return "p-H2O^" + std::to_string(charge) + "/0.05";
    case 6: return "a" + n + "/0.00";
    case 7: return "y" + n + "+1i/0.02";
    case 8: return "Int/PEK/0.01";
    case 9: return "ICCAM/0.01";
    case 10: return "TMT126/0.002";
    case 11: return "{HexNAc}/0.001";
    case 12: return "{HexNAc}+1i/0.002";
    case 13: return "?";
    case 14: return "y" + n + "i/0.02";
    default: return "";
  }
}

inline std::string peplib_record(Rng& rng, long index) {
  static const char* const kSpecies[] = {"Homo sapiens", "Mus musculus", "Bos taurus"};
  static const char* const kClasses[] = {"Tryptic", "Tryptic/miss_good_confirmed", "N-Semitryp_ok/miss_good",
                                         "C-Semitryp_irreg/miss_bad", "Specific"};
  const std::string seq = tryptic_sequence(rng);
  const int length = static_cast<int>(seq.size());
  const int charge = rng.range(1, 4);
  std::vector<Mod> mods;
  for (int i = 0; i < length && mods.size() < 2; ++i)
    if (seq[static_cast<size_t>(i)] == 'C' || (seq[static_cast<size_t>(i)] == 'M' && rng.range(0, 1)))
      mods.push_back({i, seq[static_cast<size_t>(i)], mod_name_for(seq[static_cast<size_t>(i)], rng)});
  double mass = 0.0;
  char mz_text[32];
  const double mz = peptide_mz(seq, charge, &mass, mz_text);

  std::string r = "Name: " + seq + "/" + std::to_string(charge) + "\nMW: " + std::to_string(static_cast<int>(mass)) + "\n";
  if (index % 1000 != 999) r += std::string("PrecursorMZ: ") + mz_text + "\n";
  r += std::string("Comment: Spec=Consensus Pep=") + rng.pick(kClasses) + " Fullname=" +
       kResidues[rng.next() % 20] + "." + seq + "." + kResidues[rng.next() % 20] + " Mods=" + mods_text(mods, false);
  if (index % 1000 != 999) r += std::string(" Parent=") + mz_text;
  const int reps = rng.range(1, 9);
  r += " Nreps=" + std::to_string(reps) + "/" + std::to_string(reps + rng.range(0, 5));
  // Sample= list: a few runs, or (one in 40) a long one.
  const int runs = index % 40 == 7 ? rng.range(150, 260) : rng.range(1, 6);
  r += " Sample=" + std::to_string(runs);
  for (int i = 0; i < runs; ++i)
    r += "/run_" + std::to_string(rng.range(1, 400)) + "_sample" + std::to_string(rng.range(0, 9)) + "," +
         std::to_string(rng.range(0, 3)) + "," + std::to_string(rng.range(1, 5));
  char protein[200];
  switch (rng.range(0, 2)) {
    case 0:
      std::snprintf(protein, sizeof protein, "sp|P%05d|PROT%d_HUMAN Protein number %d%s (Fragment) [%s]",
                    rng.range(0, 99999), rng.range(1, 999), rng.range(1, 99),
                    rng.range(0, 3) ? "" : " of the long family of proteins with a description past the limit",
                    rng.pick(kSpecies));
      break;
    case 1:
      std::snprintf(protein, sizeof protein, "tr|Q%05d|Q%d_MOUSE Uncharacterized protein %d OS=%s GN=G%d",
                    rng.range(0, 99999), rng.range(1, 999), rng.range(1, 99), rng.pick(kSpecies), rng.range(1, 99));
      break;
    default:
      std::snprintf(protein, sizeof protein, "gi|%d|ref|NP_%06d.1| protein %d Tax_Id=9606; gi|%d|x", rng.range(1, 999999),
                    rng.range(0, 999999), rng.range(1, 99), rng.range(1, 999999));
      break;
  }
  r += std::string(" Protein=\"") + protein + "\"";
  const int homologs = rng.range(0, 9);
  if (homologs) {
    r += " Hom=";
    for (int i = 0; i < homologs; ++i)
      r += (i ? "," : "") + std::string(i == homologs - 1 && homologs > 6 ? "Unknown_" : "PROT") +
           std::to_string(rng.range(1, 999)) + "/" + std::to_string(rng.range(1, 9)) + "_1/x/" +
           std::to_string(rng.range(1, 99));
  }
  r += " Tfratio=" + std::to_string(rng.range(1, 999)) + "e-3\n";

  const int n = rng.range(5, 40);
  r += "Num peaks: " + std::to_string(n) + "\n";
  double peak = 100.0 + rng.range(0, 5000) / 100.0;
  const double step = (mz * charge - peak) / (n + 1);
  const int top = rng.range(0, n - 1);
  for (int i = 0; i < n; ++i) {
    peak += step > 1.0 ? step * (0.5 + rng.range(0, 100) / 100.0) : 1.5;
    const int abund = i == top ? 9999 : rng.range(1, 9998);
    const std::string annotation = peplib_annotation(rng, length, charge);
    append_peak_line(r, peak, abund, annotation);
  }
  r += "\n";
  return r;
}

// Writes count peptide-library records; returns false on a write error.
inline bool write_peplib_library(std::FILE* f, long count, uint64_t seed) {
  Rng rng{seed};
  for (long i = 0; i < count; ++i) {
    const std::string r = peplib_record(rng, i);
    if (std::fwrite(r.data(), 1, r.size(), f) != r.size()) return false;
  }
  return true;
}

}  // namespace peptide_msp_gen
