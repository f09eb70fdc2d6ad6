/*
 * Unpacks a byte-packed structure drawing into the fixed arrays of a CtRecord: segments, labels,
 * free marks and stereo values. load_ct_structure calls read_ct_record, which fetches the
 * length-prefixed bytes from the library file and passes them to decode_ct_record; it then derives
 * the scale from the average segment length. The decoder takes bytes strictly in order through
 * RecordReader, since where an item starts depends on the sizes of those before it. Items that
 * exceed the record's arrays are dropped and flagged in uStatusFlags, while malformed input ends
 * decoding with an error code.
 */
#include "structures/packed_struct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/large_file.h"

namespace structures {

namespace {

// Indexed by the code stored in a record, so the order is part of the format. Every slot needs a
// text, because the decoder calls strlen on the entry, and each text with its terminator must fit
// kCtLabelSize + 1 bytes.
const char* const kLabelTexts[kPackedLabelCodes] = {
    " ", "O", "OH", "HO", "N", "NH", "HN", "NH2", "H2N", "H", "Cl",
    "Br", "F", "Si", "S", "SH", "SiH3", "P", "?", "^Cl", "^Br", "",
};

struct Point {
  int32_t x, y;
};

// Saturates instead of wrapping, so a far-off coordinate stays on its own side of the drawing:
// 40000 becomes 32767.
int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// Reads the bytes of one record; every read stays inside it.
class RecordReader {
 public:
  // Borrows the bytes without copying them, so they must outlive the reader.
  RecordReader(const uint8_t* bytes, int length) : p_(bytes), n_(length) {}
  bool byte(uint8_t* out) {
    if (at_ >= n_) return false;
    *out = p_[at_++];
    return true;
  }
  // One escape-coded coordinate.
  bool coordinate(int32_t* out) {
    // Signed bytes are added up; 127 and -127 mean that another byte follows, and any other value
    // ends the number. So 127, 127, -4 gives 250, and exactly 127 takes the two bytes 127, 0. The
    // byte -128 is an ordinary last value.
    int32_t sum = 0;
    for (;;) {
      uint8_t b;
      if (!byte(&b)) return false;
      const int32_t v = static_cast<int8_t>(b);
      sum += v;
      if (v != 127 && v != -127) break;
    }
    *out = sum;
    return true;
  }
  bool point(Point* out) { return coordinate(&out->x) && coordinate(&out->y); }
  int remaining() const { return n_ - at_; }
  int position() const { return at_; }

