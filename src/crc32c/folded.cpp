// Compiled with SSE4.2, PCLMULQDQ, AVX-512 (F, VL) and VPCLMULQDQ enabled:
// nothing in this file may run unless the processor reports all of them and
// the operating system keeps the ZMM state, and nothing else is compiled
// with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/folded.h"

namespace tamvorn {
namespace {

// On x86-64 one pass of the long block's loop is 46 instructions for 496 bytes: 4
// folds of a 64-byte register (8 VPCLMULQDQ and 4 VPTERNLOGQ, each of those
// with its load), 30 CRC32 with their loads (5 steps on each of 6 chains) and
// 4 of loop control, with no move on a chain. The carry-less multiplier
// sets the pace: on the Zen-class core measured here its 8 products take
// about 16 cycles, while the CRC32 unit, issuing two steps a cycle at a
// latency of 3, finishes its 30 in 15. In trial runs seven chains, six
// words a pass and four were all slower.
struct Vector512 {
  using Register = __m512i;
  static constexpr uint32_t Bytes = 64;
  static constexpr uint32_t Accumulators = 4;
#if defined(__i386__)
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words, each two 4-byte steps here, in
  // each of this many streams: the general registers that 32-bit code has
  // left hold three. Blocks of 8,192 folded bytes, then of 2,048.
  static constexpr uint32_t Chains = 3;
  static constexpr uint32_t WordsPerPass = 2;
  using Blocks = BlockPasses<32, 8>;
#else
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words in each of this many streams.
  static constexpr uint32_t Chains = 6;
  static constexpr uint32_t WordsPerPass = 5;
  // Blocks of 32,768 folded bytes beside 30,720 in streams (63,488 in
  // all), then of half as many passes down to 2 (992 bytes): each block's
  // join of its streams takes the multiplier for six products, and the
  // halving leaves little of an input to be folded alone.
  using Blocks = BlockPasses<128, 64, 32, 16, 8, 4, 2>;
#endif

  static Register Load(const uint8_t *p) { return _mm512_loadu_si512(p); }
  static Register Xor(Register a, Register b) { return _mm512_xor_si512(a, b); }
  static Register FromWord(uint32_t word) {
    return _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(word)));
  }
  // The zero-masked forms here: the plain ones leave GCC 12 seeing an
  // undefined source that it warns about.
  static Register EveryLane(__m128i lane) { return _mm512_maskz_broadcast_i32x4(0xFFFF, lane); }
  static Register Fold(Register acc, Register multipliers, Register data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, multipliers, 0x00),
                                     _mm512_clmulepi64_epi128(acc, multipliers, 0x11), data, 0x96);
  }
  template <int Lane> static __m128i ExtractLane(Register block) {
    return _mm512_maskz_extracti32x4_epi32(0xF, block, Lane);
  }
  static __m128i FoldLanes(Register block) {
    __m128i lane = ExtractLane<3>(block);
    lane = FoldLane(ExtractLane<0>(block), Multipliers<48>(), lane);
    lane = FoldLane(ExtractLane<1>(block), Multipliers<32>(), lane);
    return FoldLane(ExtractLane<2>(block), Multipliers<16>(), lane);
  }
};

} // namespace

uint32_t CRC32CFolded(uint32_t crc, const uint8_t *data, uint32_t length) {
  return Folding<Vector512>::Hash(crc, data, length);
}

} // namespace tamvorn
