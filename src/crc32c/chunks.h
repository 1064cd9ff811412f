// The chunk: the unit that CheckCRC reads, hashes and reports progress in,
// and the most bytes that any routine gets in one call. The library and the
// tamvorn command both take it from here.
#ifndef TAMVORN_CRC32C_CHUNKS_H
#define TAMVORN_CRC32C_CHUNKS_H

#include <stddef.h>
#include <stdint.h>

namespace tamvorn {

constexpr uint32_t ReadChunkSize = 4096000;

// Feeds `length` bytes, of any number, to the routine in use, a chunk at
// most per call: start with 0, pass each result to the next call, and the
// last result is the CRC-32C of all the bytes.
uint32_t ExtendCRC32C(uint32_t crc, const uint8_t *data, size_t length);

} // namespace tamvorn

#endif