 private:
  const uint8_t* p_;
  int n_;
  int at_ = 0;
};

// The stereo value of one mark on a segment of the given type.
int8_t stereo_value(int kind, bool reversed, uint8_t type) {
  const bool single = type == chem::kSegSingle;
  // Kinds 1 and 2 count only on single segments. Kind 3 also counts on a double one, but only when
  // not reversed; everything else yields 0.
  switch (kind) {
    case 1: return single ? (reversed ? -1 : 1) : 0;
    case 2: return single ? (reversed ? -6 : 6) : 0;
    case 3:
      if (single) return reversed ? -4 : 4;
      return type == chem::kSegDouble && !reversed ? 3 : 0;
    default: return 0;
  }
}

// The stereo nibble block: marks from segment `first` on, for the
// segments that the record holds.
void apply_stereo(const std::vector<uint8_t>& nibbles, int first, chem::CtRecord* ct) {
  // Taken from nSegPoints, so the caller must have set that field before the stereo block is
  // applied.
  const int segments = ct->nSegPoints / 2;
  long seg = first;
  size_t i = 0;
  while (i < nibbles.size() && seg < segments) {
    const int d = nibbles[i++];
    const int kind = d & 3;
    if (kind == 0) {  // no stereo for the next (bits 2-3) + 1 segments
      seg += ((d >> 2) & 3) + 1;
      continue;
    }
    // Bits 0-1 hold the kind, bit 2 the reversal, and bit 3 says that an explicit step follows
    // instead of the plain advance by one.
    ct->acSegStereo[seg] = stereo_value(kind, (d & 4) != 0, ct->abSegType[seg]);
    if (!(d & 8)) {
      ++seg;
      continue;
    }
    // The explicit step.
    if (i >= nibbles.size()) break;
    const int e = nibbles[i++];
    // The step counts from the segment just marked. One nibble 0 to 8 covers steps 6 to 14; from 9
    // on a second nibble joins in, and the ranges meet without a gap: 9, 0 is 144 - 129 = 15, and
    // 15, 15 is 126.
    if (e < 9) {
      seg += e + 6;
    } else {
      if (i >= nibbles.size()) break;
      seg += ((e << 4) | nibbles[i++]) - 129;
    }
  }
}

}  // namespace

const char* packed_label_text(int code) {
  return code >= 0 && code < kPackedLabelCodes ? kLabelTexts[code] : nullptr;
}

int decode_ct_record(const uint8_t* record, int length, chem::CtRecord* ct) {
  // The counters and status flags below are only incremented or OR-ed into, so they must start at
  // 0. After an error ct keeps whatever was decoded up to that point.
  std::memset(ct, 0, sizeof *ct);
  RecordReader r(record, std::max(length, 0));
  bool overflow = false;

  // Counts.
  uint8_t counts[5];
  for (uint8_t& c : counts)
    if (!r.byte(&c)) return kPackedEndsEarly;
  const int free_segments = counts[0], attached = counts[1], referenced = counts[2];
  const int labels = counts[3], marks = counts[4];
  const int segments = free_segments + attached + referenced;
  if (segments > kMaxPackedSegments) return kPackedTooManySegments;

  // Segment types, four to a byte; the record holds 127 of them.
  for (int i = 0; i < (segments + 3) / 4; ++i) {
    uint8_t b;
    if (!r.byte(&b)) return kPackedEndsEarly;
    for (int k = 0; k < 4; ++k) {
      // The lowest bits come first: segment 5 sits in bits 2-3 of the second byte. Types beyond
      // the array are still read, to keep the reader in step.
      const int seg = 4 * i + k;
      if (seg >= segments) break;
      if (seg < chem::kCtMaxSegments)
        ct->abSegType[seg] = static_cast<uint8_t>((b >> (2 * k)) & 3);
      else
        overflow = true;
    }
  }

  // Segment points: every point is kept here, so that references reach
  // points beyond what the record holds.
  std::vector<Point> pts;
  pts.reserve(2 * static_cast<size_t>(segments) + labels);
  for (int i = 0; i < free_segments; ++i) {
    Point a, b;
    if (!r.point(&a) || !r.point(&b)) return kPackedEndsEarly;
    pts.push_back(a);
    pts.push_back(b);
  }
  // An attached segment brings one new point and reuses an earlier one by index. Both are
  // appended, so segment s always owns points 2s and 2s + 1; after two free segments the first
  // attached one becomes points 4 and 5. References can only look back, and one byte reaches no
  // further than point 255.
  for (int i = 0; i < attached; ++i) {
    Point a;
    uint8_t ref;
    if (!r.point(&a) || !r.byte(&ref)) return kPackedEndsEarly;
    if (ref >= pts.size()) return kPackedBadReference;
    const Point other = pts[ref];
    pts.push_back(a);
    pts.push_back(other);
  }
  for (int i = 0; i < referenced; ++i) {
    uint8_t a, b;
    if (!r.byte(&a) || !r.byte(&b)) return kPackedEndsEarly;
    if (a >= pts.size() || b >= pts.size()) return kPackedBadReference;
    const Point pa = pts[a], pb = pts[b];
    pts.push_back(pa);
    pts.push_back(pb);
  }
  // Fixed before labels add their own points, so a label can refer to a segment point but not to
  // another label's point.
  const size_t segment_points = pts.size();

  // Labels.
  for (int i = 0; i < labels; ++i) {
    uint8_t at;
    if (!r.byte(&at)) return kPackedEndsEarly;
    size_t point;
    // 255 announces a point of the label's own, so segment point 255 cannot be named here.
    if (at == 255) {
      Point own;
      if (!r.point(&own)) return kPackedEndsEarly;
      point = pts.size();
      pts.push_back(own);
    } else {
      if (at >= segment_points) return kPackedBadReference;
      point = at;
    }
    char text[chem::kCtLabelSize + 1] = "";
    uint8_t c;
    if (!r.byte(&c)) return kPackedEndsEarly;
    // A small byte is a table code; any other is already the first character of a zero-terminated
    // text. Characters beyond kCtLabelSize are dropped but still consumed.
    if (c < kPackedLabelCodes) {
      std::memcpy(text, kLabelTexts[c], std::strlen(kLabelTexts[c]) + 1);
    } else {
      int kept = 0;
      while (c != 0) {
        if (c < 0x20 || c > 0x7E) return kPackedBadReference;
        if (kept < chem::kCtLabelSize) text[kept++] = static_cast<char>(c);
        if (!r.byte(&c)) return kPackedEndsEarly;
      }
    }
    // Checked only after the whole label has been read, so that the next item starts at the right
    // byte.
    if (ct->nLabels >= chem::kCtMaxLabels) {
      overflow = true;
      continue;
    }
    const int k = ct->nLabels++;
    ct->anLabelX[k] = clamp16(pts[point].x);
    ct->anLabelY[k] = clamp16(pts[point].y);
    if (point < static_cast<size_t>(chem::kCtMaxPoints)) {
      ct->abLabelPoint[k] = static_cast<uint8_t>(point);
    } else {
      ct->abLabelPoint[k] = 255;
      overflow = true;
    }
    // Copies exactly kCtLabelSize bytes, so a text that fills them comes without a terminator.
    std::memcpy(ct->aszLabel[k], text, chem::kCtLabelSize);
  }

  // Free marks.
  for (int i = 0; i < marks; ++i) {
    Point m;
    if (!r.point(&m)) return kPackedEndsEarly;
    if (ct->nFreeMarks >= chem::kCtMaxPoints) {
      overflow = true;
      continue;
    }
    ct->anFreeX[ct->nFreeMarks] = clamp16(m.x);
    ct->anFreeY[ct->nFreeMarks] = clamp16(m.y);
    ++ct->nFreeMarks;
  }

  // The points the record holds: segment points first, then the labels'
  // own points.
  const size_t kept = std::min(pts.size(), static_cast<size_t>(chem::kCtMaxPoints));
  if (kept < pts.size()) overflow = true;
  for (size_t i = 0; i < kept; ++i) {
    ct->anPointX[i] = clamp16(pts[i].x);
    ct->anPointY[i] = clamp16(pts[i].y);
  }
  ct->nSegPoints = static_cast<int16_t>(std::min(segment_points, kept));
  ct->nPoints = static_cast<int16_t>(kept);
  ct->uScaleCode = 10;
  if (overflow) ct->uStatusFlags |= kCtOverflow;

  // Trailer: the stereo block, then one further item.
  if (r.remaining() > 0) {
    uint8_t m = 0;
    r.byte(&m);
    // m counts the first-segment byte plus the nibble bytes: m = 3 means two bytes, or four
    // nibbles, low half first. Values 0 and 1 carry no block.
    if (m >= 2) {
      uint8_t first;
      if (!r.byte(&first)) return kPackedEndsEarly;
      std::vector<uint8_t> nibbles;
      nibbles.reserve(2u * (m - 1u));
      for (int i = 0; i < m - 1; ++i) {
        uint8_t b;
        if (!r.byte(&b)) return kPackedEndsEarly;
        nibbles.push_back(b & 0x0F);
        nibbles.push_back(b >> 4);
      }
      apply_stereo(nibbles, first, ct);
    }
    if (r.remaining() > 0) {
      const int kind_at = r.position();
      uint8_t kind = 0;
      r.byte(&kind);
      // Kind 2: its length byte (the fifth after the kind) must lie inside.
      if (kind == 2 && kind_at + 5 >= length) return kPackedShortTrailer;
    }
  }
  return kPackedOk;
}

int read_ct_record(const StructLibraryFile& file, int64_t offset, chem::CtRecord* ct) {
  std::memset(ct, 0, sizeof *ct);
  auto read_exact = [&](int64_t pos, void* dst, size_t n) {
    return read_file_range(file.fd, file.size, pos, dst, n);
  };
  uint8_t w[2];
  if (!read_exact(offset, w, sizeof w)) return kPackedShortRead;
  // The length is stored low byte first and excludes these two bytes: 0x2C, 0x01 means 300 bytes
  // from offset + 2.
  const int length = w[0] | w[1] << 8;
  if (length <= 0) return kPackedBadLength;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return kPackedNoMemory;
  }
  if (!read_exact(offset + 2, bytes.data(), bytes.size())) return kPackedShortRead;
  const int rc = decode_ct_record(bytes.data(), length, ct);
  // Clears a partly decoded structure, so a caller that gets an error sees an all-zero record.
  if (rc != kPackedOk) std::memset(ct, 0, sizeof *ct);
  return rc;
}

