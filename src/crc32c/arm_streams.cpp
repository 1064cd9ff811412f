// Compiled with the ARMv8 CRC32 instructions and PMULL enabled: nothing in
// this file may run unless the processor reports both, and nothing else is
// compiled with them.
#include <arm_neon.h>

#include "crc32c/arm_steps.h"
#include "crc32c/crc32c.h"
#include "crc32c/powers.h"
#include "crc32c/streams.h"

namespace tamvorn {
namespace {

// The register times the multiplier that advances it over `Bytes` zero
// bytes, still to be reduced: the 8-byte CRC32C instruction, fed from a zero
// register, reduces it, and does so for the XOR of several at once.
template <uint32_t Bytes> uint64_t Advance(uint32_t reg) {
  constexpr uint32_t k = ShiftMultiplier(Bytes);
  const poly128_t product = vmull_p64(reg, k);
  return vgetq_lane_u64(vreinterpretq_u64_p128(product), 0);
}

struct Steps : ArmSteps {
  template <uint32_t Block> static uint32_t Join(uint32_t a, uint32_t b, uint32_t c) {
    return __crc32cd(0, Advance<2 * Block>(a) ^ Advance<Block>(b)) ^ c;
  }
};

} // namespace

uint32_t CRC32CArmStreams(uint32_t crc, const uint8_t *data, uint32_t length) {
  return ~FeedStreams<Steps, 4096, 512, 64>(~crc, data, length);
}

} // namespace tamvorn
