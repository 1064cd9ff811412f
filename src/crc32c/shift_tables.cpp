#include "crc32c/crc32c.h"

namespace tamvorn {

ShiftTableSet LongShiftTables;
ShiftTableSet ShortShiftTables;

uint32_t ShiftCRC(const ShiftTableSet &tables, uint32_t reg) {
  return tables[0][reg & 0xFFu] ^ tables[1][(reg >> 8) & 0xFFu] ^ tables[2][(reg >> 16) & 0xFFu] ^
         tables[3][reg >> 24];
}

namespace {

// Each byte value's entries come from one chain of 65,536 single-bit steps,
// each step waiting on the one before, which alone costs about 20 ms. Chains
// of different byte values do not depend on one another, so a group of them
// is stepped side by side in vector lanes; the entries are the same.
constexpr uint32_t ChainsPerGroup = 8;
constexpr uint32_t ShortBits = 2048; // 256 zero bytes
constexpr uint32_t LongBits = 65536; // 8,192 zero bytes

struct ChainGroup {
  uint32_t reg[ChainsPerGroup];
};

// StepCRCBit without a branch, so that the lanes stay in step.
[[gnu::always_inline]] inline void StepGroup(ChainGroup &group, uint32_t count) {
  for (; count != 0; --count)
    for (uint32_t lane = 0; lane < ChainsPerGroup; ++lane) {
      const uint32_t reg = group.reg[lane];
      group.reg[lane] = (reg >> 1) ^ (CRC32CPolynomial & (0u - (reg & 1u)));
    }
}

// Entry [k][i] is i after (bits - 8k) steps: the register holding i in byte
// k, advanced over bits / 8 zero bytes, once the first 8k steps have brought
// byte k down to byte 0.
[[gnu::always_inline]] inline void FillColumns(ShiftTableSet &tables, uint32_t first, ChainGroup &group,
                                               uint32_t bits, uint32_t stepsSoFar) {
  StepGroup(group, bits - 32 - stepsSoFar);
  for (int k = 3; k >= 0; --k) {
    StepGroup(group, 8);
    for (uint32_t lane = 0; lane < ChainsPerGroup; ++lane)
      tables[k][first + lane] = group.reg[lane];
  }
}

[[gnu::always_inline]] inline void BuildAllGroups() {
  static_assert(256 % ChainsPerGroup == 0);
  for (uint32_t first = 0; first < 256; first += ChainsPerGroup) {
    ChainGroup group;
    for (uint32_t lane = 0; lane < ChainsPerGroup; ++lane)
      group.reg[lane] = first + lane;
    FillColumns(ShortShiftTables, first, group, ShortBits, 0);
    FillColumns(LongShiftTables, first, group, LongBits, ShortBits);
  }
}

#if defined(__i386__) && !defined(__SSE2__)
// The 32-bit build assumes no SSE2, and its eight general registers cannot
// hold a group. The shift tables are only ever built once the processor has
// reported SSE4.2, which every processor reporting it extends from SSE2, so
// this builder may use SSE2 without asking again.
[[gnu::target("sse2")]] void BuildAllGroupsForThisProcessor() { BuildAllGroups(); }
#else
void BuildAllGroupsForThisProcessor() { BuildAllGroups(); }
#endif

} // namespace

void BuildShiftTables() { BuildAllGroupsForThisProcessor(); }

} // namespace tamvorn
