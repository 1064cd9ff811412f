// The shape of the routines that fold blocks of vector registers with
// VPCLMULQDQ while streams of 8-byte CRC32 steps hash the rest of each
// block beside them. Each routine's file includes this with its own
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
// and the constants Accumulators (registers folded side by side, one each
// per pass), Chains and WordsPerPass, and the type Blocks, a BlockPasses
// that lists the blocks' lengths in folding passes, longest first.

template <uint32_t... Passes> struct BlockPasses {};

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
  static constexpr uint32_t Accumulators = Vector::Accumulators;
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

  static void FoldPass(Accumulated &acc, const uint8_t *p, Register multipliers = LaneMultipliers<Stride>()) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Accumulators; ++i)
      acc.reg[i] = Vector::Fold(acc.reg[i], multipliers, Vector::Load(p + Vector::Bytes * i));
  }

  // The accumulators from `First` on folded onto the last one's register,
  // side by side: accumulator i lies Bytes * (Accumulators - 1 - i) before
  // it.
  template <uint32_t First = 0> static Register Join(const Accumulated &acc) {
    if constexpr (First + 1 == Accumulators) {
      return acc.reg[First];
    } else {
      constexpr uint32_t distance = Vector::Bytes * (Accumulators - 1 - First);
      return Vector::Fold(acc.reg[First], LaneMultipliers<distance>(), Join<First + 1>(acc));
    }
  }

  // Passes of vector folding over the front of a block, and at the same
  // time Vector::Chains streams of CRC32 steps over the rest. The streams,
  // each hashed from zero, are moved to the block's end, where the running
  // register joins them. The accumulators go on from block to block and
  // join the register once, after the last block (see FeedMixedBlocks).
  // The chains stay in ChainRegister, 64 bits on x86-64: the 8-byte form's
  // result is zero above bit 31, and narrowing it would put a move on every
  // chain's critical path.
  template <uint32_t Passes> struct MixedBlock {
    static constexpr uint32_t Chains = Vector::Chains;
    static constexpr uint32_t VectorBytes = Stride * Passes;
    static constexpr uint32_t StreamBytes = 8 * Vector::WordsPerPass * Passes;
    static constexpr uint32_t Bytes = VectorBytes + Chains * StreamBytes;
    // The multiplier that moves a register over the streams, from the end
    // of the folded bytes to the block's end.
    static constexpr uint32_t AfterVector = ShiftMultiplier(Chains * StreamBytes);

    static void StepStreams(ChainRegister (&reg)[Chains], const uint8_t *streams, uint32_t pass) {
#pragma GCC unroll 16
      for (uint32_t word = 0; word < Vector::WordsPerPass; ++word) {
        const uint32_t offset = 8 * (Vector::WordsPerPass * pass + word);
#pragma GCC unroll 16
        for (uint32_t chain = 0; chain < Chains; ++chain)
          reg[chain] = StepChain(reg[chain], streams + StreamBytes * chain + offset);
      }
    }

    // The multiplier that moves each stream's register over the streams
    // after it, to the block's end.
    struct StreamShifts {
      uint32_t multiplier[Chains];
    };
    static constexpr StreamShifts Shifts = [] {
      StreamShifts shifts = {};
      for (uint32_t chain = 0; chain < Chains; ++chain)
        shifts.multiplier[chain] = ShiftMultiplier(StreamBytes * (Chains - 1 - chain));
      return shifts;
    }();

    // Every part but the last moved to the block's end, as one unreduced
    // product.
    static uint64_t MoveStreams(const ChainRegister (&stream)[Chains]) {
      uint64_t moved = 0;
#pragma GCC unroll 16
      for (uint32_t chain = 0; chain + 1 < Chains; ++chain)
        moved ^= AdvanceBy(stream[chain], Shifts.multiplier[chain]);
      return moved;
    }

    // `first` starts the accumulators afresh; otherwise `across` folds them
    // over what lies between the last pass they took, in the block before,
    // and this block's first.
    static uint32_t Feed(uint32_t reg, Accumulated &carried, bool first, Register across, const uint8_t *p) {
      const uint8_t *streams = p + VectorBytes;
      ChainRegister stream[Chains] = {};
      Accumulated acc = carried;
      if (first)
        Start(acc, p);
      else
        FoldPass(acc, p, across);
      StepStreams(stream, streams, 0);
      for (uint32_t pass = 1; pass < Passes; ++pass) {
        FoldPass(acc, p + Stride * pass);
        StepStreams(stream, streams, pass);
      }
      carried = acc;
      const uint64_t moved = Advance<Bytes>(reg) ^ MoveStreams(stream);
      return ReduceAdvanced(moved) ^ static_cast<uint32_t>(stream[Chains - 1]);
    }
  };

  // What the blocks leave to the rest of an input: their accumulators, and
  // the multipliers that carry them over the last block's streams onto the
  // next pass or register, or, as one reduced register, to its end.
  struct Carried {
    Accumulated acc;
    Register overPass;
    Register overRegister;
    uint32_t overStreams;
  };

  // Blocks of each length in turn, longest first; at least one block must
  // fit. The accumulators fold the streams' bytes between their passes as
  // if they were zeros, which the streams' own join makes up for: they
  // stand for the folded bytes alone, and go on into the rest of the input
  // (see FoldRestCarried). That costs one join of the accumulators per
  // input instead of one per block.
  template <uint32_t... Passes>
  [[gnu::always_inline]] static void FeedMixedBlocks(BlockPasses<Passes...>, uint32_t &reg,
                                                     const uint8_t *&data, uint32_t &length,
                                                     Carried &carried) {
    bool first = true;
    (
        [&] {
          using Block = MixedBlock<Passes>;
          constexpr uint32_t streams = Block::Chains * Block::StreamBytes;
          for (; length >= Block::Bytes; length -= Block::Bytes, data += Block::Bytes) {
            reg = Block::Feed(reg, carried.acc, first, carried.overPass, data);
            first = false;
            carried.overPass = LaneMultipliers<Stride + streams>();
            carried.overRegister = LaneMultipliers<Vector::Bytes + streams>();
            carried.overStreams = Block::AfterVector;
          }
        }(),
        ...);
  }

  template <uint32_t Longest, uint32_t... Passes>
  static constexpr uint32_t LongestBlock(BlockPasses<Longest, Passes...>) {
    return MixedBlock<Longest>::Bytes;
  }

  template <uint32_t... Passes> static constexpr uint32_t ShortestBlock(BlockPasses<Passes...>) {
    uint32_t shortest = 0;
    ((shortest = MixedBlock<Passes>::Bytes), ...);
    return shortest;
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
    return FoldRegisters(block, data, length);
  }

  // The same after the blocks, from the accumulators they carry: the rest's
  // first pass or register takes them in, so that they are joined and
  // reduced with it. Below a register they are reduced alone and moved to
  // the end of the last block, which costs less there than folding them
  // onto a lane.
  static uint32_t FoldRestCarried(uint32_t reg, Carried &carried, const uint8_t *&data, uint32_t &length) {
    Register block;
    if (length >= Stride) {
      Accumulated &acc = carried.acc;
      FoldPass(acc, data, carried.overPass);
      acc.reg[0] = Vector::Xor(acc.reg[0], Vector::FromWord(reg));
      for (data += Stride, length -= Stride; length >= Stride; length -= Stride, data += Stride)
        FoldPass(acc, data);
      block = Join(acc);
    } else if (length >= Vector::Bytes) {
      block = Vector::Fold(Join(carried.acc), carried.overRegister,
                           Vector::Xor(Vector::Load(data), Vector::FromWord(reg)));
      data += Vector::Bytes;
      length -= Vector::Bytes;
    } else {
      const uint32_t vector = Reduce(Vector::FoldLanes(Join(carried.acc)));
      return reg ^ ReduceAdvanced(AdvanceBy(vector, carried.overStreams));
    }
    return FoldRegisters(block, data, length);
  }

  // Single registers, then 16-byte lanes, folded onto `block`, and reduced.
  static uint32_t FoldRegisters(Register block, const uint8_t *&data, uint32_t &length) {
    for (; length >= Vector::Bytes; length -= Vector::Bytes, data += Vector::Bytes)
      block = Vector::Fold(block, LaneMultipliers<Vector::Bytes>(), Vector::Load(data));
    return FeedLanes(Vector::FoldLanes(block), data, length);
  }

  static uint32_t FeedLanes(__m128i lane, const uint8_t *&data, uint32_t &length) {
    for (; length >= 16; length -= 16, data += 16)
      lane = FoldLane(lane, Multipliers<16>(), _mm_loadu_si128(reinterpret_cast<const __m128i *>(data)));
    return Reduce(lane);
  }

  // What is left below a folded lane: 8-byte steps, then one step of each
  // narrower form that fits.
  static uint32_t FeedTail(uint32_t reg, const uint8_t *data, uint32_t length) {
    ChainRegister chain = reg;
    for (; length >= 8; length -= 8, data += 8)
      chain = StepChain(chain, data);
    reg = static_cast<uint32_t>(chain);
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

  // Below this, a chain of 8-byte steps beats the fold of a register or
  // two, whose products wait on one another before the CRC32 steps reduce
  // them.
  static constexpr uint32_t PlainBelow = 128;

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
    if (length < PlainBelow)
      return ~FeedTail(reg, data, length);
    if (length >= LongestBlock(typename Vector::Blocks{}) + 64)
      AlignToCacheLine(reg, data, length);
    // Shorter inputs skip the test for each length of block.
    if (length >= ShortestBlock(typename Vector::Blocks{})) {
      Carried carried = {};
      FeedMixedBlocks(typename Vector::Blocks{}, reg, data, length, carried);
      reg = FoldRestCarried(reg, carried, data, length);
    } else if (length >= Vector::Bytes) {
      reg = FoldRest(reg, data, length);
    }
    return ~FeedTail(reg, data, length);
  }
};

} // namespace
} // namespace tamvorn

#endif
