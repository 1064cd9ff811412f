// The shape of the routines that fold blocks of vector registers with
// VPCLMULQDQ while three streams of 8-byte CRC32 steps hash the rest of
// each block beside them. Each routine's file includes this with its own
// instruction set enabled and supplies the vector operations; internal
// linkage keeps every copy to the file that compiled it.
#ifndef TAMVORN_CRC32C_FOLDED_H
#define TAMVORN_CRC32C_FOLDED_H

#include <immintrin.h>
#include <stdint.h>

#include "crc32c/load.h"
#include "crc32c/powers.h"
#include "crc32c/x86_steps.h"

namespace tamvorn {
namespace {

// Vector supplies, for a register of Vector::Bytes bytes (a whole number
// of 16-byte lanes):
//   using Register;
//   static Register Load(const uint8_t *p);
//   static Register Xor(Register a, Register b);
//   static Register FromWord(uint32_t word);       // the word in the low lane, the rest zero
//   static Register EveryLane(__m128i lane);       // the lane repeated
//   static Register Fold(Register acc, Register multipliers, Register data);
//   static __m128i FoldLanes(Register block);      // every lane folded onto the last
// and the constants WordsPerPass, LongPasses and ShortPasses.

// Accumulators folded side by side, one register each per pass. More do
// not help: the carry-less multiplier, not the wait on each product, sets
// the pace.
constexpr uint32_t Accumulators = 4;

template <uint32_t Bytes> __m128i Multipliers() {
  constexpr FoldMultipliers m = FoldForward(Bytes);
  return _mm_set_epi64x(static_cast<long long>(m.high), static_cast<long long>(m.low));
}

// A 16-byte lane carried forward onto the one `data` holds: its two halves
// times their multipliers, and the new bytes.
inline __m128i FoldLane(__m128i acc, __m128i multipliers, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, multipliers, 0x00),
                                     _mm_clmulepi64_si128(acc, multipliers, 0x11)),
                       data);
}

// A folded lane stands for 16 bytes of input hashed from zero.
inline uint32_t Reduce(__m128i lane) { return StepLane(0, lane); }

