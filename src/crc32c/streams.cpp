// Compiled with SSE4.2 and PCLMULQDQ enabled: nothing in this file may run
// unless the processor reports both, and nothing else is compiled with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/powers.h"
#include "crc32c/streams.h"

namespace tamvorn {
namespace {

uint64_t LoadDoubleWord(const uint8_t *p) {
  uint64_t word;
  __builtin_memcpy(&word, p, sizeof word);
  return word;
}

// The register times the multiplier that advances it over `Bytes` zero
// bytes, still to be reduced: the CRC32 instruction's 8-byte form, fed from
// a zero register, reduces it, and does so for the XOR of several at once.
template <uint32_t Bytes> uint64_t Advance(uint32_t reg) {
  constexpr uint32_t k = ShiftMultiplier(Bytes);
  const __m128i multiplier = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(reg)), multiplier, 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

struct Steps {
  static uint32_t Byte(uint32_t reg, uint8_t byte) { return _mm_crc32_u8(reg, byte); }
  static uint32_t Word(uint32_t reg, const uint8_t *p) {
    return static_cast<uint32_t>(_mm_crc32_u64(reg, LoadDoubleWord(p)));
  }
  template <uint32_t Block> static uint32_t Join(uint32_t a, uint32_t b, uint32_t c) {
    return static_cast<uint32_t>(_mm_crc32_u64(0, Advance<2 * Block>(a) ^ Advance<Block>(b))) ^ c;
  }
};

} // namespace

uint32_t CRC32CStreams(uint32_t crc, const uint8_t *data, uint32_t length) {
  return ~FeedStreams<Steps, 4096, 512, 64>(~crc, data, length);
}

} // namespace tamvorn
