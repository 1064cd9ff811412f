// Compiled with SSE4.2, PCLMULQDQ, AVX2 and VPCLMULQDQ enabled: nothing in
// this file may run unless the processor reports all of them and the
// operating system keeps the YMM state, and nothing else is compiled with
// them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/folded.h"

namespace tamvorn {
namespace {

struct Vector256 {
  using Register = __m256i;
  static constexpr uint32_t Bytes = 32;
#if defined(__i386__)
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words, each two 4-byte steps here, in
  // each of three streams.
  static constexpr uint32_t WordsPerPass = 3;
#else
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words in each of three streams.
  static constexpr uint32_t WordsPerPass = 5;
#endif
  // Blocks of 8,192 folded bytes, then of 1,024.
  static constexpr uint32_t LongPasses = 64;
  static constexpr uint32_t ShortPasses = 8;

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
