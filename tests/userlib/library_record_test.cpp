// The stored library record: the byte forms of its packed parts, and the
// decoders on damaged records (every cut and every wrong byte gives a code,
// never a read past the record; the sanitizer build checks the reads).
#include "userlib/library_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace userlib;

namespace {

using Bytes = std::vector<uint8_t>;

// Packs in two passes: a call with a null buffer and room 0 returns the byte count, then a call
// with exactly that room has to return the same count. Both lists need the same length, and m/z
// values must not descend: pack_peaks answers -1 for that, which is no usable size for the vector.
Bytes packed(const std::vector<uint32_t>& mz, const std::vector<uint32_t>& ab) {
  const int need = pack_peaks(static_cast<int>(mz.size()), mz.data(), ab.data(), nullptr, 0);
  Bytes out(static_cast<size_t>(need));
  EXPECT_EQ(pack_peaks(static_cast<int>(mz.size()), mz.data(), ab.data(), out.data(), need), need);
  return out;
}

// Gives `count` values, so one unit step fewer: range(100, 41) runs from 100 to 140 and holds 40
// steps.
std::vector<uint32_t> range(uint32_t from, int count) {
  std::vector<uint32_t> v;
  for (int i = 0; i < count; ++i) v.push_back(from + static_cast<uint32_t>(i));
  return v;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(uint8_t b, int n) { return Bytes(static_cast<size_t>(n), b); }

// Bytes of the ID that are zero are stored as 0xFF and marked in the low four bits of the head.
// 0x100 is 00 01 00 00 with the least significant byte first; bytes 0, 2 and 3 are zero, so the
// mask is 1 + 4 + 8 = 0xD and the item is 1D FF 01 FF FF.
Bytes tagged_id(uint32_t id) {
  Bytes b(kTaggedIntSize);
  encode_tagged_int(b.data(), kTaggedCompoundId, id);
  return b;
}

// Turns bytes into text so that a failed comparison prints both sides readably. Four chars hold
// two digits, the blank and the NUL.
std::string hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02X ", c);
    s += x;
  }
  return s;
}

// A record with every part: header, name and synonym, link block with a
// compound id and hash, formula, peaks, comment and all trailer items.
Bytes full_record() {
  // put_record_header writes in place, so the vector starts at the header's full size and the
  // later parts are appended behind it.
  Bytes rec(kRecordHeaderSize);
  put_record_header(rec.data(), 0x00030005, true, 64175, 12, 180);
  const std::string names = "Caffeine $$ Guaranine";
  rec.insert(rec.end(), names.begin(), names.end());
  rec.push_back(0);
  // The link block is '@', the structure number in decimal digits, '~', the tagged items and a
  // NUL. Tests below address its bytes by their distance from this '@', so a change in the order
  // here moves their targets.
  rec.push_back('@');
  rec.push_back('7');
  rec.push_back('~');
  uint8_t item[64];
  rec.insert(rec.end(), item, item + encode_tagged_int(item, kTaggedCompoundId, 0x100));
  const std::string hash = "RYYVLZVUVIJVGH-UHFFFAOYSA-N-0-C0000064175";
  rec.insert(rec.end(), item, item + encode_tagged_text(item, hash.data(), static_cast<int>(hash.size())));
  rec.push_back(0);
  const std::string formula = "C8H10N4O2";
  rec.insert(rec.end(), formula.begin(), formula.end());
  rec.push_back(0);
  const std::vector<uint32_t> mz = {55, 67, 82, 109, 110, 111, 194}, ab = {10, 20, 30, 40, 250, 500, 999};
  // The peak count takes two bytes, low byte first: 07 00 for the seven peaks.
  rec.push_back(static_cast<uint8_t>(mz.size()));
  rec.push_back(0);
  const Bytes p = packed(mz, ab);
  rec.insert(rec.end(), p.begin(), p.end());
  const std::string comment = "NIST 12345";
  rec.insert(rec.end(), comment.begin(), comment.end());
  rec.push_back(0);
  RecordTrailer t{};
  // Bits 1 to 7 choose the seven trailer items. The bit number is also the code byte that stands
  // before the item's value.
  t.present = 0xFE;
  t.precursor_code = 19509;
  t.exact_precursor_key = 0x46430000;
  t.exact_mass_key = 0x46420000;
  t.charge_byte = 1;
  t.instrument = 2;
  t.name_kind = 3;
  t.stage_bits = 0x2001;
  uint8_t tb[kTrailerMaxSize];
  rec.insert(rec.end(), tb, tb + encode_trailer_items(t, tb));
  return rec;
}

}  // namespace

