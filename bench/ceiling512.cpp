// Compiled with AVX-512 (F, VL) and VPCLMULQDQ; only called once the
// processor has reported them and the system keeps the ZMM state. The
// zero-masked broadcasts: the plain ones leave GCC 12 seeing an undefined
// source that it warns about.
#include <immintrin.h>

#include "peers.h"

namespace tamvorn::bench {

uint32_t CarrylessThroughput(const uint8_t *data, size_t length) {
  constexpr size_t Accumulators = 8;
  const __m512i multipliers = _mm512_maskz_set1_epi64(0xFF, 0x1234567);
  __m512i acc[Accumulators];
  for (__m512i &a : acc)
    a = _mm512_maskz_set1_epi64(0xFF, 1);
  const size_t passes = length / (64 * Accumulators);
  for (size_t pass = 0; pass < passes; ++pass, data += 64 * Accumulators)
    for (size_t i = 0; i < Accumulators; ++i)
      acc[i] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc[i], multipliers, 0x00),
                                         _mm512_clmulepi64_epi128(acc[i], multipliers, 0x11),
                                         _mm512_loadu_si512(data + 64 * i), 0x96);
  __m512i folded = acc[0];
  for (size_t i = 1; i < Accumulators; ++i)
    folded = _mm512_xor_si512(folded, acc[i]);
  return static_cast<uint32_t>(_mm512_cvtsi512_si32(folded));
}

} // namespace tamvorn::bench
