// Every record of every MSP file of tests/data, read with the MSP reader,
// built into a library record and decoded again, gives back its fields: IDs,
// names and synonyms (tagged ones first), formula, peaks, comment with its
// extra text, compound id and hash, and the trailer values.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/process_globals.h"
#include "core/text_file.h"
#include "formats/compound_names.h"
#include "formats/msp_reader.h"
#include "formats/record_writers.h"
#include "formats/tagged_synonyms.h"
#include "tests/test_support.h"
#include "userlib/library_record.h"
#include "userlib/record_builder.h"

using namespace userlib;

namespace {

// A directory that cannot be opened gives an empty list, which the file count check of the test
// then fails. readdir returns names in no fixed order, so the sort is what keeps the record
// numbers the same from run to run.
std::vector<std::string> msp_files() {
  std::vector<std::string> files;
  const std::string dir = std::string(MORVADEL_TEST_DATA) + "/msp";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The size test leaves out a file called just ".msp", and the comparison is case-sensitive.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msp") == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Segments are not null-terminated, so each is copied by its length, and the next search starts
// right behind it. The walk ends when the search returns an empty string.
std::vector<std::string> segments(const char* names) {
  std::vector<std::string> out;
  int length = 0;
  for (const char* s = next_name_segment(names, &length); *s; s = next_name_segment(s + length, &length))
    out.emplace_back(s, static_cast<size_t>(length));
  return out;
}

// Text shorter than four characters cannot hold "$:" and two digits and counts as untagged.
// Callers take any negative value to mean no tag.
int tag_of(const std::string& s) { return s.size() >= 4 ? parse_tag_code(s.c_str()) : -1; }
// Finds text with the shape of a tag, "$:" and two digits, whose code parse_tag_code does not
// accept. Such a synonym is expected in neither group of the stored names.
bool tag_like_above_33(const std::string& s) {
  return s.size() >= 4 && s[0] == '$' && s[1] == ':' && std::isdigit(static_cast<unsigned char>(s[2])) &&
         std::isdigit(static_cast<unsigned char>(s[3])) && tag_of(s) < 0;
}
bool redundant_kind(const std::string& s) { return tag_of(s) == 21 || tag_of(s) == 4; }

// The names as stored: the name, then the tagged synonyms, then the plain
// ones; values cut to 511; Greek names compressed in plain ones, codes
// spelled in tagged ones.
std::vector<std::string> expected_segments(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  if (in.empty()) return out;
  // Compression works in place on a null-terminated buffer, hence the copy to a char vector and
  // the added terminator.
  std::vector<char> first(in[0].begin(), in[0].begin() + static_cast<long>(std::min<size_t>(in[0].size(), 511)));
  first.push_back('\0');
  compress_greek_names(first.data());
  out.emplace_back(first.data());
  // Pass 0 takes the tagged synonyms and pass 1 the plain ones, each in input order: A, b, $:03x,
  // c becomes A, $:03x, b, c.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 1; i < in.size(); ++i) {
      const bool tagged = tag_of(in[i]) >= 0;
      if (tag_like_above_33(in[i]) || tagged != (pass == 0)) continue;
      std::vector<char> v(in[i].begin(), in[i].begin() + static_cast<long>(std::min<size_t>(in[i].size(), 511)));
      // Spelling out codes can lengthen the text, so the buffer gets the full 512 bytes, room for
      // 511 characters and the terminator.
      v.resize(512, '\0');
      if (tagged) {
        expand_greek_codes(v.data(), v.size());
      } else {
        compress_greek_names(v.data());
      }
      out.emplace_back(v.data());
    }
  }
  return out;
}

