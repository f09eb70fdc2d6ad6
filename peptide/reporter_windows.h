// Two small services around isotopes and isobaric tags: the m/z windows of
// the reporter ions of isobaric tags (built once before main runs; the
// exact-mass peak indexes leave peaks inside them out), and the collector
// that gathers the isotope-related annotations of one m/z-and-annotation
// record per annotation text and then reports envelopes that miss members.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/mass_keys.h"

namespace peptide {

// One reporter mass; after start-up the key columns of the first
// g_nReporterWindows rows hold the merged windows.
struct ReporterWindow {
  double mass;
  MassKey low_key;
  MassKey high_key;
};

inline constexpr int kReporterMasses = 19;
// The 19 reporter masses in ascending order and a closing row of mass 0.
extern ReporterWindow g_aReporterWindows[kReporterMasses + 1];  // set: static initialisation; read: here
// Number of merged windows (14 for the masses above).
extern int g_nReporterWindows;  // set: static initialisation; read: here

// Builds the windows from the masses (half-width m / 7000 x sqrt(m / 400) /
// 2.5, overlapping windows merged). Runs during static initialisation;
// returns the number of windows.
int build_reporter_ion_windows();
// -1 when the key lies above every window, 1 inside a window (low <= key <=
// high), 0 otherwise.
int find_reporter_window(MassKey key);

// The isotope-related annotations of one record being built, grouped by
// annotation text (the ion part of the annotation).
struct AnnotationOccurrence {
  uint8_t* item;    // the packed 8-byte peak item (m/z key, annotation word)
  uint8_t isotope;  // the annotation's isotope code when it was added
};
struct AnnotationSet {
  std::map<std::string, int> groups;                           // text -> group number (1, 2, ...)
  std::map<int, std::vector<AnnotationOccurrence>> occurrences;  // group number -> its peaks in order
};

// A new empty set, or null when memory is exhausted.
AnnotationSet* new_annotation_set();
void delete_annotation_set(AnnotationSet* set);
// Adds the packed item under the group named by line[text_offset,
// text_offset + text_length). Returns 0.
int annotation_set_add(AnnotationSet* set, const char* line, int text_offset, int text_length, int isotope,
                       uint8_t* item);
// For each group in order: logs (level 3) the members missing from its
// isotope envelope ("Missing {HexNAc}+2i before m/z=..."), writes the
// envelope index 1, 2, 3, 1, ... into bits 6-7 of the group's annotation
// words, and releases the set. Returns 0.
int check_isotope_envelopes(AnnotationSet* set);

}  // namespace peptide
