// Compiled with SSE4.2; only called once the processor has reported it.
#include <nmmintrin.h>

#include <cstring>

#include "peers.h"

namespace tamvorn::bench {

// Both functions advance several independent CRC32 chains in turn, so a step need not wait for the
// latency of its neighbours, and XOR the registers at the end so that every chain counts towards
// the returned value.
uint32_t CeilingLoop(const uint8_t *data, size_t length) {
  // Whole 4-byte words only: 4096000 gives 1365332 per third, so 4095996 bytes are read and the
  // last 4 are left out.
  const size_t third = length / 12 * 4;
  const uint8_t *a = data, *b = data + third, *c = data + 2 * third;
  uint32_t ra = 0, rb = 0, rc = 0;
  for (size_t offset = 0; offset < third; offset += 4) {
    uint32_t wa, wb, wc;
    std::memcpy(&wa, a + offset, 4);
    std::memcpy(&wb, b + offset, 4);
    std::memcpy(&wc, c + offset, 4);
    ra = _mm_crc32_u32(ra, wa);
    rb = _mm_crc32_u32(rb, wb);
    rc = _mm_crc32_u32(rc, wc);
  }
  return ra ^ rb ^ rc;
}

#if defined(__x86_64__)
uint32_t CRC32Throughput(const uint8_t *data, size_t length) {
  constexpr size_t Chains = 8;
  uint64_t reg[Chains] = {};
  // A tail shorter than 64 bytes is not read; 100 bytes make one pass.
  const size_t passes = length / (8 * Chains);
  for (size_t pass = 0; pass < passes; ++pass, data += 8 * Chains)
    for (size_t chain = 0; chain < Chains; ++chain) {
      uint64_t word;
      std::memcpy(&word, data + 8 * chain, 8);
      reg[chain] = _mm_crc32_u64(reg[chain], word);
    }
  uint64_t folded = 0;
  for (uint64_t r : reg)
    folded ^= r;
  return static_cast<uint32_t>(folded);
}
#endif

} // namespace tamvorn::bench
