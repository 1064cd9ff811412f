// Compiled with SSE4.2, PCLMULQDQ, AVX-512 (F, VL) and VPCLMULQDQ enabled:
// nothing in this file may run unless the processor reports all of them and
// the operating system keeps the ZMM state, and nothing else is compiled
// with them.
#include <immintrin.h>

#include "crc32c/crc32c.h"
#include "crc32c/powers.h"
#include "crc32c/x86_steps.h"

namespace tamvorn {
namespace {

// Accumulators folded side by side, one 64-byte block each per pass. More
// do not help: the carry-less multiplier, not the wait on each product,
// sets the pace.
constexpr uint32_t Accumulators = 4;
constexpr uint32_t Stride = 64 * Accumulators;

// While the vector unit folds a pass, the CRC32 instruction, which runs
// beside it, hashes this many 8-byte words in each of three more streams.
constexpr uint32_t WordsPerPass = 5;

// Each 16-byte lane gets the two multipliers that fold it over `bytes`.
template <uint32_t Bytes> __m512i LaneMultipliers() {
  constexpr FoldMultipliers m = FoldForward(Bytes);
  return _mm512_set_epi64(m.high, m.low, m.high, m.low, m.high, m.low, m.high, m.low);
}

template <uint32_t Bytes> __m128i Multipliers() {
  constexpr FoldMultipliers m = FoldForward(Bytes);
  return _mm_set_epi64x(m.high, m.low);
}

// Accumulator i of the last pass lies 64 * (Accumulators - 1 - i) bytes
// before the end of the last one's block: its lanes' multipliers, in order.
struct JoinTable {
  uint64_t accumulator[Accumulators - 1][8];
};
constexpr JoinTable MakeJoinTable() {
  JoinTable table{};
  for (uint32_t i = 0; i + 1 < Accumulators; ++i) {
    const FoldMultipliers m = FoldForward(64 * (Accumulators - 1 - i));
    for (uint32_t lane = 0; lane < 4; ++lane) {
      table.accumulator[i][2 * lane] = m.low;
      table.accumulator[i][2 * lane + 1] = m.high;
    }
  }
  return table;
}
constexpr JoinTable Joins = MakeJoinTable();

// Each lane of `acc` carried forward onto the lane `data` holds: its two
// halves times their multipliers, and the new bytes, in one three-way XOR.
inline __m512i Fold(__m512i acc, __m512i multipliers, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, multipliers, 0x00),
                                   _mm512_clmulepi64_epi128(acc, multipliers, 0x11), data, 0x96);
}

inline __m128i Fold(__m128i acc, __m128i multipliers, __m128i data) {
  return _mm_ternarylogic_epi64(_mm_clmulepi64_si128(acc, multipliers, 0x00),
                                _mm_clmulepi64_si128(acc, multipliers, 0x11), data, 0x96);
}

inline __m512i Load64(const uint8_t *p) { return _mm512_loadu_si512(p); }
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The running register enters as the XOR of the first four bytes: hashing
// bytes from a register equals hashing them, first word XORed with the
// register, from zero.
inline __m512i RegisterAsBlock(uint32_t reg) {
  return _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg)));
}

struct Accumulated {
  __m512i block[Accumulators];
};

inline void Start(Accumulated &acc, const uint8_t *p) {
#pragma GCC unroll 8
  for (uint32_t i = 0; i < Accumulators; ++i)
    acc.block[i] = Load64(p + 64 * i);
}

inline void FoldPass(Accumulated &acc, const uint8_t *p) {
  const __m512i overStride = LaneMultipliers<Stride>();
#pragma GCC unroll 8
  for (uint32_t i = 0; i < Accumulators; ++i)
    acc.block[i] = Fold(acc.block[i], overStride, Load64(p + 64 * i));
}

// The accumulators folded onto the last one's block, side by side.
inline __m512i Join(const Accumulated &acc) {
  __m512i joined = acc.block[Accumulators - 1];
#pragma GCC unroll 8
  for (uint32_t i = 0; i + 1 < Accumulators; ++i)
    joined = _mm512_xor_si512(
        joined, Fold(acc.block[i], _mm512_loadu_si512(Joins.accumulator[i]), _mm512_setzero_si512()));
  return joined;
}

// The zero-masked form: the plain one leaves GCC 12 seeing an undefined
// source that it warns about.
template <int Lane> __m128i ExtractLane(__m512i block) {
  return _mm512_maskz_extracti32x4_epi32(0xF, block, Lane);
}

// The four lanes of a block folded into its last one.
inline __m128i FoldLanes(__m512i block) {
  __m128i lane = ExtractLane<3>(block);
  lane = Fold(ExtractLane<0>(block), Multipliers<48>(), lane);
  lane = Fold(ExtractLane<1>(block), Multipliers<32>(), lane);
  return Fold(ExtractLane<2>(block), Multipliers<16>(), lane);
}

// A folded lane stands for 16 bytes of input hashed from zero.
inline uint32_t Reduce(__m128i lane) {
  const uint32_t reg =
      static_cast<uint32_t>(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(lane))));
  return static_cast<uint32_t>(_mm_crc32_u64(reg, static_cast<uint64_t>(_mm_extract_epi64(lane, 1))));
}

