/*
 * Turns isobaric reporter masses into m/z windows and checks isotope envelopes. Before main runs,
 * the masses become ascending, merged key windows in the global table, which the lookup searches
 * by halving; until then the window count is 0 and each lookup answers -1. Separately, peaks of a
 * record are added to a set under their annotation text, and a closing pass logs gaps in each
 * group, writes envelope numbers into the peaks themselves and deletes the set, so that pass has
 * to come last.
 */
#include "peptide/reporter_windows.h"

#include <cmath>
#include <new>
#include <string>

#include "core/messages.h"
#include "peptide/peak_annotations.h"

namespace peptide {

ReporterWindow g_aReporterWindows[kReporterMasses + 1] = {
    {113.107325, 0, 0}, {114.11068, 0, 0},  {115.107715, 0, 0}, {116.111069, 0, 0}, {117.114424, 0, 0},
    {118.111459, 0, 0}, {119.114814, 0, 0}, {121.121524, 0, 0}, {126.127725, 0, 0}, {127.12476, 0, 0},
    {127.131079, 0, 0}, {128.128114, 0, 0}, {128.134433, 0, 0}, {129.131468, 0, 0}, {129.137787, 0, 0},
    {130.134822, 0, 0}, {130.141141, 0, 0}, {131.138176, 0, 0}, {131.144495, 0, 0}, {0.0, 0, 0},
};
int g_nReporterWindows = 0;

int build_reporter_ion_windows() {
  // The masses first, so that merging may overwrite the key columns of rows
  // whose mass has been read already.
  double masses[kReporterMasses];
  int n = 0;
  for (; n < kReporterMasses && g_aReporterWindows[n].mass > 0.0; ++n) masses[n] = g_aReporterWindows[n].mass;
  int count = 0;
  double previous_high = -1.0;
  for (int i = 0; i < n; ++i) {
    const double m = masses[i];
    // For 127.12476 the half-width is about 0.0041, so its window ends near 127.1289, while that
    // of 127.131079 starts near 127.1270: the two merge.
    const double h = m / 7000.0 * std::sqrt(m / 400.0) / 2.5;
    const double low = m - h, high = m + h;
    // Comparing with the last window alone is enough because the masses ascend.
    if (count > 0 && previous_high >= low) {
      g_aReporterWindows[count - 1].high_key = mass_to_key_up(high);
    } else {
      // Rows are filled per window, not per mass: once the 127 pair shares row 9, row 10 takes the
      // keys of the 128 pair although its mass column still reads 127.131079.
      g_aReporterWindows[count].low_key = mass_to_key_up(low);
      g_aReporterWindows[count].high_key = mass_to_key_up(high);
      ++count;
    }
    previous_high = high;
  }
  g_nReporterWindows = count;
  return count;
}

namespace {
// The table is ready before main: the exact-mass indexes may read it from
// their first spectrum on.
const int g_nWindowsAtStartup = build_reporter_ion_windows();
}  // namespace

int find_reporter_window(MassKey key) {
  (void)g_nWindowsAtStartup;
  int lo = 0, hi = g_nReporterWindows;  // first window whose high key is not below the key
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (g_aReporterWindows[mid].high_key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  // A key in a gap stops at the next window, whose low key lies above it, and gives 0.
  if (lo >= g_nReporterWindows) return -1;
  return key >= g_aReporterWindows[lo].low_key ? 1 : 0;
}

AnnotationSet* new_annotation_set() { return new (std::nothrow) AnnotationSet(); }

void delete_annotation_set(AnnotationSet* set) { delete set; }

int annotation_set_add(AnnotationSet* set, const char* line, int text_offset, int text_length, int isotope,
                       uint8_t* item) {
  // Refused arguments also return 0, so the caller cannot tell them from an added item.
  if (!set || !line || text_offset < 0 || text_length < 0) return 0;
  std::string name(line + text_offset, static_cast<size_t>(text_length));
  // The size is read before the insertion, so texts are numbered in order of first appearance; a
  // repeated text inserts nothing and yields its existing number.
  const auto [it, inserted] = set->groups.emplace(std::move(name), static_cast<int>(set->groups.size()) + 1);
  // Only the item's address is kept: the packed peak must stay in place until
  // check_isotope_envelopes has rewritten it.
  set->occurrences[it->second].push_back({item, static_cast<uint8_t>(isotope)});
  return 0;
}

namespace {

// "+2i", " monoiso,+i" ...: the missing members from offset `from` to `to`.
std::string missing_members(int from, int to) {
  std::string list;
  // Offsets 0 to 2 give " monoiso,+i,+2i"; a start above the end gives an empty list.
  for (int off = from; off <= to; ++off) {
    if (off == 0)
      list += list.empty() ? " monoiso" : ",monoiso";
    else if (off == 1)
      list += list.empty() ? "+i" : ",+i";
    else
      list += (list.empty() ? "+" : ",+") + std::to_string(off) + "i";
  }
  return list;
}

}  // namespace

int check_isotope_envelopes(AnnotationSet* set) {
  if (!set) return 0;
  const int code_i = ion_code('i'), code_q = ion_code('?'), code_g = ion_code('G'), code_y = ion_code('Y');
  // The pointers refer to keys inside the set, so they hold only until it is deleted.
  std::map<int, const std::string*> names;  // group number -> its text
  for (const auto& [text, number] : set->groups) names[number] = &text;
  int k = 0;
  for (auto& [group, list] : set->occurrences) {
    const int n = static_cast<int>(list.size());
    int family = 0, m = 0, p = -1;
    for (int j = 0; j < n; ++j) {
      const uint32_t word = get_u32(list[static_cast<size_t>(j)].item + 4);
      const int u = static_cast<int>(word & 0xF);
      // The first peak alone settles which ion code, besides 'i' and '?', counts as a member of
      // this group.
      if (j == 0) {
        if (u == code_i) {
          const uint32_t variant = (word >> 4) & 3;
          if (variant == 1) family = code_g;
          if (variant == 3) family = code_y;
        } else if (u == code_q) {
          family = code_q;
        } else if (u == code_g || u == code_y) {
          family = u;
        }
      }
      if (u == code_i || u == code_q)
        m = static_cast<int>((word >> 8) & 31);
      else if (u == family)
        m = kMonoisotopicCode;
      // A complete envelope rises by one code per peak. With p starting at -1, a first peak passes
      // with code 0 or the monoisotopic code.
      if (m != p + 1 && !(j == 0 && m == kMonoisotopicCode)) {
        const double mz = key_bin_midpoint(get_u32(list[static_cast<size_t>(j)].item));
        const auto named = names.find(group);
        if (named == names.end() || named->second->empty()) {
          log_message(3, "idSeq=%d before m/z=%.4f; %d peak%s in the envelope\n", group, mz, n, n == 1 ? "" : "s");
        } else {
          // Codes stand 8 above the offsets: code 11 right after code 9 gives the range 2 to 2,
          // listed as "+2i".
          const std::string list_text = missing_members(j == 0 ? 0 : p - 7, m - 9);
          log_message(3, "Missing %s%s before m/z=%.4f; %d peak%s in the envelope\n", named->second->c_str(),
                      list_text.c_str(), mz, n, n == 1 ? "" : "s");
        }
      }
      p = m;
    }
    const uint32_t envelope = static_cast<uint32_t>(k % 3 + 1) << 6;
    for (AnnotationOccurrence& o : list) {
      uint32_t word = get_u32(o.item + 4);
      const int u = static_cast<int>(word & 0xF);
      // Old bits are cleared first, since OR alone would turn a 1 and a 2 into 3.
      if (u == code_i || u == code_q)
        word = (word & ~0xC0u) | envelope;
      else if (u == family)
        word |= envelope;
      put_u32(o.item + 4, word);
    }
    ++k;
  }
  delete_annotation_set(set);
  return 0;
}

}  // namespace peptide