int load_ct_structure(const StructLibraryFile& file, int64_t offset, chem::CtRecord* ct, double bond_length) {
  std::memset(ct, 0, sizeof *ct);
  const int rc = read_ct_record(file, offset, ct);
  if (rc != kPackedOk) return rc;
  double total = 0;
  const int segments = ct->nSegPoints / 2;
  for (int k = 0; k < segments; ++k)
    total += std::hypot(static_cast<double>(ct->anPointX[2 * k + 1]) - ct->anPointX[2 * k],
                        static_cast<double>(ct->anPointY[2 * k + 1]) - ct->anPointY[2 * k]);
  // Without segments (or with only zero-length ones) the scale would be 0 and
  // every coordinate written from it infinite: the grid's own bond stands in.
  double average = segments > 0 ? total / segments : 0.0;
  if (average <= 0.0) average = kGridBondLength;
  // The sign of bond_length is ignored, and a size of 0.001 or less selects the default.
  const double d = std::fabs(bond_length) > 0.001 ? std::fabs(bond_length) : kDefaultBondLength;
  // Grid units per unit of the requested bond length: an average of 30 with a bond length of 1.5
  // gives 20. The negative y scale turns the vertical axis over.
  ct->dXScale = average / d;
  ct->dYScale = -average / d;
  ct->dXOffset = 0;
  ct->dYOffset = 0;
  ct->dAvgBondLength = average;
  return kPackedOk;
}

// Returns string literals that the caller must not free; an unlisted code still gets a text, never
// null.
const char* packed_struct_error_text(int code) {
  switch (code) {
    case kPackedOk: return "no error";
    case kPackedTooManySegments: return "more than 300 segments, or the record does not lie inside its file";
    case kPackedEndsEarly: return "record ends early";
    case kPackedBadLength: return "record length 0";
    case kPackedBadReference: return "bad point reference or label text";
    case kPackedShortTrailer: return "trailer item shorter than six bytes";
    case kPackedNoMemory: return "no memory for the record";
    default: return "unknown error";
  }
}

}  // namespace structures
