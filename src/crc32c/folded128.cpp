// Compiled with SSE4.2 and PCLMULQDQ enabled: nothing in this file may run
// unless the processor reports both, and nothing else is compiled with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/folded.h"

namespace tamvorn {
namespace {

// The 16-byte registers of SSE, folded with PCLMULQDQ: the widest folding
// that processors without VPCLMULQDQ have.
struct Vector128 {
  using Register = __m128i;
  static constexpr uint32_t Bytes = 16;
  static constexpr uint32_t Accumulators = 4;
  // While the vector unit folds a pass, the CRC32 instruction, which runs
  // beside it, hashes this many 8-byte words (each two 4-byte steps) in
  // each of this many streams. Blocks of 8,192 folded bytes, then of 512.
  static constexpr uint32_t Chains = 3;
  static constexpr uint32_t WordsPerPass = 3;
  using Blocks = BlockPasses<128, 8>;

  static Register Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static Register Xor(Register a, Register b) { return _mm_xor_si128(a, b); }
  static Register FromWord(uint32_t word) { return _mm_cvtsi32_si128(static_cast<int>(word)); }
  static Register EveryLane(__m128i lane) { return lane; }
  static Register Fold(Register acc, Register multipliers, Register data) {
    return FoldLane(acc, multipliers, data);
  }
  static __m128i FoldLanes(Register block) { return block; }
};

} // namespace

uint32_t CRC32CFolded128(uint32_t crc, const uint8_t *data, uint32_t length) {
  return Folding<Vector128>::Hash(crc, data, length);
}

} // namespace tamvorn
