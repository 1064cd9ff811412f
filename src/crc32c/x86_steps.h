// The 8-byte CRC32 step and the carry-less advance of a register, for the
// files compiled with SSE4.2 and PCLMULQDQ enabled; internal linkage keeps
// each copy to its file. 32-bit x86 has no 8-byte form of the instruction:
// there the step is two 4-byte steps, which give the same register.
#ifndef TAMVORN_CRC32C_X86_STEPS_H
#define TAMVORN_CRC32C_X86_STEPS_H

#include <immintrin.h>
#include <stdint.h>

#include "crc32c/load.h"
#include "crc32c/powers.h"

namespace tamvorn {
namespace {

#if defined(__x86_64__)
inline uint32_t StepDoubleWord(uint32_t reg, uint64_t word) {
  return static_cast<uint32_t>(_mm_crc32_u64(reg, word));
}
inline uint64_t LowDoubleWord(__m128i lane) { return static_cast<uint64_t>(_mm_cvtsi128_si64(lane)); }
inline uint64_t HighDoubleWord(__m128i lane) { return static_cast<uint64_t>(_mm_extract_epi64(lane, 1)); }
// A chain of steps keeps its register in 64 bits: the result is zero above
// bit 31, so no move narrows it between steps.
using ChainRegister = uint64_t;
inline ChainRegister StepChain(ChainRegister reg, const uint8_t *p) {
  return _mm_crc32_u64(reg, LoadDoubleWord(p));
}
inline __m128i ChainLane(ChainRegister reg) { return _mm_cvtsi64_si128(static_cast<long long>(reg)); }
#else
inline uint32_t StepDoubleWord(uint32_t reg, uint64_t word) {
  return _mm_crc32_u32(_mm_crc32_u32(reg, static_cast<uint32_t>(word)), static_cast<uint32_t>(word >> 32));
}
template <int Word> uint64_t DoubleWordAt(__m128i lane) {
  return static_cast<uint32_t>(_mm_extract_epi32(lane, Word)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_extract_epi32(lane, Word + 1))) << 32;
}
inline uint64_t LowDoubleWord(__m128i lane) { return DoubleWordAt<0>(lane); }
inline uint64_t HighDoubleWord(__m128i lane) { return DoubleWordAt<2>(lane); }
using ChainRegister = uint32_t;
inline ChainRegister StepChain(ChainRegister reg, const uint8_t *p) {
  return _mm_crc32_u32(_mm_crc32_u32(reg, LoadWord(p)), LoadWord(p + 4));
}
inline __m128i ChainLane(ChainRegister reg) { return _mm_cvtsi32_si128(static_cast<int>(reg)); }
#endif

inline uint32_t StepDoubleWord(uint32_t reg, const uint8_t *p) {
  return StepDoubleWord(reg, LoadDoubleWord(p));
}

// A 16-byte lane fed into the register, low eight bytes first.
inline uint32_t StepLane(uint32_t reg, __m128i lane) {
  return StepDoubleWord(StepDoubleWord(reg, LowDoubleWord(lane)), HighDoubleWord(lane));
}

// The register times the multiplier that advances it over `Bytes` zero
// bytes, still to be reduced: the CRC32 instruction's 8-byte form, fed from
// a zero register, reduces it, and does so for the XOR of several at once.
inline uint64_t AdvanceBy(ChainRegister reg, uint32_t multiplier) {
  const __m128i product =
      _mm_clmulepi64_si128(ChainLane(reg), _mm_cvtsi32_si128(static_cast<int>(multiplier)), 0);
  return LowDoubleWord(product);
}

template <uint32_t Bytes> uint64_t Advance(uint32_t reg) { return AdvanceBy(reg, ShiftMultiplier(Bytes)); }

inline uint32_t ReduceAdvanced(uint64_t advanced) { return StepDoubleWord(0, advanced); }

} // namespace
} // namespace tamvorn

#endif
