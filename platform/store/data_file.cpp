// Data files: variable-length records appended after the header page. Each
// record starts with a 24-byte header:
//   0 u32 allocated length    4 u32 current length   8 u32 previous record
//  12 u8  state (1 allocated, 2 written, 3 released), 3 zero bytes
//  16 u32 CRC-32 of the body (written records)       20 u32 CRC-32 of bytes 0-19
// A record's position is the file offset of its header.
#include <cstdio>
#include <vector>

#include "platform/crc32.h"
#include "platform/store/store_internal.h"

namespace store {
namespace {

constexpr uint8_t kStateAllocated = 1;
constexpr uint8_t kStateWritten = 2;
constexpr uint8_t kStateReleased = 3;

struct RecordHeader {
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t prev = 0;
  uint8_t state = 0;
  uint32_t body_crc = 0;
};

uint32_t crc_of(const void* p, size_t n) { return platform::crc32_ieee(p, n); }

void encode(const RecordHeader& r, uint8_t* b) {
  std::memset(b, 0, kRecordHeaderBytes);
  put32(b, r.capacity);
  put32(b + 4, r.length);
  put32(b + 8, r.prev);
  b[12] = r.state;
  put32(b + 16, r.body_crc);
  put32(b + 20, crc_of(b, 20));
}

int write_record_header(OpenFile& f, uint32_t position, const RecordHeader& r) {
  uint8_t b[kRecordHeaderBytes];
  encode(r, b);
  return cache_write_bytes(f, position, b, sizeof b);
}

// Reads the header at `position` without judging the state. kCtreeErrBadPosition
// for anything that is not a record header inside the file.
int read_record_header(OpenFile& f, uint32_t position, RecordHeader* r) {
  if (position < kPageSize || position > f.h.data_end ||
      f.h.data_end - position < kRecordHeaderBytes)
    return kCtreeErrBadPosition;
  uint8_t b[kRecordHeaderBytes];
  int rc = cache_read_bytes(f, position, b, sizeof b);
  if (rc != kCtreeOk) return rc;
  if (get32(b + 20) != crc_of(b, 20) || b[13] || b[14] || b[15]) return kCtreeErrBadPosition;
  r->capacity = get32(b);
  r->length = get32(b + 4);
  r->prev = get32(b + 8);
  r->state = b[12];
  r->body_crc = get32(b + 16);
  if (r->state < kStateAllocated || r->state > kStateReleased || r->length > r->capacity ||
      r->capacity > f.h.data_end - position - kRecordHeaderBytes || r->prev >= position)
    return kCtreeErrBadPosition;
  return kCtreeOk;
}

int read_live_header(OpenFile& f, int32_t position, RecordHeader* r) {
  if (position <= 0) return kCtreeErrBadPosition;
  int rc = read_record_header(f, static_cast<uint32_t>(position), r);
  if (rc != kCtreeOk) return rc;
  if (r->state == kStateReleased) return kCtreeErrBadPosition;
  return kCtreeOk;
}

}  // namespace

void data_init_header(FileHeader& h) {
  h.kind = kKindData;
  h.data_end = kPageSize;
  h.last_record = 0;
  h.entry_count = 0;
}

namespace {

// Finds the space of a new record of `length` bytes at the data end: the
// size limit, the disk space and the write-behind of the pages before it.
// Nothing of the record is written yet. Returns its position, or 0 with the
// error set.
int32_t allocate_record(OpenFile& f, int32_t length) {
  if (length <= 0) {
    set_error(kCtreeErrBadArgument);
    return 0;
  }
  const uint64_t position = f.h.data_end;
  const uint64_t end = position + kRecordHeaderBytes + static_cast<uint64_t>(length);
  if (end >= size_limit()) {
    set_error(kCtreeErrSizeLimit);
    return 0;
  }
  if (int rc = reserve_space(f, end); rc != kCtreeOk) {
    set_error(rc);
    return 0;
  }
  // The pages before the new record's are done with: now and again they are
  // written in one run and leave the cache, so that appended data does not
  // crowd it. A page needed again later is read back.
  if (const uint32_t page = static_cast<uint32_t>(position / kPageSize); page >= f.written_behind + kWriteBehindPages) {
    if (int rc = cache_write_behind(f, f.written_behind, page); rc != kCtreeOk) {
      set_error(rc);
      return 0;
    }
    f.written_behind = page;
  }
  return static_cast<int32_t>(position);
}

// The header of a record of `length` bytes made at the data end, whose room
// is all its own.
RecordHeader new_header(const OpenFile& f, int32_t length, uint8_t state) {
  RecordHeader r;
  r.capacity = static_cast<uint32_t>(length);
  r.length = r.capacity;
  r.prev = f.h.last_record;
  r.state = state;
  return r;
}

// The record at the data end becomes the file's last.
void append_record(OpenFile& f, int32_t position, int32_t length) {
  f.h.data_end = static_cast<uint32_t>(position) + kRecordHeaderBytes + static_cast<uint32_t>(length);
  f.h.last_record = static_cast<uint32_t>(position);
  ++f.h.entry_count;
}

}  // namespace

int32_t data_new_record(OpenFile& f, int32_t length) {
  const int32_t position = allocate_record(f, length);
  if (position == 0) return 0;
  int rc = write_record_header(f, static_cast<uint32_t>(position), new_header(f, length, kStateAllocated));
  if (rc != kCtreeOk) {
    set_error(rc);
    return 0;
  }
  append_record(f, position, length);
  return position;
}

int32_t data_add_record(OpenFile& f, const void* bytes, int32_t length, int32_t* write_failed_at,
                        const uint32_t* body_crc) {
  if (write_failed_at) *write_failed_at = 0;
  if (!bytes) {
    set_error(kCtreeErrBadArgument);
    return 0;
  }
  const int32_t position = allocate_record(f, length);
  if (position == 0) return 0;
  // The header as a write after a new record leaves it: written, full length.
  RecordHeader r = new_header(f, length, kStateWritten);
  r.body_crc = body_crc ? *body_crc : crc_of(bytes, static_cast<size_t>(length));
  int rc = write_record_header(f, static_cast<uint32_t>(position), r);
  if (rc == kCtreeOk)
    rc = cache_write_bytes(f, static_cast<uint64_t>(position) + kRecordHeaderBytes, bytes,
                           static_cast<size_t>(length));
  if (rc != kCtreeOk) {
    // Past the data end nothing counts: the file holds no part of it.
    set_error(rc);
    if (write_failed_at) *write_failed_at = position;
    return 0;
  }
  append_record(f, position, length);
  return position;
}

int data_write_record(OpenFile& f, int32_t position, const void* bytes, int32_t length) {
  RecordHeader r;
  int rc = read_live_header(f, position, &r);
  if (rc == kCtreeOk && (length <= 0 || static_cast<uint32_t>(length) > r.capacity || !bytes))
    rc = kCtreeErrBadArgument;
  if (rc == kCtreeOk)
    rc = cache_write_bytes(f, static_cast<uint64_t>(position) + kRecordHeaderBytes, bytes,
                           static_cast<size_t>(length));
  if (rc == kCtreeOk) {
    r.length = static_cast<uint32_t>(length);
    r.state = kStateWritten;
    r.body_crc = crc_of(bytes, static_cast<size_t>(length));
    rc = write_record_header(f, static_cast<uint32_t>(position), r);
  }
  if (rc != kCtreeOk) set_error(rc);
  return rc;
}

int data_read_record(OpenFile& f, int32_t position, void* buffer, int32_t capacity) {
  RecordHeader r;
  int rc = read_live_header(f, position, &r);
  if (rc == kCtreeOk && (!buffer || capacity < 0 || static_cast<uint32_t>(capacity) < r.length))
    rc = buffer ? kCtreeErrBufferTooSmall : kCtreeErrBadArgument;
  if (rc == kCtreeOk) {
    if (r.state == kStateAllocated) {
      std::memset(buffer, 0, r.length);  // allocated, never written
    } else {
      rc = cache_read_bytes(f, static_cast<uint64_t>(position) + kRecordHeaderBytes, buffer, r.length);
      if (rc == kCtreeOk && crc_of(buffer, r.length) != r.body_crc) rc = kCtreeErrCorrupt;
    }
  }
  if (rc != kCtreeOk) set_error(rc);
  return rc;
}

int32_t data_record_length(OpenFile& f, int32_t position) {
  RecordHeader r;
  int rc = read_live_header(f, position, &r);
  if (rc != kCtreeOk) {
    set_error(rc);
    return 0;
  }
  return static_cast<int32_t>(r.length);
}

int data_release_record(OpenFile& f, int32_t position) {
  RecordHeader r;
  int rc = read_live_header(f, position, &r);
  if (rc == kCtreeOk) {
    r.state = kStateReleased;
    rc = write_record_header(f, static_cast<uint32_t>(position), r);
  }
  if (rc != kCtreeOk) {
    set_error(rc);
    return rc;
  }
  --f.h.entry_count;
  // The last record goes back to free space, with any released records
  // directly before it, so a rolled-back spectrum leaves no hole.
  uint32_t last = f.h.last_record;
  while (last != 0) {
    RecordHeader t;
    rc = read_record_header(f, last, &t);
    if (rc != kCtreeOk) {
      set_error(kCtreeErrCorrupt);
      return kCtreeErrCorrupt;
    }
    if (t.state != kStateReleased) break;
    f.h.data_end = last;
    last = t.prev;
    f.h.last_record = last;
  }
  return kCtreeOk;
}

int data_check(OpenFile& f, char* why, size_t why_size) {
  auto fail = [&](const char* what, uint64_t position) {
    if (why && why_size) std::snprintf(why, why_size, "%s (record at %llu)", what, static_cast<unsigned long long>(position));
    return kCtreeErrCorrupt;
  };
  // Forward: record after record up to the data end.
  uint64_t position = kPageSize, live = 0;
  uint32_t previous = 0;
  while (position < f.h.data_end) {
    RecordHeader r;
    if (read_record_header(f, static_cast<uint32_t>(position), &r) != kCtreeOk)
      return fail("record header unreadable or inconsistent", position);
    if (r.prev != previous) return fail("previous-record link does not lead to the record before", position);
    if (r.state != kStateReleased) ++live;
    if (r.state == kStateWritten) {
      std::vector<uint8_t> body(r.length);
      if (r.length && cache_read_bytes(f, position + kRecordHeaderBytes, body.data(), r.length) != kCtreeOk)
        return fail("record body unreadable", position);
      if (crc_of(body.data(), r.length) != r.body_crc) return fail("record body checksum does not match", position);
    }
    previous = static_cast<uint32_t>(position);
    position += kRecordHeaderBytes + static_cast<uint64_t>(r.capacity);
  }
  if (position != f.h.data_end) return fail("last record runs past the data end", position);
  if (previous != f.h.last_record) return fail("header's last record is not the last record", f.h.last_record);
  if (previous != 0) {
    RecordHeader last;
    if (read_record_header(f, previous, &last) != kCtreeOk || last.state == kStateReleased)
      return fail("the file ends with a released record", previous);
  }
  if (live != f.h.entry_count) return fail("live records differ from the header's count", live);
  return kCtreeOk;
}

}  // namespace store