// The peaks as stored: in m/z order, abundances at most 999, and of more than
// 800 the most abundant (ties from the high-m/z end).
void expected_peaks(std::vector<uint32_t>& mz, std::vector<uint32_t>& ab) {
  std::vector<size_t> order(mz.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mz[a] < mz[b]; });
  if (order.size() > 800) {
    std::vector<size_t> by_abundance = order;
    // Abundances are compared before the cap: 1500 is chosen ahead of 1200 although both are
    // stored as 999.
    std::stable_sort(by_abundance.begin(), by_abundance.end(), [&](size_t a, size_t b) {
      return ab[a] != ab[b] ? ab[a] > ab[b] : mz[a] > mz[b];
    });
    by_abundance.resize(800);
    // The selection left the peaks in abundance order; storage needs m/z order again.
    std::sort(by_abundance.begin(), by_abundance.end(), [&](size_t a, size_t b) { return mz[a] < mz[b]; });
    order = by_abundance;
  }
  std::vector<uint32_t> m, a;
  for (size_t i : order) {
    m.push_back(mz[i]);
    a.push_back(std::min<uint32_t>(ab[i], 999));
  }
  mz.swap(m);
  ab.swap(a);
}

}  // namespace

TEST(LibraryRecordMsp, EveryTestFileRecordDecodesToItsFields) {
  set_input_record_limit(nullptr);
  testing_support::LogCapture log(0);
  const std::vector<std::string> files = msp_files();
  // Also keeps the test from passing without having read anything.
  ASSERT_GE(files.size(), 10u);
  int records = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    TextFile* f = text_file_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    LineSource src = line_source_from_file(f);
    MspReaderOptions opt;
    opt.bSynonyms = true;
    opt.bCompound = true;
    opt.bCommentSpecials = true;
    opt.bResync = true;
    testing_support::InputRecord in;
    auto* out = static_cast<OutputSpectrum*>(std::calloc(1, sizeof(OutputSpectrum)));
    reset_output_spectrum(out);
    int in_file = 0;
    // The counter goes up for rejected records too, since continue still runs the increment. The
    // check after the loop therefore asks only that the reader found something in the file.
    for (int n = 0;; ++in_file) {
      reset_input_spectrum(in.get());
      MspReaderState state;
      n = read_msp_spec(&src, in.get(), opt, &state);
      if (n == 0 || n < 0) break;
      if (n == kRecordRejected) continue;
      SCOPED_TRACE(in->szNames);
      reset_output_spectrum(out);
      copy_spectrum_record(out, in.get(), nullptr, 0, 0, nullptr, 0, 1);

      // What the record must give back, taken before the build rewrites it.
      const std::vector<std::string> original = segments(out->szNames);
      std::vector<uint32_t> mz(out->puMz, out->puMz + out->nPeaks), ab(out->puAbund, out->puAbund + out->nPeaks);
      expected_peaks(mz, ab);
      std::string comment(out->szComment);
      // Only the comment itself is cut. The extra text is appended afterwards, so a comment of
      // 1500 characters is expected as its first 1023, a blank if needed, and the whole extra
      // text.
      if (comment.size() > 1023) comment.resize(1023);
      char extra[2048];
      const int extra_length = make_extra_comment(&out->ri, extra, sizeof extra);
      if (extra_length > 0) {
        if (!comment.empty() && comment.back() != ' ') comment += ' ';
        comment += extra;
      }
      const std::string hash(out->COMPOUND_HASH);

      std::vector<uint8_t> rec(static_cast<size_t>(g_nMaxRecLen) + 1);
      // The ID comes from the count before this record is added to it: the first record gets 1000,
      // and the check after the increment subtracts 1 again.
      put_record_header(rec.data(), 1000 + static_cast<uint32_t>(records), true, out->nCas, out->nRegNo,
                        static_cast<uint16_t>(out->nMw));
      JobOptionWords words{};
      words.nFlags[0] = kW0IncludeSynonyms;
      RecordBuildResult result;
      const int length = build_library_record(record_build_input(out, words, 0), rec.data(), &result);
      ASSERT_GT(length, 0);
      rec.resize(static_cast<size_t>(length));
      // Asks for an allocation that ends with the record, so that a decoder reading past the given
      // length leaves the block and a memory checker can notice.
      rec.shrink_to_fit();

      DecodedLibraryRecord d;
      // Room for 2000 peaks is well above the 800 that a record is expected to keep.
      std::vector<uint32_t> dmz(2000), dab(2000);
      ASSERT_EQ(decode_library_record(rec.data(), length, &d, dmz.data(), dab.data(), 2000), kRecordOk);
      ++records;

      EXPECT_EQ(d.header.id_low, static_cast<uint16_t>(1000 + records - 1));
      EXPECT_EQ(d.header.cas, out->nCas);
      EXPECT_EQ(d.header.registry, out->nRegNo);
      EXPECT_EQ(d.header.mw, static_cast<uint16_t>(out->nMw));
      EXPECT_EQ(std::string(d.formula), std::string(out->szFormula).substr(0, 23));
      dmz.resize(static_cast<size_t>(d.peak_count));
      dab.resize(static_cast<size_t>(d.peak_count));
      EXPECT_EQ(dmz, mz);
      EXPECT_EQ(dab, ab);
      EXPECT_EQ(std::string(d.comment), comment);

      // Names: the stored text is the caller's rewritten text; its segments
      // are the expected ones, except the charge and precursor synonyms that
      // the trailer makes redundant (each kept one comes from the input).
      EXPECT_EQ(std::string(d.names), std::string(out->szNames));
      std::vector<std::string> want = expected_segments(original), got = segments(out->szNames);
      // The build may drop these synonyms, so a missing one is no failure, but one that is present
      // must match an expected segment.
      for (const std::string& s : got) {
        if (redundant_kind(s)) {
          EXPECT_NE(std::find(want.begin(), want.end(), s), want.end()) << s;
        }
      }
      want.erase(std::remove_if(want.begin(), want.end(), redundant_kind), want.end());
      got.erase(std::remove_if(got.begin(), got.end(), redundant_kind), got.end());
      // Must stop the test on a mismatch, because the loop below indexes both lists with the same
      // i.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        if (tag_of(want[i]) == 29) {
          EXPECT_EQ(got[i].substr(0, 4), "$:29");  // retention indexes are rewritten
        } else {
          EXPECT_EQ(got[i], want[i]);
        }
      }

      EXPECT_EQ(d.has_compound_id, out->COMPOUND_ID != 0);
      EXPECT_EQ(d.compound_id, static_cast<uint32_t>(out->COMPOUND_ID));
      EXPECT_EQ(std::string(d.compound_hash), hash.substr(0, 63));

      const RecordTrailer& t = d.trailer;
      // The field is expected from 75 up: a value of 74 leaves it out.
      EXPECT_EQ(t.has(kTrailerPrecursorCode), out->nPrecMz100 >= 75);
      if (t.has(kTrailerPrecursorCode)) {
        EXPECT_EQ(t.precursor_code, out->nPrecMz100);
      }
      // Keys below 0x40000000, zero among them, and the all-ones value count as not set, and the
      // trailer must then lack the field.
      const bool key_set = out->uPrecMzKey >= 0x40000000u && out->uPrecMzKey != 0xFFFFFFFFu;
      EXPECT_EQ(t.has(kTrailerExactPrecursor), key_set);
      if (key_set) {
        EXPECT_EQ(t.exact_precursor_key, out->uPrecMzKey);
      }
      const bool mass_set = out->uExactMassKey >= 0x40000000u && out->uExactMassKey != 0xFFFFFFFFu;
      EXPECT_EQ(t.has(kTrailerExactMass), mass_set);
      if (mass_set) {
        EXPECT_EQ(t.exact_mass_key, out->uExactMassKey);
      }
      EXPECT_EQ(t.has(kTrailerChargeByte), out->abPrecState[3] != 0);
      // Compared even when the field is absent, so the decoder must give 0 in that case.
      EXPECT_EQ(t.charge_byte, out->abPrecState[3]);
      // Both 0 and 32, the character code of a blank, mean that no instrument is given.
      EXPECT_EQ(t.has(kTrailerInstrument), out->bInstrument != 32 && out->bInstrument != 0);
    }
    EXPECT_GT(in_file, 0);
    reset_output_spectrum(out);
    std::free(out);
    text_file_close(f);
  }
  EXPECT_GE(records, 70);  // 77 name lines in the files, records without peaks are rejected
}
