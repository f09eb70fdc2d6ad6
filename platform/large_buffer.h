// Memory for large working buffers (the store's page cache, sort runs):
// aligned to 2 MiB and offered to the system as huge pages where it allows,
// so that a buffer costs a few page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace platform {

// `bytes` of uninitialised memory, null when there is none.
void* allocate_large(size_t bytes);
// Frees what allocate_large gave (null is ignored).
void free_large(void* p);

}  // namespace platform
