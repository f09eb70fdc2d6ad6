// File positioning with 64-bit offsets for stdio streams: a seek of -1 from
// the end addresses the last byte of a file of any size; and reads of a byte
// range that must lie inside a file of known size.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>

// origin: SEEK_SET, SEEK_CUR or SEEK_END. Returns 0, or -1.
int file_seek64(FILE* f, int64_t offset, int origin);
// Current offset, or -1.
int64_t file_tell64(FILE* f);

// Reads the n bytes at pos of the open descriptor, only when they lie wholly
// inside a file of file_size bytes (a range that starts before 0 or ends
// past file_size reads nothing). True when all n bytes were read.
bool read_file_range(int fd, int64_t file_size, int64_t pos, void* dst, size_t n);
