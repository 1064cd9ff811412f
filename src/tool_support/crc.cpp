/*
 * Feeds a buffer to the selected CRC routine piece by piece, each result seeding the next call.
 */
#include "tool_support.h"

#include "crc32c/crc32c.h"
#include "verify.h"

namespace tamvorn::support {

static_assert(CheckChunkSize == ReadChunkSize, "the command's progress follows the library's chunks");

uint32_t ExtendCRC32C(uint32_t crc, const uint8_t *data, size_t length) {
  const CRCRoutine routine = SelectCRCRoutine();
  // The routine takes at most one chunk per call.
  while (length > 0) {
    // The length is compared before it is narrowed, so none is truncated: 5000000 bytes go as
    // 4096000, then 904000.
    const uint32_t piece = length < ReadChunkSize ? static_cast<uint32_t>(length) : ReadChunkSize;
    crc = routine(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return crc;
}

} // namespace tamvorn::support
