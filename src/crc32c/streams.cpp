// Compiled with SSE4.2 and PCLMULQDQ enabled: nothing in this file may run
// unless the processor reports both, and nothing else is compiled with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/streams.h"
#include "crc32c/x86_steps.h"

namespace tamvorn {
namespace {

// Each stream's register stays in 64 bits: narrowing the 8-byte form's
// result would put a move on the stream's chain of steps.
struct Steps {
  using Chain = uint64_t;
  static uint32_t Byte(uint32_t reg, uint8_t byte) { return _mm_crc32_u8(reg, byte); }
  static Chain Word(Chain reg, const uint8_t *p) { return StepChain(reg, p); }
  template <uint32_t Block> static uint32_t Join(Chain a, Chain b, Chain c) {
    return ReduceAdvanced(Advance<2 * Block>(static_cast<uint32_t>(a)) ^
                          Advance<Block>(static_cast<uint32_t>(b))) ^
           static_cast<uint32_t>(c);
  }
};

} // namespace

uint32_t CRC32CStreams(uint32_t crc, const uint8_t *data, uint32_t length) {
  return ~FeedStreams<Steps, 4096, 512, 64>(~crc, data, length);
}

} // namespace tamvorn
