// File positioning with 64-bit offsets for stdio streams: a seek of -1 from
// the end addresses the last byte of a file of any size.
#pragma once

#include <cstdint>
#include <cstdio>

// origin: SEEK_SET, SEEK_CUR or SEEK_END. Returns 0, or -1.
int file_seek64(FILE* f, int64_t offset, int origin);
// Current offset, or -1.
int64_t file_tell64(FILE* f);
