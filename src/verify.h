#ifndef TAMVORN_VERIFY_H
#define TAMVORN_VERIFY_H

#include <stdint.h>

#include "tamvorn.h"

namespace tamvorn {

// Size and request of every read; the engine never gets more in one call.
constexpr uint32_t ReadChunkSize = 4096000;

// The file's length as a float, or -1.0 when it cannot be opened or measured.
float ProbeFileSize(const char *path);

// The whole of CheckCRC: 1 on a match or a cancellation, else 0.
TamvornBool VerifyFile(const char *path, uint32_t expectedCRC, ProgressCallback progress);

} // namespace tamvorn

#endif
