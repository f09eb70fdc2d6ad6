/*
 * Writes a spectrum's structure to the library's structure file, a MOL file or an SDFile, and
 * derives the InChIKey and compound hash from the molfile text. write_structure_outputs works on
 * lines and a ct that were already read; write_structure_record finds a compressed structure by
 * CAS number and has read_ct_as_molfile decode it, and write_mol_files calls it for SDFile or MOL
 * output. Both writers look for an identical stored structure through the checksum index, which
 * has to be open by then, and give back positions that start at 1. The text that keys are made
 * from is gathered along the way and handed to make_structure_keys near the end.
 */
#include "structures/structure_outputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "chem/atom_table.h"
#include "chem/inchi_key.h"
#include "core/messages.h"
#include "core/string_utils.h"
#include "formats/compound_names.h"
#include "formats/field_tags.h"
#include "platform/store/ctree.h"
#include "structures/hp_struct_libs.h"
#include "structures/molfile_record.h"
#include "structures/molfile_writer.h"
#include "structures/structure_files.h"
#include "userlib/edit_log.h"
#include "userlib/library_files.h"

namespace structures {

namespace {

// Read as a signed 32-bit number this is -50000000, so the unsigned values from here up are the
// negative numbers -50000000 to -1.
constexpr uint32_t kFirstNegativeCasValue = 0xFD050F80u;
// The eleven letter bytes of names that are spelled out in a name line.
constexpr char kGreekBytes[] = "\xE0\xE1\xE3\xE5\xE6\xE7\xEA\xEB\xEE\xF1\xFC";

// kW1CompoundLib matters only together with kW1CompoundHash: the mode is 0 without a hash, 1 with
// the hash flag alone and 2 with both.
bool keys_wanted(const JobOptionWords& w, bool* inchikey, int* hash_mode) {
  *inchikey = !(w.nFlags[1] & kW1NoInChIKeys);
  *hash_mode = (w.nFlags[1] & kW1CompoundHash) ? ((w.nFlags[1] & kW1CompoundLib) ? 2 : 1) : 0;
  return *inchikey || *hash_mode;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// "M  END" followed only by blanks, tabs, CR and LF.
bool is_m_end_line(const std::string& s) {
  if (!starts_with(s, "M  END")) return false;
  for (size_t i = 6; i < s.size(); ++i)
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
  return true;
}

// The lines of a list up to the first line from the fifth on that begins
// with '>' (the data part), as one text.
std::string molfile_part(const LineList& list) {
  std::string text;
  int i = 0;
  for (LineNode* n = list.head(); n; n = n->next, ++i) {
    // The first four lines are the header and the counts line. A name in them may begin with '>'
    // without starting the data part.
    if (i >= 4 && starts_with(n->text, ">")) break;
    text += n->text;
  }
  return text;
}

// Every line of a list, as one text.
std::string whole_text(const LineList& list) {
  std::string text;
  for (LineNode* n = list.head(); n; n = n->next) text += n->text;
  return text;
}

// The CAS number after "CAS rn = " in a header line.
unsigned long cas_in_header(const char* text) {
  const char* p = std::strstr(text, "CAS rn = ");
  return p ? std::strtoul(p + 9, nullptr, 10) : 0;
}

void log_missing_source(int link_mode, const OutputSpectrum* out, long output_id) {
  // The tests run in the same order as in mol_file_path, so the message names the number that the
  // MOL file would have been called after.
  if ((link_mode & kMolLinkRegistry) && out->nRegNo)
    log_message(7, "Source structure is missing for VORN r.n.=%ld\n", static_cast<long>(out->nRegNo));
  else if ((link_mode & (kMolLinkCas | kMolLinkRegistry)) && out->nCas)
    log_message(7, "Source structure is missing for CAS=%lu\n", static_cast<unsigned long>(out->nCas));
  else if ((link_mode & kMolLinkId) && output_id)
    log_message(7, "Source structure is missing for the destination ID=%ld\n", output_id);
}

// The name line of a written molfile: the spectrum's names (or the
// molfile's own name line), the first name only, at most 80 characters,
// Greek letter bytes spelled out.
std::string written_name_line(const std::string& line, const OutputSpectrum* out, long output_id) {
  std::string name = line;
  if (is_no_name(std::string(name, 0, name.find('\n')).c_str())) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown name, Library ID = %ld", output_id);
    name = text;
  }
  // A usable first name of the spectrum wins over the molfile's own name line and over the
  // "Unknown name" text made above.
  if (out && out->szNames[0] && !is_no_name(first_name_of(out->szNames).c_str())) name = out->szNames;
  const size_t sep = name.find(kNamesSeparator);
  if (sep != std::string::npos) name.resize(sep);
  if (const size_t lf = name.find('\n'); lf != std::string::npos) name.resize(lf);
  if (name.size() > 80) name.resize(80);
  if (name.find_first_of(kGreekBytes) != std::string::npos) {
    char spelled[256];
    copy_bounded(spelled, sizeof spelled, name);
    spell_greek_letters(spelled, 200);
    name = spelled;
    // Spelling out turns one byte into several letters, so the limit of 80 is applied a second
    // time.
    if (name.size() > 80) name.resize(80);
  }
  return name + "\n";
}

// Adds the key (checksum, 0) of a stored structure to the checksum index.
void add_checksum_key(uint32_t checksum, int32_t position) {
  unsigned char key[kStructCrcKeyLength] = {};
  // The checksum is copied in the host's byte order and the other four bytes stay zero.
  // find_identical_structure builds its search key in the same way; a change to one needs the same
  // change in the other.
  std::memcpy(key, &checksum, 4);
  add_structure_index_key(kFileStructCrcIndex, key, kStructCrcKeyLength, position);
}

// The first structure stored with this checksum that equals the ct; its
// position and header line 3, and its lines in `stored`. 0 when none.
int32_t find_identical_structure(TextFile* file, uint32_t checksum, const chem::CtRecord* ct, LineList* stored,
                                 char* header3) {
  unsigned char key[kStructCrcKeyLength] = {}, found[kStructCrcKeyLength];
  std::memcpy(key, &checksum, 4);
  // The search key has zeros after the checksum, so the first key not below it begins the run of
  // entries with that checksum. An equal checksum is no proof: each candidate is read back and
  // compared, and the walk goes on when it differs. It ends at the first key with another
  // checksum. header3 needs 82 bytes, which same_structure_in_file copies.
  for (int32_t pos = ctree_find_key_ge(kFileStructCrcIndex, key, found, sizeof found);
       pos > 0 && std::memcmp(found, key, 4) == 0; pos = ctree_next_key2(kFileStructCrcIndex, found, sizeof found)) {
    if (same_structure_in_file(file, stored, pos, ct, header3)) return pos;
  }
  return 0;
}

}  // namespace

void make_structure_keys(OutputSpectrum* out, const std::string& key_text, bool inchikey, int hash_mode) {
  if (!out) return;
  make_structure_keys(out->szInChIKey, out->COMPOUND_HASH, out->szComment, key_text, inchikey, hash_mode);
}

void make_structure_keys(char* inchikey_out, char* hash_out, char* comment, const std::string& key_text,
                         bool inchikey, int hash_mode) {
  // With an empty text the InChIKey is left as it came. The key is made with kStereoNone, whereas
  // the hash below passes hash_mode in that place.
  if (inchikey && inchikey_out && !key_text.empty())
    chem::make_inchikey(inchikey_out, chem::kInchiKeySize, key_text.c_str(), chem::kStereoNone, nullptr, 0);
  // Without a structure a compound hash that came with the input is kept:
  // there is nothing to compute another from, and the placeholder would lose
  // it.
  if (hash_mode && hash_out && !(key_text.empty() && hash_out[0] != '\0')) {
    // Starting from an error sends an empty text to the placeholder branch. So an empty text with
    // an empty hash gives the placeholder and a message, an empty text with a hash present never
    // gets here, and a text that yields no hash gives the placeholder without that message.
    int rc = chem::kInchiError;
    if (!key_text.empty())
      rc = chem::make_inchikey(hash_out, chem::kCompoundHashSize, key_text.c_str(), hash_mode, comment, kCommentSize);
    if (!chem::inchi_key_made(rc) || hash_out[0] == '\0') {
      if (key_text.empty()) log_message(4, "No structure for a compound hash: \"%s\" used\n", kNoCompoundHash);
      copy_bounded(hash_out, chem::kCompoundHashSize, kNoCompoundHash);
    }
  }
}

int write_structure_outputs(const StructureOutputContext& ctx, SpectrumStructure& s) {
  // Stays 0 unless a structure is stored or shared below, since real positions start at 1. MOL
  // file lines are counted apart in mol_lines and are not part of the returned count.
  s.position = 0;
  if (!s.ct || !s.lines) return 0;
  chem::CtRecord* const ct = s.ct;
  LineList& lines = *s.lines;
  OutputSpectrum* const out = s.out;
  const JobOptionWords& w = ctx.words;
  bool inchikey = false;
  int hash_mode = 0;
  const bool glycan = (ct->bKindFlags & chem::kCtGlycan) != 0;
  const bool collect = keys_wanted(w, &inchikey, &hash_mode) && !glycan;
  const bool sdf_items = ctx.sdf_out && (w.nFlags[0] & kW0SdfTextOutput);
  const long output_id = s.ids ? static_cast<long>(s.ids->nOutputId) : 0;
  std::string key_text;
  int count = 0;

  // The SDFile copy: the record's lines go out as read, up to the "$$$$"
  // that ended the record (the last one: a "$$$$" before it is an item's
  // value).
  if ((w.nFlags[0] & kW0CopySdf2Sdf) && ctx.sdf_out && lines.size() >= 5 && !ctx.structure_file) {
    // Found from the tail, so that an earlier "$$$$" inside an item's value does not cut the
    // record short. If there is none, the loop below sends out every line.
    const LineNode* record_end = nullptr;
    for (LineNode* n = lines.tail(); n && !record_end; n = n->prev)
      if (starts_with(n->text, "$$$$")) record_end = n;
    bool in_molfile = true;
    int i = 0;
    for (LineNode* n = lines.head(); n; n = n->next, ++i) {
      if (i >= 3 && n == record_end) {
        // A record that came without an ID gets its new one as a data item just before the closing
        // line: tag, value and blank line, hence 3.
        if (s.ids && !s.ids->nInputId && s.ids->nOutputId && (w.nFlags[0] & kW0KeepIds)) {
          text_file_printf(ctx.sdf_out, ">  <%s>\n%ld\n\n", field_tag_name(kFieldId), output_id);
          count += 3;
        }
        text_file_puts(ctx.sdf_out, n->text.c_str());
        ++count;
        break;
      }
      text_file_puts(ctx.sdf_out, n->text.c_str());
      ++count;
      // The first '>' line after the counts line ends the molfile. Later lines are still copied
      // but no longer enter the key text, and the first i lines are what the cache is given.
      if (in_molfile && i >= 4 && starts_with(n->text, ">")) {
        in_molfile = false;
        userlib::cache_new_structure_lines(userlib::kCacheSet, &lines, i);
      } else if (in_molfile && collect) {
        key_text += n->text;
      }
    }
    if (collect) {
      if (out) make_noble_gas_molfile(&key_text, out->szFormula);
      make_structure_keys(out, key_text, inchikey, hash_mode);
    }
    if ((ct->nPoints > 0) && out && out->szFormula[0]) {
      int atoms = 0, components = 0;
      chem::count_struct_components(ct, &atoms, ct->szFormula, &components);
      if (components > 1)
        log_message(5, "Structure is made out of %d disconnected parts%s\n", components, glycan ? " (Glycan)" : "");
    }
    return count;
  }

  const bool mol_wanted_at_start = ctx.mol_dir && *ctx.mol_dir && ctx.mol_link_mode != 0;
  bool mol_wanted = mol_wanted_at_start;
  int mol_lines = 0;
  int sdf_count = 0;
  const bool has_structure = ct->nPoints > 0 || ct->nLabels > 0;
  // The structure file and the MOL file are a reason for output only when the spectrum has peaks;
  // an SDFile is reason enough by itself. A drawing with labels but no points also counts as a
  // structure.
  const bool output = has_structure && lines.size() >= 5 &&
                      (((ctx.structure_file || mol_wanted) && s.num_peaks > 0) || ctx.sdf_out);
  if (output) {
    // A glycan given as KCF text alone goes out inside a pseudo-MOLfile.
    wrap_standalone_glycan(&lines, ct, s.name_line);
    // Aromatic bonds become alternating single and double bonds.
    const uint16_t status = ct->uStatusFlags;
    // The flags are 0 while the checksum is made and stored structures are compared, and are put
    // back after the search. A structure rewritten without aromatic bonds keeps 0.
    uint16_t status_after = status;
    ct->uStatusFlags = 0;
    uint32_t checksum = 0;
    bool aromatic = false;
    // nSegPoints counts segment ends, two to a segment: 12 ends mean types 0 to 5 are looked at.
    // The last bound keeps k inside the type table.
    for (int k = 0; ct->nSegPoints > 1 && k < ct->nSegPoints / 2 && k < chem::kCtMaxSegments; ++k)
      if (ct->abSegType[k] == chem::kSegAromatic) aromatic = true;
    if (aromatic) {
      LineList written;
      auto fresh = std::make_unique<chem::CtRecord>();
      const int r = structure_to_molfile(ct, 0, 0, "", "", &written, fresh.get(), &checksum, ctx.bond_length, 5);
      // The rewrite goes into a separate list and record, and lines and ct are replaced only on
      // success. After a failure the aromatic form is written as read, with its checksum made from
      // the unchanged ct.
      if (r == 0 && written.size() > 5) {
        lines.clear();
        for (LineNode* n = written.head(); n; n = n->next) {
          lines.add_tail(n->text);
          if (collect) key_text += n->text;
        }
        *ct = *fresh;
        status_after = 0;
      } else {
        char message[96];
        std::snprintf(message, sizeof message, "Failed to replace aromatic bonds with alternate for ID=%ld",
                      s.working_id);
        show_error(message);
        count_structure_parts(ct, 0);
        checksum = structure_checksum(ct);
      }
    } else {
      count_structure_parts(ct, 5);
      checksum = structure_checksum(ct);
    }

    // One copy of identical structures in the structure file.
    const bool cache_was_on = userlib::cache_old_structure_lines(userlib::kCacheGet) != nullptr;
    // The search reads the lines of other structures, so the cache of old lines is off during it
    // and is turned on again only if it was on before.
    if (cache_was_on) userlib::cache_old_structure_lines(userlib::kCacheOff);
    int32_t identical = 0;
    if (ctx.structure_file && !(w.nFlags[1] & kW1KeepStruct)) {
      LineList stored;
      char header3[82] = "";
      identical = find_identical_structure(ctx.structure_file, checksum, ct, &stored, header3);
      if (identical > 0) {
        const uint32_t cas = out ? out->nCas : 0;
        // Two spectra of one compound are expected to share a structure, so nothing is logged when
        // CAS 50000 meets a stored "CAS rn = 50000". A CAS of 0 or a negative one never suppresses
        // the message.
        if (!(cas != 0 && cas < kFirstNegativeCasValue && cas == cas_in_header(header3)))
          log_message(11, "spectrum with inp ID=%ld, output ID=%ld has exactly same struct as %s\n",
                      s.ids && s.ids->nInputId ? static_cast<long>(s.ids->nInputId) : s.ids ? static_cast<long>(s.ids->nRecord) : 0L,
                      output_id, header3);
        s.position = identical;
        userlib::cache_new_structure_lines(userlib::kCacheSet, &stored, static_cast<int>(stored.size()));
        if (collect) key_text += molfile_part(stored);
      }
    }
    if (cache_was_on) userlib::cache_old_structure_lines(userlib::kCacheOn);
    ct->uStatusFlags = status_after;
    // A shared structure is not appended again, but the MOL file and the SDFile still get their
    // own copy of the lines.
    TextFile* structure_file = identical > 0 ? nullptr : ctx.structure_file;

    // The MOL file.
    TextFile* mol = nullptr;
    if (mol_wanted) {
      const std::string path = mol_file_path(ctx.mol_dir, ctx.mol_link_mode, out ? static_cast<long>(out->nRegNo) : 0,
                                             out ? out->nCas : 0, output_id);
      if (path.empty()) {
        if ((ctx.mol_link_mode & kMolLinkCas) && !(out && out->nCas) && output_id)
          log_message(7, "Spectrum with ID=%ld has no CAS; no MOLfile created.\n", output_id);
      } else if (!(mol = userlib::open_file_not_indexed(path.c_str(), "w"))) {
        log_message(1, "Cannot create MOLfile: %s\n", path.c_str());
      }
      // Without an open file the missing-source message further down is not wanted either; the
      // reason was dealt with here.
      if (!mol) mol_wanted = false;
    }

    // The lines.
    bool walk = structure_file || mol || ctx.sdf_out;
    if (structure_file) {
      const int64_t at = text_file_tell(structure_file);
      if (at < 0) {
        s.position = 0;
        walk = false;
      } else if (at + 1 > kMaxStructurePosition) {
        // Past what the store addresses: the structure is not stored.
        log_message(1, "Structure file position %lld is beyond the library's limit; structure not stored (ID=%ld)\n",
                    static_cast<long long>(at), output_id);
        s.position = 0;
        structure_file = nullptr;
        walk = mol || ctx.sdf_out;
      } else {
        // An empty file stands at 0 and gives position 1. The check above lets at most 2147483646
        // through, so the sum still fits 32 bits.
        s.position = static_cast<int32_t>(at + 1);
        add_checksum_key(checksum, s.position);
      }
    }
    if (!walk && collect && key_text.empty()) key_text = molfile_part(lines);  // keys all the same
    if (walk) {
      // What was gathered before serves only when no lines are walked. Here the key text is built
      // anew from the lines as they are written.
      key_text.clear();
      std::string kept0, kept2;
      bool record_end = false, molfile_ended = false;
      int walked = 0;
      int i = 0;
      for (LineNode* n = lines.head(); n && !molfile_ended && !record_end; n = n->next, ++i) {
        ++walked;
        std::string line = n->text;
        if (i == 0 && s.num_peaks > 0) {
          line = written_name_line(line, out, output_id);
          kept0 = line.substr(0, 80);
        } else if (i == 2 && s.num_peaks > 0) {
          char text[96];
          if (out && out->nCas)
            std::snprintf(text, sizeof text, "CAS rn = %lu, Library ID = %ld\n", static_cast<unsigned long>(out->nCas),
                          output_id);
          else
            std::snprintf(text, sizeof text, "Library ID = %ld\n", output_id);
          line = text;
          kept2 = line.substr(0, 80);
        } else if (i >= 3) {
          // A closing line with "$$$$" run onto it is split: a plain "M  END" goes out here and
          // the record end is added after the loop. This also ends the loop, so data items are not
          // copied.
          if (line.compare(0, 10, "M  END$$$$") == 0 || is_m_end_line(line)) {
            line = "M  END\n";
            molfile_ended = true;
          } else if (starts_with(line, ">") || line == "$$$$\n") {
            // The loop is left before the common writes, so the structure file gets its "$$$$"
            // here. record_end then keeps the code after the loop from adding a second one.
            if (line == "$$$$\n" && structure_file) text_file_puts(structure_file, line.c_str());
            record_end = line == "$$$$\n";
            break;
          } else if (starts_with(line, "$$$$")) {
            record_end = true;
          }
        }
        if (structure_file) {
          text_file_puts(structure_file, line.c_str());
          ++count;
        }
        if (sdf_items) {
          text_file_puts(ctx.sdf_out, line.c_str());
          ++count;
          ++sdf_count;
        }
        if (mol) {
          text_file_puts(mol, line.c_str());
          ++mol_lines;
        }
        if (collect) key_text += line;
      }
      userlib::cache_new_structure_lines(userlib::kCacheSet, &lines, count);
      // Only a newly stored structure gets a pointer entry; for a shared one structure_file is
      // null.
      if (structure_file && ctx.pointer_file && s.position > 0)
        add_struct_source_key(ctx.pointer_file, s.position, kept0.c_str(), kept2.c_str());
      // Closes the record when the lines held no "$$$$" before the loop ended. The SDFile is left
      // out because data items can still follow its molfile.
      if (!record_end && walked > 3) {
        if (structure_file) text_file_puts(structure_file, "$$$$\n");
        if (mol) text_file_puts(mol, "$$$$\n");
      }
    }
    if (mol && text_file_close(mol) != 0) log_message(1, "Cannot write MOLfile of ID=%ld\n", output_id);
  } else if (has_structure && lines.size() >= 5) {
    // No output: the structure's parts and its key text.
    int atoms = 0, components = 0;
    chem::count_struct_components(ct, &atoms, ct->szFormula, &components);
    if (components > 1)
      log_message(5, "Structure is made out of %d disconnected parts%s\n", components, glycan ? " (Glycan)" : "");
    if (collect) key_text = molfile_part(lines);
  } else if ((ct->uStatusFlags & chem::kCtTooBig) && !has_structure && !glycan && lines.size() >= 5) {
    // The ct holds no drawing here, but the molfile lines are still at hand and are enough to make
    // the keys from.
    if (collect) key_text = molfile_part(lines);
  }

  // A MOL file that got no structure.
  if (mol_wanted && mol_lines < 5 && out) log_missing_source(ctx.mol_link_mode, out, output_id);

  // The SDFile record's molfile block is completed.
  if (sdf_items) {
    char name[82] = "";
    if (out) default_molfile_name(out->szNames, name);
    // sdf_count says how many molfile lines went out above. With 0, the five lines of an empty
    // molfile are written; with 5 or more, nothing is added.
    write_empty_molfile_header(ctx.sdf_out, &sdf_count, name);
    if (s.num_peaks == 0) {
      if (s.ids && s.ids->nInputId) {
        text_file_printf(ctx.sdf_out, ">  <ID>\n%ld\n\n", static_cast<long>(s.ids->nInputId));
        count += 3;
      }
      text_file_puts(ctx.sdf_out, "$$$$\n");
      ++count;
    }
  }

  // The keys of a structure that is no glycan.
  if (!glycan && (inchikey || hash_mode)) {
    if (out) make_noble_gas_molfile(&key_text, out->szFormula);
    make_structure_keys(out, key_text, inchikey, hash_mode);
  }
  return count;
}

int read_ct_as_molfile(const HpStructureLibraries& libs, int library, int64_t offset, unsigned long cas, long id,
                       const char* names, const char* second, LineList* list, chem::CtRecord* ct,
                       uint32_t* checksum, double bond_length, int message_switch) {
  if (!libs.load || library < 0 || library >= libs.count) return -1;
  const int r = libs.load(library, offset, ct, bond_length);
  if (r != 0) return r;
  // structure_to_molfile gets ct as both source and result, so the second attempt needs this copy
  // of the drawing as it was read.
  const auto as_read = std::make_unique<chem::CtRecord>(*ct);
  // The list may already hold lines of the caller. Remembering its end lets a failed first attempt
  // be removed without touching them.
  LineNode* const before = list->tail();
  const int w = structure_to_molfile(ct, id, cas, names, second, list, ct, checksum, bond_length, message_switch);
  if (w != kAromaticNotAlternated && w != kAromaticFormulaChanged) return w;
  // Aromatic bonds that no alternating assignment keeps as they are: the
  // structure is written with them as read.
  list->remove_after(before);
  *ct = *as_read;
  return structure_to_molfile(ct, id, cas, names, second, list, ct, checksum, bond_length, message_switch,
                              AromaticBonds::keep);
}

int64_t write_structure_record(int index_mode, TextFile* output, TextFile* pointer_file,
                               const HpStructureLibraries& libs, HpStructureRecord& rec, double bond_length,
                               const JobOptionWords* words, int message_switch) {
  // The results are preset for "no structure", so they hold on every path that finds none. The
  // first byte of structure_key tells the cases apart: 1 for no structure, 2 for a structure
  // without a usable formula, else the formula itself.
  if (rec.structure_key) rec.structure_key[0] = 1;  // no structure
  if (rec.structure_key_number) *rec.structure_key_number = -1;
  if (rec.glycan) *rec.glycan = 0;
  const JobOptionWords w = words ? *words : JobOptionWords{{0, 0}};
  bool inchikey = false;
  int hash_mode = 0;
  keys_wanted(w, &inchikey, &hash_mode);
  int64_t result = 0;
  LineList list;
  auto ct = std::make_unique<chem::CtRecord>();
  uint32_t checksum = 0;
  bool have = false;
  if (output && rec.cas != 0 && libs.count > 0) {
    unsigned char key[64] = {}, found[64] = {};
    const int32_t cas = static_cast<int32_t>(rec.cas);
    std::memcpy(key, &cas, 4);
    const int32_t offset = ctree_find_key_ge(kFileHpStructIndex, key, found, kHpStructIndexKeyLength);
    const int library = static_cast<int8_t>(found[4]);
    // The search returns the first key at or above the wanted one, which may belong to the next
    // higher CAS number; comparing the first four bytes rules that out. Byte 4 of the found key is
    // the library's number, read as signed and checked before it is used to select a library.
    if (offset > 0 && std::memcmp(found, key, 4) == 0 && library >= 0 && library < 4 && library < libs.count) {
      const int r = read_ct_as_molfile(libs, library, offset, rec.cas, rec.id, rec.names, rec.comment, &list, ct.get(),
                                       &checksum, bond_length, message_switch);
      if (r != 0 || list.empty())
        log_message(3, "Output ID=%ld, CAS=%lu: Error %d reading HP/Agilent compressed structure.\n", rec.id, rec.cas,
                    r);
      else
        have = true;
    }
  }
  if (have && (ct->nPoints > 0 || ct->nLabels > 0)) {
    const bool glycan = (ct->bKindFlags & chem::kCtGlycan) != 0;
    if (rec.glycan) *rec.glycan = glycan ? 1 : 0;
    // A molfile of a structure with atoms has more than its three header
    // lines.
    if (rec.inchikey && !glycan && (inchikey || hash_mode))
      make_structure_keys(rec.inchikey, rec.compound_hash, rec.comment, list.size() > 3 ? whole_text(list) : "",
                          inchikey, hash_mode);
    const unsigned char first = static_cast<unsigned char>(ct->szFormula[0]);
    if (rec.structure_key) {
      if ((first >= 0x41 && first <= 0x7F) || first == 3) {
        copy_bounded(rec.structure_key, chem::kCtFormulaSize, ct->szFormula);
        if (rec.structure_key_number) *rec.structure_key_number = ct->nComponents;
      } else {
        rec.structure_key[0] = 2;
      }
    }
    int32_t identical = 0;
    // Without index_mode the output is not the library's structure file, as in the calls from
    // write_mol_files, so the checksum index is neither searched nor added to.
    if (index_mode && !(w.nFlags[1] & kW1KeepStruct)) {
      char header3[82] = "";
      identical = find_identical_structure(output, checksum, ct.get(), nullptr, header3);
      if (identical > 0) {
        log_message(11, "ID=%ld has same struct as %s\n", rec.id, header3);
        result = identical;
      }
    }
    if (identical == 0) {
      const int64_t at = text_file_tell(output);
      if (at < 0) {
        result = at;
      } else if (at + 1 > kMaxStructurePosition) {
        log_message(1, "Structure file position %lld is beyond the library's limit; structure not stored (ID=%ld)\n",
                    static_cast<long long>(at), rec.id);
        result = 0;
      } else {
        result = at + 1;
        if (index_mode) add_checksum_key(checksum, static_cast<int32_t>(result));
        std::string kept0, kept2;
        int i = 0;
        for (LineNode* n = list.head(); n; n = n->next, ++i) {
          if (i == 0) kept0 = n->text.substr(0, 80);
          if (i == 2) kept2 = n->text.substr(0, 80);
          // For SDFile output the record end is held back, because data items still have to follow
          // the molfile. A blank line of the molfile holds its line break and is not skipped as
          // empty.
          if (n->text.empty() || (n->text == "$$$$\n" && (w.nFlags[0] & kW0SdfTextOutput))) continue;
          if (text_file_puts(output, n->text.c_str()) < 0) {
            // A negative result also keeps the pointer entry below from being made for a record
            // that was not written whole.
            result = -1;
            break;
          }
        }
        if (result > 0 && pointer_file)
          add_struct_source_key(pointer_file, static_cast<int32_t>(result), kept0.c_str(), kept2.c_str());
      }
    }
  }
  // An SDFile record needs a molfile block even without a structure. The result is then the file
  // position after that block, not a record position; being above 0, it does not read as "no
  // structure".
  if (result == 0 && (w.nFlags[0] & kW0SdfTextOutput) && output) {
    text_file_printf(output, "%33s\n%33s\nNo Structure\n%s", "", "", kEmptyMolfileEnd);
    result = text_file_tell(output);
  }
  if (rec.names) check_synonyms_inchikey(rec.names, rec.inchikey, rec.id);
  return result;
}

int write_mol_files(int text_type, const char* mol_dir, int mol_link_mode, TextFile* sdf_out, long registry,
                    const HpStructureLibraries& libs, HpStructureRecord& record, double bond_length,
                    const JobOptionWords* words) {
  constexpr int kTextMsp = 0, kTextSdf = 2;
  // SDFile text goes into the open stream and the call returns 1 whether or not a structure was
  // found, since write_structure_record then writes an empty molfile. For MSP text, 1 means a MOL
  // file was made, 0 that there is none and -1 that it could not be created.
  if (text_type == kTextSdf && sdf_out) {
    write_structure_record(0, sdf_out, nullptr, libs, record, bond_length, words, 0);
    return 1;
  }
  if (text_type != kTextMsp || !mol_dir || !*mol_dir) return 0;
  const std::string path = mol_file_path(mol_dir, mol_link_mode, registry, record.cas, record.id);
  if (path.empty()) {
    if ((mol_link_mode & kMolLinkCas) && record.id)
      log_message(7, "Spectrum with ID=%ld has no CAS; no MOLfile created.\n", record.id);
    return 0;
  }
  TextFile* mol = userlib::open_file_not_indexed(path.c_str(), "w");
  if (!mol) {
    log_message(3, "Cannot create MOLfile: %s\n", path.c_str());
    return -1;
  }
  JobOptionWords plain = words ? *words : JobOptionWords{{0, 0}};
  // With the SDFile flag left on, a missing structure would be written as an empty molfile and
  // give a result above 0. Cleared, the result stays 0 and the file can be removed below; the
  // closing "$$$$" line is also kept.
  plain.nFlags[0] &= ~static_cast<uint32_t>(kW0SdfTextOutput);
  const int64_t r = write_structure_record(0, mol, nullptr, libs, record, bond_length, &plain, 0);
  text_file_close(mol);
  if (r <= 0) {
    // The file had to be created before it was known whether a structure exists, so one that got
    // none, or failed while being written, is deleted.
    std::remove(path.c_str());
    if ((mol_link_mode & kMolLinkRegistry) && registry)
      log_message(7, "Source structure is missing for VORN r.n.=%ld\n", registry);
    else if ((mol_link_mode & (kMolLinkCas | kMolLinkRegistry)) && record.cas)
      log_message(7, "Source structure is missing for CAS=%lu\n", record.cas);
    else
      log_message(7, "Source structure is missing for the destination ID=%ld\n", record.id);
    return 0;
  }
  return 1;
}

}  // namespace structures
