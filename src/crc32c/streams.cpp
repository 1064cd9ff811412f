// Compiled with SSE4.2 and PCLMULQDQ enabled: nothing in this file may run
// unless the processor reports both, and nothing else is compiled with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/streams.h"
#include "crc32c/x86_steps.h"

namespace tamvorn {
namespace {

struct Steps {
  static uint32_t Byte(uint32_t reg, uint8_t byte) { return _mm_crc32_u8(reg, byte); }
  static uint32_t Word(uint32_t reg, const uint8_t *p) { return StepDoubleWord(reg, p); }
  template <uint32_t Block> static uint32_t Join(uint32_t a, uint32_t b, uint32_t c) {
    return ReduceAdvanced(Advance<2 * Block>(a) ^ Advance<Block>(b)) ^ c;
  }
};

} // namespace

uint32_t CRC32CStreams(uint32_t crc, const uint8_t *data, uint32_t length) {
  return ~FeedStreams<Steps, 4096, 512, 64>(~crc, data, length);
}

} // namespace tamvorn