// Every byte form of the packed parts, and each decoded back where it has a
// decoder of its own.
TEST(LibraryRecord, ByteForms) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    Bytes expected;
  };
  // In the expected bytes a first m/z has one FF per full 255 and then the rest, so 510 is FF FF
  // 00. A difference has one CC per full 204 and then the rest. A run of r unit steps, r from 2 to
  // 52, is the single byte 0xFF - (r - 2): 40 steps give D9 and 52 give CD, which is just above
  // the escape CC.
  const std::vector<Case> cases = {
      {"first m/z 254", [] { return packed({254}, {1}); }, {0xFE, 0x01}},
      {"first m/z 255", [] { return packed({255}, {1}); }, {0xFF, 0x00, 0x01}},
      {"first m/z 510", [] { return packed({510}, {1}); }, {0xFF, 0xFF, 0x00, 0x01}},
      {"difference 203", [] { return packed({10, 213}, {1, 1}); }, {0x0A, 0xCB, 0x01, 0x01}},
      {"difference 204", [] { return packed({10, 214}, {1, 1}); }, {0x0A, 0xCC, 0x00, 0x01, 0x01}},
      {"difference 408", [] { return packed({10, 418}, {1, 1}); }, {0x0A, 0xCC, 0xCC, 0x00, 0x01, 0x01}},
      {"difference 0 (same m/z twice)", [] { return packed({10, 10}, {1, 2}); }, {0x0A, 0x00, 0x01, 0x02}},
      {"one unit step", [] { return packed({10, 11}, {1, 1}); }, {0x0A, 0x01, 0x01, 0x01}},
      {"2 unit steps", [] { return packed(range(10, 3), {1, 1, 1}); }, {0x0A, 0xFF, 0x01, 0x01, 0x01}},
      {"40 unit steps", [] { return packed(range(100, 41), std::vector<uint32_t>(41, 7)); },
       concat({{0x64, 0xD9}, repeat(7, 41)})},
      {"52 unit steps", [] { return packed(range(100, 53), std::vector<uint32_t>(53, 7)); },
       concat({{0x64, 0xCD}, repeat(7, 53)})},
      {"53 unit steps", [] { return packed(range(100, 54), std::vector<uint32_t>(54, 7)); },
       concat({{0x64, 0xCD, 0x01}, repeat(7, 54)})},
      {"54 unit steps", [] { return packed(range(100, 55), std::vector<uint32_t>(55, 7)); },
       concat({{0x64, 0xCD, 0xFF}, repeat(7, 55)})},
      {"unit steps after an escaped difference of 205",
       [] { return packed({10, 215, 216, 217}, {1, 1, 1, 1}); }, {0x0A, 0xCC, 0x01, 0xFF, 1, 1, 1, 1}},
      {"abundance 249", [] { return packed({1}, {249}); }, {0x01, 0xF9}},
      {"abundance 250", [] { return packed({1}, {250}); }, {0x01, 0xFF, 0x32}},
      {"abundance 999", [] { return packed({1}, {999}); }, {0x01, 0xFB, 0xC7}},
      {"abundance 1000 is stored as 999", [] { return packed({1}, {1000}); }, {0x01, 0xFB, 0xC7}},
      {"compound id 0x100", [] { return tagged_id(0x100); },
       {0x1D, 0xFF, 0x01, 0xFF, 0xFF}},
      {"compound id 0 (archive libraries)", [] { return tagged_id(0); },
       {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"compound id 0x01020304", [] { return tagged_id(0x01020304); },
       {0x10, 0x04, 0x03, 0x02, 0x01}},
      {"41 blanks as a text item",
       [] {
         // One head byte and 41 characters. The head is 0x40 plus the length, here 0x69.
         Bytes b(42);
         encode_tagged_text(b.data(), std::string(41, ' ').data(), 41);
         return b;
       },
       concat({{0x69}, repeat(' ', 41)})},
      {"trailer: precursor code 19509 and stage bits",
       [] {
         // The buffer has room for the largest trailer and is then cut to the length the encoder
         // returns, so no unused zeros enter the comparison.
         RecordTrailer t{};
         t.present = (1u << kTrailerPrecursorCode) | (1u << kTrailerStageBits);
         t.precursor_code = 19509;
         t.stage_bits = 0x2001;
         Bytes b(kTrailerMaxSize);
         b.resize(static_cast<size_t>(encode_trailer_items(t, b.data())));
         return b;
       },
       {0x01, 0x35, 0x4C, 0x00, 0x00, 0x07, 0x01, 0x20}},
      {"header of ID 0x00030005 with 4-byte IDs",
       [] {
         // The ID is split: its low half 05 00 comes first, then the CAS number 64175 (AF FA 00
         // 00) and the registry number, and its high half 03 00 follows at byte 10.
         Bytes b(kRecordHeaderSize);
         put_record_header(b.data(), 0x00030005, true, 64175, 12, 180);
         return b;
       },
       {0x05, 0x00, 0xAF, 0xFA, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xB4, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes got = c.make();
    EXPECT_EQ(hex(got), hex(c.expected));
  }
  // The packed peak cases decode back to their peaks.
  const std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> peaks = {
      {{510}, {1}}, {{10, 214}, {1, 1}}, {range(100, 41), std::vector<uint32_t>(41, 7)},
      {{10, 215, 216, 217}, {1, 1, 1, 1}}, {{1}, {999}}, {range(100, 55), std::vector<uint32_t>(55, 250)}};
  for (const auto& [mz, ab] : peaks) {
    const Bytes b = packed(mz, ab);
    std::vector<uint32_t> mz2(mz.size()), ab2(ab.size());
    // The decoder returns the number of bytes it used. Equality with the whole size shows that the
    // peak count alone is enough to find the end of the packed data.
    ASSERT_EQ(decode_packed_peaks(b.data(), static_cast<int>(b.size()), static_cast<int>(mz.size()), mz2.data(),
                                  ab2.data()),
              static_cast<int>(b.size()));
    EXPECT_EQ(mz2, mz);
    EXPECT_EQ(ab2, ab);
  }
}

// The packed peaks written the plain way, one difference at a time: unit
// steps gathered into runs of at most 52, other differences with their
// escapes, then the abundances.
Bytes reference_packed(const std::vector<uint32_t>& mz, const std::vector<uint32_t>& ab) {
  // Reads mz[0], so the list must not be empty.
  Bytes out(mz[0] / 255, 0xFF);
  out.push_back(static_cast<uint8_t>(mz[0] % 255));
  // Unit steps seen but not yet written.
  int run = 0;
  // Writes the pending steps in pieces of at most 52 and leaves `run` at 0. 53 steps become CD 01,
  // 54 become CD FF; a single step is written as the plain difference 1.
  const auto close_run = [&] {
    for (; run > 0; run -= std::min(run, 52)) {
      const int r = std::min(run, 52);
      out.push_back(static_cast<uint8_t>(r == 1 ? 1 : 0xFF - (r - 2)));
    }
  };
  for (size_t i = 1; i < mz.size(); ++i) {
    // Unsigned subtraction: a descending list would wrap to a huge difference, so callers pass
    // ascending values.
    const uint32_t d = mz[i] - mz[i - 1];
    if (d == 1) {
      ++run;
      continue;
    }
    // The pending run lies before this difference in the list and has to be written first, or the
    // decoded m/z values would come out in another order.
    close_run();
    // The rest is written even when it is 0, since it ends the escape: 408 gives CC CC 00. An m/z
    // that repeats gives a lone 00.
    out.insert(out.end(), d / 204, 0xCC);
    out.push_back(static_cast<uint8_t>(d % 204));
  }
  // A list that ends in unit steps has no later difference to flush them.
  close_run();
  for (uint32_t a : ab) {
    // The cap keeps a / 5 at 199 or less, so it fits one byte.
    a = std::min(a, 999u);
    if (a < 250) {
      out.push_back(static_cast<uint8_t>(a));
    } else {
      // From 250 up, the first byte is 251 to 255 and carries the remainder by 5, which no
      // one-byte abundance (0 to 249) can be mistaken for. 999 has remainder 4 and quotient 199:
      // FB C7.
      out.push_back(static_cast<uint8_t>(255 - a % 5));
      out.push_back(static_cast<uint8_t>(a / 5));
    }
  }
  return out;
}

TEST(LibraryRecord, PackedPeaksMatchThePlainEncoding) {
  // Generated lists: unit runs of every length (past 52 and 104), zero and
  // escaped differences, first m/z values around the 255 steps, abundances
  // around 250 and past 999; packed with ample room, with the exact room and
  // one byte short.
  uint64_t seed = 0x9E3779B97F4A7C15u;
  // A generator with a fixed seed, so a failing round comes back on each run. The multiplication
  // wraps modulo 2^64, the result comes from the high bits, and n must not be 0.
  const auto next = [&seed](uint32_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>((seed >> 33) % n);
  };
  const uint32_t firsts[] = {0, 1, 254, 255, 256, 509, 510, 2000};
  const uint32_t abundances[] = {0, 1, 249, 250, 251, 254, 255, 998, 999, 1000, 65535};
  for (int round = 0; round < 3000; ++round) {
    // The first 20 rounds have 1 to 20 peaks; later ones have up to 120, and every tenth round up
    // to 900.
    const int count = round < 20 ? round + 1 : 1 + static_cast<int>(next(round % 10 == 0 ? 900 : 120));
    // The first 40 rounds go through the eight border values five times, the others start anywhere
    // below 3000.
    std::vector<uint32_t> mz{round < 40 ? firsts[round % 8] : next(3000)}, ab;
    while (static_cast<int>(mz.size()) < count) {
      uint32_t d = 0;
      switch (next(8)) {
        case 0: {  // a unit run
          // The length can be 0, which adds nothing, and a run also stops when the list is full.
          // The `continue` after it goes back to the while loop and skips the push of `d`.
          for (uint32_t k = next(round % 7 == 0 ? 120 : 8); k > 0 && static_cast<int>(mz.size()) < count; --k)
            mz.push_back(mz.back() + 1);
          continue;
        }
        case 1: d = next(2); break;
        // 203 to 206, both sides of the escape at 204.
        case 2: d = 203 + next(4); break;
        // Up to 999, which takes as many as four escape bytes.
        case 3: d = next(1000); break;
        default: d = 2 + next(40); break;
      }
      mz.push_back(mz.back() + d);
    }
    // About one abundance in four is a border value.
    for (int i = 0; i < count; ++i) ab.push_back(next(4) == 0 ? abundances[next(11)] : next(1000));
    SCOPED_TRACE(round);
    const Bytes want = reference_packed(mz, ab);
    const int n = static_cast<int>(want.size());
    EXPECT_EQ(pack_peaks(count, mz.data(), ab.data(), nullptr, 0), n);
    for (const int room : {n + 3 * count + 700, n, n - 1}) {
      Bytes got(static_cast<size_t>(room) + 1, 0xEE);
      const int used = pack_peaks(count, mz.data(), ab.data(), got.data(), room);
      if (room < n) {
        EXPECT_EQ(used, -1);
        continue;
      }
      ASSERT_EQ(used, n) << room;
      // Drops the 0xEE filler behind the packed bytes before comparing.
      got.resize(static_cast<size_t>(n));
      ASSERT_EQ(hex(got), hex(want)) << room;
    }
  }
  // A list that is not ascending is refused however much room there is.
  const uint32_t mz[3] = {10, 1000, 20}, ab[3] = {1, 1, 1};
  // 64 bytes are far more than the six needed up to 1000 (0A, four CC, AE), so the refusal comes
  // from the step down to 20 and not from lack of room.
  uint8_t out[64];
  EXPECT_EQ(pack_peaks(3, mz, ab, out, sizeof out), -1);
}

TEST(LibraryRecord, PackRefusesDescendingMzAndShortRoom) {
  const uint32_t mz[2] = {20, 10}, ab[2] = {1, 1};
  // The call that only asks for the size refuses a descending list too, so a caller has to check
  // for -1 before allocating.
  EXPECT_EQ(pack_peaks(2, mz, ab, nullptr, 0), -1);
  const uint32_t mz2[2] = {510, 511};
  // Two bytes fewer than the six needed.
  uint8_t out[4];
  EXPECT_EQ(pack_peaks(2, mz2, ab, nullptr, 0), 6);  // FF FF 00 01 + 2 abundances
  EXPECT_EQ(pack_peaks(2, mz2, ab, out, sizeof out), -1);
}

TEST(LibraryRecord, DecodesEveryPart) {
  const Bytes rec = full_record();
  DecodedLibraryRecord d;
  uint32_t mz[16], ab[16];
  // 16 is the capacity of mz and ab; the decoder gets it as its limit.
  ASSERT_EQ(decode_library_record(rec.data(), static_cast<int>(rec.size()), &d, mz, ab, 16), kRecordOk);
  // The header keeps the two halves of ID 0x00030005 apart.
  EXPECT_EQ(d.header.id_low, 5);
  EXPECT_EQ(d.header.id_high, 3);
  EXPECT_EQ(d.header.cas, 64175u);
  EXPECT_EQ(d.header.registry, 12u);
  EXPECT_EQ(d.header.mw, 180);
  EXPECT_EQ(d.names, "Caffeine $$ Guaranine");
  EXPECT_TRUE(d.has_link);
  EXPECT_EQ(d.structure_number, 7);
  EXPECT_TRUE(d.has_compound_id);
  EXPECT_EQ(d.compound_id, 0x100u);
  EXPECT_EQ(d.compound_hash, "RYYVLZVUVIJVGH-UHFFFAOYSA-N-0-C0000064175");
  EXPECT_EQ(d.formula, "C8H10N4O2");
  // Has to stop the test on failure, because the next lines read seven entries of mz and ab.
  ASSERT_EQ(d.peak_count, 7);
  EXPECT_EQ(std::vector<uint32_t>(mz, mz + 7), (std::vector<uint32_t>{55, 67, 82, 109, 110, 111, 194}));
  EXPECT_EQ(std::vector<uint32_t>(ab, ab + 7), (std::vector<uint32_t>{10, 20, 30, 40, 250, 500, 999}));
  EXPECT_EQ(d.comment, "NIST 12345");
  EXPECT_EQ(d.trailer.present, 0xFEu);
  EXPECT_EQ(d.trailer.precursor_code, 19509);
  EXPECT_EQ(d.trailer.exact_precursor_key, 0x46430000u);
  EXPECT_EQ(d.trailer.exact_mass_key, 0x46420000u);
  EXPECT_EQ(d.trailer.charge_byte, 1);
  EXPECT_EQ(d.trailer.instrument, 2);
  EXPECT_EQ(d.trailer.name_kind, 3);
  EXPECT_EQ(d.trailer.stage_bits, 0x2001);
  // The caller's peak limit.
  EXPECT_EQ(decode_library_record(rec.data(), static_cast<int>(rec.size()), &d, mz, ab, 6), kRecordTooManyPeaks);
}

// A record cut at any length gives an error code and reads nothing past the
// cut (each cut is copied into a buffer of exactly its length).
TEST(LibraryRecord, EveryCutGivesAnErrorCode) {
  const Bytes rec = full_record();
  uint32_t mz[16], ab[16];
  // The trailer items may end at any item boundary: a cut there still decodes.
  int decoded = 0;
  for (size_t n = 0; n < rec.size(); ++n) {
    std::vector<uint8_t> cut(rec.begin(), rec.begin() + static_cast<long>(n));
    cut.shrink_to_fit();
    DecodedLibraryRecord d;
    const int rc = decode_library_record(cut.data(), static_cast<int>(n), &d, mz, ab, 16);
    // Result codes are zero or negative, so a positive value would be none of them.
    EXPECT_LE(rc, 0) << n;
    decoded += rc == kRecordOk;
  }
  // The cut after the seventh item would be the whole record, which the loop does not reach.
  EXPECT_EQ(decoded, 7);  // after the comment's NUL and after each of the first six trailer items
}

TEST(LibraryRecord, DamagedBytesGiveTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int expected;
  };
  const Bytes good = full_record();
  // Returns the offset of the first match, or the record's size if the text is absent.
  const auto find = [&](const Bytes& r, const std::string& text) {
    const auto it = std::search(r.begin(), r.end(), text.begin(), text.end());
    return static_cast<size_t>(it - r.begin());
  };
  // From this '@', +1 is the digit, +2 the '~', +3 the head of the compound id, +4 to +7 its bytes
  // and +8 the head of the hash text. A head of 0x7F there claims 63 characters where 41 are
  // stored.
  const size_t link = find(good, "@7~");
  // Nine formula characters and their NUL, then two count bytes: the first packed m/z byte. The
  // byte before it is the high half of the count, so setting it to 5 makes the count 0x0507, or
  // 1287.
  const size_t peaks = find(good, "C8H10N4O2") + 10 + 2;
  const std::vector<Case> cases = {
      {"short header", [](Bytes& r) { r.resize(10); }, kRecordTooShort},
      {"names without NUL", [](Bytes& r) { std::fill(r.begin() + kRecordHeaderSize, r.end(), 'x'); },
       kRecordNamesUnterminated},
      {"masked id byte that is not 0xFF", [&](Bytes& r) { r[link + 4] = 0x01; }, kRecordTaggedItemBad},
      {"text item longer than the block", [&](Bytes& r) { r[link + 8] = 0x7F; }, kRecordTaggedItemBad},
      {"stray byte after the number", [&](Bytes& r) { r[link + 2] = 'x'; }, kRecordLinkBlockBad},
      {"item head below 0x10 before the NUL", [&](Bytes& r) { r[link + 3] = 0x05; }, kRecordLinkBlockBad},
      {"structure number past 31 bits",
       [&](Bytes& r) {
         // The number becomes 999999999997, which does not fit 31 bits.
         const Bytes digits = {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'};
         r.insert(r.begin() + static_cast<long>(link) + 1, digits.begin(), digits.end());
       },
       kRecordLinkBlockBad},
      {"unit run longer than the peaks left", [&](Bytes& r) { r[peaks + 1] = 0xCD; }, kRecordPeakBytesBad},
      {"unit run right after an escape",
       [&](Bytes& r) {
         // An escape has to be followed by another escape or a rest below 204; 0xFF would be a
         // run.
         r[peaks + 1] = 0xCC;
         r[peaks + 2] = 0xFF;
       },
       kRecordPeakBytesBad},
      {"peak count far above the bytes", [&](Bytes& r) { r[peaks - 1] = 0x05; }, kRecordPeaksTruncated},
      {"comment without NUL",
       [&](Bytes& r) {
         // Cuts right behind the ten comment characters, which takes off the NUL and the trailer.
         r.resize(find(r, "NIST 12345") + 10);
       },
       kRecordCommentUnterminated},
      {"unknown trailer code", [&](Bytes& r) { r.push_back(9); }, kRecordTrailerBad},
      {"trailer item cut short", [&](Bytes& r) { r.insert(r.end(), {1, 0x10}); }, kRecordTrailerBad},
  };
  // Room for more than the 1287 peaks claimed by one case, so that the case reaches the check for
  // missing bytes instead of the caller's peak limit.
  uint32_t mz[2000], ab[2000];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, since a damage function may change the length and the offsets
    // above hold for the undamaged layout.
    Bytes r = good;
    c.damage(r);
    r.shrink_to_fit();
    DecodedLibraryRecord d;
    EXPECT_EQ(decode_library_record(r.data(), static_cast<int>(r.size()), &d, mz, ab, 2000), c.expected);
  }
}

// A repairing reader lowers the stored count until the peaks and comment fit.
TEST(LibraryRecord, PiecesDecodeWithALowerCount) {
  Bytes rec = full_record();
  DecodedLibraryRecord d;
  // The front decoder supplies peaks_offset and peak_count, which the peak decoder needs. The byte
  // count it returns then tells the tail decoder where the comment starts.
  ASSERT_EQ(decode_record_front(rec.data(), static_cast<int>(rec.size()), &d), kRecordOk);
  uint32_t mz[16], ab[16];
  const int used = decode_packed_peaks(rec.data() + d.peaks_offset, static_cast<int>(rec.size()) - d.peaks_offset,
                                       d.peak_count, mz, ab);
  ASSERT_GT(used, 0);
  ASSERT_EQ(decode_record_tail(rec.data(), static_cast<int>(rec.size()), d.peaks_offset + used, &d), kRecordOk);
  EXPECT_EQ(d.comment, "NIST 12345");
  int bad = -1;
  RecordTrailer t;
  // Item 5 with value 2 is valid; code 8 is unknown. `bad` receives the offset of the failing
  // item, 2, and the item decoded before it stays in the result.
  const uint8_t trailer[] = {5, 2, 8, 1};
  EXPECT_EQ(decode_trailer_items(trailer, sizeof trailer, &t, &bad), kRecordTrailerBad);
  EXPECT_EQ(bad, 2);
  EXPECT_TRUE(t.has(kTrailerInstrument));
  EXPECT_EQ(t.instrument, 2);
}

TEST(LibraryRecord, StoredLengthStopsBelow20000) {
  // 19999 is the longest length accepted; an empty record is refused as well.
  EXPECT_TRUE(library_record_storable(19999));
  EXPECT_FALSE(library_record_storable(20000));
  EXPECT_FALSE(library_record_storable(0));
}

TEST(LibraryRecord, CurlyQuotesStayWithinTheBuffer) {
  struct Case {
    std::string text;
    // The whole buffer, the terminating NUL included. A curly quote that becomes two characters
    // needs one spare byte: with size 6, "\x93hi\x94" and its NUL take five, the first quote uses
    // up the sixth, and the second becomes a plain quote.
    size_t size;
    std::string expected;
    int replaced;
  };
  const std::vector<Case> cases = {
      {"\x93hi\x94", 16, "``hi''", 2},
      {"\x93hi\x94", 6, "``hi\"", 2},     // the second quote no longer fits: a plain quote
      {"\x93\x93\x93", 4, "\"\"\"", 3},  // a full buffer: no quote grows
      {"plain", 6, "plain", 0},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.size, '\0');
    // Copies at most size - 1 characters, so the last zero of the buffer remains as terminator.
    std::memcpy(buf.data(), c.text.data(), std::min(c.text.size(), c.size - 1));
    EXPECT_EQ(replace_curly_quotes(buf.data(), buf.size()), c.replaced) << c.text;
    EXPECT_EQ(std::string(buf.data()), c.expected) << c.text;
  }
}
