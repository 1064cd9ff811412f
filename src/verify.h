#ifndef TAMVORN_VERIFY_H
#define TAMVORN_VERIFY_H

#include <stdint.h>

#include "crc32c/chunks.h"
#include "platform/platform.h"
#include "tamvorn.h"

namespace tamvorn {

// The unit of progress is the chunk (ReadChunkSize): one report per chunk.

// Each chunk is read and hashed in pieces of a window's size, so that the
// bytes are hashed while they are still in the core's L2 cache (1 MiB on
// the cores this is tuned for; the kernel's copy passes through it too).
//
// A file measured longer than one chunk is read through the large window,
// which spreads each read's fixed cost over more bytes. Below half a
// megabyte the Windows heap serves it from its committed segments; glibc
// maps the first such block afresh and, once it is freed, raises its mmap
// threshold and serves every later one from the heap. A host that fixes the
// threshold keeps it mapping each one, which a file this long outweighs.
constexpr uint32_t LargeReadWindowSize = ReadChunkSize / 10;
static_assert(LargeReadWindowSize == 409600 && ReadChunkSize % LargeReadWindowSize == 0);

// Any other file longer than the small window is read through this one,
// which stays under the mmap threshold of glibc and musl (128 KiB) unless
// the host lowers it.
constexpr uint32_t ReadWindowSize = ReadChunkSize / 32;
static_assert(ReadWindowSize == 128000 && ReadChunkSize % ReadWindowSize == 0);

// A file measured no longer than this is read through a window of this
// size: wine's heap serves blocks of up to 64 KiB from its free lists, but
// maps and unmaps anything larger afresh for every call.
constexpr uint32_t SmallReadWindowSize = ReadChunkSize / 64;
static_assert(SmallReadWindowSize == 64000 && ReadChunkSize % SmallReadWindowSize == 0);

// The file's length as a float, or -1.0 when it cannot be measured, with
// the system's code for that in `failure`. `length` gets the exact length.
float ProbeFileSize(const char *path, int64_t *length, platform::ErrorCode *failure);

// The whole of CheckCRC: 1 on a match or a cancellation, else 0, with the
// reason left in the thread's error.
TamvornBool VerifyFile(const char *path, uint32_t expectedCRC, ProgressCallback progress);

} // namespace tamvorn

#endif
