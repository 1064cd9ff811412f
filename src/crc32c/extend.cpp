/*
 * Carries one CRC through the selected routine, piece by piece, over a buffer of any length.
 */
#include "crc32c/chunks.h"
#include "crc32c/crc32c.h"

namespace tamvorn {

uint32_t ExtendCRC32C(uint32_t crc, const uint8_t *data, size_t length) {
  const CRCRoutine routine = SelectCRCRoutine();
  while (length > 0) {
    // Compared before narrowing, so a length beyond 32 bits is never truncated.
    const uint32_t piece = length < ReadChunkSize ? static_cast<uint32_t>(length) : ReadChunkSize;
    crc = routine(crc, data, piece);
    data += piece;
    length -= piece;
  }
  // With zero length, crc comes back unchanged.
  return crc;
}

} // namespace tamvorn