// Passes of vector folding over the front of a block, and at the same time
// three streams of CRC32 steps over the rest; each part is hashed from zero
// and moved to the block's end, where the running register joins them.
template <uint32_t Passes> struct MixedBlock {
  static constexpr uint32_t VectorBytes = Stride * Passes;
  static constexpr uint32_t StreamBytes = 8 * WordsPerPass * Passes;
  static constexpr uint32_t Bytes = VectorBytes + 3 * StreamBytes;

  static void StepStreams(uint32_t (&reg)[3], const uint8_t *streams, uint32_t pass) {
#pragma GCC unroll 8
    for (uint32_t word = 0; word < WordsPerPass; ++word) {
      const uint32_t offset = 8 * (WordsPerPass * pass + word);
      reg[0] = StepDoubleWord(reg[0], streams + offset);
      reg[1] = StepDoubleWord(reg[1], streams + StreamBytes + offset);
      reg[2] = StepDoubleWord(reg[2], streams + 2 * StreamBytes + offset);
    }
  }

  static uint32_t Feed(uint32_t reg, const uint8_t *p) {
    const uint8_t *streams = p + VectorBytes;
    uint32_t stream[3] = {0, 0, 0};
    Accumulated acc;
    Start(acc, p);
    StepStreams(stream, streams, 0);
    for (uint32_t pass = 1; pass < Passes; ++pass) {
      FoldPass(acc, p + Stride * pass);
      StepStreams(stream, streams, pass);
    }
    const uint32_t vector = Reduce(FoldLanes(Join(acc)));
    const uint64_t moved = Advance<Bytes>(reg) ^ Advance<3 * StreamBytes>(vector) ^
                           Advance<2 * StreamBytes>(stream[0]) ^ Advance<StreamBytes>(stream[1]);
    return ReduceAdvanced(moved) ^ stream[2];
  }
};

template <uint32_t Passes>
[[gnu::always_inline]] inline void FeedMixedBlocks(uint32_t &reg, const uint8_t *&data, uint32_t &length) {
  using Block = MixedBlock<Passes>;
  for (; length >= Block::Bytes; length -= Block::Bytes, data += Block::Bytes)
    reg = Block::Feed(reg, data);
}

// What is left after the mixed blocks, by folding alone: passes, then 64
// and 16-byte blocks.
inline uint32_t FoldRest(uint32_t reg, const uint8_t *&data, uint32_t &length) {
  __m512i block;
  if (length >= Stride) {
    Accumulated acc;
    Start(acc, data);
    acc.block[0] = _mm512_xor_si512(acc.block[0], RegisterAsBlock(reg));
    for (data += Stride, length -= Stride; length >= Stride; length -= Stride, data += Stride)
      FoldPass(acc, data);
    block = Join(acc);
  } else {
    block = _mm512_xor_si512(Load64(data), RegisterAsBlock(reg));
    data += 64;
    length -= 64;
  }
  for (; length >= 64; length -= 64, data += 64)
    block = Fold(block, LaneMultipliers<64>(), Load64(data));
  __m128i lane = FoldLanes(block);
  for (; length >= 16; length -= 16, data += 16)
    lane = Fold(lane, Multipliers<16>(), Load16(data));
  return Reduce(lane);
}

// What is left below a folded lane: 8-byte steps, then one step of each
// narrower form that fits.
inline uint32_t FeedTail(uint32_t reg, const uint8_t *data, uint32_t length) {
  for (; length >= 8; length -= 8, data += 8)
    reg = StepDoubleWord(reg, data);
  if (length & 4) {
    uint32_t word;
    __builtin_memcpy(&word, data, sizeof word);
    reg = _mm_crc32_u32(reg, word);
    data += 4;
  }
  if (length & 2) {
    uint16_t half;
    __builtin_memcpy(&half, data, sizeof half);
    reg = _mm_crc32_u16(reg, half);
    data += 2;
  }
  if (length & 1)
    reg = _mm_crc32_u8(reg, *data);
  return reg;
}

// Loads that each fall within one cache line are worth a few single steps
// before a long input.
inline void AlignToCacheLine(uint32_t &reg, const uint8_t *&data, uint32_t &length) {
  for (; (reinterpret_cast<uintptr_t>(data) & 7u) != 0; --length)
    reg = _mm_crc32_u8(reg, *data++);
  for (; (reinterpret_cast<uintptr_t>(data) & 63u) != 0; length -= 8, data += 8)
    reg = StepDoubleWord(reg, data);
}

} // namespace

uint32_t CRC32CFolded(uint32_t crc, const uint8_t *data, uint32_t length) {
  uint32_t reg = ~crc;
  if (length >= MixedBlock<32>::Bytes + 64)
    AlignToCacheLine(reg, data, length);
  FeedMixedBlocks<32>(reg, data, length);
  FeedMixedBlocks<4>(reg, data, length);
  if (length >= 64)
    reg = FoldRest(reg, data, length);
  return ~FeedTail(reg, data, length);
}

} // namespace tamvorn
