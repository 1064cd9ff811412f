// Compiled with SSE4.2, PCLMULQDQ, AVX2 and VPCLMULQDQ enabled: nothing in
// this file may run unless the processor reports all of them and the
// operating system keeps the YMM state, and nothing else is compiled with
// them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/folded.h"

namespace tamvorn {
namespace {

// On x86-64 one pass of the long block's loop is 56 instructions for 416 bytes: 4
// folds of a 32-byte register (8 VPCLMULQDQ and 8 VPXOR, one of them with
// the load), 36 CRC32 with their loads (6 steps on each of 6 chains) and 4
// of loop control, with no move on a chain. The CRC32 unit sets the pace:
// two steps a cycle at a latency of 3 make 18 cycles for the 36, and the
// multiplier finishes its 8 products within them. Three chains, which fill
// a core that issues one CRC32 a cycle, leave half of this one's idle.
struct Vector256 {
  using Register = __m256i;
  static constexpr uint32_t Bytes = 32;
  static constexpr uint32_t Accumulators = 4;
#if defined(__i386__)
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words, each two 4-byte steps here, in
  // each of this many streams: the general registers that 32-bit code has
  // left hold three. Blocks of 8,192 folded bytes, then of 1,024.
  static constexpr uint32_t Chains = 3;
  static constexpr uint32_t WordsPerPass = 3;
  using Blocks = BlockPasses<64, 8>;
#else
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words in each of this many streams.
  static constexpr uint32_t Chains = 6;
  static constexpr uint32_t WordsPerPass = 6;
  // Blocks of 8,192 folded bytes beside 18,432 in streams (26,624 in all),
  // then of half as many passes down to 2 (832 bytes).
  using Blocks = BlockPasses<64, 32, 16, 8, 4, 2>;
#endif

  static Register Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static Register Xor(Register a, Register b) { return _mm256_xor_si256(a, b); }
  static Register FromWord(uint32_t word) {
    return _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(word)));
  }
  static Register EveryLane(__m128i lane) { return _mm256_broadcastsi128_si256(lane); }
  static Register Fold(Register acc, Register multipliers, Register data) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, multipliers, 0x00),
                                             _mm256_clmulepi64_epi128(acc, multipliers, 0x11)),
                            data);
  }
  static __m128i FoldLanes(Register block) {
    return FoldLane(_mm256_castsi256_si128(block), Multipliers<16>(), _mm256_extracti128_si256(block, 1));
  }
};

} // namespace

uint32_t CRC32CFolded256(uint32_t crc, const uint8_t *data, uint32_t length) {
  return Folding<Vector256>::Hash(crc, data, length);
}

} // namespace tamvorn
