// Compiled with SSE4.2, PCLMULQDQ, AVX-512 (F, VL) and VPCLMULQDQ enabled:
// nothing in this file may run unless the processor reports all of them and
// the operating system keeps the ZMM state, and nothing else is compiled
// with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/folded.h"

namespace tamvorn {
namespace {

struct Vector512 {
  using Register = __m512i;
  static constexpr uint32_t Bytes = 64;
#if defined(__i386__)
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words, each two 4-byte steps here, in
  // each of three streams. Blocks of 8,192 folded bytes, then of 2,048.
  static constexpr uint32_t WordsPerPass = 2;
  static constexpr uint32_t LongPasses = 32;
  static constexpr uint32_t ShortPasses = 8;
#else
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words in each of three streams.
  static constexpr uint32_t WordsPerPass = 5;
  // Blocks of 8,192 folded bytes, then of 1,024.
  static constexpr uint32_t LongPasses = 32;
  static constexpr uint32_t ShortPasses = 4;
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
