#ifndef TAMVORN_VERIFY_H
#define TAMVORN_VERIFY_H

#include <stdint.h>

#include "crc32c/chunks.h"
#include "platform/platform.h"
#include "tamvorn.h"

namespace tamvorn {

// The unit of progress is the chunk (ReadChunkSize): one report per chunk.

// Each chunk is read and hashed in pieces of this size, so that the bytes
// are hashed while they are still in the core's L2 cache, and so that the
// memory is small enough for the heap to serve from pages it already has
// (glibc and musl map anything from 128 KiB up afresh).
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
