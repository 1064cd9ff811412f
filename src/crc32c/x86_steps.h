// The 8-byte CRC32 step and the carry-less advance of a register, for the
// x86-64 files compiled with SSE4.2 and PCLMULQDQ enabled; internal linkage
// keeps each copy to its file.
#ifndef TAMVORN_CRC32C_X86_STEPS_H
#define TAMVORN_CRC32C_X86_STEPS_H

#include <immintrin.h>
#include <stdint.h>

#include "crc32c/load.h"
#include "crc32c/powers.h"

namespace tamvorn {
namespace {

inline uint32_t StepDoubleWord(uint32_t reg, const uint8_t *p) {
  return static_cast<uint32_t>(_mm_crc32_u64(reg, LoadDoubleWord(p)));
}

// The same step on a register kept in 64 bits, for a chain of steps: the
// result is zero above bit 31, so no move narrows it between steps.
inline uint64_t StepChain(uint64_t reg, const uint8_t *p) { return _mm_crc32_u64(reg, LoadDoubleWord(p)); }

// The register times the multiplier that advances it over `Bytes` zero
// bytes, still to be reduced: the CRC32 instruction's 8-byte form, fed from
// a zero register, reduces it, and does so for the XOR of several at once.
inline uint64_t AdvanceBy(uint64_t reg, uint32_t multiplier) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(reg)),
                                               _mm_cvtsi32_si128(static_cast<int>(multiplier)), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

template <uint32_t Bytes> uint64_t Advance(uint32_t reg) {
  constexpr uint32_t k = ShiftMultiplier(Bytes);
  return AdvanceBy(reg, k);
}

inline uint32_t ReduceAdvanced(uint64_t advanced) {
  return static_cast<uint32_t>(_mm_crc32_u64(0, advanced));
}

} // namespace
} // namespace tamvorn

#endif