template <typename Vector> struct Folding {
  using Register = typename Vector::Register;
  static constexpr uint32_t Stride = Vector::Bytes * Accumulators;

  template <uint32_t Bytes> static Register LaneMultipliers() {
    return Vector::EveryLane(Multipliers<Bytes>());
  }

  struct Accumulated {
    Register reg[Accumulators];
  };

  static void Start(Accumulated &acc, const uint8_t *p) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Accumulators; ++i)
      acc.reg[i] = Vector::Load(p + Vector::Bytes * i);
  }

  static void FoldPass(Accumulated &acc, const uint8_t *p) {
    const Register overStride = LaneMultipliers<Stride>();
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Accumulators; ++i)
      acc.reg[i] = Vector::Fold(acc.reg[i], overStride, Vector::Load(p + Vector::Bytes * i));
  }

  // The accumulators folded onto the last one's register, side by side:
  // accumulator i lies Bytes * (Accumulators - 1 - i) before it.
  static Register Join(const Accumulated &acc) {
    static_assert(Accumulators == 4);
    const Register zero = Vector::FromWord(0);
    const Register near = Vector::Fold(acc.reg[2], LaneMultipliers<Vector::Bytes>(), acc.reg[3]);
    const Register middle = Vector::Fold(acc.reg[1], LaneMultipliers<2 * Vector::Bytes>(), zero);
    const Register far = Vector::Fold(acc.reg[0], LaneMultipliers<3 * Vector::Bytes>(), zero);
    return Vector::Xor(near, Vector::Xor(middle, far));
  }

  // Passes of vector folding over the front of a block, and at the same
  // time three streams of CRC32 steps over the rest; each part is hashed
  // from zero and moved to the block's end, where the running register
  // joins them.
  template <uint32_t Passes> struct MixedBlock {
    static constexpr uint32_t VectorBytes = Stride * Passes;
    static constexpr uint32_t StreamBytes = 8 * Vector::WordsPerPass * Passes;
    static constexpr uint32_t Bytes = VectorBytes + 3 * StreamBytes;

    static void StepStreams(uint32_t (&reg)[3], const uint8_t *streams, uint32_t pass) {
#pragma GCC unroll 8
      for (uint32_t word = 0; word < Vector::WordsPerPass; ++word) {
        const uint32_t offset = 8 * (Vector::WordsPerPass * pass + word);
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
      const uint32_t vector = Reduce(Vector::FoldLanes(Join(acc)));
      const uint64_t moved = Advance<Bytes>(reg) ^ Advance<3 * StreamBytes>(vector) ^
                             Advance<2 * StreamBytes>(stream[0]) ^ Advance<StreamBytes>(stream[1]);
      return ReduceAdvanced(moved) ^ stream[2];
    }
  };

  template <uint32_t Passes>
  [[gnu::always_inline]] static void FeedMixedBlocks(uint32_t &reg, const uint8_t *&data, uint32_t &length) {
    using Block = MixedBlock<Passes>;
    for (; length >= Block::Bytes; length -= Block::Bytes, data += Block::Bytes)
      reg = Block::Feed(reg, data);
  }

  // What is left after the mixed blocks, by folding alone: passes, then
  // single registers and 16-byte lanes. The running register enters as
  // the XOR of the first four bytes: hashing bytes from a register equals
  // hashing them, first word XORed with the register, from zero.
  static uint32_t FoldRest(uint32_t reg, const uint8_t *&data, uint32_t &length) {
    Register block;
    if (length >= Stride) {
      Accumulated acc;
      Start(acc, data);
      acc.reg[0] = Vector::Xor(acc.reg[0], Vector::FromWord(reg));
      for (data += Stride, length -= Stride; length >= Stride; length -= Stride, data += Stride)
        FoldPass(acc, data);
      block = Join(acc);
    } else {
      block = Vector::Xor(Vector::Load(data), Vector::FromWord(reg));
      data += Vector::Bytes;
      length -= Vector::Bytes;
    }
    for (; length >= Vector::Bytes; length -= Vector::Bytes, data += Vector::Bytes)
      block = Vector::Fold(block, LaneMultipliers<Vector::Bytes>(), Vector::Load(data));
    __m128i lane = Vector::FoldLanes(block);
    for (; length >= 16; length -= 16, data += 16)
      lane = FoldLane(lane, Multipliers<16>(), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data)));
    return Reduce(lane);
  }

  // What is left below a folded lane: 8-byte steps, then one step of each
  // narrower form that fits.
  static uint32_t FeedTail(uint32_t reg, const uint8_t *data, uint32_t length) {
    for (; length >= 8; length -= 8, data += 8)
      reg = StepDoubleWord(reg, data);
    if (length & 4) {
      reg = _mm_crc32_u32(reg, LoadWord(data));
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

  // Loads that each fall within one cache line are worth a few single
  // steps before a long input.
  static void AlignToCacheLine(uint32_t &reg, const uint8_t *&data, uint32_t &length) {
    for (; (reinterpret_cast<uintptr_t>(data) & 7u) != 0; --length)
      reg = _mm_crc32_u8(reg, *data++);
    for (; (reinterpret_cast<uintptr_t>(data) & 63u) != 0; length -= 8, data += 8)
      reg = StepDoubleWord(reg, data);
  }

  [[gnu::always_inline]] static uint32_t Hash(uint32_t crc, const uint8_t *data, uint32_t length) {
    uint32_t reg = ~crc;
    if (length >= MixedBlock<Vector::LongPasses>::Bytes + 64)
      AlignToCacheLine(reg, data, length);
    FeedMixedBlocks<Vector::LongPasses>(reg, data, length);
    FeedMixedBlocks<Vector::ShortPasses>(reg, data, length);
    if (length >= Vector::Bytes)
      reg = FoldRest(reg, data, length);
    return ~FeedTail(reg, data, length);
  }
};

} // namespace
} // namespace tamvorn

#endif
